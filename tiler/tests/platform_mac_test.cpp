// Where the desktop has to behave as a Mac does, so that code passing here
// does not fail there: refusal without trust, applications that answer one
// message at a time, late writes, due changes, geometry, and the system's own
// windows.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "platform/clock.hpp"
#include "platform/libsystem.hpp"
#include "platform/sim.hpp"
#include "platform_util.hpp"

namespace {

using namespace std::chrono_literals;
namespace sim = mac::sim;
namespace clk = mac::clock;

using platform_test::key;
using platform_test::set_pos;
using platform_test::set_size;
using platform_test::window_ref;

// Makes `call` on a thread of its own while the clock moves on `d`: how
// long after `start` it returned.
template <class F>
clk::Duration timed_call(clk::ManualClock& manual, clk::Duration d, clk::Instant start, F call) {
    // Written on the caller's thread and read here only after the join, so it needs no lock. The
    // time is counted from `start`, not from the moment of the call: a call made at 600 ms that
    // takes 50 ms gives 650 ms.
    clk::Duration answered{};
    clk::Thread caller([&] {
        call();
        answered = clk::now() - start;
    });
    // `d` has to reach the moment the call returns. Nothing moves the manual clock after this, so
    // a call still waiting on it would keep the join below from finishing.
    EXPECT_TRUE(manual.run_for(d));
    caller.join();
    return answered;
}

class PlatformMac : public platform_test::BalancedDesktop {
protected:
    // Gives each test one application with one 400 by 300 window at (100, 100). Many checks
    // compare against that frame to show that nothing has moved yet.
    void SetUp() override {
        BalancedDesktop::SetUp();
        pid = sim::add_app("Slow", "com.example.slow");
        w = sim::add_window({.pid = pid, .frame = CGRectMake(100, 100, 400, 300)});
    }
    pid_t pid = 0;
    CGWindowID w = 0;
};

TEST_F(PlatformMac, WithoutTrustEveryAccessibilityCallIsRefused) {
    AXUIElementRef e = window_ref(w);
    ASSERT_NE(e, nullptr);
    sim::set_trusted(false);
    CFStringRef k = key("AXPosition"), raise = key("AXRaise");
    CFTypeRef v = nullptr;
    Boolean b = false;
    CGWindowID n = 0;
    AXObserverRef o = nullptr;
    // The initialisers run in order and all of them run, so one refusal does not hide the next
    // call's result. The element was obtained while trust was still given, which leaves the calls
    // themselves as what is refused.
    const AXError got[] = {
        AXUIElementCopyAttributeValue(e, k, &v),
        set_pos(e, CGPointMake(0, 0)),
        AXUIElementIsAttributeSettable(e, k, &b),
        AXUIElementPerformAction(e, raise),
        _AXUIElementGetWindow(e, &n),
        AXObserverCreate(pid, [](AXObserverRef, AXUIElementRef, CFStringRef, void*) {}, &o),
    };
    for (AXError g : got) EXPECT_EQ(g, kAXErrorAPIDisabled);
    // A refused call leaves its out parameters as they were, so there is nothing to release here.
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(o, nullptr);
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(100, 100, 400, 300)));
    EXPECT_TRUE(sim::writes().empty());
    // The same element works once trust is back: the refusal belongs to the moment of the call,
    // not to the reference.
    sim::set_trusted(true);
    EXPECT_EQ(set_pos(e, CGPointMake(0, 50)), kAXErrorSuccess);
    CFRelease(k);
    CFRelease(raise);
    CFRelease(e);
}

