#pragma once
// Foundation and the workspace, as far as the system uses them: numbers and
// dictionaries of payloads, notifications and their centers (the workspace's
// and the distributed one), running applications, the file manager's trash
// and file URLs. Texts are std::string (UTF-8) where the platform has
// NSString. Class methods that hand out shared objects (sharedWorkspace,
// defaultCenter, defaultManager) give borrowed references that live as long
// as the process; the others give owned ones. A constructor the simulation
// makes fail (mac::sim::fail_alloc) answers nil.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/libsystem.hpp"
#include "platform/objc.hpp"

class NSNumber : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSNumber> numberWithUnsignedInt(unsigned v);
    static mac::objc::Strong<NSNumber> numberWithDouble(double v);
    unsigned unsignedIntValue() const;
    long longValue() const;
    double doubleValue() const;

private:
    double value_ = 0;
};

class NSDictionary : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSDictionary> dictionaryWithObjects(std::vector<std::pair<std::string, id>> entries);
    id objectForKey(const std::string& key) const;  // borrowed; nil when absent
    NSUInteger count() const;

private:
    std::vector<std::pair<std::string, mac::objc::Strong<objc_object>>> entries_;
};

class NSRunningApplication : public objc_object {
public:
    using objc_object::objc_object;
    // nil when no such process runs.
    static mac::objc::Strong<NSRunningApplication> runningApplicationWithProcessIdentifier(pid_t pid);
    pid_t processIdentifier() const;

private:
    friend struct RunningAppMaker;
    pid_t pid_ = 0;
};

typedef const char* NSNotificationName;

class NSNotification : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSNotification> notificationWithName(const std::string& name, id object,
                                                                  NSDictionary* user_info);
    const std::string& name() const;
    id object() const;
    NSDictionary* userInfo() const;  // borrowed; may be nil

private:
    std::string name_;
    mac::objc::Strong<objc_object> object_;
    mac::objc::Strong<NSDictionary> info_;
};

// Observers are not retained: remove one before it goes. Notices reach their
// observers on the main thread, in the order of registration.
class NSNotificationCenter : public objc_object {
public:
    using objc_object::objc_object;
    // `name` NULL: every notification; `object` nil: from any sender.
    void addObserver(id observer, SEL selector, NSNotificationName name, id object);
    void removeObserver(id observer);
    void postNotification(NSNotification* notification);
    // The stand-in's own: names with an observer, in order ("" for all), and
    // forgetting every observer when the desktop is reset.
    std::vector<std::string> observedNames() const;
    void dropObservers();

private:
    struct Entry {
        id observer;
        SEL selector;
        std::optional<std::string> name;
        id object;
    };
    mutable std::mutex m_;
    std::vector<Entry> entries_;
};

class NSDistributedNotificationCenter : public NSNotificationCenter {
public:
    using NSNotificationCenter::NSNotificationCenter;
    static NSDistributedNotificationCenter* defaultCenter();
};

class NSWorkspace : public objc_object {
public:
    using objc_object::objc_object;
    static NSWorkspace* sharedWorkspace();
    NSNotificationCenter* notificationCenter();
    // nil when no application is frontmost.
    mac::objc::Strong<NSRunningApplication> frontmostApplication();
};

extern const NSNotificationName NSWorkspaceDidLaunchApplicationNotification;
extern const NSNotificationName NSWorkspaceDidTerminateApplicationNotification;
extern const NSNotificationName NSWorkspaceDidHideApplicationNotification;
extern const NSNotificationName NSWorkspaceDidUnhideApplicationNotification;
extern const NSNotificationName NSWorkspaceDidActivateApplicationNotification;
extern const NSNotificationName NSWorkspaceActiveSpaceDidChangeNotification;
extern const NSNotificationName NSWorkspaceWillSleepNotification;
extern const NSNotificationName NSWorkspaceDidWakeNotification;
extern const NSNotificationName NSWorkspaceScreensDidSleepNotification;
extern const NSNotificationName NSWorkspaceScreensDidWakeNotification;
extern const NSNotificationName NSWorkspaceSessionDidResignActiveNotification;
extern const NSNotificationName NSWorkspaceSessionDidBecomeActiveNotification;
extern const char* const NSWorkspaceApplicationKey;

class NSURL : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSURL> fileURLWithPath(const std::string& path);
    const std::string& path() const;

private:
    std::string path_;
};

class NSFileManager : public objc_object {
public:
    using objc_object::objc_object;
    static NSFileManager* defaultManager();
    // Moves the item to the Trash. `resulting` and `error` may be NULL; an
    // error, when asked for, is an NSString-less nil (the system never reads it).
    BOOL trashItemAtURL(NSURL* url, NSURL** resulting, id* error);
};
