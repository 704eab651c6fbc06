// The end of a mouse drag: still, moved, outer edge and divider resizes at
// the 4 pt threshold; snapping back, floating, carrying past an edge,
// swapping, and drops onto another display.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "life_util.hpp"
#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;
using model::Probe;

namespace {

const Rect kDragArea{8, 8, 984, 784};
const Rect kLeft{8, 8, 488, 784};
const Rect kRight{504, 8, 488, 784};

// Windows 1 | 2 on one display, split identity id(1); 2 may have limits.
Model pair(model::Limits two = {}) {
    Model m = one_screen();
    tiled(m, 1, side(1, win(1, 11), win(2, 12)), {{2, two}});
    m.set_focus(1);
    return m;
}

Rect moved(Rect r, double dx, double dy) { return {r.x + dx, r.y + dy, r.w, r.h}; }

std::pair<double, double> at(double x, double y) { return {x, y}; }

// The first log line that begins with `prefix`, else "".
std::string line_from(const Model& m, const std::string& prefix) {
    for (const std::string& l : m.log)
        if (l.rfind(prefix, 0) == 0) return l;
    return "";
}

}  // namespace

TEST(ModelDrag, FourPointsIsNoMove) {
    Model m = pair();
    const Model before = m;
    EXPECT_TRUE(m.user_dragged(1, kLeft, moved(kLeft, 4.0, -4.0), std::nullopt, false).empty());
    EXPECT_EQ(m, before);
    // Just past the threshold it is a move (dropped on its own tile).
    EXPECT_EQ(m.user_dragged(1, kLeft, moved(kLeft, 4.01, 0), std::nullopt, false),
              std::vector<Op>{Op::Tile(1, kLeft)});
    EXPECT_EQ(m.log.back(), "drag: dropped on own tile; snapped back (window 1)");
}

TEST(ModelDrag, WidthChangeWithTheLeftSideKeptIsARightEdgeResize) {
    Model m = pair();
    auto ops = m.user_dragged(1, kLeft, {8, 8, 588, 784}, std::nullopt, false);
    EXPECT_EQ(m.log.back(), fmt::format("window 1 resized by hand (right): split {} 0.50 -> 0.60 (right edge)", id(1)));
    EXPECT_TRUE(m.toasts.empty());
    EXPECT_DOUBLE_EQ(m.trees.at(1).as_split()->ratio, 588.0 / 976.0);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, {8, 8, 588, 784}), Op::Tile(2, {604, 8, 388, 784})}));
    EXPECT_FALSE(m.refusals.contains(1));

    // A width change of exactly 4 pt moves no edge.
    Model still = pair();
    EXPECT_TRUE(still.user_dragged(1, kLeft, {8, 8, 492, 784}, std::nullopt, false).empty());
}

TEST(ModelDrag, OuterEdgeSnapsBack) {
    Model m = pair();
    auto ops = m.user_dragged(1, kLeft, {-12, 8, 508, 784}, std::nullopt, false);
    EXPECT_EQ(ops, std::vector<Op>{Op::Tile(1, kLeft)});
    EXPECT_EQ(m.log.back(), "window 1 resized by hand on the outer edge (left): no neighbour, snapped back");
    EXPECT_EQ(m.refusals.at(1), (std::tuple<std::string, double, double>{"screen edge", 508, 784}));
    EXPECT_EQ(m.trees.at(1), side(1, win(1, 11), win(2, 12)));
}

TEST(ModelDrag, RatioLimitStopsTheResize) {
    // 5 % of a split 1976 pt wide is more than the least tile (a window's
    // least size): the limit binds before any minimum.
    Model m = Model::with_screens({screen("A", {0, 0, 2000, 800}, "Main")});
    tiled(m, 1, side(1, win(1, 11), win(2, 12)));
    m.set_focus(1);
    m.min_tile_config = {0.0, 0.0};  // as start-up reads config.json
    m.user_dragged(1, Rect{8, 8, 988, 784}, Rect{8, 8, 20, 784}, std::nullopt, false);
    EXPECT_EQ(m.log.back(),
              fmt::format("window 1 resized by hand (right): split {} 0.50 -> 0.05 (right edge), clamped: 5-95 % limit",
                          id(1)));
    EXPECT_EQ(m.toasts, std::vector<std::string>{"resize stops at the 5–95 % split limit"});
    EXPECT_DOUBLE_EQ(m.trees.at(1).as_split()->ratio, 0.05);
    EXPECT_EQ(m.refusals.at(1), (std::tuple<std::string, double, double>{"5-95 % limit", 20, 784}));
    EXPECT_TRUE(m.probes.empty());
}

