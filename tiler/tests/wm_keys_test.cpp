/*
 * Sends hotkeys through handle to an engine with two windows of one app, and checks which window
 * they act on, what is logged and what is queued for the UI. The focus is held twice, tracked in
 * the model and live in the simulated Mac, and the tests pull the two apart to see which one a key
 * follows. UI requests gather in one shared queue that take_all empties, so each look at it shows
 * what came since the last, and a call whose result is dropped just clears it.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "snappy.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
using hotkeys::Action;
using hotkeys::Kind;
using layout::Dir;
using model::Op;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only Tile and Place entries carry a target; with nothing but Park, Focus, Clamp or Unpark there
// is no cue, even for the focused window.
TEST(CueTarget, PicksTheLatestTileOrPlacementOfTheFocusedWindowElseTheLatestOfAny) {
    using K = Op::Kind;
    const model::Rect a{0, 0, 10, 10}, b{10, 0, 10, 10}, c{20, 0, 10, 10};
    using E = std::vector<std::tuple<K, model::WinId, model::Rect>>;
    struct Case {
        E entries;
        std::optional<model::WinId> focused;
        std::optional<std::pair<model::WinId, model::Rect>> want;
    };
    // In the third case window 1 has tiles a and c, and the later c wins although window 2's b
    // lies between them. In the fourth the focused window 9 has no entry, so the latest of any
    // window is used, which is b.
    const Case cases[] = {
        {{}, 1, std::nullopt},
        {{{K::Park, 1, {}}, {K::Focus, 1, {}}, {K::Clamp, 2, {}}, {K::Unpark, 3, {}}}, 1, std::nullopt},
        {{{K::Tile, 1, a}, {K::Tile, 2, b}, {K::Tile, 1, c}, {K::Park, 3, {}}}, 1, std::pair{1u, c}},
        {{{K::Tile, 1, a}, {K::Place, 2, b}, {K::Focus, 1, {}}}, 9, std::pair{2u, b}},
        {{{K::Tile, 1, a}, {K::Place, 2, b}}, std::nullopt, std::pair{2u, b}},
    };
    for (const auto& c : cases) EXPECT_EQ(snappy::cue_target(c.entries, c.focused), c.want);
}

struct WmKeys : Bench {
    wm::Wm wm{testmodel::one_screen()};
    pid_t pid = 0;
    std::vector<model::WinId> ids;

    void SetUp() override {
        Bench::SetUp();
        wm::AWAY_FROM_SPACE = false;
        // Drops requests left in the shared queue by earlier tests.
        snappy::take_all();
        pid = mac::sim::add_app("Notes", "com.example.notes");
        for (int i = 0; i < 2; ++i) {
            mac::sim::Window w;
            w.pid = pid;
            w.frame = CGRect{{100.0 * i, 100}, {300, 300}};
            ids.push_back(mac::sim::add_window(w));
        }
        testmodel::fill(wm.model, 1, ids);
        for (auto id : ids) wm.model.windows.get(id)->pid = pid;
        // The tracked and the live focus start out equal, so a key finds nothing stale unless a
        // test moves one of them.
        wm.model.set_focus(ids[1]);
        mac::sim::focus(pid, ids[1]);
    }
    void TearDown() override {
        wm::AWAY_FROM_SPACE = false;
        snappy::take_all();
        Bench::TearDown();
    }
    // Presses a key at the current manual time, or later by the given offset.
    void key(Action a, clk::Duration at = {}) { wm.handle(Cmd::Key{a, clock.now() + at}); }
    // Empties the queue as it reads, so calling it twice does not return the same requests again.
    std::vector<snappy::UiReq> ui() {
        auto q = snappy::take_all();
        return {q.begin(), q.end()};
    }
};

// The key goes on with the focus it tracks, as when the query fails.
TEST_F(WmKeys, AFrontmostApplicationThatIsNotAnsweringIsNotAskedForItsFocus) {
    namespace sim = mac::sim;
    const auto asked = [&] {
        for (const sim::Call& c : sim::calls())
            if (c.key == "AXFocusedWindow") return true;
        return false;
    };
    // The scripted failure holds for one read, which the next line uses up. That failed read is
    // what marks the app as not answering before the key arrives.
    sim::script(sim::app(pid), "AXTitle", sim::Op::Read, sim::fails(kAXErrorCannotComplete), 1);
    EXPECT_EQ(sys::Ax::app(pid).string("AXTitle"), std::nullopt);
    sim::log_calls(true);
    key(Action::focus(Dir::Left));
    EXPECT_FALSE(asked());
    // The key still works from the tracked focus: left of ids[1] is ids[0].
    EXPECT_EQ(wm.model.focused, ids[0]);

    // A read that succeeds marks the app as answering again, so the next key asks for its focused
    // window once more.
    EXPECT_TRUE(sys::Ax::app(pid).string("AXTitle"));
    sim::log_calls(true);
    key(Action::focus(Dir::Right));
    EXPECT_TRUE(asked());
    sim::log_calls(false);
}

TEST_F(WmKeys, APausedEngineDropsTheKeySilentlyButNamesTheStep) {
    wm::PAUSED = true;
    key(Action::swap(Dir::Left));
    wm::PAUSED = false;
    EXPECT_THAT(lines(), IsEmpty());
    EXPECT_THAT(ui(), IsEmpty());
    EXPECT_TRUE(wm.pending.empty());
    EXPECT_EQ(wm.label, "key Swap(Left)");
}

TEST_F(WmKeys, AnotherSpaceIgnoresLayoutKeysButNotPanicBordersOrHelp) {
    wm::AWAY_FROM_SPACE = true;
    key(Action::workspace(2));
    EXPECT_EQ(wm.model.current, 1);
    for (Kind k : {Kind::Panic, Kind::CycleBorders, Kind::Help}) key(Action::plain(k));
    // Four keys leave a single line: the workspace key is refused, and the other three are not
    // reported as ignored.
    EXPECT_THAT(lines(), ElementsAre("Workspace(2) ignored: on another macOS Space (not the managed one); nothing moved"));
}

TEST_F(WmKeys, AKeyWhileFrozenAsleepWakesTheFreeze) {
    // The freeze is filled in by hand, as if two events had already come in, so the key press
    // counts as the third.
    wm.freeze.first = clock.now();
    wm.freeze.asleep = wm.freeze.locked = true;
    wm.freeze.events = 2;
    // Sets the press apart from the start of the freeze, so the new quiet_since and last cannot be
    // the old times.
    clock.advance(5s);
    key(Action::plain(Kind::Help));
    EXPECT_FALSE(wm.freeze.asleep || wm.freeze.displays_asleep || wm.freeze.locked);
    EXPECT_EQ(wm.freeze.events, 3u);
    EXPECT_EQ(wm.freeze.quiet_since, clock.now());
    EXPECT_EQ(wm.freeze.last, clock.now());
    EXPECT_THAT(lines(), ElementsAre("frozen as asleep or locked, but a key was pressed: treating the Mac as awake and "
                                     "unlocked"));
}

TEST_F(WmKeys, QuickRepeatCountsAltRWithinOneAndAHalfSeconds) {
    struct Step {
        clk::Duration gap;
        std::uint8_t mark;
    };
    // The first alt-r of the process has nothing to repeat.
    const Step steps[] = {{0ms, 0}, {1400ms, 1}, {1500ms, 0}, {1499ms, 1}};
    for (const auto& s : steps) {
        clock.advance(s.gap);
        key(Action::plain(Kind::CycleLayout));
        EXPECT_EQ(wm.quick_repeat, s.mark) << s.gap.count();
    }
}

TEST_F(WmKeys, TheFocusCheckLogsWhenItChangesTheTargetOrSeesNoLiveFocus) {
    mac::sim::focus(pid, ids[0]);  // macOS moved on without telling us
    key(Action::plain(Kind::Rotate));
    EXPECT_EQ(wm.model.focused, ids[0]);
    // With no live focus to go by, the second Rotate falls back to the tracked window, which the
    // first one had moved to ids[0].
    mac::sim::focus(mac::sim::add_app("Finder"));  // no window of its own
    key(Action::plain(Kind::Rotate));
    const auto l = lines();
    ASSERT_EQ(l.size(), 2u) << testing::PrintToString(l);
    EXPECT_EQ(l[0], fmt::format("Rotate: target live focus (tracked focus was stale) (tracked Some({}), live Some({}))",
                                ids[1], ids[0]));
    EXPECT_EQ(l[1], fmt::format("Rotate: target tracked focus (AX gave no focused window) (tracked Some({}), live None)",
                                ids[0]));
}

TEST_F(WmKeys, ASwapIsFlushedAtOnceAndCuesItsDestinationUntilALaterJobIsReadBack) {
    // The outline remembers this number, so read-backs of jobs up to 7 are too old to settle it.
    wm.job_seq = 7;
    key(Action::swap(Dir::Left));
    EXPECT_TRUE(wm.pending.empty());  // no 16 ms wait
    EXPECT_FALSE(wm.cue_capture);
    const auto reqs = ui();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& o = std::get<snappy::UiReq::Outline>(reqs[0].v);
    EXPECT_EQ(o.key, 1u);
    ASSERT_TRUE(wm.outline);
    // The tuple holds the outline's key, the window it is for and the job number at the time of
    // the swap.
    EXPECT_EQ(*wm.outline, std::tuple(std::uint64_t{1}, ids[1], std::uint64_t{7}));

    struct Read {
        model::WinId win;
        std::uint64_t seq;
        bool settles;
    };
    // A read-back settles the outline only for its own window and a later job: 9 belongs to the
    // other window, 7 is not newer, and 8 meets both conditions.
    for (const Read& r : {Read{ids[0], 9, false}, Read{ids[1], 7, false}, Read{ids[1], 8, true}}) {
        Cmd::ReadBack rb;
        rb.win = r.win;
        rb.seq = r.seq;
        wm.handle(rb);
        const auto got = ui();
        EXPECT_EQ(got.size(), r.settles ? 1u : 0u) << r.win << " " << r.seq;
        if (r.settles) {
            EXPECT_EQ(std::get<snappy::UiReq::OutlineSettled>(got[0].v).key, 1u);
        }
    }
    EXPECT_FALSE(wm.outline);
}

TEST_F(WmKeys, NoOutlineWithTheCueOffOrWhenTheFlushWritesNothing) {
    wm.outline_cue = false;
    key(Action::swap(Dir::Left));
    EXPECT_THAT(ui(), IsEmpty());
    EXPECT_FALSE(wm.outline);

    wm.outline_cue = true;
    key(Action::plain(Kind::Help));  // no ops at all
    EXPECT_THAT(ui(), IsEmpty());
    EXPECT_FALSE(wm.outline);
    // Both presses used up a key number although neither drew an outline, so the count tells
    // presses and not outlines.
    EXPECT_EQ(wm.outline_keys, 2u);
}

TEST_F(WmKeys, ATileAlreadyAtItsTargetIsNoCue) {
    key(Action::swap(Dir::Left));
    // Clears away the outline of the swap, so the check below sees just what ResetSplits adds.
    ui();
    // The workers took both frames as their targets.
    for (auto id : ids) wm.tile_targets.insert_or_assign(id, *wm.model.tile_of(id));
    // Makes ids[1] the window a cue would be for, and its tile equals the target recorded above.
    wm.model.set_focus(ids[1]);
    key(Action::plain(Kind::ResetSplits));
    EXPECT_THAT(ui(), IsEmpty());
}

TEST_F(WmKeys, FloatingADialogByHandKeepsItFromBeingTiledLater) {
    // Marks the window as a dialog that floated by itself. Toggling it by hand has to remove the
    // mark, or it could still be tiled later.
    wm.transient.insert(ids[1]);
    key(Action::plain(Kind::ToggleFloat));
    EXPECT_FALSE(wm.transient.contains(ids[1]));
}

TEST_F(WmKeys, TheStepRunDeadlineFollowsAWorkspaceShownOnAnotherDisplay) {
    // A deadline is already running, and the Rotate has to clear it because it is not part of a
    // step run.
    wm.step_run_at = clock.now();
    key(Action::plain(Kind::Rotate));
    EXPECT_FALSE(wm.step_run_at);
    // Says that workspace 2 was shown on display A, which is the state that makes the next focus
    // key set a deadline, 1,000 ms from now.
    wm.model.ws_shown = std::pair{std::string("A"), model::Ws{2}};
    wm.step_run_timeout = 1000ms;
    key(Action::focus(Dir::Right));
    EXPECT_EQ(wm.step_run_at, clock.now() + 1000ms);
}

}  // namespace
