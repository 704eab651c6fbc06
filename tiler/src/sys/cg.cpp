/*
 * Turns the window server's dictionaries into plain values and works out which window has the
 * keyboard focus. A list goes from copy_list through each_dict to cg_entry or cg_pair, and an
 * entry they turn down is skipped without ending the walk. The focus read asks the system-wide
 * element for the front application, that application for its window, and then the system-wide
 * element once more. The window counts only if the same process is still in front.
 */
#include "sys/cg.hpp"

#include "sys/ax.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sys {

namespace {

// The value under `key`, borrowed from the dictionary.
CFTypeRef lookup_value(CFDictionaryRef d, std::string_view key) {
    const Ref<CFStringRef> k = cf_string(key);
    const void* v = nullptr;
    // A key that could not be made and a key that is absent look the same to the caller.
    if (!k.get() || !CFDictionaryGetValueIfPresent(d, k.get(), &v)) return nullptr;
    return v;
}

template <class T>
std::optional<T> number(CFDictionaryRef d, std::string_view key, CFNumberType type) {
    CFTypeRef v = lookup_value(d, key);
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return std::nullopt;
    T out{};
    if (!CFNumberGetValue(static_cast<CFNumberRef>(v), type, &out)) return std::nullopt;
    return out;
}

// Toward zero, saturating at the type's bounds; NaN is 0.
template <class T>
T cut(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    // The bounds are tested before the cast because converting an out-of-range double to an
    // integer is undefined. For a 64-bit T, hi rounds up to 2^63, one past the real maximum, so >=
    // and not > keeps that value out of the cast. For std::uint32_t, -1.0 gives 0 and 5e9 gives
    // 4294967295.
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

Ref<CFArrayRef> copy_list(CGWindowListOption option) {
    return Ref<CFArrayRef>(CGWindowListCopyWindowInfo(option, kCGNullWindowID));
}

template <class F>
void each_dict(const Ref<CFArrayRef>& list, F&& f) {
    if (!list) return;
    const CFIndex n = CFArrayGetCount(list.get());
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef d = CFArrayGetValueAtIndex(list.get(), i);
        if (d && CFGetTypeID(d) == CFDictionaryGetTypeID()) f(static_cast<CFDictionaryRef>(d));
    }
}

std::optional<pid_t> pid_of(const Ax& app) {
    if (pid_t pid = 0; AXUIElementGetPid(app.get(), &pid) == kAXErrorSuccess) return pid;
    return std::nullopt;
}

}  // namespace

std::optional<double> dict_f64(CFDictionaryRef d, std::string_view key) {
    return number<double>(d, key, kCFNumberFloat64Type);
}

std::optional<std::int64_t> dict_i64(CFDictionaryRef d, std::string_view key) {
    return number<std::int64_t>(d, key, kCFNumberSInt64Type);
}

std::optional<lookup::CgWin> cg_entry(CFDictionaryRef d) {
    CFTypeRef b = lookup_value(d, "kCGWindowBounds");
    if (!b || CFGetTypeID(b) != CFDictionaryGetTypeID()) return std::nullopt;
    auto bounds = static_cast<CFDictionaryRef>(b);

    lookup::CgWin out;
    CFTypeRef on = lookup_value(d, "kCGWindowIsOnscreen");
    // Only a real boolean other than true marks the window as off screen; a missing or mistyped
    // value counts as on screen.
    out.onscreen = !(on && CFGetTypeID(on) == CFBooleanGetTypeID()) || on == kCFBooleanTrue;

    // Read in this order and stop at the first that is missing.
    auto id = dict_f64(d, "kCGWindowNumber");
    if (!id) return std::nullopt;
    auto pid = dict_f64(d, "kCGWindowOwnerPID");
    if (!pid) return std::nullopt;
    auto x = dict_f64(bounds, "X");
    if (!x) return std::nullopt;
    auto y = dict_f64(bounds, "Y");
    if (!y) return std::nullopt;
    auto w = dict_f64(bounds, "Width");
    if (!w) return std::nullopt;
    auto h = dict_f64(bounds, "Height");
    if (!h) return std::nullopt;
    auto layer = dict_f64(d, "kCGWindowLayer");
    if (!layer) return std::nullopt;

    out.x = *x;
    out.y = *y;
    out.w = *w;
    out.h = *h;
    out.layer = cut<std::int64_t>(*layer);
    // A missing alpha does not drop the window: it counts as fully opaque.
    out.opacity = dict_f64(d, "kCGWindowAlpha").value_or(1.0);
    out.id = cut<std::uint32_t>(*id);
    out.pid = cut<std::int32_t>(*pid);
    return out;
}

