// Temporary: replaced when start's work lands.
#include "app/app.hpp"

namespace app {

mac::clock::Instant T0() {
    static thread_local const mac::clock::Instant t0 = mac::clock::now();
    return t0;
}

void tick(CFRunLoopTimerRef, void*) {}

}  // namespace app
