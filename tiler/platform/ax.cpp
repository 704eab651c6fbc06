/*
 * Implements the macOS Accessibility calls for elements, values and observers on top of a
 * simulated desktop reached through sim::detail. A message to an element checks its arguments,
 * then the permission, then waits in reach for the application's answer before it reads or changes
 * anything. Thin public wrappers around static helpers log the outcome, early errors included.
 * Values cross the border through copy_cf and from_cf. Notifications travel the other way:
 * ObserverCore::offer queues them under the core's mutex and signals a run loop source, whose
 * perform later runs the program's callback.
 */
#include "platform/ax.hpp"

#include <algorithm>
#include <cstring>

#include "platform/desktop.hpp"
#include "platform/objects.hpp"

namespace mac::ax {

namespace {

using sim::Elem;
namespace detail = sim::detail;

const Element& elem(AXUIElementRef e, const char* call) { return cf::as<Element>(e, cf::kElementTypeID, call); }

Observer& observer(AXObserverRef o, const char* call) {
    return const_cast<Observer&>(cf::as<Observer>(o, cf::kObserverTypeID, call));
}

// Null and objects of another type both give nullopt, which the calls below report as
// kAXErrorIllegalArgument. An empty string is still a name.
std::optional<std::string> text_of(CFStringRef s) {
    if (!s || CFGetTypeID(s) != cf::kStringTypeID) return std::nullopt;
    return std::string(static_cast<const cf::String*>(s)->text);
}

clock::Duration timeout_of(const Element& e) {
    float t = e.timeout.load(std::memory_order_relaxed);
    // Zero means the element has no time-out of its own and the process-wide one applies. An
    // element set to 0.25 waits a quarter of a second whatever the global value is; setting it
    // back to 0 returns it to the global one.
    double seconds = t > 0 ? t : detail::global_timeout();
    return std::chrono::duration_cast<clock::Duration>(std::chrono::duration<double>(seconds));
}

// Messages the element's application and waits on the process-wide clock
// for its answer; false once the element's time-out has passed without one.
// A write is delivered all the same and lands when the application comes to
// it; one the application takes while its caller waits is carried out then
// even if the caller's process has ended (`claim`: its answer, see
// detail::answer).
struct Reached {
    bool answered = false;
    // Zero means there is no claim, and the caller then has to carry out the write itself.
    std::uint64_t claim = 0;
    explicit operator bool() const { return answered; }
};
// write_name and write_value go together: when the name is given, the value pointer is
// dereferenced as well. Only set_value passes them.
Reached reach(const Element& e, sim::Op op, const std::string* write_name = nullptr,
              const std::optional<sim::Val>* write_value = nullptr) {
    const auto d = detail::answer_at(e.target, op, write_name, write_value);
    // The limit is fixed before any waiting, so an application that recovers late cannot stretch
    // the caller's time-out.
    const auto limit = clock::after(timeout_of(e));
    auto at = d.at;
    // A hung application may recover while the caller still waits.
    if (d.queued) detail::await(d.queued, limit, at);
    // An answer due exactly at the limit still counts. With a time-out of 1 s, an answer due after
    // 0.3 s holds the caller for 0.3 s and succeeds; one due after 2 s holds it for the full
    // second and fails.
    if (at <= limit) {
        clock::sleep_until(at);
        return {true, d.claim};
    }
    // An abandoned write is settled in one of two ways, never both: through its claim, whose
    // result is dropped here, or through defer_write for the time the application would have
    // answered.
    if (d.claim) detail::answer(d.claim);  // the caller gives up; the write lands by itself
    else if (write_name) detail::defer_write(at, e.target, *write_name, *write_value);
    // The failure is already known here, but the caller is still held to the limit, so a hung
    // application costs it the whole time-out.
    clock::sleep_until(limit);
    return {};
}

// Without the Accessibility permission the system refuses every message.
bool refused() { return !detail::trust_check(false); }

// Shares ownership of the core, not of the observer. A run loop that still holds the source after
// the observer is gone therefore finds a live mutex and an empty queue. The core's pointer back to
// the observer is a plain one, so no ownership cycle arises.
class ObserverSource final : public cf::RunLoopSource {
public:
    explicit ObserverSource(std::shared_ptr<ObserverCore> core) : core_(std::move(core)) {}

