/*
 * Checks how room that size-limited windows cannot use is turned into gap tiles. Trees are built
 * by hand, put through regap and compared with the expected tree, and in several tests also solved
 * into rectangles to see that the sizes hold. The helpers that list, strip, find and replace nodes
 * are tested on fixed trees. The last test runs random trees and checks two properties instead of
 * exact answers: stripping gives back the input, and no window ends oversized where the minima
 * fit.
 */
#include "core/gaps.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "random_util.hpp"
#include "tree_util.hpp"

using dwindle::Leaf;
using dwindle::NEXT;
using dwindle::Tree;
using fit::SizeMap;
using gaps::Gap;
using gaps::GapCtx;
using layout::Rect;
using namespace testtree;

namespace {

constexpr double kGapsInf = std::numeric_limits<double>::infinity();
const Rect kGapsArea{0, 0, 1000, 600};
const SizeMap kNone;

}  // namespace

TEST(Gaps, RegapLeavesAFullTreeAloneAndUsesNoIdentity) {
    const Tree t = side(1, win(1, 2), stack(3, win(2, 4), win(3, 5), 0.3), 0.7);
    const SizeMap maxs{{1, {2000, 2000}}};
    // NEXT is shared by the whole process and other tests may have moved it, so expected
    // identities are counted from this value rather than written as numbers.
    const dwindle::NodeId before = NEXT.load();
    EXPECT_EQ(gaps::regap(t, GapCtx{kNone, maxs, kGapsArea, 4}), t);
    EXPECT_EQ(NEXT.load(), before);
}

TEST(Gaps, RegapPutsAGapTileBesideAWindowWiderThanItsMaximum) {
    const Tree t = win(1, 1);
    const SizeMap maxs{{1, {300, kGapsInf}}};
    const GapCtx ctx{kNone, maxs, kGapsArea, 4};
    const dwindle::NodeId before = NEXT.load();
    const Tree r = gaps::regap(t, ctx);
    // The split's identity is taken before the gap tile's.
    EXPECT_EQ(r, Tree(Split{false, before, 1.0, t, Tree(Leaf{std::nullopt, before + 1})}));
    EXPECT_EQ(NEXT.load(), before + 2);
    EXPECT_EQ(t, win(1, 1));

    const std::vector<Gap> found = gaps::gaps(r, ctx);
    ASSERT_EQ(found.size(), 1u);
    // The window stops at 300 and the gap of 4 follows, so the tile starts at 304 and gets 1000 -
    // 304 = 696, even though the split's ratio is 1.0.
    EXPECT_EQ(found[0], (Gap{1, before + 1, Rect{304, 0, 696, 600}, false}));
}

TEST(Gaps, OnlyMoreThanOnePointOverTheMaximumCounts) {
    const Tree t = win(1, 1);
    EXPECT_EQ(gaps::regap(t, GapCtx{kNone, {{1, {999, kGapsInf}}}, kGapsArea, 4}), t);  // exactly 1.0 over
    EXPECT_NE(gaps::regap(t, GapCtx{kNone, {{1, {998.99, kGapsInf}}}, kGapsArea, 4}), t);
}

TEST(Gaps, ATooHighAndTooWideWindowSplitsStackedFirst) {
    const Tree t = win(1, 1);
    const SizeMap maxs{{1, {300, 200}}};
    const GapCtx ctx{kNone, maxs, kGapsArea, 4};
    const dwindle::NodeId before = NEXT.load();
    const Tree r = gaps::regap(t, ctx);
    // Stacked round first, then the window is still too wide.
    const Tree inner = Split{false, before + 2, 1.0, t, Tree(Leaf{std::nullopt, before + 3})};
    // The second round splits the window's own leaf, not the root, so the side-by-side split sits
    // inside the stacked one.
    EXPECT_EQ(r, Tree(Split{true, before, 1.0, inner, Tree(Leaf{std::nullopt, before + 1})}));

    std::vector<std::pair<Leaf, Rect>> solved;
    fit::solve_into(r, kNone, maxs, kGapsArea, solved, 4);
    EXPECT_EQ(solved[0].second, (Rect{0, 0, 300, 200}));
}

