// The main thread's heartbeat, ten times a second: first the wait for the
// Accessibility permission, then every periodic duty of the user interface.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "intent.hpp"
#include "platform/libsystem.hpp"
#include "sys/exit.hpp"
#include "sys/proc.hpp"
#include "wm/after.hpp"
#include "wm/files.hpp"
#include "wm/perf_mode.hpp"
#include "wm/wm.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
using mac::clock::Duration;
using mac::clock::Instant;

constexpr Duration PERMISSION_WAIT = 300s;
constexpr Duration SCREEN_POLL = 1s;

thread_local std::optional<Instant> START;
thread_local std::optional<Instant> LAST_SCREEN;

Duration since(Instant now, Instant then) { return now > then ? now - then : Duration::zero(); }

void poll_screens(Instant now) {
    if (LAST_SCREEN && !(now > *LAST_SCREEN && now - *LAST_SCREEN > SCREEN_POLL)) return;
    LAST_SCREEN = now;
    std::vector<model::Screen> list = screens();
    if (list.empty()) return;
    intent::set_screen(list.front().frame, list.front().visible);
    // Sent on every poll: the engine knows what it has and acts only on a change.
    (void)wm::send(wm::Cmd::DisplaysChanged{std::move(list)});
}

}  // namespace

Instant T0() {
    if (!START) START = mac::clock::now();
    return *START;
}

void tick(CFRunLoopTimerRef /*timer*/, void* /*info*/) {
    if (pthread_main_np() != 1) return;

    // Before the permission wait, so that a signal also ends a process still waiting.
    if (const std::uint32_t sig = SIGNAL.exchange(0, std::memory_order_acq_rel); sig != 0) {
        wm::log(fmt::format("signal {}", sig));
        request_quit("signal (SIGTERM/SIGINT/SIGHUP)");
        return;
    }

    if (!wm::QUITTING.load(std::memory_order_acquire)) {
        if (const auto lost = wm::keep_run_lock()) {
            wm::tell(*lost);
            request_quit(LOCK_TAKEN);
            return;
        }
    }

    if (!APP_STARTED.load(std::memory_order_acquire)) {
        const Instant t0 = T0();
        const Duration waited = since(mac::clock::now(), t0);
        if (sys::ax_trusted(false)) {
            start();
            return;
        }
        if (waited > PERMISSION_WAIT) {
            wm::log("Accessibility not granted within 300 s; quitting (nothing was moved)");
            sys::exit_process(1);
        }
        return;
    }

    mirror_status();
    ui_drain(surround());
    const Instant now = mac::clock::now();
    help::retire(now);
    outline::check(now);
    poll_screens(now);
}

}  // namespace app
