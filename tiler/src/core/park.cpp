#include "core/park.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

#include <fmt/format.h>

namespace park {

namespace {

const Screen* holding(const std::vector<Screen>& screens, const Rect& r) {
    return layout::holding(screens, r, &Screen::frame);
}

double shared_area(const Rect& r, const Rect& f) {
    const std::optional<Rect> shared = r.intersection(f);
    return shared ? shared->w * shared->h : 0;
}

// More than a park's 1 pt strip, which stands within half a point, each way.
constexpr double GRASP = 2;

// Displays meet along a line they share: within half a point of it.
bool meet(double a, double b) { return std::fabs(a - b) <= 0.5; }

}  // namespace

bool reachable(const Rect& f, const std::vector<Rect>& displays) {
    if (!(f.w > 0 && f.h > 0)) return false;
    const double bar = std::min(f.h, TITLE_BAR);
    const double need = std::min(f.w, GRAB_WIDTH);
    return std::any_of(displays.begin(), displays.end(), [&](const Rect& d) {
        const double shown = std::min(f.x + f.w, d.x + d.w) - std::max(f.x, d.x);
        return f.y >= d.y && f.y + bar <= d.y + d.h && shown > 0 && shown >= need;
    });
}

bool within_grasp(const Rect& f, const std::vector<Rect>& displays) {
    if (!(f.w > 0 && f.h > 0)) return false;
    const Rect bar{f.x, f.y, f.w, std::min(f.h, TITLE_BAR)};
    std::vector<Rect> shown;
    for (const Rect& d : displays)
        if (const auto s = bar.intersection(d)) shown.push_back(*s);
    // A spot GRASP pt square, all of a smaller bar's side, on one display or
    // across the line where two meet. The bar's top must show: one that runs
    // above a display's top (behind the menu bar) shows only below a display
    // above it.
    const auto grips = [&](double w, double h) { return w >= std::min(bar.w, GRASP) && h >= std::min(bar.h, GRASP); };
    const auto topped = [&](const Rect& a) { return a.y <= bar.y; };
    for (const Rect& a : shown) {
        if (!topped(a)) continue;
        if (grips(a.w, a.h)) return true;
        for (const Rect& b : shown) {
            const double across = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
            const double down = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
            if ((meet(a.y + a.h, b.y) && grips(across, a.h + b.h)) ||
                (topped(b) && meet(a.x + a.w, b.x) && grips(a.w + b.w, down)))
                return true;
        }
    }
    return false;
}

bool at_hiding_place(const Rect& f, const std::vector<Rect>& displays) {
    if (!(f.w > 0 && f.h > 0)) return false;
    return std::any_of(displays.begin(), displays.end(), [&](const Rect& d) {
        const double shown = std::min(f.x + f.w, d.x + d.w) - std::max(f.x, d.x);
        const double high = std::min(f.y + f.h, d.y + d.h) - std::max(f.y, d.y);
        const bool at_side = std::fabs(f.x - (d.x + d.w - 1)) <= 0.5 || std::fabs(f.x + f.w - (d.x + 1)) <= 0.5;
        return at_side && std::fabs(shown - 1) <= 0.5 && high > 0;
    });
}

bool at_peek_strip(const Rect& f, const std::vector<Rect>& displays) {
    return std::any_of(displays.begin(), displays.end(), [&](const Rect& d) {
        const double bottom = d.y + d.h;
        // The row lies within its display's width and hangs from it into
        // nothing: a title bar that goes on on a display below, or past a
        // side, was put there by a hand.
        if (f.x < d.x - 0.5 || f.x + f.w > d.x + d.w + 0.5 || f.y < d.y || f.y >= bottom || f.y + f.h <= bottom)
            return false;
        const Rect below{f.x, bottom, f.w, std::max(f.y + std::min(f.h, TITLE_BAR) - bottom, 0.0)};
        return below.h == 0 || std::none_of(displays.begin(), displays.end(),
                                            [&](const Rect& o) { return below.intersection(o).has_value(); });
    });
}

bool out_of_the_way(const Rect& f, const Rect& home, Made made, const std::vector<Rect>& displays) {
    // A park where no side of its display is free shows on the display beside.
    if (!within_grasp(f, displays) || at_hiding_place(f, displays)) return true;
    if (!at_peek_strip(f, displays)) return false;
    // A window sent back up from its row is homed where it is sent, often in
    // another column, and hangs at the strip until that move lands.
    if (made == Made::ByNoPark && !reachable(f, displays)) return true;
    // The row's strip keeps the column of the window's slot and its top
    // stands at or below the slot's bottom, or as much higher as macOS keeps
    // a row.
    return std::fabs(f.x - home.x) <= 1 && f.y >= home.y + home.h - ROW_KEPT_HIGHER - 0.5;
}

Rect default_home(const Screen& own) { return {own.visible.x + 40, own.visible.y + 40, 800, 600}; }

Rect stray_home(const Rect& area, const Rect& frame) {
    return frame.centred_in(area).fitted_into(area);
}

Rect home(const Sources& s, const Screen& own, const std::vector<Screen>& screens) {
    const std::optional<Rect> order_tiled[] = {s.tile_target, s.record_home, s.live};
    const std::optional<Rect> order_floating[] = {s.record_home, s.live, s.tile_target};
    Rect h = default_home(own);
    for (const auto& r : s.floating ? order_floating : order_tiled) {
        if (r) {
            h = *r;
            break;
        }
    }
    if (!holding(screens, h)) h = default_home(own);
    return h;
}

state::Rel rel(const Rect& home, const Screen& own, const std::vector<Screen>& screens) {
    const Screen* on = holding(screens, home);
    if (!on) on = &own;
    return {on->key, home.x - on->visible.x, home.y - on->visible.y};
}

std::pair<double, double> hide_size(const Rect& home, const std::optional<Rect>& live) {
    if (!live) return {home.w, home.h};
    return {std::fmax(home.w, live->w), std::fmax(home.h, live->h)};
}

Hide hide_at(double w, double h, const Screen& own, const std::vector<Screen>& screens) {
    const Rect& f = own.frame;
    const Rect& v = own.visible;
    const Rect candidates[] = {
        {f.x + f.w - 1, v.y, w, h},
        {f.x - w + 1, v.y, w, h},
        {f.x + f.w - 1, f.y + f.h - 1, w, h},
        {f.x - w + 1, f.y + f.h - 1, w, h},
    };
    std::vector<Rect> others;
    for (const auto& s : screens)
        if (s.key != own.key) others.push_back(s.frame);
    if (others.empty()) return {candidates[0].x, candidates[0].y, true};

    for (int i = 0; i < 3; ++i) {
        const Rect& c = candidates[i];
        if (std::none_of(others.begin(), others.end(), [&](const Rect& o) { return c.overlaps(o); }))
            return {c.x, c.y, true};
    }
    double totals[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (const auto& o : others) totals[i] += shared_area(candidates[i], o);
    int pick = 0;
    for (int i = 1; i < 4; ++i)
        if (std::is_gt(std::strong_order(totals[pick], totals[i]))) pick = i;
    return {candidates[pick].x, candidates[pick].y, false};
}

std::string hide_warning(std::string_view display_name) {
    return fmt::format(
        "WARNING: this display arrangement can't hide windows cleanly: a window parked beside {} shows on another "
        "display (each display needs a free side or bottom corner)",
        display_name);
}

namespace {

// Farther out than any display arrangement reaches.
constexpr double FAR = 1e6;
constexpr double MIN_W = 200;
constexpr double MIN_H = 150;

bool sane_origin(const Rect& r) { return std::fabs(r.x) <= FAR && std::fabs(r.y) <= FAR; }

bool bar_on(const Rect& a, const Rect& b) {
    return std::fabs(a.x - b.x) < GRAB_WIDTH && std::fabs(a.y - b.y) < TITLE_BAR;
}

}  // namespace

bool nonsense_home(const Rect& home) {
    return !home.finite() || home.w < GRAB_WIDTH || home.h < TITLE_BAR || !sane_origin(home);
}

Rect usable_home(const Rect& home, const std::optional<Rect>& own, const Rect& area) {
    const bool own_ok = own && !nonsense_home(*own);
    const double w = std::fmin(std::fmax(own_ok ? own->w : 0, MIN_W), area.w);
    const double h = std::fmin(std::fmax(own_ok ? own->h : 0, MIN_H), area.h);
    if (std::isfinite(home.x) && std::isfinite(home.y) && sane_origin(home)) return {home.x, home.y, w, h};
    return Rect{0, 0, w, h}.centred_in(area);
}

std::vector<Rect> spread(std::vector<Rect> frames, const std::vector<Rect>& areas) {
    const std::size_t n = std::min(frames.size(), areas.size());
    std::vector<bool> placed(n, false);
    for (std::size_t first = 0; first < n; ++first) {
        if (placed[first]) continue;
        // The frames bound for this one's spot, in order: a cascade down and to
        // the right, moved up and to the left as a whole where the area ends.
        std::vector<std::size_t> spot;
        std::vector<bool> in_spot(n, false);
        for (std::size_t i = first; i < n; ++i)
            if (!placed[i] && bar_on(frames[i], frames[first])) {
                spot.push_back(i);
                in_spot[i] = true;
                placed[i] = true;
            }
        if (spot.size() == 1) continue;
        const double steps = TITLE_BAR * static_cast<double>(spot.size() - 1);
        const Rect& a = areas[first];
        // Whole points: a window lands on whole points, and must stay inside.
        double w = 0, h = 0;
        for (std::size_t i : spot) {
            w = std::fmax(w, std::ceil(frames[i].w));
            h = std::fmax(h, std::ceil(frames[i].h));
        }
        const double x0 = std::fmax(std::floor(std::fmin(frames[first].x, a.x + a.w - w - steps)), a.x);
        const double y0 = std::fmax(std::floor(std::fmin(frames[first].y, a.y + a.h - h - steps)), a.y);
        std::vector<Rect> cascade;
        for (std::size_t k = 0; k < spot.size(); ++k) {
            const double step = TITLE_BAR * static_cast<double>(k);
            cascade.push_back(Rect{x0 + step, y0 + step, frames[spot[k]].w, frames[spot[k]].h});
        }
        // Only a cascade with room for every step: one pushed back inside its
        // area would land on a step before it, and one onto another window's
        // title bar hides that one. Without room the homes are kept.
        bool fits = true;
        for (std::size_t k = 0; k < spot.size() && fits; ++k) {
            fits = areas[spot[k]].encloses(cascade[k]);
            for (std::size_t i = 0; i < n && fits; ++i)
                fits = in_spot[i] || !bar_on(cascade[k], frames[i]);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < spot.size(); ++k) frames[spot[k]] = cascade[k];
    }
    return frames;
}

Parked park(std::uint32_t id, std::int32_t pid, std::string exe, std::uint64_t seq, const Sources& s,
            const Screen& own, const std::vector<Screen>& screens) {
    Parked out;
    const Rect h = home(s, own, screens);
    out.rec = state::ParkedRec{id, pid, std::move(exe), h, seq, rel(h, own, screens)};
    const auto [w, ht] = hide_size(h, s.live);
    out.at = hide_at(w, ht, own, screens);
    return out;
}

Rect unpark_frame(const state::ParkedRec& rec, const Screen& own, const std::vector<Screen>& screens) {
    const Rect& v = own.visible;
    const Rect& home = rec.home;
    double x = home.x, y = home.y;
    if (rec.rel) {
        x = v.x + rec.rel->dx;
        y = v.y + rec.rel->dy;
    } else if (const Screen* src = holding(screens, home); src && src->key != own.key) {
        x = home.x - src->visible.x + v.x;
        y = home.y - src->visible.y + v.y;
    }
    return Rect{x, y, home.w, home.h}.fitted_into(v);
}

}  // namespace park
