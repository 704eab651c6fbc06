// Run-loop sources of the program's own, the main loop, and threads that the
// manual clock counts.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cf.hpp"
#include "platform/clock.hpp"
#include "platform/libsystem.hpp"
#include "platform/sim.hpp"
#include "platform_util.hpp"

namespace {

using namespace std::chrono_literals;
namespace clk = mac::clock;
namespace sim = mac::sim;

// The callbacks run on the thread whose loop holds the source while the test reads from its own,
// so the counts are atomic.
struct Counter {
    std::atomic<int> performed{0}, retained{0}, released{0}, scheduled{0}, cancelled{0};
};

// The context carries a bare pointer to the counter, which therefore has to outlive the source.
// The lambdas capture nothing, as they must to become C function pointers. Zero-initialising
// leaves the version at 0, the one that is accepted.
CFRunLoopSourceContext context_of(Counter& c) {
    CFRunLoopSourceContext ctx{};
    ctx.info = &c;
    ctx.retain = [](const void* i) {
        ++static_cast<Counter*>(const_cast<void*>(i))->retained;
        // What retain returns is what the source keeps as its info, so it has to hand the pointer
        // back.
        return i;
    };
    ctx.release = [](const void* i) { ++static_cast<Counter*>(const_cast<void*>(i))->released; };
    ctx.schedule = [](void* i, CFRunLoopRef, CFRunLoopMode) { ++static_cast<Counter*>(i)->scheduled; };
    ctx.cancel = [](void* i, CFRunLoopRef, CFRunLoopMode) { ++static_cast<Counter*>(i)->cancelled; };
    ctx.perform = [](void* i) { ++static_cast<Counter*>(i)->performed; };
    return ctx;
}

using PlatformRunLoop = platform_test::BalancedDesktop;

TEST_F(PlatformRunLoop, SourceCreateRefusesAnythingButAVersionZeroContextWithPerform) {
    Counter c;
    CFRunLoopSourceContext ctx = context_of(c);
    ctx.version = 1;
    EXPECT_EQ(CFRunLoopSourceCreate(nullptr, 0, &ctx), nullptr);
    // The context is built anew, so that the missing perform callback is its single fault.
    ctx = context_of(c);
    ctx.perform = nullptr;
    EXPECT_EQ(CFRunLoopSourceCreate(nullptr, 0, &ctx), nullptr);
    EXPECT_EQ(CFRunLoopSourceCreate(nullptr, 0, nullptr), nullptr);
    // The refusals come before the context is retained; otherwise the info would be left with a
    // reference that nothing gives back.
    EXPECT_EQ(c.retained, 0);
}

TEST_F(PlatformRunLoop, ASignalFromAnotherThreadIsPerformedOnlyOnceTheLoopIsWoken) {
    clk::ManualClock manual;
    clk::Use use(manual);
    Counter c;
    CFRunLoopSourceContext ctx = context_of(c);
    CFRunLoopSourceRef src = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(c.retained, 1);

    // The worker publishes its loop here, so the test thread can wake a loop that is not its own.
    std::atomic<CFRunLoopRef> loop{nullptr};
    std::atomic<int> result{0};
    std::mutex m;
    clk::CondVar cv;
    bool go = false;
    clk::Thread t([&] {
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        CFRunLoopAddSource(rl, src, kCFRunLoopCommonModes);
        loop = rl;
        {
            // Holds the worker between adding the source and running the loop, so the scheduling
            // can be checked on its own.
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return go; });
        }
        // Returns after the first handled source, or after 10 s of manual time. The test advances
        // 5 s in all, so the limit cannot be what ends the run.
        result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, true);
        CFRunLoopRemoveSource(rl, src, kCFRunLoopCommonModes);
    });
    // Returns once the counted threads are blocked, here the worker in its wait, so the source has
    // been added by then.
    ASSERT_TRUE(manual.settle());
    EXPECT_EQ(c.scheduled, 1);
    {
        std::lock_guard g(m);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(manual.settle());  // the loop sleeps with nothing to do

    // A signal alone leaves the sleeping loop asleep, as on a Mac.
    CFRunLoopSourceSignal(src);
    ASSERT_TRUE(manual.run_for(5s));
    EXPECT_EQ(c.performed, 0);
    CFRunLoopWakeUp(loop);
    // The results are read after the join, when the worker has both left the loop and removed the
    // source, which is what counts as the cancel.
    t.join();
    EXPECT_EQ(c.performed, 1);
    EXPECT_EQ(result, kCFRunLoopRunHandledSource);
    EXPECT_EQ(c.cancelled, 1);

    CFRelease(src);
    EXPECT_EQ(c.released, 1);
}

TEST_F(PlatformRunLoop, InvalidatedSourcesLeaveTheirLoopsAndAreNotPerformed) {
    Counter c;
    CFRunLoopSourceContext ctx = context_of(c);
    CFRunLoopSourceRef src = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, src, kCFRunLoopDefaultMode);
    // Signalled before it is invalidated, so the test also covers a pending signal being dropped.
    CFRunLoopSourceSignal(src);
    CFRunLoopSourceInvalidate(src);
    EXPECT_FALSE(CFRunLoopSourceIsValid(src));
    EXPECT_FALSE(CFRunLoopContainsSource(rl, src, kCFRunLoopDefaultMode));
    EXPECT_EQ(c.cancelled, 1);
    // With its one source gone the mode is empty, and the loop reports itself finished instead of
    // timed out.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
    EXPECT_EQ(c.performed, 0);
    CFRelease(src);
}

