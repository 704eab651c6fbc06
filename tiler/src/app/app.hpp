#pragma once
// The shell's ground on the main thread: the displays as AppKit sees them,
// the anchor of the overlays, and every way out of the process.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "model/model.hpp"
#include "platform/cg.hpp"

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

}  // namespace app
