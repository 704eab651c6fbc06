#pragma once
// What the stand-in's tests share: a fresh desktop, on which every test
// leaves as many CF objects alive as it found, and elements and writes as
// the program makes them.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "platform/sim.hpp"

namespace platform_test {

inline CFStringRef key(const char* s) {
    return CFStringCreateWithBytesNoCopy(nullptr, reinterpret_cast<const UInt8*>(s),
                                         static_cast<CFIndex>(std::strlen(s)), kCFStringEncodingUTF8, false,
                                         kCFAllocatorNull);
}

inline AXUIElementRef window_ref(CGWindowID id) {
    // The application's window list is the only way to an element, as on a Mac.
    mac::sim::Elem e = mac::sim::win(id);
    AXUIElementRef app = AXUIElementCreateApplication(e.pid);
    CFStringRef k = key("AXWindows");
    CFTypeRef list = nullptr;
    AXUIElementCopyAttributeValue(app, k, &list);
    AXUIElementRef found = nullptr;
    auto arr = static_cast<CFArrayRef>(list);
    for (CFIndex i = 0; list && i < CFArrayGetCount(arr); ++i) {
        auto w = static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(arr, i));
        CGWindowID n = 0;
        if (_AXUIElementGetWindow(w, &n) == kAXErrorSuccess && n == id) found = static_cast<AXUIElementRef>(CFRetain(w));
    }
    if (list) CFRelease(list);
    CFRelease(k);
    CFRelease(app);
    return found;
}

template <class T>
AXError set_box(AXUIElementRef w, const char* name, AXValueType type, T value) {
    CFStringRef k = key(name);
    AXValueRef v = AXValueCreate(type, &value);
    AXError e = AXUIElementSetAttributeValue(w, k, v);
    CFRelease(v);
    CFRelease(k);
    return e;
}
inline AXError set_pos(AXUIElementRef w, CGPoint p) { return set_box(w, "AXPosition", kAXValueCGPointType, p); }
inline AXError set_size(AXUIElementRef w, CGSize s) { return set_box(w, "AXSize", kAXValueCGSizeType, s); }

class BalancedDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        mac::sim::reset();
        live_ = mac::sim::cf_counts().live;
    }
    void TearDown() override { EXPECT_EQ(mac::sim::cf_counts().live, live_) << "objects leaked or freed twice"; }

private:
    long live_ = 0;
};

}  // namespace platform_test
