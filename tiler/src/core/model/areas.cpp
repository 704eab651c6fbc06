// Names of placements and ops, the order of displays by key, each workspace's
// area and minimum tile, and the lookups of displays and workspaces.

#include "core/model/internal.hpp"

#include <compare>
#include <numeric>

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

namespace model {

// Lowers UTF-8 text beyond ASCII, so display names and configured patterns compare without regard
// to case. The result may differ in byte length from the input, so offsets into one do not apply
// to the other. If ICU reports an error, the text comes back unchanged.
std::string lower_full(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode err = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())), sink, nullptr,
                              err);
    if (U_FAILURE(err)) return std::string(s);
    return out;
}

// ---------------------------------------------------------------------------
// Names

std::string_view keyword(Placement p) {
    // `parse_placement` reads each of these words back to the same placement; a word changed here
    // must be changed there too.
    switch (p) {
        case Placement::Dwindle: return "dwindle";
        case Placement::Spiral: return "spiral";
        case Placement::Focused: return "focused";
        case Placement::DwindleLeft: return "dwindle_left";
        case Placement::Master: return "master";
    }
    return "dwindle";
}

// Wording for people, not for parsing: `parse_placement` does not accept "dwindle right" or
// "dwindle left" with a space.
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

// An op without a rectangle prints as "Focus(12)"; one with a rectangle adds it after the window
// id.
std::string debug(const Op& op) {
    if (op.has_rect()) return fmt::format("{}({}, {})", kind_name(op.kind), op.win, text::debug(op.rect));
    return fmt::format("{}({})", kind_name(op.kind), op.win);
}

// ---------------------------------------------------------------------------
// Display keys and order

std::vector<Screen> unique_keys(std::vector<Screen> screens) {
    // Sorts indices rather than displays, so numbering runs from left to right, then top to
    // bottom, while the list returns in its original order. If "Panel" at x 1920 is listed before
    // "Panel" at x 0, the one at x 0 keeps its key and the other becomes "Panel#2". `with_screens`
    // relies on the kept order to find the main display.
    std::vector<std::size_t> visit(screens.size());
    std::iota(visit.begin(), visit.end(), std::size_t{0});
    std::stable_sort(visit.begin(), visit.end(), [&](std::size_t a, std::size_t b) {
        const Rect& ra = screens[a].frame;
        const Rect& rb = screens[b].frame;
        // `std::strong_order` is total over doubles, NaN included, so the sort always has a valid
        // comparator.
        auto cx = std::strong_order(ra.x, rb.x);
        if (cx != 0) return cx < 0;
        return std::strong_order(ra.y, rb.y) < 0;
    });
    flat::Map<std::string, unsigned> count;
    for (std::size_t i : visit) {
        unsigned& n = count[screens[i].key];
        ++n;
        if (n > 1) screens[i].key = fmt::format("{}#{}", screens[i].key, n);
    }
    return screens;
}

// Sorts by centre, left to right, then top to bottom. `screen_beside` walks this order to find
// neighbours, and `owned_by` uses it to decide which display a pattern belongs to.
std::vector<Screen> ordered(std::vector<Screen> screens) {
    std::stable_sort(screens.begin(), screens.end(), [](const Screen& a, const Screen& b) {
        auto cx = std::strong_order(a.frame.centre().x, b.frame.centre().x);
        if (cx != 0) return cx < 0;
        return std::strong_order(a.frame.centre().y, b.frame.centre().y) < 0;
    });
    return screens;
}

// The main display is the first of the incoming list, so its key is read before `ordered`
// rearranges it. Keys are made unique first because `shown` and `home` are looked up by key.
Model Model::with_screens(std::vector<Screen> list) {
    Model m;
    list = unique_keys(usable_screens(std::move(list), m.log));
    if (!list.empty()) m.main_key = list.front().key;
    m.screens = ordered(std::move(list));
    // Display i starts with workspace i + 1 as both shown and home. There are nine workspaces, so
    // a tenth display begins with none.
    for (std::size_t i = 0; i < m.screens.size() && i < 9; ++i) {
        Ws ws = static_cast<Ws>(i + 1);
        m.shown.insert_or_assign(m.screens[i].key, ws);
        m.home.insert_or_assign(ws, m.screens[i].key);
    }
    if (!m.screens.empty()) m.focused_screen = m.screens.front().key;
    m.current = 1;
    m.min_tile = {200.0, 200.0};
    return m;
}

// ---------------------------------------------------------------------------
// Areas, minimum sizes and fit tests

