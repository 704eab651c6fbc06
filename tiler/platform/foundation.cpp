/*
 * Stands in for the small part of Foundation and the workspace that the application uses: payload
 * objects, notification centers, running applications and the trash. A simulated event enters
 * through workspace_notice, system_event or post_workspace, hops to the main thread, is wrapped in
 * a notification and is then messaged to the matching observers. The centers and the workspace are
 * process-wide objects made on first request, so an event that finds no center is dropped.
 * Resetting clears observers and trash records but keeps the shared objects, because callers hold
 * borrowed pointers to them.
 */
#include "platform/foundation.hpp"

#include <algorithm>
#include <cmath>

#include "platform/desktop.hpp"
#include "platform/objects.hpp"
#include "platform/runtime.hpp"
#include "platform/sim_ui.hpp"
#include "platform/ui_internal.hpp"

using mac::objc::Strong;
namespace rt = mac::objc::detail;

// Each constant's text is its own name. Centers compare names by content, so a caller may pass an
// equal string from elsewhere and still match.
const NSNotificationName NSWorkspaceDidLaunchApplicationNotification = "NSWorkspaceDidLaunchApplicationNotification";
const NSNotificationName NSWorkspaceDidTerminateApplicationNotification =
    "NSWorkspaceDidTerminateApplicationNotification";
const NSNotificationName NSWorkspaceDidHideApplicationNotification = "NSWorkspaceDidHideApplicationNotification";
const NSNotificationName NSWorkspaceDidUnhideApplicationNotification = "NSWorkspaceDidUnhideApplicationNotification";
const NSNotificationName NSWorkspaceDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
const NSNotificationName NSWorkspaceActiveSpaceDidChangeNotification = "NSWorkspaceActiveSpaceDidChangeNotification";
const NSNotificationName NSWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
const NSNotificationName NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";
const NSNotificationName NSWorkspaceScreensDidSleepNotification = "NSWorkspaceScreensDidSleepNotification";
const NSNotificationName NSWorkspaceScreensDidWakeNotification = "NSWorkspaceScreensDidWakeNotification";
const NSNotificationName NSWorkspaceSessionDidResignActiveNotification =
    "NSWorkspaceSessionDidResignActiveNotification";
const NSNotificationName NSWorkspaceSessionDidBecomeActiveNotification =
    "NSWorkspaceSessionDidBecomeActiveNotification";
// The userInfo key under which post_to stores the application object.
const char* const NSWorkspaceApplicationKey = "NSWorkspaceApplicationKey";

namespace {

// Creator handed to the class registry. It takes the class as an argument because
// class_createInstance may pass a runtime subclass, which inherits the nearest built-in creator
// but must carry its own class pointer.
template <class T>
id factory(Class cls) {
    return std::make_unique<T>(cls).release();
}

// What the simulated trash has been told and asked; reset_workspace puts it back to these
// defaults.
struct FoundationState {
    bool refuse_trash = false;
    // Paths in order of request, repeats included.
    std::vector<std::string> trashed;
};
FoundationState foundation;  // under mac::ui::lock()

// A shared object made on first use and never freed; a failed make is tried
// again next time.
template <class T>
T* shared(const char* cls, T*& slot, std::mutex& m) {
    // Held while the object is made, so two threads asking at once get the same one. The mutex is
    // not recursive: nothing run by the creation may ask for another object guarded by it.
    std::lock_guard g(m);
    if (!slot) slot = rt::make<T>(cls);
    return slot;
}

}  // namespace

// ---- NSNumber, NSDictionary

Strong<NSNumber> NSNumber::numberWithUnsignedInt(unsigned v) { return numberWithDouble(v); }

// Gives nil when creation fails. Unsigned values come through here too, and a double holds each
// 32-bit integer exactly.
Strong<NSNumber> NSNumber::numberWithDouble(double v) {
    auto n = rt::make_strong<NSNumber>("NSNumber");
    if (n) n->value_ = v;
    return n;
}

