// Displays and their Spaces.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/desktop.hpp"

namespace mac::sim::detail {

bool contains(const CGRect& r, CGPoint p) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

namespace {

double distance(const CGRect& r, CGPoint p) {
    const double dx = std::fmax(0.0, std::fmax(r.origin.x - p.x, p.x - (r.origin.x + r.size.width)));
    const double dy = std::fmax(0.0, std::fmax(r.origin.y - p.y, p.y - (r.origin.y + r.size.height)));
    return std::hypot(dx, dy);
}

CGPoint centre(const CGRect& r) { return CGPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2); }

const Display* by_id(const std::vector<Display>& ds, CGDirectDisplayID id) {
    auto it = std::find_if(ds.begin(), ds.end(), [&](const Display& d) { return d.id == id; });
    return it == ds.end() ? nullptr : &*it;
}

}  // namespace

bool on_space(const State& s, const Window& w) {
    if (w.all_spaces) return true;
    auto h = s.home.find(w.space);
    if (h == s.home.end()) return false;
    auto sh = s.shown.find(h->second);
    return sh != s.shown.end() && sh->second == w.space;
}

const Display* display_in(const std::vector<Display>& ds, CGPoint p) {
    const Display* best = nullptr;
    double best_d = std::numeric_limits<double>::infinity();
    for (const auto& d : ds) {
        if (contains(d.frame, p)) return &d;
        const double dd = distance(d.frame, p);
        if (dd < best_d) {
            best_d = dd;
            best = &d;
        }
    }
    return best;
}

const Display* display_at(const State& s, CGPoint p) { return display_in(s.displays, p); }

// The display that went and held the window where a user could take hold of
// it, when no display left does.
const Display* only_gone_held(const std::vector<Display>& before, const std::vector<Display>& now, const CGRect& f) {
    if (on_screen(now, f)) return nullptr;
    for (const Display& d : before)
        if (!by_id(now, d.id) && on_screen({d}, f)) return &d;
    return nullptr;
}

CGPoint below_menu_bar(const State& s, const Window& w, CGPoint top_left) {
    if (w.above_menu_bar || w.full_screen) return top_left;
    return sim::below_menu_bar(s.displays, top_left);
}

int space_of(State& s, CGDirectDisplayID display) {
    auto it = s.shown.find(display);
    if (it != s.shown.end()) return it->second;
    const int space = s.next_space++;
    s.shown[display] = space;
    s.home[space] = display;
    s.changed = true;  // made on first sight, by a reader too
    return space;
}

void switch_space(State& s, int space) {
    auto h = s.home.find(space);
    if (h == s.home.end()) {
        if (s.displays.empty()) return;
        h = s.home.emplace(space, s.displays.front().id).first;
        s.next_space = std::max(s.next_space, space + 1);
    }
    s.shown[h->second] = space;
}

void place_displays(Txn& t, std::vector<Display> displays) {
    State& s = t.d;
    const std::vector<Display> before = std::move(s.displays);
    s.displays = std::move(displays);
    for (const auto& d : s.displays) space_of(s, d.id);
    if (s.displays.empty()) return;
    const Display& main = s.displays.front();
    const int main_space = space_of(s, main.id);
    // Spaces of a display that went join the main display; the one it showed
    // is shown there now, as its windows come along.
    std::vector<int> orphaned;
    for (auto& [space, display] : s.home)
        if (!by_id(s.displays, display)) orphaned.push_back(space);
    for (int space : orphaned) s.home[space] = main.id;
    // Every window of a space a gone display showed comes along, also one that
    // sat off that display (beside it, or moved to another display earlier).
    std::vector<int> was_shown;
    for (auto it = s.shown.begin(); it != s.shown.end();) {
        if (by_id(s.displays, it->first)) {
            it = std::next(it);
        } else {
            was_shown.push_back(it->second);
            it = s.shown.erase(it);
        }
    }
    for (auto& [id, n] : s.nodes) {
        if (!n.win) continue;
        Window& w = n.win->w;
        if (std::find(was_shown.begin(), was_shown.end(), w.space) != was_shown.end()) w.space = main_space;
        const Display* old = display_in(before, centre(w.frame));
        // As is one that lay mostly elsewhere but only a gone display showed
        // its title bar: macOS leaves no window out of the user's reach.
        if (!old || by_id(s.displays, old->id)) old = only_gone_held(before, s.displays, w.frame);
        if (!old) continue;
        if (std::find(orphaned.begin(), orphaned.end(), w.space) != orphaned.end()) w.space = main_space;
        // Same place relative to the top left of the usable area, kept inside it.
        CGRect f = w.frame;
        f.origin.x = main.visible.origin.x + (f.origin.x - old->visible.origin.x);
        f.origin.y = main.visible.origin.y + (f.origin.y - old->visible.origin.y);
        f.origin.x = std::fmax(main.visible.origin.x,
                               std::fmin(f.origin.x, main.visible.origin.x + main.visible.size.width - f.size.width));
        f.origin.y = std::fmax(main.visible.origin.y,
                               std::fmin(f.origin.y, main.visible.origin.y + main.visible.size.height - f.size.height));
        set_frame(t, n, f, clock::now());
    }
}

}  // namespace mac::sim::detail

namespace mac::sim {

bool on_screen(const std::vector<Display>& ds, CGRect f) {
    constexpr double kTitleBar = 22, kGrip = 40;
    if (!(f.size.width > 0 && f.size.height > 0)) return false;
    const CGRect bar = CGRectMake(f.origin.x, f.origin.y, f.size.width, std::min(f.size.height, kTitleBar));
    const double grip = std::min(f.size.width, kGrip);
    return std::any_of(ds.begin(), ds.end(), [&](const Display& d) {
        const double wide = std::min(bar.origin.x + bar.size.width, d.frame.origin.x + d.frame.size.width) -
                            std::max(bar.origin.x, d.frame.origin.x);
        return bar.origin.y >= d.frame.origin.y &&
               bar.origin.y + bar.size.height <= d.frame.origin.y + d.frame.size.height && wide >= grip;
    });
}

CGPoint below_menu_bar(const std::vector<Display>& ds, CGPoint p) {
    if (const Display* d = detail::display_in(ds, p)) p.y = std::fmax(p.y, d->visible.origin.y);
    return p;
}

}  // namespace mac::sim