    bool pending() const override {
        std::lock_guard g(core_->m);
        return !core_->queue.empty();
    }

    // Drains the queue, including notices that arrive while a callback runs, and returns whether
    // any callback was called. The mutex is held only to take one notice out, because a callback
    // may add or remove notifications, which locks the same mutex.
    bool perform() override {
        bool handled = false;
        for (;;) {
            Notice n;
            Observer* obs = nullptr;
            {
                std::lock_guard g(core_->m);
                if (core_->queue.empty()) break;
                n = std::move(core_->queue.front());
                core_->queue.pop_front();
                obs = core_->observer;
                // The observer's last reference may have gone on another thread while its
                // destructor still waits for this mutex, so the pointer alone is no proof of life.
                // A successful retain keeps the observer alive through its callback. On failure
                // the notice is dropped but still reported as finished, to keep the delivered
                // count balanced.
                if (!obs || !cf::try_retain(obs)) {
                    core_->delivered.finished();
                    continue;
                }
            }
            handled = true;
            // Both objects belong to this loop and are released after the callback, so a callback
            // must retain whatever it wants to keep. A notice without an element or name passes
            // null.
            AXUIElementRef element = n.element ? cf::make<Element>(*n.element) : nullptr;
            CFStringRef name = n.name ? cf::copy_string(*n.name) : nullptr;
            obs->callback(obs, element, name, n.refcon);
            if (element) CFRelease(element);
            if (name) CFRelease(name);
            // This can be the last reference, and ~Observer locks the core's mutex, so the release
            // has to stay outside the locked block.
            CFRelease(obs);
            // Reported only after the callback has returned, so a notice counts as outstanding for
            // as long as its callback is running.
            core_->delivered.finished();
        }
        return handled;
    }

private:
    std::shared_ptr<ObserverCore> core_;
};

}  // namespace

// Queues a notice if the observer is alive and a registration matches. When element or name is
// null, the registrations are not consulted and the notice goes out with a null refcon.
void ObserverCore::offer(const Elem* element, const std::string* name) {
    {
        std::lock_guard g(m);
        if (!observer) return;
        void* refcon = nullptr;
        if (element && name) {
            // A notification registered on the application covers all its elements.
            auto it = std::find_if(registrations.begin(), registrations.end(), [&](const auto& r) {
                const auto& [e, n, c] = r;
                return n == *name && (e == *element || (e.kind == Elem::Kind::App && e.pid == element->pid));
            });
            if (it == registrations.end()) return;
            // The first match in order of registration supplies the refcon, and the event is
            // queued once. If the application was registered with r1 and then one of its windows
            // with r2 for the same name, an event on that window arrives once, with r1.
            refcon = std::get<2>(*it);
        }
        queue.push_back(Notice{element ? std::optional(*element) : std::nullopt,
                               name ? std::optional(*name) : std::nullopt, refcon});
        delivered.queued();
    }
    // Signalled after the mutex is released, since the source's pending and perform lock it too.
    signals->signal();
}

// The source is built from core, so core must be declared before source in the class: members are
// initialised in order of declaration.
Observer::Observer(pid_t pid, AXObserverCallback callback)
    : Object(cf::kObserverTypeID),
      callback(callback),
      core(std::make_shared<ObserverCore>(pid)),
      source(cf::make<ObserverSource>(core)) {
    // No lock is taken, because the desktop learns of this core only later, when AXObserverCreate
    // calls add_observer.
    core->observer = this;
    core->signals = source->signals;
}

// The core can outlive the observer through its other owners. Clearing the back pointer under the
// mutex makes later offers return at once.
Observer::~Observer() {
    {
        std::lock_guard g(core->m);
        core->observer = nullptr;
        core->registrations.clear();
        // Undelivered notices are reported as finished in one go, so three left in the queue give
        // finished(3). This has to come before clear, after which the size would be 0. A notice
        // that perform has already taken out is not in the queue and is counted there.
        core->delivered.finished(core->queue.size());
        core->queue.clear();
    }
    // Gives up only the observer's own reference; a run loop the source was added to keeps its
    // own.
    CFRelease(source);
}

// Returns a reference for the caller to release. The null and boolean constants come back without
// a retain and are released like the rest, which relies on releases having no effect on them.
CFTypeRef copy_cf(const sim::Val& v) {
    struct Visit {
        CFTypeRef operator()(std::monostate) const { return kCFNull; }
        CFTypeRef operator()(bool b) const { return b ? kCFBooleanTrue : kCFBooleanFalse; }
        CFTypeRef operator()(std::int64_t i) const { return cf::copy_int(i); }
        CFTypeRef operator()(double d) const { return cf::copy_float(d); }
        CFTypeRef operator()(const std::string& s) const { return cf::copy_string(s); }
        CFTypeRef operator()(const sim::Box& b) const { return cf::make<Value>(b); }
        CFTypeRef operator()(const Elem& e) const { return cf::make<Element>(e); }
        CFTypeRef operator()(const sim::Array& a) const {
            std::vector<CFTypeRef> items;
            for (const auto& x : a) items.push_back(copy_cf(x));
            auto* out = cf::make<cf::Array>(items, true);
            // Balances the references copy_cf returned; from here on the items live by the array's
            // own hold on them.
            for (auto x : items) CFRelease(x);
            return out;
        }
        CFTypeRef operator()(const sim::Dict& d) const {
            std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
            for (const auto& [k, x] : d) entries.emplace_back(cf::key_string(k), copy_cf(x));
            auto* out = cf::make<cf::Dictionary>(entries, true, true);
            for (auto [k, x] : entries) {
                CFRelease(k);
                CFRelease(x);
            }
            return out;
        }
    };
    return std::visit(Visit{}, v.v);
}

// Gives nullopt for a null reference or a type the simulation has no value for. That differs from
// CFNull, which becomes a real null value. Containers are converted recursively.
std::optional<sim::Val> from_cf(CFTypeRef ref) {
    if (!ref) return std::nullopt;
    auto* o = static_cast<const cf::Object*>(ref);
    switch (o->type) {
        case cf::kNullTypeID: return sim::null();
        case cf::kBooleanTypeID: return sim::boolean(static_cast<const cf::BooleanValue*>(o)->value);
        case cf::kNumberTypeID: {
            auto* n = static_cast<const cf::Number*>(o);
            return n->is_float ? sim::real(n->d) : sim::integer(n->i);
        }
        case cf::kStringTypeID: return sim::text(std::string(static_cast<const cf::String*>(o)->text));
        case cf::kValueTypeID: return sim::Val{static_cast<const Value*>(o)->box};
        case cf::kElementTypeID: return sim::element(static_cast<const Element*>(o)->target);
        case cf::kArrayTypeID: {
            sim::Array a;
            for (auto x : static_cast<const cf::Array*>(o)->items) {
                auto v = from_cf(x);
                // One item that cannot be converted fails the whole container: an array of the
                // number 1 and a URL gives nullopt, not a list with one entry.
                if (!v) return std::nullopt;
                a.push_back(std::move(*v));
            }
            return sim::array(std::move(a));
        }
        case cf::kDictionaryTypeID: {
            sim::Dict d;
            for (auto [k, x] : static_cast<const cf::Dictionary*>(o)->entries) {
                // text_of checks the key's type at run time, so a dictionary with a key that is
                // not a string fails as a whole.
                auto key = text_of(static_cast<CFStringRef>(k));
                auto v = from_cf(x);
                if (!key || !v) return std::nullopt;
                d.emplace_back(std::move(*key), std::move(*v));
            }
            return sim::dict(std::move(d));
        }
        default: return std::nullopt;
    }
}

}  // namespace mac::ax

