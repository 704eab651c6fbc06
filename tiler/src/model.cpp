/*
 * Keeps the state of a tiling window manager and turns events on windows, displays, keys and the
 * mouse into lists of Ops for the caller to carry out; nothing here moves a real window. An event
 * typically edits a workspace's tree through take_out and place, then settle_with enforces sizes
 * and layout_of turns the state into ops. Tile frames are solved from the tree on each query.
 * Win::ws, Win::floating, trees and rows together say where a window stands, and placing leaves
 * Win::ws alone, so callers keep them in step. The current workspace is meant to be the one shown
 * holds for focused_screen. Explanations collect in log and toasts.
 */
#include "model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <numeric>
#include <set>

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include "gaps.hpp"
#include "order.hpp"
#include "resize.hpp"
#include "text.hpp"

namespace model {

namespace {

using Solved = std::vector<std::pair<Leaf, Rect>>;

std::string f0(double v) { return text::fixed(v, 0); }
std::string f2(double v) { return text::fixed(v, 2); }

// Full Unicode lower-casing for display names (special casings such as
// "İ" -> "i̇" and the final sigma included), language-neutral, through ICU.
// Bytes that are not UTF-8 pass through unchanged.
std::string lower_full(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode err = U_ZERO_ERROR;
    // The sink appends straight into out, and the empty locale name selects ICU's root rules, so
    // the result does not vary with the user's language setting.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())), sink, nullptr,
                              err);
    // After an ICU error the partly filled output is dropped and the caller gets its input back,
    // so a name can still be compared, just with its case kept.
    if (U_FAILURE(err)) return std::string(s);
    return out;
}

// The test is half-open: left and top edges count as inside, right and bottom do not. For two
// rectangles spanning 0 to 100 and 100 to 200, x = 100 falls in the second alone, so a point on a
// shared edge never hits both.
bool contains(const Rect& r, double x, double y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// Gives the window a new leaf identity on each call. Code that must recognise an old leaf, such as
// put_back, builds the Leaf itself with the stored id instead.
Tree leaf_of(WinId w) { return Tree(Leaf{w, dwindle::fresh_id()}); }

std::string_view orient(bool stacked) { return stacked ? "stacked" : "side-by-side"; }

// Window tiles of a solve, keyed by leaf.
const Rect* rect_of_leaf(const Solved& solved, NodeId id) {
    // The result points into the solved list, so it is good only while that vector lives and keeps
    // its size. A null result means the leaf was not part of the solve.
    for (const auto& [leaf, r] : solved)
        if (leaf.id == id) return &r;
    return nullptr;
}

// Looks up by window rather than by leaf, for trees made a moment ago whose new leaf id the caller
// did not keep. Gap leaves have no window and cannot match.
const Rect* rect_of_win(const Solved& solved, WinId w) {
    for (const auto& [leaf, r] : solved)
        if (leaf.win == w) return &r;
    return nullptr;
}

// Builds a right-leaning row or column in which each window gets the same length. The recursion
// peels off the first window and passes the remaining length on. For three windows in 620 with gap
// 10, each is (620 - 20) / 3 = 200, the first ratio is 200 / 610 = 0.33, and the remaining 410
// splits at 200 / 400 = 0.5.
Tree chain(const std::vector<WinId>& wins, std::size_t from, double length, double gap, bool stacked) {
    // Callers must pass from below wins.size(): the subtraction is unsigned, and the recursion
    // stops only at exactly one remaining window.
    std::size_t n = wins.size() - from;
    if (n == 1) return leaf_of(wins[from]);
    double each = (length - static_cast<double>(n - 1) * gap) / static_cast<double>(n);
    NodeId id = dwindle::fresh_id();
    Tree first = leaf_of(wins[from]);
    double ratio;
    // A split's ratio is a share of the length left once its own gap is taken off, hence the
    // division by length - gap. Where the length does not even cover the gap that division is
    // meaningless, and an equal share by count stands in for it.
    if (length > gap) {
        ratio = each / (length - gap);
        ratio = std::min(std::max(ratio, 0.0), 1.0);
    } else {
        ratio = 1.0 / static_cast<double>(n);
    }
    Tree second = chain(wins, from + 1, length - each - gap, gap, stacked);
    return Tree(dwindle::Split{stacked, id, ratio, std::move(first), std::move(second)});
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

std::string_view keyword(Placement p) {
    // parse_placement accepts each of these words, so a layout written out with keyword reads back
    // as the same value. The return after the switch answers for a value outside the enumerators.
    switch (p) {
        case Placement::Dwindle: return "dwindle";
        case Placement::Spiral: return "spiral";
        case Placement::Focused: return "focused";
        case Placement::DwindleLeft: return "dwindle_left";
        case Placement::Master: return "master";
    }
    return "dwindle";
}

// These texts go into toasts, log lines and the alt-r memos. They differ from keyword in spelling:
// the plain dwindle is shown with its direction so that it can be told from its left-hand twin.
std::string_view label(Placement p) {
    switch (p) {
        case Placement::Dwindle: return "dwindle right";
        case Placement::Spiral: return "spiral";
        case Placement::Focused: return "focused";
        case Placement::DwindleLeft: return "dwindle left";
        case Placement::Master: return "master";
    }
    return "dwindle right";
}

std::string_view kind_name(Op::Kind k) {
    switch (k) {
        case Op::Kind::Tile: return "Tile";
        case Op::Kind::Park: return "Park";
        case Op::Kind::Unpark: return "Unpark";
        case Op::Kind::Focus: return "Focus";
        case Op::Kind::Clamp: return "Clamp";
        case Op::Kind::Place: return "Place";
    }
    return "?";
}

std::string debug(const Op& op) {
    // Ops that carry a rectangle print it after the window id; the others, such as a focus, print
    // the id alone.
    if (op.has_rect()) return fmt::format("{}({}, {})", kind_name(op.kind), op.win, text::debug(op.rect));
    return fmt::format("{}({})", kind_name(op.kind), op.win);
}

// ---------------------------------------------------------------------------
// Display keys and order

std::vector<Screen> unique_keys(std::vector<Screen> screens) {
    // Sorts a list of indices instead of the displays, so numbering follows position while the
    // returned list keeps the caller's order. That order matters: with_screens and set_screens
    // take the first entry as the main display.
    std::vector<std::size_t> visit(screens.size());
    std::iota(visit.begin(), visit.end(), std::size_t{0});
    // Left to right, then top to bottom by the frame's corner. std::strong_order is a total order
    // on doubles, so odd values such as NaN cannot break the sort's rules, and the stable sort
    // keeps displays at one position in input order.
    std::stable_sort(visit.begin(), visit.end(), [&](std::size_t a, std::size_t b) {
        const Rect& ra = screens[a].frame;
        const Rect& rb = screens[b].frame;
        auto cx = std::strong_order(ra.x, rb.x);
        if (cx != 0) return cx < 0;
        return std::strong_order(ra.y, rb.y) < 0;
    });
    flat::Map<std::string, unsigned> count;
    for (std::size_t i : visit) {
        // The count is looked up under the key as it came in, before the suffix is added. Three
        // displays with key A, from left to right, become A, A#2 and A#3, so the leftmost keeps
        // the plain key.
        unsigned& n = count[screens[i].key];
        ++n;
        if (n > 1) screens[i].key = fmt::format("{}#{}", screens[i].key, n);
    }
    return screens;
}

std::vector<Screen> ordered(std::vector<Screen> screens) {
    std::stable_sort(screens.begin(), screens.end(), [](const Screen& a, const Screen& b) {
        // Display order goes by centre, x first and then y, so displays of different widths still
        // sort by where they lie. screen_beside and swap_screens walk the list in this order, and
        // owned_by lets the first match in it win.
        auto cx = std::strong_order(a.frame.x + a.frame.w * 0.5, b.frame.x + b.frame.w * 0.5);
        if (cx != 0) return cx < 0;
        return std::strong_order(a.frame.y + a.frame.h * 0.5, b.frame.y + b.frame.h * 0.5) < 0;
    });
    return screens;
}

Model Model::with_screens(std::vector<Screen> list) {
    Model m;
    list = unique_keys(std::move(list));
    // The main display is read from the list as it was handed in, before ordered rearranges it by
    // position.
    if (!list.empty()) m.main_key = list.front().key;
    m.screens = ordered(std::move(list));
    // Gives the displays workspaces 1, 2, 3 and so on from left to right, each also becoming that
    // workspace's home. Workspaces end at 9, so a tenth display would start without one.
    for (std::size_t i = 0; i < m.screens.size() && i < 9; ++i) {
        Ws ws = static_cast<Ws>(i + 1);
        m.shown.insert_or_assign(m.screens[i].key, ws);
        m.home.insert_or_assign(ws, m.screens[i].key);
    }
    if (!m.screens.empty()) m.focused_screen = m.screens.front().key;
    // Workspace 1 is what the first display was just given, and that display has the focus, so
    // current and focused_screen agree from the start.
    m.current = 1;
    m.min_tile = {200.0, 200.0};
    return m;
}

// ---------------------------------------------------------------------------
// Areas, minimum sizes and fit tests

Rect Model::area_of(Ws ws) const {
    const Screen* s = screen_of_ws(ws);
    // With no display connected the area is an empty rectangle at the origin, so callers get zero
    // sizes rather than a null to check.
    if (!s) return Rect{};
    const double g = gaps_out;
    const Rect& v = s->visible;
    // Takes the outer gap off each side and stops at zero. A visible frame of 1440 x 875 at (0,
    // 25) with an outer gap of 10 gives 1420 x 855 at (10, 35).
    Rect a{v.x + g, v.y + g, std::max(v.w - 2 * g, 0.0), std::max(v.h - 2 * g, 0.0)};
    if (const auto* row = rows.get(ws); row && !row->empty()) {
        // A workspace with an overflow row leaves at least 8 pt below its tiles for the row to
        // peek through. An outer gap of 10 covers that already and the strip is 0; an outer gap of
        // 4 takes 4 more off the height.
        double strip = std::max(8.0 - g, 0.0);
        double top = INF;
        // Once the system has shown that it keeps the row higher than asked, the tiles must end
        // two inner gaps above that learned top. Without a learned value top stays infinite and
        // the plain strip decides.
        if (const double* peek = peek_top.get(screen_key_of(ws))) top = *peek - 2 * gaps_in;
        a.h = std::max(std::min(a.h - strip, top - a.y), 0.0);
    }
    return a;
}

std::pair<double, double> Model::min_tile_on(Ws ws) const {
    double tw = min_tile_config.first.value_or(200.0);
    double th = min_tile_config.second.value_or(200.0);
    // A workspace pushed off a display that went away is held to at most 200 x 200 per tile, even
    // if the configuration asks for more, so its windows have a better chance of fitting where
    // they landed. A configured 600 counts as 200 here, while a configured 150 stays 150.
    if (displaced_ws.contains(ws)) {
        tw = std::min(tw, 200.0);
        th = std::min(th, 200.0);
    }
    Rect a = area_of(ws);
    // Capped at the area itself, so the tile minimum alone cannot make a single tile too big for a
    // small display.
    return {std::min(tw, a.w), std::min(th, a.h)};
}

Sizes Model::mins_for(Ws ws) const {
    // The map covers tiled windows of every workspace, not just ws. A window about to be placed
    // here often still names its old workspace in Win::ws, and its minimum must count all the
    // same. Floating windows are left out, so a window's floating flag must be cleared before its
    // fit is judged.
    auto [tw, th] = min_tile_on(ws);
    Sizes out;
    for (const auto& [id, w] : windows) {
        if (w.floating) continue;
        // The tile minimum raises a window's own minimum, but not past what its maximum lets it
        // use. With a tile minimum of 200, a window with min 100 and max 150 counts as 150, and
        // one with min 300 counts as 300.
        out.emplace_hint(out.end(), id,
                         fit::Size{std::max(w.min_w, std::min(tw, w.max_w)), std::max(w.min_h, std::min(th, w.max_h))});
    }
    return out;
}

bool Model::fits_tree(const Tree& t, const Sizes& mins, Rect area) const {
    auto [nw, nh] = fit::need(t, mins, gap());
    // The 0.01 pt slack absorbs rounding in the sums of minimums and gaps, so a tree that fills
    // the area exactly still fits.
    return nw <= area.w + 0.01 && nh <= area.h + 0.01;
}

bool Model::fits_ws(Ws ws) const {
    const Tree* t = trees.get(ws);
    // A workspace without a tree fits by definition, which ends the loops in enforce once the last
    // tile has left.
    if (!t) return true;
    return fits_tree(*t, mins_for(ws), area_of(ws));
}

std::optional<Rect> Model::tile_of(WinId w) const {
    const Win* win = windows.get(w);
    if (!win) return std::nullopt;
    // A window on a hidden workspace has no tile on screen, so the answer is empty even though its
    // tree could be solved. The same holds for a floating window and for a tile parked while the
    // overflow row shows.
    if (!showing(win->ws)) return std::nullopt;
    for (const auto& [id, r] : frames_of(win->ws))
        if (id == w) return r;
    // Windows of the overflow row stand outside the tree, so their frames come from a second
    // search.
    for (const auto& [id, r] : overflow_frames(win->ws))
        if (id == w) return r;
    return std::nullopt;
}

std::string Model::why_not(Ws ws, WinId a, WinId b, bool stacked, double tile_w, double tile_h) const {
    Sizes mins = mins_for(ws);
    auto min_of = [&](WinId w) {
        auto it = mins.find(w);
        // A window with no entry in the map, a floating one for instance, is taken as 200 x 200
        // for the text.
        return it == mins.end() ? fit::Size{200.0, 200.0} : it->second;
    };
    fit::Size ma = min_of(a), mb = min_of(b);
    double len = stacked ? tile_h : tile_w;
    double cross = stacked ? tile_w : tile_h;
    std::string_view axis = stacked ? "high" : "wide";
    std::string_view cross_label = stacked ? "wide" : "high";
    double a_axis = stacked ? ma.second : ma.first, b_axis = stacked ? mb.second : mb.first;
    double a_cross = stacked ? ma.first : ma.second, b_cross = stacked ? mb.first : mb.second;
    // The checks run from the split axis to the cross axis, and the first that fails is the one
    // reported. With a 500 pt wide tile and inner gaps of 5, minimums of 300 and 250 make 550,
    // more than the 490 left, so the text reads "min 300 + 250 wide > tile 500".
    if (a_axis + b_axis > len - 2 * gaps_in + 0.01)
        return fmt::format("min {} + {} {} > tile {}", f0(a_axis), f0(b_axis), axis, f0(len));
    if (a_cross > cross + 0.01)
        return fmt::format("window {} min {} {} doesn't fit {}", a, f0(a_cross), cross_label, f0(cross));
    if (b_cross > cross + 0.01)
        return fmt::format("window {} min {} {} doesn't fit {}", b, f0(b_cross), cross_label, f0(cross));
    // Both windows would fit in this tile by themselves, so the obstacle lies elsewhere in the
    // tree, where the other minimums need the room.
    return "the other tiles would no longer fit at their minimums";
}

// ---------------------------------------------------------------------------
// Frames

Frames Model::frames_of(Ws ws) const {
    // Two ways to make room for a row that is shown. If the tree fits above it, the last line
    // solves the tree in that smaller area. If not, the tree keeps its full size and slides up by
    // the row's height and a gap, and tiles that would leave the area at the top are dropped here;
    // layout_of parks those same windows.
    if (auto shift = shift_for_row(ws)) {
        Frames frames = tree_frames_in(ws);
        std::vector<WinId> parked = parked_by_overflow(ws);
        Frames out;
        // The pair is taken by value because its rectangle is moved before it is stored.
        for (auto [w, r] : frames) {
            if (std::find(parked.begin(), parked.end(), w) != parked.end()) continue;
            r.y -= *shift;
            out.emplace_back(w, r);
        }
        return out;
    }
    return tree_frames_in(ws, above_row(ws));
}

Rect Model::zoom_frame(WinId w) const {
    const Win* win = windows.get(w);
    if (!win) return Rect{};
    // Uses the area of the window's own workspace, so the answer is right for a hidden workspace
    // as well.
    Rect a = area_of(win->ws);
    // Full screen means the tiling area, cut to what the window can use: its maximum, or its
    // minimum where that is larger. A window with max 800 x 600 in a 1420 x 855 area gets 800 x
    // 600 at the area's top-left corner.
    return Rect{a.x, a.y, std::min(a.w, std::max(win->max_w, win->min_w)),
                std::min(a.h, std::max(win->max_h, win->min_h))};
}

std::vector<Op> Model::layout_of(Ws ws) const {
    // The recorded full-screen window counts only while it still exists and belongs to this
    // workspace; a stale entry is ignored here and cleared later by prune_zoom.
    std::optional<WinId> z;
    if (const WinId* zw = zoomed.get(ws))
        if (const Win* win = windows.get(*zw); win && win->ws == ws) z = *zw;
    std::vector<Op> ops;
    // Every tile gets an op whether or not it moved, and a full-screen tile gets its large frame
    // in place of its tile's. While nothing is in full screen z is empty and compares unequal to
    // every window.
    for (const auto& [w, r] : frames_of(ws)) ops.push_back(w == z ? Op::Place(w, zoom_frame(w)) : Op::Tile(w, r));
    for (WinId w : parked_by_overflow(ws)) ops.push_back(Op::Park(w));
    for (const auto& [w, r] : overflow_frames(ws)) ops.push_back(Op::Place(w, r));
    // A floating window in full screen has no leaf in the tree, so the loop over tiles did not
    // reach it and it needs an op of its own.
    if (z && windows.at(*z).floating) ops.push_back(Op::Place(*z, zoom_frame(*z)));
    return ops;
}

// Equal widths from left to right; overflow_frames uses it to lay out the row. The list must not
// be empty, as for chain.
Tree Model::line_tree(const std::vector<WinId>& wins, double length, double gap) {
    return chain(wins, 0, length, gap, false);
}

// Equal heights from top to bottom, used for the right-hand side of the master layout. The list
// must not be empty.
Tree Model::master_stack(const std::vector<WinId>& wins, double length, double gap) {
    return chain(wins, 0, length, gap, true);
}

std::optional<Tree> Model::master_tree(const std::vector<WinId>& wins, double ratio, double length, double gap) {
    // The first window becomes the master on the left with ratio as its share, and the rest form
    // an equal stack beside it. One window is a bare leaf with no split, so ratio then plays no
    // part; an empty list gives no tree.
    if (wins.empty()) return std::nullopt;
    if (wins.size() == 1) return leaf_of(wins[0]);
    NodeId id = dwindle::fresh_id();
    Tree master = leaf_of(wins[0]);
    std::vector<WinId> rest(wins.begin() + 1, wins.end());
    Tree stack = master_stack(rest, length, gap);
    return Tree(dwindle::Split{false, id, ratio, std::move(master), std::move(stack)});
}

bool Model::has_centring_hole::walk(const Tree& t, const Sizes& mins, const Sizes& maxs, Rect area, double gap) {
    const dwindle::Split* s = t.as_split();
    if (!s) return false;
    // Gives up on this branch where no geometry can be worked out, which counts as no hole.
    auto geo = fit::split_geo_c(t, mins, maxs, area, gap);
    if (!geo) return false;
    // Slack is room between the two sides of a split beyond the normal gap, left when neither side
    // can grow into it. More than 1 pt counts as a hole, and the search goes down both sides with
    // the rectangles this split gives them.
    if (geo->slack > 1.0) return true;
    return walk(*s->first, mins, maxs, geo->first_rect, gap) || walk(*s->second, mins, maxs, geo->second_rect, gap);
}

// ---------------------------------------------------------------------------
// Maximum sizes and free space

Sizes Model::maxs() const {
    Sizes out;
    // Lists a window as soon as one of its two maximums is finite, with the other axis staying
    // infinite. Windows with no limit are absent, and unlike in mins_for floating windows are not
    // filtered out.
    for (const auto& [id, w] : windows)
        if (w.max_w != INF || w.max_h != INF) out.emplace_hint(out.end(), id, fit::Size{w.max_w, w.max_h});
    return out;
}

Frames Model::tree_frames_in(Ws ws, std::optional<Rect> area) const {
    const Tree* t = trees.get(ws);
    if (!t) return {};
    // The area argument lets frames_of solve the same tree in the shorter space above a shown row;
    // without it the whole tiling area is used.
    Rect a = area ? *area : area_of(ws);
    Solved solved;
    fit::solve_into(*t, mins_for(ws), maxs(), a, solved, gap());
    Frames out;
    out.reserve(solved.size());
    for (auto& [leaf, r] : solved) {
        // A leaf without a window marks a gap and has no frame to report.
        if (!leaf.win) continue;
        // A window never takes more than it can use: its maximum, or its
        // minimum where that is larger. The top-left corner stays.
        if (const Win* w = windows.get(*leaf.win)) {
            // Trimming here keeps the slot's corner and gives up the rest of the slot. A window
            // with max 500 in a 700 pt slot is reported as 500 wide, and the 200 pt beside it stay
            // empty.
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
    // A gap leaf is a hole by construction, so no geometry is needed.
    for (const Leaf& l : t->leaves())
        if (!l.win) return true;
    Rect a = area_of(ws);
    Solved solved;
    fit::solve_into(*t, mins_for(ws), maxs(), a, solved, gap());
    // Compares the summed area of the tiles with the workspace area, which finds space that no
    // tile reaches without asking where it is.
    double covered = 0;
    double n = 0;
    for (const auto& [leaf, r] : solved) {
        if (!leaf.win) continue;
        covered += r.w * r.h;
        n += 1;
    }
    // Gaps between tiles are legitimate, so each of the n - 1 gaps is allowed the longer side of
    // the area, plus 1 for rounding. Two tiles in 1000 x 800 with gap 10 get 10001: tiles of 495 x
    // 800 cover 792000 and pass, while a total of 716000 falls short of 800000 and counts as a
    // hole.
    return covered + gap() * std::max(n - 1, 0.0) * std::max(a.w, a.h) + 0.5 + 0.5 < a.w * a.h;
}

Rect Model::centred_frame(Ws ws, std::pair<double, double> size) const {
    // Centred in the tiling area with the unclipped size, then kept on the
    // visible frame.
    const Rect a = area_of(ws);
    const Screen* s = screen_of_ws(ws);
    // Without a display to ask, the tiling area stands in for the visible frame.
    const Rect v = s ? s->visible : a;
    // Works out one axis at a time. A size of 600 in an area starting at 10 and 1420 long lands at
    // 10 + 410 = 420. A size of 1600 on a visible frame 0 to 1440 is cut to 1440, its centred
    // start of -80 is raised to 0, and the last clamp keeps its far end at 1440.
    auto axis = [](double size, double a0, double aext, double v0, double vext, double& pos, double& len) {
        const double sz = std::max(size, 1.0);
        len = std::max(std::min(sz, vext), 1.0);
        pos = a0 + (aext - sz) * 0.5;
        pos = std::max(pos, v0);
        pos = std::min(pos, v0 + vext - len);
    };
    Rect f;
    axis(size.first, a.x, a.w, v.x, v.w, f.x, f.w);
    axis(size.second, a.y, a.h, v.y, v.h, f.y, f.h);
    return f;
}

std::vector<Op> Model::float_centred(WinId w, Ws ws, std::pair<double, double> size) const {
    // A hidden workspace yields no ops, because placing its window now would draw it over whatever
    // the display does show.
    if (!showing(ws)) return {};
    Rect f = centred_frame(ws, size);
    // The centred frame comes first and the clamp follows, so the clamp deals with the window
    // where it has just been put.
    return {Op::Place(w, f), Op::Clamp(w)};
}

std::vector<Op> Model::release_capped(Ws ws) {
    std::vector<Op> ops;
    // One window leaves per pass, since its leaving widens the other slots and can make another
    // maximum too small. The bound of one pass per window plus one ends the loop even if nothing
    // else did.
    const std::size_t passes = windows.size() + 1;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const Tree* t = trees.get(ws);
        if (!t) break;
        const Rect a = area_of(ws);
        Sizes mins = mins_for(ws);
        Sizes mx = maxs();
        // Where the maximums leave a hole between tiles, the slots are solved again without
        // maximums, so a capped window shows up as smaller than its slot. With no hole the solver
        // has already handed the spare room to neighbours, and the slots under the maximums are
        // the honest ones to compare.
        bool hole = has_centring_hole::walk(*t, mins, mx, a, gap());
        Solved solved;
        fit::solve_into(*t, mins, hole ? Sizes{} : mx, a, solved, gap());
        if (solved.empty()) break;
        std::optional<std::pair<WinId, Rect>> pick;
        for (const auto& [leaf, r] : solved) {
            if (!leaf.win) continue;
            WinId w = *leaf.win;
            const Win* win = windows.get(w);
            // A window the user tiled by hand stays tiled even if it leaves a hole, and the window
            // in full screen is not touched either.
            if (hand_tiled.contains(w) || !win || win->floating) continue;
            if (const WinId* z = zoomed.get(win->ws); z && *z == w) continue;
            // A fixed-size window is released whatever its slot. Otherwise a finite maximum must
            // miss the slot by more than 1 pt: max 800 in a 900 pt slot is released, in an 800.5
            // pt slot it is not.
            bool capped = win->fixed || (std::isfinite(win->max_w) && win->max_w + 1.0 < r.w) ||
                          (std::isfinite(win->max_h) && win->max_h + 1.0 < r.h);
            if (capped) {
                pick = {w, r};
                break;
            }
        }
        if (!pick) break;
        auto [w, slot] = *pick;
        // The window leaves the tree before it is marked as floating, so it cannot be both a tile
        // and a float.
        take_out(ws, w);
        Win& win = windows.at(w);
        win.floating = true;
        std::string_view reason = win.fixed ? "fixed size" : "trusted maximum";
        // The same rule as float_size: the finite maximum, but not below the minimum; else a
        // minimum above zero; else the slot it held; and at least 1 pt.
        auto side = [](double mn, double mx, double tile) {
            double s = std::isfinite(mx) ? std::max(mx, mn) : mn > 0 ? mn : tile;
            return std::max(s, 1.0);
        };
        std::pair<double, double> size{side(win.min_w, win.max_w, slot.w), side(win.min_h, win.max_h, slot.h)};
        const Rect f = centred_frame(ws, size);
        std::string name = short_name(w);
        log.push_back(fmt::format("window {} ({}) floats: {} {}x{} smaller than its {}x{} slot; centred {},{} {}x{}", w,
                                  name, reason, f0(size.first), f0(size.second), f0(slot.w),
                                  f0(slot.h), f0(f.x), f0(f.y), f0(f.w), f0(f.h)));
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

// ---------------------------------------------------------------------------
// Screen and workspace lookups

std::optional<std::vector<Ws>> Model::owned_by(std::string_view key) const {
    // An empty answer means the display is not bound to a list. That covers no configuration, an
    // unknown key, no matching pattern, and a pattern that another display claims first.
    if (screen_workspaces.empty()) return std::nullopt;
    auto it = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.key == key; });
    if (it == screens.end()) return std::nullopt;
    std::string name = lower_full(it->name);
    for (const auto& [pattern, list] : screen_workspaces) {
        std::string p = lower_full(pattern);
        // Patterns match as case-insensitive substrings, and the search stops at the first pattern
        // this display's name holds. With displays Studio Left and Studio Right and the pattern
        // "studio", the left one owns the list and the right one is answered as unbound at once,
        // without trying later patterns.
        if (name.find(p) == std::string::npos) continue;
        // The entry belongs to the first display, in display order, whose
        // name holds the pattern.
        for (const Screen& s : screens) {
            if (lower_full(s.name).find(p) == std::string::npos) continue;
            if (s.key == it->key) return list;
            return std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Dir> Model::off_edge(bool has_point, double px, double fx, double fw) const {
    if (screens.empty()) return std::nullopt;
    auto it = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.key == focused_screen; });
    // Measured against the focused display, or the first one if the focused key is no longer in
    // the list.
    const Screen& ref = it != screens.end() ? *it : screens.front();
    double left = ref.visible.x;
    double right = left + ref.visible.w;
    double centre = fx + fw * 0.5;
    // Counts as off the left edge when the pointer is within 2 pt of it or the window's centre has
    // passed it. With another display on that side the drag belongs to that display, not to a
    // workspace step, so Left is not returned and the right edge is tested next. The pointer value
    // is read only when has_point says it is real.
    if ((has_point && px <= left + 2.0) || centre < left) {
        if (!screen_beside(Dir::Left)) return Dir::Left;
    }
    if ((has_point && px >= right - 2.0) || centre > right) {
        if (!screen_beside(Dir::Right)) return Dir::Right;
        return std::nullopt;
    }
    return std::nullopt;
}

Ws Model::ws_at(std::optional<std::pair<double, double>> point) const {
    // A window with no usable position, off every display, or on a display that shows nothing
    // joins the current workspace.
    if (!point || screens.empty()) return current;
    // The lookup goes by the display's full frame, so a point in the menu bar or under the Dock
    // still belongs to that display.
    const Screen* s = screen_at(screens, point->first, point->second);
    if (!s) return current;
    if (const Ws* ws = shown.get(s->key)) return *ws;
    return current;
}

const Screen* Model::screen_at(const std::vector<Screen>& list, double x, double y) {
    for (const Screen& s : list)
        if (contains(s.frame, x, y)) return &s;
    return nullptr;
}

bool Model::on_screen(WinId w) const {
    const Win* win = windows.get(w);
    // True for windows of any workspace a display shows, not just the current one; it looks at the
    // workspace, so a tile parked by the overflow row still counts.
    return win && showing(win->ws).has_value();
}

std::vector<WinId> Model::floats_on(Ws ws) const {
    std::vector<WinId> out;
    for (const auto& [id, w] : windows)
        if (w.ws == ws && w.floating) out.push_back(id);
    return out;
}

std::string Model::name_of(const std::vector<Screen>& list, std::string_view key) {
    for (const Screen& s : list)
        if (s.key == key) return s.name;
    // A display that has gone has no name left to look up, so its key appears in the message
    // instead.
    return std::string(key);
}

std::optional<std::string> Model::showing(Ws ws) const {
    // Walks the display map backwards, from workspace to display. It can answer with one key
    // because the code that changes shown takes care not to put one workspace on two displays.
    for (const auto& [key, w] : shown)
        if (w == ws) return key;
    return std::nullopt;
}

bool Model::may_show(Ws ws, std::string_view key) const {
    for (const Screen& s : screens) {
        // First looks for the display that owns ws; if there is one, it alone may show it. With
        // display A bound to workspaces 1 to 3, asking for 2 on B answers no here.
        auto owned = owned_by(s.key);
        if (owned && std::find(owned->begin(), owned->end(), ws) != owned->end()) return s.key == key;
    }
    // An unowned workspace goes to displays without a list. In the same example workspace 4 may
    // show on the unbound B but not on A, which is kept to its own list.
    return !owned_by(key).has_value();
}

std::string Model::screen_key_of(Ws ws) const {
    // The order is the display showing ws, then its home if that is connected, then the focused
    // display, then the first. A hidden workspace therefore already has the area of the display it
    // would probably appear on. With no displays the result is an empty string.
    if (auto key = showing(ws)) return *key;
    auto connected = [&](std::string_view key) {
        return std::any_of(screens.begin(), screens.end(), [&](const Screen& s) { return s.key == key; });
    };
    if (const std::string* h = home.get(ws); h && connected(*h)) return *h;
    if (connected(focused_screen)) return focused_screen;
    if (!screens.empty()) return screens.front().key;
    return {};
}

const Screen* Model::screen_of_ws(Ws ws) const {
    if (screens.empty()) return nullptr;
    // Null only when there are no displays. The pointer leads into screens, so it must not be kept
    // across a change of the display list.
    std::string key = screen_key_of(ws);
    for (const Screen& s : screens)
        if (s.key == key) return &s;
    for (const Screen& s : screens)
        if (s.key == focused_screen) return &s;
    return &screens.front();
}

std::optional<std::string> Model::screen_beside(Dir d) const {
    if (screens.empty() || d == Dir::Up || d == Dir::Down) return std::nullopt;
    // Starts from the focused display's index, or from the first display if the focused key is not
    // found.
    std::size_t i = 0;
    for (std::size_t k = 0; k < screens.size(); ++k) {
        if (screens[k].key == focused_screen) {
            i = k;
            break;
        }
    }
    const Rect& ref = screens[i].frame;
    if (d == Dir::Left) {
        // Walks left from the nearest display and takes the first that lies wholly beside the
        // reference, with 1 pt of slack. A display mounted above overlaps it horizontally and is
        // passed over. With the reference at x = 1440, a display spanning 0 to 1440 qualifies.
        for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) - 1; k >= 0; --k) {
            const Rect& f = screens[static_cast<std::size_t>(k)].frame;
            if (f.x + f.w <= ref.x + 1.0) return screens[static_cast<std::size_t>(k)].key;
        }
        return std::nullopt;
    }
    // The mirror image of the left-hand walk: the first display whose left edge is at or past the
    // reference's right edge, less 1 pt.
    for (std::size_t k = i + 1; k < screens.size(); ++k) {
        if (screens[k].frame.x >= ref.x + ref.w - 1.0) return screens[k].key;
    }
    return std::nullopt;
}

void Model::focus_screen(std::string_view key) {
    const Ws* shows = shown.get(std::string(key));
    // A display that shows no workspace cannot take the focus, since current would then have no
    // workspace to name.
    if (!shows) return;
    Ws ws = *shows;
    if (focused_screen != key) {
        focused_screen = std::string(key);
        log.push_back(fmt::format("focused screen: {} (workspace {})", name_of(screens, key), ws));
    }
    // Follows the display even when the key did not change, because the display may have been
    // given another workspace in the meantime.
    current = ws;
    // A focused window that is not on the new current workspace is dropped rather than kept, so
    // focused and current do not disagree. Callers that want a window focused call set_focus
    // afterwards.
    if (focused) {
        const Win* w = windows.get(*focused);
        if (!w || w->ws != ws) focused.reset();
    }
}

void Model::end_run() {
    // ws_shown is the display and workspace of the last step made at a screen edge by carry or
    // edge_focus. Those steps do not record a home, so walking across several workspaces leaves
    // their homes alone until the run ends here.
    if (!ws_shown) return;
    auto [key, ws] = std::move(*ws_shown);
    ws_shown.reset();
    const Ws* shows = shown.get(key);
    // If the display has since moved on to another workspace, the run left nothing to record.
    if (!shows || *shows != ws) return;
    if (const std::string* h = home.get(ws); h && *h == key) return;
    home.insert_or_assign(ws, key);
    log.push_back(fmt::format("step run ended on workspace {}: it now lives on {}", ws, name_of(screens, key)));
}

SavedScreens Model::saved_screens() const { return SavedScreens{shown, home, displaced_ws, focused_screen}; }

std::string Model::min_tile_line() const {
    const auto& [cw, ch] = min_tile_config;
    // The source text follows which of the two configured values exist; a side without one falls
    // back to 200.
    std::string_view source = cw && ch ? "from config.json"
                              : cw     ? "width from config.json, height the default"
                              : ch     ? "height from config.json, width the default"
                                       : "default: app minimums decide";
    std::string first =
        fmt::format("min_tile: {}x{} ({})", f0(min_tile.first), f0(min_tile.second), source);
    if (screens.size() < 2) return first;
    std::vector<std::string> per;
    for (const Screen& s : screens)
        per.push_back(fmt::format("{} {}x{}", s.name, f0(cw.value_or(200.0)), f0(ch.value_or(200.0))));
    return fmt::format("{}; per screen: {}", first, text::join(per, ", "));
}

// ---------------------------------------------------------------------------
// Overflow row: sizes, names, tests

double Model::row_height(Ws ws, const std::vector<WinId>& row) const {
    Sizes mins = mins_for(ws);
    double h = 0;
    for (WinId w : row) {
        auto it = mins.find(w);
        // The row is as tall as its tallest minimum. A window missing from the map adds nothing.
        h = std::max(h, it == mins.end() ? 0.0 : it->second.second);
    }
    // A row cannot be taller than the tiling area, even when a window in it asks for more.
    return std::min(h, area_of(ws).h);
}

std::vector<WinId> Model::overflow_of(Ws ws) const {
    const auto* row = rows.get(ws);
    // Hands out a copy, so callers can hold the row while take_out or overflow_add changes the
    // stored one.
    return row ? *row : std::vector<WinId>{};
}

std::pair<double, double> Model::float_size(const Win& w, std::pair<double, double> dflt) {
    auto side = [](double mn, double mx, double d) {
        // With min 300 and max 500 a side is 500, with min 300 and no maximum it is 300, and with
        // neither it is the default handed in. The 1 pt floor keeps a zero default from giving an
        // empty frame.
        double s = std::isfinite(mx) ? std::max(mx, mn) : mn > 0 ? mn : d;
        return std::max(s, 1.0);
    };
    return {side(w.min_w, w.max_w, dflt.first), side(w.min_h, w.max_h, dflt.second)};
}

std::string Model::short_name(WinId w) const {
    if (const std::string* name = app_names.get(w)) return *name;
    // Windows whose app name was not recorded still get a usable name in logs and toasts.
    return fmt::format("window {}", w);
}

std::vector<WinId> Model::parked_ids() const {
    std::vector<WinId> out;
    // Floating windows are included, as hiding a workspace hides its floats too.
    for (const auto& [id, w] : windows)
        if (!showing(w.ws)) out.push_back(id);
    return out;
}

bool Model::row_fits(Ws ws, const std::vector<WinId>& wins) const {
    Sizes mins = mins_for(ws);
    Rect a = area_of(ws);
    // The test is for windows side by side: their minimum widths plus the gaps between them. Three
    // windows of at least 300 with gap 10 need 920. The subtraction is guarded because an empty
    // list would wrap the unsigned size.
    double width = wins.empty() ? 0.0 : gap() * static_cast<double>(wins.size() - 1);
    bool heights = true;
    for (WinId w : wins) {
        auto it = mins.find(w);
        // A window without an entry adds no width of its own, though its gap is already counted.
        if (it == mins.end()) continue;
        width += it->second.first;
        if (!(it->second.second <= a.h + 0.01)) heights = false;
    }
    return width <= a.w + 0.01 && heights;
}

std::optional<Rect> Model::above_row(Ws ws) const {
    const auto* row = rows.get(ws);
    // An empty result covers both a hidden row and a tree that is too tall. frames_of then uses
    // the whole area, and shift_for_row asks the same question to decide whether to slide the
    // tiles instead.
    if (!rows_shown.contains(ws) || !row || row->empty()) return std::nullopt;
    Rect a = area_of(ws);
    double rh = row_height(ws, *row);
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    // What is left above the row and one gap: an 855 pt area with a 200 pt row and gap 10 leaves
    // 645 pt for the tree, and the tree goes there only if its minimums need no more than that.
    double h = std::max(a.h - rh - gap(), 0.0);
    auto [nw, nh] = fit::need(*t, mins_for(ws), gap());
    if (nw <= a.w + 0.01 && nh <= h + 0.01) return Rect{a.x, a.y, a.w, h};
    return std::nullopt;
}

std::optional<std::string> Model::put_back(WinId w, const Relaunch& r) {
    // An empty result means success; otherwise the text says why and the model is unchanged.
    // add_c_at relies on that, first trying records on a copy of the model and then calling this
    // again for the one it picked.
    Ws ws = r.ws;
    if (!showing(ws)) return fmt::format("workspace {} isn't visible", ws);
    const Tree* t = trees.get(ws);
    if (!t) return fmt::format("workspace {} is empty now", ws);
    // The old leaf may stand in the tree again (its window came back through
    // its tomb); a second leaf of that identity would make the tree ambiguous.
    const std::vector<Leaf> leaves = t->leaves();
    const bool taken = std::any_of(leaves.begin(), leaves.end(), [&](const Leaf& l) { return l.id == r.leaf; });
    // Splices the window back beside its old sibling with the old direction, side and ratio, under
    // its old leaf id, so records that name that leaf still match.
    auto spliced = taken ? std::nullopt
                         : place::splice_at(*t, r.slot.sibling, Leaf{w, r.leaf}, r.slot.stacked, r.slot.was_first,
                                            r.slot.ratio);
    if (!spliced) {
        // The splice failed, so look for the most telling reason: a neighbour that is gone or
        // lives elsewhere now, else just that the slot no longer exists.
        for (WinId n : r.slot.sibling_wins) {
            const Win* nw = windows.get(n);
            if (!nw || nw->ws != ws) return fmt::format("its neighbour (window {}) has gone or moved", n);
        }
        return std::string("its slot in the layout has gone");
    }
    if (!fits_tree(*spliced, mins_for(ws), area_of(ws)))
        return fmt::format("workspace {} no longer fits at the minimum sizes with it back", ws);
    // The tree pointer read above is stale once this replaces the entry, so nothing after this
    // line uses it.
    trees.insert_or_assign(ws, std::move(*spliced));
    if (Win* win = windows.get(w)) win->ws = ws;
    // If the window was the newest here when it closed, it is again the tile that the next
    // insertion may split.
    if (r.was_newest) newest.insert_or_assign(ws, w);
    return std::nullopt;
}

std::string Model::notes(WinId new_win, WinId tile_win, bool vertical) const {
    std::string_view axis = vertical ? "height" : "width";
    std::vector<std::string> parts;
    // Describes the new window first and the split tile second, on the split axis alone. A window
    // with no limit there adds nothing, and with no notes the result is empty, so the caller can
    // append it without a check.
    for (auto [lbl, id] : {std::pair<std::string_view, WinId>{"new", new_win}, {"tile", tile_win}}) {
        const Win* w = windows.get(id);
        if (!w) continue;
        double mn = vertical ? w->min_h : w->min_w;
        double mx = vertical ? w->max_h : w->max_w;
        std::string note;
        // A maximum within half a point of the minimum is reported as a fixed size: min 400 and
        // max 400.3 give "fixed width 400".
        if (std::isfinite(mx) && std::fabs(mx - mn) < 0.5)
            note = fmt::format("fixed {} {}", axis, f0(mx));
        else if (std::isfinite(mx))
            note = fmt::format("max {} {}", axis, f0(mx));
        else if (mn > 0.0)
            note = fmt::format("min {} {}", axis, f0(mn));
        if (!note.empty()) parts.push_back(fmt::format("{} {}: {}", lbl, id, note));
    }
    if (parts.empty()) return {};
    return fmt::format(", {}", text::join(parts, ", "));
}

std::optional<std::string> Model::take_explained_refusal(WinId w, double width, double height) {
    auto* rec = refusals.get(w);
    if (!rec) return std::nullopt;
    // The record is moved out before the erase, which would otherwise destroy the reason about to
    // be returned. It is used up even if the sizes do not match, so one refusal explains one event
    // at most.
    auto [reason, rw, rh] = std::move(*rec);
    refusals.erase(w);
    // The reason applies only if the size now reported is within 4 pt on both axes of the size
    // that was refused.
    if (std::fabs(rw - width) <= 4.0 && std::fabs(rh - height) <= 4.0) return reason;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Overflow row geometry

Frames Model::overflow_frames(Ws ws) const {
    const auto* row = rows.get(ws);
    // With no row there is nothing to place; drain_overflow and take_out erase empty rows, and
    // this check also covers one left empty.
    if (!row || row->empty()) return {};
    const Screen* s = screen_of_ws(ws);
    if (!s) return {};
    Rect a = area_of(ws);
    double h = row_height(ws, *row);
    double top;
    if (rows_shown.contains(ws)) {
        // A shown row sits at the bottom of the tiling area, just as tall as its windows need.
        top = a.y + a.h - h;
    } else {
        // A hidden row starts just above the bottom of the visible frame and hangs below it, so
        // only a strip can be seen. With the visible bottom at 900 and an outer gap of 10 the top
        // is 890; an outer gap of 4 still leaves 8 pt. A learned top can raise the row, not lower
        // it.
        top = s->visible.y + s->visible.h - std::max(gaps_out, 8.0);
        if (const double* peek = peek_top.get(screen_key_of(ws))) top = std::min(top, *peek);
    }
    Rect strip{a.x, top, a.w, h};
    // The row is a throwaway tree of equal shares, solved with the real minimums and maximums so
    // that windows that need more width take it from the others.
    Tree line = line_tree(*row, a.w, gap());
    Solved solved;
    fit::solve_into(line, mins_for(ws), maxs(), strip, solved, gap());
    Frames out;
    for (const auto& [leaf, r] : solved)
        if (leaf.win) out.emplace_back(*leaf.win, r);
    return out;
}

std::optional<double> Model::shift_for_row(Ws ws) const {
    const auto* row = rows.get(ws);
    if (!rows_shown.contains(ws) || !row || row->empty()) return std::nullopt;
    // If the tree fits above the row it is shrunk rather than moved, so there is no shift.
    if (above_row(ws)) return std::nullopt;
    // The distance the tiles move up: a 200 pt row with gap 10 shifts them by 210.
    return row_height(ws, *row) + gap();
}

std::vector<WinId> Model::parked_by_overflow(Ws ws) const {
    auto shift = shift_for_row(ws);
    if (!shift) return {};
    Rect a = area_of(ws);
    std::vector<WinId> out;
    // Solves the tree in the same full area as frames_of does in its shifted case, so a window
    // listed here is exactly one that frames_of leaves out. The half point keeps a tile that stays
    // level with the area's top.
    for (const auto& [w, r] : tree_frames_in(ws))
        if (r.y - *shift < a.y - 0.5) out.push_back(w);
    return out;
}

bool Model::overflow_add(Ws ws, WinId w) {
    Win* win = windows.get(w);
    if (!win) return false;
    std::vector<WinId> row = overflow_of(ws);
    // The window is appended without a check for duplicates, so callers must have taken it out of
    // the tree and the row first. The fit is tested before anything changes, and a false result
    // leaves the model as it was.
    row.push_back(w);
    if (!row_fits(ws, row)) return false;
    std::size_t n = row.size();
    rows.insert_or_assign(ws, std::move(row));
    // Starts the window's row history afresh: earlier put-backs and retries, and the blame for a
    // grown minimum, belong to where it stood before.
    put_backs.erase(w);
    row_retry.erase(w);
    min_grew.erase(w);
    // Sets both fields so that the window's record agrees with the row it now stands in.
    win->ws = ws;
    win->floating = false;
    std::string name = short_name(w);
    log.push_back(fmt::format(
        "window {} ({}) doesn't fit on workspace {}'s screen: into its overflow row below ({} window(s), peek strip {} "
        "pt); ctrl-alt-down shows it",
        w, name, ws, n, text::display(std::max(gaps_out, 8.0))));
    // Records the move for the notice about windows that changed place, under the display of the
    // workspace, or the focused display when the workspace is hidden.
    moved.push_back(lost::Moved{showing(ws).value_or(focused_screen), name, w, lost::Why::Overflow, ws});
    return true;
}

void Model::drain_overflow(Ws ws) {
    // Cleans up a leftover shown flag as well: a later row must not appear already open because of
    // an old one.
    const auto* row = rows.get(ws);
    if (!row || row->empty()) {
        rows.erase(ws);
        rows_shown.erase(ws);
        return;
    }
    // Works on a copy and writes the remaining windows back at the end, which keeps the order of
    // those that could not be placed. A window that does not fit does not stop the later, perhaps
    // smaller, ones from being tried.
    std::vector<WinId> old = *row;
    std::vector<WinId> kept;
    for (WinId w : old) {
        // The window is still listed in the row while it is tried, so that a
        // placement sees the same minimum map; it leaves the row when placed.
        Verdict v = place(ws, w, false);
        if (v.placed) {
            log.push_back(fmt::format("window {} back up from the overflow row: {}", w, v.text));
        } else {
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
    // The flag goes in before the parked tiles are counted and the layout is made, as both read
    // it.
    rows_shown.insert(ws);
    std::size_t n = parked_by_overflow(ws).size();
    std::string suffix = n > 0 ? fmt::format("; {} top tile(s) parked while it shows", n) : std::string();
    log.push_back(fmt::format("overflow row of workspace {} shown ({} window(s)){}", ws, len, suffix));
    std::vector<Op> ops = layout_of(ws);
    // The layout ops come first and the focus last, so the row's first window is on screen by the
    // time it is focused.
    set_focus(first);
    ops.push_back(Op::Focus(first));
    return ops;
}

std::vector<Op> Model::hide_overflow(std::optional<WinId> focus) {
    Ws ws = current;
    // The flag goes first, so that layout_of solves the tiles for the whole area again. A layout
    // and a log line result even if the row was already hidden.
    rows_shown.erase(ws);
    log.push_back(fmt::format("overflow row of workspace {} hidden", ws));
    std::vector<Op> ops = layout_of(ws);
    if (focus) {
        set_focus(*focus);
        ops.push_back(Op::Focus(*focus));
    }
    return ops;
}

// ---------------------------------------------------------------------------
// Placing windows

Placement Model::layout_for(Ws ws) const {
    // A workspace without a layout of its own follows the default, so changing the default affects
    // just those.
    if (const Placement* p = layouts.get(ws)) return *p;
    return default_layout;
}

// Lists the window tiles in the order a new window should try to split them. The layout picks the
// first; the others follow from most to least recently used. With leaves A, B, C, newest B, and
// use counts A 5 and C 9, a spiral workspace gives B, C, A.
std::vector<Candidate> Model::candidates(Ws ws, const Tree& t) const {
    std::vector<Candidate> leaves;
    for (const Leaf& l : t.leaves())
        if (l.win) leaves.push_back({l.id, *l.win});
    if (leaves.empty()) return {};
    auto leaf_with = [&](std::optional<WinId> w) -> std::optional<std::size_t> {
        if (!w) return std::nullopt;
        for (std::size_t i = 0; i < leaves.size(); ++i)
            if (leaves[i].win == *w) return i;
        return std::nullopt;
    };
    auto focused_leaf = [&]() -> std::optional<std::size_t> {
        // The focus guides a placement only on the workspace the user is on; for any other
        // workspace the focused window says nothing about where a new one should go.
        if (ws != current || !focused) return std::nullopt;
        const Win* w = windows.get(*focused);
        if (!w || w->ws != ws || w->floating) return std::nullopt;
        return leaf_with(focused);
    };
    auto pointer_leaf = [&]() -> std::optional<std::size_t> {
        // Finds the tile under the pointer by solving the tree. A point over a gap leaf or between
        // tiles gives no choice, and the next rule decides.
        if (!pointer) return std::nullopt;
        Solved solved;
        fit::solve_into(t, mins_for(ws), maxs(), area_of(ws), solved, gap());
        for (const auto& [leaf, r] : solved) {
            if (!contains(r, pointer->first, pointer->second)) continue;
            return leaf.win ? leaf_with(leaf.win) : std::nullopt;
        }
        return std::nullopt;
    };
    auto entry = [&](const flat::Map<Ws, WinId>& m) -> std::optional<std::size_t> {
        const WinId* w = m.get(ws);
        return w ? leaf_with(*w) : std::nullopt;
    };
    const std::size_t last = leaves.size() - 1;
    std::optional<std::size_t> p;
    switch (layout_for(ws)) {
        case Placement::Dwindle:
        case Placement::DwindleLeft:
            // During a rebuild the focus and pointer are ignored, so the same order of windows
            // gives the same tree wherever the mouse is. Only the newest tile then steers, as it
            // does for spiral.
            if (!rebuilding) {
                p = focused_leaf();
                if (!p) p = pointer_leaf();
                if (!p) p = entry(last_focus);
                if (!p) p = entry(newest);
                break;
            }
            [[fallthrough]];
        case Placement::Spiral:
            p = entry(newest);
            break;
        case Placement::Focused:
            p = focused_leaf();
            if (!p) p = entry(last_focus);
            break;
        case Placement::Master:
            break;
    }
    // When no rule names a tile, the last leaf in tree order is split first.
    std::size_t first = p.value_or(last);
    std::vector<Candidate> out{leaves[first]};
    std::vector<Candidate> rest;
    for (std::size_t i = 0; i < leaves.size(); ++i)
        if (i != first) rest.push_back(leaves[i]);
    // A window missing from the map counts as never used and so sorts last.
    auto seq_of = [&](WinId w) {
        const Win* win = windows.get(w);
        return win ? win->seq : std::uint64_t{0};
    };
    // Higher use counter first, and at equal counters the higher id, so the order does not depend
    // on the shape of the tree.
    std::stable_sort(rest.begin(), rest.end(), [&](const Candidate& a, const Candidate& b) {
        std::uint64_t sa = seq_of(a.win), sb = seq_of(b.win);
        if (sa != sb) return sa > sb;
        return a.win > b.win;
    });
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

SplitChoice Model::default_dir(Ws ws, const Tree& t, NodeId leaf, Rect r, std::size_t index) const {
    Placement p = layout_for(ws);
    // The spiral's direction comes from the number of windows n in the tree, with k = n - 1: k = 0
    // puts the new window to the right, 1 below, 2 to the left, 3 above, and 4 starts over. This
    // holds for the preferred tile alone; other candidates go by the tile's shape.
    if (p == Placement::Spiral && index == 0) {
        std::size_t n = t.wins().size();
        std::size_t k = n > 0 ? n - 1 : 0;
        return {k % 2 == 1, (k & 2) != 0};
    }
    switch (p) {
        case Placement::Dwindle:
        case Placement::Spiral: {
            // A tile wider than it is tall is split side by side, and a square or taller one is
            // stacked.
            SplitChoice c{r.w <= r.h, false};
            // The pointer picks the half: left of the middle of a wide tile puts the new window
            // first, as does above the middle of a tall one. Without it the new window comes
            // second.
            if (!ignore_pointer && !rebuilding && pointer) {
                if (r.w > r.h) {
                    c = {false, pointer->first < r.x + r.w * 0.5};
                } else {
                    c = {true, pointer->second < r.y + r.h * 0.5};
                }
            }
            return c;
        }
        case Placement::Focused: {
            // An unknown leaf falls back to the last one, so the probe below has a place to go.
            std::vector<Leaf> all = t.leaves();
            NodeId target = all.back().id;
            for (const Leaf& l : all)
                if (l.id == leaf) target = leaf;
            NodeId probe = dwindle::fresh_id();
            // Asks the tree's own insertion rule which way it would split: a windowless probe leaf
            // goes into a trial copy, and the direction is read off the probe's parent. The trial
            // tree is thrown away.
            Tree trial = t.splitting_at(target, Leaf{std::nullopt, probe}, 0);
            auto parent = place::parent_split(trial, probe);
            return {parent ? parent->second : false, false};
        }
        case Placement::DwindleLeft:
            return {r.w <= r.h, true};
        case Placement::Master:
            // place_with deals with master before asking for a direction, but force_into and
            // probe_insertion still come here, and they stack the new window below.
            return {true, false};
    }
    return {r.w <= r.h, false};
}

// The ordinary way to put a window into a workspace's tree. With automatic set it first tries to
// fill space that capped windows leave free. It touches the tree and the newest entry and not
// Win::ws, which callers set themselves. The window must already be in windows with its floating
// flag clear, or its minimum is missing from the test.
Verdict Model::place(Ws ws, WinId w, bool automatic) { return place_with(ws, w, automatic, nullptr, true); }

// Gathers the values that a placement reads over and over. They go stale as soon as a window's
// limits, its floating flag, the overflow row or the displays change, so a context must not
// outlive a loop of trials.
Model::PlaceCtx Model::place_ctx(Ws ws) const { return PlaceCtx{mins_for(ws), maxs(), area_of(ws)}; }

// Trials that only ask whether a window fits pass `explain` false: the texts
// are the bulk of a placement's cost, and a rearrangement places thousands.
Verdict Model::place_with(Ws ws, WinId w, bool automatic, const PlaceCtx* given, bool explain) {
    std::optional<PlaceCtx> own;
    if (!given) own = place_ctx(ws);
    // Uses the caller's context if given; otherwise own holds a fresh one for the length of this
    // call, and the references taken from ctx below depend on it.
    const PlaceCtx& ctx = given ? *given : *own;
    const std::string head = explain ? fmt::format("insert window {} on workspace {}", w, ws) : std::string();
    const Placement layout = layout_for(ws);
    const std::string_view kw = keyword(layout);
    const Sizes& mins = ctx.mins;
    const Sizes& mx = ctx.maxs;
    const Rect area = ctx.area;
    auto fits = [&](const Tree& t) { return fits_tree(t, mins, area); };

    const Tree* current_tree = trees.get(ws);
    // A tree of gap tiles only holds no window to split or stack beside: the
    // master layout takes such a workspace as empty.
    if (current_tree && layout == Placement::Master && current_tree->wins().empty()) current_tree = nullptr;
    // An empty workspace accepts the window even if it is larger than the area. send_up therefore
    // finds a place on the first empty hidden workspace it meets, and a lone oversized window is
    // left to be clamped.
    if (!current_tree) {
        Tree t = leaf_of(w);
        std::string text;
        if (explain)
            text = fmt::format("{}: empty workspace, whole area (layout {}){}", head, kw,
                               fits(t) ? "" : "; bigger than the visible frame, clamped on screen");
        trees.insert_or_assign(ws, std::move(t));
        newest.insert_or_assign(ws, w);
        return {true, std::move(text)};
    }
    // Read only until the new tree replaces it.
    const Tree& tree = *current_tree;

    if (layout == Placement::Master) {
        // Master does not split a tile: it rebuilds the whole tree from the list of windows, with
        // the new one at the bottom of the stack.
        std::vector<WinId> list = tree.wins();
        list.push_back(w);
        double share = 0.55;
        // Keeps the master's share as the user left it, but only when the root really is a master
        // split, side by side with a single tile on the left. Any other shape starts from 55 %.
        if (const dwindle::Split* s = tree.as_split(); s && !s->stacked && s->first->is_leaf()) share = s->ratio;
        std::optional<Tree> m = master_tree(list, share, area.h, gap());
        // The tree is replaced only after the fit test, so a refusal leaves the workspace as it
        // was.
        if (m && fits(*m)) {
            trees.insert_or_assign(ws, std::move(*m));
            newest.insert_or_assign(ws, w);
            return {true, explain ? fmt::format("{}: master: joins the stack ({} window(s))", head, list.size())
                                  : std::string()};
        }
        return {false, explain ? fmt::format("{}: master: the stack of {} doesn't fit at the minimums; no tile fits",
                                             head, list.size() - 1)
                               : std::string()};
    }

    if (automatic) {
        gaps::GapCtx gctx{mins, mx, area, gap()};
        // Old gap leaves are removed and worked out afresh, as earlier ones may no longer match
        // the sizes. If nothing is left after stripping, the tree is used as it stands.
        std::optional<Tree> stripped = gaps::strip(tree);
        Tree base = stripped ? gaps::regap(*stripped, gctx) : tree;
        std::vector<gaps::Gap> found = gaps::gaps(base, gctx);
        const std::size_t n = found.size();
        for (const gaps::Gap& g : found) {
            // Puts the window into the gap, then drops the remaining gap leaves, since the tree
            // that gets stored is meant to hold windows alone.
            Tree filled = base.updating(g.id, [&](Leaf& l) { l.win = w; });
            std::optional<Tree> kept = gaps::strip(filled);
            if (!kept || !fits(*kept)) continue;
            // Counts the gaps that would remain and accepts only a drop. With two gaps before, a
            // fill that leaves one is taken; a fill that closes one gap and opens another still
            // leaves two and is passed over.
            std::size_t again = gaps::gaps(gaps::regap(*kept, gctx), gctx).size();
            if (!(again < n)) continue;
            std::string text;
            if (explain) {
                std::string who = !g.neighbour ? std::string("capped tiles")
                                  : app_names.contains(*g.neighbour)
                                      ? fmt::format("{} {}", app_names.at(*g.neighbour), *g.neighbour)
                                      : fmt::format("window {}", *g.neighbour);
                std::string gap_text = fmt::format("gap {} {}", g.stacked ? "under" : "beside", who);
                text = fmt::format("{}: into the {} {}x{} (a gap first, before dwindle insertion)", head, gap_text,
                                   f0(g.rect.w), f0(g.rect.h));
            }
            // filled, kept and the gap all derive from copies, so replacing the stored tree here
            // does not disturb them; the reference called tree is stale afterwards and the
            // function returns at once.
            trees.insert_or_assign(ws, std::move(*kept));
            newest.insert_or_assign(ws, w);
            return {true, std::move(text)};
        }
    }

    Solved solved;
    fit::solve_into(tree, mins, mx, area, solved, gap());
    std::vector<std::string> steps;
    const std::vector<Candidate> cands = candidates(ws, tree);
    for (std::size_t i = 0; i < cands.size(); ++i) {
        const Candidate& c = cands[i];
        const Rect* rp = rect_of_leaf(solved, c.leaf);
        // A candidate missing from the solve is judged by the whole area, so a direction can still
        // be chosen.
        const Rect r = rp ? *rp : area;
        const SplitChoice d = default_dir(ws, tree, c.leaf, r, i);
        // Each tile is tried in its preferred direction and then in the other before moving on to
        // the next, so a flipped split of the first choice beats a natural split of the second.
        // The side the new window takes stays the same.
        for (bool flip : {false, true}) {
            const bool stacked = flip ? !d.stacked : d.stacked;
            Tree t = place::split_leaf(tree, c.leaf, Leaf{w, dwindle::fresh_id()}, stacked, d.new_first);
            // The fit test covers the whole tree: a split can be fine for its two windows and
            // still push a minimum elsewhere out of the area.
            if (fits(t)) {
                std::string text;
                if (explain) {
                    Solved after;
                    fit::solve_into(t, mins, mx, area, after, gap());
                    const Rect* rc = rect_of_win(after, c.win);
                    const Rect* rn = rect_of_win(after, w);
                    double a = rc ? (stacked ? rc->h : rc->w) : 0.0;
                    double b = rn ? (stacked ? rn->h : rn->w) : 0.0;
                    // The ratio shown is measured on the solved result, because minimums can move
                    // the divider: lengths of 300 and 600 are logged as 0.33 even if the split
                    // asked for half.
                    steps.push_back(fmt::format("dwindle split tile {} {} ratio {} (layout {}{}{})", c.win,
                                                orient(stacked), f2(a / (a + b)), kw,
                                                flip ? ", flipped: the default direction didn't fit" : "",
                                                notes(w, c.win, stacked)));
                    text = fmt::format("{}: {}", head, text::join(steps, "; "));
                }
                trees.insert_or_assign(ws, std::move(t));
                newest.insert_or_assign(ws, w);
                return {true, std::move(text)};
            }
            // Reasons are collected for each failed try and joined into one line, so the log
            // explains the tile that was finally taken or why there was none.
            if (explain)
                steps.push_back(fmt::format("skipped tile {} ({}: {})", c.win, orient(stacked),
                                            why_not(ws, c.win, w, stacked, r.w, r.h)));
        }
    }
    return {false, explain ? fmt::format("{}: {}; no tile fits", head, text::join(steps, "; ")) : std::string()};
}

Verdict Model::edge_insert(Ws ws, WinId w, Edge side) {
    const std::string head = fmt::format("insert window {} on workspace {}", w, ws);
    const std::string_view word = side == Edge::Left ? "left" : "right";
    const Tree* t = trees.get(ws);
    // With no window to stand beside, the edge has no meaning and an ordinary placement is made. A
    // tree of gap leaves alone is erased first so that the workspace counts as empty.
    if (!t || t->wins().empty()) {
        trees.erase(ws);
        return place(ws, w, false);
    }
    // The stripped tree can be used without a check because the test above found at least one
    // window in it. It is a copy, and the stored tree changes only on success.
    Tree stripped = *gaps::strip(*t);
    // The fit is judged on the target workspace's own minimum map, as every
    // other fit test is.
    const Sizes mins = mins_for(ws);
    const Rect area = area_of(ws);
    Solved solved;
    fit::solve_into(stripped, mins, maxs(), area, solved, gap());
    const std::pair<Leaf, Rect>* pick = nullptr;
    // Looks for the outermost tile on the chosen side, and for the topmost of those that share the
    // edge. Positions are rounded to whole points, so tiles at 10.2 and 9.9 count as sharing an
    // edge and the higher one is taken.
    for (const auto& entry : solved) {
        if (!entry.first.win) continue;
        if (!pick) {
            pick = &entry;
            continue;
        }
        const Rect& r = entry.second;
        const Rect& p = pick->second;
        double rk = side == Edge::Left ? std::round(r.x) : std::round(r.x + r.w);
        double pk = side == Edge::Left ? std::round(p.x) : std::round(p.x + p.w);
        bool better = side == Edge::Left ? rk < pk : rk > pk;
        if (!better && rk == pk) better = std::round(r.y) < std::round(p.y);
        if (better) pick = &entry;
    }
    if (!pick) return place(ws, w, false);
    const WinId tile = *pick->first.win;
    const Rect tr = pick->second;
    // The split is side by side with the new window on the outer side, and the other direction is
    // not tried, since stacking would not put the window at the edge for its full height. On a
    // refusal the callers fall back to place.
    Tree split = place::split_leaf(stripped, pick->first.id, Leaf{w, dwindle::fresh_id()}, false, side == Edge::Left);
    if (fits_tree(split, mins, area)) {
        trees.insert_or_assign(ws, std::move(split));
        newest.insert_or_assign(ws, w);
        return {true, fmt::format("{0}: at the {1} edge: split tile {2} side-by-side, the window on the {1}{3}", head,
                                  word, tile, notes(w, tile, false))};
    }
    return {false, fmt::format("{}: at the {} edge: skipped tile {} (side-by-side: {})", head, word, tile,
                               why_not(ws, tile, w, false, tr.w, tr.h))};
}

std::optional<WinId> Model::neighbour_of(WinId w, Dir d) const {
    // Looks among the frames as they are on screen, so tiles parked by the overflow row cannot be
    // chosen, while windows of a shown row can.
    Frames frames = frames_of(current);
    if (rows_shown.contains(current)) {
        Frames row = overflow_frames(current);
        frames.insert(frames.end(), row.begin(), row.end());
    }
    auto me = std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f.first == w; });
    if (me == frames.end()) return std::nullopt;
    const Rect r = me->second;
    const double right = r.x + r.w, bottom = r.y + r.h, cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    struct Best {
        bool overlap;
        double gap;
        double offset;
        WinId win;
    };
    std::optional<Best> best;
    for (const auto& [id, c] : frames) {
        if (id == w) continue;
        const double c_right = c.x + c.w, c_bottom = c.y + c.h, ccx = c.x + c.w / 2, ccy = c.y + c.h / 2;
        bool in_dir = false;
        double gap_len = 0, offset = 0;
        bool overlap = false;
        switch (d) {
            case Dir::Left:
                // A neighbour may reach up to 5 pt into the window's own span and still count as
                // beside it, which absorbs rounding. The centre test stops that slack from
                // accepting a window that is not really further along.
                in_dir = c_right <= r.x + 5 && ccx < cx;
                gap_len = r.x - c_right;
                break;
            case Dir::Right:
                in_dir = c.x >= right - 5 && ccx > cx;
                gap_len = c.x - right;
                break;
            case Dir::Up:
                in_dir = c_bottom <= r.y + 5 && ccy < cy;
                gap_len = r.y - c_bottom;
                break;
            case Dir::Down:
                in_dir = c.y >= bottom - 5 && ccy > cy;
                gap_len = c.y - bottom;
                break;
        }
        if (!in_dir) continue;
        if (d == Dir::Left || d == Dir::Right) {
            // Overlap means the two windows share some stretch of the other axis, so that moving
            // straight in the direction would meet the neighbour.
            overlap = c.y < bottom && r.y < c_bottom;
            offset = std::fabs(ccy - cy);
        } else {
            overlap = c.x < right && r.x < c_right;
            offset = std::fabs(ccx - cx);
        }
        // The tolerance can make the distance slightly negative; at zero it ties with a window
        // that touches exactly, and the offset decides.
        gap_len = std::max(gap_len, 0.0);
        Best cand{overlap, gap_len, offset, id};
        if (!best) {
            best = cand;
            continue;
        }
        // Overlap wins over distance, then the shorter gap, then the closer centre. Going right
        // from a tile, one that overlaps it 300 pt away is preferred to one 10 pt away that lies
        // wholly above it. On a full tie the earlier frame stays.
        bool better = cand.overlap != best->overlap ? cand.overlap
                      : cand.gap != best->gap       ? cand.gap < best->gap
                                                    : cand.offset < best->offset;
        if (better) best = cand;
    }
    if (!best) return std::nullopt;
    return best->win;
}

std::optional<Beside> Model::beside(Dir d) const {
    if (d == Dir::Up || d == Dir::Down) return std::nullopt;
    // Tells a caller at the edge where to go next: another display if one lies there, else a
    // hidden workspace. A result with neither means the end has been reached, which callers report
    // as "already on workspace"; up and down give no result at all.
    Beside out;
    const bool left = d == Dir::Left;
    out.side = left ? "left" : "right";
    out.opposite = left ? "right" : "left";
    if (auto key = screen_beside(d)) {
        out.screen = std::move(key);
        return out;
    }
    // Steps by number from the current workspace, skipping those already on a display and those
    // the focused display may not show, with no wrap at 1 or 9. The counter is a plain int, so
    // going down from 1 reaches 0 and ends the loop.
    const int step = left ? -1 : 1;
    for (int ws = current + step; ws >= 1 && ws <= 9; ws += step) {
        Ws candidate = static_cast<Ws>(ws);
        if (showing(candidate)) continue;
        if (may_show(candidate, focused_screen)) {
            out.ws = candidate;
            break;
        }
    }
    return out;
}

std::optional<WinId> Model::facing_pick(Dir travel, bool near_y, double y) const {
    // Arriving while travelling left means coming in at the right edge, so the windows wanted are
    // those with nothing further right, and the reverse. Works on current, so the caller must have
    // switched display or workspace already.
    const Dir look = travel == Dir::Left ? Dir::Right : Dir::Left;
    std::optional<std::pair<WinId, Rect>> best;
    for (const auto& [w, r] : frames_of(current)) {
        if (neighbour_of(w, look)) continue;
        if (!best) {
            best = {w, r};
            continue;
        }
        const Rect& b = best->second;
        bool better;
        if (!near_y) {
            // Without a height to aim at the topmost tile wins. With one, the tile whose centre is
            // closest to it wins, and at equal distance the upper one.
            better = r.y < b.y;
        } else {
            double dr = std::fabs(r.y + r.h / 2 - y), db = std::fabs(b.y + b.h / 2 - y);
            better = dr != db ? dr < db : r.y < b.y;
        }
        if (better) best = {w, r};
    }
    if (!best) return std::nullopt;
    return best->first;
}

// ---------------------------------------------------------------------------
// Tree upkeep

void Model::mark_gaps(Ws ws) {
    const Tree* t = trees.get(ws);
    if (!t) return;
    // Stores the tree without its gap leaves, or erases it when no window remains, so that a
    // workspace with no tiles has no tree entry.
    std::optional<Tree> stripped = gaps::strip(*t);
    if (stripped) {
        trees.insert_or_assign(ws, std::move(*stripped));
    } else {
        trees.erase(ws);
    }
}

void Model::take_out(Ws ws, WinId w) {
    // Removes the window from both the row and the tree of ws, whichever holds it, and does
    // nothing if neither does. Win::ws and the floating flag stay as they are; the caller sets
    // them.
    if (auto* row = rows.get(ws)) {
        std::erase(*row, w);
        // An emptied row goes together with its shown flag, since area_of and the row methods take
        // the presence of a row as a sign to reserve space.
        if (row->empty()) {
            rows.erase(ws);
            rows_shown.erase(ws);
        }
    }
    const Tree* t = trees.get(ws);
    if (!t) return;
    std::optional<NodeId> leaf;
    for (const Leaf& l : t->leaves())
        if (l.win == w) {
            leaf = l.id;
            break;
        }
    if (!leaf) return;
    // The sibling takes over the room of the removed leaf. Gap leaves are then stripped, and if
    // that leaves nothing the whole entry goes.
    std::optional<Tree> rest = t->removing(*leaf);
    if (rest) rest = gaps::strip(*rest);
    if (rest) {
        trees.insert_or_assign(ws, std::move(*rest));
    } else {
        trees.erase(ws);
    }
    // The master layout is evened out at once, because the heights of the stack depend on how many
    // windows it holds. Other layouts keep their splits here; remove asks rederive separately,
    // with the sibling's id.
    if (layout_for(ws) == Placement::Master) rederive(ws, 0);
}

void Model::rederive(Ws ws, NodeId n) {
    const Tree* t = trees.get(ws);
    if (!t) return;
    const Placement layout = layout_for(ws);
    if (layout == Placement::Dwindle || layout == Placement::DwindleLeft) {
        // After a removal the sibling takes more room: each split below it
        // turns to the dwindle direction of its new rectangle, unless the user
        // set it by hand or the turn would break a minimum size.
        const Sizes mins = mins_for(ws);
        const Sizes mx = maxs();
        const Rect area = area_of(ws);
        // n names the node below which splits may turn, normally the sibling that grew. If it no
        // longer exists there is nothing to do. The master branch further down ignores n.
        const Tree* sub = subtree(*t, n);
        if (!sub) return;
        std::vector<NodeId> ids;
        split_ids::walk(*sub, ids);
        Tree out = *t;
        // The ids are collected beforehand while out changes in the loop. The dividers are
        // measured again each time, because turning an outer split changes the rectangles of those
        // inside it.
        for (NodeId s : ids) {
            if (flipped.contains(s)) continue;
            std::vector<resize::Divider> divs;
            resize::walk(out, mins, mx, area, divs, gap());
            auto div = std::find_if(divs.begin(), divs.end(), [s](const resize::Divider& dv) { return dv.split == s; });
            if (div == divs.end()) continue;
            // The dwindle rule for an existing split: side by side when its rectangle is wider
            // than tall, else stacked. Splits that already agree are passed over.
            const bool stacked = !(div->rect.w > div->rect.h);
            if (stacked == div->stacked) continue;
            Tree turned = place::flipping(out, s);
            if (fits_tree(turned, mins, area)) out = std::move(turned);
        }
        trees.insert_or_assign(ws, std::move(out));
        return;
    }
    if (layout == Placement::Master) {
        Sizes mins = mins_for(ws);
        Rect area = area_of(ws);
        double ratio = 0.55;
        // The same share rule as in place_with: the user's master width survives a removal if the
        // root is still a master split.
        if (const dwindle::Split* s = t->as_split(); s && !s->stacked && s->first->is_leaf()) ratio = s->ratio;
        std::optional<Tree> m = master_tree(t->wins(), ratio, area.h, gap());
        // If the rebuilt master tree does not fit, the tree that removal left stands unchanged.
        if (m && fits_tree(*m, mins, area)) trees.insert_or_assign(ws, std::move(*m));
    }
    // The dwindle layouts re-derive their split directions with window
    // removal; spiral and focused trees keep their shape.
}

// ---------------------------------------------------------------------------
// Focus and settling

void Model::set_focus(std::optional<WinId> w) {
    if (!w) return;
    // The stamp is renewed even when the window turns out to be unknown or already focused.
    // move_to compares it with os_stamp to tell whether the system's idea of the focus is newer
    // than the model's.
    ++seq;
    focus_stamp = seq;
    if (const Win* win = windows.get(*w); win && win->ws != current) {
        // A window on another display's workspace first brings the focus to that display, which
        // makes its workspace current and lets the next test pass.
        if (auto key = showing(win->ws)) focus_screen(*key);
    }
    Win* win = windows.get(*w);
    // A window on a hidden workspace cannot be focused this way: current did not change, so the
    // call ends with just the stamp renewed.
    if (!win || win->ws != current) return;
    if (focused != w) {
        ++seq;
        // Being focused counts as use, and a higher counter means more recent. Repeated reports of
        // the same focus do not raise the window's own counter, which keeps the order of use
        // stable.
        win->seq = seq;
    }
    focused = w;
    last_focus.insert_or_assign(win->ws, *w);
}

// Finds another home for a window its workspace cannot tile: the next hidden workspace above that
// takes it, else the row of ws, else floating. The window must already be out of ws's tree and
// row. The Ops returned cover this window alone; the caller lays out the rest.
std::vector<Op> Model::send_up(WinId w, Ws ws, bool automatic) {
    min_grew.erase(w);
    Win* win = windows.get(w);
    if (!win) return {};
    const std::string name = short_name(w);
    for (int t = ws + 1; t <= 9; ++t) {
        const Ws to = static_cast<Ws>(t);
        // Visible workspaces are passed over, so the window does not suddenly appear among the
        // tiles of another display.
        if (showing(to)) continue;
        Verdict v = place(to, w, automatic);
        if (!v.placed) continue;
        log.push_back(v.text);
        ++seq;
        win = windows.get(w);
        win->ws = to;
        // The same counter value goes into moved_seq here and into the memo below. cycle_layout
        // compares the two later to tell a window that stayed where it flowed from one that was
        // moved since.
        win->moved_seq = seq;
        auto [tw, th] = min_tile_on(ws);
        std::string tile_text = tw == 200.0 && th == 200.0
                                    ? std::string()
                                    : fmt::format(", min_tile {}x{}", f0(tw), f0(th));
        if (focused == w) focused.reset();
        last_focus.erase_if([&](Ws, WinId v) { return v == w; });
        const bool from_displaced = displaced_ws.contains(ws);
        // Remembers where the window came from and where it went, so that replug can put it back
        // when the display returns.
        if (from_displaced) displaced.insert_or_assign(w, std::pair<Ws, Ws>{ws, to});
        log.push_back(fmt::format("window {} flowed to workspace {}: needs {}x{}{} ({}){}", w, to,
                                  f0(win->min_w), f0(win->min_h), tile_text,
                                  "does not fit at minimum sizes",
                                  from_displaced ? " (displaced workspace: put back on replug)" : ""));
        moved.push_back(lost::Moved{showing(ws).value_or(focused_screen), name, w,
                                    from_displaced ? lost::Why::Unplugged : lost::Why::Flowed, to});
        // alt_r_layout is set only while cycle_layout rebuilds, so a window is remembered for the
        // bring-back only if a layout change pushed it out.
        if (alt_r_layout && alt_r_ws == ws) {
            if (alt_r_return) {
                memos.insert_or_assign(w, lost::Memo{label(*alt_r_layout), seq, {}, 0, ws, to});
                log.push_back(fmt::format("alt-r: remember window {}: flowed off workspace {} by layout {} (comes "
                                          "back on a later alt-r there if a layout fits it)",
                                          w, ws, label(*alt_r_layout)));
            }
        } else if (lost::Memo* m = memos.get(w)) {
            // A window that was already remembered and flows on again keeps its memo, updated to
            // the new place, so that the bring-back does not mistake this for a move by the user.
            m->now_on = to;
            m->seq = seq;
        }
        std::vector<Op> ops;
        // On a hidden workspace the window is already off screen and needs no parking.
        if (showing(ws)) ops.push_back(Op::Park(w));
        log.push_back(fmt::format(
            "window {} ({}) doesn't fit on workspace {}: sent to workspace {}, the next one up that tiles it", w, name,
            ws, to));
        return ops;
    }
    // The window stays on this workspace after all, so its first focus needs no special handling.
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

std::vector<Op> Model::enforce(Ws ws, std::optional<WinId> subject, SettleMode mode) {
    std::vector<Op> ops;
    const std::size_t limit = windows.size();
    // Each round takes a window out of the tree or puts it in another place, until the workspace
    // fits. The bound of one round per known window ends the loop if the changes keep failing.
    for (std::size_t i = 0; i < limit; ++i) {
        if (fits_ws(ws)) break;
        std::optional<WinId> culprit;
        // The mode decides who may be moved. NoFlow blames nobody and goes straight to the
        // squeeze, KnownMayFlow moves a window with a known reason and otherwise squeezes, and
        // Flow picks a culprit by size as well and does not squeeze.
        if (mode != SettleMode::NoFlow) culprit = known_culprit(ws);
        if (!culprit && mode == SettleMode::Flow) culprit = fallback_culprit(ws);
        if (culprit) {
            auto more = replace_culprit(ws, *culprit);
            ops.insert(ops.end(), more.begin(), more.end());
            continue;
        }
        std::optional<std::vector<Op>> squeezed_out;
        if (mode != SettleMode::Flow) squeezed_out = squeeze(ws, mode);
        // No squeeze was possible or allowed, so what is left cannot be improved here; the line
        // logged says the window is clamped, and the tree stays as it is.
        if (!squeezed_out) {
            clamp_line(subject);
            break;
        }
        ops.insert(ops.end(), squeezed_out->begin(), squeezed_out->end());
    }
    if (mode != SettleMode::NoFlow) {
        auto more = row_check(ws);
        ops.insert(ops.end(), more.begin(), more.end());
    }
    if (fits_ws(ws)) {
        if (const Tree* t = trees.get(ws)) {
            for (WinId w : t->wins()) {
                // Once the workspace fits, nobody in its tree is to blame any longer. Clearing the
                // marks here stops an old growth from deciding the next conflict.
                min_grew.erase(w);
                refusing.erase(w);
            }
        }
    }
    return ops;
}

std::vector<Op> Model::settle_with(Ws ws, std::optional<WinId> subject, SettleMode mode) {
    auto tiles = [&] {
        const Tree* t = trees.get(ws);
        return t ? t->wins().size() : std::size_t{0};
    };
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
        // Counts the tiles after the previous round, so that the second and later rounds can tell
        // whether release_capped took another one out and stop if it did not.
        const std::size_t held = tiles();
        auto released = release_capped(ws);
        ops.insert(ops.end(), released.begin(), released.end());
        if (pass > 0 && tiles() == held) break;
        // The restore is tried before the minimums are enforced: if the workspace fits again as it
        // was before a squeeze, the old tree comes back and there may be nothing left to enforce.
        unsqueeze(ws);
        // A window that floats as a last resort gets a new try only when no squeeze record covers
        // the workspace, since that record will bring its own windows back together.
        if (!squeezed.contains(ws) && !last_resort.empty()) {
            auto more = retile_last_resort(ws, mode);
            ops.insert(ops.end(), more.begin(), more.end());
        }
        // Notes how many windows the squeeze record holds before the enforcement. An unchanged
        // count afterwards means nothing was pushed out just now, and the row may be drained
        // without undoing the squeeze.
        const auto before = pushed_out();
        auto more = enforce(ws, subject, mode);
        ops.insert(ops.end(), more.begin(), more.end());
        // Windows the enforcement has just pushed out stay out for this settle.
        if (mode != SettleMode::NoFlow && pushed_out() == before) drain_overflow(ws);
    }
    prune_zoom();
    mark_gaps(ws);
    if (Squeezed* rec = squeezed.get(ws)) {
        // The state the settle ends with is recorded last, after the gap leaves are gone.
        // unsqueeze restores the old tree only if the workspace still looks exactly like this.
        const Tree* t = trees.get(ws);
        rec->tree_after = t ? std::optional<Tree>(*t) : std::nullopt;
        rec->row_after = overflow_of(ws);
    }
    // The layout is made once at the end, from the final state, and comes after the ops gathered
    // on the way.
    auto layout = layout_of(ws);
    ops.insert(ops.end(), layout.begin(), layout.end());
    return ops;
}

// Every insertion position of w first, then, for workspaces of at most five
// windows, every other order of them all.
std::vector<std::vector<WinId>> Model::rearrange_orders(const std::vector<WinId>& wins, WinId w) {
    std::vector<std::vector<WinId>> orders;
    // Runs from the end of the list to the front, so leaving the others in place and adding w last
    // is tried first. For windows A and B the orders are A B w, A w B, w A B.
    for (std::size_t k = wins.size() + 1; k-- > 0;) {
        std::vector<WinId> order = wins;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(k), w);
        orders.push_back(std::move(order));
    }
    // With five windows already there, w makes six and the full set is 720 orders; beyond that the
    // number of trials would grow too fast. The set drops the orders already listed.
    if (wins.size() <= 5) {
        std::vector<WinId> all = wins;
        all.push_back(w);
        std::vector<std::vector<WinId>> every;
        permute(all, 0, every);
        std::set<std::vector<WinId>> seen(orders.begin(), orders.end());
        for (auto& order : every)
            if (seen.insert(order).second) orders.push_back(std::move(order));
    }
    return orders;
}

// A quiet rebuild of ws in `order` that gives up at the first window it
// cannot place: the trials of a rearrangement only ask whether all fit.
bool Model::places_all(Ws ws, const std::vector<WinId>& order, const PlaceCtx& ctx) {
    for (WinId w : order) {
        // The flag is raised around a single placement and lowered right after, so nothing else
        // runs in rebuild mode. Windows placed before the failure stay in the tree, and the caller
        // replaces it.
        rebuilding = true;
        const bool placed = place_with(ws, w, false, &ctx, false).placed;
        rebuilding = false;
        if (!placed) return false;
    }
    return true;
}

std::optional<std::string> Model::rearrange(Ws ws, WinId w) {
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    const std::vector<WinId> wins = t->wins();
    if (wins.empty()) return std::nullopt;
    // Keeps the tree and the newest entry, the two things the trials overwrite. The pointer t goes
    // stale at the first erase, so the copy must be made here.
    const Tree kept = *t;
    const std::optional<WinId> kept_newest =
        newest.contains(ws) ? std::optional<WinId>(newest.at(ws)) : std::nullopt;

    const std::vector<std::vector<WinId>> orders = rearrange_orders(wins, w);
    // The trials change only the tree of ws, so its sizes and area hold for all.
    const PlaceCtx ctx = place_ctx(ws);
    for (const auto& order : orders) {
        trees.erase(ws);
        newest.erase(ws);
        // Three tests: each window found a split, the whole still fits with sizes read afresh, and
        // no space stays empty. The first order that passes is left in place as the result; w's
        // own record is not changed here.
        if (!places_all(ws, order, ctx) || !fits_ws(ws) || leaves_a_hole(ws)) continue;
        std::vector<std::string> names;
        for (WinId x : order) names.push_back(short_name(x));
        return fmt::format(
            "insert window {} on workspace {}: no split fits; rearranged the workspace so it does (order {})", w, ws,
            text::join(names, ", "));
    }
    // No order worked, so the workspace gets back its tree and newest entry, and w is still not
    // part of it.
    trees.insert_or_assign(ws, kept);
    if (kept_newest) {
        newest.insert_or_assign(ws, *kept_newest);
    } else {
        newest.erase(ws);
    }
    return std::nullopt;
}

std::vector<Op> Model::tidy_ws(Ws ws) {
    // The lighter sibling of settle_with, for a workspace that a window has just left: it fills
    // the tree from the row, releases capped windows and lays out, without enforcing minimum
    // sizes.
    drain_overflow(ws);
    prune_zoom();
    std::vector<Op> ops = release_capped(ws);
    mark_gaps(ws);
    auto layout = layout_of(ws);
    ops.insert(ops.end(), layout.begin(), layout.end());
    return ops;
}

// ===========================================================================
// Making every workspace fit: scrolling and following the overflow row, its
// read-back, arrival and insertion trials, rebuilds, the culprit choosers and
// the squeeze, and the exact restore of a squeezed workspace.

namespace {

bool has(const std::vector<WinId>& list, WinId w) { return std::find(list.begin(), list.end(), w) != list.end(); }

// Most recently used first; equal use puts the higher id first.
void sort_recent_first(std::vector<WinId>& wins, const flat::Map<WinId, Win>& windows) {
    // A window that is no longer known counts as unused and sorts behind the others.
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
    auto area = [&](WinId w) {
        const Win* x = windows.get(w);
        // Uses the window's own minimums, not those raised by the tile minimum, so windows that
        // declare none have area 0 and come last.
        return x ? x->min_w * x->min_h : 0.0;
    };
    std::stable_sort(wins.begin(), wins.end(), [&](WinId a, WinId b) {
        const auto c = std::strong_order(area(b), area(a));
        return c != 0 ? c < 0 : a > b;
    });
}

}  // namespace

void permute(std::vector<WinId>& list, std::size_t k, std::vector<std::vector<WinId>>& out) {
    // At the last position the list is one finished order. The second swap in the loop undoes the
    // first, so list comes back unchanged. From 1 2 3 the orders are 123, 132, 213, 231, 321, 312;
    // an empty list gives one empty order.
    if (k + 1 >= list.size()) {
        out.push_back(list);
        return;
    }
    for (std::size_t i = k; i < list.size(); ++i) {
        std::swap(list[k], list[i]);
        permute(list, k + 1, out);
        std::swap(list[k], list[i]);
    }
}

// ---- overflow row: scrolling, following the focus, read-back -----------------

std::vector<Op> Model::overflow_scroll(bool show) {
    const Ws ws = current;
    const std::vector<WinId> row = overflow_of(ws);
    if (row.empty()) return {};
    // Scrolling down opens a hidden row and scrolling up closes a shown one; the other two
    // combinations change nothing.
    if (!rows_shown.contains(ws)) return show ? show_overflow() : std::vector<Op>{};
    if (show) return {};
    std::optional<WinId> pick;
    // If the focused window is a tile that stays visible, it keeps the focus when the row closes.
    if (focused && !has(row, *focused) && !has(parked_by_overflow(ws), *focused)) {
        pick = focused;
    } else {
        // The first tile as the workspace stands once the row is hidden.
        rows_shown.erase(ws);
        // Row flag off, frames read, flag on again: this looks at the layout with the row hidden
        // without going through the change itself, which hide_overflow then makes with its own log
        // line.
        const Frames frames = frames_of(ws);
        rows_shown.insert(ws);
        if (!frames.empty()) pick = frames.front().first;
    }
    return hide_overflow(pick);
}

std::vector<Op> Model::row_follows_focus(WinId w) {
    const Win* win = windows.get(w);
    if (!win) return {};
    const Ws ws = win->ws;
    if (!showing(ws)) return {};
    // Keeps the focused window visible. With the row shown, focusing a tile that the row parked
    // hides the row; with the row hidden, focusing one of its windows shows it. In any other case
    // there is nothing to change and no op results.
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
    // Compares where a window of a hidden row really is with where it was asked to peek. A shown
    // row is not checked, and while the model is frozen reports are ignored.
    if (frozen) return {};
    const Win* win = windows.get(w);
    if (!win) return {};
    const Ws ws = win->ws;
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
    // At or below the requested height is fine, half a point included, and clears an earlier first
    // report.
    if (got + 0.5 >= asked) {
        row_retry.erase(w);
        return {};
    }

    // The space below the visible frame (the Dock's) plus 20 pt tells a
    // window macOS kept a little higher from one that left the row.
    double below = 0;
    if (const Screen* s = screen_of_ws(ws))
        below = std::max((s->frame.y + s->frame.h) - (s->visible.y + s->visible.h), 0.0);
    // With 70 pt below the visible frame the tolerance is 90 pt, and it stops at 150 pt however
    // large that space is. A smaller rise is treated as the system's doing, a larger one as the
    // window moving itself.
    const double tolerance = std::min(below + 20.0, 150.0);
    if (asked - got <= tolerance) {
        // It takes two reports within 2 pt of each other to learn the height. After the first the
        // window is simply asked again, so a passing position is not mistaken for a limit.
        if (const double* r = row_retry.get(w); r && std::abs(*r - got) <= 2.0) {
            row_retry.erase(w);
            const std::string key = screen_key_of(ws);
            // The learned top applies to the whole display. Both area_of and overflow_frames read
            // it, so the tiles end higher from now on, and the settle without flow lays them out
            // again.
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

    // The first three moves are undone; the fourth makes the row give the window up. The count
    // starts again at zero when overflow_add takes the window in anew.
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
    take_out(ws, w);
    // Marks how far the log and the move records reach, so that what send_up adds can be cut off
    // again if it only puts the window back into the same row.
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
        // The window floats in the middle of its workspace. It left the row just before, so the
        // row's remaining windows share the full width in the tidy below.
        Win& x = windows.at(w);
        x.floating = true;
        const Rect a = area_of(ws);
        const Rect f = centred_frame(ws, float_size(x, {a.w, a.h}));
        log.push_back(fmt::format("window {} ({}) has no workspace above {} to go to: floating it here (last resort)", w,
                                  name, ws));
        toasts.push_back(fmt::format("{} floats (keeps leaving the overflow row) · alt-shift-space to tile", name));
        ops.push_back(Op::Place(w, f));
        ops.push_back(Op::Clamp(w));
    }
    auto tidy = tidy_ws(ws);
    ops.insert(ops.end(), tidy.begin(), tidy.end());
    return ops;
}

// ---- arrival and insertion trials ----------------------------------------------

std::vector<Op> Model::arrive_here(WinId w, bool automatic) {
    const Win* win = windows.get(w);
    const Ws ws = win ? win->ws : current;
    // Worked out before the placement: a window with a maximum or fixed size that the user did not
    // tile by hand. If no tile takes it, it floats on the spot instead of trying the row or
    // another workspace.
    const bool capped = win && !hand_tiled.contains(w) && !win->floating &&
                        (win->fixed || std::isfinite(win->max_w) || std::isfinite(win->max_h));
    Verdict v = place(ws, w, automatic);
    if (v.placed) {
        // Success returns no ops at all; the callers settle or lay out the workspace afterwards.
        log.push_back(std::move(v.text));
        return {};
    }
    if (capped) {
        // A capped window would leave a hole in any tile; it floats here
        // rather than flowing to another workspace.
        log.push_back(v.text + "; floating instead of flowing");
        const Rect a = area_of(ws);
        Win& x = windows.at(w);
        // The flag is set before the size and frame are worked out, and float_centred then returns
        // ops only if the workspace is visible.
        x.floating = true;
        const std::string_view reason = x.fixed ? "fixed size" : "trusted maximum";
        const auto size = float_size(x, {a.w, a.h});
        const Rect f = centred_frame(ws, size);
        const std::string name = short_name(w);
        log.push_back(fmt::format("window {} ({}) floats: {} {}x{} smaller than its {}x{} slot; centred {},{} {}x{}", w,
                                  name, reason, f0(size.first), f0(size.second), f0(a.w), f0(a.h), f0(f.x), f0(f.y),
                                  f0(f.w), f0(f.h)));
        toasts.push_back(fmt::format("{} floats ({}) · alt-shift-space to tile", name, reason));
        return float_centred(w, ws, size);
    }
    log.push_back(std::move(v.text));
    // Asked while the tree is still the one that refused the window, since the probe concerns the
    // tile that would have been split.
    probe_insertion(ws);
    // From here on the steps go from mild to strong: the overflow row, then another order of the
    // tiles, then another workspace.
    if (overflow_add(ws, w)) return {};
    if (auto text = rearrange(ws, w)) {
        log.push_back(std::move(*text));
        return {};
    }
    // Marks the new window as flowed, so that focus_reported follows its first focus to the
    // workspace it went to even when the cause would normally be ignored.
    if (automatic) flowed_new.insert(w);
    return send_up(w, ws, automatic);
}

// The frame of `leaf` in `t` solved in ws's area; the whole area when the
// tree has no such leaf.
Rect Model::leaf_frame(Ws ws, const Tree& t, NodeId leaf) const {
    const Rect a = area_of(ws);
    Solved solved;
    fit::solve_into(t, mins_for(ws), maxs(), a, solved, gap());
    const Rect* r = rect_of_leaf(solved, leaf);
    return r ? *r : a;
}

// When the tile a new window would split is too small for the half its
// window's recorded minimum asks, that record may be stale: ask the engine to
// try the window at the half.
void Model::probe_insertion(Ws ws) {
    const Tree* t = trees.get(ws);
    if (!t) return;
    // The tree is copied so that the candidates and the direction are worked out from one fixed
    // state.
    const Tree copy = *t;
    const std::vector<Candidate> cands = candidates(ws, copy);
    if (cands.empty()) return;
    const Candidate first = cands.front();
    const Rect r = leaf_frame(ws, copy, first.leaf);
    const SplitChoice dir = default_dir(ws, copy, first.leaf, r, 0);
    // Half the tile after the inner gaps: a 900 pt wide tile with inner gaps of 5 offers 445. A
    // recorded minimum of 600 is more than 4 pt above that, so the window is to be tried at 445.
    const double half = ((dir.stacked ? r.h : r.w) - 2.0 * gaps_in) * 0.5;
    const Win* c = windows.get(first.win);
    if (!c) return;
    const double recorded = dir.stacked ? c->min_h : c->min_w;
    if (recorded > 0 && recorded > half + 4.0)
        probes.push_back(Probe{"insertion", std::max(half, 1.0), first.win, dir.stacked});
}

// Puts the window into the tree without asking whether it fits, for callers that have already lost
// every ordinary option. The tree may be too big afterwards, so the workspace has to be settled,
// now or when it is next shown. Returns the text for the log instead of writing it.
std::string Model::force_into(Ws ws, WinId w, std::string_view reason) {
    const std::string head = fmt::format("insert window {} on workspace {}", w, ws);
    const Tree* t = trees.get(ws);
    if (!t) {
        trees.insert_or_assign(ws, leaf_of(w));
        return fmt::format("{}: empty workspace, whole area ({})", head, reason);
    }
    const std::vector<Candidate> cands = candidates(ws, *t);
    if (cands.empty()) {
        trees.insert_or_assign(ws, leaf_of(w));
        return fmt::format("{}: no window tile to split; whole area ({})", head, reason);
    }
    const Candidate first = cands.front();
    const Rect r = leaf_frame(ws, *t, first.leaf);
    // Index 0 marks the preferred tile, which matters for the spiral's direction.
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

std::pair<std::vector<Op>, std::vector<WinId>> Model::rebuild(Ws ws, const std::vector<WinId>& order, bool quiet) {
    std::vector<WinId> unplaced;
    for (WinId w : order) {
        // Adds the windows one by one in the given order to whatever tree is there, so the caller
        // erases the old tree first. The flag is lowered before the fallbacks below, which place
        // by the normal rules.
        rebuilding = true;
        Verdict v = place_with(ws, w, false, nullptr, !quiet);
        rebuilding = false;
        if (!v.placed) unplaced.push_back(w);
        if (!quiet) log.push_back(std::move(v.text));
    }
    // A quiet rebuild is a trial: it reports the windows that found no tile and moves none of
    // them. The tree it built stays, and dry_rebuild puts the old one back.
    if (quiet) return {{}, std::move(unplaced)};
    std::vector<Op> ops;
    for (WinId w : unplaced) {
        // Windows without a tile go to the row, then into a rearranged tree, then to another
        // workspace, in the same order as in arrive_here.
        if (overflow_add(ws, w)) continue;
        if (auto text = rearrange(ws, w)) {
            log.push_back(std::move(*text));
            continue;
        }
        auto more = send_up(w, ws, false);
        ops.insert(ops.end(), more.begin(), more.end());
    }
    // The list returned holds the windows that really left ws; those that ended in the row, in the
    // tree or floating here are dropped from it.
    std::erase_if(unplaced, [&](WinId w) {
        const Win* x = windows.get(w);
        return !x || x->ws == ws;
    });
    return {std::move(ops), std::move(unplaced)};
}

// ---- minimum-size enforcement ---------------------------------------------------

bool Model::fits_without(Ws ws, WinId w) const {
    // Works on a full copy of the model, since taking a window out can also change the row, the
    // area and a master tree. The copy makes this one of the dearer tests, so callers look at
    // cheap conditions first.
    Model trial = *this;
    trial.take_out(ws, w);
    return trial.fits_ws(ws);
}

std::optional<WinId> Model::known_culprit(Ws ws) const {
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    const std::vector<WinId> wins = t->wins();
    // A window alone on its workspace is not blamed: moving it would just leave the workspace
    // empty.
    if (wins.size() < 2) return std::nullopt;

    // First in line are windows that refused their size, provided that removing one is enough to
    // make the rest fit.
    for (WinId w : wins)
        if (refusing.contains(w) && fits_without(ws, w)) return w;

    // A window that arrived after the grown ones, within the last 5 s, is
    // blamed before them.
    bool any_grown = false;
    // The threshold is the earliest arrival among the grown windows; one with no recorded arrival
    // counts as 0, so that any later stamp is past it.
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
            // A stamp ahead of the clock counts as age 0. With grown windows that arrived at 1000
            // and a new one at 7000, the new one is blamed first until the clock passes 12000.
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
    // Next come the windows whose minimum grew, the most recently used first.
    sort_recent_first(grown, windows);
    for (WinId w : grown)
        if (fits_without(ws, w)) return w;
    // If no single removal is enough, the first grown window goes anyway; enforce asks again in
    // its next round with one window fewer.
    if (!grown.empty()) return grown.front();
    return std::nullopt;
}

std::optional<WinId> Model::fallback_culprit(Ws ws) const {
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    std::vector<WinId> wins = t->wins();
    if (wins.size() < 2) return std::nullopt;
    // With no known cause, the window with the largest minimum goes, as long as its leaving alone
    // is enough. The focused window is kept for last, and if nobody's leaving would do, there is
    // no culprit.
    sort_area_first(wins, windows);
    for (WinId w : wins)
        if (w != focused && fits_without(ws, w)) return w;
    if (focused && has(wins, *focused) && fits_without(ws, *focused)) return focused;
    return std::nullopt;
}

std::vector<Op> Model::replace_culprit(Ws ws, WinId c) {
    // Takes the window out and offers it a place again, which often works because other tiles can
    // be split now. Failing that, it goes through the row, a new order and the workspaces above.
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

std::optional<std::vector<Op>> Model::squeeze(Ws ws, SettleMode mode) {
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    const std::vector<WinId> wins = t->wins();
    // A lone window is squeezed only when nothing may flow. In the other modes the empty result
    // tells enforce that there is nothing to do but clamp it.
    if (wins.empty() || (wins.size() == 1 && mode != SettleMode::NoFlow)) return std::nullopt;

    // The state before the first squeeze, kept only when this one makes the record.
    const Tree tree_before = *t;
    // The row is copied before take_out and overflow_add change it. It serves both the room test
    // below and the record.
    const std::vector<WinId> row_now = overflow_of(ws);
    const bool row_shown = rows_shown.contains(ws);

    std::vector<WinId> grown, others;
    for (WinId w : wins) (min_grew.contains(w) ? grown : others).push_back(w);
    sort_recent_first(grown, windows);
    sort_area_first(others, windows);
    if (focused) {
        // Moves the focused window behind the others without changing their order, so it is pushed
        // out last. Grown windows are not affected and still come first, the focused one included.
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
    // The choice has three tiers: a window the row can take whose leaving is enough, then any
    // window the row can take, then one whose leaving is enough but which must float. The last
    // window of a workspace does not go to the row.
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
    // If no window passes either test, the first candidate goes and a later round of enforce takes
    // care of the rest.
    const WinId c = chosen.value_or(cands.front());

    take_out(ws, c);
    // The row can still refuse at this point, since taking the window out changed the workspace;
    // then it floats instead.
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
        // The float gets its minimum size, at least 200 but not more than the area: a minimum of
        // 120 becomes 200, and one of 2000 on a 1420 pt area becomes 1420.
        const double fw = std::min(std::max(win.min_w, 200.0), a.w);
        const double fh = std::min(std::max(win.min_h, 200.0), a.h);
        // Only while a display shows the workspace, as for every other float.
        if (showing(ws)) {
            ops.push_back(Op::Place(c, Rect{a.x + (a.w - fw) * 0.5, a.y + (a.h - fh) * 0.5, fw, fh}));
            ops.push_back(Op::Clamp(c));
        }
    }

    Squeezed* rec = squeezed.get(ws);
    // One record covers a whole series of squeezes. The first one stores the original tree and
    // row, and later ones just add their window, so a single restore leads back to the state
    // before all of them.
    if (!rec) {
        squeezed.insert_or_assign(ws, Squeezed{row_now, {}, {}, {}, tree_before, std::nullopt, row_shown});
        rec = squeezed.get(ws);
    }
    if (to_row) {
        rec->to_row.push_back(c);
    } else {
        rec->floated.push_back(c);
        // Floated windows are also listed apart from the record, so that retile_last_resort can
        // try them again should the record be dropped.
        last_resort.insert_or_assign(c, ws);
    }
    return ops;
}

void Model::clamp_line(std::optional<WinId> subject) {
    // Writes a log line and nothing else. It names the focused window if there is one, else the
    // window the settle was about.
    const std::optional<WinId> w = focused ? focused : subject;
    if (!w) return;
    const Win* win = windows.get(*w);
    if (!win) return;
    log.push_back(
        fmt::format("window {} needs {}x{}: does not fit the visible frame with what must stay; clamped on screen", *w,
                    f0(win->min_w), f0(win->min_h)));
}

std::vector<Op> Model::row_check(Ws ws) {
    std::vector<Op> ops;
    const std::size_t passes = windows.size();
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const std::vector<WinId> row = overflow_of(ws);
        // Checks a row that already exists: a minimum may have grown or the display become
        // narrower since its windows went in. One window leaves per pass until the others fit side
        // by side.
        if (row.empty() || row_fits(ws, row)) break;
        std::vector<WinId> grown;
        for (WinId w : row)
            if (min_grew.contains(w)) grown.push_back(w);
        WinId leaver = row.front();
        // A window whose minimum grew is the likely cause and goes first, the most recently used
        // of them if there are several. Without one, the widest goes.
        if (!grown.empty()) {
            sort_recent_first(grown, windows);
            leaver = grown.front();
        } else {
            const Sizes mins = mins_for(ws);
            auto width = [&](WinId w) {
                auto it = mins.find(w);
                return it == mins.end() ? 0.0 : it->second.first;
            };
            // The widest leaves; of equal widths, the later one.
            for (WinId w : row)
                if (std::strong_order(width(w), width(leaver)) >= 0) leaver = w;
        }
        // The window leaves the row before it is tried in the tree, then in a new order, and at
        // last on another workspace.
        take_out(ws, leaver);
        log.push_back(
            fmt::format("overflow row of workspace {} no longer fits side by side: window {} leaves it", ws, leaver));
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
    // The entries to drop are gathered first and erased in a second loop, because erasing from the
    // map while walking it would upset the walk.
    std::vector<std::pair<Ws, WinId>> gone;
    for (const auto& [ws, w] : zoomed) {
        const Win* win = windows.get(w);
        if (!win || win->ws != ws) gone.emplace_back(ws, w);
    }
    for (const auto& [ws, w] : gone) {
        zoomed.erase(ws);
        zoom_back.erase(w);
        // The log line is for windows that moved; a closed window disappears without one.
        if (windows.contains(w))
            log.push_back(fmt::format("full screen: window {} left workspace {}; no longer full screen", w, ws));
    }
}

void Model::restore_squeeze(Ws ws, const Squeezed& rec) {
    // The record's entry is erased first, so rec must not refer into squeezed; unsqueeze passes
    // its own copy for this reason.
    squeezed.erase(ws);
    // Puts back the tree exactly as it was, leaf ids and ratios included, and then the row with
    // its shown flag. No placement runs, so the layout is the user's own and not a new guess.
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
    for (WinId w : rec.floated) {
        // Windows that the squeeze floated are in the restored tree again, so the flag and the
        // last-resort entry must go.
        if (Win* win = windows.get(w)) win->floating = false;
        last_resort.erase(w);
    }
}

void Model::unsqueeze(Ws ws) {
    const Squeezed* found = squeezed.get(ws);
    if (!found) return;
    const Squeezed rec = *found;
    const Tree* t = trees.get(ws);
    // The restore is valid only if the workspace looks as the last settle left it. Any other tree
    // or row means that the user or an event changed something, and the old state would undo that.
    const bool same_tree = t ? rec.tree_after && *rec.tree_after == *t : !rec.tree_after;
    if (!same_tree || rec.row_after != overflow_of(ws)) {
        squeezed.erase(ws);  // something else changed the workspace since
        return;
    }
    // Gathers every window the old state names: its tiles, its row, and those the squeezes pushed
    // out. If one has gone, moved, or been floated by something else, the record is dropped.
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
    trial.restore_squeeze(ws, rec);
    // Not fitting yet is no reason to drop the record; it stays for the next settle to try again.
    if (!trial.fits_ws(ws)) return;
    if (!rec.row_before.empty() && !trial.row_fits(ws, rec.row_before)) return;
    restore_squeeze(ws, rec);
    log.push_back(fmt::format("workspace {} fits {} again: restored exactly (window(s) {} back from the overflow row)",
                              ws, name_of(screens, screen_key_of(ws)), text::join(rec.to_row, ", ")));
}

std::vector<Op> Model::retile_last_resort(Ws ws, SettleMode mode) {
    std::vector<Op> ops;
    std::vector<WinId> waiting;
    // The ids are copied first, since the loop removes entries from last_resort.
    for (const auto& [w, on] : last_resort)
        if (on == ws) waiting.push_back(w);
    for (WinId w : waiting) {
        Win* win = windows.get(w);
        if (!win || win->ws != ws || !win->floating) {
            last_resort.erase(w);
            continue;
        }
        // The flag must be cleared before the try, because mins_for leaves floating windows out
        // and the test would not see this window's minimum.
        win->floating = false;
        Verdict v = place(ws, w, false);
        if (v.placed) {
            log.push_back(fmt::format("window {} tiled again (it floated as a last resort): {}", w, v.text));
        } else if (overflow_add(ws, w)) {
        } else if (mode != SettleMode::Flow) {
            // When flowing freely is not allowed the window floats again and keeps its entry, so a
            // later settle retries it.
            windows.at(w).floating = true;  // stays centred until it fits
            continue;
        } else if (auto text = rearrange(ws, w)) {
            log.push_back(std::move(*text));
        } else {
            auto more = send_up(w, ws, false);
            ops.insert(ops.end(), more.begin(), more.end());
        }
        last_resort.erase(w);
    }
    return ops;
}

// ===========================================================================
// Window life: removing and adding windows, showing workspaces, focus
// tracking, moving windows between workspaces, directional focus.

namespace {

constexpr std::uint64_t MEMORY_MS = 60'000;  // tombs and relaunch records live a minute
constexpr std::size_t MAX_TOMBS = 64;

// Age of a stamp on the model's clock; a stamp from the future is age 0.
std::uint64_t age_of(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

std::optional<NodeId> leaf_holding(const Tree& t, WinId w) {
    for (const Leaf& l : t.leaves())
        if (l.win == w) return l.id;
    return std::nullopt;
}

bool in_list(const std::vector<WinId>& list, WinId w) { return std::find(list.begin(), list.end(), w) != list.end(); }

void append(std::vector<Op>& ops, std::vector<Op> more) { ops.insert(ops.end(), more.begin(), more.end()); }

std::size_t count_kind(const std::vector<Op>& ops, Op::Kind k) {
    // The cast turns count_if's signed result into the unsigned type that is printed.
    return static_cast<std::size_t>(std::count_if(ops.begin(), ops.end(), [k](const Op& op) { return op.kind == k; }));
}

}  // namespace

// ---- removing windows -------------------------------------------------------

void Model::set_now(std::uint64_t ms) {
    // The caller sets the clock; ages are measured against this value rather than against a clock
    // read here.
    now = ms;
    // Drops what is older than a minute: remembered tiles of apps that quit, the quit apps
    // themselves, and the tombs of closed windows. Tombs marked keep stay whatever their age.
    std::erase_if(relaunches, [&](const Relaunch& r) { return age_of(now, r.quit_at) >= MEMORY_MS; });
    quit_apps.erase_if([&](std::int32_t, const auto& app) { return age_of(now, app.second) >= MEMORY_MS; });
    std::erase_if(tombs, [&](const Tomb& t) { return !t.keep && age_of(now, t.at) >= MEMORY_MS; });
}

std::optional<Rect> Model::unzoom(WinId w) {
    // Ends full screen for the window on whichever workspace it held it. The frame saved for a
    // floating window is handed back once and forgotten; for a tile there is none, as its place
    // comes from the tree.
    zoomed.erase_if([&](Ws, WinId z) { return z == w; });
    std::optional<Rect> back;
    if (const Rect* r = zoom_back.get(w)) back = *r;
    zoom_back.erase(w);
    return back;
}

std::vector<Op> Model::remove(WinId w) {
    // While frozen, a window that disappears may just be out of sight, so it keeps its place and
    // only the time is noted. add_c_at recognises it by the same map when it shows up again.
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
    // Copies the record, because the entry is erased below while its fields are still needed.
    const Win win = *found;
    const Ws ws = win.ws;

    const Tree* t = trees.get(ws);
    // The slot, meaning sibling, ratio, direction and side, has to be read before the leaf goes.
    // It feeds both the tomb and the relaunch record.
    const NodeId leaf = t ? leaf_holding(*t, w).value_or(0) : 0;  // 0: no leaf
    const std::optional<place::Slot> slot = leaf != 0 ? place::slot_of(*t, leaf) : std::nullopt;

    // A tomb lets the same window id return to its old place, after full screen for instance.
    // Floating windows get none, since they hold no slot.
    std::optional<Tomb> tomb;
    if (!win.floating) {
        Tomb made;
        made.window = w;
        made.ws = ws;
        made.at = now;
        made.leaf = leaf;
        if (slot) made.slot = TombSlot{slot->sibling, slot->ratio, slot->stacked, slot->was_first};
        if (const auto* row = rows.get(ws)) {
            // A window in the overflow row is remembered by its position there, together with the
            // whole row as it was.
            if (auto it = std::find(row->begin(), row->end(), w); it != row->end())
                made.row_pos = static_cast<std::size_t>(it - row->begin());
            made.row_before = *row;
        }
        if (t) made.tree_before = *t;
        if (made.tree_before || made.row_pos) tomb = std::move(made);
    }

    // The window leaves the map before the tree and row are tidied, so it no longer counts in the
    // minimums used there.
    windows.erase(w);
    flowed_new.erase(w);
    unzoom(w);

    if (!win.floating) {
        // If the window's process is among the apps that quit, its tile is also kept under the
        // app's name, since after a relaunch both the process and the window id are new. A window
        // with no neighbour leaves no such record.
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

    hand_tiled.erase(w);
    refusals.erase(w);
    min_grew.erase(w);
    refusing.erase(w);
    arrived.erase(w);
    row_retry.erase(w);
    put_backs.erase(w);

    // Takes the window out first, then lets the splits under the sibling turn to suit the larger
    // space.
    take_out(ws, w);
    if (slot) rederive(ws, slot->sibling);

    if (focused == w) focused.reset();
    last_focus.erase_if([&](Ws, WinId v) { return v == w; });
    displaced.erase(w);
    if (memos.erase(w)) log.push_back(fmt::format("alt-r: forget window {}: closed", w));

    std::vector<Op> ops;
    // A floating window leaves no hole behind, and a hidden workspace needs no ops now, so in both
    // cases the tidy is skipped.
    if (!win.floating && showing(ws)) ops = tidy_ws(ws);

    if (tomb) {
        // The state after the tidy is stored too. slot_back compares it with the workspace later
        // to see whether anything else has changed.
        if (const Tree* after = trees.get(ws)) tomb->tree_after = *after;
        tomb->row_after = overflow_of(ws);
        std::erase_if(tombs, [&](const Tomb& old) { return old.window == w; });
        // At most 64 tombs are kept and the oldest goes first. A window that closed before
        // replaces its earlier tomb instead of adding one.
        if (tombs.size() >= MAX_TOMBS) tombs.erase(tombs.begin());
        tombs.push_back(std::move(*tomb));
    }
    return ops;
}

// ---- adding a new window ----------------------------------------------------

bool Model::slot_back(WinId w, const Tomb& tomb) {
    const Ws t = tomb.ws;
    const Tree* tree = trees.get(t);
    const std::vector<WinId> row = overflow_of(t);
    // The workspace counts as untouched when both its tree and, in the test below, its row equal
    // what the close left behind.
    const bool same_tree = tree ? tomb.tree_after && *tree == *tomb.tree_after : !tomb.tree_after;
    // The tidy after the close may have floated a neighbour (a capped window
    // left alone); the old tree and row are only exact while every other
    // window in them still stands there.
    auto still_placed = [&](WinId x) {
        const Win* win = windows.get(x);
        // The returning window itself is exempt: its record names the workspace it arrives on,
        // which may differ from t until add_c_at updates it.
        return x == w || (win && win->ws == t && !win->floating);
    };
    const std::vector<WinId> before_wins = tomb.tree_before ? tomb.tree_before->wins() : std::vector<WinId>{};
    const bool exact = std::all_of(before_wins.begin(), before_wins.end(), still_placed) &&
                       std::all_of(tomb.row_before.begin(), tomb.row_before.end(), still_placed);
    // Best case: nothing changed, so the old tree and row go back whole, ratios and leaf ids
    // included, without a fit test.
    if (same_tree && row == tomb.row_after && exact) {
        if (tomb.tree_before) {
            trees.insert_or_assign(t, *tomb.tree_before);
        } else {
            trees.erase(t);
        }
        if (tomb.row_before.empty()) {
            rows.erase(t);
            rows_shown.erase(t);
        } else {
            rows.insert_or_assign(t, tomb.row_before);
        }
        return true;
    }
    // The window was in the row and the row has changed: it goes back to its old position, or to
    // the end of a shorter row, if the row still has space.
    if (tomb.row_pos) {
        std::vector<WinId> with = row;
        with.insert(with.begin() + static_cast<std::ptrdiff_t>(std::min(*tomb.row_pos, with.size())), w);
        if (!row_fits(t, with)) return false;
        rows.insert_or_assign(t, std::move(with));
        return true;
    }
    // The tree has changed but the old neighbour may still be there: splice the window beside it
    // as before. It fails if the neighbour is gone or the result does not fit, and the arrival is
    // then treated as new.
    if (tree && tomb.slot) {
        const TombSlot& s = *tomb.slot;
        std::optional<Tree> spliced =
            place::splice_at(*tree, s.sibling, Leaf{w, dwindle::fresh_id()}, s.stacked, s.was_first, s.ratio);
        if (!spliced || !fits_tree(*spliced, mins_for(t), area_of(t))) return false;
        trees.insert_or_assign(t, std::move(*spliced));
        return true;
    }
    // The window was alone on the workspace and the workspace is empty again, so it simply takes
    // the whole area.
    if (!tree && !tomb.slot) {
        trees.insert_or_assign(t, leaf_of(w));
        return true;
    }
    return false;
}

std::vector<Op> Model::add_c_at(WinId w, std::int32_t pid, std::string_view app, const Limits& limits, bool focus,
                                std::optional<std::pair<double, double>> at) {
    // A window noted as unseen during a freeze still has its place, so being seen again just
    // clears the note.
    if (unseen.erase(w)) {
        log.push_back(fmt::format("window {} seen again (it was unseen while frozen): nothing moved", w));
        return {};
    }
    if (windows.contains(w)) return {};

    // The window joins the workspace of the display it opened on, judged by the point handed in,
    // else the current one.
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

    // A window whose own minimum exceeds the whole area can never be tiled here. It floats at its
    // minimum size, centred on the area; the clamp op that follows the placement deals with what
    // sticks out.
    if (limits.min_w > area.w + 0.5 || limits.min_h > area.h + 0.5) {
        win.floating = true;
        windows.insert_or_assign(w, win);
        log.push_back(fmt::format(
            "window {} ({}) needs at least {}x{}, more than the {}x{} tiling area of workspace {}: floating it "
            "centred",
            w, label, f0(limits.min_w), f0(limits.min_h), f0(area.w), f0(area.h), ws));
        toasts.push_back(fmt::format("{} is too big to tile here (needs at least {}x{}): floating", label,
                                     f0(limits.min_w), f0(limits.min_h)));
        const Rect frame{area.x + (area.w - limits.min_w) / 2, area.y + (area.h - limits.min_h) / 2, limits.min_w,
                         limits.min_h};
        std::vector<Op> ops{Op::Place(w, frame), Op::Clamp(w)};
        if (focus) {
            set_focus(w);
            ops.push_back(Op::Focus(w));
        }
        return ops;
    }
    // The window is registered before its old place is tried, because every fit test reads its
    // limits from the map.
    windows.insert_or_assign(w, win);
    arrived.insert_or_assign(w, now);

    std::optional<Ws> landed;  // the workspace of the step that placed the window
    std::vector<Op> ops;

    std::optional<Tomb> tomb;
    // Searches from the newest tomb and removes it whatever comes of it, so a failed return is not
    // tried again later.
    for (std::size_t i = tombs.size(); i-- > 0;) {
        if (tombs[i].window == w) {
            tomb = std::move(tombs[i]);
            tombs.erase(tombs.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (tomb) {
        const std::uint64_t age = age_of(now, tomb->at) / 1000;
        if (slot_back(w, *tomb)) {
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

    // Second chance: the window is new but its app quit a short while ago and left a tile behind.
    if (!landed && !app.empty()) {
        std::vector<std::size_t> cands;
        for (std::size_t i = 0; i < relaunches.size(); ++i)
            if (relaunches[i].app == app && age_of(now, relaunches[i].quit_at) < MEMORY_MS) cands.push_back(i);
        if (!cands.empty()) {
            // Takes the first record that would really work, tried on a copy of the model. If none
            // does, the first one is still used up, and the log gives its reason.
            std::size_t chosen = cands.front();
            for (std::size_t i : cands) {
                Model trial = *this;
                if (!trial.put_back(w, relaunches[i])) {
                    chosen = i;
                    break;
                }
            }
            const Relaunch rec = relaunches[chosen];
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
        // An ordinary arrival, with gap filling allowed. It may float the window or send it on,
        // which is why its workspace is read again below.
        ops = arrive_here(w, true);
        landed = ws;
    }

    const Ws here = *landed;
    const Win* now_win = windows.get(w);
    // If the window flowed to another workspace, ops already holds what is needed and ws itself
    // gained nothing.
    if (!now_win || now_win->ws != here) return ops;
    if (!showing(here)) return {Op::Park(w)};
    if (focus) {
        set_focus(w);
        // Remembers that the window went straight into the row. The system's first focus report
        // for it is then not taken as a wish to open the row; os_focused clears the mark.
        if (const auto* row = rows.get(here); row && in_list(*row, w)) fresh.insert(w);
    }
    append(ops, settle_with(here, w, SettleMode::Flow));
    // Unless the settle sent it on: a parked window is never focused.
    if (const Win* win = windows.get(w); focus && win && win->ws == here) ops.push_back(Op::Focus(w));
    return ops;
}

// ---- showing workspaces -----------------------------------------------------

void Model::refocus(Ws ws, std::vector<Op>& ops) {
    std::optional<WinId> pick;
    if (focused) {
        // Keeps the focus where it is if it already lies on ws; otherwise the first tile of the
        // current workspace gets it, and on an empty one nothing happens.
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

std::vector<Op> Model::switch_to(Ws ws) {
    // Staying put or a number outside 1 to 9 does nothing.
    if (ws == current || ws < 1 || ws > 9) return {};
    ++seq;
    focus_stamp = seq;

    // The workspace is already on a display, so nothing is parked or shown: the focus moves there,
    // to the window last focused on it or else to its first tile.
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

    std::string start = focused_screen;
    // Starts from the workspace's home display, if that shows something that can be replaced, else
    // from the focused one.
    if (const std::string* h = home.get(ws); h && shown.contains(*h)) start = *h;
    std::optional<std::string> chosen;
    if (may_show(ws, start)) chosen = start;
    if (!chosen) {
        // The wanted display may not show ws, so look for its owner first, then for a sensible
        // fallback (the built-in display, the main one, or the first), and last for any display
        // that may show it. If none may, the starting display is used all the same.
        for (const Screen& s : screens) {
            auto owned = owned_by(s.key);
            if (owned && std::find(owned->begin(), owned->end(), ws) != owned->end()) {
                chosen = s.key;
                break;
            }
        }
    }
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
    const std::string key = chosen.value_or(start);
    // The focus moves to the target display before the workspace appears on it, so that show_on
    // makes it the current one.
    if (key != focused_screen) {
        focus_screen(key);
        follow_screen = key;
    }
    return show_on(key, ws, true);
}

std::vector<Op> Model::show_on(std::string_view key_view, Ws ws, bool record_home) {
    const std::string key(key_view);
    const Ws* shows = shown.get(key);
    if (!shows) return {};
    const Ws old = *shows;
    // A workspace already visible on some display is refused, since one workspace must not be on
    // two displays.
    if (old == ws || showing(ws)) return {};
    const bool was_focused = key == focused_screen;

    std::vector<Op> ops;
    // Windows of the outgoing workspace are parked, floats included, before those of the new one
    // come in.
    for (const auto& [id, win] : windows)
        if (win.ws == old) ops.push_back(Op::Park(id));

    if (displaced_ws.contains(ws)) {
        // When a display takes in a workspace of a display that went, note what it showed before;
        // replug brings that back. Moving from one such workspace to the next keeps the first
        // note, and showing an ordinary workspace clears it.
        if (!displaced_ws.contains(old) && !return_to.contains(key)) return_to.insert_or_assign(key, old);
    } else {
        return_to.erase(key);
    }
    shown.insert_or_assign(key, ws);
    // The first workspace a display ever showed is what pick_for offers it first later on.
    if (!first_shown.contains(key)) first_shown.insert_or_assign(key, ws);
    if (record_home) home.insert_or_assign(ws, key);

    // Floats need an op to come back from where they were parked, as the layout below covers tiles
    // and the row.
    for (const auto& [id, win] : windows)
        if (win.ws == ws && win.floating) ops.push_back(Op::Unpark(id));

    if (was_focused) {
        current = ws;
        focused.reset();
        if (const WinId* last = last_focus.get(ws)) {
            // Brings back the window that was last focused here, if it still lives here, before
            // the row's state is decided from it.
            if (const Win* win = windows.get(*last); win && win->ws == ws) focused = *last;
        }
        if (focused) {
            if (const auto* row = rows.get(ws); row && in_list(*row, *focused)) {
                // Opens the row when the focused window stands in it, and closes it when the row
                // would park that window, so the focus does not land on something invisible.
                rows_shown.insert(ws);
            } else if (in_list(parked_by_overflow(ws), *focused)) {
                rows_shown.erase(ws);
            }
        }
    }

    // A switch may send a window on only for a known reason; merely showing a workspace does not
    // otherwise move windows off it.
    append(ops, settle_with(ws, std::nullopt, SettleMode::KnownMayFlow));

    if (was_focused) refocus(ws, ops);

    const Tree* t = trees.get(ws);
    const std::size_t tiles = t ? t->wins().size() : 0;
    const std::string suffix = screens.size() >= 2 ? fmt::format(" on {}", name_of(screens, key)) : std::string();
    log.push_back(fmt::format("workspace {} -> {}{}: {} parked, {} float(s) back, {} tile(s)", old, ws, suffix,
                              count_kind(ops, Op::Kind::Park), count_kind(ops, Op::Kind::Unpark), tiles));
    return order::visible_first(std::move(ops));
}

std::vector<Op> Model::carry(WinId w, Ws ws, Edge side) {
    // Moves the window to a hidden workspace and shows that one on the same display. The first try
    // is the edge it comes in from, then any tile, and in the end it is forced in, because the
    // user's window has to arrive.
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
    // Must be set before show_on: that call parks every window of the outgoing workspace, and this
    // one would be among them.
    if (Win* win = windows.get(w)) win->ws = ws;
    last_focus.erase_if([&](Ws, WinId v) { return v == w; });
    last_focus.insert_or_assign(ws, w);
    const std::string key = focused_screen;
    // The home is not recorded, because this may be one step of several. The note in ws_shown lets
    // end_run record it if the user stays.
    std::vector<Op> ops = show_on(key, ws, false);
    ws_shown = std::pair<std::string, Ws>{key, ws};
    return ops;
}

// ---- focus tracking ---------------------------------------------------------

std::vector<Op> Model::os_focused(std::optional<WinId> w) {
    if (frozen) return {};
    // Kept even for a window the model does not know, so move_to can compare the system's focus
    // with its own later.
    os_focus = w;
    if (!w) {
        fresh.clear();
        ++seq;
        os_stamp = seq;
        return {};
    }
    // The marks last for one report only. They are cleared before the focus is handled, and the
    // copy decides whether the row may open.
    const bool was_fresh = fresh.contains(*w);
    fresh.clear();
    set_focus(*w);
    ++seq;
    // Taken after set_focus has renewed its own stamp, so the system's report counts as the newer
    // of the two until the next action by key.
    os_stamp = seq;
    if (was_fresh) return {};
    return row_follows_focus(*w);
}

std::vector<Op> Model::focus_reported(std::optional<WinId> w, std::uint8_t cause, std::uint8_t value) {
    if (!w) return {};
    const Win* win = windows.get(*w);
    if (!win) return {};
    const Ws ws = win->ws;
    // The window is on a display already, so following it is a plain change of focus, perhaps with
    // the row opening or closing.
    if (ws == current || showing(ws)) {
        flowed_new.erase(*w);
        set_focus(*w);
        return row_follows_focus(*w);
    }
    // A floating window on a hidden workspace is not followed.
    if (win->floating) return {};
    // True once per window: its first focus after it flowed away on arrival. Such a focus is
    // followed even if the cause below would normally rule it out.
    const bool was_new = flowed_new.erase(*w) > 0;

    std::string suffix;
    switch (static_cast<FocusCause>(cause)) {
    // Focus changes that our own parking or switching sets off would drag the user to another
    // workspace, so they are ignored.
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
            // The system handed the focus to a parked window. If value asks for it, the first tile
            // of the current workspace takes the focus back.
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
        static constexpr std::string_view gestures[] = {"cmd-tab", "cmd-`", "Dock click"};
        const std::string_view name = value < 3 ? gestures[value] : std::string_view("gesture");
        suffix = fmt::format(" (user {} within {:.1f} s)", name, 1.0);
        break;
    }
    case FocusCause::Unexplained:
    default:
        break;
    }

    if (bring_here) {
        const Ws here = current;
        // Brings the window to the user instead of the user to the window. It has to leave its old
        // tree before it is placed here.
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
            if (const Win* after = windows.get(*w); after && after->ws == here) ops.push_back(Op::Focus(*w));
            return ops;
        }
        log.push_back(fmt::format("{}; bring_here falls back to follow", v.text));
        // No tile took it here, so it goes back to its own workspace, forced in if it no longer
        // fits, and the normal follow below takes over.
        Verdict back = place(ws, *w, false);
        log.push_back(back.placed ? back.text : force_into(ws, *w, "back where it was"));
    }

    log.push_back(fmt::format("follow focus: window {} -> workspace {}{}", *w, ws, suffix));
    // Makes this window the last focused one there, so switch_to chooses it when it shows the
    // workspace.
    last_focus.insert_or_assign(ws, *w);
    std::vector<Op> ops = switch_to(ws);
    if (const Win* after = windows.get(*w); after && after->ws == current) {
        set_focus(*w);
        // switch_to may have focused another window in its ops; all those are dropped and one
        // focus op for the wanted window comes last.
        std::erase_if(ops, [](const Op& op) { return op.kind == Op::Kind::Focus; });
        ops.push_back(Op::Focus(*w));
        return order::visible_first(std::move(ops));
    }
    return ops;
}

std::string_view Model::focus_at_key(std::optional<WinId> live) {
    if (!live) return "tracked focus (AX gave no focused window)";
    // Checks the system's live focus against the tracked one when a key is pressed, adopts it if
    // it names a visible managed window, and returns the text that tells which was used.
    if (live == focused) return "live focus (same as tracked)";
    const Win* win = windows.get(*live);
    if (!win) return "tracked focus (the focused window is not managed)";
    if (!showing(win->ws)) return "tracked focus (the focused window is on a hidden workspace)";
    set_focus(*live);
    return "live focus (tracked focus was stale)";
}

// ---- moving a window to another workspace -----------------------------------

std::vector<Op> Model::move_to(Ws ws) {
    if (ws < 1 || ws > 9) return {};

    // If the system focused a window on another display after the model last set its focus, the
    // key is meant for that window. The focus moves there first, and the rest of the function
    // works from that workspace.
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

    // Moving to the workspace one is already on means swapping displays, except where the
    // configuration ties workspaces to displays or there is just one display.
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
    if (!floating) {
        // Taken out of the old tree while Win::ws still names it; the new workspace is written
        // below, once the window has its tile.
        take_out(from, w);
        Verdict v = place(ws, w, false);
        if (v.placed) {
            log.push_back(v.text);
        } else {
            const std::string_view reason = visible
                                                ? "no tile fits; inserted anyway, the least recently used windows there flow"
                                                : "no tile fits; it flows on when shown";
            // The user asked for this workspace, so the window is forced in. On a visible
            // workspace the settle below makes room; a hidden one is settled when it is shown.
            log.push_back(fmt::format("{}; {}", v.text, force_into(ws, w, reason)));
        }
    }
    windows.at(w).ws = ws;
    focused.reset();
    last_focus.erase_if([&](Ws, WinId v) { return v == w; });

    std::vector<Op> ops;
    if (!visible) {
        ops.push_back(Op::Park(w));
    } else if (floating) {
        // Parking and unparking in turn takes a float to the display that shows its new workspace.
        ops.push_back(Op::Park(w));
        ops.push_back(Op::Unpark(w));
    } else {
        append(ops, settle_with(ws, w, SettleMode::Flow));
    }
    append(ops, tidy_ws(from));

    // With the target hidden the user stays where they are and the first remaining tile gets the
    // focus.
    if (!visible) {
        Frames frames = frames_of(current);
        if (!frames.empty()) {
            set_focus(frames.front().first);
            ops.push_back(Op::Focus(frames.front().first));
        }
    } else {
        // With the target visible the focus goes along to that display.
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

std::vector<Op> Model::swap_screens(Ws ws) {
    const std::string here = focused_screen;
    std::size_t i = screens.size();
    for (std::size_t k = 0; k < screens.size(); ++k)
        if (screens[k].key == here) {
            i = k;
            break;
        }
    if (i == screens.size()) return {};
    // The partner is the next display in order, with the last one wrapping to the first. With
    // three displays the focused second one swaps with the third.
    const std::string other = screens[(i + 1) % screens.size()].key;
    const Ws* other_shows = shown.get(other);
    if (!other_shows || other == here) return {};
    const Ws other_ws = *other_shows;

    // Both entries are written before anything is settled, so each settle reads the area of the
    // new display. The homes follow, which makes the swap last.
    shown.insert_or_assign(here, other_ws);
    shown.insert_or_assign(other, ws);
    home.insert_or_assign(ws, other);
    home.insert_or_assign(other_ws, here);
    focused_screen = other;
    follow_screen = other;

    std::vector<Op> ops;
    // Floats on both workspaces are parked and unparked so that they change displays with them.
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

    // Only a tile or row window on the current workspace can be the starting point; with a float
    // or nothing focused, the first tile is taken further down.
    std::optional<WinId> tile;
    if (focused) {
        if (const Win* win = windows.get(*focused); win && win->ws == current && !win->floating) tile = focused;
    }

    if (const auto* row = rows.get(current); row && !row->empty()) {
        const bool row_shown = rows_shown.contains(current);
        // Down from a tile with nothing below it opens the hidden row, as if the row lay beneath
        // the tiles. With a tile below, the normal move takes place.
        if (d == Dir::Down && !row_shown) {
            if (!tile || !neighbour_of(*tile, Dir::Down)) return show_overflow();
        } else if (d == Dir::Up && row_shown) {
            const bool in_row = tile && in_list(*row, *tile);
            const std::optional<WinId> above = tile ? neighbour_of(*tile, Dir::Up) : std::nullopt;
            // Up closes the shown row unless the focus is on a tile that has another tile above
            // it; then it is a normal move within the tree.
            if (!(tile && !in_row && above)) {
                // Who gets the focus once the row is hidden: the tile that had it, or, coming from
                // the row, the window directly above. Otherwise nobody in particular.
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
        if (d == Dir::Down || d == Dir::Up) return {};
        std::optional<double> y;
        // Takes the height of the tile's centre along, so that the focus lands on a window at a
        // similar height on the other side.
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
        // The height travels as a share of the visible frame, since displays differ in size: y =
        // 450 on a 900 pt frame at 0 is 0.5, which is 600 on a 1200 pt frame. The 1 pt floor
        // avoids a division by zero.
        if (const Screen* src = focused_scr(); src && y) rel = (*y - src->visible.y) / std::max(src->visible.h, 1.0);
        // After this the helper focused_scr and current refer to the new display, which the lines
        // below rely on.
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
        // The new workspace has no window to focus, and a window focused elsewhere must not stay
        // the target of the next key.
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
    // Shown as a step that records no home, with ws_shown noting it for end_run.
    std::vector<Op> ops = show_on(key, n, false);
    ws_shown = std::pair<std::string, Ws>{key, n};
    std::optional<WinId> pick = facing_pick(d, y.has_value(), y.value_or(0.0));
    if (pick) {
        set_focus(*pick);
        bool had_focus = false;
        // show_on has already added a focus op by its own rules; it is pointed at the window
        // facing the edge instead of adding a second, competing one.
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

// ===========================================================================
// Displays: windows arriving on another display, displays that go, come back
// or are added, and the binding of workspaces to displays.

namespace {

std::string ws_texts(const std::vector<Ws>& list) {
    return text::join(list, ", ", [](Ws w) { return std::to_string(w); });
}

bool listed(const std::vector<Ws>& list, Ws w) { return std::find(list.begin(), list.end(), w) != list.end(); }

bool has_screen(const std::vector<Screen>& list, std::string_view key) {
    return std::any_of(list.begin(), list.end(), [&](const Screen& s) { return s.key == key; });
}

void add_ops(std::vector<Op>& ops, const std::vector<Op>& more) { ops.insert(ops.end(), more.begin(), more.end()); }

}  // namespace

// ---- windows arriving on a display --------------------------------------------

std::vector<Op> Model::moved_onto(WinId w, std::string_view key_view, std::string_view reason) {
    if (frozen) return {};
    const std::string key(key_view);
    // The target display must show a workspace, and the window must come from a workspace visible
    // on another display; anything else is not a move between displays.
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
        // A float just changes its workspace and stays where the user put it, clamped to the
        // display.
        win->ws = t;
        if (focused == w) {
            focus_screen(key);
            set_focus(w);
        }
        log.push_back(fmt::format("window {} (floating) is now on {} ({}): joins workspace {} where it is", w, name,
                                  reason, t));
        return {Op::Clamp(w)};
    }

    const bool was_focused = focused == w;
    if (const WinId* z = zoomed.get(v); z && *z == w) unzoom(w);
    take_out(v, w);
    // Placed while its old workspace is still recorded, which is fine as the minimum map covers
    // all workspaces. If nothing fits it is forced in, because the window is already on that
    // display.
    Verdict placed = place(t, w, false);
    std::string why = placed.placed ? placed.text
                                    : fmt::format("{}; {}", placed.text, force_into(t, w, "it moved here"));
    windows.get(w)->ws = t;
    last_focus.erase_if([&](Ws, WinId x) { return x == w; });
    log.push_back(fmt::format("window {} is now on {} ({}): adopted onto workspace {}: {}", w, name, reason, t, why));
    // The old workspace is tidied before the focus moves, so both displays end up laid out in one
    // list of ops.
    std::vector<Op> ops = tidy_ws(v);
    if (was_focused) {
        focus_screen(key);
        set_focus(w);
    }
    add_ops(ops, settle_with(t, w, SettleMode::Flow));
    if (was_focused) ops.push_back(Op::Focus(w));
    return ops;
}

std::optional<Ws> Model::lowest_free(const std::vector<Ws>& taken) const {
    std::array<bool, 10> busy{};  // shown somewhere, or taken in this pass
    std::array<bool, 10> holds{};
    for (const auto& [key, ws] : shown)
        if (ws <= 9) busy[ws] = true;
    for (Ws ws : taken)
        if (ws <= 9) busy[ws] = true;
    for (const auto& [id, win] : windows)
        if (win.ws <= 9) holds[win.ws] = true;
    // An empty workspace not on any display is preferred, then any not on a display. With 1 and 2
    // shown and windows on 3 the answer is 4; if 3 to 9 all hold windows it is 3. Nothing is free
    // when all nine are shown or taken.
    for (Ws n = 1; n <= 9; ++n)
        if (!busy[n] && !holds[n]) return n;
    for (Ws n = 1; n <= 9; ++n)
        if (!busy[n]) return n;
    return std::nullopt;
}

std::vector<ScreenRow> Model::per_screen() const {
    std::vector<ScreenRow> rows_out;
    for (const Screen& s : screens) {
        const Ws* ws = shown.get(s.key);
        // Displays that show nothing are left out of the listing.
        if (!ws) continue;
        const Tree* t = trees.get(*ws);
        rows_out.push_back(ScreenRow{s, *ws, t ? t->wins().size() : 0});
    }
    return rows_out;
}

// ---- display set changes --------------------------------------------------------

std::string Model::fallback_key() const {
    // The display that takes over from one that went: the built-in one, else the main one, else
    // the first. Empty if none is connected.
    for (const Screen& s : screens)
        if (s.builtin) return s.key;
    if (has_screen(screens, main_key)) return main_key;
    return screens.empty() ? std::string() : screens.front().key;
}

std::vector<Op> Model::set_screens(std::vector<Screen> list) {
    // An empty list is ignored, so that a moment without displays does not scatter every
    // workspace.
    if (list.empty()) return {};
    if (frozen) {
        log.push_back(fmt::format("display change while frozen ({}): applied by the reconcile", *frozen));
        return {};
    }
    list = unique_keys(std::move(list));
    // The main display is the first in the list as reported, so its key is read after the keys are
    // made unique and before the list is sorted by position.
    std::string new_main = list.front().key;
    list = ordered(unique_keys(std::move(list)));
    if (list == screens && new_main == main_key) return {};

    // Same displays in the same places, so just the visible frames differ, as when the Dock
    // changes size. Such a change needs a new layout but no reassignment of workspaces.
    const bool same = new_main == main_key && list.size() == screens.size() &&
                      std::equal(list.begin(), list.end(), screens.begin(), [](const Screen& a, const Screen& b) {
                          return a.key == b.key && a.frame == b.frame;
                      });
    std::vector<std::string> old_keys;
    for (const Screen& s : screens) old_keys.push_back(s.key);
    const auto old_shown = shown;

    for (const Screen& s : list) {
        auto old = std::find_if(screens.begin(), screens.end(), [&](const Screen& o) { return o.key == s.key; });
        if (old == screens.end() || old->visible == s.visible) continue;
        // The learned row height depends on the visible frame and must be learned again when that
        // changes; heights for displays that went are dropped as well.
        if (peek_top.erase(s.key))
            log.push_back(fmt::format(
                "overflow peek: {}'s visible frame changed; the row's lowest top is learned again", s.name));
    }
    peek_top.erase_if([&](const std::string& key, double) { return !has_screen(list, key); });
    // A display that went starts afresh when it comes back.
    first_shown.erase_if([&](const std::string& key, Ws) { return !has_screen(list, key); });
    screens = std::move(list);
    main_key = std::move(new_main);

    const std::pair<double, double> tile{min_tile_config.first.value_or(200.0),
                                         min_tile_config.second.value_or(200.0)};
    if (tile != min_tile) {
        min_tile = tile;
        log.push_back(fmt::format("{} (screen changed)", min_tile_line()));
    }

    if (same) {
        std::vector<Op> ops;
        for (const Screen& s : screens) {
            const Ws* shows = shown.get(s.key);
            if (!shows) continue;
            const Ws ws = *shows;
            // Nothing flows on a display change: a smaller frame squeezes windows out with a
            // record, so they return when the space does.
            add_ops(ops, settle_with(ws, std::nullopt, SettleMode::NoFlow));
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
    const std::string fallback = fallback_key();
    std::vector<std::string> lines;

    for (const std::string& g : gone) {
        std::optional<Ws> was;
        // What the lost display showed is remembered for its return, and its entry goes, which
        // hides that workspace.
        if (const Ws* shows = shown.get(g)) {
            was = *shows;
            shown.erase(g);
            was_showing.insert_or_assign(g, *was);
        }
        return_to.erase(g);
        std::vector<Ws> moving;
        // The workspaces to move are those at home on the lost display, plus the one it was
        // showing if that has no connected home.
        for (Ws n = 1; n <= 9; ++n) {
            const std::string* h = home.get(n);
            if ((h && *h == g) || (was == n && (!h || !has_screen(screens, *h)))) moving.push_back(n);
        }
        for (Ws n : moving) {
            home.insert_or_assign(n, fallback);
            // The first loss is kept: a workspace that has already been pushed from A to B still
            // belongs to A when B goes too.
            if (!displaced_ws.contains(n)) displaced_ws.insert_or_assign(n, g);
        }
        lines.push_back(fmt::format("screen {} gone: workspace(s) {} moved to {} (parked; fitted at app minimums when "
                                    "shown)",
                                    g, moving.empty() ? std::string("-") : ws_texts(moving),
                                    name_of(screens, fallback)));
    }

    // Displays that come back take their workspaces first, before the loop below hands out free
    // ones to whoever shows nothing.
    for (const std::string& k : added) replug(k, lines);

    for (const Screen& s : screens) {
        if (shown.contains(s.key)) continue;
        const auto w = lowest_free({});
        if (!w) continue;
        shown.insert_or_assign(s.key, *w);
        // A workspace that has a connected home keeps it, though it is shown here for now.
        if (const std::string* h = home.get(*w); !h || !has_screen(screens, *h)) home.insert_or_assign(*w, s.key);
        lines.push_back(fmt::format("screen {} added: shows workspace {}", s.name, *w));
    }

    // Bindings from the configuration come last and override what the steps above handed out.
    bind_screens();
    if (ws_shown && !shown.contains(ws_shown->first)) ws_shown.reset();

    bool focus_went = false;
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
        // The focus goes to a display that shows something, and the window last focused there
        // becomes the focused one if it still lives there.
        focused_screen = to;
        if (const Ws* shows = shown.get(to)) current = *shows;
        focused.reset();
        if (const WinId* last = last_focus.get(current)) {
            if (const Win* win = windows.get(*last); win && win->ws == current) focused = *last;
        }
        lines.push_back(fmt::format("focus: the focused screen went; now {} ({})", name_of(screens, to),
                                    focused ? fmt::format("window {}", *focused) : std::string("no window")));
    }
    for (std::string& line : lines) log.push_back(std::move(line));

    std::vector<Op> ops;
    for (const auto& [id, win] : windows) {
        const auto on = showing(win.ws);
        if (!on) {
            ops.push_back(Op::Park(id));
        } else if (win.floating) {
            // A float whose display shows the same workspace as before is only clamped to the new
            // frame. If the workspace came to this display now, the window is parked and unparked
            // to bring it over.
            const Ws* before = old_shown.get(*on);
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
        // Each visible workspace is settled for its new area, with no window flowing away.
        add_ops(ops, settle_with(ws, std::nullopt, SettleMode::NoFlow));
    }
    if (focus_went && focused) ops.push_back(Op::Focus(*focused));

    std::vector<std::string> per;
    for (const ScreenRow& row : per_screen()) per.push_back(fmt::format("{} {}", row.screen.name, row.ws));
    log.push_back(fmt::format("screens changed: {} (focused: {})", text::join(per, ", "),
                              name_of(screens, focused_screen)));
    return order::visible_first(std::move(ops));
}

std::vector<Ws> Model::replug_ws(std::string_view key) const {
    std::vector<Ws> out;
    // Lists the workspaces that were pushed off this display, in the order of the map.
    for (const auto& [ws, from] : displaced_ws)
        if (from == key) out.push_back(ws);
    return out;
}

std::vector<std::tuple<WinId, Ws, Ws>> Model::replug_wins(const std::vector<Ws>& wss) const {
    std::vector<std::tuple<WinId, Ws, Ws>> out;
    for (const auto& [w, moves] : displaced)
        if (listed(wss, moves.first)) out.emplace_back(w, moves.first, moves.second);
    return out;
}

void Model::replug(const std::string& key, std::vector<std::string>& lines) {
    const std::vector<Ws> back = replug_ws(key);
    // The workspaces are at home on their own display again and lose the relaxed tile minimum that
    // min_tile_on gives displaced ones.
    for (Ws n : back) {
        displaced_ws.erase(n);
        home.insert_or_assign(n, key);
    }
    std::optional<Ws> before;
    if (const Ws* p = was_showing.get(key)) {
        before = *p;
        was_showing.erase(key);
    }
    if (!back.empty()) {
        // Shows what the display showed when it went, if that is among the returning ones, else
        // the first of them.
        const Ws w = before && listed(back, *before) ? *before : back.front();
        // Another display may be showing that workspace now and must get something else. Say A
        // showed 1, then took in 3 from B: when B returns it shows 3, and A goes back to 1, as
        // noted in return_to.
        if (const auto host = showing(w)) {
            std::optional<Ws> own;
            if (const Ws* r = return_to.get(*host)) {
                own = *r;
                return_to.erase(*host);
            }
            std::optional<Ws> next;
            // The old workspace is used only if it is hidden and not itself returning here; else
            // the lowest free one outside the returning set.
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
                shown.erase(*host);
                const bool had_focus = focused_screen == *host;
                // A display without a workspace cannot hold the focus, so it passes to the
                // returning one.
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

    // Walks its own copy of the list, so erasing from displaced inside the loop is fine.
    for (const auto& [w, from, to] : replug_wins(back)) {
        displaced.erase(w);
        const Win* win = windows.get(w);
        // A window goes back only if it is still tiled where it had flowed to. If the user moved,
        // floated or closed it since, it is left alone.
        if (!win || win->ws != to || win->floating) continue;
        take_out(to, w);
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
        // The record carries no reason, which marks a return rather than a loss, and names the
        // workspace it came back from.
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

    for (const auto& [pattern, list] : screen_workspaces) {
        const std::string p = lower_full(pattern);
        std::size_t count = 0;
        std::optional<std::size_t> first;
        // Counts the displays a pattern matches. More than one is allowed, but only the first in
        // display order owns the workspaces, so the log says which.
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
        // Owned workspaces are at home here whatever was recorded before, and no longer count as
        // pushed off another display.
        for (Ws w : *own) {
            home.insert_or_assign(w, d);
            displaced_ws.erase(w);
        }
        std::optional<Ws> v;
        if (const Ws* shows = shown.get(d)) v = *shows;
        // A display that already shows one of its own workspaces keeps it; otherwise it shows the
        // first of its list.
        const Ws t = v && listed(*own, *v) ? *v : own->front();
        const std::string d_name = name_of(screens, d);

        bool focus_here = false;
        if (const auto e = showing(t); e && *e != d) {
            std::optional<Ws> r;
            // The other display e has to give up t. It gets, in order of preference, an empty
            // hidden workspace it may show, then the one this display is about to leave, then
            // whatever pick_for finds.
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
        // The message is repeated only when something changed: if the display kept its workspace
        // and the log already holds such a line, it stays silent.
        const bool told = v == t && std::any_of(log.begin(), log.end(), [&](const std::string& line) {
                              return line.starts_with(steady);
                          });
        if (!told) log.push_back(fmt::format("screen_workspaces: {} shows workspace {} (config)", d_name, t));
        shown.insert_or_assign(d, t);
        // The focused display lost its only workspace to this one, so the focus follows, after
        // shown has been updated.
        if (focus_here) focus_screen(d);
    }

    for (const std::string& f : keys) {
        // Second round, for displays without a list: one that shows a workspace owned by another
        // display changes to one it may show, and stays as it is if there is none.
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

    // The focused display may have been given another workspace above, so current and the focused
    // window are brought back in line.
    if (const Ws* shows = shown.get(focused_screen)) current = *shows;
    if (focused) {
        const Win* win = windows.get(*focused);
        if (!win || win->ws != current) focused.reset();
    }
}

std::optional<Ws> Model::pick_for(std::string_view key, Ws avoid) const {
    auto open = [&](Ws w) { return w != avoid && !showing(w) && may_show(w, key); };
    // Tries the workspace this display showed first, then the lowest empty one, then the lowest
    // hidden one. All three must be hidden, allowed on this display and different from avoid.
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

std::optional<std::string> Model::adopt_target(WinId w, Rect frame, std::optional<Rect> before) const {
    if (frozen || !on_screen(w)) return std::nullopt;
    if (before) {
        // The largest change among position and size decides. Up to 4 pt counts as no move, so
        // small corrections by the system do not hand a window to another display.
        const double moved_by = std::fmax(std::fmax(std::fabs(before->x - frame.x), std::fabs(before->y - frame.y)),
                                          std::fmax(std::fabs(before->w - frame.w), std::fabs(before->h - frame.h)));
        if (moved_by <= 4.0) return std::nullopt;
    }
    const double cx = frame.x + frame.w * 0.5;
    const double cy = frame.y + frame.h * 0.5;
    const Screen* best = nullptr;
    double best_area = 0;
    for (const Screen& s : screens) {
        const Rect& f = s.frame;
        // The width and height of the overlap; both must be above zero, so displays that merely
        // touch the window do not count.
        const double iw = std::min(f.x + f.w, frame.x + frame.w) - std::max(f.x, frame.x);
        const double ih = std::min(f.y + f.h, frame.y + frame.h) - std::max(f.y, frame.y);
        if (!(iw > 0 && ih > 0)) continue;
        const double area = iw * ih;
        // The display with the largest share of the window wins. A window with 700 pt of its 1000
        // on the right-hand display belongs there, even if its left edge is still on the other.
        if (!best) {
            best = &s;
            best_area = area;
            continue;
        }
        const auto cmp = std::strong_order(area, best_area);
        if (cmp > 0) {
            best = &s;
            best_area = area;
        } else if (cmp == 0) {
            // Equal areas: the display holding the centre, else the later one.
            if (!contains(best->frame, cx, cy) || contains(s.frame, cx, cy)) best = &s;
        }
    }
    // With no overlap at all, which an empty frame can cause, the centre point decides.
    if (!best) {
        for (const Screen& s : screens)
            if (contains(s.frame, cx, cy)) {
                best = &s;
                break;
            }
    }
    if (!best) return std::nullopt;
    const Screen* own = screen_of_ws(windows.at(w).ws);
    // On its own display there is nothing to adopt.
    if (own && own->key == best->key) return std::nullopt;
    return best->key;
}

bool Model::same_arrangement(std::vector<Screen> list) const {
    list = unique_keys(std::move(list));
    // Compares keys, frames and the main display, and leaves visible frames aside, so a moved Dock
    // alone still counts as the same arrangement. The list is prepared just as set_screens does
    // it, or the keys would not match.
    if (list.empty() || list.front().key != main_key) return false;
    list = ordered(std::move(list));
    return list.size() == screens.size() &&
           std::equal(list.begin(), list.end(), screens.begin(), [](const Screen& a, const Screen& b) {
               return a.key == b.key && a.frame.x == b.frame.x && a.frame.y == b.frame.y && a.frame.w == b.frame.w &&
                      a.frame.h == b.frame.h;
           });
}

// ===========================================================================
// Keyboard tree edits, layout cycling and the mouse: flipping, swapping, full
// screen, floating and tiling, learned sizes, the end of a mouse drag with
// hand resizes and drops across displays, rotating, resetting splits, and
// alt-r with its layout trials and the bring-back of remembered windows.

namespace {

std::string_view orientation_word(bool stacked) { return stacked ? "stacked" : "side by side"; }

std::string_view edge_name(std::uint8_t e) {
    // Edge numbers run left, right, top, bottom, in the same coding that analyse_drag uses.
    static constexpr std::string_view names[] = {"left", "right", "top", "bottom"};
    return e < 4 ? names[e] : "?";
}

std::string edge_names(const std::vector<std::uint8_t>& edges) {
    return text::join(edges, "+", [](std::uint8_t e) { return std::string(edge_name(e)); });
}

// These labels travel from analyse_drag through the changes to note_clamp and the toasts, and are
// compared by their text.
constexpr std::string_view MIN_SIZE = "minimum size";
constexpr std::string_view MAX_SIZE = "maximum size";
constexpr std::string_view RATIO_LIMIT = "5-95 % limit";

}  // namespace

Placement next_layout(Placement p) {
    // The alt-r cycle has three steps: dwindle, dwindle left, master, and back to dwindle. Spiral
    // and focused are not part of it and lead into it at dwindle.
    switch (p) {
        case Placement::Dwindle: return Placement::DwindleLeft;
        case Placement::DwindleLeft: return Placement::Master;
        case Placement::Spiral:
        case Placement::Focused:
        case Placement::Master: return Placement::Dwindle;
    }
    return Placement::Dwindle;
}

// ---- flipping a split -------------------------------------------------------

std::string FlipRefusal::text(const std::function<std::string(WinId)>& name) const {
    auto names = [&](const std::vector<WinId>& side) {
        return side.empty() ? std::string("?") : text::join(side, " + ", name);
    };
    const std::string a = names(first_wins), b = names(second_wins);
    const std::string verb =
        stacked ? fmt::format("stack {} and {}", a, b) : fmt::format("put {} and {} side by side", a, b);
    const std::string_view unit = stacked ? "high" : "wide";
    // Rounded first, so that 400.2 and 399.9 read as "each would get 400" and not as two different
    // sizes.
    const double first = std::round(first_gets), second = std::round(second_gets);
    const std::string sizes = std::fabs(first - second) < 1.0
                                  ? fmt::format("each would get {} {}", f0(first), unit)
                                  : fmt::format("{} would get {} and {} {} {}", a, f0(first), b, f0(second), unit);
    std::string reason;
    // The reason says which window is short. Its unit is spelled out only if it differs from the
    // one already used for the sizes. So a flip to side by side reads "can't put A and B side by
    // side: each would get 400 wide; A needs 500".
    if (!culprit) {
        reason = "; a window wouldn't keep its minimum size";
    } else if (culprit_axis != stacked) {
        reason = fmt::format("; {} needs {} {}", name(*culprit), f0(culprit_min), culprit_axis ? "high" : "wide");
    } else {
        reason = fmt::format("; {} needs {}", name(*culprit), f0(culprit_min));
    }
    return fmt::format("can't {}: {}{}", verb, sizes, reason);
}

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
        const bool in_row = in_list(overflow_of(ws), w);
        log.push_back(fmt::format("alt-t: window {} holds no tile on workspace {}{}; nothing to flip", w, ws,
                                  in_row ? " (it is in the overflow row)" : ""));
        return FlipErr{FlipErr::Text{"no tile, nothing to flip"}};
    }
    // Works from a copy, because the stored tree is replaced as soon as a flip succeeds.
    const Tree t = *stored;

    std::vector<std::pair<NodeId, bool>> chain;
    flat::Set<NodeId> seen;
    // Collects the splits above the window from its own one up to the root. The set ends the climb
    // if an id should come up twice.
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

    const Sizes mins = mins_for(ws);
    const Sizes mx = maxs();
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
        // After the flip the other side of the rectangle is divided, so that length less the gap
        // is what the two halves share. At ratio 0.6 a length of 900 with gap 10 gives 534 and
        // 356.
        const double avail = std::max((div->stacked ? div->rect.w : div->rect.h) - g, 0.0);
        refusal.first_wins = div->first_wins;
        refusal.second_wins = div->second_wins;
        refusal.first_gets = div->ratio * avail;
        refusal.second_gets = avail - refusal.first_gets;
        refusal.stacked = !div->stacked;
        // The trial solves just the subtree in its own rectangle, so the window named is one that
        // this split is responsible for. The whole tree is solved below only if that gave nothing.
        if (const Tree* sub = subtree(t, own))
            fit::solve_into(place::flipping(*sub, own), mins, mx, div->rect, trial, g);
    }
    if (trial.empty()) fit::solve_into(place::flipping(t, own), mins, mx, area, trial, g);
    refusal.culprit_axis = new_stacked;
    // The first window in tree order that falls short by more than half a point is the one named.
    // If it is short on both axes, the axis of the new direction is reported.
    for (const auto& [l, r] : trial) {
        if (!l.win) continue;
        auto it = mins.find(*l.win);
        if (it == mins.end()) continue;
        const auto [mw, mh] = it->second;
        const bool short_w = mw > r.w + 0.5, short_h = mh > r.h + 0.5;
        if (!short_w && !short_h) continue;
        refusal.culprit = *l.win;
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
                                   ? fmt::format("window {} needs {} {}", *refusal.culprit, f0(refusal.culprit_min),
                                                 refusal.culprit_axis ? "high" : "wide")
                                   : std::string("a window wouldn't keep its minimum size");

    // Tries the window's own split first and then each one further up, and stops at the first that
    // fits when flipped. A flip above the own split gets a toast, because it moves more than the
    // user may expect.
    for (std::size_t level = 0; level < chain.size(); ++level) {
        const auto [split, was_stacked] = chain[level];
        Tree flipped_tree = place::flipping(t, split);
        if (!fits_tree(flipped_tree, mins, area)) continue;
        trees.insert_or_assign(ws, std::move(flipped_tree));
        // Marks the split as set by hand, so that rederive leaves its direction alone.
        // reset_splits removes the mark.
        flipped.insert(split);
        std::optional<std::string> toast;
        if (level == 0) {
            log.push_back(fmt::format("alt-t: split {} holding window {} flipped {} -> {} (ratio kept)", split, w,
                                      orientation_word(was_stacked), orientation_word(!was_stacked)));
        } else {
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
    const Ws ws = current;
    const std::vector<WinId> row = overflow_of(ws);
    const std::string a_name = short_name(a);
    // With a row window involved the swap trades ids in both the row and the tree; a swap of two
    // leaves alone would not reach the row.
    if (in_list(row, a) || in_list(row, b)) {
        const Tree* t = trees.get(ws);
        auto in_tree = [&](WinId x) { return t && leaf_holding(*t, x).has_value(); };
        // Both must stand on this workspace, in its tree or its row.
        if (!(in_list(row, a) || in_tree(a)) || !(in_list(row, b) || in_tree(b))) return {};
        // Both maps are kept whole, so a refusal can put everything back in one step.
        const auto kept_trees = trees;
        const auto kept_rows = rows;
        auto trade = [&](std::optional<WinId> x) -> std::optional<WinId> {
            if (x == a) return b;
            if (x == b) return a;
            return x;
        };
        if (t) {
            Tree swapped = *t;
            // Leaf ids, ratios and directions stay; only the windows in the two leaves change. l
            // comes from the list of the old tree, so the second leaf is not traded back.
            for (const Leaf& l : t->leaves())
                if (l.win == a || l.win == b) swapped = swapped.updating(l.id, [&](Leaf& x) { x.win = trade(l.win); });
            trees.insert_or_assign(ws, std::move(swapped));
        }
        std::vector<WinId> new_row = row;
        for (WinId& x : new_row) x = *trade(x);
        rows.insert_or_assign(ws, new_row);
        // Row and tree are both tested, as the traded windows bring different minimums to each.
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
    const Tree old = *t;
    // Swaps the two leaves in the tree. If the result does not fit, the old tree goes back, and a
    // dragged window gets an op for its old tile.
    trees.insert_or_assign(ws, old.swapping(*la, *lb));
    if (fits_ws(ws)) {
        log.push_back(fmt::format("{}: swapped window {} with {}", label, a, b));
        set_focus(a);
        // After the swap a capped window may stand in a larger slot, so a full settle follows and
        // not just a layout.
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

std::vector<Op> Model::swap_dir(Dir d) {
    const Win* win = focused ? windows.get(*focused) : nullptr;
    if (!win || win->ws != current || win->floating) return {};
    const WinId w = *focused;
    // With a neighbour on this workspace it is a plain swap; only at the edge does the window
    // leave for the next display or workspace.
    if (auto next = neighbour_of(w, d)) return try_swap(w, *next, "swap");
    const std::optional<Beside> b = beside(d);
    if (!b) return {};
    // Going left, the window enters the target from its right edge, and the other way round.
    const Edge entering = d == Dir::Left ? Edge::Right : Edge::Left;

    if (b->screen) {
        const std::string key = *b->screen;
        const Ws* shows = shown.get(key);
        if (!shows) return {};
        const Ws n = *shows;
        const Ws from = current;
        take_out(from, w);
        std::string explanation;
        Verdict edge = edge_insert(n, w, entering);
        // Three attempts in turn: at the entering edge, in any tile, and by force. The texts are
        // joined so that the log shows what was tried.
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
        // Written before the old workspace is tidied, so that the tidy no longer counts the window
        // there; the focus then moves to the new display.
        windows.at(w).ws = n;
        last_focus.erase_if([&](Ws, WinId v) { return v == w; });
        last_focus.insert_or_assign(n, w);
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
    const Ws ws = current;
    const Win* found = focused ? windows.get(*focused) : nullptr;
    if (!found || found->ws != ws) {
        log.push_back(fmt::format("alt-f: no focused window on workspace {}", ws));
        toasts.push_back("full screen: no focused window");
        return {};
    }
    const WinId w = *focused;
    const Win win = *found;
    const std::string name = short_name(w);

    // A second press ends full screen. A float returns to the frame saved earlier, or is just
    // clamped if none was; a tile gets its place from the layout.
    if (const WinId* z = zoomed.get(ws); z && *z == w) {
        const std::optional<Rect> back = unzoom(w);
        std::vector<Op> ops;
        if (win.floating) {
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
    // A window with equal minimum and maximum on both axes cannot change size, even if it is not
    // flagged as fixed.
    const bool pinned = std::isfinite(win.max_w) && std::isfinite(win.max_h) &&
                        std::fabs(win.max_w - win.min_w) <= 0.5 && std::fabs(win.max_h - win.min_h) <= 0.5;
    std::optional<std::string_view> refused;
    if (win.floating) {
        if (win.fixed || fixed_size || pinned) {
            refused = "it has a fixed size";
        } else if (!frame) {
            // A float needs its current frame saved in order to return to it, so without one the
            // request is turned down.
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
        // One window per workspace can be in full screen. The earlier one is ended first: a float
        // goes back to its old frame at once, a tile in the tidy below.
        if (const Win* o = windows.get(other); o && o->ws == ws) {
            const bool other_floats = o->floating;
            const std::optional<Rect> back = unzoom(other);
            if (other_floats && back) ops.push_back(Op::Place(other, *back));
            log.push_back(
                fmt::format("alt-f: window {} full screen off (alt-f on window {}; one per workspace)", other, w));
        }
    }
    zoomed.insert_or_assign(ws, w);
    // Saved only for floats; a tile's return place comes from the tree.
    if (win.floating) zoom_back.insert_or_assign(w, *frame);
    append(ops, tidy_ws(ws));
    ops.push_back(Op::Focus(w));
    const Rect area = area_of(ws);
    const std::string suffix = full.w + 0.5 < area.w || full.h + 0.5 < area.h
                                   ? fmt::format(" (as big as it goes: {}x{})", f0(full.w), f0(full.h))
                                   : std::string();
    log.push_back(fmt::format("alt-f: window {} ({}) full screen: {},{} {}x{} on workspace {}{}", w,
                              win.floating ? "floating" : "tiled", f0(full.x), f0(full.y), f0(full.w), f0(full.h), ws,
                              suffix));
    toasts.push_back(fmt::format("{}: full screen{} · alt-f to restore", name, suffix));
    return ops;
}

// ---- floating and tiling a window -----------------------------------------------

std::vector<Op> Model::toggle_float() {
    const Ws ws = current;
    const Win* found = focused ? windows.get(*focused) : nullptr;
    if (!found || found->ws != ws) return {};
    const WinId w = *focused;
    // The user decides now, so the window is no longer waiting to be tiled again automatically.
    last_resort.erase(w);

    std::vector<Op> ops;
    if (const WinId* z = zoomed.get(found->ws); z && *z == w) {
        const bool floats = found->floating;
        // Read before full screen ends, while the window is still a tile; once it floats it has no
        // tile to look up.
        const std::optional<Rect> tile = floats ? std::nullopt : tile_of(w);
        unzoom(w);
        if (tile) ops.push_back(Op::Place(w, *tile));  // out of full screen at the size of its tile
        log.push_back(fmt::format("alt-shift-space: window {} full screen off first", w));
    }
    if (!windows.at(w).floating) {
        // Floating it cancels an earlier wish to keep it tiled. The window then leaves the tree
        // and its neighbours fill the space.
        hand_tiled.erase(w);
        windows.at(w).floating = true;
        take_out(ws, w);
        append(ops, tidy_ws(ws));
        ops.push_back(Op::Clamp(w));
    } else {
        windows.at(w).floating = false;
        // Marked before the arrival, because arrive_here and release_capped both read it: without
        // the mark a capped window would float again at once.
        hand_tiled.insert(w);
        append(ops, arrive_here(w, false));
        append(ops, settle_with(ws, std::nullopt, SettleMode::Flow));
    }
    // A window that went on to another workspace stays parked there: a focus
    // would bring it back onto this display.
    if (const Win* after = windows.get(w); after && after->ws == ws) ops.push_back(Op::Focus(w));
    return ops;
}

std::vector<Op> Model::tile_floating(WinId w) {
    last_resort.erase(w);
    Win* win = windows.get(w);
    if (!win || !win->floating) return {};
    win->floating = false;
    const Ws ws = win->ws;
    // On a visible workspace the window goes through the normal arrival and a settle.
    if (showing(ws)) {
        std::vector<Op> ops = arrive_here(w, true);
        if (const Win* after = windows.get(w); after && after->ws == ws) {
            append(ops, settle_with(ws, w, SettleMode::Flow));
        } else {
            prune_zoom();  // it flowed on: its full screen stays behind
        }
        return ops;
    }
    // On a hidden workspace it only gets its place in the tree, by force if need be, and no ops;
    // the sizes are sorted out when the workspace is shown.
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
    bool changed = false;
    for (WinId id : ids) {
        Win* win = windows.get(id);
        if (!win || win->fixed) continue;
        // A minimum can only grow here. std::fmax ignores a NaN, so an axis without a measurement
        // keeps its value. With min 300, a learned 450 gives 450 and a learned 250 changes
        // nothing.
        const double nw = std::fmax(win->min_w, w), nh = std::fmax(win->min_h, h);
        if (nw == win->min_w && nh == win->min_h) continue;
        win->min_w = nw;
        win->min_h = nh;
        // The maximum is raised along with the minimum, so that the two do not cross.
        win->max_w = std::fmax(win->max_w, nw);
        win->max_h = std::fmax(win->max_h, nh);
        // Marks the window as the likely cause should its workspace no longer fit. The result
        // tells the caller whether a settle is worth doing.
        min_grew.insert(id);
        changed = true;
    }
    return changed;
}

bool Model::set_max(const std::vector<WinId>& ids, double w, double h) {
    // A bad measurement must never pin a window to nothing.
    if (!(std::isfinite(w) && w > 0 && std::isfinite(h) && h > 0)) {
        log.push_back(fmt::format("debug learned maximum {}x{} for window(s) {} ignored: not a finite size above 0",
                                  text::display(w), text::display(h), text::join(ids, ", ")));
        return false;
    }
    bool changed = false;
    for (WinId id : ids) {
        Win* win = windows.get(id);
        if (!win || win->fixed) continue;
        // Unlike a minimum, a learned maximum replaces the old one in both directions, but it does
        // not go below the minimum.
        const double nw = std::fmax(w, win->min_w), nh = std::fmax(h, win->min_h);
        if (nw == win->max_w && nh == win->max_h) continue;
        win->max_w = nw;
        win->max_h = nh;
        changed = true;
    }
    return changed;
}

// Records why a window did not get the size it was dragged to, so that take_explained_refusal can
// explain it when the size is reported. A reason not on the list, or none, clears an older record
// instead.
void Model::note_clamp(WinId w, std::optional<std::string_view> reason, double width, double height) {
    static constexpr std::string_view known[] = {"neighbour", "screen edge", MIN_SIZE, RATIO_LIMIT};
    if (!reason || std::find(std::begin(known), std::end(known), *reason) == std::end(known)) {
        refusals.erase(w);
        return;
    }
    refusals.insert_or_assign(w, std::tuple<std::string, double, double>{std::string(*reason), width, height});
}

// ---- the end of a mouse drag ------------------------------------------------------

resize::Drag Model::analyse_drag(WinId w, Rect t, Rect s, Rect f, Tree tree) const {
    // Works out what a finished drag was, without changing the model. t is the window's tile, s
    // the frame at the start and f the frame at the end. The outcome is 0 for no real change, 1
    // for a move, 2 for a resize at an edge with no divider, and 3 for a resize with changes.
    constexpr double MOVE = 4.0;  // a drag or an edge counts past 4 pt
    resize::Drag drag{{}, {}, std::move(tree), 0};
    // An edge counts only if the size changed too, so a pure move reports no edges. A window that
    // grows by 100 to the right moves its right edge alone. Edges are numbered 0 left, 1 right, 2
    // top, 3 bottom.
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
    const Sizes mins = mins_for(ws);
    const Sizes mx = maxs();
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
    // The two axes are handled in turn, and the dividers are measured again for the second, since
    // the first may already have changed the tree. A corner drag thus moves one divider on each
    // axis.
    for (const bool stacked : {false, true}) {
        std::vector<resize::Divider> divs;
        resize::walk(drag.tree, mins, mx, area, divs, g);
        auto origin = [&](const resize::Divider& d) { return stacked ? d.rect.y : d.rect.x; };
        auto boundary = [&](const resize::Divider& d) { return origin(d) + d.first_len; };
        for (const std::uint8_t e : drag.edges) {
            if ((e >= 2) != stacked) continue;
            const bool far_side = e == 1 || e == 3;  // right or bottom
            const double E = edge_of(t, e);
            // The mouse movement is applied to the tile's edge and not to the window's, because a
            // window that does not fill its tile starts from a different position.
            const double moved_to = E + (edge_of(f, e) - edge_of(s, e));
            std::optional<std::size_t> anchor;
            // Finds the divider that lies on the dragged edge: the window must be on the matching
            // side of the split, and the edge must agree within half a point. For a left or top
            // edge the gap and the slack lie in between.
            for (std::size_t i = 0; i < divs.size() && !anchor; ++i) {
                const resize::Divider& d = divs[i];
                if (d.stacked != stacked) continue;
                if (far_side ? in_list(d.first_wins, w) && std::fabs(boundary(d) - E) < 0.5
                             : in_list(d.second_wins, w) && std::fabs(boundary(d) + g + d.slack - E) < 0.5)
                    anchor = i;
            }
            if (!anchor) continue;
            // Collects the dividers of the same direction at the same position, which look like
            // one long line on screen though they sit in different parts of the tree.
            std::vector<std::size_t> line;
            for (std::size_t i = 0; i < divs.size(); ++i)
                if (divs[i].stacked == stacked && std::fabs(boundary(divs[i]) - boundary(divs[*anchor])) < 0.5)
                    line.push_back(i);
            auto extent = [&](const resize::Divider& d) {
                return stacked ? std::pair{d.rect.x, d.rect.x + d.rect.w} : std::pair{d.rect.y, d.rect.y + d.rect.h};
            };
            std::vector<bool> kept(divs.size(), false);
            kept[*anchor] = true;
            // Of those, only the ones connected to the dragged divider move along. Starting from
            // it, the set grows by each divider whose extent reaches a kept one within a gap,
            // until a round adds nothing.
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
                if (!(d.avail > 0)) continue;
                using Bound = std::pair<std::optional<std::string_view>, std::optional<resize::Binding>>;
                // want is the length the first side would have if the divider followed the mouse
                // exactly.
                const double want = far_side ? moved_to - origin(d) : moved_to - g - d.slack - origin(d);
                double granted;
                Bound why;
                // The two sides already need more than there is, so the divider cannot move either
                // way. The reason names the side that the drag would have made smaller.
                if (d.need_first > d.avail - d.need_second + 0.5) {
                    granted = d.first_len;
                    why = {MIN_SIZE, want < d.first_len ? d.min_first : d.min_second};
                } else {
                    // The lower bound starts at what the first side needs. It rises if the second
                    // side could not use the rest because of its maximum, and to 5 % of the
                    // length. The last rule that raises it supplies the reason.
                    double lo = d.need_first;
                    Bound lo_why{MIN_SIZE, d.min_first};
                    const bool second_caps = d.cap_first + d.cap_second >= d.avail - 0.5;
                    // If both maximums together fill the length, the first side must cover what
                    // the second cannot. If they do not, the first side stays at its own maximum
                    // and the rest is slack.
                    const double m = second_caps ? d.avail - d.cap_second : d.cap_first;
                    if (m > lo + 0.5) {
                        lo = m;
                        lo_why = {MAX_SIZE, second_caps ? d.max_second : d.max_first};
                    }
                    if (0.05 * d.avail > lo + 0.5) {
                        lo = 0.05 * d.avail;
                        lo_why = {RATIO_LIMIT, std::nullopt};
                    }
                    // The upper bound mirrors the lower one. With 1000 available, needs of 200 and
                    // 300 and no maximum in the way, the first side may range from 200 to 700; a
                    // drag to 800 is granted 700, with the second side's minimum as the reason.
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
                    // When the limits contradict each other the lower bound wins, so the first
                    // side keeps what it needs.
                    if (hi < lo) {
                        hi = lo;
                        hi_why = lo_why;
                    }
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
                // The stored ratio stays between 0.05 and 0.95 even when the lengths above allowed
                // more.
                const double ratio = std::min(std::max(granted / d.avail, 0.05), 0.95);
                // The tree in the result is updated step by step, while divs still describes the
                // state at the start of this axis.
                drag.tree = drag.tree.setting_ratio(d.split, ratio);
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
            if (c.label) continue;
            auto d =
                std::find_if(divs.begin(), divs.end(), [&](const resize::Divider& x) { return x.split == c.split; });
            if (d != divs.end() && std::fabs(d->first_len - c.size) > 1.0) c.label = MAX_SIZE;
        }
    }
    // Edges moved but no divider lies on them: the window borders the outside there, and the
    // caller snaps it back.
    drag.outcome = drag.changes.empty() ? 2 : 3;
    return drag;
}

std::vector<Op> Model::hand_resized(WinId w, Rect end, const resize::Drag& drag) {
    std::optional<std::string_view> clamp;
    // Looks for a minimum or the 5-95 % limit among the changes; a maximum does not count as a
    // refusal to be explained later.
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
                                 b.stacked ? "height" : "width", f0(b.value));
        } else if (c.label) {
            suffix = fmt::format(", clamped: {}", *c.label);
        }
        texts.push_back(
            fmt::format("split {} {} -> {} ({} edge){}", c.split, f2(c.from), f2(c.to), edge_name(c.edge), suffix));
    }
    log.push_back(
        fmt::format("window {} resized by hand ({}): {}", w, edge_names(drag.edges), text::join(texts, "; ")));

    auto first =
        std::find_if(drag.changes.begin(), drag.changes.end(), [](const resize::Change& c) { return c.label; });
    // Just one toast appears, for the first change that was held back. With a known window it
    // names that window and its limit, otherwise the rule.
    if (first != drag.changes.end()) {
        if (!first->binding) {
            toasts.push_back(*first->label == RATIO_LIMIT ? std::string("resize stops at the 5–95 % split limit")
                                                          : fmt::format("resize stopped: {}", *first->label));
        } else {
            const resize::Binding& b = *first->binding;
            const std::string_view way =
                b.is_max ? (b.stacked ? "taller" : "wider") : (b.stacked ? "shorter" : "narrower");
            toasts.push_back(fmt::format("{} can't get {} than {}", short_name(b.win), way, f0(b.value)));
        }
    }
    // A recorded minimum that stopped the drag well short may be stale: ask
    // the window once whether it can be smaller.
    for (const resize::Change& c : drag.changes) {
        if (c.label != MIN_SIZE || !c.binding || c.binding->is_max) continue;
        const double short_by = std::fabs(c.want - c.size);
        // How far the drag was held back is taken off the recorded minimum: stopped 100 pt short
        // by a minimum of 400, the window is to be tried at 300. Up to 4 pt is not worth asking
        // about.
        if (short_by > 4.0)
            probes.push_back(
                Probe{"hand resize", std::max(c.binding->value - short_by, 1.0), c.binding->win, c.binding->stacked});
    }
    // The changes already respect the limits, so the tree goes in without another test, and a tidy
    // lays it out.
    trees.insert_or_assign(current, drag.tree);
    return tidy_ws(current);
}

std::vector<Op> Model::user_dragged(WinId w, std::optional<Rect> start, Rect end,
                                    std::optional<std::pair<double, double>> pointer, bool float_modifier) {
    const Win* found = windows.get(w);
    if (!found || found->floating) return {};
    const Ws ws = found->ws;
    const std::optional<std::string> own_key = showing(ws);
    if (!own_key) return {};
    // The rest works on current, so the focus first moves to the display the window belongs to.
    if (ws != current) focus_screen(*own_key);

    // Without a pointer position the centre of the final frame stands for the place of the drop.
    const std::pair<double, double> p = pointer.value_or(std::pair{end.x + end.w * 0.5, end.y + end.h * 0.5});
    std::optional<std::string> drop_key;
    if (const Screen* s = screen_at(screens, p.first, p.second); s && s->key != *own_key) drop_key = s->key;

    // A window in full screen covers its tile, so moving or resizing it has no meaning for the
    // tree.
    if (const WinId* z = zoomed.get(current); z && *z == w && ws == current) {
        log.push_back(fmt::format("drag: window {} is full screen; snapped back (alt-f to restore it first)", w));
        return {Op::Place(w, zoom_frame(w))};
    }
    if (!trees.contains(current)) return {};
    const std::optional<Rect> tile = tile_of(w);
    if (!tile) return {};
    // If the start of the drag was missed, the tile's own frame is taken as the start, since that
    // is where the window stood.
    const Rect s = start.value_or(*tile);
    const resize::Drag drag = analyse_drag(w, *tile, s, end, trees.at(current));

    // Resizes end here. Only outcome 1, a real move, goes on to the drop rules below.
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

    // With the modifier held the window leaves the tiling where it was dropped and joins the
    // workspace of the display it was dropped on.
    if (float_modifier) {
        windows.at(w).floating = true;
        take_out(current, w);
        set_focus(w);
        log.push_back(
            fmt::format("drag: window {} floated where it was dropped ({},{} {}x{}; float modifier held); the "
                        "rest re-tile; alt-shift-space tiles it again",
                        w, f0(end.x), f0(end.y), f0(end.w), f0(end.h)));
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
    // Dropped at an outer edge with no display beyond, the window goes on to the next hidden
    // workspace on that side, entering from the opposite edge. At the end of the numbers it snaps
    // back.
    if (auto dir = off_edge(pointer.has_value(), p.first, end.x, end.w)) {
        const std::optional<Beside> b = beside(*dir);
        if (b && b->ws) {
            log.push_back(fmt::format("drag: window {} released at the {} edge -> workspace {} ({} edge)", w, b->side,
                                      *b->ws, b->opposite));
            set_focus(w);
            return carry(w, *b->ws, b->opposite == "right" ? Edge::Right : Edge::Left);
        }
        if (b && !b->screen) {
            const std::string already = fmt::format("already on workspace {}", current);
            log.push_back(fmt::format("drag: window {} released at the {} edge: {}; snapped back (no wrap)", w, b->side,
                                      already));
            toasts.push_back(already);
        }
        return {Op::Tile(w, *tile)};
    }

    // Searches the tiles first and then the row, if that is shown. Only a hit on another window
    // leads to a swap; a gap, or the window's own tile, sends it back.
    std::optional<WinId> target;
    for (const auto& [x, r] : frames_of(current))
        if (contains(r, p.first, p.second)) {
            target = x;
            break;
        }
    if (!target && rows_shown.contains(current)) {
        for (const auto& [x, r] : overflow_frames(current))
            if (contains(r, p.first, p.second)) {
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
    // Leaves its old workspace before the tile under the pointer is looked up on the other one.
    take_out(from, w);

    std::string note;
    bool split = false;
    std::optional<std::pair<WinId, Rect>> hit;
    for (const auto& [x, r] : frames_of(n))
        if (contains(r, point.first, point.second)) {
            hit = {x, r};
            break;
        }
    if (!hit) {
        note = fmt::format("insert window {} on workspace {}: not dropped on a tile", w, n);
    } else {
        const auto [t, r] = *hit;
        note = fmt::format("insert window {} on workspace {}", w, n);
        const double centre = r.x + r.w / 2;
        const Tree* tree = trees.get(n);
        // The frames were solved with the stored tree, and the split is made in a copy without gap
        // leaves; the window's leaf is therefore looked up again in that copy.
        const std::optional<Tree> stripped = tree ? gaps::strip(*tree) : std::nullopt;
        const std::optional<NodeId> leaf = stripped ? leaf_holding(*stripped, t) : std::nullopt;
        if (!stripped) {
            note += ": empty workspace";
        } else if (!leaf) {
            note = fmt::format("{}: tile {} not found", note, t);
        } else {
            // The half of the tile that was hit decides the side: left of its middle puts the
            // window on the left. The split is side by side in either case.
            const bool left = point.first < centre;
            Tree candidate = place::split_leaf(*stripped, *leaf, Leaf{w, dwindle::fresh_id()}, false, left);
            if (fits_tree(candidate, mins_for(n), area_of(n))) {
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
    // No tile was hit or the split did not fit, so the window is placed by the normal rules, and
    // by force if those fail, as it is already on this display.
    if (!split) {
        if (Verdict v = place(n, w, false); v.placed) {
            note = fmt::format("{}; {}", note, v.text);
        } else {
            note = fmt::format("{}; {}; {}", note, v.text, force_into(n, w, "it is the focused window"));
        }
    }
    log.push_back(fmt::format("drag: window {} dropped on {} (workspace {}): {}", w, name_of(screens, key), n, note));
    windows.at(w).ws = n;
    last_focus.erase_if([&](Ws, WinId v) { return v == w; });
    last_focus.insert_or_assign(n, w);
    std::vector<Op> ops = tidy_ws(from);
    focus_screen(key);
    set_focus(w);
    append(ops, settle_with(n, w, SettleMode::Flow));
    ops.push_back(Op::Focus(w));
    return ops;
}

// ---- rotating a workspace -------------------------------------------------------------

std::vector<Op> Model::rotate() {
    const Ws ws = current;
    const Tree* stored = trees.get(ws);
    const std::optional<Tree> stripped = stored ? gaps::strip(*stored) : std::nullopt;
    if (!stripped) {
        toasts.push_back("rotate: no tiles here");
        log.push_back(fmt::format("alt-shift-r: workspace {} is empty", ws));
        return {};
    }
    const Sizes mins = mins_for(ws);
    const Sizes mx = maxs();
    const Rect area = area_of(ws);
    const double g = gap();
    Solved solved;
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
    // The tiles are visited clockwise as they lie on screen, not in tree order. Fixed-size windows
    // are left out of the ring, keep their place, and are jumped over by the others.
    for (NodeId id : place::clockwise(area, tiles)) {
        const Win* win = windows.get(win_of.at(id));
        if (win && win->fixed) {
            kept.push_back(win_of.at(id));
        } else {
            ring.push_back(id);
        }
    }
    const std::size_t m = ring.size();
    const std::string kept_suffix =
        kept.empty() ? std::string() : fmt::format("; kept in place (fixed size): {}", text::join(kept, ", "));
    if (m < 2) {
        toasts.push_back(tiles.size() >= 2 ? "rotate: nothing can move" : "rotate: only one window here");
        log.push_back(
            fmt::format("alt-shift-r: workspace {}: nothing to rotate ({} tile(s){})", ws, tiles.size(), kept_suffix));
        return {};
    }
    Tree rotated = *stripped;
    for (std::size_t i = 0; i < m; ++i) {
        const WinId moving = win_of.at(ring[i]);
        // The window of tile i moves to tile i + 1, and the last one to the first: A, B, C
        // clockwise become C, A, B in the same tiles. The ids come from win_of and not from the
        // changing tree, so no window is lost on the way.
        rotated = rotated.updating(ring[(i + 1) % m], [&](Leaf& l) { l.win = moving; });
    }
    // Only the windows changed places, so the sizes of the tiles may not suit them any more, and
    // the rotation is refused as a whole if one does not fit.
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
        const double dw = it->second.first - r.w, dh = it->second.second - r.h;
        // The axis on which a window is further short is reported: 40 pt too narrow and 90 pt too
        // low gives its height. Over all windows the largest shortfall is named.
        const bool high = dh > dw;
        const double short_by = high ? dh : dw;
        if (reason && !(short_by > worst)) continue;
        worst = short_by;
        reason = fmt::format("window {} needs {} {}", *l.win, f0(high ? it->second.second : it->second.first),
                             high ? "high" : "wide");
    }
    toasts.push_back("rotate: the windows wouldn't fit");
    log.push_back(fmt::format("alt-shift-r: workspace {}: refused, the rotated tree doesn't fit at the minimums ({})",
                              ws, reason.value_or("a window wouldn't keep its minimum size")));
    return {};
}

// ---- resetting splits -------------------------------------------------------------------

std::vector<Op> Model::reset_splits() {
    const Ws ws = current;
    const Tree* stored = trees.get(ws);
    if (!stored) {
        log.push_back(fmt::format("alt-shift-0: workspace {} is empty", ws));
        return {};
    }
    Tree t = *stored;
    std::vector<NodeId> splits;
    split_ids::walk(t, splits);
    // Splits that the user turned by hand lose their protection, so that the loop below may turn
    // them back.
    for (NodeId s : splits) flipped.erase(s);
    const Sizes mins = mins_for(ws);
    const Rect area = area_of(ws);
    const double g = gap();
    const Placement layout = layout_for(ws);

    // Master has one shape, so it is rebuilt from its windows with the standard 55 % instead of
    // resetting splits one by one.
    if (layout == Placement::Master) {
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
        // Every ratio is set to one half, but just those that differed are counted for the log.
        if (std::fabs(r - 0.5) > 1e-9) ++changed;
        t = t.setting_ratio(id, 0.5);
    }
    std::int32_t back = 0, kept = 0;
    if (layout == Placement::Dwindle || layout == Placement::DwindleLeft) {
        const Sizes mx = maxs();
        // Splits turn back to the direction their rectangle calls for, measured again each time
        // because earlier turns change the rectangles inside. One that would not fit in that
        // direction stays as it is and is counted.
        for (NodeId s : splits) {
            std::vector<resize::Divider> divs;
            resize::walk(t, mins, mx, area, divs, g);
            auto d = std::find_if(divs.begin(), divs.end(), [&](const resize::Divider& x) { return x.split == s; });
            if (d == divs.end()) continue;
            const bool dwindle_stacked = d->rect.w <= d->rect.h;
            if (d->stacked == dwindle_stacked) continue;
            Tree turned = place::flipping(t, s);
            if (fits_tree(turned, mins, area)) {
                t = std::move(turned);
                ++back;
            } else {
                ++kept;
            }
        }
    }
    trees.insert_or_assign(ws, std::move(t));
    const std::string suffix =
        kept > 0 ? fmt::format(", {} kept the other direction (the dwindle one doesn't fit)", kept) : std::string();
    log.push_back(
        fmt::format("alt-shift-0: {} split(s) on workspace {} reset to 0.50, {} back to the dwindle direction{}",
                    changed, ws, back, suffix));
    return settle_with(ws, std::nullopt, SettleMode::Flow);
}

// ---- layout trials and the bring-back of remembered windows -------------------------------

std::vector<std::string> Model::dry_rebuild(Ws ws, Placement layout, const std::vector<WinId>& order,
                                            std::optional<WinId> blame) {
    // Only the three entries the rebuild replaces are kept aside, not the model.
    const Tree* stored = trees.get(ws);
    const std::optional<Tree> kept_tree = stored ? std::optional<Tree>(*stored) : std::nullopt;
    const WinId* stored_newest = newest.get(ws);
    const std::optional<WinId> kept_newest = stored_newest ? std::optional<WinId>(*stored_newest) : std::nullopt;
    const Placement* stored_layout = layouts.get(ws);
    const std::optional<Placement> kept_layout = stored_layout ? std::optional(*stored_layout) : std::nullopt;

    // Rebuilds the workspace under the trial layout and returns the names of the windows that
    // would not fit. An empty list means that the layout works for everyone. Afterwards the old
    // layout, tree and newest entry are restored.
    layouts.insert_or_assign(ws, layout);
    trees.erase(ws);
    newest.erase(ws);
    std::vector<WinId> unfit = rebuild(ws, order, true).second;
    // Each window found a split, but the result is still too big or has a hole. Someone has to be
    // named, so the least recently used window that is not focused is, or else the window given as
    // blame.
    if (unfit.empty() && (!fits_ws(ws) || leaves_a_hole(ws))) {
        std::optional<std::pair<std::uint64_t, WinId>> oldest;
        if (const Tree* t = trees.get(ws)) {
            for (WinId x : t->wins()) {
                if (x == focused) continue;
                const Win* win = windows.get(x);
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

    if (kept_tree) {
        trees.insert_or_assign(ws, *kept_tree);
    } else {
        trees.erase(ws);
    }
    if (kept_newest) {
        newest.insert_or_assign(ws, *kept_newest);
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

void Model::alt_r_bring(Ws ws, WinId w, Placement layout, std::string_view reason) {
    const lost::Memo* found = memos.get(w);
    if (!found) return;
    // Read before the memo is erased, as found points into the map.
    const Ws was_on = found->now_on;
    memos.erase(w);
    // Only the window's records move here; the caller places it in the tree, before or after this
    // call.
    take_out(was_on, w);
    if (Win* win = windows.get(w)) win->ws = ws;
    displaced.erase(w);
    flowed_new.erase(w);
    log.push_back(fmt::format("alt-r: window {} back on workspace {} from workspace {} (layout {} fits it): {}", w, ws,
                              was_on, label(layout), reason));
    // Recorded without a reason, like a return after a replug.
    moved.push_back(lost::Moved{showing(ws).value_or(focused_screen), short_name(w), w, std::nullopt, was_on});
}

// ---- layout cycling -------------------------------------------------------------------------

std::vector<Op> Model::cycle_layout() {
    const Ws ws = current;
    const Placement cur = layout_for(ws);
    const Placement next = next_layout(cur);
    const Tree* stored = trees.get(ws);
    const std::optional<Tree> stripped = stored ? gaps::strip(*stored) : std::nullopt;
    if (!stripped) {
        // On an empty workspace only the setting changes, and later windows are placed by it.
        layouts.insert_or_assign(ws, next);
        toasts.push_back(fmt::format("layout: {}", label(next)));
        log.push_back(fmt::format("alt-r: workspace {} layout {} -> {} (empty; used for new windows)", ws, keyword(cur),
                                  keyword(next)));
        return {};
    }

    // The window order: the focused window, the other tiles left to right,
    // then the overflow row, which leaves the model for the rebuild.
    std::vector<WinId> base;
    std::optional<WinId> lead;
    if (focused) {
        if (const Win* win = windows.get(*focused); win && win->ws == ws && !win->floating) {
            // The focused tile leads the order, which makes it the master or the largest tile of
            // the rebuilt layout.
            lead = focused;
            base.push_back(*focused);
        }
    }
    const std::vector<WinId> tree_wins = stripped->wins();
    for (WinId x : tree_wins)
        if (x != lead) base.push_back(x);
    const std::vector<WinId> row = overflow_of(ws);
    // The row is emptied before the trials, because its windows take part in them and an existing
    // row would shrink the area. Those that find no tile go back to it during the rebuild.
    rows.erase(ws);
    rows_shown.erase(ws);
    for (WinId x : row)
        if (!in_list(base, x)) base.push_back(x);
    const flat::Set<WinId> tree_set = [&] {
        flat::Set<WinId> s;
        for (WinId x : tree_wins) s.insert(x);
        return s;
    }();

    // Remembered windows that may come back now.
    std::vector<WinId> ready;
    if (alt_r_return) {
        std::vector<std::pair<std::uint64_t, WinId>> remembered;
        for (const auto& [x, memo] : memos)
            if (memo.from == ws) remembered.emplace_back(memo.seq, x);
        // Oldest first, by the counter value at which each window flowed away.
        std::sort(remembered.begin(), remembered.end());
        for (const auto& [memo_seq, x] : remembered) {
            const lost::Memo memo = memos.at(x);
            const Win* win = windows.get(x);
            std::optional<std::string> forget;
            // A remembered window returns only if nothing suggests that the user wants it where it
            // is: it must still exist, be tiled, stand where it flowed to, and not have been moved
            // or used since. A window that has joined this workspace in the meantime also ends the
            // claim.
            if (!win) {
                forget = "closed";
            } else if (win->floating) {
                forget = "floated";
            } else if (win->ws != memo.now_on) {
                forget = fmt::format("moved off workspace {} (now on {})", memo.now_on, win->ws);
            } else if (win->moved_seq != memo.seq) {
                forget = fmt::format("moved since (left workspace {} and came back)", memo.now_on);
            } else if (win->seq > memo.seq) {
                forget = fmt::format("used on workspace {} since it flowed", memo.now_on);
            } else {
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
            // While its workspace is visible on another display the window is in use there; the
            // memo stays for a later press.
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
        std::sort(by_slot.begin(), by_slot.end(), [&](WinId a, WinId b) {
            const std::size_t sa = memos.at(a).slot, sb = memos.at(b).slot;
            return sa != sb ? sa < sb : a < b;
        });
        auto add = [&](std::vector<WinId> order) {
            if (std::find(returns.begin(), returns.end(), order) == returns.end()) returns.push_back(std::move(order));
        };
        std::vector<WinId> at_slots = base;
        // Inserted at their remembered positions in ascending order, so that earlier insertions do
        // not shift later ones off their slot. A slot beyond the end means the end.
        for (WinId x : by_slot) {
            const std::size_t slot = memos.at(x).slot;
            at_slots.insert(at_slots.begin() + static_cast<std::ptrdiff_t>(std::min(slot, at_slots.size())), x);
        }
        add(std::move(at_slots));
        // Further orders put the returning windows in as one block at each position, but not ahead
        // of the focused window.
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
        // Tries the three layouts of the cycle, starting with the next, and takes the first under
        // which all the current windows fit. The returning windows are not part of this choice.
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
            // No layout suits everyone, so the next one is used anyway and the rebuild deals with
            // the windows that do not fit.
            chosen = next;
            skipped.clear();
        }
    }
    std::optional<std::vector<WinId>> return_order;
    // Looks for an order in which the returning windows fit as well under the chosen layout; the
    // first that works is used for the real rebuild.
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
    // While these two are set, send_up remembers the windows it moves off this workspace.
    // alt_r_layout is reset after the settle, so windows that flow later for other reasons are not
    // remembered.
    alt_r_ws = ws;
    alt_r_layout = chosen;
    std::size_t came_back = 0;
    const std::vector<WinId> order = return_order.value_or(base);
    if (return_order) {
        for (WinId x : ready) {
            // The records must change before the rebuild, which then places these windows like any
            // other in the order.
            alt_r_bring(ws, x, chosen, "rebuilt with the others");
            ++came_back;
        }
    }
    auto [ops, flowed] = rebuild(ws, order, false);
    for (WinId x : flowed) {
        lost::Memo* memo = memos.get(x);
        if (!memo || memo->from != ws) continue;
        auto it = std::find(order.begin(), order.end(), x);
        // Notes the position each flowed window had in the order, which is where a later
        // bring-back tries it first.
        memo->slot = it == order.end() ? 0 : static_cast<std::size_t>(it - order.begin());
    }
    // No common order worked, so after the rebuild the returning windows are tried one at a time,
    // and those that find a tile come back.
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
    alt_r_layout.reset();
    flat::Set<WinId> there;
    if (const Tree* t = trees.get(ws))
        for (WinId x : t->wins()) there.insert(x);
    // Each memo of this workspace stores which windows are here now. The next alt-r compares with
    // this set to notice newcomers.
    for (auto& [x, memo] : memos)
        if (memo.from == ws) memo.there = there;
    return ops;
}

// ===========================================================================
// Saved-layout adoption: the layout of the previous run taken over at
// start-up, and windows that a float rule keeps out of the tiling.

std::optional<Placement> parse_placement(std::string_view text) {
    // White space around the word and the case of ASCII letters are ignored, so " Master " is read
    // as master. An unknown word gives no value, and the caller decides what to use.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    std::string low(text);
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Several spellings lead to the same layout; keyword writes back just one of them.
    if (low == "dwindle" || low == "balanced" || low == "dwindle_right" || low == "dwindle-right")
        return Placement::Dwindle;
    if (low == "spiral") return Placement::Spiral;
    if (low == "focused") return Placement::Focused;
    if (low == "dwindle_left" || low == "dwindle-left") return Placement::DwindleLeft;
    if (low == "master") return Placement::Master;
    return std::nullopt;
}

std::vector<Op> Model::add_float_at(WinId w, std::int32_t pid, std::optional<Rect> frame) {
    if (windows.contains(w)) return {};
    ++seq;
    Win win;
    win.seq = seq;
    win.pid = pid;
    std::optional<std::pair<double, double>> centre;
    // The centre of the frame decides which display, and so which workspace, the window belongs
    // to; without a frame it is the current one.
    if (frame) centre = std::pair{frame->x + frame->w * 0.5, frame->y + frame->h * 0.5};
    win.ws = ws_at(centre);
    // The window is only recorded. It stays where it is, so no op is needed.
    win.floating = true;
    windows.insert_or_assign(w, win);
    return {};
}

std::vector<Op> Model::adopt_layout(const Plan& plan) {
    const auto valid = [](Ws ws) { return ws >= 1 && ws <= 9; };
    const auto tiled_now = [&](WinId w) {
        const Win* win = windows.get(w);
        return win && !win->floating;
    };

    // Workspace numbers from the plan are checked wherever they are used; an impossible current
    // one is replaced by the present one.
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
    flat::Set<WinId> tree_wins;
    for (const auto& [ws, saved] : plan.trees) {
        if (!valid(ws)) continue;
        // A saved tree is pruned leaf by leaf, starting from a copy. Leaves without a window stay
        // for now, and the tree is dropped if no window of it survives.
        std::optional<Tree> kept = saved;
        std::vector<WinId> here;
        for (const Leaf& leaf : saved.leaves()) {
            if (!leaf.win) continue;
            const WinId w = *leaf.win;
            if (tiled_now(w) && !tree_wins.contains(w) && std::find(here.begin(), here.end(), w) == here.end()) {
                here.push_back(w);
                continue;
            }
            // Removing the last leaf gives no tree, and the check keeps the following leaves from
            // being removed from nothing.
            if (kept) kept = kept->removing(leaf.id);
        }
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
            // The trees were read first, so a window saved both as a tile and in a row stays a
            // tile; one listed in two rows stays in the first.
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
        // How the window is classed now wins over what was saved: a window that is tiled today
        // does not become a float because of the plan.
        if (!win->floating) {
            log.push_back(fmt::format("restore: window {} saved floating but now tiled; kept tiled", w));
            continue;
        }
        adopted_floats.insert_or_assign(w, ws);
    }

    // Nothing in the plan matches a window that exists, so the present arrangement stays.
    if (tree_wins.empty() && adopted_floats.empty() && row_wins.empty()) return {};

    flat::Set<WinId> visible_before;
    std::vector<WinId> others;
    // Notes two things before anything moves: which windows can be seen, to work out the parking
    // later, and which tiled windows the plan does not mention.
    for (const auto& [id, win] : windows) {
        if (showing(win.ws)) visible_before.insert(id);
        if (!win.floating && !tree_wins.contains(id) && !row_wins.contains(id)) others.push_back(id);
    }

    // Empty every tree and row before the saved ones go in.
    for (const auto& [id, win] : windows)
        if (!win.floating) take_out(win.ws, id);

    for (const auto& [ws, t] : adopted_trees) {
        for (WinId w : t.wins()) {
            // The window's record follows the tree it is put into, and the same is done for floats
            // and rows below.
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

    // Keeps the assignment as it was, since the unmentioned windows further down are matched by
    // the display they were on.
    const auto shown_before = shown;
    const std::string fallback = fallback_key();
    const auto connected = [&](const std::string& key) { return has_screen(screens, key); };

    for (const auto& [ws, key] : plan.screens.display) {
        if (!valid(ws)) continue;
        // A workspace whose display is connected is at home there. Otherwise it goes to the
        // fallback display and is noted as displaced, so that it returns when its display is
        // plugged in.
        if (connected(key)) {
            home.insert_or_assign(ws, key);
        } else {
            home.insert_or_assign(ws, fallback);
            displaced_ws.insert_or_assign(ws, key);
        }
    }
    for (const auto& [ws, key] : plan.screens.home) {
        if (!valid(ws) || connected(key)) continue;
        displaced_ws.insert_or_assign(ws, key);
        home.insert_or_assign(ws, fallback);
    }

    // Display `key` shows ws; the display that showed ws takes what `key`
    // showed, or, when `key` showed nothing, another free workspace, else
    // none: never one workspace on two displays.
    const auto show_swapping = [&](const std::string& key, Ws ws) {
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

    // The saved focus counts only if that display shows something now; if the focused display is
    // not connected, the first one takes its place.
    if (plan.screens.focused && shown.contains(*plan.screens.focused)) focused_screen = *plan.screens.focused;
    if (!connected(focused_screen) && !screens.empty()) focused_screen = screens.front().key;
    // The saved current workspace has to be visible on the focused display, since current and
    // focused_screen must name the same place.
    show_swapping(focused_screen, saved_current);
    home.insert_or_assign(saved_current, focused_screen);
    current = saved_current;

    // The configured bindings override the saved assignment, and may change current again.
    bind_screens();

    // Windows the plan does not mention join what their display shows now,
    // or the current workspace.
    std::size_t placed = 0;
    for (WinId w : others) {
        Win& win = windows.at(w);
        Ws target = current;
        // Finds the display that showed the window's old workspace and takes what that display
        // shows now, so the window stays on the screen where the user last saw it.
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
            // Forced in if no tile takes it; the settle at the end sorts out what does not fit.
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
    // Compares visibility before and after: what was visible and is now hidden gets parked, and
    // floats that were hidden and now show are brought back. Tiles get their places from the
    // settles below.
    for (const auto& [id, win] : windows)
        if (!showing(win.ws) && visible_before.contains(id)) ops.push_back(Op::Park(id));
    for (const auto& [id, win] : windows)
        if (win.floating && showing(win.ws) && !visible_before.contains(id)) ops.push_back(Op::Unpark(id));

    if (focused) {
        const Win* win = windows.get(*focused);
        if (!win || win->ws != current) focused.reset();
    }

    const auto shown_now = shown;
    // The other displays are settled first and the current workspace last, so a window that flows
    // on from one of them is already in place by then.
    for (const auto& [key, ws] : shown_now)
        if (key != focused_screen) add_ops(ops, settle_with(ws, std::nullopt, SettleMode::Flow));
    add_ops(ops, settle_with(current, std::nullopt, SettleMode::Flow));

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
        // The focus op comes after all the layout ops and names a window that stands on the
        // current workspace.
        set_focus(*focus);
        ops.push_back(Op::Focus(*focus));
    }
    return order::visible_first(std::move(ops));
}

}  // namespace model
