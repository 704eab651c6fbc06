// What holds of the model between any two commands.

#include "core/model/internal.hpp"

#include <cmath>

#include <fmt/format.h>

namespace model {

namespace {

// Splits whose ratio is no number: the solver would divide by it once the
// minima leave room.
void ratio_not_a_number(const Tree& t, std::vector<NodeId>& out) {
    const dwindle::Split* s = t.as_split();
    if (!s) return;
    if (!std::isfinite(s->ratio)) out.push_back(s->id);
    ratio_not_a_number(*s->first, out);
    ratio_not_a_number(*s->second, out);
}

}  // namespace

std::vector<std::string> Model::check_invariants() const {
    std::vector<std::string> out;
    const auto broken = [&](std::string line) { out.push_back(std::move(line)); };

    // Every managed window in exactly one place of its own workspace: a
    // leaf, the overflow row, or floating.
    flat::Map<WinId, int> places;
    flat::Set<NodeId> ids;
    for (const auto& [ws, t] : trees) {
        for (const Leaf& leaf : t.leaves()) {
            if (!ids.insert(leaf.id)) broken(fmt::format("node {} twice (workspace {})", leaf.id, ws));
            if (!leaf.win) continue;
            const Win* w = windows.get(*leaf.win);
            if (!w) {
                broken(fmt::format("tree of workspace {} holds unmanaged window {}", ws, *leaf.win));
                continue;
            }
            if (w->ws != ws || w->floating)
                broken(fmt::format("window {} of workspace {}{} is tiled on {}", *leaf.win, w->ws,
                                   w->floating ? " (floating)" : "", ws));
            ++places[*leaf.win];
        }
        std::vector<NodeId> splits;
        split_ids::walk(t, splits);
        for (NodeId id : splits)
            if (!ids.insert(id)) broken(fmt::format("split {} twice (workspace {})", id, ws));
        std::vector<NodeId> odd;
        ratio_not_a_number(t, odd);
        for (NodeId id : odd) broken(fmt::format("split {} of workspace {} has no finite ratio", id, ws));
        // The tree solves: a finite tile per leaf, inside the area whenever
        // the minimum sizes fit it.
        Solved solved;
        const Rect area = area_of(ws);
        fit::solve_into(t, mins_in(ws, t), maxs_in(t), area, solved, gap());
        if (solved.size() != t.leaves().size()) broken(fmt::format("workspace {} solves short", ws));
        const bool fits = fits_ws(ws);
        for (const auto& [leaf, r] : solved) {
            if (!r.finite()) {
                broken(fmt::format("workspace {} solves to {}", ws, text::debug(r)));
            } else if (fits && !area.encloses(r, 0.5)) {  // slack: solved tiles are sums of divided lengths
                broken(fmt::format("workspace {} tile {} leaves its area {}", ws, text::debug(r), text::debug(area)));
            }
        }
    }
    for (const auto& [ws, row] : rows) {
        if (row.empty()) broken(fmt::format("empty row kept for workspace {}", ws));
        for (WinId id : row) {
            const Win* w = windows.get(id);
            if (!w) {
                broken(fmt::format("row of workspace {} holds unmanaged window {}", ws, id));
                continue;
            }
            if (w->ws != ws || w->floating)
                broken(fmt::format("window {} of workspace {} is in the row of {}", id, w->ws, ws));
            ++places[id];
        }
    }
    for (Ws ws : rows_shown)
        if (!rows.contains(ws)) broken(fmt::format("workspace {} marked row shown without a row", ws));
    for (const auto& [id, w] : windows) {
        const int* p = places.get(id);
        const int n = (p ? *p : 0) + (w.floating ? 1 : 0);
        if (n != 1) broken(fmt::format("window {} is in {} places", id, n));
        if (w.ws < 1 || w.ws > 9) broken(fmt::format("window {} on workspace {}", id, w.ws));
        if (!(w.max_w >= w.min_w && w.max_h >= w.min_h)) broken(fmt::format("window {} maximum below its minimum", id));
    }

    // Displays: connected, one workspace each and none twice; the current
    // workspace and the focused display among them.
    flat::Set<Ws> on_screen;
    for (const auto& [key, ws] : shown) {
        if (!has_screen(screens, key)) broken(fmt::format("display {} is gone yet shows {}", key, ws));
        if (ws < 1 || ws > 9) broken(fmt::format("display {} shows {}", key, ws));
        if (!on_screen.insert(ws)) broken(fmt::format("workspace {} shown twice", ws));
    }
    if (!screens.empty()) {
        if (!on_screen.contains(current)) broken(fmt::format("current workspace {} not shown", current));
        if (!shown.contains(focused_screen)) broken(fmt::format("focused display {} shows nothing", focused_screen));
        // Bound workspaces may leave a display without one of its own.
        if (screen_workspaces.empty() && shown.size() != std::min<std::size_t>(screens.size(), 9))
            broken("a display shows nothing although a workspace is free");
    }

    // The records about windows name managed windows only.
    if (focused && !windows.contains(*focused)) broken(fmt::format("focus on unmanaged window {}", *focused));
    for (const auto& [ws, w] : zoomed) {
        const Win* z = windows.get(w);
        if (!z || z->ws != ws) broken(fmt::format("full-screen record of window {} on workspace {}", w, ws));
    }
    const auto managed = [&](const auto& records, std::string_view what) {
        for (const auto& e : records) {
            WinId w;
            if constexpr (requires { e.first; }) {
                w = e.first;
            } else {
                w = e;
            }
            if (!windows.contains(w)) broken(fmt::format("{} keeps gone window {}", what, w));
        }
    };
    managed(flowed_new, "flowed_new");
    managed(zoom_back, "zoom_back");
    managed(memos, "memos");
    managed(hand_tiled, "hand_tiled");
    managed(refusals, "refusals");
    managed(min_grew, "min_grew");
    managed(refusing, "refusing");
    managed(row_retry, "row_retry");
    managed(put_backs, "put_backs");
    managed(last_resort, "last_resort");
    managed(displaced, "displaced");
    return out;
}

}  // namespace model
