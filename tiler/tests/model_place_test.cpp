// Placing windows under every layout, with the verdict texts; edge inserts,
// candidates, split directions and the neighbour queries.

#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;
using model::Placement;
using model::Verdict;
using layout::Dir;

namespace {
// The placement of a window as the arrival asks for it: registered, in no
// place yet (the state inside the arrival), then placed.
Verdict add(Model& m, model::Ws ws, WinId id, double min_w = 0, double min_h = 0, bool automatic = false) {
    m.windows.insert_or_assign(id, window(ws, min_w, min_h));
    return m.place(ws, id, automatic);
}
}  // namespace

TEST(ModelPlace, EmptyWorkspaceTakesAnything) {
    Model m = one_screen();
    EXPECT_EQ(add(m, 1, 1), (Verdict{true, "insert window 1 on workspace 1: empty workspace, whole area (layout dwindle)"}));
    EXPECT_EQ(m.newest.at(1), 1u);
    EXPECT_EQ(add(m, 2, 2, 2000),
              (Verdict{true,
                       "insert window 2 on workspace 2: empty workspace, whole area (layout dwindle); bigger than the "
                       "visible frame, clamped on screen"}));
    EXPECT_EQ(m.trees.at(2).wins(), std::vector<dwindle::WinId>{2});
}

TEST(ModelPlace, DwindleSplitsTheNewestTile) {
    Model m = one_screen();
    add(m, 1, 1);
    EXPECT_EQ(add(m, 1, 2).text, "insert window 2 on workspace 1: dwindle split tile 1 side-by-side ratio 0.50 (layout dwindle)");
    // The right half is taller than wide: stacked below it.
    EXPECT_EQ(add(m, 1, 3).text, "insert window 3 on workspace 1: dwindle split tile 2 stacked ratio 0.50 (layout dwindle)");
    EXPECT_EQ(m.frames_of(1), (model::Frames{{1, {8, 8, 488, 784}}, {2, {504, 8, 488, 388}}, {3, {504, 404, 488, 388}}}));
    EXPECT_EQ(m.newest.at(1), 3u);
}

TEST(ModelPlace, DwindleFlipsWhenTheDefaultDoesNotFit) {
    Model m = one_screen();
    fill(m, 1, {1}, 600);
    Win w = window(1, 600);
    w.max_h = 300;
    m.windows.insert_or_assign(2, w);
    EXPECT_EQ(m.place(1, 2, false).text,
              "insert window 2 on workspace 1: skipped tile 1 (side-by-side: min 600 + 600 wide > tile 984); dwindle "
              "split tile 1 stacked ratio 0.61 (layout dwindle, flipped: the default direction didn't fit, new 2: max "
              "height 300)");
}

TEST(ModelPlace, RefusalListsEveryTryAndChangesNothing) {
    Model m = one_screen();
    fill(m, 1, {1, 2}, 400, 400);
    m.windows.insert_or_assign(3, window(1, 600, 500));
    const Model before = m;
    Verdict v = m.place(1, 3, true);
    EXPECT_FALSE(v.placed);
    EXPECT_EQ(v.text,
              "insert window 3 on workspace 1: skipped tile 2 (stacked: min 400 + 500 high > tile 784); skipped tile 2 "
              "(side-by-side: min 400 + 600 wide > tile 488); skipped tile 1 (stacked: min 400 + 500 high > tile 784); "
              "skipped tile 1 (side-by-side: min 400 + 600 wide > tile 488); no tile fits");
    EXPECT_EQ(m, before);
}

TEST(ModelPlace, GapTileFirst) {
    // Capped at 300 wide, 1 floats; alt-shift-space tiles it by hand.
    const auto capped_one = [](Model& m) {
        m.add_c_at(1, 1, "", {0, 0, 300, model::INF}, true, std::nullopt);
        m.toggle_float();
        ASSERT_FALSE(m.windows.at(1).floating);
        read_out(m);
    };
    Model m = one_screen();
    m.app_names.insert_or_assign(1, "Calc");  // as the engine names it
    capped_one(m);
    EXPECT_EQ(add(m, 1, 2, 0, 0, true).text,
              "insert window 2 on workspace 1: into the gap beside Calc 1 676x784 (a gap first, before dwindle "
              "insertion)");
    EXPECT_EQ(m.frames_of(1), (model::Frames{{1, {8, 8, 300, 784}}, {2, {316, 8, 676, 784}}}));
    // Without the automatic flag the gap is not looked for.
    Model n = one_screen();
    capped_one(n);
    EXPECT_NE(add(n, 1, 2).text.find("dwindle split tile 1"), std::string::npos);
}

