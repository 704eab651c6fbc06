/*
 * Keeps Accessibility observers on running applications and turns their notices into engine
 * commands or wake-ups. Process ids arrive on a channel, wait in `retry_` until an attempt
 * succeeds, then move to `book_`. Each pass ends by pumping the run loop, and it is there that the
 * callback fires. Both maps are used without a lock, so they must stay on the one thread that runs
 * the passes.
 */
#include "wm/observers.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "platform/cg.hpp"
#include "sys/ax.hpp"
#include "sys/proc.hpp"

namespace wm {

namespace {

constexpr std::array<std::string_view, 5> OBSERVED_NOTIFICATIONS = {
    "AXWindowCreated", "AXApplicationShown", "AXWindowDeminiaturized", "AXWindowMoved", "AXWindowResized"};

}  // namespace

Observers::Observers(chan::Receiver<Pid> rx) : rx_(std::move(rx)), own_(::getpid()) {}

void Observers::drain() {
    const Instant now = mac::clock::now();
    while (true) {
        auto got = rx_.recv(now - Duration(1));
        auto* pid = std::get_if<Pid>(&got);
        if (!pid) return;
        // The first copy of a pid goes into `retry_`, so a duplicate later in the same queue is
        // skipped here too.
        if (*pid < 1 || *pid == own_ || book_.contains(*pid) || retry_.contains(*pid)) continue;
        retry_.emplace(*pid, Retry{0, now});
    }
}

void Observers::attempts(Instant now) {
    // Iterates a copy, because `attempt` erases and rewrites entries of `retry_`.
    const auto due = retry_;
    for (const auto& [pid, r] : due)
        if (r.next <= now) attempt(pid, r.made, now);
}

void Observers::attempt(Pid pid, std::uint32_t made, Instant now) {
    sys::Ref<AXObserverRef> obs;
    AXError err = AXObserverCreate(pid, on_ax_event, obs.out());
    if (err == kAXErrorSuccess && !obs) err = kAXErrorNoValue;
    if (err == kAXErrorSuccess) {
        sys::Ax app = sys::Ax::app(pid);
        bool any = false;
        for (std::string_view n : OBSERVED_NOTIFICATIONS) {
            err = AXObserverAddNotification(obs.get(), app.get(), sys::cf_string(n).get(), nullptr);
            // One accepted notification is enough to keep the observer. `err` holds only the
            // latest result, so the log line reports the last refusal.
            any = any || err == kAXErrorSuccess;
        }
        if (any) {
            // Fetched before `release()` empties `obs`. The source joins the current thread's
            // loop, which must be the one `pass` pumps.
            CFRunLoopSourceRef src = AXObserverGetRunLoopSource(obs.get());
            sys::Observer o(obs.release(), src);
            if (src) CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
            book_.insert_or_assign(pid, std::move(o));
            retry_.erase(pid);
            return;
        }
    }
    // `made` counts from 0: with a limit of 10, the attempt with `made` 8 books another, and the
    // one with 9 gives up.
    if (made + 1 < OBSERVER_ATTEMPTS) {
        retry_[pid] = Retry{made + 1, now + OBSERVER_RETRY};
        return;
    }
    retry_.erase(pid);
    const std::string name = sys::exe_name(pid).value_or("");
    log(fmt::format("pid {} ({}): no AX observer (AX error {}); polling and the rescan still pick up its windows", pid,
                    name, static_cast<std::int32_t>(err)));
}

void Observers::drop_gone() {
    std::erase_if(book_, [](const auto& e) { return !sys::exe_path(e.first); });
    std::erase_if(retry_, [](const auto& e) { return !sys::exe_path(e.first); });
}

void Observers::pass() {
    drain();
    attempts(mac::clock::now());
    drop_gone();
    // With no source in the mode the run loop returns at once; the sleep keeps the thread from
    // spinning.
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, OBSERVER_PUMP_S, false) == kCFRunLoopRunFinished)
        mac::clock::sleep_for(std::chrono::milliseconds(250));
}

void on_ax_event(AXObserverRef, AXUIElementRef element, CFStringRef notification, void*) {
    if (!element || !notification) return poke();
    const auto name = sys::text(notification);
    if (name != "AXWindowMoved" && name != "AXWindowResized") return poke();
    auto el = sys::Ax::retain(element);
    if (!el) return poke();
    const auto id = el->window_id();
    if (!id) return poke();
    // Taken before the frame is read: a check that looked at the window
    // after this instant saw it no later than this read.
    const Instant at = mac::clock::now();
    const auto pos = el->pos();
    // An incomplete read never reaches the book of own writes; discovery is woken instead.
    if (!pos) return poke();
    const auto size = el->value<CGSize>("AXSize");
    if (!size) return poke();
    const bool full = el->full_screen() == sys::FullScreen::Yes;
    el.reset();
    const bool left = left_button_down();
    const OwnLanded landed = own_write_landed(*id, Rect{pos->x, pos->y, size->width, size->height}, user_drag(*id));
    send(Cmd::WindowMoved{*id, {pos->x, pos->y}, {size->width, size->height}, full, left, at, landed});
}

void observers(chan::Receiver<Pid> rx) {
    set_qos("observers", true);
    Observers o(std::move(rx));
    while (!QUITTING.load(std::memory_order_acquire)) o.pass();
}

}  // namespace wm
