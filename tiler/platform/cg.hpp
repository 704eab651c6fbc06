#pragma once
// Core Graphics, as far as the system uses it: geometry, the window server's
// window list, displays, the pointer and its warp, and the mouse buttons.
// Coordinates are global points with the origin at the top left of the main
// display, y growing downwards.

#include <cstdint>

#include "platform/cf.hpp"

namespace mac::cg {
struct Event;
}

typedef double CGFloat;

struct CGPoint {
    CGFloat x;
    CGFloat y;
};
struct CGSize {
    CGFloat width;
    CGFloat height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
inline CGSize CGSizeMake(CGFloat w, CGFloat h) { return {w, h}; }
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }
inline bool CGRectEqualToRect(CGRect a, CGRect b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

typedef std::int32_t CGError;
enum : CGError {
    kCGErrorSuccess = 0,
    kCGErrorFailure = 1000,
    kCGErrorIllegalArgument = 1001,
    kCGErrorInvalidConnection = 1002,
    kCGErrorCannotComplete = 1004,
};

typedef std::uint32_t CGWindowID;
constexpr CGWindowID kCGNullWindowID = 0;

typedef std::uint32_t CGWindowListOption;
enum : CGWindowListOption {
    kCGWindowListOptionAll = 0,
    kCGWindowListOptionOnScreenOnly = 1 << 0,
    kCGWindowListOptionOnScreenAboveWindow = 1 << 1,
    kCGWindowListOptionOnScreenBelowWindow = 1 << 2,
    kCGWindowListOptionIncludingWindow = 1 << 3,
    kCGWindowListExcludeDesktopElements = 1 << 4,
};

// The window server's windows, front to back: an array of dictionaries (+1),
// or NULL when the server gives no list. Keys of each dictionary:
// "kCGWindowNumber", "kCGWindowOwnerPID", "kCGWindowLayer" (integers),
// "kCGWindowBounds" (a dictionary of "X", "Y", "Width", "Height"),
// "kCGWindowAlpha" (a float), "kCGWindowIsOnscreen" (a boolean),
// "kCGWindowOwnerName" (a string). Only `relative_to` kCGNullWindowID is
// supported with the on-screen and all-windows options.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to);

// Displays.
typedef std::uint32_t CGDirectDisplayID;
CGDirectDisplayID CGMainDisplayID();
CGError CGGetActiveDisplayList(std::uint32_t max, CGDirectDisplayID* displays, std::uint32_t* count);
CGRect CGDisplayBounds(CGDirectDisplayID display);
Boolean CGDisplayIsBuiltin(CGDirectDisplayID display);

// Events: for now the pointer location only.
typedef mac::cg::Event* CGEventRef;
typedef const void* CGEventSourceRef;
CFTypeID CGEventGetTypeID();
// A new event at the pointer's location (+1), or NULL.
CGEventRef CGEventCreate(CGEventSourceRef source);
CGPoint CGEventGetLocation(CGEventRef event);
CGError CGWarpMouseCursorPosition(CGPoint point);

typedef std::int32_t CGEventSourceStateID;
enum : CGEventSourceStateID {
    kCGEventSourceStatePrivate = -1,
    kCGEventSourceStateCombinedSessionState = 0,
    kCGEventSourceStateHIDSystemState = 1,
};
typedef std::uint32_t CGMouseButton;
enum : CGMouseButton {
    kCGMouseButtonLeft = 0,
    kCGMouseButtonRight = 1,
    kCGMouseButtonCenter = 2,
};
bool CGEventSourceButtonState(CGEventSourceStateID state, CGMouseButton button);
