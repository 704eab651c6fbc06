#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "app/app.hpp"
#include "config.hpp"
#include "snappy.hpp"
#include "wm_windows_util.hpp"

namespace {

using namespace testwm;
using model::Op;
using model::Rect;
using model::WinId;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A window whose style and macOS version are unknown.
constexpr const char* UNKNOWN_RADIUS =
    "debug radius: Notes style toolbar=unknown sdk=unknown os=unknown -> 16 pt (unknown macOS)";

TEST_F(WmWindows, ANewWindowIsTiledOnceAndItsLineNamesItsSizes) {
    auto c = appear(5);
    c.ax_min = std::pair{0.0, 0.0};
    wm.handle(c);
    wm.handle(appear(5));  // reported again
    EXPECT_TRUE(wm.model.windows.contains(5));
    EXPECT_EQ(wm.titles.at(5), "Doc 5");
    EXPECT_EQ(wm.model.app_names.at(5), "Notes");
    EXPECT_TRUE(wm.appeared_at.contains(5));
    EXPECT_THAT(lines(), ElementsAre("tile window 5 pid " + std::to_string(pid) +
                                         " Notes (Notes, min 0x0, max -x-) on workspace 1",
                                     UNKNOWN_RADIUS));
    EXPECT_THAT(pending_ops(), Contains(Op::Tile(5, *wm.model.tile_of(5))));
}

TEST_F(WmWindows, FixedWindowsBeforeStartUpArePlacedWhereTheyAre) {
    wm.started = false;
    auto c = appear(5, {100.4, 100, 300.5, 200.2});
    c.fixed = true;
    wm.handle(c);
    EXPECT_THAT(lines(), ElementsAre("tile window 5 pid " + std::to_string(pid) +
                                         " Notes (Notes, min 301x200, max 301x200, fixed: AXSize not settable) on "
                                         "the workspace shown on Main (where it is)",
                                     UNKNOWN_RADIUS));
}

TEST_F(WmWindows, WindowsThatAreNotTrackedAreToldOnce) {
    auto odd = appear(6);
    odd.standard = false;
    wm.handle(odd);
    wm.handle(odd);
    auto full = appear(7);
    full.full_screen = true;
    wm.handle(full);
    EXPECT_FALSE(wm.model.windows.contains(6));
    EXPECT_FALSE(wm.model.windows.contains(7));
    EXPECT_TRUE(wm.never.contains(6));
    EXPECT_THAT(lines(), ElementsAre(fmt::format("window 6 (pid {}): not a standard window and not a dialog / panel; "
                                                 "never tracked",
                                                 pid),
                                     "skip window 7 (Notes): full screen"));
    wm.handle(Cmd::WindowGone{6});
    EXPECT_FALSE(wm.never.contains(6));
}

TEST_F(WmWindows, ALeftoverDialogFloatsAndIsUnparkedAndLaterTiledWhenItTurnsOrdinary) {
    state::ParkedRec rec;
    rec.id = 8;
    wm.parked[8] = rec;
    auto c = appear(8);
    c.float_reason = "dialog";
    wm.handle(c);
    ASSERT_TRUE(wm.model.windows.contains(8));
    EXPECT_TRUE(wm.model.windows.get(8)->floating);
    EXPECT_TRUE(wm.transient.contains(8));
    EXPECT_THAT(pending_ops(), ElementsAre(Op::Unpark(8)));
    wm.handle(Cmd::NowTileable{8});
    EXPECT_FALSE(wm.model.windows.get(8)->floating);
    EXPECT_THAT(lines(),
                ElementsAre(UNKNOWN_RADIUS,
                            fmt::format("float window 8 pid {} Notes (dialog) on workspace 1: not tiled; parked and "
                                        "unparked with its workspace",
                                        pid),
                            "window 8 (Notes): leftover parked window reappeared; restoring it",
                            "window 8 (Notes) is no longer a dialog / transient window: tiling it"));
}

TEST_F(WmWindows, AWindowUnseenWhileFrozenKeepsItsSlotTitleAndName) {
    wm.handle(appear(5));
    wm.handle(appear(6));
    const Rect slot = *wm.model.tile_of(5);
    wm.model.frozen = "the displays went to sleep";
    wm.handle(Cmd::WindowGone{5});
    EXPECT_TRUE(wm.model.unseen.contains(5));
    EXPECT_EQ(wm.titles.at(5), "Doc 5");
    EXPECT_EQ(wm.model.app_names.at(5), "Notes");
    wm.model.frozen.reset();
    wm.handle(appear(5));
    EXPECT_FALSE(wm.model.unseen.contains(5));
    EXPECT_EQ(wm.model.tile_of(5), slot);
    EXPECT_EQ(wm.titles.at(5), "Doc 5");
    const auto l = lines();
    EXPECT_THAT(std::vector(l.end() - 2, l.end()),
                ElementsAre("window 5 (Notes) unseen while frozen: kept in its slot",
                            "window 5 (Notes) seen again after going unseen while frozen: kept in its slot"));
}

// However a window leaves the layout, its facts go by one list; a full-screen
// window keeps only what explains its frames when it comes back.
TEST_F(WmWindows, AWindowThatLeavesTakesItsFactsAlong) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full screen" : "closed");
        const WinId w = full ? 7 : 8;
        auto c = appear(w);
        c.ax_min = std::pair{250.0, 150.0};
        wm.handle(c);
        wm.handle(Cmd::WindowMoved{w, {300, 300}, {300, 200}, false, false});
        wm.handle(Cmd::FocusUnanswered{w});
        wm.handle(Cmd::StaysSmaller{w, {100, 100}, {300, 200}});
        wm::record_own_write(w, {300, 300, 300, 200}, clock.now() + 1s);
        ASSERT_TRUE(wm.seen.contains(w) && wm.pending_frames.contains(w) && wm.focus_unanswered.contains(w) &&
                    wm.stays_smaller.contains(w) && wm.radii.contains(w) && wm.appeared_at.contains(w) &&
                    wm.own_mins.contains(w));
        wm.handle(full ? Cmd{Cmd::FullScreen{w}} : Cmd{Cmd::WindowGone{w}});
        EXPECT_FALSE(wm.model.windows.contains(w));
        EXPECT_FALSE(wm.ax.contains(w) || wm.pids.contains(w) || wm.bundle_keys.contains(w) ||
                     wm.tile_targets.contains(w) || wm.tile_frames.contains(w) || wm.border_writes.contains(w) ||
                     wm.own_mins.contains(w));
        EXPECT_FALSE(wm.seen.contains(w) || wm.pending_frames.contains(w) || wm.frame_changed_at.contains(w) ||
                     wm.dragged_at.contains(w) || wm.probing.contains(w) || wm.focus_unanswered.contains(w));
        EXPECT_FALSE(wm.appeared_at.contains(w) || wm.transient.contains(w) || wm.stays_smaller.contains(w) ||
                     wm.parked_since.contains(w) || wm.radii.contains(w) || wm.radius_logged.contains(w));
        EXPECT_EQ(wm.titles.contains(w), full);
        EXPECT_EQ(wm.model.app_names.contains(w), full);
        EXPECT_EQ(wm::own_recent(w), full);
    }
}

