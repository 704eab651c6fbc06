#pragma once
// What keeps window writes cheap: dropping ops that later ops make pointless,
// writing only the parts of a frame that differ, and the per-application
// books the workers keep (recent batch durations, the enhanced-interface
// attribute).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/layout.hpp"
#include "core/model/model.hpp"

namespace smooth {

using layout::Rect;
using model::Op;

// The pairs that survive, in their incoming order: a later focus voids an
// earlier one; a later op of the same window (focus and clamp aside) voids a
// frame write, except that a park stays when its unpark follows; a clamp
// falls to any later op of its window but a focus.
template <class T>
std::vector<std::pair<Op, T>> coalesce(std::vector<std::pair<Op, T>> pairs) {
    using K = Op::Kind;
    const std::size_t n = pairs.size();
    std::vector<bool> keep(n, true);
    for (std::size_t i = 0; i < n; ++i) {
        const Op& a = pairs[i].first;
        for (std::size_t j = i + 1; j < n && keep[i]; ++j) {
            const Op& b = pairs[j].first;
            if (a.kind == K::Focus) {
                if (b.kind == K::Focus) keep[i] = false;
                continue;
            }
            if (b.win != a.win || b.kind == K::Focus) continue;
            if (a.kind == K::Clamp) {
                keep[i] = false;
            } else if (b.kind != K::Clamp) {
                if (a.kind == K::Park) {
                    bool unpark_later = false;
                    for (std::size_t k = i + 1; k < n; ++k)
                        if (pairs[k].first.kind == K::Unpark && pairs[k].first.win == a.win) unpark_later = true;
                    if (unpark_later) break;
                }
                keep[i] = false;
            }
        }
    }
    std::vector<std::pair<Op, T>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (keep[i]) out.push_back(std::move(pairs[i]));
    return out;
}

// Takes out of `pairs` the ops that `coalesce` drops whatever comes after
// them (all but parks and unparks, whose fate waits for what follows), in
// their order, and tells how many: coalescing what is left, with any ops
// after it, keeps what coalescing the whole would. So a queue that grows
// by a workspace's ops at every arrival holds one op per window, not one
// per arrival.
template <class T>
std::size_t drop_superseded(std::vector<std::pair<Op, T>>& pairs) {
    using K = Op::Kind;
    constexpr std::uint8_t any_later = 1, frame_later = 2;  // a later op of the window, focus aside; not a clamp
    std::unordered_map<model::WinId, std::uint8_t> later;
    bool focus_later = false;
    std::vector<bool> drop(pairs.size(), false);
    std::size_t dropped = 0;
    for (std::size_t i = pairs.size(); i-- > 0;) {
        const Op& a = pairs[i].first;
        if (a.kind == K::Focus) {
            if (focus_later) drop[i] = true;
            focus_later = true;
        } else {
            std::uint8_t& seen = later[a.win];
            if (a.kind == K::Clamp)
                drop[i] = seen & any_later;
            else if (a.kind != K::Park && a.kind != K::Unpark)
                drop[i] = seen & frame_later;
            seen |= any_later | (a.kind == K::Clamp ? 0 : frame_later);
        }
        dropped += drop[i];
    }
    if (dropped == 0) return 0;
    std::size_t out = 0;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (drop[k]) continue;
        if (out != k) pairs[out] = std::move(pairs[k]);
        ++out;
    }
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(out), pairs.end());
    return dropped;
}

enum class Step : std::uint8_t { Size = 0, Pos = 1 };

// The writes that take `from` to `to`; a size write before and after the
// move, because an application may refuse a size that does not fit where
// the window is yet.
std::vector<Step> plan(const Rect& from, const Rect& to);

// Recent batch duration per process in milliseconds, smoothed.
using WriteTimes = std::map<std::int32_t, double>;
struct WriteTimesBox {
    std::mutex m;
    WriteTimes times;
};
WriteTimesBox& write_times();
// Processes without a recorded time first (their speed is unknown), then
// the slowest first, so that the longest batch starts earliest.
std::vector<std::int32_t> by_write_times(std::vector<std::int32_t> pids, const WriteTimes& t);
// A new entry takes `ms`; an older one moves 30 % of the way.
void note_batch(WriteTimes& t, std::int32_t pid, double ms);

enum class Eui : std::uint8_t { Toggle, Leave };

// "AXEnhancedUserInterface" per application.
struct EuiBook {
    std::map<std::int32_t, Eui> state;
    std::map<std::int32_t, std::uint8_t> tries;
    std::set<std::int32_t> switched_off;

    // Forgets the process; true when a switch-back was still pending.
    bool forget(std::int32_t pid);
};
struct EuiBox {
    std::mutex m;
    EuiBook book;
};
EuiBox& eui_book();

// Counts printed in the totals line at quit.
struct Totals {
    std::atomic<std::uint64_t> noop_tiles_skipped{0};
    std::atomic<std::uint64_t> partial_writes{0};
    std::atomic<std::uint64_t> superseded_jobs{0};
    std::atomic<std::uint64_t> coalesced_ops_dropped{0};
    std::atomic<std::uint64_t> eui_off_batches{0};
    std::atomic<std::uint64_t> light_verify_jobs{0};
};
extern Totals TOTALS;
std::string totals_line();

}  // namespace smooth
