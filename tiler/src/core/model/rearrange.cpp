// Rearranging a workspace so that one more window joins it: the orders to
// try, the sets no order can fit, and the trial rebuilds. A search may place
// thousands of windows, so its trials run on a flat copy of the tree that
// takes the same decisions as `place_with` without building a tree each time.

#include "core/model/internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace model {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// A split made by placing a window starts at even shares.
constexpr double SHARE = 0.5;

// A node of a trial tree. The root is node 0 and children always come after
// their parent, so a backwards pass meets every child before its parent.
struct Node {
    std::uint32_t first = NONE;  // a split's children; NONE for a leaf
    std::uint32_t second = NONE;
    std::uint32_t parent = NONE;
    std::uint32_t win = NONE;  // a leaf's window, as an index into the search's list
    std::uint32_t born = 0;    // when a real rebuild would have made the node
    bool stacked = false;
};

// What a placement during a rebuild reads of the model, for the windows of
// one search, each named by its index in the list.
struct Rules {
    Placement layout = Placement::Dwindle;
    Rect area;
    double gap = 0;
    std::vector<fit::Bounds> bounds;    // each window's minimum and maximum
    std::vector<std::uint32_t> by_use;  // the windows in the order of the candidates after the first
    std::uint32_t focus = NONE;         // the focused window, where the focused layout starts
    std::uint32_t last_focus = NONE;    // the workspace's last focused window
};

// The states of one order being placed: states_[k] is the tree after its
// first k windows. What a placement reads of a tree besides the window to
// place (bounds, frames, candidates and their directions) is worked out once
// per state, and every buffer is sized once, so a trial allocates nothing.
class Trials {
public:
    Trials(Rules rules, std::size_t n) : r_(std::move(rules)), states_(n + 1), where_(n, NONE) {
        for (State& s : states_) {
            s.nodes.reserve(2 * n);
            s.bounds.reserve(2 * n);
            s.cands.reserve(n);
        }
        rect_.reserve(2 * n);
    }

    // Places window x into the tree after k windows as the k+1st: false when
    // no tile takes it.
    bool place(std::size_t k, std::uint32_t x);
    // The tree after k windows, with fresh identities in the order a rebuild
    // issues them.
    Tree tree(std::size_t k, const std::vector<WinId>& ids) const;

private:
    struct Cand {
        std::uint32_t leaf;
        SplitChoice dir;
    };
    struct State {
        std::vector<Node> nodes;
        std::uint32_t newest = NONE;
        bool ready = false;  // bounds and cands worked out
        std::vector<fit::Bounds> bounds;
        std::vector<Cand> cands;
    };

    void prepare(State& s, std::size_t k);
    // Whether s's tree with the leaf `leaf` split to take x fits, its need
    // worked out as `fit::Needs::with_split` does. The walk up stops at the
    // first subtree that does not fit: every split above only adds to it.
    bool fits_with(const State& s, std::uint32_t leaf, std::uint32_t x, bool stacked, bool added_first) const;
    bool fits(const fit::Size& n) const { return n.first <= r_.area.w + 0.01 && n.second <= r_.area.h + 0.01; }
    Tree build(const std::vector<Node>& t, std::uint32_t i, const std::vector<WinId>& ids,
               const std::vector<NodeId>& by_birth) const;

    Rules r_;
    std::vector<State> states_;
    std::vector<Rect> rect_;
    std::vector<std::uint32_t> where_;  // each window's leaf in the tree at hand
};

bool Trials::fits_with(const State& s, std::uint32_t leaf, std::uint32_t x, bool stacked, bool added_first) const {
    const std::vector<Node>& t = s.nodes;
    const fit::Size& added = r_.bounds[x].need;
    const fit::Size& old = s.bounds[leaf].need;
    fit::Size cur =
        added_first ? fit::join_need(stacked, added, old, r_.gap) : fit::join_need(stacked, old, added, r_.gap);
    if (!fits(cur)) return false;
    for (std::uint32_t i = leaf; t[i].parent != NONE; i = t[i].parent) {
        const Node& p = t[t[i].parent];
        const bool first = p.first == i;
        const fit::Size& other = s.bounds[first ? p.second : p.first].need;
        cur = first ? fit::join_need(p.stacked, cur, other, r_.gap) : fit::join_need(p.stacked, other, cur, r_.gap);
        if (!fits(cur)) return false;
    }
    return true;
}