// What other windows of its application accepted lowers what the application
// is known to need, never what a window states it needs itself.
TEST_F(WmWindows, AWindowKeepsTheMinimumItStatesWhenItsApplicationsIsLowered) {
    const std::string key = "Main 1000x800";
    wm.handle(appear(5));
    auto big = appear(6);
    big.ax_min = std::pair{600.0, 250.0};
    wm.handle(big);
    EXPECT_EQ(wm.model.windows.get(5)->min_w, 0);
    Cmd::ReadBack rb;
    rb.win = 5;
    rb.seq = 1;
    rb.settled = true;
    rb.tile = Rect{8, 8, 300.4, 200};
    wm.handle(rb);
    EXPECT_EQ(wm.min_sizes.get("Notes", key), (std::pair{300.0, 200.0}));
    for (const auto& [w, min] : {std::pair{5u, std::pair{300.0, 200.0}}, {6u, {600.0, 250.0}}}) {
        const model::Win* win = wm.model.windows.get(w);
        EXPECT_EQ(std::pair(win->min_w, win->min_h), min) << "window " << w;
    }
    EXPECT_TRUE(wm.resolve_at);
    // A window that comes later states its own again; one that states none takes the application's.
    auto later = appear(7);
    later.ax_min = std::pair{0.0, 400.0};
    wm.handle(later);
    wm.handle(appear(8));
    EXPECT_EQ(std::pair(wm.model.windows.get(7)->min_w, wm.model.windows.get(7)->min_h), (std::pair{300.0, 400.0}));
    EXPECT_EQ(std::pair(wm.model.windows.get(8)->min_w, wm.model.windows.get(8)->min_h), (std::pair{300.0, 400.0}));
    EXPECT_THAT(lines(), Contains("learned minimum for Notes on Main 1000x800 lowered: 600x250 -> 300x200 (window 5 "
                                  "seen at 300x200)"));
}

