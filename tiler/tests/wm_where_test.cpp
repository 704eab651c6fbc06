// Where the engine's writes may land: a display that goes while a write is on
// its way, the overflow row hidden and shown, and where a kill leaves the
// windows the records name, on the simulated desktop with the manual clock.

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
#include "sys/ax.hpp"
#include "sys/cg.hpp"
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
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;
namespace sim = mac::sim;

// The main display and one to its right. The simulated desktop starts with
// both; the engine's model keeps both until it hears of a change, as it does
// while a display change is on its way to it.
class Where : public Output {
protected:
    const sim::Display main_{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 0, 1440, 900), "Main", "u-main", true};
    const sim::Display side_{2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 0, 1920, 1080), "Side", "u-side"};

    void SetUp() override {
        Output::SetUp();
        wm::set_tmp_dir(dir / "tmp");
        sim::set_displays({main_, side_});
        w.model = model::Model::with_screens(
            {testmodel::screen("A", rect(main_.frame), "Main"), testmodel::screen("B", rect(side_.frame), "Side")});
    }
    void TearDown() override {
        wm::set_tmp_dir({});
        Output::TearDown();
    }
    // The window joins the model on the display at `x`; its ops are queued.
    void add(model::WinId id, pid_t pid, double x, model::Limits limits = {}) {
        w.model.app_names.insert_or_assign(id, "Ed");
        w.run(w.model.add_c_at(id, pid, "Ed", limits, true, std::pair{x, 400.0}));
    }
    // Hands the engine what the writers reported, until they are done; the
    // after-step follows every command, as in the engine's loop.
    void settle() {
        w.after();
        for (int round = 0; round < 5; ++round) {
            finish();
            std::vector<Cmd> cmds = sent();
            if (cmds.empty() && w.pending.empty()) return;
            for (const Cmd& c : cmds) {
                w.handle(c);
                w.after();
            }
            if (!w.pending.empty()) w.flush("16 ms");
        }
    }
    // Five windows of `p` on one display, one of them in workspace 1's hidden
    // overflow row: that one, settled at its peek strip.
    model::WinId hidden_row(pid_t p) {
        wm::AWAY_FROM_SPACE = false;
        sim::set_displays({main_});
        w.model = model::Model::with_screens({testmodel::screen("A", rect(main_.frame), "Main")});
        for (int i = 0; i < 5; ++i)
            add(win(p, cg({100.0 + 20 * i, 100, 900, 600})), p, 700, {.min_w = 600, .min_h = 380});
        w.flush("16 ms");
        settle();
        return w.model.rows.at(1).front();
    }
    // The final restore of a menu Quit, run to its end on the test's clock.
    void final_restore() {
        wm::RESTORE_STARTED = false;
        wm::RESTORE_DONE = false;
        clk::Thread quit([] { wm::final_restore("menu Quit"); });
        for (int i = 0; i < 400 && !wm::RESTORE_DONE; ++i) ASSERT_TRUE(clock.run_for(10ms));
        quit.join();
        wm::RESTORE_STARTED = false;
        wm::RESTORE_DONE = false;
    }
};

TEST_F(Where, AWriteLaidOutForADisplayThatWentIsNotMade) {
    const pid_t p = app("Ed");
    const auto gone = win(p, cg({100, 100, 400, 300}));
    const auto here = win(p, cg({200, 200, 400, 300}));
    add(gone, p, 2400);
    add(here, p, 700);
    const model::Rect tile = *w.model.tile_of(gone);
    sim::set_displays({main_});
    const CGRect before = sim::frame(gone);
    w.flush("16 ms");
    finish();
    EXPECT_EQ(rect(sim::frame(gone)), rect(before));
    EXPECT_EQ(rect(sim::frame(here)), *w.model.tile_of(here));
    EXPECT_THAT(lines(), Contains(fmt::format("skip window {}: tile target {},{} {}x{} was laid out for a display that "
                                              "is gone now; left where it is until the display change is handled",
                                              gone, tile.x, tile.y, tile.w, tile.h)));
    for (const auto& rb : sent_of<Cmd::ReadBack>(sent())) EXPECT_NE(rb.win, gone);
}

