#include "sys/ax.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "platform/clock.hpp"

namespace sys {

thread_local std::vector<std::uint32_t> WRITES;

namespace {

// One owned CF value, released at scope end.
class Owned {
public:
    Owned() = default;
    explicit Owned(CFTypeRef p) : p_(p) {}
    ~Owned() {
        if (p_) CFRelease(p_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    CFTypeRef* out() { return &p_; }
    CFTypeRef get() const { return p_; }
    bool is(CFTypeID t) const { return p_ && CFGetTypeID(p_) == t; }

private:
    CFTypeRef p_ = nullptr;
};

struct Silent {
    std::mutex m;
    std::set<pid_t> pids;
    std::atomic<std::size_t> count{0};  // read without the lock on every answer
};
Silent& silent() {
    static Silent s;
    return s;
}

// Keeps the book of applications that did not answer their last message.
AXError noted(AXUIElementRef e, AXError err) {
    const bool timed_out = err == kAXErrorCannotComplete;
    Silent& s = silent();
    if (!timed_out && s.count.load(std::memory_order_relaxed) == 0) return err;
    pid_t pid = 0;
    if (!e || AXUIElementGetPid(e, &pid) != kAXErrorSuccess || pid <= 0) return err;
    std::lock_guard lk(s.m);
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
    AXUIElementRef element = nullptr;
    struct Read {
        std::string attr;
        CFTypeRef value = nullptr;
        AXError err = kAXErrorSuccess;
    };
    std::vector<Read> reads;
};
thread_local std::optional<Ahead> ahead;

const Ahead::Read* read_ahead(AXUIElementRef e, std::string_view attr) {
    if (!ahead || ahead->element != e) return nullptr;
    for (const Ahead::Read& r : ahead->reads)
        if (r.attr == attr) return &r;
    return nullptr;
}

// The attribute's value, or nothing on an error or no value.
bool copy(AXUIElementRef e, std::string_view attr, Owned& out) {
    if (!e) return false;
    if (const Ahead::Read* r = read_ahead(e, attr)) {
        if (r->err != kAXErrorSuccess || !r->value) return false;
        *out.out() = CFRetain(r->value);
        return true;
    }
    Name name(attr);
    if (!name.get()) return false;
    AXError err = noted(e, AXUIElementCopyAttributeValue(e, name.get(), out.out()));
    return err == kAXErrorSuccess && out.get();
}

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
    for (CFIndex i = 0; i < n; ++i)
        if (auto e = Ax::retain(CFArrayGetValueAtIndex(a, i))) out.push_back(std::move(*e));
    return out;
}

}  // namespace

ReadAhead::ReadAhead(const Ax& element, std::initializer_list<std::string_view> attrs) {
    if (!element.get() || ahead) return;
    std::vector<CFTypeRef> names;
    for (std::string_view a : attrs)
        names.push_back(CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(a.data()),
                                                static_cast<CFIndex>(a.size()), kCFStringEncodingUTF8, false));
    const Owned list(CFArrayCreate(kCFAllocatorDefault, names.data(), static_cast<CFIndex>(names.size()),
                                   &kCFTypeArrayCallBacks));
    for (CFTypeRef n : names) CFRelease(n);
    CFArrayRef got = nullptr;
    const AXError err = noted(element.get(), AXUIElementCopyMultipleAttributeValues(
                                                 element.get(), static_cast<CFArrayRef>(list.get()), 0, &got));
    const Owned values(got);
    // Not answered: each read asks on its own, as it would have.
    if (err != kAXErrorSuccess || !values.is(CFArrayGetTypeID()) ||
        CFArrayGetCount(static_cast<CFArrayRef>(values.get())) != static_cast<CFIndex>(attrs.size()))
        return;
    Ahead& a = ahead.emplace();
    a.element = element.get();
    holds_ = true;
    CFIndex i = 0;
    for (std::string_view attr : attrs) {
        CFTypeRef v = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(values.get()), i++);
        Ahead::Read r{std::string(attr), nullptr, kAXErrorSuccess};
        AXError e = kAXErrorSuccess;
        if (v && CFGetTypeID(v) == AXValueGetTypeID() &&
            AXValueGetType(static_cast<AXValueRef>(v)) == kAXValueAXErrorType &&
            AXValueGetValue(static_cast<AXValueRef>(v), kAXValueAXErrorType, &e))
            r.err = e;
        else if (v)
            r.value = CFRetain(v);
        a.reads.push_back(std::move(r));
    }
}

ReadAhead::~ReadAhead() {
    if (!holds_ || !ahead) return;
    for (const Ahead::Read& r : ahead->reads)
        if (r.value) CFRelease(r.value);
    ahead.reset();
}

