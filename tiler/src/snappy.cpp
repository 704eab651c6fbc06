/*
 * Holds the process-wide request queue, empties it in one step, and picks the outline's target
 * from a list of written entries.
 */
#include "snappy.hpp"

namespace snappy {

UiQueue& ui_queue() {
    static UiQueue queue;
    return queue;
}

std::deque<UiReq> take_all() {
    UiQueue& u = ui_queue();
    std::lock_guard lk(u.m);
    // Swapping the whole queue out keeps the lock short: the caller performs the requests without
    // holding it.
    return std::exchange(u.q, {});
}

std::optional<std::pair<model::WinId, Rect>> cue_target(
    const std::vector<std::tuple<model::Op::Kind, model::WinId, Rect>>& entries, std::optional<model::WinId> focused) {
    using K = model::Op::Kind;
    std::optional<std::pair<model::WinId, Rect>> last;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto& [kind, win, rect] = *it;
        if (kind != K::Tile && kind != K::Place) continue;
        if (!last) last = std::pair{win, rect};
        // Walking from the newest entry, the first match is the latest one.
        if (!focused || win == *focused) return std::pair{win, rect};
    }
    return last;
}

}  // namespace snappy
