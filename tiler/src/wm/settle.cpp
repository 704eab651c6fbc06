// The settled point: the engine's part, and the request that walks discovery,
// the engine and the main thread in turn.

#include "wm/settle.hpp"

#include <fmt/format.h>

#include "base/perf.hpp"
#include "snappy.hpp"
#include "wm/restore.hpp"

namespace wm {

std::atomic<std::size_t> SETTLE_WAITING{0};

namespace {

// As long as the quit watchdog gives the engine.
constexpr Duration QUIT_ANSWER = std::chrono::seconds(5);

// A quit ends the waits too, once its restore has begun (the engine logged
// its quit before): looked at every 50 ms, as nobody is told of it.
Settled wait(Settling& s, Instant deadline) {
    std::unique_lock lk(s.m);
    for (;;) {
        const Instant slice = std::min(deadline, mac::clock::after(std::chrono::milliseconds(50)));
        if (s.cv.wait_until(lk, slice, [&] { return s.done; })) return Settled{true, s.quitting, {}};
        if (QUITTING.load(std::memory_order_acquire) && RESTORE_STARTED.load(std::memory_order_acquire))
            return Settled{true, true, {}};
        if (mac::clock::now() >= deadline) return Settled{false, false, s.busy};
    }
}

}  // namespace

void Settling::answer(bool quit) {
    {
        std::lock_guard lk(m);
        if (done) return;
        done = true;
        quitting = quit;
    }
    cv.notify_all();
}

void Settling::note(std::string what) {
    std::lock_guard lk(m);
    busy = std::move(what);
}

Settled settle(const std::set<Pid>& excused, Instant deadline, bool engine_only) {
    auto s = std::make_shared<Settling>();
    s->excused = excused;
    s->engine_only = engine_only;
    if (QUITTING.load(std::memory_order_acquire)) {
        // Nothing settles any more: reached once the quit has begun; a stuck
        // engine is the watchdog's.
        s->through_ui = false;
        if (send(Cmd::Settle{s})) (void)wait(*s, std::min(deadline, mac::clock::after(QUIT_ANSWER)));
        return Settled{true, true, {}};
    }
    // Without discovery the engine is asked directly; without an engine
    // nothing of the program runs that could have work.
    const bool asked = (!engine_only && wake_to_settle(s)) || send(Cmd::Settle{s});
    if (!asked) return Settled{true, false, {}};
    return wait(*s, deadline);
}

Settled settle_engine(const chan::Sender<Cmd>& commands, const std::set<Pid>& excused, Instant deadline) {
    auto s = std::make_shared<Settling>();
    s->excused = excused;
    s->through_ui = false;
    s->note("the engine has not come to it");
    if (!commands.send(Cmd::Settle{s})) return Settled{false, true, "the engine has ended"};
    return wait(*s, deadline);
}

std::string Wm::busy_with(const Settling& asker, const CmdSource& src) const {
    for (const auto& [pid, w] : workers)
        if (!asker.excused.contains(pid) && w.pending->load() > 0) {
            const auto n = pid_names.find(pid);
            return fmt::format("the writer of pid {} ({}) has a batch in flight", pid,
                               n == pid_names.end() ? "?" : n->second);
        }
    // The ops the start-up wait holds go with it.
    if (startup_wait) {
        if (!asker.engine_only) return "the start-up waits for discovery's first pass";
    } else if (!pending.empty()) {
        return fmt::format("{} op(s) wait for the flush", pending.size());
    }
    if (resolve_at) return "a learn re-solve is due";
    if (!pending_frames.empty()) return fmt::format("{} window frame(s) wait to be judged", pending_frames.size());
    if (state_write_at) return "the layout snapshot waits to be written";
    if (!PAUSED.load(std::memory_order_acquire) && freeze.deadline(display_settle, wake_grace))
        return "a reconcile after a display change, sleep or lock is due";
    // A writer sends its reports before its count drops: with none busy (looked
    // at first), an empty mailbox holds none of them.
    if (!src.empty()) return "commands wait in the engine's mailbox";
    return {};
}

void Wm::answer_settled(const CmdSource& src) {
    // The quit answers them all once it has begun.
    if (settle_requests.empty() || QUITTING.load(std::memory_order_acquire)) return;
    std::erase_if(settle_requests, [&](const std::shared_ptr<Settling>& s) {
        if (std::string busy = busy_with(*s, src); !busy.empty()) {
            s->note(std::move(busy));
            return false;
        }
        if (!s->through_ui) {
            s->answer();
            return true;
        }
        // Behind every request this engine sent the main thread before.
        s->note("the main thread has not come to it");
        // The main thread's lines wait for the engine's flush: at the settled
        // point the log holds what was done before it.
        ui_request(UiReq::Reached{[s] {
            perf_flush();
            s->answer();
        }});
        return true;
    });
    SETTLE_WAITING.store(settle_requests.size());
}

void Wm::settle_all_quitting() {
    for (const auto& s : settle_requests) s->answer(true);
    settle_requests.clear();
    SETTLE_WAITING.store(0);
}

}  // namespace wm
