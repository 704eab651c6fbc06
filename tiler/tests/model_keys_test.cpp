// Keyboard tree edits: flipping a split (alt-t), swapping windows
// (alt-shift-direction), full screen (alt-f), floating and tiling
// (alt-shift-space), learned sizes, rotating (alt-shift-r) and resetting
// splits (alt-shift-0).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "life_util.hpp"
#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;
using model::Dir;
using model::FlipErr;
using model::Flipped;
using model::FlipRefusal;
using model::Placement;

namespace {

// The model as a refused command must leave it: equal but for the texts.
Model quiet(Model m) {
    // Takes the model by value, so the caller's copy keeps its log and toasts for the checks on
    // them. Everything else still counts in the comparison.
    m.log.clear();
    m.toasts.clear();
    return m;
}

// Windows 1 | 2 side by side on one 1000 x 800 display, 1 focused.
Model pair_focused(double min_w = 0, double min_h = 0) {
    // The minimums go to both windows. At the default of 0 each gets a 488 x 784 tile, and tests
    // that need a crowded workspace pass larger ones.
    Model m = one_screen();
    fill(m, 1, {1, 2}, min_w, min_h);
    m.set_focus(1);
    return m;
}

// The display of 1000 x 800 loses 8 points on every side, which leaves 984 x 784. A gap of 8
// between two halves gives (984 - 8) / 2 = 488 for each, and the right one starts at 8 + 488 + 8 =
// 504.
const Rect kKeysArea{8, 8, 984, 784};
const Rect kKeysLeft{8, 8, 488, 784};
const Rect kKeysRight{504, 8, 488, 784};

std::string key_names(WinId w) { return w == 3 ? "Three" : w == 4 ? "Four" : "?"; }

}  // namespace

// ---- alt-t ------------------------------------------------------------------