TEST(ModelDrag, NeighbourMinimumStopsTheResizeAndAsksForAProbe) {
    Model m = pair({400, 0});
    m.app_names.insert_or_assign(2, "Notes");  // as the engine names it
    m.user_dragged(1, kLeft, {8, 8, 688, 784}, std::nullopt, false);
    EXPECT_EQ(m.log.back(), fmt::format("window 1 resized by hand (right): split {} 0.50 -> 0.59 (right edge), "
                                        "clamped: Notes minimum width 400",
                                        id(1)));
    EXPECT_EQ(m.toasts, std::vector<std::string>{"Notes can't get narrower than 400"});
    EXPECT_DOUBLE_EQ(m.trees.at(1).as_split()->ratio, 576.0 / 976.0);
    EXPECT_EQ(m.probes, (std::vector<Probe>{{"hand resize", 288, 2, false}}));
    EXPECT_EQ(std::get<0>(m.refusals.at(1)), "minimum size");
}

TEST(ModelDrag, DividersInLineMoveTogether) {
    // (1 | 2) / (3 | 4): dragging 1's right edge moves both vertical
    // boundaries while they line up, only its own once they do not.
    auto grid = [](double bottom_ratio) {
        Model m = one_screen();
        tiled(m, 1, stack(1, side(2, win(1, 11), win(2, 12)), side(3, win(3, 13), win(4, 14), bottom_ratio)));
        return m;
    };
    const Rect top_left{8, 8, 488, 388};
    Model m = grid(0.5);
    m.user_dragged(1, top_left, {8, 8, 588, 388}, std::nullopt, false);
    const std::string change = "0.50 -> 0.60 (right edge)";
    EXPECT_EQ(m.log.back(),
              fmt::format("window 1 resized by hand (right): split {} {}; split {} {}", id(2), change, id(3), change));
    Model apart = grid(0.6);
    apart.user_dragged(1, top_left, {8, 8, 588, 388}, std::nullopt, false);
    EXPECT_EQ(apart.log.back(), fmt::format("window 1 resized by hand (right): split {} {}", id(2), change));
    EXPECT_DOUBLE_EQ(model::subtree(apart.trees.at(1), id(3))->as_split()->ratio, 0.6);
}

TEST(ModelDrag, DropsOnTheWorkspace) {
    struct Case {
        const char* what;
        std::pair<double, double> pointer;
        std::vector<Op> ops;
        std::string line;
    };
    const std::vector<Case> cases{
        {"own tile", at(100, 100), {Op::Tile(1, kLeft)}, "drag: dropped on own tile; snapped back (window 1)"},
        {"gap between tiles",
         at(500, 100),
         {Op::Tile(1, kLeft)},
         "drag: dropped on a gap or outside the tiles; snapped back (window 1)"},
        {"other tile",
         at(700, 100),
         {Op::Tile(2, kLeft), Op::Tile(1, kRight), Op::Focus(1)},
         "drag: swapped window 1 with 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m = pair();
        EXPECT_EQ(m.user_dragged(1, kLeft, moved(kLeft, 300, 0), c.pointer, false), c.ops);
        EXPECT_EQ(m.log.back(), c.line);
    }
}

TEST(ModelDrag, DropOnTheShownOverflowRowSwapsWithThatWindow) {
    // A shown row holding a window that would fit as a tile: only such a
    // swap leaves one, until the next settle drains it.
    Model m = pair();
    m.windows.insert_or_assign(3, window(1, 300, 200));
    m.rows.insert_or_assign(1, std::vector<WinId>{3});
    m.rows_shown.insert(1);
    const Rect row = m.overflow_frames(1).at(0).second;
    const Rect tile = *m.tile_of(1);
    m.user_dragged(1, tile, moved(tile, 0, 300), at(row.x + 10, row.y + 10), false);
    EXPECT_EQ(m.log.back(), "drag: swapped window 1 with 3 (overflow row)");
    EXPECT_EQ(m.rows.at(1), std::vector<WinId>{1});
    EXPECT_TRUE(testlife::sound(m));
}

TEST(ModelDrag, FloatModifierFloatsWhereDropped) {
    Model m = pair();
    const Rect end = moved(kLeft, 300, 0);
    auto ops = m.user_dragged(1, kLeft, end, at(700, 100), true);
    EXPECT_TRUE(m.windows.at(1).floating);
    EXPECT_EQ(m.trees.at(1).wins(), std::vector<WinId>{2});
    EXPECT_EQ(m.log.back(),
              "drag: window 1 floated where it was dropped (308,8 488x784; float modifier held); the "
              "rest re-tile; alt-shift-space tiles it again");
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(2, kDragArea), Op::Clamp(1), Op::Focus(1)}));

    // Dropped on another display, it joins the workspace shown there.
    Model two = testlife::two_screens();
    fill(two, 1, {1, 2});
    two.user_dragged(1, kLeft, moved(kLeft, 1100, 0), at(1500, 100), true);
    EXPECT_TRUE(two.windows.at(1).floating);
    EXPECT_EQ(two.windows.at(1).ws, 2);
    EXPECT_EQ(two.current, 2);
    EXPECT_EQ(two.focused, 1u);
    EXPECT_TRUE(testlife::sound(two));
}