TEST(Gaps, AMaximumBelowTheMinimumCountsAsTheMinimum) {
    // 300 high at least but 100 at most: held at 300, never split again and
    // again until the rounds run out, and the width still gets its gap tile.
    const Tree t = win(1, 1);
    // The limits in effect are 440 wide and max(100, 300) = 300 high. 600 is over the one and 1000
    // over the other, hence one stacked and one side-by-side split.
    const SizeMap mins{{1, {0, 300}}};
    const SizeMap maxs{{1, {440, 100}}};
    const GapCtx ctx{mins, maxs, kGapsArea, 4};
    const dwindle::NodeId before = NEXT.load();
    const Tree r = gaps::regap(t, ctx);
    const Tree inner = Split{false, before + 2, 1.0, t, Tree(Leaf{std::nullopt, before + 3})};
    EXPECT_EQ(r, Tree(Split{true, before, 1.0, inner, Tree(Leaf{std::nullopt, before + 1})}));
    std::vector<std::pair<Leaf, Rect>> solved;
    fit::solve_into(r, mins, maxs, kGapsArea, solved, 4);
    EXPECT_EQ(solved[0].second, (Rect{0, 0, 440, 300}));
}

TEST(Gaps, RegapTurnsTheSlackOfASplitIntoAGapTile) {
    const Tree t = side(1, win(1, 2), win(2, 3));
    const SizeMap maxs{{1, {300, kGapsInf}}, {2, {400, kGapsInf}}};
    const GapCtx ctx{kNone, maxs, kGapsArea, 4};
    const dwindle::NodeId before = NEXT.load();
    const Tree r = gaps::regap(t, ctx);
    // The two windows need 300 + 4 + 400 = 704 of the 1000. The spare room becomes one tile beside
    // the whole split, not one tile for each window.
    EXPECT_EQ(r, Tree(Split{false, before, 1.0, t, Tree(Leaf{std::nullopt, before + 1})}));

    std::vector<std::pair<dwindle::NodeId, bool>> slacks;
    gaps::slack::walk(r, ctx, kGapsArea, slacks);
    EXPECT_TRUE(slacks.empty());
    std::vector<std::pair<Leaf, Rect>> solved;
    fit::solve_into(r, kNone, maxs, kGapsArea, solved, 4);
    EXPECT_EQ(solved[1].second, (Rect{304, 0, 400, 600}));
    EXPECT_EQ(solved[2].second, (Rect{708, 0, 292, 600}));
}

TEST(Gaps, SlackWalkListsOnlyMoreThanHalfAPoint) {
    const Tree t = stack(1, side(2, win(1, 3), win(2, 4)), win(3, 5));
    std::vector<std::pair<dwindle::NodeId, bool>> out;
    // Caps 300 and 695 leave 1 pt: slack 0.5, not listed.
    const SizeMap exact{{1, {300, kGapsInf}}, {2, {695, kGapsInf}}};
    gaps::slack::walk(t, GapCtx{kNone, exact, kGapsArea, 4}, kGapsArea, out);
    EXPECT_TRUE(out.empty());
    const SizeMap more{{1, {300, kGapsInf}}, {2, {694, kGapsInf}}};
    gaps::slack::walk(t, GapCtx{kNone, more, kGapsArea, 4}, kGapsArea, out);
    // Caps 300 and 694 leave 1000 - 300 - 4 - 694 = 2 pt, enough to be listed. The outer stack is
    // absent because its windows have no limit on height.
    EXPECT_EQ(out, (std::vector<std::pair<dwindle::NodeId, bool>>{{id(2), false}}));
}

TEST(Gaps, StripRemovesGapTiles) {
    EXPECT_EQ(gaps::strip(side(1, gap(2), stack(3, win(7, 4), gap(5)))), win(7, 4));
    EXPECT_EQ(gaps::strip(side(1, gap(2), gap(3))), std::nullopt);
    EXPECT_EQ(gaps::strip(gap(1)), std::nullopt);
    const Tree full = side(1, win(1, 2), stack(3, win(2, 4), win(3, 5), 0.2), 0.8);
    EXPECT_EQ(gaps::strip(full), full);
    // A split left with one child gives way to that child, so the stack goes and its 0.2 with it.
    // The outer split still has two and keeps its identity and its 0.8.
    EXPECT_EQ(gaps::strip(side(1, win(1, 2), stack(3, gap(4), win(3, 5), 0.2), 0.8)),
              side(1, win(1, 2), win(3, 5), 0.8));
}

