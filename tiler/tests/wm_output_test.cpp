// Engine output: op batches, dispatch, the per-application writers and what
// they report, on the simulated desktop with the manual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sys/stat.h>

#include "app/app.hpp"
#include "core/park.hpp"
#include "smooth.hpp"
#include "snappy.hpp"
#include "core/state.hpp"
#include "intent.hpp"
#include "sys/ax.hpp"
#include "sys/cg.hpp"
#include "wm/discovery.hpp"
#include "wm/files.hpp"
#include "wm/jobs.hpp"
#include "wm/restore.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
using model::Op;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Not;
using ::testing::StartsWith;
namespace sim = mac::sim;
using K = Op::Kind;

// ---- pure rules ------------------------------------------------------------------

std::vector<Op> kept(std::vector<Op> ops) {
    std::vector<std::pair<Op, int>> pairs;
    for (const Op& o : ops) pairs.emplace_back(o, 0);
    std::vector<Op> out;
    for (const auto& p : smooth::coalesce(pairs)) out.push_back(p.first);
    return out;
}

TEST(Coalesce, DropsOnlyWhatALaterOpMakesPointless) {
    const model::Rect a{0, 0, 10, 10}, b{5, 5, 10, 10};
    struct Case {
        std::vector<Op> in;
        std::vector<Op> out;
    };
    const std::vector<Case> cases = {
        {{Op::Tile(7, a), Op::Tile(7, b)}, {Op::Tile(7, b)}},
        {{Op::Focus(3), Op::Tile(5, a), Op::Focus(5)}, {Op::Tile(5, a), Op::Focus(5)}},
        {{Op::Tile(5, a), Op::Clamp(5), Op::Focus(5)}, {Op::Tile(5, a), Op::Clamp(5), Op::Focus(5)}},
        {{Op::Clamp(5), Op::Place(5, a)}, {Op::Place(5, a)}},
        {{Op::Park(7), Op::Unpark(7)}, {Op::Park(7), Op::Unpark(7)}},
        {{Op::Unpark(7), Op::Park(7)}, {Op::Park(7)}},
        {{Op::Park(7), Op::Tile(7, a), Op::Unpark(7)}, {Op::Park(7), Op::Unpark(7)}},
        {{Op::Tile(1, a), Op::Tile(2, b)}, {Op::Tile(1, a), Op::Tile(2, b)}},
    };
    for (const Case& c : cases) EXPECT_EQ(kept(c.in), c.out);
}

// Ops taken out as they are queued leave the flush's coalescing as it was:
// random queues, cut into batches at random, each batch trimmed after it
// arrives, keep what coalescing the whole queue keeps, in its order.
TEST(Coalesce, TakingOutEarlyKeepsWhatTheFlushKeeps) {
    const model::Rect a{0, 0, 10, 10}, b{5, 5, 10, 10};
    std::mt19937 rng(43);
    auto op = [&]() {
        const auto w = static_cast<model::WinId>(1 + rng() % 3);
        switch (rng() % 7) {
            case 0: return Op::Focus(w);
            case 1: return Op::Clamp(w);
            case 2: return Op::Park(w);
            case 3: return Op::Unpark(w);
            case 4: return Op::Place(w, a);
            default: return Op::Tile(w, rng() % 2 ? a : b);
        }
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::pair<Op, int>> whole, queue;
        std::size_t dropped = 0;
        const int batches = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < batches; ++k) {
            const int n = static_cast<int>(rng() % 5);
            for (int i = 0; i < n; ++i) {
                const Op o = op();
                whole.emplace_back(o, static_cast<int>(whole.size()));
                queue.emplace_back(o, static_cast<int>(whole.size()) - 1);
            }
            dropped += smooth::drop_superseded(queue);
        }
        const auto want = smooth::coalesce(whole);
        ASSERT_EQ(smooth::coalesce(queue), want) << "round " << round;
        EXPECT_EQ(queue.size() + dropped, whole.size());
    }
}

TEST(Plan, WritesOnlyWhatDiffers) {
    const model::Rect t{100, 100, 400, 300};
    using S = smooth::Step;
    EXPECT_TRUE(smooth::plan(t, {100.5, 99.5, 400.5, 300}).empty());
    EXPECT_THAT(smooth::plan(t, {110, 100, 400, 300}), ElementsAre(S::Pos));
    EXPECT_THAT(smooth::plan(t, {100, 100, 401, 300}), ElementsAre(S::Size));
    EXPECT_THAT(smooth::plan(t, {0, 0, 1, 1}), ElementsAre(S::Size, S::Pos, S::Size));
}

TEST(WriteTimes, UnknownFirstThenSlowestFirst) {
    const smooth::WriteTimes t{{1, 12.0}, {3, 30.0}};
    EXPECT_THAT(smooth::by_write_times({1, 2, 3}, t), ElementsAre(2, 3, 1));
    EXPECT_THAT(smooth::by_write_times({4, 2}, t), ElementsAre(4, 2));
}

