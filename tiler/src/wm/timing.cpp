/*
 * Times each action from its start until its jobs have reported, then logs one line for it.
 * perf_begin makes an action current, perf_model stamps it and perf_commit detaches it; batch
 * reports find it later by id. The record goes once it is committed with nothing outstanding or
 * queued.
 */
#include <fmt/format.h>

#include "wm/wm.hpp"

namespace wm {

void Wm::perf_begin(std::string_view name, Instant start) {
    const std::uint64_t id = ++action_counter;
    perf::PerfAct a;
    a.start = start;
    a.model_done = start;
    a.name = name;
    perf.insert_or_assign(id, std::move(a));
    action = id;
}

void Wm::perf_model() {
    if (!action) return;
    if (auto it = perf.find(*action); it != perf.end()) it->second.model_done = mac::clock::now();
}

void Wm::perf_commit() {
    // Cleared even if the record is already gone, so later work is not booked to this action.
    const std::optional<std::uint64_t> id = std::exchange(action, std::nullopt);
    if (!id) return;
    auto it = perf.find(*id);
    if (it == perf.end()) return;
    it->second.committed = true;
    perf_maybe_emit(*id);
}

void Wm::perf_maybe_emit(std::uint64_t id) {
    auto it = perf.find(id);
    if (it == perf.end()) return;
    const perf::PerfAct& a = it->second;
    if (!a.committed || a.outstanding != 0 || a.queued_ops != 0) return;
    // a refers into the map entry, so the line must be built before the erase.
    std::string line = perf::line(a.name, perf::spans_of(a), a.writes_us, a.jobs);
    perf.erase(it);
    perf_log(std::move(line));
}

// Rebooks the taken ops to the start-up action, leaving those of the current action alone.
// Start-up's model_done becomes the latest among the other ids: 5 ms and 8 ms give 8 ms, and none
// found gives now.
void Wm::startup_takes(std::vector<QueuedOp>& taken, const std::vector<std::uint64_t>& ids) {
    if (!startup_action) return;
    const auto rec = perf.find(*startup_action);
    if (rec == perf.end()) return;
    std::optional<Instant> done;
    for (std::uint64_t id : ids) {
        if (action && id == *action) continue;
        if (const auto a = perf.find(id); a != perf.end() && (!done || *done < a->second.model_done))
            done = a->second.model_done;
    }
    for (auto& [op, id] : taken)
        if (!action || id != *action) id = *startup_action;
    rec->second.model_done = done.value_or(mac::clock::now());
}

void Wm::perf_report(const Cmd::BatchDone& r) {
    auto it = perf.find(r.action);
    if (it == perf.end()) return;
    perf::PerfAct& a = it->second;
    if (a.outstanding > 0) --a.outstanding;
    // Keeps the latest time whatever order reports come in: 12 ms, then 9 ms, stays 12 ms.
    const auto later = [](std::optional<Instant>& slot, Instant t) {
        if (!slot || *slot < t) slot = t;
    };
    if (r.issued) {
        later(a.issued, r.issued_at);
        if (r.visible) later(a.visible, r.issued_at);
    }
    later(a.settled, r.reported_at);
    auto [app, fresh] = a.app_reports.try_emplace(r.pid, r.reported_at);
    if (!fresh && app->second < r.reported_at) app->second = r.reported_at;
    a.writes_us.insert(a.writes_us.end(), r.writes_us.begin(), r.writes_us.end());
    perf_maybe_emit(r.action);
}

void Wm::perf_sweep() {
    const Instant now = mac::clock::now();
    for (auto it = perf.begin(); it != perf.end();) {
        // A report arriving after this erase finds no record and is ignored.
        if (now - it->second.start > PERF_STALE_AGE) {
            log(fmt::format("perf: {} action incomplete after 30 s ({} job(s) never reported); not timed",
                            it->second.name, it->second.outstanding));
            it = perf.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace wm