using namespace mac::ax;
using mac::sim::Elem;
namespace cf = mac::cf;
namespace detail = mac::sim::detail;

namespace {
// Notes the call in the desktop's call log (when a test has it on).
AXError logged(const char* call, AXUIElementRef element, CFStringRef key, AXError r) {
    // Returns r unchanged, so a wrapper can end with this call. A null or non-string key is logged
    // as an empty string, as happens for _AXUIElementGetWindow, which has no key.
    if (!detail::calls_logged()) return r;
    const std::string k = key && CFGetTypeID(key) == cf::kStringTypeID
                              ? std::string(static_cast<const cf::String*>(key)->text)
                              : std::string();
    // The cast is unchecked and relies on each wrapper having run its helper first, which passes
    // the element through elem.
    detail::log_call(call, static_cast<const Element*>(element)->target, k, r);
    return r;
}
}  // namespace

// ---- Elements

CFTypeID AXUIElementGetTypeID() { return cf::kElementTypeID; }

// Makes a local handle only: no permission is asked for and no message is sent. The caller owns
// the result.
AXUIElementRef AXUIElementCreateApplication(pid_t pid) { return cf::make<Element>(mac::sim::app(pid)); }

AXUIElementRef AXUIElementCreateSystemWide() { return cf::make<Element>(mac::sim::system_wide()); }

