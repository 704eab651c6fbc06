/*
 * Checks the main run loop of the simulated Mac platform: when timers fire, in which modes, how
 * they stop, and how another thread reaches the loop. The timer tests run on a manual clock, so a
 * Driver thread moves time forward while the main thread sits in the loop. The timer callout notes
 * the elapsed time in a Fired, which the test examines afterwards.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "platform/clock.hpp"
#include "platform_ui_util.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
namespace clk = mac::clock;

// Moves the manual clock to the next deadline whenever the main thread waits
// on it, until stopped.
class Driver {
public:
    explicit Driver(clk::ManualClock& c)
        : t_([this, &c] {
              while (!done_.load()) {
                  if (c.blocked() >= 1) c.advance_to_next();
                  else std::this_thread::yield();
              }
          }) {}
    ~Driver() {
        done_ = true;
        t_.join();
    }

private:
    // Declared before t_ because members are built in that order, and the thread reads it as soon
    // as it starts.
    std::atomic<bool> done_{false};
    std::thread t_;
};

struct Fired {
    clk::Instant start = clk::now();
    std::vector<double> at;  // seconds after start
    CFRunLoopTimerRef stop_after_two = nullptr;
};

void timer_record(CFRunLoopTimerRef t, void* info) {
    auto* f = static_cast<Fired*>(info);
    f->at.push_back(std::chrono::duration<double>(clk::now() - f->start).count());
    if (f->stop_after_two == t && f->at.size() == 2) CFRunLoopTimerInvalidate(t);
}

// The context holds a bare pointer to f with no retain or release callbacks, so f must outlive the
// timer; tests invalidate repeating timers before their Fired goes away. An interval of 0 makes a
// one-shot. The returned pointer is borrowed.
CFRunLoopTimerRef add_timer(Fired& f, double first, double every, CFRunLoopMode mode = kCFRunLoopCommonModes) {
    CFRunLoopTimerContext ctx{0, &f, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef t = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + first, every, 0, 0, timer_record, &ctx);
    if (!t) return nullptr;
    CFRunLoopAddTimer(CFRunLoopGetMain(), t, mode);
    CFRelease(t);  // the loop owns it
    return t;
}

class PlatformMainLoop : public platform_test::UiDesktop {
protected:
    clk::ManualClock clock_;
    clk::Use use_{clock_};
};

}  // namespace

TEST_F(PlatformMainLoop, TimersFireAtTheirDatesOnTheManualClock) {
    Fired tick, once, late;
    CFRunLoopTimerRef t = add_timer(tick, 0.1, 0.1);
    // A one-shot becomes invalid once it has fired and the loop lets go of it, so this extra
    // retain keeps o usable for the checks below.
    auto o = static_cast<CFRunLoopTimerRef>(const_cast<void*>(CFRetain(add_timer(once, 0.12, 0))));
    {
        Driver d(clock_);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.35, false), kCFRunLoopRunTimedOut);
    }
    EXPECT_THAT(tick.at, ElementsAre(DoubleNear(0.1, 1e-6), DoubleNear(0.2, 1e-6), DoubleNear(0.3, 1e-6)));
    EXPECT_THAT(once.at, ElementsAre(DoubleNear(0.12, 1e-6)));
    EXPECT_FALSE(CFRunLoopTimerIsValid(o));
    EXPECT_FALSE(CFRunLoopContainsTimer(CFRunLoopGetMain(), o, kCFRunLoopCommonModes));
    CFRelease(o);

    // Fire dates missed while the loop did not run are skipped, not caught up.
    clock_.advance(std::chrono::milliseconds(470));
    add_timer(late, -1, 0);  // a date in the past is due at once
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(tick.at.size(), 4u);
    EXPECT_EQ(late.at.size(), 1u);
    EXPECT_NEAR(CFRunLoopTimerGetNextFireDate(t) - CFAbsoluteTimeGetCurrent(), 0.08, 1e-6);
    CFRunLoopTimerInvalidate(t);
}

TEST_F(PlatformMainLoop, CommonModeTimersKeepFiringInMenuTrackingAndModalDialogs) {
    Fired common, plain;
    CFRunLoopTimerRef c = add_timer(common, 0.1, 0.1);
    CFRunLoopTimerRef p = add_timer(plain, 0.1, 0.1, kCFRunLoopDefaultMode);
    {
        Driver d(clock_);
        // Menu tracking lasts until 0.25 s, so common fires at 0.1 and 0.2. The alert then runs
        // until 0.55 s and adds 0.3, 0.4 and 0.5; the default-mode run up to 0.65 s adds 0.6.
        mac::sim::track_menu(250ms);
        EXPECT_EQ(common.at.size(), 2u);
        EXPECT_TRUE(plain.at.empty());
        mac::sim::AlertAnswer a;
        a.shown_for = 300ms;
        mac::sim::answer_alert(a);
        EXPECT_EQ(NSAlert::create()->runModal(), NSAlertFirstButtonReturn);
        EXPECT_EQ(common.at.size(), 5u);
        EXPECT_TRUE(plain.at.empty());
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false), kCFRunLoopRunTimedOut);
    }
    EXPECT_EQ(common.at.size(), 6u);
    // Its dates missed while the loop ran in other modes are skipped: it fires at 0.55 s and 0.6 s.
    EXPECT_EQ(plain.at.size(), 2u);
    CFRunLoopTimerInvalidate(c);
    CFRunLoopTimerInvalidate(p);
}

TEST_F(PlatformMainLoop, ATimerStoppedInItsCalloutOrThatCannotBeMadeFiresNoMore) {
    Fired f;
    // It fires at 0.04 s and 0.08 s, and the second callout ends it although the run may last
    // until 0.3 s.
    f.stop_after_two = add_timer(f, 0.04, 0.04);
    {
        Driver d(clock_);
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false);
    }
    EXPECT_EQ(f.at.size(), 2u);
    mac::sim::fail_timer_create(1);
    Fired none;
    EXPECT_EQ(add_timer(none, 0.1, 0), nullptr);
    CFRunLoopTimerRef again = add_timer(none, 0.1, 0);
    ASSERT_NE(again, nullptr);
    CFRunLoopTimerInvalidate(again);
}

TEST(PlatformMainLoopThreads, OtherThreadsWakeTheMainLoopAndStopTheApplication) {
    mac::sim::reset();
    std::vector<std::string> seen;
    static std::vector<std::string>* sink = &seen;
    struct Watch {
        static void event(id, SEL, id n) {
            EXPECT_EQ(pthread_main_np(), 1);
            sink->push_back(static_cast<NSNotification*>(n)->name());
            // Makes run() below return; otherwise the main thread would never get as far as the
            // join.
            NSApplication::sharedApplication()->stop(nullptr);
        }
    };
    static Class cls = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSObject"), "TestThreadWatcher", 0);
        class_addMethod(c, sel_registerName("systemEvent:"), reinterpret_cast<IMP>(Watch::event), "v@:@");
        objc_registerClassPair(c);
        return c;
    }();
    mac::objc::Strong<objc_object> watcher(objc_alloc_init(cls));
    NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver(watcher.get(), sel_registerName("systemEvent:"),
                                                                      NSWorkspaceWillSleepNotification, nullptr);
    // Waiting for app_running() means the event arrives while run() is under way, so it has to
    // cross over to the main thread.
    std::thread other([] {
        EXPECT_EQ(pthread_main_np(), 0);
        while (!mac::sim::app_running()) std::this_thread::yield();
        mac::sim::system_event(mac::sim::SystemEvent::WillSleep);
    });
    NSApplication::sharedApplication()->run();
    other.join();
    EXPECT_EQ(seen, std::vector<std::string>{"NSWorkspaceWillSleepNotification"});
    mac::sim::reset();
}

TEST(PlatformMainLoopDeath, AppKitOffTheMainThreadEndsTheProcess) {
    // EXPECT_DEATH runs its statement in a child process, so the thread is both started and joined
    // inside it.
    EXPECT_DEATH(std::thread([] { NSMenu::create(); }).join(), "off the main thread");
}
