#pragma once
// The shell's ground on the main thread: the displays as AppKit sees them,
// the anchor of the overlays, and every way out of the process.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "model/model.hpp"
#include "once.hpp"
#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "platform/clock.hpp"

namespace app {

// ---- screens ----------------------------------------------------------------

// The frame of the display that holds the focus, top-left coordinates, as the
// engine's after-step last stored it; empty until then.
struct FocusedFrame {
    void store(std::optional<model::Rect> r);
    std::optional<model::Rect> load() const;

private:
    mutable std::mutex m_;
    std::optional<model::Rect> frame_;
};
extern FocusedFrame FOCUSED_SCREEN_FRAME;

// The displays in AppKit's order, in top-left coordinates; keys may repeat.
std::vector<model::Screen> screens();
// The overlays' anchor in AppKit coordinates: the focused display's frame,
// else the first screen's, else 1440 x 900 at the origin.
CGRect focused_rect();
// The display-reconfiguration callback: one engine event per call.
void on_display_reconfig(CGDirectDisplayID display, std::uint32_t flags, void* user);

// ---- quit, signals and exit ---------------------------------------------------

// The last SIGTERM, SIGINT or SIGHUP; 0 when none. The tick swaps it with 0.
extern std::atomic<std::uint32_t> SIGNAL;

// Marks the process as quitting and has the engine restore and exit; a 5 s
// watchdog does it instead when the engine does not. Without an engine the
// restore runs here and the process ends at once. `reason` must be static.
void request_quit(std::string_view reason);
// Signal context: records the number, nothing else.
void on_signal(int sig);
// The exit handler: the restore if still due, then a confirmed uninstall.
void on_exit();

// Every exit of the process goes through here: the first caller ends the
// process with `status`; later callers, on any thread, wait for it, so that
// the exit handler runs once and to its end.
[[noreturn]] void exit_process(int status);

// The uninstall of the exit handler; false when refused (nothing removed).
bool uninstall(bool delete_config);

// ---- shell start (start.cpp) ------------------------------------------------

// Set first thing by `start`, so that a start that stops half-way is never retried.
extern std::atomic<bool> APP_STARTED;
extern once::Slot<config::Placement> CONFIG_LAYOUT;
extern once::Slot<config::DirectionKeys> DIRECTION_KEYS;
// Main thread, once: turns the waiting menu-bar process into the running tiler.
void start();

// ---- main-thread tick (tick.cpp) ------------------------------------------------

// The main thread's start instant, set on its first access.
mac::clock::Instant T0();
// The 10 Hz timer's callback.
void tick(CFRunLoopTimerRef timer, void* info);

// ---- input handlers (input.cpp) ------------------------------------------------

// True: swallow the event.
bool on_key(std::uint16_t code, std::uint64_t flags, bool autorepeat);
void on_flags(std::uint64_t flags);
// Left press (left, !up), left release (left, up), right and other presses (!left, !up).
void on_mouse(double x, double y, std::uint64_t flags, bool left, bool up);
bool on_scroll(double delta, std::uint64_t flags);
// Tests start from option up and no scroll seen.
void reset_input();

// ---- status item and menu (status.cpp) ------------------------------------------

// Main thread, once: the status item, its menu and target, the workspace and
// lock notifications, then the record in `UI`.
void status_item();

}  // namespace app