// Answered from the handle itself, so it works without the permission and does not wait for the
// application.
AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid) {
    const Element& e = elem(element, "AXUIElementGetPid");
    if (!pid) return kAXErrorIllegalArgument;
    *pid = e.target.pid;
    return kAXErrorSuccess;
}

AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float seconds) {
    const Element& e = elem(element, "AXUIElementSetMessagingTimeout");
    // Written as a negation so that NaN is refused too; a test for seconds < 0 would let it
    // through.
    if (!(seconds >= 0)) return kAXErrorIllegalArgument;
    // The system-wide element sets the process-wide time-out. On other elements the value belongs
    // to this handle, not to what it points at, so a second handle to the same window keeps its
    // own.
    if (e.target.kind == Elem::Kind::SystemWide)
        detail::set_global_timeout(seconds);
    else
        e.timeout.store(seconds, std::memory_order_relaxed);
    return kAXErrorSuccess;
}

static AXError copy_value(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value) {
    const Element& e = elem(element, "AXUIElementCopyAttributeValue");
    auto name = text_of(attribute);
    // After this check the result is cleared, so later failures leave null behind, while a bad
    // argument leaves the caller's variable untouched.
    if (!name || !value) return kAXErrorIllegalArgument;
    *value = nullptr;
    if (refused()) return kAXErrorAPIDisabled;
    if (!reach(e, mac::sim::Op::Read)) return kAXErrorCannotComplete;
    // Read after the wait, so the value is the one at the time of the answer, not at the time of
    // the call.
    auto a = detail::read(e.target, *name);
    if (a.err != kAXErrorSuccess) return a.err;
    // Success without a value leaves null in the result, so a caller has to check the pointer as
    // well as the error.
    if (a.value) *value = copy_cf(*a.value);
    return kAXErrorSuccess;
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value) {
    AXError r = copy_value(element, attribute, value);
    return logged("AXUIElementCopyAttributeValue", element, attribute, r);
}

