/*
 * Drives a wm::Wm engine through sleep, wake, lock, display changes, pause and quit on a simulated
 * Mac and a manual clock, then checks its model, freeze record and log lines. Timed tests give
 * run_loop a Script of offsets and entries that ends with a Close; the others call handle
 * themselves and move the clock by hand where time matters. Flags such as PAUSED, QUITTING and
 * WAKE_ON_INPUT live in the wm namespace rather than in the engine, so they outlast a test's own
 * engine and have to be put back.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/files.hpp"
#include "snappy.hpp"
#include "wm/files.hpp"
#include "wm/restore.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
using model::Op;
using model::WinId;
using wm::SystemEventKind;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The resting desktop: two windows of one app tiled on the main display.
struct WmFreeze : Bench {
    wm::Wm wm{testmodel::one_screen()};
    std::vector<WinId> ids;

    // The windows enter the model through fill instead of a window event, so the pid maps are
    // filled by hand to match.
    void SetUp() override {
        Bench::SetUp();
        wm::WAKE_ON_INPUT = false;
        const pid_t pid = mac::sim::add_app("Notes");
        for (int i = 0; i < 2; ++i) {
            mac::sim::Window w;
            w.pid = pid;
            // The frames start at x 0 and x 100 and are 300 wide, so they overlap: they are not
            // the tiles the model computes.
            w.frame = CGRect{{100.0 * i, 100}, {300, 300}};
            ids.push_back(mac::sim::add_window(w));
        }
        testmodel::fill(wm.model, 1, ids);
        for (WinId id : ids) wm.pids[id] = pid;
        wm.pid_names[pid] = "Notes";
        wm.started = true;
    }
    void TearDown() override {
        // A test that ends while still locked would otherwise leave the flag on for the next one.
        wm::WAKE_ON_INPUT = false;
        Bench::TearDown();
    }
    static Cmd ev(SystemEventKind k) { return Cmd::SystemEvent{k}; }
    // Counts reconciles by their log line. It matches the prefix because the rest of the line
    // carries the event count and the duration, which differ from test to test.
    std::size_t reconciles() const {
        // One local copy gives begin and end the same container.
        const auto l = lines();
        return static_cast<std::size_t>(std::count_if(l.begin(), l.end(), [](const std::string& s) {
            return s.starts_with("display change: one reconcile");
        }));
    }
};

// Both windows are reported gone during the sleep, but just ids[1] is really closed, so the
// reconcile has to check the reports against the window list. The five events it logs are the
// sleep, the wake, the display change, the lock and the unlock; the two WindowGone commands are
// not counted.
TEST_F(WmFreeze, SleepDisplayChangeAndLockEndInOneReconcileThatForgetsOnlyClosedWindows) {
    // Copied before the run, so the DisplaysChanged at 61 s reports the same displays the engine
    // already has.
    const auto screens = wm.model.screens;
    Script s(clock, {{0ms, ev(SystemEventKind::WillSleep)},
                     {1s, Cmd{Cmd::WindowGone{ids[0]}}},
                     {2s, Cmd{Cmd::WindowGone{ids[1]}}},
                     {3s, [&] { mac::sim::close_window(ids[1]); }},
                     {60s, ev(SystemEventKind::Woke)},
                     {61s, Cmd{Cmd::DisplaysChanged{screens}}},
                     {62s, ev(SystemEventKind::Locked)},
                     {90s, ev(SystemEventKind::Unlocked)},
                     {120s, Script::Close{}}});
    wm.run_loop(s);
    EXPECT_EQ(reconciles(), 1u);
    EXPECT_TRUE(wm.model.windows.contains(ids[0]));
    EXPECT_FALSE(wm.model.windows.contains(ids[1]));
    EXPECT_FALSE(wm.pids.contains(ids[1]));
    EXPECT_TRUE(wm.model.unseen.empty() || wm.model.unseen.contains(ids[0]));
    EXPECT_FALSE(wm.model.frozen);
    const auto l = lines();
    EXPECT_EQ(l.front(), "frozen: the Mac is going to sleep; nothing is gone, adopted or flowed until one reconcile "
                         "(2000 ms quiet, 3000 ms after a wake or unlock)");
    // Unlocked at 90 s: the wake grace decides, 3 s later.
    EXPECT_THAT(l, Contains("display change: one reconcile after 5 event(s) over 93000 ms"));
    EXPECT_THAT(l, Contains("display change seen: Main [A] 1000x800 at 0,0"));
    // The reconcile runs at 93 s, which is 90 s plus the 3 s grace, and the settling time ends 2 s
    // after that.
    EXPECT_EQ(wm.settle_until, s.start() + 93s + 2s);
}

// A window the user clicks while the Mac sleeps gets the focus and the ring
// once the freeze is over.
TEST_F(WmFreeze, AFocusChangeWhileFrozenIsAppliedByTheReconcile) {
    wm.ring_width = 4;
    wm.model.set_focus(ids[0]);
    // A copy of the tile as it stands before the run; the ring is compared with it at the end.
    const model::Rect second = *wm.model.tile_of(ids[1]);
    // The rescan reports both windows exactly on their tiles, so neither looks moved when the
    // freeze starts.
    Script s(clock, {{0ms, Cmd{Cmd::Rescan{{{ids[0], *wm.model.tile_of(ids[0])}, {ids[1], second}}}}},
                     {1s, ev(SystemEventKind::WillSleep)},
                     {2s, Cmd{Cmd::FocusFollowed{ids[1]}}},
                     {60s, ev(SystemEventKind::Woke)},
                     {70s, Script::Close{}}});
    wm.run_loop(s);
    EXPECT_EQ(reconciles(), 1u);
    EXPECT_EQ(wm.model.focused, ids[1]);
    // Keeps the last border request that has a placement, since earlier ones may still show the
    // ring around the first window. Requests without a placement are passed over and do not clear
    // it.
    std::optional<model::Rect> ring;
    for (auto& r : snappy::take_all())
        if (auto* b = std::get_if<snappy::UiReq::Border>(&r.v); b && b->placement) ring = b->placement->frame;
    // The ring lies outside the tile: 4 points further out on each side, so x and y drop by 4
    // while width and height grow by 8.
    EXPECT_EQ(ring, (model::Rect{second.x - 4, second.y - 4, second.w + 8, second.h + 8}));
}

// Events one second apart keep restarting the 2 s quiet time, so it cannot run out before the 10 s
// cap forces the first reconcile. The events after the cap start a new freeze, whose quiet time
// ends at 16 s, 2 s after the last event at 14 s.
TEST_F(WmFreeze, DisplayEventsEverySecondReconcileTenSecondsAfterTheFirst) {
    std::vector<Script::Entry> script;
    for (int i = 0; i < 15; ++i)
        script.push_back({std::chrono::milliseconds(1000 * i), ev(SystemEventKind::ReconfigBegan)});
    // Closing at 20 s leaves room for the second reconcile, due at 16 s.
    script.push_back({20s, Script::Close{}});
    Script s(clock, std::move(script));
    wm.run_loop(s);
    const auto l = lines();
    EXPECT_EQ(reconciles(), 2u);  // the cap, then the events after it
    EXPECT_THAT(l, Contains("frozen for 10000 ms: reconciling now (display changes are capped at FREEZE_MAX_MS 10000 "
                            "ms; sleep and lock end on wake, unlock or user input)"));
}

// Pausing holds the reconcile back, though its quiet time ends long before the resume at 30 s. It
// then runs once, before the script closes at 40 s.
TEST_F(WmFreeze, APausedFreezeWaitsWithoutSpinningAndReconcilesAfterResume) {
    wm::PAUSED = true;
    Script s(clock, {{0ms, ev(SystemEventKind::ReconfigBegan)},
                     {30s, Cmd{Cmd::TogglePause{}}},
                     {40s, Script::Close{}}});
    wm.run_loop(s);
    // One receive with no deadline covers the paused 30 s (after the start-up snapshot's write).
    ASSERT_GE(s.calls.size(), 3u);
    // The second member of a call is the deadline given to that receive; an empty one means
    // waiting until a command comes.
    EXPECT_EQ(s.calls[1].second, s.start() + wm::STATE_WRITE_DELAY);
    EXPECT_EQ(s.calls[2].second, std::nullopt);
    // A loop that kept waking for the overdue reconcile would add a receive each time round, so
    // the small bound is what shows that the engine does not spin.
    EXPECT_LE(s.calls.size(), 6u);
    EXPECT_EQ(reconciles(), 1u);
    EXPECT_FALSE(wm::PAUSED);
}

// A list that cannot be read does not prove a window closed. Although ids[1] really is closed
// here, the reconcile keeps it in the model and in unseen, where a later look can still settle it.
TEST_F(WmFreeze, AnUnreadableWindowListKeepsUnseenWindows) {
    wm.handle(ev(SystemEventKind::ReconfigBegan));
    wm.handle(Cmd::WindowGone{ids[1]});
    mac::sim::close_window(ids[1]);
    mac::sim::fail(mac::sim::Fault::WindowListNull);
    // 3 s is past the 2 s quiet time. No run_loop is running, so fire_timers has to be called by
    // hand to start the reconcile.
    clock.advance(3s);
    wm.fire_timers();
    mac::sim::fail(mac::sim::Fault::WindowListNull, 0);
    EXPECT_EQ(reconciles(), 1u);
    EXPECT_TRUE(wm.model.windows.contains(ids[1]));
    EXPECT_TRUE(wm.model.unseen.contains(ids[1]));
}

// Input with no freeze under way does nothing and logs nothing. Once locked, WAKE_ON_INPUT goes
// up, and the next input lowers it, clears the lock and starts the quiet time again.
TEST_F(WmFreeze, UserInputWakesOnlyAnAsleepOrLockedFreeze) {
    wm.handle(ev(SystemEventKind::UserInput));
    EXPECT_THAT(lines(), IsEmpty());
    wm.handle(ev(SystemEventKind::Locked));
    EXPECT_TRUE(wm::WAKE_ON_INPUT);
    // Moves the clock off the moment of the lock, so a quiet_since left over from it would not
    // pass for the new one.
    clock.advance(1s);
    wm.handle(ev(SystemEventKind::UserInput));
    EXPECT_FALSE(wm::WAKE_ON_INPUT);
    EXPECT_FALSE(wm.freeze.locked);
    EXPECT_EQ(wm.freeze.quiet_since, clock.now());
    // Input counts as a wake, so the 3 s wake grace sets the deadline and not the shorter 2 s
    // quiet time.
    EXPECT_EQ(wm.freeze.deadline(wm.display_settle, wm.wake_grace), clock.now() + 3s);
    EXPECT_EQ(lines().back(),
              "frozen as asleep or locked, but the user is typing or clicking: treating the Mac as awake and unlocked");
}

TEST_F(WmFreeze, TheSameDisplayListIsReportedOnceAndAnEmptyOneNever) {
    auto other = wm.model.screens;
    other[0].frame.w = 1200;
    other[0].visible.w = 1200;
    for (int i = 0; i < 3; ++i) wm.handle(Cmd::DisplaysChanged{other});
    // An empty list must not replace last_screens, which is still the widened display at the end.
    wm.handle(Cmd::DisplaysChanged{{}});
    const auto l = lines();
    EXPECT_EQ(std::count(l.begin(), l.end(), "display change seen: Main [A] 1200x800 at 0,0"), 1);
    EXPECT_EQ(wm.last_screens, other);
}

// ---- pause, quit and the other control commands ----

TEST_F(WmFreeze, ResumeSettlesTheShownWorkspacesAndClampsTheirFloats) {
    // Set straight on the model, so the resume has a floating window to clamp.
    wm.model.windows.get(ids[1])->floating = true;
    wm.handle(Cmd::TogglePause{});
    EXPECT_TRUE(wm::PAUSED);
    wm.handle(Cmd::TogglePause{});
    EXPECT_FALSE(wm::PAUSED);
    EXPECT_THAT(lines(), ElementsAre("paused", "resumed"));
    // Stops the test here if nothing is pending, since back on an empty container is undefined.
    ASSERT_FALSE(wm.pending.empty());
    // The clamp is the last op queued, after whatever the settling added.
    EXPECT_EQ(wm.pending.back().first, Op::Clamp(ids[1]));
}

TEST_F(WmFreeze, QuitPutsEverythingBackAndExitsCleanly) {
    wm::set_tmp_dir(dir);
    std::optional<int> status;
    // Catches the status instead of ending the test process.
    wm.exit_process = [&](int s) { status = s; };
    wm.handle(Cmd::Quit{"menu"});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(wm::QUITTING);
    EXPECT_TRUE(wm::RESTORE_DONE);
    EXPECT_EQ(lines().front(), "quit: menu");
    // The three flags record that the quit and its restore have already run. They are cleared so
    // the second Quit starts afresh, and again at the end for the tests that follow.
    wm::QUITTING = false;
    wm::RESTORE_DONE = false;
    wm::RESTORE_STARTED = false;

    // A quit that is a failure keeps its own status.
    wm.handle(Cmd::Quit{"event tap refused", 3});
    EXPECT_EQ(status, 3);
    wm::QUITTING = false;
    wm::RESTORE_DONE = false;
    wm::RESTORE_STARTED = false;
}

TEST_F(WmFreeze, SmallControlCommands) {
    // No toast is showing yet, so this dismissal leaves no line in the log; the check at the end
    // would show one.
    wm.handle(Cmd::StickyDismissed{"tick"});
    wm.sticky = {{{"a", 1, lost::Why::Flowed, 2}}, "A"};
    wm.handle(Cmd::StickyDismissed{"click"});
    EXPECT_TRUE(wm.sticky.lines.empty());
    EXPECT_EQ(wm.sticky.screen, "A");  // the display stays for the next toast
    wm.step_run_at = clock.now();
    wm.handle(Cmd::AltReleased{});
    EXPECT_FALSE(wm.step_run_at);
    // Pid 77 has a name but no window, so handling its quit comes down to dropping the name and
    // logging it.
    wm.pid_names[77] = "Gone";
    wm.handle(Cmd::AppQuit{77});
    EXPECT_FALSE(wm.pid_names.contains(77));
    wm.handle(Cmd::StartUp{});
    EXPECT_TRUE(wm.started && wm.first_pass_done);
    // Matches the whole log, which also shows that the first dismissal, AltReleased and StartUp
    // write nothing.
    EXPECT_THAT(lines(), ElementsAre("sticky flow toast dismissed (click)",
                                     "debug app quit: pid 77 (Gone) terminated: no AX worker"));
}

// Another process holds the lock of state.json (an installed copy saving its
// layout) while the engine, on a manual clock, saves: the save waits for it
// in real time, gives up within the bound and replaces the file all the
// same, so the run ends. A helper moves the clock only when the run stays
// stuck, to end a save that waits on it.
TEST_F(WmFreeze, ASaveMeetingAnotherProcesssLockGivesUpInRealTimeOnTheManualClock) {
    wm::set_tmp_dir(dir / "tmp");
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    const fs::path state = dir / "tmp" / "state.json";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is opened and locked below.
    std::ofstream(state) << "held";
    // flock sets another open of the file against the engine's as it would another process's.
    const int held = ::open(state.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Shared with the helper thread, hence atomic: ended tells it to stop, nudged tells the test
    // that it had to step in.
    std::atomic<bool> ended{false}, nudged{false};
    std::thread nudge([&] {
        // Measured on the real steady clock, because the manual one may be what the save is stuck
        // on. Twenty times LOCK_WAIT is far beyond a save that gives up in time.
        const auto stuck = std::chrono::steady_clock::now() + 20 * files::LOCK_WAIT;
        while (!ended) {
            if (std::chrono::steady_clock::now() > stuck) {
                nudged = true;
                clock.advance(1s);
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    Script s(clock, {{0ms, ev(SystemEventKind::ReconfigBegan)}, {5s, Script::Close{}}});
    wm.run_loop(s);
    // Set before the join, or the helper's loop would not end and the join would block for good.
    ended = true;
    nudge.join();
    ::close(held);
    EXPECT_FALSE(nudged) << "the save waited for the other process on the manual clock";
    std::ifstream saved(state);
    const std::string text{std::istreambuf_iterator<char>(saved), {}};
    // The file held just the word held before the run, so finding this key shows that the save
    // replaced it.
    EXPECT_THAT(text, ::testing::HasSubstr("\"windows\""));
    // The directory is set for the whole namespace, so it is cleared for the tests that follow.
    wm::set_tmp_dir({});
}

}  // namespace