void Trials::prepare(State& s, std::size_t k) {
    const std::vector<Node>& t = s.nodes;
    const auto n = static_cast<std::uint32_t>(t.size());
    s.bounds.resize(n);
    for (std::uint32_t i = n; i-- > 0;) {
        const Node& v = t[i];
        s.bounds[i] = v.first == NONE ? r_.bounds[v.win]
                                      : fit::join(v.stacked, s.bounds[v.first], s.bounds[v.second], r_.gap);
    }
    if (r_.layout != Placement::Focused) {
        rect_.resize(n);
        rect_[0] = r_.area;
        for (std::uint32_t i = 0; i < n; ++i) {
            const Node& v = t[i];
            if (v.first == NONE) continue;
            const fit::SplitGeo g =
                fit::split_geo(v.stacked, SHARE, rect_[i], r_.gap, s.bounds[v.first], s.bounds[v.second]);
            rect_[v.first] = g.first_rect;
            rect_[v.second] = g.second_rect;
        }
    }
    std::fill(where_.begin(), where_.end(), NONE);
    for (std::uint32_t i = 0; i < n; ++i)
        if (t[i].first == NONE) where_[t[i].win] = i;
    auto leaf_of = [&](std::uint32_t w) { return w == NONE ? NONE : where_[w]; };

    // The candidates as `Model::candidates` orders them while rebuilding.
    std::uint32_t first = NONE;
    if (r_.layout == Placement::Focused) {
        first = leaf_of(r_.focus);
        if (first == NONE) first = leaf_of(r_.last_focus);
    } else {
        first = leaf_of(s.newest);
    }
    if (first == NONE) {
        first = 0;
        while (t[first].first != NONE) first = t[first].second;
    }

    // Each direction as `Model::default_dir` chooses it while rebuilding.
    auto choice = [&](std::uint32_t leaf, std::size_t index) -> SplitChoice {
        switch (r_.layout) {
            case Placement::Spiral:
                if (index == 0) return {(k - 1) % 2 == 1, ((k - 1) & 2) != 0};
                break;
            case Placement::DwindleLeft:
                return {rect_[leaf].w <= rect_[leaf].h, true};
            case Placement::Focused: {
                std::size_t depth = 0;
                for (std::uint32_t i = leaf; t[i].parent != NONE; i = t[i].parent) ++depth;
                return {depth % 2 == 1, false};
            }
            case Placement::Dwindle:
            case Placement::Master:
                break;
        }
        return {rect_[leaf].w <= rect_[leaf].h, false};
    };

    s.cands.clear();
    s.cands.push_back(Cand{first, choice(first, 0)});
    for (std::uint32_t w : r_.by_use) {
        const std::uint32_t leaf = where_[w];
        if (leaf == NONE || leaf == first) continue;
        s.cands.push_back(Cand{leaf, choice(leaf, s.cands.size())});
    }
    s.ready = true;
}

bool Trials::place(std::size_t k, std::uint32_t x) {
    State& s = states_[k];
    State& out = states_[k + 1];
    out.newest = x;
    out.ready = false;
    if (s.nodes.empty()) {
        out.nodes.assign(1, Node{NONE, NONE, NONE, x, 0, false});
        return true;
    }
    if (!s.ready) prepare(s, k);
    const auto born = static_cast<std::uint32_t>(2 * k);
    for (const Cand& c : s.cands) {
        for (bool flip : {false, true}) {
            const bool stacked = flip ? !c.dir.stacked : c.dir.stacked;
            if (!fits_with(s, c.leaf, x, stacked, c.dir.new_first)) continue;
            // The new leaf's identity is taken before its split's.
            out.nodes = s.nodes;
            const Node old = s.nodes[c.leaf];
            const auto kept = static_cast<std::uint32_t>(s.nodes.size()), added = kept + 1;
            out.nodes.push_back(Node{NONE, NONE, c.leaf, old.win, old.born, false});
            out.nodes.push_back(Node{NONE, NONE, c.leaf, x, born - 1, false});
            out.nodes[c.leaf] =
                Node{c.dir.new_first ? added : kept, c.dir.new_first ? kept : added, old.parent, NONE, born, stacked};
            return true;
        }
    }
    return false;
}