static AXError copy_values(AXUIElementRef element, CFArrayRef attributes, AXCopyMultipleAttributeOptions options,
                           CFArrayRef* values) {
    const Element& e = elem(element, "AXUIElementCopyMultipleAttributeValues");
    if (!attributes || !values || CFGetTypeID(attributes) != CFArrayGetTypeID()) return kAXErrorIllegalArgument;
    *values = nullptr;
    std::vector<std::string> names;
    for (CFIndex i = 0; i < CFArrayGetCount(attributes); ++i) {
        const auto* key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(attributes, i));
        // One null or non-string entry rejects the whole request. Names are collected before
        // reach, so a bad one costs no waiting.
        auto name = key && CFGetTypeID(key) == cf::kStringTypeID ? text_of(key) : std::nullopt;
        if (!name) return kAXErrorIllegalArgument;
        names.push_back(std::move(*name));
    }
    if (refused()) return kAXErrorAPIDisabled;
    // One message: the application answers every attribute at once.
    if (!reach(e, mac::sim::Op::Read)) return kAXErrorCannotComplete;
    std::vector<CFTypeRef> items;
    for (const std::string& name : names) {
        auto a = detail::read(e.target, name);
        // With the stop option the first failure discards what was gathered and returns its error,
        // leaving the result null. Without it the error is boxed in the failed attribute's place,
        // so indexes match the request: if the second of three fails, the array still has three
        // items and the second holds the error. A missing value becomes kCFNull.
        if (a.err != kAXErrorSuccess && (options & kAXCopyMultipleAttributeOptionStopOnError)) {
            for (auto x : items) CFRelease(x);
            return a.err;
        }
        if (a.err != kAXErrorSuccess)
            items.push_back(AXValueCreate(kAXValueAXErrorType, &a.err));
        else
            items.push_back(a.value ? copy_cf(*a.value) : kCFNull);
    }
    *values = static_cast<CFArrayRef>(static_cast<CFTypeRef>(cf::make<cf::Array>(items, true)));
    for (auto x : items) CFRelease(x);
    return kAXErrorSuccess;
}

AXError AXUIElementCopyMultipleAttributeValues(AXUIElementRef element, CFArrayRef attributes,
                                               AXCopyMultipleAttributeOptions options, CFArrayRef* values) {
    AXError r = copy_values(element, attributes, options, values);
    // Does its own logging because the key is a list: a request for AXRole and AXTitle is logged
    // once, as "AXRole,AXTitle". Entries that are not strings are skipped.
    if (!detail::calls_logged()) return r;
    std::string keys;
    if (attributes && CFGetTypeID(attributes) == CFArrayGetTypeID())
        for (CFIndex i = 0; i < CFArrayGetCount(attributes); ++i)
            if (auto k = text_of(static_cast<CFStringRef>(CFArrayGetValueAtIndex(attributes, i))))
                keys += (keys.empty() ? "" : ",") + *k;
    detail::log_call("AXUIElementCopyMultipleAttributeValues", static_cast<const Element*>(element)->target, keys, r);
    return r;
}

static AXError set_value(AXUIElementRef element, CFStringRef attribute, CFTypeRef value) {
    const Element& e = elem(element, "AXUIElementSetAttributeValue");
    auto name = text_of(attribute);
    // Counted ahead of the remaining checks, so attempts that are then refused or time out are
    // included.
    if (name) detail::count_frame_write(e.target, *name);
    if (!name || !value) return kAXErrorIllegalArgument;
    if (refused()) return kAXErrorAPIDisabled;
    // A value that cannot be converted is passed on as nullopt, not rejected here, which leaves
    // the verdict to the desktop.
    const auto v = from_cf(value);
    const Reached r = reach(e, mac::sim::Op::Write, &*name, &v);
    if (!r.answered) return kAXErrorCannotComplete;
    // With a claim the write was already carried out during the wait, so only its answer is
    // collected; calling write as well would apply it twice.
    return r.claim ? detail::answer(r.claim) : detail::write(e.target, *name, v);
}

AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value) {
    AXError r = set_value(element, attribute, value);
    return logged("AXUIElementSetAttributeValue", element, attribute, r);
}

static AXError is_settable(AXUIElementRef element, CFStringRef attribute, Boolean* settable) {
    const Element& e = elem(element, "AXUIElementIsAttributeSettable");
    auto name = text_of(attribute);
    if (!name || !settable) return kAXErrorIllegalArgument;
    if (refused()) return kAXErrorAPIDisabled;
    if (!reach(e, mac::sim::Op::Settable)) return kAXErrorCannotComplete;
    auto a = detail::settable(e.target, *name);
    if (a.err != kAXErrorSuccess) return a.err;
    // An answer that is missing or not a boolean counts as not settable. On an error the caller's
    // variable is not touched.
    const bool* b = a.value ? std::get_if<bool>(&a.value->v) : nullptr;
    *settable = b && *b;
    return kAXErrorSuccess;
}

AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute, Boolean* settable) {
    AXError r = is_settable(element, attribute, settable);
    return logged("AXUIElementIsAttributeSettable", element, attribute, r);
}

