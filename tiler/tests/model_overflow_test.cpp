// The overflow row's behaviour: adding and draining, showing, hiding and
// scrolling, following the focus, and judging where macOS put a row window.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;

namespace {

// Workspace 1 holds tile 1 (200 x 200) and the hidden row [5] (300 x 200).
// Window 5 would fit under the tile, so a settle would drain it; only a swap
// leaves such a row. The row's rules are the same for any row: here the tile
// keeps its place above the shown row.
Model tile_and_row() {
    Model m = one_screen();
    m.windows.insert_or_assign(1, window(1, 200, 200));
    m.trees.insert_or_assign(1, win(1, 1));
    m.windows.insert_or_assign(5, window(1, 300, 200));
    m.rows.insert_or_assign(1, std::vector<WinId>{5});
    return m;
}

// Workspace 1 holds tile 1 (900 x 700) and, as they arrive, the hidden row
// [5] (300 x 200), which fits neither beside nor under it.
Model big_tile_and_row() {
    Model m = one_screen();
    m.add_c_at(1, 1, "", {900, 700}, false, std::nullopt);
    m.add_c_at(5, 5, "", {300, 200}, false, std::nullopt);
    read_out(m);
    EXPECT_EQ(m.overflow_of(1), std::vector<WinId>{5});
    return m;
}

const Rect kWhole{8, 8, 984, 784};
const Rect kHiddenStrip{8, 792, 984, 200};

}  // namespace

// The state half-way through a move: a window out of every place, still
// carrying the records of its old row.
TEST(ModelOverflow, AddRefusesWhatTheRowCannotHold) {
    Model m = one_screen();
    m.windows.insert_or_assign(3, window(1, 300, 790));
    const Model before = m;
    EXPECT_FALSE(m.overflow_add(1, 3));
    EXPECT_EQ(m, before);

    m.windows.insert_or_assign(4, window(2, 300, 300));
    m.put_backs.insert_or_assign(4, 2);
    m.row_retry.insert_or_assign(4, 700);
    m.min_grew.insert(4);
    EXPECT_TRUE(m.overflow_add(1, 4));
    EXPECT_EQ(m.windows.at(4).ws, 1);
    EXPECT_TRUE(m.put_backs.empty());
    EXPECT_TRUE(m.row_retry.empty());
    EXPECT_TRUE(m.min_grew.empty());
}

// A row as a swap may leave it, with a window that fits again between
// two that do not; then their minimums lowered, as the engine lowers them.
TEST(ModelOverflow, DrainKeepsWhatStillDoesNotFitInOrder) {
    Model m = one_screen();
    fill(m, 1, {1}, 400, 300);
    for (WinId w : {2, 4}) m.windows.insert_or_assign(w, window(1, 580, 480));
    m.windows.insert_or_assign(3, window(1, 300, 300));
    m.rows.insert_or_assign(1, std::vector<WinId>{2, 3, 4});
    m.drain_overflow(1);
    EXPECT_EQ(m.rows.at(1), (std::vector<WinId>{2, 4}));
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 3}));
    ASSERT_EQ(m.log.size(), 1u);
    EXPECT_EQ(m.log[0].rfind("window 3 back up from the overflow row: insert window 3 on workspace 1: ", 0), 0u);

    m.windows.at(2).min_w = m.windows.at(4).min_w = 200;
    m.windows.at(2).min_h = m.windows.at(4).min_h = 200;
    m.rows_shown.insert(1);
    m.drain_overflow(1);
    EXPECT_FALSE(m.rows.contains(1));
    EXPECT_FALSE(m.rows_shown.contains(1));
}