TEST_F(WmWindows, ClosingTheFocusedWindowMovesTheFocusOnlyWhenMacOSWillNot) {
    struct Case {
        std::string_view name;
        std::function<void(wm::Wm&)> setup;
        bool moves;
        std::string ctx;  // the context's text when the focus stays
    };
    const std::string p = std::to_string(pid);
    const Case cases[] = {
        {"focused for macOS and the model, frontmost", [](wm::Wm&) {}, true, ""},
        {"macOS last focused another window", [](wm::Wm& e) { e.os_last = 5, e.os_now = 5; }, false,
         "CloseCtx { model_focus: true, closed: 6, os_last: Some(5), os_now: Some(5), lost_ago: None, away: false, "
         "paused: false, pid: Some(" + p + "), front_pid: Some(" + p + "), app_running: true }"},
        {"another application in front", [](wm::Wm&) { wm::FRONT_PID = 1; }, false,
         "CloseCtx { model_focus: true, closed: 6, os_last: Some(6), os_now: Some(6), lost_ago: None, away: false, "
         "paused: false, pid: Some(" + p + "), front_pid: Some(1), app_running: true }"},
        {"paused", [](wm::Wm&) { wm::PAUSED = true; }, false,
         "CloseCtx { model_focus: true, closed: 6, os_last: Some(6), os_now: Some(6), lost_ago: None, away: false, "
         "paused: true, pid: Some(" + p + "), front_pid: Some(" + p + "), app_running: true }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wm::Wm e{testmodel::one_screen()};
        e.started = true;
        for (WinId w : {5u, 6u}) e.handle(appear(w));
        e.model.set_focus(6);
        e.os_last = 6;
        e.os_now = 6;
        wm::FRONT_PID = pid;
        c.setup(e);
        e.flush("test");
        fs::remove(file);
        e.handle(Cmd::WindowGone{6});
        wm::PAUSED = false;
        std::vector<Op> ops;
        for (const auto& q : e.pending) ops.push_back(q.first);
        EXPECT_FALSE(e.pids.contains(6));
        EXPECT_FALSE(e.titles.contains(6));
        if (c.moves) {
            EXPECT_EQ(e.model.focused, 5u);
            EXPECT_THAT(ops, Contains(Op::Focus(5)));
            EXPECT_THAT(lines(), ElementsAre("window 6 (Notes) gone",
                                             "focus after close: window 5 (Notes) took the space of window 6"));
        } else {
            EXPECT_THAT(ops, Not(Contains(Op::Focus(5))));
            EXPECT_THAT(lines(), ElementsAre("window 6 (Notes) gone",
                                             "focus after close: window 6 closed; focus not moved (" + c.ctx + ")"));
        }
    }
    wm::FRONT_PID = 0;
}

TEST_F(WmWindows, ARescanDropsUnseenWindowsTheServerNoLongerListsOrThatStayedAwayAMinute) {
    // Real windows, so that the server's list knows them.
    std::vector<WinId> ids;
    for (int i = 0; i < 2; ++i) {
        mac::sim::Window w;
        w.pid = pid;
        w.frame = CGRect{{100.0 * i, 100}, {300, 300}};
        ids.push_back(mac::sim::add_window(w));
        wm.handle(appear(ids.back()));
    }
    wm.model.frozen = "the displays went to sleep";
    for (WinId w : ids) wm.handle(Cmd::WindowGone{w});
    wm.model.frozen.reset();
    mac::sim::close_window(ids[1]);

    mac::sim::fail(mac::sim::Fault::WindowListNull);
    wm.handle(Cmd::Rescan{});  // no list: only the minute counts
    EXPECT_TRUE(wm.model.windows.contains(ids[1]));
    mac::sim::fail(mac::sim::Fault::WindowListNull, 0);
    wm.handle(Cmd::Rescan{});
    EXPECT_FALSE(wm.model.windows.contains(ids[1]));
    EXPECT_FALSE(wm.pids.contains(ids[1]));
    EXPECT_TRUE(wm.model.unseen.contains(ids[0]));
    clock.advance(60s);
    wm.handle(Cmd::Rescan{});
    EXPECT_FALSE(wm.model.windows.contains(ids[0]));
    const auto l = lines();
    EXPECT_THAT(std::vector(l.end() - 2, l.end()),
                ElementsAre(fmt::format("window {} gone (unseen since the reconcile)", ids[1]),
                            fmt::format("window {} gone (unseen since the reconcile)", ids[0])));
}

// A new window's tile is still queued or with a slow writer: where the window
// still stands, on the other display, is no move of the user's. A writer that never gets to it
// shields it no longer than two seconds.
TEST_F(WmWindows, ARescanLeavesAWindowWhoseFrameIsStillWithItsWriter) {
    wm::Wm two{model::Model::with_screens({testmodel::screen("A", {0, 0, 1000, 800}, "Main"),
                                    testmodel::screen("B", {1000, 0, 1000, 800}, "Side")})};
    two.started = true;
    two.handle(Cmd::Refresh{});
    two.handle(appear(5, {1100, 100, 300, 200}));
    const model::Ws ws = two.model.windows.at(5).ws;
    ASSERT_TRUE(two.border_writes.contains(5));  // its tile waits in the batch
    two.handle(Cmd::Rescan{{{5, Rect{1100, 100, 300, 200}}}});
    EXPECT_EQ(two.model.windows.at(5).ws, ws);
    clock.advance(3s);
    two.handle(Cmd::Rescan{{{5, Rect{1100, 100, 300, 200}}}});
    EXPECT_NE(two.model.windows.at(5).ws, ws);
}

TEST_F(WmWindows, TheWindowListIsReplacedWhole) {
    const auto win = [](WinId id) {
        wm::CgWin c;
        c.id = id;
        return c;
    };
    wm.window_list = {win(1)};
    wm.handle(Cmd::WindowList{{win(2), win(3)}});
    EXPECT_EQ(wm.window_list.size(), 2u);
    EXPECT_EQ(wm.window_list[0].id, 2u);
}

TEST_F(WmWindows, ForeignMovesSettleIntoOneJudgementHeldWhileTheButtonIsDown) {
    wm.handle(appear(5));
    wm.flush("test");
    const Rect tile = *wm.model.tile_of(5);
    for (int i = 0; i < 10; ++i) {
        Cmd::WindowMoved m{5, {tile.x + i, tile.y}, {tile.w, tile.h}, false, false};
        wm.handle(m);
        clock.advance(50ms);
        wm.fire_timers();
    }
    EXPECT_TRUE(wm.pending_frames.contains(5));
    mac::sim::set_left_button(true);
    clock.advance(150ms);
    wm.fire_timers();
    clock.advance(300ms);
    wm.fire_timers();
    EXPECT_TRUE(wm.pending_frames.contains(5));  // held
    mac::sim::set_left_button(false);
    clock.advance(100ms);
    wm.fire_timers();
    EXPECT_FALSE(wm.pending_frames.contains(5));
    // Moved again by the app: told once.
    wm.handle(Cmd::WindowMoved{5, {tile.x + 30, tile.y}, {tile.w, tile.h}, false, false});
    clock.advance(200ms);
    wm.fire_timers();
    const auto l = lines();
    EXPECT_EQ(std::count(l.begin(), l.end(),
                         "window 5 (Notes): frame changed without a mouse drag (app or system); left as is"),
              1);
}

// A foreign frame is judged where the window still stands: a write of the
// program's that lands after it takes the window back, and nothing is judged.
TEST_F(WmWindows, AForeignMoveAWriteOfTheProgramsTakesBackIsNotJudged) {
    wm.handle(appear(5));
    wm.flush("test");
    const Rect tile = *wm.model.tile_of(5);
    clock.advance(5s);
    wm.fire_timers();
    wm.handle(Cmd::WindowMoved{5, {tile.x + 600, tile.y}, {tile.w, tile.h}, false, false});
    ASSERT_TRUE(wm.pending_frames.contains(5));
    wm::note_own_write(5, tile, 2s, wm::JobKind::Tile);
    wm.handle(Cmd::WindowMoved{5, {tile.x, tile.y}, {tile.w, tile.h}, false, false});
    EXPECT_FALSE(wm.pending_frames.contains(5));
    clock.advance(300ms);
    wm.fire_timers();
    EXPECT_THAT(lines(), Not(Contains(HasSubstr("left as is"))));
    EXPECT_EQ(wm.model.tile_of(5), tile);
}

// A frame judged after its quiet time teaches sizes only when the user
// dragged a tile: a floating window or one its application moved does not.
TEST_F(WmWindows, OnlyADraggedTileLowersALearnedMinimum) {
    const std::string key = "Main 1000x800";
    struct Case {
        const char* what;
        bool floating;  // by a float rule, so that its size is the application's
        bool drag;
        bool lowered;
    };
    const Case cases[] = {
        {"moved by its application", false, false, false},
        {"floating, dragged", true, true, false},
        {"floating, moved by its application", true, false, false},
        {"tile dragged", false, true, true},
    };
    WinId id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wm.min_sizes.per_screen_mut("Notes").insert_or_assign(key, minsize::ScreenMin{600, 500, "2000-01-01"});
        wm.float_apps.rules.clear();
        if (c.floating) wm.float_apps.rules["notes"] = "test";
        wm.handle(appear(++id, {100, 100, 700, 600}));
        ASSERT_EQ(wm.model.windows.get(id)->floating, c.floating);
        wm.flush("test");
        wm.handle(Cmd::WindowMoved{id, {120, 110}, {400, 300}, false, c.drag});
        if (c.drag) app::on_mouse(500, 400, 0, true, true);
        clock.advance(wm::FRAME_QUIET);
        wm.fire_timers();
        ASSERT_FALSE(wm.pending_frames.contains(id));
        EXPECT_EQ(wm.min_sizes.get("Notes", key), (c.lowered ? std::pair{400.0, 300.0} : std::pair{600.0, 500.0}));
    }
}

