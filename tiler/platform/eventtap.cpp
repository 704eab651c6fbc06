// The event tap, display reconfiguration callbacks and display UUIDs.

#include "platform/eventtap.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/delivery.hpp"
#include "platform/desktop.hpp"
#include "platform/objects.hpp"
#include "platform/sim_ui.hpp"
#include "platform/ui_internal.hpp"

namespace cf = mac::cf;
using mac::clock::Duration;

namespace mac::cg {

// Plain data, so one event can be copied into the queue of each tap. The Event object the callback
// sees is made only on delivery.
struct Pending {
    CGEventType type;
    CGPoint location;
    CGEventFlags flags;
    std::vector<std::pair<std::uint32_t, std::int64_t>> fields;
};

// What the tap's source and the simulation share.
struct TapCore {
    TapCore(CGEventTapCallBack cb, void* user, CGEventMask mask) : callback(cb), user(user), mask(mask) {}
    // The callback, its argument and the mask never change after construction and can be read
    // without the lock.
    const CGEventTapCallBack callback;
    void* const user;
    const CGEventMask mask;
    // Guards enabled, queue and signals.
    std::mutex m;
    bool enabled = false;
    std::deque<Pending> queue;
    sim::detail::Deliveries delivered;
    std::shared_ptr<cf::SignalCore> signals;  // of the source, once made
};

// The port and the run loop source share ownership of the core. The simulation keeps only weak
// pointers, so a tap stops receiving events once its owners are gone.
struct MachPort : cf::Object {
    explicit MachPort(std::shared_ptr<TapCore> core) : Object(cf::kMachPortTypeID), core(std::move(core)) {}
    const std::shared_ptr<TapCore> core;
};

struct Uuid : cf::Object {
    explicit Uuid(std::string text) : Object(cf::kUuidTypeID), text(std::move(text)) {}
    const std::string text;
};

namespace {

// Holds the settings that make calls fail, the registered taps and callbacks, and the logs. They
// sit in one struct so that reset_tap can replace them with a single assignment.
struct TapState {
    sim::TapRefusal refusal = sim::TapRefusal::None;
    bool fail_source = false;
    Duration timeout = std::chrono::seconds(1);
    std::vector<std::weak_ptr<TapCore>> taps;
    std::vector<sim::TapResult> results;
    CGEventMask last_mask = 0;
    bool refuse_reconfig = false;
    std::vector<std::pair<CGDisplayReconfigurationCallBack, void*>> reconfig_callbacks;
    std::vector<sim::Reconfig> reconfigs;
    std::optional<CGPoint> clicked;  // a left press that passed, not followed by a drag yet
};
// The code here takes this mutex and a core's mutex one after the other, not nested, and runs
// callbacks with neither held. Keep it so, or a lock order has to be settled.
std::mutex tap_m;
TapState tap_state;  // under tap_m

// Notices tell a tap that it was turned off, so deliver hands them over even while the tap is
// disabled and exempts them from the timeout.
bool is_notice(CGEventType t) { return t == kCGEventTapDisabledByTimeout || t == kCGEventTapDisabledByUserInput; }

// A left click that no tap swallowed reaches what is under it, as on a Mac: a
// panel of this process that takes clicks keeps it; an application's window
// comes to the front focused, and its application with it. A press that
// begins a drag is left to the drag.
void click_reaches(CGEventType type, CGPoint at) {
    {
        // The lock covers only the record of the press and is released before panels, windows and
        // focus are touched.
        std::lock_guard g(tap_m);
        std::optional<CGPoint>& clicked = tap_state.clicked;
        if (type == kCGEventLeftMouseDown) clicked = at;
        if (type == kCGEventLeftMouseDragged) clicked.reset();
        if (type != kCGEventLeftMouseUp) return;
        // The release must hit exactly the point of the press: down at (10, 10) and up at (10, 11)
        // is no click. The record is cleared either way, so one press leads to at most one focus.
        const bool same = clicked && clicked->x == at.x && clicked->y == at.y;
        clicked.reset();
        if (!same) return;
    }
    for (const auto& p : sim::panels())
        if (p.visible && !p.ignores_mouse && p.alpha > 0 && sim::detail::contains(p.bounds, at)) return;
    if (const auto hit = sim::detail::window_at(at)) sim::focus(hit->first, hit->second);
}

// Hands the queued events to the callback on the calling thread.
bool deliver(const std::shared_ptr<TapCore>& core) {
    // Becomes true as soon as one event is taken off the queue, even if the tap is disabled and
    // its callback doesn't run.
    bool any = false;
    for (;;) {
        Pending p;
        bool enabled;
        {
            // The lock ends before the callback runs. A callback may call CGEventTapEnable on its
            // own tap, which takes this same non-recursive mutex. The enabled flag is read
            // together with the event it applies to.
            std::lock_guard g(core->m);
            if (core->queue.empty()) return any;
            p = std::move(core->queue.front());
            core->queue.pop_front();
            enabled = core->enabled;
        }
        any = true;
        // These values stand for an event the callback did not see, which is what gets logged when
        // the tap is disabled.
        sim::TapResult r{p.type, false, true, {}};
        if (enabled || is_notice(p.type)) {
            auto* ev = cf::make<Event>(p.location);
            ev->type = p.type;
            ev->flags = p.flags;
            ev->fields = std::move(p.fields);
            const auto t0 = clock::now();
            // The callback only borrows the event; this function releases it below. Of the result,
            // only null or not null matters: null swallows the event.
            CGEventRef back = core->callback(nullptr, p.type, ev, core->user);
            r.took = clock::now() - t0;
            r.seen = true;
            r.passed = back != nullptr;
            if (r.passed) click_reaches(p.type, p.location);
            CFRelease(ev);
            Duration limit;
            {
                std::lock_guard g(tap_m);
                limit = tap_state.timeout;
            }
            // With the default of one second, a callback that takes 1.2 seconds turns its tap off.
            // The notice goes to the front of the queue, so the callback hears of it before the
            // events already waiting. If it enables the tap again, those are delivered; if not,
            // they are drained unseen.
            if (!is_notice(p.type) && r.took > limit) {
                std::lock_guard g(core->m);
                core->enabled = false;
                core->queue.push_front(Pending{kCGEventTapDisabledByTimeout, p.location, 0, {}});
                // The notice is an extra queue entry and must be counted, because finished() runs
                // once for each entry taken off.
                core->delivered.queued();
            }
        }
        {
            std::lock_guard g(tap_m);
            sim::detail::append_log(tap_state.results, r);
        }
        // Comes after the result is logged, so an event counted as finished already has its entry
        // in the results.
        core->delivered.finished();
    }
}

// Ties a tap's queue to a run loop: pending reports waiting events and perform drains them through
// deliver. Its shared pointer keeps the core alive even after the port is released.
struct TapSource final : cf::RunLoopSource {
    explicit TapSource(std::shared_ptr<TapCore> core) : core(std::move(core)) {}
    bool pending() const override {
        std::lock_guard g(core->m);
        return !core->queue.empty();
    }
    bool perform() override { return deliver(core); }
    const std::shared_ptr<TapCore> core;
};

// Returns strong pointers, so callers can lock each core after tap_m is released without the core
// vanishing. Expired entries are pruned on the way, and lock() still guards against a core that
// dies right after the pruning.
std::vector<std::shared_ptr<TapCore>> live_taps() {
    std::lock_guard g(tap_m);
    std::vector<std::shared_ptr<TapCore>> out;
    std::erase_if(tap_state.taps, [](auto& w) { return w.expired(); });
    for (auto& w : tap_state.taps)
        if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
}

// An event from the user: to every tap that asks for its type. On the main
// thread it is delivered at once, as far as the tap's source is on a loop.
// One no tap asks for reaches what is under it at once.
void post(Pending p, bool notice_only = false) {
    bool tapped = false;
    for (const auto& core : live_taps()) {
        std::shared_ptr<cf::SignalCore> signals;
        {
            std::lock_guard g(core->m);
            // A notice skips the mask test: its type is not an event a tap can ask for, and the
            // short circuit keeps it out of CGEventMaskBit.
            if (!notice_only && !(core->mask & CGEventMaskBit(p.type))) continue;
            tapped = true;
            core->queue.push_back(p);
            core->delivered.queued();
            signals = core->signals;
        }
        // Without a source there is nothing to wake, so the event stays queued until one is made
        // and run.
        if (!signals) continue;
        bool on_loop;
        {
            std::lock_guard g(signals->m);
            on_loop = !signals->loops.empty();
        }
        // Delivery at once means the callback has run and its result is logged when post returns.
        // In other cases the signalled loop drains the queue later.
        if (pthread_main_np() && on_loop) deliver(core);
        else signals->signal();
    }
    if (!tapped && !notice_only) click_reaches(p.type, p.location);
}

const TapCore& core_of(CFMachPortRef tap, const char* call) {
    return *cf::as<MachPort>(tap, cf::kMachPortTypeID, call).core;
}

}  // namespace

}  // namespace mac::cg

