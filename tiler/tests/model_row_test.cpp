// The overflow row: its tests, height and frames, the tiles it parks, put-backs
// of relaunched windows, size notes and explained refusals. A step that moves
// a window is called on it as its caller leaves it: registered or taken out,
// in no place yet.

#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;

namespace {
// Windows waiting in the hidden row under tile 9, which is too large to
// share workspace 1 with them.
Model with_row(std::vector<WinId> row) {
    Model m = one_screen();
    row_under(m, 9, row);
    return m;
}

// A row under tiles that leave it room (1 | 2 above [row]), which the next
// settle would drain: it is written as such. The layout of a row is the same
// for any.
Model row_over_tiles(std::vector<WinId> row, dwindle::Tree tiles) {
    Model m = one_screen();
    for (WinId w : tiles.wins()) m.windows.insert_or_assign(w, window(1));
    m.trees.insert_or_assign(1, std::move(tiles));
    for (WinId w : row) m.windows.insert_or_assign(w, window(1));
    m.rows.insert_or_assign(1, row);
    m.rows_shown.insert(1);
    return m;
}
}  // namespace

TEST(ModelRow, FitsSideBySideWithinTolerance) {
    Model m = Model::with_screens({screen("A", {0, 0, 607.995 + 16, 900})});
    fill(m, 1, {1, 2}, 300, 10);
    EXPECT_TRUE(m.row_fits(1, {}));
    EXPECT_TRUE(m.row_fits(1, {1, 2}));  // 300 + 300 + 8 = 608
    Screen narrower = m.screens[0];
    narrower.visible.w = 607.98 + 16;
    m.set_screens({narrower});
    EXPECT_FALSE(m.row_fits(1, {1, 2}));
    EXPECT_TRUE(m.row_fits(1, {1, 99}));  // an unknown window counts 0
    m.set_min({2}, 300, 885);  // learned, its re-solve not yet due
    EXPECT_FALSE(m.row_fits(1, {2}));
}

TEST(ModelRow, HeightFloatSizeNames) {
    Model m = with_row({1, 2});
    EXPECT_EQ(m.row_height(1, {}), 0);
    EXPECT_EQ(m.row_height(1, {1, 2}), 200);  // the tile minimum counts
    m.set_min({2}, 0, 5000);  // learned, its re-solve not yet due
    EXPECT_EQ(m.row_height(1, {1, 2}), 784);
    EXPECT_EQ(m.overflow_of(1), (std::vector<WinId>{1, 2}));
    EXPECT_TRUE(m.overflow_of(3).empty());

    Win w = window(1, 300, 0);
    w.max_w = 200;
    EXPECT_EQ(Model::float_size(w, {800, 600}), (std::pair{300.0, 600.0}));
    EXPECT_EQ(Model::float_size(window(1), {800, 600}), (std::pair{800.0, 600.0}));
    // An area too small for a window still floats it at a window's size.
    EXPECT_EQ(Model::float_size(window(1), {0, 44}), (std::pair{model::WINDOW_MIN, model::WINDOW_MIN}));
    Win capped = window(1);
    capped.max_w = 0;
    EXPECT_EQ(Model::float_size(capped, {0, 0}), (std::pair{1.0, model::WINDOW_MIN}));

    m.app_names.insert_or_assign(1, "Mail");  // as the engine names it
    EXPECT_EQ(m.short_name(1), "Mail");
    EXPECT_EQ(m.short_name(2), "window 2");
}

TEST(ModelRow, HiddenRowPeeks) {
    Model m = with_row({5});
    EXPECT_EQ(m.overflow_frames(1), (model::Frames{{5, {8, 792, 984, 200}}}));
    // The outer gap as config.json sets it, and tops the row read-backs learn.
    m.gaps_out = 4;  // still 8 pt of peek
    EXPECT_EQ(m.overflow_frames(1)[0].second.y, 792);
    m.gaps_out = 12;
    EXPECT_EQ(m.overflow_frames(1)[0].second.y, 788);
    m.gaps_out = 8;
    m.peek_top.insert_or_assign("A", 795);  // below the default top: no effect
    EXPECT_EQ(m.overflow_frames(1)[0].second.y, 792);
    m.peek_top.insert_or_assign("A", 760);
    EXPECT_EQ(m.overflow_frames(1)[0].second.y, 760);
    EXPECT_FALSE(m.shift_for_row(1));
    EXPECT_FALSE(m.above_row(1));  // hidden
    // Where it would stand shown, asked while it hides (the learned top takes
    // its part of the tiling area), and the other way round.
    EXPECT_EQ(m.overflow_frames(1, true), (model::Frames{{5, {8, 552, 984, 200}}}));
    m.overflow_scroll(true);
    EXPECT_EQ(m.overflow_frames(1, false)[0].second.y, 760);
}

