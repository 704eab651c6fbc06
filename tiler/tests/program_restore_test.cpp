// What a restore beside applications that do not answer leaves for later:
// the scenario of two applications that hang before Quit (played by itself
// among the scenarios too) leaves their windows, and a stray window of one of
// them, in parked.json; once they answer again, "--unpark" brings every one
// back where a user can reach it and leaves nothing parked.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "platform/scenario.hpp"
#include "program_util.hpp"
#include "wm/files.hpp"

namespace {

using namespace program_test;
namespace sim = mac::sim;

std::vector<state::ParkedRec> parked(const Session& run) {
    wm::set_tmp_dir(run.tmp);
    auto r = wm::read_parked_checked();
    wm::set_tmp_dir("");
    EXPECT_FALSE(r.failed);
    return r.file.windows;
}

TEST(ProgramRestore, WhatHungApplicationsKeptComesBackWithUnparkOnceTheyAnswer) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-hung-then-unpark");
    ASSERT_GT(run.start({}, scenarios() / "restore-two-hung.json"), 0);
    const auto end = run.wait(120s);
    ASSERT_TRUE(end) << "the scenario did not end\n" << run.log();
    ASSERT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    const fs::path report = run.tmp / "expectations.txt";
    ASSERT_TRUE(mac::scenario::summary_passes(expectations_summary(report))) << read_text(report);

    // The applications answer again.
    ASSERT_TRUE(run.load());
    std::set<std::string> kept;
    for (const auto& rec : parked(run)) kept.insert(sim::window(rec.id).title);
    ASSERT_EQ(kept, (std::set<std::string>{"StuckA 1", "StuckA 2", "StuckA 3", "StuckB 1"}));
    for (const auto& w : windows()) {
        const pid_t pid = sim::window(w.id).pid;
        sim::recover(pid);
        sim::set_latency(pid, {});
    }
    std::string error;
    ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;

    const std::size_t mark = run.log().size();
    ASSERT_GT(run.start({"--unpark"}), 0);
    const auto unparked = run.wait(30s);
    ASSERT_TRUE(unparked) << "--unpark did not end";
    EXPECT_TRUE(unparked->exited && unparked->code == 0) << describe(*unparked) << "\n" << run.output();
    EXPECT_NE(run.log().find("--unpark: trusted=true, 4 window(s) restored", mark), std::string::npos)
        << run.log().substr(mark);
    ASSERT_TRUE(run.load());
    for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame);
    EXPECT_TRUE(parked(run).empty());
    sim::reset();
}

}  // namespace