// ---- the engine and its writers on the stand-in ---------------------------------------

TEST_F(Output, TwoPassesInOneBatchLogTheCoalescingAndNumberEveryOp) {
    const pid_t p = app("Ed");
    const auto a = win(p, cg({100, 100, 400, 300}));
    w.run({Op::Tile(a, {0, 0, 700, 900})});
    w.run({Op::Tile(a, {0, 0, 720, 900}), Op::Tile(999, {0, 0, 1, 1})});
    w.flush("16 ms");
    finish();
    EXPECT_THAT(lines(), Contains("debug coalesce (16 ms): 2 event(s), 3 op(s) -> 2 op(s) (1 superseded op(s) dropped)"));
    // The window without an element took a number too.
    EXPECT_EQ(w.job_seq, 2u);
    EXPECT_TRUE(w.border_writes.contains(a));
    EXPECT_FALSE(w.border_writes.contains(999));
    EXPECT_EQ(rect(sim::frame(a)), (model::Rect{0, 0, 720, 900}));
}

TEST_F(Output, NothingGoesOutWhilePaused) {
    const pid_t p = app("Ed");
    const auto a = win(p, cg({100, 100, 400, 300}));
    wm::PAUSED = true;
    go({Op::Tile(a, {0, 0, 720, 900})});
    EXPECT_EQ(w.job_seq, 0u);
    EXPECT_TRUE(w.workers.empty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(Output, EachWriteBehaviourGivesItsOutcome) {
    const pid_t p = app("Ed");
    const model::Rect tile{0, 0, 600, 900};
    // Exact.
    const auto exact = win(p, cg({100, 100, 400, 300}));
    go({Op::Tile(exact, tile)});
    finish();
    auto cmds = sent();
    auto rb = sent_of<Cmd::ReadBack>(cmds);
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_TRUE(rb[0].settled && rb[0].read && rb[0].not_park);
    EXPECT_EQ(rb[0].frame, tile);
    EXPECT_EQ(rb[0].tile, tile);
    EXPECT_THAT(lines(), Contains("debug tile window " + std::to_string(exact) +
                                  ": target 0,0 600x900 -> actual 0,0 600x900 (off 0.0 pt)"));

    // Clamping to a minimum 50 pt wider than the tile: learned.
    const auto wide = win(p, cg({100, 100, 400, 300}));
    sim::edit(wide, [](sim::Window& x) { x.min_size = CGSize{650, 100}; });
    go({Op::Tile(wide, tile)});
    finish();
    auto learned = sent_of<Cmd::MinLearned>(sent());
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0].w, 650);
    EXPECT_EQ(learned[0].h, 0);
    EXPECT_EQ(learned[0].screen_key, "Main 1440x900");

    // Vanishing after its first write.
    const auto gone = win(p, cg({100, 100, 400, 300}), {.vanish_after_writes = 1});
    go({Op::Tile(gone, tile)});
    finish();
    rb = sent_of<Cmd::ReadBack>(sent());
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_FALSE(rb[0].settled || rb[0].read);
    EXPECT_THAT(lines(), Contains("debug tile window " + std::to_string(gone) +
                                  ": target 0,0 600x900 -> actual unreadable (retried after 150 ms, still unreadable)"));

    // Moving itself past the right edge: brought back inside.
    const auto mover = win(p, cg({100, 100, 400, 300}), {.adjust = [](CGRect, CGRect l) {
                                                              l.origin.x = 1440 - l.size.width + 30;
                                                              return l;
                                                          }});
    go({Op::Place(mover, {1040, 100, 400, 300})});
    finish();
    EXPECT_THAT(lines(), Contains(HasSubstr("window " + std::to_string(mover) +
                                            ": frame Rect { x: 1070.0, y: 100.0, w: 400.0, h: 300.0 } not inside the "
                                            "visible frame")));
}

