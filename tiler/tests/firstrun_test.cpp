/*
 * Checks what happens when the app is opened: whether its folder is accepted, how the record of
 * the last build is written and read, and which dialogs and programs follow. The first tests call
 * the deciding functions on plain values. The RunPlan tests go through the whole sequence on the
 * simulated desktop, then read the log, the record, the shown alerts and the started programs. The
 * simulated state outlives a test unless it is reset, and displays, permission and answers have to
 * be set before run_plan is called.
 */
#include "home_util.hpp"
#include "firstrun.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "platform/sim.hpp"
#include "platform/sim_ui.hpp"
#include "setup.hpp"
#include "wm/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace sim = mac::sim;
using firstrun::Place;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The user's next answer to a dialog.
sim::AlertAnswer pressing(int button, bool checkbox = false) {
    // Buttons count from 0 in the order the dialog lists them: at the welcome, 0 is Continue and 1
    // is Quit.
    sim::AlertAnswer a;
    a.button = button;
    a.checkbox = checkbox;
    return a;
}

TEST(FirstrunPlace, OnlyTheTwoApplicationsFoldersCount) {
    struct Case {
        const char* bundle;
        const char* home;
        std::optional<Place> want;
    };
    // nullopt means that the place is accepted. Whole folder names and letter case count:
    // /Users/kimberly isn't inside /Users/kim, and /applications isn't /Applications. Slashes at
    // the end of home are dropped. AppTranslocation in the path wins even under /Volumes, so it
    // has to be looked for before the disk image.
    const Case cases[] = {
        {"/Applications/Vorlix Rirur.app", "/Users/kim", std::nullopt},
        {"/Users/kim/Applications/Vorlix Rirur.app", "/Users/kim//", std::nullopt},
        {"/Users/kim/Applications/Vorlix Rirur.app", "/Users/kim", std::nullopt},
        {"/Volumes/Vorlix Rirur/Vorlix Rirur.app", "/Users/kim", Place::DiskImage},
        {"/Volumes/X/AppTranslocation/1234/d/Vorlix Rirur.app", "/Users/kim", Place::Translocated},
        {"/private/var/folders/ab/AppTranslocation/1/d/Vorlix Rirur.app", "/Users/kim", Place::Translocated},
        {"/applications/Vorlix Rirur.app", "/Users/kim", Place::Elsewhere},
        {"/Users/kim/Downloads/Vorlix Rirur.app", "/Users/kim", Place::Elsewhere},
        {"/Users/kimberly/Applications/Vorlix Rirur.app", "/Users/kim", Place::Elsewhere},
        // An empty home folder must not make "/Applications/" of any folder count.
        {"/Applications/Vorlix Rirur.app", "", std::nullopt},
        {"Applications/Vorlix Rirur.app", "", Place::Elsewhere},
        {"/x/Applications/Vorlix Rirur.app", "", Place::Elsewhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} in {}", c.bundle, c.home));
        EXPECT_EQ(firstrun::place(c.bundle, c.home), c.want);
    }
}

TEST(FirstrunDialogs, TextsNameTheTilerAndThePlace) {
    const auto yabai = firstrun::tiler_running("yabai");
    EXPECT_EQ(yabai.title, "yabai is running");
    EXPECT_EQ(yabai.text,
              "Two window tilers would fight over the same windows, so Vorlix doesn't start while AeroSpace or yabai "
              "is running. Nothing was changed.\n\nQuit yabai first (run yabai --stop-service), then open Vorlix Rirur "
              "again.");
    EXPECT_EQ(yabai.buttons, std::vector<std::string>{"OK"});
    EXPECT_THAT(firstrun::tiler_running("AeroSpace").text,
                HasSubstr("Quit AeroSpace first (click its menu bar icon, then Quit AeroSpace)"));

    const auto elsewhere = firstrun::not_in_applications(Place::Elsewhere, "/Users/kim/Downloads/V.app");
    EXPECT_EQ(elsewhere.title, "Move Vorlix Rirur to Applications first");
    EXPECT_THAT(elsewhere.text, ::testing::StartsWith("Vorlix Rirur is running from /Users/kim/Downloads/V.app.\n\n"
                                                      "Drag Vorlix Rirur onto the Applications folder"));
    EXPECT_THAT(firstrun::not_in_applications(Place::DiskImage, "/Volumes/V/V.app").text,
                ::testing::StartsWith("Vorlix Rirur is running from the disk image.\n\n"));
    EXPECT_EQ(elsewhere.buttons, std::vector<std::string>{"Quit"});
    EXPECT_FALSE(elsewhere.checkbox_initial.has_value());
}

