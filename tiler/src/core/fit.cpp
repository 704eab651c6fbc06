#include "core/fit.hpp"

#include <cmath>
#include <limits>

namespace fit {

namespace {

using dwindle::Leaf;
using dwindle::Split;
using dwindle::Tree;
using layout::Rect;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A hundredth of a point must not flip a decision, so the fit, fill and cap
// tests all allow it.
constexpr double kTol = 0.01;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

Size need_of(const Leaf& l, const SizeMap& mins) {
    if (l.win) {
        if (auto it = mins.find(*l.win); it != mins.end()) return it->second;
    }
    return {0.0, 0.0};
}

Size cap_of(const Leaf& l, const SizeMap& maxs) {
    if (l.win) {
        if (auto it = maxs.find(*l.win); it != maxs.end()) return it->second;
    }
    return {kInf, kInf};
}

}  // namespace

// Along the axis the caps add up; across it both children share one length,
// no more than the tighter cap but never less than either child's minimum.
Bounds join(bool stacked, const Bounds& a, const Bounds& b, double gap) {
    Bounds out{join_need(stacked, a.need, b.need, gap), {}};
    if (stacked) {
        out.cap = {std::fmax(std::fmin(a.cap.first, b.cap.first), std::fmax(a.need.first, b.need.first)),
                   gap + a.cap.second + b.cap.second};
    } else {
        out.cap = {gap + a.cap.first + b.cap.first,
                   std::fmax(std::fmin(a.cap.second, b.cap.second), std::fmax(a.need.second, b.need.second))};
    }
    return out;
}

namespace {

Bounds bounds(const Tree& t, const SizeMap& mins, const SizeMap& maxs, double gap) {
    if (const Leaf* l = t.as_leaf()) return {need_of(*l, mins), cap_of(*l, maxs)};
    const Split& s = *t.as_split();
    return join(s.stacked, bounds(*s.first, mins, maxs, gap), bounds(*s.second, mins, maxs, gap), gap);
}

// Below lo to lo, then above hi to hi, in that order (the bounds may cross).
double clamp_in(double v, double lo, double hi) {
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

}  // namespace

SplitGeo split_geo(bool st, double ratio, const Rect& area, double gap, const Bounds& b1, const Bounds& b2) {
    auto axis = [st](const Size& z) { return st ? z.second : z.first; };

    const double avail = std::fmax((st ? area.h : area.w) - gap, 0.0);
    const double min1 = axis(b1.need);
    const double min2 = axis(b2.need);
    double first = 0;
    double second = 0;
    if (!(min1 <= avail - min2 + kTol)) {
        // The minima do not fit: both sides shrink in proportion to them.
        first = min1 + min2 > 0 ? avail * min1 / (min1 + min2) : avail * ratio;
        second = avail - first;
    } else {
        // Within the tolerance min1 may pass avail - min2; the bounds then swap.
        const double lo = std::fmin(min1, avail - min2);
        const double hi = std::fmax(min1, avail - min2);
        const double cap1 = axis(b1.cap);
        const double cap2 = axis(b2.cap);
        const double want =
            cap1 + cap2 < avail - kTol
                ? cap1
                : std::fmin(std::fmax(clamp_in(avail * ratio, lo, hi), avail - cap2), cap1);
        first = clamp_in(want, lo, hi);  // minima win over maxima and the ratio
        const double rest = avail - first;
        const double limit2 = std::fmax(cap2, min2);
        second = rest > limit2 + kTol ? limit2 : rest;
    }
    const double slack = std::fmax((avail - first - second) / 2, 0.0);

    SplitGeo g;
    if (st) {
        g.first_rect = {area.x, area.y, area.w, first};
        g.second_rect = {area.x, slack + (gap + (first + area.y)), area.w, second};
    } else {
        g.first_rect = {area.x, area.y, first, area.h};
        g.second_rect = {slack + (gap + (first + area.x)), area.y, second, area.h};
    }
    g.avail = avail;
    g.first_len = first;
    g.need_first = min1;
    g.need_second = min2;
    g.slack = slack;
    return g;
}

namespace {

SplitGeo geometry(const Split& s, const Rect& area, double gap, const Bounds& b1, const Bounds& b2) {
    return split_geo(s.stacked, s.ratio, area, gap, b1, b2);
}

// The bounds of every node in pre-order, each with its subtree's node count,
// so that a solve reads them instead of recomputing them at every split.
struct Entry {
    Bounds b;
    std::size_t nodes;
};

Entry fill(const Tree& t, const SizeMap& mins, const SizeMap& maxs, double gap, std::vector<Entry>& table) {
    const std::size_t i = table.size();
    table.emplace_back();
    if (const Leaf* l = t.as_leaf()) {
        table[i] = {{need_of(*l, mins), cap_of(*l, maxs)}, 1};
    } else {
        const Split& s = *t.as_split();
        const Entry first = fill(*s.first, mins, maxs, gap, table);
        const Entry second = fill(*s.second, mins, maxs, gap, table);
        table[i] = {join(s.stacked, first.b, second.b, gap), 1 + first.nodes + second.nodes};
    }
    return table[i];
}

// Lays `t` out in `area` top-down, calling `on_split` for each split before
// its children and `on_leaf` for each leaf, in leaf order.
template <class OnSplit, class OnLeaf>
void lay_out(const Tree& t, const Rect& area, double gap, const std::vector<Entry>& table, std::size_t i,
             OnSplit& on_split, OnLeaf& on_leaf) {
    if (const Leaf* l = t.as_leaf()) {
        on_leaf(*l, area);
        return;
    }
    const Split& s = *t.as_split();
    const std::size_t i1 = i + 1;
    const std::size_t i2 = i1 + table[i1].nodes;
    const SplitGeo g = geometry(s, area, gap, table[i1].b, table[i2].b);
    on_split(t, area, g);
    lay_out(*s.first, g.first_rect, gap, table, i1, on_split, on_leaf);
    lay_out(*s.second, g.second_rect, gap, table, i2, on_split, on_leaf);
}

template <class OnSplit, class OnLeaf>
void lay_out(const Tree& t, const SizeMap& mins, const SizeMap& maxs, const Rect& area, double gap,
             OnSplit&& on_split, OnLeaf&& on_leaf) {
    // Workspace trees are small: one allocation instead of one per doubling.
    std::vector<Entry> table;
    table.reserve(64);
    fill(t, mins, maxs, gap, table);
    lay_out(t, area, gap, table, 0, on_split, on_leaf);
}

}  // namespace

Size need(const Tree& t, const SizeMap& mins, double gap) {
    if (const Leaf* l = t.as_leaf()) return need_of(*l, mins);
    const Split& s = *t.as_split();
    return join_need(s.stacked, need(*s.first, mins, gap), need(*s.second, mins, gap), gap);
}

Needs::Needs(const Tree& t, const SizeMap& mins, double gap) : gap_(gap) {
    nodes_.reserve(64);
    fill(t, mins, kNone, false);
}

std::size_t Needs::fill(const Tree& t, const SizeMap& mins, std::size_t parent, bool first) {
    const std::size_t i = nodes_.size();
    nodes_.push_back(Node{{0.0, 0.0}, parent, kNone, first, false, 0});
    if (const Leaf* l = t.as_leaf()) {
        nodes_[i].need = need_of(*l, mins);
        nodes_[i].leaf = l->id;
        return i;
    }
    const Split& s = *t.as_split();
    const std::size_t a = fill(*s.first, mins, i, true);
    const std::size_t b = fill(*s.second, mins, i, false);
    nodes_[a].sibling = b;
    nodes_[b].sibling = a;
    nodes_[i].stacked = s.stacked;
    nodes_[i].need = join_need(s.stacked, nodes_[a].need, nodes_[b].need, gap_);
    return i;
}

std::optional<Size> Needs::with_split(dwindle::NodeId leaf, const Size& added, bool stacked, bool added_first) const {
    std::size_t i = 0;
    while (i < nodes_.size() && !(nodes_[i].leaf == leaf && leaf != 0)) ++i;
    if (i == nodes_.size()) return std::nullopt;
    // The same additions in the same order as `need` makes them, so the
    // result is equal to the last bit.
    const Size& old = nodes_[i].need;
    Size cur = added_first ? join_need(stacked, added, old, gap_) : join_need(stacked, old, added, gap_);
    for (; nodes_[i].parent != kNone; i = nodes_[i].parent) {
        const Node& p = nodes_[nodes_[i].parent];
        const Size& other = nodes_[nodes_[i].sibling].need;
        cur = nodes_[i].first ? join_need(p.stacked, cur, other, gap_) : join_need(p.stacked, other, cur, gap_);
    }
    return cur;
}

Size cap(const Tree& t, const SizeMap& mins, const SizeMap& maxs, double gap) {
    return bounds(t, mins, maxs, gap).cap;
}

std::optional<SplitGeo> split_geo_c(const Tree& node, const SizeMap& mins, const SizeMap& maxs,
                                    const Rect& area, double gap) {
    const Split* s = node.as_split();
    if (!s) return std::nullopt;
    return geometry(*s, area, gap, bounds(*s->first, mins, maxs, gap), bounds(*s->second, mins, maxs, gap));
}

void solve_into(const Tree& t, const SizeMap& mins, const SizeMap& maxs, const Rect& area,
                std::vector<std::pair<Leaf, Rect>>& out, double gap) {
    lay_out(
        t, mins, maxs, area, gap, [](const Tree&, const Rect&, const SplitGeo&) {},
        [&out](const Leaf& l, const Rect& r) { out.emplace_back(l, r); });
}

void each_split(const Tree& t, const SizeMap& mins, const SizeMap& maxs, const Rect& area, double gap,
                const std::function<void(const Tree&, const Rect&, const SplitGeo&)>& f) {
    lay_out(t, mins, maxs, area, gap, f, [](const Leaf&, const Rect&) {});
}

}  // namespace fit