Rect Model::area_of(Ws ws) const {
    // Without any display the area is an empty rectangle at the origin.
    const Screen* s = screen_of_ws(ws);
    if (!s) return Rect{};
    const double g = gaps_out;
    const Rect& v = s->visible;
    // The outer gap is taken from all four sides; gaps wider than the display give a size of 0,
    // not a negative one.
    Rect a{v.x + g, v.y + g, std::max(v.w - 2 * g, 0.0), std::max(v.h - 2 * g, 0.0)};
    // A workspace with an overflow row gives up height at the bottom. With a visible height of
    // 1000 from y 0 and an outer gap of 6, the height is 988, less a strip of 2, so 986. If the
    // row's peek begins at 950 and the inner gap is 4, the tiles must end at 942, which leaves 936
    // from y 6.
    if (const auto* row = rows.get(ws); row && !row->empty()) {
        double strip = std::max(8.0 - g, 0.0);
        double top = INF;
        if (const double* peek = peek_top.get(screen_key_of(ws))) top = *peek - 2 * gaps_in;
        a.h = std::max(std::min(a.h - strip, top - a.y), 0.0);
    }
    return a;
}

// Each side falls back to 200 on its own when the configuration leaves it out, and a configured
// value below WINDOW_MIN is raised to it.
std::pair<double, double> Model::min_tile_in_force() const {
    return {std::max(min_tile_config.first.value_or(200.0), WINDOW_MIN),
            std::max(min_tile_config.second.value_or(200.0), WINDOW_MIN)};
}

// A workspace away from its own display uses at most 200 per side: a configured 400x150 becomes
// 200x150 there, before the area and WINDOW_MIN are applied.
std::pair<double, double> Model::min_tile_on(Ws ws) const {
    auto [tw, th] = min_tile_in_force();
    if (displaced_ws.contains(ws)) {
        tw = std::min(tw, 200.0);
        th = std::min(th, 200.0);
    }
    // The area caps it, but never below a window's size: where no tile of a
    // window's size fits, nothing is tiled and the windows go on elsewhere.
    Rect a = area_of(ws);
    return {std::max(std::min(tw, a.w), WINDOW_MIN), std::max(std::min(th, a.h), WINDOW_MIN)};
}

namespace {

// A tile's least size: the window's own minimum, raised to the display's
// minimum tile as far as the window's maximum allows.
fit::Size tile_min(const Win& w, double tw, double th) {
    // With a minimum tile of 200, a window that can grow no wider than 120 needs 120, and one
    // whose own minimum is 300 needs 300. Where a window's minimum exceeds its maximum, the
    // minimum wins.
    return {std::max(w.min_w, std::min(tw, w.max_w)), std::max(w.min_h, std::min(th, w.max_h))};
}

}  // namespace

// Floating and unknown windows get no entry, so a caller must not expect one for each id it
// passes.
Sizes Model::mins_of(Ws ws, const std::vector<WinId>& wins) const {
    auto [tw, th] = min_tile_on(ws);
    Sizes out;
    for (WinId id : wins)
        if (const Win* w = windows.get(id); w && !w->floating) out.emplace(id, tile_min(*w, tw, th));
    return out;
}

// The tolerance of 0.01 keeps rounding in the summed sizes from rejecting a tree that fills the
// area exactly.
bool Model::fits_tree(const Tree& t, const Sizes& mins, Rect area) const {
    auto [nw, nh] = fit::need(t, mins, gap());
    return nw <= area.w + 0.01 && nh <= area.h + 0.01;
}

// A workspace without a tree counts as fitting.
bool Model::fits_ws(Ws ws) const {
    const Tree* t = trees.get(ws);
    if (!t) return true;
    return fits_tree(*t, mins_of(ws, t->wins()), area_of(ws));
}

// Gives a frame only while the window's workspace is shown; tiles are searched before the overflow
// row. A floating window in neither list gives nullopt.
std::optional<Rect> Model::tile_of(WinId w) const {
    const Win* win = windows.get(w);
    if (!win) return std::nullopt;
    if (!showing(win->ws)) return std::nullopt;
    for (const auto& [id, r] : frames_of(win->ws))
        if (id == w) return r;
    for (const auto& [id, r] : overflow_frames(win->ws))
        if (id == w) return r;
    return std::nullopt;
}

