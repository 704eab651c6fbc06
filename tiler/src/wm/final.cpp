// The final restore: once per process, whoever ends it.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/perf.hpp"
#include "sys/ax.hpp"
#include "wm/files.hpp"
#include "wm/log.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"

namespace wm {

std::atomic<bool> RESTORE_STARTED{false};
std::atomic<bool> RESTORE_DONE{false};

namespace {

using namespace std::chrono_literals;
using Instant = mac::clock::Instant;

// Busy workers are waited for at most this long, the first time until this
// long after the quit request (the engine's own wait for them included), the
// second time until the second pass has this long before its passes end.
constexpr auto WORKERS_WAIT = 1500ms;
constexpr auto FIRST_WAIT_BY = 1500ms;
constexpr auto SECOND_PASS_TIME = 1s;
// A restore that comes late to a quit counts from no earlier than this before
// its start: every window gets a first try all the same.
constexpr auto LATE_BY_AT_MOST = 3s;

std::mutex hooks_mutex;
FinalHooks hooks;

FinalHooks current_hooks() {
    std::lock_guard lk(hooks_mutex);
    return hooks;
}

// The start-up's restore of an earlier run's leftovers, while it runs. It and
// the final restore each rewrite parked.json from what they read: run side by
// side, the one that writes last drops what the other did.
struct Leftovers {
    std::mutex m;
    mac::clock::CondVar cv;
    bool running = false;
    std::thread::id on;
    Instant until;
};
Leftovers& leftovers() {
    // Never destroyed: the exit's restore waits on it after the static destructors.
    static Leftovers& l = *std::make_unique<Leftovers>().release();
    return l;
}

// Bounded by the start-up restore's own time; one that fails on this very
// thread is not waited for.
void wait_for_leftovers(std::string_view reason) {
    Leftovers& l = leftovers();
    std::unique_lock lk(l.m);
    if (!l.running || l.on == std::this_thread::get_id()) return;
    log(fmt::format("final restore ({}): the start-up is still putting back what an earlier run left parked; "
                    "restoring once it is done",
                    reason));
    l.cv.wait_until(lk, l.until, [&] { return !l.running; });
}

// What the count leaves unsaid: the windows back but not moved, those back
// whose records stay, and those a move on its way left in parked.json.
std::string left_parked(const Back& b) {
    std::string out = left_where_they_stood(b);
    if (b.kept_back > 0)
        out += fmt::format("; {} of them kept in parked.json all the same, as a move of this program's still on its "
                           "way may take them away (the next start or \"--unpark\" moves them only from where this "
                           "program left them)",
                           b.kept_back);
    if (b.in_hand > 0)
        out += fmt::format("; {} kept in parked.json for the next start or \"--unpark\", as the mouse button was down "
                           "as they were put back (a drag may carry them off)",
                           b.in_hand);
    if (b.on_way > 0)
        out += fmt::format("; {} left in parked.json for the next start or \"--unpark\" (a move of this program's "
                           "still on its way)",
                           b.on_way);
    return out;
}

}  // namespace

Back restore_leftovers(std::string_view reason, std::string_view sweep) {
    Leftovers& l = leftovers();
    const Until until = restore_time(mac::clock::now(), sys::TIMEOUT);
    {
        std::lock_guard lk(l.m);
        // Begun first, the final restore puts these windows back itself.
        if (RESTORE_STARTED.load()) return {};
        l.running = true;
        l.on = std::this_thread::get_id();
        l.until = until.end;
    }
    // Its sweep takes what moved.json names; the first move of this run writes it anew.
    if (const MovedRead moved = read_moved_checked(); moved.warning) log(*moved.warning);
    Back back = restore_all(read_parked(), reason, sweep, until);
    {
        std::lock_guard lk(l.m);
        l.running = false;
    }
    l.cv.notify_all();
    return back;
}

void set_final_hooks(FinalHooks h) {
    std::lock_guard lk(hooks_mutex);
    hooks = std::move(h);
}

void final_restore(std::string_view reason, std::optional<Instant> asked) {
    QUITTING.store(true);
    if (RESTORE_STARTED.exchange(true)) {
        const auto until = mac::clock::now() + QUIT_WAIT;
        while (!RESTORE_DONE.load() && mac::clock::now() < until) mac::clock::sleep_for(20ms);
        return;
    }
    const FinalHooks h = current_hooks();
    const long own = h.own_batches ? h.own_batches() : 0;
    wait_for_leftovers(reason);
    // The file lags behind when the disk refused the latest write.
    const ParkedFile kept = kept_parked();
    (void)write_state();
    sys::writes().clear();
    const Instant began = mac::clock::now();
    // Counted from the request the watchdog counts from: a machine slow to
    // come here leaves the restore less time, not the watchdog.
    const Instant from = std::max(asked.value_or(began), began - LATE_BY_AT_MOST);
    const Until until = restore_time(from, sys::TIMEOUT_WINDOWS);
    auto busy_now = [&] {
        const long n = (h.batches_in_flight ? h.batches_in_flight() : 0) - own;
        return n > 0 ? n : 0;
    };
    auto wait_workers = [&](Instant by) {
        const auto limit = std::min(mac::clock::now() + WORKERS_WAIT, by);
        while (busy_now() > 0 && mac::clock::now() < limit) mac::clock::sleep_for(5ms);
    };
    // The stranded windows are swept beside the records, in the same time.
    std::set<std::uint32_t> stranded;
    // A window a move of ours may still take away is put back too, record or
    // none, and so is one the quit kept from its newest frame: asked at each
    // pass, as the workers drop what is left of their batches on their way out.
    auto pass = [&](int n, const Until& by, const Back& before) {
        Back b = restore_all(with_moves_on_way(kept), fmt::format("{}, pass {}", reason, n), reason, by, before.silent,
                             before.back);
        stranded.insert(b.stranded.begin(), b.stranded.end());
        return b;
    };

    wait_workers(from + FIRST_WAIT_BY);
    const long busy = busy_now();
    if (busy > 0)
        log(fmt::format("final restore ({}): {} worker batch(es) still busy; restoring anyway, then again after they finish",
                        reason, busy));
    const Back first = pass(1, until, {});
    std::size_t count = first.back.size();
    Back last = first;
    int passes = 1;
    if (busy > 0) {
        wait_workers(until.retries - SECOND_PASS_TIME);
        const long still = busy_now();
        log(fmt::format("final restore ({}): second restore pass: {} batch(es) were in flight during the first{}", reason,
                        busy, still > 0 ? fmt::format("; {} still busy after the second wait", still) : ""));
        // Every window of it was tried before: it ends before the watchdog
        // fires, and one put back then and not come to now stays back. One
        // that did not answer for the whole first pass has no batch that
        // lands either.
        Until second = until;
        second.windows = std::min(until.windows, until.retries);
        second.end = std::min(until.end, until.retries);
        last = pass(2, second, first);
        count = std::max(count, last.back.size());
        passes = 2;
    }
    count += stranded.size();
    log(fmt::format("final restore ({}): {} window(s) back on screen ({} pass(es)){}", reason, count, passes,
                    left_parked(last)));
    // What a move of this run's may still carry off is in parked.json now.
    close_moved();
    if (h.after_windows) h.after_windows(reason, count);
    {
        const auto took = mac::clock::now() - began;
        perf::Spans spans;
        spans.issued = took;
        spans.settled = took;
        perf_log(perf::line("restore_on_quit", spans, std::exchange(sys::writes(), {}), count));
    }
    perf_mode_restore(reason);
    if (h.flush) h.flush();
    RESTORE_DONE.store(true);
}

}  // namespace wm
