// The smallest tile the program makes, through the real program: whatever
// min_tile says, no window is made smaller than what discovery still counts
// as a window, so none is taken for one that closed.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/model/model.hpp"
#include "core/state.hpp"
#include "platform/scenario.hpp"
#include "program_util.hpp"

namespace {

using namespace program_test;
using J = nlohmann::json;

// Eight Notes windows opened one after another on the default display: the
// tiles of the last two are 200 x 200. Each opens once the one before is in
// its tile, so the saved layout holds them in the order they opened: two that
// one look at the desktop meets together are tiled front first.
J eight_notes() {
    J steps = J::array();
    for (int i = 0; i < 8; ++i) {
        const std::string title = fmt::format("Notes {}", i + 1);
        steps.push_back(
            {{"at", 0.3 + 0.1 * i}, {"open", {{"app", "Notes"}, {"title", title}, {"frame", {100, 100, 600, 400}}}}});
        steps.push_back({{"at", 0.35 + 0.1 * i}, {"settled", true}, {"expect", {{"window", title}, {"on_screen", true}}}});
    }
    return steps;
}

// min_tile 0 and windows without a minimum: the tenth window gave tiles of
// 37 x 46, discovery let them go ("window 8 (Notes) gone") and the quit left
// them stacked where they were. They flow on as at any other minimum now.
TEST(ProgramTiles, ATileMinimumOfZeroNeverShrinksAWindowOutOfCount) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    mac::sim::reset();
    Session run("tiles-min-zero");
    fs::create_directories(settings_folder(run));
    std::ofstream(settings_folder(run) / "config.json") << R"({"min_tile": {"w": 0, "h": 0}})";
    constexpr int kWindows = 14;
    J steps = J::array();
    for (int i = 0; i < kWindows; ++i)
        steps.push_back({{"at", 0.3 + 0.1 * i},
                         {"open", {{"app", "Notes"}, {"title", fmt::format("Notes {}", i + 1)}, {"frame", {100, 100, 600, 400}}}}});
    const double done = 0.3 + 0.1 * kWindows + 0.5;
    steps.push_back({{"at", done},
                     {"settled", true},
                     {"expect", {{"log", {{"regex", "window [0-9]+ .*\\) gone"}}}, {"absent", true}}}});
    steps.push_back({{"at", done + 0.2}, {"menu", "Quit"}});
    const J scenario = {
        {"start", notes_on_one_display()},
        {"steps", steps},
        {"end", {{{"expect", {{"window", "*"}, {"on_screen", true}}}}}},
    };
    EXPECT_TRUE(played(run, scenario));
    const std::string log = run.log();
    EXPECT_EQ(lines_with(log, "NaN"), std::vector<std::string>{});
    // The quit saves every window the program still manages.
    EXPECT_EQ(state::parse_state(read_text(run.tmp / "state.json")).windows.size(), static_cast<std::size_t>(kWindows));

    // Every window is where the program left it at quit: a tile, a row slot
    // or the frame a flowed window came back to, none smaller than a window.
    ASSERT_TRUE(run.load());
    const auto seen = windows();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWindows));
    for (const auto& w : seen) {
        EXPECT_GE(w.frame.size.width, model::WINDOW_MIN) << w.title << " " << show(w.frame);
        EXPECT_GE(w.frame.size.height, model::WINDOW_MIN) << w.title << " " << show(w.frame);
        EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame);
    }
    mac::sim::reset();
}