static AXError perform_action(AXUIElementRef element, CFStringRef action) {
    const Element& e = elem(element, "AXUIElementPerformAction");
    auto name = text_of(action);
    if (!name) return kAXErrorIllegalArgument;
    if (refused()) return kAXErrorAPIDisabled;
    // An action that gets no answer in time is not performed below, and unlike a write it is not
    // deferred, since reach is given no write name.
    if (!reach(e, mac::sim::Op::Action)) return kAXErrorCannotComplete;
    return detail::perform(e.target, *name);
}

AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action) {
    AXError r = perform_action(element, action);
    return logged("AXUIElementPerformAction", element, action, r);
}

static AXError get_window(AXUIElementRef element, CGWindowID* window) {
    const Element& e = elem(element, "_AXUIElementGetWindow");
    if (!window) return kAXErrorIllegalArgument;
    if (refused()) return kAXErrorAPIDisabled;
    // Does not go through reach, so neither the element's time-out nor a hung application delays
    // this call.
    auto a = detail::window_number(e.target);
    if (a.err != kAXErrorSuccess) return a.err;
    // A missing or non-integer answer still returns success, with window number 0, so callers have
    // to treat 0 as no window.
    const std::int64_t* n = a.value ? std::get_if<std::int64_t>(&a.value->v) : nullptr;
    *window = n ? static_cast<CGWindowID>(*n) : 0;
    return kAXErrorSuccess;
}

AXError _AXUIElementGetWindow(AXUIElementRef element, CGWindowID* window) {
    AXError r = get_window(element, window);
    return logged("_AXUIElementGetWindow", element, nullptr, r);
}

// ---- Values

namespace {

// Gives the number of bytes the caller's buffer holds for a type. Zero marks an unsupported type,
// which AXValueCreate turns into a null result.
std::size_t payload_size(AXValueType type) {
    switch (type) {
        case kAXValueCGPointType:
        case kAXValueCGSizeType: return 2 * sizeof(CGFloat);
        case kAXValueCGRectType: return 4 * sizeof(CGFloat);
        case kAXValueCFRangeType: return sizeof(CFRange);
        case kAXValueAXErrorType: return sizeof(AXError);
        default: return 0;
    }
}

}  // namespace

CFTypeID AXValueGetTypeID() { return cf::kValueTypeID; }

AXValueRef AXValueCreate(AXValueType type, const void* value) {
    if (!value || payload_size(type) == 0) return nullptr;
    mac::sim::Box b;
    b.type = type;
    // Ranges and errors are integers and are converted number by number: a range of location 3 and
    // length 5 is stored as 3.0 and 5.0. Points, sizes and rectangles are already CGFloats and are
    // copied byte for byte, so the box's slots must share that layout. AXValueGetValue has to
    // mirror these three cases.
    if (type == kAXValueCFRangeType) {
        CFRange r;
        std::memcpy(&r, value, sizeof r);
        b.v[0] = static_cast<double>(r.location);
        b.v[1] = static_cast<double>(r.length);
    } else if (type == kAXValueAXErrorType) {
        AXError e;
        std::memcpy(&e, value, sizeof e);
        b.v[0] = e;
    } else {
        std::memcpy(b.v, value, payload_size(type));
    }
    return cf::make<Value>(b);
}

AXValueType AXValueGetType(AXValueRef value) {
    return cf::as<Value>(value, cf::kValueTypeID, "AXValueGetType").box.type;
}

Boolean AXValueGetValue(AXValueRef value, AXValueType type, void* out) {
    const mac::sim::Box& b = cf::as<Value>(value, cf::kValueTypeID, "AXValueGetValue").box;
    // The requested type must be exactly the stored one; a rectangle cannot be read as a point. On
    // false the output buffer is left as it was.
    if (b.type != type || !out) return false;
    if (type == kAXValueCFRangeType) {
        CFRange r{static_cast<CFIndex>(b.v[0]), static_cast<CFIndex>(b.v[1])};
        std::memcpy(out, &r, sizeof r);
    } else if (type == kAXValueAXErrorType) {
        auto e = static_cast<AXError>(b.v[0]);
        std::memcpy(out, &e, sizeof e);
    } else {
        std::memcpy(out, b.v, payload_size(type));
    }
    return true;
}

