// The program's main job, end to end: the program itself, as a child process,
// on the simulated desktop played from the tour in tiler/scenarios.

#include <gtest/gtest.h>

#include <map>

#include "program_util.hpp"
#include "wm/files.hpp"

namespace {

using namespace program_test;

TEST(ProgramTour, TheTourTilesSwitchesSurvivesAnUnplugAndQuitsWithEveryWindowBack) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("tour");
    ASSERT_GT(run.start({}, scenarios() / "tour.json", true), 0);
    const auto end = run.wait(60s);
    ASSERT_TRUE(end) << "the tour did not end\n" << run.log();
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();

    const std::string log = run.log();
    for (const char* line : {
             "waiting up to 300 s for the Accessibility grant",
             "started: tiling the current desktop on every display",
             "workspace 2 is visible on DELL U2720Q: focus moved there",
             "move window 5 (tiled) from workspace 2 to workspace 1",
             "display change: one reconcile after",
             "shortcuts panel shown",
             "quit: menu Quit",
             "final restore (menu Quit): ",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // Nothing is left parked.
    wm::set_tmp_dir(run.tmp);
    const auto parked = wm::read_parked_checked();
    wm::set_tmp_dir("");
    EXPECT_FALSE(parked.failed);
    EXPECT_TRUE(parked.file.windows.empty());

    ASSERT_TRUE(run.load());
    // Studio's minimum width shapes the main display's tiles; Terminal 2 came
    // over from workspace 2 and stacks in the right column.
    const std::map<std::string, std::string> want = {
        {"Notes 1", "[8, 33, 208, 859]"},        {"Studio 1", "[224, 33, 1000, 859]"},
        {"Notes 2", "[1232, 33, 200, 209]"},     {"Terminal 2", "[1232, 250, 200, 209]"},
        {"Terminal 1", "[1232, 467, 200, 426]"},
    };
    std::map<std::string, std::string> got;
    for (const auto& w : windows()) {
        got[w.title] = show(w.frame);
        EXPECT_TRUE(inside_a_display(w.frame)) << w.title << " " << show(w.frame);
    }
    EXPECT_EQ(got, want);

    // A picture after every step, the menu shown open before Quit.
    const std::string index = read_text(run.pictures / "steps.txt");
    for (const char* picture : {"01-trust-true.png", "06-key-alt-2.png", "09-key-alt-shift-1.png",
                                "11-displays-1.png", "13-key-alt-b.png", "14-key-alt-slash.png", "15-menu-quit.png"}) {
        EXPECT_TRUE(fs::exists(run.pictures / picture)) << picture;
        EXPECT_NE(index.find(picture), std::string::npos) << picture;
    }
    mac::sim::reset();
}

}  // namespace
