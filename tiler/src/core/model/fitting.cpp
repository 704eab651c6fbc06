// Making every workspace fit: settling, arrival and insertion trials,
// rebuilds, the culprit choosers and the squeeze, and the exact restore of a
// squeezed workspace. Rearranging a workspace is in rearrange.cpp.

#include "core/model/internal.hpp"

#include <cmath>
#include <compare>

#include <fmt/format.h>

namespace model {

namespace {

// Most recently used first; equal use puts the higher id first.
void sort_recent_first(std::vector<WinId>& wins, const flat::Map<WinId, Win>& windows) {
    // A window absent from the map counts as use 0, so it sorts last. The id tie-break makes the
    // result independent of the order the list came in.
    auto seq_of = [&](WinId w) {
        const Win* x = windows.get(w);
        return x ? x->seq : std::uint64_t{0};
    };
    std::stable_sort(wins.begin(), wins.end(), [&](WinId a, WinId b) {
        const auto sa = seq_of(a), sb = seq_of(b);
        return sa != sb ? sa > sb : a > b;
    });
}

// Largest minimum area first (total order); equal areas put the higher id first.
void sort_area_first(std::vector<WinId>& wins, const flat::Map<WinId, Win>& windows) {
    // An unknown window counts as area 0 and sorts last. The areas are doubles, and strong_order
    // ranks every double, NaN included, so the comparator stays valid for the sort.
    auto area = [&](WinId w) {
        const Win* x = windows.get(w);
        return x ? x->min_w * x->min_h : 0.0;
    };
    std::stable_sort(wins.begin(), wins.end(), [&](WinId a, WinId b) {
        const auto c = std::strong_order(area(b), area(a));
        return c != 0 ? c < 0 : a > b;
    });
}

}  // namespace

// ---- flowing up and settling ---------------------------------------------------

std::vector<Op> Model::send_up(WinId w, Ws ws, bool automatic) {
    // Looks for a new home on the higher-numbered workspaces, nearest first. The grown mark is
    // dropped at once, so the window is not blamed for its old growth wherever it lands. Nothing
    // wraps round: from workspace 9 the loop does not run and the window goes straight to the row
    // or to floating.
    min_grew.erase(w);
    Win* win = windows.get(w);
    if (!win) return {};
    const std::string name = short_name(w);
    for (int t = ws + 1; t <= 9; ++t) {
        const Ws to = static_cast<Ws>(t);
        // A workspace on a display is passed over, so a window flowing away never turns up on
        // another screen. This is also why no Place op is needed below, only a Park when the
        // workspace left behind is showing.
        if (showing(to)) continue;
        // Most workspaces up refuse: ask quietly, and spell out only the one taken.
        const Tree* held = trees.get(to);
        // A successful quiet trial has already changed the tree and the newest window, so both are
        // copied first. The copy is used only after a success; after a refusal the loop moves on
        // without restoring anything.
        const std::optional<Tree> tree_before = held ? std::optional<Tree>(*held) : std::nullopt;
        const std::optional<WinId> newest_before =
            newest.contains(to) ? std::optional<WinId>(newest.at(to)) : std::nullopt;
        if (!place_with(to, w, automatic, nullptr, false).placed) continue;
        // Undo the trial before the real placement, or the window would be placed into a tree that
        // already holds it. A workspace that had no tree must lose both entries again instead of
        // keeping empty ones.
        if (tree_before) {
            put_back(to, *tree_before, newest_before);
        } else {
            trees.erase(to);
            newest.erase(to);
        }
        Verdict v = place(to, w, automatic);
        if (!v.placed) continue;
        log.push_back(v.text);
        ++seq;
        win = windows.get(w);
        win->ws = to;
        win->moved_seq = seq;
        auto [tw, th] = min_tile_on(ws);
        std::string tile_text = tw == 200.0 && th == 200.0
                                    ? std::string()
                                    : fmt::format(", min_tile {}x{}", whole(tw), whole(th));
        // The window is leaving sight, so it can't stay focused, and no workspace may remember it
        // as the window to return to.
        if (focused == w) focused.reset();
        last_focus.erase_if([&](Ws, WinId v) { return v == w; });
        // The pair holds the workspace it came from and the one it went to, so a displaced window
        // can be traced back.
        const bool from_displaced = displaced_ws.contains(ws);
        if (from_displaced) displaced.insert_or_assign(w, std::pair<Ws, Ws>{ws, to});
        log.push_back(fmt::format("window {} flowed to workspace {}: needs {}x{}{} ({}){}", w, to,
                                  whole(win->min_w), whole(win->min_h), tile_text,
                                  "does not fit at minimum sizes",
                                  from_displaced ? " (displaced workspace: put back on replug)" : ""));
        moved.push_back(lost::Moved{showing(ws).value_or(focused_screen), name, w,
                                    from_displaced ? lost::Why::Unplugged : lost::Why::Flowed, to});
        // While an alt-r layout is being applied to this workspace, a flowed window gets a fresh
        // memo naming both workspaces, but only if returning is enabled. In any other flow an
        // existing memo is just updated, so it still knows where its window is.
        if (alt_r_layout && alt_r_ws == ws) {
            if (alt_r_return) {
                memos.insert_or_assign(w, lost::Memo{label(*alt_r_layout), seq, {}, 0, ws, to});
                log.push_back(fmt::format("alt-r: remember window {}: flowed off workspace {} by layout {} (comes "
                                          "back on a later alt-r there if a layout fits it)",
                                          w, ws, label(*alt_r_layout)));
            }
        } else if (lost::Memo* m = memos.get(w)) {
            m->now_on = to;
            m->seq = seq;
        }
        std::vector<Op> ops;
        if (showing(ws)) ops.push_back(Op::Park(w));
        log.push_back(fmt::format(
            "window {} ({}) doesn't fit on workspace {}: sent to workspace {}, the next one up that tiles it", w, name,
            ws, to));
        return ops;
    }
    // No workspace above took it, so it no longer counts as flowed. It stays on its own workspace,
    // in the overflow row if that has room now, otherwise floating.
    flowed_new.erase(w);
    if (overflow_add(ws, w)) return {};
    log.push_back(fmt::format("window {} ({}) doesn't fit on workspace {}, its overflow row is full and no workspace "
                              "above it takes it: floating it here (last resort)",
                              w, name, ws));
    Rect a = area_of(ws);
    win = windows.get(w);
    win->floating = true;
    toasts.push_back(fmt::format("{} floats (doesn't fit on workspace {} or above) · alt-shift-space to tile", name, ws));
    return float_centred(w, ws, float_size(*win, {a.w, a.h}));
}

// Repeats until the workspace fits, dealing with one window a round. Flow blames a known culprit,
// then a fallback one, and never squeezes. NoFlow only squeezes, so nothing leaves the workspace.
// The remaining mode sends away known culprits and squeezes when there is none.
std::vector<Op> Model::enforce(Ws ws, std::optional<WinId> subject, SettleMode mode) {
    std::vector<Op> ops;
    // A culprit may be placed again on the same workspace, so a round need not shrink the tree.
    // The number of windows bounds the loop in place of guaranteed progress.
    const std::size_t limit = windows.size();
    for (std::size_t i = 0; i < limit; ++i) {
        if (fits_ws(ws)) break;
        std::optional<WinId> culprit;
        if (mode != SettleMode::NoFlow) culprit = known_culprit(ws);
        if (!culprit && mode == SettleMode::Flow) culprit = fallback_culprit(ws);
        if (culprit) {
            auto more = replace_culprit(ws, *culprit);
            ops.insert(ops.end(), more.begin(), more.end());
            continue;
        }
        std::optional<std::vector<Op>> squeezed_out;
        if (mode != SettleMode::Flow) squeezed_out = squeeze(ws, mode);
        // Nobody to blame and nothing to squeeze: log it and leave the workspace over its limits,
        // since another round would meet the same state.
        if (!squeezed_out) {
            clamp_line(subject);
            break;
        }
        ops.insert(ops.end(), squeezed_out->begin(), squeezed_out->end());
    }
    // Checking the row can send a window to another workspace, which NoFlow forbids.
    if (mode != SettleMode::NoFlow) {
        auto more = row_check(ws);
        ops.insert(ops.end(), more.begin(), more.end());
    }
    // The blame marks have done their work once everything fits. While it does not fit they stay,
    // so the next settle can still find the culprit.
    if (fits_ws(ws)) {
        if (const Tree* t = trees.get(ws)) {
            for (WinId w : t->wins()) {
                min_grew.erase(w);
                refusing.erase(w);
            }
        }
    }
    return ops;
}

// The full settle of one workspace. Each pass releases capped windows, tries to undo an earlier
// squeeze, retiles last-resort floats, enforces the minimums and then drains the row. Undoing
// comes before enforcing so that regained room goes first to the exact old arrangement.
std::vector<Op> Model::settle_with(Ws ws, std::optional<WinId> subject, SettleMode mode) {
    auto tiles = [&] {
        const Tree* t = trees.get(ws);
        return t ? t->wins().size() : std::size_t{0};
    };
    // No record gives nullopt, which differs from a record with zero windows, so the first squeeze
    // of a workspace also shows up as a change.
    auto pushed_out = [&]() -> std::optional<std::size_t> {
        const Squeezed* rec = squeezed.get(ws);
        if (!rec) return std::nullopt;
        return rec->to_row.size() + rec->floated.size();
    };
    std::vector<Op> ops;
    // Enforcing the minimums can widen a capped window's slot past its maximum;
    // releasing it changes the workspace again, so settle once more, until
    // nothing is released and a second settle finds nothing to do.
    for (std::size_t pass = 0; pass <= windows.size(); ++pass) {
        const std::size_t held = tiles();
        auto released = release_capped(ws);
        ops.insert(ops.end(), released.begin(), released.end());
        // From the second pass on, an unchanged tile count means the release freed nothing, and
        // the pass ends before enforcing again. The first pass must go through, as nothing has
        // been enforced yet.
        if (pass > 0 && tiles() == held) break;
        unsqueeze(ws);
        // While a squeeze record exists, its floated windows wait for the exact restore. Retiling
        // them one by one would change the tree and make the record useless.
        if (!squeezed.contains(ws) && !last_resort.empty()) {
            auto more = retile_last_resort(ws, mode);
            ops.insert(ops.end(), more.begin(), more.end());
        }
        const auto before = pushed_out();
        auto more = enforce(ws, subject, mode);
        // Without this test a window just squeezed into the row could be drained back into the
        // tree, only to be squeezed out again on the next pass.
        ops.insert(ops.end(), more.begin(), more.end());
        // Windows the enforcement has just pushed out stay out for this settle.
        if (mode != SettleMode::NoFlow && pushed_out() == before) drain_overflow(ws);
    }
    prune_zoom();
    mark_gaps(ws);
    // Taken after the passes have finished with the tree and the row. The next unsqueeze compares
    // against this snapshot, and any difference makes it give up the exact restore.
    if (Squeezed* rec = squeezed.get(ws)) {
        const Tree* t = trees.get(ws);
        rec->tree_after = t ? std::optional<Tree>(*t) : std::nullopt;
        rec->row_after = overflow_of(ws);
    }
    auto layout = layout_of(ws);
    ops.insert(ops.end(), layout.begin(), layout.end());
    return ops;
}

// Restores a tree and its newest window together. A missing newest window is erased rather than
// left alone, so that none set by a trial survives.
void Model::put_back(Ws ws, const Tree& tree, std::optional<WinId> newest_of) {
    trees.insert_or_assign(ws, tree);
    if (newest_of) {
        newest.insert_or_assign(ws, *newest_of);
    } else {
        newest.erase(ws);
    }
}

// A lighter pass than settle_with: it calls neither enforce nor unsqueeze, so it does not check
// whether the workspace fits.
std::vector<Op> Model::tidy_ws(Ws ws) {
    drain_overflow(ws);
    prune_zoom();
    std::vector<Op> ops = release_capped(ws);
    mark_gaps(ws);
    auto layout = layout_of(ws);
    ops.insert(ops.end(), layout.begin(), layout.end());
    return ops;
}

// ---- arrival and insertion trials ----------------------------------------------

std::vector<Op> Model::arrive_here(WinId w, bool automatic) {
    // Tries the mildest outcome first: an ordinary tile, floating for a capped window, the
    // overflow row, a rearranged workspace, and last another workspace. A window without a record
    // is tried on the current workspace.
    const Win* win = windows.get(w);
    const Ws ws = win ? win->ws : current;
    // A window tiled by hand is not treated as capped, so it takes the ordinary route to the row
    // or another workspace. An infinite maximum means no limit in that direction.
    const bool capped = win && !hand_tiled.contains(w) && !win->floating &&
                        (win->fixed || std::isfinite(win->max_w) || std::isfinite(win->max_h));
    Verdict v = place(ws, w, automatic);
    if (v.placed) {
        log.push_back(std::move(v.text));
        return {};
    }
    if (capped) {
        // A capped window would leave a hole in any tile; it floats here
        // rather than flowing to another workspace.
        log.push_back(v.text + "; floating instead of flowing");
        const Rect a = area_of(ws);
        Win& x = windows.at(w);
        x.floating = true;
        const std::string_view reason = x.fixed ? "fixed size" : "trusted maximum";
        const auto size = float_size(x, {a.w, a.h});
        const Rect f = centred_frame(ws, size);
        const std::string name = short_name(w);
        log.push_back(fmt::format("window {} ({}) floats: {} {}x{} smaller than its {}x{} slot; centred {},{} {}x{}", w,
                                  name, reason, whole(size.first), whole(size.second), whole(a.w), whole(a.h),
                                  whole(f.x), whole(f.y), whole(f.w), whole(f.h)));
        toasts.push_back(fmt::format("{} floats ({}) · alt-shift-space to tile", name, reason));
        return float_centred(w, ws, size);
    }
    log.push_back(std::move(v.text));
    // Asked only after a refusal. It just queues a question about the recorded minimum; the window
    // goes on its way below without waiting for the answer.
    probe_insertion(ws);
    if (overflow_add(ws, w)) return {};
    if (auto text = rearrange(ws, w)) {
        log.push_back(std::move(*text));
        return {};
    }
    // Must be set before send_up, which takes the mark away again when no workspace accepts the
    // window.
    if (automatic) flowed_new.insert(w);
    return send_up(w, ws, automatic);
}

// The frame of `leaf` in `t` solved in ws's area; the whole area when the
// tree has no such leaf.
Rect Model::leaf_frame(Ws ws, const Tree& t, NodeId leaf) const {
    const Rect a = area_of(ws);
    Solved solved;
    fit::solve_into(t, mins_in(ws, t), maxs_in(t), a, solved, gap());
    const Rect* r = rect_of_leaf(solved, leaf);
    return r ? *r : a;
}

// When the tile a new window would split is too small for the half its
// window's recorded minimum asks, that record may be stale: ask the engine to
// try the window at the half.
void Model::probe_insertion(Ws ws) {
    const Tree* t = trees.get(ws);
    if (!t) return;
    const Tree copy = *t;
    const Rect a = area_of(ws);
    Solved solved;
    fit::solve_into(copy, mins_in(ws, copy), maxs_in(copy), a, solved, gap());
    const std::vector<Candidate> cands = candidates(ws, copy, &solved);
    if (cands.empty()) return;
    // The front candidate is the tile that would be split, the same choice force_into makes, so
    // the probe asks about the window that stands in the way.
    const Candidate first = cands.front();
    const Rect* at = rect_of_leaf(solved, first.leaf);
    const Rect r = at ? *at : a;
    const SplitChoice dir = default_dir(ws, copy, first.leaf, r, 0);
    // Each half loses one inner gap. With a side of 1000 and gaps_in of 10 the half is (1000 - 20)
    // * 0.5 = 490. A recorded minimum of 500 exceeds 494 and is probed, while one of 494 is within
    // the 4-unit tolerance and is not.
    const double half = ((dir.stacked ? r.h : r.w) - 2.0 * gaps_in) * 0.5;
    const Win* c = windows.get(first.win);
    if (!c) return;
    const double recorded = dir.stacked ? c->min_h : c->min_w;
    if (recorded > 0 && recorded > half + 4.0)
        probes.push_back(Probe{"insertion", std::max(half, 1.0), first.win, dir.stacked});
}

// Puts the window in without asking whether the minimums allow it, so it cannot refuse. The
// workspace may not fit afterwards, and the caller has to settle it.
std::string Model::force_into(Ws ws, WinId w, std::string_view reason) {
    const std::string head = fmt::format("insert window {} on workspace {}", w, ws);
    const Tree* t = trees.get(ws);
    if (!t) {
        trees.insert_or_assign(ws, leaf_of(w));
        return fmt::format("{}: empty workspace, whole area ({})", head, reason);
    }
    const std::vector<Candidate> cands = candidates(ws, *t);
    // A tree that offers no tile to split is replaced outright by a single leaf for the new
    // window.
    if (cands.empty()) {
        trees.insert_or_assign(ws, leaf_of(w));
        return fmt::format("{}: no window tile to split; whole area ({})", head, reason);
    }
    const Candidate first = cands.front();
    const Rect r = leaf_frame(ws, *t, first.leaf);
    const SplitChoice dir = default_dir(ws, *t, first.leaf, r, 0);
    Tree split = place::split_leaf(*t, first.leaf, Leaf{w, dwindle::fresh_id()}, dir.stacked, dir.new_first);
    trees.insert_or_assign(ws, std::move(split));
    newest.insert_or_assign(ws, w);
    // Blamed first when the workspace no longer fits.
    min_grew.insert(w);
    refusing.insert(w);
    return fmt::format("{}: dwindle split tile {} {} anyway ({}; least recently used windows flow)", head, first.win,
                       orient(dir.stacked), reason);
}

// Places the windows one by one in the given order, so earlier ones get first choice. Quiet mode
// only reports which were refused and leaves them unhandled, yet the placements it made stay in
// the tree; a caller using it as a trial must restore the state itself.
std::pair<std::vector<Op>, std::vector<WinId>> Model::rebuild(Ws ws, const std::vector<WinId>& order, bool quiet) {
    std::vector<WinId> unplaced;
    for (WinId w : order) {
        // The flag covers only this call and is cleared at once, so the row, rearrange and flow
        // steps below run without it.
        rebuilding = true;
        Verdict v = place_with(ws, w, false, nullptr, !quiet);
        rebuilding = false;
        if (!v.placed) unplaced.push_back(w);
        if (!quiet) log.push_back(std::move(v.text));
    }
    if (quiet) return {{}, std::move(unplaced)};
    std::vector<Op> ops;
    for (WinId w : unplaced) {
        if (overflow_add(ws, w)) continue;
        if (auto text = rearrange(ws, w)) {
            log.push_back(std::move(*text));
            continue;
        }
        auto more = send_up(w, ws, false);
        ops.insert(ops.end(), more.begin(), more.end());
    }
    // After a loud rebuild the caller gets only the windows that really went elsewhere. Those now
    // in the row, rearranged in or floating here still have this workspace and are dropped, as are
    // closed ones.
    std::erase_if(unplaced, [&](WinId w) {
        const Win* x = windows.get(w);
        return !x || x->ws == ws;
    });
    return {std::move(ops), std::move(unplaced)};
}

// ---- minimum-size enforcement ---------------------------------------------------

bool Model::fits_without(Ws ws, WinId w) const {
    // Removes the window from a copy of the whole model, so the real state is untouched. Every
    // question costs such a copy, which is why callers test cheaper conditions first in their &&
    // chains.
    Model trial = *this;
    trial.take_out(ws, w);
    return trial.fits_ws(ws);
}

// Names the window whose known behaviour broke the fit: first one that refuses its size, then a
// recent arrival, then one whose minimum grew. A lone tile is not blamed, since removing it would
// only empty the workspace.
std::optional<WinId> Model::known_culprit(Ws ws) const {
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    const std::vector<WinId> wins = t->wins();
    if (wins.size() < 2) return std::nullopt;

    for (WinId w : wins)
        if (refusing.contains(w) && fits_without(ws, w)) return w;

    // A window that arrived after the grown ones, within the last 5 s, is
    // blamed before them.
    bool any_grown = false;
    // The earliest arrival among the grown windows; one with no recorded arrival counts as 0. Say
    // grown windows came at 1000 and 4000, so the threshold is 1000. A window that came at 3000 is
    // a suspect when now is 7000 (age 4000), but no longer at 9000 (age 6000).
    std::uint64_t threshold = std::numeric_limits<std::uint64_t>::max();
    for (WinId w : wins) {
        if (!min_grew.contains(w) || refusing.contains(w)) continue;
        any_grown = true;
        const std::uint64_t* at = arrived.get(w);
        threshold = std::min(threshold, at ? *at : 0);
    }
    if (any_grown) {
        std::vector<WinId> recent;
        for (WinId w : wins) {
            const std::uint64_t* at = arrived.get(w);
            if (!at || *at <= threshold || min_grew.contains(w)) continue;
            // The times are unsigned, so an arrival later than now would wrap to a huge age. It is
            // taken as brand new instead.
            const std::uint64_t age = *at > now ? 0 : now - *at;
            if (age <= 5000) recent.push_back(w);
        }
        std::stable_sort(recent.begin(), recent.end(), [&](WinId a, WinId b) {
            const std::uint64_t ta = arrived.at(a), tb = arrived.at(b);
            return ta != tb ? ta > tb : a > b;
        });
        for (WinId w : recent)
            if (fits_without(ws, w)) return w;
    }

    std::vector<WinId> grown;
    for (WinId w : wins)
        if (min_grew.contains(w)) grown.push_back(w);
    sort_recent_first(grown, windows);
    for (WinId w : grown)
        if (fits_without(ws, w)) return w;
    // No single removal is enough, so the most recently used grown window goes anyway. If two
    // grown windows must both leave, this gets the first out and the next round judges the rest.
    if (!grown.empty()) return grown.front();
    return std::nullopt;
}

// Used when no window is known to be at fault. It picks the largest minimum area whose removal
// makes the rest fit, with the focused window considered last. It gives nullopt when no single
// removal is enough.
std::optional<WinId> Model::fallback_culprit(Ws ws) const {
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    std::vector<WinId> wins = t->wins();
    // An area smaller than a window tiles none: each window goes on.
    if (!wins.empty() && !screens.empty() && !holds_a_window(area_of(ws))) return wins.front();
    if (wins.size() < 2) return std::nullopt;
    sort_area_first(wins, windows);
    for (WinId w : wins)
        if (w != focused && fits_without(ws, w)) return w;
    if (focused && has(wins, *focused) && fits_without(ws, *focused)) return focused;
    return std::nullopt;
}

// Takes the window out and offers it the same workspace again, where another tile may suit it.
// Only after the row and a rearrangement also fail does it go to another workspace.
std::vector<Op> Model::replace_culprit(Ws ws, WinId c) {
    take_out(ws, c);
    Verdict v = place(ws, c, false);
    if (v.placed) {
        log.push_back(fmt::format("re-placed window {} so workspace {} fits: {}", c, ws, v.text));
        return {};
    }
    if (overflow_add(ws, c)) return {};
    if (auto text = rearrange(ws, c)) {
        log.push_back(std::move(*text));
        return {};
    }
    return send_up(c, ws, false);
}

// Unlike enforce, this takes out every window that has to go before placing any of them, so each
// is placed against the reduced tree. It stops at a single tile, even if that one does not fit.
std::vector<Op> Model::shed_to_fit(Ws ws) {
    std::vector<WinId> shed;
    const std::size_t limit = windows.size();
    for (std::size_t i = 0; i < limit && !fits_ws(ws); ++i) {
        const Tree* t = trees.get(ws);
        if (!t || t->wins().size() < 2) break;
        std::optional<WinId> culprit = known_culprit(ws);
        if (!culprit) culprit = fallback_culprit(ws);
        if (!culprit) {
            // No one window makes room: the fallback's order, the focus last.
            std::vector<WinId> wins = t->wins();
            sort_area_first(wins, windows);
            // The stable partition keeps the area order among the others and only moves the
            // focused window to the end.
            if (focused) std::stable_partition(wins.begin(), wins.end(), [&](WinId w) { return w != *focused; });
            culprit = wins.front();
        }
        take_out(ws, *culprit);
        shed.push_back(*culprit);
    }
    // They go on as they would have come, in the order they opened.
    std::sort(shed.begin(), shed.end());
    std::vector<Op> ops;
    for (WinId w : shed) append(ops, replace_culprit(ws, w));
    return ops;
}

// Gets one window out of the tree without leaving the workspace. nullopt means there is nothing to
// squeeze, which ends enforce's loop. A lone tile is squeezed only in NoFlow; elsewhere it stays
// tiled.
std::optional<std::vector<Op>> Model::squeeze(Ws ws, SettleMode mode) {
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    const std::vector<WinId> wins = t->wins();
    if (wins.empty() || (wins.size() == 1 && mode != SettleMode::NoFlow)) return std::nullopt;

    // The state before the first squeeze, kept only when this one makes the record.
    const Tree tree_before = *t;
    const std::vector<WinId> row_now = overflow_of(ws);
    const bool row_shown = rows_shown.contains(ws);

    // Grown windows are tried first, the most recently used leading, then the others by area. The
    // focused window goes last among the others, but if it has itself grown it keeps its place in
    // the first group.
    std::vector<WinId> grown, others;
    for (WinId w : wins) (min_grew.contains(w) ? grown : others).push_back(w);
    sort_recent_first(grown, windows);
    sort_area_first(others, windows);
    if (focused) {
        auto it = std::find(others.begin(), others.end(), *focused);
        if (it != others.end()) std::rotate(it, it + 1, others.end());
    }
    std::vector<WinId> cands = std::move(grown);
    cands.insert(cands.end(), others.begin(), others.end());

    // Judged against the row as it stands: an earlier squeeze may have filled it.
    auto row_takes = [&](WinId w) {
        std::vector<WinId> row = row_now;
        row.push_back(w);
        return row_fits(ws, row);
    };
    std::optional<WinId> chosen;
    bool to_row = false;
    // Three choices in falling order: a window the row takes and whose removal is enough, any
    // window the row takes, then one that must float but whose removal is enough. A lone tile
    // skips the row and floats.
    if (wins.size() >= 2) {
        for (WinId w : cands) {
            if (row_takes(w) && fits_without(ws, w)) {
                chosen = w;
                break;
            }
        }
        if (!chosen) {
            for (WinId w : cands) {
                if (row_takes(w)) {
                    chosen = w;
                    break;
                }
            }
        }
        to_row = chosen.has_value();
    }
    if (!chosen) {
        for (WinId w : cands) {
            if (fits_without(ws, w)) {
                chosen = w;
                break;
            }
        }
    }
    // The tree was not empty, so there is a front candidate even when every test failed. Removing
    // it still brings the workspace nearer to fitting.
    const WinId c = chosen.value_or(cands.front());

    take_out(ws, c);
    // The row check above was only a forecast. If the row refuses after all, the flag turns false
    // and the window floats instead of being lost.
    if (to_row) to_row = overflow_add(ws, c);
    const std::string where = name_of(screens, screen_key_of(ws));
    std::vector<Op> ops;
    if (to_row) {
        log.push_back(fmt::format("window {} into workspace {}'s overflow row: the workspace does not fit {} at the "
                                  "minimums (no flow; restored exactly when it fits again)",
                                  c, ws, where));
    } else {
        const Rect a = area_of(ws);
        Win& win = windows.at(c);
        win.floating = true;
        const std::string name = short_name(c);
        log.push_back(fmt::format("window {} ({}) floats centred on workspace {}: it does not fit {} at the minimums "
                                  "and the overflow row is full (last resort; no flow; tiled back exactly when it fits "
                                  "again)",
                                  c, name, ws, where));
        toasts.push_back(fmt::format("{} floats: no room on this screen · tiled again when it fits", name));
        // At least 200 on each side, but no larger than the area. With a minimum of 150x900 in a
        // 1600x800 area the window gets 200x800, 700 from the left edge and 0 from the top.
        const double fw = std::min(std::max(win.min_w, 200.0), a.w);
        const double fh = std::min(std::max(win.min_h, 200.0), a.h);
        // Only while a display shows the workspace, as for every other float.
        if (showing(ws)) {
            ops.push_back(Op::Place(c, Rect{a.x + (a.w - fw) * 0.5, a.y + (a.h - fh) * 0.5, fw, fh}));
            ops.push_back(Op::Clamp(c));
        }
    }

    Squeezed* rec = squeezed.get(ws);
    if (!rec) {
        // Only the first squeeze creates the record; later ones just add their window, so the
        // state before stays the original one. The tree after is left empty here, and settle_with
        // fills it in when it finishes.
        squeezed.insert_or_assign(ws, Squeezed{row_now, {}, {}, {}, tree_before, std::nullopt, row_shown});
        rec = squeezed.get(ws);
    }
    if (to_row) {
        rec->to_row.push_back(c);
    } else {
        rec->floated.push_back(c);
        // Kept apart from the record, so that the window can still be tiled again if the record is
        // dropped.
        last_resort.insert_or_assign(c, ws);
    }
    return ops;
}

// Only writes a log line and moves nothing. The focused window is named in preference to the one
// that caused the settle.
void Model::clamp_line(std::optional<WinId> subject) {
    const std::optional<WinId> w = focused ? focused : subject;
    if (!w) return;
    const Win* win = windows.get(*w);
    if (!win) return;
    log.push_back(
        fmt::format("window {} needs {}x{}: does not fit the visible frame with what must stay; clamped on screen", *w,
                    whole(win->min_w), whole(win->min_h)));
}

// Removes one window a pass until the row fits side by side: the most recently used grown one, or
// else the widest. send_up may put the leaver back in the row when no workspace takes it, so the
// passes are bounded.
std::vector<Op> Model::row_check(Ws ws) {
    std::vector<Op> ops;
    const std::size_t passes = windows.size();
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const std::vector<WinId> row = overflow_of(ws);
        if (row.empty() || row_fits(ws, row)) break;
        std::vector<WinId> grown;
        for (WinId w : row)
            if (min_grew.contains(w)) grown.push_back(w);
        WinId leaver = row.front();
        if (!grown.empty()) {
            sort_recent_first(grown, windows);
            leaver = grown.front();
        } else {
            const Sizes mins = mins_of(ws, row);
            // A window without a known minimum counts as width 0, so it leaves only if nothing in
            // the row is wider.
            auto width = [&](WinId w) {
                auto it = mins.find(w);
                return it == mins.end() ? 0.0 : it->second.first;
            };
            // The widest leaves; of equal widths, the later one.
            for (WinId w : row)
                if (std::strong_order(width(w), width(leaver)) >= 0) leaver = w;
        }
        take_out(ws, leaver);
        log.push_back(
            fmt::format("overflow row of workspace {} no longer fits side by side: window {} leaves it", ws, leaver));
        // The row itself is not offered directly, as the window has just been taken out of it for
        // lack of room.
        Verdict v = place(ws, leaver, false);
        if (v.placed) {
            log.push_back(std::move(v.text));
        } else if (auto text = rearrange(ws, leaver)) {
            log.push_back(std::move(*text));
        } else {
            auto more = send_up(leaver, ws, false);
            ops.insert(ops.end(), more.begin(), more.end());
        }
    }
    return ops;
}

