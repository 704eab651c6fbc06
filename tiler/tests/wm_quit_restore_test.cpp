// The final restore at quit, and "--unpark" and the start-up beside slow
// applications: each ends in time, what it gives up keeps its records, and
// what it can put back is back.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/perfmode.hpp"
#include "core/park.hpp"
#include "platform/clock.hpp"
#include "platform/sim.hpp"
#include "core/state.hpp"
#include "wm/after.hpp"
#include "wm/borders.hpp"
#include "wm/files.hpp"
#include "wm/jobs.hpp"
#include "wm/log.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"
#include "flags_util.hpp"
#include "random_util.hpp"
#include "wm/wm.hpp"
#include "wm_util.hpp"

namespace {

namespace sim = mac::sim;
using ::testing::Contains;
using layout::Rect;
using testwm::on_clock;
using testwm::WmFiles;
using testwm::parked_window;

// `n` windows of one application parked at the right edge, with records
// homed side by side from x = `from`, added to `f`.
void park_in(wm::ParkedFile& f, pid_t pid, const std::string& exe, int n, double from) {
    for (int i = 0; i < n; ++i)
        f.windows.push_back(
            {parked_window(pid, CGRectMake(1439, 25, 700, 500)), pid, exe, Rect{from + 40 * i, 40, 700, 500}, 1, {}});
}

// An application "Slow" that answers in `latency` a message, with `n` windows
// parked and recorded in parked.json.
std::pair<pid_t, wm::ParkedFile> slow_app_parked(int n, std::chrono::milliseconds latency) {
    const pid_t slow = sim::add_app("Slow");
    wm::ParkedFile f;
    park_in(f, slow, "Slow", n, 10);
    EXPECT_TRUE(wm::write_parked(f));
    sim::set_latency(slow, latency);
    return {slow, f};
}

TEST_F(WmFiles, FinalRestoreRunsOnce) {
    wm::QUITTING = false;
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
    const pid_t notes = sim::add_app("Notes");
    const auto a = parked_window(notes, CGRectMake(-799, 100, 800, 600));
    wm::ParkedFile f;
    f.windows = {{a, notes, "Notes", Rect{10, 40, 800, 600}, 1, {}}};
    ASSERT_TRUE(wm::write_parked(f));

    std::thread second;
    wm::set_final_hooks({.batches_in_flight = {}, .own_batches = {}, .after_windows = [&](std::string_view, std::size_t) {
                             // A second caller arriving now waits for the first.
                             second = std::thread([] { wm::final_restore("quit watchdog fired"); });
                         },
                         .flush = {}});
    wm::final_restore("menu");
    second.join();
    wm::set_final_hooks({});
    EXPECT_TRUE(wm::QUITTING);
    EXPECT_TRUE(wm::RESTORE_DONE);
    EXPECT_EQ(sim::frame(a).origin.x, 10);
    sim::move(a, CGRectMake(-799, 100, 800, 600));
    wm::final_restore("process exit (atexit)");
    EXPECT_EQ(sim::frame(a).origin.x, -799);
    const auto log = lines();
    EXPECT_THAT(log, Contains("final restore (menu): 1 window(s) back on screen (1 pass(es))"));
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("final restore"); }), 1);
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
}

// The final restore runs once a process; these tests each run it afresh,
// for a quit asked for at `asked` (none: when it starts).
void quit_on(mac::clock::ManualClock& clock, int steps, std::optional<mac::clock::Instant> asked = std::nullopt) {
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
    on_clock(clock, [asked] { wm::final_restore("menu Quit", asked); }, steps);
    EXPECT_TRUE(wm::RESTORE_DONE);
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
}

