/*
 * Checks the dwindle layout tree as a value: each edit returns a new tree and leaves its input
 * alone, so results are compared whole against trees built by hand. Most tests start from
 * `three()`, whose nested split holds a gap tile, which lets one fixture cover windows, gaps and
 * both orientations. New splits draw their identity from the shared counter `NEXT`, so tests that
 * care read it first and compare relative to that value, not to fixed numbers. The last test
 * covers the lookups in `model` that find splits by identity.
 */
#include "core/dwindle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tree_util.hpp"

using dwindle::Leaf;
using dwindle::NEXT;
using dwindle::Split;
using dwindle::Tree;
using namespace testtree;

namespace {

// side #1 (win 1 #2, stack #3 (win 2 #4, gap #5))
Tree three() { return side(1, win(1, 2), stack(3, win(2, 4), gap(5), 0.3), 0.6); }

}  // namespace

// Only a lower bound is checked on the counter, since tests run earlier in the same process may
// have drawn from it. Zero is never handed out.
TEST(Dwindle, IdentitiesStartAtOneAndAreNeverReused) {
    EXPECT_GE(NEXT.load(), 1u);
    const dwindle::NodeId a = dwindle::fresh_id();
    const dwindle::NodeId b = dwindle::fresh_id();
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, a + 1);
}

TEST(Dwindle, SplittingFollowsTheDwindleRule) {
    const Tree root = win(1, 1);
    const dwindle::NodeId before = NEXT.load();
    const Tree one = root.splitting_at(id(1), Leaf{2, id(2)}, 0);
    // One split costs one identity, and the new split gets the value `NEXT` held before the call.
    // The old leaf stays first and the new one goes second.
    EXPECT_EQ(NEXT.load(), before + 1);
    EXPECT_EQ(one, Tree(Split{false, before, 0.5, root, win(2, 2)}));

    // One level down the split is stacked, two levels down side by side again.
    const Tree two = one.splitting_at(id(2), Leaf{3, id(3)}, 0);
    // Orientation comes from the depth of the split leaf: 0 is side by side, 1 is stacked, 2 is
    // side by side again. The outer split keeps `before` while the inner one takes `before + 1`.
    EXPECT_EQ(two, Tree(Split{false, before, 0.5, root, Tree(Split{true, before + 1, 0.5, win(2, 2), win(3, 3)})}));
    const Tree deep = two.splitting_at(id(3), Leaf{4, id(4)}, 0);
    const Split& nested = *deep.as_split()->second->as_split()->second->as_split();
    EXPECT_FALSE(nested.stacked);
    EXPECT_EQ(nested.ratio, 0.5);

    // The starting depth counts at the root.
    EXPECT_TRUE(root.splitting_at(id(1), Leaf{2, id(2)}, 1).as_split()->stacked);
}

TEST(Dwindle, EditsThatFindNothingAreEqualCopiesAndUseNoIdentity) {
    const Tree t = three();
    const dwindle::NodeId before = NEXT.load();
    EXPECT_EQ(t.splitting_at(id(99), Leaf{9, id(9)}, 0), t);
    EXPECT_EQ(t.splitting_at(id(3), Leaf{9, id(9)}, 0), t);  // names a split
    EXPECT_EQ(t.setting_ratio(id(2), 0.7), t);                // names a leaf
    EXPECT_EQ(t.setting_ratio(id(99), 0.7), t);
    EXPECT_EQ(t.removing(id(99)), t);
    EXPECT_EQ(t.swapping(id(2), id(99)), t);
    // An equal result alone would not show that the callback was left uncalled, hence the flag.
    bool called = false;
    EXPECT_EQ(t.updating(id(99), [&](Leaf&) { called = true; }), t);
    EXPECT_FALSE(called);
    // A failed search must not draw an identity, even for the two `splitting_at` calls above.
    EXPECT_EQ(NEXT.load(), before);
}

TEST(Dwindle, EditsLeaveTheirInputUnchanged) {
    const Tree t = three();
    const Tree snapshot = t;
    const std::vector<std::function<void()>> edits = {
        [&] { (void)t.splitting_at(id(4), Leaf{7, id(7)}, 0); },
        [&] { (void)t.setting_ratio(id(3), 0.9); },
        [&] { (void)t.removing(id(2)); },
        [&] { (void)t.removing(id(5)); },
        [&] { (void)t.updating(id(4), [](Leaf& l) { l.win = 42; }); },
        [&] { (void)t.swapping(id(2), id(5)); },
    };
    for (const auto& edit : edits) {
        // Comparing after each edit, not once at the end, ties a failure to the edit that caused
        // it.
        edit();
        EXPECT_EQ(t, snapshot);
    }
}

TEST(Dwindle, SettingRatioClampsHandSetRatios) {
    const Tree t = three();
    const struct {
        double given, stored;
    } cases[] = {{0.01, 0.05}, {0.99, 0.95}, {0.5, 0.5}, {0.05, 0.05}, {0.95, 0.95}, {-3, 0.05},
                 {std::numeric_limits<double>::infinity(), 0.95}};
    // Ratios are held within 0.05 to 0.95, bounds included, so -3 is stored as 0.05 and infinity
    // as 0.95.
    for (const auto& c : cases) {
        const Tree r = t.setting_ratio(id(3), c.given);
        EXPECT_EQ(r.as_split()->second->as_split()->ratio, c.stored) << c.given;
        EXPECT_EQ(r.as_split()->ratio, 0.6);  // the other split keeps its ratio
        EXPECT_EQ(r.as_split()->second->id(), id(3));
    }
    // NaN is no ratio: the split keeps what it had.
    EXPECT_EQ(t.setting_ratio(id(3), std::nan("")), t);
}

