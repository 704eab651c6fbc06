/*
 * Carries messages and shared flags between the threads. Commands, wake-ups and pids to watch each
 * go through a channel whose sender sits in a Cell, installed once and then read without a lock.
 * Requests for the UI go into a bounded queue under a mutex, after which a run loop source wakes
 * the main thread. Sending before the channel is installed is harmless: send and wake_to_settle
 * return false, and the others do nothing.
 */
#include <fmt/format.h>

#include <memory>

#include "base/perf.hpp"
#include "platform/cf.hpp"
#include "platform/libsystem.hpp"
#include "sys/cf.hpp"
#include "wm/wm.hpp"

namespace wm {

std::atomic<bool> QUITTING{false};
std::atomic<bool> PAUSED{false};
std::atomic<bool> WAKE_ON_INPUT{false};
std::atomic<bool> HAS_OVERFLOW{false};

namespace {

// Requests beyond this many waiting are dropped, except Reached.
constexpr std::size_t UI_QUEUE_CAP = 32;

// A set-once cell: read without a lock once installed.
template <class T>
struct Cell {
    // Taken by install and reset only; readers go through ptr.
    std::mutex install_m;
    std::unique_ptr<chan::Sender<T>> owner;
    // Points at what owner holds, and is null before install and after reset.
    std::atomic<chan::Sender<T>*> ptr{nullptr};

    bool install(chan::Sender<T> s) {
        std::lock_guard lk(install_m);
        // A second install is refused and its sender discarded; the first stays in use.
        if (owner) return false;
        owner = std::make_unique<chan::Sender<T>>(std::move(s));
        // Published last, with release, so a reader whose acquire load sees the pointer also sees
        // a finished sender.
        ptr.store(owner.get(), std::memory_order_release);
        return true;
    }
    void reset() {
        std::lock_guard lk(install_m);
        // Cleared before the sender is destroyed, so later readers find null.
        ptr.store(nullptr, std::memory_order_release);
        owner.reset();
    }
};

// Function-local statics are built on first use, so other static initialisers may call this
// whatever their order.
Cell<Cmd>& commands() {
    static Cell<Cmd> c;
    return c;
}

Cell<Wake>& wake() {
    static Cell<Wake> c;
    return c;
}

Cell<Pid>& watch() {
    static Cell<Pid> c;
    return c;
}

std::atomic<CFRunLoopSourceRef> ui_wake_source{nullptr};

struct JobSeqBox {
    std::mutex m;
    JobSeq map;
};

JobSeqBox& job_seq() {
    static JobSeqBox b;
    return b;
}

std::atomic<bool> WORKER_LOGGED{false};

}  // namespace

bool send(Cmd c) {
    const chan::Sender<Cmd>* s = commands().ptr.load(std::memory_order_acquire);
    return s && s->send(std::move(c));
}

void poke() {
    if (const chan::Sender<Wake>* s = wake().ptr.load(std::memory_order_acquire)) s->send(Wake{});
}

// The same channel as poke, but the wake-up carries a settle request; false tells the caller that
// it was not sent.
bool wake_to_settle(std::shared_ptr<Settling> s) {
    const chan::Sender<Wake>* w = wake().ptr.load(std::memory_order_acquire);
    return w && w->send(Wake{std::move(s)});
}

bool install_commands(chan::Sender<Cmd> s) { return commands().install(std::move(s)); }
bool install_wake(chan::Sender<Wake> s) { return wake().install(std::move(s)); }
bool install_watch(chan::Sender<Pid> s) { return watch().install(std::move(s)); }

void watch_app(Pid pid) {
    // Unbounded: never waits for the observers thread; a closed channel drops it.
    if (const chan::Sender<Pid>* s = watch().ptr.load(std::memory_order_acquire)) s->send(pid);
    // The pid travels on one channel and the wake-up on another, so the pid is queued first, to be
    // there when the wake-up is seen.
    poke();
}

void set_ui_wake_source(CFRunLoopSourceRef source) {
    // The slot holds its own reference, taken here and given back when replaced.
    CFRunLoopSourceRef kept = sys::Ref<CFRunLoopSourceRef>::retain(source).release();
    sys::Ref<CFRunLoopSourceRef> old(ui_wake_source.exchange(kept, std::memory_order_acq_rel));
}

// Leaves each cell free to be installed again, gives back the wake source and empties the UI
// queue.
void reset_mailboxes() {
    commands().reset();
    wake().reset();
    watch().reset();
    set_ui_wake_source(nullptr);
    snappy::take_all();
}

// Newer requests replace stale ones: an Outline removes queued Outline and OutlineSettled entries,
// a Border removes queued Borders. This comes before the size check, so the room it frees counts.
// The lock is let go before logging and waking.
void ui_request(UiReq r) {
    bool dropped = false;
    {
        snappy::UiQueue& u = snappy::ui_queue();
        std::lock_guard lk(u.m);
        // Only the latest outline and the latest border are worth showing.
        if (r.is<UiReq::Outline>())
            std::erase_if(u.q, [](const UiReq& x) { return x.is<UiReq::Outline>() || x.is<UiReq::OutlineSettled>(); });
        if (r.is<UiReq::Border>()) std::erase_if(u.q, [](const UiReq& x) { return x.is<UiReq::Border>(); });
        // A settle request is answered there: it is never dropped.
        if (u.q.size() < UI_QUEUE_CAP || r.is<UiReq::Reached>())
            u.q.push_back(std::move(r));
        else
            dropped = true;
    }
    if (dropped) perf_log("debug ui queue full: request dropped");
    // Done even after a drop: the full queue still has to be emptied.
    wake_ui();
}

void wake_ui() {
    // Both calls are needed: signalling marks the source as ready, and the wake-up makes a
    // sleeping main run loop look at it.
    if (CFRunLoopSourceRef src = ui_wake_source.load(std::memory_order_acquire)) {
        CFRunLoopSourceSignal(src);
        CFRunLoopWakeUp(CFRunLoopGetMain());
    }
}

// The lock travels with the result, so the map stays locked until the caller lets go of it. Keep
// the result short-lived.
Latest latest() {
    JobSeqBox& b = job_seq();
    return Latest{std::unique_lock(b.m), b.map};
}

// Acts on the calling thread only, so each thread has to call it for itself. Unlisted tags get the
// background class.
void set_qos(std::string_view tag, bool log_it) {
    qos_class_t cls = QOS_CLASS_BACKGROUND;
    std::string_view word = "background";
    if (tag == "wm" || tag == "ax-worker") {
        cls = QOS_CLASS_USER_INTERACTIVE;
        word = "user-interactive";
    } else if (tag == "discovery" || tag == "observers") {
        cls = QOS_CLASS_UTILITY;
        word = "utility";
    }
    const bool granted = pthread_set_qos_class_self_np(cls, 0) == 0;
    bool logs = log_it;
    // The first worker of the process speaks for all the others.
    if (tag == "ax-worker" && !WORKER_LOGGED.exchange(true)) logs = true;
    // A refusal is logged even when no logging was asked for.
    if (logs || !granted) log(fmt::format("thread QoS: {} = {}{}", tag, word, granted ? "" : " REFUSED (left at the default)"));
}

}  // namespace wm
