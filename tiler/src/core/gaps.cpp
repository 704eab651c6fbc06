#include "core/gaps.hpp"

#include <cmath>

namespace gaps {

using dwindle::Leaf;
using dwindle::NodeId;
using dwindle::Split;
using dwindle::Tree;
using layout::Rect;

namespace {

// A window more than this over its maximum leaves room for a gap tile, and
// slack above this is worth a gap tile.
constexpr double kOverMax = 1.0;
constexpr double kSlack = 0.5;

std::size_t count_leaves(const Tree& t) {
    const Split* s = t.as_split();
    return s ? count_leaves(*s->first) + count_leaves(*s->second) : 1;
}

fit::Size need_of(const Leaf& l, const fit::SizeMap& mins) {
    auto it = mins.find(*l.win);
    return it == mins.end() ? fit::Size{0, 0} : it->second;
}

struct Target {
    NodeId id;
    bool stacked;
};

// The first window in leaf order solved larger than its maximum; a window
// too high is split stacked first, and side by side in a later round.
std::optional<Target> oversized(const Tree& t, const GapCtx& ctx) {
    std::vector<std::pair<Leaf, Rect>> solved;
    fit::solve_into(t, ctx.mins, ctx.maxs, ctx.area, solved, ctx.gap);
    for (const auto& [leaf, r] : solved) {
        if (!leaf.win) continue;
        auto it = ctx.maxs.find(*leaf.win);
        if (it == ctx.maxs.end()) continue;
        // A window cannot be held below its minimum, so a maximum under it
        // counts as the minimum: otherwise each round's gap tile would eat
        // into the window's minimum and the rounds would run out.
        const fit::Size least = need_of(leaf, ctx.mins);
        const bool wide = r.w - std::fmax(it->second.first, least.first) > kOverMax;
        const bool high = r.h - std::fmax(it->second.second, least.second) > kOverMax;
        if (wide || high) return Target{leaf.id, high};
    }
    return std::nullopt;
}

}  // namespace

const Tree* find(const Tree& t, NodeId id) {
    if (t.id() == id) return &t;
    const Split* s = t.as_split();
    if (!s) return nullptr;
    if (const Tree* found = find(*s->first, id)) return found;
    return find(*s->second, id);
}

const Tree* parent(const Tree& t, NodeId id) {
    const Split* s = t.as_split();
    if (!s) return nullptr;
    if (s->first->id() == id || s->second->id() == id) return &t;
    if (const Tree* found = parent(*s->first, id)) return found;
    return parent(*s->second, id);
}

Tree replace(const Tree& t, NodeId id, const Tree& replacement) {
    if (t.id() == id) return replacement;
    const Split* s = t.as_split();
    if (!s) return t;
    return Split{s->stacked, s->id, s->ratio, replace(*s->first, id, replacement),
                 replace(*s->second, id, replacement)};
}

std::optional<Tree> strip(const Tree& t) {
    if (const Leaf* l = t.as_leaf()) {
        if (!l->win) return std::nullopt;
        return t;
    }
    const Split& s = *t.as_split();
    std::optional<Tree> first = strip(*s.first);
    std::optional<Tree> second = strip(*s.second);
    if (first && second) return Split{s.stacked, s.id, s.ratio, std::move(*first), std::move(*second)};
    return first ? std::move(first) : std::move(second);
}

std::vector<Gap> gaps(const Tree& t, const GapCtx& ctx) {
    std::vector<std::pair<Leaf, Rect>> solved;
    fit::solve_into(t, ctx.mins, ctx.maxs, ctx.area, solved, ctx.gap);
    std::vector<Gap> out;
    for (const auto& [leaf, r] : solved) {
        if (leaf.win) continue;
        Gap g{std::nullopt, leaf.id, r, true};
        if (const Tree* p = parent(t, leaf.id)) {
            const Split& s = *p->as_split();
            const Tree& sibling = s.first->id() == leaf.id ? *s.second : *s.first;
            g.stacked = s.stacked;
            if (const Leaf* sl = sibling.as_leaf()) g.neighbour = sl->win;
        }
        out.push_back(g);
    }
    return out;
}

void slack::walk(const Tree& t, const GapCtx& ctx, const Rect& area, std::vector<std::pair<NodeId, bool>>& out) {
    fit::each_split(t, ctx.mins, ctx.maxs, area, ctx.gap, [&out](const Tree& node, const Rect&, const fit::SplitGeo& g) {
        if (g.slack > kSlack) out.emplace_back(node.id(), node.as_split()->stacked);
    });
}

Tree regap(const Tree& t, const GapCtx& ctx) {
    Tree work = t;
    // Bounds the work when a window's size cannot be met at all.
    const std::size_t rounds = 4 * count_leaves(t) + 4;
    for (std::size_t round = 0; round < rounds; ++round) {
        std::optional<Target> target = oversized(work, ctx);
        if (!target) {
            std::vector<std::pair<NodeId, bool>> slacks;
            slack::walk(work, ctx, ctx.area, slacks);
            if (slacks.empty()) break;
            target = Target{slacks.front().first, slacks.front().second};
        }
        const Tree* node = find(work, target->id);
        if (!node) break;
        // Ratio 1.0 gives the target its cap and the gap tile all the rest.
        const NodeId split_id = dwindle::fresh_id();
        const NodeId gap_id = dwindle::fresh_id();
        const Tree wrapped = Split{target->stacked, split_id, 1.0, *node, Tree(Leaf{std::nullopt, gap_id})};
        work = replace(work, target->id, wrapped);
    }
    return work;
}

}  // namespace gaps
