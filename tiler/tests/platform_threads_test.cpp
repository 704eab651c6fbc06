// The stand-in under the threads the system runs at once: one worker per
// application writing and reading back, discovery reading the window lists
// and the focus chain, observers pumping their run loop, and a test thread
// scripting the desktop. Meant to run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "platform/libsystem.hpp"
#include "platform/sim.hpp"
#include "platform_util.hpp"

namespace {

namespace sim = mac::sim;
using platform_test::key;

// Sends the position and the size as two separate writes and tries the second even when the first
// fails, so one call exercises both. The answer is the position's error if there is one, otherwise
// the size's; success is 0, which is what the last line tests.
AXError set_frame(AXUIElementRef w, CGPoint p, CGSize s) {
    CFStringRef pk = key("AXPosition"), sk = key("AXSize");
    AXValueRef pv = AXValueCreate(kAXValueCGPointType, &p), sv = AXValueCreate(kAXValueCGSizeType, &s);
    AXError a = AXUIElementSetAttributeValue(w, pk, pv);
    AXError b = AXUIElementSetAttributeValue(w, sk, sv);
    // The two keys and two boxed values were created here, so they are released here on success
    // and failure alike. The casts give the braced list one common type.
    for (CFTypeRef r : {CFTypeRef(pk), CFTypeRef(sk), CFTypeRef(pv), CFTypeRef(sv)}) CFRelease(r);
    return a ? a : b;
}

// Bumped on the observers' thread and read by the test after that thread is joined. The join
// orders the two, so a relaxed increment is enough.
std::atomic<int> notices{0};

// Runs inside the observers' run loop while workers are still writing. Reading the size back makes
// this thread query elements that another thread is changing. A notice counts even if that read
// fails, but not if it came without an element.
void on_notice(AXObserverRef, AXUIElementRef element, CFStringRef, void*) {
    if (!element) return;
    CFStringRef k = key("AXSize");
    CFTypeRef v = nullptr;
    if (AXUIElementCopyAttributeValue(element, k, &v) == kAXErrorSuccess && v) CFRelease(v);
    CFRelease(k);
    notices.fetch_add(1, std::memory_order_relaxed);
}

TEST(PlatformThreads, WorkersDiscoveryAndObserversAtOnce) {
    sim::reset();
    // Taken before a thread starts and compared after the last join, so it covers the references
    // of all four kinds of thread.
    const long live = sim::cf_counts().live;
    constexpr int kApps = 4, kWindows = 3, kRounds = 150;
    std::vector<pid_t> pids;
    for (int a = 0; a < kApps; ++a) {
        pid_t pid = sim::add_app("App" + std::to_string(a), "com.example." + std::to_string(a));
        pids.push_back(pid);
        for (int w = 0; w < kWindows; ++w) sim::add_window({.pid = pid, .frame = CGRectMake(100.0 * w, 25, 400, 300)});
    }
    // Each worker takes one off when it is done. Observers, discovery and the test thread loop
    // until it reaches zero, so the workers decide how long the test lasts.
    std::atomic<int> workers_left{kApps};
    // Holds the workers back until the observers are registered; otherwise early writes could pass
    // with nobody listening.
    std::atomic<bool> observing{false};

    std::thread observers([&] {
        std::vector<AXObserverRef> obs;
        for (pid_t pid : pids) {
            AXObserverRef o = nullptr;
            ASSERT_EQ(AXObserverCreate(pid, on_notice, &o), kAXErrorSuccess);
            AXUIElementRef app = AXUIElementCreateApplication(pid);
            for (const char* n : {"AXWindowMoved", "AXWindowResized"}) {
                CFStringRef k = key(n);
                EXPECT_EQ(AXObserverAddNotification(o, app, k, nullptr), kAXErrorSuccess);
                CFRelease(k);
            }
            CFRelease(app);
            // A run loop belongs to its thread, so the sources must be added, pumped and removed
            // on this one.
            CFRunLoopAddSource(CFRunLoopGetCurrent(), AXObserverGetRunLoopSource(o), kCFRunLoopDefaultMode);
            obs.push_back(o);
        }
        observing = true;
        while (workers_left > 0) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.002, false);
        // One more pass without waiting, for notices still queued when the last worker finished.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        for (auto o : obs) {
            // The source is borrowed from its observer, so it leaves the run loop before the
            // observer is released.
            CFRunLoopRemoveSource(CFRunLoopGetCurrent(), AXObserverGetRunLoopSource(o), kCFRunLoopDefaultMode);
            CFRelease(o);
        }
    });
    while (!observing) std::this_thread::yield();

    std::vector<std::thread> workers;
    for (int a = 0; a < kApps; ++a) {
        // The index is captured by value because the loop changes it while the thread starts.
        workers.emplace_back([&, a] {
            pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0);
            AXUIElementRef app = AXUIElementCreateApplication(pids[a]);
            AXUIElementSetMessagingTimeout(app, 1.0f);
            CFStringRef wk = key("AXWindows");
            CFTypeRef list = nullptr;
            ASSERT_EQ(AXUIElementCopyAttributeValue(app, wk, &list), kAXErrorSuccess);
            auto arr = static_cast<CFArrayRef>(list);
            for (int r = 0; r < kRounds; ++r) {
                for (CFIndex i = 0; i < CFArrayGetCount(arr); ++i) {
                    // Borrowed from the array, which stays retained until all rounds are over;
                    // there is nothing to release here.
                    auto w = static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(arr, i));
                    AXUIElementSetMessagingTimeout(w, 0.25f);
                    // The last round has r = 149, so the third window (i = 2) ends at x 149, y 27
                    // with size 449 by 200. Only y depends on the window, so one expected x and
                    // width fit them all.
                    EXPECT_EQ(set_frame(w, CGPointMake(r, 25 + i), CGSizeMake(300 + r, 200)), kAXErrorSuccess);
                    CFStringRef sk = key("AXSize");
                    CFTypeRef v = nullptr;
                    EXPECT_EQ(AXUIElementCopyAttributeValue(w, sk, &v), kAXErrorSuccess);
                    if (v) CFRelease(v);
                    CFRelease(sk);
                }
            }
            CFRelease(list);
            CFRelease(wk);
            CFRelease(app);
            --workers_left;
        });
    }

    std::thread discovery([&] {
        while (workers_left > 0) {
            for (CGWindowListOption opt : {CGWindowListOption{0x11}, CGWindowListOption{0}}) {
                CFArrayRef l = CGWindowListCopyWindowInfo(opt, kCGNullWindowID);
                // The test thread makes this list fail now and then, so null is an expected answer
                // here and the round goes on.
                if (!l) continue;
                for (CFIndex i = 0; i < CFArrayGetCount(l); ++i) {
                    auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(l, i));
                    CFStringRef bk = key("kCGWindowBounds");
                    EXPECT_NE(CFDictionaryGetValue(d, bk), nullptr);
                    CFRelease(bk);
                }
                CFRelease(l);
            }
            AXUIElementRef sys = AXUIElementCreateSystemWide();
            CFStringRef fk = key("AXFocusedApplication");
            CFTypeRef focused = nullptr;
            if (AXUIElementCopyAttributeValue(sys, fk, &focused) == kAXErrorSuccess && focused) CFRelease(focused);
            CFRelease(fk);
            CFRelease(sys);
            char path[PROC_PIDPATHINFO_MAXSIZE];
            for (pid_t pid : pids) EXPECT_GT(proc_pidpath(pid, path, sizeof path), 0);
        }
    });

    // The test thread plays the user meanwhile.
    for (int i = 0; workers_left > 0; ++i) {
        sim::focus(pids[static_cast<std::size_t>(i) % kApps]);
        sim::set_left_button(i % 2 == 0);
        // Passes 1 on turns 0, 7, 14 and so on, and 0 on the turns between.
        sim::fail(sim::Fault::WindowListNull, i % 7 == 0 ? 1 : 0);
        std::this_thread::yield();
    }

    // The threads hold references to this function's locals, so all are joined before it returns.
    for (auto& t : workers) t.join();
    discovery.join();
    observers.join();

    EXPECT_GT(notices.load(), 0);
    for (pid_t pid : pids) {
        // Every window ended where its worker's last write put it.
        for (auto id : sim::order()) {
            // The order lists windows of all applications, hence the filter by pid. Expected are x
            // 149 and width 449.
            auto w = sim::window(id);
            if (w.pid != pid) continue;
            EXPECT_EQ(w.frame.origin.x, kRounds - 1);
            EXPECT_EQ(w.frame.size.width, 300 + kRounds - 1);
        }
    }
    EXPECT_EQ(sim::cf_counts().live, live);
}

}  // namespace
