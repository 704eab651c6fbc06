#pragma once
// Gap tiles: empty leaves that take the space a window cannot use (beside a
// window held under its maximum, or the slack between two capped children),
// so that a new window can be put there, and that are stripped again before a
// tree is kept.

#include <optional>
#include <utility>
#include <vector>

#include "core/dwindle.hpp"
#include "core/fit.hpp"
#include "core/layout.hpp"

namespace gaps {

// What a solve of the tree needs.
struct GapCtx {
    const fit::SizeMap& mins;
    const fit::SizeMap& maxs;
    layout::Rect area;
    double gap = 0;
};

// One gap tile of a solved tree.
struct Gap {
    std::optional<dwindle::WinId> neighbour;  // the sibling's window when the sibling is a window leaf
    dwindle::NodeId id = 0;
    layout::Rect rect;
    bool stacked = true;  // the parent's orientation; true without a parent

    friend bool operator==(const Gap&, const Gap&) = default;
};

// The node (leaf or split) with identity `id`, searched in pre-order.
const dwindle::Tree* find(const dwindle::Tree& t, dwindle::NodeId id);

// The split that has a direct child with identity `id`; nothing for the root.
const dwindle::Tree* parent(const dwindle::Tree& t, dwindle::NodeId id);

// A copy with the node `id` (the root included) replaced by `replacement`.
dwindle::Tree replace(const dwindle::Tree& t, dwindle::NodeId id, const dwindle::Tree& replacement);

// The tree without gap tiles; none when only gap tiles remain.
std::optional<dwindle::Tree> strip(const dwindle::Tree& t);

// Every gap tile of `t` solved in the context's area, in leaf order.
std::vector<Gap> gaps(const dwindle::Tree& t, const GapCtx& ctx);

namespace slack {
// Appends (split, stacked) for every split whose slack in `area` exceeds
// 0.5 pt, in pre-order.
void walk(const dwindle::Tree& t, const GapCtx& ctx, const layout::Rect& area,
          std::vector<std::pair<dwindle::NodeId, bool>>& out);
}  // namespace slack

// The tree with gap tiles added wherever space goes unused.
dwindle::Tree regap(const dwindle::Tree& t, const GapCtx& ctx);

}  // namespace gaps