// A drag's last moves can reach the engine after the button came up: a move
// just after a drag ended is the user's, not one after a click, nor one long
// after that the drag does not explain.
TEST_F(WmWindows, AMoveJustAfterADragEndedIsTheUsers) {
    struct Case {
        const char* what;
        double release_x;
        mac::clock::Duration since;
        bool drag;
    };
    const Case cases[] = {
        {"just after a drag", 300, 100ms, true},
        {"just after a click", 100, 100ms, false},
        {"long after a drag the other way", -100, 2s, false},
    };
    wm.handle(appear(5));
    const Rect tile = *wm.model.tile_of(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app::on_mouse(100, 100, 0, true, false);
        app::on_mouse(c.release_x, 100, 0, true, true);
        clock.advance(c.since);
        wm.handle(Cmd::WindowMoved{5, {tile.x + 50, tile.y}, {tile.w, tile.h}, false, false});
        EXPECT_EQ(wm.pending_frames.at(5).drag, c.drag);
        wm.pending_frames.clear();
    }
}

// A slow application's notice of a drag can come seconds after the button
// is up: a frame the last drag explains is still the user's, one it does not
// explain is the application's.
TEST_F(WmWindows, ALateMoveIsTheUsersWhereTheLastDragTookTheTile) {
    struct Case {
        const char* what;
        bool on_corner;                  // pressed on the lower right corner, else on the title bar
        double press_dy;                 // from the grip
        std::pair<double, double> by;    // the pointer's way
        std::pair<double, double> went;  // the window's: its origin, or its size from the corner
        mac::clock::Duration since;
        bool drag;
    };
    const Case cases[] = {
        {"to where the pointer took it", false, 0, {200, 100}, {200, 100}, 2s, true},
        {"read on the pointer's way", false, 0, {200, 100}, {100, 50}, 2s, true},
        {"resized by its corner", true, 0, {-200, -100}, {-200, -100}, 2s, true},
        {"past the pointer", false, 0, {200, 100}, {300, 100}, 2s, false},
        {"against the pointer", false, 0, {200, 100}, {-50, 0}, 2s, false},
        {"the drag went down on the menu bar", false, -30, {200, 100}, {200, 100}, 2s, false},
        {"a click", false, 0, {1, 1}, {1, 1}, 2s, false},
        {"after the mouse records are old", false, 0, {200, 100}, {200, 100}, 4s, false},
    };
    wm.handle(appear(5));
    wm.flush("test");
    const Rect tile = *wm.model.tile_of(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double x = c.on_corner ? tile.x + tile.w - 2 : tile.x + 80;
        const double y = (c.on_corner ? tile.y + tile.h - 2 : tile.y + 12) + c.press_dy;
        app::on_mouse(x, y, 0, true, false);
        app::on_mouse(x + c.by.first, y + c.by.second, 0, true, true);
        clock.advance(c.since);
        Rect f = tile;
        if (c.on_corner) {
            f.w += c.went.first;
            f.h += c.went.second;
        } else {
            f.x += c.went.first;
            f.y += c.went.second;
        }
        wm.handle(Cmd::WindowMoved{5, {f.x, f.y}, {f.w, f.h}, false, false, clock.now()});
        EXPECT_EQ(wm.pending_frames.at(5).drag, c.drag);
        wm.pending_frames.clear();
    }
}

