/*
 * Works out which frame writes a move needs and keeps the process-wide books behind them. plan()
 * compares two rectangles and returns the steps in sending order. note_batch() feeds durations
 * into the map that by_write_times() later reads to order processes. Both work on a map the caller
 * passes in and take no lock themselves; the shared map sits beside its mutex in write_times().
 */
#include "smooth.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <memory>
#include <optional>

#include <fmt/format.h>

namespace smooth {

Totals TOTALS;

std::vector<Step> plan(const Rect& from, const Rect& to) {
    // Half a point of drift counts as equal, bounds included: 10.0 to 10.5 needs no write, 10.0 to
    // 10.6 does. A NaN compares false and so leads to a write.
    const auto near = [](double a, double b) { return std::fabs(a - b) <= 0.5; };
    const bool pos = near(from.x, to.x) && near(from.y, to.y);
    const bool size = near(from.w, to.w) && near(from.h, to.h);
    if (pos && size) return {};
    if (size) return {Step::Pos};
    if (pos) return {Step::Size};
    return {Step::Size, Step::Pos, Step::Size};
}

WriteTimesBox& write_times() {
    static WriteTimesBox b;
    return b;
}

std::vector<std::int32_t> by_write_times(std::vector<std::int32_t> pids, const WriteTimes& t) {
    const auto time_of = [&](std::int32_t p) -> std::optional<double> {
        auto it = t.find(p);
        if (it == t.end()) return std::nullopt;
        return it->second;
    };
    std::stable_sort(pids.begin(), pids.end(), [&](std::int32_t a, std::int32_t b) {
        const std::optional<double> ta = time_of(a);
        const std::optional<double> tb = time_of(b);
        // Two processes without a time compare as equal, so the stable sort leaves them in
        // incoming order.
        if (!ta || !tb) return !ta && tb;
        // strong_order ranks even NaN, which keeps the comparison a valid ordering for the sort.
        return std::strong_order(*ta, *tb) > 0;
    });
    return pids;
}

void note_batch(WriteTimes& t, std::int32_t pid, double ms) {
    auto [it, fresh] = t.try_emplace(pid, ms);
    // With 100 ms on record, a batch of 200 ms gives 0.3 * 200 + 0.7 * 100 = 130 ms.
    if (!fresh) it->second = 0.3 * ms + 0.7 * it->second;
}

bool EuiBook::forget(std::int32_t pid) {
    state.erase(pid);
    tries.erase(pid);
    return switched_off.erase(pid) > 0;
}

EuiBox& eui_book() {
    // Never destroyed: the exit's restore switches the attribute back on after the static destructors.
    static EuiBox& b = *std::make_unique<EuiBox>().release();
    return b;
}

std::string totals_line() {
    return fmt::format(
        "smooth totals (v12.1): noop_tiles_skipped={} partial_writes={} superseded_jobs={} coalesced_ops_dropped={} "
        "eui_off_batches={} light_verify_jobs={}",
        TOTALS.noop_tiles_skipped.load(), TOTALS.partial_writes.load(), TOTALS.superseded_jobs.load(),
        TOTALS.coalesced_ops_dropped.load(), TOTALS.eui_off_batches.load(), TOTALS.light_verify_jobs.load());
}

}  // namespace smooth