// A window dragged by hand: no ring while it moves, none while the frame it is
// put back to is on its way to it, then the ring around that frame.
TEST_F(Output, AfterAHandDragTheRingWaitsForTheWindowsFrame) {
    const pid_t p = app("Ed");
    const auto a = win(p, cg({100, 100, 400, 300}));
    w.ring_width = 4;
    w.started = true;
    Cmd::WindowAppeared appeared;
    appeared.win = a;
    appeared.pid = p;
    appeared.ax = w.ax.at(a);
    appeared.frame = {100, 100, 400, 300};
    appeared.standard = true;
    appeared.focused = true;
    w.handle(appeared);
    w.flush("test");
    finish();
    for (const Cmd& c : sent()) w.handle(c);
    const model::Rect tile = *w.model.tile_of(a);
    auto ring = [&] {
        std::optional<model::Rect> out;
        for (auto& r : snappy::take_all())
            if (auto* b = std::get_if<snappy::UiReq::Border>(&r.v))
                out = b->placement ? b->placement->frame : model::Rect{};
        return out;
    };
    auto step = [&] {
        w.fire_timers();
        w.after();
        return lines().back();
    };
    step();
    EXPECT_EQ(ring(), (model::Rect{tile.x - 4, tile.y - 4, tile.w + 8, tile.h + 8}));

    // Later, dropped off its tile: the engine puts it back, slowly.
    clock.advance(1s);
    const model::Rect dropped{tile.x + 120, tile.y + 40, tile.w - 100, tile.h - 100};
    sim::set_left_button(true);
    sim::edit(a, [&](sim::Window& x) { x.frame = cg(dropped); });
    w.handle(Cmd::WindowMoved{a, {dropped.x, dropped.y}, {dropped.w, dropped.h}, false, true});
    EXPECT_THAT(step(), StartsWith("debug focus border hidden: the window is being dragged or resized by hand (B-017) "
                                   "(shown "));
    sim::set_left_button(false);
    app::on_mouse(dropped.x + 80, dropped.y + 12, 0, true, true);  // the tap's record of it
    sim::set_latency(p, 100ms);
    clock.advance(wm::FRAME_QUIET);
    const std::string waiting =
        "debug focus border hidden: waiting for the window's frame after a drag or resize (B-017)";
    EXPECT_EQ(step(), waiting);
    clock.advance(wm::FLUSH_DELAY);
    step();  // handed to the writer
    ASSERT_TRUE(clock.run_for(20ms));
    step();
    EXPECT_EQ(ring(), model::Rect{}) << "no ring around the dropped frame";
    EXPECT_EQ(lines().back(), waiting);

    finish();
    for (const Cmd& c : sent()) w.handle(c);
    EXPECT_THAT(step(), StartsWith(fmt::format("debug focus border: window {} from placed", a)));
    EXPECT_EQ(ring(), (model::Rect{tile.x - 4, tile.y - 4, tile.w + 8, tile.h + 8}));
}

// Another hand (the user with the button up, another program) moves a window
// between its write and its check, to a frame wider and shorter than its
// tile: the check takes nothing of it for the application's answer. It does
// not write the window again, centre or clamp it from there, or learn from
// it; the engine hears of the move as of any other, and the window stays.
TEST_F(Output, AWindowMovedBeforeItsCheckIsLeftWhereItWasMoved) {
    const pid_t p = app("Ed");
    const auto a = win(p, cg({100, 100, 400, 300}));
    const auto b = win(p, cg({500, 100, 400, 300}));
    // About 11 messages of 20 ms before the first check: a's writes are done
    // by about 120 ms, b's by about 220 ms.
    sim::set_latency(p, 20ms);
    const CGRect moved{{300, 200}, {1000, 400}};
    sim::schedule_frame(a, 170ms, moved);
    go({Op::Tile(a, {720, 0, 720, 900}), Op::Tile(b, {0, 0, 720, 900})});
    finish();
    EXPECT_EQ(rect(sim::frame(a)), rect(moved));
    EXPECT_EQ(rect(sim::frame(b)), (model::Rect{0, 0, 720, 900}));
    EXPECT_THAT(lines(), Contains(HasSubstr(fmt::format("debug verify window {} tile (seq 1): moved by another hand "
                                                        "to 300,200 1000x400 before its check",
                                                        a))));
    const std::vector<Cmd> cmds = sent();
    bool told = false;
    for (const auto& m : sent_of<Cmd::WindowMoved>(cmds))
        told = told || (m.win == a && m.pos == std::pair{300.0, 200.0} && m.size == std::pair{1000.0, 400.0});
    EXPECT_TRUE(told) << "the engine hears of the move";
    for (const auto& r : sent_of<Cmd::ReadBack>(cmds)) {
        if (r.win != a) continue;
        EXPECT_FALSE(r.tile || r.settled) << "nothing of it is the tile's answer";
    }
    EXPECT_TRUE(sent_of<Cmd::MinLearned>(cmds).empty());
    EXPECT_TRUE(sent_of<Cmd::StaysSmaller>(cmds).empty());
}