// Three reads go to one application and one to another, each costing 100 ms. The first
// application's reads queue behind each other and end at 100, 200 and 300 ms; the other's ends at
// 100 ms because it has a queue of its own.
TEST_F(PlatformMac, AnApplicationAnswersOneMessageAtATimeAndApplicationsInParallel) {
    clk::ManualClock manual;
    clk::Use use(manual);
    const pid_t other = sim::add_app("Other");
    const CGWindowID v = sim::add_window({.pid = other, .frame = CGRectMake(0, 500, 300, 300)});
    sim::set_latency(pid, 100ms);
    sim::set_latency(other, 100ms);
    const auto start = clk::now();
    std::mutex m;
    std::vector<clk::Duration> slow, fast;
    std::vector<clk::Thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            AXUIElementRef e = AXUIElementCreateApplication(pid);
            CFStringRef k = key("AXTitle");
            CFTypeRef t = nullptr;
            EXPECT_EQ(AXUIElementCopyAttributeValue(e, k, &t), kAXErrorSuccess);
            CFRelease(t);
            CFRelease(k);
            CFRelease(e);
            // The four threads share the two result vectors, so each takes the lock before it adds
            // its time.
            std::lock_guard g(m);
            slow.push_back(clk::now() - start);
            (void)i;
        });
    threads.emplace_back([&] {
        AXUIElementRef e = AXUIElementCreateApplication(other);
        CFStringRef k = key("AXTitle");
        CFTypeRef t = nullptr;
        EXPECT_EQ(AXUIElementCopyAttributeValue(e, k, &t), kAXErrorSuccess);
        CFRelease(t);
        CFRelease(k);
        CFRelease(e);
        std::lock_guard g(m);
        fast.push_back(clk::now() - start);
    });
    ASSERT_TRUE(manual.run_for(1s));
    // The threads go before the vectors are read below without the lock.
    threads.clear();
    // Which thread is served first is not fixed, nor is the order in which they take the lock;
    // only the set of times is compared.
    std::sort(slow.begin(), slow.end());
    EXPECT_EQ(slow, (std::vector<clk::Duration>{100ms, 200ms, 300ms}));
    EXPECT_EQ(fast, (std::vector<clk::Duration>{100ms}));
    (void)v;
}

TEST_F(PlatformMac, ATimedOutWriteStillLandsWhenTheApplicationComesToIt) {
    clk::ManualClock manual;
    clk::Use use(manual);
    AXUIElementRef e = window_ref(w);
    // A quarter of a second is exact in a float, so the time-out can be compared with 250 ms
    // without a tolerance.
    AXUIElementSetMessagingTimeout(e, 0.25f);
    sim::set_latency(pid, 600ms);
    const auto start = clk::now();
    std::atomic<AXError> result{kAXErrorSuccess};
    // The caller gives up at 250 ms, but the clock goes on to 400 ms. The checks that follow
    // therefore look at a moment after the time-out and before the application gets to the write
    // at 600 ms.
    EXPECT_EQ(timed_call(manual, 400ms, start, [&] { result = set_pos(e, CGPointMake(300, 200)); }), 250ms);
    EXPECT_EQ(result, kAXErrorCannotComplete);
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(100, 100, 400, 300)));
    EXPECT_TRUE(sim::writes().empty());

    // 400 ms and 200 ms make 600 ms, the latency counted from when the message was sent. The
    // caller's time-out did not take the message back.
    ASSERT_TRUE(manual.run_for(200ms));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(300, 200, 400, 300)));
    auto log = sim::writes();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].attribute, "AXPosition");
    EXPECT_EQ(log[0].at - start, 600ms);
    // The entry keeps two outcomes apart: the caller timed out, yet the application carried out
    // the write with success.
    EXPECT_TRUE(log[0].timed_out);
    EXPECT_EQ(log[0].result, kAXErrorSuccess);

    // A hung application never comes to it.
    sim::hang(pid);
    clk::Thread hung([&] { result = set_pos(e, CGPointMake(0, 500)); });
    // Far longer than the 250 ms time-out, so the caller returns, and also far longer than the
    // latency, so a write that was merely slow would have shown up in the log.
    ASSERT_TRUE(manual.run_for(10s));
    hung.join();
    EXPECT_EQ(result, kAXErrorCannotComplete);
    EXPECT_EQ(sim::writes().size(), 1u);
    CFRelease(e);
}