// ---- settling -------------------------------------------------------------------

void Model::prune_zoom() {
    // The stale entries are collected first, because erasing from the map inside the loop would
    // disturb the iteration.
    std::vector<std::pair<Ws, WinId>> gone;
    for (const auto& [ws, w] : zoomed) {
        const Win* win = windows.get(w);
        if (!win || win->ws != ws) gone.emplace_back(ws, w);
    }
    for (const auto& [ws, w] : gone) {
        zoomed.erase(ws);
        zoom_back.erase(w);
        if (windows.contains(w))
            log.push_back(fmt::format("full screen: window {} left workspace {}; no longer full screen", w, ws));
    }
}

// Puts the old state back without checking anything; the checks are in unsqueeze. The record is
// erased first, so rec must be a copy and not a reference into the squeezed map.
void Model::undo_squeeze(Ws ws, const Squeezed& rec) {
    squeezed.erase(ws);
    if (rec.tree_before) {
        trees.insert_or_assign(ws, *rec.tree_before);
    } else {
        trees.erase(ws);
    }
    if (rec.row_before.empty()) {
        rows.erase(ws);
        rows_shown.erase(ws);
    } else {
        rows.insert_or_assign(ws, rec.row_before);
        if (rec.row_shown) {
            rows_shown.insert(ws);
        } else {
            rows_shown.erase(ws);
        }
    }
    // These windows are leaves of the restored tree again. Their last-resort entries must go too,
    // or they would be placed a second time.
    for (WinId w : rec.floated) {
        if (Win* win = windows.get(w)) win->floating = false;
        last_resort.erase(w);
    }
}