using mac::cg::tap_m;
using mac::cg::tap_state;

CFTypeID CFMachPortGetTypeID() { return cf::kMachPortTypeID; }

// A null port means no callback, no trust or a configured refusal. The Scroll refusal hits only
// taps whose mask includes scroll events; others are still created.
CFMachPortRef CGEventTapCreate(CGEventTapLocation, CGEventTapPlacement, CGEventTapOptions,
                               CGEventMask events_of_interest, CGEventTapCallBack callback, void* user_info) {
    if (!callback) return nullptr;
    if (!mac::sim::detail::trust_check(false)) return nullptr;
    std::lock_guard g(tap_m);
    using mac::sim::TapRefusal;
    if (tap_state.refusal == TapRefusal::All) return nullptr;
    if (tap_state.refusal == TapRefusal::Scroll && (events_of_interest & CGEventMaskBit(kCGEventScrollWheel)))
        return nullptr;
    auto core = std::make_shared<mac::cg::TapCore>(callback, user_info, events_of_interest);
    // Set without the core's lock, since no other thread can reach the core before it joins the
    // list of taps.
    core->enabled = true;
    tap_state.taps.push_back(core);
    tap_state.last_mask = events_of_interest;
    return cf::make<mac::cg::MachPort>(std::move(core));
}

