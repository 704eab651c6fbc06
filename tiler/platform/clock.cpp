/*
 * Sends sleeps and timed waits through one replaceable Source. A waiting thread puts a Waiter on
 * its own stack, CondVar lists it for notifiers, and the Source blocks the thread until it is
 * woken or its deadline comes. The manual clock keeps waiters and alarms ordered by time and fires
 * those that are due when it is moved. Threads started through Thread are counted, so settle and
 * the run functions can tell when all of them are asleep. A clock's or CondVar's mutex is taken
 * before a waiter's, never after it.
 */
#include "platform/clock.hpp"

#include <algorithm>
#include <atomic>

namespace mac::clock {

// The flag stays set, so a wake that comes before the thread starts to wait is not lost: the
// wait's predicate sees it and returns at once.
void Waiter::wake() {
    {
        std::lock_guard g(m);
        woken = true;
    }
    cv.notify_one();
}

Instant RealClock::now() const { return std::chrono::steady_clock::now(); }
Wall RealClock::wall() const { return std::chrono::system_clock::now(); }

RealClock::~RealClock() {
    {
        std::lock_guard g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (ringer_.joinable()) ringer_.join();
}

void RealClock::alarm(Instant at, std::function<void()> f) {
    {
        std::lock_guard g(m_);
        alarms_.emplace(at, std::move(f));
        if (!ringer_.joinable())
            ringer_ = std::thread([this] {
                std::unique_lock l(m_);
                while (!stop_) {
                    if (alarms_.empty()) {
                        cv_.wait(l);
                        continue;
                    }
                    // Looked up again after every wait, since an earlier alarm may have been added
                    // meanwhile.
                    auto at = alarms_.begin()->first;
                    if (std::chrono::steady_clock::now() < at) {
                        cv_.wait_until(l, at);
                        continue;
                    }
                    auto f = std::move(alarms_.begin()->second);
                    alarms_.erase(alarms_.begin());
                    l.unlock();
                    f();
                    l.lock();
                }
            });
    }
    cv_.notify_all();
}

void RealClock::block(Waiter& w, Instant deadline) {
    std::unique_lock l(w.m);
    if (deadline == Instant::max())
        w.cv.wait(l, [&] { return w.woken; });
    else
        w.cv.wait_until(l, deadline, [&] { return w.woken; });
}

Wall ManualClock::default_wall() {
    // 2025-06-02 09:00:00 UTC
    return Wall(std::chrono::seconds(1748854800));
}

ManualClock::ManualClock(Wall wall) : now_(std::chrono::hours(1000)), wall_(wall) {}

// Waking only sets flags. Each thread erases its own entry, so the map must outlast them, and the
// wait for it to empty is bounded in real time.
ManualClock::~ManualClock() {
    std::unique_lock l(m_);
    for (auto& [deadline, w] : waiters_) w->wake();
    blocked_changed_.wait_for(l, std::chrono::seconds(10), [&] { return waiters_.empty(); });
}

Instant ManualClock::now() const {
    std::lock_guard g(m_);
    return now_;
}

Wall ManualClock::wall() const {
    std::lock_guard g(m_);
    return wall_;
}

namespace {
// The clock the calling thread is registered with, if any.
thread_local const Source* joined = nullptr;
}  // namespace

// The deadline check and the registration share one hold of m_. A move past the deadline therefore
// comes either before, and the call returns at once, or after, and finds the waiter in the map.
void ManualClock::block(Waiter& w, Instant deadline) {
    std::multimap<Instant, Waiter*>::iterator it;
    {
        std::lock_guard g(m_);
        if (deadline <= now_) return;
        w.participant = joined == this;
        it = waiters_.emplace(deadline, &w);
    }
    blocked_changed_.notify_all();
    {
        std::unique_lock l(w.m);
        w.cv.wait(l, [&] { return w.woken; });
    }
    {
        std::lock_guard g(m_);
        waiters_.erase(it);
    }
    blocked_changed_.notify_all();
}

void ManualClock::wake_due() {
    // Waking under m_ keeps each waiter alive: it leaves the map only under m_.
    for (auto it = waiters_.begin(); it != waiters_.end() && it->first <= now_; ++it) it->second->wake();
}

// Alarms run before sleepers wake, so a woken thread finds their changes made. now_ already stands
// at its new value, so an alarm that sets another for that instant or earlier has it rung in the
// same loop.
void ManualClock::move_to(Instant t) {
    std::unique_lock l(m_);
    if (t > now_) {
        wall_ += std::chrono::duration_cast<Wall::duration>(t - now_);
        now_ = t;
    }
    // One at a time and with the lock let go: an alarm may read the clock or
    // set another alarm.
    while (!alarms_.empty() && alarms_.begin()->first <= now_) {
        auto f = std::move(alarms_.begin()->second);
        alarms_.erase(alarms_.begin());
        l.unlock();
        f();
        l.lock();
    }
    wake_due();
}

void ManualClock::advance(Duration d) {
    Instant t;
    {
        std::lock_guard g(m_);
        t = now_ + d;
    }
    move_to(t);
}

// Writing now_ first leaves move_to no forward step, so wall time stays as it is and only what is
// due fires.
void ManualClock::set(Instant t) {
    {
        std::lock_guard g(m_);
        now_ = t;
    }
    move_to(t);
}

void ManualClock::alarm(Instant at, std::function<void()> f) {
    std::lock_guard g(m_);
    alarms_.emplace(at, std::move(f));
}

void ManualClock::set_wall(Wall w) {
    std::lock_guard g(m_);
    wall_ = w;
}

namespace {
bool asleep(Waiter* w) {
    std::lock_guard g(w->m);
    return !w->woken;
}
}  // namespace

std::size_t ManualClock::count_asleep() const {
    // A thread that was woken but has not left yet no longer counts.
    return static_cast<std::size_t>(
        std::count_if(waiters_.begin(), waiters_.end(), [](const auto& e) { return asleep(e.second); }));
}

std::size_t ManualClock::count_asleep_participants() const {
    return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(), [](const auto& e) {
        return e.second->participant && asleep(e.second);
    }));
}