// While the displays settle after a reconcile, the system's moves go unjudged
// but the user's drag waits for the settling to end.
TEST_F(WmWindows, ADragWhileTheDisplaysSettleIsJudgedOnceTheyHave) {
    wm.handle(appear(5));
    wm.handle(appear(6));
    wm.flush("test");
    const Rect tile = *wm.model.tile_of(5);
    const Rect other = *wm.model.tile_of(6);
    wm.settle_until = clock.now() + 1s;
    wm.handle(Cmd::WindowMoved{6, {other.x + 30, other.y}, {other.w, other.h}, false, false, clock.now()});
    EXPECT_FALSE(wm.pending_frames.contains(6));
    app::on_mouse(tile.x + 80, tile.y + 12, 0, true, false);
    mac::sim::set_left_button(true);
    wm.handle(Cmd::WindowMoved{5, {tile.x + 40, tile.y + 20}, {tile.w, tile.h}, false, true, clock.now()});
    mac::sim::set_left_button(false);
    app::on_mouse(tile.x + 120, tile.y + 32, 0, true, true);
    clock.advance(wm::FRAME_QUIET);
    wm.fire_timers();
    ASSERT_TRUE(wm.pending_frames.contains(5));
    clock.advance(1s - wm::FRAME_QUIET);
    wm.fire_timers();
    wm.after();
    EXPECT_FALSE(wm.pending_frames.contains(5));
    EXPECT_THAT(lines(), Contains("drag: dropped on own tile; snapped back (window 5)"));
}