TEST(ModelFlip, NothingToFlipChangesNothingButTheLog) {
    struct Case {
        const char* what;
        Model m;
        std::string line;
        std::string text;
    };
    Model none = one_screen();
    fill(none, 1, {1, 2});
    Model floating = pair_focused();
    put(floating, 1, {}, {9});
    floating.set_focus(9);
    // A focus on another workspace's tile, which every focus change avoids.
    Model elsewhere = pair_focused();
    elsewhere.windows.insert_or_assign(8, window(2));
    elsewhere.trees.insert_or_assign(2, win(8, 18));
    elsewhere.focused = 8;
    Model single = one_screen();
    fill(single, 1, {1});
    single.set_focus(1);
    // A row window: not floating, but in no tile.
    Model row = one_screen();
    row_under(row, 9, {5});
    row.set_focus(5);
    // A floating focus and a focus on another workspace both count as no focused tile. A lone tile
    // and a row window get replies of their own, since there the focus is valid but has no split
    // to turn.
    std::vector<Case> cases{
        {"no focus", none, "alt-t: no focused tile", "no focused tile"},
        {"floating", floating, "alt-t: no focused tile", "no focused tile"},
        {"focus on another workspace", elsewhere, "alt-t: no focused tile", "no focused tile"},
        {"single tile", single, "alt-t: window 1 is the only tile on workspace 1; nothing to flip",
         "one tile, nothing to flip"},
        {"row window", row, "alt-t: window 5 holds no tile on workspace 1 (it is in the overflow row); nothing to flip",
         "no tile, nothing to flip"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied before the press, because toggle_split writes its log line into the case's own
        // model.
        const Model before = c.m;
        model::FlipResult r = c.m.toggle_split();
        EXPECT_EQ(r, model::FlipResult(FlipErr{FlipErr::Text{c.text}}));
        EXPECT_EQ(c.m.log, std::vector<std::string>{c.line});
        // The short text travels back in the result and the model queues no toast of its own, so
        // the caller has to show it.
        EXPECT_TRUE(c.m.toasts.empty());
        EXPECT_EQ(quiet(c.m), quiet(before));
    }
}

// The ratio of 0.3 is uneven on purpose: a flip that fell back to one half would show. Split 1 and
// leaves 11 and 12 keep their identities and their order, so the left window becomes the top one.
TEST(ModelFlip, OwnSplitFlipsKeepingItsRatio) {
    Model m = one_screen();
    tiled(m, 1, side(1, win(1, 11), win(2, 12), 0.3));
    m.set_focus(2);
    auto r = m.toggle_split();
    // This pointer looks into r, so whatever is read through it must be read before r is assigned
    // again by the second flip.
    const Flipped* done = std::get_if<Flipped>(&r);
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(done->toast);
    EXPECT_EQ(m.trees.at(1), stack(1, win(1, 11), win(2, 12), 0.3));
    EXPECT_TRUE(m.flipped.contains(id(1)));
    EXPECT_EQ(m.log.back(),
              fmt::format("alt-t: split {} holding window 2 flipped side by side -> stacked (ratio kept)", id(1)));
    EXPECT_EQ(done->ops, m.layout_of(1));
    // Flipping again flips it back; the mark stays.
    r = m.toggle_split();
    ASSERT_TRUE(std::holds_alternative<Flipped>(r));
    EXPECT_EQ(m.trees.at(1), side(1, win(1, 11), win(2, 12), 0.3));
    EXPECT_TRUE(m.flipped.contains(id(1)));
}

// Split 2 stands in a column 488 wide. Side by side its windows would get (488 - 8) / 2 = 240
// each, short of the 400 they need. The flip then tries the split above: with the root stacked, 2
// and 3 keep their column and get the full width of 984.
TEST(ModelFlip, ParentFlipsWhenTheOwnSplitCannot) {
    Model m = one_screen();
    tiled(m, 1, side(1, win(1, 11), stack(2, win(2, 12), win(3, 13))), {{2, {400, 0}}, {3, {400, 0}}});
    m.set_focus(2);
    auto r = m.toggle_split();
    const Flipped* done = std::get_if<Flipped>(&r);
    ASSERT_NE(done, nullptr);
    // The toast is set here because a split other than the window's own was turned. A flip of the
    // own split leaves it empty.
    EXPECT_EQ(done->toast, "flipped the left/right columns to top/bottom rows");
    EXPECT_EQ(m.trees.at(1), stack(1, win(1, 11), stack(2, win(2, 12), win(3, 13))));
    EXPECT_TRUE(m.flipped.contains(id(1)));
    // Just the split that really turned is marked. Split 2 was tried and refused, so it must not
    // count as flipped by hand.
    EXPECT_FALSE(m.flipped.contains(id(2)));
    EXPECT_EQ(m.log.back(),
              fmt::format("alt-t: split {} (1 level(s) above window 2's own split {}) flipped side by side -> stacked "
                          "(ratio kept): flipped the left/right columns to top/bottom rows; split {} can't flip "
                          "(window 2 needs 400 wide)",
                          id(1), id(2), id(2)));
}

TEST(ModelFlip, ChainOfThreeRefusedLeavesTheModelAsItWas) {
    // 1 | (2 / (3 | 4)), every window at least 300 x 300: no split can flip.
    Model m = one_screen();
    // The tree itself can fit: 300 + 8 + 608 = 916 wide and 300 + 8 + 300 = 608 high. Flipping
    // split 3 or the root needs 916 of the 784 points of height, and flipping split 2 puts four
    // windows in a line, 4 x 300 + 3 x 8 = 1224 of 984 wide.
    tiled(m, 1, side(1, win(1, 11), stack(2, win(2, 12), side(3, win(3, 13), win(4, 14)))),
          {{1, {300, 300}}, {2, {300, 300}}, {3, {300, 300}}, {4, {300, 300}}});
    m.set_focus(4);
    const Model before = m;
    auto r = m.toggle_split();
    const FlipErr* err = std::get_if<FlipErr>(&r);
    ASSERT_NE(err, nullptr);
    // The error holds one of two kinds: a ready text when there is nothing to flip, or a refusal
    // with its numbers when a minimum stands in the way.
    const auto* refused = std::get_if<FlipErr::Refused>(&err->err);
    ASSERT_NE(refused, nullptr);
    const FlipRefusal& f = refused->refusal;
    // The refusal describes the focused window's own split, the first one tried, and not the
    // splits above it.
    EXPECT_EQ(f.first_wins, std::vector<WinId>{3});
    EXPECT_EQ(f.second_wins, std::vector<WinId>{4});
    EXPECT_TRUE(f.stacked);
    EXPECT_DOUBLE_EQ(f.first_gets, 190);  // half of 388 less the gap
    EXPECT_DOUBLE_EQ(f.second_gets, 190);
    // Windows 3 and 4 fall short by the same 110 points, and the first of them is named. The axis
    // flag is true for a shortage of height.
    EXPECT_EQ(f.culprit, 3u);
    EXPECT_TRUE(f.culprit_axis);
    EXPECT_DOUBLE_EQ(f.culprit_min, 300);
    EXPECT_EQ(m.log, std::vector<std::string>{fmt::format(
                         "alt-t: can't flip split {} (side by side -> stacked): window 3 needs 300 high; none of the 2 "
                         "split(s) above it can flip either",
                         id(3))});
    // Short on the flip's own axis: the needs clause has no unit word.
    EXPECT_EQ(f.text(key_names), "can't stack Three and Four: each would get 190 high; Three needs 300");
    EXPECT_EQ(quiet(m), quiet(before));
}

// The refusal is filled in by hand, since its text depends on these fields and the name function
// alone. With no culprit set, the text ends in the general clause about a minimum size, and a side
// without windows prints as a question mark.
TEST(ModelFlip, RefusalTexts) {
    FlipRefusal f;
    f.first_wins = {3, 4};
    f.second_wins = {};
    // The two shares differ, but both round to 400, so the text says "each would get".
    f.first_gets = 400.4;
    f.second_gets = 399.6;
    f.stacked = false;
    EXPECT_EQ(f.text(key_names),
              "can't put Three + Four and ? side by side: each would get 400 wide; a window wouldn't keep its minimum "
              "size");
    f.second_wins = {3};
    // Now the rounded shares differ and are given one by one. The half in 500.5 goes up to 501.
    f.first_gets = 300;
    f.second_gets = 500.5;
    f.culprit = 4;
    f.culprit_axis = true;  // short of height while the flip stands them side by side
    f.culprit_min = 620;
    // The tiles would share the width while the shortage is in height, so the last clause has to
    // say "high". In the chain test both are on the same axis and the word is dropped.
    EXPECT_EQ(f.text(key_names),
              "can't put Three + Four and Three side by side: Three + Four would get 300 and Three 501 "
              "wide; Four needs 620 high");
}

// ---- alt-shift-direction -----------------------------------------------------

TEST(ModelSwap, TwoTilesSwapAndASecondSwapRestoresThem) {
    Model m = pair_focused();
    // The tree is kept whole, so the comparison after the second swap covers node identities and
    // ratios as well as the order of the windows.
    const Tree start = m.trees.at(1);
    auto ops = m.swap_dir(Dir::Right);
    EXPECT_EQ(m.log.back(), "swap: swapped window 1 with 2");
    // The focus goes with window 1 and does not stay on the left tile. That is why the next swap,
    // to the left, moves the same window back.
    EXPECT_EQ(ops.back(), Op::Focus(1));
    EXPECT_EQ(m.tile_of(1), kKeysRight);
    EXPECT_EQ(m.tile_of(2), kKeysLeft);
    m.swap_dir(Dir::Left);
    EXPECT_EQ(m.trees.at(1), start);
}

TEST(ModelSwap, RefusedTreeSwapSnapsBackAndChangesNothing) {
    // 1 is tall; the top-right tile cannot give it its height above 3.
    Model m = one_screen();
    m.app_names.insert_or_assign(1, "Tall");  // as the engine names it
    // In the right column 700 points for window 1 would leave window 3 with 784 - 8 - 700 = 76,
    // and the swap is refused.
    tiled(m, 1, side(1, win(1, 11), stack(2, win(2, 12), win(3, 13))), {{1, {0, 700}}});
    m.set_focus(1);
    const Model before = m;
    auto ops = m.try_swap(1, 2, "swap");
    // A refusal still returns ops. Window 1 is sent its own tile again, so it goes back if
    // something had moved it, and window 2 needs nothing because the tree did not change.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, kKeysLeft), Op::Focus(1)}));
    EXPECT_EQ(m.log.back(), "swap: swap of window 1 with 2 refused: the windows would not fit at their minimums");
    // The toast uses the application's name when one is known, while the log line always gives the
    // window id.
    EXPECT_EQ(m.toasts, std::vector<std::string>{"Tall stays put (the swap doesn't fit)"});
    EXPECT_EQ(quiet(m), quiet(before));
}

TEST(ModelSwap, TileAndOverflowRowTradePlacesOrStayExactly) {
    // (A row of a window that would fit, as only such a swap leaves it.)
    Model m = pair_focused();
    m.windows.insert_or_assign(3, window(1, 300, 200));
    m.rows.insert_or_assign(1, std::vector<WinId>{3});
    m.set_focus(2);
    // Window 3 takes the tile of 2, and 2 takes the place of 3 in the row. Neither the tree nor
    // the row changes its shape.
    m.try_swap(2, 3, "swap");
    EXPECT_EQ(m.log.back(), "swap: swapped window 2 with 3 (overflow row)");
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 3}));
    EXPECT_EQ(m.rows.at(1), std::vector<WinId>{2});

    m.set_min({2}, 800, 0);  // no longer fits beside window 1 (learned, its re-solve not yet due)
    const Model before = m;
    // The roles have turned round: 3 now holds the tile and 2 is in the row. The first argument is
    // the window being moved, so it is the one named in the toast and focused at the end.
    auto ops = m.try_swap(3, 2, "drag");
    EXPECT_EQ(m.log.back(),
              "drag: swap of window 3 with 2 (overflow row) refused: they would not fit at their minimums");
    EXPECT_EQ(m.toasts.back(), "window 3 stays put (the swap doesn't fit)");
    // Trees and rows are compared separately here, not the whole model, because the call ends on
    // window 3 while window 2 was focused before.
    EXPECT_EQ(m.trees, before.trees);
    EXPECT_EQ(m.rows, before.rows);
    EXPECT_EQ(ops.back(), Op::Focus(3));
}

