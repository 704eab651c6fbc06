#pragma once
// Internal to the stand-in: the objects behind the CF-like references.
//
// Every reference handed out points at an Object (single inheritance, so the
// Object is at the start of each concrete type). Objects are immutable once
// made, apart from their count and the few fields marked as shared below.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "platform/clock.hpp"
#include "platform/delivery.hpp"
#include "platform/sim.hpp"

namespace mac::cf {

enum : CFTypeID {
    kNullTypeID = 1,
    kBooleanTypeID,
    kNumberTypeID,
    kStringTypeID,
    kArrayTypeID,
    kDictionaryTypeID,
    kUrlTypeID,
    kBundleTypeID,
    kRunLoopTypeID,
    kRunLoopSourceTypeID,
    kElementTypeID,
    kValueTypeID,
    kObserverTypeID,
    kEventTypeID,
    kMachPortTypeID,
    kUuidTypeID,
    kRunLoopTimerTypeID,
    kTypeIDEnd,
};

struct Object {
    Object(CFTypeID type, bool shared = false) : type(type), shared(shared) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const CFTypeID type;
    const bool shared;  // a constant: never freed, not counted
    mutable std::atomic<long> refs{1};
};

void count_made(CFTypeID type);

// A new object owned by the caller (+1).
template <class T, class... A>
T* make(A&&... args) {
    T* o = std::make_unique<T>(std::forward<A>(args)...).release();
    count_made(o->type);
    return o;
}

// Misuse that would crash on macOS ends the process with a message.
[[noreturn]] void misuse(const char* call, const char* what);

// The object behind a reference of the expected type; misuse otherwise.
template <class T>
const T& as(CFTypeRef ref, CFTypeID type, const char* call) {
    if (!ref) misuse(call, "NULL reference");
    auto* o = static_cast<const Object*>(ref);
    if (o->type != type) misuse(call, "reference of another type");
    return static_cast<const T&>(*o);
}

// Retains unless the last release is already under way.
bool try_retain(const Object* o);

struct NullValue : Object {
    NullValue() : Object(kNullTypeID, true) {}
};

struct BooleanValue : Object {
    explicit BooleanValue(bool v) : Object(kBooleanTypeID, true), value(v) {}
    const bool value;
};

struct Number : Object {
    Number(CFNumberType t, std::int64_t i) : Object(kNumberTypeID), declared(t), is_float(false), i(i) {}
    Number(CFNumberType t, double d) : Object(kNumberTypeID), declared(t), is_float(true), d(d) {}
    const CFNumberType declared;
    const bool is_float;
    std::int64_t i = 0;
    double d = 0;
};

struct String : Object {
    explicit String(std::string s) : Object(kStringTypeID), owned(std::move(s)), text(owned), has_nul(true) {}
    // Over bytes the caller keeps alive.
    explicit String(std::string_view borrowed, bool shared = false)
        : Object(kStringTypeID, shared), text(borrowed), has_nul(false) {}
    const std::string owned;
    const std::string_view text;
    const bool has_nul;  // text is NUL-terminated
};

struct Array : Object {
    Array(std::vector<CFTypeRef> items, bool retains);
    ~Array() override;
    const std::vector<CFTypeRef> items;
    const bool retains;
};

struct Dictionary : Object {
    Dictionary(std::vector<std::pair<CFTypeRef, CFTypeRef>> entries, bool retain_keys, bool retain_values);
    ~Dictionary() override;
    const std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
    const bool retain_keys;
    const bool retain_values;
};

struct Url : Object {
    explicit Url(std::string path) : Object(kUrlTypeID), path(std::move(path)) {}
    const std::string path;
};

struct Bundle : Object {
    Bundle(std::string path, CFDictionaryRef info) : Object(kBundleTypeID), path(std::move(path)), info(info) {}
    ~Bundle() override;
    const std::string path;
    const CFDictionaryRef info;  // owned, may be NULL
};

// The part of a run loop that its sources can still reach after the loop is
// gone.
struct LoopCore {
    std::mutex m;
    RunLoop* loop = nullptr;  // cleared when the loop goes
    clock::CondVar cv;
    bool woken = false;
    bool stop = false;
    std::vector<std::pair<CFRunLoopSourceRef, std::string>> sources;  // retained, with their mode
    std::vector<std::pair<CFRunLoopTimerRef, std::string>> timers;    // likewise

    void wake();
};

// What a source's signal reaches: the loops it was added to.
struct SignalCore {
    std::mutex m;
    std::vector<std::weak_ptr<LoopCore>> loops;

