// The rearrangement's shortcuts against trying every order in full: on random
// workspaces of up to eight windows, in every layout, both give the same text,
// the same tree shape, node ages and newest entry, and leave the log alike.

#include <gtest/gtest.h>

#include <algorithm>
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

void ids_of(const dwindle::Tree& t, std::vector<dwindle::NodeId>& out) {
    out.push_back(t.id());
    if (const dwindle::Split* s = t.as_split()) {
        ids_of(*s->first, out);
        ids_of(*s->second, out);
    }
}

// Each node's rank among the tree's identities, in pre-order: the order in
// which the nodes were made, which later ties are broken by.
std::string ages(const dwindle::Tree& t) {
    std::vector<dwindle::NodeId> ids;
    ids_of(t, ids);
    std::vector<dwindle::NodeId> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (dwindle::NodeId id : ids)
        out += fmt::format(" {}", std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
    return out;
}

std::string state_of(const Model& m) {
    const dwindle::Tree* t = m.trees.get(1);
    const WinId* n = m.newest.get(1);
    return fmt::format("{} newest {} ages{}", t ? shape(*t) : "none", n ? fmt::format("{}", *n) : "none",
                       t ? ages(*t) : "");
}

TEST(ModelRearrangeRandom, ShortcutsGiveTheResultOfEveryOrder) {
    std::mt19937 rng(27);
    const double widths[] = {0, 150, 250, 330, 480, 650, 900};
    const double heights[] = {0, 120, 250, 380, 520, 700};
    const Placement layouts[] = {Placement::Dwindle, Placement::DwindleLeft, Placement::Spiral, Placement::Focused,
                                 Placement::Master};
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int taken = 0, refused = 0;
    // wide: the tiles too may be large, so that several windows can neither
    // stand side by side nor above each other in pairs. capped: some windows
    // have a maximum size, which moves the frames that split directions are
    // chosen by and can leave holes.
    auto check = [&](int round, bool wide, bool capped) {
        auto made = [&](double w, double h) {
            Win x = window(1, w, h);
            if (capped && pick(3) == 0) {
                x.max_w = w + static_cast<double>(pick(3)) * 150;
                x.max_h = h + static_cast<double>(pick(3)) * 100;
            }
            return x;
        };
        // Windows placed one by one as an arrival places them, without the
        // settle that would float the capped ones: the trials must meet
        // capped tiles too. The layout is the workspace's record as alt-r,
        // a saved layout or config.json leaves it.
        Model m = one_screen();
        m.layouts.insert_or_assign(1, layouts[round % 5]);
        const WinId n = 1 + static_cast<WinId>(round % 8);
        for (WinId id = 1; id <= n; ++id) {
            m.windows.insert_or_assign(id, made(widths[pick(wide ? 7 : 4)], heights[pick(wide ? 6 : 4)]));
            m.app_names.insert_or_assign(id, fmt::format("App {}", id));
            m.place(1, id, false);
        }
        if (pick(3) == 0) m.set_focus(m.trees.at(1).wins().front());
        const WinId w = 100;
        m.windows.insert_or_assign(w, made(widths[pick(7)], heights[pick(6)]));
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
    };
    for (int round = 0; round < 600; ++round) {
        check(round, false, false);
        if (HasFatalFailure()) return;
    }
    for (int round = 600; round < 900; ++round) {
        check(round, true, false);
        if (HasFatalFailure()) return;
    }
    for (int round = 900; round < 1500; ++round) {
        check(round, round % 2 == 0, true);
        if (HasFatalFailure()) return;
    }
    // Both outcomes must stay common, or the check proves little.
    EXPECT_GT(taken, 60);
    EXPECT_GT(refused, 60);
}

}  // namespace
