#pragma once
// Accessibility, as far as the system uses it: elements of applications, their
// windows and the system-wide element; attribute reads and writes; actions;
// messaging time-outs; the window number behind a window element; observers;
// and the permission check.
//
// Every call on an element messages its application and is bounded by the
// element's messaging time-out: an application that does not answer in time
// makes the call return kAXErrorCannotComplete once the time-out has passed
// on the process-wide clock. An element without a time-out of its own uses the
// global one (6 s unless set on the system-wide element).

#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "platform/libsystem.hpp"

namespace mac::ax {
struct Element;
struct Value;
struct Observer;
}  // namespace mac::ax

typedef const mac::ax::Element* AXUIElementRef;
typedef const mac::ax::Value* AXValueRef;
typedef mac::ax::Observer* AXObserverRef;

typedef std::int32_t AXError;
enum : AXError {
    kAXErrorSuccess = 0,
    kAXErrorFailure = -25200,
    kAXErrorIllegalArgument = -25201,
    kAXErrorInvalidUIElement = -25202,
    kAXErrorInvalidUIElementObserver = -25203,
    kAXErrorCannotComplete = -25204,
    kAXErrorAttributeUnsupported = -25205,
    kAXErrorActionUnsupported = -25206,
    kAXErrorNotificationUnsupported = -25207,
    kAXErrorNotImplemented = -25208,
    kAXErrorNotificationAlreadyRegistered = -25209,
    kAXErrorNotificationNotRegistered = -25210,
    kAXErrorAPIDisabled = -25211,
    kAXErrorNoValue = -25212,
    kAXErrorParameterizedAttributeUnsupported = -25213,
    kAXErrorNotEnoughPrecision = -25214,
};

// Elements.
CFTypeID AXUIElementGetTypeID();
AXUIElementRef AXUIElementCreateApplication(pid_t pid);
AXUIElementRef AXUIElementCreateSystemWide();
AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid);
// Seconds; 0 restores the global time-out. Set on the system-wide element it
// sets the global time-out.
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float seconds);

// Attributes. A read that succeeds may still give no value (*value NULL).
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value);
// Several attributes in one message: *values is an array in the order of
// `attributes`, each entry the value, kCFNull for no value, or an AXValue of
// kAXValueAXErrorType holding the read's error. With
// kAXCopyMultipleAttributeOptionStopOnError the first error is the answer.
typedef std::uint32_t AXCopyMultipleAttributeOptions;
inline constexpr AXCopyMultipleAttributeOptions kAXCopyMultipleAttributeOptionStopOnError = 0x1;
AXError AXUIElementCopyMultipleAttributeValues(AXUIElementRef element, CFArrayRef attributes,
                                               AXCopyMultipleAttributeOptions options, CFArrayRef* values);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value);
AXError AXUIElementIsAttributeSettable(AXUIElementRef element, CFStringRef attribute, Boolean* settable);
AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action);

// The window server's number of a window element. Private on macOS.
AXError _AXUIElementGetWindow(AXUIElementRef element, CGWindowID* window);

// Boxed values of attributes such as "AXPosition" (a point) and "AXSize".
typedef std::uint32_t AXValueType;
enum : AXValueType {
    kAXValueIllegalType = 0,
    kAXValueCGPointType = 1,
    kAXValueCGSizeType = 2,
    kAXValueCGRectType = 3,
    kAXValueCFRangeType = 4,
    kAXValueAXErrorType = 5,
};
CFTypeID AXValueGetTypeID();
// NULL for an unknown type.
AXValueRef AXValueCreate(AXValueType type, const void* value);
AXValueType AXValueGetType(AXValueRef value);
// False, and *out untouched, when the box holds another type.
Boolean AXValueGetValue(AXValueRef value, AXValueType type, void* out);

// Observers. Notices reach the callback only on a thread that runs its run
// loop, in a mode the observer's source was added to. The element and the
// name given to the callback are borrowed; either may be NULL.
typedef void (*AXObserverCallback)(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                   void* refcon);
CFTypeID AXObserverGetTypeID();
AXError AXObserverCreate(pid_t pid, AXObserverCallback callback, AXObserverRef* out);
AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                  void* refcon);
AXError AXObserverRemoveNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification);
// Borrowed from the observer.
CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer);

// The permission. With the option key set to kCFBooleanTrue the system shows
// its request when the process is not trusted yet.
extern const CFStringRef kAXTrustedCheckOptionPrompt;
Boolean AXIsProcessTrusted();
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