// An application that answers each message just within its time-out would
// hold a restore for half a minute: the final restore ends before the quit
// watchdog gives up (it fires 5 s after the request and waits 8 s more),
// counted from the request however late a busy machine came to the restore;
// its other windows keep their records, and another application's window is
// back all the same.
TEST_F(WmFiles, TheFinalRestoreEndsBeforeTheWatchdogWhateverAnApplicationDoes) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const pid_t notes = sim::add_app("Notes");
    const pid_t slow = sim::add_app("Slow");
    wm::ParkedFile f;
    f.windows.push_back({parked_window(notes, CGRectMake(1439, 25, 700, 500)), notes, "Notes", {10, 40, 700, 500}, 1, {}});
    park_in(f, slow, "Slow", 12, 100);
    ASSERT_TRUE(wm::write_parked(f));
    sim::set_latency(slow, std::chrono::milliseconds(900));

    const auto asked = clock.now() - std::chrono::seconds(2);
    quit_on(clock, 400, asked);
    EXPECT_LE(clock.now() - asked, wm::QUIT_WATCHDOG + wm::QUIT_WAIT - std::chrono::seconds(1));
    EXPECT_EQ(sim::frame(f.windows[0].id).origin.x, 10);
    const auto left = wm::read_parked().windows;
    EXPECT_FALSE(left.empty());
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [&](const wm::ParkedRec& r) { return r.pid == slow; }));
    EXPECT_THAT(lines(), Contains(fmt::format("restore (menu Quit, pass 1): window {} pid {} Slow -> lookup_failed (out "
                                              "of time; kept for the next start or \"--unpark\")",
                                              left.back().id, slow)));
}

// Batches still busy at quit bring a second pass after a second wait: an
// application that did not answer through the whole first pass is not waited
// for again, so the restore still ends before the watchdog fires.
TEST_F(WmFiles, TheSecondPassDoesNotWaitAgainForAnApplicationThatDidNotAnswer) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const pid_t notes = sim::add_app("Notes");
    const pid_t hung = sim::add_app("Stuck");
    wm::ParkedFile f;
    f.windows = {{parked_window(notes, CGRectMake(1439, 25, 700, 500)), notes, "Notes", {10, 40, 700, 500}, 1, {}},
                 {parked_window(hung, CGRectMake(1439, 25, 700, 500)), hung, "Stuck", {10, 40, 700, 500}, 2, {}}};
    ASSERT_TRUE(wm::write_parked(f));
    sim::hang(hung);
    wm::set_final_hooks({.batches_in_flight = [] { return 1L; }, .own_batches = {}, .after_windows = {}, .flush = {}});

    const auto start = clock.now();
    quit_on(clock, 2000);
    wm::set_final_hooks({});
    // 1.5 s for the workers, the first pass until half a second before the
    // watchdog would fire (its first answer's 1 s and what is left for a
    // later one), no second wait, and a second pass that waits for nobody.
    EXPECT_LE(clock.now() - start, wm::QUIT_WATCHDOG - std::chrono::milliseconds(400));
    EXPECT_EQ(sim::frame(f.windows[0].id).origin.x, 10);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (menu Quit, pass 2): window {} pid {} Stuck -> lookup_failed (the "
                                              "application does not answer; kept for the next start or \"--unpark\")",
                                              f.windows[1].id, hung)));
    EXPECT_THAT(lines(), Contains("final restore (menu Quit): 1 window(s) back on screen (2 pass(es))"));
    EXPECT_EQ(wm::read_parked().windows.size(), 1u);
}