TEST(ModelSwap, EdgesWithoutNeighbour) {
    // Up at the top: nothing at all.
    Model m = pair_focused();
    Model before = m;
    EXPECT_TRUE(m.swap_dir(Dir::Up).empty());
    // Compared without quiet: a swap upwards with no neighbour must not even write a log line. The
    // left edge below does write one.
    EXPECT_EQ(m, before);
    // Left at the left edge of workspace 1: no wrap.
    EXPECT_TRUE(m.swap_dir(Dir::Left).empty());
    EXPECT_EQ(m.log, std::vector<std::string>{"swap left at edge: window 1: already on workspace 1; nothing moved (no "
                                              "wrap)"});
    EXPECT_EQ(quiet(m), quiet(before));
}

TEST(ModelSwap, RightEdgeCarriesToTheDisplayBeside) {
    Model m = testlife::two_screens();  // L shows 1, R shows 2
    fill(m, 1, {1, 2});
    fill(m, 2, {3});
    m.set_focus(2);
    // Window 2 is the rightmost tile of L, so the swap finds no neighbour there and carries it
    // over to the workspace that R shows.
    auto ops = m.swap_dir(Dir::Right);
    EXPECT_TRUE(logged(m, "swap right at edge: window 2 -> Right (workspace 2, left edge)"));
    EXPECT_EQ(m.windows.at(2).ws, 2);
    EXPECT_EQ(m.trees.at(1).wins(), std::vector<WinId>{1});
    EXPECT_EQ(m.trees.at(2).wins(), (std::vector<WinId>{2, 3}));  // entered at the left edge
    // The focused display, the current workspace and the display to follow must all move with the
    // window. If one stayed behind, the next key would act on the workspace the window has left.
    EXPECT_EQ(m.focused_screen, "R");
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.follow_screen, "R");
    // Window 2 was the last one focused on workspace 1. Its record has to go, or returning to that
    // workspace would point at a window that now lives on another.
    EXPECT_EQ(m.last_focus.get(1), nullptr);
    EXPECT_EQ(ops.back(), Op::Focus(2));
    EXPECT_TRUE(testlife::sound(m));
}

TEST(ModelSwap, RightEdgeOfTheOnlyDisplayCarriesToTheNextFreeWorkspace) {
    Model m = one_screen();
    // Starts on workspace 2, so the one to the right is 3. It already holds a window, but no
    // display shows it, and the carried window enters it at the left edge and takes the view
    // along.
    m.switch_to(2);
    fill(m, 2, {1, 2});
    fill(m, 3, {3});
    m.set_focus(2);
    m.swap_dir(Dir::Right);
    EXPECT_TRUE(logged(m, "swap right at edge: window 2 -> workspace 3 (left edge)"));
    EXPECT_EQ(m.current, 3);
    EXPECT_EQ(m.trees.at(3).wins(), (std::vector<WinId>{2, 3}));
    EXPECT_TRUE(testlife::sound(m));
}

