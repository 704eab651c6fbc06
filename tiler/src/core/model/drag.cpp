// The end of a mouse drag: hand resizes, moves and drops across displays.

#include "core/model/internal.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/gaps.hpp"
#include "core/resize.hpp"

namespace model {

namespace {

// Turns the frames seen at the end of a mouse drag into layout changes and window operations.
// user_dragged is the way in: it checks the input, brings the window's display to the front and
// lets analyse_drag tell a resize from a move. A resize goes on to hand_resized, which stores the
// new tree, while a move ends as a float, a drop on another display, a carry to a neighbouring
// workspace, a swap or a snap back. analyse_drag is const and works on a copy of the tree, so
// nothing is stored until its caller accepts the result.
std::string_view edge_name(std::uint8_t e) {
    static constexpr std::string_view names[] = {"left", "right", "top", "bottom"};
    return e < 4 ? names[e] : "?";
}

std::string edge_names(const std::vector<std::uint8_t>& edges) {
    return text::join(edges, "+", [](std::uint8_t e) { return std::string(edge_name(e)); });
}

}  // namespace

// ---- the end of a mouse drag ------------------------------------------------------

resize::Drag Model::analyse_drag(WinId w, Rect t, Rect s, Rect f, Tree tree) const {
    // Besides the tolerance, this method's contract is the outcome code that user_dragged switches
    // on: 0 for no real change, 1 for a move, 2 for a resize with no divider to shift, 3 for a
    // resize with changes to apply. t is the tile the layout gave the window, s the frame at the
    // start of the drag and f the frame at its end.
    constexpr double MOVE = 4.0;  // a drag or an edge counts past 4 pt
    resize::Drag drag{{}, {}, std::move(tree), 0};
    // Edges are looked at only when the size changed, because a plain move shifts both edges and
    // would otherwise read as a resize. Each edge must also pass the limit itself: going from
    // 100–500 to 97–503 widens the window by 6 but moves each edge by 3, so no edge is recorded.
    if (std::fabs(f.w - s.w) > MOVE) {
        if (std::fabs(f.x - s.x) > MOVE) drag.edges.push_back(0);
        if (std::fabs((f.x + f.w) - (s.x + s.w)) > MOVE) drag.edges.push_back(1);
    }
    if (std::fabs(f.h - s.h) > MOVE) {
        if (std::fabs(f.y - s.y) > MOVE) drag.edges.push_back(2);
        if (std::fabs((f.y + f.h) - (s.y + s.h)) > MOVE) drag.edges.push_back(3);
    }
    if (drag.edges.empty()) {
        drag.outcome = std::max(std::fabs(f.x - s.x), std::fabs(f.y - s.y)) > MOVE ? 1 : 0;
        return drag;
    }

    // The hand resize: the divider on each moved edge, and every divider in
    // line with it, moves as far as the windows on both sides allow.
    const Ws ws = current;
    const Sizes mins = mins_in(ws, drag.tree);
    const Sizes mx = maxs_in(drag.tree);
    const Rect area = area_of(ws);
    const double g = gap();
    auto edge_of = [](const Rect& r, std::uint8_t e) {
        switch (e) {
            case 0: return r.x;
            case 1: return r.x + r.w;
            case 2: return r.y;
            default: return r.y + r.h;
        }
    };
    // Side-by-side dividers go first, then stacked ones. The walk is repeated for the second pass
    // so that its rectangles already reflect the ratios set in the first, which matters when a
    // corner was dragged.
    for (const bool stacked : {false, true}) {
        std::vector<resize::Divider> divs;
        resize::walk(drag.tree, mins, mx, area, divs, g);
        auto origin = [&](const resize::Divider& d) { return stacked ? d.rect.y : d.rect.x; };
        auto boundary = [&](const resize::Divider& d) { return origin(d) + d.first_len; };
        for (const std::uint8_t e : drag.edges) {
            if ((e >= 2) != stacked) continue;
            const bool far_side = e == 1 || e == 3;  // right or bottom
            const double E = edge_of(t, e);
            // The hand's travel is added to the tile's edge instead of using the end frame
            // directly, so a window that did not fill its tile exactly causes no jump. With a tile
            // edge at 700 and a frame edge going from 698 to 758, the target is 760.
            const double moved_to = E + (edge_of(f, e) - edge_of(s, e));
            std::optional<std::size_t> anchor;
            for (std::size_t i = 0; i < divs.size() && !anchor; ++i) {
                const resize::Divider& d = divs[i];
                if (d.stacked != stacked) continue;
                // A right or bottom edge belongs to a divider whose first side holds the window
                // and ends there. A left or top edge belongs to one whose second side holds it,
                // and that side begins after the gap and any slack. The half point absorbs
                // rounding.
                if (far_side ? has(d.first_wins, w) && std::fabs(boundary(d) - E) < 0.5
                             : has(d.second_wins, w) && std::fabs(boundary(d) + g + d.slack - E) < 0.5)
                    anchor = i;
            }
            // No divider lies on this edge, as on the outer rim of the area. The other edges still
            // get their turn; if none yields a change, the outcome is 2.
            if (!anchor) continue;
            std::vector<std::size_t> line;
            for (std::size_t i = 0; i < divs.size(); ++i)
                if (divs[i].stacked == stacked && std::fabs(boundary(divs[i]) - boundary(divs[*anchor])) < 0.5)
                    line.push_back(i);
            // The stretch a divider covers along its own line: the x range for a stacked one, the
            // y range for a side-by-side one.
            auto extent = [&](const resize::Divider& d) {
                return stacked ? std::pair{d.rect.x, d.rect.x + d.rect.w} : std::pair{d.rect.y, d.rect.y + d.rect.h};
            };
            std::vector<bool> kept(divs.size(), false);
            kept[*anchor] = true;
            // Grows the set from the anchor until a full pass adds nothing, since a divider may
            // connect to the anchor only through another one. With a gap of 10, stretches 0–395
            // and 405–800 count as touching because 405 is within 395 + 10 + 0.5. Dividers in line
            // but further off stay where they are.
            for (bool grew = true; grew;) {
                grew = false;
                for (std::size_t i : line) {
                    if (kept[i]) continue;
                    const auto [a0, a1] = extent(divs[i]);
                    for (std::size_t k : line) {
                        if (!kept[k]) continue;
                        const auto [b0, b1] = extent(divs[k]);
                        if (a0 <= b1 + g + 0.5 && b0 <= a1 + g + 0.5) {
                            kept[i] = true;
                            grew = true;
                            break;
                        }
                    }
                }
            }
            for (std::size_t i : line) {
                if (!kept[i]) continue;
                const resize::Divider& d = divs[i];
                // Also keeps the divisions by avail below from dividing by zero.
                if (!(d.avail > 0)) continue;
                using Bound = std::pair<std::optional<std::string_view>, std::optional<resize::Binding>>;
                // Converts the target position into a length for the divider's first side, the
                // quantity its ratio describes. For a left or top edge, the gap and slack between
                // the first side's end and the window are taken off.
                const double want = far_side ? moved_to - origin(d) : moved_to - g - d.slack - origin(d);
                double granted;
                Bound why;
                // The two minimums together exceed the space, so no position satisfies both and
                // the divider keeps its length. The blame goes to the side the hand was squeezing.
                if (d.need_first > d.avail - d.need_second + 0.5) {
                    granted = d.first_len;
                    why = {MIN_SIZE, want < d.first_len ? d.min_first : d.min_second};
                } else {
                    double lo = d.need_first;
                    Bound lo_why{MIN_SIZE, d.min_first};
                    // A maximum on the second side acts as a minimum for the first: with 1000
                    // available and a second side capped at 700, the first must take at least 300.
                    // If both caps together cannot fill the space, the first side's own cap is the
                    // floor instead.
                    const bool second_caps = d.cap_first + d.cap_second >= d.avail - 0.5;
                    const double m = second_caps ? d.avail - d.cap_second : d.cap_first;
                    if (m > lo + 0.5) {
                        lo = m;
                        lo_why = {MAX_SIZE, second_caps ? d.max_second : d.max_first};
                    }
                    // The ratio stays within 5–95 %, so with 1000 available the first side gets
                    // between 50 and 950. A limit replaces an earlier one only when it is tighter
                    // by more than half a point, which keeps the reported reason stable.
                    if (0.05 * d.avail > lo + 0.5) {
                        lo = 0.05 * d.avail;
                        lo_why = {RATIO_LIMIT, std::nullopt};
                    }
                    double hi = d.avail - d.need_second;
                    Bound hi_why{MIN_SIZE, d.min_second};
                    if (d.cap_first < hi - 0.5) {
                        hi = d.cap_first;
                        hi_why = {MAX_SIZE, d.max_first};
                    }
                    if (0.95 * d.avail < hi - 0.5) {
                        hi = 0.95 * d.avail;
                        hi_why = {RATIO_LIMIT, std::nullopt};
                    }
                    // Contradictory limits collapse to the lower bound, and its reason is reported
                    // whichever way the hand pulled.
                    if (hi < lo) {
                        hi = lo;
                        hi_why = lo_why;
                    }
                    // Within half a point of a bound the wish is granted as it is and no reason is
                    // recorded, so the user isn't told of a clamp nobody can see.
                    if (want < lo - 0.5) {
                        granted = lo;
                        why = lo_why;
                    } else if (want > hi + 0.5) {
                        granted = hi;
                        why = hi_why;
                    } else {
                        granted = want;
                    }
                }
                const double ratio = std::min(std::max(granted / d.avail, 0.05), 0.95);
                drag.tree = drag.tree.setting_ratio(d.split, ratio);
                // Both the granted and the wanted length are kept, since hand_resized measures
                // from them how far the drag fell short.
                drag.changes.push_back(
                    resize::Change{why.first, d.split, d.ratio, ratio, granted, want, why.second, e});
            }
        }
    }
    if (!drag.changes.empty()) {
        // A granted length that the solved tree does not give was held back by
        // a maximum somewhere below.
        std::vector<resize::Divider> divs;
        resize::walk(drag.tree, mins, mx, area, divs, g);
        for (resize::Change& c : drag.changes) {
            // A change that already has a reason keeps it. The label added below carries no
            // binding, so hand_resized reports it without naming a window.
            if (c.label) continue;
            auto d =
                std::find_if(divs.begin(), divs.end(), [&](const resize::Divider& x) { return x.split == c.split; });
            if (d != divs.end() && std::fabs(d->first_len - c.size) > 1.0) c.label = MAX_SIZE;
        }
    }
    drag.outcome = drag.changes.empty() ? 2 : 3;
    return drag;
}

// Expects an outcome of 3 from analyse_drag, computed against the current workspace. It reports
// the result, queues probes for doubtful minimums, then stores the tree and lays the workspace out
// again.
std::vector<Op> Model::hand_resized(WinId w, Rect end, const resize::Drag& drag) {
    // Only a minimum or the ratio limit is remembered as a refusal. If neither occurred,
    // note_clamp gets no reason and clears what it held for this window.
    std::optional<std::string_view> clamp;
    for (const resize::Change& c : drag.changes)
        if (c.label == MIN_SIZE || c.label == RATIO_LIMIT) {
            clamp = c.label;
            break;
        }
    note_clamp(w, clamp, end.w, end.h);

    std::vector<std::string> texts;
    for (const resize::Change& c : drag.changes) {
        std::string suffix;
        if (c.label && c.binding) {
            const resize::Binding& b = *c.binding;
            suffix = fmt::format(", clamped: {} {} {} {}", short_name(b.win), b.is_max ? "maximum" : "minimum",
                                 b.stacked ? "height" : "width", whole(b.value));
        } else if (c.label) {
            suffix = fmt::format(", clamped: {}", *c.label);
        }
        texts.push_back(fmt::format("split {} {} -> {} ({} edge){}", c.split, text::fixed(c.from, 2),
                                    text::fixed(c.to, 2), edge_name(c.edge), suffix));
    }
    log.push_back(
        fmt::format("window {} resized by hand ({}): {}", w, edge_names(drag.edges), text::join(texts, "; ")));

    // One toast per drag, for the first change that was held back, even when several dividers hit
    // a limit. The log has them all.
    auto first =
        std::find_if(drag.changes.begin(), drag.changes.end(), [](const resize::Change& c) { return c.label; });
    if (first != drag.changes.end()) {
        if (!first->binding) {
            toasts.push_back(*first->label == RATIO_LIMIT ? std::string("resize stops at the 5–95 % split limit")
                                                          : fmt::format("resize stopped: {}", *first->label));
        } else {
            const resize::Binding& b = *first->binding;
            const std::string_view way =
                b.is_max ? (b.stacked ? "taller" : "wider") : (b.stacked ? "shorter" : "narrower");
            toasts.push_back(fmt::format("{} can't get {} than {}", short_name(b.win), way, whole(b.value)));
        }
    }
    // A recorded minimum that stopped the drag well short may be stale: ask
    // the window once whether it can be smaller.
    for (const resize::Change& c : drag.changes) {
        // Maximums and the ratio limit aren't probed. If a recorded minimum of 400 stopped a drag
        // that wanted 100 less, the probe asks for 300; the size asked for never falls below 1.
        if (c.label != MIN_SIZE || !c.binding || c.binding->is_max) continue;
        const double short_by = std::fabs(c.want - c.size);
        if (short_by > 4.0)
            probes.push_back(
                Probe{"hand resize", std::max(c.binding->value - short_by, 1.0), c.binding->win, c.binding->stacked});
    }
    trees.insert_or_assign(current, drag.tree);
    return tidy_ws(current);
}

// The checks run in a fixed order: unusable input, full screen, resize, float modifier, another
// display, screen edge, then a tile under the pointer. The first that applies decides, so a resize
// wins over a drop and the modifier wins over every kind of drop.
std::vector<Op> Model::user_dragged(WinId w, std::optional<Rect> start, Rect end,
                                    std::optional<std::pair<double, double>> pointer, bool float_modifier) {
    const Win* found = windows.get(w);
    if (!found || found->floating) return {};
    const Ws ws = found->ws;
    const std::optional<std::string> own_key = showing(ws);
    if (!own_key) return {};
    // A bad start frame or pointer is survivable, as the tile and the centre of the end frame
    // stand in for them below. A bad end frame is not.
    start = usable_or_log(start, fmt::format("drag: window {}: start frame", w), log);
    pointer = usable_or_log(pointer, fmt::format("drag: window {}: pointer", w), log);
    if (!usable_or_log(std::optional<Rect>(end), fmt::format("drag: window {}: end frame", w), log)) {
        // Nothing to judge the drag by: the window goes back to its tile.
        const std::optional<Rect> tile = tile_of(w);
        return tile ? std::vector<Op>{Op::Tile(w, *tile)} : std::vector<Op>{};
    }
    // Everything below works on the current workspace, so the window's own display has to take
    // over first.
    if (ws != current) focus_screen(*own_key);

    const std::pair<double, double> p = pointer.value_or(std::pair{end.centre().x, end.centre().y});
    std::optional<std::string> drop_key;
    if (const Screen* s = screen_at(screens, p.first, p.second); s && s->key != *own_key) drop_key = s->key;

    // A full-screen window has no edge or tile to judge the drag against, so it goes back to its
    // full frame before analyse_drag is reached.
    if (const WinId* z = zoomed.get(current); z && *z == w && ws == current) {
        log.push_back(fmt::format("drag: window {} is full screen; snapped back (alt-f to restore it first)", w));
        return {Op::Place(w, zoom_frame(w))};
    }
    if (!trees.contains(current)) return {};
    const std::optional<Rect> tile = tile_of(w);
    if (!tile) return {};
    const Rect s = start.value_or(*tile);
    const resize::Drag drag = analyse_drag(w, *tile, s, end, trees.at(current));

    // Outcome 1, a move, falls through to the drop handling after the switch.
    switch (drag.outcome) {
        case 0: return {};
        case 2:
            note_clamp(w, "screen edge", end.w, end.h);
            log.push_back(fmt::format("window {} resized by hand on the outer edge ({}): no neighbour, snapped back", w,
                                      edge_names(drag.edges)));
            return {Op::Tile(w, *tile)};
        case 3: return hand_resized(w, end, drag);
        default: break;
    }

    if (float_modifier) {
        windows.at(w).floating = true;
        take_out(current, w);
        set_focus(w);
        log.push_back(
            fmt::format("drag: window {} floated where it was dropped ({},{} {}x{}; float modifier held); the "
                        "rest re-tile; alt-shift-space tiles it again",
                        w, whole(end.x), whole(end.y), whole(end.w), whole(end.h)));
        // The workspace left behind is tidied before any switch of display, because focus_screen
        // can change which workspace is current.
        std::vector<Op> ops = tidy_ws(current);
        if (drop_key) {
            if (const Ws* there = shown.get(*drop_key)) {
                windows.at(w).ws = *there;
                focus_screen(*drop_key);
                set_focus(w);
            }
        }
        ops.push_back(Op::Clamp(w));
        ops.push_back(Op::Focus(w));
        return ops;
    }
    if (drop_key) return cross_drop(p, w, *drop_key);
    // off_edge is told whether the pointer was really read, since p may be just the centre of the
    // end frame.
    if (auto dir = off_edge(pointer.has_value(), p.first, end.x, end.w)) {
        const std::optional<Beside> b = beside(*dir);
        if (b && b->ws) {
            log.push_back(fmt::format("drag: window {} released at the {} edge -> workspace {} ({} edge)", w, b->side,
                                      *b->ws, b->opposite));
            set_focus(w);
            return carry(w, *b->ws, b->opposite == "right" ? Edge::Right : Edge::Left);
        }
        // Neither a workspace nor a display lies that way: the user is told why nothing moved. If
        // a display does lie there, the window snaps back without a toast.
        if (b && !b->screen) {
            const std::string already = fmt::format("already on workspace {}", current);
            log.push_back(fmt::format("drag: window {} released at the {} edge: {}; snapped back (no wrap)", w, b->side,
                                      already));
            toasts.push_back(already);
        }
        return {Op::Tile(w, *tile)};
    }

    std::optional<WinId> target;
    // Tiles are tried before the overflow row, and the row only while it is shown, so a tile wins
    // where the two overlap.
    for (const auto& [x, r] : frames_of(current))
        if (r.contains(p.first, p.second)) {
            target = x;
            break;
        }
    if (!target && rows_shown.contains(current)) {
        for (const auto& [x, r] : overflow_frames(current))
            if (r.contains(p.first, p.second)) {
                target = x;
                break;
            }
    }
    if (!target || *target == w) {
        log.push_back(fmt::format("drag: {}; snapped back (window {})",
                                  target ? "dropped on own tile" : "dropped on a gap or outside the tiles", w));
        return {Op::Tile(w, *tile)};
    }
    return try_swap(w, *target, "drag");
}

// ---- drops across displays -----------------------------------------------------------

std::vector<Op> Model::cross_drop(std::pair<double, double> point, WinId w, std::string_view key_view) {
    const std::string key(key_view);
    const Ws* shows = shown.get(key);
    if (!shows || !windows.contains(w)) return {};
    const Ws n = *shows;
    const Ws from = current;
    // The window leaves its old tree before it enters the new one. That workspace is the current
    // one, which user_dragged has made the window's own.
    take_out(from, w);

    std::string note;
    bool split = false;
    std::optional<std::pair<WinId, Rect>> hit;
    for (const auto& [x, r] : frames_of(n))
        if (r.contains(point.first, point.second)) {
            hit = {x, r};
            break;
        }
    if (!hit) {
        note = fmt::format("insert window {} on workspace {}: not dropped on a tile", w, n);
    } else {
        const auto [t, r] = *hit;
        note = fmt::format("insert window {} on workspace {}", w, n);
        const double centre = r.centre().x;
        const Tree* tree = trees.get(n);
        const std::optional<Tree> stripped = tree ? gaps::strip(*tree) : std::nullopt;
        const std::optional<NodeId> leaf = stripped ? leaf_holding(*stripped, t) : std::nullopt;
        if (!stripped) {
            note += ": empty workspace";
        } else if (!leaf) {
            note = fmt::format("{}: tile {} not found", note, t);
        } else {
            // The half of the tile under the pointer picks the side: on a tile from 1000 to 1800,
            // whose centre is 1400, a drop at 1300 puts the window on the left.
            const bool left = point.first < centre;
            Tree candidate = place::split_leaf(*stripped, *leaf, Leaf{w, dwindle::fresh_id()}, false, left);
            // The split is stored only if every minimum still holds. Otherwise the candidate is
            // dropped and the note says why.
            if (fits_tree(candidate, mins_in(n, candidate), area_of(n))) {
                trees.insert_or_assign(n, std::move(candidate));
                newest.insert_or_assign(n, w);
                note = fmt::format("{}: dropped on tile {}: split side-by-side, the window on the {}{}", note, t,
                                   left ? "left" : "right", notes(w, t, false));
                split = true;
            } else {
                note = fmt::format("{}: dropped on tile {}: skipped (side-by-side: {})", note, t,
                                   why_not(n, t, w, false, r.w, r.h));
            }
        }
    }
    // Reached when no tile was hit or the split didn't fit. Normal placement is tried next and
    // force_into is the last step, since the window has already left its old workspace and needs a
    // new home.
    if (!split) {
        if (Verdict v = place(n, w, false); v.placed) {
            note = fmt::format("{}; {}", note, v.text);
        } else {
            note = fmt::format("{}; {}; {}", note, v.text, force_into(n, w, "it is the focused window"));
        }
    }
    log.push_back(fmt::format("drag: window {} dropped on {} (workspace {}): {}", w, name_of(screens, key), n, note));
    windows.at(w).ws = n;
    // The window may still be remembered as the last focus of its old workspace; that entry has to
    // go before the new one is set.
    last_focus.erase_if([&](Ws, WinId v) { return v == w; });
    last_focus.insert_or_assign(n, w);
    std::vector<Op> ops = tidy_ws(from);
    focus_screen(key);
    set_focus(w);
    append(ops, settle_with(n, w, SettleMode::Flow));
    ops.push_back(Op::Focus(w));
    return ops;
}

}  // namespace model
