// Expectation steps: what a malformed one is refused with, and what each one
// tells from the desktop, the program's own panels, its log and its files.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/ui.hpp"
#include "platform/audio.hpp"
#include "platform/expect.hpp"
#include "platform/scenario.hpp"
#include "platform_util.hpp"
#include "platform/sim_ui.hpp"
#include "snappy.hpp"
#include "wm/log.hpp"
#include "wm/wm.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sim = mac::sim;
namespace expect = mac::scenario::expect;
using nlohmann::json;

// Display 2 adjoins display 1 at x 1440, and together they end at x 3360. The top 25 points of
// each are the menu bar. The frames in the tests follow from this: a tile 8 points inside display
// 1's visible area starts at (8, 33), and the whole tiling area is 1424 x 859 (1440 - 16 by 875 -
// 16).
const std::vector<sim::Display> kTwo = {
    {1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in Retina Display", "U-1", true},
    {2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 25, 1920, 1055), "DELL U2720Q", "U-2", false},
};

// Gives each test a fresh simulated desktop and a folder of its own, in which the test writes the
// state.json, parked.json and log that the checks read.
class PlatformExpect : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::set_displays(kTwo);
        // The process id and the test's name keep test processes running side by side out of each
        // other's folders.
        folder = fs::temp_directory_path() /
                 ("expect-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The lambda holds a copy of the path, so it does not depend on the fixture still being
        // there.
        mac::scenario::set_log_file([f = folder] { return (f / "rirur.log").string(); });
    }
    void TearDown() override {
        // The hook goes first, so that nothing is pointed at a log in a folder that is about to be
        // removed.
        mac::scenario::set_log_file({});
        fs::remove_all(folder);
        sim::reset();
    }

    // Parses and judges in one go. A malformed expectation throws out of parse, so a Result always
    // comes from a well-formed one. `since` bounds the checks that count what happened after a
    // mark, such as log lines and sounds.
    expect::Result check(const json& e, const expect::Marks& since = {}) {
        return expect::check(expect::parse(e), since, folder);
    }
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the next check reads it. By default the old content is replaced; the log test
    // appends, to keep the lines before its mark.
    void write(const std::string& name, const std::string& text, bool append = false) {
        std::ofstream(folder / name, append ? std::ios::app : std::ios::trunc) << text;
    }

    fs::path folder;
};

