#pragma once
// Helpers shared by the files of the window model; not part of its interface.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.hpp"
#include "text.hpp"

namespace model {

// Window tiles of a solve, keyed by leaf.
using Solved = std::vector<std::pair<Leaf, Rect>>;

inline std::string f0(double v) { return text::fixed(v, 0); }
inline std::string f2(double v) { return text::fixed(v, 2); }

// Full Unicode lower-casing for display names (special casings such as
// "İ" -> "i̇" and the final sigma included), language-neutral, through ICU.
// Bytes that are not UTF-8 pass through unchanged.
std::string lower_full(std::string_view s);

inline bool contains(const Rect& r, double x, double y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

inline Tree leaf_of(WinId w) { return Tree(Leaf{w, dwindle::fresh_id()}); }

inline std::string_view orient(bool stacked) { return stacked ? "stacked" : "side-by-side"; }

inline const Rect* rect_of_leaf(const Solved& solved, NodeId id) {
    for (const auto& [leaf, r] : solved)
        if (leaf.id == id) return &r;
    return nullptr;
}

// Equal splits of `length` for wins[from..], one after another.
Tree chain(const std::vector<WinId>& wins, std::size_t from, double length, double gap, bool stacked);

inline bool has(const std::vector<WinId>& list, WinId w) { return std::find(list.begin(), list.end(), w) != list.end(); }

inline std::optional<NodeId> leaf_holding(const Tree& t, WinId w) {
    for (const Leaf& l : t.leaves())
        if (l.win == w) return l.id;
    return std::nullopt;
}

inline void append(std::vector<Op>& ops, const std::vector<Op>& more) { ops.insert(ops.end(), more.begin(), more.end()); }

inline bool has_screen(const std::vector<Screen>& list, std::string_view key) {
    return std::any_of(list.begin(), list.end(), [&](const Screen& s) { return s.key == key; });
}

// Why a divider stopped: the texts of the clamp reasons.
constexpr std::string_view MIN_SIZE = "minimum size";
constexpr std::string_view MAX_SIZE = "maximum size";
constexpr std::string_view RATIO_LIMIT = "5-95 % limit";

}  // namespace model
