#pragma once
// The simulation's hooks for the shell's side of the platform: the main
// thread, the Objective-C registry, the application's own objects (status
// item, menu, panels, alerts), notices of the workspace, the event tap,
// display reconfiguration, the system sound and the Trash. Any thread may
// call these; the ones that act as the user (clicking a menu item, posting
// an event) deliver on the main thread: at once when called there, else
// when the main run loop next runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit.hpp"
#include "platform/eventtap.hpp"
#include "platform/sim.hpp"

namespace mac::sim {

// ---- Threads and the runtime

// AppKit calls must come from the main thread (see become_main_thread).
// objc_getClass answers NULL for the name until reset().
void remove_class(const std::string& name);
// Objective-C objects alive now.
long objc_live();
// The next `times` instances of the class (by name; built-in or made at run
// time) come back nil from alloc and every constructor (-1: until reset).
void fail_alloc(const std::string& class_name, int times = -1);
// The next `times` CFRunLoopTimerCreate calls answer NULL (-1: until reset; 0 clears).
void fail_timer_create(int times = -1);
// This process's executable path, as proc_pidpath(getpid()) answers it.
void set_own_path(const std::string& path);

// ---- Application, status item and menu

NSApplicationActivationPolicy activation_policy();
int activations();  // activateIgnoringOtherApps: calls
bool app_running();  // inside -[NSApplication run]

struct MenuRow {
    std::string title;
    bool separator = false;
    bool enabled = false;
    NSControlStateValue state = NSControlStateValueOff;
    std::string key_equivalent;
    std::string action;  // "" when none
    bool has_target = false;
};
// The title of the status item (none when there is none); the rows of its menu.
std::optional<std::string> status_title();
std::vector<MenuRow> status_menu();
// Chooses a row as the user would: the action goes to the target with the
// item as sender. False when the row cannot be chosen (disabled, separator,
// out of range, no status item).
bool click_menu(std::size_t row);
// Chooses the item of that title, or else the first whose title begins with it.
bool click_menu(std::string_view title);
// Opens the status menu and keeps it open for `d` of the process clock: the
// main run loop runs in the event-tracking mode meanwhile. Main thread only.
void track_menu(Duration d);

// ---- Panels

struct PanelInfo {
    NSInteger number = 0;
    NSWindowLevel level = 0;
    CGRect frame{};   // AppKit coordinates
    CGRect bounds{};  // top-left coordinates, as the window server lists it
    double alpha = 1.0;
    bool visible = false;
    bool ignores_mouse = false;
    bool shadow = true;
    NSWindowCollectionBehavior collection = 0;
    std::string text;  // the label inside
    double font_size = 0;     // the label's font (0: no label)
    bool fixed_pitch = false;
    std::uint64_t ordered = 0;  // stamp of its last order to the front; stamps grow across panels
};
// Every live panel, front to back among the visible ones, then the hidden ones.
std::vector<PanelInfo> panels();
// The panels ordered front after `stamp` (the latest 64), as they were then:
// what a user saw of a toast that is gone again.
std::vector<PanelInfo> panels_shown_since(std::uint64_t stamp);

// ---- Alerts

// The answer to the next alert; alerts without a scripted answer take the
// first button and leave the checkbox as it was.
struct AlertAnswer {
    std::optional<int> button;                // 0-based
    std::optional<NSModalResponse> response;  // raw, over `button`
    std::optional<bool> checkbox;             // the user ticks or clears it
    bool no_suppression_button = false;       // suppressionButton answers nil
    bool cannot_show = false;                 // runModal answers NSModalResponseAbort at once
    Duration shown_for{};                     // the modal loop runs this long first, unless
                                              // abortModal or stopModal ends it (that response)
};
void answer_alert(AlertAnswer a);
struct AlertShown {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
    std::optional<int> destructive;
    bool checkbox = false;
    std::string checkbox_title;
    NSControlStateValue checkbox_state = NSControlStateValueOff;  // as shown
    NSModalResponse response = 0;
};
std::vector<AlertShown> alerts();

// ---- Workspace and distributed notices

// sim::add_process, quit, focus, hide_app and switch_space post their
// workspace notices themselves. These post the others.
enum class SystemEvent : std::uint8_t {
    WillSleep,
    DidWake,
    ScreensDidSleep,
    ScreensDidWake,
    SessionDidResignActive,
    SessionDidBecomeActive,
    ScreenLocked,    // distributed "com.apple.screenIsLocked"
    ScreenUnlocked,  // distributed "com.apple.screenIsUnlocked"
};
void system_event(SystemEvent e);
// Any workspace notice; with `pid` its payload carries that application
// (`wrong_kind`: an object that is not an NSRunningApplication).
void post_workspace(const std::string& name, std::optional<pid_t> pid = {}, bool wrong_kind = false);
std::vector<std::string> workspace_observed();    // names with an observer
std::vector<std::string> distributed_observed();

// ---- Event tap

enum class TapRefusal : std::uint8_t { None, Scroll, All };  // Scroll: only the mask with scroll is refused
void refuse_tap(TapRefusal r);
void fail_tap_source(bool fail);  // CFMachPortCreateRunLoopSource answers NULL
// A callback that runs longer than this (process clock) disables the tap,
// which then tells the callback so before the next event (default 1 s).
void set_tap_timeout(Duration d);
void disable_tap_by_user_input();

void key_down(std::uint16_t key_code, CGEventFlags flags = 0, bool autorepeat = false);
void flags_changed(CGEventFlags flags);
// Point deltas (field 96) and line deltas (field 11) of the vertical axis.
void scroll(std::int64_t point_delta, std::int64_t line_delta, CGEventFlags flags = 0);
// Mouse events at `at`: the pointer moves there; left down and up set the
// left button's state.
void mouse(CGEventType type, CGPoint at, CGEventFlags flags = 0);
// Left button down at `from`, the pointer along the way in `steps`, up at `to`.
void drag(CGPoint from, CGPoint to, int steps = 4);

struct TapResult {
    CGEventType type = 0;
    bool seen = false;    // the callback had it (a disabled tap lets events by unseen)
    bool passed = true;   // the event went on to the applications
    Duration took{};      // the callback's time on the process clock
};
std::vector<TapResult> tap_results();
bool tap_enabled();
CGEventMask tap_mask();  // of the tap made last; 0 when none

// ---- Displays (set_displays fires the reconfiguration callbacks)

struct Reconfig {
    CGDirectDisplayID display = 0;
    CGDisplayChangeSummaryFlags flags = 0;
};
std::vector<Reconfig> reconfigs();  // every callback call, in order
void refuse_reconfig_callbacks(bool refuse);

// ---- Sound and Trash

void set_sound_missing(bool missing);  // the sound file is not on the disk
int sounds_created();
int sounds_played();
void refuse_trash(bool refuse);
std::vector<std::string> trashed();

// ---- Resetting

// Back to no status item, no alerts, no answers, no observers, no tap, every
// class present; objects the system still holds stay valid. reset() of the
// desktop calls this too.
void reset_ui();

}  // namespace mac::sim
