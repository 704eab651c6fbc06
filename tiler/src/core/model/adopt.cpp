// Saved-layout adoption: the layout of the previous run taken over at
// start-up, and windows that a float rule keeps out of the tiling.

#include "core/model/internal.hpp"

#include <fmt/format.h>

#include "core/order.hpp"

namespace model {

// Trims ASCII white space from both ends and lowers A to Z before comparing, so "  Dwindle-Left\n"
// gives DwindleLeft. "balanced" and the "dwindle_right" spellings are further names for Dwindle.
// Empty or unknown text gives nullopt, which leaves the choice of a default to the caller.
std::optional<Placement> parse_placement(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    std::string low(text);
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (low == "dwindle" || low == "balanced" || low == "dwindle_right" || low == "dwindle-right")
        return Placement::Dwindle;
    if (low == "spiral") return Placement::Spiral;
    if (low == "focused") return Placement::Focused;
    if (low == "dwindle_left" || low == "dwindle-left") return Placement::DwindleLeft;
    if (low == "master") return Placement::Master;
    return std::nullopt;
}

// Registers a window as floating on the workspace shown at its frame's centre; without a usable
// frame, `ws_at` answers the current workspace. A window already known keeps its record, and `seq`
// is not advanced for it. No op is returned, so the window stays where it is.
std::vector<Op> Model::add_float_at(WinId w, std::int32_t pid, std::optional<Rect> frame) {
    if (windows.contains(w)) return {};
    frame = usable_or_log(frame, fmt::format("window {} (floated by rule): frame", w), log);
    ++seq;
    Win win;
    win.seq = seq;
    win.pid = pid;
    std::optional<std::pair<double, double>> centre;
    if (frame) centre = std::pair{frame->centre().x, frame->centre().y};
    win.ws = ws_at(centre);
    win.floating = true;
    windows.insert_or_assign(w, win);
    return {};
}

// Works in phases whose order matters: filter the plan against the windows present now, empty the
// live trees and rows, write the filtered state in, settle which display shows what, place the
// leftover windows, then collect ops and choose the focus. The filtering only reads `windows`, so
// a plan that matches nothing can return before any tree or display is touched.
std::vector<Op> Model::adopt_layout(const Plan& plan) {
    const auto valid = [](Ws ws) { return ws >= 1 && ws <= 9; };
    const auto tiled_now = [&](WinId w) {
        const Win* win = windows.get(w);
        return win && !win->floating;
    };

    // A saved workspace outside 1 to 9 is ignored, and the run stays on the one it has.
    const Ws saved_current = valid(plan.current) ? plan.current : current;
    for (const auto& [ws, layout] : plan.layouts)
        if (valid(ws)) layouts.insert_or_assign(ws, layout);
    // No window starts in full screen.
    zoomed = {};
    zoom_back = {};

    // What survives of the saved trees: windows that are gone or float now
    // are pruned. A window saved in two places stays in the first, so that
    // it ends in exactly one.
    flat::Map<Ws, Tree> adopted_trees;
    // Filled only once a tree is finished, so it catches windows repeated across trees; `here`
    // catches those repeated within one tree.
    flat::Set<WinId> tree_wins;
    for (const auto& [ws, saved] : plan.trees) {
        if (!valid(ws)) continue;
        // The pruning works on a copy while the loop walks the leaves of `saved`, so removing a
        // leaf cannot disturb the iteration. Leaves are removed by id because a window listed
        // twice has two leaves and only the later one must go.
        std::optional<Tree> kept = saved;
        std::vector<WinId> here;
        for (const Leaf& leaf : saved.leaves()) {
            if (!leaf.win) continue;
            const WinId w = *leaf.win;
            if (tiled_now(w) && !tree_wins.contains(w) && std::find(here.begin(), here.end(), w) == here.end()) {
                here.push_back(w);
                continue;
            }
            if (kept) kept = kept->removing(leaf.id);
        }
        // The second test drops a tree whose remaining leaves hold no window.
        if (!kept || here.empty()) continue;
        for (WinId w : here) tree_wins.insert(w);
        adopted_trees.insert_or_assign(ws, std::move(*kept));
    }

    flat::Map<Ws, std::pair<std::vector<WinId>, bool>> adopted_rows;
    flat::Set<WinId> row_wins;
    for (const auto& [ws, row] : plan.rows) {
        if (!valid(ws)) continue;
        std::vector<WinId> ids;
        for (WinId w : row.first) {
            // Trees take precedence over rows: a window saved in both stays a tile, and one listed
            // in several rows stays in the first.
            if (!tiled_now(w) || tree_wins.contains(w) || row_wins.contains(w)) continue;
            row_wins.insert(w);
            ids.push_back(w);
        }
        if (!ids.empty()) adopted_rows.insert_or_assign(ws, std::pair{std::move(ids), row.second});
    }

    flat::Map<WinId, Ws> adopted_floats;
    for (const auto& [w, ws] : plan.floats) {
        if (!valid(ws) || tree_wins.contains(w)) continue;
        const Win* win = windows.get(w);
        if (!win) continue;
        // The window's present state wins over the saved one. In the same way, a window saved as a
        // tile that floats now was pruned above and keeps floating on its present workspace.
        if (!win->floating) {
            log.push_back(fmt::format("restore: window {} saved floating but now tiled; kept tiled", w));
            continue;
        }
        adopted_floats.insert_or_assign(w, ws);
    }

    // Nothing matched, so trees, rows and displays stay as they are and no op is needed; the saved
    // placements and the full-screen reset above remain in force.
    if (tree_wins.empty() && adopted_floats.empty() && row_wins.empty()) return {};

    // Has to be taken before any `win.ws` or `shown` changes, since the Park and Unpark ops below
    // come from comparing this set with the final state.
    flat::Set<WinId> visible_before;
    std::vector<WinId> others;
    for (const auto& [id, win] : windows) {
        if (showing(win.ws)) visible_before.insert(id);
        if (!win.floating && !tree_wins.contains(id) && !row_wins.contains(id)) others.push_back(id);
    }

    // Empty every tree and row before the saved ones go in.
    for (const auto& [id, win] : windows)
        if (!win.floating) take_out(win.ws, id);

    for (const auto& [ws, t] : adopted_trees) {
        for (WinId w : t.wins()) {
            Win& win = windows.at(w);
            win.ws = ws;
            win.floating = false;
        }
        trees.insert_or_assign(ws, t);
    }
    for (const auto& [w, ws] : adopted_floats) {
        Win& win = windows.at(w);
        win.ws = ws;
        win.floating = true;
    }
    for (const auto& [ws, row] : adopted_rows) {
        for (WinId w : row.first) {
            Win& win = windows.at(w);
            win.ws = ws;
            win.floating = false;
        }
        rows.insert_or_assign(ws, row.first);
        if (row.second) {
            rows_shown.insert(ws);
        } else {
            rows_shown.erase(ws);
        }
    }

    // A copy from before the swaps below; it tells later which display a leftover window was on.
    const auto shown_before = shown;
    const std::string fallback = fallback_key();
    const auto connected = [&](const std::string& key) { return has_screen(screens, key); };

    for (const auto& [ws, key] : plan.screens.display) {
        if (!valid(ws)) continue;
        if (connected(key)) {
            home.insert_or_assign(ws, key);
        } else {
            // The display is not connected: the workspace moves to the fallback display, and the
            // saved key is kept in `displaced_ws`. `min_tile_on` also reads that map, to cap the
            // minimum tile of such a workspace.
            home.insert_or_assign(ws, fallback);
            displaced_ws.insert_or_assign(ws, key);
        }
    }
    // Runs second so that a missing home outweighs a connected display. If workspace 3 was shown
    // on A but its home B is gone, the first loop homes it on A, then this one records B as
    // displaced and homes it on the fallback.
    for (const auto& [ws, key] : plan.screens.home) {
        if (!valid(ws) || connected(key)) continue;
        displaced_ws.insert_or_assign(ws, key);
        home.insert_or_assign(ws, fallback);
    }

    // Display `key` shows ws; the display that showed ws takes what `key`
    // showed, or, when `key` showed nothing, another free workspace, else
    // none: never one workspace on two displays.
    const auto show_swapping = [&](const std::string& key, Ws ws) {
        // With 1 on the left display and 2 on the right, showing 2 on the left gives the right
        // display 1.
        if (const auto other = showing(ws); other && *other != key) {
            if (const Ws* mine = shown.get(key)) {
                shown.insert_or_assign(*other, *mine);
            } else if (const auto free = pick_for(*other, ws)) {
                shown.insert_or_assign(*other, *free);
            } else {
                shown.erase(*other);
            }
        }
        shown.insert_or_assign(key, ws);
    };
    for (const auto& [key, ws] : plan.screens.shown)
        if (connected(key) && valid(ws)) show_swapping(key, ws);

    if (plan.screens.focused && shown.contains(*plan.screens.focused)) focused_screen = *plan.screens.focused;
    if (!connected(focused_screen) && !screens.empty()) focused_screen = screens.front().key;
    // Comes after the other saved pairs so that it has the last word: the focused display ends up
    // showing the saved current workspace.
    show_swapping(focused_screen, saved_current);
    home.insert_or_assign(saved_current, focused_screen);
    current = saved_current;

    bind_screens();

    // Windows the plan does not mention join what their display shows now,
    // or the current workspace.
    std::size_t placed = 0;
    for (WinId w : others) {
        Win& win = windows.at(w);
        Ws target = current;
        // If a window was on workspace 1, shown on display A, and A now shows 4, it goes to 4. A
        // window whose workspace no display showed goes to the current one.
        for (const auto& [key, ws] : shown_before) {
            if (ws != win.ws) continue;
            if (const Ws* now = shown.get(key)) target = *now;
            break;
        }
        win.ws = target;
        Verdict v = place(target, w, false);
        if (v.placed) {
            log.push_back(std::move(v.text));
        } else {
            // A refused window is still put somewhere, so none is left without a place; the log
            // keeps both the refusal and the forced placement.
            log.push_back(
                fmt::format("{}; {}", v.text, force_into(target, w, "no tile fits; flows on when settled")));
        }
        ++placed;
    }

    log.push_back(fmt::format("start-up: layout restored from state.json: {} window(s) matched ({} tiled, {} "
                              "floating), {} gone and pruned, {} other window(s) inserted on workspace {}; "
                              "workspace {} shown",
                              plan.matched, tree_wins.size() + row_wins.size(), adopted_floats.size(), plan.gone,
                              placed, current, current));

    std::vector<Op> ops;
    for (const auto& [id, win] : windows)
        if (!showing(win.ws) && visible_before.contains(id)) ops.push_back(Op::Park(id));
    // Only floating windows are unparked here; tiles that came into view are left to the settle
    // passes below.
    for (const auto& [id, win] : windows)
        if (win.floating && showing(win.ws) && !visible_before.contains(id)) ops.push_back(Op::Unpark(id));

    if (focused) {
        const Win* win = windows.get(*focused);
        if (!win || win->ws != current) focused.reset();
    }

    // The saved trees came in without a fit test: under the settings in force (a
    // larger min_tile, say) what no longer fits goes where such windows go.
    const auto settle = [&](Ws ws) {
        append(ops, shed_to_fit(ws));
        append(ops, settle_with(ws, std::nullopt, SettleMode::Flow));
    };
    // Iterates over a copy, so a settle that changes `shown` cannot upset the loop. The focused
    // display is skipped here because its workspace is settled last.
    const auto shown_now = shown;
    for (const auto& [key, ws] : shown_now)
        if (key != focused_screen) settle(ws);
    settle(current);

    // A settle may have sent the focused window on to a hidden workspace.
    if (focused) {
        const Win* win = windows.get(*focused);
        if (!win || win->ws != current) focused.reset();
    }
    std::optional<WinId> focus = focused;
    if (!focus) {
        // The first tile, else the first window of the overflow row.
        Frames frames = frames_of(current);
        if (frames.empty()) frames = overflow_frames(current);
        if (!frames.empty()) focus = frames.front().first;
    }
    if (focus) {
        set_focus(*focus);
        ops.push_back(Op::Focus(*focus));
    }
    return order::visible_first(std::move(ops));
}

}  // namespace model