TEST(ModelOverflow, ScrollShowsAndHides) {
    Model empty = one_screen();
    EXPECT_TRUE(empty.overflow_scroll(true).empty());
    EXPECT_TRUE(empty.log.empty());

    Model m = tile_and_row();
    EXPECT_TRUE(m.overflow_scroll(false).empty());  // already hidden
    auto shown = m.overflow_scroll(true);
    EXPECT_EQ(shown, (std::vector<Op>{Op::Tile(1, {8, 8, 984, 576}), Op::Place(5, {8, 592, 984, 200}), Op::Focus(5)}));
    EXPECT_EQ(m.log.back(), "overflow row of workspace 1 shown (1 window(s))");
    EXPECT_EQ(m.focused, WinId{5});
    EXPECT_TRUE(m.overflow_scroll(true).empty());  // already shown

    // Focus in the row: hiding focuses the first tile.
    auto hidden = m.overflow_scroll(false);
    EXPECT_EQ(hidden, (std::vector<Op>{Op::Tile(1, kWhole), Op::Place(5, kHiddenStrip), Op::Focus(1)}));
    EXPECT_EQ(m.log.back(), "overflow row of workspace 1 hidden");
    EXPECT_EQ(m.focused, WinId{1});
    EXPECT_FALSE(m.rows_shown.contains(1));

    // Focus elsewhere stays; a row without tiles (which a settle would
    // drain) gives no focus at all.
    m.overflow_scroll(true);
    m.set_focus(1);
    EXPECT_EQ(m.overflow_scroll(false).back(), Op::Focus(1));
    m.trees.erase(1);
    m.overflow_scroll(true);
    auto ops = m.overflow_scroll(false);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(5, kHiddenStrip)}));
}

TEST(ModelOverflow, ShownRowParksTheTopTilesItCovers) {
    Model m = big_tile_and_row();
    auto ops = m.overflow_scroll(true);
    EXPECT_EQ(m.log.back(), "overflow row of workspace 1 shown (1 window(s)); 1 top tile(s) parked while it shows");
    EXPECT_EQ(ops, (std::vector<Op>{Op::Park(1), Op::Place(5, {8, 592, 984, 200}), Op::Focus(5)}));
    m.set_focus(1);  // a parked tile counts as out of sight: the first tile is focused
    EXPECT_EQ(m.overflow_scroll(false).back(), Op::Focus(1));
}

TEST(ModelOverflow, RowFollowsTheFocus) {
    Model m = big_tile_and_row();
    EXPECT_TRUE(m.row_follows_focus(1).empty());  // a tile, row hidden
    auto ops = m.row_follows_focus(5);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Park(1), Op::Place(5, {8, 592, 984, 200}), Op::Focus(5)}));
    EXPECT_EQ(m.log.back(), "overflow row of workspace 1 shown: window 5 was focused there");
    EXPECT_TRUE(m.row_follows_focus(5).empty());  // already shown
    ops = m.row_follows_focus(1);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, kWhole), Op::Place(5, kHiddenStrip), Op::Focus(1)}));
    EXPECT_EQ(m.log.back(), "overflow row of workspace 1 hidden: window 1, parked by it, was focused");
    EXPECT_EQ(m.focused, std::nullopt);  // the caller changes the tracked focus

    m.switch_to(2);
    row_under(m, 7, {8});
    m.switch_to(1);
    EXPECT_TRUE(m.row_follows_focus(8).empty());  // workspace 2 is not on screen
    EXPECT_TRUE(m.row_follows_focus(99).empty());
}

// The echo of the program's own focus, however late, neither shows nor hides
// the row: where the focus has moved on since, it goes back there.
TEST(ModelOverflow, EchoOfItsOwnFocusMovesNoRow) {
    Model m = big_tile_and_row();
    m.overflow_scroll(true);
    EXPECT_TRUE(m.own_focus_echo(5).empty()) << "the show's own focus, in time";
    EXPECT_EQ(m.overflow_scroll(false).back(), Op::Focus(1));
    m.log.clear();

    EXPECT_EQ(m.own_focus_echo(5), std::vector<Op>{Op::Focus(1)}) << "the show's focus, after the hide";
    EXPECT_FALSE(m.rows_shown.contains(1));
    EXPECT_EQ(m.focused, 1u);
    EXPECT_EQ(m.os_focus, 5u);
    EXPECT_LT(m.os_stamp, m.focus_stamp) << "a key acts on the program's focus, not on the echo";
    EXPECT_EQ(m.log, (std::vector<std::string>{"focus: window 5 came forward late, answering a focus request sent "
                                               "before; focus given back to window 1"}));

    m.overflow_scroll(true);
    EXPECT_EQ(m.own_focus_echo(1), std::vector<Op>{Op::Focus(5)}) << "the hide's focus of a tile the row parks";
    EXPECT_TRUE(m.rows_shown.contains(1));
    EXPECT_EQ(m.focused, 5u);

    // The user's focus of the same window does move the row.
    EXPECT_FALSE(m.os_focused(1).empty());
    EXPECT_FALSE(m.rows_shown.contains(1));
}

