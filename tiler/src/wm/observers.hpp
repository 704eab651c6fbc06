#pragma once
// The observers thread: one Accessibility observer per watched application.
// Moves and resizes go to the engine as they happen; every other notice only
// wakes discovery, which finds out what changed by itself.

#include <cstdint>
#include <map>

#include "sys/observer.hpp"
#include "wm/wm.hpp"

namespace wm {

inline constexpr Duration OBSERVER_RETRY = std::chrono::seconds(1);
inline constexpr std::uint32_t OBSERVER_ATTEMPTS = 10;
inline constexpr double OBSERVER_PUMP_S = 0.25;

// The books of the observers thread; every member runs on that thread.
class Observers {
public:
    explicit Observers(chan::Receiver<Pid> rx);

    // New process ids from the watch channel, tried in the pass that takes them.
    void drain();
    // Every attempt that is due at `now`.
    void attempts(Instant now);
    // Processes whose executable path is gone leave both books.
    void drop_gone();
    // One pass of the thread, without the QUITTING check.
    void pass();

    bool observing(Pid pid) const { return book_.contains(pid); }
    bool waiting(Pid pid) const { return retry_.contains(pid); }

private:
    struct Retry {
        std::uint32_t made = 0;
        Instant next{};
    };
    void attempt(Pid pid, std::uint32_t made, Instant now);

    chan::Receiver<Pid> rx_;
    Pid own_ = 0;
    std::map<Pid, sys::Observer> book_;
    std::map<Pid, Retry> retry_;
};

// The observer callback: runs on the observers thread inside its pump.
void on_ax_event(AXObserverRef observer, AXUIElementRef element, CFStringRef notification, void* context);

// The observers thread body, until QUITTING.
void observers(chan::Receiver<Pid> rx);

}  // namespace wm