TEST(FirstrunBuild, ReadFromTheCarriedPropertyList) {
    // The build number comes from the property list that the program carries, and the tests below
    // repeat it in records, log lines and dialog texts. Raising it means changing those along with
    // this line.
    EXPECT_EQ(firstrun::this_build(), "12");
    EXPECT_THAT(std::string(firstrun::info_plist()), HasSubstr("<key>LSUIElement</key>\n\t<true/>"));
    // build_of trims blanks inside the string element and answers "?" when the key is missing, the
    // value isn't a string or the closing tag is absent. The short version key must not be taken
    // for CFBundleVersion.
    EXPECT_EQ(firstrun::build_of("<key>CFBundleVersion</key>\n<string> 13b\n</string>"), "13b");
    EXPECT_EQ(firstrun::build_of("<key>CFBundleShortVersionString</key><string>1</string>"), "?");
    EXPECT_EQ(firstrun::build_of("<key>CFBundleVersion</key><true/>"), "?");
    EXPECT_EQ(firstrun::build_of("<key>CFBundleVersion</key><string>12"), "?");
}

TEST(FirstrunRecord, WrittenByteForByteAndReadInBothForms) {
    EXPECT_EQ(firstrun::record_text("12"), "{\n  \"build\": \"12\"\n}\n");
    EXPECT_EQ(firstrun::record_text("a\"b\\"), "{\n  \"build\": \"a\\\"b\\\\\"\n}\n");

    struct Case {
        const char* text;
        std::optional<std::string> build;
    };
    // A record is an object with a build text, or an array holding just that text. An unknown key
    // such as by is ignored, but a doubled build, a number instead of text, a second array entry
    // or anything after the value makes the whole record unreadable.
    const Case cases[] = {
        {"{\"build\": \"12\"}", "12"},
        {" \t\r\n[\"12\"]\n", "12"},
        {"{\"build\": \"11\", \"by\": 3}", "11"},
        {"{\"build\": \"a\\\"b\"}", "a\"b"},
        {"", std::nullopt},
        {"[]", std::nullopt},
        {"[\"12\", \"13\"]", std::nullopt},
        {"[12]", std::nullopt},
        {"{}", std::nullopt},
        {"{\"build\": 12}", std::nullopt},
        {"{\"build\": \"12\", \"build\": \"12\"}", std::nullopt},
        {"\"12\"", std::nullopt},
        {"{\"build\": \"12\"} x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = firstrun::parse_record(c.text);
        ASSERT_EQ(r.has_value(), c.build.has_value());
        if (r) {
            EXPECT_EQ(r->build, *c.build);
        }
    }
}

TEST(FirstrunLaunch, DebugFormsOfLaunchAndPlan) {
    // The last argument tells whether other settings exist, and it settles the case without a
    // record: with them this is a new build from an unknown one, without them a first run. A
    // record is compared with the build, so "11" gives NewBuild and "12" Same.
    EXPECT_EQ(firstrun::debug(firstrun::launch(firstrun::Record{"11"}, "12", true)), "NewBuild { from: Some(\"11\") }");
    EXPECT_EQ(firstrun::debug(firstrun::launch(std::nullopt, "12", true)), "NewBuild { from: None }");
    EXPECT_EQ(firstrun::debug(firstrun::launch(std::nullopt, "12", false)), "First");
    EXPECT_EQ(firstrun::debug(firstrun::launch(firstrun::Record{"12"}, "12", false)), "Same");
    EXPECT_EQ(firstrun::debug(firstrun::Plan{true, false, false, true}),
              "Plan { welcome: true, regrant: false, spaces: false, clear_quarantine: true }");
}

// run_plan on the simulated desktop, with HOME, the log and the record in a
// folder of the test's own.
class RunPlan : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        // The fast style forks, and the child runs the statement with the folder that SetUp made.
        // The threadsafe style would start the test program again, with another process id and so
        // another folder, and the parent would not find the child's log.
        GTEST_FLAG_SET(death_test_style, "fast");
        static std::atomic<int> n{0};
        // The process id keeps test programs running side by side apart, and the counter does so
        // for the tests within one. remove_all clears what an earlier process with the same id may
        // have left.
        root_ = fs::temp_directory_path() / fmt::format("vr-firstrun-{}-{}", ::getpid(), n++);
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        home_ = (root_ / "home").string();
        home_at_.emplace(home_);
        // Just the path is set. The folder stays missing, so a test begins as a first run unless
        // put creates it.
        settings_ = root_ / "home/Library/Application Support/Vorlix Rirur";
        wm::set_log_path((root_ / "log").string());
    }
    void TearDown() override {
        home_at_.reset();
        wm::set_log_path("");
        fs::remove_all(root_);
        sim::reset();
    }

    std::vector<std::string> lines() const {
        std::ifstream in(root_ / "log");
        std::vector<std::string> out;
        // Drops the first word of each line, which the expected texts leave out. A line without a
        // space stays whole, since npos + 1 wraps to 0, and a missing log gives an empty list.
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
    void put(const std::string& name, const std::string& text) const {
        fs::create_directories(settings_);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before run can read it. An older file of that name is overwritten.
        std::ofstream(settings_ / name) << text;
    }
    std::optional<std::string> record() const {
        // Gives the raw bytes, not the parsed build, so that a test can tell the array form from
        // the object form.
        std::ifstream in(settings_ / "installed.json", std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> programs() const {
        std::vector<std::string> out;
        for (const auto& r : sim::runs()) out.push_back(r.path);
        return out;
    }
    static void two_displays() {
        sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "A", "A", true},
                           {2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 0, 1920, 1080), "B", "B", false}});
    }
    // A null bundle stands for a bare executable: run_plan gets nullopt and has no path whose
    // download flag it could clear.
    void run(const char* bundle = kBundle) {
        firstrun::run_plan(bundle ? std::optional<std::string>(bundle) : std::nullopt, home_);
    }

    static constexpr const char* kBundle = "/Applications/Vorlix Rirur.app";
    fs::path root_;
    fs::path settings_;
    std::string home_;
    std::optional<HomeAt> home_at_;
};