// A loaded machine: the engine's batches stay busy for seconds after the
// quit, one application answers no more and another refuses to move a window
// a user can still reach. What the restore may leave undone is given up in
// time, so that it ends before the quit watchdog fires; the window it can put
// back is back.
TEST_F(WmFiles, TheFinalRestoreEndsBeforeTheWatchdogFiresWhenWorkersStayBusy) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const pid_t notes = sim::add_app("Notes");
    const pid_t hung = sim::add_app("Stuck");
    const auto stays = parked_window(notes, CGRectMake(-300, 300, 700, 500));
    sim::set_response(stays, {.refuse_move = true});
    wm::ParkedFile f;
    f.windows = {{parked_window(notes, CGRectMake(1439, 25, 700, 500)), notes, "Notes", {10, 40, 700, 500}, 1, {}},
                 {stays, notes, "Notes", {110, 40, 700, 500}, 2, {}},
                 {parked_window(hung, CGRectMake(1439, 25, 700, 500)), hung, "Stuck", {210, 40, 700, 500}, 3, {}}};
    ASSERT_TRUE(wm::write_parked(f));
    sim::hang(hung);
    const auto asked = clock.now();
    const auto busy_until = asked + std::chrono::milliseconds(2400);
    wm::set_final_hooks({.batches_in_flight = [&clock, busy_until] { return clock.now() < busy_until ? 1L : 0L; },
                         .own_batches = {},
                         .after_windows = {},
                         .flush = {}});
    quit_on(clock, 400, asked);
    wm::set_final_hooks({});
    EXPECT_LE(clock.now() - asked, wm::QUIT_WATCHDOG - wm::RESTORE_MARGIN + std::chrono::milliseconds(50));
    EXPECT_EQ(sim::frame(f.windows[0].id).origin.x, 10);
    EXPECT_EQ(wm::read_parked().windows.size(), 1u);
}

// A window within reach but short of its home (an overflow row's strip that
// the Dock leaves a title bar of) whose first write is refused is written
// again until it stands at its home. One that its application keeps moving
// out of the way (short of its home, where a user can reach it) counts as
// back there, and its line says so.
TEST_F(WmFiles, AWindowWithinReachIsWrittenAgainUntilItStandsAtItsHome) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 800), "Built-in", "u1", true}});
    const pid_t ed = sim::add_app("Editor");
    const auto row = parked_window(ed, CGRectMake(8, 817, 1424, 400));
    const auto stuck = parked_window(ed, CGRectMake(1439, 300, 700, 500));
    sim::set_response(row, {.refuse_writes = 1});
    sim::set_response(stuck, {.moves_to = CGPointMake(-300, 300)});
    ASSERT_TRUE(park::reachable({8, 817, 1424, 400}, {Rect{0, 0, 1440, 900}}));
    wm::ParkedFile f;
    f.windows = {{row, ed, "Editor", Rect{8, 417, 1424, 400}, 1, {}}, {stuck, ed, "Editor", Rect{100, 100, 700, 500}, 2, {}}};
    ASSERT_TRUE(wm::write_parked(f));

    std::size_t back = 0;
    on_clock(clock, [&] { back = wm::restore_records(wm::read_parked(), "quit"); }, 200);
    EXPECT_EQ(back, 2u);
    EXPECT_EQ(sim::frame(row).origin.y, 417);
    EXPECT_EQ(sim::frame(stuck).origin.x, -300);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {} Editor -> right", row, ed)));
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {} Editor -> right (within reach at "
                                              "-300,300 700x500, short of its home)",
                                              stuck, ed)));
    EXPECT_TRUE(wm::read_parked().windows.empty());
}

// An application whose answers wait behind a queue of earlier messages (its
// writer's, timed out as the quit came) is given room to answer: its later
// passes start within 2 s of the end of its first, however long that took,
// and it begins windows past the window deadline while its pace lets one end
// before the messages must: the fourth window of four is begun some 7 s after
// the request, and was left parked as "out of time".
TEST_F(WmFiles, AnApplicationThatAnswersLateAtQuitHasItsWindowsBack) {
    for (const int n : {3, 4}) {
        SCOPED_TRACE(n);
        mac::clock::ManualClock clock;
        mac::clock::Use use{clock};
        const auto made = slow_app_parked(n, std::chrono::milliseconds(400));
        const pid_t slow = made.first;
        const wm::ParkedFile& f = made.second;
        sim::hang(slow);
        clock.alarm(clock.now() + std::chrono::milliseconds(1500), [slow] { sim::recover(slow); });

        const auto start = clock.now();
        const std::size_t mark = lines().size();
        quit_on(clock, 400);
        EXPECT_LE(clock.now() - start, wm::QUIT_WATCHDOG + wm::QUIT_WAIT - std::chrono::seconds(1));
        for (const auto& r : f.windows) EXPECT_EQ(sim::frame(r.id).origin.x, r.home.x);
        const auto log = lines();
        EXPECT_THAT(std::vector(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end()),
                    Contains(fmt::format("final restore (menu Quit): {} window(s) back on screen (1 pass(es))", n)));
        EXPECT_TRUE(wm::read_parked().windows.empty());
        sim::quit(slow);
    }
}

