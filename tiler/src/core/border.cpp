/*
 * Chooses the rectangle for the focus ring and tells which frame readings newer writes have
 * outdated. pick() decides from the known frames and gives just Dragging, AfterDrag or NoFrame as
 * reasons to hide; the others are for its caller to find. in_front() yields the list that
 * covered() and holes() test the ring against. Writes keeps marks_ for writes in flight and sent_
 * for the newest job of each window, which read_back() and flushed() leave alone.
 */
#include "core/border.hpp"

#include <algorithm>
#include <cmath>

namespace border {

// QUEUED is the largest value, so a write queued again while job 7 is out survives the read-back
// of 7; a mark of 6 or 7 is erased.
void Writes::read_back(std::uint32_t win, std::uint64_t seq) {
    if (const auto it = marks_.find(win); it != marks_.end() && it->second.seq <= seq) marks_.erase(it);
}

// Call it after issued() has numbered the jobs that go out, or their marks are dropped as well.
void Writes::flushed() {
    marks_.erase_if([](std::uint32_t, const Mark& m) { return m.seq == QUEUED; });
}

std::optional<Writes::Instant> Writes::since(std::uint32_t win) const {
    const auto it = marks_.find(win);
    if (it == marks_.end()) return std::nullopt;
    return it->second.since;
}

// Compares with the time of queueing, not of sending; a reading at that very instant still counts
// as current.
bool Writes::superseded(std::uint32_t win, Instant read_at) const {
    const auto it = sent_.find(win);
    return it != sent_.end() && read_at < it->second.queued;
}

bool Writes::superseded(std::uint32_t win, std::uint64_t seq) const {
    const auto it = sent_.find(win);
    return it != sent_.end() && seq < it->second.seq;
}

std::string_view word(Source s) {
    switch (s) {
        case Source::Live: return "live";
        case Source::Placed: return "placed";
        case Source::Seen: return "seen";
    }
    return "seen";
}

std::string_view text(Hide h) {
    switch (h) {
        case Hide::Off: return "turned off (alt-b)";
        case Hide::Paused: return "Vorlix paused";
        case Hide::OtherDesktop: return "another macOS desktop";
        case Hide::NoFocus: return "no managed window focused";
        case Hide::NoFrame: return "the focused window's frame is not known yet";
        case Hide::Covered: return "fully covered by another window (B-006)";
        case Hide::Dragging: return "the window is being dragged or resized by hand (B-017)";
        case Hide::AfterDrag: return "waiting for the window's frame after a drag or resize (B-017)";
        case Hide::NoRoom: return "gaps_in is 0: no room for a ring (I-28)";
    }
    return "";
}

// A live frame wins over a seen one, and a seen one over `placed`, except that `placed` replaces a
// seen frame of our own write once nothing is in flight.
Pick pick(const Inputs& in) {
    std::optional<Show> cand;
    if (in.live) {
        if (in.live->dragging) return Hide::Dragging;
        if (in.after_drag) return Hide::AfterDrag;
        cand = Show{in.live->frame, Source::Live};
    } else if (in.after_drag) {
        return Hide::AfterDrag;
    } else if (in.seen) {
        // A move by someone else or a write in flight makes the read-back stale.
        if (in.seen->foreign || in.writing || !in.placed)
            cand = Show{in.seen->frame, Source::Seen};
        else
            cand = Show{*in.placed, Source::Placed};
    } else if (in.writing) {
        // Nothing has been seen yet, so `placed` alone does not show where the window is during
        // the write.
        return Hide::NoFrame;
    } else if (in.placed) {
        cand = Show{*in.placed, Source::Placed};
    } else {
        return Hide::NoFrame;
    }
    // Negated so that a NaN width or height hides the ring too; `w < 1.0` would let it pass.
    if (!(cand->rect.w >= 1.0 && cand->rect.h >= 1.0)) return Hide::NoFrame;
    return *cand;
}

std::optional<Seen> on_a_display(const std::optional<Seen>& seen, const std::vector<Rect>& displays) {
    if (!seen) return std::nullopt;
    if (layout::holding(displays, seen->frame)) return seen;
    return std::nullopt;
}

std::vector<Rect> in_front(const std::vector<lookup::CgWin>& list, std::uint32_t win, std::int32_t own_pid) {
    std::vector<Rect> out;
    const auto at = std::find_if(list.begin(), list.end(), [&](const lookup::CgWin& e) { return e.id == win; });
    if (at == list.end()) return out;
    for (auto it = list.begin(); it != at; ++it)
        if (it->pid != own_pid && it->layer == 0 && it->opacity > 0) out.push_back({it->x, it->y, it->w, it->h});
    return out;
}

// Two windows that cover one half each do not count; holes() reports them as two parts.
bool covered(const std::vector<Rect>& front, const Rect& r) {
    return std::any_of(front.begin(), front.end(), [&](const Rect& e) { return e.encloses(r); });
}

std::vector<Rect> holes(const std::vector<Rect>& front, const Rect& r) {
    std::vector<Rect> out;
    for (const Rect& e : front)
        if (const std::optional<Rect> part = r.intersection(e)) out.push_back(*part);
    return out;
}

// Not transitive: x of 0, 0.4 and 0.8 are near in pairs, but 0 and 0.8 are not.
bool near(const Rect& a, const Rect& b) {
    return std::fabs(a.x - b.x) < 0.5 && std::fabs(a.y - b.y) < 0.5 && std::fabs(a.w - b.w) < 0.5 &&
           std::fabs(a.h - b.h) < 0.5;
}

}  // namespace border
