/*
 * Sends Accessibility messages to other applications and turns the answers into typed values or
 * errors. Most reads go through copy_checked(), which first looks in the thread's read-ahead and
 * otherwise messages the application; attribute writes go through Ax::set(). Nearly every message
 * result passes through noted(), which updates a process-wide book of applications that timed out,
 * and not_answering() consults that book. Write durations and the read-ahead are per thread, so
 * they need no lock, while the book is shared and guarded by a mutex plus an atomic count.
 */
#include "sys/ax.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/clock.hpp"

namespace sys {

namespace {

// A plain pointer, which no destructor ends: a list asked for after the
// thread's destructors ran (the main thread's exit handler asks) is a new
// one, where a thread_local vector would be one already freed. The guard
// frees the list when the thread ends.
thread_local std::vector<std::uint32_t>* thread_writes = nullptr;
struct FreeWrites {
    // The pointer is nulled as the list is freed, so a later writes() on this thread sees null and
    // does not touch freed memory.
    ~FreeWrites() { std::unique_ptr<std::vector<std::uint32_t>>(std::exchange(thread_writes, nullptr)); }
};
thread_local FreeWrites free_writes;

using Owned = Ref<CFTypeRef>;

// `count` mirrors the size of `pids` and changes only under the lock. Reading it unlocked lets the
// usual case, an empty set, skip the mutex.
struct Silent {
    std::mutex m;
    std::set<pid_t> pids;
    std::atomic<std::size_t> count{0};  // read without the lock on every answer
};
Silent& silent() {
    // Never destroyed: every answer of the exit's restore is noted here.
    static Silent& s = *std::make_unique<Silent>().release();
    return s;
}

// Keeps the book of applications that did not answer their last message.
AXError noted(AXUIElementRef e, AXError err) {
    const bool timed_out = err == kAXErrorCannotComplete;
    Silent& s = silent();
    // With no application on the book, an answer has nothing to clear, so the common path costs
    // one atomic load and no pid lookup.
    if (!timed_out && s.count.load(std::memory_order_relaxed) == 0) return err;
    pid_t pid = 0;
    // Without a usable pid the book stays as it was, and the caller still gets the message's own
    // error, not the lookup's.
    if (!e || AXUIElementGetPid(e, &pid) != kAXErrorSuccess || pid <= 0) return err;
    std::lock_guard lk(s.m);
    // Any result but a time-out proves the application replied, so even an error such as an
    // unsupported attribute takes it off the book.
    if (timed_out)
        s.pids.insert(pid);
    else
        s.pids.erase(pid);
    s.count.store(s.pids.size(), std::memory_order_relaxed);
    return err;
}

// What a ReadAhead holds for this thread: the element and, per attribute,
// the value (owned; null for none) or the read's error.
struct Ahead {
    // Borrowed, not retained: the element given to ReadAhead must stay alive as long as the
    // ReadAhead does, since reads are matched by this address.
    AXUIElementRef element = nullptr;
    struct Read {
        std::string attr;
        Owned value;
        AXError err = kAXErrorSuccess;
    };
    std::vector<Read> reads;
};
thread_local std::optional<Ahead> ahead;

// Null means the attribute is not held and the application must be asked; a held entry without a
// value is itself an answer. Elements are compared by pointer, so another reference to the same
// window misses and goes to the application.
const Ahead::Read* read_ahead(AXUIElementRef e, std::string_view attr) {
    if (!ahead || ahead->element != e) return nullptr;
    for (const Ahead::Read& r : ahead->reads)
        if (r.attr == attr) return &r;
    return nullptr;
}

// The attribute's value, or the read's error (kAXErrorNoValue for an answer
// without a value).
AXError copy_checked(AXUIElementRef e, std::string_view attr, Owned& out) {
    if (!e) return kAXErrorInvalidUIElement;
    if (const Ahead::Read* r = read_ahead(e, attr)) {
        if (r->err != kAXErrorSuccess) return r->err;
        // Mirrors the direct read below, where success with a null result also becomes
        // kAXErrorNoValue. Callers can therefore rely on a non-null value after kAXErrorSuccess.
        if (!r->value) return kAXErrorNoValue;
        out = r->value;
        return kAXErrorSuccess;
    }
    const Ref<CFStringRef> name = cf_string(attr);
    if (!name.get()) return kAXErrorIllegalArgument;
    const AXError err = noted(e, AXUIElementCopyAttributeValue(e, name.get(), out.out()));
    if (err != kAXErrorSuccess) return err;
    return out.get() ? kAXErrorSuccess : kAXErrorNoValue;
}

bool copy(AXUIElementRef e, std::string_view attr, Owned& out) {
    return copy_checked(e, attr, out) == kAXErrorSuccess;
}

// `T` must be the C struct that `type` names, such as CGPoint for kAXValueCGPointType, because
// AXValueGetValue writes through an untyped pointer. The type id is checked before the cast, and a
// box of another kind makes AXValueGetValue fail, which gives none.
template <class T>
std::optional<T> unbox(AXUIElementRef e, std::string_view attr, AXValueType type) {
    Owned v;
    if (!copy(e, attr, v) || !v.is(AXValueGetTypeID())) return std::nullopt;
    T out{};
    if (!AXValueGetValue(static_cast<AXValueRef>(v.get()), type, &out)) return std::nullopt;
    return out;
}

std::vector<Ax> wrap_all(CFArrayRef a) {
    std::vector<Ax> out;
    const CFIndex n = CFArrayGetCount(a);
    out.reserve(static_cast<std::size_t>(n));
    // Each element is retained on its own, so the result outlives the array, and each gets the
    // default time-out through adopt().
    for (CFIndex i = 0; i < n; ++i)
        if (auto e = Ax::retain(CFArrayGetValueAtIndex(a, i))) out.push_back(std::move(*e));
    return out;
}

}  // namespace

ReadAhead::ReadAhead(const Ax& element, std::initializer_list<std::string_view> attrs) {
    // A nested ReadAhead does nothing, even for another element: `holds_` stays false, so its
    // destructor leaves the outer one's values in place.
    if (!element.get() || ahead) return;
    std::vector<Ref<CFStringRef>> names;
    // These are bare pointers into strings that `names` owns, so `names` must live until
    // CFArrayCreate has retained them.
    std::vector<CFTypeRef> refs;
    for (std::string_view a : attrs) refs.push_back(names.emplace_back(cf_string(a)).get());
    const Owned list(CFArrayCreate(kCFAllocatorDefault, refs.data(), static_cast<CFIndex>(refs.size()),
                                   &kCFTypeArrayCallBacks));
    CFArrayRef got = nullptr;
    // With no option set, the call does not stop at a failed attribute: that attribute's slot
    // carries its error in an AXValue, which the loop below unpacks.
    const AXError err = noted(element.get(), AXUIElementCopyMultipleAttributeValues(
                                                 element.get(), static_cast<CFArrayRef>(list.get()), 0, &got));
    const Owned values(got);
    // Not answered: each read asks on its own, as it would have.
    if (err != kAXErrorSuccess || !values.is(CFArrayGetTypeID()) ||
        CFArrayGetCount(static_cast<CFArrayRef>(values.get())) != static_cast<CFIndex>(attrs.size()))
        return;
    // Filled only once the answer has one slot per requested attribute, because the loop pairs
    // names and values by position.
    Ahead& a = ahead.emplace();
    a.element = element.get();
    holds_ = true;
    CFIndex i = 0;
    for (std::string_view attr : attrs) {
        CFTypeRef v = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(values.get()), i++);
        Ahead::Read r{std::string(attr), {}, kAXErrorSuccess};
        AXError e = kAXErrorSuccess;
        // An error slot must be told apart from a real value, or readers would receive the error
        // box as the attribute. A null slot leaves both fields at their defaults, which
        // copy_checked() reports as kAXErrorNoValue.
        if (v && CFGetTypeID(v) == AXValueGetTypeID() &&
            AXValueGetType(static_cast<AXValueRef>(v)) == kAXValueAXErrorType &&
            AXValueGetValue(static_cast<AXValueRef>(v), kAXValueAXErrorType, &e))
            r.err = e;
        else if (v)
            r.value = Owned::retain(v);
        a.reads.push_back(std::move(r));
    }
}