unsigned NSNumber::unsignedIntValue() const {
    // Clamps rather than wraps: 3.9 gives 3, 5e9 gives 4294967295, and negatives, NaN and
    // infinities give 0. The tests come before the cast because converting an out-of-range double
    // is undefined.
    return std::isfinite(value_) && value_ >= 0 ? static_cast<unsigned>(std::fmin(value_, 4294967295.0)) : 0;
}
// NaN and infinities give 0; -2.7 gives -2, as the cast drops the fraction.
long NSNumber::longValue() const { return std::isfinite(value_) ? static_cast<long>(value_) : 0; }
double NSNumber::doubleValue() const { return value_; }

// Keeps the pairs in the order given and holds a reference to each value. Nil values are skipped,
// while repeated keys are both stored: {a: x}, {a: y}, {b: nil} makes a count of 2, and looking up
// a finds x.
Strong<NSDictionary> NSDictionary::dictionaryWithObjects(std::vector<std::pair<std::string, id>> entries) {
    auto d = rt::make_strong<NSDictionary>("NSDictionary");
    if (!d) return d;
    for (auto& [k, v] : entries)
        if (v) d->entries_.emplace_back(k, Strong<objc_object>::retain(v));
    return d;
}

// A linear search, so the first of equal keys wins. The result is borrowed and stays valid only as
// long as something, such as this dictionary, holds it.
id NSDictionary::objectForKey(const std::string& key) const {
    for (const auto& [k, v] : entries_)
        if (k == key) return v.get();
    return nullptr;
}

NSUInteger NSDictionary::count() const { return entries_.size(); }

// ---- NSRunningApplication, NSNotification

struct RunningAppMaker {
    // Wraps a pid without asking whether the process runs. post_to relies on that: a termination
    // notice can name a process that is already gone, for which the public constructor would
    // answer nil.
    static Strong<NSRunningApplication> make(pid_t pid) {
        auto a = rt::make_strong<NSRunningApplication>("NSRunningApplication");
        if (a) a->pid_ = pid;
        return a;
    }
};

Strong<NSRunningApplication> NSRunningApplication::runningApplicationWithProcessIdentifier(pid_t pid) {
    if (pid <= 0) return {};
    {
        // Scoped so that the transaction ends before the object is made. The process may exit in
        // between; the object keeps just the number.
        mac::sim::detail::Txn t(mac::sim::detail::Txn::Access::Read);
        if (!mac::sim::detail::proc(t.d, pid)) return {};
    }
    return RunningAppMaker::make(pid);
}

pid_t NSRunningApplication::processIdentifier() const { return pid_; }

// The name is copied, and the sender and payload are retained, so a handler may read all three
// while it holds the notification. Both object and user_info may be nil, as in the notices from
// post_to.
Strong<NSNotification> NSNotification::notificationWithName(const std::string& name, id object,
                                                            NSDictionary* user_info) {
    auto n = rt::make_strong<NSNotification>("NSNotification");
    if (!n) return n;
    n->name_ = name;
    n->object_ = Strong<objc_object>::retain(object);
    n->info_ = Strong<NSDictionary>::retain(user_info);
    return n;
}

const std::string& NSNotification::name() const { return name_; }
id NSNotification::object() const { return object_.get(); }
NSDictionary* NSNotification::userInfo() const { return info_.get(); }

// ---- Notification centers

void NSNotificationCenter::addObserver(id observer, SEL selector, NSNotificationName name, id object) {
    if (!observer || !selector) mac::cf::misuse("addObserver:selector:name:object:", "nil observer or selector");
    std::lock_guard g(m_);
    // Registering the same observer twice makes two entries and so two messages per notice. The
    // name is copied, so the caller's string may go; the observer and sender are bare pointers.
    entries_.push_back(
        Entry{observer, selector, name ? std::optional<std::string>(name) : std::nullopt, object});
}

// Drops each registration of the observer, whatever its name, selector or sender. An unknown
// observer changes nothing.
void NSNotificationCenter::removeObserver(id observer) {
    std::lock_guard g(m_);
    std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer; });
}

// Collects the matching entries under the lock, then sends without it, so a handler may add or
// remove observers or post again without deadlock. The round works on that copy: an observer added
// by a handler waits for the next post, and one removed by an earlier handler is still messaged,
// so it has to stay alive until the round ends.
void NSNotificationCenter::postNotification(NSNotification* n) {
    if (!n) return;
    std::vector<Entry> to;
    {
        std::lock_guard g(m_);
        // An entry without a name or sender matches any. Notices from post_to have a nil sender,
        // so an entry that asks for a particular sender does not receive them.
        for (const auto& e : entries_)
            if ((!e.name || *e.name == n->name()) && (!e.object || e.object == n->object())) to.push_back(e);
    }
    for (const auto& e : to) objc_msgSend(e.observer, e.selector, static_cast<id>(n));
}