// A drop made after an unlock, before the reconcile: the freeze and the
// reconcile drop what the system moved, but the user's drop waits through both
// and the settling after them, and keeps the modifier it was released with,
// though the mouse records are too old by then to tell.
TEST_F(WmWindows, ADropBeforeTheReconcileIsJudgedOnceTheDisplaysHaveSettled) {
    wm.drag_float_mod = config::MASK_ALT;
    wm.handle(appear(5));
    wm.handle(appear(6));
    wm.flush("test");
    const Rect tile = *wm.model.tile_of(5);
    const Rect other = *wm.model.tile_of(6);
    wm.handle(Cmd::SystemEvent{wm::SystemEventKind::Locked});
    wm.handle(Cmd::SystemEvent{wm::SystemEventKind::Unlocked});
    wm.handle(Cmd::WindowMoved{6, {other.x + 30, other.y}, {other.w, other.h}, false, false, clock.now()});
    EXPECT_FALSE(wm.pending_frames.contains(6));
    app::on_mouse(tile.x + 80, tile.y + 12, config::MASK_ALT, true, false);
    mac::sim::set_left_button(true);
    wm.handle(Cmd::WindowMoved{5, {tile.x + 40, tile.y + 20}, {tile.w, tile.h}, false, true, clock.now()});
    mac::sim::set_left_button(false);
    app::on_mouse(tile.x + 120, tile.y + 32, config::MASK_ALT, true, true);
    for (auto gone = wm::FRAME_RECHECK; gone <= wm.wake_grace + wm.display_settle - wm::FRAME_RECHECK;
         gone += wm::FRAME_RECHECK) {
        clock.advance(wm::FRAME_RECHECK);
        wm.fire_timers();
    }
    EXPECT_THAT(lines(), Contains(::testing::StartsWith("display change: one reconcile")));
    ASSERT_TRUE(wm.pending_frames.contains(5));
    clock.advance(wm::FRAME_RECHECK);
    wm.fire_timers();
    wm.after();
    EXPECT_FALSE(wm.pending_frames.contains(5));
    EXPECT_THAT(lines(), Contains(::testing::StartsWith("drag: window 5 floated where it was dropped")));
    EXPECT_TRUE(wm.model.windows.get(5)->floating);
}

// Window 5 is dragged by its title bar onto window 6 while system events
// come: a drag under way when a freeze opens, or when the Mac goes away
// within one, is never answered, and the window goes back to its tile once
// the displays have settled; a drag begun once the freeze opened is, through
// the display changes grouped into it.
struct FreezeCut {
    const char* name;
    std::vector<wm::SystemEventKind> before;  // ahead of the press
    std::vector<wm::SystemEventKind> during;  // with the button down
    std::vector<wm::SystemEventKind> after;   // once the button is up
    bool cut;
    friend void PrintTo(const FreezeCut& c, std::ostream* os) { *os << c.name; }
};
struct TwoTiles : WmWindows {
    Rect tile;
    Rect other;

