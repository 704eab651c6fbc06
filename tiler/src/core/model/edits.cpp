// Keyboard tree edits: flipping a split, swapping windows, full screen,
// floating and tiling, learned sizes, rotating and resetting splits.

#include "core/model/internal.hpp"

#include <cmath>
#include <functional>
#include <tuple>

#include <fmt/format.h>

#include "core/gaps.hpp"
#include "core/resize.hpp"

namespace model {

namespace {

// Carries out the keyboard commands that reshape a workspace, along with the size limits learned
// for windows. Most commands work on the current workspace and its focused window: they build a
// changed tree, test it against the minimum sizes, and either store it and return the operations
// that lay it out or leave the layout alone and explain the refusal in a log line or toast.
// try_swap also ends a mouse drag, and note_clamp also serves hand resizes. The stored trees, the
// overflow rows and the full-screen, floating and learned-size records are state shared by all of
// them.
std::string_view orientation_word(bool stacked) { return stacked ? "stacked" : "side by side"; }

}  // namespace

// ---- flipping a split -------------------------------------------------------

std::string FlipRefusal::text(const std::function<std::string(WinId)>& name) const {
    // Builds one sentence from the refusal's numbers, such as "can't stack A and B: each would get
    // 300 high; A needs 400". A side without windows shows as a question mark.
    auto names = [&](const std::vector<WinId>& side) {
        return side.empty() ? std::string("?") : text::join(side, " + ", name);
    };
    const std::string a = names(first_wins), b = names(second_wins);
    const std::string verb =
        stacked ? fmt::format("stack {} and {}", a, b) : fmt::format("put {} and {} side by side", a, b);
    const std::string_view unit = stacked ? "high" : "wide";
    // Rounded before they are compared, so two sizes that would print alike are reported once as
    // "each" instead of as two equal numbers.
    const double first = std::round(first_gets), second = std::round(second_gets);
    const std::string sizes = std::fabs(first - second) < 1.0
                                  ? fmt::format("each would get {} {}", whole(first), unit)
                                  : fmt::format("{} would get {} and {} {} {}", a, whole(first), b, whole(second),
                                                unit);
    std::string reason;
    if (!culprit) {
        reason = "; a window wouldn't keep its minimum size";
    } else if (culprit_axis != stacked) {
        reason = fmt::format("; {} needs {} {}", name(*culprit), whole(culprit_min), culprit_axis ? "high" : "wide");
    } else {
        reason = fmt::format("; {} needs {}", name(*culprit), whole(culprit_min));
    }
    return fmt::format("can't {}: {}{}", verb, sizes, reason);
}

// Flips the split that directly holds the focused window, or failing that the nearest split above
// it that can flip. The refusal is always about the own split, even when the outer ones were tried
// too.
FlipResult Model::toggle_split() {
    const Ws ws = current;
    const Win* win = focused ? windows.get(*focused) : nullptr;
    if (!win || win->ws != ws || win->floating) {
        log.push_back("alt-t: no focused tile");
        return FlipErr{FlipErr::Text{"no focused tile"}};
    }
    const WinId w = *focused;
    // A window of the overflow row is not floating but holds no leaf, and its
    // workspace may have no tree at all: nothing to flip, and it is no tile.
    const Tree* stored = trees.get(ws);
    const std::optional<NodeId> leaf = stored ? leaf_holding(*stored, w) : std::nullopt;
    if (!leaf) {
        const bool in_row = has(overflow_of(ws), w);
        log.push_back(fmt::format("alt-t: window {} holds no tile on workspace {}{}; nothing to flip", w, ws,
                                  in_row ? " (it is in the overflow row)" : ""));
        return FlipErr{FlipErr::Text{"no tile, nothing to flip"}};
    }
    const Tree t = *stored;

    std::vector<std::pair<NodeId, bool>> chain;
    // Climbs from the leaf to the root, so the chain runs from the nearest split outward. The set
    // ends the climb if an id turns up twice.
    flat::Set<NodeId> seen;
    for (NodeId at = *leaf;;) {
        auto parent = place::parent_split(t, at);
        if (!parent || !seen.insert(parent->first)) break;
        chain.push_back(*parent);
        at = parent->first;
    }
    if (chain.empty()) {
        log.push_back(fmt::format("alt-t: window {} is the only tile on workspace {}; nothing to flip", w, ws));
        return FlipErr{FlipErr::Text{"one tile, nothing to flip"}};
    }

    const Sizes mins = mins_in(ws, t);
    const Sizes mx = maxs_in(t);
    const Rect area = area_of(ws);
    const double g = gap();
    const NodeId own = chain.front().first;
    const bool own_stacked = chain.front().second;
    const bool new_stacked = !own_stacked;

    // The refusal is worked out first, for the own split only.
    FlipRefusal refusal;
    refusal.stacked = true;
    Solved trial;
    std::vector<resize::Divider> divs;
    resize::walk(t, mins, mx, area, divs, g);
    auto div = std::find_if(divs.begin(), divs.end(), [&](const resize::Divider& d) { return d.split == own; });
    if (div != divs.end()) {
        // What the two sides would get after the flip, measured along the other axis. A
        // side-by-side split in a 1000x610 rectangle with a gap of 10 leaves 600 of height, so a
        // ratio of 0.5 gives each side 300.
        const double avail = std::max((div->stacked ? div->rect.w : div->rect.h) - g, 0.0);
        refusal.first_wins = div->first_wins;
        refusal.second_wins = div->second_wins;
        refusal.first_gets = div->ratio * avail;
        refusal.second_gets = avail - refusal.first_gets;
        refusal.stacked = !div->stacked;
        // Only the part below the split is solved, inside the rectangle it already has, as the
        // flip doesn't change the space around it. The whole tree is solved if that gave nothing.
        if (const Tree* sub = subtree(t, own))
            fit::solve_into(place::flipping(*sub, own), mins, mx, div->rect, trial, g);
    }
    if (trial.empty()) fit::solve_into(place::flipping(t, own), mins, mx, area, trial, g);
    refusal.culprit_axis = new_stacked;
    // Looks for the first window that would miss its minimum by more than half a point. Windows
    // without a recorded minimum can't be the culprit.
    for (const auto& [l, r] : trial) {
        if (!l.win) continue;
        auto it = mins.find(*l.win);
        if (it == mins.end()) continue;
        const auto [mw, mh] = it->second;
        const bool short_w = mw > r.w + 0.5, short_h = mh > r.h + 0.5;
        if (!short_w && !short_h) continue;
        refusal.culprit = *l.win;
        // When both axes are short, the axis of the new direction is reported, because that is the
        // one the flip divides. Otherwise it is whichever axis is short.
        if (!short_w || (new_stacked && short_h)) {
            refusal.culprit_axis = true;
            refusal.culprit_min = mh;
        } else {
            refusal.culprit_axis = false;
            refusal.culprit_min = mw;
        }
        break;
    }
    const std::string reason = refusal.culprit
                                   ? fmt::format("window {} needs {} {}", *refusal.culprit, whole(refusal.culprit_min),
                                                 refusal.culprit_axis ? "high" : "wide")
                                   : std::string("a window wouldn't keep its minimum size");

    // Each attempt starts again from the unchanged tree and flips a single split, so failed
    // attempts don't add up. The first one that fits is stored and ends the search.
    for (std::size_t level = 0; level < chain.size(); ++level) {
        const auto [split, was_stacked] = chain[level];
        Tree flipped_tree = place::flipping(t, split);
        if (!fits_tree(flipped_tree, mins, area)) continue;
        trees.insert_or_assign(ws, std::move(flipped_tree));
        // Remembered as turned by hand until reset_splits clears the mark.
        flipped.insert(split);
        std::optional<std::string> toast;
        if (level == 0) {
            log.push_back(fmt::format("alt-t: split {} holding window {} flipped {} -> {} (ratio kept)", split, w,
                                      orientation_word(was_stacked), orientation_word(!was_stacked)));
        } else {
            // A toast is given only when an outer split turned, since that is not the split the
            // user was pointing at.
            toast = was_stacked ? "flipped the top/bottom rows to left/right columns"
                                : "flipped the left/right columns to top/bottom rows";
            log.push_back(fmt::format(
                "alt-t: split {} ({} level(s) above window {}'s own split {}) flipped {} -> {} (ratio kept): {}; split "
                "{} can't flip ({})",
                split, level, w, own, orientation_word(was_stacked), orientation_word(!was_stacked), *toast, own,
                reason));
        }
        return Flipped{tidy_ws(ws), std::move(toast)};
    }
    const std::string suffix = chain.size() > 1
                                   ? fmt::format("; none of the {} split(s) above it can flip either", chain.size() - 1)
                                   : std::string();
    log.push_back(fmt::format("alt-t: can't flip split {} ({} -> {}): {}{}", own, orientation_word(own_stacked),
                              orientation_word(new_stacked), reason, suffix));
    return FlipErr{FlipErr::Refused{std::move(refusal)}};
}

// ---- swapping windows -------------------------------------------------------

std::vector<Op> Model::try_swap(WinId a, WinId b, std::string_view label) {
    // Swaps two windows of the current workspace and puts the focus on a, whether or not the swap
    // holds. The label only names the caller in the log. A window in the overflow row has no leaf,
    // so a swap that involves the row takes the first path and may touch both the tree and the
    // row.
    const Ws ws = current;
    const std::vector<WinId> row = overflow_of(ws);
    const std::string a_name = short_name(a);
    if (has(row, a) || has(row, b)) {
        const Tree* t = trees.get(ws);
        auto in_tree = [&](WinId x) { return t && leaf_holding(*t, x).has_value(); };
        // Both must stand on this workspace, in its tree or its row.
        if (!(has(row, a) || in_tree(a)) || !(has(row, b) || in_tree(b))) return {};
        // The fit is judged on the stored state, so the swap has to be stored first; these copies
        // put everything back if it fails.
        const auto kept_trees = trees;
        const auto kept_rows = rows;
        // Maps each of the two windows to the other and leaves anything else alone, including a
        // leaf without a window. Used for both the leaves and the row.
        auto trade = [&](std::optional<WinId> x) -> std::optional<WinId> {
            if (x == a) return b;
            if (x == b) return a;
            return x;
        };
        if (t) {
            Tree swapped = *t;
            // The loop reads the untouched tree while the changes go into the copy, so a leaf that
            // was already traded isn't traded back.
            for (const Leaf& l : t->leaves())
                if (l.win == a || l.win == b) swapped = swapped.updating(l.id, [&](Leaf& x) { x.win = trade(l.win); });
            trees.insert_or_assign(ws, std::move(swapped));
        }
        std::vector<WinId> new_row = row;
        for (WinId& x : new_row) x = *trade(x);
        rows.insert_or_assign(ws, new_row);
        // Both halves must hold: the row with its new member, and the tree with the window that
        // came out of the row.
        if (row_fits(ws, new_row) && fits_ws(ws)) {
            log.push_back(fmt::format("{}: swapped window {} with {} (overflow row)", label, a, b));
            set_focus(a);
        } else {
            trees = kept_trees;
            rows = kept_rows;
            log.push_back(fmt::format(
                "{}: swap of window {} with {} (overflow row) refused: they would not fit at their minimums", label, a,
                b));
            toasts.push_back(fmt::format("{} stays put (the swap doesn't fit)", a_name));
            if (focused != a) set_focus(a);
        }
        std::vector<Op> ops = layout_of(ws);
        ops.push_back(Op::Focus(a));
        return ops;
    }

    const Tree* t = trees.get(ws);
    if (!t) return {};
    const std::optional<NodeId> la = leaf_holding(*t, a), lb = leaf_holding(*t, b);
    if (!la || !lb) return {};
    // Copied before the store is overwritten, both to build the swap from and to restore it after
    // a refusal.
    const Tree old = *t;
    trees.insert_or_assign(ws, old.swapping(*la, *lb));
    if (fits_ws(ws)) {
        log.push_back(fmt::format("{}: swapped window {} with {}", label, a, b));
        set_focus(a);
        std::vector<Op> ops = settle_with(ws, std::nullopt, SettleMode::Flow);
        ops.push_back(Op::Focus(a));
        return ops;
    }
    trees.insert_or_assign(ws, old);
    log.push_back(
        fmt::format("{}: swap of window {} with {} refused: the windows would not fit at their minimums", label, a, b));
    toasts.push_back(fmt::format("{} stays put (the swap doesn't fit)", a_name));
    // A refused key swap leaves the model as it was; a refused drag focuses
    // the window the user let go of.
    if (focused != a) set_focus(a);
    std::vector<Op> ops;
    if (auto tile = tile_of(a)) ops.push_back(Op::Tile(a, *tile));  // a dragged window goes back to its tile
    ops.push_back(Op::Focus(a));
    return ops;
}

// Tries the neighbour inside the workspace first, then whatever lies beyond the edge: another
// display, another workspace, or nothing, in which case no window moves. A floating window is left
// alone.
std::vector<Op> Model::swap_dir(Dir d) {
    const Win* win = focused ? windows.get(*focused) : nullptr;
    if (!win || win->ws != current || win->floating) return {};
    const WinId w = *focused;
    if (auto next = neighbour_of(w, d)) return try_swap(w, *next, "swap");
    const std::optional<Beside> b = beside(d);
    if (!b) return {};
    // The window comes in on the side it came from: pushed left, it arrives at the right edge of
    // the next workspace.
    const Edge entering = d == Dir::Left ? Edge::Right : Edge::Left;

    if (b->screen) {
        const std::string key = *b->screen;
        const Ws* shows = shown.get(key);
        if (!shows) return {};
        const Ws n = *shows;
        const Ws from = current;
        // From here on the window belongs to no tree, so the steps below must end with it
        // somewhere: at the entering edge, else by normal placement, else by force.
        take_out(from, w);
        std::string explanation;
        Verdict edge = edge_insert(n, w, entering);
        if (edge.placed) {
            explanation = std::move(edge.text);
        } else if (Verdict placed = place(n, w, false); placed.placed) {
            explanation = fmt::format("{}; {}", edge.text, placed.text);
        } else {
            explanation =
                fmt::format("{}; {}; {}", edge.text, placed.text, force_into(n, w, "it is the focused window"));
        }
        log.push_back(fmt::format("swap {} at edge: window {} -> {} (workspace {}, {} edge)", b->side, w,
                                  name_of(screens, key), n, b->opposite));
        log.push_back(std::move(explanation));
        windows.at(w).ws = n;
        // Clears the window from any workspace that remembered it as last focused, so that only
        // the new one does.
        last_focus.erase_if([&](Ws, WinId v) { return v == w; });
        last_focus.insert_or_assign(n, w);
        // The old workspace is laid out before the focus moves to the other display, and the new
        // one after it, once the window has the focus.
        std::vector<Op> ops = tidy_ws(from);
        focus_screen(key);
        follow_screen = key;
        set_focus(w);
        append(ops, settle_with(n, w, SettleMode::Flow));
        ops.push_back(Op::Focus(w));
        return ops;
    }
    if (b->ws) {
        log.push_back(
            fmt::format("swap {} at edge: window {} -> workspace {} ({} edge)", b->side, w, *b->ws, b->opposite));
        return carry(w, *b->ws, entering);
    }
    log.push_back(fmt::format("swap {} at edge: window {}: already on workspace {}; nothing moved (no wrap)", b->side,
                              w, current));
    return {};
}

// ---- full screen --------------------------------------------------------------

std::vector<Op> Model::toggle_zoom(std::optional<Rect> frame, bool fixed_size) {
    // Switches full screen on or off for the focused window, tiled or floating. The workspace
    // keeps at most one such window, so switching it on here ends it for another.
    const Ws ws = current;
    const Win* found = focused ? windows.get(*focused) : nullptr;
    if (!found || found->ws != ws) {
        log.push_back(fmt::format("alt-f: no focused window on workspace {}", ws));
        toasts.push_back("full screen: no focused window");
        return {};
    }
    const WinId w = *focused;
    // A copy, so the decisions and messages below go by the state the window had when the key was
    // pressed, even after unzoom and tidy_ws have run.
    const Win win = *found;
    const std::string name = short_name(w);
    frame = usable_or_log(frame, fmt::format("alt-f: window {}: frame read", w), log);

    if (const WinId* z = zoomed.get(ws); z && *z == w) {
        const std::optional<Rect> back = unzoom(w);
        std::vector<Op> ops;
        if (win.floating) {
            // A floating window has no tile to return to, so it goes to the frame saved when full
            // screen began. Without one it is clamped instead.
            ops.push_back(back ? Op::Place(w, *back) : Op::Clamp(w));
        } else {
            ops = tidy_ws(ws);
        }
        log.push_back(fmt::format("alt-f: window {} full screen off, back to {}", w,
                                  win.floating ? "where it floated" : "its tile"));
        toasts.push_back(fmt::format("{}: full screen off", name));
        return ops;
    }

    const Rect full = zoom_frame(w);
    // Minimum and maximum agree within half a point on both axes, so the window can't change size
    // even if it isn't marked as fixed. An infinite maximum on either axis rules this out.
    const bool pinned = std::isfinite(win.max_w) && std::isfinite(win.max_h) &&
                        std::fabs(win.max_w - win.min_w) <= 0.5 && std::fabs(win.max_h - win.min_h) <= 0.5;
    std::optional<std::string_view> refused;
    if (win.floating) {
        if (win.fixed || fixed_size || pinned) {
            refused = "it has a fixed size";
        } else if (!frame) {
            log.push_back(
                fmt::format("alt-f: window {} (floating): its frame could not be read; not made full screen", w));
            toasts.push_back(fmt::format("{}: couldn't read its frame; not made full screen", name));
            return {};
        }
    } else if (win.fixed || pinned) {
        refused = "it has a fixed size";
    } else if (auto tile = tile_of(w); tile && full.w <= tile->w + 1.0 && full.h <= tile->h + 1.0 &&
                                       (std::isfinite(win.max_w) || std::isfinite(win.max_h))) {
        refused = "it can't grow past its maximum size";
    }
    if (refused) {
        log.push_back(fmt::format("alt-f: window {} not made full screen: {}; left where it is", w, *refused));
        toasts.push_back(fmt::format("{} can't be resized ({}); not made full screen", name, *refused));
        return {};
    }

    std::vector<Op> ops;
    if (const WinId* z = zoomed.get(ws); z && *z != w) {
        const WinId other = *z;
        if (const Win* o = windows.get(other); o && o->ws == ws) {
            const bool other_floats = o->floating;
            const std::optional<Rect> back = unzoom(other);
            // Only a floating window needs an operation of its own here. A tiled one gets its
            // place from the layout made below.
            if (other_floats && back) ops.push_back(Op::Place(other, *back));
            log.push_back(
                fmt::format("alt-f: window {} full screen off (alt-f on window {}; one per workspace)", other, w));
        }
    }
    zoomed.insert_or_assign(ws, w);
    // The frame is present at this point, because a floating window without one has already
    // returned above.
    if (win.floating) zoom_back.insert_or_assign(w, *frame);
    append(ops, tidy_ws(ws));
    ops.push_back(Op::Focus(w));
    const Rect area = area_of(ws);
    // The full frame can be smaller than the area when a maximum holds the window back. The user
    // is then told the size it reached.
    const std::string suffix = full.w + 0.5 < area.w || full.h + 0.5 < area.h
                                   ? fmt::format(" (as big as it goes: {}x{})", whole(full.w), whole(full.h))
                                   : std::string();
    log.push_back(fmt::format("alt-f: window {} ({}) full screen: {},{} {}x{} on workspace {}{}", w,
                              win.floating ? "floating" : "tiled", whole(full.x), whole(full.y), whole(full.w),
                              whole(full.h), ws, suffix));
    toasts.push_back(fmt::format("{}: full screen{} · alt-f to restore", name, suffix));
    return ops;
}

// ---- floating and tiling a window -----------------------------------------------

std::vector<Op> Model::toggle_float() {
    // Floats a focused tile, or tiles a focused floating window. Floating ends with a clamp, while
    // tiling goes through arrive_here and may send the window on to another workspace.
    const Ws ws = current;
    const Win* found = focused ? windows.get(*focused) : nullptr;
    if (!found || found->ws != ws) return {};
    const WinId w = *focused;
    last_resort.erase(w);

    std::vector<Op> ops;
    if (const WinId* z = zoomed.get(found->ws); z && *z == w) {
        const bool floats = found->floating;
        // Read before unzoom, and empty for a floating window, which has no tile to be placed at.
        const std::optional<Rect> tile = floats ? std::nullopt : tile_of(w);
        unzoom(w);
        if (tile) ops.push_back(Op::Place(w, *tile));  // out of full screen at the size of its tile
        log.push_back(fmt::format("alt-shift-space: window {} full screen off first", w));
    }
    // Read again from the map rather than from the pointer taken at the top, now that unzoom may
    // have run.
    if (!windows.at(w).floating) {
        // The mark for a window tiled by hand is dropped when it floats and set when it is tiled,
        // so it follows the user's last choice.
        hand_tiled.erase(w);
        windows.at(w).floating = true;
        // The leaf goes before the layout is made, so the other windows share out the space it
        // held.
        take_out(ws, w);
        append(ops, tidy_ws(ws));
        ops.push_back(Op::Clamp(w));
    } else {
        windows.at(w).floating = false;
        hand_tiled.insert(w);
        append(ops, arrive_here(w, false));
        append(ops, settle_with(ws, std::nullopt, SettleMode::Flow));
    }
    // A window that went on to another workspace stays parked there: a focus
    // would bring it back onto this display.
    if (const Win* after = windows.get(w); after && after->ws == ws) ops.push_back(Op::Focus(w));
    return ops;
}

// Tiles a given floating window on its own workspace, which need not be the current one or even
// shown. Unlike toggle_float, it returns no focus operation itself.
std::vector<Op> Model::tile_floating(WinId w) {
    last_resort.erase(w);
    Win* win = windows.get(w);
    if (!win || !win->floating) return {};
    win->floating = false;
    const Ws ws = win->ws;
    if (showing(ws)) {
        std::vector<Op> ops = arrive_here(w, true);
        // The window may have moved on to another workspace while arriving; only if it stayed is
        // this one settled around it.
        if (const Win* after = windows.get(w); after && after->ws == ws) {
            append(ops, settle_with(ws, w, SettleMode::Flow));
        } else {
            prune_zoom();  // it flowed on: its full screen stays behind
        }
        return ops;
    }
    // A hidden workspace only has its tree changed. There is nothing to move on screen, which is
    // why the result is empty.
    Verdict v = place(ws, w, true);
    if (v.placed) {
        log.push_back(std::move(v.text));
    } else {
        std::string forced = force_into(ws, w, "no tile fits; flows on when shown");
        log.push_back(fmt::format("{}; {}", v.text, forced));
    }
    return {};
}

// ---- learned sizes and clamp reasons ------------------------------------------

bool Model::set_min(const std::vector<WinId>& ids, double w, double h) {
    // As for maximums, a bad axis is dropped on its own: infinity and absurd
    // sizes would reach the solver.
    const bool use_w = usable(w), use_h = usable(h);
    if (!use_w || !use_h) {
        log.push_back(fmt::format("debug learned minimum {}x{} for window(s) {}: {} ignored: not a usable size",
                                  text::display(w), text::display(h), text::join(ids, ", "),
                                  use_w ? "height" : use_h ? "width" : "both axes"));
        // Zero is harmless as a learned minimum, because the larger of it and the known value is
        // kept below. The usable axis still counts.
        if (!use_w) w = 0;
        if (!use_h) h = 0;
    }
    bool changed = false;
    for (WinId id : ids) {
        Win* win = windows.get(id);
        if (!win || win->fixed) continue;
        // Minimums only grow here: with 400x300 known, a learned 350x320 gives 400x320. If neither
        // axis grows, the window isn't reported as changed.
        const double nw = std::fmax(win->min_w, w), nh = std::fmax(win->min_h, h);
        if (nw == win->min_w && nh == win->min_h) continue;
        win->min_w = nw;
        win->min_h = nh;
        // Raised along with the minimum so the maximum never falls below it; set_max keeps the
        // same rule from the other side.
        win->max_w = std::fmax(win->max_w, nw);
        win->max_h = std::fmax(win->max_h, nh);
        // Records which windows' minimums grew, something set_max has no counterpart for.
        min_grew.insert(id);
        changed = true;
    }
    return changed;
}

// Unlike a minimum, a learned maximum replaces the old one and may go down as well as up. Returns
// whether any window changed; fixed windows are skipped.
bool Model::set_max(const std::vector<WinId>& ids, double w, double h) {
    // A bad measurement must never pin a window to nothing, and it must not
    // cost the other axis its measurement: each axis is judged on its own.
    // +infinity is an axis without a maximum.
    const bool use_w = w > 0, use_h = h > 0;  // false for NaN too
    if (!use_w || !use_h) {
        log.push_back(fmt::format("debug learned maximum {}x{} for window(s) {}: {} ignored: not a size above 0",
                                  text::display(w), text::display(h), text::join(ids, ", "),
                                  use_w ? "height" : use_h ? "width" : "both axes"));
        // With one good axis the work goes on, and the bad one keeps its old maximum below.
        if (!use_w && !use_h) return false;
    }
    bool changed = false;
    for (WinId id : ids) {
        Win* win = windows.get(id);
        if (!win || win->fixed) continue;
        // A maximum under the known minimum is lifted to it: 300 learned against a minimum of 400
        // is stored as 400.
        const double nw = use_w ? std::fmax(w, win->min_w) : win->max_w;
        const double nh = use_h ? std::fmax(h, win->min_h) : win->max_h;
        if (nw == win->max_w && nh == win->max_h) continue;
        win->max_w = nw;
        win->max_h = nh;
        changed = true;
    }
    return changed;
}

// Remembers why a window was last held at a size, together with that size. A missing reason, or
// one not in the list, erases the entry, so callers pass an empty reason to clear it.
void Model::note_clamp(WinId w, std::optional<std::string_view> reason, double width, double height) {
    static constexpr std::string_view known[] = {"neighbour", "screen edge", MIN_SIZE, RATIO_LIMIT};
    if (!reason || std::find(std::begin(known), std::end(known), *reason) == std::end(known)) {
        refusals.erase(w);
        return;
    }
    refusals.insert_or_assign(w, std::tuple<std::string, double, double>{std::string(*reason), width, height});
}

// ---- rotating a workspace -------------------------------------------------------------

std::vector<Op> Model::rotate() {
    // Moves each window to the next tile clockwise and keeps the shape of the tree. Only the
    // windows in the leaves change, so splits and ratios stay as they are.
    const Ws ws = current;
    const Tree* stored = trees.get(ws);
    const std::optional<Tree> stripped = stored ? gaps::strip(*stored) : std::nullopt;
    if (!stripped) {
        toasts.push_back("rotate: no tiles here");
        log.push_back(fmt::format("alt-shift-r: workspace {} is empty", ws));
        return {};
    }
    const Sizes mins = mins_in(ws, *stripped);
    const Sizes mx = maxs_in(*stripped);
    const Rect area = area_of(ws);
    const double g = gap();
    Solved solved;
    // Solved for the rectangles, as the clockwise order depends on where the tiles stand and not
    // on their order in the tree.
    fit::solve_into(*stripped, mins, mx, area, solved, g);
    std::vector<std::pair<NodeId, Rect>> tiles;
    flat::Map<NodeId, WinId> win_of;
    for (const auto& [l, r] : solved)
        if (l.win) {
            tiles.emplace_back(l.id, r);
            win_of.insert_or_assign(l.id, *l.win);
        }
    std::vector<NodeId> ring;
    std::vector<WinId> kept;
    for (NodeId id : place::clockwise(area, tiles)) {
        const Win* win = windows.get(win_of.at(id));
        // A fixed-size window would not suit another tile, so it keeps its own and the others move
        // past it.
        if (win && win->fixed) {
            kept.push_back(win_of.at(id));
        } else {
            ring.push_back(id);
        }
    }
    const std::size_t m = ring.size();
    const std::string kept_suffix =
        kept.empty() ? std::string() : fmt::format("; kept in place (fixed size): {}", text::join(kept, ", "));
    // Fewer than two movable windows leave nothing to exchange. The toast tells a lone window
    // apart from several that are held in place.
    if (m < 2) {
        toasts.push_back(tiles.size() >= 2 ? "rotate: nothing can move" : "rotate: only one window here");
        log.push_back(
            fmt::format("alt-shift-r: workspace {}: nothing to rotate ({} tile(s){})", ws, tiles.size(), kept_suffix));
        return {};
    }
    Tree rotated = *stripped;
    for (std::size_t i = 0; i < m; ++i) {
        // Taken from the map made before any leaf changed, so overwriting leaves one by one loses
        // nothing. With three tiles, the second gets the first's window, the third the second's
        // and the first the third's.
        const WinId moving = win_of.at(ring[i]);
        rotated = rotated.updating(ring[(i + 1) % m], [&](Leaf& l) { l.win = moving; });
    }
    // The minimums were gathered per window, so they still apply after the windows have changed
    // places.
    if (fits_tree(rotated, mins, area)) {
        trees.insert_or_assign(ws, std::move(rotated));
        toasts.push_back(kept.empty()
                             ? fmt::format("rotated clockwise ({} windows)", m)
                             : fmt::format("rotated clockwise ({} windows, {} kept in place)", m, kept.size()));
        log.push_back(
            fmt::format("alt-shift-r: workspace {}: {} window(s) moved one tile clockwise{}", ws, m, kept_suffix));
        return tidy_ws(ws);
    }
    // Name the window that would miss its minimum by the most.
    Solved after;
    fit::solve_into(rotated, mins, mx, area, after, g);
    std::optional<std::string> reason;
    double worst = -INF;
    for (const auto& [l, r] : after) {
        if (!l.win) continue;
        auto it = mins.find(*l.win);
        if (it == mins.end()) continue;
        // The shortfall on each axis, negative where there is room to spare. The larger one speaks
        // for the window: needing 500x400 in a 450x380 tile is 50 short in width and 20 in height,
        // so width is reported.
        const double dw = it->second.first - r.w, dh = it->second.second - r.h;
        const bool high = dh > dw;
        const double short_by = high ? dh : dw;
        // The first window with a known minimum is always taken, and later ones only if they are
        // worse, so a tie keeps the earlier one.
        if (reason && !(short_by > worst)) continue;
        worst = short_by;
        reason = fmt::format("window {} needs {} {}", *l.win, whole(high ? it->second.second : it->second.first),
                             high ? "high" : "wide");
    }
    toasts.push_back("rotate: the windows wouldn't fit");
    log.push_back(fmt::format("alt-shift-r: workspace {}: refused, the rotated tree doesn't fit at the minimums ({})",
                              ws, reason.value_or("a window wouldn't keep its minimum size")));
    return {};
}

// ---- resetting splits -------------------------------------------------------------------

std::vector<Op> Model::reset_splits() {
    // Brings the splits back to what the layout would give: master and stack are built anew, while
    // other layouts get even ratios and, for the dwindle ones, their usual directions.
    const Ws ws = current;
    const Tree* stored = trees.get(ws);
    if (!stored) {
        log.push_back(fmt::format("alt-shift-0: workspace {} is empty", ws));
        return {};
    }
    Tree t = *stored;
    std::vector<NodeId> splits;
    split_ids::walk(t, splits);
    // The marks left by toggle_split go first, whether or not the steps below manage to turn a
    // split back.
    for (NodeId s : splits) flipped.erase(s);
    const Sizes mins = mins_in(ws, t);
    const Rect area = area_of(ws);
    const double g = gap();
    const Placement layout = layout_for(ws);

    if (layout == Placement::Master) {
        // Builds a new tree from the same windows, with the master at 55 %. If it doesn't fit at
        // the minimums, the stored tree stays and is merely settled again.
        const std::optional<Tree> m = master_tree(t.wins(), 0.55, area.h, g);
        if (m && fits_tree(*m, mins, area)) {
            trees.insert_or_assign(ws, *m);
            log.push_back(fmt::format("alt-shift-0: workspace {} master layout reset (55 %, equal stack)", ws));
        } else {
            log.push_back(fmt::format(
                "alt-shift-0: workspace {} master layout not reset: {}; the tree stays as it was", ws,
                m ? "a 55 % master beside an equal stack doesn't fit at the minimums" : "it holds no window"));
        }
        return settle_with(ws, std::nullopt, SettleMode::Flow);
    }

    std::vector<std::pair<NodeId, double>> ratios;
    resize::reset_ratios::ids(t, ratios);
    std::size_t changed = 0;
    for (const auto& [id, r] : ratios) {
        // Counts just the ratios that really differ from one half, for the log. Every ratio is set
        // all the same.
        if (std::fabs(r - 0.5) > 1e-9) ++changed;
        t = t.setting_ratio(id, 0.5);
    }
    std::int32_t back = 0, kept = 0;
    if (layout == Placement::Dwindle || layout == Placement::DwindleLeft) {
        const Sizes mx = maxs_in(t);
        for (NodeId s : splits) {
            std::vector<resize::Divider> divs;
            // Walked again for each split, because an earlier turn changes the rectangles of the
            // splits below it.
            resize::walk(t, mins, mx, area, divs, g);
            auto d = std::find_if(divs.begin(), divs.end(), [&](const resize::Divider& x) { return x.split == s; });
            if (d == divs.end()) continue;
            // A rectangle wider than it is high is divided side by side, any other is stacked:
            // 1000x600 goes side by side, 500x600 and a square go stacked.
            const bool dwindle_stacked = d->rect.w <= d->rect.h;
            if (d->stacked == dwindle_stacked) continue;
            Tree turned = place::flipping(t, s);
            // Each turn is tested on top of those already accepted. One that breaks a minimum is
            // skipped and counted, and the split keeps its present direction.
            if (fits_tree(turned, mins, area)) {
                t = std::move(turned);
                ++back;
            } else {
                ++kept;
            }
        }
    }
    // Stored once, after all the turns, so no half-reset tree is ever visible to the other
    // methods.
    trees.insert_or_assign(ws, std::move(t));
    const std::string suffix =
        kept > 0 ? fmt::format(", {} kept the other direction (the dwindle one doesn't fit)", kept) : std::string();
    log.push_back(
        fmt::format("alt-shift-0: {} split(s) on workspace {} reset to 0.50, {} back to the dwindle direction{}",
                    changed, ws, back, suffix));
    return settle_with(ws, std::nullopt, SettleMode::Flow);
}

}  // namespace model