bool not_answering(pid_t pid) {
    Silent& s = silent();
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

void record_write(std::int64_t ns) {
    const std::int64_t us = ns < 0 ? 0 : ns / 1000;
    constexpr std::int64_t cap = std::numeric_limits<std::uint32_t>::max();
    WRITES.push_back(static_cast<std::uint32_t>(us > cap ? cap : us));
}

Ax::Ax(const Ax& o) : ref_(o.ref_) {
    if (ref_) CFRetain(ref_);
}

Ax::~Ax() {
    if (ref_) CFRelease(ref_);
}

std::optional<Ax> Ax::adopt(AXUIElementRef owned) {
    if (!owned) return std::nullopt;
    Ax a(owned);
    a.set_timeout(TIMEOUT);
    return a;
}

std::optional<Ax> Ax::retain(CFTypeRef borrowed) {
    if (!borrowed || CFGetTypeID(borrowed) != AXUIElementGetTypeID()) return std::nullopt;
    CFRetain(borrowed);
    return adopt(static_cast<AXUIElementRef>(borrowed));
}

Ax Ax::app(pid_t pid) { return adopt(AXUIElementCreateApplication(pid)).value_or(Ax{}); }

Ax Ax::system_wide() { return adopt(AXUIElementCreateSystemWide()).value_or(Ax{}); }

void Ax::set_timeout(float seconds) const {
    if (ref_) AXUIElementSetMessagingTimeout(ref_, seconds);
}

template <>
std::optional<CGSize> Ax::value<CGSize>(std::string_view attr) const {
    return unbox<CGSize>(ref_, attr, kAXValueCGSizeType);
}

std::optional<Pos> Ax::pos() const {
    auto p = unbox<CGPoint>(ref_, "AXPosition", kAXValueCGPointType);
    if (!p) return std::nullopt;
    return Pos{p->x, p->y};
}

FullScreen Ax::full_screen() const {
    Owned v;
    if (!copy(ref_, "AXFullScreen", v) || !v.is(CFBooleanGetTypeID())) return FullScreen::Unknown;
    return v.get() == kCFBooleanTrue ? FullScreen::Yes : FullScreen::No;
}

bool Ax::boolean(std::string_view attr) const {
    Owned v;
    return copy(ref_, attr, v) && v.is(CFBooleanGetTypeID()) && v.get() == kCFBooleanTrue;
}

std::variant<std::optional<bool>, AXError> Ax::boolean_checked(std::string_view attr) const {
    using R = std::variant<std::optional<bool>, AXError>;
    if (!ref_) return R(std::in_place_index<1>, kAXErrorInvalidUIElement);
    Name name(attr);
    if (!name.get()) return R(std::in_place_index<1>, kAXErrorIllegalArgument);
    Owned v;
    const AXError err = noted(ref_, AXUIElementCopyAttributeValue(ref_, name.get(), v.out()));
    if (err != kAXErrorSuccess) return R(std::in_place_index<1>, err);
    const bool on = v.is(CFBooleanGetTypeID()) && v.get() == kCFBooleanTrue;
    const bool typed = v.is(CFBooleanGetTypeID());
    return R(std::in_place_index<0>, typed ? std::optional<bool>(on) : std::nullopt);
}

std::optional<std::string> Ax::string(std::string_view attr) const {
    Owned v;
    if (!copy(ref_, attr, v) || !v.is(CFStringGetTypeID())) return std::nullopt;
    auto s = static_cast<CFStringRef>(v.get());
    if (const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) return std::string(p);
    const CFIndex cap = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string buf(static_cast<std::size_t>(cap), '\0');
    if (!CFStringGetCString(s, buf.data(), cap, kCFStringEncodingUTF8)) return std::nullopt;
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

std::optional<Ax> Ax::element(std::string_view attr) const {
    Owned v;
    if (!copy(ref_, attr, v)) return std::nullopt;
    return retain(v.get());
}

std::optional<std::vector<Ax>> Ax::elements(std::string_view attr) const {
    Owned v;
    if (!copy(ref_, attr, v) || !v.is(CFArrayGetTypeID())) return std::nullopt;
    return wrap_all(static_cast<CFArrayRef>(v.get()));
}

bool Ax::size_fixed() const {
    if (!ref_) return false;
    Name name("AXSize");
    Boolean settable = true;
    return noted(ref_, AXUIElementIsAttributeSettable(ref_, name.get(), &settable)) == kAXErrorSuccess && !settable;
}

std::variant<std::vector<Ax>, AXError> Ax::windows_checked() const {
    if (!ref_) return kAXErrorInvalidUIElement;
    Owned v;
    Name name("AXWindows");
    AXError err = noted(ref_, AXUIElementCopyAttributeValue(ref_, name.get(), v.out()));
    if (err != kAXErrorSuccess) return err;
    if (!v.is(CFArrayGetTypeID())) return kAXErrorNoValue;
    return wrap_all(static_cast<CFArrayRef>(v.get()));
}

std::optional<CGWindowID> Ax::window_id() const {
    CGWindowID id = 0;
    if (!ref_ || _AXUIElementGetWindow(ref_, &id) != kAXErrorSuccess || id == 0) return std::nullopt;
    return id;
}

AXError Ax::set(std::string_view attr, CFTypeRef value, bool timed) const {
    if (!ref_) return kAXErrorInvalidUIElement;
    if (!value) return kAXErrorIllegalArgument;
    Name name(attr);
    const auto start = mac::clock::now();
    const AXError err = noted(ref_, AXUIElementSetAttributeValue(ref_, name.get(), value));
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
    Name name(action);
    return noted(ref_, AXUIElementPerformAction(ref_, name.get())) == kAXErrorSuccess;
}

}  // namespace sys
