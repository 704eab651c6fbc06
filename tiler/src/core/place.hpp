#pragma once
// Tree surgery beyond the dwindle rule: splitting a leaf with a chosen
// orientation and side, wrapping a whole subtree in a new split, flipping a
// split, and remembering the slot a window leaves so it can go back there.

#include <optional>
#include <utility>
#include <vector>

#include "core/dwindle.hpp"
#include "core/layout.hpp"

namespace place {

// Where a node sat in its parent split.
struct Slot {
    std::vector<dwindle::WinId> sibling_wins;  // the sibling subtree's windows, leaf order
    dwindle::NodeId sibling = 0;               // the sibling subtree's root
    double ratio = 0.5;                        // the parent's ratio
    bool stacked = false;                      // the parent's orientation
    bool was_first = false;                    // the node was the parent's first child

    friend bool operator==(const Slot&, const Slot&) = default;
};

// The leaf `leaf` becomes a split (fresh identity, ratio 0.5) of `added` and a
// copy of itself, `added` first when `new_first`. No match: an equal copy and
// no identity used.
dwindle::Tree split_leaf(const dwindle::Tree& t, dwindle::NodeId leaf, const dwindle::Leaf& added, bool stacked,
                         bool new_first);

// The node `id` with its subtree becomes one child of a new split (fresh
// identity) with `added` as the other; none when no node has that identity.
std::optional<dwindle::Tree> splice_at(const dwindle::Tree& t, dwindle::NodeId id, const dwindle::Leaf& added,
                                       bool stacked, bool new_first, double ratio);

// A copy with the split `split`'s orientation inverted.
dwindle::Tree flipping(const dwindle::Tree& t, dwindle::NodeId split);

// (identity, stacked) of the split that has a direct child `id`.
std::optional<std::pair<dwindle::NodeId, bool>> parent_split(const dwindle::Tree& t, dwindle::NodeId id);

// The slot of the node `id`; none for the root or an identity not found.
std::optional<Slot> slot_of(const dwindle::Tree& t, dwindle::NodeId id);

// The leaves of `tiles` in clockwise order around the centre of `area`,
// starting from the direction of its top-left corner; equal angles go nearest
// first, then by the older (smaller) identity.
std::vector<dwindle::NodeId> clockwise(const layout::Rect& area,
                                       const std::vector<std::pair<dwindle::NodeId, layout::Rect>>& tiles);

}  // namespace place
