/*
 * Converts layout trees to and from their saved form and ties saved windows to the live ones. On
 * restore, match_windows() yields a map from saved to live ids, and load_tree() uses such a map to
 * rebuild a tree, closing the gaps left by windows that are gone. The functions hold no state
 * between calls.
 */
#include "state.hpp"

#include <cmath>
#include <set>

namespace state {

SavedTree save_tree(const dwindle::Tree& tree) {
    if (const dwindle::Leaf* leaf = tree.as_leaf()) return SavedTree{SavedTree::Leaf{leaf->win}};
    const dwindle::Split& s = *tree.as_split();
    return SavedTree{SavedTree::Split{s.stacked, s.ratio, save_tree(*s.first), save_tree(*s.second)}};
}

// Rebuilds bottom-up, giving each node a fresh id. A leaf that is empty or has no entry in `live`
// yields none, and none for the root means no window of the tree survived.
std::optional<dwindle::Tree> load_tree(const SavedTree& saved, const std::map<WinId, WinId>& live) {
    if (const auto* leaf = std::get_if<SavedTree::Leaf>(&saved.node)) {
        if (!leaf->win) return std::nullopt;
        auto it = live.find(*leaf->win);
        if (it == live.end()) return std::nullopt;
        return dwindle::Tree(dwindle::Leaf{it->second, dwindle::fresh_id()});
    }
    const auto& s = std::get<SavedTree::Split>(saved.node);
    std::optional<dwindle::Tree> first = load_tree(*s.first, live);
    std::optional<dwindle::Tree> second = load_tree(*s.second, live);
    // A split with one surviving side is replaced by that side, so its ratio and direction vanish;
    // with both sides gone, this returns the empty second.
    if (!first) return second;
    if (!second) return first;
    // A hand-edited or damaged file may hold any ratio; the solver needs a sane one.
    const double ratio = std::isfinite(s.ratio) ? std::fmin(std::fmax(s.ratio, 0.05), 0.95) : 0.5;
    return dwindle::Tree(
        dwindle::Split{s.stacked, dwindle::fresh_id(), ratio, std::move(*first), std::move(*second)});
}

std::size_t leaves(const SavedTree& tree) {
    if (const auto* leaf = std::get_if<SavedTree::Leaf>(&tree.node)) return leaf->win ? 1 : 0;
    const auto& s = std::get<SavedTree::Split>(tree.node);
    return leaves(*s.first) + leaves(*s.second);
}

namespace ws_of {
bool has(const SavedTree& tree, WinId win) {
    // An empty leaf equals no window id, so it does not match.
    if (const auto* leaf = std::get_if<SavedTree::Leaf>(&tree.node)) return leaf->win == win;
    const auto& s = std::get<SavedTree::Split>(tree.node);
    return has(*s.first, win) || has(*s.second, win);
}
}  // namespace ws_of

std::map<WinId, WinId> match_windows(const std::vector<SavedWin>& saved,
                                     const std::vector<LiveWin>& live) {
    std::map<WinId, WinId> out;
    if (saved.empty() || live.empty()) return out;
    std::set<WinId> used;
    // This pass must finish before titles are tried. Take saved windows 7 and 8 and live windows 8
    // and 9, all with one pid and title: 8 claims itself here, then 7 gets 9. In a single pass, 7
    // could take 8 first.
    for (const SavedWin& s : saved) {
        for (const LiveWin& l : live) {
            if (l.id == s.id && l.pid == s.pid) {
                out[s.id] = s.id;
                used.insert(s.id);
                break;
            }
        }
    }
    // A window that came back under a new id keeps its pid and, usually, its title.
    for (const SavedWin& s : saved) {
        // An empty title says nothing about identity, so such a window stays unmatched and is
        // absent from the result.
        if (out.contains(s.id) || s.title.empty()) continue;
        for (const LiveWin& l : live) {
            if (!used.contains(l.id) && l.pid == s.pid && l.title == s.title) {
                out[s.id] = l.id;
                used.insert(l.id);
                break;
            }
        }
    }
    return out;
}

}  // namespace state