TEST_F(PlatformRunLoop, SourcesArePerformedInTheirOrder) {
    // Static because the perform callback can capture nothing. It is cleared first, since it would
    // keep its contents if the test were repeated in the same process.
    static std::vector<int> seen;
    seen.clear();
    CFRunLoopSourceContext ctx{};
    std::vector<CFRunLoopSourceRef> sources;
    for (int order : {3, -1, 2}) {
        // The order number itself travels in the info pointer and is never dereferenced; without
        // retain and release callbacks nothing else looks at it.
        ctx.info = reinterpret_cast<void*>(static_cast<std::intptr_t>(order));
        ctx.perform = [](void* i) { seen.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(i))); };
        sources.push_back(CFRunLoopSourceCreate(nullptr, order, &ctx));
        CFRunLoopAddSource(CFRunLoopGetCurrent(), sources.back(), kCFRunLoopDefaultMode);
        CFRunLoopSourceSignal(sources.back());
    }
    // One pass performs the three signalled sources, even though the loop is told to return after
    // handling one. They were added as 3, -1, 2 and run as -1, 2, 3.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(seen, (std::vector<int>{-1, 2, 3}));
    for (auto s : sources) {
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), s, kCFRunLoopDefaultMode);
        CFRelease(s);
    }
}

TEST_F(PlatformRunLoop, TheMainLoopBelongsToTheMainThreadWhichATestCanHandOver) {
    EXPECT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetMain());
    EXPECT_EQ(pthread_main_np(), 1);
    CFRunLoopRef other = nullptr, main_there = nullptr;
    // Starts at a value that the call does not give, so a thread that never ran could not pass for
    // one that is not the main thread.
    int main_np = -1;
    std::thread([&] {
        other = CFRunLoopGetCurrent();
        main_np = pthread_main_np();
        sim::become_main_thread();
        main_there = CFRunLoopGetCurrent();
        sim::become_main_thread();  // keeps the part for a moment, then hands it back below
    }).join();
    EXPECT_NE(other, CFRunLoopGetMain());
    EXPECT_EQ(main_np, 0);
    EXPECT_EQ(main_there, CFRunLoopGetMain());
    EXPECT_EQ(pthread_main_np(), 0);
    // Being the main thread is a part that outlives the worker that claimed it, so the test takes
    // it back; tests that run later on this thread count on having it.
    sim::become_main_thread();
    EXPECT_EQ(pthread_main_np(), 1);
}

TEST(PlatformClockThreads, RunForStepsDeadlineToDeadlineAcrossThreadsThatWakeEachOther) {
    clk::ManualClock manual;
    clk::Use use(manual);
    const auto start = clk::now();
    std::mutex m;
    clk::CondVar cv;
    int stage = 0;
    std::vector<std::pair<std::string, clk::Duration>> log;
    // Called with the mutex held at its three places, which is what protects the log.
    auto note = [&](const char* what) { log.emplace_back(what, clk::now() - start); };
    // a sleeps, then hands over to b, which sleeps in turn and hands back.
    clk::Thread a([&] {
        clk::sleep_for(100ms);
        std::unique_lock lk(m);
        note("a");
        stage = 1;
        cv.notify_all();
        cv.wait(lk, [&] { return stage == 2; });
        note("a again");
    });
    clk::Thread b([&] {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return stage == 1; });
        // Lets go of the mutex for the sleep, so the other thread is not kept from it meanwhile.
        lk.unlock();
        clk::sleep_for(50ms);
        lk.lock();
        note("b");
        stage = 2;
        cv.notify_all();
    });
    // The clock goes to 100 ms and wakes a, which wakes b; b's sleep then starts at 100 and ends
    // at 150 ms. The second deadline exists only after the first was served, so the clock must not
    // jump straight to 1 s.
    ASSERT_TRUE(manual.run_for(1s));
    EXPECT_EQ(clk::now() - start, 1s);
    EXPECT_EQ(manual.participants(), 0u);
    a.join();
    b.join();
    using L = std::vector<std::pair<std::string, clk::Duration>>;
    EXPECT_EQ(log, (L{{"a", 100ms}, {"b", 150ms}, {"a again", 150ms}}));
}

TEST(PlatformClockThreads, EightThreadsSettleHundredsOfTimesWithoutAHang) {
    for (int round = 0; round < 200; ++round) {
        clk::ManualClock manual;
        clk::Use use(manual);
        const auto start = clk::now();
        std::mutex m;
        clk::CondVar cv;
        int turn = 0;
        // One slot per thread, allocated up front so that the threads write into a vector that
        // does not grow.
        std::vector<clk::Duration> done(8);
        {
            std::vector<clk::Thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&, i] {
                    // Each waits for its turn, sleeps its own time, then passes the turn on.
                    std::unique_lock lk(m);
                    cv.wait(lk, [&] { return turn == i; });
                    lk.unlock();
                    clk::sleep_for(std::chrono::milliseconds(10 * (i + 1)));
                    lk.lock();
                    done[static_cast<std::size_t>(i)] = clk::now() - start;
                    ++turn;
                    cv.notify_all();
                });
            ASSERT_TRUE(manual.settle());
            // Thread 0 has its turn at once and is in its sleep, while the other seven wait for
            // theirs; both kinds of waiting count as blocked.
            EXPECT_EQ(manual.blocked(), 8u);
            ASSERT_TRUE(manual.run_for(500ms));
        }
        clk::Duration at{};
        for (int i = 0; i < 8; ++i) {
            // The sleeps follow one another, so the times add up: 10, 30, 60 and so on to 360 ms
            // for the last thread, well inside the 500 ms run.
            at += std::chrono::milliseconds(10 * (i + 1));
            ASSERT_EQ(done[static_cast<std::size_t>(i)], at) << "round " << round << " thread " << i;
        }
        EXPECT_EQ(clk::now() - start, 500ms);
    }
}

}  // namespace
