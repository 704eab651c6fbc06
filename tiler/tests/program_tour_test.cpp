// The program's main job, end to end: the program itself, as a child process,
// on the simulated desktop played from the tour in tiler/scenarios, drawing a
// picture after every step. What the tour must show is stated in tour.json.

#include <gtest/gtest.h>

#include <set>

#include "platform/scenario.hpp"
#include "program_util.hpp"

namespace {

using namespace program_test;

TEST(ProgramTour, EveryStepIsDrawnAndTheTourStillShowsWhatItExpects) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("tour");
    ASSERT_GT(run.start({}, scenarios() / "tour.json", true), 0);
    const auto end = run.wait(180s);
    ASSERT_TRUE(end) << "the tour did not end\n" << run.log();
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();

    // The expectations' report lies beside the pictures; drawing them changes
    // nothing the tour expects.
    const fs::path report = run.pictures / "expectations.txt";
    EXPECT_TRUE(mac::scenario::summary_passes(expectations_summary(report))) << read_text(report);

    // A picture after every step but the expectations, the menu shown open before Quit.
    const std::string index = read_text(run.pictures / "steps.txt");
    for (const char* picture : {"01-trust-true.png", "06-key-alt-2.png", "09-key-alt-shift-1.png",
                                "11-displays-1.png", "13-key-alt-b.png", "14-key-alt-slash.png", "15-menu-quit.png"}) {
        EXPECT_TRUE(fs::exists(run.pictures / picture)) << picture;
        EXPECT_NE(index.find(picture), std::string::npos) << picture;
    }
    EXPECT_FALSE(fs::exists(run.pictures / "16-menu-quit.png"));

    // The desktop it left holds the tour's windows and no other (tour.json
    // says where each one is).
    ASSERT_TRUE(run.load());
    std::set<std::string> titles;
    for (const auto& w : windows()) titles.insert(w.title);
    EXPECT_EQ(titles, (std::set<std::string>{"Notes 1", "Notes 2", "Studio 1", "Terminal 1", "Terminal 2"}));
    mac::sim::reset();
}

}  // namespace