    void SetUp() override {
        WmWindows::SetUp();
        wm.handle(appear(5));
        wm.handle(appear(6));
        wm.flush("test");
        tile = *wm.model.tile_of(5);
        other = *wm.model.tile_of(6);
    }
    // Past a wake's grace and the displays' settling after it.
    void settle() {
        for (auto gone = wm::FRAME_RECHECK; gone <= wm.wake_grace + 2 * wm.display_settle; gone += wm::FRAME_RECHECK) {
            clock.advance(wm::FRAME_RECHECK);
            wm.fire_timers();
            wm.after();
        }
    }
};
struct WmFreezeCut : TwoTiles, testing::WithParamInterface<FreezeCut> {
    void events(const std::vector<wm::SystemEventKind>& kinds) {
        for (wm::SystemEventKind k : kinds) {
            clock.advance(100ms);
            wm.handle(Cmd::SystemEvent{k});
        }
        clock.advance(100ms);
    }
};

TEST_P(WmFreezeCut, ADragIsAnsweredOnlyWhenNoFreezeCutIt) {
    const FreezeCut& c = GetParam();
    events(c.before);
    app::on_mouse(tile.x + 80, tile.y + 12, 0, true, false);
    mac::sim::set_left_button(true);
    const auto moved = [&](double by) {
        wm.handle(Cmd::WindowMoved{5, {tile.x + by, tile.y}, {tile.w, tile.h}, false, true, clock.now()});
    };
    moved(other.x / 2);
    events(c.during);
    moved(other.x);  // the drag goes on
    mac::sim::set_left_button(false);
    app::on_mouse(other.x + 80, other.y + 12, 0, true, true);
    events(c.after);
    settle();
    EXPECT_FALSE(wm.settling());
    EXPECT_TRUE(wm.pending_frames.empty());
    std::vector<std::string> drags;
    for (const std::string& l : lines())
        if (l.starts_with("drag: ")) drags.push_back(l);
    if (c.cut) {
        ASSERT_EQ(drags.size(), 2u) << ::testing::PrintToString(drags);
        EXPECT_THAT(drags[0],
                    ::testing::MatchesRegex("drag: window 5 \\(Notes\\) cut by a freeze \\(.*\\); not answered"));
        EXPECT_EQ(drags[1], "drag: window 5 (Notes) cut by a freeze; back to its tile");
        EXPECT_EQ(wm.model.tile_of(5), tile);
    } else {
        EXPECT_THAT(drags, ElementsAre("drag: swapped window 5 with 6"));
        EXPECT_EQ(wm.model.tile_of(5), other);
    }
}