// The display goes while the position is on its way, or once it has landed
// and the check reads the frame back and puts it right for the layout of a
// display that is no more: the window ends on the main display either way.
class WhereDisplayGoes : public Where, public ::testing::WithParamInterface<bool> {};

TEST_P(WhereDisplayGoes, AWindowWhoseDisplayGoesWhileItIsWrittenEndsOnTheMainDisplay) {
    const bool checking = GetParam();
    const pid_t p = app("Ed");
    const auto x = win(p, cg({1600, 100, 400, 300}));
    add(x, p, 2400);
    sim::set_latency(p, 10ms);
    sim::log_calls(true);
    w.flush("16 ms");
    const auto now = [&] {
        bool size = false, position = false;
        for (const sim::Call& c : sim::calls()) {
            if (c.target.node != x) continue;
            const bool write = c.name == "AXUIElementSetAttributeValue";
            if (write && c.key == "AXSize") size = true;
            if (write && c.key == "AXPosition") position = true;
            if (checking && position && !write && c.key == "AXPosition") return true;
        }
        return !checking && size;
    };
    for (int i = 0; i < 200 && !now(); ++i) ASSERT_TRUE(clock.run_for(1ms));
    ASSERT_TRUE(now());
    sim::set_displays({main_});
    finish();
    sim::log_calls(false);
    const model::Rect f = rect(sim::frame(x));
    EXPECT_TRUE(f.x >= 0 && f.x < 1440 && f.y >= 0 && f.y < 900) << f.x << "," << f.y;
    EXPECT_THAT(lines(), Contains(HasSubstr("window " + std::to_string(x) +
                                            ": its display went away during the write; moved onto the main display")));
    const auto rb = sent_of<Cmd::ReadBack>(sent());
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_FALSE(rb[0].settled);
}

INSTANTIATE_TEST_SUITE_P(While, WhereDisplayGoes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Checked" : "Written"; });

// A window that does not fit goes to the row, which hangs below the display
// with its peek strip showing; shown, the row sits at the bottom of the tiles.
TEST_F(Where, TheOverflowRowIsWrittenHiddenAndShownAndItsPeekStripKept) {
    wm::AWAY_FROM_SPACE = false;
    sim::set_displays({main_});
    w.model = model::Model::with_screens({testmodel::screen("A", rect(main_.frame), "Main")});
    const pid_t p = app("Ed");
    std::vector<model::WinId> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(win(p, cg({100.0 + 20 * i, 100, 900, 600})));
        add(ids.back(), p, 700, {.min_w = 600, .min_h = 380});
    }
    w.flush("16 ms");
    ASSERT_EQ(w.model.rows.at(1).size(), 1u);
    const model::WinId row = w.model.rows.at(1).front();
    const model::Rect peek = w.model.overflow_frames(1).at(0).second;
    ASSERT_GT(peek.y + peek.h, 900);
    const auto at_slot = [&](const std::string& when) {
        SCOPED_TRACE(when);
        settle();
        EXPECT_EQ(rect(sim::frame(row)), w.model.overflow_frames(1).at(0).second);
        EXPECT_TRUE(w.model.put_backs.empty());
        EXPECT_TRUE(w.model.row_retry.empty());
        EXPECT_EQ(w.model.rows.at(1), std::vector<model::WinId>{row});
    };
    at_slot("hidden");
    EXPECT_EQ(rect(sim::frame(row)), peek);

    w.handle(Cmd::Key{hotkeys::Action::plain(hotkeys::Kind::OverflowShow), clock.now()});
    ASSERT_TRUE(w.model.rows_shown.contains(1));
    at_slot("shown");
    EXPECT_LE(sim::frame(row).origin.y + sim::frame(row).size.height, 900);

    w.handle(Cmd::Key{hotkeys::Action::plain(hotkeys::Kind::OverflowHide), clock.now()});
    at_slot("hidden again");
    EXPECT_EQ(rect(sim::frame(row)), peek);
    EXPECT_THAT(lines(), Not(Contains(HasSubstr("overflow row: window"))));
}