TEST(ModelPlace, MasterKeepsItsShare) {
    Model m = one_screen();
    m.default_layout = Placement::Master;  // as config.json sets it
    EXPECT_EQ(add(m, 1, 1).text, "insert window 1 on workspace 1: empty workspace, whole area (layout master)");
    EXPECT_EQ(add(m, 1, 2).text, "insert window 2 on workspace 1: master: joins the stack (2 window(s))");
    EXPECT_DOUBLE_EQ(m.trees.at(1).as_split()->ratio, 0.55);
    adopt_tree(m, 1, m.trees.at(1).setting_ratio(m.trees.at(1).id(), 0.62));  // as a saved layout had it
    EXPECT_EQ(add(m, 1, 3).text, "insert window 3 on workspace 1: master: joins the stack (3 window(s))");
    EXPECT_DOUBLE_EQ(m.trees.at(1).as_split()->ratio, 0.62);
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<dwindle::WinId>{1, 2, 3}));
    EXPECT_EQ(add(m, 1, 4, 0, 700),
              (Verdict{false, "insert window 4 on workspace 1: master: the stack of 3 doesn't fit at the minimums; no tile fits"}));
    // Any other root shape starts again at 0.55.
    Model s = one_screen();
    tiled(s, 1, testtree::stack(1, testtree::win(1, 2), testtree::win(2, 3), 0.7), {}, Placement::Master);
    add(s, 1, 3);
    EXPECT_DOUBLE_EQ(s.trees.at(1).as_split()->ratio, 0.55);
}

TEST(ModelPlace, SpiralTurnsWithEachWindow) {
    Model m = one_screen();
    m.default_layout = Placement::Spiral;  // as config.json sets it
    std::vector<model::SplitChoice> seen;
    for (WinId w = 1; w <= 4; ++w) {
        add(m, 1, w);
        seen.push_back(m.default_dir(1, m.trees.at(1), m.trees.at(1).leaves().back().id, Rect{0, 0, 10, 10}, 0));
    }
    EXPECT_EQ(seen, (std::vector<model::SplitChoice>{{false, false}, {true, false}, {false, true}, {true, true}}));
}

TEST(ModelPlace, DefaultDirByLayoutAndPointer) {
    Model m = one_screen();
    add(m, 1, 1);
    const auto& t = m.trees.at(1);
    const dwindle::NodeId leaf = t.leaves()[0].id;
    const Rect wide{0, 0, 800, 400}, tall{0, 0, 400, 800};
    EXPECT_EQ(m.default_dir(1, t, leaf, wide, 0), (model::SplitChoice{false, false}));
    EXPECT_EQ(m.default_dir(1, t, leaf, tall, 0), (model::SplitChoice{true, false}));
    // The pointer as the engine reads it for each command, the setting that
    // ignores it, and each layout as alt-r, config.json or a saved layout
    // leaves its record: the rule reads only these.
    m.pointer = std::pair{100.0, 700.0};
    EXPECT_EQ(m.default_dir(1, t, leaf, wide, 0), (model::SplitChoice{false, true}));
    EXPECT_EQ(m.default_dir(1, t, leaf, tall, 0), (model::SplitChoice{true, false}));
    m.ignore_pointer = true;
    EXPECT_EQ(m.default_dir(1, t, leaf, wide, 0), (model::SplitChoice{false, false}));
    m.layouts.insert_or_assign(1, Placement::DwindleLeft);
    EXPECT_EQ(m.default_dir(1, t, leaf, wide, 0), (model::SplitChoice{false, true}));
    m.layouts.insert_or_assign(1, Placement::Master);
    EXPECT_EQ(m.default_dir(1, t, leaf, wide, 0), (model::SplitChoice{true, false}));
    m.layouts.insert_or_assign(1, Placement::Focused);
    EXPECT_EQ(m.default_dir(1, t, leaf, tall, 0), (model::SplitChoice{false, false}));  // the dwindle rule at depth 0
}