// Restores the state from before the squeeze if nothing else has touched the workspace and
// everything fits again. If the workspace or one of its windows has changed, the record is
// dropped. If there is merely too little room, it is kept for a later settle.
void Model::unsqueeze(Ws ws) {
    const Squeezed* found = squeezed.get(ws);
    if (!found) return;
    // Copied because undo_squeeze erases the map entry, while the record is still needed there and
    // in the log line.
    const Squeezed rec = *found;
    const Tree* t = trees.get(ws);
    // Having no tree now matches only a record that also had none after the squeeze.
    const bool same_tree = t ? rec.tree_after && *rec.tree_after == *t : !rec.tree_after;
    if (!same_tree || rec.row_after != overflow_of(ws)) {
        squeezed.erase(ws);  // something else changed the workspace since
        return;
    }
    // Every window the restore would bring back must still exist, be on this workspace and not
    // have been floated by anything but the squeeze. Otherwise the old tree would hold a closed
    // window, or one that now belongs elsewhere.
    std::vector<WinId> named = rec.tree_before ? rec.tree_before->wins() : std::vector<WinId>{};
    for (const auto* list : {&rec.row_before, &rec.to_row, &rec.floated})
        named.insert(named.end(), list->begin(), list->end());
    for (WinId w : named) {
        const Win* win = windows.get(w);
        if (!win || win->ws != ws || (win->floating && !has(rec.floated, w))) {
            squeezed.erase(ws);
            return;
        }
    }
    // Judged on the workspace as the restore would leave it: its area with the
    // old row's strip and the floated windows' minimums, so that a restore
    // never brings back a tree that the next settle squeezes again.
    Model trial = *this;
    trial.undo_squeeze(ws, rec);
    if (!trial.fits_ws(ws)) return;
    if (!rec.row_before.empty() && !trial.row_fits(ws, rec.row_before)) return;
    undo_squeeze(ws, rec);
    log.push_back(fmt::format("workspace {} fits {} again: restored exactly (window(s) {} back from the overflow row)",
                              ws, name_of(screens, screen_key_of(ws)), text::join(rec.to_row, ", ")));
}

