// Workspace frames, layouts, equal-share trees, maximum sizes and holes.

#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;

namespace {
Win frames_capped(model::Ws ws, double max_w, double max_h = model::INF) {
    Win w = window(ws);
    w.max_w = max_w;
    w.max_h = max_h;
    return w;
}
}  // namespace

TEST(ModelFrames, EmptyWorkspace) {
    Model m = one_screen();
    EXPECT_TRUE(m.frames_of(1).empty());
    EXPECT_TRUE(m.layout_of(1).empty());
    EXPECT_TRUE(m.tree_frames_in(1).empty());
}

TEST(ModelFrames, LeafOrderAndGaps) {
    Model m = one_screen();
    tiled(m, 1, side(1, win(1, 11), stack(2, win(2, 12), win(3, 13))));
    model::Frames f = m.frames_of(1);
    EXPECT_EQ(f, (model::Frames{{1, {8, 8, 488, 784}}, {2, {504, 8, 488, 388}}, {3, {504, 404, 488, 388}}}));
    EXPECT_EQ(m.layout_of(1), (std::vector<Op>{Op::Tile(1, {8, 8, 488, 784}), Op::Tile(2, {504, 8, 488, 388}),
                                               Op::Tile(3, {504, 404, 488, 388})}));
}

TEST(ModelFrames, WindowCappedAtMaximumNeverBelowMinimum) {
    // Capped at 300 wide it floats; alt-shift-space tiles it by hand.
    Model m = one_screen();
    m.add_c_at(1, 1, "", {0, 0, 300, model::INF}, true, std::nullopt);
    m.toggle_float();
    ASSERT_FALSE(m.windows.at(1).floating);
    EXPECT_EQ(m.tree_frames_in(1), (model::Frames{{1, {8, 8, 300, 784}}}));
    // The minimum wins over a smaller maximum, which no limit the model
    // takes in leaves (a maximum is raised to the minimum).
    m.windows.at(1).min_w = 450;
    EXPECT_EQ(m.tree_frames_in(1), (model::Frames{{1, {8, 8, 450, 784}}}));
    // An explicit area replaces the tiling area.
    EXPECT_EQ(m.tree_frames_in(1, Rect{100, 50, 400, 300}), (model::Frames{{1, {100, 50, 400, 300}}}));
    // Gap tiles never show up (here one that takes all the width).
    m.trees.insert_or_assign(1, side(1, win(1, 2), gap(3), 1.0));
    EXPECT_EQ(m.tree_frames_in(1).size(), 1u);
}

TEST(ModelFrames, FullScreenWindow) {
    // 2, capped at 500 high, floats; alt-shift-space tiles it by hand.
    Model m = one_screen();
    fill(m, 1, {1});
    m.add_c_at(2, 2, "", {0, 0, model::INF, 500}, true, std::nullopt);
    m.toggle_float();
    ASSERT_FALSE(m.windows.at(2).floating);
    m.toggle_zoom(std::nullopt, false);
    auto ops = m.layout_of(1);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1], Op::Place(2, {8, 8, 984, 500}));
    // A floating full-screen window comes last.
    put(m, 1, {}, {3});
    m.set_focus(3);
    m.toggle_zoom(Rect{100, 100, 300, 200}, false);
    ops = m.layout_of(1);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[2], Op::Place(3, {8, 8, 984, 784}));
    // One that left the workspace is ignored (a record the model never
    // keeps: a move prunes it).
    m.windows.at(3).ws = 4;
    EXPECT_EQ(m.layout_of(1).size(), 2u);
}

TEST(ModelFrames, LineTreeShares) {
    NodeId before = dwindle::NEXT.load();
    Tree t = Model::line_tree({1, 2, 3}, 1000, 8);
    const auto* root = t.as_split();
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->stacked);
    EXPECT_DOUBLE_EQ(root->ratio, 328.0 / 992.0);
    EXPECT_DOUBLE_EQ(root->second->as_split()->ratio, 0.5);
    // Identities: split, first leaf, next split, next leaf, last leaf.
    EXPECT_EQ(root->id, before);
    EXPECT_EQ(root->first->id(), before + 1);
    EXPECT_EQ(root->second->id(), before + 2);
    EXPECT_EQ(root->second->as_split()->first->id(), before + 3);
    EXPECT_EQ(root->second->as_split()->second->id(), before + 4);
    // Solved, every window gets the same width.
    std::vector<std::pair<Leaf, Rect>> out;
    fit::solve_into(t, {}, {}, Rect{0, 0, 1000, 100}, out, 8);
    for (const auto& [leaf, r] : out) EXPECT_DOUBLE_EQ(r.w, 328);
    // A length not above the gap: 1/n of each chain.
    Tree short_line = Model::line_tree({1, 2, 3}, 5, 8);
    EXPECT_DOUBLE_EQ(short_line.as_split()->ratio, 1.0 / 3);
    EXPECT_DOUBLE_EQ(short_line.as_split()->second->as_split()->ratio, 0.5);
    EXPECT_TRUE(Model::line_tree({4}, 100, 8).is_leaf());
    EXPECT_TRUE(Model::master_stack({1, 2}, 100, 8).as_split()->stacked);
}