TEST(ModelRow, ShownRowAboveTheTiles) {
    Model m = row_over_tiles({5, 6}, side(1, win(1, 11), win(2, 12)));
    EXPECT_EQ(m.above_row(1), (Rect{8, 8, 984, 576}));
    EXPECT_FALSE(m.shift_for_row(1));
    EXPECT_TRUE(m.parked_by_overflow(1).empty());
    EXPECT_EQ(m.overflow_frames(1), (model::Frames{{5, {8, 592, 488, 200}}, {6, {504, 592, 488, 200}}}));
    EXPECT_EQ(m.frames_of(1), (model::Frames{{1, {8, 8, 488, 576}}, {2, {504, 8, 488, 576}}}));
}

TEST(ModelRow, ShownRowShiftsAndParksTopTiles) {
    Model m = row_over_tiles({5}, stack(1, win(1, 2), win(2, 3)));
    m.set_min({1}, 0, 500);
    EXPECT_FALSE(m.above_row(1));  // 500 + 8 + 200 > 576
    EXPECT_EQ(m.shift_for_row(1), 208);
    EXPECT_EQ(m.parked_by_overflow(1), std::vector<WinId>{1});
    EXPECT_EQ(m.layout_of(1), (std::vector<Op>{Op::Tile(2, {8, 308, 984, 276}), Op::Park(1),
                                               Op::Place(5, {8, 592, 984, 200})}));
    // A row taller than the area leaves no room above it.
    m.set_min({5}, 0, 900);
    EXPECT_FALSE(m.above_row(1));
}

TEST(ModelRow, Notes) {
    Model m = one_screen();
    m.add_c_at(1, 1, "", {500, 0, 500.4, model::INF}, false, std::nullopt);
    m.add_c_at(2, 2, "", {}, false, std::nullopt);
    m.add_c_at(3, 3, "", {0, 300, model::INF, 700}, false, std::nullopt);
    EXPECT_EQ(m.notes(1, 2, false), ", new 1: fixed width 500");
    EXPECT_EQ(m.notes(2, 2, false), "");
    EXPECT_EQ(m.notes(2, 3, true), ", tile 3: max height 700");
    EXPECT_EQ(m.notes(3, 1, false), ", tile 1: fixed width 500");
    EXPECT_EQ(m.notes(3, 3, true), ", new 3: max height 700, tile 3: max height 700");
    m.set_min({2}, 0, 250);
    EXPECT_EQ(m.notes(2, 9, true), ", new 2: min height 250");
}

TEST(ModelRow, ExplainedRefusalIsTakenOnce) {
    // A hand resize of window 1 stopped at its minimum size (the engine notes why).
    Model m = one_screen();
    fill(m, 1, {1});
    m.note_clamp(1, "minimum size", 800, 600);
    EXPECT_EQ(m.take_explained_refusal(1, 803.5, 596), "minimum size");
    EXPECT_FALSE(m.refusals.contains(1));
    m.note_clamp(1, "minimum size", 800, 600);
    EXPECT_EQ(m.take_explained_refusal(1, 805, 600), std::nullopt);
    EXPECT_FALSE(m.refusals.contains(1));
    EXPECT_EQ(m.take_explained_refusal(1, 800, 600), std::nullopt);
}

