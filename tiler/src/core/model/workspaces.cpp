// Workspaces and focus: showing workspaces, focus tracking, moving windows
// between workspaces, and directional focus.

#include "core/model/internal.hpp"

#include <fmt/format.h>

#include "core/order.hpp"

namespace model {

namespace {

std::size_t count_kind(const std::vector<Op>& ops, Op::Kind k) {
    return static_cast<std::size_t>(std::count_if(ops.begin(), ops.end(), [k](const Op& op) { return op.kind == k; }));
}

}  // namespace

// ---- showing workspaces -----------------------------------------------------

void Model::refocus(Ws ws, std::vector<Op>& ops) {
    // Both callers pass the workspace that is current, which matters because the fallback reads
    // the frames of `current`, not of ws. A focused window that still belongs to ws is kept. With
    // no such window and no frames, neither the focus nor ops changes.
    std::optional<WinId> pick;
    if (focused) {
        if (const Win* win = windows.get(*focused); win && win->ws == ws) pick = focused;
    }
    if (!pick) {
        const Frames frames = frames_of(current);
        if (!frames.empty()) pick = frames.front().first;
    }
    if (pick) {
        set_focus(*pick);
        ops.push_back(Op::Focus(*pick));
    }
}

// Picks a screen for ws and hands over to `show_on`, unless ws is already visible, in which case
// only the focus moves. The screen is looked for in order: the workspace's home or else the
// focused screen, a screen that owns ws, one default screen, then the first screen allowed to show
// it. The current workspace and numbers outside 1 to 9 return before any state changes.
std::vector<Op> Model::switch_to(Ws ws) {
    if (ws == current || ws < 1 || ws > 9) return {};
    ++seq;
    focus_stamp = seq;

    // A workspace is shown on one screen at a time, so a visible one is not pulled over to this
    // screen. Its last focused window is used only if it is still on ws, since it may have moved
    // since; otherwise the first frame is taken. An empty workspace still gets the screen focus
    // but yields no op.
    if (auto key = showing(ws)) {
        focus_screen(*key);
        follow_screen = *key;
        std::optional<WinId> pick;
        if (const WinId* last = last_focus.get(ws)) {
            if (const Win* win = windows.get(*last); win && win->ws == ws) pick = *last;
        }
        if (!pick) {
            Frames frames = frames_of(current);
            if (!frames.empty()) pick = frames.front().first;
        }
        log.push_back(fmt::format("workspace {} is visible on {}: focus moved there", ws, name_of(screens, *key)));
        if (!pick) return {};
        set_focus(*pick);
        return {Op::Focus(*pick)};
    }

    // The home screen counts only while `shown` has an entry for it, so a home on a display that
    // is gone falls back to the focused screen.
    std::string start = focused_screen;
    if (const std::string* h = home.get(ws); h && shown.contains(*h)) start = *h;
    std::optional<std::string> chosen;
    if (may_show(ws, start)) chosen = start;
    if (!chosen) {
        for (const Screen& s : screens) {
            auto owned = owned_by(s.key);
            if (owned && std::find(owned->begin(), owned->end(), ws) != owned->end()) {
                chosen = s.key;
                break;
            }
        }
    }
    // One default is settled on before asking whether it may show ws: the first builtin screen,
    // else the main one, else the first in the list. If that one is refused, the loop after this
    // asks the screens in turn.
    if (!chosen && !screens.empty()) {
        const Screen* fallback = nullptr;
        for (const Screen& s : screens)
            if (s.builtin) {
                fallback = &s;
                break;
            }
        if (!fallback)
            for (const Screen& s : screens)
                if (s.key == main_key) {
                    fallback = &s;
                    break;
                }
        if (!fallback) fallback = &screens.front();
        if (may_show(ws, fallback->key)) chosen = fallback->key;
    }
    if (!chosen) {
        for (const Screen& s : screens)
            if (may_show(ws, s.key)) {
                chosen = s.key;
                break;
            }
    }
    // When no screen is allowed to show ws, it is shown on `start` all the same, so the key press
    // is not lost.
    const std::string key = chosen.value_or(start);
    // The screen focus has to move before `show_on`, which compares key with `focused_screen` to
    // decide whether to update the current workspace and the focused window as well.
    if (key != focused_screen) {
        focus_screen(key);
        follow_screen = key;
    }
    return show_on(key, ws, true);
}

// Replaces the workspace on one screen: parks the old windows, updates the maps, settles ws, then
// restores the focus if this screen has it. Returns no ops when the screen shows nothing known or
// ws is already visible anywhere, which keeps a workspace from being on two screens. With
// `record_home` false the workspace keeps its earlier home, as `carry` and `edge_focus` want for a
// passing visit.
std::vector<Op> Model::show_on(std::string_view key_view, Ws ws, bool record_home) {
    const std::string key(key_view);
    const Ws* shows = shown.get(key);
    if (!shows) return {};
    // Copied by value, because the pointer leads into `shown`, whose entry for this screen is
    // overwritten below while the old number is still needed for the log.
    const Ws old = *shows;
    if (old == ws || showing(ws)) return {};
    const bool was_focused = key == focused_screen;

    std::vector<Op> ops;
    for (const auto& [id, win] : windows)
        if (win.ws == old) ops.push_back(Op::Park(id));

    // Remembers what to return to after displaced workspaces. If a screen showing 2 gets displaced
    // workspace 7, 2 is stored; going on from 7 to displaced 8 leaves 2 in place, as 7 is itself
    // displaced. Showing 3, which is not displaced, drops the entry.
    if (displaced_ws.contains(ws)) {
        if (!displaced_ws.contains(old) && !return_to.contains(key)) return_to.insert_or_assign(key, old);
    } else {
        return_to.erase(key);
    }
    shown.insert_or_assign(key, ws);
    if (!first_shown.contains(key)) first_shown.insert_or_assign(key, ws);
    if (record_home) home.insert_or_assign(ws, key);

    // Only floating windows are brought back here; the tiled ones are left to the settle below.
    for (const auto& [id, win] : windows)
        if (win.ws == ws && win.floating) ops.push_back(Op::Unpark(id));

    if (was_focused) {
        current = ws;
        // The focus is assigned directly instead of through `set_focus`. When `refocus` later
        // confirms the same window, `set_focus` sees no change and leaves the window's `seq`
        // alone, so merely showing a workspace again does not count as a new use of it.
        focused.reset();
        if (const WinId* last = last_focus.get(ws)) {
            if (const Win* win = windows.get(*last); win && win->ws == ws) focused = *last;
        }
        // The overflow row is switched to whichever state has the remembered window on screen:
        // shown if the window is in the row, hidden if the overflow is what parks it. Otherwise
        // the focus could land on a parked window.
        if (focused) {
            if (const auto* row = rows.get(ws); row && has(*row, *focused)) {
                rows_shown.insert(ws);
            } else if (has(parked_by_overflow(ws), *focused)) {
                rows_shown.erase(ws);
            }
        }
    }

    append(ops, settle_with(ws, std::nullopt, SettleMode::KnownMayFlow));

    // Runs after the settle, which may have sent the remembered window to another workspace;
    // `refocus` then notices the mismatch and takes the first frame.
    if (was_focused) refocus(ws, ops);

    const Tree* t = trees.get(ws);
    const std::size_t tiles = t ? t->wins().size() : 0;
    const std::string suffix = screens.size() >= 2 ? fmt::format(" on {}", name_of(screens, key)) : std::string();
    log.push_back(fmt::format("workspace {} -> {}{}: {} parked, {} float(s) back, {} tile(s)", old, ws, suffix,
                              count_kind(ops, Op::Kind::Park), count_kind(ops, Op::Kind::Unpark), tiles));
    return order::visible_first(std::move(ops));
}

// Moves w from the current workspace to ws and shows ws on the focused screen. It tries the given
// edge first, then an ordinary placement, then a forced one, and the log line strings together the
// outcome of each attempt.
std::vector<Op> Model::carry(WinId w, Ws ws, Edge side) {
    take_out(current, w);
    std::string line;
    Verdict edge = edge_insert(ws, w, side);
    if (edge.placed) {
        line = edge.text;
    } else {
        Verdict placed = place(ws, w, false);
        if (placed.placed) {
            line = fmt::format("{}; {}", edge.text, placed.text);
        } else {
            line = fmt::format("{}; {}; {}", edge.text, placed.text, force_into(ws, w, "it is the focused window"));
        }
    }
    log.push_back(std::move(line));
    // This and the `last_focus` entry must be set before `show_on`. With the old number still on
    // it, w would be parked along with the workspace being left, and the focus would not be
    // restored to it.
    if (Win* win = windows.get(w)) win->ws = ws;
    last_focus.erase_if([&](Ws, WinId v) { return v == w; });
    last_focus.insert_or_assign(ws, w);
    const std::string key = focused_screen;
    std::vector<Op> ops = show_on(key, ws, false);
    ws_shown = std::pair<std::string, Ws>{key, ws};
    return ops;
}

// ---- focus tracking ---------------------------------------------------------

void Model::set_focus(std::optional<WinId> w) {
    if (!w) return;
    // The stamp advances even if the function then gives up, for instance for a window on a hidden
    // workspace. `move_to` compares it with `os_stamp` to tell whether the program or the system
    // spoke last about the focus.
    ++seq;
    focus_stamp = seq;
    // A window on another visible workspace takes the screen focus along first, so that its
    // workspace is the current one by the check below. For a hidden workspace nothing moves, and
    // that check returns.
    if (const Win* win = windows.get(*w); win && win->ws != current) {
        if (auto key = showing(win->ws)) focus_screen(*key);
    }
    Win* win = windows.get(*w);
    if (!win || win->ws != current) return;
    // `seq` orders windows by use, and `rearrange` tries the most recently used first after its
    // leading candidate. Focusing the same window again is not a new use.
    if (focused != w) {
        ++seq;
        win->seq = seq;
    }
    focused = w;
    last_focus.insert_or_assign(win->ws, *w);
}

std::vector<Op> Model::os_focused(std::optional<WinId> w) {
    // While frozen, only the latest report is kept, and `apply_frozen_focus` replays it.
    if (frozen) {
        frozen_focus = w;
        return {};
    }
    os_focus = w;
    if (!w) {
        fresh.clear();
        ++seq;
        os_stamp = seq;
        return {};
    }
    const bool was_fresh = fresh.contains(*w);
    fresh.clear();
    set_focus(*w);
    // Stamped after `set_focus`, so the system's report ranks as the newer one. From `seq` 10, a
    // change of focus sets `focus_stamp` to 11, the window's `seq` to 12 and `os_stamp` to 13; a
    // later `switch_to` sets `focus_stamp` to 14 and the program is ahead again.
    ++seq;
    os_stamp = seq;
    // The first report for a fresh window sets the focus but does not move the overflow row. The
    // flag was read before `fresh` was cleared, so it works once.
    if (was_fresh) return {};
    return row_follows_focus(*w);
}

std::vector<Op> Model::own_focus_echo(WinId w) {
    if (frozen) {
        // Nothing to follow at the wake either; the focus goes back all the same.
        frozen_focus.reset();
    } else {
        // Known as macOS's focus, but not newer than the program's own: a key
        // still acts on the window the program focused.
        os_focus = w;
        fresh.clear();
    }
    if (!focused || *focused == w) return {};
    const Win* kept = windows.get(*focused);
    // The focus is given back only to a window whose workspace is on a screen; asking for a parked
    // one would focus something out of sight.
    if (!kept || !showing(kept->ws)) return {};
    log.push_back(fmt::format("focus: window {} came forward late, answering a focus request sent before; focus given "
                              "back to window {}",
                              w, *focused));
    return {Op::Focus(*focused)};
}

std::string_view gesture_name(Gesture g) {
    switch (g) {
        case Gesture::CmdTab: return "cmd-tab";
        case Gesture::CmdGrave: return "cmd-`";
        case Gesture::DockClick: return "Dock click";
    }
    return "gesture";
}

// Must run once `frozen` is off, or `os_focused` would just store the report again. The outer
// optional says whether any report came, the inner one whether it named a window. A window that
// has gone in the meantime is replayed as a report of no window.
std::vector<Op> Model::apply_frozen_focus() {
    const std::optional<std::optional<WinId>> report = std::exchange(frozen_focus, std::nullopt);
    if (!report) return {};
    const std::optional<WinId> w = *report && windows.contains(**report) ? *report : std::nullopt;
    return os_focused(w);
}

// Decides whether a reported focus should be followed to its workspace. Visible windows just take
// the focus, floating ones on hidden workspaces are ignored, and for the rest the cause decides.
// `value` depends on the cause: after parking, nonzero asks for the top tile to be focused again;
// for a gesture, it is the gesture's number.
std::vector<Op> Model::focus_reported(std::optional<WinId> w, FocusCause cause, std::uint8_t value) {
    if (!w) return {};
    const Win* win = windows.get(*w);
    if (!win) return {};
    const Ws ws = win->ws;
    if (ws == current || showing(ws)) {
        flowed_new.erase(*w);
        set_focus(*w);
        return row_follows_focus(*w);
    }
    if (win->floating) return {};
    // Erasing makes this a one-time pass: a window recorded in `flowed_new` is followed even right
    // after the program's own move or parking, but a second such report is ignored like one for
    // any other window.
    const bool was_new = flowed_new.erase(*w) > 0;

    std::string suffix;
    switch (cause) {
    case FocusCause::OwnMove:
        if (!was_new) {
            log.push_back(fmt::format(
                "follow focus: window {} (workspace {}) focused while Vorlix was parking / switching; ignored", *w, ws));
            return {};
        }
        break;
    case FocusCause::AfterPark:
        if (!was_new) {
            std::string line = fmt::format(
                "follow focus: window {} (workspace {}): focus moved by macOS after parking; not followed", *w, ws);
            std::vector<Op> ops;
            Frames frames = frames_of(current);
            if (!frames.empty() && value != 0) {
                const WinId top = frames.front().first;
                set_focus(top);
                line += fmt::format("; re-focused window {} (top tile of workspace {})", top, current);
                ops.push_back(Op::Focus(top));
            }
            log.push_back(std::move(line));
            return ops;
        }
        break;
    case FocusCause::Gesture: {
        const std::string_view name =
            value <= static_cast<std::uint8_t>(Gesture::DockClick) ? gesture_name(static_cast<Gesture>(value))
                                                                   : std::string_view("gesture");
        suffix = fmt::format(" (user {} within {:.1f} s)", name, 1.0);
        break;
    }
    case FocusCause::Unexplained:
    default:
        break;
    }

    // Tries to place the window in the current workspace instead of going to its own. It leaves
    // its old tree first so that it is never in two. If no tile takes it here, it is put back, by
    // force if need be, and the code below follows it as usual.
    if (bring_here) {
        const Ws here = current;
        take_out(ws, *w);
        Verdict v = place(here, *w, false);
        if (v.placed) {
            log.push_back(v.text);
            Win& moved_win = windows.at(*w);
            moved_win.ws = here;
            moved_win.stamp = 0;
            last_focus.erase_if([&](Ws, WinId x) { return x == *w; });
            log.push_back(fmt::format("bring here: window {} from workspace {} -> workspace {}", *w, ws, here));
            set_focus(*w);
            std::vector<Op> ops = settle_with(here, *w, SettleMode::Flow);
            // The settle may flow the window on to another workspace, so its focus is requested
            // only if it stayed.
            if (const Win* after = windows.get(*w); after && after->ws == here) ops.push_back(Op::Focus(*w));
            return ops;
        }
        log.push_back(fmt::format("{}; bring_here falls back to follow", v.text));
        Verdict back = place(ws, *w, false);
        log.push_back(back.placed ? back.text : force_into(ws, *w, "back where it was"));
    }

    log.push_back(fmt::format("follow focus: window {} -> workspace {}{}", *w, ws, suffix));
    // Recorded before the switch so that `switch_to` picks this window, not the one last focused
    // there.
    last_focus.insert_or_assign(ws, *w);
    std::vector<Op> ops = switch_to(ws);
    if (const Win* after = windows.get(*w); after && after->ws == current) {
        set_focus(*w);
        // The switch may have queued a focus request of its own. All are dropped for a single one
        // naming the reported window, so two requests cannot compete.
        std::erase_if(ops, [](const Op& op) { return op.kind == Op::Kind::Focus; });
        ops.push_back(Op::Focus(*w));
        return order::visible_first(std::move(ops));
    }
    return ops;
}

// Settles which window a key acts on and returns the reason as text. Only the last case changes
// the focus; in the others the tracked window stands, either because it agrees with the live one
// or because the live one is missing, outdated, unmanaged or hidden.
std::string_view Model::focus_at_key(std::optional<WinId> live, std::optional<WinId> asked) {
    if (!live) return "tracked focus (AX gave no focused window)";
    if (live == focused) return "live focus (same as tracked)";
    // macOS has not come to the program's own request yet: the window it
    // still names is not one the user chose.
    if (asked && asked == focused) return "tracked focus (its focus request is on its way)";
    const Win* win = windows.get(*live);
    if (!win) return "tracked focus (the focused window is not managed)";
    if (!showing(win->ws)) return "tracked focus (the focused window is on a hidden workspace)";
    set_focus(*live);
    return "live focus (tracked focus was stale)";
}

// ---- moving a window to another workspace -----------------------------------

std::vector<Op> Model::move_to(Ws ws) {
    if (ws < 1 || ws > 9) return {};

    // If the system's focus is newer and lies on another visible workspace, the key acts there.
    // This has to come first, as it changes both `current` and `focused`, on which everything
    // below depends, including whether ws counts as already here.
    if (os_focus && focused != os_focus && os_stamp > focus_stamp) {
        const WinId o = *os_focus;
        if (const Win* win = windows.get(o); win && win->ws != current) {
            if (auto key = showing(win->ws)) {
                log.push_back(fmt::format("alt-shift-{}: the OS has window {} focused on {}: acting there", ws, o,
                                          name_of(screens, *key)));
                focus_screen(*key);
                set_focus(o);
            }
        }
    }

    if (ws == current) {
        if (screens.size() < 2) return {};
        if (!screen_workspaces.empty()) {
            log.push_back(fmt::format("alt-shift-{}: workspace {} is already here; screens not swapped "
                                      "(screen_workspaces binds workspaces to displays)",
                                      ws, ws));
            toasts.push_back(fmt::format("already on workspace {}", ws));
            return {};
        }
        return swap_screens(ws);
    }

    if (!focused) return {};
    const WinId w = *focused;
    const Win* found = windows.get(w);
    if (!found || found->ws != current) return {};
    const bool floating = found->floating;
    const Ws from = current;
    const std::optional<std::string> visible = showing(ws);

    log.push_back(fmt::format("move window {} ({}) from workspace {} to workspace {}{}", w,
                              floating ? "floating" : "tiled", from, ws,
                              visible ? fmt::format(" (visible on {})", name_of(screens, *visible)) : std::string()));
    // A floating window has no tile, so the trees are touched only for tiled ones. A failed
    // placement still ends in the target's tree by force; whatever is too much there flows on at
    // the settle below or when the workspace is next shown.
    if (!floating) {
        take_out(from, w);
        Verdict v = place(ws, w, false);
        if (v.placed) {
            log.push_back(v.text);
        } else {
            const std::string_view reason = visible
                                                ? "no tile fits; inserted anyway, the least recently used windows there flow"
                                                : "no tile fits; it flows on when shown";
            log.push_back(fmt::format("{}; {}", v.text, force_into(ws, w, reason)));
        }
    }
    windows.at(w).ws = ws;
    // The window is forgotten as the focus and as the last focus of any workspace, so that
    // returning to the one it left does not look for it there.
    focused.reset();
    last_focus.erase_if([&](Ws, WinId v) { return v == w; });

    std::vector<Op> ops;
    if (!visible) {
        ops.push_back(Op::Park(w));
    } else if (floating) {
        ops.push_back(Op::Park(w));
        ops.push_back(Op::Unpark(w));
    } else {
        append(ops, settle_with(ws, w, SettleMode::Flow));
    }
    append(ops, tidy_ws(from));

    // The focus stays on this screen when the window went out of sight, and goes along with it
    // when the target is visible.
    if (!visible) {
        Frames frames = frames_of(current);
        if (!frames.empty()) {
            set_focus(frames.front().first);
            ops.push_back(Op::Focus(frames.front().first));
        }
    } else {
        focus_screen(*visible);
        follow_screen = *visible;
        // The settle may have sent the window on to a hidden workspace: never
        // focus a parked window, take the first tile there instead.
        std::optional<WinId> pick;
        if (const Win* win = windows.get(w); win && win->ws == ws) {
            pick = w;
        } else if (Frames frames = frames_of(current); !frames.empty()) {
            pick = frames.front().first;
        }
        if (pick) {
            set_focus(*pick);
            ops.push_back(Op::Focus(*pick));
        }
    }
    return ops;
}

// Exchanges the workspaces of the focused screen and the next one in the list, wrapping round:
// with three screens, index 2 pairs with (2 + 1) % 3 = 0. ws must be the workspace on the focused
// screen, as it is when `move_to` calls. Both homes are updated too, so later switches bring each
// workspace up on its new screen.
std::vector<Op> Model::swap_screens(Ws ws) {
    const std::string here = focused_screen;
    std::size_t i = screens.size();
    for (std::size_t k = 0; k < screens.size(); ++k)
        if (screens[k].key == here) {
            i = k;
            break;
        }
    if (i == screens.size()) return {};
    const std::string other = screens[(i + 1) % screens.size()].key;
    const Ws* other_shows = shown.get(other);
    if (!other_shows || other == here) return {};
    const Ws other_ws = *other_shows;

    shown.insert_or_assign(here, other_ws);
    shown.insert_or_assign(other, ws);
    home.insert_or_assign(ws, other);
    home.insert_or_assign(other_ws, here);
    // Set directly because ws moves along with the focus: the current workspace is the same before
    // and after, and only its screen changes.
    focused_screen = other;
    follow_screen = other;

    std::vector<Op> ops;
    for (Ws side : {ws, other_ws})
        for (WinId f : floats_on(side)) {
            ops.push_back(Op::Park(f));
            ops.push_back(Op::Unpark(f));
        }
    append(ops, settle_with(ws, std::nullopt, SettleMode::KnownMayFlow));
    append(ops, settle_with(other_ws, std::nullopt, SettleMode::KnownMayFlow));

    refocus(ws, ops);
    log.push_back(fmt::format("alt-shift-{}: screens swapped: workspace {} -> {}, workspace {} -> {}", ws, ws,
                              name_of(screens, other), other_ws, name_of(screens, here)));
    toasts.push_back(fmt::format("workspace {} ⇄ {}", ws, other_ws));
    return ops;
}

// ---- directional focus ------------------------------------------------------

std::vector<Op> Model::focus_dir(Dir d) {
    ++seq;
    focus_stamp = seq;

    // Stays empty when the focused window floats or is on another workspace; the arrows then start
    // from the first tile.
    std::optional<WinId> tile;
    if (focused) {
        if (const Win* win = windows.get(*focused); win && win->ws == current && !win->floating) tile = focused;
    }

    if (const auto* row = rows.get(current); row && !row->empty()) {
        const bool row_shown = rows_shown.contains(current);
        // Down opens the overflow row only when there is nothing below to move to.
        if (d == Dir::Down && !row_shown) {
            if (!tile || !neighbour_of(*tile, Dir::Down)) return show_overflow();
        } else if (d == Dir::Up && row_shown) {
            // Up from a tile outside the row with a neighbour above is an ordinary move and falls
            // through. Otherwise the row is hidden, and the focus afterwards is the tile itself if
            // it is outside the row, or the tile above it if it is in the row, which may be none.
            const bool in_row = tile && has(*row, *tile);
            const std::optional<WinId> above = tile ? neighbour_of(*tile, Dir::Up) : std::nullopt;
            if (!(tile && !in_row && above)) {
                std::optional<WinId> after;
                if (tile && !in_row) {
                    after = tile;
                } else if (in_row) {
                    after = above;
                }
                return hide_overflow(after);
            }
        }
    }

    if (tile) {
        if (auto next = neighbour_of(*tile, d)) {
            set_focus(*next);
            return {Op::Focus(*next)};
        }
        // Up and down stop at the edge; only left and right go on to another screen or workspace.
        // The tile's middle height goes along to find a window facing it: y 100 and height 400
        // give 300.
        if (d == Dir::Down || d == Dir::Up) return {};
        std::optional<double> y;
        if (auto r = tile_of(*tile)) y = r->y + r->h / 2;
        return edge_focus(d, y);
    }
    Frames frames = frames_of(current);
    if (!frames.empty()) {
        set_focus(frames.front().first);
        return {Op::Focus(frames.front().first)};
    }
    if (d == Dir::Down || d == Dir::Up) return {};
    return edge_focus(d, std::nullopt);
}

// Carries the focus past the left or right edge, to the neighbouring screen if `beside` names one,
// else to the neighbouring workspace on this screen. With neither, only a log line and a toast
// result.
std::vector<Op> Model::edge_focus(Dir d, std::optional<double> y) {
    std::optional<Beside> b = beside(d);
    if (!b) return {};
    auto focused_scr = [&]() -> const Screen* {
        for (const Screen& s : screens)
            if (s.key == focused_screen) return &s;
        return screens.empty() ? nullptr : &screens.front();
    };

    if (b->screen) {
        const std::string k = *b->screen;
        std::optional<double> rel;
        // The height is carried over as a share, as screens differ in size: 300 on a screen from 0
        // with height 1000 is 0.3, which on one from 100 with height 500 gives 250. It must be
        // worked out before `focus_screen`, since `focused_scr` returns the destination
        // afterwards. The lower bound of 1 avoids dividing by zero.
        if (const Screen* src = focused_scr(); src && y) rel = (*y - src->visible.y) / std::max(src->visible.h, 1.0);
        focus_screen(k);
        follow_screen = k;
        std::optional<double> y2;
        if (const Screen* dst = focused_scr(); dst && rel) y2 = dst->visible.y + *rel * dst->visible.h;
        std::optional<WinId> pick = facing_pick(d, y2.has_value(), y2.value_or(0.0));
        const std::string label = name_of(screens, k);
        if (pick) {
            set_focus(*pick);
            log.push_back(fmt::format("focus {} at edge -> {} (workspace {}) window {}", b->side, label, current, *pick));
            return {Op::Focus(*pick)};
        }
        // On an empty screen no window is focused; keeping the old one would let the next key act
        // on a window of the screen just left.
        focused.reset();
        log.push_back(fmt::format("focus {} at edge -> {} (workspace {}, empty)", b->side, label, current));
        return {};
    }

    if (!b->ws) {
        const std::string text = fmt::format("already on workspace {}", current);
        log.push_back(fmt::format("focus {} at edge: {}; nothing changed (no wrap)", b->side, text));
        toasts.push_back(text);
        return {};
    }
    const Ws n = *b->ws;
    const std::string key = focused_screen;
    std::vector<Op> ops = show_on(key, n, false);
    ws_shown = std::pair<std::string, Ws>{key, n};
    std::optional<WinId> pick = facing_pick(d, y.has_value(), y.value_or(0.0));
    if (pick) {
        set_focus(*pick);
        bool had_focus = false;
        // `show_on` may already have queued a focus request for the window last used there. It is
        // redirected to the facing window instead of adding a second request that would contradict
        // it.
        for (Op& op : ops)
            if (op.kind == Op::Kind::Focus) {
                op.win = *pick;
                had_focus = true;
            }
        if (!had_focus) ops.push_back(Op::Focus(*pick));
        log.push_back(fmt::format("focus {} at edge -> workspace {} window {}", b->side, n, *pick));
    } else {
        log.push_back(fmt::format("focus {} at edge -> workspace {} (empty)", b->side, n));
    }
    return ops;
}

}  // namespace model