// The map is ordered by deadline, so the first waiter still asleep has the earliest one.
Instant ManualClock::earliest_asleep() const {
    for (const auto& [deadline, w] : waiters_)
        if (asleep(w)) return deadline;
    return Instant::max();
}

std::size_t ManualClock::blocked() const {
    std::lock_guard g(m_);
    return count_asleep();
}

bool ManualClock::wait_blocked(std::size_t n) const {
    std::unique_lock l(m_);
    return blocked_changed_.wait_for(l, std::chrono::seconds(10), [&] { return count_asleep() >= n; });
}

Instant ManualClock::next_deadline() const {
    std::lock_guard g(m_);
    return earliest_event();
}

Instant ManualClock::earliest_event() const {
    auto next = earliest_asleep();
    if (!alarms_.empty()) next = std::min(next, alarms_.begin()->first);
    return next;
}

void ManualClock::advance_to_next() {
    Instant next;
    {
        std::lock_guard g(m_);
        next = earliest_event();
    }
    if (next != Instant::max()) move_to(next);
}

void ManualClock::enter() {
    std::lock_guard g(m_);
    ++participants_;
}

void ManualClock::leave() {
    // Notified under the lock: once a thread that ran detached is counted
    // out, the clock may be destroyed, and the notice must come before that.
    std::lock_guard g(m_);
    --participants_;
    blocked_changed_.notify_all();
}

std::size_t ManualClock::participants() const {
    std::lock_guard g(m_);
    return participants_;
}

bool ManualClock::settle() {
    std::unique_lock l(m_);
    return blocked_changed_.wait_for(l, std::chrono::seconds(10),
                                     [&] { return count_asleep_participants() >= participants_; });
}