// Must run on the thread that built the object, since `ahead` is thread-local.
ReadAhead::~ReadAhead() {
    if (holds_) ahead.reset();
}

bool not_answering(pid_t pid) {
    Silent& s = silent();
    // A relaxed read may briefly miss a time-out another thread is just noting, so the answer is a
    // hint and not a guarantee.
    if (s.count.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard lk(s.m);
    return s.pids.contains(pid);
}

void forget_not_answering() {
    Silent& s = silent();
    std::lock_guard lk(s.m);
    s.pids.clear();
    s.count.store(0, std::memory_order_relaxed);
}

std::vector<std::uint32_t>& writes() {
    if (!thread_writes) {
        (void)&free_writes;  // registers the guard on this thread
        // The list stays at this address until the guard frees it at thread end, so a returned
        // reference holds until then, though growth moves its entries.
        thread_writes = std::make_unique<std::vector<std::uint32_t>>().release();
    }
    return *thread_writes;
}

void record_write(std::int64_t ns) {
    // Division drops the fraction: 2,500 ns is recorded as 2 and 999 ns as 0. The cap is applied
    // before the narrowing cast, which would otherwise wrap.
    const std::int64_t us = ns < 0 ? 0 : ns / 1000;
    constexpr std::int64_t cap = std::numeric_limits<std::uint32_t>::max();
    writes().push_back(static_cast<std::uint32_t>(us > cap ? cap : us));
}

std::optional<Ax> Ax::adopt(AXUIElementRef owned) {
    if (!owned) return std::nullopt;
    Ax a(owned);
    // Set on every wrap, so a caller wanting another limit must call set_timeout() afterwards.
    a.set_timeout(TIMEOUT);
    return a;
}

std::optional<Ax> Ax::retain(CFTypeRef borrowed) {
    if (!borrowed || CFGetTypeID(borrowed) != AXUIElementGetTypeID()) return std::nullopt;
    // The extra reference taken here passes to adopt(), which balances it; the caller's borrowed
    // one is untouched.
    return adopt(Ref<AXUIElementRef>::retain(static_cast<AXUIElementRef>(borrowed)).release());
}

// If creation fails the result is an empty Ax, whose reads give no value and whose writes fail
// without sending a message.
Ax Ax::app(pid_t pid) { return adopt(AXUIElementCreateApplication(pid)).value_or(Ax{}); }

Ax Ax::system_wide() { return adopt(AXUIElementCreateSystemWide()).value_or(Ax{}); }

void Ax::set_timeout(float seconds) const {
    if (ref_) AXUIElementSetMessagingTimeout(ref_.get(), seconds);
}

template <>
std::optional<CGSize> Ax::value<CGSize>(std::string_view attr) const {
    return unbox<CGSize>(ref_.get(), attr, kAXValueCGSizeType);
}

std::optional<Pos> Ax::pos() const {
    auto p = unbox<CGPoint>(ref_.get(), "AXPosition", kAXValueCGPointType);
    if (!p) return std::nullopt;
    return Pos{p->x, p->y};
}

FullScreen Ax::full_screen() const {
    Owned v;
    // A failed read is kept apart from a plain no, so callers can tell a window that is not full
    // screen from one that gave no usable answer.
    if (!copy(ref_.get(), "AXFullScreen", v) || !v.is(CFBooleanGetTypeID())) return FullScreen::Unknown;
    return v.get() == kCFBooleanTrue ? FullScreen::Yes : FullScreen::No;
}

// False covers a false value, a failed read and a wrong type alike; boolean_checked() keeps them
// apart.
bool Ax::boolean(std::string_view attr) const {
    Owned v;
    return copy(ref_.get(), attr, v) && v.is(CFBooleanGetTypeID()) && v.get() == kCFBooleanTrue;
}

std::variant<std::optional<bool>, AXError> Ax::boolean_checked(std::string_view attr) const {
    using R = std::variant<std::optional<bool>, AXError>;
    if (!ref_) return R(std::in_place_index<1>, kAXErrorInvalidUIElement);
    const Ref<CFStringRef> name = cf_string(attr);
    if (!name.get()) return R(std::in_place_index<1>, kAXErrorIllegalArgument);
    Owned v;
    // Asks the application directly, without consulting the thread's read-ahead.
    const AXError err = noted(ref_.get(), AXUIElementCopyAttributeValue(ref_.get(), name.get(), v.out()));
    if (err != kAXErrorSuccess) return R(std::in_place_index<1>, err);
    const bool on = v.is(CFBooleanGetTypeID()) && v.get() == kCFBooleanTrue;
    const bool typed = v.is(CFBooleanGetTypeID());
    return R(std::in_place_index<0>, typed ? std::optional<bool>(on) : std::nullopt);
}

std::optional<std::string> Ax::string(std::string_view attr) const {
    Owned v;
    if (!copy(ref_.get(), attr, v)) return std::nullopt;
    return text(v.get());
}

std::variant<std::optional<std::string>, AXError> Ax::string_checked(std::string_view attr) const {
    using R = std::variant<std::optional<std::string>, AXError>;
    Owned v;
    const AXError err = copy_checked(ref_.get(), attr, v);
    // An absent value arrives here as the error kAXErrorNoValue; an empty optional means a value
    // came that text() could not turn into a string.
    if (err != kAXErrorSuccess) return R(std::in_place_index<1>, err);
    return R(std::in_place_index<0>, text(v.get()));
}

std::optional<Ax> Ax::element(std::string_view attr) const {
    Owned v;
    if (!copy(ref_.get(), attr, v)) return std::nullopt;
    return retain(v.get());
}

std::variant<std::optional<Ax>, AXError> Ax::element_checked(std::string_view attr) const {
    using R = std::variant<std::optional<Ax>, AXError>;
    Owned v;
    const AXError err = copy_checked(ref_.get(), attr, v);
    // Unlike in string_checked(), an absent value is an ordinary answer here and not an error.
    if (err == kAXErrorNoValue) return R(std::in_place_index<0>, std::nullopt);
    if (err != kAXErrorSuccess) return R(std::in_place_index<1>, err);
    return R(std::in_place_index<0>, retain(v.get()));
}

std::optional<std::vector<Ax>> Ax::elements(std::string_view attr) const {
    Owned v;
    if (!copy(ref_.get(), attr, v) || !v.is(CFArrayGetTypeID())) return std::nullopt;
    return wrap_all(static_cast<CFArrayRef>(v.get()));
}

bool Ax::size_fixed() const {
    if (!ref_) return false;
    const Ref<CFStringRef> name = cf_string("AXSize");
    // Starts as settable, and success is required as well, so a time-out or error reports the size
    // as not fixed.
    Boolean settable = true;
    const AXError err = noted(ref_.get(), AXUIElementIsAttributeSettable(ref_.get(), name.get(), &settable));
    return err == kAXErrorSuccess && !settable;
}

std::variant<std::vector<Ax>, AXError> Ax::windows_checked() const {
    if (!ref_) return kAXErrorInvalidUIElement;
    Owned v;
    const Ref<CFStringRef> name = cf_string("AXWindows");
    AXError err = noted(ref_.get(), AXUIElementCopyAttributeValue(ref_.get(), name.get(), v.out()));
    if (err != kAXErrorSuccess) return err;
    // An empty list thus means the application answered with no windows, which is distinct from an
    // answer of the wrong type.
    if (!v.is(CFArrayGetTypeID())) return kAXErrorNoValue;
    return wrap_all(static_cast<CFArrayRef>(v.get()));
}

std::optional<CGWindowID> Ax::window_id() const {
    CGWindowID id = 0;
    // This call bypasses noted(), so its outcome does not change the book of silent applications.
    // An id of 0 counts as none.
    if (!ref_ || _AXUIElementGetWindow(ref_.get(), &id) != kAXErrorSuccess || id == 0) return std::nullopt;
    return id;
}

AXError Ax::set(std::string_view attr, CFTypeRef value, bool timed) const {
    if (!ref_) return kAXErrorInvalidUIElement;
    // Also catches a null box from AXValueCreate in set_pos() and set_size().
    if (!value) return kAXErrorIllegalArgument;
    const Ref<CFStringRef> name = cf_string(attr);
    const auto start = mac::clock::now();
    const AXError err = noted(ref_.get(), AXUIElementSetAttributeValue(ref_.get(), name.get(), value));
    // Recorded whatever the result: a write that runs into the default 0.25 s limit adds about
    // 250,000. Calls turned away above send nothing and add no entry.
    if (timed) record_write(std::chrono::duration_cast<std::chrono::nanoseconds>(mac::clock::now() - start).count());
    return err;
}

bool Ax::set_pos(double x, double y) const {
    CGPoint p{x, y};
    Owned box(AXValueCreate(kAXValueCGPointType, &p));
    return set("AXPosition", box.get(), true) == kAXErrorSuccess;
}

bool Ax::set_size(double w, double h) const {
    CGSize s{w, h};
    Owned box(AXValueCreate(kAXValueCGSizeType, &s));
    return set("AXSize", box.get(), true) == kAXErrorSuccess;
}

bool Ax::set_true(std::string_view attr) const { return set_true_checked(attr) == kAXErrorSuccess; }

AXError Ax::set_true_checked(std::string_view attr) const { return set(attr, kCFBooleanTrue, true); }

bool Ax::set_bool(bool on) const {
    return set("AXEnhancedUserInterface", on ? kCFBooleanTrue : kCFBooleanFalse, false) == kAXErrorSuccess;
}

bool Ax::perform(std::string_view action) const {
    if (!ref_) return false;
    const Ref<CFStringRef> name = cf_string(action);
    // False after a time-out does not prove the action was not carried out; the application may
    // still act on it later.
    return noted(ref_.get(), AXUIElementPerformAction(ref_.get(), name.get())) == kAXErrorSuccess;
}

}  // namespace sys
