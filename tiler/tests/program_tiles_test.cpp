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
    const fs::path file = run.root / "scenario.json";
    std::ofstream(file) << scenario.dump(1);

    ASSERT_GT(run.start({}, file), 0);
    const auto end = run.wait(120s);
    ASSERT_TRUE(end) << "the scenario did not end\n" << run.log();
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    const fs::path report = run.tmp / "expectations.txt";
    EXPECT_TRUE(mac::scenario::summary_passes(expectations_summary(report))) << read_text(report);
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

}  // namespace