TEST(ModelPutBack, IntoItsSlotOrWhyNot) {
    // A shows 1; B shows 3.
    Model m = Model::with_screens({screen("A", {0, 0, 1000, 800}, "Main"), screen("B", {1000, 0, 1000, 800})});
    m.focus_screen("B");
    m.switch_to(3);
    m.focus_screen("A");
    put(m, 4, {3});
    fill(m, 1, {1, 2});
    const Tree before = m.trees.at(1);
    const Leaf right = before.leaves()[1];
    auto slot = place::slot_of(before, right.id);
    ASSERT_TRUE(slot);
    m.take_out(1, 2);
    model::Relaunch r{"App", *slot, right.id, 0, true, 1};
    m.windows.insert_or_assign(7, window(5));  // registered, as the arrival asking for the put-back leaves it
    EXPECT_EQ(m.put_back(7, r), std::nullopt);
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<dwindle::WinId>{1, 7}));
    EXPECT_EQ(m.trees.at(1).leaves()[1].id, right.id);
    EXPECT_EQ(m.windows.at(7).ws, 1);
    EXPECT_EQ(m.newest.at(1), 7u);
    // The leaf is taken now (as when the quit window's tomb brought it back): never a second copy of it.
    EXPECT_EQ(m.put_back(8, r), "its slot in the layout has gone");
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<dwindle::WinId>{1, 7}));

    model::Relaunch hidden = r;
    hidden.ws = 2;
    EXPECT_EQ(m.put_back(8, hidden), "workspace 2 isn't visible");
    m.focus_screen("B");
    m.switch_to(2);
    m.focus_screen("A");
    EXPECT_EQ(m.put_back(8, hidden), "workspace 2 is empty now");

    // The sibling is gone: the first neighbour that moved away is named.
    model::Relaunch gone = r;
    gone.slot.sibling = 424242;
    gone.slot.sibling_wins = {1, 3};  // 3 is on workspace 4
    EXPECT_EQ(m.put_back(8, gone), "its neighbour (window 3) has gone or moved");
    gone.slot.sibling_wins = {1};
    EXPECT_EQ(m.put_back(8, gone), "its slot in the layout has gone");

    // No room at the minimums: the model is unchanged.
    Model copy = m;
    m.windows.insert_or_assign(9, window(1, 900, 0));
    copy.windows.insert_or_assign(9, window(1, 900, 0));
    model::Relaunch big = r;
    big.slot = *place::slot_of(m.trees.at(1), m.trees.at(1).leaves()[1].id);
    big.leaf = 777777;
    EXPECT_EQ(m.put_back(9, big), "workspace 1 no longer fits at the minimum sizes with it back");
    EXPECT_EQ(m, copy);
}

TEST(ModelRowOps, AddShowHideDrain) {
    Model m = one_screen();
    fill(m, 1, {1, 2});
    m.windows.insert_or_assign(5, window(1, 5000, 0));
    EXPECT_FALSE(m.overflow_add(1, 5));  // wider than the area: nothing changes
    EXPECT_TRUE(m.moved.empty());
    m.windows.at(5).min_w = 300;
    m.put_backs.insert_or_assign(5, 2);
    EXPECT_TRUE(m.overflow_add(1, 5));
    EXPECT_FALSE(m.put_backs.contains(5));
    EXPECT_EQ(m.log.back(),
              "window 5 (window 5) doesn't fit on workspace 1's screen: into its overflow row below (1 window(s), peek "
              "strip 8 pt); ctrl-alt-down shows it");
    EXPECT_EQ(m.moved, (std::vector<lost::Moved>{{"A", "window 5", 5, lost::Why::Overflow, 1}}));

    auto ops = m.show_overflow();
    EXPECT_EQ(m.log.back(), "overflow row of workspace 1 shown (1 window(s))");
    EXPECT_EQ(ops.back(), Op::Focus(5));
    EXPECT_EQ(m.focused, 5u);
    ops = m.hide_overflow(1);
    EXPECT_EQ(m.log.back(), "overflow row of workspace 1 hidden");
    EXPECT_EQ(ops.back(), Op::Focus(1));
    EXPECT_FALSE(m.rows_shown.contains(1));
}

// A row as a swap may leave it, with a window that fits again between two
// that do not.
TEST(ModelRowOps, DrainKeepsWhatStillDoesNotFitInOrder) {
    Model m = one_screen();
    fill(m, 1, {1}, 700);
    for (WinId w : {5, 7}) m.windows.insert_or_assign(w, window(1, 500, 700));
    m.windows.insert_or_assign(6, window(1));
    m.rows.insert_or_assign(1, std::vector<WinId>{5, 6, 7});
    m.rows_shown.insert(1);
    m.drain_overflow(1);
    EXPECT_EQ(m.rows.at(1), (std::vector<WinId>{5, 7}));
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<dwindle::WinId>{1, 6}));
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "window 6 back up from the overflow row: insert window 6 on workspace 1: dwindle split tile 1 "
                         "side-by-side ratio 0.72 (layout dwindle, tile 1: min width 700)"}));
    m.take_out(1, 5);
    m.take_out(1, 7);
    EXPECT_FALSE(m.rows.contains(1));
    EXPECT_FALSE(m.rows_shown.contains(1));
}