// ---- alt-f --------------------------------------------------------------------

TEST(ModelZoom, RefusalsSayWhyAndChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(Model&)> setup;
        std::optional<Rect> frame;
        bool fixed;
        std::string line;
        std::string toast;
    };
    // A full-screen window must be able to grow. In the maximum case the tile is 488 wide and the
    // cap 488.5, and half a point does not count; the height already fills the area. A floating
    // window depends on what the caller read: whether its size can be set, and the frame to
    // restore later.
    const std::vector<Case> cases{
        {"no focus",
         [](Model& m) {
             m = one_screen();
             fill(m, 1, {1, 2});
         },
         std::nullopt, false, "alt-f: no focused window on workspace 1", "full screen: no focused window"},
        // A fixed window floats; alt-shift-space tiles it by hand, and 2 opens beside it.
        {"fixed tile",
         [](Model& m) {
             m = one_screen();
             // The limits are minimum width and height, maximum width and height, then the fixed
             // flag. The window arrives focused and floating, so the toggle right after it acts on
             // this window.
             m.add_c_at(1, 1, "", {0, 0, model::INF, model::INF, true}, true, std::nullopt);
             m.toggle_float();
             fill(m, 1, {2});
             m.set_focus(1);
         },
         std::nullopt, false, "alt-f: window 1 not made full screen: it has a fixed size; left where it is",
         "window 1 can't be resized (it has a fixed size); not made full screen"},
        // Limits learned, their re-solve not yet due.
        {"pinned tile",
         [](Model& m) {
             // Minimum and maximum are equal on both axes, which leaves a single possible size.
             // The window is treated as fixed although its flag is not set.
             m.set_min({1}, 300, 300.4);
             m.set_max({1}, 300, 300.4);
         },
         std::nullopt, false, "alt-f: window 1 not made full screen: it has a fixed size; left where it is",
         "window 1 can't be resized (it has a fixed size); not made full screen"},
        {"maximum as big as its tile", [](Model& m) { m.set_max({1}, 488.5, model::INF); }, std::nullopt, false,
         "alt-f: window 1 not made full screen: it can't grow past its maximum size; left where it is",
         "window 1 can't be resized (it can't grow past its maximum size); not made full screen"},
        {"floating, size not settable", [](Model& m) { m.toggle_float(); }, Rect{1, 2, 3, 4}, true,
         "alt-f: window 1 not made full screen: it has a fixed size; left where it is",
         "window 1 can't be resized (it has a fixed size); not made full screen"},
        {"floating, frame unread", [](Model& m) { m.toggle_float(); }, std::nullopt, false,
         "alt-f: window 1 (floating): its frame could not be read; not made full screen",
         "window 1: couldn't read its frame; not made full screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m = pair_focused();
        c.setup(m);
        // The set-up may write texts of its own. They are cleared first, so that the lists below
        // hold what the key press alone wrote.
        m.log.clear();
        m.toasts.clear();
        const Model before = m;
        EXPECT_TRUE(m.toggle_zoom(c.frame, c.fixed).empty());
        EXPECT_EQ(m.log, std::vector<std::string>{c.line});
        EXPECT_EQ(m.toasts, std::vector<std::string>{c.toast});
        EXPECT_EQ(quiet(m), quiet(before));
    }
}

TEST(ModelZoom, TiledWindowTakesTheAreaAndGivesItBack) {
    Model m = pair_focused();
    m.app_names.insert_or_assign(1, "Mail");  // as the engine names it
    // A tiled window needs no frame read, because the tree knows where it goes back to.
    auto ops = m.toggle_zoom(std::nullopt, false);
    // The tree stays as it is. The full-screen window is placed over the whole area, while window
    // 2 still gets its normal tile.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(1, kKeysArea), Op::Tile(2, kKeysRight), Op::Focus(1)}));
    EXPECT_EQ(m.log.back(), "alt-f: window 1 (tiled) full screen: 8,8 984x784 on workspace 1");
    EXPECT_EQ(m.toasts.back(), "Mail: full screen · alt-f to restore");
    ops = m.toggle_zoom(std::nullopt, false);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, kKeysLeft), Op::Tile(2, kKeysRight)}));
    EXPECT_EQ(m.log.back(), "alt-f: window 1 full screen off, back to its tile");
    EXPECT_EQ(m.toasts.back(), "Mail: full screen off");
    EXPECT_TRUE(m.zoomed.empty());
}

TEST(ModelZoom, CappedFloatingWindowGoesAsBigAsItGoesAndBack) {
    // Capped at 800 x 600 it floats.
    Model m = Model::with_screens({screen("A", {0, 0, 1616, 1016})});  // area 1600 x 1000
    // The cap of 800 x 600 is smaller than the area of 1600 x 1000 on both axes, so a single tile
    // could not be filled.
    m.add_c_at(1, 1, "", {0, 0, 800, 600}, true, std::nullopt);
    ASSERT_TRUE(m.windows.at(1).floating);
    m.set_focus(1);
    read_out(m);
    const Rect was{100, 100, 300, 200};
    auto ops = m.toggle_zoom(was, false);
    // Full screen starts at the corner of the area, 8,8, with the size cut to the window's
    // maximum.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(1, {8, 8, 800, 600}), Op::Focus(1)}));
    EXPECT_EQ(m.log.back(),
              "alt-f: window 1 (floating) full screen: 8,8 800x600 on workspace 1 (as big as it goes: 800x600)");
    EXPECT_EQ(m.toasts.back(), "window 1: full screen (as big as it goes: 800x600) · alt-f to restore");
    // The second press passes no frame, and the window returns to the one stored by the first.
    EXPECT_EQ(m.toggle_zoom(std::nullopt, false), std::vector<Op>{Op::Place(1, was)});
    EXPECT_EQ(m.log.back(), "alt-f: window 1 full screen off, back to where it floated");
    // Without a stored frame the window is only kept on its display (a
    // full screen without the frame it floated at, which alt-f never leaves).
    m.zoomed.insert_or_assign(1, 1);
    EXPECT_EQ(m.toggle_zoom(std::nullopt, false), std::vector<Op>{Op::Clamp(1)});
}

