#pragma once
// One Accessibility observer and its run-loop source. Dropping it takes the
// source off the current thread's run loop, so it must die on the thread that
// pumps that loop.

#include <utility>

#include "platform/ax.hpp"
#include "platform/cf.hpp"

namespace sys {

class Observer {
public:
    // Takes over `observer` (+1) and retains `source`, which it only lends.
    Observer(AXObserverRef observer, CFRunLoopSourceRef source);
    Observer(Observer&& o) noexcept
        : observer_(std::exchange(o.observer_, nullptr)), source_(std::exchange(o.source_, nullptr)) {}
    Observer& operator=(Observer&& o) noexcept;
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    ~Observer();

    AXObserverRef get() const { return observer_; }

private:
    void drop();

    AXObserverRef observer_ = nullptr;
    CFRunLoopSourceRef source_ = nullptr;
};

}  // namespace sys
