/*
 * Makes changed copies of a dwindle tree and answers where a node sits in one. The tree functions
 * recurse from the root and leave their input untouched; the splits they pass keep identity and
 * ratio in the copy, and a newly made split takes its identity in pair_up, which split_leaf and
 * splice_at share. parent_split and slot_of both rest on parent_of. clockwise stands apart: it
 * works on solved rectangles and needs no tree.
 */
#include "core/place.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>

namespace place {

using dwindle::Leaf;
using dwindle::NodeId;
using dwindle::Split;
using dwindle::Tree;

namespace {

// The split holding `id` as a direct child: each split's two children are
// compared before the search goes down into them.
const Split* parent_of(const Tree& t, NodeId id) {
    const Split* s = t.as_split();
    if (!s) return nullptr;
    // The identity of the tree passed in is never compared, so asking for the root ends in null,
    // just like an identity that is not there.
    if (s->first->id() == id || s->second->id() == id) return s;
    if (const Split* found = parent_of(*s->first, id)) return found;
    return parent_of(*s->second, id);
}

// The new split's children, `added` on the chosen side.
Split pair_up(bool stacked, double ratio, const Tree& old, const Leaf& added, bool new_first) {
    // The identity is taken here, once the target is found.
    const NodeId id = dwindle::fresh_id();
    // The ratio is not swapped along with the sides. It is the first child's share, so a caller
    // who wants `added` to get 0.3 passes 0.3 with new_first and 0.7 without.
    return new_first ? Split{stacked, id, ratio, Tree(added), old} : Split{stacked, id, ratio, old, Tree(added)};
}

}  // namespace

Tree split_leaf(const Tree& t, NodeId leaf, const Leaf& added, bool stacked, bool new_first) {
    // Tests leaves alone, so the identity of a split matches nothing and the tree comes back
    // equal.
    if (const Leaf* l = t.as_leaf()) return l->id == leaf ? Tree(pair_up(stacked, 0.5, t, added, new_first)) : t;
    const Split& s = *t.as_split();
    return Split{s.stacked, s.id, s.ratio, split_leaf(*s.first, leaf, added, stacked, new_first),
                 split_leaf(*s.second, leaf, added, stacked, new_first)};
}

std::optional<Tree> splice_at(const Tree& t, NodeId id, const Leaf& added, bool stacked, bool new_first,
                              double ratio) {
    // Tested before going down, so the match may be a leaf, a split or the root itself.
    if (t.id() == id) return pair_up(stacked, ratio, t, added, new_first);
    const Split* s = t.as_split();
    if (!s) return std::nullopt;
    // A hit returns at once; the second child is searched after a miss, and pair_up runs at most
    // once.
    if (std::optional<Tree> first = splice_at(*s->first, id, added, stacked, new_first, ratio)) {
        return Split{s->stacked, s->id, s->ratio, std::move(*first), *s->second};
    }
    if (std::optional<Tree> second = splice_at(*s->second, id, added, stacked, new_first, ratio)) {
        return Split{s->stacked, s->id, s->ratio, *s->first, std::move(*second)};
    }
    return std::nullopt;
}

Tree flipping(const Tree& t, NodeId split) {
    const Split* s = t.as_split();
    if (!s) return t;
    return Split{s->id == split ? !s->stacked : s->stacked, s->id, s->ratio, flipping(*s->first, split),
                 flipping(*s->second, split)};
}

std::optional<std::pair<NodeId, bool>> parent_split(const Tree& t, NodeId id) {
    const Split* p = parent_of(t, id);
    if (!p) return std::nullopt;
    return std::pair{p->id, p->stacked};
}

std::optional<Slot> slot_of(const Tree& t, NodeId id) {
    const Split* p = parent_of(t, id);
    if (!p) return std::nullopt;
    // parent_of has matched one of the two children, so a node that is not the first is the
    // second.
    const bool was_first = p->first->id() == id;
    const Tree& sibling = was_first ? *p->second : *p->first;
    return Slot{sibling.wins(), sibling.id(), p->ratio, p->stacked, was_first};
}

std::vector<dwindle::NodeId> clockwise(const layout::Rect& area,
                                       const std::vector<std::pair<dwindle::NodeId, layout::Rect>>& tiles) {
    constexpr double TAU = 2.0 * std::numbers::pi;
    const auto [cx, cy] = area.centre();
    // y grows downwards, so growing angles run clockwise on the screen.
    const double a0 = std::atan2(area.y - cy, area.x - cx);
    struct Key {
        double turn;
        double dist;
        dwindle::NodeId id;
    };
    std::vector<Key> keys;
    keys.reserve(tiles.size());
    for (const auto& [id, r] : tiles) {
        const double dx = r.centre().x - cx, dy = r.centre().y - cy;
        // The difference of two angles can be negative; fmod and the added TAU bring it into one
        // turn. In a square area a0 is -3/4 pi, so a tile straight above the centre gets 1/4 pi
        // and one straight to the right 3/4 pi.
        double turn = std::fmod(std::atan2(dy, dx) - a0, TAU);
        if (turn < 0) turn += TAU;
        // Rounding can leave a tile in the starting direction just short of a full turn, which
        // would sort it last instead of first.
        if (TAU - turn < 1e-9) turn = 0;
        keys.push_back({turn, std::hypot(dx, dy), id});
    }
    // std::sort needs a consistent order, and strong_order gives one for doubles even with NaN,
    // where a plain < does not.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (auto c = std::strong_order(a.turn, b.turn); c != 0) return c < 0;
        if (auto c = std::strong_order(a.dist, b.dist); c != 0) return c < 0;
        return a.id < b.id;
    });
    std::vector<dwindle::NodeId> out;
    out.reserve(keys.size());
    for (const Key& k : keys) out.push_back(k.id);
    return out;
}

}  // namespace place