// An application does what it was sent whether or not the program that sent
// it is still there: a desktop file keeps the changes on their way, a process
// that attaches it lands them at their time, and a load (a look at what the
// program left) lands them all, each at its own moment.
TEST_F(PlatformMac, ChangesOnTheirWayOutliveTheProgramThatAskedForThem) {
    clk::ManualClock manual;
    clk::Use use(manual);
    const pid_t quick = sim::add_app("Quick", "com.example.quick");
    const CGWindowID late = sim::add_window({.pid = quick, .frame = CGRectMake(600, 100, 300, 200)});
    // With a lag the application answers at once and its window changes later, unlike a latency,
    // which delays the answer too. The two windows put both kinds of pending change into the file.
    sim::set_response(late, {.lag = 300ms});
    AXUIElementRef slow_one = window_ref(w), late_one = window_ref(late);
    AXUIElementSetMessagingTimeout(slow_one, 0.25f);
    sim::set_latency(pid, 600ms);
    const auto start = clk::now();
    // Its caller gives up at 250 ms; the application comes to it at 600 ms.
    EXPECT_EQ(timed_call(manual, 250ms, start, [&] { set_pos(slow_one, CGPointMake(300, 200)); }), 250ms);
    // Two moves that land 300 ms after each was asked for (at 550 and 650 ms).
    EXPECT_EQ(set_pos(late_one, CGPointMake(10, 40)), kAXErrorSuccess);
    // Takes the clock from 250 to 350 ms, which is when the second move is asked for and when the
    // file is saved. All three changes are still pending then.
    ASSERT_TRUE(manual.run_for(100ms));
    EXPECT_EQ(set_pos(late_one, CGPointMake(20, 50)), kAXErrorSuccess);
    CFRelease(slow_one);
    CFRelease(late_one);
    // The process id in the name keeps test processes that run side by side from sharing a file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("on-their-way-" + std::to_string(getpid()) + ".json"))
                                 .string();
    std::string error;
    ASSERT_TRUE(sim::save_file(path, &error)) << error;

    sim::reset();
    // The clock is still at 350 ms, yet the load shows the final frames. The later of the two
    // moves wins, since they land in the order of their times.
    ASSERT_TRUE(sim::load_file(path, &error)) << error;
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(300, 200, 400, 300)));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(late), CGRectMake(20, 50, 300, 200)));

    sim::reset();
    ASSERT_TRUE(sim::attach_file(path, &error)) << error;
    // Detaching straight away shows that the pending changes now belong to this process and land
    // without the file.
    sim::detach_file();
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(late), CGRectMake(600, 100, 300, 200)));
    // Written as a target less the present time, 560 - 350 = 210 ms. It stops between the first
    // move at 550 ms and the slow write at 600 ms, so one window has changed and the other has
    // not.
    ASSERT_TRUE(manual.run_for(start + 560ms - clk::now()));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(late), CGRectMake(10, 40, 300, 200)));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(100, 100, 400, 300)));
    // Reaches 710 ms, past the slow write at 600 ms and the second move at 650 ms.
    ASSERT_TRUE(manual.run_for(150ms));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(late), CGRectMake(20, 50, 300, 200)));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(300, 200, 400, 300)));
    std::filesystem::remove(path);
}

// A hung application takes every message and answers none; once it recovers
// it comes to them in the order they came, at its own pace: a caller still
// waiting then gets its answer, a write whose caller gave up lands, and what
// is sent after is answered.
TEST_F(PlatformMac, AHungApplicationAnswersAgainWhenItRecovers) {
    clk::ManualClock manual;
    clk::Use use(manual);
    AXUIElementRef e = window_ref(w);
    AXUIElementSetMessagingTimeout(e, 0.25f);
    CFStringRef position = key("AXPosition");
    sim::set_latency(pid, 50ms);
    sim::hang(pid);
    const auto start = clk::now();
    // Starts as an error that no check here expects, so a call that never set it would be noticed.
    AXError result = kAXErrorFailure;
    // The write is sent at 0 ms to a hung application and given up at 250 ms; the clock stops at
    // 300 ms, which is when the read below is sent.
    EXPECT_EQ(timed_call(manual, 300ms, start, [&] { result = set_pos(e, CGPointMake(300, 200)); }), 250ms);
    EXPECT_EQ(result, kAXErrorCannotComplete);
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(100, 100, 400, 300)));

    CGPoint seen{};
    clk::Duration answered{};
    clk::Thread waiting([&] {
        CFTypeRef v = nullptr;
        result = AXUIElementCopyAttributeValue(e, position, &v);
        answered = clk::now() - start;
        // The value stays null when the read fails, and then there is nothing to unpack or
        // release.
        if (v) {
            AXValueGetValue(static_cast<AXValueRef>(v), kAXValueCGPointType, &seen);
            CFRelease(v);
        }
    });
    ASSERT_TRUE(manual.run_for(100ms));
    // From here the application needs 50 ms for each message: the abandoned write is done at 450
    // ms and the read behind it at 500 ms, inside the read's time-out.
    sim::recover(pid);  // 400 ms: the read sent at 300 ms still waits (until 550 ms)
    ASSERT_TRUE(manual.run_for(200ms));
    waiting.join();
    EXPECT_EQ(result, kAXErrorSuccess);
    EXPECT_EQ(answered, 500ms) << "after the write before it";
    // The read came after the write in the queue, so it sees the position that write set, although
    // the write's own caller had been told it could not complete.
    EXPECT_EQ(seen.x, 300);
    const auto log = sim::writes();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at - start, 450ms);
    EXPECT_TRUE(log[0].timed_out);

    // Sent at 600 ms with nothing ahead of it, so it takes just the 50 ms latency and returns at
    // 650 ms from `start`.
    EXPECT_EQ(timed_call(manual, 100ms, start, [&] { result = set_pos(e, CGPointMake(10, 40)); }), 650ms);
    EXPECT_EQ(result, kAXErrorSuccess);
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(10, 40, 400, 300)));
    CFRelease(position);
    CFRelease(e);
}