TEST(ModelFrames, MasterTree) {
    EXPECT_FALSE(Model::master_tree({}, 0.55, 800, 8));
    EXPECT_TRUE(Model::master_tree({1}, 0.55, 800, 8)->is_leaf());
    Tree t = *Model::master_tree({1, 2, 3}, 0.62, 784, 8);
    const auto* root = t.as_split();
    EXPECT_FALSE(root->stacked);
    EXPECT_DOUBLE_EQ(root->ratio, 0.62);
    EXPECT_TRUE(root->first->is_leaf());
    EXPECT_TRUE(root->second->as_split()->stacked);
    EXPECT_EQ(t.wins(), (std::vector<dwindle::WinId>{1, 2, 3}));
}

TEST(ModelFrames, CentringHole) {
    fit::SizeMap maxs{{1, {300, model::INF}}, {2, {400, model::INF}}};
    Rect area{0, 0, 1000, 800};
    EXPECT_FALSE(Model::has_centring_hole::walk(win(1, 1), {}, maxs, area, 4));
    EXPECT_TRUE(Model::has_centring_hole::walk(side(1, win(1, 2), win(2, 3)), {}, maxs, area, 4));
    EXPECT_FALSE(Model::has_centring_hole::walk(side(1, win(1, 2), win(3, 3)), {}, maxs, area, 4));
}

TEST(ModelMaxs, OnlyWindowsWithAMaximum) {
    Model m = one_screen();
    fill(m, 1, {1});
    EXPECT_TRUE(m.maxs_of({1}).empty());
    // 2 on workspace 3; 3 floated with alt-shift-space.
    m.add_c_at(2, 2, "", {0, 0, model::INF, 500}, true, std::nullopt);
    m.move_to(3);
    m.add_c_at(3, 3, "", {0, 0, 100, model::INF}, true, std::nullopt);
    m.toggle_float();
    ASSERT_EQ(m.windows.at(2).ws, 3);
    ASSERT_TRUE(m.windows.at(3).floating);
    EXPECT_EQ(m.maxs_of({1, 2, 3}), (model::Sizes{{2, {model::INF, 500}}, {3, {100, model::INF}}}));
}

TEST(ModelHoles, LeavesAHole) {
    Model m = one_screen();
    EXPECT_FALSE(m.leaves_a_hole(1));
    // Capped windows float; alt-shift-space tiles them by hand.
    const auto hand_tiled = [&](WinId w, double max_w) {
        m.add_c_at(w, static_cast<std::int32_t>(w), "", {0, 0, max_w, model::INF}, true, std::nullopt);
        m.toggle_float();
        ASSERT_FALSE(m.windows.at(w).floating);
    };
    hand_tiled(1, 300);
    EXPECT_FALSE(m.leaves_a_hole(1));  // one window's tile fills the area
    hand_tiled(2, 400);
    EXPECT_TRUE(m.leaves_a_hole(1));  // two capped tiles leave slack between them
    m.set_max({2}, model::INF, model::INF);
    EXPECT_FALSE(m.leaves_a_hole(1));
    // A gap tile beside a capped one, as a capped window that went leaves it.
    Model g = one_screen();
    g.windows.insert_or_assign(1, frames_capped(1, 300));
    g.trees.insert_or_assign(1, side(1, win(1, 2), gap(3)));
    EXPECT_TRUE(g.leaves_a_hole(1));
}

TEST(ModelRelease, CappedWindowsFloatCentred) {
    // 2's maximum is learned; the settle of its re-solve is not yet due.
    Model m = one_screen();
    m.app_names.insert_or_assign(2, "Calc");  // as the engine names it
    fill(m, 1, {1, 2});
    m.set_max({2}, 300, 400);
    auto ops = m.release_capped(1);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(2, {350, 200, 300, 400}), Op::Clamp(2)}));
    EXPECT_TRUE(m.windows.at(2).floating);
    EXPECT_EQ(m.trees.at(1).wins(), std::vector<dwindle::WinId>{1});
    EXPECT_EQ(m.log.back(),
              "window 2 (Calc) floats: trusted maximum 300x400 smaller than its 300x784 slot; centred 350,200 300x400");
    EXPECT_EQ(m.toasts.back(), "Calc floats (trusted maximum) · alt-shift-space to tile");
}

// A fixed window tiled, as only a placement leaves it before its settle
// floats it.
TEST(ModelRelease, HiddenWorkspaceGetsNoOps) {
    // Written: only a hand tiles a window whose size cannot be set, and
    // release leaves what a hand tiled; the rule holds all the same.
    Model m = one_screen();
    m.windows.insert_or_assign(1, window(2));
    Win fixed = window(2);
    fixed.fixed = true;
    m.windows.insert_or_assign(2, fixed);
    m.trees.insert_or_assign(2, side(3, win(1, 1), win(2, 2)));
    EXPECT_TRUE(m.release_capped(2).empty());
    EXPECT_TRUE(m.windows.at(2).floating);
    EXPECT_NE(m.log.back().find("fixed size"), std::string::npos);
}

TEST(ModelRelease, WithinOnePointOrHandTiledStays) {
    Model m = one_screen();
    m.add_c_at(1, 1, "", {0, 0, 983.5, model::INF}, true, std::nullopt);
    ASSERT_FALSE(m.windows.at(1).floating);
    EXPECT_TRUE(m.release_capped(1).empty());
    Model learned = m;
    // Floated and tiled again by hand, then a smaller maximum learned.
    m.toggle_float();
    m.toggle_float();
    m.set_max({1}, 982.5, model::INF);
    EXPECT_TRUE(m.release_capped(1).empty());
    // Not tiled by hand: the settle that the learned maximum asks for floats it.
    learned.set_max({1}, 982.5, model::INF);
    EXPECT_EQ(learned.release_capped(1).size(), 2u);
}