Tree Trials::build(const std::vector<Node>& t, std::uint32_t i, const std::vector<WinId>& ids,
                   const std::vector<NodeId>& by_birth) const {
    const Node& v = t[i];
    if (v.first == NONE) return Tree(Leaf{ids[v.win], by_birth[v.born]});
    return Tree(dwindle::Split{v.stacked, by_birth[v.born], SHARE, build(t, v.first, ids, by_birth),
                               build(t, v.second, ids, by_birth)});
}

Tree Trials::tree(std::size_t k, const std::vector<WinId>& ids) const {
    const std::vector<Node>& t = states_[k].nodes;
    std::vector<NodeId> by_birth(t.size());
    for (NodeId& id : by_birth) id = dwindle::fresh_id();
    return build(t, 0, ids, by_birth);
}

// A relative margin keeps rounding in the sums from refusing a tree that fits.
constexpr double MARGIN = 1e-9;

// Windows too wide to stand side by side in pairs are stacked at every split
// that parts two of them, so their heights and gaps must fit the area's
// height; with `wide` false, the same with the axes swapped.
bool stacks_fit(const std::vector<fit::Size>& need, bool wide, double w_max, double h_max, double g) {
    auto along = [&](std::size_t i) { return wide ? need[i].first : need[i].second; };
    auto across = [&](std::size_t i) { return wide ? need[i].second : need[i].first; };
    const double len = wide ? w_max : h_max, room = (wide ? h_max : w_max) * (1 + MARGIN);
    auto apart = [&](std::size_t i, std::size_t j) { return along(i) + along(j) + g > len * (1 + MARGIN); };
    // The largest such set is the widest windows down to some one, and one
    // narrower window that still cannot stand beside the narrowest of them.
    std::vector<std::size_t> by_along(need.size());
    for (std::size_t i = 0; i < need.size(); ++i) by_along[i] = i;
    std::sort(by_along.begin(), by_along.end(), [&](std::size_t a, std::size_t b) { return along(a) > along(b); });
    double column = 0;
    for (std::size_t m = 0; m < by_along.size(); ++m) {
        if (m > 0 && !apart(by_along[m - 1], by_along[m])) break;
        column += across(by_along[m]) + (m > 0 ? g : 0.0);
        double extra = -1;
        for (std::size_t j = m + 1; j < by_along.size(); ++j)
            if (apart(by_along[m], by_along[j])) extra = std::max(extra, across(by_along[j]));
        if (column + (extra >= 0 ? extra + g : 0.0) > room) return false;
    }
    return true;
}

// A tree holds each window once, so the only orders of all the windows that
// repeat an insertion of w are those that keep the others as they were.
bool inserted(const std::vector<WinId>& order, const std::vector<WinId>& wins, WinId w) {
    std::size_t j = 0;
    for (WinId x : order)
        if (x != w && (j >= wins.size() || wins[j++] != x)) return false;
    return true;
}

// Calls f with each order that `Model::rearrange_orders` lists, in its order,
// until f returns true, without making the list: the permutations are made
// in place by the swaps of `permute`.
template <class F>
void each_order(const std::vector<WinId>& wins, WinId w, F&& f) {
    std::vector<WinId> order;
    order.reserve(wins.size() + 1);
    for (std::size_t k = wins.size() + 1; k-- > 0;) {
        order.assign(wins.begin(), wins.end());
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(k), w);
        if (f(order)) return;
    }
    if (wins.size() > 5) return;
    order.assign(wins.begin(), wins.end());
    order.push_back(w);
    auto swaps = [&](auto& self, std::size_t k) -> bool {
        if (k + 1 >= order.size()) return !inserted(order, wins, w) && f(order);
        for (std::size_t i = k; i < order.size(); ++i) {
            std::swap(order[k], order[i]);
            const bool done = self(self, k + 1);
            std::swap(order[k], order[i]);
            if (done) return true;
        }
        return false;
    };
    swaps(swaps, 0);
}

}  // namespace