TEST(Gaps, GapsListsEveryGapTileWithItsContext) {
    const GapCtx ctx{kNone, kNone, kGapsArea, 4};
    EXPECT_TRUE(gaps::gaps(side(1, win(1, 2), win(2, 3)), ctx).empty());
    EXPECT_EQ(gaps::gaps(gap(1), ctx), (std::vector<Gap>{{std::nullopt, id(1), kGapsArea, true}}));

    // A gap beside a window names it; beside a split or another gap, nothing.
    const Tree t = side(1, gap(2), stack(3, win(7, 4), side(5, gap(6), gap(7))));
    const std::vector<Gap> found = gaps::gaps(t, ctx);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (Gap{std::nullopt, id(2), Rect{0, 0, 498, 600}, false}));
    EXPECT_EQ(found[1].id, id(6));
    EXPECT_EQ(found[1].neighbour, std::nullopt);
    EXPECT_FALSE(found[1].stacked);
    // The right half starts at 498 + 4 = 502 and its lower part at 298 + 4 = 302. Two tiles of
    // (498 - 4) / 2 = 247 share that part, so the second starts at 502 + 247 + 4 = 753.
    EXPECT_EQ(found[2].rect, (Rect{753, 302, 247, 298}));

    const std::vector<Gap> beside = gaps::gaps(stack(1, win(9, 2), gap(3)), ctx);
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(beside[0].neighbour, 9u);
    EXPECT_TRUE(beside[0].stacked);
}

TEST(Gaps, FindParentAndReplace) {
    const Tree t = side(1, win(1, 2), stack(3, win(2, 4), gap(5)));
    EXPECT_EQ(gaps::find(t, id(1)), &t);
    EXPECT_EQ(*gaps::find(t, id(5)), gap(5));
    EXPECT_EQ(*gaps::find(t, id(3)), stack(3, win(2, 4), gap(5)));
    EXPECT_EQ(gaps::find(t, id(9)), nullptr);

    // A null parent can mean the root or an identity that is not in the tree; find tells the two
    // apart.
    EXPECT_EQ(gaps::parent(t, id(1)), nullptr);
    EXPECT_EQ(gaps::parent(t, id(3)), &t);
    EXPECT_EQ(gaps::parent(t, id(5))->id(), id(3));
    EXPECT_EQ(gaps::parent(t, id(9)), nullptr);

    EXPECT_EQ(gaps::replace(t, id(5), win(8, 8)), side(1, win(1, 2), stack(3, win(2, 4), win(8, 8))));
    EXPECT_EQ(gaps::replace(t, id(3), win(8, 8)), side(1, win(1, 2), win(8, 8)));
    EXPECT_EQ(gaps::replace(t, id(1), win(8, 8)), win(8, 8));
    EXPECT_EQ(gaps::replace(t, id(9), win(8, 8)), t);
}

// Each round one random tree; TILER_SEED, TILER_FIRST, TILER_SEEDS and
// TILER_STEPS (rounds) choose the trees.
TEST(Gaps, RegapOnlyAddsGapTilesAndLeavesNoWindowOversized) {
    const auto runs = testrandom::range(11, 1, 200);
    for (unsigned seed = runs.first; seed < runs.first + runs.seeds; ++seed) {
        // One generator serves all rounds of a seed, so a failing round comes up again only if the
        // rounds before it run too.
        std::mt19937 rng(seed);
        for (int round = 0; round < runs.steps; ++round) {
            const int n = 1 + round % 12;
            const Tree t = random_tree(rng, n);
            const auto [mins, maxs] = random_sizes(rng, n);
            const GapCtx ctx{mins, maxs, Rect{0, 0, 1600, 1000}, 8};
            const Tree r = gaps::regap(t, ctx);
            EXPECT_EQ(gaps::strip(r), t) << "seed " << seed << " round " << round;

            // Where the minima fit, every window ends within 1 pt of its maximum.
            const auto [nw, nh] = fit::need(t, mins, 8);
            // Minima that do not fit leave no size to hold a window to; the strip check above
            // still covers such trees.
            if (nw > 1600 || nh > 1000) continue;
            std::vector<std::pair<Leaf, Rect>> solved;
            fit::solve_into(r, mins, maxs, ctx.area, solved, 8);
            for (const auto& [leaf, rect] : solved) {
                if (!leaf.win || !maxs.count(*leaf.win)) continue;
                const auto [mw, mh] = maxs.at(*leaf.win);
                const auto [lw, lh] = mins.count(*leaf.win) ? mins.at(*leaf.win) : fit::Size{0, 0};
                // The minimum wins over a smaller maximum, so the larger of the two is the bound,
                // plus the 1 pt that regap tolerates.
                EXPECT_LE(rect.w, std::max(mw, lw) + 1.0) << "seed " << seed << " round " << round << " window " << *leaf.win;
                EXPECT_LE(rect.h, std::max(mh, lh) + 1.0) << "seed " << seed << " round " << round << " window " << *leaf.win;
            }
        }
    }
}