// ---- Observers

CFTypeID AXObserverGetTypeID() { return cf::kObserverTypeID; }

AXError AXObserverCreate(pid_t pid, AXObserverCallback callback, AXObserverRef* out) {
    if (!out || !callback) return kAXErrorIllegalArgument;
    *out = nullptr;
    if (refused()) return kAXErrorAPIDisabled;
    // The desktop can dictate the outcome: an error is returned as it is, and success without a
    // value returns success with a null observer. Otherwise a real observer is made.
    if (auto scripted = detail::create_observer(pid)) {
        if (scripted->err != kAXErrorSuccess) return scripted->err;
        if (!scripted->value) return kAXErrorSuccess;
    }
    auto* o = cf::make<Observer>(pid, callback);
    // The desktop is handed the core, not the observer, so the caller's release can still end the
    // observer's life.
    detail::add_observer(o->core);
    *out = o;
    return kAXErrorSuccess;
}

static AXError add_notification(AXObserverRef obs, AXUIElementRef element, CFStringRef notification, void* refcon) {
    Observer& o = observer(obs, "AXObserverAddNotification");
    const Element& e = elem(element, "AXObserverAddNotification");
    auto name = text_of(notification);
    if (!name) return kAXErrorIllegalArgument;
    if (refused()) return kAXErrorAPIDisabled;
    // The desktop is asked first, so its error wins over the duplicate check. It is also asked
    // before the mutex is taken, because offer locks the same one.
    if (AXError err = detail::observe(e.target, *name)) return err;
    std::lock_guard g(o.core->m);
    auto& regs = o.core->registrations;
    // The refcon is not compared: registering the same element and name with another refcon is
    // refused, and the first refcon stays in force.
    if (std::any_of(regs.begin(), regs.end(),
                    [&](const auto& r) { return std::get<0>(r) == e.target && std::get<1>(r) == *name; }))
        return kAXErrorNotificationAlreadyRegistered;
    regs.emplace_back(e.target, *name, refcon);
    return kAXErrorSuccess;
}

AXError AXObserverAddNotification(AXObserverRef obs, AXUIElementRef element, CFStringRef notification, void* refcon) {
    AXError r = add_notification(obs, element, notification, refcon);
    return logged("AXObserverAddNotification", element, notification, r);
}

AXError AXObserverRemoveNotification(AXObserverRef obs, AXUIElementRef element, CFStringRef notification) {
    Observer& o = observer(obs, "AXObserverRemoveNotification");
    const Element& e = elem(element, "AXObserverRemoveNotification");
    auto name = text_of(notification);
    if (!name) return kAXErrorIllegalArgument;
    // Needs neither the permission nor an answer from the application. Only the registration goes;
    // notices already queued are still delivered.
    std::lock_guard g(o.core->m);
    auto n = std::erase_if(o.core->registrations,
                           [&](const auto& r) { return std::get<0>(r) == e.target && std::get<1>(r) == *name; });
    return n ? kAXErrorSuccess : kAXErrorNotificationNotRegistered;
}

// The source still belongs to the observer, so a caller that needs it for longer must retain it.
CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef obs) {
    return observer(obs, "AXObserverGetRunLoopSource").source;
}

// ---- The permission

namespace {
const cf::String prompt_key{std::string_view("AXTrustedCheckOptionPrompt"), true};
}

const CFStringRef kAXTrustedCheckOptionPrompt = &prompt_key;

Boolean AXIsProcessTrusted() { return detail::trust_check(false); }

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
    // Compares pointers, so only the kCFBooleanTrue object asks for a prompt. A number 1, a
    // missing key or null options all check the permission silently.
    bool prompt = options && CFDictionaryGetValue(options, kAXTrustedCheckOptionPrompt) == kCFBooleanTrue;
    return detail::trust_check(prompt);
}