// Its queue holds a few hundred messages: the ones after are never
// delivered, so a long hang costs a bounded amount.
TEST_F(PlatformMac, AHungApplicationsQueueIsBounded) {
    clk::ManualClock manual;
    clk::Use use(manual);
    AXUIElementRef e = window_ref(w);
    // A short time-out keeps the loop below affordable: 300 calls of about 10 ms take some 3 s,
    // within the 4 s the clock is moved.
    AXUIElementSetMessagingTimeout(e, 0.01f);
    sim::hang(pid);
    timed_call(manual, 4s, clk::now(), [&] {
        // The x position carries the number of the write, so the final frame tells which write was
        // the last to be delivered.
        for (int i = 0; i < 300; ++i) EXPECT_EQ(set_pos(e, CGPointMake(i, 100)), kAXErrorCannotComplete);
    });
    sim::recover(pid);
    ASSERT_TRUE(manual.run_for(1ms));
    // The first 256 messages were kept and the last 44 dropped. Those kept are numbers 0 to 255
    // and land in order, so the window ends at x = 255.
    EXPECT_EQ(sim::writes().size(), 256u);
    EXPECT_EQ(sim::frame(w).origin.x, 255);
    CFRelease(e);
}

TEST_F(PlatformMac, DueChangesLandAndPostTheirNoticesWhenTheClockReachesThem) {
    clk::ManualClock manual;
    clk::Use use(manual);
    const auto start = clk::now();
    // The callback is a plain function pointer made from a lambda without captures, so what it
    // touches directly has to be static. Statics outlive the test body, hence the clearing and the
    // fresh origin below.
    static std::vector<std::pair<std::string, clk::Duration>> seen;
    static clk::Instant origin;
    seen.clear();
    origin = start;
    std::atomic<bool> stop{false};
    std::atomic<CFRunLoopRef> loop{nullptr};
    // Notices are delivered through the run loop the source was added to, so the observer is made,
    // served and released on this one thread.
    clk::Thread observer([&] {
        AXObserverRef o = nullptr;
        ASSERT_EQ(AXObserverCreate(
                      pid,
                      [](AXObserverRef, AXUIElementRef, CFStringRef n, void*) {
                          seen.emplace_back(CFStringGetCStringPtr(n, kCFStringEncodingUTF8), clk::now() - origin);
                      },
                      &o),
                  kAXErrorSuccess);
        AXUIElementRef app = AXUIElementCreateApplication(pid);
        for (const char* n : {"AXWindowMoved", "AXWindowResized"}) {
            CFStringRef k = key(n);
            AXObserverAddNotification(o, app, k, nullptr);
            CFRelease(k);
        }
        CFRelease(app);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), AXObserverGetRunLoopSource(o), kCFRunLoopDefaultMode);
        // Published once the source is in place, so that the test's own thread can stop this loop
        // at the end.
        loop = CFRunLoopGetCurrent();
        while (!stop) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, false);
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), AXObserverGetRunLoopSource(o), kCFRunLoopDefaultMode);
        CFRelease(o);
    });
    // Waits until the observer has registered and is idle in its run loop; a change made earlier
    // could go by without a notice.
    ASSERT_TRUE(manual.settle());
    // The window moves itself later, and a write settles late after a clamp.
    sim::schedule_frame(w, 300ms, CGRectMake(150, 100, 200, 200));
    // The minimum is larger than the 200 by 200 asked for below. With the delayed clamp the window
    // first takes the size it was asked for and is corrected to 350 by 250 at 500 ms.
    sim::edit(w, [](sim::Window& x) { x.min_size = CGSizeMake(350, 250); });
    sim::set_response(w, sim::Response{.clamp_after = 500ms});
    AXUIElementRef e = window_ref(w);
    EXPECT_EQ(set_size(e, CGSizeMake(200, 200)), kAXErrorSuccess);
    CFRelease(e);
    ASSERT_TRUE(manual.run_for(1s));
    EXPECT_TRUE(CGRectEqualToRect(sim::bounds(w), CGRectMake(150, 100, 350, 250)));
    using L = std::vector<std::pair<std::string, clk::Duration>>;
    // The scheduled frame at 300 ms has the size the window already has by then, so it posts a
    // move and no resize. The notices at 0 and 500 ms come from the write and from its clamp.
    EXPECT_EQ(seen, (L{{"AXWindowResized", 0ms}, {"AXWindowMoved", 300ms}, {"AXWindowResized", 500ms}}));
    // The flag is set before the loop is stopped: the thread tests it when the loop returns, and
    // would otherwise go back in for another run.
    stop = true;
    CFRunLoopStop(loop);
}