// One item per registration, so a name observed twice appears twice.
std::vector<std::string> NSNotificationCenter::observedNames() const {
    std::lock_guard g(m_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.name.value_or(""));
    return out;
}

void NSNotificationCenter::dropObservers() {
    std::lock_guard g(m_);
    entries_.clear();
}

namespace {
// Guards the four slots below, both in shared() and in the existing_ lookups.
std::mutex shared_m;
NSWorkspace* workspace_slot = nullptr;
NSNotificationCenter* workspace_center_slot = nullptr;
NSDistributedNotificationCenter* distributed_slot = nullptr;
NSFileManager* file_manager_slot = nullptr;
}  // namespace

NSDistributedNotificationCenter* NSDistributedNotificationCenter::defaultCenter() {
    return shared("NSDistributedNotificationCenter", distributed_slot, shared_m);
}

NSWorkspace* NSWorkspace::sharedWorkspace() { return shared("NSWorkspace", workspace_slot, shared_m); }

// Uses no member of the workspace: the slot is process-wide, so any NSWorkspace instance answers
// the same center.
NSNotificationCenter* NSWorkspace::notificationCenter() {
    return shared("NSNotificationCenter", workspace_center_slot, shared_m);
}

Strong<NSRunningApplication> NSWorkspace::frontmostApplication() {
    pid_t front;
    {
        // Only the pid is read here; the constructor below opens its own transaction. If the
        // process has gone by then, or the pid is not positive, the answer is nil.
        mac::sim::detail::Txn t(mac::sim::detail::Txn::Access::Read);
        front = t.d.front;
    }
    return NSRunningApplication::runningApplicationWithProcessIdentifier(front);
}

// ---- Files

Strong<NSURL> NSURL::fileURLWithPath(const std::string& path) {
    auto u = rt::make_strong<NSURL>("NSURL");
    if (u) u->path_ = path;
    return u;
}

const std::string& NSURL::path() const { return path_; }

NSFileManager* NSFileManager::defaultManager() { return shared("NSFileManager", file_manager_slot, shared_m); }

// Records the path and touches no file, nor checks that one exists. Both outputs are cleared
// first, so they read nil on success as well as on failure.
BOOL NSFileManager::trashItemAtURL(NSURL* url, NSURL** resulting, id* error) {
    if (resulting) *resulting = nullptr;
    if (error) *error = nullptr;
    if (!url) return NO;
    std::lock_guard g(mac::ui::lock());
    if (foundation.refuse_trash) return NO;
    foundation.trashed.push_back(url->path());
    return YES;
}

// ---- Registration and delivery

namespace mac::objc::detail {

// A superclass has to be defined before its subclasses, since define looks it up at once:
// NSNotificationCenter therefore precedes NSDistributedNotificationCenter, and NSObject is in
// place before this call.
void register_foundation(Registrar& r) {
    r.define("NSNumber", "NSObject", factory<NSNumber>);
    r.define("NSDictionary", "NSObject", factory<NSDictionary>);
    r.define("NSRunningApplication", "NSObject", factory<NSRunningApplication>);
    r.define("NSNotification", "NSObject", factory<NSNotification>);
    r.define("NSNotificationCenter", "NSObject", factory<NSNotificationCenter>);
    r.define("NSDistributedNotificationCenter", "NSNotificationCenter", factory<NSDistributedNotificationCenter>);
    r.define("NSWorkspace", "NSObject", factory<NSWorkspace>);
    r.define("NSURL", "NSObject", factory<NSURL>);
    r.define("NSFileManager", "NSObject", factory<NSFileManager>);
}

}  // namespace mac::objc::detail

