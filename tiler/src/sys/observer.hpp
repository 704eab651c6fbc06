#pragma once
// One Accessibility observer and its run-loop source. Dropping it takes the
// source off the current thread's run loop, so it must die on the thread that
// pumps that loop.

#include <utility>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "sys/cf.hpp"

namespace sys {

class Observer {
public:
    // Takes over `observer` (+1) and retains `source`, which it only lends.
    Observer(AXObserverRef observer, CFRunLoopSourceRef source)
        : observer_(observer), source_(Ref<CFRunLoopSourceRef>::retain(source)) {}
    Observer(Observer&& o) noexcept = default;
    Observer& operator=(Observer&& o) noexcept;
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    ~Observer() { drop(); }

    AXObserverRef get() const { return observer_.get(); }

private:
    void drop();

    Ref<AXObserverRef> observer_;
    Ref<CFRunLoopSourceRef> source_;
};

}  // namespace sys