TEST(ModelZoom, OneFullScreenWindowPerWorkspace) {
    Model m = pair_focused();
    put(m, 1, {}, {3});
    m.set_focus(3);
    const Rect was{50, 60, 200, 100};
    m.toggle_zoom(was, false);
    m.set_focus(1);
    auto ops = m.toggle_zoom(std::nullopt, false);
    // The earlier full screen is undone before the new one is made. Window 3 gets its stored frame
    // back first, so it is not left lying over the workspace.
    EXPECT_EQ(ops.front(), Op::Place(3, was));
    EXPECT_TRUE(logged(m, "alt-f: window 3 full screen off (alt-f on window 1; one per workspace)"));
    EXPECT_EQ(m.zoomed, (flat::Map<model::Ws, WinId>{{1, 1}}));
    // Stored frames belong to floating windows. The one of 3 was used up, and window 1, being
    // tiled, adds none.
    EXPECT_TRUE(m.zoom_back.empty());
}

// ---- alt-shift-space ---------------------------------------------------------------

TEST(ModelFloat, FullScreenTileFloatsOutAtItsTileSize) {
    // alt-shift-space twice tiles 1 again by hand; alt-shift-left puts it
    // back on the left.
    Model m = pair_focused();
    m.toggle_float();
    m.toggle_float();
    m.swap_dir(Dir::Left);
    ASSERT_TRUE(m.hand_tiled.contains(1));
    ASSERT_EQ(m.tile_of(1), kKeysLeft);
    m.toggle_zoom(std::nullopt, false);
    auto ops = m.toggle_float();
    EXPECT_TRUE(logged(m, "alt-shift-space: window 1 full screen off first"));
    // The order matters. Window 1 first shrinks from full screen to its tile's frame, so it floats
    // at 488 x 784 and not at the size of the area. Window 2 then takes all the space, and the
    // clamp keeps 1 on the display.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(1, kKeysLeft), Op::Tile(2, kKeysArea), Op::Clamp(1), Op::Focus(1)}));
    EXPECT_TRUE(m.windows.at(1).floating);
    // The mark means tiled by the user's hand, so it must go as soon as the same key floats the
    // window.
    EXPECT_FALSE(m.hand_tiled.contains(1));
    EXPECT_TRUE(m.zoomed.empty());
    // And back: tiled by hand.
    ops = m.toggle_float();
    EXPECT_FALSE(m.windows.at(1).floating);
    EXPECT_TRUE(m.hand_tiled.contains(1));
    EXPECT_EQ(ops.back(), Op::Focus(1));
    EXPECT_TRUE(testlife::sound(m));
}

TEST(ModelFloat, LastResortWindowIsTiledIntoAFullWorkspaceByHand) {
    // 3 floats as a last resort, as a squeeze that found no room leaves it.
    Model m = pair_focused(450, 300);
    m.windows.insert_or_assign(3, window(1, 450, 300));
    m.windows.at(3).floating = true;
    m.last_resort.insert_or_assign(3, 1);
    m.set_focus(3);
    m.toggle_float();
    EXPECT_FALSE(m.last_resort.contains(3));
    EXPECT_TRUE(m.hand_tiled.contains(3));
    EXPECT_FALSE(m.windows.at(3).floating);
    EXPECT_TRUE(m.fits_ws(1));
    EXPECT_TRUE(testlife::sound(m));
}

TEST(ModelFloat, FloatingWindowTiledIntoAFullWorkspaceGoesToTheRow) {
    Model m = pair_focused(450, 700);
    put(m, 1, {}, {3});
    // With 450 x 700 there is no way in: a line of three needs 1366 wide, and two in one column
    // need 1408 high. Window 3 therefore ends in the overflow row, still marked as tiled by hand.
    m.set_min({3}, 450, 700);
    m.set_focus(3);
    auto ops = m.toggle_float();
    EXPECT_EQ(m.overflow_of(1), std::vector<WinId>{3});
    EXPECT_TRUE(m.hand_tiled.contains(3));
    EXPECT_EQ(ops.back(), Op::Focus(3));
    EXPECT_TRUE(testlife::sound(m));

    // Tiled again by discovery on the shown workspace: the arrival trials and a settle.
    Model d = pair_focused();
    put(d, 1, {}, {4});
    auto tiled = d.tile_floating(4);
    EXPECT_FALSE(d.windows.at(4).floating);
    EXPECT_EQ(d.trees.at(1).wins().size(), 3u);
    EXPECT_EQ(tiled, d.layout_of(1));
    // The report from discovery is not the user's key, so it leaves no hand mark.
    EXPECT_FALSE(d.hand_tiled.contains(4));
    EXPECT_TRUE(d.tile_floating(4).empty()) << "only floating windows are tiled";
}

TEST(ModelFloat, NothingFocusedHereDoesNothing) {
    // No focus, and a focus on another workspace's window, which every focus
    // change avoids.
    Model m = pair_focused();
    put(m, 2, {7});
    for (std::optional<WinId> f : {std::optional<WinId>{}, std::optional<WinId>{7}}) {
        // Written straight into the field, since the point is a focus that set_focus would not
        // leave behind.
        m.focused = f;
        const Model before = m;
        EXPECT_TRUE(m.toggle_float().empty());
        // The whole model is compared, texts included: this press must not log anything.
        EXPECT_EQ(m, before);
    }
}

