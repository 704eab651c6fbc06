/*
 * Gathers a burst of sleep, lock and display events into one frozen window, then lays everything
 * out once at its end. Each event updates the Freeze record, from which the deadline for the
 * reconcile is computed. The event that opens the window also stores its reason in model.frozen
 * and cuts drags. The reconcile takes both the record and the reason, resetting them, and turns
 * the newest display list into a single batch of ops.
 */
#include <algorithm>

#include <fmt/format.h>

#include "core/order.hpp"
#include "sys/cg.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// Fractions are cut toward zero, so 1999.9 ms gives 1999.
std::uint64_t ms(Duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string describe(const std::vector<Screen>& list) {
    std::string out;
    for (const Screen& s : list) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} [{}] {:.0f}x{:.0f} at {:.0f},{:.0f}", s.name, s.key, s.frame.w, s.frame.h, s.frame.x,
                           s.frame.y);
    }
    return out;
}

}  // namespace

// Returns true just for the event that opens the window; later ones extend it. Sleep, display
// sleep and lock are separate flags, so waking to a lock screen clears one and leaves the freeze
// held by the other.
bool Freeze::event(SystemEventKind kind, Instant now) {
    using K = SystemEventKind;
    if (kind == K::UserInput) {
        // Input matters only while something counts as off. It never opens a window and, with all
        // three flags clear, does not push the deadline back either.
        if (!asleep && !displays_asleep && !locked) return false;
        // A wake or unlock event may not have come, so input clears all three flags at once.
        // was_off stays set, which keeps the FREEZE_MAX cap lifted for this window.
        asleep = displays_asleep = locked = false;
        quiet_since = last = now;
        ++events;
        return false;
    }
    const bool opened = !first;
    if (opened) first = now;
    last = now;
    ++events;
    switch (kind) {
        case K::WillSleep: asleep = was_off = true; break;
        case K::Woke:
            asleep = false;
            quiet_since = now;
            break;
        case K::DisplaysSlept: displays_asleep = was_off = true; break;
        case K::DisplaysWoke:
            displays_asleep = false;
            quiet_since = now;
            break;
        case K::Locked: locked = was_off = true; break;
        case K::Unlocked:
            locked = false;
            quiet_since = now;
            break;
        default: break;
    }
    return opened;
}

// None while no window is open or the Mac is still off. With a settle of 500 ms and a grace of 2
// s, a wake at 10.0 s followed by a display change at 10.3 s gives the later of 10.8 and 12.0, so
// 12.0 s.
std::optional<Instant> Freeze::deadline(Duration settle, Duration grace) const {
    if (!first || !last || asleep || displays_asleep || locked) return std::nullopt;
    Instant d = *last + settle;
    if (quiet_since) d = std::max(d, *quiet_since + grace);
    // Without the cap, a steady stream of display changes would move the deadline on forever. A
    // window that saw sleep or lock is exempt, as it may rightly last for hours.
    if (!was_off) d = std::min(d, *first + FREEZE_MAX);
    return d;
}

void Wm::system_event(SystemEventKind kind, std::string_view text) {
    const bool opened = freeze.event(kind, mac::clock::now());
    if (opened) {
        if (!model.frozen) {
            model.frozen = std::string(text);
            model.log.push_back(
                fmt::format("frozen ({}): no window is gone, adopted or flowed until the reconcile", text));
        }
        log(fmt::format("frozen: {}; nothing is gone, adopted or flowed until one reconcile ({} ms quiet, {} ms "
                        "after a wake or unlock)",
                        text, ms(display_settle), ms(wake_grace)));
    } else {
        log(fmt::format("debug frozen: {} (grouped into the same frozen window)", text));
    }
    // A drag begun once the freeze opened goes on through its display
    // changes, but not through the Mac going away.
    using K = SystemEventKind;
    if (opened || kind == K::WillSleep || kind == K::DisplaysSlept || kind == K::Locked) cut_drags(text);
}

void Wm::system_event_arm(const Cmd::SystemEvent& c) {
    if (c.kind != SystemEventKind::UserInput) {
        system_event(c.kind, event_text(c.kind));
        // Read back from the flags rather than from the event's kind: a wake with the lock still
        // on must leave this true.
        WAKE_ON_INPUT.store(freeze.asleep || freeze.displays_asleep || freeze.locked, std::memory_order_release);
        return;
    }
    if (freeze.asleep || freeze.displays_asleep || freeze.locked) {
        log("frozen as asleep or locked, but the user is typing or clicking: treating the Mac as awake and unlocked");
        // Goes to the record directly, not through system_event, so the user's own input cuts no
        // drag.
        freeze.event(SystemEventKind::UserInput, mac::clock::now());
    }
    WAKE_ON_INPUT.store(false, std::memory_order_release);
}

