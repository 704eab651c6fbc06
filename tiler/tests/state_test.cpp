#include "state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tree_util.hpp"

namespace {

using namespace testtree;
using state::LiveWin;
using state::SavedTree;
using state::SavedWin;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

SavedTree sleaf(std::optional<state::WinId> w) { return SavedTree{SavedTree::Leaf{w}}; }
SavedTree ssplit(bool stacked, double ratio, SavedTree a, SavedTree b) {
    return SavedTree{SavedTree::Split{stacked, ratio, std::move(a), std::move(b)}};
}

// ---- saved trees ----

TEST(SavedTrees, SavingDropsIdentitiesAndKeepsRatios) {
    const Tree live = side(1, win(7, 2), stack(3, win(8, 4), gap(5), 0.01), kNaN);
    const SavedTree saved = state::save_tree(live);
    const auto& top = std::get<SavedTree::Split>(saved.node);
    EXPECT_FALSE(top.stacked);
    EXPECT_TRUE(std::isnan(top.ratio));
    EXPECT_EQ(*top.first, sleaf(7));
    EXPECT_EQ(*top.second, ssplit(true, 0.01, sleaf(8), sleaf(std::nullopt)));
    EXPECT_EQ(state::leaves(saved), 2u);
    EXPECT_TRUE(state::ws_of::has(saved, 8));
    EXPECT_FALSE(state::ws_of::has(saved, 9));
}

TEST(SavedTrees, LoadingTakesFreshIdentitiesInPostOrder) {
    // split(split(1, 2), 3) -> leaves 1, 2, their split, leaf 3, the root.
    const SavedTree saved = ssplit(false, 0.3, ssplit(true, 0.6, sleaf(1), sleaf(2)), sleaf(3));
    const dwindle::NodeId n = dwindle::NEXT.load();
    const auto live = state::load_tree(saved, {{1, 11}, {2, 12}, {3, 13}});
    ASSERT_TRUE(live);
    const Tree want = Tree(Split{false, n + 4, 0.3,
                                 Tree(Split{true, n + 2, 0.6, Tree(Leaf{11, n}), Tree(Leaf{12, n + 1})}),
                                 Tree(Leaf{13, n + 3})});
    EXPECT_EQ(*live, want);
    EXPECT_EQ(dwindle::NEXT.load(), n + 5);
}

TEST(SavedTrees, GoneWindowsVanishWithTheirSplits) {
    // The second side holds only gone windows: the first side takes the root's place,
    // its own ratio kept.
    const SavedTree saved =
        ssplit(false, 0.3, ssplit(true, 0.7, sleaf(1), sleaf(2)), ssplit(false, 0.5, sleaf(3), sleaf(std::nullopt)));
    const auto live = state::load_tree(saved, {{1, 1}, {2, 2}});
    ASSERT_TRUE(live);
    const dwindle::Split* top = live->as_split();
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->stacked);
    EXPECT_EQ(top->ratio, 0.7);
    EXPECT_EQ(live->wins(), (std::vector<dwindle::WinId>{1, 2}));

    EXPECT_FALSE(state::load_tree(ssplit(false, 0.5, sleaf(std::nullopt), sleaf(3)), {{1, 1}}));
    EXPECT_FALSE(state::load_tree(sleaf(1), {}));
}

TEST(SavedTrees, RatiosAreMadeSafe) {
    const std::pair<double, double> cases[] = {
        {0.01, 0.05}, {0.99, 0.95}, {0.5, 0.5}, {kNaN, 0.5},
        {std::numeric_limits<double>::infinity(), 0.5}, {-std::numeric_limits<double>::infinity(), 0.5},
        {-3.0, 0.05}, {1.0, 0.95},
    };
    for (auto [saved, want] : cases) {
        const auto live = state::load_tree(ssplit(false, saved, sleaf(1), sleaf(2)), {{1, 1}, {2, 2}});
        ASSERT_TRUE(live);
        EXPECT_EQ(live->as_split()->ratio, want) << saved;
    }
}

TEST(SavedTrees, EqualityAndCounting) {
    EXPECT_NE(ssplit(false, kNaN, sleaf(1), sleaf(2)), ssplit(false, kNaN, sleaf(1), sleaf(2)));
    EXPECT_EQ(sleaf(std::nullopt), sleaf(std::nullopt));
    EXPECT_NE(sleaf(std::nullopt), sleaf(0));
    const SavedTree t = ssplit(false, 0.5, ssplit(true, 0.5, sleaf(1), sleaf(std::nullopt)),
                               ssplit(true, 0.5, sleaf(2), ssplit(false, 0.5, sleaf(std::nullopt), sleaf(3))));
    EXPECT_EQ(state::leaves(t), 3u);
    SavedTree copy = t;
    EXPECT_EQ(copy, t);
    std::get<SavedTree::Split>(copy.node).first = sleaf(9);
    EXPECT_NE(copy, t);  // a deep copy: the original is untouched
    EXPECT_TRUE(state::ws_of::has(t, 1));
}

// ---- window matching ----

TEST(WindowMatching, IdAndPidFirstThenPidAndTitle) {
    const std::vector<SavedWin> saved = {
        {10, 100, "com.a", "Doc"},   // same id and pid, title changed: pass 1
        {11, 100, "com.a", "Mail"},  // gone: pass 2 takes the first free Mail of pid 100
        {12, 100, "com.a", "Mail"},  // the second one
        {13, 100, "com.a", "Mail"},  // a third has no live partner left
        {14, 200, "com.b", ""},      // no title: id and pid only
        {15, 300, "com.c", "Notes"}, // relaunched under another pid: never matched
    };
    const std::vector<LiveWin> live = {
        {"Renamed", 10, 100}, {"Mail", 21, 100}, {"Mail", 22, 100},
        {"", 24, 200},        {"Notes", 25, 301},
    };
    const std::map<state::WinId, state::WinId> want = {{10, 10}, {11, 21}, {12, 22}};
    EXPECT_EQ(state::match_windows(saved, live), want);
}

TEST(WindowMatching, ALiveWindowIsUsedOnce) {
    // Pass 1 takes 5 for itself; pass 2 may not hand 5 to another saved window.
    const std::vector<SavedWin> saved = {{6, 1, "", "T"}, {5, 1, "", "T"}};
    const std::vector<LiveWin> live = {{"T", 5, 1}, {"T", 7, 1}};
    const std::map<state::WinId, state::WinId> want = {{5, 5}, {6, 7}};
    EXPECT_EQ(state::match_windows(saved, live), want);
    EXPECT_TRUE(state::match_windows({}, live).empty());
    EXPECT_TRUE(state::match_windows(saved, {}).empty());
}

}  // namespace