// What a writer reads back teaches sizes only through a tile: a placed
// frame is the program's own choice, not the application's limit.
TEST_F(Output, OnlyATilesReadBackLowersALearnedMinimum) {
    const pid_t p = app("Ed");
    const std::string key = "Main 1440x900";
    struct Case {
        Op::Kind kind;
        bool lowered;
    };
    for (const Case& c : {Case{K::Place, false}, Case{K::Tile, true}}) {
        w.min_sizes.per_screen_mut("Ed").insert_or_assign(key, minsize::ScreenMin{600, 500, "2000-01-01"});
        const auto a = win(p, cg({100, 100, 700, 600}));
        w.bundle_keys[a] = "Ed";
        const model::Rect small{100, 100, 400, 300};
        go({c.kind == K::Tile ? Op::Tile(a, small) : Op::Place(a, small)});
        finish();
        for (const Cmd& cmd : sent()) w.handle(cmd);
        EXPECT_EQ(w.min_sizes.get("Ed", key), (c.lowered ? std::pair{400.0, 300.0} : std::pair{600.0, 500.0}))
            << (c.kind == K::Tile ? "tile" : "place");
    }
}

// A probe's answer is told against the minimum it tested, then stands.
TEST_F(Output, AProbeReportsTheMinimumItTested) {
    const pid_t p = app("Ed");
    const std::string key = "Main 1440x900";
    const auto a = win(p, cg({100, 100, 700, 600}));
    w.bundle_keys[a] = "Ed";
    w.model.windows.insert_or_assign(a, testmodel::window(1));
    w.model.place(1, a, false);
    w.min_sizes.per_screen_mut("Ed").insert_or_assign(key, minsize::ScreenMin{600, 500, "2000-01-01"});
    w.model.probes = {model::Probe{"insertion", 400, a, false}};
    w.run({});
    w.flush("16 ms");
    finish();
    for (const Cmd& cmd : sent()) w.handle(cmd);
    const model::Rect got = rect(sim::frame(a));
    ASSERT_EQ(got.w, 400);
    EXPECT_THAT(lines(), Contains(fmt::format("min re-measured: width for Ed: 600 -> 400 (window {} accepted 400x{:.0f})",
                                              a, got.h)));
    EXPECT_THAT(lines(), Not(Contains(HasSubstr("lowered"))));
    EXPECT_EQ(w.min_sizes.get("Ed", key), (std::pair{400.0, 500.0}));
}

TEST_F(Output, AHungApplicationDelaysOnlyItsOwnWindows) {
    const pid_t slow = app("Hung");
    const pid_t fast = app("Quick");
    const auto h = win(slow, cg({100, 100, 400, 300}));
    const auto q1 = win(fast, cg({100, 100, 400, 300}));
    const auto q2 = win(fast, cg({200, 200, 400, 300}));
    sim::hang(slow);
    go({Op::Tile(h, {0, 0, 480, 900}), Op::Tile(q1, {480, 0, 480, 900}), Op::Tile(q2, {960, 0, 480, 900})});
    ASSERT_TRUE(clock.run_for(1ms));
    // The other application's windows are written while the hung one's first call still waits.
    EXPECT_EQ(rect(sim::frame(q1)), (model::Rect{480, 0, 480, 900}));
    EXPECT_EQ(rect(sim::frame(q2)), (model::Rect{960, 0, 480, 900}));
    EXPECT_EQ(w.workers.at(slow).pending->load(), 1u);
    EXPECT_EQ(w.workers.at(fast).pending->load(), 0u);
    finish();
}

// The windows one pass of discovery reports focused.
class FocusOutput : public Output {
protected:
    std::vector<std::optional<model::WinId>> focus_reported(wm::Discovery& d) {
        d.pass(false);
        std::vector<std::optional<model::WinId>> out;
        for (const auto& f : sent_of<Cmd::FocusFollowed>(sent())) out.push_back(f.win);
        return out;
    }
};

// The program focuses another application's window and the user takes the
// focus straight back before discovery looks: the focus it reads is the one
// it read last, and still news.
TEST_F(FocusOutput, AFocusTakenBackBeforeDiscoveryLooksIsReported) {
    app::status_item();  // the workspace watcher hears the activations
    const pid_t notes = app("Notes");
    const pid_t terminal = app("Terminal");
    const auto n = win(notes, cg({100, 100, 400, 300}));
    const auto t = win(terminal, cg({600, 100, 400, 300}));
    sim::focus(notes, n);
    wm::Discovery d;
    EXPECT_THAT(focus_reported(d), ElementsAre(n));
    go({Op::Focus(t)});
    finish();
    ASSERT_EQ(sim::frontmost(), terminal);
    sim::focus(notes, n);
    EXPECT_THAT(focus_reported(d), ElementsAre(n));
    EXPECT_THAT(focus_reported(d), ElementsAre()) << "reported once";
}

