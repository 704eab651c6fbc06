#pragma once
// Helpers shared by the files of the window model; not part of its interface.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "core/text.hpp"

namespace model {

using text::whole;

// Full Unicode lower-casing for display names (special casings such as
// "İ" -> "i̇" and the final sigma included), language-neutral, through ICU.
// Bytes that are not UTF-8 pass through unchanged.
std::string lower_full(std::string_view s);

inline Tree leaf_of(WinId w) { return Tree(Leaf{w, dwindle::fresh_id()}); }

// Whether an area holds a tile of a window's size: one that does not tiles
// no window, whatever the tile minimum.
inline bool holds_a_window(const Rect& a) { return a.w + 0.01 >= WINDOW_MIN && a.h + 0.01 >= WINDOW_MIN; }

inline std::string_view orient(bool stacked) { return stacked ? "stacked" : "side-by-side"; }

inline const Rect* rect_of_leaf(const Solved& solved, NodeId id) {
    for (const auto& [leaf, r] : solved)
        if (leaf.id == id) return &r;
    return nullptr;
}

// Whether `t` laid out in `a` leaves part of it uncovered, or holds a gap tile.
bool hole_in(const Tree& t, const Sizes& mins, const Sizes& mx, Rect a, double gap);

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

// ---- numbers from the platform ------------------------------------------------
// Sizes and positions beyond 10 million points are measurement faults: kept,
// they would add up to infinity in the solver. Such a value, or one that is
// not finite, counts as absent; each entry logs a "debug" line for it.

inline constexpr double FAR = 1e7;

inline bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= FAR; }
inline bool usable(const Rect& r) { return usable(r.x) && usable(r.y) && usable(r.w) && usable(r.h); }
inline bool usable(const std::pair<double, double>& p) { return usable(p.first) && usable(p.second); }

inline std::string rect_text(const Rect& r) {
    return text::display(r.x) + "," + text::display(r.y) + " " + text::display(r.w) + "x" + text::display(r.h);
}

// A frame or point that is absent when it is not usable, with a debug line.
template <class T>
std::optional<T> usable_or_log(std::optional<T> v, std::string_view what, std::vector<std::string>& log) {
    if (!v || usable(*v)) return v;
    if constexpr (std::is_same_v<T, Rect>) {
        log.push_back("debug " + std::string(what) + " " + rect_text(*v) + " ignored: not a usable frame");
    } else {
        log.push_back("debug " + std::string(what) + " " + text::display(v->first) + "," +
                      text::display(v->second) + " ignored: not a usable point");
    }
    return std::nullopt;
}

// The displays whose frame is usable; a visible frame that is not becomes
// the whole frame.
std::vector<Screen> usable_screens(std::vector<Screen> list, std::vector<std::string>& log);

// Why a divider stopped: the texts of the clamp reasons.
constexpr std::string_view MIN_SIZE = "minimum size";
constexpr std::string_view MAX_SIZE = "maximum size";
constexpr std::string_view RATIO_LIMIT = "5-95 % limit";

}  // namespace model
