/*
 * Carries the model's ops to the windows in batches. Wm::run queues them together with any minimum
 * size probes built by probe_op, and the first op queued sets the deadline. Wm::flush empties the
 * queue, drops superseded ops, puts the visible ones first and dispatches the rest. Both work on
 * the same pending queue, its action ids and its counters, which flush resets for the next batch.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "core/order.hpp"
#include "smooth.hpp"
#include "wm/wm.hpp"

namespace wm {

namespace {

// The kinds that run reports to border_writes as frame writes on their way; ops of other kinds are
// queued without that.
bool writes_frame(Op::Kind k) { return k == Op::Kind::Tile || k == Op::Kind::Unpark || k == Op::Kind::Place; }

double along(const std::pair<double, double>& size, bool vertical) { return vertical ? size.second : size.first; }

// A learned minimum is worth testing once it may be stale: recorded on an
// earlier day, or on other displays only. Records of old files without
// displays are left alone.
bool may_be_stale(const minsize::MinSizes& store, const std::string& bundle, const std::string& key,
                  const std::string& today) {
    const auto app = store.apps.find(bundle);
    if (app == store.apps.end()) return false;
    const auto* screens = std::get_if<minsize::AppMin::Screens>(&app->second.v);
    if (!screens || screens->empty()) return false;
    const auto rec = screens->find(key);
    // Records from other displays only are stale whatever their date; a record for this key is
    // stale only when its date sorts before today's.
    return rec == screens->end() || rec->second.date < today;
}

}  // namespace

// Gives an op only when a learned minimum above zero stands on the probed axis, may be stale and
// has not been tested yet for this bundle and axis. Each refusal comes before the entry in
// `probed`, so it does not use up the application's one try.
std::optional<Op> Wm::probe_op(const model::Probe& p) {
    const auto b = bundle_keys.find(p.win);
    if (b == bundle_keys.end() || b->second.empty()) return std::nullopt;
    const std::string bundle = b->second;
    const std::string key = screen_key(p.win);
    if (!(along(min_sizes.get(bundle, key), p.height) > 0)) return std::nullopt;
    if (probed.contains({bundle, p.height})) return std::nullopt;
    // A window asked below the minimum it states of itself tells nothing of its application's.
    if (const auto own = own_mins.find(p.win);
        own != own_mins.end() && along(own->second, p.height) >= along(min_sizes.get(bundle, key), p.height))
        return std::nullopt;
    if (!may_be_stale(min_sizes, bundle, key, today)) return std::nullopt;
    const std::optional<Rect> tile = model.tile_of(p.win);
    if (!tile) return std::nullopt;
    // Only the probed axis changes, and never beyond the tile: for a tile of 800x600, a height
    // probe of 500 asks for 800x500, and one of 700 still asks for 800x600.
    Rect asked = *tile;
    (p.height ? asked.h : asked.w) = std::min(p.size, p.height ? tile->h : tile->w);
    // Noted at once, so a second probe for the same bundle and axis in this very batch is already
    // refused.
    probed.emplace(bundle, p.height);
    const double learned = along(min_sizes.get(bundle, key), p.height);
    probing.insert_or_assign(p.win, MinProbe{p.height, learned, asked, std::nullopt});
    log(fmt::format("min probe: {} for {} on {}: learned {:.0f} blocked a {}; asking window {} for {:.0f}x{:.0f}",
                    p.height ? "height" : "width", bundle, key, learned, p.label, p.win, asked.w, asked.h));
    return Op::Tile(p.win, asked);
}

void Wm::run(std::vector<Op> ops) {
    // Taken out of the model before any early return, so probes met while paused or quitting are
    // dropped and do not turn up in a later run.
    const std::vector<model::Probe> asked = std::exchange(model.probes, {});
    HAS_OVERFLOW.store(!model.overflow_of(model.current).empty(), std::memory_order_release);
    // Probes are built only for ops that go out: each application has one
    // probe per axis a run, and one made while paused would be thrown away.
    if (PAUSED.load(std::memory_order_acquire)) return;
    // While quitting nothing joins the queue: each op goes to unsent_at_quit and no probe is
    // built.
    if (QUITTING.load(std::memory_order_acquire)) {
        for (const Op& op : ops) unsent_at_quit(op);
        return;
    }
    for (const model::Probe& p : asked)
        if (std::optional<Op> op = probe_op(p)) ops.push_back(*op);
    if (ops.empty()) return;
    // Ops that come outside an action are filed under id 0.
    const std::uint64_t id = action.value_or(0);
    if (auto it = perf.find(id); it != perf.end()) it->second.queued_ops += ops.size();
    const Instant now = mac::clock::now();
    for (const Op& op : ops)
        if (writes_frame(op.kind)) border_writes.queued(op.win, now);
    // Counts the runs that queued something, as an empty one has returned above; flush reports the
    // number and clears it.
    ++events;
    for (Op& op : ops) pending.emplace_back(std::move(op), id);
    // Each id is listed once however many runs it spans, so flush handles its perf record once per
    // batch.
    if (std::find(pending_ids.begin(), pending_ids.end(), id) == pending_ids.end()) pending_ids.push_back(id);
    pending_dropped += smooth::drop_superseded(pending);
    // The first op of a batch decides when the batch goes.
    if (!flush_at) flush_at = now + FLUSH_DELAY;
}

void Wm::flush(std::string_view label) {
    // Queue, ids, drop count, deadline and event count are all emptied before the dispatch, so ops
    // queued from then on start a batch of their own.
    std::vector<QueuedOp> taken = std::exchange(pending, {});
    const std::vector<std::uint64_t> ids = std::exchange(pending_ids, {});
    // Ops taken out as they were queued count as the coalescer's drops.
    const std::size_t queued = taken.size() + std::exchange(pending_dropped, 0);
    // Remembered here because startup_wait is reset below, while the log and the closing
    // commit_startup still depend on it.
    const bool in_startup = startup_wait.has_value();
    if (in_startup) startup_takes(taken, ids);
    std::vector<QueuedOp> kept = order::visible_first(smooth::coalesce(taken));
    flush_at.reset();
    startup_wait.reset();
    const std::uint64_t evs = std::exchange(events, 0);
    for (std::uint64_t id : ids)
        if (auto it = perf.find(id); it != perf.end()) it->second.queued_ops = 0;
    if (!taken.empty()) {
        // Outside the start-up, with 7 ops taken and 3 already dropped while queueing, queued is
        // 10; if 5 are kept, dropped is 5.
        const std::size_t dropped = queued - kept.size();
        smooth::TOTALS.coalesced_ops_dropped.fetch_add(dropped, std::memory_order_relaxed);
        if (in_startup || label.starts_with("start-up")) {
            // Counts windows, not ops: a window with two ops counts once, and one with only Focus
            // or Clamp ops is left out.
            std::set<WinId> wins;
            for (const auto& p : kept)
                if (p.first.kind != Op::Kind::Focus && p.first.kind != Op::Kind::Clamp) wins.insert(p.first.win);
            log(fmt::format("start-up: one layout pass ({}): {} event(s), {} op(s) -> {} op(s) for {} window(s) ({} "
                            "superseded op(s) dropped)",
                            label, evs, queued, kept.size(), wins.size(), dropped));
        } else if (evs >= 2 || dropped > 0) {
            log(fmt::format("debug coalesce ({}): {} event(s), {} op(s) -> {} op(s) ({} superseded op(s) dropped)",
                            label, evs, queued, kept.size(), dropped));
        }
        // Has to come before the dispatch, which takes the ops over and leaves kept without them.
        if (cue_capture) {
            for (const auto& [op, id] : kept) {
                if (op.kind != Op::Kind::Place && op.kind != Op::Kind::Tile) continue;
                bool moves = true;
                if (op.kind == Op::Kind::Tile)
                    if (auto t = tile_targets.find(op.win); t != tile_targets.end()) {
                        // A tile within half a unit of the window's known target is no move: 0.4
                        // off is skipped, 0.6 is captured. A window without a known target counts
                        // as moving.
                        moves = !(t->second.off_by(op.rect) <= 0.5);
                    }
                if (moves) cue_capture->emplace_back(op.kind, op.win, op.rect);
            }
        }
        dispatch(std::move(kept));
    }
    border_writes.flushed();
    for (std::uint64_t id : ids) perf_maybe_emit(id);
    if (in_startup) commit_startup();
}

// Checks every 5 ms whether a worker still has pending jobs and gives up after about 800 ms. The
// caller is not told which of the two ended the wait, so it must not take the jobs as done.
void Wm::drain() {
    const Instant start = mac::clock::now();
    for (;;) {
        if (mac::clock::now() - start >= std::chrono::milliseconds(800)) return;
        const bool busy = std::any_of(workers.begin(), workers.end(), [](const auto& w) {
            return w.second.pending->load(std::memory_order_acquire) > 0;
        });
        if (!busy) return;
        mac::clock::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace wm