// A cmd-tab to the application in front changes no focus, as when the
// program's focus request to another application has not been carried out:
// the window read after it is news all the same, once.
TEST_F(FocusOutput, AnAppSwitchOfTheUsersToTheApplicationInFrontIsReported) {
    const pid_t notes = app("Notes");
    const auto n = win(notes, cg({100, 100, 400, 300}));
    sim::focus(notes, n);
    wm::Discovery d;
    EXPECT_THAT(focus_reported(d), ElementsAre(n));
    EXPECT_THAT(focus_reported(d), ElementsAre()) << "no news";
    intent::on_key_down(intent::kCommandFlag, intent::kKeyTab, clock.now());
    intent::on_flags_changed(0, clock.now());
    ASSERT_TRUE(intent::TRACKER.copy().gesture);
    EXPECT_THAT(focus_reported(d), ElementsAre(n));
    EXPECT_THAT(focus_reported(d), ElementsAre()) << "reported once";
}

// macOS moves the focus once a park has taken effect. Parked by a slow
// application, the window is focused by macOS well after the park was sent
// and soon after it landed: that is macOS's move, not the user's.
TEST_F(Output, MacOSFocusingAWindowSoonAfterItsSlowParkLandedIsNotFollowed) {
    app::status_item();  // the workspace watcher hears the activations
    wm::set_tmp_dir(dir / "tmp");
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    const pid_t notes = app("Notes");
    const pid_t terminal = app("Terminal");
    const auto n = win(notes, cg({100, 100, 400, 300}));
    const auto t = win(terminal, cg({600, 100, 400, 300}));
    w.handle(appeared(n, notes));
    w.handle(appeared(t, terminal));
    w.model.set_focus(t);
    w.model.move_to(2);
    w.flush("discovery");
    finish();
    wm::Discovery d;
    const auto discover = [&] {
        d.pass(false);
        for (const Cmd::FocusFollowed& f : sent_of<Cmd::FocusFollowed>(sent())) w.handle(f);
    };
    sim::focus(notes, n);
    discover();
    ASSERT_EQ(w.model.focused, n);

    sim::set_latency(notes, 600ms, sim::Op::Write);
    const Instant sent_at = clock.now();
    w.handle(Cmd::Key{hotkeys::Action::workspace(2), clock.now()});
    w.flush("key");
    finish();
    for (const Cmd& c : sent()) w.handle(c);
    sim::set_latency(notes, {}, sim::Op::Write);
    ASSERT_GT(sim::frame(n).origin.x, 1400) << "parked";
    ASSERT_EQ(sim::frontmost(), terminal);
    ASSERT_LT(clock.now(), sent_at + 1600ms);
    ASSERT_TRUE(clock.run_for(sent_at + 1600ms - clock.now()));
    sim::focus(notes, n);
    discover();
    EXPECT_EQ(w.model.current, 2);
    EXPECT_THAT(w.model.log, Contains(fmt::format("follow focus: window {} (workspace 1): focus moved by macOS after "
                                                  "parking; not followed; re-focused window {} (top tile of "
                                                  "workspace 2)",
                                                  n, t)));
    wm::set_tmp_dir({});
}

// The application carries a timed-out focus request out when it answers
// again; its writer tells the engine when that is, asking it seldom meanwhile.
TEST_F(Output, AnApplicationThatLeftAFocusRequestUnansweredIsHeardAnsweringAgain) {
    const pid_t p = app("Hung");
    const auto f = win(p, cg({100, 100, 400, 300}));
    sim::hang(p);
    sim::log_calls(true);
    go({Op::Focus(f)});
    finish();
    ASSERT_TRUE(clock.run_for(60s));
    auto cmds = sent();
    EXPECT_EQ(sent_of<Cmd::FocusUnanswered>(cmds).size(), 1u);
    EXPECT_TRUE(sent_of<Cmd::AnswersAgain>(cmds).empty());
    const auto calls = sim::calls();
    EXPECT_LT(std::count_if(calls.begin(), calls.end(), [&](const sim::Call& c) { return c.target.pid == p; }), 30)
        << "a hung application's queue is not flooded";
    sim::log_calls(false);

    const Instant back = clock.now();
    sim::recover(p);
    ASSERT_TRUE(clock.run_for(5s));
    cmds = sent();
    const auto again = sent_of<Cmd::AnswersAgain>(cmds);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].pid, p);
    EXPECT_GE(again[0].at, back);
    // Answered: nothing more is asked.
    sim::log_calls(true);
    ASSERT_TRUE(clock.run_for(30s));
    EXPECT_TRUE(sim::calls().empty());
    sim::log_calls(false);
}

// Another request to the application leaves the one it left unanswered
// owed: it carries both out, in the order sent.
TEST_F(Output, AFocusRequestLeftUnansweredIsStillOwedWhenAnotherGoesToItsApplication) {
    const pid_t p = app("Hung");
    const auto f = win(p, cg({100, 100, 400, 300}));
    const auto g = win(p, cg({200, 200, 400, 300}));
    sim::hang(p);
    go({Op::Focus(f)});
    finish();
    for (const Cmd::FocusUnanswered& u : sent_of<Cmd::FocusUnanswered>(sent())) w.handle(u);
    ASSERT_TRUE(w.focus_unanswered.contains(f));
    go({Op::Focus(g)});
    finish();
    for (const Cmd::FocusUnanswered& u : sent_of<Cmd::FocusUnanswered>(sent())) w.handle(u);
    EXPECT_TRUE(w.focus_unanswered.contains(f));
    EXPECT_TRUE(w.focus_unanswered.contains(g));
    EXPECT_LT(w.focus_unanswered.at(f).order, w.focus_unanswered.at(g).order);
    sim::recover(p);
}