// A usable area smaller than a window on a side: windows were tiled at
// 44 x 19 or written to 0 x 0, then taken for closed ("window N (Notes)
// gone"). And an application that sizes in steps rounded a 52 pt high tile
// down to 42: a window discovery had met, still open, taken for closed. No
// window is tiled where a window's tile does not fit, and none the program
// manages is lost for being small.
TEST(ProgramTiles, NoWindowIsLostOnAnAreaSmallerThanAWindow) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* what;
        std::vector<double> frame, visible;
        const char* config;
        J behaviour;
        std::pair<double, double> least;  // the least width and height a window may be left with
    };
    const double W = model::WINDOW_MIN;
    const Case cases[] = {
        // They float at a window's size, kept on a visible frame 35 pt high.
        {"a 60 x 60 display", {0, 0, 60, 60}, {0, 25, 60, 35}, "{}", J::object(), {W, 35}},
        {"100 x 100 with gaps of 64", {0, 0, 100, 100}, {0, 0, 100, 100}, R"({"gaps_out": 64, "gaps_in": 64})",
         J::object(), {W, W}},
        // Tiles 52 pt high, which the application's steps of 14 make 42.
        {"sizes in steps", {0, 0, 1440, 93}, {0, 25, 1440, 68}, "{}", {{"size_step", {10, 14}}}, {W, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mac::sim::reset();
        Session run(fmt::format("tiles-small-area-{}", &c - cases));
        fs::create_directories(settings_folder(run));
        std::ofstream(settings_folder(run) / "config.json") << c.config;
        J start = notes_on_one_display();
        start[0]["displays"][0]["frame"] = c.frame;
        start[0]["displays"][0]["visible"] = c.visible;
        J steps = J::array();
        for (int i = 0; i < 3; ++i) {
            J open = {{"app", "Notes"}, {"title", fmt::format("Notes {}", i + 1)}, {"frame", {0, 25, 600, 400}}};
            if (!c.behaviour.empty()) open["behaviour"] = c.behaviour;
            steps.push_back({{"at", 0.3 + 0.2 * i}, {"open", open}});
        }
        steps.push_back({{"at", 1.5}, {"settled", true}, {"expect", {{"status", {{"starts", "V1"}}}}}});
        // Two full discovery passes, each of which would have counted it gone.
        steps.push_back({{"at", 5.0},
                         {"settled", true},
                         {"expect", {{"log", {{"regex", "window [0-9]+ .*\\) gone"}}}, {"absent", true}}}});
        steps.push_back({{"at", 5.2}, {"menu", "Quit"}});
        const fs::path file = run.root / "scenario.json";
        std::ofstream(file) << J{{"start", start}, {"steps", steps}}.dump(1);
        ASSERT_GT(run.start({}, file), 0);
        const auto end = run.wait(120s);
        ASSERT_TRUE(end) << "the scenario did not end\n" << run.log();
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
        const fs::path report = run.tmp / "expectations.txt";
        EXPECT_TRUE(mac::scenario::summary_passes(expectations_summary(report))) << read_text(report) << run.log();
        // The program managed all three to the end, so the quit saved them.
        EXPECT_EQ(state::parse_state(read_text(run.tmp / "state.json")).windows.size(), 3u) << run.log();
        ASSERT_TRUE(run.load());
        for (const auto& w : windows()) {
            EXPECT_GE(w.frame.size.width, c.least.first) << w.title << " " << show(w.frame);
            EXPECT_GE(w.frame.size.height, c.least.second) << w.title << " " << show(w.frame);
        }
    }
    mac::sim::reset();
}

// Eight Notes windows on a 1440 x 900 display: the program tiles two of
// them at 200 x 200. At the next start they were floated as small transient
// windows ("6 window(s) matched", "V1 · 6"), stacked over the tiles. The
// saved layout's tiles are the program's own: all eight come back where they
// were, tiled.
TEST(ProgramTiles, ItsSmallTilesAreTiledAgainAtTheNextStart) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    mac::sim::reset();
    Session run("tiles-small-next-start");
    constexpr int kWindows = 8;
    J steps = J::array();
    for (int i = 0; i < kWindows; ++i)
        steps.push_back({{"at", 0.3 + 0.1 * i},
                         {"open", {{"app", "Notes"}, {"title", fmt::format("Notes {}", i + 1)}, {"frame", {100, 100, 600, 400}}}}});
    const double done = 0.3 + 0.1 * kWindows + 0.5;
    steps.push_back({{"at", done}, {"settled", true}, {"expect", {{"status", fmt::format("V1 · {}", kWindows)}}}});
    steps.push_back({{"at", done + 0.2}, {"menu", "Quit"}});
    ASSERT_TRUE(played(run, J{{"start", notes_on_one_display()}, {"steps", steps}}, "first.json"));

    // Where the quit left them: the tiles the next start must give back.
    ASSERT_TRUE(run.load());
    const auto seen = windows();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kWindows));
    int small = 0;
    J again = J::array();
    for (const auto& w : seen) {
        if (w.frame.size.width < 300 && w.frame.size.height < 300) ++small;
        again.push_back({{"at", 0.3},
                         {"expect",
                          {{"window", w.title},
                           {"frame", {w.frame.origin.x, w.frame.origin.y, w.frame.size.width, w.frame.size.height}}}}});
    }
    ASSERT_GE(small, 1) << "no tile small enough to be taken for a transient window";
    again.push_back({{"at", 0.3}, {"expect", {{"status", fmt::format("V1 · {}", kWindows)}}}});
    again.push_back({{"at", 0.3}, {"expect", {{"log", {{"contains", "small transient"}}}, {"absent", true}}}});
    again.push_back({{"at", 0.5}, {"menu", "Quit"}});
    const std::size_t mark = run.log().size();
    EXPECT_TRUE(played(run, J{{"settled", true}, {"steps", again}}, "second.json"));
    const std::string log = run.log().substr(mark);
    EXPECT_EQ(lines_with(log, "start-up: layout restored from state.json: 8 window(s) matched (8 tiled, 0 floating), "
                              "0 gone and pruned")
                  .size(),
              1u)
        << log;
    mac::sim::reset();
}

