#pragma once
// The tile solver: a split tree and an area in, one rectangle per tile out,
// honouring each window's minimum and maximum size and a fixed gap between the
// two children of every split. The outer margin is the caller's business.

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/dwindle.hpp"
#include "core/layout.hpp"

namespace fit {

// (width, height) in points.
using Size = std::pair<double, double>;
// Window id -> (width, height). A window missing from the minimum map needs
// 0 by 0; one missing from the maximum map is unbounded.
using SizeMap = std::map<dwindle::WinId, Size>;

struct SplitGeo {
    layout::Rect first_rect;
    layout::Rect second_rect;
    double avail = 0;      // the split's length less the gap, never below 0
    double first_len = 0;  // the first child's length along the axis
    double need_first = 0;
    double need_second = 0;
    double slack = 0;  // half the length neither child takes; pushes the second child forward
};

// What a subtree needs at least and can usefully take at most.
struct Bounds {
    Size need;
    Size cap;
};

// The need of a split of children needing a and b: along the axis the needs
// add up, across it the larger one counts.
inline Size join_need(bool stacked, const Size& a, const Size& b, double gap) {
    if (stacked) return {std::fmax(a.first, b.first), gap + a.second + b.second};
    return {gap + a.first + b.first, std::fmax(a.second, b.second)};
}
// The bounds of a split of children bounded by a and b.
Bounds join(bool stacked, const Bounds& a, const Bounds& b, double gap);
// The geometry of a split laid out in `area` from its children's bounds: the
// solver's own step, for callers that keep trees in another form.
SplitGeo split_geo(bool stacked, double ratio, const layout::Rect& area, double gap, const Bounds& first,
                   const Bounds& second);

// The smallest size at which every window of `t` gets its minimum.
Size need(const dwindle::Tree& t, const SizeMap& mins, double gap);

// The needs of every subtree of one tree, so that splitting one leaf can be
// judged by walking up from that leaf instead of building and measuring a new
// tree. The tree must outlive the table.
class Needs {
public:
    Needs(const dwindle::Tree& t, const SizeMap& mins, double gap);

    // What `need` would give for the tree with the leaf `leaf` split into
    // itself and a window needing `added` (first when `added_first`); none
    // when no leaf has that identity.
    std::optional<Size> with_split(dwindle::NodeId leaf, const Size& added, bool stacked, bool added_first) const;
    Size whole() const { return nodes_.empty() ? Size{0.0, 0.0} : nodes_.front().need; }

private:
    struct Node {
        Size need;
        std::size_t parent;  // npos for the root
        std::size_t sibling;
        bool first;  // the first child of its parent
        bool stacked;
        dwindle::NodeId leaf;  // 0 for a split
    };
    std::size_t fill(const dwindle::Tree& t, const SizeMap& mins, std::size_t parent, bool first);

    std::vector<Node> nodes_;
    double gap_;
};

// The largest size `t` can usefully take; infinity on an unbounded axis.
Size cap(const dwindle::Tree& t, const SizeMap& mins, const SizeMap& maxs, double gap);

// The geometry of the split `node` in `area`; none for a leaf.
std::optional<SplitGeo> split_geo_c(const dwindle::Tree& node, const SizeMap& mins,
                                    const SizeMap& maxs, const layout::Rect& area, double gap);

// Appends (leaf, rectangle) for every leaf of `t` in leaf order, gap tiles
// included; what `out` held before stays.
void solve_into(const dwindle::Tree& t, const SizeMap& mins, const SizeMap& maxs,
                const layout::Rect& area, std::vector<std::pair<dwindle::Leaf, layout::Rect>>& out,
                double gap);

// Calls `f(split, its area, its geometry)` for every split of `t` in
// pre-order, each child laid out in its rectangle as `solve_into` does it.
// One pass: the bounds of a subtree are computed once, not at every split.
void each_split(const dwindle::Tree& t, const SizeMap& mins, const SizeMap& maxs, const layout::Rect& area,
                double gap,
                const std::function<void(const dwindle::Tree&, const layout::Rect&, const SplitGeo&)>& f);

}  // namespace fit