// A drag's last notices can come after the button is up and before the tap
// has told of it: a window seen dragged along its strip is the user's until
// the drop, not the application moving it.
TEST_F(Where, ARowWindowSeenDraggedIsNotPutBackByItsLateNotices) {
    const pid_t p = app("Ed");
    const model::WinId row = hidden_row(p);
    const model::Rect peek = w.model.overflow_frames(1).at(0).second;
    clock.advance(2s);
    w.handle(Cmd::WindowMoved{row, {peek.x + 100, peek.y - 10}, {peek.w, peek.h}, false, true});
    clock.advance(2s);
    w.handle(Cmd::WindowMoved{row, {peek.x + 300, peek.y - 30}, {peek.w, peek.h}, false, false});
    EXPECT_THAT(lines(), Not(Contains(HasSubstr("overflow row: window"))));
    EXPECT_TRUE(w.pending.empty());
    EXPECT_TRUE(w.pending_frames.at(row).drag);
}

// A row window that moves itself up again 55 ms after each write of ours lands,
// in an application that takes 50 ms a read. Each move is put back once,
// whichever reads of it reach the engine and whenever: two notices read
// before the put-back count as one move, one of them late counts nothing, and
// the notice of the move that follows the put-back's landing counts though
// its read came before that put-back's check was done and reached the engine
// before its read-back.
TEST_F(Where, EachMoveOfARowWindowOutOfItsRowIsPutBackOnce) {
    const pid_t p = app("Ed");
    const model::WinId row = hidden_row(p);
    const model::Rect peek = w.model.overflow_frames(1).at(0).second;
    const model::Rect up{peek.x, peek.y - 300, peek.w, peek.h};
    clock.advance(2s);
    const auto put_backs = [&] {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.find("overflow row: window") != std::string::npos) out.push_back(l.substr(l.rfind('(')));
        return out;
    };
    const auto notice = [&](clk::Instant read_at) {
        w.handle(Cmd::WindowMoved{row, {up.x, up.y}, {up.w, up.h}, false, false, read_at, {}});
        w.after();
    };

    sim::set_response(row, {.moves_to = CGPointMake(up.x, up.y), .move_after = 55ms});
    sim::set_latency(p, 50ms, sim::Op::Read);
    sim::schedule_frame(row, 0ms, cg(up));
    const clk::Instant read = clock.now();
    notice(read);
    notice(read);
    EXPECT_THAT(put_backs(), ElementsAre("(1 of 3)"));

    // The put-back lands; the check reads it there, and the window moves
    // up again before the check is done.
    w.flush("16 ms");
    finish();
    std::optional<clk::Instant> landed;
    for (const sim::Write& x : sim::writes())
        if (x.target.node == row && x.attribute == "AXPosition") landed = x.at;
    ASSERT_TRUE(landed);
    ASSERT_GT(*landed, read);
    EXPECT_EQ(rect(sim::frame(row)), up);
    notice(*landed + 60ms);
    EXPECT_THAT(put_backs(), ElementsAre("(1 of 3)"));
    settle();
    EXPECT_THAT(put_backs(), ElementsAre("(1 of 3)", "(2 of 3)"));
    // A notice of the first move reaching the engine only now tells nothing.
    notice(read);
    EXPECT_EQ(w.model.put_backs.at(row), 2u);
}

// An application that carries out every write late, past the 2 s a write is
// awaited: each hide's check gives its write up with the row window still
// where the show put it, a frame a write of ours explains. The hide is written
// again, as a write the application did not take, and the window never counts
// as moving itself out of its row, however often the row is shown and hidden.
TEST_F(Where, ARowWindowOfASlowApplicationIsNeverPutBack) {
    const pid_t p = app("Ed");
    const model::WinId row = hidden_row(p);
    const model::Rect peek = w.model.overflow_frames(1).at(0).second;
    for (const auto lag : {2500ms, 4000ms}) {
        SCOPED_TRACE(testing::Message() << "carried out " << lag.count() << " ms late");
        for (const auto& [id, pid] : w.pids) sim::set_response(id, {.lag = lag});
        // Until every check is done, every write landed and every report heard.
        const auto wait_out = [&] {
            for (int round = 0; round < 10; ++round) {
                for (int i = 0; i < 2000 && wm::BUSY_BATCHES.load() > 0; ++i) ASSERT_TRUE(clock.run_for(10ms));
                ASSERT_TRUE(clock.run_for(lag));
                const std::vector<Cmd> cmds = sent();
                if (cmds.empty() && w.pending.empty() && wm::BUSY_BATCHES.load() == 0) return;
                for (const Cmd& c : cmds) {
                    w.handle(c);
                    w.after();
                }
                if (!w.pending.empty()) w.flush("16 ms");
            }
            FAIL() << "still busy";
        };
        for (int i = 0; i < 4; ++i) {
            w.handle(Cmd::Key{hotkeys::Action::plain(hotkeys::Kind::OverflowShow), clock.now()});
            wait_out();
            w.handle(Cmd::Key{hotkeys::Action::plain(hotkeys::Kind::OverflowHide), clock.now()});
            wait_out();
            EXPECT_EQ(rect(sim::frame(row)), peek) << "hide " << i + 1;
        }
    }
    EXPECT_THAT(lines(), Contains(HasSubstr(fmt::format("debug verify window {} place", row))));
    EXPECT_THAT(lines(), Not(Contains(HasSubstr("moved itself"))));
    EXPECT_TRUE(w.model.put_backs.empty());
    EXPECT_EQ(w.model.rows.at(1), std::vector<model::WinId>{row});
}

