// The overflow row: its tests, height and frames, the tiles it parks, put-backs
// of relaunched windows, size notes and explained refusals.

#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;

namespace {
Model with_row(std::vector<WinId> row, bool shown) {
    Model m = one_screen();
    for (WinId w : row) m.windows.insert_or_assign(w, window(1));
    m.rows.insert_or_assign(1, row);
    if (shown) m.rows_shown.insert(1);
    return m;
}
}  // namespace

TEST(ModelRow, FitsSideBySideWithinTolerance) {
    Model m = Model::with_screens({screen("A", {0, 0, 607.995 + 16, 900})});
    m.windows.insert_or_assign(1, window(1, 300, 10));
    m.windows.insert_or_assign(2, window(1, 300, 10));
    EXPECT_TRUE(m.row_fits(1, {}));
    EXPECT_TRUE(m.row_fits(1, {1, 2}));  // 300 + 300 + 8 = 608
    m.screens[0].visible.w = 607.98 + 16;
    EXPECT_FALSE(m.row_fits(1, {1, 2}));
    EXPECT_TRUE(m.row_fits(1, {1, 99}));  // an unknown window counts 0
    m.windows.at(2).min_h = 885;
    EXPECT_FALSE(m.row_fits(1, {2}));
}

TEST(ModelRow, HeightFloatSizeNames) {
    Model m = with_row({1, 2}, false);
    EXPECT_EQ(m.row_height(1, {}), 0);
    EXPECT_EQ(m.row_height(1, {1, 2}), 200);  // the tile minimum counts
    m.windows.at(2).min_h = 5000;
    EXPECT_EQ(m.row_height(1, {1, 2}), 784);
    EXPECT_EQ(m.overflow_of(1), (std::vector<WinId>{1, 2}));
    EXPECT_TRUE(m.overflow_of(3).empty());

    Win w = window(1, 300, 0);
    w.max_w = 200;
    EXPECT_EQ(Model::float_size(w, {800, 600}), (std::pair{300.0, 600.0}));
    EXPECT_EQ(Model::float_size(window(1), {800, 600}), (std::pair{800.0, 600.0}));
    EXPECT_EQ(Model::float_size(window(1), {0, 0}), (std::pair{1.0, 1.0}));

    m.app_names.insert_or_assign(1, "Mail");
    EXPECT_EQ(m.short_name(1), "Mail");
    EXPECT_EQ(m.short_name(2), "window 2");
}

TEST(ModelRow, HiddenRowPeeks) {
    Model m = with_row({5}, false);
    EXPECT_EQ(m.overflow_frames(1), (model::Frames{{5, {8, 792, 984, 200}}}));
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
    m.rows_shown.insert(1);
    EXPECT_EQ(m.overflow_frames(1, false)[0].second.y, 760);
}

TEST(ModelRow, ShownRowAboveTheTiles) {
    Model m = with_row({5, 6}, true);
    fill(m, 1, {1, 2});
    EXPECT_EQ(m.above_row(1), (Rect{8, 8, 984, 576}));
    EXPECT_FALSE(m.shift_for_row(1));
    EXPECT_TRUE(m.parked_by_overflow(1).empty());
    EXPECT_EQ(m.overflow_frames(1), (model::Frames{{5, {8, 592, 488, 200}}, {6, {504, 592, 488, 200}}}));
    EXPECT_EQ(m.frames_of(1), (model::Frames{{1, {8, 8, 488, 576}}, {2, {504, 8, 488, 576}}}));
}