void CGEventTapEnable(CFMachPortRef tap, bool enable) {
    // The core was created non-const and core_of merely adds const, so casting it away to lock and
    // write is well defined.
    auto& core = const_cast<mac::cg::TapCore&>(mac::cg::core_of(tap, "CGEventTapEnable"));
    std::lock_guard g(core.m);
    // The flag is read at delivery, so it also decides the fate of events queued before this call.
    core.enabled = enable;
}

bool CGEventTapIsEnabled(CFMachPortRef tap) {
    auto& core = const_cast<mac::cg::TapCore&>(mac::cg::core_of(tap, "CGEventTapIsEnabled"));
    std::lock_guard g(core.m);
    return core.enabled;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
    const auto& mp = cf::as<mac::cg::MachPort>(port, cf::kMachPortTypeID, "CFMachPortCreateRunLoopSource");
    {
        std::lock_guard g(tap_m);
        if (tap_state.fail_source) return nullptr;
    }
    auto* src = cf::make<mac::cg::TapSource>(mp.core);
    // The signals are published under the core's lock because post reads them under it, possibly
    // on another thread.
    std::lock_guard g(mp.core->m);
    mp.core->signals = src->signals;
    return src;
}

CGEventType CGEventGetType(CGEventRef event) {
    return cf::as<mac::cg::Event>(event, cf::kEventTypeID, "CGEventGetType").type;
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
    return cf::as<mac::cg::Event>(event, cf::kEventTypeID, "CGEventGetFlags").flags;
}