namespace mac::ui {

namespace {

// Builds the notification and posts it on the calling thread. Without a pid there is no userInfo,
// and wrong_kind has no effect. With one, wrong_kind swaps the application for a plain NSObject,
// which exercises an observer's check of the payload's class. If the payload cannot be made, the
// dictionary skips the nil and arrives empty.
void post_to(NSNotificationCenter* center, const std::string& name, std::optional<pid_t> pid, bool wrong_kind) {
    if (!center) return;
    Strong<NSDictionary> info;
    if (pid) {
        Strong<objc_object> payload =
            wrong_kind ? Strong<objc_object>(objc_opt_new(objc::detail::builtin("NSObject")))
                       : Strong<objc_object>(RunningAppMaker::make(*pid).release());
        info = NSDictionary::dictionaryWithObjects({{NSWorkspaceApplicationKey, payload.get()}});
    }
    auto n = NSNotification::notificationWithName(name, nullptr, info.get());
    center->postNotification(n.get());
}

// Looks without creating, unlike notificationCenter(): a null answer means nobody has asked for
// the center yet. The pointer remains usable after the lock is dropped because shared objects are
// not freed.
NSNotificationCenter* existing_workspace_center() {
    std::lock_guard g(shared_m);
    return workspace_center_slot;
}

NSDistributedNotificationCenter* existing_distributed_center() {
    std::lock_guard g(shared_m);
    return distributed_slot;
}

// The values are captured by copy, so the closure does not depend on the caller's variables, and
// the center is looked up when the closure runs.
void post_workspace_now(const std::string& name, std::optional<pid_t> pid, bool wrong_kind) {
    on_main([name, pid, wrong_kind] { post_to(existing_workspace_center(), name, pid, wrong_kind); });
}

}  // namespace

// A pid of 0 or less means the notice concerns no application.
void workspace_notice(const char* name, pid_t pid) {
    post_workspace_now(name, pid > 0 ? std::optional<pid_t>(pid) : std::nullopt, false);
}

// Takes the locks one after another, not nested. The centers survive, so pointers obtained earlier
// still accept new observers.
void reset_workspace() {
    if (auto* c = existing_workspace_center()) c->dropObservers();
    if (auto* c = existing_distributed_center()) c->dropObservers();
    std::lock_guard g(lock());
    foundation = FoundationState{};
}

}  // namespace mac::ui

namespace mac::sim {

// Power, screen and session events go to the workspace's center; locking and unlocking go to the
// distributed one, under plain string names and without a payload.
void system_event(SystemEvent e) {
    switch (e) {
    case SystemEvent::WillSleep: return post_workspace(NSWorkspaceWillSleepNotification);
    case SystemEvent::DidWake: return post_workspace(NSWorkspaceDidWakeNotification);
    case SystemEvent::ScreensDidSleep: return post_workspace(NSWorkspaceScreensDidSleepNotification);
    case SystemEvent::ScreensDidWake: return post_workspace(NSWorkspaceScreensDidWakeNotification);
    case SystemEvent::SessionDidResignActive: return post_workspace(NSWorkspaceSessionDidResignActiveNotification);
    case SystemEvent::SessionDidBecomeActive: return post_workspace(NSWorkspaceSessionDidBecomeActiveNotification);
    case SystemEvent::ScreenLocked:
    case SystemEvent::ScreenUnlocked: {
        std::string name = e == SystemEvent::ScreenLocked ? "com.apple.screenIsLocked" : "com.apple.screenIsUnlocked";
        ui::on_main([name] { ui::post_to(ui::existing_distributed_center(), name, std::nullopt, false); });
        return;
    }
    }
}

void post_workspace(const std::string& name, std::optional<pid_t> pid, bool wrong_kind) {
    ui::post_workspace_now(name, pid, wrong_kind);
}

// An empty list means either no center yet or a center without observers.
std::vector<std::string> workspace_observed() {
    auto* c = ui::existing_workspace_center();
    return c ? c->observedNames() : std::vector<std::string>{};
}

std::vector<std::string> distributed_observed() {
    auto* c = ui::existing_distributed_center();
    return c ? c->observedNames() : std::vector<std::string>{};
}

// Holds until it is called again or the workspace is reset.
void refuse_trash(bool refuse) {
    std::lock_guard g(ui::lock());
    foundation.refuse_trash = refuse;
}

std::vector<std::string> trashed() {
    std::lock_guard g(ui::lock());
    return foundation.trashed;
}

}  // namespace mac::sim
