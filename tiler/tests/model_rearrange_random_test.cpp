// The rearrangement's shortcuts against trying every order in full: on random
// workspaces of up to eight windows, in every layout, both give the same text,
// the same tree shape and newest entry, and leave the log alike.

#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "model_util.hpp"

using namespace testmodel;

namespace {

using model::Placement;

// The tree without node identities, which depend on how many trials ran.
std::string shape(const dwindle::Tree& t) {
    if (const dwindle::Leaf* l = t.as_leaf()) return l->win ? fmt::format("{}", *l->win) : std::string("_");
    const dwindle::Split& s = *t.as_split();
    return fmt::format("({}{}{} {})", shape(*s.first), s.stacked ? " / " : " | ", shape(*s.second), s.ratio);
}

std::string state_of(const Model& m) {
    const dwindle::Tree* t = m.trees.get(1);
    const WinId* n = m.newest.get(1);
    return fmt::format("{} newest {}", t ? shape(*t) : "none", n ? fmt::format("{}", *n) : "none");
}

TEST(ModelRearrangeRandom, ShortcutsGiveTheResultOfEveryOrder) {
    std::mt19937 rng(27);
    const double widths[] = {0, 150, 250, 330, 480, 650, 900};
    const double heights[] = {0, 120, 250, 380, 520, 700};
    const Placement layouts[] = {Placement::Dwindle, Placement::DwindleLeft, Placement::Spiral, Placement::Focused,
                                 Placement::Master};
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int taken = 0, refused = 0;
    for (int round = 0; round < 600; ++round) {
        Model m = one_screen();
        m.layouts.insert_or_assign(1, layouts[round % 5]);
        const WinId n = 1 + static_cast<WinId>(round % 8);
        for (WinId id = 1; id <= n; ++id) {
            m.windows.insert_or_assign(id, window(1, widths[pick(4)], heights[pick(4)]));
            m.app_names.insert_or_assign(id, fmt::format("App {}", id));
            m.place(1, id, false);
        }
        if (pick(3) == 0) m.set_focus(m.trees.at(1).wins().front());
        const WinId w = 100;
        m.windows.insert_or_assign(w, window(1, widths[pick(7)], heights[pick(6)]));
        m.log.clear();
        Model fast = m, every = m;
        const auto a = fast.rearrange(1, w);
        const auto b = every.rearrange_every_order(1, w);
        ASSERT_EQ(a, b) << "round " << round << " from " << state_of(m);
        ASSERT_EQ(state_of(fast), state_of(every)) << "round " << round << " from " << state_of(m);
        ASSERT_EQ(fast.log, every.log) << "round " << round;
        if (!a) {
            ASSERT_EQ(m.trees.at(1), fast.trees.at(1)) << "round " << round;
        }
        ++(a ? taken : refused);
    }
    // Both outcomes must stay common, or the check proves little.
    EXPECT_GT(taken, 60);
    EXPECT_GT(refused, 60);
}

}  // namespace