TEST_F(RunPlan, TheSameBuildDoesNothing) {
    // The array form is enough to count as the same build, and the file isn't rewritten in the
    // object form.
    put("installed.json", "[\"12\"]");
    run();
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(sim::alerts().empty());
    EXPECT_TRUE(sim::runs().empty());
    EXPECT_EQ(record(), "[\"12\"]");
}

TEST_F(RunPlan, FirstRunWelcomesClearsTheDownloadFlagAndRecords) {
    sim::set_trusted(false);
    sim::set_quarantined(kBundle, true);
    sim::answer_alert(pressing(0, true));
    run();

    EXPECT_EQ(lines().at(0),
              "first run of build 12: First, trusted=false, 1 display(s), separate Spaces off=false: Plan { welcome: "
              "true, regrant: false, spaces: false, clear_quarantine: true }");
    EXPECT_EQ(lines().at(1), "download flag (quarantine) on /Applications/Vorlix Rirur.app: cleared");
    EXPECT_FALSE(sim::quarantined(kBundle));
    const auto shown = sim::alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Welcome to Vorlix Rirur");
    EXPECT_THAT(shown[0].text, HasSubstr("look for V1 in the menu bar.\n\nIt needs one permission, Accessibility"));
    EXPECT_THAT(shown[0].text, ::testing::EndsWith("puts every window back and quits."));
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Continue", "Quit"}));
    EXPECT_TRUE(shown[0].checkbox);
    EXPECT_EQ(shown[0].checkbox_title, "Open Vorlix when I log in");
    // The box starts unticked; the login item below is on because the queued answer ticked it.
    EXPECT_EQ(shown[0].checkbox_state, NSControlStateValueOff);
    EXPECT_TRUE(setup::login_item_on());
    EXPECT_EQ(record(), "{\n  \"build\": \"12\"\n}\n");
}

