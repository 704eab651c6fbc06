/*
 * Checks how a tree of splits becomes window rectangles under minimum and maximum sizes.
 * split_geo_c gives the geometry of one split, or nullopt for a leaf; solve_into handles the whole
 * tree in one call and has to arrive at the same numbers, which is tested by hand and on random
 * trees. need and cap measure the smallest and largest size of a subtree, and Needs tells what
 * need would become if a leaf were split. Rectangles and lengths are compared exactly, so an
 * expected value must round just as the solver's does.
 */
#include "core/fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/place.hpp"
#include "random_util.hpp"
#include "tree_util.hpp"

using dwindle::Leaf;
using dwindle::Tree;
using fit::SizeMap;
using layout::Rect;
using namespace testtree;

namespace {

// In a map of maxima, infinity marks an axis without a cap.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::nan("");

// Two windows side by side in 1000 wide with gap 4: avail 996.
const Rect kArea{100, 20, 1000, 500};
Tree pair_of(double ratio = 0.5) { return side(1, win(1, 2), win(2, 3), ratio); }

std::vector<std::pair<Leaf, Rect>> solve(const Tree& t, const SizeMap& mins, const SizeMap& maxs, Rect area,
                                         double gap = 4) {
    std::vector<std::pair<Leaf, Rect>> out;
    fit::solve_into(t, mins, maxs, area, out, gap);
    return out;
}

}  // namespace

