// The desktop's deliveries, counted in and out.

#include "platform/delivery.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim.hpp"

namespace mac::sim::detail {
namespace {

// Keeps a running total, per queue, of items taken in and items finished, in one process-wide book
// behind a single mutex. A Deliveries object adds its row on construction, raises its counts as
// items pass and erases the row when it goes. wait_delivered notes the totals of the queues that
// lag, then sleeps on the shared condition variable until each has caught up or gone.
struct Count {
    pid_t pid = 0;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
};

struct Book {
    std::mutex m;
    clock::CondVar cv;
    std::uint64_t next = 1;
    std::map<std::uint64_t, Count> queues;
};

Book& book() {
    // Never destroyed: queues may count while static objects go.
    static Book& b = *std::make_unique<Book>().release();
    return b;
}

}  // namespace

Deliveries::Deliveries(pid_t pid) {
    Book& b = book();
    std::lock_guard g(b.m);
    id_ = b.next++;
    b.queues.emplace(id_, Count{pid});
}

Deliveries::~Deliveries() {
    // A queue that goes has nothing left to hand over.
    Book& b = book();
    {
        std::lock_guard g(b.m);
        b.queues.erase(id_);
    }
    b.cv.notify_all();
}

void Deliveries::queued(std::size_t n) {
    Book& b = book();
    std::lock_guard g(b.m);
    b.queues.at(id_).in += n;
}

void Deliveries::finished(std::size_t n) {
    Book& b = book();
    {
        std::lock_guard g(b.m);
        Count& c = b.queues.at(id_);
        // Capped so that out never passes in: with in 5, out 4 and n 3 it becomes 5, and an item
        // queued later still counts as waiting.
        c.out = std::min(c.in, c.out + n);
    }
    b.cv.notify_all();
}

}  // namespace mac::sim::detail

namespace mac::sim {

bool wait_delivered(Instant deadline, const std::set<pid_t>& excused, const std::function<bool()>& stop) {
    detail::Book& b = detail::book();
    std::unique_lock lk(b.m);
    // What each queue had taken in when asked.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> marks;
    for (const auto& [id, c] : b.queues)
        if (c.in > c.out && !excused.contains(c.pid)) marks.emplace_back(id, c.in);
    const auto delivered = [&] {
        return std::all_of(marks.begin(), marks.end(), [&](const auto& m) {
            // Ids are never handed out twice, so a missing one means the queue has gone, not that
            // another took its place.
            const auto it = b.queues.find(m.first);
            return it == b.queues.end() || it->second.out >= m.second;
        });
    };
    for (;;) {
        // With a stop function the wait is cut into slices of at most 50 ms, so it is asked even
        // when no queue reports progress.
        const Instant slice = stop ? std::min(deadline, clock::after(std::chrono::milliseconds(50))) : deadline;
        if (b.cv.wait_until(lk, slice, delivered)) return true;
        if (clock::now() >= deadline) return false;
        lk.unlock();
        const bool stopping = stop();
        lk.lock();
        if (stopping) return false;
    }
}

}  // namespace mac::sim
