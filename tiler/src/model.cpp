#include "model.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <compare>
#include <cwctype>
#include <locale.h>
#include <numeric>

#include <fmt/format.h>

#include "gaps.hpp"
#include "text.hpp"

namespace model {

namespace {

using Solved = std::vector<std::pair<Leaf, Rect>>;

std::string f0(double v) { return text::fixed(v, 0); }
std::string f2(double v) { return text::fixed(v, 2); }

// Full Unicode lower-casing for display names, through the C library's
// UTF-8 tables.
std::string lower_full(std::string_view s) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {  // not UTF-8: keep the byte
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') cp += 32;
        } else if (utf8 != static_cast<locale_t>(0)) {
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i += len;
    }
    return out;
}

bool contains(const Rect& r, double x, double y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

Tree leaf_of(WinId w) { return Tree(Leaf{w, dwindle::fresh_id()}); }

std::string_view orient(bool stacked) { return stacked ? "stacked" : "side-by-side"; }

// Window tiles of a solve, keyed by leaf.
const Rect* rect_of_leaf(const Solved& solved, NodeId id) {
    for (const auto& [leaf, r] : solved)
        if (leaf.id == id) return &r;
    return nullptr;
}

const Rect* rect_of_win(const Solved& solved, WinId w) {
    for (const auto& [leaf, r] : solved)
        if (leaf.win == w) return &r;
    return nullptr;
}

Tree chain(const std::vector<WinId>& wins, std::size_t from, double length, double gap, bool stacked) {
    std::size_t n = wins.size() - from;
    if (n == 1) return leaf_of(wins[from]);
    double each = (length - static_cast<double>(n - 1) * gap) / static_cast<double>(n);
    NodeId id = dwindle::fresh_id();
    Tree first = leaf_of(wins[from]);
    double ratio;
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
    switch (p) {
        case Placement::Dwindle: return "dwindle";
        case Placement::Spiral: return "spiral";
        case Placement::Focused: return "focused";
        case Placement::DwindleLeft: return "dwindle_left";
        case Placement::Master: return "master";
    }
    return "dwindle";
}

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
    if (op.has_rect()) return fmt::format("{}({}, {})", kind_name(op.kind), op.win, text::debug(op.rect));
    return fmt::format("{}({})", kind_name(op.kind), op.win);
}

// ---------------------------------------------------------------------------
// Display keys and order

std::vector<Screen> unique_keys(std::vector<Screen> screens) {
    std::vector<std::size_t> visit(screens.size());
    std::iota(visit.begin(), visit.end(), std::size_t{0});
    std::stable_sort(visit.begin(), visit.end(), [&](std::size_t a, std::size_t b) {
        const Rect& ra = screens[a].frame;
        const Rect& rb = screens[b].frame;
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

std::vector<Screen> ordered(std::vector<Screen> screens) {
    std::stable_sort(screens.begin(), screens.end(), [](const Screen& a, const Screen& b) {
        auto cx = std::strong_order(a.frame.x + a.frame.w * 0.5, b.frame.x + b.frame.w * 0.5);
        if (cx != 0) return cx < 0;
        return std::strong_order(a.frame.y + a.frame.h * 0.5, b.frame.y + b.frame.h * 0.5) < 0;
    });
    return screens;
}

Model Model::with_screens(std::vector<Screen> list) {
    Model m;
    list = unique_keys(std::move(list));
    if (!list.empty()) m.main_key = list.front().key;
    m.screens = ordered(std::move(list));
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
    const Screen* s = screen_of_ws(ws);
    if (!s) return Rect{};
    const double g = gaps_out;
    const Rect& v = s->visible;
    Rect a{v.x + g, v.y + g, std::max(v.w - 2 * g, 0.0), std::max(v.h - 2 * g, 0.0)};
    if (const auto* row = rows.get(ws); row && !row->empty()) {
        double strip = std::max(8.0 - g, 0.0);
        double top = INF;
        if (const double* peek = peek_top.get(screen_key_of(ws))) top = *peek - 2 * gaps_in;
        a.h = std::max(std::min(a.h - strip, top - a.y), 0.0);
    }
    return a;
}

std::pair<double, double> Model::min_tile_on(Ws ws) const {
    double tw = min_tile_config.first.value_or(200.0);
    double th = min_tile_config.second.value_or(200.0);
    if (displaced_ws.contains(ws)) {
        tw = std::min(tw, 200.0);
        th = std::min(th, 200.0);
    }
    Rect a = area_of(ws);
    return {std::min(tw, a.w), std::min(th, a.h)};
}

Sizes Model::mins_for(Ws ws) const {
    auto [tw, th] = min_tile_on(ws);
    Sizes out;
    for (const auto& [id, w] : windows) {
        if (w.floating) continue;
        out.emplace_hint(out.end(), id,
                         fit::Size{std::max(w.min_w, std::min(tw, w.max_w)), std::max(w.min_h, std::min(th, w.max_h))});
    }
    return out;
}

bool Model::fits_tree(const Tree& t, const Sizes& mins, Rect area) const {
    auto [nw, nh] = fit::need(t, mins, gap());
    return nw <= area.w + 0.01 && nh <= area.h + 0.01;
}

bool Model::fits_ws(Ws ws) const {
    const Tree* t = trees.get(ws);
    if (!t) return true;
    return fits_tree(*t, mins_for(ws), area_of(ws));
}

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

std::string Model::why_not(Ws ws, WinId a, WinId b, bool stacked, double tile_w, double tile_h) const {
    Sizes mins = mins_for(ws);
    auto min_of = [&](WinId w) {
        auto it = mins.find(w);
        return it == mins.end() ? fit::Size{200.0, 200.0} : it->second;
    };
    fit::Size ma = min_of(a), mb = min_of(b);
    double len = stacked ? tile_h : tile_w;
    double cross = stacked ? tile_w : tile_h;
    std::string_view axis = stacked ? "high" : "wide";
    std::string_view cross_label = stacked ? "wide" : "high";
    double a_axis = stacked ? ma.second : ma.first, b_axis = stacked ? mb.second : mb.first;
    double a_cross = stacked ? ma.first : ma.second, b_cross = stacked ? mb.first : mb.second;
    if (a_axis + b_axis > len - 2 * gaps_in + 0.01)
        return fmt::format("min {} + {} {} > tile {}", f0(a_axis), f0(b_axis), axis, f0(len));
    if (a_cross > cross + 0.01)
        return fmt::format("window {} min {} {} doesn't fit {}", a, f0(a_cross), cross_label, f0(cross));
    if (b_cross > cross + 0.01)
        return fmt::format("window {} min {} {} doesn't fit {}", b, f0(b_cross), cross_label, f0(cross));
    return "the other tiles would no longer fit at their minimums";
}

// ---------------------------------------------------------------------------
// Frames

Frames Model::frames_of(Ws ws) const {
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

Rect Model::zoom_frame(WinId w) const {
    const Win* win = windows.get(w);
    if (!win) return Rect{};
    Rect a = area_of(win->ws);
    return Rect{a.x, a.y, std::min(a.w, std::max(win->max_w, win->min_w)),
                std::min(a.h, std::max(win->max_h, win->min_h))};
}

std::vector<Op> Model::layout_of(Ws ws) const {
    std::optional<WinId> z;
    if (const WinId* zw = zoomed.get(ws))
        if (const Win* win = windows.get(*zw); win && win->ws == ws) z = *zw;
    std::vector<Op> ops;
    for (const auto& [w, r] : frames_of(ws)) ops.push_back(w == z ? Op::Place(w, zoom_frame(w)) : Op::Tile(w, r));
    for (WinId w : parked_by_overflow(ws)) ops.push_back(Op::Park(w));
    for (const auto& [w, r] : overflow_frames(ws)) ops.push_back(Op::Place(w, r));
    if (z && windows.at(*z).floating) ops.push_back(Op::Place(*z, zoom_frame(*z)));
    return ops;
}

Tree Model::line_tree(const std::vector<WinId>& wins, double length, double gap) {
    return chain(wins, 0, length, gap, false);
}

Tree Model::master_stack(const std::vector<WinId>& wins, double length, double gap) {
    return chain(wins, 0, length, gap, true);
}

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
    const dwindle::Split* s = t.as_split();
    if (!s) return false;
    auto geo = fit::split_geo_c(t, mins, maxs, area, gap);
    if (!geo) return false;
    if (geo->slack > 1.0) return true;
    return walk(*s->first, mins, maxs, geo->first_rect, gap) || walk(*s->second, mins, maxs, geo->second_rect, gap);
}

// ---------------------------------------------------------------------------
// Maximum sizes and free space

Sizes Model::maxs() const {
    Sizes out;
    for (const auto& [id, w] : windows)
        if (w.max_w != INF || w.max_h != INF) out.emplace_hint(out.end(), id, fit::Size{w.max_w, w.max_h});
    return out;
}

Frames Model::tree_frames_in(Ws ws, std::optional<Rect> area) const {
    const Tree* t = trees.get(ws);
    if (!t) return {};
    Rect a = area ? *area : area_of(ws);
    Solved solved;
    fit::solve_into(*t, mins_for(ws), maxs(), a, solved, gap());
    Frames out;
    out.reserve(solved.size());
    for (auto& [leaf, r] : solved) {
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
    for (const Leaf& l : t->leaves())
        if (!l.win) return true;
    Rect a = area_of(ws);
    Solved solved;
    fit::solve_into(*t, mins_for(ws), maxs(), a, solved, gap());
    double covered = 0;
    double n = 0;
    for (const auto& [leaf, r] : solved) {
        if (!leaf.win) continue;
        covered += r.w * r.h;
        n += 1;
    }
    return covered + gap() * std::max(n - 1, 0.0) * std::max(a.w, a.h) + 0.5 + 0.5 < a.w * a.h;
}

Rect Model::centred_frame(Ws ws, std::pair<double, double> size) const {
    // Centred in the tiling area with the unclipped size, then kept on the
    // visible frame.
    const Rect a = area_of(ws);
    const Screen* s = screen_of_ws(ws);
    const Rect v = s ? s->visible : a;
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
    if (!showing(ws)) return {};
    Rect f = centred_frame(ws, size);
    return {Op::Place(w, f), Op::Clamp(w)};
}

std::vector<Op> Model::release_capped(Ws ws) {
    std::vector<Op> ops;
    const std::size_t passes = windows.size() + 1;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const Tree* t = trees.get(ws);
        if (!t) break;
        const Rect a = area_of(ws);
        Sizes mins = mins_for(ws);
        Sizes mx = maxs();
        bool hole = has_centring_hole::walk(*t, mins, mx, a, gap());
        Solved solved;
        fit::solve_into(*t, mins, hole ? Sizes{} : mx, a, solved, gap());
        if (solved.empty()) break;
        std::optional<std::pair<WinId, Rect>> pick;
        for (const auto& [leaf, r] : solved) {
            if (!leaf.win) continue;
            WinId w = *leaf.win;
            const Win* win = windows.get(w);
            if (hand_tiled.contains(w) || !win || win->floating) continue;
            if (const WinId* z = zoomed.get(win->ws); z && *z == w) continue;
            bool capped = win->fixed || (std::isfinite(win->max_w) && win->max_w + 1.0 < r.w) ||
                          (std::isfinite(win->max_h) && win->max_h + 1.0 < r.h);
            if (capped) {
                pick = {w, r};
                break;
            }
        }
        if (!pick) break;
        auto [w, slot] = *pick;
        take_out(ws, w);
        Win& win = windows.at(w);
        win.floating = true;
        std::string_view reason = win.fixed ? "fixed size" : "trusted maximum";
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

Ws Model::ws_at(std::optional<std::pair<double, double>> point) const {
    if (!point || screens.empty()) return current;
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
    return std::string(key);
}

std::optional<std::string> Model::showing(Ws ws) const {
    for (const auto& [key, w] : shown)
        if (w == ws) return key;
    return std::nullopt;
}

bool Model::may_show(Ws ws, std::string_view key) const {
    for (const Screen& s : screens) {
        auto owned = owned_by(s.key);
        if (owned && std::find(owned->begin(), owned->end(), ws) != owned->end()) return s.key == key;
    }
    return !owned_by(key).has_value();
}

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

const Screen* Model::screen_of_ws(Ws ws) const {
    if (screens.empty()) return nullptr;
    std::string key = screen_key_of(ws);
    for (const Screen& s : screens)
        if (s.key == key) return &s;
    for (const Screen& s : screens)
        if (s.key == focused_screen) return &s;
    return &screens.front();
}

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

std::string Model::min_tile_line() const {
    const auto& [cw, ch] = min_tile_config;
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
        h = std::max(h, it == mins.end() ? 0.0 : it->second.second);
    }
    return std::min(h, area_of(ws).h);
}

std::vector<WinId> Model::overflow_of(Ws ws) const {
    const auto* row = rows.get(ws);
    return row ? *row : std::vector<WinId>{};
}

std::pair<double, double> Model::float_size(const Win& w, std::pair<double, double> dflt) {
    auto side = [](double mn, double mx, double d) {
        double s = std::isfinite(mx) ? std::max(mx, mn) : mn > 0 ? mn : d;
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
    Sizes mins = mins_for(ws);
    Rect a = area_of(ws);
    double width = wins.empty() ? 0.0 : gap() * static_cast<double>(wins.size() - 1);
    bool heights = true;
    for (WinId w : wins) {
        auto it = mins.find(w);
        if (it == mins.end()) continue;
        width += it->second.first;
        if (!(it->second.second <= a.h + 0.01)) heights = false;
    }
    return width <= a.w + 0.01 && heights;
}

std::optional<Rect> Model::above_row(Ws ws) const {
    const auto* row = rows.get(ws);
    if (!rows_shown.contains(ws) || !row || row->empty()) return std::nullopt;
    Rect a = area_of(ws);
    double rh = row_height(ws, *row);
    const Tree* t = trees.get(ws);
    if (!t) return std::nullopt;
    double h = std::max(a.h - rh - gap(), 0.0);
    auto [nw, nh] = fit::need(*t, mins_for(ws), gap());
    if (nw <= a.w + 0.01 && nh <= h + 0.01) return Rect{a.x, a.y, a.w, h};
    return std::nullopt;
}

std::optional<std::string> Model::put_back(WinId w, const Relaunch& r) {
    Ws ws = r.ws;
    if (!showing(ws)) return fmt::format("workspace {} isn't visible", ws);
    const Tree* t = trees.get(ws);
    if (!t) return fmt::format("workspace {} is empty now", ws);
    auto spliced = place::splice_at(*t, r.slot.sibling, Leaf{w, r.leaf}, r.slot.stacked, r.slot.was_first, r.slot.ratio);
    if (!spliced) {
        for (WinId n : r.slot.sibling_wins) {
            const Win* nw = windows.get(n);
            if (!nw || nw->ws != ws) return fmt::format("its neighbour (window {}) has gone or moved", n);
        }
        return std::string("its slot in the layout has gone");
    }
    if (!fits_tree(*spliced, mins_for(ws), area_of(ws)))
        return fmt::format("workspace {} no longer fits at the minimum sizes with it back", ws);
    trees.insert_or_assign(ws, std::move(*spliced));
    if (Win* win = windows.get(w)) win->ws = ws;
    if (r.was_newest) newest.insert_or_assign(ws, w);
    return std::nullopt;
}

std::string Model::notes(WinId new_win, WinId tile_win, bool vertical) const {
    std::string_view axis = vertical ? "height" : "width";
    std::vector<std::string> parts;
    for (auto [lbl, id] : {std::pair<std::string_view, WinId>{"new", new_win}, {"tile", tile_win}}) {
        const Win* w = windows.get(id);
        if (!w) continue;
        double mn = vertical ? w->min_h : w->min_w;
        double mx = vertical ? w->max_h : w->max_w;
        std::string note;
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
    auto [reason, rw, rh] = std::move(*rec);
    refusals.erase(w);
    if (std::fabs(rw - width) <= 4.0 && std::fabs(rh - height) <= 4.0) return reason;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Overflow row geometry

Frames Model::overflow_frames(Ws ws) const {
    const auto* row = rows.get(ws);
    if (!row || row->empty()) return {};
    const Screen* s = screen_of_ws(ws);
    if (!s) return {};
    Rect a = area_of(ws);
    double h = row_height(ws, *row);
    double top;
    if (rows_shown.contains(ws)) {
        top = a.y + a.h - h;
    } else {
        top = s->visible.y + s->visible.h - std::max(gaps_out, 8.0);
        if (const double* peek = peek_top.get(screen_key_of(ws))) top = std::min(top, *peek);
    }
    Rect strip{a.x, top, a.w, h};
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
    if (above_row(ws)) return std::nullopt;
    return row_height(ws, *row) + gap();
}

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
    if (!row_fits(ws, row)) return false;
    std::size_t n = row.size();
    rows.insert_or_assign(ws, std::move(row));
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
        rows.erase(ws);
        rows_shown.erase(ws);
        return;
    }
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
    rows_shown.insert(ws);
    std::size_t n = parked_by_overflow(ws).size();
    std::string suffix = n > 0 ? fmt::format("; {} top tile(s) parked while it shows", n) : std::string();
    log.push_back(fmt::format("overflow row of workspace {} shown ({} window(s)){}", ws, len, suffix));
    std::vector<Op> ops = layout_of(ws);
    set_focus(first);
    ops.push_back(Op::Focus(first));
    return ops;
}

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

// ---------------------------------------------------------------------------
// Placing windows

Placement Model::layout_for(Ws ws) const {
    if (const Placement* p = layouts.get(ws)) return *p;
    return default_layout;
}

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
        if (ws != current || !focused) return std::nullopt;
        const Win* w = windows.get(*focused);
        if (!w || w->ws != ws || w->floating) return std::nullopt;
        return leaf_with(focused);
    };
    auto pointer_leaf = [&]() -> std::optional<std::size_t> {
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
    std::size_t first = p.value_or(last);
    std::vector<Candidate> out{leaves[first]};
    std::vector<Candidate> rest;
    for (std::size_t i = 0; i < leaves.size(); ++i)
        if (i != first) rest.push_back(leaves[i]);
    auto seq_of = [&](WinId w) {
        const Win* win = windows.get(w);
        return win ? win->seq : std::uint64_t{0};
    };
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
    if (p == Placement::Spiral && index == 0) {
        std::size_t n = t.wins().size();
        std::size_t k = n > 0 ? n - 1 : 0;
        return {k % 2 == 1, (k & 2) != 0};
    }
    switch (p) {
        case Placement::Dwindle:
        case Placement::Spiral: {
            SplitChoice c{r.w <= r.h, false};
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
            std::vector<Leaf> all = t.leaves();
            NodeId target = all.back().id;
            for (const Leaf& l : all)
                if (l.id == leaf) target = leaf;
            NodeId probe = dwindle::fresh_id();
            Tree trial = t.splitting_at(target, Leaf{std::nullopt, probe}, 0);
            auto parent = place::parent_split(trial, probe);
            return {parent ? parent->second : false, false};
        }
        case Placement::DwindleLeft:
            return {r.w <= r.h, true};
        case Placement::Master:
            return {true, false};
    }
    return {r.w <= r.h, false};
}

Verdict Model::place(Ws ws, WinId w, bool automatic) {
    const std::string head = fmt::format("insert window {} on workspace {}", w, ws);
    const Placement layout = layout_for(ws);
    const std::string_view kw = keyword(layout);
    const Sizes mins = mins_for(ws);
    const Sizes mx = maxs();
    const Rect area = area_of(ws);
    auto fits = [&](const Tree& t) { return fits_tree(t, mins, area); };

    const Tree* current_tree = trees.get(ws);
    // A tree of gap tiles only holds no window to split or stack beside: the
    // master layout takes such a workspace as empty.
    if (current_tree && layout == Placement::Master && current_tree->wins().empty()) current_tree = nullptr;
    if (!current_tree) {
        Tree t = leaf_of(w);
        std::string suffix = fits(t) ? "" : "; bigger than the visible frame, clamped on screen";
        trees.insert_or_assign(ws, std::move(t));
        newest.insert_or_assign(ws, w);
        return {true, fmt::format("{}: empty workspace, whole area (layout {}){}", head, kw, suffix)};
    }
    const Tree tree = *current_tree;

    if (layout == Placement::Master) {
        std::vector<WinId> list = tree.wins();
        list.push_back(w);
        double share = 0.55;
        if (const dwindle::Split* s = tree.as_split(); s && !s->stacked && s->first->is_leaf()) share = s->ratio;
        std::optional<Tree> m = master_tree(list, share, area.h, gap());
        if (m && fits(*m)) {
            trees.insert_or_assign(ws, std::move(*m));
            newest.insert_or_assign(ws, w);
            return {true, fmt::format("{}: master: joins the stack ({} window(s))", head, list.size())};
        }
        return {false, fmt::format("{}: master: the stack of {} doesn't fit at the minimums; no tile fits", head,
                                   list.size() - 1)};
    }

    if (automatic) {
        gaps::GapCtx ctx{mins, mx, area, gap()};
        std::optional<Tree> stripped = gaps::strip(tree);
        Tree base = stripped ? gaps::regap(*stripped, ctx) : tree;
        std::vector<gaps::Gap> found = gaps::gaps(base, ctx);
        const std::size_t n = found.size();
        for (const gaps::Gap& g : found) {
            Tree filled = base.updating(g.id, [&](Leaf& l) { l.win = w; });
            std::optional<Tree> kept = gaps::strip(filled);
            if (!kept || !fits(*kept)) continue;
            std::size_t again = gaps::gaps(gaps::regap(*kept, ctx), ctx).size();
            if (!(again < n)) continue;
            std::string who = !g.neighbour ? std::string("capped tiles")
                              : app_names.contains(*g.neighbour)
                                  ? fmt::format("{} {}", app_names.at(*g.neighbour), *g.neighbour)
                                  : fmt::format("window {}", *g.neighbour);
            std::string gap_text = fmt::format("gap {} {}", g.stacked ? "under" : "beside", who);
            trees.insert_or_assign(ws, std::move(*kept));
            newest.insert_or_assign(ws, w);
            return {true, fmt::format("{}: into the {} {}x{} (a gap first, before dwindle insertion)", head, gap_text,
                                      f0(g.rect.w), f0(g.rect.h))};
        }
    }

    Solved solved;
    fit::solve_into(tree, mins, mx, area, solved, gap());
    std::vector<std::string> steps;
    const std::vector<Candidate> cands = candidates(ws, tree);
    for (std::size_t i = 0; i < cands.size(); ++i) {
        const Candidate& c = cands[i];
        const Rect* rp = rect_of_leaf(solved, c.leaf);
        const Rect r = rp ? *rp : area;
        const SplitChoice d = default_dir(ws, tree, c.leaf, r, i);
        for (bool flip : {false, true}) {
            const bool stacked = flip ? !d.stacked : d.stacked;
            Tree t = place::split_leaf(tree, c.leaf, Leaf{w, dwindle::fresh_id()}, stacked, d.new_first);
            if (fits(t)) {
                Solved after;
                fit::solve_into(t, mins, mx, area, after, gap());
                const Rect* rc = rect_of_win(after, c.win);
                const Rect* rn = rect_of_win(after, w);
                double a = rc ? (stacked ? rc->h : rc->w) : 0.0;
                double b = rn ? (stacked ? rn->h : rn->w) : 0.0;
                steps.push_back(fmt::format("dwindle split tile {} {} ratio {} (layout {}{}{})", c.win,
                                            orient(stacked), f2(a / (a + b)), kw,
                                            flip ? ", flipped: the default direction didn't fit" : "",
                                            notes(w, c.win, stacked)));
                trees.insert_or_assign(ws, std::move(t));
                newest.insert_or_assign(ws, w);
                return {true, fmt::format("{}: {}", head, text::join(steps, "; "))};
            }
            steps.push_back(fmt::format("skipped tile {} ({}: {})", c.win, orient(stacked),
                                        why_not(ws, c.win, w, stacked, r.w, r.h)));
        }
    }
    return {false, fmt::format("{}: {}; no tile fits", head, text::join(steps, "; "))};
}

Verdict Model::edge_insert(Ws ws, WinId w, Edge side) {
    const std::string head = fmt::format("insert window {} on workspace {}", w, ws);
    const std::string_view word = side == Edge::Left ? "left" : "right";
    const Tree* t = trees.get(ws);
    if (!t || t->wins().empty()) {
        trees.erase(ws);
        return place(ws, w, false);
    }
    Tree stripped = *gaps::strip(*t);
    // The fit is judged on the target workspace's own minimum map, as every
    // other fit test is.
    const Sizes mins = mins_for(ws);
    const Rect area = area_of(ws);
    Solved solved;
    fit::solve_into(stripped, mins, maxs(), area, solved, gap());
    const std::pair<Leaf, Rect>* pick = nullptr;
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
            overlap = c.y < bottom && r.y < c_bottom;
            offset = std::fabs(ccy - cy);
        } else {
            overlap = c.x < right && r.x < c_right;
            offset = std::fabs(ccx - cx);
        }
        gap_len = std::max(gap_len, 0.0);
        Best cand{overlap, gap_len, offset, id};
        if (!best) {
            best = cand;
            continue;
        }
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
    Beside out;
    const bool left = d == Dir::Left;
    out.side = left ? "left" : "right";
    out.opposite = left ? "right" : "left";
    if (auto key = screen_beside(d)) {
        out.screen = std::move(key);
        return out;
    }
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
    std::optional<Tree> stripped = gaps::strip(*t);
    if (stripped) {
        trees.insert_or_assign(ws, std::move(*stripped));
    } else {
        trees.erase(ws);
    }
}

void Model::take_out(Ws ws, WinId w) {
    if (auto* row = rows.get(ws)) {
        std::erase(*row, w);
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
    std::optional<Tree> rest = t->removing(*leaf);
    if (rest) rest = gaps::strip(*rest);
    if (rest) {
        trees.insert_or_assign(ws, std::move(*rest));
    } else {
        trees.erase(ws);
    }
    if (layout_for(ws) == Placement::Master) rederive(ws, 0);
}

void Model::rederive(Ws ws, NodeId /*n*/) {
    const Tree* t = trees.get(ws);
    if (!t) return;
    if (layout_for(ws) == Placement::Master) {
        Sizes mins = mins_for(ws);
        Rect area = area_of(ws);
        double ratio = 0.55;
        if (const dwindle::Split* s = t->as_split(); s && !s->stacked && s->first->is_leaf()) ratio = s->ratio;
        std::optional<Tree> m = master_tree(t->wins(), ratio, area.h, gap());
        if (m && fits_tree(*m, mins, area)) trees.insert_or_assign(ws, std::move(*m));
    }
    // The dwindle layouts re-derive their split directions with window
    // removal; spiral and focused trees keep their shape.
}

// ---------------------------------------------------------------------------
// Focus and settling

void Model::set_focus(std::optional<WinId> w) {
    if (!w) return;
    ++seq;
    focus_stamp = seq;
    if (const Win* win = windows.get(*w); win && win->ws != current) {
        if (auto key = showing(win->ws)) focus_screen(*key);
    }
    Win* win = windows.get(*w);
    if (!win || win->ws != current) return;
    if (focused != w) {
        ++seq;
        win->seq = seq;
    }
    focused = w;
    last_focus.insert_or_assign(win->ws, *w);
}

std::vector<Op> Model::send_up(WinId w, Ws ws, bool automatic) {
    min_grew.erase(w);
    Win* win = windows.get(w);
    if (!win) return {};
    const std::string name = short_name(w);
    for (int t = ws + 1; t <= 9; ++t) {
        const Ws to = static_cast<Ws>(t);
        if (showing(to)) continue;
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
                                    : fmt::format(", min_tile {}x{}", f0(tw), f0(th));
        if (focused == w) focused.reset();
        last_focus.erase_if([&](Ws, WinId v) { return v == w; });
        const bool from_displaced = displaced_ws.contains(ws);
        if (from_displaced) displaced.insert_or_assign(w, std::pair<Ws, Ws>{ws, to});
        log.push_back(fmt::format("window {} flowed to workspace {}: needs {}x{}{} ({}){}", w, to,
                                  f0(win->min_w), f0(win->min_h), tile_text,
                                  "does not fit at minimum sizes",
                                  from_displaced ? " (displaced workspace: put back on replug)" : ""));
        moved.push_back(lost::Moved{showing(ws).value_or(focused_screen), name, w,
                                    from_displaced ? lost::Why::Unplugged : lost::Why::Flowed, to});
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

std::vector<Op> Model::enforce(Ws ws, std::optional<WinId> /*subject*/, SettleMode mode) {
    // Until the culprit rules land: the window with the largest minimum area
    // leaves first, sent up (or into the row, or floated) as the mode allows.
    std::vector<Op> ops;
    std::size_t limit = windows.size();
    while (limit-- > 0 && !fits_ws(ws)) {
        const Tree* t = trees.get(ws);
        if (!t) break;
        std::optional<WinId> culprit;
        double largest = -1;
        for (WinId w : t->wins()) {
            const Win* win = windows.get(w);
            double area = win ? win->min_w * win->min_h : 0.0;
            if (area > largest) {
                largest = area;
                culprit = w;
            }
        }
        if (!culprit) break;
        take_out(ws, *culprit);
        if (mode == SettleMode::NoFlow) {
            if (overflow_add(ws, *culprit)) continue;
            Win& win = windows.at(*culprit);
            win.floating = true;
            last_resort.insert_or_assign(*culprit, ws);
            Rect a = area_of(ws);
            auto more = float_centred(*culprit, ws, float_size(win, {a.w, a.h}));
            ops.insert(ops.end(), more.begin(), more.end());
            continue;
        }
        auto more = send_up(*culprit, ws, false);
        ops.insert(ops.end(), more.begin(), more.end());
    }
    return ops;
}

std::vector<Op> Model::settle_with(Ws ws, std::optional<WinId> subject, SettleMode mode) {
    std::vector<Op> ops = release_capped(ws);
    auto more = enforce(ws, subject, mode);
    ops.insert(ops.end(), more.begin(), more.end());
    if (mode != SettleMode::NoFlow) drain_overflow(ws);
    if (const WinId* z = zoomed.get(ws)) {
        const Win* win = windows.get(*z);
        if (!win || win->ws != ws) zoomed.erase(ws);
    }
    mark_gaps(ws);
    auto layout = layout_of(ws);
    ops.insert(ops.end(), layout.begin(), layout.end());
    return ops;
}

std::optional<std::string> Model::rearrange(Ws /*ws*/, WinId /*w*/) {
    // Until the reordering trials land, no other order is tried.
    return std::nullopt;
}

std::vector<Op> Model::tidy_ws(Ws ws) {
    drain_overflow(ws);
    if (const WinId* z = zoomed.get(ws)) {
        const Win* win = windows.get(*z);
        if (!win || win->ws != ws) zoomed.erase(ws);
    }
    std::vector<Op> ops = release_capped(ws);
    mark_gaps(ws);
    auto layout = layout_of(ws);
    ops.insert(ops.end(), layout.begin(), layout.end());
    return ops;
}

}  // namespace model
