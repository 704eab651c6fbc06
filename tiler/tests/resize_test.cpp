/*
 * Checks what a tree of split windows yields for resizing: one divider for each split, in
 * pre-order, with its rectangle, its ratio and the lengths its windows' limits allow. A binding
 * names the one window whose own limit is decisive on a side. The tests build small trees by hand
 * and compare exact numbers; the binding lookup and the list of ratios are also called on their
 * own.
 */
#include "core/resize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tree_util.hpp"

using dwindle::Tree;
using fit::SizeMap;
using layout::Rect;
using resize::Binding;
using resize::Divider;
using namespace testtree;

namespace {

constexpr double kResizeInf = std::numeric_limits<double>::infinity();
const Rect kResizeArea{0, 0, 1000, 600};

// Fixes the area and a gap of 4 for the tests, so a side-by-side root shares out 1000 - 4 = 996
// and a stack of full height 600 - 4 = 596.
std::vector<Divider> walk(const Tree& t, const SizeMap& mins, const SizeMap& maxs) {
    std::vector<Divider> out;
    resize::walk(t, mins, maxs, kResizeArea, out, 4);
    return out;
}

}  // namespace

TEST(Resize, SingleLeafHasNoDividers) { EXPECT_TRUE(walk(win(1, 1), {{1, {10, 10}}}, {}).empty()); }

TEST(Resize, DividersComeInPreOrderWithTheirGeometry) {
    // Three windows by the dwindle rule.
    const Tree t = side(1, win(1, 2), stack(3, win(2, 4), win(3, 5), 0.25), 0.6);
    // A size pair is width, then height, and a window left out has no limit. Window 3 gives a
    // height only, so it matters for the stacked split and not for the root.
    const SizeMap mins{{1, {300, 100}}, {3, {0, 50}}};
    const SizeMap maxs{{2, {kResizeInf, 200}}};
    const std::vector<Divider> d = walk(t, mins, maxs);
    ASSERT_EQ(d.size(), 2u);

    EXPECT_EQ(d[0].split, id(1));
    EXPECT_FALSE(d[0].stacked);
    EXPECT_EQ(d[0].ratio, 0.6);
    EXPECT_EQ(d[0].rect, kResizeArea);
    EXPECT_EQ(d[0].first_wins, (std::vector<dwindle::WinId>{1}));
    EXPECT_EQ(d[0].second_wins, (std::vector<dwindle::WinId>{2, 3}));
    EXPECT_EQ(d[0].avail, 996);
    EXPECT_EQ(d[0].first_len, 996 * 0.6);
    EXPECT_EQ(d[0].need_first, 300);
    EXPECT_EQ(d[0].need_second, 0);
    EXPECT_EQ(d[0].slack, 0);
    // A binding holds the length, the window, whether it is a height and whether it is a maximum.
    EXPECT_EQ(d[0].min_first, (Binding{300, 1, false, false}));
    EXPECT_EQ(d[0].min_second, std::nullopt);  // window 3's width minimum is 0
    EXPECT_EQ(d[0].cap_first, kResizeInf);
    EXPECT_EQ(d[0].cap_second, kResizeInf);
    EXPECT_EQ(d[0].max_first, std::nullopt);
    EXPECT_EQ(d[0].max_second, std::nullopt);

    EXPECT_EQ(d[1].split, id(3));
    EXPECT_TRUE(d[1].stacked);
    // The second side starts past the first and the gap: 4 + 597.6 = 601.6, leaving 398.4 wide.
    // Written out as arithmetic because EXPECT_EQ wants equal doubles.
    const double x = 4 + 996 * 0.6;
    EXPECT_EQ(d[1].rect, (Rect{x, 0, 996 - 996 * 0.6, 600}));
    EXPECT_EQ(d[1].avail, 596);
    EXPECT_EQ(d[1].cap_first, 200);
    EXPECT_EQ(d[1].max_first, (Binding{200, 2, true, true}));
    EXPECT_EQ(d[1].min_second, (Binding{50, 3, true, false}));
    EXPECT_EQ(d[1].need_second, 50);
}

