// Run-loop timers on the process-wide clock.

#include <algorithm>
#include <cmath>

#include "platform/objects.hpp"
#include "platform/sim_ui.hpp"

namespace mac::cf {

namespace {

// Held just long enough to read or count down the number below, and not together with a timer's or
// a loop's lock.
std::mutex fail_m;
int create_failures = 0;  // under fail_m; -1: every one

std::string_view mode_of(CFRunLoopMode mode, const char* call) { return as<String>(mode, kStringTypeID, call).text; }

RunLoopTimer& timer(CFRunLoopTimerRef t, const char* call) {
    return const_cast<RunLoopTimer&>(as<RunLoopTimer>(t, kRunLoopTimerTypeID, call));
}

// Goes by the distance from now, as the two clocks need not share a zero. NaN counts as now; more
// than 1e9 seconds ahead, infinity included, becomes Instant::max(). The bounds limit what reaches
// duration_cast, whose result is undefined when it does not fit.
clock::Instant instant_of(CFAbsoluteTime date) {
    double ahead = date - CFAbsoluteTimeGetCurrent();
    if (std::isnan(ahead)) ahead = 0;
    if (ahead > 1e9) return clock::Instant::max();
    // A date in the past is due at once.
    return clock::now() + std::chrono::duration_cast<clock::Duration>(std::chrono::duration<double>(std::fmax(ahead, -1e9)));
}

// The way back from instant_of. A far-off date returns as 1e300, not as the date first given.
CFAbsoluteTime date_of(clock::Instant t) {
    if (t == clock::Instant::max()) return 1e300;
    return CFAbsoluteTimeGetCurrent() + std::chrono::duration<double>(t - clock::now()).count();
}

}  // namespace

RunLoopTimer::RunLoopTimer(clock::Instant fire, clock::Duration interval, CFIndex order,
                           CFRunLoopTimerCallBack callout, const CFRunLoopTimerContext& c)
    : Object(kRunLoopTimerTypeID), interval(interval), order(order), callout(callout), context(c), fire(fire) {
    // What `retain` returns replaces `info`, so the callout and `release` get that pointer and not
    // the caller's.
    if (context.retain) context.info = const_cast<void*>(context.retain(context.info));
}

RunLoopTimer::~RunLoopTimer() {
    // Tied to the last reference, not to invalidation: `info` stays usable while anyone still
    // holds an invalidated timer.
    if (context.release) context.release(context.info);
}

// Collects the mode's timers, picks the due ones, calls them, then finds the earliest date still
// to come. The loop's lock and a timer's lock are taken one after the other, never nested.
TimerPass fire_due_timers(LoopCore& core, std::string_view mode) {
    TimerPass pass;
    std::vector<RunLoopTimer*> mine;
    {
        std::lock_guard g(core.m);
        for (auto& [t, tm] : core.timers) {
            if (!mode_matches(tm, mode)) continue;
            auto* rt = const_cast<RunLoopTimer*>(t);
            // A timer added under several matching modes has several entries but fires once a
            // pass.
            if (std::find(mine.begin(), mine.end(), rt) != mine.end()) continue;
            // A callout may remove or invalidate any of these and so drop the loop's reference;
            // this one keeps the pointers good until the end of the pass.
            CFRetain(rt);
            mine.push_back(rt);
        }
    }
    pass.any = !mine.empty();
    std::vector<std::pair<clock::Instant, RunLoopTimer*>> due;
    const auto now = clock::now();
    for (auto* t : mine) {
        std::lock_guard g(t->m);
        // `firing` keeps a callout that runs the loop again from being entered a second time for
        // the same timer.
        if (t->valid && !t->firing && t->fire <= now) due.emplace_back(t->fire, t);
    }
    // Earliest date first, then the lower `order`; full ties stay in the order of the loop's
    // entries. The dates are copies, so sorting needs no timer's lock.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->order < b.second->order;
    });
    for (const auto& d : due) {
        RunLoopTimer* t = d.second;
        {
            std::lock_guard g(t->m);
            // A callout earlier in this pass may have invalidated it.
            if (!t->valid) continue;
            t->firing = true;
            // A repeating timer skips the fire dates it missed.
            if (t->interval > clock::Duration::zero()) {
                // Whole intervals since the fire date: due at 10 s, every 3 s, now 17 s gives 2,
                // so the next date is 10 + 3 * 3 = 19 s. It is set before the callout, so that a
                // date the callout sets itself is not overwritten.
                const auto missed = (now - t->fire) / t->interval;
                t->fire += t->interval * (missed + 1);
            }
        }
        // No lock is held here, so the callout can add, remove, re-date or invalidate timers, this
        // one included.
        t->callout(t, t->context.info);
        bool one_shot;
        {
            std::lock_guard g(t->m);
            t->firing = false;
            one_shot = t->interval <= clock::Duration::zero();
        }
        // A one-shot is still valid during its callout and ends after it, even if the callout gave
        // it a new date.
        if (one_shot) CFRunLoopTimerInvalidate(t);
    }
    for (auto* t : mine) {
        {
            std::lock_guard g(t->m);
            // Read after the callouts, so new dates count and invalidated timers do not.
            if (t->valid) pass.next = std::min(pass.next, t->fire);
        }
        // May free the timer, and its mutex with it, so the guard's block has to end first.
        CFRelease(t);
    }
    return pass;
}

}  // namespace mac::cf

using mac::cf::RunLoopTimer;
namespace cf = mac::cf;

