// The program's main job, end to end: the program itself, as a child process,
// on the simulated desktop played from the tour in tiler/scenarios.

#include <gtest/gtest.h>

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
             "key Workspace(2)",
             "key MoveToWorkspace(1)",
             "key Workspace(1)",
             "displays changed",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // Nothing is left parked.
    wm::set_tmp_dir(run.tmp);
    const auto parked = wm::read_parked_checked();
    wm::set_tmp_dir("");
    EXPECT_FALSE(parked.failed);
    EXPECT_TRUE(parked.file.windows.empty());

    ASSERT_TRUE(run.load());
    const auto seen = windows();
    EXPECT_EQ(seen.size(), 5u);
    for (const auto& w : seen) EXPECT_TRUE(inside_a_display(w.frame)) << w.title << " " << show(w.frame);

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