TEST(Fit, WorkedExamples) {
    // A limit on one window moves the rest to the other: 996 - 600 = 396. Caps of 300 and 400
    // leave 296 over; half of it, 148, is the slack, which is added to the gap, so the second
    // window starts at 100 + 300 + 4 + 148 = 552. Minima of 700 and 500 don't fit and shrink in
    // proportion: 996 * 700 / 1200 = 581.
    const struct {
        const char* name;
        SizeMap mins, maxs;
        double first, second, second_x, slack;
    } cases[] = {
        {"no limits", {}, {}, 498, 498, 100 + 502, 0},
        {"first's minimum 600", {{1, {600, 0}}}, {}, 600, 396, 100 + 604, 0},
        {"first's maximum 300", {}, {{1, {300, kInf}}}, 300, 696, 100 + 304, 0},
        {"both capped", {}, {{1, {300, kInf}}, {2, {400, kInf}}}, 300, 400, 100 + 452, 148},
        {"minima too large", {{1, {700, 0}}, {2, {500, 0}}}, {}, 581, 415, 100 + 585, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Tree t = pair_of();
        const fit::SplitGeo g = *fit::split_geo_c(t, c.mins, c.maxs, kArea, 4);
        EXPECT_EQ(g.avail, 996);
        EXPECT_EQ(g.first_len, c.first);
        EXPECT_EQ(g.slack, c.slack);
        EXPECT_EQ(g.first_rect, (Rect{100, 20, c.first, 500}));
        EXPECT_EQ(g.second_rect, (Rect{c.second_x, 20, c.second, 500}));

        const auto solved = solve(t, c.mins, c.maxs, kArea);
        ASSERT_EQ(solved.size(), 2u);
        EXPECT_EQ(solved[0].second, g.first_rect);
        EXPECT_EQ(solved[1].second, g.second_rect);
    }
}

TEST(Fit, SplitGeoReportsTheNeeds) {
    // The windows stand side by side, so the needs are the widths 600 and 200, and the heights
    // play no part.
    const SizeMap mins{{1, {600, 100}}, {2, {200, 300}}};
    const fit::SplitGeo g = *fit::split_geo_c(pair_of(), mins, {}, kArea, 4);
    EXPECT_EQ(g.need_first, 600);
    EXPECT_EQ(g.need_second, 200);
    EXPECT_EQ(fit::split_geo_c(win(1, 1), mins, {}, kArea, 4), std::nullopt);
}

TEST(Fit, StackedSplitsDivideHeights) {
    const Tree t = stack(1, win(1, 2), win(2, 3), 0.25);
    // 408 - 8 leaves 400 of height; a quarter is 100, and the second child starts at 20 + 100 + 8
    // = 128.
    const fit::SplitGeo g = *fit::split_geo_c(t, {}, {}, Rect{10, 20, 300, 408}, 8);
    EXPECT_EQ(g.avail, 400);
    EXPECT_EQ(g.first_rect, (Rect{10, 20, 300, 100}));
    EXPECT_EQ(g.second_rect, (Rect{10, 128, 300, 300}));
}

TEST(Fit, SingleLeafTakesTheAreaWhateverTheMaps) {
    const auto solved = solve(win(1, 1), {{1, {5000, 5000}}}, {{1, {10, 10}}}, kArea);
    ASSERT_EQ(solved.size(), 1u);
    EXPECT_EQ(solved[0].second, kArea);
}

TEST(Fit, AreaShorterThanTheGap) {
    // 3 - 4 would be negative and is held at 0, so both widths are 0. The second rectangle starts
    // at 104, beyond the area's right edge at 103.
    const fit::SplitGeo g = *fit::split_geo_c(pair_of(), {}, {}, Rect{100, 0, 3, 50}, 4);
    EXPECT_EQ(g.avail, 0);
    EXPECT_EQ(g.first_rect, (Rect{100, 0, 0, 50}));
    EXPECT_EQ(g.second_rect, (Rect{104, 0, 0, 50}));  // starts at the gap's end
}

TEST(Fit, GapTileBesideACappedWindowTakesTheRest) {
    // The ratio of 1.0 would give the window all 996. Its cap holds it at 300, and as a gap tile
    // has no cap, the other 696 go to the tile instead of becoming slack.
    const Tree t = side(1, win(1, 2), gap(3), 1.0);
    const auto solved = solve(t, {}, {{1, {300, kInf}}}, kArea);
    EXPECT_EQ(solved[0].second, (Rect{100, 20, 300, 500}));
    EXPECT_EQ(solved[1].second, (Rect{404, 20, 696, 500}));
}

TEST(Fit, MinimaWithinTheToleranceCountAsFitting) {
    // 600 + 396.005 exceeds 996 by 0.005: still fits, so the ratio path runs
    // and the first child ends between avail - min2 and min1.
    const SizeMap mins{{1, {600, 0}}, {2, {396.005, 0}}};
    const fit::SplitGeo g = *fit::split_geo_c(pair_of(), mins, {}, kArea, 4);
    // 996 - 396.005 = 599.995: the second window gets its minimum in full and the first ends 0.005
    // under its own.
    EXPECT_EQ(g.first_len, 996 - 396.005);
    EXPECT_GE(g.first_len, 996 - 396.005);
    EXPECT_LE(g.first_len, 600);
    EXPECT_EQ(g.second_rect.w, 396.005);

    // 0.02 over is beyond it: proportional shares.
    const SizeMap over{{1, {600, 0}}, {2, {396.02, 0}}};
    const fit::SplitGeo p = *fit::split_geo_c(pair_of(), over, {}, kArea, 4);
    EXPECT_EQ(p.first_len, 996 * 600 / 996.02);
}

TEST(Fit, ANanMinimumFallsBackOnTheRatio) {
    // A minimum that is not a number never fits and has no proportion.
    const fit::SplitGeo g = *fit::split_geo_c(pair_of(0.25), {{1, {kNan, 0}}}, {}, Rect{0, 0, 404, 10}, 4);
    EXPECT_EQ(g.first_len, 100);
    EXPECT_EQ(g.second_rect.w, 300);
}

TEST(Fit, MinimumWinsOverAMaximumBelowIt) {
    const fit::SplitGeo g = *fit::split_geo_c(pair_of(), {{1, {500, 0}}}, {{1, {200, kInf}}}, kArea, 4);
    EXPECT_EQ(g.first_len, 500);
    EXPECT_EQ(g.second_rect.w, 496);
}

TEST(Fit, CapsShortOfTheLengthWithinToleranceTakeTheRatioPath) {
    // 500 + 495.995 is 0.005 short of 996: not the capped path, and the
    // second child takes the rest rather than stopping at its cap.
    const SizeMap maxs{{1, {500, kInf}}, {2, {495.995, kInf}}};
    const fit::SplitGeo g = *fit::split_geo_c(pair_of(), {}, maxs, kArea, 4);
    // An even split would give the second window 498, over its cap, so the first grows from 498 to
    // its own cap of 500. The second ends 0.005 over its cap.
    EXPECT_EQ(g.first_len, 500);
    EXPECT_EQ(g.second_rect.w, 496);
    EXPECT_EQ(g.slack, 0);
}

TEST(Fit, SecondChildStopsAtItsCapBeyondTheTolerance) {
    // 500 + 495.98 is 0.02 short: capped path, and the 0.02 becomes slack.
    const SizeMap maxs{{1, {500, kInf}}, {2, {495.98, kInf}}};
    const fit::SplitGeo g = *fit::split_geo_c(pair_of(), {}, maxs, kArea, 4);
    EXPECT_EQ(g.first_len, 500);
    EXPECT_EQ(g.second_rect.w, 495.98);
    EXPECT_EQ(g.slack, (996 - 500 - 495.98) / 2);
    // The grouping of these sums matters: the comparison is exact, and another order of adding
    // could differ in the last bit.
    EXPECT_EQ(g.second_rect.x, g.slack + (4 + (500 + 100.0)));
}

TEST(Fit, NeedAddsAlongTheAxisAndTakesTheLargerAcross) {
    const Tree t = side(1, win(1, 2), stack(3, win(2, 4), win(3, 5)));
    const SizeMap mins{{1, {300, 200}}, {2, {100, 250}}, {3, {150, 100}}};
    // Needs add up along the split, with the gap, and the larger one counts across it: 10 + 300 +
    // max(100, 150) = 460 wide, max(200, 10 + 250 + 100) = 360 high.
    EXPECT_EQ(fit::need(t, mins, 10), (fit::Size{10 + 300 + 150, 10 + 250 + 100}));
    EXPECT_EQ(fit::need(gap(1), mins, 10), (fit::Size{0, 0}));
    // A NaN is ignored by the larger-of.
    EXPECT_EQ(fit::need(t, {{1, {300, kNan}}, {2, {100, 50}}}, 10), (fit::Size{10 + 300 + 100, 10 + 50 + 0}));
}

TEST(Fit, CapAcrossTheAxisIsTheTighterCapButNeverBelowANeed) {
    const Tree t = side(1, win(1, 2), win(2, 3));
    EXPECT_EQ(fit::cap(t, {}, {}, 4), (fit::Size{kInf, kInf}));
    // Along the split the caps add up with the gap, 300 + 200 + 4 = 504; across it the smaller of
    // 400 and infinity counts.
    EXPECT_EQ(fit::cap(t, {}, {{1, {300, 400}}, {2, {200, kInf}}}, 4), (fit::Size{504, 400}));
    // The second window needs 500 high, more than the first's cap of 400.
    EXPECT_EQ(fit::cap(t, {{2, {0, 500}}}, {{1, {300, 400}}}, 4), (fit::Size{kInf, 500}));
    const Tree s = stack(1, win(1, 2), win(2, 3));
    EXPECT_EQ(fit::cap(s, {}, {{1, {300, 400}}, {2, {200, 100}}}, 4), (fit::Size{200, 504}));
}

TEST(Fit, SolveIntoAppendsInLeafOrder) {
    // Three windows by the dwindle rule, in a 1000 by 600 area with gap 8.
    const Tree t = side(1, win(1, 2), stack(3, win(2, 4), side(5, win(3, 6), gap(7))));
    // The vector comes in with an entry, since solve_into adds behind what is there. A caller that
    // reuses a vector has to empty it first.
    std::vector<std::pair<Leaf, Rect>> out = {{Leaf{9, 9}, Rect{1, 2, 3, 4}}};
    fit::solve_into(t, {}, {}, Rect{0, 0, 1000, 600}, out, 8);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].second, (Rect{1, 2, 3, 4}));  // kept
    std::vector<Leaf> order;
    for (std::size_t i = 1; i < out.size(); ++i) order.push_back(out[i].first);
    EXPECT_EQ(order, t.leaves());
    // Each level halves what the gap of 8 leaves: (1000 - 8) / 2 = 496, (600 - 8) / 2 = 296, (496
    // - 8) / 2 = 244. The last tile starts at 504 + 244 + 8 = 756.
    EXPECT_EQ(out[1].second, (Rect{0, 0, 496, 600}));
    EXPECT_EQ(out[2].second, (Rect{504, 0, 496, 296}));
    EXPECT_EQ(out[3].second, (Rect{504, 304, 244, 296}));
    EXPECT_EQ(out[4].second, (Rect{756, 304, 244, 296}));
}

