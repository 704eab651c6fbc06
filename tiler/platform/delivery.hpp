#pragma once
// Internal to the stand-in: the queues that carry the desktop's deliveries to
// the program's callbacks (a tap's events, an observer's notices, the main
// thread's tasks), counted in and out, so that sim::wait_delivered can tell
// when everything queued before it has reached its callback.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace mac::sim::detail {

// Owned by the queue it counts; counts for as long as it lives.
class Deliveries {
public:
    // `pid`: the application whose notices the queue carries (0: none).
    explicit Deliveries(pid_t pid = 0);
    ~Deliveries();
    Deliveries(const Deliveries&) = delete;
    Deliveries& operator=(const Deliveries&) = delete;

    void queued(std::size_t n = 1);
    // Handed to the callback and back from it, or dropped.
    void finished(std::size_t n = 1);

private:
    std::uint64_t id_;
};

}  // namespace mac::sim::detail
