#pragma once
// Internal to the stand-in: what the AppKit, workspace, event-tap and
// picture modules share, and what the desktop calls into them for.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appkit.hpp"
#include "platform/sim.hpp"

namespace mac::ui {

// Guards every AppKit object's fields and the UI tables below. Never held
// while calling out (actions, observers, drawing, callbacks) nor while
// taking the desktop's lock.
std::mutex& lock();

// Ends the process as AppKit does when called off the main thread.
void main_only(const char* call);

// Runs `f` on the main thread: now when called there, otherwise when the
// main run loop next runs.
void on_main(std::function<void()> f);
// Delivers what other threads queued for the main thread (main thread only).
void drain_main();

// The window-server entries of the visible panels, front to back, with
// their levels; `height` is the first display's height (for the flip).
struct PanelEntry {
    NSInteger number;
    NSWindowLevel level;
    CGRect bounds;
    double alpha;
};
std::vector<PanelEntry> panel_entries(CGFloat height);

// Every live panel (retained), in the order they were made.
std::vector<objc::Strong<NSPanel>> all_panels();

// Notices from the desktop (called without its lock held).
void workspace_notice(const char* name, pid_t pid);
void displays_changed(const std::vector<sim::Display>& before, const std::vector<sim::Display>& after);
// The first display's height, without the desktop's lock held by the caller.
CGFloat main_height();

// A panel was ordered front: kept, as it is now, for panels_shown_since.
void note_shown(NSPanel* p);

// Per-module parts of sim::reset_ui.
void reset_shown();
void reset_appkit();
void reset_workspace();
void reset_tap();
void reset_sound();

// Whether the next instance of the class comes back nil (counts it down).
bool take_alloc_failure(const std::string& class_name);

// The current drawing of this thread, or NULL.
appkit::Canvas* canvas();

}  // namespace mac::ui