void permute(std::vector<WinId>& list, std::size_t k, std::vector<std::vector<WinId>>& out) {
    if (k + 1 >= list.size()) {
        out.push_back(list);
        return;
    }
    for (std::size_t i = k; i < list.size(); ++i) {
        std::swap(list[k], list[i]);
        permute(list, k + 1, out);
        std::swap(list[k], list[i]);
    }
}

namespace {

constexpr std::size_t MISSES_KEPT = 16;

bool same(const fit::Bounds& a, const fit::Bounds& b) { return a.need == b.need && a.cap == b.cap; }

}  // namespace

bool RearrangeMisses::known(const Key& k) const {
    return std::any_of(keys.begin(), keys.end(), [&](const Key& m) {
        return m.layout == k.layout && m.area == k.area && m.gap == k.gap && m.focus == k.focus &&
               m.last_focus == k.last_focus && m.by_use == k.by_use &&
               std::equal(m.bounds.begin(), m.bounds.end(), k.bounds.begin(), k.bounds.end(), same);
    });
}

void RearrangeMisses::add(Key k) {
    if (keys.size() >= MISSES_KEPT) keys.erase(keys.begin());
    keys.push_back(std::move(k));
}

// Every insertion position of w first, then, for workspaces of at most five
// windows, every other order of them all.
std::vector<std::vector<WinId>> Model::rearrange_orders(const std::vector<WinId>& wins, WinId w) {
    std::vector<std::vector<WinId>> orders;
    for (std::size_t k = wins.size() + 1; k-- > 0;) {
        std::vector<WinId> order = wins;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(k), w);
        orders.push_back(std::move(order));
    }
    if (wins.size() <= 5) {
        std::vector<WinId> all = wins;
        all.push_back(w);
        std::vector<std::vector<WinId>> every;
        permute(all, 0, every);
        for (auto& order : every)
            if (!inserted(order, wins, w)) orders.push_back(std::move(order));
    }
    return orders;
}

// A quiet rebuild of ws in `order` that gives up at the first window it
// cannot place: the trials of a rearrangement only ask whether all fit.
bool Model::places_all(Ws ws, const std::vector<WinId>& order, const PlaceCtx& ctx) {
    for (WinId w : order) {
        rebuilding = true;
        const bool placed = place_with(ws, w, false, &ctx, false).placed;
        rebuilding = false;
        if (!placed) return false;
    }
    return true;
}


// Every tile with a gap on its right and bottom edge lies within the area
// grown by one gap: a bound on the sum of their areas. And two windows part
// at one split of any tree, so windows too wide to stand side by side are
// stacked, and windows too tall to be stacked stand side by side.
bool Model::may_fit(const std::vector<WinId>& wins, const PlaceCtx& ctx) const {
    const double g = gap();
    const double w_max = ctx.area.w + 0.01, h_max = ctx.area.h + 0.01;
    std::vector<fit::Size> need;
    need.reserve(wins.size());
    double sum = 0;
    for (WinId w : wins) {
        auto it = ctx.mins.find(w);
        const fit::Size n = it == ctx.mins.end() ? fit::Size{0.0, 0.0} : it->second;
        // The bounds hold only for plain sizes; anything else is left to the trials.
        if (!(n.first >= 0 && n.second >= 0 && std::isfinite(n.first) && std::isfinite(n.second) && g >= 0))
            return true;
        if (n.first > w_max || n.second > h_max) return false;
        sum += (n.first + g) * (n.second + g);
        need.push_back(n);
    }
    if (sum > (w_max + g) * (h_max + g) * (1 + MARGIN)) return false;
    return stacks_fit(need, true, w_max, h_max, g) && stacks_fit(need, false, w_max, h_max, g);
}