void Wm::displays_changed(const Cmd::DisplaysChanged& c) {
    // An empty list is ignored, so last_screens keeps the last usable one for the reconcile.
    if (c.screens.empty()) return;
    const bool changed = !last_screens || *last_screens != c.screens;
    last_screens = c.screens;
    if (!freeze.first) {
        // With no freeze open, a list the model deems the same arrangement is applied at once,
        // without freezing anything.
        if (model.same_arrangement(c.screens)) {
            std::vector<Op> ops = model.set_screens(c.screens);
            if (!ops.empty()) {
                perf_begin("screen_change", mac::clock::now());
                perf_model();
                run(std::move(ops));
                perf_commit();
            }
            return;
        }
    } else if (!changed) {
        // A repeat of the same list inside the window must not count as an event, or it would
        // postpone the deadline.
        return;
    }
    log(fmt::format("display change seen: {}", describe(c.screens)));
    system_event(SystemEventKind::ScreensChanged, "the set of displays or their frames changed");
}

void Wm::reconcile() {
    const Instant now = mac::clock::now();
    // Reset before any work, so the next system event opens a new window with its own start and
    // count.
    const Freeze old = std::exchange(freeze, Freeze{});
    const std::uint64_t lasted = old.first ? ms(now - *old.first) : 0;
    if (lasted >= ms(FREEZE_MAX))
        log(fmt::format("frozen for {} ms: reconciling now (display changes are capped at FREEZE_MAX_MS {} ms; sleep "
                        "and lock end on wake, unlock or user input)",
                        lasted, ms(FREEZE_MAX)));
    label = "displays changed";
    resolve_passes = 0;
    drop_system_frames();
    if (drag_cut && !left_button_down()) drag_cut->held = false;
    perf_begin("display_change", now);
    const std::vector<Screen> screens = last_screens.value_or(model.screens);
    // An unreadable list tells nothing about who is gone: everyone unseen is kept.
    const std::vector<sys::WindowPid> present = sys::cg_window_ids_all();
    // Noted before the removals below, which take windows out of the model; whichever of these are
    // missing afterwards are forgotten here too.
    std::vector<WinId> held;
    for (const auto& [w, since] : model.unseen)
        if (model.windows.contains(w)) held.push_back(w);

    std::vector<Op> ops;
    if (const std::optional<std::string> reason = std::exchange(model.frozen, std::nullopt)) {
        ops = model.set_screens(screens);
        // No ops from set_screens does not mean the windows stand right, as the system may have
        // moved them meanwhile. Each shown workspace is then settled anew and its floats clamped.
        if (ops.empty())
            for (const auto& [key, ws] : model.shown) {
                std::vector<Op> settle = model.settle_with(ws, std::nullopt, model::SettleMode::Flow);
                ops.insert(ops.end(), settle.begin(), settle.end());
                for (WinId f : model.floats_on(ws)) ops.push_back(Op::Clamp(f));
            }
        const std::vector<WinId> parked_now = model.parked_ids();
        for (WinId p : parked_now)
            if (std::none_of(ops.begin(), ops.end(),
                             [&](const Op& o) { return o.kind == Op::Kind::Park && o.win == p; }))
                ops.push_back(Op::Park(p));
        std::size_t gone = 0;
        if (!present.empty()) {
            // The ids are copied first because the loop erases from model.unseen.
            std::vector<WinId> unseen_ids;
            for (const auto& [w, since] : model.unseen) unseen_ids.push_back(w);
            for (WinId w : unseen_ids) {
                const bool listed = std::any_of(present.begin(), present.end(),
                                                [&](const auto& p) { return p.first == w; });
                if (listed) continue;
                model.unseen.erase(w);
                std::vector<Op> rm = model.remove(w);
                ops.insert(ops.end(), rm.begin(), rm.end());
                ++gone;
            }
        }
        // Comes after the removals, so the focus is worked out without the windows that are gone.
        std::vector<Op> focus = model.apply_frozen_focus();
        ops.insert(ops.end(), focus.begin(), focus.end());
        const std::string left =
            model.unseen.empty()
                ? std::string()
                : fmt::format(", {} not back on screen yet (kept in their slots)", model.unseen.size());
        model.log.push_back(fmt::format("reconcile after {}: {} visible workspace(s) laid out, {} window(s) "
                                        "re-parked, {} gone{}",
                                        *reason, model.shown.size(), parked_now.size(), gone, left));
        ops = order::visible_first(std::move(ops));
    }
    for (WinId w : held)
        if (!model.windows.contains(w)) forget_window(w);
    log(fmt::format("display change: one reconcile after {} event(s) over {} ms", old.events, lasted));
    park_warned = false;
    perf_model();
    run(std::move(ops));
    perf_commit();
    settle_until = now + display_settle;
}

}  // namespace wm