// Names the first obstacle to splitting one tile between `a` and `b`: first their sum along the
// split, then each window across it. Side by side in a tile 500 wide with an inner gap of 5,
// minimums of 300 and 250 exceed the 490 available, giving "min 300 + 250 wide > tile 500".
std::string Model::why_not(Ws ws, WinId a, WinId b, bool stacked, double tile_w, double tile_h) const {
    // The entry `mins_of` would hold, without building a map: a refused
    // placement explains each tile it skips.
    const std::pair<double, double> tile = min_tile_on(ws);
    auto min_of = [&](WinId w) {
        const double tw = tile.first, th = tile.second;
        const Win* x = windows.get(w);
        if (!x || x->floating) return fit::Size{200.0, 200.0};
        return fit::Size{std::max(x->min_w, std::min(tw, x->max_w)), std::max(x->min_h, std::min(th, x->max_h))};
    };
    fit::Size ma = min_of(a), mb = min_of(b);
    double len = stacked ? tile_h : tile_w;
    double cross = stacked ? tile_w : tile_h;
    std::string_view axis = stacked ? "high" : "wide";
    std::string_view cross_label = stacked ? "wide" : "high";
    double a_axis = stacked ? ma.second : ma.first, b_axis = stacked ? mb.second : mb.first;
    double a_cross = stacked ? ma.first : ma.second, b_cross = stacked ? mb.first : mb.second;
    if (a_axis + b_axis > len - 2 * gaps_in + 0.01)
        return fmt::format("min {} + {} {} > tile {}", whole(a_axis), whole(b_axis), axis, whole(len));
    if (a_cross > cross + 0.01)
        return fmt::format("window {} min {} {} doesn't fit {}", a, whole(a_cross), cross_label, whole(cross));
    if (b_cross > cross + 0.01)
        return fmt::format("window {} min {} {} doesn't fit {}", b, whole(b_cross), cross_label, whole(cross));
    // The pair itself fits, so the refusal must come from the rest of the tree.
    return "the other tiles would no longer fit at their minimums";
}

// ---------------------------------------------------------------------------
// Screen and workspace lookups

std::optional<std::vector<Ws>> Model::owned_by(std::string_view key) const {
    // nullopt means the display has no claim, which differs from a list that happens to be empty.
    // Only the first pattern found in the display's name is considered. With two displays named
    // "Panel" and the pattern "panel", the first in order gets the list and the second gets
    // nullopt, even if a later pattern would match it.
    if (screen_workspaces.empty()) return std::nullopt;
    auto it = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.key == key; });
    if (it == screens.end()) return std::nullopt;
    std::string name = lower_full(it->name);
    for (const auto& [pattern, list] : screen_workspaces) {
        std::string p = lower_full(pattern);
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

// Answers a side only when the window is pushed past an edge of the focused display that has no
// neighbour there. The pointer counts from 2 units inside the edge, the frame once its centre is
// beyond it: on a display from 0 to 1000, a frame at x -300 with width 500 has its centre at -50
// and gives Left.
std::optional<Dir> Model::off_edge(bool has_point, double px, double fx, double fw) const {
    if (screens.empty()) return std::nullopt;
    auto it = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.key == focused_screen; });
    const Screen& ref = it != screens.end() ? *it : screens.front();
    double left = ref.visible.x;
    double right = left + ref.visible.w;
    double centre = fx + fw * 0.5;
    if ((has_point && px <= left + 2.0) || centre < left) {
        if (!screen_beside(Dir::Left)) return Dir::Left;
    }
    if ((has_point && px >= right - 2.0) || centre > right) {
        if (!screen_beside(Dir::Right)) return Dir::Right;
        return std::nullopt;
    }
    return std::nullopt;
}

// Falls back to the current workspace when there is no point, no display under it, or nothing
// shown on that display, so callers always get a workspace.
Ws Model::ws_at(std::optional<std::pair<double, double>> point) const {
    if (!point || screens.empty()) return current;
    const Screen* s = screen_at(screens, point->first, point->second);
    if (!s) return current;
    if (const Ws* ws = shown.get(s->key)) return *ws;
    return current;
}

// Tests the whole frame, not the visible part, and the first match wins. The pointer refers into
// `list` and is valid only as long as that vector is unchanged.
const Screen* Model::screen_at(const std::vector<Screen>& list, double x, double y) {
    for (const Screen& s : list)
        if (s.frame.contains(x, y)) return &s;
    return nullptr;
}

// True when the window's workspace is shown; the window's actual position is not checked.
bool Model::on_screen(WinId w) const {
    const Win* win = windows.get(w);
    return win && showing(win->ws).has_value();
}

std::vector<WinId> Model::floats_on(Ws ws) const {
    std::vector<WinId> out;
    for (const auto& [id, w] : windows)
        if (w.ws == ws && w.floating) out.push_back(id);
    return out;
}

// An unknown key is returned as its own name, so log lines still identify a display that is gone.
std::string Model::name_of(const std::vector<Screen>& list, std::string_view key) {
    for (const Screen& s : list)
        if (s.key == key) return s.name;
    return std::string(key);
}

// Searches `shown` backwards from value to key. Callers treat the answer as the single display of
// `ws`, so a workspace must not be entered for two displays.
std::optional<std::string> Model::showing(Ws ws) const {
    for (const auto& [key, w] : shown)
        if (w == ws) return key;
    return std::nullopt;
}

