// What a restore beside applications that do not answer leaves for later:
// the scenario of two applications that hang before Quit (played by itself
// among the scenarios too) leaves their windows, and a stray window of one of
// them, in parked.json; once they answer again, "--unpark" brings every one
// back where a user can reach it and leaves nothing parked. A record whose
// window closed while no program ran is dropped by "--unpark". And a signal
// while the start-up puts back an earlier run's windows ends the program
// once that is done, from what it left.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <set>
#include <thread>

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

// Saves this process's desktop as the program's and runs "--unpark" on it,
// which must end with status 0: the log it wrote.
std::string unpark_saved(Session& run) {
    std::string error;
    EXPECT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
    const std::size_t mark = run.log().size();
    EXPECT_GT(run.start({"--unpark"}), 0);
    if (const auto end = run.wait(30s))
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    else
        ADD_FAILURE() << "--unpark did not end";
    return run.log().substr(mark);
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
    const std::string log = unpark_saved(run);
    EXPECT_NE(log.find("--unpark: trusted=true, 4 window(s) restored"), std::string::npos) << log;
    ASSERT_TRUE(run.load());
    for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame);
    EXPECT_TRUE(parked(run).empty());
    sim::reset();
}

// A parked window closes while no program runs, the last window of the
// desktop but the system's own: "--unpark" finds it gone from the window
// server's list and drops its record.
TEST(ProgramRestore, UnparkDropsTheRecordOfAWindowThatClosedWhileNoProgramRan) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-closed-while-away");
    const fs::path scenario = run.root / "scenario.json";
    std::ofstream(scenario) << R"({
  "start": [
    {"displays": [{"id": 1, "frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "name": "Built-in",
                   "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "builtin": true}]},
    {"trust": true},
    {"system_windows": true},
    {"launch": {"name": "Notes", "bundle": "com.example.notes"}}
  ],
  "steps": [
    {"at": 0.3, "open": {"app": "Notes", "title": "Notes 1", "frame": [100, 100, 600, 400]}},
    {"at": 0.5, "settled": true, "expect": {"parked_file": []}},
    {"at": 0.6, "key": "alt-2"}
  ]
})";
    ASSERT_GT(run.start({}, scenario), 0);
    ASSERT_TRUE(run.wait_for_log("workspace 1 -> 2", 30s)) << run.log();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (parked(run).empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    const End killed = run.end_with(SIGKILL, 5s);
    ASSERT_EQ(killed.signal, SIGKILL) << describe(killed);
    const auto recs = parked(run);
    ASSERT_EQ(recs.size(), 1u) << run.log();

    ASSERT_TRUE(run.load());
    ASSERT_EQ(sim::window(recs[0].id).title, "Notes 1");
    sim::close_window(recs[0].id);
    const std::string log = unpark_saved(run);
    EXPECT_NE(log.find(fmt::format("restore (--unpark): window {} pid {} Notes -> missing", recs[0].id, recs[0].pid)),
              std::string::npos)
        << log;
    EXPECT_TRUE(parked(run).empty());
    sim::reset();
}

// SIGTERM while the start-up still waits for an application that does not
// answer, with the window of one that does already back: the final restore
// starts after the start-up's restore has rewritten parked.json and works
// from what it left, so neither drops what the other did.
TEST(ProgramRestore, ASignalDuringTheStartUpRestoreWaitsForItAndKeepsWhatItLeft) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-signal-at-start-up");
    const fs::path scenario = run.root / "scenario.json";
    std::ofstream(scenario) << R"({
  "start": [
    {"displays": [{"id": 1, "frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "name": "Built-in",
                   "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "builtin": true}]},
    {"trust": true},
    {"launch": {"name": "Notes", "bundle": "com.example.notes"}},
    {"launch": {"name": "Stuck", "bundle": "com.example.stuck"}},
    {"open": {"app": "Notes", "title": "Notes 1", "frame": [1439, 100, 600, 400]}},
    {"open": {"app": "Stuck", "title": "Stuck 1", "frame": [1439, 150, 600, 400]}},
    {"parked_file": [{"window": "Notes 1", "home": [100, 100, 600, 400]},
                     {"window": "Stuck 1", "home": [200, 150, 600, 400]}]},
    {"hang": "Stuck"}
  ],
  "steps": []
})";
    ASSERT_GT(run.start({}, scenario), 0);
    // Notes answers at once; the start-up goes on asking Stuck for seconds.
    std::optional<Seen> notes;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!notes && std::chrono::steady_clock::now() < until) {
        std::string error;
        if (fs::exists(run.desktop) && sim::load_file(run.desktop.string(), &error))
            for (const auto& w : windows())
                if (w.title == "Notes 1" && reachable(w.frame)) notes = w;
        if (!notes) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(notes) << run.log();
    const End end = run.end_with(SIGTERM, 30s);
    ASSERT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();

    const std::string log = run.log();
    const std::string start_up = "restore (start-up leftovers): window ";
    const std::string final = "restore (signal (SIGTERM/SIGINT/SIGHUP), pass 1): window ";
    const std::size_t start_up_done = log.find("Stuck -> lookup_failed", log.find(start_up));
    ASSERT_NE(start_up_done, std::string::npos) << log;
    const std::size_t first_final = log.find("restore (signal (SIGTERM/SIGINT/SIGHUP), pass ");
    ASSERT_NE(first_final, std::string::npos) << log;
    EXPECT_GT(first_final, start_up_done) << log;
    EXPECT_EQ(log.find(final + std::to_string(notes->id) + " "), std::string::npos)
        << "the final restore put back again what the start-up had put back\n" << log;

    ASSERT_TRUE(run.load());
    std::set<std::string> kept;
    for (const auto& rec : parked(run)) kept.insert(sim::window(rec.id).title);
    EXPECT_EQ(kept, std::set<std::string>{"Stuck 1"});
    for (const auto& w : windows()) {
        if (w.title == "Notes 1") {
            EXPECT_TRUE(reachable(w.frame)) << show(w.frame);
        }
    }
    sim::reset();
}

}  // namespace