TEST(ModelFloat, TileFloatingOnAHiddenWorkspacePlacesOrForcesWithoutOps) {
    // 5 floats on hidden workspace 2 as a last resort, as a squeeze leaves it.
    Model m = one_screen();
    put(m, 2, {}, {5});
    m.last_resort.insert_or_assign(5, 2);
    // Nothing of a hidden workspace is on a display, so the window joins the tree and no ops are
    // returned.
    EXPECT_TRUE(m.tile_floating(5).empty());
    EXPECT_FALSE(m.last_resort.contains(5));
    EXPECT_EQ(m.trees.at(2).wins(), std::vector<WinId>{5});
    EXPECT_EQ(m.log.back(), "insert window 5 on workspace 2: empty workspace, whole area (layout dwindle)");

    put(m, 2, {}, {6});
    // Two windows of 900 x 500 need 1808 side by side or 1008 stacked, and the area has 984 x 784.
    // On a hidden workspace the window is still put into the tree, beside tile 5, and moves on
    // when the workspace is shown.
    m.set_min({5, 6}, 900, 500);
    m.log.clear();
    EXPECT_TRUE(m.tile_floating(6).empty());
    EXPECT_EQ(m.trees.at(2).wins().size(), 2u);
    const std::string& line = m.log.back();
    // The line is searched for fragments because it carries more text around them.
    EXPECT_NE(line.find("; no tile fits; insert window 6 on workspace 2: dwindle split tile 5"), std::string::npos)
        << line;
    EXPECT_NE(line.find("(no tile fits; flows on when shown;"), std::string::npos) << line;
}

// ---- learned sizes ---------------------------------------------------------------------

TEST(ModelLearned, MinimumsGrowMaximumsFollowAndFixedWindowsStay) {
    Model m = one_screen();
    m.add_c_at(1, 1, "", {400, 300, 600, model::INF}, false, std::nullopt);
    m.add_c_at(2, 2, "", {0, 0, model::INF, model::INF, true}, false, std::nullopt);
    const Win fixed = m.windows.at(2);

    // Both values lie below the known 400 x 300. Learned minimums only grow through this call, so
    // it returns false and leaves no mark.
    EXPECT_FALSE(m.set_min({1}, 300, 200));  // smaller: nothing
    EXPECT_FALSE(m.min_grew.contains(1));
    // One call can name several windows. Fixed window 2 and unknown window 9 are passed over, and
    // the result is true because window 1 changed.
    EXPECT_TRUE(m.set_min({1, 2, 9}, 700, 500));
    EXPECT_EQ(m.windows.at(1).min_w, 700);
    EXPECT_EQ(m.windows.at(1).min_h, 500);
    // The old maximum of 600 would lie below the new minimum of 700, so it is raised along with
    // it. A maximum below its minimum breaks the model's invariants.
    EXPECT_EQ(m.windows.at(1).max_w, 700);
    EXPECT_TRUE(m.min_grew.contains(1));
    EXPECT_EQ(m.windows.at(2), fixed) << "fixed windows keep their limits";

    // Lowered, as the engine writes a lower learned minimum.
    m.windows.at(1).min_w = 400;
    m.windows.at(1).min_h = 100;
    // The width of 300 stops at the minimum of 400, while the height of 200 is above its minimum
    // of 100 and is taken as given. The same call again changes nothing and returns false.
    EXPECT_TRUE(m.set_max({1, 2}, 300, 200));
    EXPECT_EQ(m.windows.at(1).max_w, 400);
    EXPECT_EQ(m.windows.at(1).max_h, 200);
    EXPECT_FALSE(m.set_max({1}, 300, 200));
    EXPECT_FALSE(m.windows.at(2).max_w < model::INF);
}

TEST(ModelLearned, MaximumsAreTakenAxisByAxis) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = model::INF;
    // An axis given as zero, negative or not a number keeps its old maximum, and plus infinity
    // lifts it. So 50 by 0 gives 100 x 600: the width is raised to the minimum and the height
    // stays.
    struct Case {
        double w, h;
        bool changed;
        double max_w, max_h;
    };
    // The window starts at maximum 500 x 600 and minimum 100 x 100.
    const std::vector<Case> cases{
        {0, 0, false, 500, 600},      {-5, nan, false, 500, 600}, {nan, nan, false, 500, 600},
        {inf, 200, true, inf, 200},   {300, inf, true, 300, inf}, {inf, inf, true, inf, inf},
        {-5, 300, true, 500, 300},    {300, nan, true, 300, 600}, {50, 0, true, 100, 600},
        {-inf, 300, true, 500, 300},
    };
    for (const Case& c : cases) {
        Model m = one_screen();
        m.add_c_at(1, 1, "", {100, 100, 500, 600}, false, std::nullopt);
        const std::string args = ::testing::PrintToString(std::pair{c.w, c.h});
        EXPECT_EQ(m.set_max({1}, c.w, c.h), c.changed) << args;
        EXPECT_EQ(m.windows.at(1).max_w, c.max_w) << args;
        EXPECT_EQ(m.windows.at(1).max_h, c.max_h) << args;
    }
}

TEST(ModelLearned, ClampReasonsAreRememberedOrForgotten) {
    Model m = one_screen();
    fill(m, 1, {1});
    m.note_clamp(1, "screen edge", 500, 400);
    EXPECT_EQ(m.refusals.at(1), (std::tuple<std::string, double, double>{"screen edge", 500, 400}));
    // A clamp without a reason removes the record, so a window that is no longer held back keeps
    // no old refusal.
    m.note_clamp(1, std::nullopt, 0, 0);
    EXPECT_FALSE(m.refusals.contains(1));
    m.note_clamp(1, "5-95 % limit", 10, 20);
    // A reason the model does not recognise also clears the record instead of leaving the earlier
    // one in place.
    m.note_clamp(1, "because", 10, 20);
    EXPECT_FALSE(m.refusals.contains(1));
}