TEST_F(RunPlan, ABareExecutableTrustedIsWelcomedWithoutThePermissionParagraph) {
    // No answer is queued, and the simulated dialog then acts as if its first button was pressed,
    // here Continue.
    run(nullptr);
    EXPECT_THAT(programs(), Not(Contains("/usr/bin/xattr")));
    ASSERT_EQ(sim::alerts().size(), 1u);
    EXPECT_THAT(sim::alerts()[0].text, Not(HasSubstr("It needs one permission")));
    EXPECT_FALSE(setup::login_item_on());  // Continue without the box
    EXPECT_EQ(record(), firstrun::record_text("12"));
    // A login item that is there already is not offered again.
    EXPECT_EQ(firstrun::welcome(true, true).checkbox_initial, std::nullopt);
}

TEST_F(RunPlan, QuitAtTheWelcomeEndsWithZeroAndRecordsNothing) {
    // The block ends its process, so it runs in a forked child, and the alerts and runs simulated
    // there are lost with it. The log and the record are files, which is why the parent can check
    // them.
    EXPECT_EXIT(
        {
            sim::answer_alert(pressing(1));
            run();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_THAT(lines(), Contains("welcome: Quit"));
    EXPECT_EQ(record(), std::nullopt);
}

TEST_F(RunPlan, ADialogNotShownContinuesAndRunsNothing) {
    sim::set_trusted(false);
    sim::AlertAnswer cannot;
    // A dialog that can't be shown counts neither as Quit nor as agreement: the start goes on and
    // the build is recorded, but the login item stays off.
    cannot.cannot_show = true;
    sim::answer_alert(cannot);
    run();
    EXPECT_TRUE(record().has_value());
    EXPECT_FALSE(setup::login_item_on());

    put("installed.json", "{\"build\": \"11\"}");
    sim::AlertAnswer stopped;
    // This response belongs to neither button, so tccutil must not run, yet the record still moves
    // from build 11 to 12.
    stopped.response = NSModalResponseStop;
    sim::answer_alert(stopped);
    run();
    EXPECT_THAT(programs(), Not(Contains("/usr/bin/tccutil")));
    EXPECT_EQ(record(), firstrun::record_text("12"));
}

TEST_F(RunPlan, ANewBuildWithoutPermissionAsksToResetIt) {
    sim::set_trusted(false);
    put("installed.json", "{\"build\": \"11\"}");
    run();
    EXPECT_THAT(lines(), Contains(HasSubstr("first run of build 12: NewBuild { from: Some(\"11\") }, trusted=false")));
    ASSERT_EQ(sim::alerts().size(), 1u);
    EXPECT_EQ(sim::alerts()[0].title, "Turn Accessibility on again for this build");
    EXPECT_THAT(sim::alerts()[0].text, ::testing::StartsWith("This is build 12; before, you had build 11. macOS"));
    const auto runs = sim::runs();
    ASSERT_TRUE(std::any_of(runs.begin(), runs.end(), [](const auto& r) {
        return r.path == "/usr/bin/tccutil" &&
               r.args == std::vector<std::string>{"reset", "Accessibility", "local.vorlix-rirur"};
    }));
    EXPECT_THAT(lines(), Contains("tccutil reset Accessibility local.vorlix-rirur: done"));
    EXPECT_EQ(record(), firstrun::record_text("12"));
}

TEST_F(RunPlan, ANewBuildWithPermissionOnlyLogsAndRecords) {
    put("installed.json", "{\"build\": \"11\"}");
    // Without a bundle clear_quarantine is false too, so the plan has no step left and its one
    // line is the whole log.
    run(nullptr);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "first run of build 12: NewBuild { from: Some(\"11\") }, trusted=true, 1 display(s), "
                           "separate Spaces off=false: Plan { welcome: false, regrant: false, spaces: false, "
                           "clear_quarantine: false }"});
    EXPECT_TRUE(sim::alerts().empty());
    EXPECT_EQ(record(), firstrun::record_text("12"));
}

