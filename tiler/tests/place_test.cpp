/*
 * Tests the edits that put a new leaf into a dwindle tree or turn a split, and the lookups that
 * tell where a node sits. An edit returns its result and leaves the tree it was given unchanged; a
 * new split takes its identity from the shared counter NEXT. Tests read NEXT just before an edit,
 * because that value is the identity the new split must get.
 */
#include "core/place.hpp"

#include <gtest/gtest.h>

#include "tree_util.hpp"

using dwindle::Leaf;
using dwindle::NEXT;
using dwindle::Tree;
using place::Slot;
using namespace testtree;

namespace {

// side #1 (win 1 #2, stack #3 (win 2 #4, gap #5))
Tree three_places() { return side(1, win(1, 2), stack(3, win(2, 4), gap(5), 0.3), 0.6); }

}  // namespace

// Tries the four pairs of orientation and side. The new split starts at ratio 0.5 and uses up
// exactly one identity.
TEST(Place, SplitLeafTakesOrientationAndSide) {
    const Tree root = win(1, 1);
    const Leaf added{2, id(2)};
    for (const bool stacked : {false, true}) {
        for (const bool new_first : {false, true}) {
            const dwindle::NodeId before = NEXT.load();
            const Tree r = place::split_leaf(root, id(1), added, stacked, new_first);
            EXPECT_EQ(NEXT.load(), before + 1);
            const Tree expected = new_first ? Tree(Split{stacked, before, 0.5, Tree(added), root})
                                            : Tree(Split{stacked, before, 0.5, root, Tree(added)});
            EXPECT_EQ(r, expected);
        }
    }
    // Deeper down, the rest of the tree is kept as it was.
    const dwindle::NodeId before = NEXT.load();
    EXPECT_EQ(place::split_leaf(three_places(), id(5), added, false, false),
              side(1, win(1, 2), stack(3, win(2, 4), Tree(Split{false, before, 0.5, gap(5), Tree(added)}), 0.3), 0.6));
}

// The functions report a miss differently: split_leaf and flipping return the tree as it was,
// splice_at returns nullopt. A node of the wrong kind is also a miss.
TEST(Place, EditsThatFindNothingUseNoIdentity) {
    const Tree t = three_places();
    const dwindle::NodeId before = NEXT.load();
    EXPECT_EQ(place::split_leaf(t, id(99), Leaf{9, id(9)}, true, true), t);
    EXPECT_EQ(place::split_leaf(t, id(3), Leaf{9, id(9)}, true, true), t);  // names a split
    EXPECT_EQ(place::splice_at(t, id(99), Leaf{9, id(9)}, true, true, 0.5), std::nullopt);
    EXPECT_EQ(place::flipping(t, id(99)), t);
    EXPECT_EQ(place::flipping(t, id(2)), t);  // names a leaf
    EXPECT_EQ(NEXT.load(), before);
}

// Unlike split_leaf, splice_at takes splits as well as leaves. The ratio is stored as given
// whichever side the new leaf is on: 0.3 with it second, 0.25 with it first.
TEST(Place, SpliceAtWrapsAWholeSubtree) {
    const Tree t = three_places();
    const Leaf added{9, id(9)};
    dwindle::NodeId before = NEXT.load();
    EXPECT_EQ(place::splice_at(t, id(1), added, false, false, 0.3), Tree(Split{false, before, 0.3, t, Tree(added)}));

    before = NEXT.load();
    EXPECT_EQ(place::splice_at(t, id(3), added, true, true, 0.25),
              side(1, win(1, 2), Tree(Split{true, before, 0.25, Tree(added), stack(3, win(2, 4), gap(5), 0.3)}), 0.6));

    before = NEXT.load();
    EXPECT_EQ(place::splice_at(t, id(2), added, false, true, 0.5),
              side(1, Tree(Split{false, before, 0.5, Tree(added), win(1, 2)}), stack(3, win(2, 4), gap(5), 0.3), 0.6));
    EXPECT_EQ(NEXT.load(), before + 1);
    EXPECT_EQ(t, three_places());
}

// Identity, ratio and children stay, so flipping twice gives the first tree back.
TEST(Place, FlippingInvertsOneSplit) {
    const Tree t = three_places();
    EXPECT_EQ(place::flipping(t, id(3)), side(1, win(1, 2), side(3, win(2, 4), gap(5), 0.3), 0.6));
    EXPECT_EQ(place::flipping(t, id(1)), stack(1, win(1, 2), stack(3, win(2, 4), gap(5), 0.3), 0.6));
    EXPECT_EQ(place::flipping(place::flipping(t, id(3)), id(3)), t);
}

// A Slot holds the sibling's windows and identity, the parent's ratio and orientation, and whether
// the node comes first. For #2 that is window 2, sibling #3, 0.6, not stacked, first. A root has
// no parent, so both lookups give nullopt.
TEST(Place, ParentSplitAndSlot) {
    const Tree t = three_places();
    EXPECT_EQ(place::parent_split(t, id(1)), std::nullopt);
    EXPECT_EQ(place::slot_of(t, id(1)), std::nullopt);
    EXPECT_EQ(place::parent_split(t, id(99)), std::nullopt);
    EXPECT_EQ(place::slot_of(t, id(99)), std::nullopt);
    EXPECT_EQ(place::slot_of(win(1, 1), id(1)), std::nullopt);

    EXPECT_EQ(place::parent_split(t, id(2)), (std::pair{id(1), false}));
    EXPECT_EQ(place::parent_split(t, id(3)), (std::pair{id(1), false}));
    EXPECT_EQ(place::parent_split(t, id(5)), (std::pair{id(3), true}));

    EXPECT_EQ(place::slot_of(t, id(2)), (Slot{{2}, id(3), 0.6, false, true}));
    EXPECT_EQ(place::slot_of(t, id(3)), (Slot{{1}, id(2), 0.6, false, false}));
    // Beside a gap tile: no windows, the gap tile's identity.
    EXPECT_EQ(place::slot_of(t, id(4)), (Slot{{}, id(5), 0.3, true, true}));
}
