#pragma once
// Core Foundation, as far as the system uses it. Values are reference-counted
// and typed. Ownership follows the platform's rule: what a "Create" or "Copy"
// call returns is owned (+1) and released exactly once with CFRelease; what a
// "Get" call returns is borrowed and retained when kept. Objects are
// immutable once made, so any thread may read them; retain and release are
// atomic. Releasing NULL ends the process, as it would on macOS; releasing
// more often than retained uses freed memory, which the sanitizer builds
// report.

#include <cstdint>

namespace mac::cf {
struct Allocator;
struct String;
struct Number;
struct BooleanValue;
struct NullValue;
struct Array;
struct Dictionary;
struct Url;
struct Bundle;
struct RunLoop;
struct RunLoopSource;
struct ArrayCallBacks;
struct DictionaryKeyCallBacks;
struct DictionaryValueCallBacks;
}  // namespace mac::cf

typedef unsigned char Boolean;
typedef std::uint8_t UInt8;
typedef std::int32_t SInt32;
typedef std::uint32_t UInt32;
typedef std::int64_t SInt64;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;
typedef UInt32 CFStringEncoding;

typedef const void* CFTypeRef;
typedef const mac::cf::Allocator* CFAllocatorRef;
typedef const mac::cf::String* CFStringRef;
typedef const mac::cf::Number* CFNumberRef;
typedef const mac::cf::BooleanValue* CFBooleanRef;
typedef const mac::cf::NullValue* CFNullRef;
typedef const mac::cf::Array* CFArrayRef;
typedef const mac::cf::Dictionary* CFDictionaryRef;
typedef const mac::cf::Url* CFURLRef;
typedef mac::cf::Bundle* CFBundleRef;
typedef mac::cf::RunLoop* CFRunLoopRef;
typedef mac::cf::RunLoopSource* CFRunLoopSourceRef;
typedef mac::cf::ArrayCallBacks CFArrayCallBacks;
typedef mac::cf::DictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef mac::cf::DictionaryValueCallBacks CFDictionaryValueCallBacks;

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return {location, length}; }

// Allocators: the default one is NULL; kCFAllocatorNull never frees (used for
// strings over bytes that the caller keeps alive).
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFAllocatorRef kCFAllocatorNull;

// Any object.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

// Null and booleans (shared, never freed).
extern const CFNullRef kCFNull;
CFTypeID CFNullGetTypeID();
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFTypeID CFBooleanGetTypeID();
Boolean CFBooleanGetValue(CFBooleanRef b);

// Numbers remember whether they hold an integer or a float; reading one as
// another type reports whether the conversion was exact.
typedef CFIndex CFNumberType;
enum : CFNumberType {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
};
CFTypeID CFNumberGetTypeID();
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* value);
CFNumberType CFNumberGetType(CFNumberRef n);
Boolean CFNumberIsFloatType(CFNumberRef n);
// Stores the value converted to `type` (truncated toward zero and saturated
// for integer types, NaN as 0); true only when the conversion was exact.
Boolean CFNumberGetValue(CFNumberRef n, CFNumberType type, void* out);

// Strings hold UTF-8 text. Invalid bytes make the Create calls answer NULL.
enum : CFStringEncoding {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};
CFTypeID CFStringGetTypeID();
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* text, CFStringEncoding enc);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex n, CFStringEncoding enc,
                                    Boolean external_rep);
// With kCFAllocatorNull as `dealloc` the string refers to the caller's bytes,
// which must outlive it.
CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex n, CFStringEncoding enc,
                                          Boolean external_rep, CFAllocatorRef dealloc);
CFIndex CFStringGetLength(CFStringRef s);  // in UTF-16 code units
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding enc);
// The NUL-terminated text, or NULL when it is not at hand (copy it with
// CFStringGetCString then).
const char* CFStringGetCStringPtr(CFStringRef s, CFStringEncoding enc);
Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex size, CFStringEncoding enc);

// Arrays and dictionaries. With the kCFType callbacks they retain what they
// hold; with NULL callbacks they hold it unretained.
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
CFTypeID CFArrayGetTypeID();
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex n, const CFArrayCallBacks* callbacks);
CFIndex CFArrayGetCount(CFArrayRef a);
const void* CFArrayGetValueAtIndex(CFArrayRef a, CFIndex i);
CFTypeID CFDictionaryGetTypeID();
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values, CFIndex n,
                                   const CFDictionaryKeyCallBacks* key_callbacks,
                                   const CFDictionaryValueCallBacks* value_callbacks);
CFIndex CFDictionaryGetCount(CFDictionaryRef d);
const void* CFDictionaryGetValue(CFDictionaryRef d, const void* key);
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef d, const void* key, const void** value);

// File URLs and bundles. A bundle exists only where the simulated disk has
// one; its information dictionary is borrowed from the bundle.
CFTypeID CFURLGetTypeID();
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* path, CFIndex n,
                                                 Boolean is_directory);
CFTypeID CFBundleGetTypeID();
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef url);
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);

// Run loops: one per thread, made on first use and gone with the thread.
// A source delivers its work only while its thread runs the loop in a mode
// the source was added to. Waits follow the process-wide clock.
typedef CFStringRef CFRunLoopMode;
extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;
typedef SInt32 CFRunLoopRunResult;
enum : CFRunLoopRunResult {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};
CFTypeID CFRunLoopGetTypeID();
CFTypeID CFRunLoopSourceGetTypeID();
CFRunLoopRef CFRunLoopGetCurrent();
// The main thread's loop (borrowed, lives as long as the process). The main
// thread is the process's first one unless a test hands the part to another
// (mac::sim::become_main_thread); there CFRunLoopGetCurrent is this loop too.
CFRunLoopRef CFRunLoopGetMain();
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean return_after_source_handled);
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);
// Runs the current thread's loop in the default mode until it is stopped or
// has no sources.
void CFRunLoopRun();

// Sources of the program's own (version 0). A signal only marks the source:
// its loop performs it when the loop next wakes, so a signal from another
// thread needs CFRunLoopWakeUp as well. `info` is retained and released
// through the context's callbacks when they are given; `schedule` and
// `cancel` are told when the source is added to and removed from a loop.
struct CFRunLoopSourceContext {
    CFIndex version;  // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    CFHashCode (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
    void (*cancel)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
    void (*perform)(void* info);
};
// NULL for a version other than 0 or a context without `perform`.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef alloc, CFIndex order, CFRunLoopSourceContext* context);
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
// The source is performed no more and leaves every loop it was added to.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

// Wall time in seconds since 2001-01-01 00:00:00 UTC, from the process-wide clock.
extern const CFTimeInterval kCFAbsoluteTimeIntervalSince1970;
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
