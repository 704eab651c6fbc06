// The check after a write, for an application that carries its writes out
// late: nothing is judged from a frame a write still on its way may replace,
// or from one the user's drag made meanwhile, a write given up is sent again,
// and every write goes through the book.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "platform/sim_ui.hpp"
#include "wm/own_writes.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
using model::Op;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
namespace sim = mac::sim;

class SlowCheck : public Output {
protected:
    // Steps the clock until every batch and every check held is done.
    void settle(clk::Duration limit) {
        const clk::Instant until = clock.now() + limit;
        while (wm::BUSY_BATCHES.load() > 0 && clock.now() < until) ASSERT_TRUE(clock.run_for(10ms));
        ASSERT_EQ(wm::BUSY_BATCHES.load(), 0);
    }
    // The book knows every write each window was sent.
    void all_booked() {
        std::map<CGWindowID, sim::FrameWrites> booked;
        for (const auto& [id, c] : wm::own_write_counts()) booked[id] = {c.pos, c.size};
        EXPECT_EQ(sim::frame_writes(), booked);
    }
};

// Slower than the 2 s a write is awaited: the tile is given up as a write the
// application did not take and sent again; the first lands late, and the
// check finds the window at its tile. From the frame it stood at meanwhile
// nothing is learned, centred or clamped, and nothing says it does not fill
// its tile.
TEST_F(SlowCheck, ASlowApplicationsTileIsSentAgainAndJudgedOnceItLands) {
    const pid_t p = app("Mail");
    const model::Rect tile{724, 33, 708, 859};
    for (const auto lag : {2500ms, 4000ms, 6000ms}) {
        SCOPED_TRACE(testing::Message() << "lag " << lag.count() << " ms");
        const auto a = win(p, cg({300, 300, 500, 300}), {.lag = lag});
        go({Op::Tile(a, tile)});
        settle(20s);
        // Whatever is still on its way lands.
        ASSERT_TRUE(clock.run_for(lag + 1s));
        EXPECT_EQ(rect(sim::frame(a)), tile);
        const std::vector<Cmd> cmds = sent();
        EXPECT_TRUE(sent_of<Cmd::MaxLearned>(cmds).empty());
        EXPECT_TRUE(sent_of<Cmd::StaysSmaller>(cmds).empty());
        EXPECT_TRUE(sent_of<Cmd::MinLearned>(cmds).empty());
        const auto rb = sent_of<Cmd::ReadBack>(cmds);
        ASSERT_FALSE(rb.empty());
        EXPECT_TRUE(rb.back().settled);
        EXPECT_EQ(rb.back().tile, tile);
        for (const auto& r : rb) {
            if (!r.settled) {
                EXPECT_FALSE(r.tile || r.read) << "nothing reported of a frame a write may replace";
            }
        }
        EXPECT_THAT(lines(), Contains(HasSubstr(fmt::format("debug verify window {} tile (seq ", a))));
        EXPECT_THAT(lines(), Contains(HasSubstr("the write was not carried out within 2000 ms of its check")));
        EXPECT_THAT(lines(), Not(Contains(HasSubstr("does not fill its tile"))));
        EXPECT_THAT(lines(), Not(Contains(HasSubstr("not inside the visible frame"))));
        // The tile, then once more: each a size, a position and a size.
        EXPECT_EQ(sim::frame_writes().at(a), (sim::FrameWrites{2, 4}));
        all_booked();
    }
}

// An application that ignores the tile's write is busy when its held check
// next reads the window: the read times out and gives no frame. The window
// is still there, so its check goes on waiting and, the write never landing,
// sends it again, which puts the window at its tile.
TEST_F(SlowCheck, AReadThatTimesOutKeepsTheCheckOfAnIgnoredWrite) {
    const pid_t p = app("Terminal");
    const model::Rect tile{724, 33, 708, 859};
    const auto a = win(p, cg({300, 300, 500, 300}), {.refuse_writes = 3});
    go({Op::Tile(a, tile)});
    ASSERT_TRUE(clock.run_for(100ms));
    ASSERT_GT(wm::BUSY_BATCHES.load(), 0) << "the check waits for the write";
    sim::set_latency(p, 300ms, sim::Op::Read);
    ASSERT_TRUE(clock.run_for(600ms));
    sim::set_latency(p, {}, sim::Op::Read);
    settle(20s);
    EXPECT_EQ(rect(sim::frame(a)), tile);
    EXPECT_THAT(lines(), Contains(HasSubstr("the write was not carried out within 2000 ms of its check")));
    const auto rb = sent_of<Cmd::ReadBack>(sent());
    ASSERT_FALSE(rb.empty());
    EXPECT_TRUE(rb.back().settled);
    EXPECT_EQ(rb.back().tile, tile);
    all_booked();
}