// A window at its hidden row's peek strip is out of reach: a record brings it
// to its slot in the shown row, after a crash or at quit, and goes once the row
// shows; a park of its workspace takes the record over.
TEST_F(Where, AWindowAtAHiddenRowsPeekStripIsRecordedAndComesBackToItsSlotAtQuit) {
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    wm::AWAY_FROM_SPACE = false;
    sim::set_displays({main_});
    w.model = model::Model::with_screens({testmodel::screen("A", rect(main_.frame), "Main")});
    const pid_t p = app("Ed");
    w.exes[p] = "Ed";
    for (int i = 0; i < 5; ++i) add(win(p, cg({100.0 + 20 * i, 100, 900, 600})), p, 700, {.min_w = 600, .min_h = 380});
    w.flush("16 ms");
    settle();
    ASSERT_EQ(w.model.rows.at(1).size(), 1u);
    const model::WinId row = w.model.rows.at(1).front();
    const model::Rect slot = w.model.overflow_frames(1, true).at(0).second;
    ASSERT_FALSE(park::reachable(rect(sim::frame(row)), {rect(main_.frame)}));
    const auto records = [] {
        std::vector<std::pair<model::WinId, model::Rect>> out;
        for (const wm::ParkedRec& r : wm::read_parked().windows) out.emplace_back(r.id, r.home);
        return out;
    };
    const auto key = [&](hotkeys::Action a) {
        w.handle(Cmd::Key{a, clock.now()});
        settle();
    };
    EXPECT_THAT(records(), ElementsAre(Pair(row, slot)));

    key(hotkeys::Action::plain(hotkeys::Kind::OverflowShow));
    EXPECT_EQ(rect(sim::frame(row)), slot);
    EXPECT_THAT(records(), Not(Contains(Key(row))));
    key(hotkeys::Action::plain(hotkeys::Kind::OverflowHide));
    EXPECT_THAT(records(), ElementsAre(Pair(row, slot)));

    // Its workspace hidden, it is parked like the others, with one record.
    key(hotkeys::Action::workspace(2));
    std::set<model::WinId> ids;
    for (const auto& [id, home] : records()) EXPECT_TRUE(ids.insert(id).second) << id;
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_TRUE(w.row_held.empty());
    key(hotkeys::Action::workspace(1));
    ASSERT_FALSE(park::reachable(rect(sim::frame(row)), {rect(main_.frame)}));
    EXPECT_THAT(records(), ElementsAre(Pair(row, slot)));

    final_restore();
    EXPECT_EQ(rect(sim::frame(row)), slot);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (menu Quit, pass 1): window {} pid {} Ed -> right", row, p)));
    EXPECT_THAT(lines(), Contains("final restore (menu Quit): 1 window(s) back on screen (1 pass(es))"));
    EXPECT_THAT(records(), IsEmpty());
}