TEST(Dwindle, WinsSkipGapTilesLeavesListThem) {
    const Tree t = side(1, stack(2, gap(3), win(7, 4)), side(5, win(3, 6), win(1, 7)));
    // Both lists run depth first, first child before second, so the order follows position in the
    // tree and not window number.
    EXPECT_EQ(t.wins(), (std::vector<dwindle::WinId>{7, 3, 1}));
    EXPECT_EQ(t.leaves(), (std::vector<Leaf>{{std::nullopt, id(3)}, {7, id(4)}, {3, id(6)}, {1, id(7)}}));
}

TEST(Dwindle, RemovingLetsTheSiblingTakeThePlace) {
    const Tree t = three();
    // The second child becomes the whole tree with its own identity and ratio.
    EXPECT_EQ(t.removing(id(2)), stack(3, win(2, 4), gap(5), 0.3));
    // Split #3 vanishes with its gap tile and leaf #4 moves up into its place; the root keeps its
    // 0.6.
    EXPECT_EQ(t.removing(id(5)), side(1, win(1, 2), win(2, 4), 0.6));
    EXPECT_EQ(t.removing(id(4)), side(1, win(1, 2), gap(5), 0.6));
    // A tree has at least one leaf, so removing the last one yields no tree at all.
    EXPECT_EQ(win(1, 1).removing(id(1)), std::nullopt);
}

TEST(Dwindle, UpdatingChangesOnlyTheLeaf) {
    const Tree t = three();
    // The callback edits the leaf in place in the result, here turning a gap tile into window 9
    // under the same identity #5.
    EXPECT_EQ(t.updating(id(5), [](Leaf& l) { l.win = 9; }), side(1, win(1, 2), stack(3, win(2, 4), win(9, 5), 0.3), 0.6));
}

TEST(Dwindle, SwappingExchangesWindowsAndKeepsIdentities) {
    const Tree t = three();
    // Windows 1 and 2 trade places while leaves #2 and #4 stay where they were.
    EXPECT_EQ(t.swapping(id(2), id(4)), side(1, win(2, 2), stack(3, win(1, 4), gap(5), 0.3), 0.6));
    // A window swapped with a gap tile moves there and leaves the gap tile behind.
    EXPECT_EQ(t.swapping(id(2), id(5)), side(1, gap(2), stack(3, win(2, 4), win(1, 5), 0.3), 0.6));
    EXPECT_EQ(t.swapping(id(2), id(2)), t);
}

TEST(Dwindle, EqualityIsStructuralAndNanAware) {
    EXPECT_EQ(three(), three());
    const Tree t = three();
    // Each entry departs from `three()` in the one respect named beside it, except the last, which
    // is a lone leaf.
    const Tree changed[] = {
        side(1, win(1, 2), stack(3, win(2, 4), gap(5), 0.31), 0.6),   // ratio
        side(1, win(1, 2), side(3, win(2, 4), gap(5), 0.3), 0.6),    // orientation
        side(1, win(1, 2), stack(8, win(2, 4), gap(5), 0.3), 0.6),    // split identity
        side(1, win(1, 9), stack(3, win(2, 4), gap(5), 0.3), 0.6),    // leaf identity
        side(1, win(1, 2), stack(3, win(2, 4), win(5, 5), 0.3), 0.6), // window
        side(1, stack(3, win(2, 4), gap(5), 0.3), win(1, 2), 0.6),    // child order
        win(1, 1),                                                      // shape
    };
    for (const Tree& c : changed) EXPECT_NE(c, t);

    // NaN is unequal to itself, so a tree holding one differs even from its own copy.
    const Tree nan = side(1, win(1, 2), win(2, 3), std::nan(""));
    const Tree copy = nan;
    EXPECT_NE(nan, copy);
}

TEST(Dwindle, CopiesAreDeepAndKeepIdentities) {
    const Tree t = three();
    const Tree copy = t;
    EXPECT_EQ(copy, t);
    // Equal values at different addresses show that children are not shared. The second check goes
    // a level deeper, where a copy of the top level only would fail.
    EXPECT_NE(&*copy.as_split()->first, &*t.as_split()->first);
    EXPECT_NE(&*copy.as_split()->second->as_split()->second, &*t.as_split()->second->as_split()->second);
}

TEST(Dwindle, SubtreeFindsSplitsOnly) {
    const Tree t = side(1, stack(2, win(1, 3), win(2, 4)), side(5, win(3, 6), stack(7, win(4, 8), gap(9))));
    // The result points into `t` itself and is not a copy, so it is valid only as long as that
    // tree is.
    EXPECT_EQ(model::subtree(t, id(1)), &t);
    ASSERT_NE(model::subtree(t, id(7)), nullptr);
    EXPECT_EQ(*model::subtree(t, id(7)), stack(7, win(4, 8), gap(9)));
    EXPECT_EQ(model::subtree(t, id(6)), nullptr);  // a leaf
    EXPECT_EQ(model::subtree(t, id(99)), nullptr);

    // The 42 already in the list shows that `walk` appends instead of overwriting. Splits follow
    // parent first, then the first child's side: 1, 2, 5, 7.
    std::vector<dwindle::NodeId> ids = {42};
    model::split_ids::walk(t, ids);
    EXPECT_EQ(ids, (std::vector<dwindle::NodeId>{42, id(1), id(2), id(5), id(7)}));
    ids.clear();
    model::split_ids::walk(win(1, 1), ids);
    EXPECT_TRUE(ids.empty());
}
