// The stand-in's own cost, so that later benchmarks can tell the system's
// time from the simulation's.

#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "platform/sim.hpp"

namespace {

namespace sim = mac::sim;

CFStringRef key(const char* s) {
    return CFStringCreateWithBytesNoCopy(nullptr, reinterpret_cast<const UInt8*>(s),
                                         static_cast<CFIndex>(std::strlen(s)), kCFStringEncodingUTF8, false,
                                         kCFAllocatorNull);
}

// A desktop of `n` windows over n / 4 + 1 applications.
void populate(int n) {
    sim::reset();
    pid_t pid = 0;
    for (int i = 0; i < n; ++i) {
        if (i % 4 == 0) pid = sim::add_app("App" + std::to_string(i));
        sim::add_window({.pid = pid, .frame = CGRectMake(10.0 * i, 25, 800, 600)});
    }
}

// One "AXSize" write as the workers make it: name, box, call, releases.
void BM_AttributeWrite(benchmark::State& state) {
    populate(static_cast<int>(state.range(0)));
    auto id = sim::order().front();
    AXUIElementRef app = AXUIElementCreateApplication(sim::window(id).pid);
    CFStringRef wk = key("AXWindows");
    CFTypeRef list = nullptr;
    AXUIElementCopyAttributeValue(app, wk, &list);
    auto w = static_cast<AXUIElementRef>(CFRetain(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), 0)));
    AXUIElementSetMessagingTimeout(w, 0.25f);
    double width = 500;
    for (auto _ : state) {
        CGSize s{width, 400};
        width = width == 500 ? 501 : 500;
        CFStringRef name = key("AXSize");
        AXValueRef v = AXValueCreate(kAXValueCGSizeType, &s);
        benchmark::DoNotOptimize(AXUIElementSetAttributeValue(w, name, v));
        CFRelease(v);
        CFRelease(name);
    }
    for (CFTypeRef r : {CFTypeRef(w), list, CFTypeRef(wk), CFTypeRef(app)}) CFRelease(r);
}
BENCHMARK(BM_AttributeWrite)->Arg(20)->Arg(200);

// One on-screen window-list read as discovery makes it: the copy, the bounds
// and number look-ups of every entry, the release.
void BM_WindowListRead(benchmark::State& state) {
    populate(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CFArrayRef l = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                                  kCGNullWindowID);
        for (CFIndex i = 0; i < CFArrayGetCount(l); ++i) {
            auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(l, i));
            CFStringRef bk = key("kCGWindowBounds"), nk = key("kCGWindowNumber");
            benchmark::DoNotOptimize(CFDictionaryGetValue(d, bk));
            double n = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, nk)), kCFNumberFloat64Type, &n);
            benchmark::DoNotOptimize(n);
            CFRelease(bk);
            CFRelease(nk);
        }
        CFRelease(l);
    }
    sim::reset();
}
BENCHMARK(BM_WindowListRead)->Arg(20)->Arg(200);

}  // namespace
