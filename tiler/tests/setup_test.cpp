/*
 * Checks the setup code against a simulated desktop: the login item and its text, the bundle a
 * process runs from, helper programs and dialogs. The fixture gives a test its own folder with
 * HOME and the log, so the outcome is judged by return values, by the files left there and by the
 * log's lines. A test first puts the simulator in the wanted state (executable path, program
 * result, dialog answer) and then makes the call that reads it.
 */
#include "setup.hpp"

#include <gtest/gtest.h>

#include "home_util.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/sim.hpp"
#include "platform/sim_ui.hpp"
#include "wm/log.hpp"

namespace {

namespace fs = std::filesystem;

std::string setup_slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs this process from another executable path.
void run_from(const std::string& exe) {
    mac::sim::quit(::getpid());
    mac::sim::add_process(mac::sim::Process{::getpid(), exe});
}

// A fresh desktop, HOME and log in a folder of their own.
class Setup : public ::testing::Test {
protected:
    // The pid and the test's name in the folder's name keep test programs running side by side,
    // and the tests of one program, out of each other's files. This may run more than once within
    // a test that wants a fresh start per case.
    void SetUp() override {
        mac::sim::reset();
        dir_ = fs::temp_directory_path() / ("setup-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        home_at_.emplace(dir_ / "home");
        wm::set_log_path((dir_ / "rirur.log").string());
    }
    void TearDown() override {
        // HOME and the log path are let go before the folder they point into is deleted.
        home_at_.reset();
        wm::set_log_path("");
        fs::remove_all(dir_);
        mac::sim::reset();
    }
    // The log's lines without their time stamps.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "rirur.log");
        // The stamp ends at the first space. In a line without one, find gives npos, and npos + 1
        // is 0, so the line stays whole.
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
    fs::path plist() const { return dir_ / "home/Library/LaunchAgents/local.vorlix-rirur.login.plist"; }

    fs::path dir_;
    std::optional<HomeAt> home_at_;
};

TEST(SetupLoginItem, TextByteForByte) {
    EXPECT_EQ(setup::login_item_text("/Applications/Vorlix Rirur.app"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>Label</key>\n"
              "\t<string>local.vorlix-rirur.login</string>\n"
              "\t<key>ProgramArguments</key>\n"
              "\t<array>\n"
              "\t\t<string>/usr/bin/open</string>\n"
              "\t\t<string>/Applications/Vorlix Rirur.app</string>\n"
              "\t</array>\n"
              "\t<key>RunAtLoad</key>\n"
              "\t<true/>\n"
              "</dict>\n"
              "</plist>\n");
    // Only the three markup characters are escaped; quotes stay as they are.
    const std::string t = setup::login_item_text("/Users/a&b/<x> \"q\" 'r'/V.app");
    EXPECT_NE(t.find("\t\t<string>/Users/a&amp;b/&lt;x&gt; \"q\" 'r'/V.app</string>\n"), std::string::npos);
}

TEST(SetupBundle, FromTheExecutablePath) {
    struct Case {
        std::string_view exe;
        std::optional<std::string> bundle;
    };
    // The innermost bundle counts: for the second path the cut is at the last
    // .app/Contents/MacOS/, which gives Inner.app and not Outer.app. An executable elsewhere in a
    // bundle, as under Contents/Resources, gives none.
    const Case cases[] = {
        {"/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur", "/Applications/Vorlix Rirur.app"},
        {"/A/Outer.app/Contents/MacOS/Inner.app/Contents/MacOS/x", "/A/Outer.app/Contents/MacOS/Inner.app"},
        {"/usr/local/bin/vorlix-rirur", std::nullopt},
        {"/A/V.app/Contents/Resources/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(setup::bundle_of(c.exe), c.bundle) << c.exe;
}

TEST_F(Setup, BundleOfThisProcess) {
    EXPECT_EQ(setup::bundle(), "/Applications/Vorlix Rirur.app");
    run_from("/Users/me/Downloads/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur");
    EXPECT_EQ(setup::bundle(), "/Users/me/Downloads/Vorlix Rirur.app");
    run_from("/Users/me/V\xff.app/Contents/MacOS/vorlix-rirur");  // not UTF-8
    EXPECT_EQ(setup::bundle(), std::nullopt);
    run_from("/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur");
    mac::sim::set_path_readable(::getpid(), false);
    EXPECT_EQ(setup::bundle(), std::nullopt);
}

TEST_F(Setup, LoginItemOnAndOff) {
    run_from("/Applications/R&D <tools>.app/Contents/MacOS/vorlix-rirur");
    EXPECT_FALSE(setup::login_item_on());
    setup::set_login_item(true);
    setup::set_login_item(true);  // rewritten whole, the same file
    EXPECT_TRUE(setup::login_item_on());
    EXPECT_EQ(setup_slurp(plist()), setup::login_item_text("/Applications/R&D <tools>.app"));
    EXPECT_FALSE(fs::exists(plist().string() + ".tmp"));

    setup::set_login_item(false);
    EXPECT_FALSE(fs::exists(plist()));
    setup::set_login_item(false);  // nothing to delete is no failure
    EXPECT_EQ(lines(), (std::vector<std::string>{"login item on: done", "login item on: done",
                                                  "login item off: done", "login item off: done"}));
}

TEST_F(Setup, LoginItemFailures) {
    run_from("/usr/local/bin/vorlix-rirur");
    setup::set_login_item(true);
    EXPECT_FALSE(fs::exists(plist()));

    run_from("/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur");
    // A plain file named Library keeps the folders below it from being made. The temporary stream
    // closes with the statement, before the call.
    std::ofstream(dir_ / "home/Library") << "a file where the folder should be";
    setup::set_login_item(true);
    EXPECT_FALSE(setup::login_item_on());

    // A folder in the way cannot be deleted as the file.
    fs::remove(dir_ / "home/Library");
    // The plist's own path becomes a folder with something in it. The inner folder matters: an
    // empty one could be removed by the same library call that deletes a file.
    fs::create_directories(plist() / "inside");
    setup::set_login_item(false);

    // No home: nothing is written where the process happens to run.
    ::setenv("HOME", "", 1);
    // Run from the test's folder, a path built on the empty HOME as a relative one would show up
    // as Library here, which the check after the call would catch. The old folder is put back
    // before TearDown deletes this one.
    const auto cwd = fs::current_path();
    fs::current_path(dir_);
    setup::set_login_item(true);
    EXPECT_FALSE(setup::login_item_on());
    EXPECT_FALSE(fs::exists(dir_ / "Library"));
    fs::current_path(cwd);
    EXPECT_EQ(lines(), (std::vector<std::string>{"login item: not in an app bundle; not set", "login item on: FAILED",
                                                  "login item off: FAILED", "login item on: FAILED"}));
}

TEST_F(Setup, RunGivesOutputOnlyOnSuccess) {
    using mac::Ran;
    // The stderr text is the same in each result, so a wanted output that lacks it shows that
    // stderr is not mixed in.
    auto ran = [](int code, int signal, std::string out, std::optional<std::string> start_error = {}) {
        Ran r;
        r.status.code = code;
        r.status.signal = signal;
        r.out = std::move(out);
        r.err = "noise on stderr\n";
        r.start_error = std::move(start_error);
        return r;
    };
    struct Case {
        const char* what;
        Ran result;
        std::optional<std::string> want;
    };
    // Success needs all three: exit status 0, no signal, no start error. The killed and unstarted
    // cases carry code 0, so the code alone would not tell. An empty string means success without
    // output, nullopt a failure. The invalid byte's literal is split because b is a hex digit and
    // would join the escape.
    const Case cases[] = {
        {"prints nothing", ran(0, 0, ""), std::string()},
        {"prints", ran(0, 0, "1\n"), std::string("1\n")},
        {"invalid UTF-8", ran(0, 0, "a\xff" "b"), std::string("a\uFFFDb")},
        {"exit status 1", ran(1, 0, "partial"), std::nullopt},
        {"killed", ran(0, 9, "partial"), std::nullopt},
        {"could not start", ran(0, 0, "", "No such file or directory (os error 2)"), std::nullopt},
    };
    for (const auto& c : cases) {
        mac::sim::fail_program("/usr/bin/tccutil", c.result, 1);
        EXPECT_EQ(setup::run("/usr/bin/tccutil", {"reset", "All", "local.vorlix-rirur"}), c.want) << c.what;
    }
    const auto runs = mac::sim::runs();
    ASSERT_EQ(runs.size(), std::size(cases));
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"reset", "All", "local.vorlix-rirur"}));
    EXPECT_EQ(runs[0].output, mac::Output::Capture);
    // The desktop's own answer, unscripted.
    EXPECT_EQ(setup::run("/usr/bin/defaults", {"read", "com.apple.dock", "no-such-key"}), std::nullopt);
}

// Buttons count from 0 in the order of the dialog's list, so press(1) on spaces_alert answers Not
// Now.
mac::sim::AlertAnswer press(int button, std::optional<bool> checkbox = {}) {
    mac::sim::AlertAnswer a;
    a.button = button;
    a.checkbox = checkbox;
    return a;
}

// The 1 is the index of the destructive button, Not Now. The last value is the checkbox's initial
// state, and having one is what gives the dialog a checkbox.
firstrun::Alert spaces_alert() {
    return {"Turn off separate Spaces?", "Tiling needs one Space per display.", {"Open System Settings", "Not Now"},
            1, "Don't ask again", false};
}

TEST_F(Setup, ShowPutsTheDialogUpAndReadsTheAnswer) {
    mac::sim::answer_alert(press(1, true));
    const auto a = setup::show(spaces_alert());
    EXPECT_EQ(a.button, std::optional<std::size_t>(1));
    EXPECT_TRUE(a.checkbox);
    const auto shown = mac::sim::alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Turn off separate Spaces?");
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Open System Settings", "Not Now"}));
    EXPECT_EQ(shown[0].destructive, std::optional<int>(1));
    EXPECT_TRUE(shown[0].checkbox);
    EXPECT_EQ(shown[0].checkbox_title, "Don't ask again");
    EXPECT_EQ(mac::sim::activations(), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"alert: Turn off separate Spaces?",
                                                 "alert answer: Not Now (checkbox ticked)"}));
}

