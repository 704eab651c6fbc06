#pragma once
// A process-wide slot that keeps its first value: later installs are dropped.
// Readers on any thread see either nothing or the whole value.

#include <atomic>
#include <mutex>
#include <optional>

namespace once {

template <class T>
class Slot {
public:
    // False when the slot was filled already (the new value is dropped).
    bool set(T v) {
        std::lock_guard g(m_);
        if (ready_.load(std::memory_order_relaxed)) return false;
        value_.emplace(std::move(v));
        ready_.store(true, std::memory_order_release);
        return true;
    }
    // Null until filled.
    const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
    // Tests start from an empty slot; nobody may be reading meanwhile.
    void reset() {
        std::lock_guard g(m_);
        ready_.store(false, std::memory_order_release);
        value_.reset();
    }

private:
    std::mutex m_;
    std::optional<T> value_;
    std::atomic<bool> ready_{false};
};

}  // namespace once