TEST(Fit, SolveMatchesSplitGeoAtEveryLevel) {
    // The solver's shared bounds table must agree with the one-split geometry.
    const Tree t = side(1, stack(2, win(1, 3), win(2, 4), 0.7),
                        stack(5, side(6, win(3, 7), win(4, 8), 0.2), win(5, 9), 0.4), 0.35);
    const SizeMap mins{{1, {200, 100}}, {3, {150, 300}}, {5, {0, 120}}};
    const SizeMap maxs{{2, {250, kInf}}, {4, {kInf, 200}}, {5, {600, 150}}};
    const Rect area{13, 7, 1280, 777};
    const auto solved = solve(t, mins, maxs, area, 6);

    // Goes down by hand: a child's area is the rectangle its parent's split gave it, so a bound
    // that the solver applies wrongly at a lower level shows up as a differing leaf.
    const fit::SplitGeo root = *fit::split_geo_c(t, mins, maxs, area, 6);
    const Split& s = *t.as_split();
    const fit::SplitGeo left = *fit::split_geo_c(*s.first, mins, maxs, root.first_rect, 6);
    const fit::SplitGeo right = *fit::split_geo_c(*s.second, mins, maxs, root.second_rect, 6);
    const fit::SplitGeo inner =
        *fit::split_geo_c(*s.second->as_split()->first, mins, maxs, right.first_rect, 6);
    const std::vector<Rect> expected = {left.first_rect, left.second_rect, inner.first_rect, inner.second_rect,
                                        right.second_rect};
    ASSERT_EQ(solved.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(solved[i].second, expected[i]) << i;
}

namespace {

// The solver as the dwindle rule reads: one split's geometry at a time.
void reference_solve(const Tree& t, const SizeMap& mins, const SizeMap& maxs, const Rect& area, double gap,
                     std::vector<Rect>& out) {
    const auto g = fit::split_geo_c(t, mins, maxs, area, gap);
    // No geometry means a leaf, which takes its whole area. Going into the first child before the
    // second gives leaf order, on which the comparison by index depends.
    if (!g) {
        out.push_back(area);
        return;
    }
    reference_solve(*t.as_split()->first, mins, maxs, g->first_rect, gap, out);
    reference_solve(*t.as_split()->second, mins, maxs, g->second_rect, gap, out);
}

}  // namespace

// Each round one random tree; TILER_SEED, TILER_FIRST, TILER_SEEDS and
// TILER_STEPS (rounds) choose the trees.
TEST(Fit, RandomTreesSolveAsSplitGeoDescribes) {
    const auto r = testrandom::range(7, 1, 300);
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed) {
        // The rounds of a seed share one generator, so a failing round comes back by running its
        // seed from round 0, not by starting at that round.
        std::mt19937 rng(seed);
        for (int round = 0; round < r.steps; ++round) {
            // Counts go round from 1 to 24, the lone leaf included, while the area grows with each
            // round, so the same count meets smaller and larger areas.
            const int n = 1 + round % 24;
            const Tree t = random_tree(rng, n, 0.15);
            const auto [mins, maxs] = random_sizes(rng, n);
            const Rect area{3, 25, 400.0 + round * 7, 300.0 + round * 5};
            std::vector<Rect> expected;
            reference_solve(t, mins, maxs, area, 8, expected);
            const auto solved = solve(t, mins, maxs, area, 8);
            ASSERT_EQ(solved.size(), expected.size()) << "seed " << seed << " round " << round;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(solved[i].second, expected[i]) << "seed " << seed << " round " << round << " leaf " << i;
            }
        }
    }
}