std::optional<WindowPid> cg_pair(CFDictionaryRef d) {
    auto id = dict_i64(d, "kCGWindowNumber");
    if (!id) return std::nullopt;
    auto pid = dict_i64(d, "kCGWindowOwnerPID");
    if (!pid) return std::nullopt;
    // Keeps the low 32 bits, where cg_entry saturates: a window number of 4294967297 becomes 1
    // here and 4294967295 there.
    return std::pair{static_cast<std::uint32_t>(static_cast<std::uint64_t>(*id)),
                     static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*pid)))};
}

std::optional<std::vector<lookup::CgWin>> cg_windows() {
    const Ref<CFArrayRef> list = copy_list(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements);
    // No list is told apart from a list without a usable entry, which gives an empty vector.
    if (!list) return std::nullopt;
    std::vector<lookup::CgWin> out;
    each_dict(list, [&](CFDictionaryRef d) {
        if (auto e = cg_entry(d)) out.push_back(*e);
    });
    return out;
}

std::vector<WindowPid> cg_window_ids_all() {
    std::vector<WindowPid> out;
    each_dict(copy_list(kCGWindowListOptionAll), [&](CFDictionaryRef d) {
        if (auto p = cg_pair(d)) out.push_back(*p);
    });
    // std::unique removes only equal neighbours, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<CGPoint> pointer_location() {
    const Ref<CGEventRef> e(CGEventCreate(nullptr));
    if (!e) return std::nullopt;
    return CGEventGetLocation(e.get());
}

FocusRead read_focus(bool patient, float timeout) {
    const Ax sys_wide = Ax::system_wide();
    sys_wide.set_timeout(TIMEOUT);
    const auto app = sys_wide.element_checked("AXFocusedApplication");
    if (std::holds_alternative<AXError>(app))
        return {.win = std::nullopt, .answered = std::get<AXError>(app) != kAXErrorCannotComplete, .app = std::nullopt};
    // No front application is still an answer: no window, with `answered` left true.
    if (!std::get<0>(app)) return {};
    const Ax& front = *std::get<0>(app);
    const std::optional<pid_t> front_pid = pid_of(front);
    const FocusRead silent{.win = std::nullopt, .answered = false, .app = front_pid};
    // Without a pid this check cannot be made, and the application is asked even when the caller
    // is not patient.
    if (!patient && front_pid && not_answering(*front_pid)) return silent;
    // Another application may come to the front while this one is slow to
    // answer: what this one says is then not where the keys are.
    const auto answer = [&](std::optional<std::uint32_t> win) {
        const auto now = sys_wide.element_checked("AXFocusedApplication");
        const auto* still = std::get_if<std::optional<Ax>>(&now);
        // Processes are compared, so a fresh element for the same application passes. If process
        // 501 was asked and 612 is in front by now, the window 501 named is thrown away and the
        // result is `silent`, with app 501.
        if (!still || !*still || pid_of(**still) != front_pid) return silent;
        return FocusRead{.win = win, .answered = true, .app = front_pid};
    };
    front.set_timeout(timeout);
    const auto win = front.element_checked("AXFocusedWindow");
    // Only kAXErrorCannotComplete leaves the focus unknown; another error is taken as the answer
    // that no window has it.
    if (std::holds_alternative<AXError>(win))
        return std::get<AXError>(win) == kAXErrorCannotComplete ? silent : answer(std::nullopt);
    if (!std::get<0>(win)) return answer(std::nullopt);
    std::get<0>(win)->set_timeout(timeout);
    const auto id = std::get<0>(win)->window_id();
    if (!id || *id == 0) return answer(std::nullopt);
    return answer(*id);
}

std::optional<std::uint32_t> focused_window(bool patient) { return read_focus(patient).win; }

}  // namespace sys