// ---- alt-shift-r -------------------------------------------------------------------------

TEST(ModelRotate, WindowsMoveOneTileClockwise) {
    Model m = pair_focused();
    auto ops = m.rotate();
    EXPECT_EQ(m.toasts.back(), "rotated clockwise (2 windows)");
    EXPECT_EQ(m.log.back(), "alt-shift-r: workspace 1: 2 window(s) moved one tile clockwise");
    // Ops follow the order of the tiles, not of the windows: the left tile comes first and now
    // holds window 2.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(2, kKeysLeft), Op::Tile(1, kKeysRight)}));
}

TEST(ModelRotate, GridTurnsAndFixedWindowsStay) {
    // (1 | 2) / (4 | 3): clockwise from the top left is 1, 2, 3, 4.
    Model m = one_screen();
    const Tree grid = stack(1, side(2, win(1, 11), win(2, 12)), side(3, win(4, 14), win(3, 13)));
    tiled(m, 1, grid);
    m.rotate();
    // The leaves 11 to 14 stay where they are and just the windows travel. Window 4 rises to the
    // top left, 1 goes right, 2 goes down and 3 goes left.
    EXPECT_EQ(m.trees.at(1), stack(1, side(2, win(4, 11), win(1, 12)), side(3, win(3, 14), win(2, 13))));
    for (int i = 0; i < 3; ++i) m.rotate();
    EXPECT_EQ(m.trees.at(1), grid) << "four turns give the first assignment back";

    // 2 has a fixed size and was tiled by hand: not floated for it.
    Model f = one_screen();
    fill(f, 1, {1, 3, 4});
    f.add_c_at(2, 2, "", {0, 0, model::INF, model::INF, true}, true, std::nullopt);
    f.toggle_float();
    ASSERT_TRUE(f.hand_tiled.contains(2));
    // The filled windows may lie in another arrangement, so the grid is set by hand to give both
    // parts of the test the same start.
    adopt_tree(f, 1, grid);
    m = f;
    m.rotate();
    // Window 2 keeps leaf 12, and the others turn around it: 1 skips to the leaf of 3, 3 to that
    // of 4, and 4 to that of 1.
    EXPECT_EQ(m.trees.at(1), stack(1, side(2, win(4, 11), win(2, 12)), side(3, win(3, 14), win(1, 13))));
    EXPECT_EQ(m.toasts.back(), "rotated clockwise (3 windows, 1 kept in place)");
    EXPECT_EQ(m.log.back(),
              "alt-shift-r: workspace 1: 3 window(s) moved one tile clockwise; kept in place (fixed size): 2");
}