// The asking keeps its own time: batches that keep the writer busy, as a
// user moving windows about does, do not put it off.
TEST_F(Output, AnApplicationIsHeardAnsweringAgainWhileItsWriterIsKeptBusy) {
    const pid_t p = app("Hung");
    const auto f = win(p, cg({100, 100, 400, 300}));
    sim::hang(p);
    go({Op::Focus(f)});
    finish();
    ASSERT_TRUE(clock.run_for(60s));
    ASSERT_EQ(sent_of<Cmd::FocusUnanswered>(sent()).size(), 1u);

    const Instant back = clock.now();
    sim::recover(p);
    std::vector<Cmd::AnswersAgain> again;
    for (int i = 0; i < 60 && again.empty(); ++i) {
        go({Op::Tile(f, i % 2 ? model::Rect{0, 0, 720, 900} : model::Rect{720, 0, 720, 900})});
        finish();
        ASSERT_TRUE(clock.run_for(100ms));
        again = sent_of<Cmd::AnswersAgain>(sent());
    }
    ASSERT_EQ(again.size(), 1u) << "not heard within the longest pause between two askings";
    EXPECT_EQ(again[0].pid, p);
    EXPECT_LE(again[0].at - back, 4500ms);
}

TEST_F(Output, AJobReplacedBeforeItsTurnIsSkipped) {
    const pid_t p = app("Slow");
    const auto a = win(p, cg({100, 100, 400, 300}));
    const auto b = win(p, cg({200, 200, 400, 300}));
    sim::set_latency(p, 20ms);
    w.perf_begin("key", clock.now());
    go({Op::Tile(a, {0, 0, 720, 900}), Op::Tile(b, {720, 0, 720, 900})});
    const std::uint64_t old = w.job_seq;
    w.action.reset();
    go({Op::Tile(b, {720, 0, 720, 450})});
    finish();
    EXPECT_THAT(lines(), Contains("debug job superseded: window " + std::to_string(b) + " tile (seq " +
                                  std::to_string(old) + ") replaced by a newer layout before it was written; skipped"));
    EXPECT_EQ(rect(sim::frame(b)), (model::Rect{720, 0, 720, 450}));
    const auto done = sent_of<Cmd::BatchDone>(sent());
    EXPECT_TRUE(std::any_of(done.begin(), done.end(), [](const Cmd::BatchDone& d) { return d.writes_us.empty(); }));
}

TEST_F(Output, ParksWaitForTheFocusWriteAndAreSkippedWhenReplacedMeanwhile) {
    w.park_wait_for_focus = true;
    const pid_t slow = app("Hung");
    const pid_t other = app("Other");
    const auto f = win(slow, cg({100, 100, 400, 300}));
    const auto pk = win(other, cg({200, 200, 400, 300}));
    const auto pk2 = win(other, cg({300, 300, 400, 300}));
    sim::hang(slow);
    go({Op::Focus(f), Op::Park(pk), Op::Park(pk2)});
    ASSERT_TRUE(clock.run_for(100ms));
    // A newer layout for the first parked window while it waits at the gate.
    go({Op::Tile(pk, {0, 0, 720, 900})});
    finish();
    const auto l = lines();
    for (auto id : {pk, pk2})
        EXPECT_THAT(l, Contains("park of window " + std::to_string(id) +
                                ": focus write not issued within 200 ms; parking anyway"));
    EXPECT_THAT(l, Contains(HasSubstr("debug job superseded: window " + std::to_string(pk) + " side-park")));
    for (const sim::Write& x : sim::writes()) {
        if (x.target.node == pk && x.attribute == "AXPosition") {
            EXPECT_NE(std::get<sim::Box>(x.value.v).v[0], 1439) << "the replaced park was written";
        }
    }
    EXPECT_EQ(sim::frame(pk2).origin.x, 1439);
    EXPECT_EQ(rect(sim::frame(pk)), (model::Rect{0, 0, 720, 900}));
    EXPECT_TRUE(w.parked.contains(pk));
}