TEST(ModelReadBack, SmallMovesTeachThePeekTop) {
    Model m = tile_and_row();
    EXPECT_TRUE(m.row_read_back(5, {8, 791.6, 300, 200}).empty());  // 0.4 pt higher: in place

    EXPECT_EQ(m.row_read_back(5, {8, 777, 300, 200}), (std::vector<Op>{Op::Place(5, kHiddenStrip)}));
    EXPECT_EQ(m.log.back(), "overflow row: window 5 came back at y 777 (asked 792); asking once more");
    EXPECT_EQ(m.row_retry.at(5), 777);
    m.row_read_back(5, {8, 780, 300, 200});  // 3 pt apart: asks once more again
    EXPECT_EQ(m.row_retry.at(5), 780);

    auto ops = m.row_read_back(5, {8, 778.5, 300, 200});
    EXPECT_FALSE(m.row_retry.contains(5));
    EXPECT_EQ(m.peek_top.at("A"), 778.5);
    EXPECT_EQ(m.log.back(), "overflow peek: macOS keeps the row's top at 778.5 on Main (asked 792); tiles end at 770.5");
    // Laid out against the raised strip: the tile ends above it, the row hangs from it.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, {8, 8, 984, 762.5}), Op::Place(5, {8, 778.5, 984, 200})}));
}

TEST(ModelReadBack, LargeMovesArePutBackThriceThenMovedOn) {
    Model m = tile_and_row();
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(m.row_read_back(5, {8, 500, 300, 200}), (std::vector<Op>{Op::Place(5, kHiddenStrip)}));
        EXPECT_EQ(m.log.back(),
                  fmt::format("overflow row: window 5 moved itself to y 500 (asked 792); put back ({} of 3)", i));
    }
    auto ops = m.row_read_back(5, {8, 500, 300, 200});
    EXPECT_TRUE(std::find(m.log.begin(), m.log.end(),
                          "overflow row: window 5 keeps moving itself out of the overflow row (to y 500, 3 put-backs); "
                          "Vorlix stops putting it back and moves it on") != m.log.end());
    EXPECT_EQ(m.windows.at(5).ws, 2);
    EXPECT_FALSE(m.rows.contains(1));
    EXPECT_EQ(ops, (std::vector<Op>{Op::Park(5), Op::Tile(1, kWhole)}));
}

// A row with no tile above, which a settle would drain, on workspace 9.
TEST(ModelReadBack, MovedOnWithNothingAboveFloatsWithoutARowRecord) {
    Model m = Model::with_screens({screen("A", {0, 0, 1000, 800}, "Main")});
    m.switch_to(9);
    read_out(m);
    m.windows.insert_or_assign(5, window(9, 300, 200));
    m.rows.insert_or_assign(9, std::vector<WinId>{5});
    m.put_backs.insert_or_assign(5, 3);
    auto ops = m.row_read_back(5, {8, 400, 300, 200});
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(5, {350, 300, 300, 200}), Op::Clamp(5)}));
    EXPECT_TRUE(m.windows.at(5).floating);
    EXPECT_FALSE(m.rows.contains(9));
    EXPECT_FALSE(m.last_resort.contains(5));
    EXPECT_TRUE(m.moved.empty());
    for (const auto& line : m.log) EXPECT_EQ(line.find("into its overflow row"), std::string::npos) << line;
    EXPECT_EQ(m.log.back(), "window 5 (window 5) has no workspace above 9 to go to: floating it here (last resort)");
    EXPECT_EQ(m.toasts, std::vector<std::string>{
                            "window 5 floats (keeps leaving the overflow row) · alt-shift-space to tile"});
}

TEST(ModelReadBack, IgnoredWhileShownFrozenOrOffScreen) {
    Model m = big_tile_and_row();
    m.overflow_scroll(true);
    read_out(m);
    EXPECT_TRUE(m.row_read_back(5, {8, 100, 300, 200}).empty());
    m.overflow_scroll(false);
    m.frozen = "display reconfiguration";  // as the engine freezes and thaws the model
    read_out(m);
    EXPECT_TRUE(m.row_read_back(5, {8, 100, 300, 200}).empty());
    m.frozen.reset();
    m.switch_to(3);
    read_out(m);
    EXPECT_TRUE(m.row_read_back(5, {8, 100, 300, 200}).empty());
    EXPECT_TRUE(m.log.empty());
    EXPECT_TRUE(m.put_backs.empty());
}
