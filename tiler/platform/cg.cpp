/*
 * Answers the window, display, pointer and button calls from the simulated desktop. It stores
 * nothing itself: each call asks the detail functions for the present state, so a display id is
 * looked up anew every time.
 */
#include "platform/cg.hpp"

#include "platform/desktop.hpp"
#include "platform/objects.hpp"

namespace cf = mac::cf;
namespace detail = mac::sim::detail;

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to) {
    if (relative_to != kCGNullWindowID) cf::misuse("CGWindowListCopyWindowInfo", "only kCGNullWindowID is simulated");
    auto entries = detail::window_list(option);
    // NULL means that there is no list, which callers must tell apart from an array.
    if (!entries) return nullptr;
    return static_cast<CFArrayRef>(mac::ax::copy_cf(mac::sim::array(std::move(*entries))));
}

CGDirectDisplayID CGMainDisplayID() {
    auto ds = detail::displays();
    return ds.empty() ? 0 : ds.front().id;
}

// With `displays` NULL this only counts, whatever `max` is. Otherwise the count is what was
// written: three displays and a `max` of 2 give two ids and a count of 2.
CGError CGGetActiveDisplayList(std::uint32_t max, CGDirectDisplayID* displays, std::uint32_t* count) {
    if (!count) return kCGErrorIllegalArgument;
    auto ds = detail::displays();
    if (!displays) {
        *count = static_cast<std::uint32_t>(ds.size());
        return kCGErrorSuccess;
    }
    std::uint32_t n = 0;
    for (; n < max && n < ds.size(); ++n) displays[n] = ds[n].id;
    *count = n;
    return kCGErrorSuccess;
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
    for (const auto& d : detail::displays())
        if (d.id == display) return d.frame;
    // An unknown id gets an empty rectangle, not an error.
    return CGRectMake(0, 0, 0, 0);
}

Boolean CGDisplayIsBuiltin(CGDirectDisplayID display) {
    for (const auto& d : detail::displays())
        if (d.id == display) return d.builtin;
    return false;
}

CFTypeID CGEventGetTypeID() { return cf::kEventTypeID; }

CGEventRef CGEventCreate(CGEventSourceRef) {
    auto at = detail::event_location();
    return at ? cf::make<mac::cg::Event>(*at) : nullptr;
}

CGPoint CGEventGetLocation(CGEventRef event) {
    return cf::as<mac::cg::Event>(event, cf::kEventTypeID, "CGEventGetLocation").location;
}

CGError CGWarpMouseCursorPosition(CGPoint point) { return detail::warp(point); }

// The state argument is ignored, and a button other than the left one reads as up.
bool CGEventSourceButtonState(CGEventSourceStateID, CGMouseButton button) {
    return button == kCGMouseButtonLeft && detail::left_button();
}
