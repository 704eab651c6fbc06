/*
 * Drives the engine's receive loop through scripts of timed entries on a test clock and checks
 * when queued ops are flushed, which timers fire and what reaches the log. A test arms deadlines
 * on the fixture's engine, builds a Script of offsets from its start and plays it. The script
 * records for each receive the time of the call and the deadline passed in, so a test can see what
 * the loop was waiting for as well as what it did. Every script ends with Close, which is what
 * makes the loop return.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "wm_util.hpp"

namespace {

using namespace testwm;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using model::Op;
using LoopEntry = Script::Entry;

// A new engine comes with each test, so pending ops and armed deadlines do not carry over.
// wm::PAUSED is no member of it, so a test that sets it has to clear it again.
struct EngineLoop : Bench {
    wm::Wm wm{testmodel::one_screen()};

    // One model pass that queues one op.
    Script::Action pass(model::WinId w) {
        // The window id matters more than the rectangle: passes for windows 1 and 2 stay two
        // separate ops at the flush, with none superseded.
        return [this, w] { wm.run({Op::Tile(w, {0, 0, 100, 100})}); };
    }
    void play(Script& s) { wm.run_loop(s); }

    // The after-step's own lines (the border, workspace toasts, the model's explanations, the
    // state write into a folder tests do not set up) are checked where it is tested.
    template <class Lines>
    static std::vector<std::string> without_border(Lines all) {
        // Matched anywhere in the line, since raw lines still have their time stamp in front.
        std::erase_if(all, [](const std::string& l) {
            for (const char* own : {"debug focus border", "debug workspace toast", "could not write state.json",
                                    "focus left at edge"})
                if (l.find(own) != std::string::npos) return true;
            return false;
        });
        return all;
    }
    // Both hide the Bench functions of the same name; without the Bench:: in front they would call
    // themselves.
    std::vector<std::string> lines() const { return without_border(Bench::lines()); }
    std::vector<std::string> raw_lines() const { return without_border(Bench::raw_lines()); }
};

// The op at 0 ms sets the flush for 16 ms and the one at 5 ms joins it. The third receive times
// out there, both ops go out in one flush, and the fourth again has no deadline until the close at
// 40 ms.
TEST_F(EngineLoop, WithNothingDueTheReceiveWaitsForeverAndTheFirstOpDecidesTheFlush) {
    Script s(clock, {{0ms, pass(1)}, {5ms, pass(2)}, {40ms, Script::Close{}}});
    play(s);
    ASSERT_GE(s.calls.size(), 3u);
    EXPECT_EQ(s.calls[0].second, std::nullopt);
    // The second op does not push the deadline back.
    EXPECT_EQ(s.calls[1].second, s.start() + 16ms);
    EXPECT_EQ(s.calls[2].second, s.start() + 16ms);
    EXPECT_EQ(s.calls[3].first, s.start() + 16ms);
    EXPECT_EQ(s.calls[3].second, std::nullopt);
    EXPECT_THAT(wm.pending, IsEmpty());
    EXPECT_THAT(raw_lines(), ElementsAre(stamp_at(s.start(), 16ms) +
                                         " debug coalesce (16 ms): 2 event(s), 2 op(s) -> 2 op(s) (0 superseded "
                                         "op(s) dropped)"));
}

// The key at 5 ms does not wait for the 16 ms set by the first op: both queued ops leave in its
// flush, and the deadline is cleared. The focus finds no window, so it adds a line but neither an
// event nor an op to the counts.
TEST_F(EngineLoop, AKeyFlushesAtOnce) {
    Script s(clock, {{0ms, pass(1)},
                     {1ms, pass(2)},
                     {5ms, Cmd{Cmd::Key{hotkeys::Action::focus(layout::Dir::Left), {}}}},
                     {40ms, Script::Close{}}});
    play(s);
    EXPECT_THAT(raw_lines(),
                ElementsAre(stamp_at(s.start(), 5ms) +
                                " Focus(Left): target tracked focus (AX gave no focused window) (tracked None, live None)",
                            stamp_at(s.start(), 5ms) +
                                " debug coalesce (key): 2 event(s), 2 op(s) -> 2 op(s) (0 superseded op(s) dropped)"));
    EXPECT_FALSE(wm.flush_at);
}

// Outside the wait the op at 0 ms would be flushed at 16 ms. Here every receive before 3 s is
// given the end of the wait as its deadline, and both ops leave in the one pass there.
TEST_F(EngineLoop, NothingFlushesDuringTheStartUpWaitAndItsEndFlushesOnce) {
    wm.startup_wait = clock.now() + wm::STARTUP_WAIT;
    Script s(clock, {{0ms, pass(1)}, {100ms, pass(2)}, {3500ms, Script::Close{}}});
    play(s);
    for (const auto& call : s.calls)
        if (call.first < s.start() + 3s) {
            EXPECT_EQ(call.second, s.start() + 3s);
        }
    EXPECT_THAT(raw_lines(), ElementsAre(stamp_at(s.start(), 3s) +
                                         " start-up: one layout pass (start-up, discovery's first pass not done "
                                         "after 3000 ms): 2 event(s), 2 op(s) -> 2 op(s) for 2 window(s) (0 "
                                         "superseded op(s) dropped)"));
    EXPECT_FALSE(wm.startup_wait);
}

// The script runs on to 5 s, past the 3 s at which the wait would have run out, and the log still
// holds only the pass made at 800 ms.
TEST_F(EngineLoop, DiscoveryFirstPassEndsTheStartUpWaitThroughItsOwnFlush) {
    wm.startup_wait = clock.now() + wm::STARTUP_WAIT;
    Script s(clock, {{0ms, pass(1)}, {800ms, Cmd{Cmd::StartUp{}}}, {5s, Script::Close{}}});
    play(s);
    EXPECT_THAT(raw_lines(), ElementsAre(stamp_at(s.start(), 800ms) +
                                         " start-up: one layout pass (start-up, discovery's first pass): 1 event(s), "
                                         "1 op(s) -> 1 op(s) for 1 window(s) (0 superseded op(s) dropped)"));
    EXPECT_TRUE(wm.started);
}

// Five deadlines share one instant, so the order of the lines shows the order of the handlers:
// re-solve, sweep of old timing records, flush of timing lines, then the start-up pass.
TEST_F(EngineLoop, TimersDueTogetherFireInTheirFixedOrder) {
    const Instant t = clock.now() + 1s;
    wm.resolve_at = t;
    wm.resolve_passes = 2;  // the re-solve logs its cap line
    wm.fresh_learned = {7};
    wm.perf_begin("focus", clock.now() - 29001ms);  // 30.001 s old at t: swept
    wm.action.reset();
    wm.perf_flush_at = t;
    wm.state_write_at = t;
    wm.step_run_at = t;
    wm.startup_wait = t;
    // Gives the start-up pass something to flush. A focus op counts as an op but not as a window,
    // hence 1 op for 0 windows.
    wm.run({Op::Focus(1)});
    Script s(clock, {{0ms, [] { wm::perf_log("buffered"); }}, {1s + 1ms, Script::Close{}}});
    play(s);
    EXPECT_THAT(lines(), ElementsAre("learn re-solve cap (2 passes) hit: not re-solving again until the next window "
                                     "or key event (windows stay clamped on screen)",
                                     "perf: focus action incomplete after 30 s (0 job(s) never reported); not timed",
                                     "buffered",
                                     "start-up: one layout pass (start-up, discovery's first pass not done after 3000 "
                                     "ms): 1 event(s), 1 op(s) -> 1 op(s) for 0 window(s) (0 superseded op(s) "
                                     "dropped)"));
    // Timing lines keep the stamp of when they were buffered.
    const auto raw = raw_lines();
    ASSERT_EQ(raw.size(), 4u);
    for (std::size_t i : {0, 1, 3}) EXPECT_TRUE(raw[i].starts_with(stamp_at(s.start(), 1s))) << raw[i];
    EXPECT_TRUE(raw[2].starts_with(stamp_at(s.start(), 0ms))) << raw[2];
    // A re-solve stopped by the cap keeps its learned windows, while the deadline itself is used
    // up like the others.
    EXPECT_THAT(wm.fresh_learned, ElementsAre(7u));
    EXPECT_FALSE(wm.resolve_at || wm.perf_flush_at || wm.state_write_at || wm.step_run_at || wm.startup_wait);
}

// Two timers are due at the very moment the channel closes. The close wins: nothing is logged, the
// op stays pending and the re-solve deadline stays armed.
TEST_F(EngineLoop, AClosedChannelEndsTheLoopWithoutFiringATimer) {
    wm.startup_wait = clock.now();  // due already
    wm.resolve_at = clock.now();
    wm.run({Op::Focus(1)});
    Script s(clock, {{0ms, Script::Close{}}});
    play(s);
    EXPECT_THAT(raw_lines(), IsEmpty());
    EXPECT_EQ(wm.pending.size(), 1u);
    EXPECT_TRUE(wm.resolve_at);
}

// The look at 999 ms and the close at 1001 ms bracket the write, and the line carries the stamp of
// 0 ms, when it was buffered.
TEST_F(EngineLoop, TimingLinesReachTheFileOneSecondAfterTheyWereBuffered) {
    bool early = true;
    Script s(clock, {{0ms, [] { wm::perf_log("line"); }},
                     {999ms, [&] { early = lines().empty(); }},
                     {1001ms, Script::Close{}}});
    play(s);
    EXPECT_TRUE(early);
    EXPECT_THAT(raw_lines(), ElementsAre(stamp_at(s.start(), 0ms) + " line"));
}

// The frame is due at 200 ms, but the button is still down, so it is put off to 300 ms. The
// release at 250 ms does not bring that forward; the drag is dated 300 ms, when the frame is
// judged.
TEST_F(EngineLoop, AFrameIsJudgedAfterItsQuietTimeAndHeldWhileTheButtonIsDown) {
    mac::sim::set_left_button(true);
    testmodel::fill(wm.model, 1, {5});
    wm.pending_frames[5] = {clock.now(), {0, 0, 300, 200}, true};
    Script s(clock, {{250ms, [] { mac::sim::set_left_button(false); }}, {1s, Script::Close{}}});
    play(s);
    ASSERT_GE(s.calls.size(), 3u);
    EXPECT_EQ(s.calls[0].second, s.start() + 200ms);
    EXPECT_EQ(s.calls[1].second, s.start() + 300ms);  // held: again 100 ms later
    EXPECT_TRUE(wm.pending_frames.empty());
    EXPECT_EQ(wm.dragged_at.at(5), s.start() + 300ms);
}

TEST_F(EngineLoop, LearnReSolveIsCappedAndWaitsOutAPause) {
    // Paused: the deadline passes with nothing done, not even the cap line.
    wm::PAUSED = true;
    // Already at the cap, so without the pause this deadline would log the cap line.
    wm.resolve_passes = 2;
    wm.fresh_learned = {3};
    wm.resolve_at = clock.now() + 150ms;
    Script paused(clock, {{200ms, Script::Close{}}});
    play(paused);
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_FALSE(wm.resolve_at);
    // The windows are kept through the pause, although the deadline that would have re-solved them
    // is gone.
    EXPECT_THAT(wm.fresh_learned, ElementsAre(3u));
    wm::PAUSED = false;

    // A workspace that fits stops before its first window and only settles;
    // the record starts when the deadline was armed.
    wm.resolve_passes = 0;
    testmodel::fill(wm.model, 1, {1, 2});
    wm.fresh_learned = {1, 2};
    wm.resolve_at = clock.now() + 150ms;
    // Long enough for the timing line to be written: buffered at about 150 ms, it reaches the file
    // a second later, well before 2 s.
    Script fits(clock, {{2s, Script::Close{}}});
    play(fits);
    // The pass counts towards the cap even though it moved no window.
    EXPECT_EQ(wm.resolve_passes, 1u);
    EXPECT_THAT(wm.fresh_learned, IsEmpty());
    EXPECT_THAT(wm.model.log, ::testing::Not(::testing::Contains(::testing::HasSubstr("re-placed"))));
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].starts_with("perf kind=learn_settle model_ms=150.00 ")) << got[0];
}

}  // namespace