std::string Model::rearranged_text(Ws ws, WinId w, const std::vector<WinId>& order) const {
    std::vector<std::string> names;
    for (WinId x : order) names.push_back(short_name(x));
    return fmt::format("insert window {} on workspace {}: no split fits; rearranged the workspace so it does (order {})",
                       w, ws, text::join(names, ", "));
}

// The orders are tried as `rearrange_every_order` tries them, but a placement
// depends only on the tree and newest entry before it: an order resumes after
// the prefix it shares with the one before, and an order that starts with a
// prefix known to fail is skipped. The trials leave the model alone; only the
// order taken is built as a tree.
std::optional<std::string> Model::rearrange(Ws ws, WinId w) {
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    const std::vector<WinId> wins = t->wins();
    if (wins.empty()) return std::nullopt;
    std::vector<WinId> all = wins;
    all.push_back(w);
    const PlaceCtx ctx = place_ctx(ws, all);
    if (!may_fit(all, ctx)) return std::nullopt;
    const Placement layout = layout_for(ws);
    // A master tree is made anew at every placement: nothing to resume.
    if (layout == Placement::Master) return rearrange_placing(ws, w, wins, ctx);

    // The trials change only the tree of ws: what they read of the model holds for all.
    Rules rules;
    rules.layout = layout;
    rules.area = ctx.area;
    rules.gap = gap();
    for (WinId x : all) {
        const auto mn = ctx.mins.find(x);
        const auto mx = ctx.maxs.find(x);
        rules.bounds.push_back(fit::Bounds{mn == ctx.mins.end() ? fit::Size{0.0, 0.0} : mn->second,
                                           mx == ctx.maxs.end() ? fit::Size{INF, INF} : mx->second});
    }
    const auto count = static_cast<std::uint32_t>(all.size());
    auto index_of = [&](WinId x) {
        const auto it = std::find(all.begin(), all.end(), x);
        return it == all.end() ? NONE : static_cast<std::uint32_t>(it - all.begin());
    };
    for (std::uint32_t i = 0; i < count; ++i) rules.by_use.push_back(i);
    auto use = [&](std::uint32_t i) {
        const Win* x = windows.get(all[i]);
        return x ? x->seq : std::uint64_t{0};
    };
    std::sort(rules.by_use.begin(), rules.by_use.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto ua = use(a), ub = use(b);
        return ua != ub ? ua > ub : all[a] > all[b];
    });
    if (ws == current && focused) {
        const Win* f = windows.get(*focused);
        if (f && f->ws == ws && !f->floating) rules.focus = index_of(*focused);
    }
    if (const WinId* lf = last_focus.get(ws)) rules.last_focus = index_of(*lf);

    // The search below reads nothing but these: the same ones fail the same way.
    RearrangeMisses::Key key{rules.layout, rules.area,    rules.gap,       rules.bounds,
                             rules.by_use, rules.focus,   rules.last_focus};
    if (rearrange_misses.known(key)) return std::nullopt;

    // Orders of indices into `all`, in the order of the orders of windows.
    std::vector<WinId> placed(wins.size());
    for (std::uint32_t i = 0; i + 1 < count; ++i) placed[i] = i;

    Trials trials(std::move(rules), all.size());
    const double g = gap();
    std::vector<WinId> last, failed;  // failed: a prefix that some window of it cannot join
    std::size_t depth = 0;            // how many windows of `last` the trials hold
    std::optional<std::string> text;
    each_order(placed, count - 1, [&](const std::vector<WinId>& order) {
        if (!failed.empty() && std::equal(failed.begin(), failed.end(), order.begin())) return false;
        std::size_t k = 0;
        while (k < depth && order[k] == last[k]) ++k;
        std::size_t i = k;
        while (i < order.size() && trials.place(i, order[i])) ++i;
        last = order;
        depth = i;
        if (i < order.size()) {
            failed.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return false;
        }
        Tree tree = trials.tree(i, all);
        if (!fits_tree(tree, ctx.mins, ctx.area) || hole_in(tree, ctx.mins, ctx.maxs, ctx.area, g)) return false;
        std::vector<WinId> taken;
        for (WinId x : order) taken.push_back(all[x]);
        trees.insert_or_assign(ws, std::move(tree));
        newest.insert_or_assign(ws, taken.back());
        text = rearranged_text(ws, w, taken);
        return true;
    });
    if (!text) rearrange_misses.add(std::move(key));
    return text;
}