// Stops at each event so that threads can act on it before time goes on. With d = 1 s, a sleeper
// at +0.3 s, an alarm at +0.7 s and nothing added, the clock goes to +0.3, +0.7 and +1 s, settling
// after each.
bool ManualClock::run_for(Duration d) {
    Instant target;
    {
        std::lock_guard g(m_);
        // Compared by subtraction, because now_ + d would overflow for a huge d.
        target = d >= Instant::max() - now_ ? Instant::max() : now_ + d;
    }
    for (;;) {
        if (!settle()) return false;
        Instant next;
        {
            std::lock_guard g(m_);
            next = earliest_event();
        }
        // An event exactly at the target is fired by this last move. With an endless target the
        // loop ends once no event is left, and the clock stays put.
        if (next >= target) {
            if (target != Instant::max()) move_to(target);
            break;
        }
        move_to(next);
    }
    return settle();
}

bool ManualClock::run_until_left() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock l(m_);
    for (;;) {
        if (participants_ == 0) return true;
        if (count_asleep_participants() >= participants_) {
            const Instant next = earliest_event();
            // Every one waits for a wake-up no deadline brings.
            if (next == Instant::max()) return false;
            // move_to takes m_ itself. Sleepers it wakes no longer count as asleep, so the loop
            // then waits until they block again or leave.
            l.unlock();
            move_to(next);
            l.lock();
            continue;
        }
        if (blocked_changed_.wait_until(l, give_up) == std::cv_status::timeout) return participants_ == 0;
    }
}

namespace {
RealClock real_clock;
std::atomic<Source*> current{&real_clock};
}  // namespace

Source& source() { return *current.load(std::memory_order_acquire); }

// Uses nest: each restores the source it replaced, so they must end in reverse order.
Use::Use(Source& s) : previous_(current.exchange(&s, std::memory_order_acq_rel)) {}
Use::~Use() { current.store(previous_, std::memory_order_release); }

Thread::Thread(std::function<void()> f) {
    // The thread keeps this reference, so enter and leave reach the same clock even if another is
    // installed meanwhile.
    Source& s = source();
    // Counted before it runs, so that a settle right after the start waits for it.
    s.enter();
    try {
        t_ = std::thread([&s, f = std::move(f)] {
            joined = &s;
            struct Leave {
                Source& s;
                ~Leave() {
                    joined = nullptr;
                    s.leave();
                }
            } leave{s};
            f();
        });
    } catch (...) {
        // No thread came to be, so nothing else would count it out and settle would wait for it in
        // vain.
        s.leave();
        throw;
    }
}

Thread::~Thread() {
    if (t_.joinable()) t_.join();
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread ends the process, so the old one is joined first.
        if (t_.joinable()) t_.join();
        t_ = std::move(other.t_);
    }
    return *this;
}

void Thread::join() { t_.join(); }

Instant now() { return source().now(); }
Wall wall() { return source().wall(); }

Instant after(Duration d) {
    auto t = now();
    if (d <= Duration::zero()) return t;
    if (d >= Instant::max() - t) return Instant::max();
    return t + d;
}

void sleep_until(Instant t) {
    auto& s = source();
    // Checked again after each block, since a manual clock may have been set back before the woken
    // thread ran.
    while (s.now() < t) {
        Waiter w;
        s.block(w, t);
    }
}

void sleep_for(Duration d) { sleep_until(after(d)); }

// Skips a waiter that is woken but not yet off the list. With A and B waiting, two quick calls
// wake A, then B, and not A twice.
void CondVar::notify_one() {
    std::lock_guard g(m_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [](Waiter* w) {
        std::lock_guard wg(w->m);
        return !w->woken;
    });
    if (it != waiters_.end()) (*it)->wake();
}

void CondVar::notify_all() {
    std::lock_guard g(m_);
    for (auto* w : waiters_) w->wake();
}

void CondVar::block(std::unique_lock<std::mutex>& lk, Instant deadline) {
    // Registered before the caller's lock is let go, so a notify that follows
    // a change made under that lock always finds this waiter.
    Waiter w;
    {
        std::lock_guard g(m_);
        waiters_.push_back(&w);
    }
    lk.unlock();
    source().block(w, deadline);
    {
        std::lock_guard g(m_);
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
    }
    // Taken only once m_ is free: a notifier may hold the caller's lock while it takes m_, and the
    // opposite order here could deadlock.
    lk.lock();
}

}  // namespace mac::clock
