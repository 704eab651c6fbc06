/*
 * Handles what the event tap delivers: tap_cb collects the handlers from their slots, and tap_with
 * dispatches the event, times that and decides whether it goes on. Key and scroll handlers can
 * swallow an event; mouse and flags handlers only watch. An empty slot becomes a null handler, and
 * its events pass through. EVENT_TAP has to hold the tap's port for dispatch to switch it back on.
 */
#include "sys/tap.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "base/perf.hpp"
#include "platform/cg.hpp"
#include "platform/clock.hpp"

namespace sys {

once::Slot<KeyHandler> KEY_HANDLER;
once::Slot<ScrollHandler> SCROLL_HANDLER;
once::Slot<MouseHandler> MOUSE_HANDLER;
once::Slot<FlagsHandler> FLAGS_HANDLER;
std::atomic<CFMachPortRef> EVENT_TAP{nullptr};

namespace {

template <class F>
F slot(const once::Slot<F>& s) {
    const F* f = s.get();
    return f ? *f : nullptr;
}

std::uint32_t micros(mac::clock::Duration d) {
    if (d.count() < 0) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    // Clamped because a plain cast would wrap: a stall of over 71 minutes would show as a short
    // one.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(us, std::numeric_limits<std::uint32_t>::max()));
}

void record(CGEventType type, std::uint32_t us) {
    perf::TapStats& t = perf::tap();
    if (type == kCGEventScrollWheel) {
        t.scroll_n.fetch_add(1, std::memory_order_relaxed);
        t.scroll_sum_us.fetch_add(us, std::memory_order_relaxed);
        std::uint32_t max = t.scroll_max_us.load(std::memory_order_relaxed);
        // A failed exchange loads the current maximum into max, so the loop ends once another
        // thread has stored at least as much: with us at 900, a 400 replaced by 950 stops it.
        while (us > max && !t.scroll_max_us.compare_exchange_weak(max, us, std::memory_order_relaxed)) {
        }
        return;
    }
    {
        std::lock_guard lk(t.latencies_m);
        // While the list is full new samples are dropped, which bounds its memory.
        if (t.latencies_us.size() < TAP_LATENCY_CAP) t.latencies_us.push_back(us);
    }
    if (us < TAP_SLOW_US) return;
    std::lock_guard lk(t.slow_m);
    if (t.slow.size() < TAP_SLOW_CAP) t.slow.emplace_back(us, type);
}

// True: swallow.
bool dispatch(const Handlers& h, CGEventType type, CGEventRef event) {
    switch (type) {
        case kCGEventTapDisabledByTimeout:
        case kCGEventTapDisabledByUserInput:
            // macOS switched the tap off for a slow call or some user input:
            // without it every key of ours would reach the applications.
            if (CFMachPortRef tap = EVENT_TAP.load()) {
                CGEventTapEnable(tap, true);
                perf::tap().reenabled.fetch_add(1);
            }
            return false;
        case kCGEventLeftMouseDown:
        case kCGEventLeftMouseUp:
        case kCGEventRightMouseDown:
        case kCGEventOtherMouseDown:
            if (event && h.mouse) {
                const CGPoint at = CGEventGetLocation(event);
                // The left button's events are numbered 1 and 2 and right down is 3, so the
                // comparison is true for the left button alone.
                h.mouse(at.x, at.y, CGEventGetFlags(event), type < kCGEventRightMouseDown,
                        type == kCGEventLeftMouseUp);
            }
            return false;
        case kCGEventKeyDown:
            if (!event || !h.key) return false;
            return h.key(static_cast<std::uint16_t>(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode)),
                         CGEventGetFlags(event),
                         CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat) != 0);
        case kCGEventFlagsChanged:
            if (event && h.flags) h.flags(CGEventGetFlags(event));
            return false;
        case kCGEventScrollWheel: {
            if (!event || !h.scroll) return false;
            std::int64_t delta = CGEventGetIntegerValueField(event, kCGScrollWheelEventPointDeltaAxis1);
            // When the point delta is 0 the line delta stands in; the units differ, and the
            // handler is not told which it got.
            if (delta == 0) delta = CGEventGetIntegerValueField(event, kCGScrollWheelEventDeltaAxis1);
            return h.scroll(static_cast<double>(delta), CGEventGetFlags(event));
        }
        default:
            return false;
    }
}

}  // namespace

CGEventRef tap_with(const Handlers& h, CGEventType type, CGEventRef event) {
    const auto start = mac::clock::now();
    const bool swallow = dispatch(h, type, event);
    record(type, micros(mac::clock::now() - start));
    // A null return is how an active tap tells the system to delete the event.
    return swallow ? nullptr : event;
}

CGEventRef tap_cb(CGEventTapProxy, CGEventType type, CGEventRef event, void*) {
    return tap_with({slot(KEY_HANDLER), slot(SCROLL_HANDLER), slot(MOUSE_HANDLER), slot(FLAGS_HANDLER)}, type, event);
}

}  // namespace sys