TEST(ModelRow, ShownRowShiftsAndParksTopTiles) {
    Model m = with_row({5}, true);
    m.windows.insert_or_assign(1, window(1, 0, 500));
    m.windows.insert_or_assign(2, window(1));
    m.trees.insert_or_assign(1, stack(1, win(1, 2), win(2, 3)));
    EXPECT_FALSE(m.above_row(1));  // 500 + 8 + 200 > 576
    EXPECT_EQ(m.shift_for_row(1), 208);
    EXPECT_EQ(m.parked_by_overflow(1), std::vector<WinId>{1});
    EXPECT_EQ(m.layout_of(1), (std::vector<Op>{Op::Tile(2, {8, 308, 984, 276}), Op::Park(1),
                                               Op::Place(5, {8, 592, 984, 200})}));
    // A row taller than the area leaves no room above it.
    m.windows.at(5).min_h = 900;
    EXPECT_FALSE(m.above_row(1));
}

TEST(ModelRow, Notes) {
    Model m = one_screen();
    Win fixed = window(1, 500, 0);
    fixed.max_w = 500.4;
    m.windows.insert_or_assign(1, fixed);
    m.windows.insert_or_assign(2, window(1));
    Win tall = window(1, 0, 300);
    tall.max_h = 700;
    m.windows.insert_or_assign(3, tall);
    EXPECT_EQ(m.notes(1, 2, false), ", new 1: fixed width 500");
    EXPECT_EQ(m.notes(2, 2, false), "");
    EXPECT_EQ(m.notes(2, 3, true), ", tile 3: max height 700");
    EXPECT_EQ(m.notes(3, 1, false), ", tile 1: fixed width 500");
    EXPECT_EQ(m.notes(3, 3, true), ", new 3: max height 700, tile 3: max height 700");
    m.windows.at(2).min_h = 250;
    EXPECT_EQ(m.notes(2, 9, true), ", new 2: min height 250");
}

TEST(ModelRow, ExplainedRefusalIsTakenOnce) {
    Model m = one_screen();
    m.refusals.insert_or_assign(1, std::tuple{std::string("its minimum"), 800.0, 600.0});
    EXPECT_EQ(m.take_explained_refusal(1, 803.5, 596), "its minimum");
    EXPECT_FALSE(m.refusals.contains(1));
    m.refusals.insert_or_assign(1, std::tuple{std::string("its minimum"), 800.0, 600.0});
    EXPECT_EQ(m.take_explained_refusal(1, 805, 600), std::nullopt);
    EXPECT_FALSE(m.refusals.contains(1));
    EXPECT_EQ(m.take_explained_refusal(1, 800, 600), std::nullopt);
}

TEST(ModelPutBack, IntoItsSlotOrWhyNot) {
    Model m = one_screen();
    fill(m, 1, {1, 2});
    const Tree before = m.trees.at(1);
    const Leaf right = before.leaves()[1];
    auto slot = place::slot_of(before, right.id);
    ASSERT_TRUE(slot);
    m.take_out(1, 2);
    model::Relaunch r{"App", *slot, right.id, 0, true, 1};
    m.windows.insert_or_assign(7, window(5));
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
    m.shown.insert_or_assign("B", 2);
    EXPECT_EQ(m.put_back(8, hidden), "workspace 2 is empty now");

    // The sibling is gone: the first neighbour that moved away is named.
    model::Relaunch gone = r;
    gone.slot.sibling = 424242;
    gone.slot.sibling_wins = {1, 3};
    m.windows.insert_or_assign(3, window(4));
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
    Model m = one_screen();
    fill(m, 1, {3});
    m.take_out(1, 3);
    m.focused = 3;
    m.last_focus.insert_or_assign(1, 3);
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
    m.displaced_ws.insert_or_assign(2, "Gone");
    m.min_tile_config = {300.0, std::nullopt};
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
    m.windows.insert_or_assign(3, window(1, 2000, 0));
    m.shown.insert_or_assign("A", 9);
    m.current = 9;
    m.windows.at(3).ws = 9;
    auto ops = m.send_up(3, 9, false);
    EXPECT_TRUE(m.windows.at(3).floating);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(3, {0, 8, 1000, 784}), Op::Clamp(3)}));
    EXPECT_EQ(m.toasts.back(), "window 3 floats (doesn't fit on workspace 9 or above) · alt-shift-space to tile");
}