// A claimed workspace may appear only on the display that claims it, and an unclaimed one only on
// displays that claim nothing. If A owns 1 and 2 and B owns none, B may show 5 but not 1, and A
// may not show 5.
bool Model::may_show(Ws ws, std::string_view key) const {
    for (const Screen& s : screens) {
        auto owned = owned_by(s.key);
        if (owned && std::find(owned->begin(), owned->end(), ws) != owned->end()) return s.key == key;
    }
    return !owned_by(key).has_value();
}

// Tries the display showing the workspace, then its home if connected, then the focused display,
// then the first in order; the key is empty only when all of these fail.
std::string Model::screen_key_of(Ws ws) const {
    if (auto key = showing(ws)) return *key;
    auto connected = [&](std::string_view key) {
        return std::any_of(screens.begin(), screens.end(), [&](const Screen& s) { return s.key == key; });
    };
    if (const std::string* h = home.get(ws); h && connected(*h)) return *h;
    if (connected(focused_screen)) return focused_screen;
    if (!screens.empty()) return screens.front().key;
    return {};
}

// Null only when there are no displays. The later searches cover a key in `shown` that no longer
// belongs to a listed display.
const Screen* Model::screen_of_ws(Ws ws) const {
    if (screens.empty()) return nullptr;
    std::string key = screen_key_of(ws);
    for (const Screen& s : screens)
        if (s.key == key) return &s;
    for (const Screen& s : screens)
        if (s.key == focused_screen) return &s;
    return &screens.front();
}

// Starts from the focused display, or from the first if that key is not listed, and takes the
// nearest one in order lying wholly to that side, with 1 unit of overlap allowed. A display
// stacked above overlaps sideways and is passed over: with both at x 0 and width 1920, its right
// edge 1920 is not within 1 of x 0.
std::optional<std::string> Model::screen_beside(Dir d) const {
    if (screens.empty() || d == Dir::Up || d == Dir::Down) return std::nullopt;
    std::size_t i = 0;
    for (std::size_t k = 0; k < screens.size(); ++k) {
        if (screens[k].key == focused_screen) {
            i = k;
            break;
        }
    }
    const Rect& ref = screens[i].frame;
    if (d == Dir::Left) {
        for (std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) - 1; k >= 0; --k) {
            const Rect& f = screens[static_cast<std::size_t>(k)].frame;
            if (f.x + f.w <= ref.x + 1.0) return screens[static_cast<std::size_t>(k)].key;
        }
        return std::nullopt;
    }
    for (std::size_t k = i + 1; k < screens.size(); ++k) {
        if (screens[k].frame.x >= ref.x + ref.w - 1.0) return screens[k].key;
    }
    return std::nullopt;
}

// Does nothing for a display that shows no workspace. Otherwise `current` follows the display even
// if it was focused already, and the focused window is dropped unless it is on that workspace, so
// the two never disagree.
void Model::focus_screen(std::string_view key) {
    const Ws* shows = shown.get(std::string(key));
    if (!shows) return;
    Ws ws = *shows;
    if (focused_screen != key) {
        focused_screen = std::string(key);
        log.push_back(fmt::format("focused screen: {} (workspace {})", name_of(screens, key), ws));
    }
    current = ws;
    if (focused) {
        const Win* w = windows.get(*focused);
        if (!w || w->ws != ws) focused.reset();
    }
}

// Makes the workspace a run ended on belong to the display it ended on. The record is cleared
// first, so a second call does nothing, and the home moves only if that display still shows that
// workspace.
void Model::end_run() {
    if (!ws_shown) return;
    auto [key, ws] = std::move(*ws_shown);
    ws_shown.reset();
    const Ws* shows = shown.get(key);
    if (!shows || *shows != ws) return;
    if (const std::string* h = home.get(ws); h && *h == key) return;
    home.insert_or_assign(ws, key);
    log.push_back(fmt::format("step run ended on workspace {}: it now lives on {}", ws, name_of(screens, key)));
}

SavedScreens Model::saved_screens() const { return SavedScreens{shown, home, displaced_ws, focused_screen}; }

// The source is told per side, since one may be configured and the other left to the default. The
// sizes come from `min_tile`, not from `min_tile_on`, so the lower cap for displaced workspaces
// does not show up here.
std::string Model::min_tile_line() const {
    const auto& [cw, ch] = min_tile_config;
    std::string_view source = cw && ch ? "from config.json"
                              : cw     ? "width from config.json, height the default"
                              : ch     ? "height from config.json, width the default"
                                       : "default: app minimums decide";
    std::string first =
        fmt::format("min_tile: {}x{} ({})", whole(min_tile.first), whole(min_tile.second), source);
    if (screens.size() < 2) return first;
    std::vector<std::string> per;
    for (const Screen& s : screens)
        per.push_back(fmt::format("{} {}x{}", s.name, whole(min_tile.first), whole(min_tile.second)));
    return fmt::format("{}; per screen: {}", first, text::join(per, ", "));
}

}  // namespace model