TEST_F(PlatformMac, TheCallLogNamesTheThreadOfEachCallInOrder) {
    clk::ManualClock manual;
    clk::Use use(manual);
    AXUIElementRef e = window_ref(w);
    sim::set_latency(pid, 100ms);
    // Switched on after the window reference was obtained, so the log holds the two writes and
    // nothing from the lookup.
    sim::log_calls(true);
    std::thread::id first, second;
    clk::Thread a([&] {
        first = std::this_thread::get_id();
        set_pos(e, CGPointMake(10, 50));
    });
    // Without this wait either thread could be first to queue its message, and the order checked
    // below would be a matter of luck.
    ASSERT_TRUE(manual.settle());  // a's message is queued first
    clk::Thread b([&] {
        second = std::this_thread::get_id();
        set_size(e, CGSizeMake(300, 300));
    });
    ASSERT_TRUE(manual.run_for(1s));
    a.join();
    b.join();
    auto log = sim::calls();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].thread, first);
    EXPECT_EQ(log[0].key, "AXPosition");
    EXPECT_EQ(log[1].thread, second);
    EXPECT_EQ(log[1].key, "AXSize");
    EXPECT_EQ(log[1].name, "AXUIElementSetAttributeValue");
    // Both were sent at the same moment, but the application takes them one by one, so their
    // entries are one latency apart.
    EXPECT_EQ(log[1].at - log[0].at, 100ms);
    sim::log_calls(false);
    CFRelease(e);
}

// The desktop file after every change, and only then: what a program reads
// at rest writes nothing, and a change that lands later with no call at all
// reaches the file when the clock gets there.
TEST_F(PlatformMac, OnlyChangesReachTheDesktopFile) {
    clk::ManualClock manual;
    clk::Use use(manual);
    const auto path = std::filesystem::temp_directory_path() / ("mac-desk-" + std::to_string(getpid()) + ".json");
    ASSERT_TRUE(sim::attach_file(path.string()));
    // Parses the file afresh at each call, so every check sees what is on disk at that moment and
    // not the state in memory.
    auto on_file = [&] {
        nlohmann::json j;
        std::ifstream(path) >> j;
        return j;
    };
    auto frame_on_file = [&] {
        const nlohmann::json j = on_file();
        for (const auto& n : j.at("nodes"))
            if (n.at("id") == w) {
                const auto& f = n.at("window").at("frame");
                return CGRectMake(f.at(0), f.at(1), f.at(2), f.at(3));
            }
        // A window missing from the file gives an empty rectangle, which equals none of the frames
        // expected below.
        return CGRect{};
    };
    AXUIElementRef e = window_ref(w);
    AXUIElementRef system = AXUIElementCreateSystemWide();
    CFStringRef position = key("AXPosition");
    // This first setting may count as a change, so it comes before the baseline is taken. Setting
    // the same value again inside the loop must not count as one.
    ASSERT_EQ(AXUIElementSetMessagingTimeout(system, 1.0f), kAXErrorSuccess);
    const std::size_t at_rest = sim::file_serialisations();
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(AXUIElementSetMessagingTimeout(system, 1.0f), kAXErrorSuccess) << "the same again";
        CFTypeRef v = nullptr;
        ASSERT_EQ(AXUIElementCopyAttributeValue(e, position, &v), kAXErrorSuccess);
        CFRelease(v);
        // Only the act of listing matters here; the returned array belongs to the caller and is
        // released at once.
        CFRelease(CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID));
        EXPECT_TRUE(AXIsProcessTrusted());
        sim::displays();
        sim::frame(w);
        // Time alone must not write the file either, as long as no change falls due.
        manual.advance(100ms);
    }
    EXPECT_EQ(sim::file_serialisations(), at_rest) << "reads wrote the desktop";

    sim::set_response(w, {.lag = 200ms});
    ASSERT_EQ(set_pos(e, CGPointMake(300, 200)), kAXErrorSuccess);
    EXPECT_TRUE(CGRectEqualToRect(frame_on_file(), CGRectMake(100, 100, 400, 300))) << "not landed yet";
    // No call is made on the window between the write and this step: reaching the due time is
    // enough to land the change and bring the file up to date.
    manual.advance(200ms);
    EXPECT_TRUE(CGRectEqualToRect(frame_on_file(), CGRectMake(300, 200, 400, 300)));

    // Changes of other things the file keeps: a new time-out, an application's
    // pace, and the prompt a check for the permission shows.
    EXPECT_EQ(AXUIElementSetMessagingTimeout(system, 2.0f), kAXErrorSuccess);
    EXPECT_EQ(on_file().at("global_timeout"), 2.0);
    sim::set_latency(pid, 5ms);
    // 5 ms is 5000000 ns. Searching the dumped text leaves the test independent of where the
    // number is kept within a process's entry.
    EXPECT_NE(on_file().at("processes").dump().find("5000000"), std::string::npos);
    sim::set_trusted(false);
    const void* keys[] = {kAXTrustedCheckOptionPrompt};
    const void* yes[] = {kCFBooleanTrue};
    CFDictionaryRef prompt =
        CFDictionaryCreate(nullptr, keys, yes, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    EXPECT_FALSE(AXIsProcessTrustedWithOptions(prompt));
    // Just one prompt has been counted: the plain trust checks in the loop above did not add to
    // it.
    EXPECT_EQ(on_file().at("prompts"), 1);
    CFRelease(prompt);
    CFRelease(position);
    CFRelease(system);
    CFRelease(e);
    // Detached before the file is removed, so that no later change is written to that path.
    sim::detach_file();
    std::filesystem::remove(path);
}

