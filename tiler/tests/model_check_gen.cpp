// What holds after every step: a sound model, ops that agree with it, and a
// refused command or a key without ops that changes nothing it should not.
#include "model_gen.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/text.hpp"

namespace gen {

namespace {

bool finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

Model without_texts(Model m) {
    m.log.clear();
    m.toasts.clear();
    return m;
}

// A key that gives no ops may still show other workspaces (empty ones),
// move the focus or choose a layout for later; it moves no window.
bool same_places(const Model& a, const Model& b) {
    return a.trees == b.trees && a.windows == b.windows && a.rows == b.rows && a.rows_shown == b.rows_shown &&
           a.zoomed == b.zoomed;
}

// The fields of two models that differ, for a readable failure.
std::string differences(const Model& a, const Model& b) {
    std::vector<std::string> out;
#define GEN_FIELD(f) \
    if (!(a.f == b.f)) out.push_back(#f);
    GEN_FIELD(screens) GEN_FIELD(main_key) GEN_FIELD(shown) GEN_FIELD(focused_screen) GEN_FIELD(home)
    GEN_FIELD(displaced_ws) GEN_FIELD(was_showing) GEN_FIELD(return_to) GEN_FIELD(displaced) GEN_FIELD(ws_shown)
    GEN_FIELD(follow_screen) GEN_FIELD(current) GEN_FIELD(trees) GEN_FIELD(windows) GEN_FIELD(focused)
    GEN_FIELD(os_focus) GEN_FIELD(focus_stamp) GEN_FIELD(os_stamp) GEN_FIELD(last_focus) GEN_FIELD(seq)
    GEN_FIELD(flowed_new) GEN_FIELD(newest) GEN_FIELD(log) GEN_FIELD(toasts) GEN_FIELD(zoomed) GEN_FIELD(zoom_back)
    GEN_FIELD(min_tile) GEN_FIELD(layouts) GEN_FIELD(rebuilding) GEN_FIELD(moved) GEN_FIELD(memos)
    GEN_FIELD(alt_r_ws) GEN_FIELD(alt_r_layout) GEN_FIELD(now) GEN_FIELD(relaunches) GEN_FIELD(hand_tiled)
    GEN_FIELD(refusals) GEN_FIELD(flipped) GEN_FIELD(probes) GEN_FIELD(min_grew) GEN_FIELD(refusing)
    GEN_FIELD(rows) GEN_FIELD(rows_shown) GEN_FIELD(peek_top) GEN_FIELD(row_retry) GEN_FIELD(put_backs)
    GEN_FIELD(fresh) GEN_FIELD(arrived) GEN_FIELD(tombs) GEN_FIELD(squeezed) GEN_FIELD(unseen)
    GEN_FIELD(last_resort) GEN_FIELD(first_shown)
#undef GEN_FIELD
    return text::join(out, ", ", [](const std::string& s) { return s; });
}

}  // namespace

::testing::AssertionResult sound(const Model& m) {
    if (const auto broken = m.check_invariants(); !broken.empty())
        return ::testing::AssertionFailure() << text::join(broken, "; ", [](const std::string& s) { return s; });
    // Every shown workspace fits at its windows' minimum sizes, unless one of
    // its tiles is too big for the area on its own: such a window stays
    // clamped on screen, as nothing else can make room for it.
    for (const auto& [key, ws] : m.shown) {
        if (m.fits_ws(ws)) continue;
        const Rect area = m.area_of(ws);
        bool alone_too_big = false;
        if (const dwindle::Tree* t = m.trees.get(ws)) {
            const auto mins = m.mins_in(ws, *t);
            for (WinId w : t->wins())
                if (auto it = mins.find(w); it != mins.end())
                    alone_too_big = alone_too_big || it->second.first > area.w + 0.01 || it->second.second > area.h + 0.01;
        }
        if (!alone_too_big) return ::testing::AssertionFailure() << "shown workspace " << int(ws) << " does not fit";
    }
    // No tile is smaller than what discovery counts as a window, unless the
    // window's own maximum is: an area smaller than a window tiles nothing.
    for (const auto& [key, ws] : m.shown) {
        if (!m.fits_ws(ws)) continue;
        for (const auto& [w, r] : m.frames_of(ws)) {
            const model::Win& win = m.windows.at(w);
            if (r.w + 0.01 < std::min(model::WINDOW_MIN, win.max_w) ||
                r.h + 0.01 < std::min(model::WINDOW_MIN, win.max_h))
                return ::testing::AssertionFailure() << "window " << w << " tiled at " << text::debug(r)
                                                     << ", smaller than a window";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult step_ok(const Model& before, const Model& after, const Outcome& out) {
    if (auto r = sound(after); !r) return r;
    std::map<WinId, const Op*> last;
    for (const Op& op : out.ops) {
        if (!after.windows.contains(op.win) && !before.windows.contains(op.win))
            return ::testing::AssertionFailure() << model::debug(op) << " names an unmanaged window";
        if (op.has_rect() && !finite(op.rect))
            return ::testing::AssertionFailure() << model::debug(op) << " has no finite frame";
        last[op.win] = &op;
    }
    // The op that counts for a window agrees with where the window is.
    for (const auto& [w, op] : last) {
        const model::Win* win = after.windows.get(w);
        if (!win) continue;
        const bool shown = after.showing(win->ws).has_value();
        if (op->kind == Op::Kind::Tile && (!shown || !after.tile_of(w)))
            return ::testing::AssertionFailure() << model::debug(*op) << " for a window that is not a shown tile";
        if (op->kind == Op::Kind::Park && shown) {
            const auto parked = after.parked_by_overflow(win->ws);
            if (std::find(parked.begin(), parked.end(), w) == parked.end())
                return ::testing::AssertionFailure() << model::debug(*op) << " parks a window of shown workspace "
                                                     << int(win->ws);
        }
    }
    if (out.refused && !(without_texts(after) == without_texts(before)))
        return ::testing::AssertionFailure() << "a refused command changed " << differences(before, after);
    if (out.quiet && !same_places(before, after))
        return ::testing::AssertionFailure() << "a key without ops changed " << differences(before, after);
    return ::testing::AssertionSuccess();
}

void drain(Model& m) {
    m.log.clear();
    m.toasts.clear();
    m.moved.clear();
    m.probes.clear();
}

}  // namespace gen
