// The expectation "given": the windows the program manages on a shown
// workspace stand at the frames it last gave them, and no two tiled ones
// overlap.
//
// Judged with what the desktop knows, never with the program's code: which
// windows the program wrote a position or a size to, what those writes asked
// as their applications carry them out, whether anything else moved the
// window since, and whether it is parked. A window the program never wrote
// to is not its to place; one another hand moved since (the user, the window
// itself, a display that went) is judged only for overlapping, as the program
// may take its new frame as it is (a float the user placed, a tile the user
// resized), and not even for that when the mouse button was up as it moved:
// a tile its application or the system moved is left where it is until the
// next layout, over its neighbours or not. One whose application refused the
// last write or moves it itself after each, or answers nothing, or that is
// parked, minimised, hidden or on a Space not shown, is not judged at all;
// but one whose application took and ignored the last write (a few writes
// while it finishes opening a window) and takes writes again stands where
// that write asked, unless the program wrote it since or it stands larger
// than that write asked.
// Which of the rest float or stand in an overflow row, and so may lie over
// tiles, and which belong to a workspace no display shows, state.json says.
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/expect_desk.hpp"

namespace mac::scenario::expect {

namespace {

using namespace desk;

struct Judged {
    Win w;
    bool tiled = false;
    bool left = false;  // moved by its application or the system since: left as it is
};

std::string by(CGRect a, CGRect b) {
    return fmt::format("{:g} x {:g} pt", overlap(a, b, true), overlap(a, b, false));
}

// The most a display's margin around its tiles may be (gaps_out).
constexpr double kMaxMargin = 64;

// A window filled over its neighbours (alt-f): covering all of `tile`, and
// covering its display's tiling area, the visible frame less a margin of at
// most kMaxMargin on each side. The tiles it covers keep their places for when
// it is put back, and a window opened meanwhile takes one of them: the fill
// stays, and that window (or a neighbour the user brings forward) stands in
// front of it.
bool filled_over(const std::vector<sim::Display>& ds, CGRect filled, CGRect tile, double tol) {
    const sim::Display* d = display_of(ds, filled);
    if (!d) return false;
    const CGRect v = d->visible;
    const auto margin = [&](double m) { return m >= -tol && m <= kMaxMargin + tol; };
    return margin(filled.origin.x - v.origin.x) && margin(filled.origin.y - v.origin.y) &&
           margin(right(v) - right(filled)) && margin(bottom(v) - bottom(filled)) &&
           tile.origin.x >= filled.origin.x - tol && tile.origin.y >= filled.origin.y - tol &&
           right(tile) <= right(filled) + tol && bottom(tile) <= bottom(filled) + tol;
}

}  // namespace

Result given_check(const Check& c, const std::vector<sim::Display>& ds, const std::filesystem::path& folder) {
    Result r;
    r.expected = "every window the program manages on a shown workspace at the frame it last gave it, no two tiled "
                 "ones overlapping";
    const double tol = c.tolerance;
    std::vector<Judged> judged;
    std::string faults;
    const auto fault = [&](const std::string& f) { faults += (faults.empty() ? "" : "; ") + f; };
    const Saved s = saved(folder);
    for (const Win& w : windows()) {
        const sim::Given g = sim::given(w.id);
        // Writes its application took and ignored while it finished opening
        // the window, say: once it takes writes again, the window stands
        // where the program asked, or the program has not written it since.
        // One that came back larger than asked in either direction may be
        // left so, as a window its application keeps larger than its tile.
        // Judged where a user sees it: on a display, not parked.
        const bool larger = g.ignored && (w.frame.size.width > g.ignored->size.width + 4 ||
                                          w.frame.size.height > g.ignored->size.height + 4);
        const bool seen = display_of(ds, w.frame) && !park_of(ds, w.frame, tol).parked;
        if (g.ignored && !larger && seen && !g.hung && g.shown && !g.on_its_way &&
            (std::fabs(w.frame.origin.x - g.ignored->origin.x) > tol ||
             std::fabs(w.frame.origin.y - g.ignored->origin.y) > tol ||
             std::fabs(w.frame.size.width - g.ignored->size.width) > tol ||
             std::fabs(w.frame.size.height - g.ignored->size.height) > tol)) {
            fault(in_quotes(w.title) + " stands at " + show(w.frame) + ", not at " + show(*g.ignored) +
                  ", where the program's last write asked: its application took that write and ignored it, takes "
                  "writes again, and the program has not written it since");
            continue;
        }
        if ((!g.pos && !g.size) || g.refused || g.hung || !g.shown) continue;
        // Of a workspace no display shows, and moved since the program's
        // park: a user who drags it out of its parking place puts it where
        // the program does not look.
        if (s.hidden.contains(w.id) && !g.pos_placed) continue;
        if (park_of(ds, w.frame, tol).parked || !display_of(ds, w.frame)) continue;
        if (g.on_its_way) {
            fault(in_quotes(w.title) + ": a write of the program's is still on its way");
            continue;
        }
        const bool pos_off = g.pos_placed && g.pos && (std::fabs(w.frame.origin.x - g.pos->x) > tol ||
                                                       std::fabs(w.frame.origin.y - g.pos->y) > tol);
        const bool size_off = g.size_placed && g.size && (std::fabs(w.frame.size.width - g.size->width) > tol ||
                                                          std::fabs(w.frame.size.height - g.size->height) > tol);
        if (pos_off || size_off) {
            const CGRect asked{g.pos.value_or(w.frame.origin), g.size.value_or(w.frame.size)};
            fault(in_quotes(w.title) + " stands at " + show(w.frame) + ", not at " + show(asked) +
                  ", where the program put it last");
        }
        judged.push_back({w, false, (!g.pos_placed || !g.size_placed) && g.moved_undragged});
    }
    if (judged.empty()) {
        r.met = faults.empty();
        r.seen = r.met ? "no window of the program's to judge" : faults;
        return r;
    }
    if (!s.unreadable.empty()) {
        r.seen = s.unreadable;
        return r;
    }
    for (auto& j : judged) j.tiled = !j.left && !s.floats.contains(j.w.id) && !s.overflow.contains(j.w.id);
    for (std::size_t a = 0; a < judged.size(); ++a)
        for (std::size_t b = a + 1; b < judged.size(); ++b) {
            const Win &x = judged[a].w, &y = judged[b].w;
            if (judged[a].tiled && judged[b].tiled && overlap(x.frame, y.frame, true) > tol &&
                overlap(x.frame, y.frame, false) > tol && !filled_over(ds, x.frame, y.frame, tol) &&
                !filled_over(ds, y.frame, x.frame, tol))
                fault("tiled " + in_quotes(x.title) + " at " + show(x.frame) + " and " + in_quotes(y.title) + " at " +
                      show(y.frame) + " overlap by " + by(x.frame, y.frame));
        }
    r.met = faults.empty();
    r.seen = r.met ? std::to_string(judged.size()) + " window(s) judged, so" : faults;
    return r;
}

namespace {

// The windows the last "home" "note" found at home, with their frames then,
// and each workspace's tiles then, as state.json listed them.
std::mutex homes_m;
std::map<CGWindowID, std::pair<std::string, CGRect>> homes;
std::map<std::int64_t, std::set<std::uint32_t>> homes_tiles;

std::optional<std::int64_t> tile_of(const std::map<std::int64_t, std::set<std::uint32_t>>& tiles, std::uint32_t id) {
    for (const auto& [n, ids] : tiles)
        if (ids.contains(id)) return n;
    return std::nullopt;
}

bool inside_visible(const std::vector<sim::Display>& ds, CGRect f, double tol) {
    for (const auto& d : ds) {
        const CGRect v = d.visible;
        if (f.origin.x >= v.origin.x - tol && f.origin.y >= v.origin.y - tol && right(f) <= right(v) + tol &&
            bottom(f) <= bottom(v) + tol)
            return true;
    }
    return false;
}

}  // namespace

// At home is where no park, peek strip or keep-inside clamp puts a window:
// inside the visible frame of a display, on a Space it shows (a park's spot
// beside a display plugged in since shows there, and is still no home). Judged only of
// a window at rest: nothing of the program's on its way to it, its
// application answering and not moving it itself.
Result home_check(const Check& c, const std::vector<sim::Display>& ds, const std::filesystem::path& folder) {
    Result r;
    std::lock_guard g(homes_m);
    if (c.noting) {
        r.expected = "the windows at rest inside a display's visible frame, noted";
        homes.clear();
        homes_tiles = saved(folder).tiles;
        for (const Win& w : windows()) {
            const sim::Given given = sim::given(w.id);
            if (given.hung || given.on_its_way || given.refused || !given.shown ||
                !inside_visible(ds, w.frame, c.tolerance) || desk::at_a_park(ds, w.frame, c.tolerance))
                continue;
            homes.emplace(w.id, std::pair{w.title, w.frame});
        }
        r.met = true;
        r.seen = std::to_string(homes.size()) + " window(s) noted at their homes";
        return r;
    }
    r.expected = c.tiled ? "every window noted at its home still there, of those state.json lists as tiles, each "
                           "a tile of its workspace still (laid out anew where the workspace's tiles changed)"
                         : "every window noted at its home still there";
    // A floating window, or one of an overflow row, stays where a hand or
    // macOS put it: no layout brings it back.
    const Saved s = c.tiled ? saved(folder) : Saved{};
    if (!s.unreadable.empty()) {
        r.seen = s.unreadable;
        return r;
    }
    std::string faults;
    const auto fault = [&](const std::string& f) { faults += (faults.empty() ? "" : "; ") + f; };
    std::size_t relaid = 0;
    for (const auto& [id, noted] : homes) {
        if (!sim::exists(id) || s.floats.contains(id) || s.overflow.contains(id)) continue;
        // A tile stays on its workspace; one whose workspace took in or let
        // go of a tile since (a window up from the overflow row, one gone or
        // found on another display) is laid out anew there, by right.
        const auto then = c.tiled ? tile_of(homes_tiles, id) : std::nullopt;
        const auto now_ws = c.tiled ? tile_of(s.tiles, id) : std::nullopt;
        if (then && now_ws && *then != *now_ws) {
            fault(in_quotes(noted.first) + " was a tile of workspace " + std::to_string(*then) +
                  " when noted and is one of workspace " + std::to_string(*now_ws) + " now");
            continue;
        }
        if (then && now_ws && homes_tiles.at(*then) != s.tiles.at(*now_ws)) {
            ++relaid;
            continue;
        }
        const CGRect was = noted.second, now = sim::frame(id);
        if (std::fabs(now.origin.x - was.origin.x) > c.tolerance || std::fabs(now.origin.y - was.origin.y) > c.tolerance ||
            std::fabs(now.size.width - was.size.width) > c.tolerance ||
            std::fabs(now.size.height - was.size.height) > c.tolerance)
            fault(in_quotes(noted.first) + " stood at its home " + show(was) + " when noted and stands at " +
                  where(ds, now, 8, c.tolerance) + " now");
    }
    r.met = faults.empty();
    r.seen = !r.met       ? faults
             : relaid > 0 ? std::to_string(homes.size()) + " window(s) noted, each still there but " +
                                std::to_string(relaid) + " on a workspace whose tiles changed since"
                          : std::to_string(homes.size()) + " window(s) noted, each still there";
    return r;
}

}  // namespace mac::scenario::expect
