#pragma once
// An unbounded first-in first-out channel: many senders, one receiver. A send
// never waits; the receive waits on the process-wide clock, so a test's
// manual clock decides when a receive with a deadline times out.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/clock.hpp"

namespace wm::chan {

struct TimedOut {
    friend bool operator==(TimedOut, TimedOut) = default;
};
// Every sender is gone and nothing is queued.
struct Closed {
    friend bool operator==(Closed, Closed) = default;
};

template <class T>
using Received = std::variant<T, TimedOut, Closed>;

namespace detail {
template <class T>
struct Shared {
    std::mutex m;
    mac::clock::CondVar cv;
    std::deque<T> q;
    std::size_t senders = 0;
    bool receiver = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) { add(); }
    Sender(const Sender& o) : s_(o.s_) { add(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { drop(); }

    // False when the receiver is gone (or this sender is empty); the value is
    // released at once then.
    bool send(T v) const {
        if (!s_) return false;
        {
            std::lock_guard lk(s_->m);
            if (!s_->receiver) return false;
            s_->q.push_back(std::move(v));
        }
        s_->cv.notify_one();
        return true;
    }

private:
    void add() {
        if (!s_) return;
        std::lock_guard lk(s_->m);
        ++s_->senders;
    }
    void drop() {
        if (!s_) return;
        bool last = false;
        {
            std::lock_guard lk(s_->m);
            last = --s_->senders == 0;
        }
        if (last) s_->cv.notify_all();
        s_.reset();
    }

    std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!s_) return;
        std::deque<T> left;
        std::lock_guard lk(s_->m);
        s_->receiver = false;
        left.swap(s_->q);
    }

    // The next value; TimedOut once `deadline` has come (none: wait as long
    // as it takes); Closed when every sender is gone and nothing is queued.
    // A deadline already past only takes what is queued.
    Received<T> recv(std::optional<mac::clock::Instant> deadline) {
        std::unique_lock lk(s_->m);
        const auto ready = [&] { return !s_->q.empty() || s_->senders == 0; };
        if (deadline) {
            if (!s_->cv.wait_until(lk, *deadline, ready)) return TimedOut{};
        } else {
            s_->cv.wait(lk, ready);
        }
        if (s_->q.empty()) return Closed{};
        T v = std::move(s_->q.front());
        s_->q.pop_front();
        return v;
    }

    // Nothing is queued now.
    bool empty() const {
        std::lock_guard lk(s_->m);
        return s_->q.empty();
    }

private:
    std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto s = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace wm::chan
