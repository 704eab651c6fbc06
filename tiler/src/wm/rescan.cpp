#include <algorithm>

#include <fmt/format.h>

#include "platform/cg.hpp"
#include "sys/cg.hpp"
#include "sys/proc.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// A writer held up longer than this (a hung application) no longer shields its window.
constexpr Duration HANDED_GRACE = std::chrono::seconds(2);

// A managed process's windows may all be gone before discovery says so.
std::vector<Pid> dead_apps(const Wm& wm) {
    std::set<Pid> owners;
    for (const auto& [w, pid] : wm.pids) owners.insert(pid);
    std::set<Pid> out;
    const auto consider = [&](Pid pid) {
        if (!owners.contains(pid) && !sys::exe_path(pid)) out.insert(pid);
    };
    for (const auto& [pid, worker] : wm.workers) consider(pid);
    for (const auto& [pid, name] : wm.pid_names) consider(pid);
    return {out.begin(), out.end()};
}

}  // namespace

void Wm::rescan(const Cmd::Rescan& c) {
    for (Pid pid : dead_apps(*this)) app_quit(pid, "gone (found by the rescan)");

    if (!model.frozen && std::any_of(model.unseen.begin(), model.unseen.end(),
                                     [&](const auto& u) { return model.windows.contains(u.first); })) {
        const auto all = sys::cg_window_ids_all();
        std::vector<WinId> was_unseen;
        std::vector<Op> ops;
        std::vector<WinId> drop;
        for (const auto& entry : model.unseen) {
            const WinId w = entry.first;
            const auto since = entry.second;
            was_unseen.push_back(w);
            const bool old = model.now >= since && model.now - since >= MEMORY_MS;
            const bool listed =
                std::any_of(all.begin(), all.end(), [&](const auto& p) { return p.first == w; });
            // An empty list is unknown, not proof that the windows are gone.
            if (old || (!all.empty() && !listed)) drop.push_back(w);
        }
        for (WinId w : drop) {
            model.unseen.erase(w);
            model.log.push_back(fmt::format("window {} unseen since the reconcile: gone now", w));
            std::vector<Op> rm = model.remove(w);
            ops.insert(ops.end(), rm.begin(), rm.end());
        }
        for (WinId w : was_unseen)
            if (!model.windows.contains(w) && pids.contains(w)) {
                log(fmt::format("window {} gone (unseen since the reconcile)", w));
                forget_window(w);
            }
        run(std::move(ops));
    }

    const Instant now = mac::clock::now();
    // A slow application's notices of a drag can all time out: the window
    // server's list is then the only news of where the user dropped it.
    std::vector<std::pair<WinId, Rect>> dropped;
    if (!PAUSED.load(std::memory_order_acquire) && !frozen() && !left_button_down())
        for (const auto& [w, frame] : c.windows) {
            const auto s = seen.find(w);
            if ((s != seen.end() && s->second.frame == frame) || pending_frames.contains(w) || own_write_awaited(w))
                continue;
            if (drag_explains(w, frame, now)) dropped.emplace_back(w, frame);
        }
    for (const auto& [w, frame] : dropped)
        window_moved(Cmd::WindowMoved{w, {frame.x, frame.y}, {frame.w, frame.h}, false, false, now, {}});

    for (const auto& [w, frame] : c.windows) {
        if (!model.windows.contains(w)) continue;
        const auto s = seen.find(w);
        if (s == seen.end() || !(s->second.frame == frame)) frame_changed_at.insert_or_assign(w, now);
        seen.insert_or_assign(w, border::Seen{frame, !own_recent(w)});
    }

    if (PAUSED.load(std::memory_order_acquire) || freeze.first || model.frozen ||
        (settle_until && *settle_until > now) || c.windows.empty() ||
        left_button_down())
        return;
    // A frame queued or with a writer that has not written it yet: the window
    // still stands where it was before, which is no move of the user's.
    auto awaiting = [&](WinId w) {
        const auto since = border_writes.since(w);
        return since && now - *since < HANDED_GRACE;
    };
    for (const auto& [w, frame] : c.windows) {
        if (!model.on_screen(w) || parked.contains(w) || pending_frames.contains(w) || own_recent(w) || awaiting(w))
            continue;
        std::optional<Rect> before;
        if (auto t = tile_targets.find(w); t != tile_targets.end()) before = t->second;
        const std::optional<std::string> key = model.adopt_target(w, frame, before);
        if (!key) continue;
        if (adopt_logged.insert(w).second)
            log(fmt::format("rescan: window {} ({}) is mostly on another display than its workspace's (no drag, not "
                            "Vorlix): adopting it there",
                            w, name(w)));
        resolve_passes = 0;
        perf_begin("display_adopt", now);
        std::vector<Op> ops = model.moved_onto(w, *key, "found there by the rescan");
        perf_model();
        run(std::move(ops));
        perf_commit();
    }
}

}  // namespace wm