TEST_F(Output, WithoutTheSettingNoJobWaits) {
    const pid_t slow = app("Hung");
    const pid_t other = app("Other");
    const auto f = win(slow, cg({100, 100, 400, 300}));
    const auto pk = win(other, cg({200, 200, 400, 300}));
    sim::hang(slow);
    go({Op::Focus(f), Op::Park(pk)});
    ASSERT_TRUE(clock.run_for(1ms));
    EXPECT_EQ(sim::frame(pk).origin.x, 1439);
    finish();
    EXPECT_THAT(lines(), Not(Contains(HasSubstr("focus write not issued"))));
}

TEST_F(Output, AFullScreenWindowIsLeftAlone) {
    const pid_t p = app("Film");
    const auto a = win(p, cg({0, 0, 1440, 900}), {}, true);
    go({Op::Tile(a, {0, 0, 720, 900})});
    finish();
    EXPECT_THAT(lines(), Contains("skip window " + std::to_string(a) + ": full screen (job dropped)"));
    EXPECT_TRUE(wm::full_seen(a));
    EXPECT_EQ(sent_of<Cmd::FullScreen>(sent()).size(), 1u);
    EXPECT_FALSE(wm::own_recent(a));
}

TEST_F(Output, TheEnhancedInterfaceIsOffForABatchAndBackAfter) {
    const pid_t p = app("Docs");
    sim::set_attr(sim::app(p), "AXEnhancedUserInterface", sim::boolean(true));
    const auto a = win(p, cg({100, 100, 400, 300}));
    const auto b = win(p, cg({200, 200, 400, 300}));
    go({Op::Tile(a, {0, 0, 720, 900}), Op::Tile(b, {720, 0, 720, 900}), Op::Focus(a)});
    finish();
    const auto l = lines();
    const std::string who = "pid " + std::to_string(p) + " (Docs)";
    EXPECT_THAT(l, Contains("eui: " + who +
                            ": AXEnhancedUserInterface is true; set false around each batch of window writes and back "
                            "to true after"));
    EXPECT_THAT(l, Contains(HasSubstr("debug eui " + who +
                                      ": AXEnhancedUserInterface true -> false for a batch of 3 job(s), restored")));
    const auto now = sim::attr(sim::app(p), "AXEnhancedUserInterface").value;
    ASSERT_TRUE(now && std::holds_alternative<bool>(now->v));
    EXPECT_TRUE(std::get<bool>(now->v));
    EXPECT_TRUE(smooth::eui_book().book.switched_off.empty());
}

TEST_F(Output, AQuitApplicationsWorkerEndsAndItsBookIsForgotten) {
    const pid_t p = app("Ed");
    const auto a = win(p, cg({100, 100, 400, 300}));
    w.bundle_keys[a] = "com.example.ed";
    go({Op::Tile(a, {0, 0, 720, 900})});
    finish();
    w.app_quit(p, "terminated");
    ASSERT_TRUE(clock.run_until_left()) << "the writer did not end";
    const auto l = lines();
    EXPECT_THAT(l, Contains("debug app quit: pid " + std::to_string(p) +
                            " (Ed) terminated: its AX worker stops after its queued jobs"));
    EXPECT_THAT(l, Contains("debug worker ended: pid " + std::to_string(p) +
                            " (Ed) quit; cached AX state dropped; 0 worker thread(s) left"));
    EXPECT_EQ(w.model.quit_apps.at(p).first, "com.example.ed");

    // A process whose worker was lost still has its book forgotten at its quit.
    const pid_t q = app("Gone");
    {
        auto& b = smooth::eui_book();
        b.book.state[q] = smooth::Eui::Toggle;
        b.book.switched_off.insert(q);
    }
    w.app_quit(q, "terminated");
    EXPECT_FALSE(smooth::eui_book().book.state.contains(q));
    EXPECT_THAT(lines(), Contains("debug app quit: pid " + std::to_string(q) + " (Gone) terminated: no AX worker"));
}

// A process whose executable could not be read is named "pid N" in the
// engine's lines, while its writer and its parked record carry no name; the
// restore brings the window back by its window and process all the same.
TEST_F(Output, AParkOfAnUnnamedProcessIsRecordedAndWrittenWithoutANameAndComesBack) {
    wm::set_tmp_dir(dir / "tmp");
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    const pid_t p = sim::add_app("Secretive");
    sim::set_path_readable(p, false);
    const auto a = win(p, cg({100, 100, 400, 300}));
    Cmd::WindowAppeared c;
    c.win = a;
    c.pid = p;
    c.frame = {100, 100, 400, 300};
    c.title = "Keys";
    c.standard = true;
    c.ax = w.ax.at(a);
    w.ax.erase(a);
    w.pids.erase(a);
    w.handle(std::move(c));
    go({Op::Park(a), Op::Park(999)});
    finish();
    EXPECT_THAT(lines(), Contains(fmt::format("park: {} (pid {}), 999 (?)", a, p)));
    EXPECT_THAT(lines(), Contains(fmt::format("debug eui pid {} (): AXEnhancedUserInterface not supported; never touched", p)));
    const auto recs = wm::read_parked().windows;
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].exe, "");
    ASSERT_GT(sim::frame(a).origin.x, 1400);

    // Until its time is past the park may still land: the restore would wait.
    ASSERT_TRUE(clock.run_for(500ms));
    EXPECT_EQ(wm::restore_records(wm::read_parked(), "quit"), 1u);
    EXPECT_EQ(rect(sim::frame(a)), recs[0].home);
    EXPECT_TRUE(wm::read_parked().windows.empty());
    wm::set_tmp_dir({});
}

