#pragma once
// The shell's ground on the main thread: the displays as AppKit sees them,
// the anchor of the overlays, and every way out of the process.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "core/model/model.hpp"
#include "base/once.hpp"
#include "platform/appkit.hpp"
#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "platform/clock.hpp"
#include "wm/settle.hpp"

namespace wm {
enum class SystemEventKind : std::uint8_t;
}

namespace app {

// ---- screens ----------------------------------------------------------------

// The displays in AppKit's order, in top-left coordinates; keys may repeat.
std::vector<model::Screen> screens();
// The overlays' anchor in AppKit coordinates: the focused display's frame as
// the engine's after-step last published it, else the first screen's, else
// 1440 x 900 at the origin.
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
// The status a quit for `reason` ends the process with: 0, except for a quit
// that is a failure (EXIT_TAP_REFUSED for "event tap refused", EXIT_ANOTHER_COPY
// for LOCK_TAKEN).
inline constexpr int EXIT_TAP_REFUSED = 3;
inline constexpr int EXIT_ANOTHER_COPY = 2;
// The one-copy lock went away and another copy took it before this one made it again.
inline constexpr std::string_view LOCK_TAKEN = "another copy took the one-copy lock";
int quit_status(std::string_view reason);
// Signal context: records the number and wakes the signal watcher.
void on_signal(int sig);
// Starts the signal watcher: a signal the main thread has not taken within
// 1 s (it is held up somewhere) is taken by the watcher, which quits from its
// own thread, so that a signal always ends the process through the restore.
void watch_signals();
// Lets a dialog end at a signal and the signal then quit (setup::set_signal_hooks).
void hand_signals_to_dialogs();
// The exit handler: the restore if still due, then a confirmed uninstall.
void on_exit();

// The uninstall of the exit handler; false when refused (nothing removed).
bool uninstall(bool delete_config);

// ---- shell start (start.cpp) ------------------------------------------------

// Set first thing by `start`, so that a start that stops half-way is never retried.
extern std::atomic<bool> APP_STARTED;
extern once::Slot<config::StartLayout> CONFIG_LAYOUT;
extern once::Slot<config::DirectionKeys> DIRECTION_KEYS;
// Main thread, once: turns the waiting menu-bar process into the running tiler.
void start();

// The program's answer to a scenario's settled point (wm/settle.hpp): a
// process with the permission starts at its next tick, so its start is waited
// for first.
wm::Settled settle(const std::set<wm::Pid>& excused, mac::clock::Instant deadline, bool engine_only = false);

// The two settings the engine is handed, each with the line it logs for them.
struct Settings {
    config::StartLayout layout;
    std::string layout_line;
    config::DirectionKeys keys = config::DirectionKeys::Arrows;
    std::string keys_line;
    mac::clock::Instant started{};  // taken right after the layout was read
    config::Doc config;             // the file as read, for the engine's settings
};
Settings read_settings(const std::filesystem::path& config);

struct Surround;
// What the overlays take from the shell now.
Surround surround();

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

// ---- status item and menu (status.cpp, menu.cpp, watcher.cpp) -------------------

// The status item and what the tick last showed in it.
struct Ui {
    mac::objc::Strong<NSStatusItem> status_item;
    mac::objc::Strong<NSMenu> menu;
    mac::objc::Strong<NSMenuItem> pause_item;
    mac::objc::Strong<NSMenuItem> perf_item;
    // Held here because a menu item does not own its target, nor a
    // notification center its observers.
    mac::objc::Strong<objc_object> target;
    mac::objc::Strong<objc_object> watcher;
    std::vector<mac::objc::Strong<NSMenuItem>> extra_items;  // the engine's lines and their separator
    std::string shown_title;
    bool shown_paused = false;
    std::vector<std::string> shown_lines;
    std::optional<bool> shown_perf;  // none: the performance line was never set
};

// The main thread's one `Ui`. Borrowing it from another thread, or while a
// borrow is out, panics. Never destroyed: the status item must outlive every
// static destructor.
class UiSlot {
public:
    class Borrow {
    public:
        Borrow(Borrow&& o) noexcept;
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        Borrow& operator=(Borrow&&) = delete;
        ~Borrow();
        explicit operator bool() const { return ui_ != nullptr; }
        Ui& operator*() const { return *ui_; }
        Ui* operator->() const { return ui_; }

    private:
        friend class UiSlot;
        Borrow(UiSlot* slot, Ui* ui) : slot_(slot), ui_(ui) {}
        UiSlot* slot_;
        Ui* ui_;  // null: the slot is empty
    };

    UiSlot();
    ~UiSlot() {}
    UiSlot(const UiSlot&) = delete;
    UiSlot& operator=(const UiSlot&) = delete;

    Borrow borrow();
    // Drops the record that was there first.
    void install(Ui ui);
    // Tests start from an empty slot.
    void reset();

private:
    union {
        std::optional<Ui> ui_;
    };
    bool borrowed_ = false;
};
extern UiSlot UI;

// A method AppKit calls with one object: the menu item or the notification.
using ActionMethod = void (*)(id self, SEL cmd, id sender);
// Registers an NSObject subclass with such methods, once; a class of that name
// that exists already is a panic.
Class action_class(const char* name, std::initializer_list<std::pair<const char*, ActionMethod>> methods);

// Main thread, once: the status item, its menu and target, the workspace and
// lock notifications, then the record in `UI`.
void status_item();

// The tick's status refresh: the engine's title, pause state, extra lines and
// performance mode into the status item and its menu, each only on change.
// Nothing without a status item.
void mirror_status();

// The status menu's target, VorlixRirurMenuTarget; each action takes the menu
// item as sender.
struct MenuTarget {
    // Registered on first use; a class of that name made elsewhere panics.
    static Class cls();
    static void toggle_pause(id self, SEL cmd, id sender);
    static void quit_restoring(id self, SEL cmd, id sender);
    static void reset_splits(id self, SEL cmd, id sender);
    static void show_shortcuts(id self, SEL cmd, id sender);
    static void toggle_login(id self, SEL cmd, id sender);
    static void uninstall(id self, SEL cmd, id sender);
};

// The observer of the workspace and screen-lock notifications,
// VorlixRirurWorkspaceWatcher; each method takes the notification.
struct WorkspaceWatcher {
    static Class cls();
    // The thirteen subscriptions, with FRONT_PID seeded after the third.
    static void subscribe(id watcher);
    static void app_event(id self, SEL cmd, id note);
    static void app_activated(id self, SEL cmd, id note);
    static void space_changed(id self, SEL cmd, id note);
    static void system_event(id self, SEL cmd, id note);
    static void app_quit(id self, SEL cmd, id note);
    // The kind a notification name stands for; none for any other name.
    static std::optional<wm::SystemEventKind> kind_of(std::string_view name);
};

}  // namespace app
