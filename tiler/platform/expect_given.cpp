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
// parked, minimised, hidden or on a Space not shown, is not judged at all.
// Which of the rest float or stand in an overflow row, and so may lie over
// tiles, and which belong to a workspace no display shows, state.json says.
#include <fmt/format.h>

#include <cmath>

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
                overlap(x.frame, y.frame, false) > tol)
                fault("tiled " + in_quotes(x.title) + " at " + show(x.frame) + " and " + in_quotes(y.title) + " at " +
                      show(y.frame) + " overlap by " + by(x.frame, y.frame));
        }
    r.met = faults.empty();
    r.seen = r.met ? std::to_string(judged.size()) + " window(s) judged, so" : faults;
    return r;
}

}  // namespace mac::scenario::expect