TEST_F(PlatformMac, WritesLandOnWholePointsAndBelowTheMenuBar) {
    AXUIElementRef e = window_ref(w);
    // Fractions go to the nearest whole point: (10.4, 30.6) lands at (10, 31), and 300.5 by 200.2
    // becomes 301 by 200. A top edge at 3 is brought down to 25, unless the window may go above
    // the menu bar. A negative x is left alone.
    struct Case {
        bool above;
        CGPoint asked;
        CGSize size;
        CGRect landed;
    } cases[] = {
        {false, {10.4, 30.6}, {300.5, 200.2}, CGRectMake(10, 31, 301, 200)},
        {false, {-20, 3}, {300, 200}, CGRectMake(-20, 25, 300, 200)},
        {true, {0, 3}, {300, 200}, CGRectMake(0, 3, 300, 200)},
    };
    for (const auto& c : cases) {
        sim::edit(w, [&](sim::Window& x) { x.above_menu_bar = c.above; });
        ASSERT_EQ(set_pos(e, c.asked), kAXErrorSuccess);
        ASSERT_EQ(set_size(e, c.size), kAXErrorSuccess);
        EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), c.landed)) << c.asked.x << "," << c.asked.y;
    }
    CFRelease(e);
}

// One rule for a user's move and a program's write: the title bar stays
// below the menu bar of the display the top left lands on; the other edges
// may go past a display's (parking strips, the overflow row below).
TEST_F(PlatformMac, MovesAndWritesKeepTheTitleBarBelowTheMenuBar) {
    // The second display sits on top of the main one, from y = -1080 to 0, and its usable area
    // starts 25 points down, at -1055. A y below zero is therefore a valid place for a title bar.
    sim::set_displays({sim::displays()[0],
                       {2, CGRectMake(0, -1080, 1920, 1080), CGRectMake(0, -1055, 1920, 1055), "Above", "U-2"}});
    AXUIElementRef e = window_ref(w);
    struct Case {
        const char* what;
        bool above, full;
        CGPoint asked, landed;
    } cases[] = {
        {"into the menu bar", false, false, {40, 5}, {40, 25}},
        {"above every display", false, false, {40, -2000}, {40, -1055}},
        {"into the menu bar of the display above", false, false, {40, -1070}, {40, -1055}},
        {"onto the display above", false, false, {40, -500}, {40, -500}},
        {"a strip at the right edge", false, false, {1439, 25}, {1439, 25}},
        {"a strip at the left edge", false, false, {-399, 300}, {-399, 300}},
        {"a strip at the bottom edge", false, false, {200, 899}, {200, 899}},
        {"below the display", false, false, {200, 950}, {200, 950}},
        {"a window that may go above it", true, false, {40, 5}, {40, 5}},
        {"full screen", false, true, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        // Each case starts from the same frame, so a result cannot be left over from the case
        // before.
        sim::edit(w, [&](sim::Window& x) {
            x.above_menu_bar = c.above;
            x.full_screen = c.full;
            x.frame = CGRectMake(100, 100, 400, 300);
        });
        sim::move(w, CGRectMake(c.asked.x, c.asked.y, 400, 300));
        EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(c.landed.x, c.landed.y, 400, 300))) << "moved " << c.what;
        // Put back between the two halves; otherwise a write that did nothing would pass on the
        // frame the move had left.
        sim::edit(w, [&](sim::Window& x) { x.frame = CGRectMake(100, 100, 400, 300); });
        ASSERT_EQ(set_pos(e, c.asked), kAXErrorSuccess);
        EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(c.landed.x, c.landed.y, 400, 300))) << "written " << c.what;
    }
    CFRelease(e);
}