CFTypeID CFRunLoopTimerGetTypeID() { return cf::kRunLoopTimerTypeID; }

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fire_date, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
    if (!callout || (context && context->version != 0)) return nullptr;
    {
        std::lock_guard g(cf::fail_m);
        if (cf::create_failures != 0) {
            // A count of 2 refuses two timers and then lets them through; a negative one stays and
            // refuses until it is set anew.
            if (cf::create_failures > 0) --cf::create_failures;
            return nullptr;
        }
    }
    // Zero marks a one-shot. Negative, NaN and infinite intervals become one too; longer ones are
    // cut to 1e9 seconds.
    const auto every = std::isfinite(interval) && interval > 0
                           ? std::chrono::duration_cast<mac::clock::Duration>(
                                 std::chrono::duration<double>(std::fmin(interval, 1e9)))
                           : mac::clock::Duration::zero();
    // Without a context the callbacks stay null, and the timer's constructor and destructor skip
    // them.
    CFRunLoopTimerContext c{};
    if (context) c = *context;
    return cf::make<RunLoopTimer>(cf::instant_of(fire_date), every, order, callout, c);
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
    auto& l = cf::as<cf::RunLoop>(rl, cf::kRunLoopTypeID, "CFRunLoopAddTimer");
    RunLoopTimer& timer = cf::timer(t, "CFRunLoopAddTimer");
    std::string m(cf::mode_of(mode, "CFRunLoopAddTimer"));
    {
        std::lock_guard g(timer.m);
        if (!timer.valid) return;
    }
    {
        std::lock_guard g(l.core->m);
        for (auto& [x, xm] : l.core->timers)
            if (x == t && xm == m) return;
        // One reference for each entry of timer and mode; removal and invalidation give back one
        // for each entry they erase.
        CFRetain(t);
        l.core->timers.emplace_back(t, m);
    }
    {
        std::lock_guard g(timer.m);
        // One weak link per mode added, so a loop can appear twice; invalidation then finds
        // nothing left to erase the second time.
        timer.loops.push_back(l.core);
    }
    l.core->wake();  // a waiting loop looks at the new fire date
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
    auto& l = cf::as<cf::RunLoop>(rl, cf::kRunLoopTypeID, "CFRunLoopRemoveTimer");
    RunLoopTimer& timer = cf::timer(t, "CFRunLoopRemoveTimer");
    std::string m(cf::mode_of(mode, "CFRunLoopRemoveTimer"));
    bool removed = false, still_in = false;
    {
        std::lock_guard g(l.core->m);
        auto& v = l.core->timers;
        auto it = std::find_if(v.begin(), v.end(), [&](auto& e) { return e.first == t && e.second == m; });
        if (it != v.end()) {
            v.erase(it);
            removed = true;
        }
        still_in = std::any_of(v.begin(), v.end(), [&](auto& e) { return e.first == t; });
    }
    if (!removed) return;
    // While another mode of this loop holds the timer, the link must stay: invalidation and a new
    // fire date reach the loop through it. Links to loops that are gone are swept out as well.
    if (!still_in) {
        std::lock_guard g(timer.m);
        std::erase_if(timer.loops, [&](auto& w) {
            auto c = w.lock();
            return !c || c == l.core;
        });
    }
    CFRelease(t);
}

Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef t, CFRunLoopMode mode) {
    auto& l = cf::as<cf::RunLoop>(rl, cf::kRunLoopTypeID, "CFRunLoopContainsTimer");
    std::string_view m = cf::mode_of(mode, "CFRunLoopContainsTimer");
    std::lock_guard g(l.core->m);
    // Matches modes as firing does, through mode_matches, where adding and removing compare the
    // names exactly.
    return std::any_of(l.core->timers.begin(), l.core->timers.end(),
                       [&](auto& e) { return e.first == t && cf::mode_matches(e.second, m); });
}

// The flag goes first, under the lock, so a second call returns at once and the links are taken by
// one caller only.
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef t) {
    RunLoopTimer& timer = cf::timer(t, "CFRunLoopTimerInvalidate");
    std::vector<std::weak_ptr<cf::LoopCore>> loops;
    {
        std::lock_guard g(timer.m);
        if (!timer.valid) return;
        timer.valid = false;
        loops.swap(timer.loops);
    }
    CFRetain(t);  // the loops may hold the last references
    for (auto& w : loops) {
        auto core = w.lock();
        if (!core) continue;
        long n = 0;
        {
            std::lock_guard g(core->m);
            // Erases the entries of all modes at once and counts them; the references are given
            // back after the loop's lock is free, as the last one runs the context's `release`.
            n = std::erase_if(core->timers, [&](auto& e) { return e.first == t; });
        }
        while (n-- > 0) CFRelease(t);
    }
    CFRelease(t);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef t) {
    RunLoopTimer& timer = cf::timer(t, "CFRunLoopTimerIsValid");
    std::lock_guard g(timer.m);
    return timer.valid;
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef t) {
    RunLoopTimer& timer = cf::timer(t, "CFRunLoopTimerGetNextFireDate");
    std::lock_guard g(timer.m);
    return cf::date_of(timer.fire);
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef t, CFAbsoluteTime fire_date) {
    RunLoopTimer& timer = cf::timer(t, "CFRunLoopTimerSetNextFireDate");
    std::vector<std::weak_ptr<cf::LoopCore>> loops;
    {
        std::lock_guard g(timer.m);
        timer.fire = cf::instant_of(fire_date);
        // Copied, so that the loops are woken without the timer's lock.
        loops = timer.loops;
    }
    for (auto& w : loops)
        if (auto c = w.lock()) c->wake();
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef t) {
    // Gives the interval as kept: 0 for a one-shot, even one created with a negative interval.
    return std::chrono::duration<double>(cf::timer(t, "CFRunLoopTimerGetInterval").interval).count();
}

namespace mac::sim {

// Replaces the count rather than adding to it; 0 lets timers be created again.
void fail_timer_create(int times) {
    std::lock_guard g(cf::fail_m);
    cf::create_failures = times;
}

}  // namespace mac::sim