std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
    for (const auto& [f, v] : cf::as<mac::cg::Event>(event, cf::kEventTypeID, "CGEventGetIntegerValueField").fields)
        if (f == field) return v;
    // A field the event doesn't carry reads as zero, such as the key code of a scroll event.
    return 0;
}

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info) {
    if (!callback) return kCGErrorIllegalArgument;
    std::lock_guard g(tap_m);
    if (tap_state.refuse_reconfig) return kCGErrorFailure;
    // The same pair registered twice is stored and called twice; each removal takes off one.
    tap_state.reconfig_callbacks.emplace_back(callback, user_info);
    return kCGErrorSuccess;
}

CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info) {
    std::lock_guard g(tap_m);
    auto& v = tap_state.reconfig_callbacks;
    // Both the function and its argument must match for a removal.
    auto it = std::find(v.begin(), v.end(), std::make_pair(callback, user_info));
    if (it == v.end()) return kCGErrorIllegalArgument;
    v.erase(it);
    return kCGErrorSuccess;
}

CFTypeID CFUUIDGetTypeID() { return cf::kUuidTypeID; }

// Null for an unknown display and for one without a UUID. The caller owns the result.
CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display) {
    for (const auto& d : mac::sim::detail::displays())
        if (d.id == display && !d.uuid.empty()) return cf::make<mac::cg::Uuid>(d.uuid);
    return nullptr;
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
    return cf::copy_string(cf::as<mac::cg::Uuid>(uuid, cf::kUuidTypeID, "CFUUIDCreateString").text);
}

namespace mac::ui {

// Works out one set of flags per changed display, removed displays first, then the rest in their
// new order. A display that did not change gets no call.
void displays_changed(const std::vector<sim::Display>& before, const std::vector<sim::Display>& after) {
    auto find = [](const std::vector<sim::Display>& v, CGDirectDisplayID id) {
        return std::find_if(v.begin(), v.end(), [&](const sim::Display& d) { return d.id == id; });
    };
    auto same = [](CGRect a, CGRect b) {
        return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
               a.size.height == b.size.height;
    };
    std::vector<sim::Reconfig> ends;
    for (const auto& d : before)
        if (find(after, d.id) == after.end()) ends.push_back({d.id, kCGDisplayRemoveFlag});
    for (const auto& d : after) {
        auto old = find(before, d.id);
        if (old == before.end()) {
            ends.push_back({d.id, kCGDisplayAddFlag});
        } else {
            CGDisplayChangeSummaryFlags f = 0;
            // The whole rectangle is compared, so a resize counts as a move too: going from 1440
            // to 1920 wide at the same origin sets both this flag and the mode flag.
            if (!same(old->frame, d.frame)) f |= kCGDisplayMovedFlag;
            if (old->frame.size.width != d.frame.size.width || old->frame.size.height != d.frame.size.height)
                f |= kCGDisplaySetModeFlag;
            // The first display in the list is the main one. Only a display that was there before
            // can get this flag; a new one in first place carries just the add flag.
            if (!before.empty() && !after.empty() && before.front().id != after.front().id &&
                after.front().id == d.id)
                f |= kCGDisplaySetMainFlag;
            if (f) ends.push_back({d.id, f});
        }
    }
    if (ends.empty()) return;
    std::vector<sim::Reconfig> calls;
    // All begin calls precede all end calls. If display 2 is removed and display 1 moves, the
    // order is begin 2, begin 1, remove 2, moved 1.
    for (const auto& e : ends) calls.push_back({e.display, kCGDisplayBeginConfigurationFlag});
    calls.insert(calls.end(), ends.begin(), ends.end());
    on_main([calls] {
        for (const auto& c : calls) {
            std::vector<std::pair<CGDisplayReconfigurationCallBack, void*>> cbs;
            {
                // The callbacks are copied and then run without the lock, so one may register or
                // remove callbacks itself. Such a change takes effect from the next call in the
                // list. Calls are logged even when no callback is registered.
                std::lock_guard g(cg::tap_m);
                cg::tap_state.reconfigs.push_back(c);
                cbs = cg::tap_state.reconfig_callbacks;
            }
            for (auto& [cb, user] : cbs) cb(c.display, c.flags, user);
        }
    });
}

void reset_tap() {
    std::lock_guard g(cg::tap_m);
    // This also empties the list of taps, so a port created earlier still exists but no longer
    // receives posted events.
    cg::tap_state = cg::TapState{};
}

}  // namespace mac::ui