// A dialog that was not answered with a button must not count as its first
// button: for some dialogs that one resets privacy settings.
TEST_F(Setup, ShowWithoutAButtonAnswersNone) {
    struct Case {
        const char* what;
        mac::sim::AlertAnswer answer;
        bool remove_class;
        std::vector<std::string> log;
    };
    mac::sim::AlertAnswer stopped, unshown;
    stopped.response = NSModalResponseStop;
    unshown.cannot_show = true;
    const Case cases[] = {
        {"stopped", stopped, false,
         {"alert: Turn off separate Spaces?", "alert answer: none (checkbox not ticked)"}},
        {"could not show", unshown, false,
         {"alert: Turn off separate Spaces?", "alert answer: none (checkbox not ticked)"}},
        {"no alert class", {}, true, {"NSAlert unavailable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh simulator and log, or the lines of the one before would
        // still be there. The calls pair up with googletest's own: the first TearDown here ends
        // its SetUp, and its TearDown ends the last SetUp made here.
        TearDown();
        SetUp();
        if (c.remove_class) mac::sim::remove_class("NSAlert");
        mac::sim::answer_alert(c.answer);
        const auto a = setup::show(spaces_alert());
        EXPECT_EQ(a.button, std::nullopt);
        EXPECT_FALSE(a.checkbox);
        EXPECT_EQ(lines(), c.log);
    }
}

TEST_F(Setup, ShowWithoutAnInitialStateHasNoCheckbox) {
    auto alert = spaces_alert();
    alert.checkbox_initial.reset();
    // spaces_alert has two buttons, 0 and 1, so 5 has no title and the log shows a question mark,
    // while the index is passed on as it came. The scripted tick is dropped, as there was no
    // checkbox.
    mac::sim::answer_alert(press(5, true));
    const auto a = setup::show(alert);
    EXPECT_EQ(a.button, std::optional<std::size_t>(5));  // past the last button
    EXPECT_FALSE(a.checkbox);
    EXPECT_FALSE(mac::sim::alerts().at(0).checkbox);
    EXPECT_EQ(lines().back(), "alert answer: ? (checkbox not ticked)");
}

}  // namespace
