// Layout cycling (alt-r): the layout trials and the bring-back of remembered
// windows.

#include "core/model/internal.hpp"

#include <fmt/format.h>

#include "core/gaps.hpp"

namespace model {

// The cycle has three members: Dwindle, DwindleLeft, Master, then Dwindle again. Spiral and
// Focused are not part of it and enter at Dwindle, so no call returns them. The trial loop in
// cycle_layout relies on this length of three.
Placement next_layout(Placement p) {
    switch (p) {
        case Placement::Dwindle: return Placement::DwindleLeft;
        case Placement::DwindleLeft: return Placement::Master;
        case Placement::Spiral:
        case Placement::Focused:
        case Placement::Master: return Placement::Dwindle;
    }
    return Placement::Dwindle;
}

// ---- layout trials and the bring-back of remembered windows -------------------------------

std::vector<std::string> Model::dry_rebuild(Ws ws, Placement layout, const std::vector<WinId>& order,
                                            std::optional<WinId> blame) {
    // Only the three entries the rebuild replaces are kept aside, not the model.
    const Tree* stored = trees.get(ws);
    // These are copies because the erases below would leave the pointers dangling.
    const std::optional<Tree> kept_tree = stored ? std::optional<Tree>(*stored) : std::nullopt;
    // A flag and a plain id: GCC 12 warns falsely of an unset optional here.
    const WinId* stored_newest = newest.get(ws);
    const bool had_newest = stored_newest != nullptr;
    const WinId kept_newest = had_newest ? *stored_newest : WinId{};
    const Placement* stored_layout = layouts.get(ws);
    const std::optional<Placement> kept_layout = stored_layout ? std::optional(*stored_layout) : std::nullopt;

    layouts.insert_or_assign(ws, layout);
    // The rebuild starts from no tree, just as the real one in cycle_layout does, so that the
    // trial and the real run begin alike.
    trees.erase(ws);
    newest.erase(ws);
    std::vector<WinId> unfit = rebuild(ws, order, true).second;
    // A rebuild that reports no window may still break the size rules or leave a gap. The trial
    // must then count as failed, so one window is picked to stand for the failure: the oldest that
    // is not focused, else blame.
    if (unfit.empty() && (!fits_ws(ws) || leaves_a_hole(ws))) {
        std::optional<std::pair<std::uint64_t, WinId>> oldest;
        if (const Tree* t = trees.get(ws)) {
            for (WinId x : t->wins()) {
                if (x == focused) continue;
                const Win* win = windows.get(x);
                // The lowest seq wins and the id settles a tie: of (7, 4), (3, 9) and (3, 5) the
                // last is chosen. A window without a record counts as seq 0 and so sorts among the
                // oldest.
                const std::pair<std::uint64_t, WinId> key{win ? win->seq : 0, x};
                if (!oldest || key < *oldest) oldest = key;
            }
        }
        if (oldest) {
            unfit.push_back(oldest->second);
        } else if (blame) {
            unfit.push_back(*blame);
        }
    }

    // Where there was no entry before, the one the trial made is erased; leaving it would make an
    // empty workspace look as if it had a tree, a newest window or a layout of its own.
    if (kept_tree) {
        trees.insert_or_assign(ws, *kept_tree);
    } else {
        trees.erase(ws);
    }
    if (had_newest) {
        newest.insert_or_assign(ws, kept_newest);
    } else {
        newest.erase(ws);
    }
    if (kept_layout) {
        layouts.insert_or_assign(ws, *kept_layout);
    } else {
        layouts.erase(ws);
    }
    std::vector<std::string> names;
    names.reserve(unfit.size());
    for (WinId x : unfit) names.push_back(short_name(x));
    return names;
}

// Moves the bookkeeping of a remembered window back to ws: it leaves the workspace it flowed to
// and its memo is dropped. It does not put the window into the tree of ws; the caller does that,
// by the rebuild that follows or by a place that has already succeeded. Without a memo nothing
// happens.
void Model::alt_r_bring(Ws ws, WinId w, Placement layout, std::string_view reason) {
    const lost::Memo* found = memos.get(w);
    if (!found) return;
    // Read before the erase, which ends the life of the memo that found points to.
    const Ws was_on = found->now_on;
    memos.erase(w);
    take_out(was_on, w);
    if (Win* win = windows.get(w)) win->ws = ws;
    displaced.erase(w);
    flowed_new.erase(w);
    log.push_back(fmt::format("alt-r: window {} back on workspace {} from workspace {} (layout {} fits it): {}", w, ws,
                              was_on, label(layout), reason));
    moved.push_back(lost::Moved{showing(ws).value_or(focused_screen), short_name(w), w, std::nullopt, was_on});
}

// ---- layout cycling -------------------------------------------------------------------------

std::vector<Op> Model::cycle_layout() {
    const Ws ws = current;
    const Placement cur = layout_for(ws);
    const Placement next = next_layout(cur);
    const Tree* stored = trees.get(ws);
    // An optional without a value covers both no tree and nothing left after the strip. The
    // stripped copy also outlives the stored tree, which is erased further down.
    const std::optional<Tree> stripped = stored ? gaps::strip(*stored) : std::nullopt;
    if (!stripped) {
        layouts.insert_or_assign(ws, next);
        toasts.push_back(fmt::format("layout: {}", label(next)));
        log.push_back(fmt::format("alt-r: workspace {} layout {} -> {} (empty; used for new windows)", ws, keyword(cur),
                                  keyword(next)));
        return {};
    }

    // The window order: the focused window, the other tiles left to right,
    // then the overflow row, which leaves the model for the rebuild.
    std::vector<WinId> base;
    // Set when the focused window is a tile of this workspace. It then heads every order built
    // from base and takes the blame in a trial that has no other window to name.
    std::optional<WinId> lead;
    if (focused) {
        if (const Win* win = windows.get(*focused); win && win->ws == ws && !win->floating) {
            lead = focused;
            base.push_back(*focused);
        }
    }
    const std::vector<WinId> tree_wins = stripped->wins();
    // With focus on 3, tiles 1 3 5 and an overflow row of 7, base becomes 3 1 5 7. Without a lead
    // the comparison holds for each tile, so none is left out.
    for (WinId x : tree_wins)
        if (x != lead) base.push_back(x);
    const std::vector<WinId> row = overflow_of(ws);
    rows.erase(ws);
    rows_shown.erase(ws);
    for (WinId x : row)
        if (!has(base, x)) base.push_back(x);
    const flat::Set<WinId> tree_set = [&] {
        flat::Set<WinId> s;
        for (WinId x : tree_wins) s.insert(x);
        return s;
    }();

    // Remembered windows that may come back now.
    std::vector<WinId> ready;
    if (alt_r_return) {
        // Collected first because the loop below erases from memos. Sorting by seq handles the
        // windows in the order they flowed off, with the id as tie-break.
        std::vector<std::pair<std::uint64_t, WinId>> remembered;
        for (const auto& [x, memo] : memos)
            if (memo.from == ws) remembered.emplace_back(memo.seq, x);
        std::sort(remembered.begin(), remembered.end());
        for (const auto& [memo_seq, x] : remembered) {
            // A copy, since the forget branch erases the entry and still logs its label.
            const lost::Memo memo = memos.at(x);
            const Win* win = windows.get(x);
            // A memo holds as long as nothing has happened to the window or to this workspace
            // since the flow. The first reason found ends it for good, and the window stays where
            // it is.
            std::optional<std::string> forget;
            if (!win) {
                forget = "closed";
            } else if (win->floating) {
                forget = "floated";
            } else if (win->ws != memo.now_on) {
                forget = fmt::format("moved off workspace {} (now on {})", memo.now_on, win->ws);
            } else if (win->moved_seq != memo.seq) {
                // The workspace number alone can't show a window that left and returned, so the
                // move counter is compared as well.
                forget = fmt::format("moved since (left workspace {} and came back)", memo.now_on);
            } else if (win->seq > memo.seq) {
                forget = fmt::format("used on workspace {} since it flowed", memo.now_on);
            } else {
                // A tile is new when the memo did not list it and it is not itself remembered from
                // this workspace. With there holding 1 and 3, a tile 5 without a memo ends the
                // bring-back. Windows from the overflow row are not in tree_set and don't count.
                for (WinId y : tree_set) {
                    const lost::Memo* other = memos.get(y);
                    if (memo.there.contains(y) || (other && other->from == ws)) continue;
                    forget = fmt::format("workspace {} has a new window ({}) since", memo.from, y);
                    break;
                }
            }
            if (forget) {
                memos.erase(x);
                log.push_back(fmt::format("alt-r: forget window {} (flowed off workspace {} by layout {}): {}", x, ws,
                                          memo.label, *forget));
                continue;
            }
            // Bringing it back would take a window out of a workspace that a display shows right
            // now. The memo is kept, so a later alt-r can try again.
            if (showing(memo.now_on)) {
                log.push_back(
                    fmt::format("alt-r: window {} stays on workspace {} for now: workspace {} is visible on "
                                "another display",
                                x, memo.now_on, memo.now_on));
                continue;
            }
            ready.push_back(x);
        }
    }

    // Candidate orders that bring the ready windows back.
    std::vector<std::vector<WinId>> returns;
    if (!ready.empty()) {
        std::vector<WinId> by_slot = ready;
        // Ascending slots matter for the insertion below: each window goes in after those with
        // lower slots, so later insertions don't push it off its own slot.
        std::sort(by_slot.begin(), by_slot.end(), [&](WinId a, WinId b) {
            const std::size_t sa = memos.at(a).slot, sb = memos.at(b).slot;
            return sa != sb ? sa < sb : a < b;
        });
        auto add = [&](std::vector<WinId> order) {
            if (std::find(returns.begin(), returns.end(), order) == returns.end()) returns.push_back(std::move(order));
        };
        std::vector<WinId> at_slots = base;
        for (WinId x : by_slot) {
            const std::size_t slot = memos.at(x).slot;
            // With base 3 1 5, window 8 at slot 1 and window 9 at slot 3, the order grows to 3 8 1
            // 5 and then 3 8 1 9 5. A slot beyond the end, when fewer windows are left, is cut to
            // the end.
            at_slots.insert(at_slots.begin() + static_cast<std::ptrdiff_t>(std::min(slot, at_slots.size())), x);
        }
        add(std::move(at_slots));
        // The other candidates keep the returning windows together and slide them through base.
        // With a lead the block starts at 1, so the focused window stays first.
        for (std::size_t i = lead ? 1 : 0; i <= base.size(); ++i) {
            std::vector<WinId> block = base;
            block.insert(block.begin() + static_cast<std::ptrdiff_t>(i), by_slot.begin(), by_slot.end());
            add(std::move(block));
        }
    }

    // The layout: the next one, or the first of the cycle from it under which
    // every window fits.
    Placement chosen = next;
    std::vector<std::pair<Placement, std::vector<std::string>>> skipped;
    if (alt_r_skip_unfit) {
        bool found = false;
        Placement trying = next;
        // Three steps from next visit each layout of the cycle once. The trials use base without
        // the returning windows, so a remembered window can't cause a layout to be skipped.
        for (int i = 0; i < 3; ++i, trying = next_layout(trying)) {
            std::vector<std::string> unfit = dry_rebuild(ws, trying, base, lead);
            if (unfit.empty()) {
                chosen = trying;
                found = true;
                break;
            }
            skipped.emplace_back(trying, std::move(unfit));
        }
        if (!found) {
            const std::string tries = text::join(skipped, ", ", [](const auto& s) {
                return fmt::format("{} ({})", label(s.first), text::join(s.second, ", "));
            });
            log.push_back(
                fmt::format("alt-r: workspace {}: no layout fits every window ({}); taking {} as before "
                            "(rearranged where needed; a window moves only if nothing fits)",
                            ws, tries, label(next)));
            // Cleared so that the log and the toast below don't report layouts as skipped when the
            // choice fell back to next.
            chosen = next;
            skipped.clear();
        }
    }
    // All ready windows come back together or not at all here. The first order that fits wins, and
    // the remembered slots are tried before the blocks.
    std::optional<std::vector<WinId>> return_order;
    for (const auto& order : returns)
        if (dry_rebuild(ws, chosen, order, lead).empty()) {
            return_order = order;
            break;
        }
    if (!skipped.empty()) {
        const std::string list = text::join(skipped, ", ", [](const auto& s) {
            return fmt::format("{} ({} wouldn't fit)", label(s.first), text::join(s.second, ", "));
        });
        log.push_back(
            fmt::format("alt-r: workspace {} skipped layout(s) {}: {} fits every window", ws, list, label(chosen)));
    }
    layouts.insert_or_assign(ws, chosen);
    if (skipped.empty()) {
        toasts.push_back(fmt::format("layout: {}", label(chosen)));
    } else {
        const std::string list = text::join(skipped, "; ", [](const auto& s) {
            return fmt::format("{}: {} wouldn't fit", label(s.first), lost::names(s.second));
        });
        toasts.push_back(fmt::format("layout: {} (skipped {})", label(chosen), list));
    }

    // The rebuild, with the alt-r context set so that windows flowing off are
    // remembered.
    trees.erase(ws);
    newest.erase(ws);
    alt_r_ws = ws;
    alt_r_layout = chosen;
    std::size_t came_back = 0;
    const std::vector<WinId> order = return_order.value_or(base);
    // This has to come before the rebuild: the order already contains these windows, and they must
    // have left their old workspace by then.
    if (return_order) {
        for (WinId x : ready) {
            alt_r_bring(ws, x, chosen, "rebuilt with the others");
            ++came_back;
        }
    }
    auto [ops, flowed] = rebuild(ws, order, false);
    for (WinId x : flowed) {
        lost::Memo* memo = memos.get(x);
        if (!memo || memo->from != ws) continue;
        auto it = std::find(order.begin(), order.end(), x);
        // The index in the order is what a later alt-r uses to put the window back: if 5 flows out
        // of 3 1 5, its slot is 2.
        memo->slot = it == order.end() ? 0 : static_cast<std::size_t>(it - order.begin());
    }
    // No order took them all, so each is tried alone against the rebuilt tree, in the order they
    // flowed off. The place comes first and the bookkeeping after it, so a window that doesn't fit
    // keeps its memo and its present workspace.
    if (!ready.empty() && !return_order) {
        for (WinId x : ready) {
            const lost::Memo* memo = memos.get(x);
            if (!memo) continue;
            const Ws now_on = memo->now_on;
            rebuilding = true;
            Verdict v = place(ws, x, false);
            rebuilding = false;
            if (v.placed) {
                alt_r_bring(ws, x, chosen, v.text);
                ++came_back;
            } else {
                log.push_back(
                    fmt::format("alt-r: window {} still doesn't fit workspace {} in layout {} ({}); stays on "
                                "workspace {}",
                                x, ws, label(chosen), v.text, now_on));
            }
        }
    }
    const Tree* rebuilt = trees.get(ws);
    const std::string back_suffix =
        came_back > 0 ? fmt::format("; {} remembered window(s) came back", came_back) : std::string();
    log.push_back(fmt::format(
        "alt-r: workspace {} layout {} -> {}: tree rebuilt with {} window(s), {} flowed (hand "
        "ratios reset){}",
        ws, keyword(cur), keyword(chosen), rebuilt ? rebuilt->wins().size() : 0, flowed.size(), back_suffix));
    append(ops, settle_with(ws, std::nullopt, SettleMode::Flow));
    // Reset after settle_with, which runs in Flow mode and still belongs to this alt-r.
    alt_r_layout.reset();
    flat::Set<WinId> there;
    if (const Tree* t = trees.get(ws))
        for (WinId x : t->wins()) there.insert(x);
    // Each memo of this workspace gets the tiles as they stand after settling. Without this, a
    // window that came back just now would look new at the next alt-r and make the other memos be
    // forgotten.
    for (auto& [x, memo] : memos)
        if (memo.from == ws) memo.there = there;
    return ops;
}

}  // namespace model