// Keys the engine comes to after the shell took a quit, as a busy machine
// brings them, lay the windows out as they ask all the same: no writer writes
// their tiles, and the final restore puts every window at the tile the last of
// them gave it, over the older tiles the writers drop on their way out.
struct QuitKeys {
    const char* name;
    std::vector<hotkeys::Action> before, after;  // handled before and after the quit was taken
    bool ends_on_main;                           // the window that moves
};
void PrintTo(const QuitKeys& k, std::ostream* os) { *os << k.name; }
class WhereQuitKeys : public Where, public ::testing::WithParamInterface<QuitKeys> {};

TEST_P(WhereQuitKeys, AreWhereTheFinalRestorePutsTheWindows) {
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    wm::AWAY_FROM_SPACE = false;
    const pid_t p = app("Ed");
    const model::WinId side = win(p, cg({1600, 100, 900, 600}));
    add(side, p, 2400);
    const model::WinId left = win(p, cg({100, 100, 600, 400}));
    add(left, p, 300);
    const model::WinId right = win(p, cg({800, 150, 600, 400}));
    add(right, p, 1100);
    w.flush("16 ms");
    settle();
    sim::focus(p, right);
    for (const hotkeys::Action& a : GetParam().before) {
        w.handle(Cmd::Key{a, clock.now()});
        settle();
    }

    wm::QUITTING = true;
    for (const hotkeys::Action& a : GetParam().after) {
        w.handle(Cmd::Key{a, clock.now()});
        w.after();
    }
    finish();
    final_restore();
    for (const model::WinId id : {left, right, side}) {
        const std::optional<model::Rect> tile = w.model.tile_of(id);
        ASSERT_TRUE(tile) << id;
        EXPECT_EQ(rect(sim::frame(id)), *tile) << id;
    }
    EXPECT_EQ(rect(main_.frame).holds(rect(sim::frame(right))), GetParam().ends_on_main);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WhereQuitKeys,
    ::testing::Values(QuitKeys{"ToTheSide", {}, {hotkeys::Action::swap(layout::Dir::Right)}, false},
                      QuitKeys{"ThereAndBack",
                               {},
                               {hotkeys::Action::swap(layout::Dir::Right), hotkeys::Action::swap(layout::Dir::Left)},
                               true},
                      QuitKeys{"BackAfterOneWritten",
                               {hotkeys::Action::swap(layout::Dir::Right)},
                               {hotkeys::Action::swap(layout::Dir::Left)},
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

// A park waits for the focus write to another application, which hangs, and
// the quit comes first: never sent, the park leaves its window where the
// program's last write put it, with its record on file. The final restore
// takes the window as the program left it and writes it home.
TEST_F(Where, AParkTheQuitKeptFromBeingSentIsBroughtHomeFromWhereTheProgramLeftIt) {
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    wm::AWAY_FROM_SPACE = false;
    w.park_wait_for_focus = true;
    const pid_t p = app("Ed");
    const pid_t q = app("Stuck");
    const model::WinId next = win(q, cg({800, 150, 600, 400}));
    add(next, q, 1100);
    const model::WinId other = win(p, cg({100, 100, 600, 400}));
    add(other, p, 300);
    w.flush("16 ms");
    settle();
    const CGRect stood = sim::frame(other);
    sim::focus(p, other);
    sim::hang(q);
    w.handle(Cmd::Key{hotkeys::Action::move_to_workspace(3), clock.now()});
    w.after();
    w.flush("16 ms");
    w.after();
    const std::vector<wm::ParkedRec> records = wm::read_parked().windows;
    ASSERT_EQ(records.size(), 1u);
    const model::Rect home = records.front().home;

    wm::QUITTING = true;
    sim::recover(q);
    finish();
    EXPECT_EQ(rect(sim::frame(other)), rect(stood)) << "the park was never sent";
    final_restore();
    EXPECT_EQ(rect(sim::frame(other)), home);
    wm::perf_flush();
    const std::vector<std::string> log = lines();
    EXPECT_THAT(log, Contains(HasSubstr(fmt::format("job left at quit: window {} side-park", other))));
    EXPECT_THAT(log, Not(Contains(HasSubstr("not where this program left it"))));
}

// A park its application has not carried out as its check looked (refused,
// with its second try, or only slow), then a move the application makes of
// the window itself, heard by the engine or not (asleep, locked): at Quit no
// write of the program's explains where the window stands, and the park may
// still land. The restore writes the window where it stands, after the park:
// refused, nothing moves; slow, the park lands and the restore's write brings
// the window back. It ends where its application put it, its record gone
// unless the park was still on its way as the restore ended.
struct ParkThenMove {
    const char* name;
    bool refused;
    bool told;
    // The application's move, after the park's check (or before the park).
    std::optional<mac::clock::Duration> after;
    friend void PrintTo(const ParkThenMove& c, std::ostream* os) { *os << c.name; }
};
class WhereParkThenMove : public Where, public ::testing::WithParamInterface<ParkThenMove> {};

TEST_P(WhereParkThenMove, TheRestoreLeavesTheWindowWhereItsApplicationPutIt) {
    const ParkThenMove& c = GetParam();
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    wm::AWAY_FROM_SPACE = false;
    sim::set_displays({main_});
    w.model = model::Model::with_screens({testmodel::screen("A", rect(main_.frame), "Main")});
    const model::Rect moved{300, 300, 600, 400};
    const pid_t p = app("Mail");
    const model::WinId id = win(p, cg({200, 200, 700, 500}));
    add(id, p, 700);
    w.flush("16 ms");
    settle();
    sim::set_response(id, c.refused ? sim::Response{.refuse_writes = 2} : sim::Response{.lag = 4s});
    if (!c.after) sim::move(id, cg(moved));
    w.handle(Cmd::Key{hotkeys::Action::workspace(2), clock.now()});
    w.after();
    finish();
    EXPECT_THAT(lines(), Contains(fmt::format("park verify failed: window {} (x not within 4 pt of 1439)", id)));
    if (c.after) {
        ASSERT_TRUE(clock.run_for(*c.after));
        sim::move(id, cg(moved));
    }
    if (c.told) w.handle(Cmd::WindowMoved{id, {moved.x, moved.y}, {moved.w, moved.h}, false, false, clock.now(), {}});
    EXPECT_TRUE(wm::own_write_awaited(id));
    final_restore();
    ASSERT_TRUE(clock.run_for(8s));
    EXPECT_EQ(rect(sim::frame(id)), moved);
    const std::vector<std::string> log = lines();
    EXPECT_THAT(log, Contains(HasSubstr(fmt::format("restore (menu Quit, pass 1): window {} pid {} Mail -> right (on a "
                                                    "display at 300,300 600x400, not where this program left it: left "
                                                    "there)",
                                                    id, p))));
    // A slow park still on its way as the restore ends keeps the record, and
    // the line says so; a refused one was given up long before.
    const bool kept = std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("was still on its way; kept") != std::string::npos;
    });
    EXPECT_FALSE(c.refused && kept);
    EXPECT_EQ(wm::read_parked().windows.size(), kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Moves, WhereParkThenMove,
                         ::testing::Values(ParkThenMove{"RefusedThenMovedByItsApplication", true, true, 2500ms},
                                           ParkThenMove{"RefusedThenMovedUnheard", true, false, 2500ms},
                                           ParkThenMove{"SlowThenMovedByItsApplication", false, true, 800ms},
                                           ParkThenMove{"SlowThenMovedUnheard", false, false, 800ms},
                                           ParkThenMove{"MovedBeforeASlowPark", false, true, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed after any step, every window parked.json names that stands on a
// display once the moves already sent have landed stands at its record's
// home, so that the next start and "--unpark" leave it there: a record is
// homed where its window was last sent since its park or its row, whatever
// sent it there (a switch, a send, a swap, a zoom, a close, the row shown or
// hidden) and whether or not the engine has yet heard that the move landed.
class WhereRecordsHome : public Where, public ::testing::WithParamInterface<unsigned> {};

TEST_P(WhereRecordsHome, AKillLeavesEveryRecordedWindowOnScreenAtItsHome) {
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    wm::AWAY_FROM_SPACE = false;
    std::mt19937 rng(GetParam());
    const pid_t p = app("Ed");
    std::vector<model::WinId> ids;
    // Five that do not all fit on the main display, so that its row fills,
    // and three on the side display.
    for (int i = 0; i < 8; ++i) {
        ids.push_back(win(p, cg({100.0 + 20 * i, 100, 900, 600})));
        add(ids.back(), p, i < 5 ? 700 : 2400, i < 5 ? model::Limits{.min_w = 600, .min_h = 380} : model::Limits{});
    }
    w.flush("16 ms");
    settle();
    using hotkeys::Action;
    using hotkeys::Kind;
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string steps;
    for (int step = 0; step < 60; ++step) {
        const auto ws = static_cast<std::uint8_t>(1 + pick(3));
        const auto dir = static_cast<layout::Dir>(pick(4));
        std::optional<Cmd> cmd;
        const auto key = [&](Action a) {
            steps += fmt::format(" {}({})", hotkeys::name(a.kind), a.arg);
            cmd = Cmd::Key{a, clock.now()};
        };
        switch (pick(9)) {
            case 0: key(Action::workspace(ws)); break;
            case 1: key(Action::move_to_workspace(ws)); break;
            case 2: key(Action::swap(dir)); break;
            case 3: key(Action::focus(dir)); break;
            case 4: key(Action::plain(Kind::OverflowShow)); break;
            case 5: key(Action::plain(Kind::OverflowHide)); break;
            case 6: key(Action::plain(Kind::ToggleFullscreen)); break;
            case 7: key(Action::plain(Kind::CycleLayout)); break;
            default:
                // A window closes, on a workspace shown or not: the others' tiles change.
                if (ids.size() > 3) {
                    const std::size_t i = pick(ids.size());
                    steps += fmt::format(" close({})", ids[i]);
                    sim::close_window(ids[i]);
                    cmd = Cmd::WindowGone{ids[i]};
                    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(i));
                }
        }
        if (cmd) {
            w.handle(*cmd);
            w.after();
            if (!w.pending.empty()) {
                w.flush("16 ms");
                w.after();
            }
        }
        // The records as a kill finds them, and the moves it leaves to land.
        const std::vector<wm::ParkedRec> records = wm::read_parked().windows;
        finish();
        // Each window the model lays out on a display must stand at its home;
        // a parked one, or one at its row's peek strip, comes back by its record.
        for (const wm::ParkedRec& r : records) {
            const model::Win* win = w.model.windows.get(r.id);
            if (!win || !w.model.showing(win->ws)) continue;
            const std::vector<Op> laid = w.model.layout_of(win->ws);
            const auto op = std::find_if(laid.rbegin(), laid.rend(), [&](const Op& o) { return o.win == r.id; });
            if (op == laid.rend() || (op->kind != Op::Kind::Tile && op->kind != Op::Kind::Place) ||
                !park::reachable(op->rect, {rect(main_.frame), rect(side_.frame)}))
                continue;
            const model::Rect at = rect(sim::frame(r.id));
            // The desktop keeps whole points.
            EXPECT_LE(at.off_by(r.home), 0.5) << "window " << r.id << " at " << ::testing::PrintToString(at)
                                              << ", home " << ::testing::PrintToString(r.home) << " after" << steps;
        }
        // The engine hears of them now, or after a later step.
        if (pick(2) == 0) settle();
    }
    settle();
}

INSTANTIATE_TEST_SUITE_P(Seeds, WhereRecordsHome, ::testing::Range(1u, 21u));

// A park takes the window's size from what the writers reported, so that a
// window larger than its tile hides whole, and asks the application nothing
// on the engine's thread.
TEST_F(Where, AParkHidesTheWholeWindowWithoutAskingItsApplication) {
    const pid_t p = app("Ed");
    const auto big = win(p, cg({100, 100, 1000, 600}), {.refuse_size = true});
    const auto other = win(p, cg({200, 200, 400, 300}));
    add(big, p, 700);
    add(other, p, 700);
    w.flush("16 ms");
    settle();
    ASSERT_LT(w.model.tile_of(big)->w, 1000);
    ASSERT_EQ(sim::frame(big).size.width, 1000);

    sim::log_calls(true);
    go({Op::Park(big)});
    const auto engine = std::this_thread::get_id();
    for (const sim::Call& c : sim::calls())
        EXPECT_FALSE(c.thread == engine && c.name.starts_with("AXUIElement")) << c.name << " " << c.key;
    finish();
    sim::log_calls(false);
    // Beside the main display on its left, the side display being on its right.
    EXPECT_EQ(sim::frame(big).origin.x, 1 - 1000);
    EXPECT_TRUE(w.parked.contains(big));
}

}  // namespace
