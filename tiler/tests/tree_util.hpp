#pragma once
// Small builders and a readable print form for split trees in tests.

#include <ostream>

#include "dwindle.hpp"
#include "layout.hpp"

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