// "--unpark" and the start-up, which go the same way, wait 0.25 s a message
// and no longer than the final restore may: six windows of an application
// that answers in 900 ms a message hold them a few seconds, not twenty, and
// keep their records for later.
TEST_F(WmFiles, UnparkBesideAnApplicationThatAnswersSlowlyEndsInTime) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    slow_app_parked(6, std::chrono::milliseconds(900));
    wm::Unparked done;
    const auto took = on_clock(clock, [&] { done = wm::restore_from_file(); }, 400);
    EXPECT_LE(took, std::chrono::seconds(5));
    EXPECT_EQ(done.restored, 0u);
    EXPECT_EQ(wm::read_parked().windows.size(), 6u);
}

// Windows a user moved while no program ran stand on screen away from their
// homes. A move of the stopped run's could still carry them off, for 2 s
// from their first read: "--unpark" never moves them, and leaves them where
// they stand with their records dropped once that time is up, however slowly
// their application answers and however far down its list they come. An
// application too slow to be read again in time has the records kept.
// TILER_SEED, TILER_FIRST and TILER_SEEDS choose the cases; the first is the
// shape a random run found (137 ms a message, two moved windows after five).
TEST_F(WmFiles, UnparkLeavesWhereTheyStandWindowsAUserMovedHoweverSlowTheirApplication) {
    const auto r = testrandom::range(1, 60, 0);
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const bool found_shape = seed == 1;
        const int latency_ms = found_shape ? 137 : pick(5, 250);
        const int listed_before = found_shape ? 5 : pick(0, 20);
        const int moved = found_shape ? 2 : pick(1, 3);
        SCOPED_TRACE(fmt::format("seed {}: {} ms a message, {} windows listed before {} moved", seed, latency_ms,
                                 listed_before, moved));
        sim::reset();
        mac::clock::ManualClock clock;
        mac::clock::Use use{clock};
        const pid_t app = sim::add_app("Slow");
        wm::ParkedFile f;
        for (double x = 0; x < 40 * moved; x += 40) {
            const CGWindowID id = parked_window(app, CGRectMake(500 + x, 200, 700, 500));
            f.windows.push_back({id, app, "Slow", Rect{10 + x, 40, 700, 500}, 1, {}});
        }
        // Opened later, so in front: the application lists them first.
        for (int i = 0; i < listed_before; ++i)
            sim::add_window({.pid = app, .frame = CGRectMake(200 + 10 * i, 300, 400, 300)});
        ASSERT_TRUE(wm::write_parked(f));
        sim::set_latency(app, std::chrono::milliseconds(latency_ms));

        wm::Unparked done;
        on_clock(clock, [&] { done = wm::restore_from_file(); }, 400);
        for (const wm::ParkedRec& rec : f.windows) EXPECT_EQ(sim::frame(rec.id).origin.x, rec.home.x + 490);
        const std::size_t kept = wm::read_parked().windows.size();
        EXPECT_EQ(done.restored + kept, f.windows.size());
        // A pass that reads each window once, with the list, takes this long:
        // the hold and two of them fit within "--unpark"'s time.
        const auto pass = std::chrono::milliseconds(latency_ms * (1 + listed_before + 4 * moved));
        if (pass <= std::chrono::seconds(2)) {
            EXPECT_EQ(kept, 0u);
        }
    }
}

}  // namespace
