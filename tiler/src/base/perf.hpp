#pragma once
// Timing records: one line per action the engine takes for the user, from
// its cause to the last verified window write. Lines collect in a buffer that
// the engine writes out at most once a second, so nothing on the key path
// touches a file.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"

namespace perf {

using Instant = mac::clock::Instant;
using Duration = mac::clock::Duration;

// One timed action.
struct PerfAct {
    std::vector<std::uint32_t> writes_us;
    Instant start{};
    Instant model_done{};
    std::optional<Instant> issued;
    std::optional<Instant> settled;
    std::optional<Instant> visible;
    std::map<std::int32_t, Instant> app_reports;  // pid -> latest report
    std::string_view name;
    std::uint64_t outstanding = 0;
    std::uint64_t jobs = 0;
    std::uint64_t queued_ops = 0;
    bool committed = false;
};

// The measured spans of a finished action, all from its start.
struct Spans {
    Duration model{};
    Duration issued{};
    Duration settled{};
    std::optional<Duration> first_visible;
    std::optional<Duration> first_app;
    std::optional<Duration> last_app;
};

// The spans of `a`; an instant before the start counts as 0.
Spans spans_of(const PerfAct& a);

// The index of the nearest-rank quantile q of n sorted samples (n > 0).
std::size_t rank(std::size_t n, double q);

// "perf kind=… model_ms=… … last_app_ms=…".
std::string line(std::string_view name, const Spans& s, std::vector<std::uint32_t> writes_us, std::uint64_t jobs);

// Capacity of the line buffer per flush period.
inline constexpr std::size_t BUFFER_CAP = 10'000;

// Statistics of the event-tap callback, filled on the main thread.
struct TapStats {
    std::mutex latencies_m;
    std::vector<std::uint32_t> latencies_us;
    std::mutex slow_m;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slow;  // (µs, event type)
    std::atomic<std::uint32_t> scroll_n{0};
    std::atomic<std::uint64_t> scroll_sum_us{0};
    std::atomic<std::uint32_t> scroll_max_us{0};
    std::atomic<std::uint32_t> reenabled{0};
};
TapStats& tap();

// "left-down", "key-down", …, "type 7".
std::string event_type_name(std::uint32_t type);

}  // namespace perf

namespace wm {

// Stamps `line` like a log line and keeps it for the next flush; dropped
// when the buffer already holds BUFFER_CAP lines.
void perf_log(std::string line);
// True when lines wait for a flush.
bool perf_waiting();
// Turns the tap statistics into lines and appends every waiting line to the
// log file in one write.
void perf_flush();

}  // namespace wm