TEST_F(PlatformExpect, AMalformedStepIsRefusedWithItsNumberBeforeAnythingIsPlayed) {
    // `steps` holds the members that follow "start" in the scenario, and `error` is the beginning
    // of the message expected, not always the whole. Steps count from 1, so the good key step in
    // the first case makes the bad one step 2. Some numbers sit just past a limit:
    // 18446744073709551615 is 2^64 - 1, above the signed 64-bit maximum its message names, and
    // 4294967296 is 2^32, one more than the highest display id.
    const struct {
        const char* steps;
        const char* error;
    } cases[] = {
        {R"("steps": [{"at": 0, "key": "alt-1"}, {"at": 1, "expect": {"window": "A", "parked": "top"}}])",
         "step 2: \"parked\" must be true, false, \"left\", \"right\", \"bottom-left\" or \"bottom-right\""},
        {R"("steps": [{"at": 0, "expect": {"window": "A", "toast": "B"}}])",
         "step 1: \"expect\" names both window and toast: one thing per step"},
        {R"("steps": [{"at": 0, "expect": {"display": 1}}])", "step 1: \"expect\" names nothing to check"},
        {R"("steps": [{"at": 0, "expect": {"toast": "x", "frame": [0, 0, 1, 1]}}])",
         "step 1: \"frame\" is no property of toast"},
        {R"("steps": [{"at": 0, "expect": {"window": "*", "frame": [0, 0, 1, 1]}}])",
         "step 1: \"frame\" is no property of every window"},
        {R"("steps": [{"at": 0, "expect": {"window": "A", "frame": [0, 0, 1]}}])",
         "step 1: \"frame\" must be [x, y, width, height]"},
        {R"("steps": [{"at": 0, "expect": {"window": "A", "absent": true, "display": 1}}])",
         "step 1: a window expected absent has no other properties"},
        {R"("steps": [{"at": 0, "expect": {"log": {"regex": "("}}}])", "step 1: \"log\": /(/ is no regular expression"},
        {R"("steps": [{"at": 0, "expect": {"status": 3}}])", "step 1: \"status\" must be a text or"},
        {R"("steps": [{"at": 0, "expect": {"sound": true}, "within_ms": -1}])",
         "step 1: \"within_ms\" must not be negative (-1)"},
        {R"("steps": [{"at": 0, "expect": {"sound": true}, "within_ms": "100"}])",
         "step 1: \"within_ms\" must be a number of milliseconds, such as 500, not the text \"100\""},
        {R"("steps": [{"at": 0, "expect": {"sound": true}, "key": "alt-1"}])",
         "step 1: \"key\" does not go with \"expect\""},
        {R"("steps": [{"at": 0, "key": "alt-1", "within_ms": 100}])",
         "step 1: \"within_ms\" belongs to an expectation"},
        {R"("steps": [{"at": 0, "jump": 1}])", "step 1: is no known step"},
        {R"("steps": [{"at": -1, "key": "alt-1"}])", "step 1: \"at\" must not be negative (-1)"},
        {R"("steps": [{"at": "0.5", "key": "alt-1"}])",
         "step 1: \"at\" must be a number of seconds, such as 0.5, not the text \"0.5\""},
        {R"("steps": [{"at": null, "key": "alt-1"}])",
         "step 1: \"at\" must be a number of seconds, such as 0.5, not null"},
        // Every number within what the player holds, every member of its kind, named.
        {R"("steps": [{"at": 1e20, "menu": "Quit"}])", "step 1: \"at\" must be at most 1000000000 seconds, not 1e+20"},
        {R"("steps": [{"at": 0, "expect": {"sound": true}, "within_ms": 1e300}])",
         "step 1: \"within_ms\" must be at most 1000000000000 milliseconds, not 1e+300"},
        {R"("steps": [{"at": 0, "behaviour": {"title": "Notes 1", "lag_ms": "400"}}])",
         "step 1: \"lag_ms\" must be a number of milliseconds, such as 500, not the text \"400\""},
        {R"("steps": [{"at": 0, "behaviour": {"title": "Notes 1", "refuse": true}}])",
         "step 1: \"refuse\" must be a whole number from 0 to 2147483647, not true"},
        {R"("steps": [{"at": 0, "latency": {"app": "Notes", "ms": 1e13}}])",
         "step 1: \"ms\" must be at most 1000000000000 milliseconds"},
        {R"("steps": [{"at": 0, "open": {"app": "Notes", "frame": [0, 0, 1e300, 1]}}])",
         "step 1: \"frame\" must be 4 numbers, each within 1000000 of 0, not [0,0,1e+300,1]"},
        {R"("steps": [{"at": 0, "open": {"app": "Notes", "frame": [0, 0, 9, 9], "behaviour": {"title": "A"}}}])",
         "step 1: \"title\" is no part of \"behaviour\""},
        {R"("steps": [{"at": 0, "drag": {"from": [0, 0], "to": [9, 9], "steps": 2.5}}])",
         "step 1: \"steps\" must be a whole number from 1 to 100000, not 2.5"},
        {R"("steps": [{"at": 0, "displays": [{"id": -1, "frame": [0, 0, 9, 9], "visible": [0, 0, 9, 9]}]}])",
         "step 1: \"id\" must be a whole number from 1 to 4294967295, not -1"},
        {R"("steps": [{"at": 0, "space": 1e10}])", "step 1: \"space\" must be a whole number from 1 to 1000"},
        {R"("steps": [{"at": 0, "scroll": {"lines": "3"}}])", "step 1: \"lines\" must be a whole number"},
        {R"("steps": [{"at": 0, "key": "alt-1", "repeats": -2}])", "step 1: \"repeats\" must be a whole number"},
        {R"("steps": [{"at": 0, "alert": {"checkbox": "yes"}}])",
         "step 1: \"checkbox\" must be true or false, not the text \"yes\""},
        {R"("steps": [{"at": 0, "screens": "off"}])", "step 1: \"screens\" must be \"sleep\" or \"wake\""},
        {R"("steps": [{"at": 0, "default": {"domain": "d", "key": "k", "value": 18446744073709551615}}])",
         "step 1: \"value\" must be a whole number from 0 to 9223372036854775807"},
        {R"("steps": [{"at": 0, "expect": {"window": "A", "display": 4294967296}}])",
         "step 1: \"display\" must be a display's id or its name"},
        {R"("picture_after": [1], "steps": [])",
         "\"picture_after\" must be a number of seconds, such as 0.5, not a list"},
        {R"("steps": [], "end": [{"at": 1, "expect": {"sound": true}}])", "end check 1: an end check has no \"at\""},
        {R"("steps": [], "end": [{"key": "alt-1"}])", "end check 1: only expectations go in \"end\""},
        {R"("steps": [{"at": 0, "expect": {"sound": true}, "label": "x"}],
            "end": [{"expect": {"sound": true}, "label": "x"}])",
         "end check 1: the label x is given twice"},
        {R"("steps": [{"at": 0, "expect": {"sound": true}, "label": "two words"}])",
         "step 1: \"label\" must be one word"},
        {R"("stpes": [])", "\"stpes\" is no part of a scenario"},
        {R"("settled": "yes", "steps": [])", "\"settled\" must be true or false"},
        {R"("settled": "engine", "steps": [])", "\"settled\" must be true or false"},
        {R"("steps": [{"at": 0, "expect": {"sound": true}, "settled": 1}])",
         "step 1: \"settled\" must be true, false or \"engine\""},
        {R"("steps": [{"at": 0, "key": "alt-1", "settled": true}])", "step 1: \"settled\" belongs to an expectation"},
        {R"("steps": [], "end": [{"expect": {"sound": true}, "settled": true}])",
         "end check 1: an end check has no \"settled\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        std::string error;
        // Each bad scenario begins with a valid launch, so a player that acted before it had
        // checked everything would leave an application behind.
        const std::string text = std::string(R"({"start": [{"launch": {"name": "Notes"}}], )") + c.steps + "}";
        EXPECT_FALSE(mac::scenario::play(text, &error));
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
    // Refused whole: not even the start steps were done.
    EXPECT_TRUE(sim::order().empty());
    for (const auto& d : sim::displays()) EXPECT_NE(d.name, "Notes");
    std::string error;
    // The same start with no steps plays, which shows that the refusals above came from the steps
    // and not from the launch.
    ASSERT_TRUE(mac::scenario::play(R"({"start": [{"launch": {"name": "Notes"}}], "steps": []})", &error)) << error;
    // play() leaves the scenario running, so it is stopped before the fixture resets the desktop.
    mac::scenario::stop();
}

// Displays on both sides of the built-in one, the left one lower: a park
// beside the built-in display's left side lies over it, and the system keeps
// the window below that display's menu bar. Standing there, it is parked; a
// little lower, it is not.
TEST_F(PlatformExpect, AParkTheMenuBarBesideKeptLowerIsStillAPark) {
    // Display 3 covers x -2560 to 0 and its menu bar ends at y 265. A window 1342 wide at x -1341
    // ends at x 1, one point inside display 1, so nearly all of it lies on display 3.
    sim::set_displays(
        {kTwo[0],
         {2, CGRectMake(1440, 23, 2560, 1440), CGRectMake(1440, 48, 2560, 1415), "DELL", "U-2", false},
         {3, CGRectMake(-2560, 240, 2560, 1440), CGRectMake(-2560, 265, 2560, 1415), "LG", "U-3", false}});
    const pid_t pid = sim::add_app("Notes");
    // The case rests on this: a park asked for at y 25 is kept at y 265 by the system. If the
    // simulation's rule changed, the checks below would mean nothing, so the test stops here.
    ASSERT_EQ(sim::below_menu_bar(sim::displays(), CGPointMake(-1341, 25)).y, 265);
    sim::add_window({.pid = pid, .frame = CGRectMake(-1341, 265, 1342, 777), .title = "Kept"});
    sim::add_window({.pid = pid, .frame = CGRectMake(-1341, 300, 1342, 777), .title = "Lower"});
    // "Kept" belongs to display 1, beside which it is parked, although most of it is on display 3.
    // "Lower" has the same x but stands 35 points below where the system would keep it.
    for (const auto& [expect, met] : {std::pair{R"({"window": "Kept", "parked": "left"})", true},
                                      std::pair{R"({"window": "Kept", "display": 1})", true},
                                      std::pair{R"({"window": "Lower", "parked": false})", true}}) {
        const auto r = check(json::parse(expect));
        EXPECT_EQ(r.met, met) << expect << ": " << r.seen;
    }
}

// Opens one window for each kind of place, then asks about them by title. Positions come from the
// desktop; which windows are rows or floats is told by state.json.
TEST_F(PlatformExpect, WindowsAreToldWhereTheyAreOnTheDesktop) {
    const pid_t pid = sim::add_app("Notes");
    auto open = [&](const char* title, CGRect f) { return sim::add_window({.pid = pid, .frame = f, .title = title}); };
    open("Tile", CGRectMake(8, 33, 708, 859));
    open("Bottom tile", CGRectMake(8, 467, 708, 425));
    // Spans x 1000 to 1800 with its centre at 1400, left of the border at 1440, so it counts as on
    // display 1 although 360 of its points are on display 2.
    open("Wide", CGRectMake(1000, 100, 800, 600));
    // Its top is at y 892 on a display that ends at 900, so 8 points show. The row below stands
    // 380 points higher, at 512, and ends at 892.
    open("Row", CGRectMake(8, 892, 1424, 380));
    // The ids of these two are kept because state.json refers to windows by id, not by title.
    const CGWindowID shown = open("Shown row", CGRectMake(8, 512, 1424, 380));
    const CGWindowID floating = open("Float", CGRectMake(300, 300, 400, 300));
    // Parks leave one point on the display: 3359 is one less than the right edge at 3360, -599 +
    // 600 leaves the window ending at x 1, and the corner one is a point short of both 3360 and
    // 1080.
    open("Right", CGRectMake(3359, 25, 600, 400));
    open("Left", CGRectMake(-599, 25, 600, 400));
    open("Corner", CGRectMake(3359, 1079, 600, 400));
    // Beside display 1, which display 2 adjoins: a park that shows on display 2.
    open("Beside", CGRectMake(1439, 25, 600, 400));
    // One point further right than "Beside", and so an ordinary window at the left edge of display
    // 2.
    open("Edge tile", CGRectMake(1440, 25, 600, 400));
    // "Row" is left out on purpose: the cases below expect it to be told as hidden overflow from
    // where it stands, while "Shown row" needs its entry here, as its place alone could be a
    // tile's.
    write("state.json", json{{"workspaces", {{{"n", 1}, {"overflow", {shown}}, {"floats", {floating}}}}}}.dump());

    // Without a "tolerance", frames may differ by a fraction: 8 against 8.5 and 859 against 859.9
    // are met, 8 against 10 is not until a tolerance of 2 is given. "peek" narrows a hidden row to
    // the height that shows, so 4 fails for the 8 points of "Row".
    const struct {
        const char* expect;
        bool met;
    } cases[] = {
        {R"({"window": "Tile", "display": 1})", true},
        {R"({"window": "Tile", "display": "DELL U2720Q"})", false},
        {R"({"window": "Wide", "display": "Built-in Retina Display"})", true},  // its centre's display
        {R"({"window": "Right", "display": 2})", true},                         // the one it peeks from
        {R"({"window": "Tile", "frame": [8.5, 33, 708, 859.9]})", true},
        {R"({"window": "Tile", "frame": [10, 33, 708, 859]})", false},
        {R"({"window": "Tile", "frame": [10, 33, 708, 859], "tolerance": 2})", true},
        {R"({"window": "Right", "parked": "right"})", true},
        {R"({"window": "Right", "parked": "left"})", false},
        {R"({"window": "Left", "parked": "left"})", true},
        {R"({"window": "Corner", "parked": "bottom-right"})", true},
        {R"({"window": "Corner", "parked": true})", true},
        {R"({"window": "Tile", "parked": false})", true},
        {R"({"window": "Beside", "parked": "right"})", true},
        {R"({"window": "Beside", "display": 1})", true},
        {R"({"window": "Edge tile", "parked": false})", true},
        {R"({"window": "Tile", "parked": true})", false},
        {R"({"window": "Row", "parked": false})", true},  // a peek strip is no park
        {R"({"window": "Row", "overflow": "hidden"})", true},
        {R"({"window": "Row", "overflow": "hidden", "peek": 4})", false},
        {R"({"window": "Row", "overflow": "shown"})", false},
        {R"({"window": "Shown row", "overflow": "shown"})", true},
        {R"({"window": "Shown row", "overflow": "hidden"})", false},
        {R"({"window": "Bottom tile", "overflow": true})", false},  // where a row stands, but in no row
        {R"({"window": "Tile", "overflow": false})", true},
        {R"({"window": "Float", "floating": true})", true},
        {R"({"window": "Tile", "floating": true})", false},
        {R"({"window": "Row", "on_screen": true})", false},  // 8 pt of its title bar: no grip
        {R"({"window": "Tile", "on_screen": true})", true},
        {R"({"window": "Right", "on_screen": true})", false},
        {R"({"window": "Nobody", "absent": true})", true},
        {R"({"window": "Tile", "absent": true})", false},
        {R"({"window": "Nobody"})", false},
        {R"({"window": "*", "on_screen": true})", false},
        {R"({"window": "*", "display": 1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        const auto r = check(json::parse(c.expect));
        EXPECT_EQ(r.met, c.met) << r.expected << "; seen " << r.seen;
    }
    // `seen` says where the window really is, so that a failed step can be understood from its
    // message.
    EXPECT_EQ(check(json::parse(R"({"window": "Right", "parked": "left"})")).seen,
              "[3359, 25, 600, 400], parked at the right of display 2 (DELL U2720Q)");
    EXPECT_EQ(check(json::parse(R"({"window": "Tile", "overflow": true})")).seen,
              "[8, 33, 708, 859] on display 1 (Built-in Retina Display)");
    // With "*", the message names the windows that broke the expectation and leaves out those that
    // met it, such as "Tile".
    const auto every = check(json::parse(R"({"window": "*", "parked": false})"));
    EXPECT_EQ(every.expected, "every window not parked");
    for (const char* title : {"\"Right\"", "\"Left\"", "\"Corner\""})
        EXPECT_NE(every.seen.find(title), std::string::npos) << every.seen;
    EXPECT_EQ(every.seen.find("\"Tile\""), std::string::npos);

    // A check made of state.json that cannot be read fails as such, either way.
    for (const auto& [text, seen] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {std::nullopt, "there is no state.json"}, {"{\"workspaces\": 3}", "state.json holds no layout"}}) {
        // Removed first, so that the entry without a text is judged with no file at all.
        fs::remove(folder / "state.json");
        if (text) write("state.json", *text);
        // Two of these ask for "floating": false. An unreadable layout lists no floats, and
        // without this rule they would pass for lack of evidence.
        for (const char* e : {R"({"window": "Tile", "floating": false})", R"({"window": "*", "floating": false})",
                              R"({"window": "Shown row", "overflow": "shown"})"}) {
            const auto r = check(json::parse(e));
            EXPECT_FALSE(r.met) << e;
            EXPECT_EQ(r.seen, seen) << e;
        }
    }
}

// "given" judges the windows the program wrote to, by what the desktop knows
// of those writes: not one it never wrote to, nor one parked, minimised,
// hung, refusing or moved by its application (nor one that refused a write
// and was only moved since), nor one of a workspace not shown; one the user
// dragged since only for overlapping, which a window state.json calls
// floating may do; one its application moved since not at all.
TEST_F(PlatformExpect, GivenJudgesTheWindowsTheProgramPlacedByItsWrites) {
    // Lagging writes land when the test moves this clock, so the moment in between can be checked
    // without real waiting.
    mac::clock::ManualClock manual;
    mac::clock::Use use(manual);
    const pid_t pid = sim::add_app("Notes"), other = sim::add_app("Mail");
    auto open = [&](const char* title, CGRect f, pid_t p) {
        return sim::add_window({.pid = p, .frame = f, .title = title});
    };
    const CGWindowID left = open("Left", CGRectMake(100, 100, 300, 300), pid);
    const CGWindowID right = open("Right", CGRectMake(500, 100, 300, 300), pid);
    open("Mail", CGRectMake(8, 33, 708, 859), other);
    // Writes position and then size through the accessibility calls, as the program does. These
    // writes are what "given" goes by; moving a window with sim::move is not one of them. The
    // reference is owned here and released.
    auto place = [](CGWindowID id, CGRect f) {
        AXUIElementRef e = platform_test::window_ref(id);
        EXPECT_EQ(platform_test::set_pos(e, f.origin), kAXErrorSuccess);
        EXPECT_EQ(platform_test::set_size(e, f.size), kAXErrorSuccess);
        CFRelease(e);
    };
    // Reads the position and throws it away. The read itself is the point: it stands for the
    // program looking at the window between two writes. The copied value belongs to the caller and
    // is released.
    const auto look = [](CGWindowID id) {
        AXUIElementRef e = platform_test::window_ref(id);
        CFStringRef k = platform_test::key("AXPosition");
        CFTypeRef v = nullptr;
        EXPECT_EQ(AXUIElementCopyAttributeValue(e, k, &v), kAXErrorSuccess);
        if (v) CFRelease(v);
        CFRelease(k);
        CFRelease(e);
    };
    const json given = {{"given", true}};
    write("state.json", json{{"workspaces", {{{"n", 1}, {"floats", json::array()}}}}}.dump());
    EXPECT_TRUE(check(given).met) << "no window written to";

    // The two tiles of display 1: 8 + 708 is 716, and an 8 point gap puts the second at 724. Mail
    // has the same frame as Left and still raises no overlap, as the count of two judged windows
    // shows.
    place(left, CGRectMake(8, 33, 708, 859));
    place(right, CGRectMake(724, 33, 708, 859));
    auto r = check(given);
    EXPECT_TRUE(r.met) << r.seen << "; Mail, under Left, was never written to";
    EXPECT_EQ(r.seen, "2 window(s) judged, so");

    // The write is accepted now and takes effect 300 ms later. Until then the check is unmet
    // without judging the overlap that is coming.
    sim::set_response(left, {.lag = 300ms});
    place(left, CGRectMake(724, 33, 708, 859));
    r = check(given);
    EXPECT_FALSE(r.met);
    EXPECT_EQ(r.seen, "\"Left\": a write of the program's is still on its way");
    ASSERT_TRUE(manual.run_for(300ms));
    r = check(given);
    EXPECT_FALSE(r.met);
    // Both windows have the same frame by now, so the overlap is a whole tile.
    EXPECT_EQ(r.seen, "tiled \"Right\" at [724, 33, 708, 859] and \"Left\" at [724, 33, 708, 859] overlap by "
                      "708 x 859 pt");
    // Takes the lag away, or the later writes to Left would be on their way when checked.
    sim::set_response(left, {});

    // The user drags it back: no longer where the program put it, and not over Right.
    const auto drag = [&](CGRect f) {
        // The held button is what makes this the user's move. The same sim::move with the button
        // up counts as the application's own.
        sim::set_left_button(true);
        sim::move(left, f);
        sim::set_left_button(false);
    };
    drag(CGRectMake(8, 33, 700, 859));
    EXPECT_TRUE(check(given).met) << check(given).seen;
    // From x 600 the window reaches 1300 and lies over Right, which starts at 724. The drag before
    // ended at 708 and was met, although the program had put the window elsewhere.
    drag(CGRectMake(600, 33, 700, 859));
    EXPECT_FALSE(check(given).met);
    // Moved there by its application (the button up), a tile is left where it is.
    sim::move(left, CGRectMake(610, 33, 700, 859));
    EXPECT_TRUE(check(given).met) << check(given).seen;
    // Dragged again, the window is the user's doing once more and is judged for overlap, which the
    // move by its application had ended.
    drag(CGRectMake(600, 33, 700, 859));
    EXPECT_FALSE(check(given).met);
    write("state.json", json{{"workspaces", {{{"n", 1}, {"floats", {left}}}}}}.dump());
    EXPECT_TRUE(check(given).met) << "a float may lie over a tile";
    // Without the layout nobody can tell a float from a tile, so the check fails with that reason.
    fs::remove(folder / "state.json");
    EXPECT_EQ(check(given).seen, "there is no state.json");

    write("state.json", json{{"workspaces", {{{"n", 1}, {"floats", json::array()}}}}}.dump());
    // Each entry starts with Left over Right, an unmet check. `change` makes Left a window that is
    // not judged, and `back` restores the overlap, so the entries can run one after another.
    const struct {
        const char* name;
        std::function<void()> change, back;
    } left_out[] = {
        {"parked", [&] { place(left, CGRectMake(1439, 25, 700, 859)); },
         [&] { place(left, CGRectMake(600, 33, 700, 859)); }},
        {"minimised", [&] { sim::edit(left, [](sim::Window& w) { w.minimized = true; }); },
         [&] { sim::edit(left, [](sim::Window& w) { w.minimized = false; }); }},
        {"hung", [&] { sim::hang(pid); }, [&] { sim::recover(pid); }},
        {"refusing", [&] {
             // The write still returns success, as place() expects, but the window does not move.
             // It stays over Right and is left out because it refuses.
             sim::set_response(left, {.refuse_move = true});
             place(left, CGRectMake(8, 33, 700, 859));
         },
         [&] {
             sim::set_response(left, {});
             look(left);
             place(left, CGRectMake(600, 33, 700, 859));
         }},
        {"moving itself", [&] { sim::set_response(left, {.moves_to = CGPointMake(600, 33)}); },
         [&] { sim::set_response(left, {}); }},
        // Its application no longer moves it, but where it stands is its own doing.
        {"moved itself last", [&] {
             // The application answers the write by going to x 600, over Right. With the response
             // cleared it no longer would, yet the last move remains its own, so the window is
             // still not judged.
             sim::set_response(left, {.moves_to = CGPointMake(600, 33)});
             place(left, CGRectMake(8, 33, 700, 859));
             sim::set_response(left, {});
         },
         [&] { place(left, CGRectMake(600, 33, 700, 859)); }},
        // The program looks, and keeps it on its display by its position alone.
        {"refused, then moved by its position alone", [&] {
             // One write is ignored, and that is the position, the first of the two in place().
             // The later write of the position alone succeeds and leaves Left over Right, but does
             // not bring it back into judgement; the full write in `back` does.
             sim::set_response(left, {.refuse_writes = 1});
             place(left, CGRectMake(8, 33, 700, 859));
             look(left);
             AXUIElementRef e = platform_test::window_ref(left);
             EXPECT_EQ(platform_test::set_pos(e, CGPointMake(600, 40)), kAXErrorSuccess);
             CFRelease(e);
         },
         [&] {
             look(left);
             place(left, CGRectMake(600, 33, 700, 859));
         }},
        {"of a workspace no display shows, dragged out", [&] {
             // The overlap is real, but Left is now a tile of workspace 2 while "shown" lists
             // workspace 1.
             drag(CGRectMake(600, 40, 700, 859));
             write("state.json", json{{"workspaces", {{{"n", 1}, {"floats", json::array()}},
                                                      {{"n", 2}, {"tree", {{"t", "leaf"}, {"win", left}}}}}},
                                      {"screens", {{"shown", {{"37D8832A", 1}}}}}}
                                     .dump());
         },
         [&] { write("state.json", json{{"workspaces", {{{"n", 1}, {"floats", json::array()}}}}}.dump()); }},
    };
    for (const auto& c : left_out) {
        SCOPED_TRACE(c.name);
        c.change();
        r = check(given);
        EXPECT_TRUE(r.met) << r.seen;
        c.back();
        // Without this second check an entry could pass because the overlap had gone, not because
        // the window was left out.
        EXPECT_FALSE(check(given).met);
    }
}

// A window filled over its neighbours (alt-f) covers the tiling area and
// stands in front of the tiles it covers, which keep their places: no overlap
// of tiles. Anything short of that still is one.
TEST_F(PlatformExpect, GivenLetsAWindowFilledOverItsNeighboursCoverThem) {
    const pid_t pid = sim::add_app("Notes");
    const CGWindowID one = sim::add_window({.pid = pid, .frame = CGRectMake(100, 100, 300, 300), .title = "One"});
    const CGWindowID two = sim::add_window({.pid = pid, .frame = CGRectMake(500, 100, 300, 300), .title = "Two"});
    auto place = [](CGWindowID id, CGRect f) {
        AXUIElementRef e = platform_test::window_ref(id);
        EXPECT_EQ(platform_test::set_pos(e, f.origin), kAXErrorSuccess);
        EXPECT_EQ(platform_test::set_size(e, f.size), kAXErrorSuccess);
        CFRelease(e);
    };
    write("state.json", json{{"workspaces", {{{"n", 1}, {"floats", json::array()}}}}}.dump());
    // The right-hand tile, which keeps its place while the other window is laid over it.
    place(two, CGRectMake(724, 33, 708, 859));
    // Covering all of the tiling area, 1424 x 859 at (8, 33), is what excuses the overlap, in
    // front or behind. A window 700 high falls short of it, and one 900 wide ends at x 908,
    // covering 184 points of the tile that starts at 724.
    const struct {
        const char* name;
        CGRect one;
        CGWindowID front;
        bool met;
    } cases[] = {
        {"filled, in front", CGRectMake(8, 33, 1424, 859), one, true},
        // The tile of a window opened since, or brought forward.
        {"filled, behind the tile", CGRectMake(8, 33, 1424, 859), two, true},
        {"short of the tiling area", CGRectMake(8, 33, 1424, 700), one, false},
        {"over part of the tile", CGRectMake(8, 33, 900, 859), one, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Placing comes before raising, so that the stacking order is settled last and is the one
        // the check sees.
        place(one, c.one);
        sim::raise(c.front);
        const auto r = check({{"given", true}});
        EXPECT_EQ(r.met, c.met) << r.seen;
    }
}

// Writes an application took and ignored count against the window once it
// takes writes again, until the program writes it again or something else
// moves it.
TEST_F(PlatformExpect, GivenHoldsAWriteTakenAndIgnoredOnceTheApplicationTakesWritesAgain) {
    const pid_t pid = sim::add_app("Notes");
    const CGWindowID w = sim::add_window({.pid = pid, .frame = CGRectMake(300, 300, 500, 300), .title = "Stubborn"});
    write("state.json", json{{"workspaces", {{{"n", 1}, {"floats", json::array()}}}}}.dump());
    auto place = [&](CGRect f) {
        AXUIElementRef e = platform_test::window_ref(w);
        EXPECT_EQ(platform_test::set_pos(e, f.origin), kAXErrorSuccess);
        EXPECT_EQ(platform_test::set_size(e, f.size), kAXErrorSuccess);
        CFRelease(e);
    };
    // The program looking at the window, as a read of its position whose value is dropped.
    const auto look = [&] {
        AXUIElementRef e = platform_test::window_ref(w);
        CFStringRef k = platform_test::key("AXPosition");
        CFTypeRef v = nullptr;
        EXPECT_EQ(AXUIElementCopyAttributeValue(e, k, &v), kAXErrorSuccess);
        if (v) CFRelease(v);
        CFRelease(k);
        CFRelease(e);
    };
    const json given = {{"given", true}};
    // The half points show the rounding in the message: 466.5 is printed as 467 and 425.5 as 426.
    const CGRect tile = CGRectMake(8, 466.5, 708, 425.5);
    // place() makes two writes, so after it one refusal is left. The application is therefore
    // still ignoring writes, and the window is not held against the program yet.
    sim::set_response(w, {.refuse_writes = 3});
    place(tile);
    EXPECT_TRUE(check(given).met) << "it still ignores writes: " << check(given).seen;
    sim::set_response(w, {});
    auto r = check(given);
    EXPECT_FALSE(r.met);
    // The message gives both frames: where the window stands and what the last write asked for.
    EXPECT_EQ(r.seen, "\"Stubborn\" stands at [300, 300, 500, 300], not at [8, 467, 708, 426], where the program's last "
                      "write asked: its application took that write and ignored it, takes writes again, and the "
                      "program has not written it since");
    place(tile);
    r = check(given);
    EXPECT_TRUE(r.met) << r.seen;

    // Refused for good, or moved by a hand since: not the program's to answer.
    sim::set_response(w, {.refuse_writes = 2});
    place(CGRectMake(724, 33, 708, 859));
    // From ignoring two writes to refusing for good: the window is excused while this lasts. Once
    // the refusal is cleared, the ignored write counts again.
    sim::set_response(w, {.refuse_move = true, .refuse_size = true});
    EXPECT_TRUE(check(given).met) << check(given).seen;
    sim::set_response(w, {});
    EXPECT_FALSE(check(given).met);
    // The window now stands where something other than the program's write put it, so the old
    // write no longer counts.
    sim::move(w, CGRectMake(310, 300, 500, 300));
    EXPECT_TRUE(check(given).met) << check(given).seen;

    // Written again once the program looked, and ignored again: left as it is.
    sim::set_response(w, {.refuse_writes = 3});
    // The first place() uses up two refusals and the position write of the second uses the third.
    // Since the program looked and wrote again in between, the write is not held against it.
    place(CGRectMake(8, 33, 600, 859));
    look();
    place(CGRectMake(8, 33, 600, 859));
    sim::set_response(w, {});
    EXPECT_TRUE(check(given).met) << check(given).seen;
    // Taken at once, this puts the window back to a known frame for the next part.
    place(CGRectMake(310, 300, 500, 300));

    // Off every display, or parked, it is not seen to stand anywhere.
    sim::set_response(w, {.refuse_writes = 1});
    // A park, as -707 + 708 leaves one point on the display. The position write is ignored and the
    // size is taken, so the window stays in full view at x 310.
    place(CGRectMake(-707, 33, 708, 859));
    sim::set_response(w, {});
    EXPECT_FALSE(check(given).met) << "a park ignored leaves it on screen";
    // At x -600 and 500 wide it ends at -100, left of every display. The next write asks for 600
    // wide, which ends at x 0 and still shows nothing.
    sim::move(w, CGRectMake(-600, 300, 500, 300));
    sim::set_response(w, {.refuse_writes = 1});
    place(CGRectMake(-600, 300, 600, 300));
    sim::set_response(w, {});
    EXPECT_TRUE(check(given).met) << check(given).seen;
    place(CGRectMake(310, 300, 500, 300));

    // Larger than the write asked, it may be left so.
    sim::set_response(w, {.refuse_writes = 2});
    // The window is 500 x 300. Asked for 600 x 859 it is too small, which counts against it; asked
    // for 400 x 200 further down it is larger than wanted, which an application may insist on.
    place(CGRectMake(8, 33, 600, 859));
    sim::set_response(w, {});
    EXPECT_FALSE(check(given).met);
    sim::set_response(w, {.refuse_writes = 2});
    place(CGRectMake(8, 33, 400, 200));
    sim::set_response(w, {});
    EXPECT_TRUE(check(given).met) << check(given).seen;
}

// What stands at rest at its home when noted stays there.
TEST_F(PlatformExpect, HomeNotesTheWindowsAtRestAtTheirHomesAndFindsThemThere) {
    mac::clock::ManualClock manual;
    mac::clock::Use use(manual);
    const pid_t pid = sim::add_app("Notes");
    const CGWindowID home = sim::add_window({.pid = pid, .frame = CGRectMake(8, 33, 708, 859), .title = "Home"});
    // Ends at x 1, so it is parked at the left of display 1 and is not at its home.
    const CGWindowID parked = sim::add_window({.pid = pid, .frame = CGRectMake(-707, 33, 708, 859), .title = "Parked"});
    // Parked at the built-in display's right side, where DELL beside it shows it.
    sim::add_window({.pid = pid, .frame = CGRectMake(1439, 25, 708, 859), .title = "Beside"});
    const CGWindowID slow = sim::add_window({.pid = pid, .frame = CGRectMake(724, 33, 708, 859), .title = "Slow"});
    // Writes the position alone; the sizes in this test do not change.
    const auto move = [](CGWindowID id, CGPoint to) {
        AXUIElementRef e = platform_test::window_ref(id);
        EXPECT_EQ(platform_test::set_pos(e, to), kAXErrorSuccess);
        CFRelease(e);
    };
    sim::set_response(slow, {.lag = 300ms});
    // The write is under way when the note is taken, so this window is not noted, although it
    // still stands at its old place.
    move(slow, CGPointMake(700, 33));
    auto r = check({{"home", "note"}});
    EXPECT_TRUE(r.met);
    EXPECT_EQ(r.seen, "1 window(s) noted at their homes") << "not one parked, nor one a write is on its way to";
    ASSERT_TRUE(manual.run_for(300ms));
    // A window that was not noted may go anywhere, so "kept" is still met after this move and
    // after the slow window's late arrival.
    move(parked, CGPointMake(300, 33));
    EXPECT_TRUE(check({{"home", "kept"}}).met) << check({{"home", "kept"}}).seen;
    // Eight points left and eight up, enough for the one noted window to have left its home.
    move(home, CGPointMake(0, 25));
    r = check({{"home", "kept"}});
    EXPECT_FALSE(r.met);
    EXPECT_EQ(r.seen, "\"Home\" stood at its home [8, 33, 708, 859] when noted and stands at [0, 25, 708, 859] on "
                      "display 1 (Built-in Retina Display) now");
    // Of the tiles only: a floating window stays where a hand put it.
    EXPECT_FALSE(check({{"home", "kept"}, {"tiled", true}}).met) << "no state.json to tell";
    // Listed as a float, Home is left out by "tiled". The next layout lists the other window
    // instead, so Home is a tile again and its move is a fault.
    write("state.json", json{{"workspaces", {{{"n", 1}, {"floats", {home}}}}}}.dump());
    EXPECT_TRUE(check({{"home", "kept"}, {"tiled", true}}).met);
    write("state.json", json{{"workspaces", {{{"n", 1}, {"floats", {slow}}}}}}.dump());
    EXPECT_FALSE(check({{"home", "kept"}, {"tiled", true}}).met);
    // "home" takes "note" or "kept" and no bare true, and "tiled" narrows "kept" but is refused
    // with "note".
    EXPECT_THROW(expect::parse({{"home", true}}), std::runtime_error);
    EXPECT_THROW(expect::parse({{"home", "note"}, {"tiled", true}}), std::runtime_error);
}

// Of the tiles, a workspace that took in or let go of a tile since the note is
// laid out anew; a tile found on another workspace is a fault.
TEST_F(PlatformExpect, HomeKeptOfTilesJudgesAWorkspaceWhoseTilesAreThoseNoted) {
    const pid_t pid = sim::add_app("Mail");
    const CGWindowID left = sim::add_window({.pid = pid, .frame = CGRectMake(8, 33, 708, 859), .title = "Left"});
    const CGWindowID right = sim::add_window({.pid = pid, .frame = CGRectMake(724, 33, 708, 859), .title = "Right"});
    // Runs from y 850 to 1150, past the bottom of display 1 at 900. It is listed as overflow and
    // is not among the two windows noted.
    const CGWindowID row = sim::add_window({.pid = pid, .frame = CGRectMake(8, 850, 708, 300), .title = "Row"});
    // Builds the layout as nested pairs from the last id backwards: {left, row, right} becomes
    // left first, then a pair of row and right. It needs at least one id, since it starts from the
    // last.
    const auto tree = [](std::vector<CGWindowID> ids) {
        json t = {{"win", ids.back()}};
        for (auto i = ids.rbegin() + 1; i != ids.rend(); ++i) t = {{"first", {{"win", *i}}}, {"second", t}};
        return t;
    };
    const auto state = [&](json workspaces) { write("state.json", json{{"workspaces", workspaces}}.dump()); };
    const json kept = {{"home", "kept"}, {"tiled", true}};
    state({{{"n", 1}, {"tree", tree({left, right})}, {"overflow", {row}}}});
    ASSERT_EQ(check({{"home", "note"}}).seen, "2 window(s) noted at their homes");
    // The row's window up among the tiles: the workspace is laid out anew.
    sim::move(left, CGRectMake(8, 33, 708, 420));
    // Under the shortened left tile, whose bottom is at 33 + 420 = 453, an 8 point gap gives y
    // 461.
    sim::move(row, CGRectMake(8, 461, 708, 420));
    // By the layout on disk the workspace still has the tiles it had when noted, so the changed
    // frame of Left is a fault.
    EXPECT_FALSE(check(kept).met) << "state.json not saying so yet";
    // Row has joined the tiles, so the workspace is not the one noted. Its windows have to exist
    // but may stand elsewhere, and the message counts them apart.
    state({{{"n", 1}, {"tree", tree({left, row, right})}}});
    auto r = check(kept);
    EXPECT_TRUE(r.met) << r.seen;
    EXPECT_EQ(r.seen, "2 window(s) noted, each still there but 2 on a workspace whose tiles changed since");
    // A noted tile on another workspace did not stay.
    state({{{"n", 1}, {"tree", tree({left})}}, {{"n", 2}, {"tree", tree({right})}}});
    r = check(kept);
    EXPECT_FALSE(r.met);
    EXPECT_EQ(r.seen, "\"Right\" was a tile of workspace 1 when noted and is one of workspace 2 now");
}

// The keys go to the front application's focused window, wherever the
// program's border is.
TEST_F(PlatformExpect, FocusNamesTheWindowTheKeysGoTo) {
    const pid_t notes = sim::add_app("Notes"), mail = sim::add_app("Mail");
    sim::add_window({.pid = notes, .frame = CGRectMake(8, 33, 708, 859), .title = "Notes 1"});
    const CGWindowID parked =
        sim::add_window({.pid = mail, .frame = CGRectMake(1439, 25, 708, 859), .title = "Mail 1"});
    // Adding applications and windows brings nothing to the front.
    EXPECT_FALSE(check({{"focus", "Notes 1"}}).met) << "no application in front";
    // An application in front is not enough; one of its windows must have the focus as well.
    sim::focus(notes);
    EXPECT_FALSE(check({{"focus", "Notes 1"}}).met) << "in front with no window focused";
    // A parked window can have the focus, and the message then says where the keys are going.
    sim::focus(mail, parked);
    const auto r = check({{"focus", "Notes 1"}});
    EXPECT_FALSE(r.met);
    EXPECT_EQ(r.seen,
              "the keyboard focus on \"Mail 1\" at [1439, 25, 708, 859], parked at the right of display 1 "
              "(Built-in Retina Display)");
    EXPECT_TRUE(check({{"focus", "Mail 1"}}).met);
    // With its application gone, the window no longer has the focus, though nothing else was given
    // it.
    sim::quit(mail);
    EXPECT_FALSE(check({{"focus", "Mail 1"}}).met);
    EXPECT_THROW(expect::parse({{"focus", true}}), std::runtime_error);
}

TEST_F(PlatformExpect, TheLogAndTheSoundCountFromTheMarkAndParkedJsonNamesWindowsByTitle) {
    write("rirur.log", "1.0 started: tiling\n");
    // Taken between the two writes: the first line lies before the mark, the appended ones after
    // it.
    const expect::Marks since = expect::marks_now();
    write("rirur.log", "2.0 quit: menu Quit\n3.0 final restore (menu Quit): 2 window(s)\n", true);
    EXPECT_TRUE(check(json::parse(R"({"log": "quit: menu"})"), since).met);
    EXPECT_FALSE(check(json::parse(R"({"log": "started"})"), since).met) << "written before the mark";
    EXPECT_TRUE(check(json::parse(R"({"log": "started", "absent": true})"), since).met);
    // A regular expression is matched against the whole line with its time, so ^ stands before
    // "3.0". "starts" in the next check looks at the text after the time instead.
    EXPECT_TRUE(check(json::parse(R"({"log": {"regex": "^3\\.0 final restore .*: \\d window"}})"), since).met);
    EXPECT_TRUE(check(json::parse(R"({"log": {"starts": "quit: menu"}})"), since).met) << "the text after its time";
    EXPECT_FALSE(check(json::parse(R"({"log": {"starts": "menu Quit"}})"), since).met);

    EXPECT_FALSE(check(json::parse(R"({"sound": true})"), since).met);
    // Plays a sound through the system calls that the simulation counts. The sound id and the URL
    // are owned here and given back after use.
    const std::string tink = "/System/Library/Sounds/Tink.aiff";
    SystemSoundID sound = 0;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(tink.data()),
                                                           static_cast<CFIndex>(tink.size()), false);
    ASSERT_EQ(AudioServicesCreateSystemSoundID(url, &sound), kAudioServicesNoError);
    CFRelease(url);
    AudioServicesPlaySystemSound(sound);
    AudioServicesDisposeSystemSoundID(sound);
    EXPECT_TRUE(check(json::parse(R"({"sound": true})"), since).met);
    // A mark taken after the sound leaves it out, so the check is about what happened since and
    // not about the whole run.
    EXPECT_FALSE(check(json::parse(R"({"sound": true})"), expect::marks_now()).met);

    const pid_t pid = sim::add_app("Mail");
    const CGWindowID one = sim::add_window({.pid = pid, .frame = CGRectMake(0, 30, 10, 10), .title = "Mail 1"});
    EXPECT_TRUE(check(json::parse(R"({"parked_file": []})")).met) << "no file names nothing";
    // Id 77 belongs to no window, so it has no title and is named "window 77".
    write("parked.json", json{{"windows", {{{"id", one}}, {{"id", 77}}}}}.dump());
    // The list has to be complete: the file names a second window, so naming just "Mail 1" is not
    // met. The order does not matter, as the next check shows.
    const auto r = check(json::parse(R"({"parked_file": ["Mail 1"]})"));
    EXPECT_FALSE(r.met);
    EXPECT_EQ(r.seen, "it names \"Mail 1\", \"window 77\"");
    EXPECT_TRUE(check(json::parse(R"({"parked_file": ["window 77", "Mail 1"]})")).met);
    // A file that cannot be parsed must not pass for one that names nothing, unlike a file that is
    // not there.
    write("parked.json", "{not json");
    EXPECT_FALSE(check(json::parse(R"({"parked_file": []})")).met);
    fs::remove(folder / "parked.json");
    // A directory of that name makes the path exist while reading it fails, which tells this case
    // from a missing file.
    fs::create_directory(folder / "parked.json");  // there, and no file to read
    const auto unreadable = check(json::parse(R"({"parked_file": []})"));
    EXPECT_FALSE(unreadable.met);
    EXPECT_EQ(unreadable.seen, "parked.json cannot be read");
}

// A window whose last move raced the restore's time may keep its record or
// not: "any_of" takes either, as long as each record kept would bring its
// window back where a user can reach it.
TEST_F(PlatformExpect, ParkedJsonMayNameAnyOfTheWindowsWhoseHomesAreOnScreen) {
    const pid_t pid = sim::add_app("Mail");
    const CGWindowID one = sim::add_window({.pid = pid, .frame = CGRectMake(0, 30, 10, 10), .title = "Mail 1"});
    const CGWindowID two = sim::add_window({.pid = pid, .frame = CGRectMake(0, 30, 10, 10), .title = "Mail 2"});
    const CGWindowID other = sim::add_window({.pid = pid, .frame = CGRectMake(0, 30, 10, 10), .title = "Other"});
    // A record as parked.json keeps it, with a home of 700 x 800. At x 8 or 724 that home is on
    // display 1; at x 5000 it is past the end of both displays at 3360.
    const auto rec = [](CGWindowID id, double x) {
        return json{{"id", id}, {"home", {{"x", x}, {"y", 33}, {"w", 700}, {"h", 800}}}};
    };
    const json either = json::parse(R"({"parked_file": {"any_of": ["Mail 1", "Mail 2"]}})");
    EXPECT_TRUE(check(either).met) << "no file";
    // Shows that a subset of the listed titles is enough, but a title outside the list, a home off
    // screen or a record with no home spoils it.
    struct Case {
        const char* name;
        json windows;
        bool met;
        const char* seen;
    } cases[] = {
        {"none", json::array(), true, "it names none"},
        {"one", json::array({rec(one, 8)}), true, "it names \"Mail 1\""},
        {"both", json::array({rec(one, 8), rec(two, 724)}), true, "it names \"Mail 1\", \"Mail 2\""},
        {"one not listed", json::array({rec(one, 8), rec(other, 8)}), false, "it names \"Mail 1\", \"Other\""},
        {"a home off screen", json::array({rec(one, 8), rec(two, 5000)}), false,
         "it names \"Mail 1\", \"Mail 2\", with the home of \"Mail 2\" off screen"},
        {"a record without a home", json::array({json{{"id", two}}}), false,
         "it names \"Mail 2\", with the home of \"Mail 2\" off screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("parked.json", json{{"windows", c.windows}}.dump());
        // The message is compared in full, so it has to say which window's home is at fault.
        const auto r = check(either);
        EXPECT_EQ(r.met, c.met);
        EXPECT_EQ(r.seen, c.seen);
        EXPECT_EQ(r.expected, "parked.json naming none, some or all of \"Mail 1\", \"Mail 2\", each with its home on screen");
    }
    // "any_of" takes a list, not a single text, and is the one key tried here that the object form
    // accepts.
    EXPECT_THROW(expect::parse(json::parse(R"({"parked_file": {"any_of": "Mail 1"}})")), std::runtime_error);
    EXPECT_THROW(expect::parse(json::parse(R"({"parked_file": {"all_of": ["Mail 1"]}})")), std::runtime_error);
}

// The program's own overlays, made by its UI drain, told apart.
class PlatformExpectOverlays : public PlatformExpect {
protected:
    // The base fixture comes first because the log path needs its folder.
    void SetUp() override {
        PlatformExpect::SetUp();
        border_modes::fill(border_modes::Rt{border_modes::default_modes(), ""});
        wm::set_log_path((folder / "rirur.log").string());
        wm::reset_mailboxes();
        // The UI code sends its commands into this channel. The receiving end is kept in the
        // fixture, so that the channel still has a receiver for as long as the test runs.
        auto [tx, rx] = wm::chan::channel<wm::Cmd>();
        wm::install_commands(tx);
        rx_.emplace(std::move(rx));
        snappy::take_all();
    }
    // Undoes SetUp in reverse, with the base last: it removes the folder, so the log path has to
    // be cleared before.
    void TearDown() override {
        // The outline's one-shot timers fire and go with the run loop's turn.
        clock_.advance(std::chrono::seconds(1));
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        app::ui_reset();
        snappy::take_all();
        wm::reset_mailboxes();
        wm::set_log_path("");
        PlatformExpect::TearDown();
    }
    // Queues one request and drains the queue at once, so the overlay is up when this returns. The
    // surround gives display 1's frame as the focused one, which is where the shortcuts, whose
    // request names no place, are expected.
    void show(snappy::UiReq r) {
        snappy::ui_queue().q.push_back(std::move(r));
        app::Surround s;
        s.focused = CGRectMake(0, 0, 1440, 900);
        app::ui_drain(s);
    }

    // Declared before use_, which refers to it. Members are destroyed in reverse order, so the
    // clock is there until use_ has gone.
    mac::clock::ManualClock clock_;
    mac::clock::Use use_{clock_};
    std::optional<wm::chan::Receiver<wm::Cmd>> rx_;
};

TEST_F(PlatformExpectOverlays, ToastsTheStickyToastTheShortcutsTheBorderAndTheOutlineAreToldApart) {
    using snappy::UiReq;
    using layout::Rect;
    const pid_t pid = sim::add_app("Notes");
    sim::add_window({.pid = pid, .frame = CGRectMake(100, 100, 300, 300), .title = "Notes 1"});
    sim::add_window({.pid = pid, .frame = CGRectMake(600, 100, 300, 300), .title = "Notes 2"});
    // Taken before anything is shown, so checks with this mark also count overlays that have gone
    // in the meantime.
    const expect::Marks before = expect::marks_now();
    // The rectangle is display 2's frame, which is how the toast is expected on display 2 and not
    // on 1.
    show(UiReq::ToastAt{"Workspace 2", Rect{1440, 0, 1920, 1080}});
    show(UiReq::Sticky{"Mail → overflow below\nEsc to dismiss", Rect{0, 0, 1440, 900}, true});
    show(UiReq::ToggleHelp{});
    // Three points outside "Notes 1" on each side: 100 - 3 is 97 and 300 + 6 is 306. The check
    // finds the bordered window from this placement, so "Notes 2" must not match.
    show(UiReq::Border{UiReq::Placement{{}, Rect{97, 97, 306, 306}, 10.0, 3.0}});
    show(UiReq::Outline{Rect{8, 33, 708, 859}, 1});

    // Overlays of different kinds must not be taken for each other: "overflow" stands in the
    // sticky toast, so a "toast" expectation that looks for it is not met.
    const struct {
        const char* expect;
        bool met;
    } cases[] = {
        {R"({"toast": "Workspace 2", "display": 2})", true},
        {R"({"toast": "Workspace 2", "display": 1})", false},
        {R"({"toast": {"starts": "Work"}})", true},
        {R"({"toast": {"contains": "overflow"}})", false},  // the sticky toast is no toast
        {R"({"sticky": "Mail → overflow below\nEsc to dismiss", "display": 1})", true},
        {R"({"sticky": true, "display": 2})", false},
        {R"({"shortcuts": true, "display": 1})", true},
        {R"({"shortcuts": false})", false},
        {R"({"border": "Notes 1"})", true},
        {R"({"border": "Notes 2"})", false},
        {R"({"border": false})", false},
        {R"({"outline": true, "display": 1})", true},
        {R"({"outline": true, "display": 2})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        const auto r = check(json::parse(c.expect), before);
        EXPECT_EQ(r.met, c.met) << r.expected << "; seen " << r.seen;
    }
    EXPECT_TRUE(check(json::parse(R"({"sound": true})"), before).met) << "the sticky toast's tone";

    // Passes a time two seconds ahead, which ends the ordinary toast without moving the clock.
    app::help::retire(clock_.now() + std::chrono::seconds(2));
    // A border request without a placement takes the border away, and a second toggle closes the
    // shortcuts.
    show(UiReq::Border{});
    show(UiReq::ToggleHelp{});
    for (const char* gone : {R"({"toast": false})", R"({"border": false})", R"({"shortcuts": false})"})
        EXPECT_TRUE(check(json::parse(gone)).met) << gone;
    // The toast is gone, but it was shown after the mark, and that is enough. With a mark taken
    // now the same expectation fails.
    EXPECT_TRUE(check(json::parse(R"({"toast": "Workspace 2", "display": 2})"), before).met) << "shown and gone since";
    EXPECT_FALSE(check(json::parse(R"({"toast": "Workspace 2"})"), expect::marks_now()).met);
    EXPECT_TRUE(check(json::parse(R"({"sticky": true})")).met) << "it stays until dismissed";

    app::outline::hide("settled");
    // With the same mark both this and the next check are met: true asks whether an outline was
    // shown since, false whether one is up now.
    EXPECT_TRUE(check(json::parse(R"({"outline": true, "display": 1})"), before).met) << "shown and gone since";
    EXPECT_TRUE(check(json::parse(R"({"outline": false})"), before).met);
    EXPECT_FALSE(check(json::parse(R"({"outline": true})"), expect::marks_now()).met);
}

}  // namespace
