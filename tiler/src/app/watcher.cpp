/*
 * Turns macOS workspace, session and screen-lock notifications into state and commands for the
 * window manager in wm. One Objective-C class, built on first use, carries the handlers, and
 * subscribe attaches an instance of it to the notification centers. Handlers about an application
 * dig its process id out of the note, while the system handler maps the note's name to an event
 * kind. Results leave through shared wm state such as FRONT_PID, through wm::send, or through
 * wm::watch_app and wm::poke.
 */
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app.hpp"
#include "intent.hpp"
#include "platform/clock.hpp"
#include "platform/foundation.hpp"
#include "wm/log.hpp"
#include "wm/wm.hpp"

namespace app {
namespace {

constexpr const char* kClassName = "VorlixRirurWorkspaceWatcher";
constexpr const char* kLocked = "com.apple.screenIsLocked";
constexpr const char* kUnlocked = "com.apple.screenIsUnlocked";

// The class is looked up by name at run time, so a nil object or an unregistered class gives
// false. The static_casts in this file rely on this check.
bool is_kind(id obj, const char* cls) {
    Class c = objc_getClass(cls);
    return obj && c && objc_msgSend<BOOL>(obj, sel_registerName("isKindOfClass:"), c) == YES;
}

NSNotification* as_note(id note) {
    return is_kind(note, "NSNotification") ? static_cast<NSNotification*>(note) : nullptr;
}

// user info -> NSWorkspaceApplicationKey -> an NSRunningApplication -> its id.
std::optional<wm::Pid> pid_of(id note) {
    NSNotification* n = as_note(note);
    NSDictionary* info = n ? n->userInfo() : nullptr;
    // Each lookup passes null on to the next, so a missing note, user info or key ends as nullopt.
    // The id itself is not checked here: callers must still reject values of 0 or below.
    id app = info ? info->objectForKey(NSWorkspaceApplicationKey) : nullptr;
    if (!is_kind(app, "NSRunningApplication")) return std::nullopt;
    return static_cast<NSRunningApplication*>(app)->processIdentifier();
}

}  // namespace

Class WorkspaceWatcher::cls() {
    // A function-local static, so the class is registered with the runtime only once. The selector
    // strings must match those given to subscribe letter for letter, colon included.
    static const Class cls = action_class(kClassName, {{"appEvent:", app_event},
                                                       {"appActivated:", app_activated},
                                                       {"spaceChanged:", space_changed},
                                                       {"systemEvent:", system_event},
                                                       {"appQuit:", app_quit}});
    return cls;
}

void WorkspaceWatcher::subscribe(id watcher) {
    NSWorkspace* workspace = NSWorkspace::sharedWorkspace();
    NSNotificationCenter* center = workspace ? workspace->notificationCenter() : nullptr;
    if (!center) throw std::runtime_error("workspace notification center came back nil");
    // The null object means notifications are taken from any sender.
    const auto on = [&](NSNotificationCenter* c, NSNotificationName name, const char* sel) {
        c->addObserver(watcher, sel_registerName(sel), name, nullptr);
    };
    on(center, NSWorkspaceDidLaunchApplicationNotification, "appEvent:");
    on(center, NSWorkspaceDidUnhideApplicationNotification, "appEvent:");
    on(center, NSWorkspaceDidActivateApplicationNotification, "appActivated:");
    // Activation notes report only changes, so the application already in front is stored here.
    // The observer is added first, so that a switch after this read is still notified.
    if (const auto front = workspace->frontmostApplication()) {
        const wm::Pid pid = front->processIdentifier();
        if (pid > 0) wm::FRONT_PID.store(pid, std::memory_order_release);
    }
    on(center, NSWorkspaceDidTerminateApplicationNotification, "appQuit:");
    on(center, NSWorkspaceActiveSpaceDidChangeNotification, "spaceChanged:");
    for (NSNotificationName name :
         {NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification, NSWorkspaceScreensDidSleepNotification,
          NSWorkspaceScreensDidWakeNotification, NSWorkspaceSessionDidResignActiveNotification,
          NSWorkspaceSessionDidBecomeActiveNotification})
        on(center, name, "systemEvent:");

    // Returning here keeps the workspace observers registered above.
    if (!objc_getClass("NSDistributedNotificationCenter")) {
        wm::log("WARNING: NSDistributedNotificationCenter not found: screen lock is seen only through the display "
                "and session events");
        return;
    }
    NSDistributedNotificationCenter* distributed = NSDistributedNotificationCenter::defaultCenter();
    if (!distributed) return;
    on(distributed, kLocked, "systemEvent:");
    on(distributed, kUnlocked, "systemEvent:");
}

void WorkspaceWatcher::app_event(id, SEL, id note) {
    const auto pid = pid_of(note);
    if (pid && *pid > 0) wm::watch_app(*pid);
    else wm::poke();
}

void WorkspaceWatcher::app_activated(id, SEL, id note) {
    const auto pid = pid_of(note);
    if (pid && *pid > 0) {
        wm::FRONT_PID.store(*pid, std::memory_order_release);
        // Raised after FRONT_PID is stored: a reader that sees the new count with an acquire load
        // also sees this pid or a later one.
        wm::APP_ACTIVATIONS.fetch_add(1, std::memory_order_release);
        intent::on_activated(*pid, mac::clock::now());
        wm::watch_app(*pid);
    } else {
        wm::poke();
    }
}

void WorkspaceWatcher::app_quit(id, SEL, id note) {
    const auto pid = pid_of(note);
    if (pid && *pid > 0) wm::send(wm::Cmd::AppQuit{*pid});
    // Runs even when the note gave no usable pid, and after AppQuit has been sent.
    wm::poke();
}

void WorkspaceWatcher::space_changed(id, SEL, id) {
    {
        // The inner scope releases the mutex before the poke, by which time the new timestamp is
        // in place.
        std::lock_guard lk(wm::SPACE_CHANGED_AT.m);
        wm::SPACE_CHANGED_AT.at = mac::clock::now();
    }
    wm::poke();
}

void WorkspaceWatcher::system_event(id, SEL, id note) {
    const NSNotification* n = as_note(note);
    if (!n) return;
    // A name that kind_of does not know is dropped without a command or a poke.
    if (const auto kind = kind_of(n->name())) wm::send(wm::Cmd::SystemEvent{*kind});
}

// Session and screen-lock names share kinds: com.apple.screenIsLocked and a resigned session both
// give Locked. Nothing here merges them, so two such notes send two commands.
std::optional<wm::SystemEventKind> WorkspaceWatcher::kind_of(std::string_view name) {
    using K = wm::SystemEventKind;
    if (name == NSWorkspaceWillSleepNotification) return K::WillSleep;
    if (name == NSWorkspaceDidWakeNotification) return K::Woke;
    if (name == NSWorkspaceScreensDidSleepNotification) return K::DisplaysSlept;
    if (name == NSWorkspaceScreensDidWakeNotification) return K::DisplaysWoke;
    if (name == NSWorkspaceSessionDidResignActiveNotification || name == kLocked) return K::Locked;
    if (name == NSWorkspaceSessionDidBecomeActiveNotification || name == kUnlocked) return K::Unlocked;
    return std::nullopt;
}

}  // namespace app
