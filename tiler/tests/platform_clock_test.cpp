/*
 * Exercises the clock layer: reading time, sleeping, and waiting on a condition variable. While a
 * Use object is in scope, these calls follow its ManualClock, and time moves only when the test
 * moves it. Tests with threads first call wait_blocked, so that a sleeper has fixed its deadline
 * before time advances; otherwise the deadline would be counted from the later time. The last test
 * installs no manual clock and runs on real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.hpp"

namespace {

using namespace std::chrono_literals;
namespace clk = mac::clock;

TEST(PlatformClock, ManualClockMovesOnlyWhenTold) {
    clk::ManualClock c;
    // Declared after the clock, so it is destroyed first.
    clk::Use use(c);
    auto t0 = clk::now();
    auto w0 = clk::wall();
    EXPECT_EQ(clk::now(), t0);
    c.advance(1500ms);
    EXPECT_EQ(clk::now() - t0, 1500ms);
    EXPECT_EQ(clk::wall() - w0, 1500ms);
    // A reading earlier than one stored before is possible and stays put.
    c.set(t0 - 1s);
    EXPECT_EQ(clk::now(), t0 - 1s);
    c.set_wall(clk::Wall{});
    EXPECT_EQ(clk::wall().time_since_epoch().count(), 0);
}

TEST(PlatformClock, SleepEndsExactlyWhenTheClockReachesItsDeadline) {
    clk::ManualClock c;
    clk::Use use(c);
    const auto start = clk::now();
    std::atomic<bool> done{false};
    clk::Instant woke;
    std::thread t([&] {
        clk::sleep_for(250ms);
        woke = clk::now();
        done = true;
    });
    ASSERT_TRUE(c.wait_blocked(1));
    EXPECT_EQ(c.next_deadline(), start + 250ms);
    // One millisecond short of the deadline: the sleeper has to be still blocked.
    c.advance(249ms);
    EXPECT_EQ(c.blocked(), 1u);
    EXPECT_FALSE(done);
    c.advance(1ms);
    // Joining makes the plain variable woke readable here without a race.
    t.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(woke - start, 250ms);
    EXPECT_EQ(c.blocked(), 0u);
}

TEST(PlatformClock, AdvanceToNextWakesTheEarliestSleeperFirst) {
    clk::ManualClock c;
    clk::Use use(c);
    const auto start = clk::now();
    std::atomic<int> order{0};
    int first = 0, second = 0;
    // This thread starts first but has the later deadline, so the wake order can come only from
    // the deadlines.
    std::thread a([&] {
        clk::sleep_for(300ms);
        second = ++order;
    });
    std::thread b([&] {
        clk::sleep_for(100ms);
        first = ++order;
    });
    ASSERT_TRUE(c.wait_blocked(2));
    c.advance_to_next();
    EXPECT_EQ(clk::now() - start, 100ms);
    // Joining b before time moves on makes sure it has taken its number before a can wake.
    b.join();
    ASSERT_TRUE(c.wait_blocked(1));
    c.advance_to_next();
    EXPECT_EQ(clk::now() - start, 300ms);
    a.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST(PlatformClock, CondVarWakesOnNotifyOrTimesOutOnTheManualClock) {
    clk::ManualClock c;
    clk::Use use(c);
    std::mutex m;
    clk::CondVar cv;
    bool flag = false;

    // Notified before the deadline.
    std::optional<bool> got;
    std::thread t([&] {
        std::unique_lock lk(m);
        got = cv.wait_for(lk, 200ms, [&] { return flag; });
    });
    ASSERT_TRUE(c.wait_blocked(1));
    {
        // Changing flag under the mutex keeps the notification from slipping in between the
        // waiter's check and its wait.
        std::lock_guard g(m);
        flag = true;
    }
    cv.notify_all();
    t.join();
    EXPECT_EQ(got, true);

    // Not notified: times out at the deadline, not before.
    flag = false;
    const auto start = clk::now();
    clk::Instant ended;
    std::thread u([&] {
        std::unique_lock lk(m);
        got = cv.wait_for(lk, 200ms, [&] { return flag; });
        ended = clk::now();
    });
    ASSERT_TRUE(c.wait_blocked(1));
    c.advance(199ms);
    EXPECT_EQ(c.blocked(), 1u);
    c.advance(1ms);
    u.join();
    // A timeout returns the predicate's value at that moment, here false.
    EXPECT_EQ(got, false);
    EXPECT_EQ(ended - start, 200ms);
}

TEST(PlatformClock, UntimedWaitsCountAsBlockedButHaveNoDeadline) {
    clk::ManualClock c;
    clk::Use use(c);
    std::mutex m;
    clk::CondVar cv;
    bool go = false;
    std::thread t([&] {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return go; });
    });
    ASSERT_TRUE(c.wait_blocked(1));
    // With no timed waiter, the next deadline reads as the largest instant.
    EXPECT_EQ(c.next_deadline(), clk::Instant::max());
    c.advance_to_next();  // nothing to advance to
    {
        std::lock_guard g(m);
        go = true;
    }
    cv.notify_one();
    t.join();
}

TEST(PlatformClock, RealClockSleepsAndTimesOut) {
    auto t0 = clk::now();
    clk::sleep_for(2ms);
    // A real sleep may overrun, so only the lower bound is checked.
    EXPECT_GE(clk::now() - t0, 2ms);
    std::mutex m;
    clk::CondVar cv;
    std::unique_lock lk(m);
    EXPECT_FALSE(cv.wait_for(lk, 1ms, [] { return false; }));
    // The sum saturates at the largest instant, where plain addition would overflow.
    EXPECT_EQ(clk::after(clk::Duration::max()), clk::Instant::max());
}

}  // namespace
