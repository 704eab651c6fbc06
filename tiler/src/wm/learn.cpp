/*
 * Corrects the learned size limits of applications when a window is seen at a size they rule out.
 * A smaller frame lowers the stored minimum for that application and screen, and a larger one
 * clears its cap. The new limits are copied to the model's windows, and if that changes any of
 * them the observed window joins fresh_learned and a re-solve is armed. Frames with non-finite
 * sizes and windows without a bundle key are ignored.
 */
#include <fmt/format.h>

#include <cmath>

#include "core/text.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// A limit is disproved only by more than this. Against a minimum of 500, a width of 496 changes
// nothing and 495 lowers it.
constexpr double NOISE = 4.0;

using text::whole;

}  // namespace

// Each axis is judged alone. With 500x400 stored and 450x398 seen, the width drops to 450, but the
// height is within the noise and stays, giving 450x400.
void Wm::maybe_lower_min(WinId w, const Rect& frame) {
    const auto b = bundle_keys.find(w);
    if (b == bundle_keys.end() || b->second.empty()) return;
    const std::string app = b->second;
    const std::string key = screen_key(w);
    if (!std::isfinite(frame.w) || !std::isfinite(frame.h) || key.empty()) return;
    // A closing or minimising window reports 0 x 0: that says nothing about what it accepts.
    if (!(frame.w > 0 && frame.h > 0)) return;
    const auto [lw, lh] = min_sizes.get(app, key);
    // A stored 0 is no minimum, so there is nothing to lower on that axis.
    const bool lower_w = frame.w + NOISE < lw && lw > 0;
    const bool lower_h = frame.h + NOISE < lh && lh > 0;
    if (!lower_w && !lower_h) return;
    const double nw = lower_w ? std::round(frame.w) : lw;
    const double nh = lower_h ? std::round(frame.h) : lh;
    min_sizes.per_screen_mut(app).insert_or_assign(key, minsize::ScreenMin{nw, nh, wm::today()});
    save_store();
    log(fmt::format("learned minimum for {} on {} lowered: {}x{} -> {}x{} (window {} seen at {}x{})", app, key,
                    whole(lw), whole(lh), whole(nw), whole(nh), w, whole(frame.w), whole(frame.h)));
    // The store is saved either way; a re-solve is armed only if a window in the model really
    // changed.
    if (take_learned_min(ids_on_screen(app, key), nw, nh)) {
        fresh_learned.push_back(w);
        arm_resolve();
    }
}

// Copies a learned minimum to the given windows and tells whether any changed. Unknown ids and
// fixed windows are passed over.
bool Wm::take_learned_min(const std::vector<WinId>& ids, double w, double h) {
    bool changed = false;
    for (WinId id : ids) {
        model::Win* win = model.windows.get(id);
        if (!win || win->fixed) continue;
        double nw = w, nh = h;
        // A window's own minimum is a floor under the learned one: 450 learned with 480 of its own
        // gives 480.
        if (const auto own = own_mins.find(id); own != own_mins.end()) {
            nw = std::fmax(nw, own->second.first);
            nh = std::fmax(nh, own->second.second);
        }
        if (win->min_w == nw && win->min_h == nh) continue;
        // Growth on either axis is recorded, and has to be tested before the old values are
        // overwritten.
        if (nw > win->min_w || nh > win->min_h) model.min_grew.insert(id);
        win->min_w = nw;
        win->min_h = nh;
        // Raises the maximum where needed, so that it never falls below the minimum.
        win->max_w = std::fmax(win->max_w, nw);
        win->max_h = std::fmax(win->max_h, nh);
        changed = true;
    }
    return changed;
}

void Wm::note_observed_frame(WinId w, const Rect& frame) {
    const auto b = bundle_keys.find(w);
    if (b == bundle_keys.end() || b->second.empty()) return;
    if (!std::isfinite(frame.w) || !std::isfinite(frame.h)) return;
    const std::string app = b->second;
    // Keeps the largest size seen on each axis, creating the entry on first sight. It only grows,
    // and is updated even when the application has no cap.
    minsize::Axes& largest = min_sizes.disproved[app];
    if (frame.w > 0) largest.first = std::fmax(largest.first.value_or(frame.w), frame.w);
    if (frame.h > 0) largest.second = std::fmax(largest.second.value_or(frame.h), frame.h);

    const auto cap = min_sizes.max.find(app);
    if (cap == min_sizes.max.end()) return;
    std::vector<std::pair<std::string_view, double>> cleared;
    // With a cap of 800, a width of 804 leaves it and 805 clears it. The old value is noted first
    // for the log.
    if (cap->second.first && frame.w > *cap->second.first + NOISE) {
        cleared.emplace_back("width", *cap->second.first);
        cap->second.first.reset();
    }
    if (cap->second.second && frame.h > *cap->second.second + NOISE) {
        cleared.emplace_back("height", *cap->second.second);
        cap->second.second.reset();
    }
    if (cleared.empty()) return;
    // The iterator is dead after this erase, so the limits are looked up afresh below.
    if (!cap->second.first && !cap->second.second) min_sizes.max.erase(cap);
    save_store();
    for (const auto& [axis, old] : cleared)
        log(fmt::format("cap cleared: {} for {}: {} -> none (window {} seen at {}x{})", axis, app, whole(old), w,
                        whole(frame.w), whole(frame.h)));

    // The remaining caps go to every window of the application that is not fixed, on whichever
    // screen, each held at or above that window's own minimum.
    const auto [cw, ch] = min_sizes.get_max(app);
    bool changed = false;
    for (const auto& [id, key] : bundle_keys) {
        if (key != app) continue;
        model::Win* win = model.windows.get(id);
        if (!win || win->fixed) continue;
        const double mw = std::fmax(cw, win->min_w), mh = std::fmax(ch, win->min_h);
        if (mw == win->max_w && mh == win->max_h) continue;
        win->max_w = mw;
        win->max_h = mh;
        changed = true;
    }
    if (changed) {
        fresh_learned.push_back(w);
        arm_resolve();
    }
}

}  // namespace wm
