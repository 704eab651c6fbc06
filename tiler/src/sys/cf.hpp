#pragma once
// The one owner of platform references, and the one passage of text between
// the platform's strings and ours.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/cf.hpp"

namespace sys {

// One reference to a platform object, released when its owner goes: taken
// over from a Create or Copy call (+1), or retained from a borrowed one.
// Copies retain, so every owner releases exactly once.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns.
    explicit Ref(T owned) noexcept : p_(owned) {}
    static Ref retain(T borrowed) {
        if (borrowed) CFRetain(borrowed);
        return Ref(borrowed);
    }
    Ref(const Ref& o) : p_(o.p_) {
        if (p_) CFRetain(p_);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_) CFRelease(p_);
    }

    T get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool is(CFTypeID type) const { return p_ && CFGetTypeID(p_) == type; }
    // For a Copy call that answers through an out parameter.
    T* out() {
        *this = Ref();
        return &p_;
    }
    // Hands the reference to an owner outside (a run loop that keeps a timer).
    T release() { return std::exchange(p_, nullptr); }

private:
    T p_ = nullptr;
};

// A platform string over the caller's bytes, which must outlive it: a name
// or key for the call that takes it. None for bytes that are not UTF-8.
Ref<CFStringRef> cf_string(std::string_view s);

// A platform string's UTF-8 text; none for a value that is no string.
std::optional<std::string> text(CFTypeRef v);

}  // namespace sys