TEST(Resize, MaxBindingNeedsAFiniteCapAlongTheAxis) {
    // Window 1 capped at 300 wide beside unbounded window 2, both stacked
    // under a side-by-side root: the stacked side's width cap is the tighter
    // cap, 300, so it binds.
    const Tree across = side(1, stack(2, win(1, 3), win(2, 4)), win(3, 5));
    const SizeMap maxs{{1, {300, kResizeInf}}};
    const std::vector<Divider> d = walk(across, {}, maxs);
    EXPECT_EQ(d[0].cap_first, 300);
    EXPECT_EQ(d[0].max_first, (Binding{300, 1, false, true}));

    // The same pair side by side: widths add up to infinity, no binding.
    const Tree along = side(1, side(2, win(1, 3), win(2, 4)), win(3, 5));
    const std::vector<Divider> e = walk(along, {}, maxs);
    EXPECT_EQ(e[0].cap_first, kResizeInf);
    EXPECT_EQ(e[0].max_first, std::nullopt);

    // Unless window 2 needs more than the cap: then the cap is that need.
    const std::vector<Divider> f = walk(across, {{2, {400, 0}}}, maxs);
    EXPECT_EQ(f[0].cap_first, 400);
    // The binding still names window 1 and its own 300, though the cap of the side has risen to
    // 400.
    EXPECT_EQ(f[0].max_first, (Binding{300, 1, false, true}));
}

TEST(Resize, BindingPicksTheLargestMinimumOrSmallestMaximumLowerIdOnTies) {
    // `win` takes the window's id, then the node's. The windows come in the order 7, 4, 5, so a
    // tie among all three settled by position, first or last, would not give the expected lowest
    // id 4.
    const Tree t = side(1, stack(2, win(7, 3), win(4, 4)), stack(5, win(5, 6), gap(7)));
    const double nan = std::nan("");
    const struct {
        const char* name;
        SizeMap sizes;
        // `stacked` reads heights instead of widths: in "heights" window 5's width of 900 is
        // passed over and 50 beats 40.
        bool stacked, is_max;
        std::optional<Binding> want;
    } cases[] = {
        {"empty map", {}, false, false, std::nullopt},
        {"largest minimum", {{7, {100, 0}}, {4, {300, 0}}, {5, {200, 0}}}, false, false, Binding{300, 4, false, false}},
        {"tie: lower id", {{7, {300, 0}}, {4, {300, 0}}, {5, {300, 0}}}, false, false, Binding{300, 4, false, false}},
        {"heights", {{7, {0, 50}}, {5, {900, 40}}}, true, false, Binding{50, 7, true, false}},
        {"zero never binds", {{7, {0, 0}}, {4, {-5, 0}}}, false, false, std::nullopt},
        {"NaN never binds", {{7, {nan, 0}}}, false, false, std::nullopt},
        {"smallest maximum", {{7, {800, 0}}, {4, {600, 0}}, {5, {700, 0}}}, false, true, Binding{600, 4, false, true}},
        {"infinite maxima skipped", {{7, {kResizeInf, 0}}, {5, {nan, 0}}}, false, true, std::nullopt},
        {"max tie: lower id", {{7, {600, 0}}, {5, {600, 0}}}, false, true, Binding{600, 5, false, true}},
        {"outside the subtree", {{9, {600, 0}}}, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resize::binding(t, c.sizes, c.stacked, c.is_max), c.want) << c.name;
    }
    // On a subtree only its own windows count.
    EXPECT_EQ(resize::binding(*t.as_split()->second, {{7, {900, 0}}, {5, {100, 0}}}, false, false),
              (Binding{100, 5, false, false}));
}

TEST(Resize, ResetRatiosListsEverySplitInPreOrder) {
    // Nodes 3, 4, 6 and 7 are windows and have no ratio, so three entries remain, the root before
    // the splits inside it.
    const Tree t = side(1, stack(2, win(1, 3), win(2, 4), 0.2), stack(5, win(3, 6), win(4, 7), 0.7), 0.4);
    std::vector<std::pair<dwindle::NodeId, double>> out;
    resize::reset_ratios::ids(t, out);
    EXPECT_EQ(out, (std::vector<std::pair<dwindle::NodeId, double>>{{id(1), 0.4}, {id(2), 0.2}, {id(5), 0.7}}));
    out.clear();
    resize::reset_ratios::ids(win(1, 1), out);
    EXPECT_TRUE(out.empty());
}