// A window kept wider than its tile by its minimum, whose application
// carries writes out 1.5 s late, lands past the display's right edge. The
// check waits for each of its own writes too: its second write, then the
// clamp, which lands and keeps the window inside; it does not say the
// application refused it.
TEST_F(SlowCheck, ASlowApplicationsClampIsJudgedOnceItLands) {
    const pid_t p = app("Mail");
    const auto a = win(p, cg({300, 300, 500, 300}), {.lag = 1500ms});
    sim::edit(a, [](sim::Window& x) { x.min_size = CGSize{800, 400}; });
    go({Op::Tile(a, {724, 33, 708, 859})});
    settle(30s);
    ASSERT_TRUE(clock.run_for(3s));
    EXPECT_EQ(rect(sim::frame(a)), (model::Rect{640, 33, 800, 859}));
    const auto learned = sent_of<Cmd::MinLearned>(sent());
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0].w, 800);
    EXPECT_THAT(lines(), Contains(HasSubstr("not inside the visible frame (app minimum size?); clamped to")));
    EXPECT_THAT(lines(), Not(Contains(HasSubstr("could not change it"))));
    EXPECT_THAT(lines(), Not(Contains(HasSubstr("the write was not carried out"))));
    all_booked();
}

// Two windows tiled 1 pt past the display's bottom edge, after a third whose
// check kept the writer 150 ms (gone: its line reads it again). The first
// window's application carries its writes out late; the second, of the same
// application, takes its writes at once, but behind the first's. Either tile
// may be read landed by then, and each clamp is late. The check waits for
// each clamp as for any write of its own, and calls neither window refused
// from the frame its clamp is still to replace.
TEST_F(SlowCheck, AClampBehindALagIsAwaitedHoweverPromptlyTheTileLanded) {
    const pid_t p = app("Notes");
    for (const auto lag : {100ms, 1500ms}) {
        SCOPED_TRACE(testing::Message() << "lag " << lag.count() << " ms");
        const auto gone = win(p, cg({100, 100, 400, 300}), {.vanish_after_writes = 1});
        const auto late = win(p, cg({300, 300, 500, 300}), {.lag = lag});
        const auto behind = win(p, cg({600, 300, 500, 300}));
        // Their heights land whole, at 451.
        go({Op::Tile(gone, {0, 0, 1440, 449.5}), Op::Tile(late, {0, 449.5, 720, 450.5}),
            Op::Tile(behind, {720, 449.5, 720, 450.5})});
        settle(20s);
        EXPECT_EQ(rect(sim::frame(late)), (model::Rect{0, 449, 720, 451}));
        EXPECT_EQ(rect(sim::frame(behind)), (model::Rect{720, 449, 720, 451}));
        EXPECT_THAT(lines(), Not(Contains(HasSubstr("could not change it"))));
        const std::vector<Cmd> cmds = sent();
        for (const auto a : {late, behind}) {
            EXPECT_THAT(lines(), Contains(HasSubstr(fmt::format(
                                     "window {}: frame Rect {{ x: {}.0, y: 450.0, w: 720.0, h: 451.0 }} not inside the "
                                     "visible frame (app minimum size?); clamped to",
                                     a, a == late ? 0 : 720))));
            model::Rect last{};
            for (const auto& r : sent_of<Cmd::ReadBack>(cmds))
                if (r.win == a) last = r.frame;
            EXPECT_EQ(last.y, 449);
        }
        all_booked();
    }
}

// alt-t stacks window a over window b, and the user at once takes a (in
// front) by its lower right corner, its write landed but its check still to read it back:
// Notes answers each read in 30 ms, and a's check comes after b's writes.
// Whenever the check reads the window (after the drop, with the button still
// down, or after its first read once it went on to fill the tile), the frame
// is the user's: the check writes nothing over it and learns nothing of it,
// and the engine, told of it as the observers tell it, takes the drop as the
// user's resize, once: the check telling of the frame after the engine has
// answered the drop judges nothing again. A light check (a write took
// 200 ms) is no different, nor is a click on b after the drop.
struct HandCase {
    const char* what;
    bool held;                  // the button is still down as the check reads
    bool mid_check;             // taken after the check's first read
    bool slow_write;            // the check is light
    bool judged_first = false;  // the engine answers the drop before it hears of the check
    bool click_other = false;   // the user clicks b after the drop
};
class DragBeforeTheCheck : public SlowCheck, public ::testing::WithParamInterface<HandCase> {
protected:
    // A notice of the window's frame, as the observers send it.
    void notice(model::WinId a) {
        const model::Rect f = rect(sim::frame(a));
        w.handle(Cmd::WindowMoved{.win = a,
                                  .pos = {f.x, f.y},
                                  .size = {f.w, f.h},
                                  .left_down = wm::left_button_down(),
                                  .at = clock.now(),
                                  .landed = wm::own_write_landed(a, f, wm::user_drag(a))});
    }
    std::size_t size_reads(model::WinId a) {
        std::size_t n = 0;
        for (const sim::Call& c : sim::calls())
            n += c.name == "AXUIElementCopyAttributeValue" && c.target == sim::win(a) && c.key == "AXSize";
        return n;
    }
    // The drop, judged once it is quiet.
    void engine_judges() {
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(clock.run_for(wm::FRAME_RECHECK));
            w.fire_timers();
            w.after();
        }
    }
    // The engine answers what it was told, then the drop once it is quiet.
    void engine_goes_on() {
        for (const Cmd& c : sent()) w.handle(c);
        for (int i = 0; i < 10; ++i) {
            clock.advance(wm::FRAME_RECHECK);
            w.fire_timers();
            w.after();
        }
        settle(5s);
        for (const Cmd& c : sent()) w.handle(c);
    }
};