// Eight Notes windows, and just before the quit a 200 x 200 palette titled
// "Notes 8" like one of them. The next start matched the saved "Notes 8" by its
// id and took the palette for a tile of the saved layout all the same: tiled,
// "1 other window(s) inserted", "V1 · 9". A saved tile holds one window, the
// one its id names while that one is there: the palette floats as the small
// window it is.
TEST(ProgramTiles, AWindowTitledLikeASavedTileIsNotThatTile) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    mac::sim::reset();
    Session run("tiles-title-twin");
    J steps = eight_notes();
    const double done = steps.back()["at"].get<double>() + 0.5;
    steps.push_back({{"at", done}, {"settled", true}, {"expect", {{"status", "V1 · 8"}}}});
    steps.push_back(
        {{"at", done + 0.2}, {"open", {{"app", "Notes"}, {"title", "Notes 8"}, {"frame", {300, 300, 200, 200}}}}});
    steps.push_back({{"at", done + 0.5}, {"menu", "Quit"}});
    ASSERT_TRUE(played(run, J{{"start", notes_on_one_display()}, {"steps", steps}}, "first.json"));

    const J again = {
        {"settled", true},
        {"steps",
         {{{"at", 0.3}, {"expect", {{"status", "V1 · 8"}}}},
          {{"at", 0.3},
           {"expect",
            {{"log",
              {{"contains",
                "start-up: layout restored from state.json: 8 window(s) matched (8 tiled, 0 floating), 0 "
                "gone and pruned, 0 other window(s) inserted on workspace 1"}}}}}},
          {{"at", 0.3}, {"expect", {{"log", {{"contains", "small transient window 200x200"}}}}}},
          {{"at", 0.3}, {"expect", {{"given", true}}}},
          {{"at", 0.5}, {"menu", "Quit"}}}},
    };
    EXPECT_TRUE(played(run, again, "second.json"));
    mac::sim::reset();
}

// Run 1 tiles eight Notes windows under the default settings; run 2 starts on
// the same desktop with min_tile 700 x 800. Its first pass sent the windows
// where they go under the new minimum, then the saved layout put all eight back
// as tiles down to 276 x 207 ("V1 · 8") and the sticky toast still listed the
// flows it had undone. The layout is taken up under the settings in force: as
// in one run with them, two tiles, two windows in the overflow row and four on
// workspaces 2 and 3, and the toast names those.
TEST(ProgramTiles, ARaisedMinimumTileTakesUpWhatStillFitsAtTheNextStart) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    mac::sim::reset();
    Session run("tiles-raised-minimum");
    J steps = eight_notes();
    const double done = steps.back()["at"].get<double>() + 0.5;
    steps.push_back({{"at", done}, {"settled", true}, {"expect", {{"status", "V1 · 8"}}}});
    steps.push_back({{"at", done + 0.2}, {"menu", "Quit"}});
    ASSERT_TRUE(played(run, J{{"start", notes_on_one_display()}, {"steps", steps}}, "first.json"));

    fs::create_directories(settings_folder(run));
    std::ofstream(settings_folder(run) / "config.json") << R"({"min_tile": {"w": 700, "h": 800}})";
    J expect = J::array();
    expect.push_back({{"at", 0.3}, {"expect", {{"status", "V1 · 2"}}}});
    expect.push_back(
        {{"at", 0.3},
         {"expect", {{"log", {{"contains", "start-up: layout restored from state.json: 8 window(s) matched"}}}}}});
    for (int i = 1; i <= 2; ++i)
        expect.push_back({{"at", 0.3}, {"expect", {{"window", fmt::format("Notes {}", i)}, {"overflow", false}}}});
    for (int i = 3; i <= 4; ++i)
        expect.push_back({{"at", 0.3}, {"expect", {{"window", fmt::format("Notes {}", i)}, {"overflow", "hidden"}}}});
    for (int i = 5; i <= 8; ++i)
        expect.push_back({{"at", 0.3}, {"expect", {{"window", fmt::format("Notes {}", i)}, {"parked", true}}}});
    // One line for each of the six that went on, none for a flow the layout undid.
    expect.push_back(
        {{"at", 0.3},
         {"expect",
          {{"sticky",
            {{"regex", R"(^(Notes → (overflow below \(doesn't fit on screen\) · ctrl-alt-down to show|workspace [23] )"
                       R"(\(doesn't fit\))\n){6}Esc to dismiss$)"}}}}}});
    expect.push_back({{"at", 0.3}, {"expect", {{"given", true}}}});
    expect.push_back({{"at", 0.5}, {"menu", "Quit"}});
    EXPECT_TRUE(played(run, J{{"settled", true}, {"steps", expect}}, "second.json"));
    mac::sim::reset();
}

}  // namespace