// Handles floats whose squeeze record is gone, one window at a time. Only Flow may rearrange the
// workspace or send a window away for them; in the other modes the window keeps floating and is
// tried again at the next settle.
std::vector<Op> Model::retile_last_resort(Ws ws, SettleMode mode) {
    std::vector<Op> ops;
    // Gathered beforehand because the loop below erases entries from last_resort.
    std::vector<WinId> waiting;
    for (const auto& [w, on] : last_resort)
        if (on == ws) waiting.push_back(w);
    for (WinId w : waiting) {
        Win* win = windows.get(w);
        // Closed, moved or already tiled by other means: the entry is out of date and the window
        // is left as it is.
        if (!win || win->ws != ws || !win->floating) {
            last_resort.erase(w);
            continue;
        }
        // Cleared before the attempt so that the window is placed as a tile. The branch that gives
        // up has to set it again.
        win->floating = false;
        Verdict v = place(ws, w, false);
        if (v.placed) {
            log.push_back(fmt::format("window {} tiled again (it floated as a last resort): {}", w, v.text));
        } else if (overflow_add(ws, w)) {
        } else if (mode != SettleMode::Flow) {
            windows.at(w).floating = true;  // stays centred until it fits
            continue;
        } else if (auto text = rearrange(ws, w)) {
            log.push_back(std::move(*text));
        } else {
            auto more = send_up(w, ws, false);
            ops.insert(ops.end(), more.begin(), more.end());
        }
        // Reached once the window has been tiled, taken into the row or handed to send_up. The
        // branch that lets it go on floating skips this and keeps the entry.
        last_resort.erase(w);
    }
    return ops;
}

}  // namespace model