// A window that comes back up still names the tiles it passed over; the
// windows that stay in the row leave no line.
// (The row as a swap may leave it.)
TEST(ModelRowOps, DrainExplainsTheTilesSkippedBeforeTheOneTaken) {
    Model m = one_screen();
    fill(m, 1, {1}, 700);
    fill(m, 1, {2});
    m.windows.insert_or_assign(6, window(1, 300, 300));
    m.windows.insert_or_assign(7, window(1, 900, 700));
    m.windows.insert_or_assign(9, window(2, 5000, 5000));  // another workspace's window plays no part
    m.rows.insert_or_assign(1, std::vector<WinId>{7, 6});
    m.drain_overflow(1);
    EXPECT_EQ(m.rows.at(1), (std::vector<WinId>{7}));
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "window 6 back up from the overflow row: insert window 6 on workspace 1: skipped tile 2 "
                         "(stacked: window 6 min 300 wide doesn't fit 276); skipped tile 2 (side-by-side: min 200 + "
                         "300 wide > tile 276); dwindle split tile 1 stacked ratio 0.50 (layout dwindle, new 6: min "
                         "height 300)"}));
}

TEST(ModelSendUp, FlowsToTheNextHiddenWorkspace) {
    // G showed workspace 2 and went; 3, focused, is taken out to flow on.
    const Screen a = screen("A", {0, 0, 1000, 800}, "Main");
    Model m = Model::with_screens({a, screen("G", {1000, 0, 1000, 800}, "Gone")});
    m.set_screens({a});
    ASSERT_TRUE(m.displaced_ws.contains(2));
    fill(m, 1, {3});
    m.set_focus(3);
    read_out(m);
    m.take_out(1, 3);
    EXPECT_EQ(m.send_up(3, 1, false), std::vector<Op>{Op::Park(3)});
    EXPECT_EQ(m.windows.at(3).ws, 2);
    EXPECT_EQ(m.windows.at(3).moved_seq, m.seq);
    EXPECT_FALSE(m.focused);
    EXPECT_FALSE(m.last_focus.contains(1));
    ASSERT_EQ(m.log.size(), 3u);
    EXPECT_EQ(m.log[1], "window 3 flowed to workspace 2: needs 0x0 (does not fit at minimum sizes)");
    EXPECT_EQ(m.log[2],
              "window 3 (window 3) doesn't fit on workspace 1: sent to workspace 2, the next one up that tiles it");
    EXPECT_EQ(m.moved, (std::vector<lost::Moved>{{"A", "window 3", 3, lost::Why::Flowed, 2}}));

    // From a displaced workspace: recorded for the replug.
    m.min_tile_config = {300.0, std::nullopt};  // as start-up reads config.json
    m.take_out(2, 3);
    m.log.clear();
    EXPECT_TRUE(m.send_up(3, 2, false).empty());  // workspace 2 is hidden: nothing to park
    // The displaced workspace's tile minimum is at most 200: no min_tile text.
    EXPECT_EQ(m.log[1],
              "window 3 flowed to workspace 3: needs 0x0 (does not fit at minimum sizes) (displaced workspace: put "
              "back on replug)");
    EXPECT_EQ(m.displaced.at(3), (std::pair<model::Ws, model::Ws>{2, 3}));
    EXPECT_EQ(m.moved.back().why, lost::Why::Unplugged);
    m.take_out(3, 3);
    m.log.clear();
    m.send_up(3, 3, false);
    EXPECT_EQ(m.log[1], "window 3 flowed to workspace 4: needs 0x0, min_tile 300x200 (does not fit at minimum sizes)");
}

TEST(ModelSendUp, LastResortFloatsCentred) {
    Model m = one_screen();
    m.switch_to(9);
    read_out(m);
    m.windows.insert_or_assign(3, window(9, 2000, 0));
    auto ops = m.send_up(3, 9, false);
    EXPECT_TRUE(m.windows.at(3).floating);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(3, {0, 8, 1000, 784}), Op::Clamp(3)}));
    EXPECT_EQ(m.toasts.back(), "window 3 floats (doesn't fit on workspace 9 or above) · alt-shift-space to tile");
}
