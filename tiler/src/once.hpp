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
        bool installed = false;
        std::call_once(once_, [&] {
            value_.emplace(std::move(v));
            ready_.store(true, std::memory_order_release);
            installed = true;
        });
        return installed;
    }
    // Null until filled.
    const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

private:
    std::once_flag once_;
    std::optional<T> value_;
    std::atomic<bool> ready_{false};
};

}  // namespace once
