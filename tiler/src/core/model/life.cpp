// Window life: removing windows, with the tombs and relaunch records that let
// them come back, and adding new windows.

#include "core/model/internal.hpp"

#include <fmt/format.h>

namespace model {

namespace {

// Removal takes a window out of its tree, row and side records; for one that was not floating it
// usually keeps a snapshot of the tree and row before and after the close. Arrival tries that
// snapshot first, then the tile remembered for an application that quit, then normal placement,
// and settles the workspace only while it is shown. Both work on the model's shared maps and stamp
// records with its clock, so set_now has to run first for ages to be right. Window actions are
// returned as ops; explanations go to the log.
constexpr std::uint64_t MEMORY_MS = 60'000;  // tombs and relaunch records live a minute
constexpr std::size_t MAX_TOMBS = 64;

// Age of a stamp on the model's clock; a stamp from the future is age 0.
std::uint64_t age_of(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// Discovery's limits with every value that is not a size taken as absent and
// each maximum raised to its minimum.
Limits checked(WinId w, Limits l, std::vector<std::string>& log) {
    auto minimum = [&](double& v, std::string_view name) {
        if (usable(v) && v >= 0) return;
        log.push_back(fmt::format("debug window {}: minimum {} {} ignored: not a size", w, name, text::display(v)));
        v = 0;
    };
    // Infinity is tested first because it means no maximum. A finite maximum below the minimum is
    // raised: minimum 300 with maximum 200 gives 300.
    auto maximum = [&](double& v, double min, std::string_view name) {
        if (v == INF || (usable(v) && v > 0)) {
            v = std::fmax(v, min);
            return;
        }
        log.push_back(fmt::format("debug window {}: maximum {} {} ignored: not a size above 0", w, name,
                                  text::display(v)));
        v = INF;
    };
    // Minimums go first because the maximums are compared with them: a minimum of -5 must already
    // be 0 by then.
    minimum(l.min_w, "width");
    minimum(l.min_h, "height");
    maximum(l.max_w, l.min_w, "width");
    maximum(l.max_h, l.min_h, "height");
    return l;
}

}  // namespace

// ---- removing windows -------------------------------------------------------

void Model::set_now(std::uint64_t ms) {
    now = ms;
    // The limit is inclusive: a record aged 59,999 ms stays, one aged 60,000 ms goes.
    std::erase_if(relaunches, [&](const Relaunch& r) { return age_of(now, r.quit_at) >= MEMORY_MS; });
    quit_apps.erase_if([&](std::int32_t, const auto& app) { return age_of(now, app.second) >= MEMORY_MS; });
    // A tomb with keep set outlives the minute, but it still counts towards MAX_TOMBS and can be
    // pushed out by newer ones.
    std::erase_if(tombs, [&](const Tomb& t) { return !t.keep && age_of(now, t.at) >= MEMORY_MS; });
}

std::optional<Rect> Model::unzoom(WinId w) {
    zoomed.erase_if([&](Ws, WinId z) { return z == w; });
    std::optional<Rect> back;
    // Copied out before the erase below, since r points into the map.
    if (const Rect* r = zoom_back.get(w)) back = *r;
    zoom_back.erase(w);
    return back;
}

std::vector<Op> Model::remove(WinId w) {
    // While frozen the window stays managed and keeps its slot. A repeated call only renews the
    // stamp, so the log line appears once.
    if (frozen && windows.contains(w)) {
        if (std::uint64_t* at = unseen.get(w)) {
            *at = now;
        } else {
            unseen.insert_or_assign(w, now);
            log.push_back(fmt::format("window {} unseen while frozen: kept, not gone", w));
        }
        return {};
    }
    unseen.erase(w);
    last_resort.erase(w);
    const Win* found = windows.get(w);
    if (!found) return {};
    // A copy, because the entry that found points to is erased below while pid, ws and floating
    // are still needed.
    const Win win = *found;
    const Ws ws = win.ws;

    const Tree* t = trees.get(ws);
    const NodeId leaf = t ? leaf_holding(*t, w).value_or(0) : 0;  // 0: no leaf
    // Read before take_out, while the leaf still has its place in the tree.
    const std::optional<place::Slot> slot = leaf != 0 ? place::slot_of(*t, leaf) : std::nullopt;

    std::optional<Tomb> tomb;
    if (!win.floating) {
        Tomb made;
        made.window = w;
        made.ws = ws;
        made.at = now;
        made.leaf = leaf;
        if (slot) made.slot = TombSlot{slot->sibling, slot->ratio, slot->stacked, slot->was_first};
        if (const auto* row = rows.get(ws)) {
            if (auto it = std::find(row->begin(), row->end(), w); it != row->end())
                made.row_pos = static_cast<std::size_t>(it - row->begin());
            // The whole row is kept even when w was a tile, because slot_back restores tree and
            // row together.
            made.row_before = *row;
        }
        if (t) made.tree_before = *t;
        if (made.tree_before || made.row_pos) tomb = std::move(made);
    }

    windows.erase(w);
    flowed_new.erase(w);
    unzoom(w);

    if (!win.floating) {
        // Needs the quit to be recorded before the window goes. The record carries the quit time,
        // not the closing time, so its minute runs from the quit.
        if (const auto* app = quit_apps.get(win.pid); app && slot && !slot->sibling_wins.empty()) {
            const WinId* newest_here = newest.get(ws);
            relaunches.push_back(
                Relaunch{app->first, *slot, leaf, app->second, newest_here && *newest_here == w, ws});
            log.push_back(fmt::format(
                "window {}: its app quit; its tile on workspace {} is remembered for {} s in case the app comes "
                "back (B-016)",
                w, ws, MEMORY_MS / 1000));
        }
    }

    // The same window id can come back through a tomb; it then starts without these marks, for
    // example no longer as hand tiled.
    hand_tiled.erase(w);
    refusals.erase(w);
    min_grew.erase(w);
    refusing.erase(w);
    arrived.erase(w);
    row_retry.erase(w);
    put_backs.erase(w);

    take_out(ws, w);
    if (slot) rederive(ws, slot->sibling);

    // Focus becomes none here; choosing a successor is left to others.
    if (focused == w) focused.reset();
    last_focus.erase_if([&](Ws, WinId v) { return v == w; });
    displaced.erase(w);
    if (memos.erase(w)) log.push_back(fmt::format("alt-r: forget window {}: closed", w));

    std::vector<Op> ops;
    if (!win.floating && showing(ws)) ops = tidy_ws(ws);

    if (tomb) {
        // Taken after the tidy, which can itself change the tree and row. slot_back compares the
        // workspace with this state, so an earlier snapshot could make an untouched workspace look
        // changed.
        if (const Tree* after = trees.get(ws)) tomb->tree_after = *after;
        tomb->row_after = overflow_of(ws);
        // Dropping the older tomb of w before the cap test spares the others: with 64 tombs, one
        // of them for w, 63 remain and nothing is evicted. Otherwise the front, the oldest, goes.
        std::erase_if(tombs, [&](const Tomb& old) { return old.window == w; });
        if (tombs.size() >= MAX_TOMBS) tombs.erase(tombs.begin());
        tombs.push_back(std::move(*tomb));
    }
    return ops;
}

// ---- adding a new window ----------------------------------------------------

bool Model::slot_back(WinId w, const Tomb& tomb) {
    // An unchanged workspace gets its exact old layout back; otherwise w returns to its row
    // position, beside its old sibling, or as the only tile. On success the caller must still set
    // the window's ws.
    const Ws t = tomb.ws;
    const Tree* tree = trees.get(t);
    const std::vector<WinId> row = overflow_of(t);
    // No tree then and no tree now also counts as the same.
    const bool same_tree = tree ? tomb.tree_after && *tree == *tomb.tree_after : !tomb.tree_after;
    // The tidy after the close may have floated a neighbour (a capped window
    // left alone); the old tree and row are only exact while every other
    // window in them still stands there.
    auto still_placed = [&](WinId x) {
        const Win* win = windows.get(x);
        // w is exempt because it is already registered under the arrival workspace, which may
        // differ from the tomb's.
        return x == w || (win && win->ws == t && !win->floating);
    };
    const std::vector<WinId> before_wins = tomb.tree_before ? tomb.tree_before->wins() : std::vector<WinId>{};
    const bool exact = std::all_of(before_wins.begin(), before_wins.end(), still_placed) &&
                       std::all_of(tomb.row_before.begin(), tomb.row_before.end(), still_placed);
    if (same_tree && row == tomb.row_after && exact) {
        // Saved by value for the rollback below: the erase ends what tree points to.
        std::optional<Tree> old_tree;
        if (tree) old_tree = *tree;
        std::optional<std::vector<WinId>> old_row;
        if (const auto* r = rows.get(t)) old_row = *r;
        const bool old_shown = rows_shown.contains(t);
        trees.erase(t);
        rows.erase(t);
        if (tomb.tree_before) trees.insert_or_assign(t, *tomb.tree_before);
        if (tomb.row_before.empty()) {
            rows_shown.erase(t);
        } else {
            rows.insert_or_assign(t, tomb.row_before);
        }
        // The window may come back larger than it left: the old layout only
        // holds while everything in it still fits at today's minimum sizes.
        if (fits_ws(t) && (!tomb.row_pos || row_fits(t, tomb.row_before))) return true;
        // Puts back the tree, row and shown flag as they were. The looser ways below are not tried
        // after this.
        trees.erase(t);
        rows.erase(t);
        if (old_tree) trees.insert_or_assign(t, *old_tree);
        if (old_row) rows.insert_or_assign(t, std::move(*old_row));
        if (old_shown) rows_shown.insert(t);
        return false;
    }
    if (tomb.row_pos) {
        std::vector<WinId> with = row;
        // The position is capped at the row's end: old position 3 in a row that now holds 2
        // windows becomes 2.
        with.insert(with.begin() + static_cast<std::ptrdiff_t>(std::min(*tomb.row_pos, with.size())), w);
        if (!row_fits(t, with)) return false;
        rows.insert_or_assign(t, std::move(with));
        return true;
    }
    if (tree && tomb.slot) {
        const TombSlot& s = *tomb.slot;
        // Works on a new tree, so the stored one stays untouched if the splice fails or does not
        // fit. The leaf gets a fresh id, not the tomb's.
        std::optional<Tree> spliced =
            place::splice_at(*tree, s.sibling, Leaf{w, dwindle::fresh_id()}, s.stacked, s.was_first, s.ratio);
        if (!spliced || !fits_tree(*spliced, mins_in(t, *spliced), area_of(t))) return false;
        trees.insert_or_assign(t, std::move(*spliced));
        return true;
    }
    if (!tree && !tomb.slot) {
        trees.insert_or_assign(t, leaf_of(w));
        return true;
    }
    return false;
}

std::vector<Op> Model::add_c_at(WinId w, std::int32_t pid, std::string_view app, const Limits& given, bool focus,
                                std::optional<std::pair<double, double>> at) {
    // The slot was held during the freeze, so forgetting the stamp is enough.
    if (unseen.erase(w)) {
        log.push_back(fmt::format("window {} seen again (it was unseen while frozen): nothing moved", w));
        return {};
    }
    if (windows.contains(w)) return {};

    const Limits limits = checked(w, given, log);
    at = usable_or_log(at, fmt::format("window {}: position", w), log);
    const Ws ws = ws_at(at);
    ++seq;
    const Rect area = area_of(ws);
    Win win;
    win.min_w = limits.min_w;
    win.min_h = limits.min_h;
    win.max_w = limits.max_w;
    win.max_h = limits.max_h;
    win.seq = seq;
    win.pid = pid;
    win.ws = ws;
    win.fixed = limits.fixed;
    const std::string label = short_name(w);

    // Half a point of tolerance: in an area 1000 wide, a minimum of 1000.4 is still tiled and
    // 1000.6 floats.
    if (limits.min_w > area.w + 0.5 || limits.min_h > area.h + 0.5) {
        win.floating = true;
        windows.insert_or_assign(w, win);
        log.push_back(fmt::format(
            "window {} ({}) needs at least {}x{}, more than the {}x{} tiling area of workspace {}: floating it "
            "centred",
            w, label, whole(limits.min_w), whole(limits.min_h), whole(area.w), whole(area.h), ws));
        toasts.push_back(fmt::format("{} is too big to tile here (needs at least {}x{}): floating", label,
                                     whole(limits.min_w), whole(limits.min_h)));
        // The offset is negative on an axis that is too big: 1200 in an area 1000 wide starts 100
        // left of it.
        const Rect frame{area.x + (area.w - limits.min_w) / 2, area.y + (area.h - limits.min_h) / 2, limits.min_w,
                         limits.min_h};
        std::vector<Op> ops{Op::Place(w, frame), Op::Clamp(w)};
        if (focus) {
            set_focus(w);
            ops.push_back(Op::Focus(w));
        }
        return ops;
    }
    // Registered before any slot is tried, because the fit tests look up minimum sizes by window
    // id.
    windows.insert_or_assign(w, win);
    arrived.insert_or_assign(w, now);

    std::optional<Ws> landed;  // the workspace of the step that placed the window
    std::vector<Op> ops;

    std::optional<Tomb> tomb;
    for (std::size_t i = tombs.size(); i-- > 0;) {
        if (tombs[i].window == w) {
            tomb = std::move(tombs[i]);
            // The tomb is spent by this one attempt, whether or not the slot still works.
            tombs.erase(tombs.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (tomb) {
        const std::uint64_t age = age_of(now, tomb->at) / 1000;
        if (slot_back(w, *tomb)) {
            // The window was registered under the workspace at the given position; the tomb's
            // workspace replaces it.
            windows.at(w).ws = tomb->ws;
            log.push_back(fmt::format("window {} back after {} s{}: into its old slot on workspace {} (Phase 4 "
                                      "tombstone)",
                                      w, age, tomb->keep ? " (out of full screen)" : "", tomb->ws));
            landed = tomb->ws;
        } else {
            log.push_back(fmt::format("window {} back after {} s: its old slot on workspace {} is gone; normal arrival",
                                      w, age, tomb->ws));
        }
    }

    if (!landed && !app.empty()) {
        std::vector<std::size_t> cands;
        for (std::size_t i = 0; i < relaunches.size(); ++i)
            if (relaunches[i].app == app && age_of(now, relaunches[i].quit_at) < MEMORY_MS) cands.push_back(i);
        if (!cands.empty()) {
            std::size_t chosen = cands.front();
            for (std::size_t i : cands) {
                // Each trial runs on a copy of the model, so a failed one leaves no trace.
                // put_back answers with a reason on failure and none on success. If no record
                // works, the first stays chosen and supplies the logged reason.
                Model trial = *this;
                if (!trial.put_back(w, relaunches[i])) {
                    chosen = i;
                    break;
                }
            }
            const Relaunch rec = relaunches[chosen];
            // Spent even if the real put_back below fails; rec is a copy for that reason.
            relaunches.erase(relaunches.begin() + static_cast<std::ptrdiff_t>(chosen));
            const std::string r =
                fmt::format("window {} ({}): relaunched within {} s", w, label, age_of(now, rec.quit_at) / 1000);
            if (auto why = put_back(w, rec)) {
                log.push_back(fmt::format("{}: old tile unavailable ({}): normal arrival", r, *why));
            } else {
                log.push_back(fmt::format("{}: back in its old tile on workspace {} (B-016)", r, rec.ws));
                landed = rec.ws;
            }
        }
    }

    if (!landed) {
        ops = arrive_here(w, true);
        // The intended workspace only: arrive_here may have sent the window elsewhere, which the
        // ws check below catches.
        landed = ws;
    }

    const Ws here = *landed;
    const Win* now_win = windows.get(w);
    if (!now_win || now_win->ws != here) return ops;
    // An old slot can lie on a hidden workspace; the window is then parked there and not focused,
    // even when focus was asked for.
    if (!showing(here)) return {Op::Park(w)};
    if (focus) {
        // Set before the settle, so the settle already sees w as the focused window.
        set_focus(w);
        if (const auto* row = rows.get(here); row && has(*row, w)) fresh.insert(w);
    }
    append(ops, settle_with(here, w, SettleMode::Flow));
    // Unless the settle sent it on: a parked window is never focused.
    if (const Win* win = windows.get(w); focus && win && win->ws == here) ops.push_back(Op::Focus(w));
    return ops;
}

}  // namespace model
