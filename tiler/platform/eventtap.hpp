#pragma once
// The event tap, event fields, display reconfiguration callbacks and display
// UUIDs, as far as the system uses them. A tap's events reach its callback
// on the thread whose run loop holds the tap's source, in the modes it was
// added to, while the tap is enabled.

#include <cstdint>

#include "platform/cf.hpp"
#include "platform/cg.hpp"

namespace mac::cg {
struct MachPort;
struct Uuid;
}  // namespace mac::cg

typedef mac::cg::MachPort* CFMachPortRef;
typedef const mac::cg::Uuid* CFUUIDRef;

typedef std::uint32_t CGEventType;
enum : CGEventType {
    kCGEventNull = 0,
    kCGEventLeftMouseDown = 1,
    kCGEventLeftMouseUp = 2,
    kCGEventRightMouseDown = 3,
    kCGEventRightMouseUp = 4,
    kCGEventMouseMoved = 5,
    kCGEventLeftMouseDragged = 6,
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
    kCGEventFlagsChanged = 12,
    kCGEventScrollWheel = 22,
    kCGEventOtherMouseDown = 25,
    kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
    kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
};
typedef std::uint64_t CGEventMask;
constexpr CGEventMask CGEventMaskBit(CGEventType t) { return CGEventMask{1} << t; }

typedef std::uint64_t CGEventFlags;
enum : CGEventFlags {
    kCGEventFlagMaskAlphaShift = 0x10000,
    kCGEventFlagMaskShift = 0x20000,
    kCGEventFlagMaskControl = 0x40000,
    kCGEventFlagMaskAlternate = 0x80000,
    kCGEventFlagMaskCommand = 0x100000,
    kCGEventFlagMaskNumericPad = 0x200000,
};

typedef std::uint32_t CGEventField;
enum : CGEventField {
    kCGKeyboardEventAutorepeat = 8,
    kCGKeyboardEventKeycode = 9,
    kCGScrollWheelEventDeltaAxis1 = 11,
    kCGScrollWheelEventPointDeltaAxis1 = 96,
};

typedef std::uint32_t CGEventTapLocation;
enum : CGEventTapLocation { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 };
typedef std::uint32_t CGEventTapPlacement;
enum : CGEventTapPlacement { kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1 };
typedef std::uint32_t CGEventTapOptions;
enum : CGEventTapOptions { kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1 };
typedef struct CGEventTapProxyOpaque* CGEventTapProxy;
// Answers the event to let it pass, NULL to swallow it.
typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info);

CFTypeID CFMachPortGetTypeID();
// A new tap (+1), or NULL: when the process is not trusted for
// Accessibility, or when the simulation refuses the mask.
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask events_of_interest, CGEventTapCallBack callback, void* user_info);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
bool CGEventTapIsEnabled(CFMachPortRef tap);
// A source for the tap (+1), or NULL.
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef alloc, CFMachPortRef port, CFIndex order);

CGEventType CGEventGetType(CGEventRef event);
CGEventFlags CGEventGetFlags(CGEventRef event);
std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);

typedef std::uint32_t CGDisplayChangeSummaryFlags;
enum : CGDisplayChangeSummaryFlags {
    kCGDisplayBeginConfigurationFlag = 1 << 0,
    kCGDisplayMovedFlag = 1 << 1,
    kCGDisplaySetMainFlag = 1 << 2,
    kCGDisplaySetModeFlag = 1 << 3,
    kCGDisplayAddFlag = 1 << 4,
    kCGDisplayRemoveFlag = 1 << 5,
};
typedef void (*CGDisplayReconfigurationCallBack)(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags,
                                                 void* user_info);
// Callbacks run on the main thread.
CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info);
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info);

CFTypeID CFUUIDGetTypeID();
// The display's UUID (+1), or NULL when it has none.
CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display);
// "37D8832A-2D66-02CA-B9F7-8F30A301B230" (+1).
CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);
