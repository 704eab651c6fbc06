#pragma once
// The dividers of a solved tree, as a hand resize sees them: where each
// split's length goes, how far each side can shrink or grow, and which window
// holds each side at its minimum or maximum.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dwindle.hpp"
#include "core/fit.hpp"
#include "core/layout.hpp"

namespace resize {

// The window that holds one side of a divider.
struct Binding {
    double value = 0;  // its minimum or maximum length along the axis
    dwindle::WinId win = 0;
    bool stacked = false;  // the axis: true for heights, false for widths
    bool is_max = false;

    friend bool operator==(const Binding&, const Binding&) = default;
};

struct Divider {
    std::vector<dwindle::WinId> first_wins;
    std::vector<dwindle::WinId> second_wins;
    std::optional<Binding> min_first;   // the largest minimum along the axis
    std::optional<Binding> min_second;
    std::optional<Binding> max_first;   // the smallest finite maximum, when the side's cap is finite
    std::optional<Binding> max_second;
    dwindle::NodeId split = 0;
    bool stacked = false;
    double ratio = 0;
    layout::Rect rect;  // the split's area as solved
    double avail = 0;
    double first_len = 0;
    double need_first = 0;
    double need_second = 0;
    double slack = 0;
    double cap_first = 0;  // infinity when unbounded
    double cap_second = 0;
};

// Appends one divider per split of `t` solved in `area`, in pre-order.
void walk(const dwindle::Tree& t, const fit::SizeMap& mins, const fit::SizeMap& maxs, const layout::Rect& area,
          std::vector<Divider>& out, double gap);

// The window of `t` that binds along the axis: the largest positive minimum,
// or the smallest finite maximum; equal values go to the lower window id.
std::optional<Binding> binding(const dwindle::Tree& t, const fit::SizeMap& sizes, bool stacked, bool is_max);

// One split ratio set by a hand resize.
struct Change {
    // Why the position was clamped: "minimum size", "maximum size" or
    // "5-95 % limit"; none when the wanted position was granted.
    std::optional<std::string_view> label;
    dwindle::NodeId split = 0;
    double from = 0;  // the ratio before
    double to = 0;    // the new ratio, 0.05..0.95
    double size = 0;  // the first side's length granted
    double want = 0;  // the first side's length the drag asked for
    std::optional<Binding> binding;  // the window that set the bound, if any
    std::uint8_t edge = 0;           // 0 left, 1 right, 2 top, 3 bottom

    friend bool operator==(const Change&, const Change&) = default;
};

// The analysis of one finished mouse drag of a tiled window.
struct Drag {
    std::vector<std::uint8_t> edges;  // the edges that moved, in the order left, right, top, bottom
    std::vector<Change> changes;
    dwindle::Tree tree;               // the workspace tree with the new ratios
    std::uint8_t outcome = 0;         // 0 still, 1 moved, 2 outer edge only, 3 ratios changed
};

namespace reset_ratios {
// Appends (split, ratio) for every split of `t` in pre-order.
void ids(const dwindle::Tree& t, std::vector<std::pair<dwindle::NodeId, double>>& out);
}  // namespace reset_ratios

}  // namespace resize