TEST(ModelRotate, NothingToRotate) {
    struct Case {
        const char* what;
        std::function<void(Model&)> setup;
        std::string toast;
        std::string line;
    };
    // The empty, the single and the all-fixed workspace each have their own toast. A tree made of
    // gaps alone exists but holds no window, so it is reported as empty.
    const std::vector<Case> cases{
        {"no tree", [](Model&) {}, "rotate: no tiles here", "alt-shift-r: workspace 1 is empty"},
        // Gap tiles only, which the next settle drops.
        {"gap tiles only", [](Model& m) { m.trees.insert_or_assign(1, side(3, gap(1), gap(2))); },
         "rotate: no tiles here", "alt-shift-r: workspace 1 is empty"},
        {"one window", [](Model& m) { fill(m, 1, {1}); }, "rotate: only one window here",
         "alt-shift-r: workspace 1: nothing to rotate (1 tile(s))"},
        // Fixed windows float; alt-shift-space tiles them by hand.
        {"both fixed",
         [](Model& m) {
             for (WinId w : {1u, 2u}) {
                 m.add_c_at(w, static_cast<std::int32_t>(w), "", {0, 0, model::INF, model::INF, true}, true,
                            std::nullopt);
                 m.toggle_float();
             }
             // The set-up's own texts must be gone, because the case expects exactly one log line
             // and one toast.
             read_out(m);
         },
         "rotate: nothing can move",
         "alt-shift-r: workspace 1: nothing to rotate (2 tile(s); kept in place (fixed size): 2, 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m = one_screen();
        c.setup(m);
        const Model before = m;
        EXPECT_TRUE(m.rotate().empty());
        EXPECT_EQ(m.toasts, std::vector<std::string>{c.toast});
        EXPECT_EQ(m.log, std::vector<std::string>{c.line});
        EXPECT_EQ(quiet(m), quiet(before));
    }
}

TEST(ModelRotate, RefusedWhenAWindowWouldMissItsMinimum) {
    // 1 is wide in the wide top tile; the narrow bottom-left tile can't take it.
    Model m = one_screen();
    // Window 1 has the full 984 on top. The lower tiles are 488 wide each, so neither offers the
    // 800 it needs, and the rotation is refused as a whole.
    tiled(m, 1, stack(1, win(1, 11), side(2, win(3, 13), win(2, 12))), {{1, {800, 0}}});
    const Model before = m;
    EXPECT_TRUE(m.rotate().empty());
    EXPECT_EQ(m.toasts, std::vector<std::string>{"rotate: the windows wouldn't fit"});
    EXPECT_EQ(m.log, std::vector<std::string>{"alt-shift-r: workspace 1: refused, the rotated tree doesn't fit at the "
                                              "minimums (window 1 needs 800 wide)"});
    EXPECT_EQ(quiet(m), quiet(before));
}

// ---- alt-shift-0 --------------------------------------------------------------------------

TEST(ModelReset, EvenTreeReportsNothingToDo) {
    Model m = one_screen();
    fill(m, 1, {1, 2, 3});
    const Tree t = m.trees.at(1);
    m.reset_splits();
    // A reset that finds nothing to change still logs its counts, so the key never seems dead. An
    // empty workspace gets a different line.
    EXPECT_TRUE(logged(m, "alt-shift-0: 0 split(s) on workspace 1 reset to 0.50, 0 back to the dwindle direction"));
    EXPECT_EQ(m.trees.at(1), t);
    Model empty = one_screen();
    EXPECT_TRUE(empty.reset_splits().empty());
    EXPECT_EQ(empty.log, std::vector<std::string>{"alt-shift-0: workspace 1 is empty"});
}

TEST(ModelReset, RatiosEvenOutAndHandFlipsTurnBack) {
    // The nested split was flipped by hand (alt-t) to side by side in a tall
    // rectangle.
    Model m = one_screen();
    // Both ratios are uneven, so both count as reset. Once the root is even, the right column is
    // 488 x 784, taller than wide, and the dwindle direction there is stacked.
    tiled(m, 1, side(1, win(1, 11), stack(2, win(2, 12), win(3, 13), 0.7), 0.3));
    m.set_focus(2);
    ASSERT_TRUE(std::holds_alternative<Flipped>(m.toggle_split()));
    ASSERT_EQ(m.trees.at(1), side(1, win(1, 11), side(2, win(2, 12), win(3, 13), 0.7), 0.3));
    ASSERT_TRUE(m.flipped.contains(id(2)));
    read_out(m);
    m.reset_splits();
    EXPECT_EQ(m.trees.at(1), side(1, win(1, 11), stack(2, win(2, 12), win(3, 13))));
    // The hand mark goes together with the flip it stood for.
    EXPECT_FALSE(m.flipped.contains(id(2)));
    EXPECT_TRUE(logged(m, "alt-shift-0: 2 split(s) on workspace 1 reset to 0.50, 1 back to the dwindle direction"));

    // A square rectangle ends stacked.
    Model sq = Model::with_screens({screen("A", {0, 0, 816, 816})});  // area 800 x 800
    // The direction is side by side where a rectangle is wider than high. 800 x 800 is not, so
    // this split turns.
    tiled(sq, 1, side(1, win(1, 11), win(2, 12)));
    sq.reset_splits();
    EXPECT_EQ(sq.trees.at(1), stack(1, win(1, 11), win(2, 12)));
}

TEST(ModelReset, FlipBackThatWouldBreakAMinimumIsKept) {
    Model m = one_screen();
    // The column of 488 x 784 calls for a stack, but two windows 500 high need 1008. The split
    // keeps its direction, and since both ratios are already even, the other counts stay at 0.
    tiled(m, 1, side(1, win(1, 11), side(2, win(2, 12), win(3, 13))), {{2, {0, 500}}, {3, {0, 500}}});
    m.reset_splits();
    EXPECT_EQ(m.trees.at(1), side(1, win(1, 11), side(2, win(2, 12), win(3, 13))));
    EXPECT_TRUE(logged(m,
                       "alt-shift-0: 0 split(s) on workspace 1 reset to 0.50, 0 back to the dwindle direction, 1 "
                       "kept the other direction (the dwindle one doesn't fit)"));
}

TEST(ModelReset, SpiralOnlyEvensRatios) {
    Model m = one_screen();
    // The same nested split side by side in a tall column would be turned under dwindle. Under
    // spiral the direction is left alone and the 0.7 alone is evened.
    tiled(m, 1, side(1, win(1, 11), side(2, win(2, 12), win(3, 13), 0.7)), {}, Placement::Spiral);
    m.reset_splits();
    EXPECT_EQ(m.trees.at(1), side(1, win(1, 11), side(2, win(2, 12), win(3, 13))));
    EXPECT_TRUE(logged(m, "alt-shift-0: 1 split(s) on workspace 1 reset to 0.50, 0 back to the dwindle direction"));
}

TEST(ModelReset, MasterIsRebuiltOnlyWhenItFitsAndSaysWhyNot) {
    Model m = one_screen();
    // The starting tree is stacked at the root, which is no master layout. The reset builds a new
    // tree from the windows in their order, with the first as master.
    tiled(m, 1, stack(1, win(1, 11), side(2, win(2, 12), win(3, 13))), {}, Placement::Master);
    m.reset_splits();
    const auto* root = m.trees.at(1).as_split();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(root->stacked);
    EXPECT_DOUBLE_EQ(root->ratio, 0.55);
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 2, 3}));
    EXPECT_TRUE(logged(m, "alt-shift-0: workspace 1 master layout reset (55 %, equal stack)"));

    // Three windows 400 wide cannot stand as master beside a stack; they can stack.
    Model tall = one_screen();
    const Tree column = stack(1, win(1, 11), stack(2, win(2, 12), win(3, 13)));
    // Two windows 600 wide need 1208 side by side, more than 984. In one column the three need 3 x
    // 200 + 2 x 8 = 616 of 784, so the tree as it stands fits and is kept.
    tiled(tall, 1, column, {{1, {600, 200}}, {2, {600, 200}}, {3, {600, 200}}}, Placement::Master);
    tall.reset_splits();
    EXPECT_EQ(tall.trees.at(1), column);
    EXPECT_TRUE(logged(tall,
                       "alt-shift-0: workspace 1 master layout not reset: a 55 % master beside an equal stack "
                       "doesn't fit at the minimums; the tree stays as it was"));
    // The refusal must not be followed by the success line, which would claim a reset that did not
    // happen.
    EXPECT_FALSE(logged(tall, "alt-shift-0: workspace 1 master layout reset (55 %, equal stack)"));
}