namespace mac::sim {

namespace {
// The transaction closes on return, before the caller posts the event, because delivery can open
// transactions of its own.
CGPoint pointer_now() {
    detail::Txn t(detail::Txn::Access::Read);
    return t.d.pointer;
}
// The pointer moves, and the left button follows the event.
void press(CGEventType type, CGPoint at) {
    detail::Txn t;
    t.d.pointer = at;
    if (type == kCGEventLeftMouseDown) t.d.button = true;
    if (type == kCGEventLeftMouseUp) t.d.button = false;
}
}  // namespace

void refuse_tap(TapRefusal r) {
    std::lock_guard g(cg::tap_m);
    cg::tap_state.refusal = r;
}

void fail_tap_source(bool fail) {
    std::lock_guard g(cg::tap_m);
    cg::tap_state.fail_source = fail;
}

void set_tap_timeout(Duration d) {
    std::lock_guard g(cg::tap_m);
    cg::tap_state.timeout = d;
}

void disable_tap_by_user_input() {
    for (const auto& core : cg::live_taps()) {
        std::lock_guard g(core->m);
        // The taps are turned off before the notice is posted, so a callback that checks its tap
        // finds it disabled.
        core->enabled = false;
    }
    cg::post(cg::Pending{kCGEventTapDisabledByUserInput, pointer_now(), 0, {}}, true);
}

void key_down(std::uint16_t key_code, CGEventFlags flags, bool autorepeat) {
    cg::post({kCGEventKeyDown, pointer_now(), flags, {{kCGKeyboardEventKeycode, key_code}, {kCGKeyboardEventAutorepeat, autorepeat ? 1 : 0}}});
}

void flags_changed(CGEventFlags flags) { cg::post({kCGEventFlagsChanged, pointer_now(), flags, {}}); }

void scroll(std::int64_t point_delta, std::int64_t line_delta, CGEventFlags flags) {
    cg::post({kCGEventScrollWheel, pointer_now(), flags,
              {{kCGScrollWheelEventPointDeltaAxis1, point_delta}, {kCGScrollWheelEventDeltaAxis1, line_delta}}});
}

void mouse(CGEventType type, CGPoint at, CGEventFlags flags) {
    // The pointer and button change first, so a callback that reads them sees the state that
    // belongs to the event.
    press(type, at);
    cg::post({type, at, flags, {}});
}

void drag(CGPoint from, CGPoint to, int steps) {
    mouse(kCGEventLeftMouseDown, from);
    // Four steps from x 0 to x 100 give drags at 25, 50 and 75, then the release at 100. With one
    // step or fewer the loop doesn't run and only the press and the release are sent.
    for (int i = 1; i < steps; ++i) {
        const double f = static_cast<double>(i) / steps;
        mouse(kCGEventLeftMouseDragged, CGPointMake(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f));
    }
    mouse(kCGEventLeftMouseUp, to);
}

std::vector<TapResult> tap_results() {
    std::lock_guard g(cg::tap_m);
    return cg::tap_state.results;
}

// True if at least one live tap is enabled, and false when there are none.
bool tap_enabled() {
    for (const auto& core : cg::live_taps()) {
        std::lock_guard g(core->m);
        if (core->enabled) return true;
    }
    return false;
}

CGEventMask tap_mask() {
    std::lock_guard g(cg::tap_m);
    // The mask of the tap created last, even if that tap is gone. Refused taps don't change it.
    return cg::tap_state.last_mask;
}

std::vector<Reconfig> reconfigs() {
    std::lock_guard g(cg::tap_m);
    return cg::tap_state.reconfigs;
}

void refuse_reconfig_callbacks(bool refuse) {
    std::lock_guard g(cg::tap_m);
    // Affects new registrations only; callbacks already registered keep being called.
    cg::tap_state.refuse_reconfig = refuse;
}

}  // namespace mac::sim
