// Displays: windows arriving on another display, displays that go, come back
// or are added, and the binding of workspaces to displays.

#include "core/model/internal.hpp"

#include <array>
#include <cmath>
#include <compare>
#include <tuple>

#include <fmt/format.h>

#include "core/order.hpp"

namespace model {

namespace {

std::string ws_texts(const std::vector<Ws>& list) {
    return text::join(list, ", ", [](Ws w) { return std::to_string(w); });
}

bool listed(const std::vector<Ws>& list, Ws w) { return std::find(list.begin(), list.end(), w) != list.end(); }

}  // namespace

// ---- windows arriving on a display --------------------------------------------

std::vector<Op> Model::moved_onto(WinId w, std::string_view key_view, std::string_view reason) {
    if (frozen) return {};
    const std::string key(key_view);
    const Ws* target = shown.get(key);
    if (!target) return {};
    const Ws t = *target;
    Win* win = windows.get(w);
    if (!win) return {};
    const Ws v = win->ws;
    const auto host = showing(v);
    if (!host || *host == key) return {};
    const std::string name = name_of(screens, key);

    if (win->floating) {
        // Full screen belongs to the workspace it was on, as for a tile.
        if (const WinId* z = zoomed.get(v); z && *z == w) unzoom(w);
        win = windows.get(w);
        // A floating window has no place in a tree, so changing its workspace is enough; the Clamp
        // is its one operation.
        win->ws = t;
        if (focused == w) {
            focus_screen(key);
            set_focus(w);
        }
        log.push_back(fmt::format("window {} (floating) is now on {} ({}): joins workspace {} where it is", w, name,
                                  reason, t));
        return {Op::Clamp(w)};
    }

    // Noted before the window is taken out of its tree, and acted on after it belongs to t, so
    // that the focus is set on the new display and workspace.
    const bool was_focused = focused == w;
    if (const WinId* z = zoomed.get(v); z && *z == w) unzoom(w);
    take_out(v, w);
    // The window is already on the other display, so a refusal by place doesn't send it back:
    // force_into follows and both texts go to the log.
    Verdict placed = place(t, w, false);
    std::string why = placed.placed ? placed.text
                                    : fmt::format("{}; {}", placed.text, force_into(t, w, "it moved here"));
    windows.get(w)->ws = t;
    // The window may be remembered as the last focus of the workspace it left. Such an entry would
    // point to a window that lives elsewhere.
    last_focus.erase_if([&](Ws, WinId x) { return x == w; });
    log.push_back(fmt::format("window {} is now on {} ({}): adopted onto workspace {}: {}", w, name, reason, t, why));
    // The old workspace is tidied once the window is out of it, and the new one is settled after
    // that. The Focus goes last, behind the operations of both workspaces.
    std::vector<Op> ops = tidy_ws(v);
    if (was_focused) {
        focus_screen(key);
        set_focus(w);
    }
    append(ops, settle_with(t, w, SettleMode::Flow));
    if (was_focused) ops.push_back(Op::Focus(w));
    return ops;
}

// Two passes over workspaces 1 to 9: first one that is neither busy nor holds windows, then one
// that is just not busy. With 1 shown, 2 taken and windows on 3, the answer is 4; if 4 to 9 hold
// windows too, it is 3. Nothing is returned when all nine are busy.
std::optional<Ws> Model::lowest_free(const std::vector<Ws>& taken) const {
    std::array<bool, 10> busy{};  // shown somewhere, or taken in this pass
    // Indexed by workspace number, with slot 0 left out of the search. The tests against 9 keep
    // higher numbers from writing past the array.
    std::array<bool, 10> holds{};
    for (const auto& [key, ws] : shown)
        if (ws <= 9) busy[ws] = true;
    for (Ws ws : taken)
        if (ws <= 9) busy[ws] = true;
    for (const auto& [id, win] : windows)
        if (win.ws <= 9) holds[win.ws] = true;
    for (Ws n = 1; n <= 9; ++n)
        if (!busy[n] && !holds[n]) return n;
    for (Ws n = 1; n <= 9; ++n)
        if (!busy[n]) return n;
    return std::nullopt;
}

// Displays that show no workspace are left out, so the result can be shorter than screens. The
// count covers the windows in the tree, not floating ones.
std::vector<ScreenRow> Model::per_screen() const {
    std::vector<ScreenRow> rows_out;
    for (const Screen& s : screens) {
        const Ws* ws = shown.get(s.key);
        if (!ws) continue;
        const Tree* t = trees.get(*ws);
        rows_out.push_back(ScreenRow{s, *ws, t ? t->wins().size() : 0});
    }
    return rows_out;
}

// ---- display set changes --------------------------------------------------------

std::vector<Screen> usable_screens(std::vector<Screen> list, std::vector<std::string>& log) {
    std::erase_if(list, [&](const Screen& s) {
        if (usable(s.frame) && s.frame.w > 0 && s.frame.h > 0) return false;
        log.push_back(fmt::format("debug display {}: frame {} is not usable: display ignored", s.key,
                                  rect_text(s.frame)));
        return true;
    });
    for (Screen& s : list) {
        // Unlike the full frame, a visible frame may have zero width or height and still be kept.
        if (usable(s.visible) && s.visible.w >= 0 && s.visible.h >= 0) continue;
        log.push_back(fmt::format("debug display {}: visible frame {} is not usable: the whole frame is used", s.key,
                                  rect_text(s.visible)));
        s.visible = s.frame;
    }
    return list;
}

// The display that takes over workspaces when another goes: a built-in one first, then the main
// one, then the first in the list. It is an empty string when there are no displays.
std::string Model::fallback_key() const {
    for (const Screen& s : screens)
        if (s.builtin) return s.key;
    if (has_screen(screens, main_key)) return main_key;
    return screens.empty() ? std::string() : screens.front().key;
}

// Takes over a new set of displays. The order of steps matters: displays that went give up their
// workspaces, returning ones take theirs back, blank ones are filled, the configured binding has
// the last word, and the focus and operations are derived from the outcome. An empty list changes
// nothing.
std::vector<Op> Model::set_screens(std::vector<Screen> list) {
    if (list.empty()) return {};
    if (frozen) {
        log.push_back(fmt::format("display change while frozen ({}): applied by the reconcile", *frozen));
        return {};
    }
    list = usable_screens(std::move(list), log);
    if (list.empty()) return {};
    list = unique_keys(std::move(list));
    // The main display is the first of the list as it was passed in, so its key must be read
    // before ordered rearranges the list.
    std::string new_main = list.front().key;
    list = ordered(unique_keys(std::move(list)));
    if (list == screens && new_main == main_key) return {};

    // True when the displays, their order, their frames and the main one are as before, so that
    // something else, such as a visible frame, has changed. The workspaces then stay where they
    // are and are just settled again.
    const bool same = new_main == main_key && list.size() == screens.size() &&
                      std::equal(list.begin(), list.end(), screens.begin(), [](const Screen& a, const Screen& b) {
                          return a.key == b.key && a.frame == b.frame;
                      });
    std::vector<std::string> old_keys;
    for (const Screen& s : screens) old_keys.push_back(s.key);
    // A copy from before any reassignment; it tells further down whether a floating window's
    // display already showed its workspace.
    const auto old_shown = shown;

    for (const Screen& s : list) {
        auto old = std::find_if(screens.begin(), screens.end(), [&](const Screen& o) { return o.key == s.key; });
        if (old == screens.end() || old->visible == s.visible) continue;
        if (peek_top.erase(s.key))
            log.push_back(fmt::format(
                "overflow peek: {}'s visible frame changed; the row's lowest top is learned again", s.name));
    }
    peek_top.erase_if([&](const std::string& key, double) { return !has_screen(list, key); });
    // A display that went starts afresh when it comes back.
    first_shown.erase_if([&](const std::string& key, Ws) { return !has_screen(list, key); });
    screens = std::move(list);
    main_key = std::move(new_main);

    // Computed after screens is replaced, as the value can depend on the displays.
    if (const auto tile = min_tile_in_force(); tile != min_tile) {
        min_tile = tile;
        log.push_back(fmt::format("{} (screen changed)", min_tile_line()));
    }

    if (same) {
        std::vector<Op> ops;
        for (const Screen& s : screens) {
            const Ws* shows = shown.get(s.key);
            if (!shows) continue;
            const Ws ws = *shows;
            append(ops, settle_with(ws, std::nullopt, SettleMode::NoFlow));
            for (WinId f : floats_on(ws)) ops.push_back(Op::Clamp(f));
        }
        return ops;
    }

    std::vector<std::string> gone;
    for (const std::string& key : old_keys)
        if (!has_screen(screens, key)) gone.push_back(key);
    std::vector<std::string> added;
    for (const Screen& s : screens)
        if (std::find(old_keys.begin(), old_keys.end(), s.key) == old_keys.end()) added.push_back(s.key);
    // Chosen from the new set, so workspaces are not handed to a display that has just gone.
    const std::string fallback = fallback_key();
    std::vector<std::string> lines;

    for (const std::string& g : gone) {
        std::optional<Ws> was;
        if (const Ws* shows = shown.get(g)) {
            was = *shows;
            shown.erase(g);
            // Remembered so that replug can show the same workspace when this display returns.
            was_showing.insert_or_assign(g, *was);
        }
        return_to.erase(g);
        std::vector<Ws> moving;
        for (Ws n = 1; n <= 9; ++n) {
            const std::string* h = home.get(n);
            // A workspace goes with display g if g is its home, or if g showed it and it has no
            // home on a connected display. One that g merely hosted for a connected display keeps
            // that home.
            if (!((h && *h == g) || (was == n && (!h || !has_screen(screens, *h))))) continue;
            // A display that stays shows it now: its old home is stale, and
            // taking it away would change what that display shows on replug.
            if (const auto host = showing(n); host && has_screen(screens, *host)) {
                home.insert_or_assign(n, *host);
                continue;
            }
            moving.push_back(n);
        }
        for (Ws n : moving) {
            home.insert_or_assign(n, fallback);
            // An earlier entry is kept. If workspace 3 moved from display A to B and B then goes
            // too, 3 is still recorded as coming from A and returns there.
            if (!displaced_ws.contains(n)) displaced_ws.insert_or_assign(n, g);
        }
        lines.push_back(fmt::format("screen {} gone: workspace(s) {} moved to {} (parked; fitted at app minimums when "
                                    "shown)",
                                    g, moving.empty() ? std::string("-") : ws_texts(moving),
                                    name_of(screens, fallback)));
    }

    // Runs after the loop over the displays that went, so a display returning in the same change
    // finds their workspaces already released.
    for (const std::string& k : added) replug(k, lines);

    // A display without a workspace gets the lowest free one it may show; one
    // that screen_workspaces names gets its own from the binding. Each line
    // says what the display shows once the binding is done.
    std::vector<std::string> given;
    for (const Screen& s : screens) {
        if (shown.contains(s.key)) continue;
        if (const auto own = owned_by(s.key); own && !own->empty()) {
            given.push_back(s.key);
            continue;
        }
        auto w = lowest_free({});
        // All nine can be in use; the display then stays without a workspace.
        if (!w) continue;
        // Where it may show none, it keeps the lowest, as the binding would leave it.
        if (!may_show(*w, s.key)) w = pick_for(s.key, *w).value_or(*w);
        shown.insert_or_assign(s.key, *w);
        // A home on a connected display is left alone; showing a workspace here for want of a
        // better one doesn't move it for good.
        if (const std::string* h = home.get(*w); !h || !has_screen(screens, *h)) home.insert_or_assign(*w, s.key);
        given.push_back(s.key);
    }

    bind_screens();
    for (const std::string& key : given)
        if (const Ws* w = shown.get(key))
            lines.push_back(fmt::format("screen {} added: shows workspace {}", name_of(screens, key), *w));
    if (ws_shown && !shown.contains(ws_shown->first)) ws_shown.reset();

    bool focus_went = false;
    // The focused display still shows something, perhaps another workspace than before. The focus
    // is dropped if its window is not on that workspace, so that focused and current agree.
    if (const Ws* shows = shown.get(focused_screen)) {
        current = *shows;
        if (focused) {
            const Win* win = windows.get(*focused);
            if (!win || win->ws != current) focused.reset();
        }
    } else {
        focus_went = true;
        // The fallback display, or, should it show nothing, the first that
        // shows a workspace: the current workspace must stay on a display.
        std::string to = fallback;
        if (!shown.contains(to)) {
            for (const Screen& s : screens)
                if (shown.contains(s.key)) {
                    to = s.key;
                    break;
                }
        }
        focused_screen = to;
        if (const Ws* shows = shown.get(to)) current = *shows;
        focused.reset();
        // The remembered window may have closed or moved since, so it is checked before it gets
        // the focus.
        if (const WinId* last = last_focus.get(current)) {
            if (const Win* win = windows.get(*last); win && win->ws == current) focused = *last;
        }
        lines.push_back(fmt::format("focus: the focused screen went; now {} ({})", name_of(screens, to),
                                    focused ? fmt::format("window {}", *focused) : std::string("no window")));
    }
    for (std::string& line : lines) log.push_back(std::move(line));

    std::vector<Op> ops;
    // Windows whose workspace ended up hidden are parked, tiled or not. Visible tiles get their
    // operations from settle_with below, so just the floating ones need handling here.
    for (const auto& [id, win] : windows) {
        const auto on = showing(win.ws);
        if (!on) {
            ops.push_back(Op::Park(id));
        } else if (win.floating) {
            const Ws* before = old_shown.get(*on);
            // The workspace was on this same display before, so the window is just clamped. If it
            // is newly shown here, a Park and an Unpark are sent instead.
            if (before && *before == win.ws) {
                ops.push_back(Op::Clamp(id));
            } else {
                ops.push_back(Op::Park(id));
                ops.push_back(Op::Unpark(id));
            }
        }
    }
    for (const Screen& s : screens) {
        const Ws* shows = shown.get(s.key);
        if (!shows) continue;
        const Ws ws = *shows;
        append(ops, settle_with(ws, std::nullopt, SettleMode::NoFlow));
    }
    // An explicit Focus is needed when the focused display went, since the focus then moved to
    // another window.
    if (focus_went && focused) ops.push_back(Op::Focus(*focused));

    std::vector<std::string> per;
    for (const ScreenRow& row : per_screen()) per.push_back(fmt::format("{} {}", row.screen.name, row.ws));
    log.push_back(fmt::format("screens changed: {} (focused: {})", text::join(per, ", "),
                              name_of(screens, focused_screen)));
    return order::visible_first(std::move(ops));
}

std::vector<Ws> Model::replug_ws(std::string_view key) const {
    std::vector<Ws> out;
    for (const auto& [ws, from] : displaced_ws)
        if (from == key) out.push_back(ws);
    return out;
}

// Each entry is the window, the workspace it flowed from and the one it flowed to, for the windows
// that left one of the given workspaces. The copy lets replug erase from displaced while it walks
// the list.
std::vector<std::tuple<WinId, Ws, Ws>> Model::replug_wins(const std::vector<Ws>& wss) const {
    std::vector<std::tuple<WinId, Ws, Ws>> out;
    for (const auto& [w, moves] : displaced)
        if (listed(wss, moves.first)) out.emplace_back(w, moves.first, moves.second);
    return out;
}

// Undoes what the loss of this display caused: its workspaces get their home back, it shows a
// fitting one again, and windows that had flowed off those workspaces are returned. A display with
// nothing recorded is left without a workspace, and set_screens fills it afterwards.
void Model::replug(const std::string& key, std::vector<std::string>& lines) {
    const std::vector<Ws> back = replug_ws(key);
    for (Ws n : back) {
        displaced_ws.erase(n);
        home.insert_or_assign(n, key);
    }
    std::optional<Ws> before;
    if (const Ws* p = was_showing.get(key)) {
        before = *p;
        was_showing.erase(key);
    }
    // What it showed when it went, when nothing shows that now, comes back
    // with it: a workspace it switched to, one it hosted for a display that
    // is still away, or one whose home is another display. A round trip must
    // not change what it shows.
    const bool hosted = before && displaced_ws.contains(*before);
    if (before && !listed(back, *before) && !showing(*before)) {
        if (hosted) home.insert_or_assign(*before, key);
        shown.insert_or_assign(key, *before);
        lines.push_back(fmt::format("screen {} back: shows workspace {} again", name_of(screens, key), *before));
    } else if (!back.empty()) {
        // The workspace it showed before is preferred if it is among those returning, else the
        // first of them.
        const Ws w = before && listed(back, *before) ? *before : back.front();
        // Another display shows w at the moment and has to give it up, as a workspace may be on
        // one display at a time. If A returns with 2, which B shows while return_to holds 1 for B,
        // then B goes back to 1 and A shows 2.
        if (const auto host = showing(w)) {
            std::optional<Ws> own;
            if (const Ws* r = return_to.get(*host)) {
                own = *r;
                return_to.erase(*host);
            }
            std::optional<Ws> next;
            // The host's earlier workspace is of no use if it is visible somewhere or is itself
            // one of those returning. The lowest free one outside the returning set is taken then.
            if (own && !showing(*own) && !listed(back, *own)) {
                next = own;
            } else {
                next = lowest_free(back);
            }
            if (next) {
                shown.insert_or_assign(*host, *next);
                lines.push_back(fmt::format("replug: {} shows workspace {} again", name_of(screens, *host), *next));
            } else if (const auto other = lowest_free({w})) {
                // Keeping w there too would show one workspace on two
                // displays: the host takes one of the others instead.
                shown.insert_or_assign(*host, *other);
                lines.push_back(fmt::format("replug: {} shows workspace {} instead: workspace {} went back to {}",
                                            name_of(screens, *host), *other, w, name_of(screens, key)));
            } else {
                // With nothing left for the host it goes blank, and the focus must not stay on a
                // display without a workspace, so it follows w.
                shown.erase(*host);
                const bool had_focus = focused_screen == *host;
                if (had_focus) focused_screen = key;
                lines.push_back(fmt::format("replug: {} shows no workspace: workspace {} went back to {} and no other "
                                            "workspace is free{}",
                                            name_of(screens, *host), w, name_of(screens, key),
                                            had_focus ? "; the focus goes with it" : ""));
            }
        }
        shown.insert_or_assign(key, w);
        lines.push_back(fmt::format("screen {} back: workspace(s) {} returned, showing {}", name_of(screens, key),
                                    ws_texts(back), w));
    }

    for (const auto& [w, from, to] : replug_wins(back)) {
        // The record is used up whether or not the window is moved. A window that has closed,
        // floated or gone to another workspace since stays as it is.
        displaced.erase(w);
        const Win* win = windows.get(w);
        if (!win || win->ws != to || win->floating) continue;
        take_out(to, w);
        // Three attempts of growing force: a plain place, then a rearrangement, then force_into.
        // By the end the window belongs to its old workspace, so its ws is set without a further
        // test.
        Verdict placed = place(from, w, false);
        std::string why;
        if (placed.placed) {
            why = placed.text;
        } else if (auto r = rearrange(from, w)) {
            why = fmt::format("{}; {}", placed.text, *r);
        } else {
            why = fmt::format("{}; {}", placed.text, force_into(from, w, "put back on replug"));
        }
        windows.get(w)->ws = from;
        lines.push_back(
            fmt::format("replug: window {} back on workspace {} (it had flowed to {}): {}", w, from, to, why));
        moved.push_back(lost::Moved{key, short_name(w), w, std::nullopt, to});
    }
}

// ---- display binding ------------------------------------------------------------

void Model::bind_screens() {
    if (screen_workspaces.empty()) return;
    std::vector<std::string> keys;
    std::vector<std::string> lowered;
    for (const Screen& s : screens) {
        keys.push_back(s.key);
        lowered.push_back(lower_full(s.name));
    }

    // This loop just warns. A pattern matches any display whose name contains it, ignoring case,
    // so one pattern can hit several displays, and the warning names the first match as the owner.
    for (const auto& [pattern, list] : screen_workspaces) {
        const std::string p = lower_full(pattern);
        std::size_t count = 0;
        std::optional<std::size_t> first;
        for (std::size_t i = 0; i < lowered.size(); ++i) {
            if (lowered[i].find(p) == std::string::npos) continue;
            ++count;
            if (!first) first = i;
        }
        if (count > 1)
            log.push_back(fmt::format("WARNING: screen_workspaces: \"{}\" matches {} displays; {} owns workspace {}",
                                      pattern, count, screens[*first].name, ws_texts(list)));
    }

    auto holds_windows = [&](Ws w) {
        return std::any_of(windows.begin(), windows.end(), [&](const auto& kv) { return kv.second.ws == w; });
    };
    for (const std::string& d : keys) {
        const auto own = owned_by(d);
        // An entry without workspaces binds nothing.
        if (!own || own->empty()) continue;
        for (Ws w : *own) {
            home.insert_or_assign(w, d);
            // The configured home replaces any pending return, so a display coming back later
            // doesn't claim this workspace.
            displaced_ws.erase(w);
        }
        std::optional<Ws> v;
        if (const Ws* shows = shown.get(d)) v = *shows;
        // What the display shows is kept if it owns it. A display owning 4 and 5 stays on 5, but
        // one showing 1 switches to 4.
        const Ws t = v && listed(*own, *v) ? *v : own->front();
        const std::string d_name = name_of(screens, d);

        bool focus_here = false;
        if (const auto e = showing(t); e && *e != d) {
            // The replacement for the display that loses t is sought in three steps: a hidden
            // workspace without windows, then the one that d is giving up, then whatever pick_for
            // finds. If d leaves 1 for 4 and each hidden workspace has windows, the other display
            // gets 1, provided it may show it.
            std::optional<Ws> r;
            for (Ws w = 1; w <= 9 && !r; ++w)
                if (w != t && !showing(w) && may_show(w, *e) && !holds_windows(w)) r = w;
            if (!r && v && may_show(*v, *e)) r = v;
            if (!r) r = pick_for(*e, t);
            if (r) {
                shown.insert_or_assign(*e, *r);
                const std::string* h = home.get(*r);
                if (!h || std::find(keys.begin(), keys.end(), *h) == keys.end()) home.insert_or_assign(*r, *e);
            } else {
                // It may show no other workspace, and t is not its to keep:
                // it shows none rather than t twice.
                shown.erase(*e);
                focus_here = focused_screen == *e;
            }
            log.push_back(fmt::format("screen_workspaces: workspace {} belongs to {}: {} shows {} instead", t, d_name,
                                      name_of(screens, *e), r ? std::to_string(*r) : std::string("-")));
        }

        const std::string steady = fmt::format("screen_workspaces: {} shows", d_name);
        // If nothing changed and the log already holds such a line for this display, it is not
        // written again; otherwise each display change would repeat it.
        const bool told = v == t && std::any_of(log.begin(), log.end(), [&](const std::string& line) {
                              return line.starts_with(steady);
                          });
        if (!told) log.push_back(fmt::format("screen_workspaces: {} shows workspace {} (config)", d_name, t));
        shown.insert_or_assign(d, t);
        // Done after shown is updated, so the focus lands on d when it already shows t.
        if (focus_here) focus_screen(d);
    }

    // Second pass, for displays without an entry. It runs after the owners have settled, so
    // showing() already reflects their choices. If no replacement is found, the display keeps what
    // it shows.
    for (const std::string& f : keys) {
        if (owned_by(f)) continue;
        const Ws* shows = shown.get(f);
        if (!shows) continue;
        const Ws v = *shows;
        if (may_show(v, f)) continue;
        const auto r = pick_for(f, v);
        if (!r) continue;
        shown.insert_or_assign(f, *r);
        log.push_back(fmt::format("screen_workspaces: workspace {} belongs to another display: {} shows {}", v,
                                  name_of(screens, f), *r));
    }

    // The swaps above may have changed what the focused display shows, so current is read again
    // and a focused window on another workspace loses the focus.
    if (const Ws* shows = shown.get(focused_screen)) current = *shows;
    if (focused) {
        const Win* win = windows.get(*focused);
        if (!win || win->ws != current) focused.reset();
    }
}

// Finds a workspace that the display may show, that is hidden and is not avoid. Its first_shown
// entry is preferred, then the lowest without windows, then the lowest of all. If 2 holds windows
// and 3 doesn't, 3 wins although 2 is lower.
std::optional<Ws> Model::pick_for(std::string_view key, Ws avoid) const {
    auto open = [&](Ws w) { return w != avoid && !showing(w) && may_show(w, key); };
    if (const Ws* first = first_shown.get(std::string(key)); first && open(*first)) return *first;
    std::array<bool, 10> holds{};
    for (const auto& [id, win] : windows)
        if (win.ws <= 9) holds[win.ws] = true;
    for (Ws w = 1; w <= 9; ++w)
        if (!holds[w] && open(w)) return w;
    for (Ws w = 1; w <= 9; ++w)
        if (open(w)) return w;
    return std::nullopt;
}

// Tells which display a window's frame now belongs to, or nothing if it is still the one showing
// its workspace. The model is not changed here; the result is the key of the display that should
// adopt the window.
std::optional<std::string> Model::adopt_target(WinId w, Rect frame, std::optional<Rect> before) const {
    if (frozen || !on_screen(w) || !usable(frame)) return std::nullopt;
    // An unusable earlier frame counts as none, so the test for a small shift is left out and the
    // new frame alone decides.
    if (before && !usable(*before)) before.reset();
    if (before) {
        // A shift of up to 4.0 is not taken as a move, so a window that straddles two displays
        // doesn't change workspace over a slight nudge.
        if (before->off_by(frame) <= 4.0) return std::nullopt;
    }
    const Screen* best = nullptr;
    double best_area = 0;
    for (const Screen& s : screens) {
        const std::optional<Rect> shared = s.frame.intersection(frame);
        if (!shared) continue;
        // The display with the largest shared area wins. A window 1000 wide and 800 high with 300
        // of its width on the left display and 700 on the right shares 240000 and 560000, so the
        // right one is chosen.
        const double area = shared->w * shared->h;
        if (!best) {
            best = &s;
            best_area = area;
            continue;
        }
        // A total order over doubles, so that larger, equal and smaller cover each pair of areas.
        const auto cmp = std::strong_order(area, best_area);
        if (cmp > 0) {
            best = &s;
            best_area = area;
        } else if (cmp == 0) {
            // Equal areas: the display holding the centre, else the later one.
            if (!best->frame.holds(frame) || s.frame.holds(frame)) best = &s;
        }
    }
    // The frame overlaps no display, so the choice is left to layout::holding, which may also find
    // none.
    if (!best) best = layout::holding(screens, frame, &Screen::frame);
    if (!best) return std::nullopt;
    const Screen* own = screen_of_ws(windows.at(w).ws);
    // If no display shows the window's workspace there is nothing to compare with, and the best
    // display is returned.
    if (own && own->key == best->key) return std::nullopt;
    return best->key;
}

// Asks whether a list describes the displays already in force: the same keys in the same order,
// the same main display and exactly equal frames. Visible frames and names are not compared, so a
// change in those alone still gives true. An empty list gives false.
bool Model::same_arrangement(std::vector<Screen> list) const {
    list = unique_keys(std::move(list));
    // The main display is the front of the list as passed in, so this test has to come before
    // ordered rearranges it.
    if (list.empty() || list.front().key != main_key) return false;
    list = ordered(std::move(list));
    return list.size() == screens.size() &&
           std::equal(list.begin(), list.end(), screens.begin(), [](const Screen& a, const Screen& b) {
               return a.key == b.key && a.frame.x == b.frame.x && a.frame.y == b.frame.y && a.frame.w == b.frame.w &&
                      a.frame.h == b.frame.h;
           });
}

}  // namespace model