    void signal();
};

struct RunLoop : Object {
    RunLoop() : Object(kRunLoopTypeID) { core->loop = this; }
    ~RunLoop() override;
    const std::shared_ptr<LoopCore> core = std::make_shared<LoopCore>();
};

struct RunLoopSource : Object {
    explicit RunLoopSource(CFIndex order = 0) : Object(kRunLoopSourceTypeID), order(order) {}
    // Work is waiting.
    virtual bool pending() const = 0;
    // Does the waiting work on the running thread; true when there was some.
    virtual bool perform() = 0;
    // Added to or removed from a loop.
    virtual void scheduled(CFRunLoopRef, CFRunLoopMode) {}
    virtual void cancelled(CFRunLoopRef, CFRunLoopMode) {}
    const CFIndex order;  // lower ones are performed first
    const std::shared_ptr<SignalCore> signals = std::make_shared<SignalCore>();
};

struct RunLoopTimer : Object {
    RunLoopTimer(clock::Instant fire, clock::Duration interval, CFIndex order, CFRunLoopTimerCallBack callout,
                 const CFRunLoopTimerContext& c);
    ~RunLoopTimer() override;
    const clock::Duration interval;  // zero: one-shot
    const CFIndex order;
    const CFRunLoopTimerCallBack callout;
    CFRunLoopTimerContext context;
    std::mutex m;
    clock::Instant fire;  // under m
    bool valid = true;    // under m
    bool firing = false;  // under m; a timer never fires inside its own callout
    std::vector<std::weak_ptr<LoopCore>> loops;  // under m
};

// Fires the timers of `core` that are due in `mode` on the calling thread;
// answers when the next one in that mode is due (Instant::max() when none)
// and whether the loop has any timer in the mode.
struct TimerPass {
    clock::Instant next = clock::Instant::max();
    bool any = false;
};
TimerPass fire_due_timers(LoopCore& core, std::string_view mode);
bool mode_matches(std::string_view added, std::string_view running);

// Whether the calling thread is the main thread (see CFRunLoopGetMain).
bool on_main_thread();

CFStringRef copy_string(std::string_view text);  // +1
// A shared, never freed string for a dictionary key of the desktop's values
// (a small fixed set), so that building window lists costs no key copies.
CFStringRef key_string(std::string_view text);
CFNumberRef copy_int(std::int64_t v);  // +1
CFNumberRef copy_float(double v);      // +1

}  // namespace mac::cf

namespace mac::ax {

struct Element : cf::Object {
    explicit Element(sim::Elem target) : Object(cf::kElementTypeID), target(target) {}
    const sim::Elem target;
    mutable std::atomic<float> timeout{0};  // seconds; 0: the global one
};

struct Value : cf::Object {
    explicit Value(sim::Box box) : Object(cf::kValueTypeID), box(box) {}
    const sim::Box box;
};

// A notice on its way to an observer's callback.
struct Notice {
    std::optional<sim::Elem> element;
    std::optional<std::string> name;
    void* refcon = nullptr;
};

// The part of an observer that the desktop reaches when it posts.
struct ObserverCore {
    explicit ObserverCore(pid_t pid) : pid(pid), delivered(pid) {}
    const pid_t pid;
    std::mutex m;
    Observer* observer = nullptr;  // cleared when the observer goes
    std::vector<std::tuple<sim::Elem, std::string, void*>> registrations;
    std::deque<Notice> queue;
    sim::detail::Deliveries delivered;
    std::shared_ptr<cf::SignalCore> signals;

    // Queues the notice when it is registered (always when it lacks a name or
    // element) and signals the source.
    void offer(const sim::Elem* element, const std::string* name);
};

struct Observer : cf::Object {
    Observer(pid_t pid, AXObserverCallback callback);
    ~Observer() override;
    const AXObserverCallback callback;
    const std::shared_ptr<ObserverCore> core;
    CFRunLoopSourceRef const source;  // owned
};

// Converts between the desktop's values and fresh CF objects.
CFTypeRef copy_cf(const sim::Val& v);  // +1
std::optional<sim::Val> from_cf(CFTypeRef ref);

}  // namespace mac::ax

namespace mac::cg {

struct Event : cf::Object {
    explicit Event(CGPoint location) : Object(cf::kEventTypeID), location(location) {}
    const CGPoint location;
    // Set before the event is handed out.
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::vector<std::pair<std::uint32_t, std::int64_t>> fields;
};

}  // namespace mac::cg
