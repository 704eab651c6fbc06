#pragma once
// Small builders and a readable print form for split trees in tests.

#include <limits>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "core/dwindle.hpp"
#include "core/fit.hpp"
#include "core/layout.hpp"

namespace dwindle {

inline void PrintTo(const Tree& t, std::ostream* os) {
    if (const Leaf* l = t.as_leaf()) {
        *os << "L#" << l->id << "(";
        if (l->win) *os << *l->win;
        else *os << "gap";
        *os << ")";
        return;
    }
    const Split& s = *t.as_split();
    *os << (s.stacked ? "V#" : "H#") << s.id << "[" << s.ratio << "](";
    PrintTo(*s.first, os);
    *os << ", ";
    PrintTo(*s.second, os);
    *os << ")";
}

inline void PrintTo(const Leaf& l, std::ostream* os) { PrintTo(Tree(l), os); }

}  // namespace dwindle

namespace layout {
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "Rect(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
}  // namespace layout

namespace testtree {

using dwindle::Leaf;
using dwindle::NodeId;
using dwindle::Split;
using dwindle::Tree;

// Fixture identities sit far above what the process counter reaches in a
// test run, so they never clash with fresh ones.
constexpr NodeId kBase = 1'000'000'000;

inline Tree win(dwindle::WinId w, NodeId id) { return Leaf{w, kBase + id}; }
inline Tree gap(NodeId id) { return Leaf{std::nullopt, kBase + id}; }
inline Tree side(NodeId id, Tree a, Tree b, double ratio = 0.5) {
    return Split{false, kBase + id, ratio, std::move(a), std::move(b)};
}
inline Tree stack(NodeId id, Tree a, Tree b, double ratio = 0.5) {
    return Split{true, kBase + id, ratio, std::move(a), std::move(b)};
}
inline NodeId id(NodeId n) { return kBase + n; }

}  // namespace testtree

namespace testtree {

// A random tree of `n` leaves with random orientations and ratios; windows
// 1..n, and every leaf a gap tile with probability `gap_share`.
inline Tree random_tree(std::mt19937& rng, int n, double gap_share = 0) {
    std::uniform_real_distribution<double> unit(0, 1);
    Tree t = Leaf{1, dwindle::fresh_id()};
    std::vector<NodeId> ids = {t.id()};
    for (int w = 2; w <= n; ++w) {
        const NodeId target = ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(rng)];
        const Leaf added{static_cast<dwindle::WinId>(w), dwindle::fresh_id()};
        const NodeId split = dwindle::NEXT.load();  // the identity the split takes
        t = t.splitting_at(target, added, unit(rng) < 0.5 ? 0 : 1);
        t = t.setting_ratio(split, unit(rng));
        ids.push_back(added.id);
    }
    for (const Leaf& l : t.leaves()) {
        if (unit(rng) < gap_share) t = t.updating(l.id, [](Leaf& g) { g.win.reset(); });
    }
    return t;
}

// Random minima (some absent, some zero) and maxima (some on one axis only).
inline std::pair<fit::SizeMap, fit::SizeMap> random_sizes(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> len(0, 700);
    std::uniform_int_distribution<int> pick(0, 5);
    const double inf = std::numeric_limits<double>::infinity();
    fit::SizeMap mins, maxs;
    for (dwindle::WinId w = 1; w <= static_cast<dwindle::WinId>(n); ++w) {
        if (pick(rng) < 4) mins[w] = {pick(rng) == 0 ? 0 : len(rng), len(rng) / 2};
        switch (pick(rng)) {
            case 0: maxs[w] = {len(rng), inf}; break;
            case 1: maxs[w] = {inf, len(rng)}; break;
            case 2: maxs[w] = {len(rng) + 100, len(rng) + 100}; break;
            default: break;
        }
    }
    return {mins, maxs};
}

}  // namespace testtree