// Splitting a leaf judged on the table equals measuring the split tree, to the
// last bit, for every leaf, side and orientation.
TEST(Fit, NeedsOfASplitLeafMatchTheBuiltTree) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        const int n = 1 + round % 20;
        const Tree t = random_tree(rng, n, 0.15);
        const SizeMap mins = random_sizes(rng, n).first;
        // The table is built once per tree, and with_split then answers for each leaf without
        // building the split tree. Its sums have to round just as need's do, because the
        // comparison is exact.
        const fit::Needs needs(t, mins, 8);
        ASSERT_EQ(needs.whole(), fit::need(t, mins, 8));
        std::uniform_real_distribution<double> len(0, 700);
        const fit::Size added{len(rng), len(rng)};
        for (const Leaf& l : t.leaves())
            for (bool stacked : {false, true})
                for (bool first : {false, true}) {
                    // Id 999 must not occur in the random tree, or its added minimum would also
                    // apply to the window already there.
                    const Tree built = place::split_leaf(t, l.id, Leaf{999, 100000}, stacked, first);
                    SizeMap with = mins;
                    with[999] = added;
                    ASSERT_EQ(needs.with_split(l.id, added, stacked, first), fit::need(built, with, 8))
                        << "round " << round << " leaf " << l.id;
                }
        // An id that isn't in the tree gives nullopt, not the need of the unsplit tree.
        EXPECT_EQ(needs.with_split(123456789, added, false, false), std::nullopt);
    }
}
