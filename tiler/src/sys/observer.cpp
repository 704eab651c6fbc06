#include "sys/observer.hpp"

namespace sys {

Observer::Observer(AXObserverRef observer, CFRunLoopSourceRef source) : observer_(observer), source_(source) {
    if (source_) CFRetain(source_);
}

Observer& Observer::operator=(Observer&& o) noexcept {
    if (this != &o) {
        drop();
        observer_ = std::exchange(o.observer_, nullptr);
        source_ = std::exchange(o.source_, nullptr);
    }
    return *this;
}

Observer::~Observer() { drop(); }

void Observer::drop() {
    if (source_) {
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source_, kCFRunLoopDefaultMode);
        CFRelease(source_);
        source_ = nullptr;
    }
    if (observer_) {
        CFRelease(observer_);
        observer_ = nullptr;
    }
}

}  // namespace sys