TEST_F(PlatformMac, BehavioursOnWritesAreData) {
    clk::ManualClock manual;
    clk::Use use(manual);
    AXUIElementRef e = window_ref(w);
    // Refuses the first write, then takes them in whole cells, then moves itself.
    sim::set_response(w, {.refuse_writes = 1,
                          .size_step = CGSizeMake(7, 16),
                          .moves_to = CGPointMake(40, 60),
                          .move_after = 200ms});
    // The refused write still reports success, so a caller can learn of the refusal only by
    // reading the frame back.
    EXPECT_EQ(set_size(e, CGSizeMake(500, 500)), kAXErrorSuccess);
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(100, 100, 400, 300)));
    EXPECT_EQ(set_size(e, CGSizeMake(500, 500)), kAXErrorSuccess);
    // Sizes are cut down to whole steps: 71 steps of 7 make 497 and 31 steps of 16 make 496.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(100, 100, 497, 496)));
    // Stops one millisecond short of the window's own move, so the two checks together pin it to
    // 200 ms. The move changes the position and leaves the size.
    ASSERT_TRUE(manual.run_for(199ms));
    EXPECT_EQ(sim::frame(w).origin.x, 100);
    ASSERT_TRUE(manual.run_for(1ms));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(40, 60, 497, 496)));
    CFRelease(e);
}

TEST_F(PlatformMac, DisplaysHaveTheirOwnSpacesAndTheirWindowsMoveWhenTheyGo) {
    const sim::Display main = sim::displays()[0];
    sim::set_displays({main, {2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 25, 1920, 1055), "DELL", "U-2"}});
    const CGWindowID right = sim::add_window({.pid = pid, .frame = CGRectMake(1500, 125, 800, 600)});
    // Of the right display's Space, then moved beside the main display (a parked window).
    const CGWindowID beside = sim::add_window({.pid = pid, .frame = CGRectMake(1600, 125, 800, 600)});
    // 800 points wide from x = -799, so a single column still shows on the main display, while the
    // window goes on belonging to the right display's Space.
    sim::move(beside, CGRectMake(-799, 125, 800, 600));
    const int left_space = sim::current_space(1), right_space = sim::current_space(2);
    EXPECT_NE(left_space, right_space);
    auto onscreen = [] {
        std::vector<CGWindowID> ids;
        CFArrayRef l = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
        CFStringRef k = key("kCGWindowNumber");
        for (CFIndex i = 0; i < CFArrayGetCount(l); ++i) {
            int n = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(
                                 static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(l, i)), k)),
                             kCFNumberIntType, &n);
            ids.push_back(static_cast<CGWindowID>(n));
        }
        CFRelease(k);
        CFRelease(l);
        // Sorted by id, so the checks are about which windows are shown and not about their
        // stacking order.
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // A Space not known yet joins the main display and hides only its windows.
    sim::switch_space(40);
    EXPECT_EQ(sim::current_space(1), 40);
    EXPECT_EQ(sim::current_space(2), right_space);
    // The parked window stays in the list although its visible column lies on the main display:
    // what hides a window is its Space, not its place.
    EXPECT_EQ(onscreen(), (std::vector<CGWindowID>{right, beside}));
    sim::switch_space(left_space);
    EXPECT_EQ(onscreen(), (std::vector<CGWindowID>{w, right, beside}));

    // Full screen takes a Space of its own on the window's display.
    AXUIElementRef e = window_ref(right);
    CFStringRef fs = key("AXFullScreen");
    ASSERT_EQ(AXUIElementSetAttributeValue(e, fs, kCFBooleanTrue), kAXErrorSuccess);
    EXPECT_NE(sim::current_space(2), right_space);
    EXPECT_EQ(sim::current_space(1), left_space);
    // Full screen covers the display's whole frame, including the 25 points its usable area leaves
    // out at the top.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(right), CGRectMake(1440, 0, 1920, 1080)));
    ASSERT_EQ(AXUIElementSetAttributeValue(e, fs, kCFBooleanFalse), kAXErrorSuccess);
    EXPECT_EQ(sim::current_space(2), right_space);
    // Leaving full screen brings back both the earlier Space and the earlier frame.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(right), CGRectMake(1500, 125, 800, 600)));
    CFRelease(fs);
    CFRelease(e);

    // Unplugging the right display brings its windows onto the main one's
    // Space, shown: the one off every display stays where it is, still
    // within reach of a restore.
    sim::set_displays({main});
    // The window keeps its offset within the display: 1500 - 1440 = 60 across, and 125 down as
    // before.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(right), CGRectMake(60, 125, 800, 600)));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(beside), CGRectMake(-799, 125, 800, 600)));
    EXPECT_EQ(onscreen(), (std::vector<CGWindowID>{w, right, beside}));
}

