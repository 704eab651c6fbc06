/*
 * Edits and searches the split tree by recursion, first child before second, which is what gives
 * leaf order. Edits rebuild the nodes on the way and deep-copy the rest, so their cost grows with
 * the tree. Nodes that survive an edit keep their identity, so callers can go on naming them by
 * id.
 */
#include "core/dwindle.hpp"

#include <algorithm>
#include <cmath>

namespace dwindle {

namespace {

// A ratio of 0.99 becomes 0.95, which leaves the second child 50 of 1000 points.
constexpr double kMinRatio = 0.05;
constexpr double kMaxRatio = 0.95;

void collect_leaves(const Tree& t, std::vector<Leaf>& out) {
    if (const Leaf* l = t.as_leaf()) {
        out.push_back(*l);
        return;
    }
    const Split& s = *t.as_split();
    collect_leaves(*s.first, out);
    collect_leaves(*s.second, out);
}

void collect_wins(const Tree& t, std::vector<WinId>& out) {
    if (const Leaf* l = t.as_leaf()) {
        if (l->win) out.push_back(*l->win);
        return;
    }
    const Split& s = *t.as_split();
    collect_wins(*s.first, out);
    collect_wins(*s.second, out);
}

// The pointer leads into `t` and dies with it.
const Leaf* find_leaf(const Tree& t, NodeId id) {
    if (const Leaf* l = t.as_leaf()) return l->id == id ? l : nullptr;
    const Split& s = *t.as_split();
    if (const Leaf* l = find_leaf(*s.first, id)) return l;
    return find_leaf(*s.second, id);
}

}  // namespace

NodeId Tree::id() const {
    if (const Leaf* l = as_leaf()) return l->id;
    return as_split()->id;
}

Tree Tree::splitting_at(NodeId leaf, Leaf added, std::uint64_t depth) const {
    if (const Leaf* l = as_leaf()) {
        if (l->id != leaf) return *this;
        // The dwindle rule: orientation alternates with depth.
        return Split{depth % 2 == 1, fresh_id(), 0.5, Tree(*l), Tree(std::move(added))};
    }
    // Both sides are searched, but identities are unique, so at most one leaf matches; the splits
    // above it keep id and ratio.
    const Split& s = *as_split();
    return Split{s.stacked, s.id, s.ratio, s.first->splitting_at(leaf, added, depth + 1),
                 s.second->splitting_at(leaf, added, depth + 1)};
}

Tree Tree::setting_ratio(NodeId split, double ratio) const {
    const Split* s = as_split();
    if (!s) return *this;
    double r = s->ratio;
    // A NaN is no ratio at all (a drag over a zero length): the split keeps
    // the one it had rather than turning every frame under it into NaN.
    if (s->id == split && !std::isnan(ratio)) r = std::min(std::max(ratio, kMinRatio), kMaxRatio);
    return Split{s->stacked, s->id, r, s->first->setting_ratio(split, ratio),
                 s->second->setting_ratio(split, ratio)};
}

std::vector<WinId> Tree::wins() const {
    std::vector<WinId> out;
    out.reserve(16);
    collect_wins(*this, out);
    return out;
}

std::vector<Leaf> Tree::leaves() const {
    std::vector<Leaf> out;
    out.reserve(16);  // one allocation for a workspace's tree, not one per doubling
    collect_leaves(*this, out);
    return out;
}

std::optional<Tree> Tree::removing(NodeId leaf) const {
    if (const Leaf* l = as_leaf()) {
        if (l->id == leaf) return std::nullopt;
        return *this;
    }
    const Split& s = *as_split();
    std::optional<Tree> first = s.first->removing(leaf);
    // An empty result means the first child was the leaf itself, so the sibling replaces this
    // split, whose id and ratio vanish. A leaf not found comes back as a copy, never empty.
    if (!first) return *s.second;
    std::optional<Tree> second = s.second->removing(leaf);
    if (!second) return std::move(*first);
    return Split{s.stacked, s.id, s.ratio, std::move(*first), std::move(*second)};
}

Tree Tree::swapping(NodeId a, NodeId b) const {
    const Leaf* la = find_leaf(*this, a);
    const Leaf* lb = find_leaf(*this, b);
    // An unknown id changes nothing, so a window cannot be lost or doubled.
    if (!la || !lb) return *this;
    // Both windows are read before either is written. Node ids stay in place, so the second
    // for_leaf still finds `b` after the first edit.
    std::optional<WinId> win_a = la->win;
    std::optional<WinId> win_b = lb->win;
    Tree out = *this;
    auto put_b = [&](Leaf& l) { l.win = win_b; };
    auto put_a = [&](Leaf& l) { l.win = win_a; };
    out.for_leaf(a, put_b);
    out.for_leaf(b, put_a);
    return out;
}

}  // namespace dwindle

namespace model {

// Gives a pointer into `t`, so the tree must outlive it; null when no split has the id, even if a
// leaf does.
const dwindle::Tree* subtree(const dwindle::Tree& t, dwindle::NodeId id) {
    const dwindle::Split* s = t.as_split();
    if (!s) return nullptr;
    if (s->id == id) return &t;
    if (const dwindle::Tree* found = subtree(*s->first, id)) return found;
    return subtree(*s->second, id);
}

// Appends without clearing, so `out` may already hold ids; a tree of one leaf adds none.
void split_ids::walk(const dwindle::Tree& t, std::vector<dwindle::NodeId>& out) {
    const dwindle::Split* s = t.as_split();
    if (!s) return;
    out.push_back(s->id);
    walk(*s->first, out);
    walk(*s->second, out);
}

}  // namespace model