TEST_P(DragBeforeTheCheck, AFrameTheUsersDragMadeIsTheirsWheneverTheCheckReadsIt) {
    const HandCase c = GetParam();
    const pid_t p = app("Notes");
    const auto a = win(p, cg({300, 150, 600, 400}));
    const auto b = win(p, cg({400, 200, 600, 400}));
    w.handle(appeared(a, p));
    w.handle(appeared(b, p));
    w.model.set_focus(a);
    sim::raise(a);
    w.flush("discovery");
    settle(5s);
    for (const Cmd& cmd : sent()) w.handle(cmd);

    sim::set_latency(p, 30ms, sim::Op::Read);
    if (c.slow_write) sim::set_latency(p, 200ms, sim::Op::Write);
    sim::log_calls(true);
    w.handle(Cmd::Key{hotkeys::Action::plain(hotkeys::Kind::ToggleSplit), clock.now()});
    w.flush("key");
    const model::Rect tile = *w.model.tile_of(a);
    const std::size_t reads_before = size_reads(a);
    for (int i = 0; i < 400 && !(rect(sim::frame(a)) == tile && size_reads(a) > reads_before + (c.mid_check ? 1 : 0));
         ++i)
        ASSERT_TRUE(clock.run_for(5ms));
    ASSERT_EQ(rect(sim::frame(a)), tile);
    ASSERT_GT(wm::BUSY_BATCHES.load(), 0) << "the check is still to read the window";

    const CGPoint from{tile.x + tile.w - 2, tile.y + tile.h - 2};
    const CGPoint to{from.x - 200, from.y + 150};
    const model::Rect dropped{tile.x, tile.y, tile.w - 200, tile.h + 150};
    sim::mouse(kCGEventLeftMouseDown, from);
    app::on_mouse(from.x, from.y, 0, true, false);
    sim::move(a, cg(dropped));
    sim::mouse(kCGEventLeftMouseDragged, to);
    notice(a);
    const auto release = [&] {
        sim::mouse(kCGEventLeftMouseUp, to);
        app::on_mouse(to.x, to.y, 0, true, true);
    };
    if (!c.held) release();
    if (c.click_other) {
        // Below where a, dropped, overlaps it.
        const model::Rect fb = rect(sim::frame(b));
        const CGPoint on_b{fb.x + 100, fb.y + fb.h - 50};
        sim::mouse(kCGEventLeftMouseDown, on_b);
        app::on_mouse(on_b.x, on_b.y, 0, true, false);
        sim::mouse(kCGEventLeftMouseUp, on_b);
        app::on_mouse(on_b.x, on_b.y, 0, true, true);
    }
    if (c.judged_first) engine_judges();
    settle(5s);
    if (!c.judged_first) {
        EXPECT_EQ(rect(sim::frame(a)), dropped) << "nothing is written over the user's hand";
    }
    if (c.held) release();
    const std::vector<Cmd> cmds = sent();
    EXPECT_TRUE(sent_of<Cmd::StaysSmaller>(cmds).empty());
    EXPECT_TRUE(sent_of<Cmd::MaxLearned>(cmds).empty());
    EXPECT_TRUE(sent_of<Cmd::MinLearned>(cmds).empty());
    for (const Cmd& cmd : cmds) w.handle(cmd);
    sim::set_latency(p, {});
    engine_goes_on();

    EXPECT_THAT(lines(), Contains(MatchesRegex(fmt::format(
                             "window {} resized by hand \\(right\\+bottom\\): split [0-9]+ 0\\.50 -> 0\\.67 "
                             "\\(bottom edge\\)",
                             a))));
    const std::vector<std::string> all = lines();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& l) { return l.find("resized by hand") != std::string::npos; }),
              1)
        << "one drop, judged once";
    EXPECT_THAT(lines(), Contains(HasSubstr(c.mid_check ? "during its check" : "before its check")));
    const model::Rect top = rect(sim::frame(a));
    const model::Rect bottom = rect(sim::frame(b));
    EXPECT_EQ(top.y + top.h, dropped.y + dropped.h);
    EXPECT_LE(top.y + top.h, bottom.y) << "no tile over another";
    EXPECT_EQ(top.w, tile.w);
    all_booked();
}

INSTANTIATE_TEST_SUITE_P(, DragBeforeTheCheck,
                         ::testing::Values(HandCase{"DroppedBeforeTheCheckReads", false, false, false},
                                           HandCase{"HeldAsTheCheckReads", true, false, false},
                                           HandCase{"TakenDuringTheCheck", true, true, false},
                                           HandCase{"DroppedBeforeALightCheckReads", false, false, true},
                                           HandCase{"AnsweredBeforeTheCheckTells", false, false, false, true},
                                           HandCase{"AnotherWindowClickedBeforeTheCheckReads", false, false, false,
                                                    false, true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
