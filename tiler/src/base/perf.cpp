/*
 * Turns raw timings into stamped text lines held in memory until a flush appends them to the log.
 * One half is arithmetic and formatting: spans_of reduces an action's instants to durations from
 * its start, and line prints them beside figures for its writes. The other half keeps two
 * process-wide objects, the tap statistics and the line buffer. perf_flush drains the statistics
 * into further lines through perf_log, then empties the buffer and hands it all over as one block.
 */
#include "base/perf.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "core/text.hpp"

namespace perf {
namespace {

Duration since(Instant start, Instant t) { return t < start ? Duration::zero() : t - start; }

double ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string ms_or_dash(const std::optional<Duration>& d) { return d ? text::fixed(ms(*d), 2) : "-"; }

}  // namespace

Spans spans_of(const PerfAct& a) {
    Spans s;
    s.model = since(a.start, a.model_done);
    // An action that issued or settled nothing falls back to the model's instant: with the model
    // done after 3 ms, all three spans are 3 ms, not a dash.
    s.issued = since(a.start, a.issued.value_or(a.model_done));
    s.settled = since(a.start, a.settled.value_or(a.model_done));
    if (a.visible) s.first_visible = since(a.start, *a.visible);
    // With no reports both iterators would be the end and must not be read. The map keeps one
    // instant per pid, so a single app gives equal first and last spans.
    if (!a.app_reports.empty()) {
        const auto [lo, hi] = std::minmax_element(a.app_reports.begin(), a.app_reports.end(),
                                                  [](const auto& x, const auto& y) { return x.second < y.second; });
        s.first_app = since(a.start, lo->second);
        s.last_app = since(a.start, hi->second);
    }
    return s;
}

std::size_t rank(std::size_t n, double q) {
    const auto r = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * q));
    return std::min(std::max<std::size_t>(r, 1), n) - 1;
}

std::string line(std::string_view name, const Spans& s, std::vector<std::uint32_t> writes_us, std::uint64_t jobs) {
    std::sort(writes_us.begin(), writes_us.end());
    const std::size_t n = writes_us.size();
    const double p50 = n == 0 ? 0.0 : writes_us[rank(n, 0.5)] / 1000.0;
    const double max = n == 0 ? 0.0 : writes_us.back() / 1000.0;
    return fmt::format(
        "perf kind={} model_ms={} issued_ms={} settled_ms={} writes={} write_p50_ms={} write_max_ms={} jobs={} "
        "first_visible_ms={} first_app_ms={} last_app_ms={}",
        name, text::fixed(ms(s.model), 2), text::fixed(ms(s.issued), 2), text::fixed(ms(s.settled), 2), n,
        text::fixed(p50, 2), text::fixed(max, 2), jobs, ms_or_dash(s.first_visible), ms_or_dash(s.first_app),
        ms_or_dash(s.last_app));
}

TapStats& tap() {
    // Never destroyed: the exit's restore writes the timing records out.
    static TapStats& stats = *std::make_unique<TapStats>().release();
    return stats;
}

std::string event_type_name(std::uint32_t type) {
    switch (type) {
        case 1: return "left-down";
        case 2: return "left-up";
        case 3: return "right-down";
        case 10: return "key-down";
        case 12: return "flags";
        case 25: return "other-down";
        default: return fmt::format("type {}", type);
    }
}

}  // namespace perf

namespace wm {
namespace {

struct Buffer {
    std::mutex m;
    std::vector<std::string> lines;
};

Buffer& buffer() {
    // Never destroyed: the exit's restore adds its own line and writes them out.
    static Buffer& b = *std::make_unique<Buffer>().release();
    return b;
}

}  // namespace

void perf_log(std::string line) {
    Buffer& b = buffer();
    std::lock_guard lk(b.m);
    if (b.lines.size() >= perf::BUFFER_CAP) return;
    // Stamped on arrival, so a line shows when it was recorded and not when it was flushed.
    b.lines.push_back(fmt::format("{} {}", logfile::stamp(), line));
}

bool perf_waiting() {
    Buffer& b = buffer();
    std::lock_guard lk(b.m);
    return !b.lines.empty();
}

void perf_flush() {
    perf::TapStats& t = perf::tap();
    std::vector<std::uint32_t> lat;
    {
        std::lock_guard lk(t.latencies_m);
        lat.swap(t.latencies_us);
    }
    if (!lat.empty()) {
        std::sort(lat.begin(), lat.end());
        const std::size_t n = lat.size();
        perf_log(fmt::format("perf kind=tap n={} p50_us={} p95_us={} max_us={}", n, lat[perf::rank(n, 0.5)],
                             lat[perf::rank(n, 0.95)], lat.back()));
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slow;
    {
        std::lock_guard lk(t.slow_m);
        slow.swap(t.slow);
    }
    if (!slow.empty()) {
        std::uint32_t max = 0;
        std::vector<std::string> kinds;
        for (const auto& s : slow) {
            max = std::max(max, s.first);
            std::string k = perf::event_type_name(s.second);
            if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(std::move(k));
        }
        // The two lists are swapped out under separate locks, so the slow one can be the longer;
        // taking the larger count avoids text such as "3 of 2".
        perf_log(fmt::format("WARNING: event tap callback over {} ms: {} of {} (max {} ms; {})", 10, slow.size(),
                             std::max(slow.size(), lat.size()), text::fixed(max / 1000.0, 1),
                             text::join(kinds, ", ")));
    }
    // Each exchange reads and clears in one step, so an update from another thread is kept for the
    // next flush.
    const std::uint32_t scroll_n = t.scroll_n.exchange(0);
    const std::uint64_t scroll_sum = t.scroll_sum_us.exchange(0);
    const std::uint32_t scroll_max = t.scroll_max_us.exchange(0);
    if (scroll_n != 0)
        perf_log(fmt::format("perf kind=tap_scroll n={} mean_us={} max_us={}", scroll_n, scroll_sum / scroll_n,
                             scroll_max));
    if (const std::uint32_t re = t.reenabled.exchange(0); re != 0)
        perf_log(fmt::format("event tap: re-enabled {} time(s) after macOS disabled it (timeout or user input)", re));

    std::vector<std::string> lines;
    {
        // Emptied last, so the summaries made above leave in this same flush. perf_log takes this
        // mutex too and must not be called while it is held.
        Buffer& b = buffer();
        std::lock_guard lk(b.m);
        lines.swap(b.lines);
    }
    if (lines.empty()) return;
    std::string out = text::join(lines, "\n");
    out += '\n';
    // Written as it is, because each line already carries its own stamp.
    logfile::append_to_log(out);
}

}  // namespace wm