using wm::SystemEventKind;
INSTANTIATE_TEST_SUITE_P(
    , WmFreezeCut,
    testing::Values(
        FreezeCut{"TheMacSleeps", {}, {SystemEventKind::WillSleep, SystemEventKind::Woke}, {}, true},
        FreezeCut{
            "TheMacSleepsAndWakesOnceTheButtonIsUp", {}, {SystemEventKind::WillSleep}, {SystemEventKind::Woke}, true},
        FreezeCut{"TheScreenLocks", {}, {SystemEventKind::Locked, SystemEventKind::Unlocked}, {}, true},
        FreezeCut{"TheDisplaysSleep", {}, {SystemEventKind::DisplaysSlept, SystemEventKind::DisplaysWoke}, {}, true},
        FreezeCut{"ADisplayIsPluggedIn", {}, {SystemEventKind::ReconfigBegan}, {}, true},
        FreezeCut{"TheMacSleepsInAFreezeBegunBeforeTheDrag",
                  {SystemEventKind::ReconfigBegan},
                  {SystemEventKind::WillSleep, SystemEventKind::Woke},
                  {},
                  true},
        FreezeCut{"BegunAfterAnUnlock", {SystemEventKind::Locked, SystemEventKind::Unlocked}, {}, {}, false},
        FreezeCut{"BegunAfterAPlugInAsTheDisplayListChanges",
                  {SystemEventKind::ReconfigBegan},
                  {SystemEventKind::ReconfigEnded, SystemEventKind::ScreensChanged},
                  {},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A slow application tells of a drop only after a freeze opened: the drag
// ended before it, and is dropped with the frames not judged yet.
TEST_F(TwoTiles, ADropToldOnlyOnceAFreezeOpenedIsNotAnswered) {
    app::on_mouse(tile.x + 80, tile.y + 12, 0, true, false);
    app::on_mouse(other.x + 80, tile.y + 12, 0, true, true);
    clock.advance(100ms);
    wm.handle(Cmd::SystemEvent{wm::SystemEventKind::ReconfigBegan});
    clock.advance(100ms);
    wm.handle(Cmd::WindowMoved{5, {other.x, tile.y}, {tile.w, tile.h}, false, false, clock.now()});
    settle();
    EXPECT_THAT(lines(), Contains("drag: window 5 (Notes) cut by a freeze; back to its tile"));
    EXPECT_THAT(lines(), Not(Contains("drag: swapped window 5 with 6")));
    EXPECT_EQ(wm.model.tile_of(5), tile);
}

// The button comes up before a busy main thread hands the release to the
// tap: the drop waits for it instead of taking the gesture before's.
struct LateRelease : WmWindows {
    Rect tile;
    Rect other;

    void SetUp() override {
        WmWindows::SetUp();
        wm.drag_float_mod = config::MASK_ALT;
        wm.handle(appear(5));
        wm.handle(appear(6));
        tile = *wm.model.tile_of(5);
        other = *wm.model.tile_of(6);
        const Rect& left = tile.x < other.x ? tile : other;
        const Rect& right = tile.x < other.x ? other : tile;
        ASSERT_LT(left.x + left.w + 2, right.x);
        // An earlier gesture ended on the gap between the tiles.
        const double gap = (left.x + left.w + right.x) / 2;
        app::on_mouse(gap - 40, tile.y + 12, 0, true, false);
        app::on_mouse(gap, tile.y + 12, 0, true, true);
        clock.advance(1s);
        // The alt-drag along its own tile, seen with the button down.
        mac::sim::set_left_button(true);
        wm.handle(Cmd::WindowMoved{5, {tile.x + 50, tile.y}, {tile.w, tile.h}, false, true, clock.now()});
        mac::sim::set_left_button(false);
        clock.advance(wm::FRAME_QUIET);
        wm.fire_timers();
    }
    std::vector<std::string> drops() const {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.starts_with("drag:")) out.push_back(l);
        return out;
    }
    void wait(mac::clock::Duration d) {
        for (mac::clock::Duration gone{}; gone < d; gone += wm::FRAME_RECHECK) {
            clock.advance(wm::FRAME_RECHECK);
            wm.fire_timers();
            wm.after();
        }
    }
};

TEST_F(LateRelease, TheDropWaitsForTheTapsRecordOfTheRelease) {
    wait(wm::RELEASE_WAIT / 2);
    EXPECT_THAT(drops(), IsEmpty());
    app::on_mouse(tile.x + 80, tile.y + 12, config::MASK_ALT, true, false);
    app::on_mouse(other.x + other.w / 2, tile.y + 12, config::MASK_ALT, true, true);
    wait(wm::FRAME_RECHECK);
    EXPECT_THAT(drops(), ElementsAre(::testing::StartsWith("drag: window 5 floated where it was dropped")));
    EXPECT_TRUE(wm.model.windows.get(5)->floating);
}

TEST_F(LateRelease, WithoutTheReleaseTheDropHasNoPoint) {
    wait(wm::RELEASE_WAIT - wm::FRAME_RECHECK);
    EXPECT_THAT(drops(), IsEmpty());
    wait(wm::FRAME_RECHECK);
    // The frame's centre is on its own tile; the earlier gesture's gap is not.
    EXPECT_THAT(drops(), ElementsAre("drag: dropped on own tile; snapped back (window 5)"));
}

TEST_F(WmWindows, NoticesThatAreEchoesPausedOrFullScreenMakeNoPendingFrame) {
    wm.handle(appear(5));
    const Rect tile = *wm.model.tile_of(5);
    wm::record_own_write(5, tile, clock.now() + 60s);
    wm.handle(Cmd::WindowMoved{5, {tile.x + 50, tile.y}, {tile.w, tile.h}, false, false});
    wm::reset_own_writes();
    wm::PAUSED = true;
    wm.handle(Cmd::WindowMoved{5, {tile.x + 50, tile.y}, {tile.w, tile.h}, false, false});
    wm::PAUSED = false;
    EXPECT_TRUE(wm.pending_frames.empty());
    wm.handle(Cmd::WindowMoved{5, {tile.x + 50, tile.y}, {tile.w, tile.h}, false, true});
    EXPECT_TRUE(wm.pending_frames.at(5).drag);
    wm.handle(Cmd::WindowMoved{5, {tile.x + 50, tile.y}, {tile.w, tile.h}, true, false});
    EXPECT_TRUE(wm.pending_frames.empty());
    EXPECT_FALSE(wm.seen.contains(5));
}

}  // namespace