// A window mostly on the main display whose title bar only the display that
// goes shows is brought within reach as well.
TEST_F(PlatformMac, AWindowWhoseTitleBarOnlyAGoneDisplayShowedComesOntoTheMainOne) {
    const sim::Display main = sim::displays()[0];
    sim::set_displays({main, {2, CGRectMake(1440, -180, 1920, 1080), CGRectMake(1440, -155, 1920, 1055), "LG", "U-3"}});
    // This window takes the place of the fixture's `w` in this test. Its top edge at -150 is above
    // the main display, which starts at 0, but inside the other, which starts at -180.
    const CGWindowID w = sim::add_window({.pid = pid, .frame = CGRectMake(1000, -150, 800, 600)});
    ASSERT_TRUE(sim::on_screen(sim::displays(), sim::frame(w)));
    sim::set_displays({main});
    // The offset within the lost display is (1000 - 1440, -150 + 180) = (-440, 30). The x is
    // brought up to 0 and the y is kept.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(0, 30, 800, 600))) << sim::frame(w).origin.x;
    EXPECT_TRUE(sim::on_screen(sim::displays(), sim::frame(w)));
}

TEST_F(PlatformMac, TheBootTimeStaysForTheLifeOfTheDesktop) {
    clk::ManualClock manual;
    clk::Use use(manual);
    auto boot = [] {
        // The value is compared as raw bytes, so its fields need no decoding; the call sets the
        // length to what it filled in.
        char tv[16];
        std::size_t len = sizeof tv;
        EXPECT_EQ(sysctlbyname("kern.boottime", tv, &len, nullptr, 0), 0);
        return std::string(tv, len);
    };
    const std::string first = boot();
    // A boot time worked out anew from the moving clock would shift by these three days.
    manual.advance(72h);
    EXPECT_EQ(boot(), first);
}

TEST_F(PlatformMac, TheRestingDesktopShowsTheSystemsOwnWindowsAndCanLeaveOutTheDesktop) {
    sim::rest();
    // Turns each listed window into "owner@layer", in the order of the list. The strings and
    // numbers taken from the dictionaries are borrowed from the list, so just the two keys and the
    // list itself are released.
    auto owners = [](CGWindowListOption opt) {
        std::vector<std::string> out;
        CFArrayRef l = CGWindowListCopyWindowInfo(opt, kCGNullWindowID);
        CFStringRef name = key("kCGWindowOwnerName"), layer = key("kCGWindowLayer");
        for (CFIndex i = 0; i < CFArrayGetCount(l); ++i) {
            auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(l, i));
            int lv = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, layer)), kCFNumberIntType, &lv);
            out.push_back(std::string(CFStringGetCStringPtr(static_cast<CFStringRef>(CFDictionaryGetValue(d, name)),
                                                            kCFStringEncodingUTF8)) +
                          "@" + std::to_string(lv));
        }
        CFRelease(name);
        CFRelease(layer);
        CFRelease(l);
        return out;
    };
    using V = std::vector<std::string>;
    // The list runs from the highest layer to the lowest, with the fixture's own window among
    // those at layer 0. The two Dock entries at the very low layers are the desktop elements that
    // the next check leaves out.
    EXPECT_EQ(owners(kCGWindowListOptionOnScreenOnly),
              (V{"WindowServer@25", "WindowServer@24", "Dock@20", "Dock@0", "Slow@0", "Dock@-2147483623",
                 "Dock@-2147483624"}));
    EXPECT_EQ(owners(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements),
              (V{"WindowServer@25", "WindowServer@24", "Dock@20", "Dock@0", "Slow@0"}));
    // None of them is an Accessibility window.
    pid_t dock = 0;
    // The Dock's process is found through the title of its windows. Should several match, the last
    // one sets the id.
    for (auto id : sim::order())
        if (sim::window(id).title == "Dock") dock = sim::window(id).pid;
    // The Dock owns four entries in the window list above, yet its Accessibility list of windows
    // is present and empty. Code that matches the two lists has to expect windows without a
    // counterpart.
    EXPECT_TRUE(std::get<sim::Array>(sim::attr(sim::app(dock), "AXWindows").value->v).empty());
}

}  // namespace
