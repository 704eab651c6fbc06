#pragma once
// The one clock the whole program reads: monotonic instants for every age,
// deadline and time-out, and wall time for log stamps and dates. Sleeps and
// timed waits go through it too, so a test that installs a ManualClock
// controls every wait in the program, including the stand-in's own (messaging
// time-outs of hung applications, run-loop pumping).
//
// How a wait works on the manual clock: the waiting thread registers a wake-up
// at its deadline and blocks (really, without polling) until the test moves
// the clock to or past the deadline, or until its condition is notified. The
// clock never moves by itself. A test that needs another thread to reach a
// wait first calls `wait_blocked(n)` (real time, for the thread to get there),
// then `advance` or `advance_to_next`. So a hung call bounded by a 0.25 s
// time-out returns after exactly 0.25 s of manual time, whatever the machine
// load, and a call never returns early. Install the clock before the threads
// that use it start, and keep it until they have ended.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mac::clock {

using Instant = std::chrono::steady_clock::time_point;
using Wall = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// One blocked thread. Internal to the clock and CondVar.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    bool participant = false;  // blocked on a registered thread

    void wake();
};

class Source {
public:
    virtual ~Source() = default;
    virtual Instant now() const = 0;
    virtual Wall wall() const = 0;
    // Blocks until `w` is woken or `deadline` has come on this clock.
    // Instant::max() waits for the wake-up alone.
    virtual void block(Waiter& w, Instant deadline) = 0;
    // A thread of the program starts or ends (see Thread).
    virtual void enter() {}
    virtual void leave() {}
    // Runs `f` once when the clock reaches `at`, on a thread of the clock's
    // own (the real clock) or on the thread that moves the clock there (the
    // manual one), outside the clock's lock. For the simulated world's own
    // timed changes, which land when their time comes and not at the next
    // unrelated call.
    virtual void alarm(Instant at, std::function<void()> f) = 0;
};

// The machine's own clocks.
class RealClock final : public Source {
public:
    ~RealClock() override;
    Instant now() const override;
    Wall wall() const override;
    void block(Waiter& w, Instant deadline) override;
    void alarm(Instant at, std::function<void()> f) override;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::multimap<Instant, std::function<void()>> alarms_;
    bool stop_ = false;
    std::thread ringer_;
};

// A clock that moves only when the test moves it.
class ManualClock final : public Source {
public:
    // Starts at an arbitrary monotonic instant and at `wall` (default
    // 2025-06-02 09:00:00 UTC).
    explicit ManualClock(Wall wall = default_wall());
    // Wakes whoever still waits on it and lets them leave first.
    ~ManualClock() override;

    Instant now() const override;
    Wall wall() const override;
    void block(Waiter& w, Instant deadline) override;
    void alarm(Instant at, std::function<void()> f) override;

    // Moves both clocks forward and wakes every wait whose deadline has come.
    void advance(Duration d);
    // Sets the monotonic clock to `t`, even backwards (a reading earlier than
    // an instant stored before); wakes every wait whose deadline has come.
    void set(Instant t);
    void set_wall(Wall w);

    // Threads blocked on this clock right now (timed or not).
    std::size_t blocked() const;
    // Waits in real time (up to 10 s) until at least `n` threads are blocked on
    // this clock; false when they never got there.
    bool wait_blocked(std::size_t n) const;
    // The earliest deadline of a blocked thread; Instant::max() when none.
    Instant next_deadline() const;
    // Advances to the earliest deadline of a blocked thread (nothing when none).
    void advance_to_next();

    void enter() override;
    void leave() override;
    // Registered threads running now.
    std::size_t participants() const;
    // Waits in real time (up to 10 s) until every registered thread is
    // blocked on this clock; false when they never all got there. The clock
    // does not move.
    bool settle();
    // Settles, then steps from deadline to deadline, settling after each,
    // until `d` has passed; the clock ends exactly `d` later. False when the
    // threads never settled.
    bool run_for(Duration d);
    // Waits in real time (up to 10 s) until every registered thread has
    // ended, moving the clock from deadline to deadline whenever all that are
    // left wait on it; false when one never ended.
    bool run_until_left();

    static Wall default_wall();

private:
    // Under m_.
    void wake_due();
    std::size_t count_asleep() const;
    std::size_t count_asleep_participants() const;
    Instant earliest_asleep() const;
    // The earliest of the sleepers' deadlines and the alarms.
    Instant earliest_event() const;
    // Moves forward to `t` (never back), rings the alarms that are due with
    // m_ let go, then wakes the sleepers that are due. Takes m_ itself.
    void move_to(Instant t);

    mutable std::mutex m_;
    mutable std::condition_variable blocked_changed_;
    Instant now_;
    Wall wall_;
    std::multimap<Instant, Waiter*> waiters_;
    std::multimap<Instant, std::function<void()>> alarms_;
    std::size_t participants_ = 0;
};

// The process-wide source: the real clock unless a Use is alive.
Source& source();

// Installs `s` as the process-wide source for its lifetime.
class Use {
public:
    explicit Use(Source& s);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    Source* previous_;
};

// A thread of the program: registered with the process-wide clock from
// before it starts until after its function returns, and joined when it goes.
class Thread {
public:
    Thread() = default;
    explicit Thread(std::function<void()> f);
    ~Thread();
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const { return t_.joinable(); }
    void join();
    // Lets the thread run on its own; it stays registered until it returns.
    void detach() { t_.detach(); }
    std::thread::id get_id() const { return t_.get_id(); }

private:
    std::thread t_;
};

Instant now();
Wall wall();
// now() + d, saturating at Instant::max() (an endless wait).
Instant after(Duration d);
void sleep_until(Instant t);
void sleep_for(Duration d);

// A condition variable whose timed waits follow the process-wide clock. Used
// with a std::mutex like std::condition_variable; predicates are required so
// that wake-ups are never lost or spurious for the caller.
class CondVar {
public:
    void notify_one();
    void notify_all();

    template <class Pred>
    void wait(std::unique_lock<std::mutex>& lk, Pred pred) {
        while (!pred()) block(lk, Instant::max());
    }
    // True when `pred` holds, false when the deadline came first.
    template <class Pred>
    bool wait_until(std::unique_lock<std::mutex>& lk, Instant deadline, Pred pred) {
        while (!pred()) {
            if (now() >= deadline) return false;
            block(lk, deadline);
        }
        return true;
    }
    template <class Pred>
    bool wait_for(std::unique_lock<std::mutex>& lk, Duration d, Pred pred) {
        return wait_until(lk, after(d), pred);
    }

private:
    void block(std::unique_lock<std::mutex>& lk, Instant deadline);

    std::mutex m_;
    std::vector<Waiter*> waiters_;
};

}  // namespace mac::clock