TEST(ModelPlace, CandidatesPreferenceThenMostRecentUse) {
    // The ranking reads the use order, the focus, the pointer and the
    // records of a rebuild as they stand; these are set as such.
    Model m = one_screen();
    for (WinId w : {1, 2, 3, 4}) add(m, 1, w);
    m.windows.at(1).seq = 5;
    m.windows.at(3).seq = 9;
    auto wins = [&](const std::vector<model::Candidate>& c) {
        std::vector<WinId> out;
        for (const auto& x : c) out.push_back(x.win);
        return out;
    };
    EXPECT_EQ(wins(m.candidates(1, m.trees.at(1))), (std::vector<WinId>{4, 3, 1, 2}));  // newest first
    m.focused = 2;
    EXPECT_EQ(wins(m.candidates(1, m.trees.at(1))), (std::vector<WinId>{2, 3, 1, 4}));
    m.pointer = std::pair{20.0, 20.0};  // over window 1, but the focus wins
    EXPECT_EQ(wins(m.candidates(1, m.trees.at(1))).front(), 2u);
    m.focused.reset();
    EXPECT_EQ(wins(m.candidates(1, m.trees.at(1))).front(), 1u);
    m.rebuilding = true;  // the spiral branch: the newest window
    EXPECT_EQ(wins(m.candidates(1, m.trees.at(1))).front(), 4u);
    m.layouts.insert_or_assign(1, Placement::Master);
    m.newest.insert_or_assign(1, 1);
    EXPECT_EQ(wins(m.candidates(1, m.trees.at(1))).front(), 4u);  // the last leaf
}

TEST(ModelEdgeInsert, SplitsTheEdgeTile) {
    Model m = one_screen();
    fill(m, 1, {1, 2, 3});  // 1 | (2 / 3)
    m.windows.insert_or_assign(4, window(1));
    EXPECT_EQ(m.edge_insert(1, 4, model::Edge::Right),
              (Verdict{true, "insert window 4 on workspace 1: at the right edge: split tile 2 side-by-side, the window on the right"}));
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<dwindle::WinId>{1, 2, 4, 3}));
    m.windows.insert_or_assign(5, window(1, 700));
    EXPECT_EQ(m.edge_insert(1, 5, model::Edge::Left),
              (Verdict{false, "insert window 5 on workspace 1: at the left edge: skipped tile 1 (side-by-side: min 200 + 700 wide > tile 488)"}));
}

TEST(ModelEdgeInsert, GapOnlyTreeAndTheTargetsOwnMinimums) {
    // A tree of a gap tile alone, which a capped window that went leaves
    // until the next settle.
    Model m = one_screen();
    m.trees.insert_or_assign(2, testtree::gap(1));
    m.windows.insert_or_assign(7, window(2));
    EXPECT_EQ(m.edge_insert(2, 7, model::Edge::Left).text,
              "insert window 7 on workspace 2: empty workspace, whole area (layout dwindle)");
    // Workspace 3 came from a display that went away: its tiles may be 200 pt
    // although the setting asks 450 on the current workspace.
    Model d = Model::with_screens({screen("A", {0, 0, 1000, 800}), screen("G", {1000, 0, 1000, 800})});
    d.min_tile_config = {450.0, 450.0};  // as start-up reads config.json
    d.focus_screen("G");
    d.switch_to(3);
    fill(d, 3, {1, 2});
    d.focus_screen("A");
    d.set_screens({d.screens[0]});
    ASSERT_TRUE(d.displaced_ws.contains(3));
    d.windows.insert_or_assign(3, window(3));
    EXPECT_TRUE(d.edge_insert(3, 3, model::Edge::Right).placed);
}

TEST(ModelNeighbours, NeighbourBesideAndFacing) {
    Model m = one_screen();
    fill(m, 1, {1, 2, 3});  // 1 | (2 / 3)
    EXPECT_EQ(m.neighbour_of(1, Dir::Right), 2u);  // both overlap; 2 is nearer to the centre
    EXPECT_EQ(m.neighbour_of(3, Dir::Up), 2u);
    EXPECT_EQ(m.neighbour_of(3, Dir::Left), 1u);
    EXPECT_EQ(m.neighbour_of(1, Dir::Left), std::nullopt);
    EXPECT_EQ(m.neighbour_of(9, Dir::Left), std::nullopt);
    EXPECT_EQ(m.facing_pick(Dir::Right, false, 0), 1u);   // entering from the left
    EXPECT_EQ(m.facing_pick(Dir::Left, false, 0), 2u);    // right-hand tiles, the top one
    EXPECT_EQ(m.facing_pick(Dir::Left, true, 700), 3u);

    auto b = m.beside(Dir::Left);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->side, "left");
    EXPECT_EQ(b->opposite, "right");
    EXPECT_FALSE(b->screen);
    EXPECT_FALSE(b->ws);  // past workspace 1
    EXPECT_FALSE(m.beside(Dir::Up));
    Model two = Model::with_screens({screen("L", {0, 0, 1000, 800}), screen("M", {1000, 0, 1000, 800})});
    two.switch_to(4);
    two.focus_screen("M");
    two.switch_to(3);
    two.focus_screen("L");
    EXPECT_EQ(two.beside(Dir::Left)->ws, 2);  // 3 shows on M, so it is skipped
    EXPECT_EQ(two.beside(Dir::Right)->screen, "M");
}
