#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "wm/wm.hpp"

namespace wm {

void Wm::run(std::vector<Op> ops) {
    HAS_OVERFLOW.store(!model.overflow_of(model.current).empty(), std::memory_order_release);
    if (ops.empty()) return;
    if (PAUSED.load(std::memory_order_acquire) || QUITTING.load(std::memory_order_acquire)) return;
    const std::uint64_t id = action.value_or(0);
    if (auto it = perf.find(id); it != perf.end()) it->second.queued_ops += ops.size();
    ++events;
    for (Op& op : ops) pending.emplace_back(std::move(op), id);
    // The first op of a batch decides when the batch goes.
    if (!flush_at) flush_at = mac::clock::now() + FLUSH_DELAY;
}

void Wm::flush(std::string_view label) {
    std::vector<std::pair<Op, std::uint64_t>> taken = std::exchange(pending, {});
    const bool in_startup = startup_wait.has_value();
    std::vector<std::uint64_t> ids;
    for (const auto& p : taken)
        if (std::find(ids.begin(), ids.end(), p.second) == ids.end()) ids.push_back(p.second);
    std::vector<std::pair<Op, std::uint64_t>> kept = taken;
    if (cue_capture) {
        for (const auto& p : kept) {
            const Op& op = p.first;
            if (op.kind == Op::Kind::Tile) {
                const auto t = tile_targets.find(op.win);
                if (t != tile_targets.end() && std::abs(t->second.x - op.rect.x) <= 0.5 &&
                    std::abs(t->second.y - op.rect.y) <= 0.5 && std::abs(t->second.w - op.rect.w) <= 0.5 &&
                    std::abs(t->second.h - op.rect.h) <= 0.5)
                    continue;
            }
            cue_capture->emplace_back(op.kind, op.win, op.rect);
        }
    }
    flush_at.reset();
    startup_wait.reset();
    const std::uint64_t evs = std::exchange(events, 0);
    for (std::uint64_t id : ids)
        if (auto it = perf.find(id); it != perf.end()) it->second.queued_ops = 0;
    if (!taken.empty()) {
        const std::size_t dropped = taken.size() - kept.size();
        if (in_startup || label.starts_with("start-up")) {
            std::set<WinId> wins;
            for (const auto& p : kept)
                if (p.first.kind != Op::Kind::Focus && p.first.kind != Op::Kind::Clamp) wins.insert(p.first.win);
            log(fmt::format("start-up: one layout pass ({}): {} event(s), {} op(s) -> {} op(s) for {} window(s) ({} "
                            "superseded op(s) dropped)",
                            label, evs, taken.size(), kept.size(), wins.size(), dropped));
        } else if (evs >= 2 || dropped > 0) {
            log(fmt::format("debug coalesce ({}): {} event(s), {} op(s) -> {} op(s) ({} superseded op(s) dropped)",
                            label, evs, taken.size(), kept.size(), dropped));
        }
        dispatch(std::move(kept));
    }
    for (std::uint64_t id : ids) perf_maybe_emit(id);
}

}  // namespace wm
