/*
 * Moves windows off displays that are missing from a new list, onto the first display in that
 * list. The old list is read from the transaction's state, so this must run before the new one is
 * stored there. An empty new list, or one that drops no display, changes nothing.
 */
#include <algorithm>
#include <cmath>

#include "platform/desktop.hpp"

namespace mac::sim::detail {

namespace {
bool contains(CGRect r, CGPoint p) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}
}  // namespace

void rehome_windows(Txn& t, const std::vector<Display>& displays) {
    if (displays.empty()) return;
    const Display& home = displays.front();
    std::vector<Display> gone;
    for (const auto& d : t.d.displays)
        if (std::none_of(displays.begin(), displays.end(), [&](const Display& n) { return n.id == d.id; }))
            gone.push_back(d);
    if (gone.empty()) return;
    const Instant now = clock::now();
    for (auto& [id, n] : t.d.nodes) {
        if (!n.win) continue;
        const CGRect f = n.win->w.frame;
        const CGPoint c{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
        // The window's centre decides, so one that merely overlaps a lost display stays put.
        auto from = std::find_if(gone.begin(), gone.end(), [&](const Display& d) { return contains(d.frame, c); });
        if (from == gone.end()) continue;
        // Same place relative to the display, kept inside the new one's visible area.
        const CGRect v = home.visible;
        const double w = std::fmin(f.size.width, v.size.width), h = std::fmin(f.size.height, v.size.height);
        double x = v.origin.x + (f.origin.x - from->frame.origin.x);
        double y = v.origin.y + (f.origin.y - from->visible.origin.y);
        // The size was cut to fit first, so the upper bound cannot fall below the origin. With a
        // visible width of 1000 from 0, a 400-wide window at 900 moves to 600.
        x = std::fmax(v.origin.x, std::fmin(x, v.origin.x + v.size.width - w));
        y = std::fmax(v.origin.y, std::fmin(y, v.origin.y + v.size.height - h));
        set_frame(t, n, CGRectMake(x, y, w, h), now);
    }
}

}  // namespace mac::sim::detail
