/*
 * Move assignment and teardown share drop(), which takes the source off the run loop before either
 * reference is let go.
 */
#include "sys/observer.hpp"

namespace sys {

Observer& Observer::operator=(Observer&& o) noexcept {
    if (this != &o) {
        drop();
        observer_ = std::move(o.observer_);
        source_ = std::move(o.source_);
    }
    return *this;
}

void Observer::drop() {
    if (source_) CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source_.get(), kCFRunLoopDefaultMode);
    source_ = {};
    observer_ = {};
}

}  // namespace sys
