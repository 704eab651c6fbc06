// The overflow row: its sizes and names, its geometry, scrolling, following
// the focus, and the read-back of its frames.

#include "core/model/internal.hpp"
#include "core/park.hpp"

#include <cmath>

#include <fmt/format.h>

namespace model {

// ---------------------------------------------------------------------------
// Overflow row: sizes, names, tests

double Model::row_height(Ws ws, const std::vector<WinId>& row) const {
    // A window without an entry in the minimum map counts as height 0, so an empty row, or one
    // without known minimums, is 0 high. The cap at the area's height keeps the strip from growing
    // taller than the space it is laid out in.
    Sizes mins = mins_of(ws, row);
    double h = 0;
    for (WinId w : row) {
        auto it = mins.find(w);
        h = std::max(h, it == mins.end() ? 0.0 : it->second.second);
    }
    return std::min(h, area_of(ws).h);
}

// Hands out a copy, so overflow_add can try a longer row without touching the stored one. A
// workspace without a row gives an empty list.
std::vector<WinId> Model::overflow_of(Ws ws) const {
    const auto* row = rows.get(ws);
    return row ? *row : std::vector<WinId>{};
}

// Picks each side on its own: a finite maximum wins, raised to the minimum if the two conflict;
// then a positive minimum; then the default, at least WINDOW_MIN. With minimum 300, no maximum and
// default 1200 the side is 300; with minimum 0 it is 1200.
std::pair<double, double> Model::float_size(const Win& w, std::pair<double, double> dflt) {
    auto side = [](double mn, double mx, double d) {
        double s = std::isfinite(mx) ? std::max(mx, mn) : mn > 0 ? mn : std::max(d, WINDOW_MIN);
        return std::max(s, 1.0);
    };
    return {side(w.min_w, w.max_w, dflt.first), side(w.min_h, w.max_h, dflt.second)};
}

std::string Model::short_name(WinId w) const {
    if (const std::string* name = app_names.get(w)) return *name;
    return fmt::format("window {}", w);
}

std::vector<WinId> Model::parked_ids() const {
    std::vector<WinId> out;
    for (const auto& [id, w] : windows)
        if (!showing(w.ws)) out.push_back(id);
    return out;
}

bool Model::row_fits(Ws ws, const std::vector<WinId>& wins) const {
    Sizes mins = mins_of(ws, wins);
    Rect a = area_of(ws);
    // A row of n windows has n - 1 gaps: three windows of minimum width 400 with a gap of 10 need
    // 1220. The empty case is split off because size() is unsigned and 0 - 1 would wrap to a huge
    // number.
    double width = wins.empty() ? 0.0 : gap() * static_cast<double>(wins.size() - 1);
    bool heights = true;
    for (WinId w : wins) {
        auto it = mins.find(w);
        // A window without a known minimum adds no width here, though its gap has already been
        // counted.
        if (it == mins.end()) continue;
        width += it->second.first;
        // The 0.01 absorbs rounding in the sums. Written as a negated comparison, the test also
        // turns down a height that is NaN.
        if (!(it->second.second <= a.h + 0.01)) heights = false;
    }
    return width <= a.w + 0.01 && heights;
}

// Gives the space left for the tiles over a shown row, or nothing if they can't shrink into it.
// With an area 900 high, a row of 300 and a gap of 10, the tree has to fit in 590. shift_for_row
// relies on the empty answer to decide that the tiles must slide up instead.
std::optional<Rect> Model::above_row(Ws ws) const {
    const auto* row = rows.get(ws);
    if (!rows_shown.contains(ws) || !row || row->empty()) return std::nullopt;
    Rect a = area_of(ws);
    double rh = row_height(ws, *row);
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    double h = std::max(a.h - rh - gap(), 0.0);
    auto [nw, nh] = fit::need(*t, mins_of(ws, t->wins()), gap());
    if (nw <= a.w + 0.01 && nh <= h + 0.01) return Rect{a.x, a.y, a.w, h};
    return std::nullopt;
}

// Returns nothing on success and the reason as text on refusal. The checks all come before the
// first write, so a refused window leaves the tree, its workspace and the newest record as they
// were.
std::optional<std::string> Model::put_back(WinId w, const Relaunch& r) {
    Ws ws = r.ws;
    if (!showing(ws)) return fmt::format("workspace {} isn't visible", ws);
    const Tree* t = trees.get(ws);
    if (!t) return fmt::format("workspace {} is empty now", ws);
    // The old leaf may stand in the tree again (its window came back through
    // its tomb); a second leaf of that identity would make the tree ambiguous.
    const std::vector<Leaf> leaves = t->leaves();
    const bool taken = std::any_of(leaves.begin(), leaves.end(), [&](const Leaf& l) { return l.id == r.leaf; });
    auto spliced = taken ? std::nullopt
                         : place::splice_at(*t, r.slot.sibling, Leaf{w, r.leaf}, r.slot.stacked, r.slot.was_first,
                                            r.slot.ratio);
    if (!spliced) {
        // The splice has failed, so this only looks for the most telling reason: a former
        // neighbour that is gone or now on another workspace is named before the general answer
        // about the slot.
        for (WinId n : r.slot.sibling_wins) {
            const Win* nw = windows.get(n);
            if (!nw || nw->ws != ws) return fmt::format("its neighbour (window {}) has gone or moved", n);
        }
        return std::string("its slot in the layout has gone");
    }
    // The test runs on the spliced copy; the stored tree is replaced only once the copy fits at
    // its minimum sizes.
    if (!fits_tree(*spliced, mins_in(ws, *spliced), area_of(ws)))
        return fmt::format("workspace {} no longer fits at the minimum sizes with it back", ws);
    trees.insert_or_assign(ws, std::move(*spliced));
    if (Win* win = windows.get(w)) win->ws = ws;
    if (r.was_newest) newest.insert_or_assign(ws, w);
    return std::nullopt;
}

// Builds a tail for a message, such as ", new 7: fixed width 400, tile 9: min width 300". Unknown
// windows and windows without a limit on this axis are left out; if neither has anything to say
// the result is empty, without the leading comma.
std::string Model::notes(WinId new_win, WinId tile_win, bool vertical) const {
    std::string_view axis = vertical ? "height" : "width";
    std::vector<std::string> parts;
    for (auto [lbl, id] : {std::pair<std::string_view, WinId>{"new", new_win}, {"tile", tile_win}}) {
        const Win* w = windows.get(id);
        if (!w) continue;
        double mn = vertical ? w->min_h : w->min_w;
        double mx = vertical ? w->max_h : w->max_w;
        std::string note;
        // Limits less than half a point apart count as a fixed size. This has to be tested before
        // the plain maximum, which would otherwise catch the same window.
        if (std::isfinite(mx) && std::fabs(mx - mn) < 0.5)
            note = fmt::format("fixed {} {}", axis, whole(mx));
        else if (std::isfinite(mx))
            note = fmt::format("max {} {}", axis, whole(mx));
        else if (mn > 0.0)
            note = fmt::format("min {} {}", axis, whole(mn));
        if (!note.empty()) parts.push_back(fmt::format("{} {}: {}", lbl, id, note));
    }
    if (parts.empty()) return {};
    return fmt::format(", {}", text::join(parts, ", "));
}

std::optional<std::string> Model::take_explained_refusal(WinId w, double width, double height) {
    auto* rec = refusals.get(w);
    if (!rec) return std::nullopt;
    // The record is moved out first because erase destroys what rec points to. It is erased
    // whether or not the sizes match, so a recorded refusal can explain one request at most. A
    // record of 800 by 600 matches a request of 803 by 598, but not one of 805 by 600.
    auto [reason, rw, rh] = std::move(*rec);
    refusals.erase(w);
    if (std::fabs(rw - width) <= 4.0 && std::fabs(rh - height) <= 4.0) return reason;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Overflow row geometry

Frames Model::overflow_frames(Ws ws) const { return overflow_frames(ws, rows_shown.contains(ws)); }

Frames Model::overflow_frames(Ws ws, bool shown) const {
    const auto* row = rows.get(ws);
    if (!row || row->empty()) return {};
    const Screen* s = screen_of_ws(ws);
    if (!s) return {};
    Rect a = area_of(ws);
    double h = row_height(ws, *row);
    double top;
    if (shown) {
        // A shown row stands on the bottom edge of the tiling area.
        top = a.y + a.h - h;
    } else {
        // A hidden row hangs from just above the bottom of the visible frame, so only a strip of
        // it peeks out: with that bottom at 1000 and gaps_out at 4, the top is 992.
        top = s->visible.y + s->visible.h - std::max(gaps_out, 8.0);
        // peek_top holds the height row_read_back found the system to insist on. Since y grows
        // downwards, min lets it raise the strip but not push it lower.
        if (const double* peek = peek_top.get(screen_key_of(ws))) top = std::min(top, *peek);
    }
    Rect strip{a.x, top, a.w, h};
    // The row is solved as a one-line tree with the same solver and size limits as any tree, so
    // its windows share the width by their minimums and maximums.
    Tree line = line_tree(*row, a.w, gap());
    Solved solved;
    fit::solve_into(line, mins_of(ws, *row), maxs_of(*row), strip, solved, gap());
    Frames out;
    for (const auto& [leaf, r] : solved)
        if (leaf.win) out.emplace_back(*leaf.win, r);
    return out;
}

std::optional<double> Model::shift_for_row(Ws ws) const {
    const auto* row = rows.get(ws);
    if (!rows_shown.contains(ws) || !row || row->empty()) return std::nullopt;
    // If the tiles can shrink into the space above the row they are laid out there, and nothing
    // has to slide off the top.
    if (above_row(ws)) return std::nullopt;
    return row_height(ws, *row) + gap();
}

// Lists the tiles whose top would end above the area once slid up by the shift. With the area
// starting at 30 and a shift of 310, a tile at y 30 lands at -280 and is parked, while one at y
// 400 lands at 90 and stays.
std::vector<WinId> Model::parked_by_overflow(Ws ws) const {
    auto shift = shift_for_row(ws);
    if (!shift) return {};
    Rect a = area_of(ws);
    std::vector<WinId> out;
    for (const auto& [w, r] : tree_frames_in(ws))
        if (r.y - *shift < a.y - 0.5) out.push_back(w);
    return out;
}

bool Model::overflow_add(Ws ws, WinId w) {
    Win* win = windows.get(w);
    if (!win) return false;
    std::vector<WinId> row = overflow_of(ws);
    row.push_back(w);
    // Tested on the copy with the new window included. Up to here nothing has changed, so false
    // means the model is untouched.
    if (!row_fits(ws, row)) return false;
    std::size_t n = row.size();
    rows.insert_or_assign(ws, std::move(row));
    // The window's counters start afresh when it enters the row; without this, put-backs from an
    // earlier stay would count against it in row_read_back.
    put_backs.erase(w);
    row_retry.erase(w);
    min_grew.erase(w);
    win->ws = ws;
    win->floating = false;
    std::string name = short_name(w);
    log.push_back(fmt::format(
        "window {} ({}) doesn't fit on workspace {}'s screen: into its overflow row below ({} window(s), peek strip {} "
        "pt); ctrl-alt-down shows it",
        w, name, ws, n, text::display(std::max(gaps_out, 8.0))));
    moved.push_back(lost::Moved{showing(ws).value_or(focused_screen), name, w, lost::Why::Overflow, ws});
    return true;
}

void Model::drain_overflow(Ws ws) {
    const auto* row = rows.get(ws);
    if (!row || row->empty()) {
        // The shown flag goes together with the row, so no workspace is marked as showing a row it
        // doesn't have.
        rows.erase(ws);
        rows_shown.erase(ws);
        return;
    }
    std::vector<WinId> old = *row;
    std::vector<WinId> kept;
    // The row keeps its length until the loop ends, so the sizes and area
    // hold for every window of it.
    // Only the tree's and the row's windows are looked up while the row
    // drains: sizing every window of the desk would cost more than the trials.
    std::vector<WinId> involved = old;
    if (const Tree* t = trees.get(ws)) {
        const std::vector<WinId> tiles = t->wins();
        involved.insert(involved.end(), tiles.begin(), tiles.end());
    }
    // Built once before the loop and shared by the trials, which is why it has to cover the tiles
    // as well as the row's windows.
    const PlaceCtx ctx = place_ctx(ws, involved);
    for (WinId w : old) {
        // The window is still listed in the row while it is tried, so that a
        // placement sees the same minimum map; it leaves the row when placed.
        Verdict v = place_with(ws, w, false, &ctx, true, false);
        if (v.placed) {
            log.push_back(fmt::format("window {} back up from the overflow row: {}", w, v.text));
        } else {
            // Windows that still find no place keep their order in the row.
            kept.push_back(w);
        }
    }
    if (kept.empty()) {
        rows.erase(ws);
        rows_shown.erase(ws);
    } else {
        rows.insert_or_assign(ws, std::move(kept));
    }
}

std::vector<Op> Model::show_overflow() {
    Ws ws = current;
    const auto* row = rows.get(ws);
    if (!row || row->empty()) return {};
    std::size_t len = row->size();
    WinId first = row->front();
    // The flag must be set before the next call: shift_for_row answers nothing for a hidden row,
    // so the count of parked tiles would come out as 0. layout_of below also has to see the row as
    // shown.
    rows_shown.insert(ws);
    std::size_t n = parked_by_overflow(ws).size();
    std::string suffix = n > 0 ? fmt::format("; {} top tile(s) parked while it shows", n) : std::string();
    log.push_back(fmt::format("overflow row of workspace {} shown ({} window(s)){}", ws, len, suffix));
    std::vector<Op> ops = layout_of(ws);
    set_focus(first);
    ops.push_back(Op::Focus(first));
    return ops;
}

// Only the shown flag is cleared; the row keeps its windows. Without a focus argument the focus is
// left alone.
std::vector<Op> Model::hide_overflow(std::optional<WinId> focus) {
    Ws ws = current;
    rows_shown.erase(ws);
    log.push_back(fmt::format("overflow row of workspace {} hidden", ws));
    std::vector<Op> ops = layout_of(ws);
    if (focus) {
        set_focus(*focus);
        ops.push_back(Op::Focus(*focus));
    }
    return ops;
}

// ---- overflow row: scrolling, following the focus, read-back -----------------

std::vector<Op> Model::overflow_scroll(bool show) {
    const Ws ws = current;
    const std::vector<WinId> row = overflow_of(ws);
    if (row.empty()) return {};
    // Scrolling towards the state the workspace is already in does nothing, and neither does
    // scrolling without a row.
    if (!rows_shown.contains(ws)) return show ? show_overflow() : std::vector<Op>{};
    if (show) return {};
    std::optional<WinId> pick;
    // The focused window keeps the focus unless it sits in the row about to be hidden, or is
    // parked and so not on view at the moment.
    if (focused && !has(row, *focused) && !has(parked_by_overflow(ws), *focused)) {
        pick = focused;
    } else {
        // The first tile as the workspace stands once the row is hidden.
        rows_shown.erase(ws);
        const Frames frames = frames_of(ws);
        // The flag was lifted only for the frames query; hide_overflow clears it for good and lays
        // the workspace out. If the query found no frames, pick stays empty and no focus is asked
        // for.
        rows_shown.insert(ws);
        if (!frames.empty()) pick = frames.front().first;
    }
    return hide_overflow(pick);
}

// Brings the row into line with a window that has received the focus: a shown row is hidden if it
// parks that window, and a hidden row is shown if it holds it. In the other cases nothing changes.
// Unlike show_overflow this doesn't call set_focus; it only asks for the focus again after the
// layout's ops.
std::vector<Op> Model::row_follows_focus(WinId w) {
    const Win* win = windows.get(w);
    if (!win) return {};
    const Ws ws = win->ws;
    if (!showing(ws)) return {};
    if (rows_shown.contains(ws)) {
        if (!has(parked_by_overflow(ws), w)) return {};
        rows_shown.erase(ws);
        log.push_back(fmt::format("overflow row of workspace {} hidden: window {}, parked by it, was focused", ws, w));
    } else {
        if (!has(overflow_of(ws), w)) return {};
        rows_shown.insert(ws);
        log.push_back(fmt::format("overflow row of workspace {} shown: window {} was focused there", ws, w));
    }
    std::vector<Op> ops = layout_of(ws);
    ops.push_back(Op::Focus(w));
    return ops;
}

std::vector<Op> Model::row_read_back(WinId w, Rect frame) {
    if (frozen) return {};
    if (!usable_or_log(std::optional<Rect>(frame), fmt::format("row read-back: window {}: frame", w), log)) return {};
    const Win* win = windows.get(w);
    if (!win) return {};
    const Ws ws = win->ws;
    // Only a hidden row on a visible workspace is checked, since the peek strip is what this
    // read-back guards.
    if (!showing(ws) || rows_shown.contains(ws)) return {};
    std::optional<Rect> asked_frame;
    for (const auto& [x, r] : overflow_frames(ws)) {
        if (x == w) {
            asked_frame = r;
            break;
        }
    }
    if (!asked_frame) return {};
    const double got = frame.y;
    const double asked = asked_frame->y;
    // At the asked height or lower is accepted, with half a point for rounding. Only the retry
    // record is dropped; put_backs stays, so put-backs add up across good read-backs until
    // overflow_add clears them.
    if (got + 0.5 >= asked) {
        row_retry.erase(w);
        return {};
    }

    // The space below the visible frame (the Dock's) plus 20 pt tells a
    // window macOS kept a little higher from one that left the row.
    double below = 0;
    // With the screen's frame ending at 1080 and its visible part at 1010, below is 70 and the
    // tolerance 90, unless ROW_KEPT_HIGHER is smaller. Without a screen it is 20 at most.
    if (const Screen* s = screen_of_ws(ws))
        below = std::max((s->frame.y + s->frame.h) - (s->visible.y + s->visible.h), 0.0);
    const double tolerance = std::min(below + 20.0, park::ROW_KEPT_HIGHER);
    if (asked - got <= tolerance) {
        // The same height twice, within 2 pt, is taken as the system's limit rather than chance.
        // Asked for 992, a window first comes back at 980: that is recorded and it is placed
        // again. If it then returns at 981, 981 becomes the peek top. A clearly different second
        // height replaces the record and is asked about once more.
        if (const double* r = row_retry.get(w); r && std::abs(*r - got) <= 2.0) {
            row_retry.erase(w);
            const std::string key = screen_key_of(ws);
            // Stored per screen, not per workspace, so each row hidden on that screen starts from
            // this top in overflow_frames. The settling below then lays this workspace out with
            // it.
            peek_top.insert_or_assign(key, got);
            const Rect a = area_of(ws);
            log.push_back(fmt::format("overflow peek: macOS keeps the row's top at {} on {} (asked {}); tiles end at {}",
                                      text::display(got), name_of(screens, key), text::display(asked), text::display(a.y + a.h)));
            return settle_with(ws, std::nullopt, SettleMode::NoFlow);
        }
        row_retry.insert_or_assign(w, got);
        log.push_back(fmt::format("overflow row: window {} came back at y {} (asked {}); asking once more", w,
                                  text::display(got), text::display(asked)));
        return {Op::Place(w, *asked_frame)};
    }

    // A window not yet counted starts at 0, so counts 1 to 3 are put back and the fourth goes on
    // to leave the row.
    const std::uint32_t count = ++put_backs[w];
    if (count <= 3) {
        log.push_back(fmt::format("overflow row: window {} moved itself to y {} (asked {}); put back ({} of {})", w,
                                  text::display(got), text::display(asked), count, 3));
        return {Op::Place(w, *asked_frame)};
    }
    const std::string name = short_name(w);
    log.push_back(fmt::format("overflow row: {} keeps moving itself out of the overflow row (to y {}, {} put-backs); "
                              "Vorlix stops putting it back and moves it on",
                              name, text::display(got), 3));
    // Taken out before send_up looks for a place. The two marks remember where the log and the
    // moved list ended, so that what send_up adds can be cut off again.
    take_out(ws, w);
    const std::size_t log_mark = log.size();
    const std::size_t moved_mark = moved.size();
    std::vector<Op> ops = send_up(w, ws, false);
    if (has(overflow_of(ws), w)) {
        // Nothing above took it and it went back into the row it keeps
        // leaving; it floats here instead, so the row's line and flow record
        // would name the wrong place.
        log.resize(log_mark);
        moved.resize(moved_mark);
        take_out(ws, w);
        Win& x = windows.at(w);
        x.floating = true;
        const Rect a = area_of(ws);
        // The area's size is only the default: a window with a finite maximum or a positive
        // minimum floats at that size instead.
        const Rect f = centred_frame(ws, float_size(x, {a.w, a.h}));
        log.push_back(fmt::format("window {} ({}) has no workspace above {} to go to: floating it here (last resort)", w,
                                  name, ws));
        toasts.push_back(fmt::format("{} floats (keeps leaving the overflow row) · alt-shift-space to tile", name));
        ops.push_back(Op::Place(w, f));
        ops.push_back(Op::Clamp(w));
    }
    // The window has left the row on either path, so the workspace is tidied last and its ops
    // follow those that moved the window.
    auto tidy = tidy_ws(ws);
    ops.insert(ops.end(), tidy.begin(), tidy.end());
    return ops;
}

}  // namespace model
