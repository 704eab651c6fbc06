// The main thread's heartbeat, ten times a second: first the wait for the
// Accessibility permission, then every periodic duty of the user interface.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/pending_start.hpp"
#include "app/ui.hpp"
#include "intent.hpp"
#include "platform/libsystem.hpp"
#include "sys/proc.hpp"
#include "wm/after.hpp"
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

// Titles are set only when what they show changed: the engine publishes the
// same values after every step.
void refresh_status(Ui& ui) {
    std::string title;
    {
        std::lock_guard lock(wm::STATUS_TITLE.m);
        title = wm::STATUS_TITLE.value;
    }
    if (title.empty())
        title = fmt::format("V{}", static_cast<unsigned>(wm::CURRENT_WORKSPACE.load(std::memory_order_acquire)));
    const bool paused = wm::PAUSED.load(std::memory_order_acquire);
    std::vector<std::string> lines;
    {
        std::lock_guard lock(wm::STATUS_LINES.m);
        lines = wm::STATUS_LINES.value;
    }

    if (title != ui.shown_title || paused != ui.shown_paused || lines != ui.shown_lines) {
        ui.status_item->setTitle(paused ? title + " paused" : title);
        ui.pause_item->setTitle(paused ? "Resume tiling" : "Pause tiling");
        if (lines != ui.shown_lines) {
            for (auto& item : ui.extra_items) ui.menu->removeItem(item.get());
            ui.extra_items.clear();
            if (!lines.empty()) {
                for (const std::string& line : lines) ui.extra_items.push_back(NSMenuItem::initWithTitle(line, nullptr, ""));
                ui.extra_items.push_back(NSMenuItem::separatorItem());
            }
            NSInteger at = 0;
            for (auto& item : ui.extra_items) ui.menu->insertItem(item.get(), at++);
        }
        ui.shown_title = std::move(title);
        ui.shown_paused = paused;
        ui.shown_lines = std::move(lines);
    }

    const bool perf = wm::PERF_MODE_ON.load(std::memory_order_acquire);
    if (ui.shown_perf != perf) {
        ui.perf_item->setTitle(perf ? "Performance mode: on" : "Performance mode: off");
        ui.shown_perf = perf;
    }
}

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

    if (!APP_STARTED.load(std::memory_order_acquire)) {
        const Instant t0 = T0();
        const Duration waited = since(mac::clock::now(), t0);
        if (sys::ax_trusted(false)) {
            start();
            return;
        }
        if (waited > PERMISSION_WAIT) {
            wm::log("Accessibility not granted within 300 s; quitting (nothing was moved)");
            exit_process(1);
        }
        return;
    }

    if (auto& ui = *UI; ui) refresh_status(*ui);
    ui_drain(surround());
    const Instant now = mac::clock::now();
    help::retire(now);
    outline::check(now);
    poll_screens(now);
}

}  // namespace app