TEST(ModelDrag, ReleaseAtTheScreenEdges) {
    Model m = pair();
    EXPECT_EQ(m.user_dragged(1, kLeft, moved(kLeft, -200, 0), at(1, 100), false), std::vector<Op>{Op::Tile(1, kLeft)});
    EXPECT_EQ(m.log.back(), "drag: window 1 released at the left edge: already on workspace 1; snapped back (no wrap)");
    EXPECT_EQ(m.toasts, std::vector<std::string>{"already on workspace 1"});

    Model r = pair();
    r.user_dragged(2, kRight, moved(kRight, 200, 0), at(999, 100), false);
    EXPECT_TRUE(logged(r, "drag: window 2 released at the right edge -> workspace 2 (left edge)"));
    EXPECT_EQ(r.current, 2);
    EXPECT_EQ(r.windows.at(2).ws, 2);
    EXPECT_EQ(r.trees.at(2).wins(), std::vector<WinId>{2});
    EXPECT_TRUE(testlife::sound(r));
}

TEST(ModelDrag, FullScreenWindowSnapsBackToFullScreen) {
    Model m = pair();
    m.toggle_zoom(std::nullopt, false);
    EXPECT_EQ(m.user_dragged(1, kDragArea, moved(kDragArea, 50, 50), std::nullopt, false),
              std::vector<Op>{Op::Place(1, kDragArea)});
    EXPECT_EQ(m.log.back(), "drag: window 1 is full screen; snapped back (alt-f to restore it first)");
}

TEST(ModelDrag, WindowsThatCannotBeDraggedDoNothing) {
    Model m = pair();
    put(m, 2, {7});       // a hidden workspace
    put(m, 1, {}, {8});  // floating
    m.set_focus(1);
    const Model before = m;
    for (WinId w : {7u, 8u, 9u}) EXPECT_TRUE(m.user_dragged(w, std::nullopt, kLeft, at(5, 5), false).empty());
    EXPECT_EQ(m, before);
}

// ---- drops across displays -----------------------------------------------------

namespace {

// L shows workspace 1 with windows 1 | 2, R shows workspace 2 with window 3.
Model across() {
    Model m = testlife::two_screens();
    fill(m, 1, {1, 2});
    fill(m, 2, {3});
    m.set_focus(1);
    return m;
}

}  // namespace

TEST(ModelCrossDrop, SplitsTheTileOnTheSideOfTheDrop) {
    for (auto [x, left] : std::vector<std::pair<double, bool>>{{1200, true}, {1499.9, true}, {1500, false}}) {
        SCOPED_TRACE(x);
        Model m = across();
        auto ops = m.user_dragged(1, kLeft, moved(kLeft, 1100, 0), at(x, 100), false);
        EXPECT_EQ(
            line_from(m, "drag: window 1 dropped"),
            fmt::format("drag: window 1 dropped on Right (workspace 2): insert window 1 on workspace 2: dropped on "
                        "tile 3: split side-by-side, the window on the {}",
                        left ? "left" : "right"));
        EXPECT_EQ(m.trees.at(2).wins(), left ? (std::vector<WinId>{1, 3}) : (std::vector<WinId>{3, 1}));
        EXPECT_EQ(m.trees.at(1).wins(), std::vector<WinId>{2});
        EXPECT_EQ(m.windows.at(1).ws, 2);
        EXPECT_EQ(m.current, 2);
        EXPECT_EQ(m.focused, 1u);
        EXPECT_EQ(m.last_focus, (flat::Map<model::Ws, WinId>{{2, 1}}));
        EXPECT_EQ(ops.back(), Op::Focus(1));
        EXPECT_TRUE(testlife::sound(m));
    }
}

TEST(ModelCrossDrop, EmptyWorkspaceAndSplitsThatBreakAMinimumFallBack) {
    Model m = testlife::two_screens();
    fill(m, 1, {1, 2});
    m.user_dragged(1, kLeft, moved(kLeft, 1100, 0), at(1200, 100), false);
    EXPECT_EQ(line_from(m, "drag: window 1 dropped"),
              "drag: window 1 dropped on Right (workspace 2): insert window 1 on workspace 2: not dropped "
              "on a tile; insert window 1 on workspace 2: empty workspace, whole area (layout dwindle)");

    Model wide = across();
    wide.set_min({3}, 800, 0);  // learned, its re-solve not yet due
    wide.user_dragged(1, kLeft, moved(kLeft, 1100, 0), at(1200, 100), false);
    const std::string prefix =
        "drag: window 1 dropped on Right (workspace 2): insert window 1 on workspace 2: dropped "
        "on tile 3: skipped (side-by-side: min 800 + 200 wide > tile 984); insert window 1 on "
        "workspace 2: ";
    EXPECT_NE(line_from(wide, prefix), "");
    EXPECT_EQ(wide.windows.at(1).ws, 2);
    EXPECT_TRUE(testlife::sound(wide));
}