// The trials of `rearrange` by placing into the model's own tree, with the
// states after each placement kept as far as the next order shares them.
std::optional<std::string> Model::rearrange_placing(Ws ws, WinId w, const std::vector<WinId>& wins,
                                                    const PlaceCtx& ctx) {
    const Tree kept = *trees.get(ws);
    const std::optional<WinId> kept_newest =
        newest.contains(ws) ? std::optional<WinId>(newest.at(ws)) : std::nullopt;
    const double g = gap();
    auto sound = [&](const Tree& tree) {
        return fits_tree(tree, ctx.mins, ctx.area) && !hole_in(tree, ctx.mins, ctx.maxs, ctx.area, g);
    };

    struct State {
        std::optional<Tree> tree;
        std::optional<WinId> newest_of;
    };
    const std::vector<std::vector<WinId>> orders = rearrange_orders(wins, w);
    auto shared = [](const std::vector<WinId>& a, const std::vector<WinId>& b) {
        return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    };
    std::vector<State> states{State{}};  // states[k]: after the first k windows of `last`
    std::vector<WinId> last;
    std::vector<WinId> failed;  // a prefix that some window of it cannot join
    for (std::size_t o = 0; o < orders.size(); ++o) {
        const std::vector<WinId>& order = orders[o];
        if (!failed.empty() && std::equal(failed.begin(), failed.end(), order.begin())) continue;
        std::size_t k = 0;
        while (k + 1 < states.size() && k < last.size() && order[k] == last[k]) ++k;
        states.resize(k + 1);
        // Orders come grouped by prefix: a state past what the next order
        // shares would only be copied to be dropped.
        const std::size_t keep = o + 1 < orders.size() ? shared(order, orders[o + 1]) : 0;
        if (!states[k].tree) {
            trees.erase(ws);
            newest.erase(ws);
        } else if (keep < k) {
            // Nothing resumes here again: the state is taken, not copied.
            trees.insert_or_assign(ws, std::move(*states[k].tree));
            if (states[k].newest_of) {
                newest.insert_or_assign(ws, *states[k].newest_of);
            } else {
                newest.erase(ws);
            }
            states.resize(k);
        } else {
            put_back(ws, *states[k].tree, states[k].newest_of);
        }
        last = order;
        bool placed = true;
        for (std::size_t i = k; i < order.size() && placed; ++i) {
            rebuilding = true;
            placed = place_with(ws, order[i], false, &ctx, false).placed;
            rebuilding = false;
            if (!placed) {
                failed.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                break;
            }
            if (i + 1 > keep || states.size() != i + 1) continue;
            const WinId* n = newest.get(ws);
            states.push_back(State{*trees.get(ws), n ? std::optional<WinId>(*n) : std::nullopt});
        }
        if (!placed || !sound(*trees.get(ws))) continue;
        return rearranged_text(ws, w, order);
    }
    put_back(ws, kept, kept_newest);
    return std::nullopt;
}

std::optional<std::string> Model::rearrange_every_order(Ws ws, WinId w) {
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    const std::vector<WinId> wins = t->wins();
    if (wins.empty()) return std::nullopt;
    const Tree kept = *t;
    const std::optional<WinId> kept_newest =
        newest.contains(ws) ? std::optional<WinId>(newest.at(ws)) : std::nullopt;
    // The trials change only the tree of ws, so its sizes and area hold for all.
    std::vector<WinId> all = wins;
    all.push_back(w);
    const PlaceCtx ctx = place_ctx(ws, all);
    for (const auto& order : rearrange_orders(wins, w)) {
        trees.erase(ws);
        newest.erase(ws);
        if (!places_all(ws, order, ctx) || !fits_ws(ws) || leaves_a_hole(ws)) continue;
        return rearranged_text(ws, w, order);
    }
    put_back(ws, kept, kept_newest);
    return std::nullopt;
}

}  // namespace model
