// Frames of a workspace's tree, layout-shaped trees, and the free space that
// learned maximum sizes leave.

#include "core/model/internal.hpp"

#include <cmath>

#include <fmt/format.h>

namespace model {

// Recurses from wins[from] to the last window, so `from` must be below wins.size(). Each level
// gives its first window an equal part and hands on what remains. For three windows, length 1000
// and gap 10, the part is 980/3 = 326.67, the first ratio 326.67/990 = 0.33 and the second
// 326.67/653.33 = 0.5.
Tree chain(const std::vector<WinId>& wins, std::size_t from, double length, double gap, bool stacked) {
    std::size_t n = wins.size() - from;
    if (n == 1) return leaf_of(wins[from]);
    double each = (length - static_cast<double>(n - 1) * gap) / static_cast<double>(n);
    NodeId id = dwindle::fresh_id();
    Tree first = leaf_of(wins[from]);
    double ratio;
    // The ratio is a share of the length less one gap, which must be positive to divide by. The
    // part itself can be negative when the gaps outgrow the length: length 15, gap 10 and three
    // windows give -1.67, which the clamp turns into ratio 0.
    if (length > gap) {
        ratio = each / (length - gap);
        ratio = std::min(std::max(ratio, 0.0), 1.0);
    } else {
        ratio = 1.0 / static_cast<double>(n);
    }
    Tree second = chain(wins, from + 1, length - each - gap, gap, stacked);
    return Tree(dwindle::Split{stacked, id, ratio, std::move(first), std::move(second)});
}

// ---------------------------------------------------------------------------
// Frames

Frames Model::frames_of(Ws ws) const {
    // With a shift, the tree is solved in the full area and its tiles move up, so y 500 with shift
    // 300 becomes 200. Parked windows are left out here because layout_of gives them a Park op.
    // Without a shift, the tree is solved in the area from above_row, or the full one if that is
    // empty.
    if (auto shift = shift_for_row(ws)) {
        Frames frames = tree_frames_in(ws);
        std::vector<WinId> parked = parked_by_overflow(ws);
        Frames out;
        for (auto [w, r] : frames) {
            if (std::find(parked.begin(), parked.end(), w) != parked.end()) continue;
            r.y -= *shift;
            out.emplace_back(w, r);
        }
        return out;
    }
    return tree_frames_in(ws, above_row(ws));
}

// The maximum limits the size, a larger minimum overrides it, and the area caps both: in an area
// 1600 wide, a maximum of 1200 gives 1200 and an infinite one 1600. An unmanaged window gets a
// default Rect.
Rect Model::zoom_frame(WinId w) const {
    const Win* win = windows.get(w);
    if (!win) return Rect{};
    Rect a = area_of(win->ws);
    return Rect{a.x, a.y, std::min(a.w, std::max(win->max_w, win->min_w)),
                std::min(a.h, std::max(win->max_h, win->min_h))};
}

std::vector<Op> Model::layout_of(Ws ws) const {
    std::optional<WinId> z;
    // A full-screen record counts only while its window is managed and still on this workspace;
    // otherwise z stays empty and matches no tile below.
    if (const WinId* zw = zoomed.get(ws))
        if (const Win* win = windows.get(*zw); win && win->ws == ws) z = *zw;
    std::vector<Op> ops;
    for (const auto& [w, r] : frames_of(ws)) ops.push_back(w == z ? Op::Place(w, zoom_frame(w)) : Op::Tile(w, r));
    for (WinId w : parked_by_overflow(ws)) ops.push_back(Op::Park(w));
    for (const auto& [w, r] : overflow_frames(ws)) ops.push_back(Op::Place(w, r));
    // A floating window has no leaf in the tree, so the loop over the tiles cannot have placed it.
    if (z && windows.at(*z).floating) ops.push_back(Op::Place(*z, zoom_frame(*z)));
    return ops;
}

Tree Model::line_tree(const std::vector<WinId>& wins, double length, double gap) {
    return chain(wins, 0, length, gap, false);
}

Tree Model::master_stack(const std::vector<WinId>& wins, double length, double gap) {
    return chain(wins, 0, length, gap, true);
}

// `length` is divided only down the stack, since the outer split is side by side and leaves the
// stack its full height. `ratio` is stored as given, without a clamp.
std::optional<Tree> Model::master_tree(const std::vector<WinId>& wins, double ratio, double length, double gap) {
    if (wins.empty()) return std::nullopt;
    if (wins.size() == 1) return leaf_of(wins[0]);
    NodeId id = dwindle::fresh_id();
    Tree master = leaf_of(wins[0]);
    std::vector<WinId> rest(wins.begin() + 1, wins.end());
    Tree stack = master_stack(rest, length, gap);
    return Tree(dwindle::Split{false, id, ratio, std::move(master), std::move(stack)});
}

bool Model::has_centring_hole::walk(const Tree& t, const Sizes& mins, const Sizes& maxs, Rect area, double gap) {
    // One solve pass: asking each split for its geometry alone would size its
    // subtrees again at every level of a deep tree.
    bool hole = false;
    fit::each_split(t, mins, maxs, area, gap,
                    [&hole](const Tree&, const Rect&, const fit::SplitGeo& geo) { hole = hole || geo.slack > 1.0; });
    return hole;
}

// ---------------------------------------------------------------------------
// Maximum sizes and free space

Sizes Model::maxs_of(const std::vector<WinId>& wins) const {
    // Windows without any limit are left out. One limited on a single side is entered with INF on
    // the other.
    Sizes out;
    for (WinId id : wins)
        if (const Win* w = windows.get(id); w && (w->max_w != INF || w->max_h != INF))
            out.emplace(id, fit::Size{w->max_w, w->max_h});
    return out;
}

Frames Model::tree_frames_in(Ws ws, std::optional<Rect> area) const {
    const Tree* t = trees.get(ws);
    if (!t) return {};
    Rect a = area ? *area : area_of(ws);
    Solved solved;
    fit::solve_into(*t, mins_in(ws, *t), maxs_in(*t), a, solved, gap());
    Frames out;
    out.reserve(solved.size());
    for (auto& [leaf, r] : solved) {
        // Gap tiles take part in the solve but yield no frame.
        if (!leaf.win) continue;
        // A window never takes more than it can use: its maximum, or its
        // minimum where that is larger. The top-left corner stays.
        if (const Win* w = windows.get(*leaf.win)) {
            r.w = std::min(r.w, std::max(w->max_w, w->min_w));
            r.h = std::min(r.h, std::max(w->max_h, w->min_h));
        }
        out.emplace_back(*leaf.win, r);
    }
    return out;
}

bool Model::leaves_a_hole(Ws ws) const {
    const Tree* t = trees.get(ws);
    if (!t) return false;
    return hole_in(*t, mins_in(ws, *t), maxs_in(*t), area_of(ws), gap());
}

bool hole_in(const Tree& t, const Sizes& mins, const Sizes& mx, Rect a, double gap) {
    Solved solved;
    solved.reserve(32);
    fit::solve_into(t, mins, mx, a, solved, gap);
    double covered = 0;
    double n = 0;
    for (const auto& [leaf, r] : solved) {
        if (!leaf.win) return true;  // a gap tile
        covered += r.w * r.h;
        n += 1;
    }
    // n tiles have n - 1 gaps, each counted at the area's longer side, so the estimate leans
    // towards no hole. In 1000x800 with gap 10, two 495x800 tiles give 792000 + 10000 + 1, not
    // below 800000: no hole. If one is only 400 high, 604001 is below it: a hole.
    return covered + gap * std::max(n - 1, 0.0) * std::max(a.w, a.h) + 0.5 + 0.5 < a.w * a.h;
}

Rect Model::centred_frame(Ws ws, std::pair<double, double> size) const {
    // Centred in the tiling area with the unclipped size, then kept on the
    // visible frame; a visible frame smaller than a window caps it at a
    // window's size, its top left corner on the frame.
    const Rect a = area_of(ws);
    const Screen* s = screen_of_ws(ws);
    const Rect v = s ? s->visible : a;
    auto axis = [](double size, double a0, double aext, double v0, double vext, double& pos, double& len) {
        const double sz = std::max(size, 1.0);
        len = std::max({std::min(sz, vext), std::min(sz, WINDOW_MIN), 1.0});
        pos = a0 + (aext - sz) * 0.5;
        // The far edge is clamped first and the near edge last, so the top left corner wins when
        // the length exceeds the visible frame. Size 1200 centred in 0 to 1000 starts at -100 and
        // ends up at 0.
        pos = std::min(pos, v0 + vext - len);
        pos = std::max(pos, v0);
    };
    Rect f;
    axis(size.first, a.x, a.w, v.x, v.w, f.x, f.w);
    axis(size.second, a.y, a.h, v.y, v.h, f.y, f.h);
    return f;
}

std::vector<Op> Model::float_centred(WinId w, Ws ws, std::pair<double, double> size) const {
    if (!showing(ws)) return {};
    Rect f = centred_frame(ws, size);
    return {Op::Place(w, f), Op::Clamp(w)};
}

// Floats one window per pass, because taking it out changes the slots of the others and the tree
// must be solved again. Floating windows are skipped, so one pass per window plus a last one that
// finds nothing is enough.
std::vector<Op> Model::release_capped(Ws ws) {
    std::vector<Op> ops;
    const std::size_t passes = windows.size() + 1;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const Tree* t = trees.get(ws);
        if (!t) break;
        const Rect a = area_of(ws);
        Sizes mins = mins_in(ws, *t);
        Sizes mx = maxs_in(*t);
        bool hole = has_centring_hole::walk(*t, mins, mx, a, gap());
        Solved solved;
        // When the maxima leave a hole, solving without them shows the slots the tree would give,
        // and a capped window is then smaller than its slot. Without a hole the maxima stay in
        // force, so neighbours take up the space and capped windows can remain tiled.
        fit::solve_into(*t, mins, hole ? Sizes{} : mx, a, solved, gap());
        if (solved.empty()) break;
        std::optional<std::pair<WinId, Rect>> pick;
        for (const auto& [leaf, r] : solved) {
            if (!leaf.win) continue;
            WinId w = *leaf.win;
            const Win* win = windows.get(w);
            // Windows in hand_tiled stay in the tree even when capped, as does the full-screen one
            // below.
            if (hand_tiled.contains(w) || !win || win->floating) continue;
            if (const WinId* z = zoomed.get(win->ws); z && *z == w) continue;
            // A fixed window goes whatever its slot. For others one point of tolerance applies: a
            // maximum of 600 stays in a slot of 600.8 but leaves one of 602.
            bool capped = win->fixed || (std::isfinite(win->max_w) && win->max_w + 1.0 < r.w) ||
                          (std::isfinite(win->max_h) && win->max_h + 1.0 < r.h);
            if (capped) {
                pick = {w, r};
                break;
            }
        }
        if (!pick) break;
        auto [w, slot] = *pick;
        // The window leaves its leaf before it is marked floating, which keeps it in exactly one
        // place, as check_invariants demands. `slot` is a copy, so it outlives the change to the
        // tree.
        take_out(ws, w);
        Win& win = windows.at(w);
        win.floating = true;
        std::string_view reason = win.fixed ? "fixed size" : "trusted maximum";
        // Takes a finite maximum first, then a positive minimum, then the slot's side. With
        // maximum width 600, no height limits and an 800x500 slot, the window floats at 600x500.
        auto side = [](double mn, double mx, double tile) {
            double s = std::isfinite(mx) ? std::max(mx, mn) : mn > 0 ? mn : tile;
            return std::max(s, 1.0);
        };
        std::pair<double, double> size{side(win.min_w, win.max_w, slot.w), side(win.min_h, win.max_h, slot.h)};
        const Rect f = centred_frame(ws, size);
        std::string name = short_name(w);
        log.push_back(fmt::format("window {} ({}) floats: {} {}x{} smaller than its {}x{} slot; centred {},{} {}x{}", w,
                                  name, reason, whole(size.first), whole(size.second), whole(slot.w),
                                  whole(slot.h), whole(f.x), whole(f.y), whole(f.w), whole(f.h)));
        toasts.push_back(fmt::format("{} floats ({}) · alt-shift-space to tile", name, reason));
        // Only while a display shows the workspace: a hidden workspace's
        // window is never written over the shown one.
        if (showing(ws)) {
            ops.push_back(Op::Place(w, f));
            ops.push_back(Op::Clamp(w));
        }
    }
    return ops;
}

}  // namespace model