// The start-up's pass meets its windows batch by batch, each of them new: its
// first move names, before it goes out, every window the window server shows
// within reach, so that a later batch writes no file, and state.json, which
// keeps the saved layout until the start-up has taken it up, is not written.
// Once state.json names the windows, moved.json goes.
TEST_F(Output, TheStartUpsPassNamesItsWindowsOnceBeforeTheirFirstMoves) {
    wm::set_tmp_dir(dir / "tmp");
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    const fs::path moved = dir / "tmp" / "moved.json";
    const pid_t ed = app("Ed");
    const pid_t calc = app("Calc");
    const auto a = win(ed, cg({100, 100, 400, 300}));
    const auto b = win(calc, cg({600, 100, 400, 300}));
    win(calc, cg({-2000, 100, 400, 300}));  // out of every user's reach: not named
    w.handle(Cmd::WindowList{sys::cg_windows().value()});
    const auto appear = [&](model::WinId id, pid_t pid) {
        w.handle(appeared(id, pid));
        w.flush("discovery");
        w.after();
        finish();
    };
    const auto ids = [] {
        std::set<model::WinId> out;
        for (const state::SavedWin& s : wm::read_moved()) out.insert(s.id);
        return out;
    };
    appear(a, ed);
    EXPECT_EQ(ids(), (std::set<model::WinId>{a, b}));
    struct stat first {};
    ASSERT_EQ(::stat(moved.c_str(), &first), 0);
    appear(b, calc);
    EXPECT_NE(rect(sim::frame(b)), (model::Rect{600, 100, 400, 300})) << "b was not moved";
    struct stat second {};
    ASSERT_EQ(::stat(moved.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino) << "moved.json written again";
    EXPECT_FALSE(fs::exists(dir / "tmp" / "state.json"));

    w.start_up();
    w.after();
    finish();
    ASSERT_TRUE(clock.run_for(600ms));
    w.fire_timers();
    ASSERT_TRUE(fs::exists(dir / "tmp" / "state.json"));
    EXPECT_FALSE(fs::exists(moved));
    wm::set_tmp_dir({});
}

// Parked before any full pass has seen it, a floating window comes back
// where it opened, not to a default place.
TEST_F(Output, AFloatParkedSoonAfterItOpensComesBackWhereItOpened) {
    wm::set_tmp_dir(dir / "tmp");
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    const pid_t p = app("Calc");
    const model::Rect opened{300, 400, 240, 320};
    const auto a = win(p, cg(opened));
    Cmd::WindowAppeared c;
    c.win = a;
    c.pid = p;
    c.frame = opened;
    c.title = "Calc";
    c.float_reason = "dialog";
    c.ax = w.ax.at(a);
    w.handle(std::move(c));
    const auto show = [&](model::Ws ws) {
        w.handle(Cmd::Key{hotkeys::Action::workspace(ws), clock.now()});
        w.flush("16 ms");
        finish();
    };
    show(2);
    ASSERT_GT(sim::frame(a).origin.x, 1400);
    const auto recs = wm::read_parked().windows;
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].home, opened);
    show(1);
    EXPECT_EQ(rect(sim::frame(a)), opened);
    wm::set_tmp_dir({});
}

TEST_F(Output, ABatchForAGoneWorkerIsLostAndTheNextStartsANewOne) {
    const pid_t p = app("Ed");
    const auto a = win(p, cg({100, 100, 400, 300}));
    auto ch = wm::chan::channel<wm::Batch>();
    { auto drop = std::move(ch.second); }
    w.workers.emplace(p, wm::Worker{std::move(ch.first), std::make_shared<std::atomic<std::uint64_t>>(0),
                                    std::make_shared<std::atomic<bool>>(false)});
    go({Op::Tile(a, {0, 0, 720, 900})});
    EXPECT_THAT(lines(), Contains("AX worker for pid " + std::to_string(p) + " is gone; a new one will be started"));
    EXPECT_EQ(wm::BUSY_BATCHES.load(), 0);
    EXPECT_TRUE(w.workers.empty());
    go({Op::Tile(a, {0, 0, 700, 900})});
    finish();
    EXPECT_EQ(rect(sim::frame(a)), (model::Rect{0, 0, 700, 900}));
}

}  // namespace