TEST_F(RunPlan, ALostRecordWithOtherSettingsIsAnEarlierBuild) {
    sim::set_trusted(false);
    // An array of two texts isn't a valid record and counts as none. With config.json beside it
    // the launch is a NewBuild from None instead of First. The exit status 1 of tccutil is what
    // turns the last log line into FAILED.
    put("installed.json", "[\"12\", \"13\"]");
    put("config.json", "{}");
    sim::fail_program("/usr/bin/tccutil", mac::Ran{{}, mac::ExitStatus{1, 0}, "", ""});
    run();
    EXPECT_THAT(lines(), Contains(HasSubstr("NewBuild { from: None }")));
    ASSERT_EQ(sim::alerts().size(), 1u);
    EXPECT_THAT(sim::alerts()[0].text, HasSubstr("before, you had an earlier build."));
    EXPECT_THAT(lines(), Contains("tccutil reset Accessibility local.vorlix-rirur: FAILED"));
}

TEST_F(RunPlan, SeparateSpacesAreAskedAboutOnlyWithTwoDisplays) {
    struct Case {
        const char* what;
        bool two;
        std::optional<sim::Default> spans;
        bool asked;
    };
    // With spans-displays true there are no separate Spaces to turn off, so nothing is asked. An
    // unset default counts as separate, and the integer 0 is read as false.
    const Case cases[] = {
        {"one display", false, std::nullopt, false},
        {"two displays, unset", true, std::nullopt, true},
        {"two displays, spans true", true, sim::Default{true}, false},
        {"two displays, spans 0", true, sim::Default{std::int64_t{0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // run records build 12, which would make the next row a Same without a dialog, so build 11
        // is put back on each pass. sim::reset clears the displays, defaults and alerts of the row
        // before but leaves the files alone.
        put("installed.json", "{\"build\": \"11\"}");
        sim::reset();
        if (c.two) two_displays();
        if (c.spans) sim::defaults_set("com.apple.spaces", "spans-displays", *c.spans);
        run(nullptr);
        const auto shown = sim::alerts();
        ASSERT_EQ(shown.size(), c.asked ? 1u : 0u);
        if (!c.asked) continue;
        EXPECT_EQ(shown[0].title, "Turn off \u201cDisplays have separate Spaces\u201d");
        EXPECT_THAT(shown[0].text, ::testing::StartsWith("You have 2 displays. Vorlix is built for"));
        const auto runs = sim::runs();
        EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const auto& r) {
            return r.path == "/usr/bin/open" &&
                   r.args == std::vector<std::string>{"x-apple.systempreferences:com.apple.Desktop-Settings.extension"};
        }));
    }
}

TEST_F(RunPlan, ARecordThatCannotBeWrittenIsWarnedAbout) {
    // The record goes to installed.json.tmp first. A folder of that name makes the write fail,
    // which ends in a warning and no installed.json at all.
    fs::create_directories(settings_ / "installed.json.tmp");  // in the way of the write
    fs::create_directories(settings_);
    put("min-sizes.json", "{}");
    run(nullptr);
    EXPECT_EQ(lines().back(), "WARNING: could not write installed.json (the first-run steps show again next time)");
    EXPECT_EQ(record(), std::nullopt);
}

}  // namespace
