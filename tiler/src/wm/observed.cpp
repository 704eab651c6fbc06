#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/cg.hpp"
#include "sys/cg.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// The notices of a drag's last moves can come after the button is up.
constexpr Duration DRAG_ECHO = std::chrono::milliseconds(500);
// Less than this between press and release is a click.
constexpr double DRAG_DISTANCE = 3.0;

template <class T>
std::optional<T> last_of(MouseRecord<T>& r) {
    std::lock_guard lk(r.m);
    return r.last;
}

// The button came up a moment ago, away from where it went down.
bool drag_just_ended(Instant now) {
    const std::optional<Release> release = last_of(LAST_RELEASE);
    const std::optional<Press> press = last_of(LAST_PRESS);
    if (!release || !press || press->at > release->at || release->at + DRAG_ECHO < now) return false;
    return std::hypot(release->x - press->x, release->y - press->y) >= DRAG_DISTANCE;
}

// How far a window's edge may lie past where the pointer took it.
constexpr double DRAG_SLACK = 4.0;

// Each edge of the window moved the pointer's way and no further than the
// pointer: a title bar carries both edges of an axis, a resize handle one; the
// window may stop short at its minimum or the menu bar, or be read on its way.
bool follows_pointer(const Rect& start, const Rect& frame, double dx, double dy) {
    const auto within = [](double shift, double d) {
        return shift >= std::fmin(0.0, d) - DRAG_SLACK && shift <= std::fmax(0.0, d) + DRAG_SLACK;
    };
    return within(frame.x - start.x, dx) && within(frame.x + frame.w - start.x - start.w, dx) &&
           within(frame.y - start.y, dy) && within(frame.y + frame.h - start.y - start.h, dy);
}

// The tap's last release, unless it came before the drag was last seen with
// the button down: that one ended another gesture.
std::optional<Release> release_after(std::optional<Instant> held) {
    std::optional<Release> release = last_of(LAST_RELEASE);
    if (release && held && release->at < *held) release.reset();
    return release;
}

// The button is up but the main thread has not yet handed its release to the
// tap: judged now, the drop would be the gesture before. Waits a while.
bool awaits_release(PendingFrame& p, Instant now) {
    if (!p.drag || !p.held || release_after(p.held)) return false;
    if (!p.awaits_release) p.awaits_release = now;
    return now < *p.awaits_release + RELEASE_WAIT;
}

}  // namespace

// The last drag went down on this tile and ended lately, and took it where it
// now stands. A slow application's notices of it come long after the button is
// up: each costs it several reads, and one whose reads time out is lost, so
// only a later one may tell where the window went.
bool Wm::drag_explains(WinId w, const Rect& frame, Instant now) const {
    const std::optional<Release> release = last_of(LAST_RELEASE);
    const std::optional<Press> press = last_of(LAST_PRESS);
    if (!release || !press || press->at > release->at || now - release->at > MOUSE_RECORD_AGE) return false;
    if (std::hypot(release->x - press->x, release->y - press->y) < DRAG_DISTANCE) return false;
    // Its drop was judged: its late notices make no second drop.
    if (const auto judged = dragged_at.find(w); judged != dragged_at.end() && judged->second >= release->at)
        return false;
    const model::Win* win = model.windows.get(w);
    if (!win || win->floating) return false;
    std::optional<Rect> start;
    if (auto t = tile_frames.find(w); t != tile_frames.end())
        start = t->second;
    else if (auto g = tile_targets.find(w); g != tile_targets.end())
        start = g->second;
    else
        start = model.tile_of(w);
    const Hand hand{
        .press = {press->x, press->y}, .to = {release->x, release->y}, .released = release->at, .took = std::nullopt};
    return start && drag_start(hand, std::span(&*start, 1), frame);
}

bool left_button_down() {
    return CGEventSourceButtonState(kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft);
}

namespace {

// The user's last drag of `w` held the button at `since` or later.
bool held_since(WinId w, Instant since) {
    const std::optional<Hand> hand = user_drag(w);
    return hand && !(hand->released && *hand->released < since);
}

}  // namespace

std::optional<Rect> drag_start(const Hand& hand, std::span<const Rect> starts, const Rect& frame) {
    const double dx = hand.to.x - hand.press.x, dy = hand.to.y - hand.press.y;
    for (const Rect& s : starts)
        if (s.contains(hand.press) && follows_pointer(s, frame, dx, dy)) return s;
    return std::nullopt;
}

std::optional<Rect> dragged_from(WinId w, const Rect& frame, Instant since) {
    const std::optional<Hand> hand = user_drag(w);
    if (!hand || (hand->released && *hand->released < since)) return std::nullopt;
    std::optional<std::vector<Rect>> starts = own_write_starts(w, frame);
    if (!starts) return std::nullopt;
    if (hand->took->frame) starts->insert(starts->begin(), *hand->took->frame);
    return drag_start(*hand, *starts, frame);
}

MouseRecord<Press> LAST_PRESS;
MouseRecord<Release> LAST_RELEASE;

void Wm::window_moved(const Cmd::WindowMoved& c) {
    if (PAUSED.load(std::memory_order_acquire) || QUITTING.load(std::memory_order_acquire)) return;
    const WinId w = c.win;
    if (c.full_screen) {
        pending_frames.erase(w);
        seen.erase(w);
        return;
    }
    const Rect frame{c.pos.first, c.pos.second, c.size.first, c.size.second};
    const OwnLanded& landed = c.landed;
    if (landed.on_screen_seq != 0) landed_on_screen(w, landed.on_screen_seq);
    // A write of ours landed after the window was given a newer frame: that
    // frame is written again, as the window is not where it was sent.
    if (landed.newer && model.on_screen(w)) {
        const model::Win* win = model.windows.get(w);
        log(fmt::format("window {} ({}): a move of this program's landed after a newer one was sent; written again to {}",
                        w, name(w), text::frame(*landed.newer)));
        run({win && !win->floating ? Op::Tile(w, *landed.newer) : Op::Place(w, *landed.newer)});
        return;
    }
    const Instant now = mac::clock::now();
    // A notice can come after the button is up, and the tap's record of it
    // later still: a window seen dragged stays the user's until the drop.
    const auto old = pending_frames.find(w);
    const bool dragged = old != pending_frames.end() && old->second.drag;
    // A frame the user's drag made is the user's, whenever it is read (the
    // button up by then, a write of ours on its way, or by a check), until
    // the drop is judged; the drop is measured from where the user took the
    // window.
    std::optional<Rect> from;
    if (const auto judged = dragged_at.find(w); !landed.landed) {
        const Instant since = judged != dragged_at.end() ? judged->second : Instant{};
        from = c.dragged_from && held_since(w, since) ? c.dragged_from : dragged_from(w, frame, since);
    }
    // In the user's hand, the window is at no echo of a write: only a write
    // that explains its frame whole makes that frame the program's.
    const bool in_hand = c.left_down || dragged || from;
    const bool own = landed.landed || is_own_write(w, frame, in_hand, c.at);
    if (drag_cut && !c.left_down && c.at >= drag_cut->at) drag_cut->held = false;
    const bool by_hand = in_hand || drag_just_ended(now) || drag_explains(w, frame, now);
    const bool cut = by_hand && drag_was_cut(c.left_down, old != pending_frames.end() ? &old->second : nullptr);
    // Taken for an echo, or a row window's frame, while a write of ours to
    // it is still to be read back: its check may find that write landed
    // before this read, the window moved since. Judged again then.
    const bool pending = !landed.landed && write_pending(w);
    const bool keep = pending && (own || (!by_hand && row_slot(w)));
    if (keep)
        notices_held.insert_or_assign(w, c);
    else
        notices_held.erase(w);
    if (model.windows.contains(w)) {
        seen.insert_or_assign(w, border::Seen{frame, !own});
        frame_changed_at.insert_or_assign(w, now);
        // A cap can go at once; a minimum waits for the quiet time.
        if (!own && !model.frozen) note_observed_frame(w, frame);
        // While a write of ours is on its way the window is at no frame of
        // its own: that write may yet carry it off this one. Read before the
        // newest write was queued, it shows what that write replaces.
        if (!own && !by_hand && !pending && !border_writes.superseded(w, c.at) && row_frame_answered(w, frame)) {
            pending_frames.erase(w);
            return;
        }
    }
    // Back at a frame of the program's: a move of another hand seen before is
    // no longer where the window stands, and judged it would carry the window
    // off by a frame it left (an earlier write of ours the book let go of).
    if (own && old != pending_frames.end() && !old->second.drag) pending_frames.erase(old);
    // While the displays settle the system's moves are not judged; the user's
    // hand is, once they have settled.
    if (!model.on_screen(w) || parked.contains(w) || own || (settling() && !by_hand)) return;
    std::optional<Instant> held = c.left_down ? std::optional{c.at} : std::nullopt;
    if (!held && old != pending_frames.end()) held = old->second.held;
    if (!from && old != pending_frames.end()) from = old->second.from;
    pending_frames.insert_or_assign(
        w, PendingFrame{.at = now, .frame = frame, .drag = by_hand, .held = held, .cut = cut, .from = from});
}

void Wm::drop_system_frames() {
    std::erase_if(pending_frames, [](const auto& e) { return !e.second.drag; });
}

void Wm::cut_drags(std::string_view why) {
    for (const auto& [w, p] : pending_frames)
        if (p.drag && !p.cut)
            log(fmt::format("drag: window {} ({}) cut by a freeze ({}); not answered", w, name(w), why));
    pending_frames.clear();
    drag_cut = DragCut{mac::clock::now(), left_button_down()};
}

bool Wm::drag_was_cut(bool left_down, const PendingFrame* old) const {
    if (!drag_cut) return false;
    // A press the tap saw since began another drag.
    if (const std::optional<Press> press = last_of(LAST_PRESS); press && press->at > drag_cut->at) return false;
    if (left_down) return drag_cut->held;
    if (old && old->drag) return old->cut;
    // The mouse records' last drag, told late: it ended before the cut.
    return true;
}

void Wm::judge_frames() {
    const Instant now = mac::clock::now();
    std::vector<WinId> due;
    for (const auto& [w, p] : pending_frames)
        if (p.at + FRAME_QUIET <= now) due.push_back(w);
    if (due.empty()) return;
    if (left_button_down()) {
        for (WinId w : due) pending_frames[w].at = now - (FRAME_QUIET - FRAME_RECHECK);
        return;
    }
    if (drag_cut) drag_cut->held = false;
    for (WinId w : due) {
        const auto it = pending_frames.find(w);
        if (it == pending_frames.end()) continue;
        const model::Win* managed = model.windows.get(w);
        if (!(managed && managed->floating) && awaits_release(it->second, now)) {
            it->second.at = now - (FRAME_QUIET - FRAME_RECHECK);
            continue;
        }
        // A drag waits for the displays to settle rather than go unanswered:
        // for the reconcile, then for the settle time after it.
        if (it->second.drag && settling()) {
            if (!it->second.drop) it->second.drop = drop_info(now, it->second.held);
            const std::optional<Instant> until = frozen() ? freeze.deadline(display_settle, wake_grace) : settle_until;
            it->second.at = (until && *until > now ? *until : now + FRAME_RECHECK) - FRAME_QUIET;
            continue;
        }
        const PendingFrame p = it->second;
        pending_frames.erase(it);
        if (p.drag) dragged_at.insert_or_assign(w, now);
        if (PAUSED.load(std::memory_order_acquire) || settling()) continue;
        const model::Win* win = model.windows.get(w);
        if (win && win->floating) {
            if (const Screen* s = layout::holding(model.screens, p.frame, &Screen::frame))
                run(model.moved_onto(w, s->key, p.drag ? "dragged there" : "moved by the app or macOS"));
            continue;
        }
        if (p.cut) {
            // Not answered: the window goes back where the program last put it.
            std::optional<Rect> back = model.tile_of(w);
            if (auto t = tile_targets.find(w); t != tile_targets.end()) back = t->second;
            if (back && model.on_screen(w)) {
                log(fmt::format("drag: window {} ({}) cut by a freeze; back to its tile", w, name(w)));
                run({Op::Tile(w, *back)});
            }
            continue;
        }
        if (p.drag) {
            resolve_passes = 0;
            perf_begin("drag_resize", now);
            // Only a drag shows what the application accepts: its own moves and
            // floating windows say nothing about a tile.
            note_observed_frame(w, p.frame);
            maybe_lower_min(w, p.frame);
            const Drop drop = p.drop ? *p.drop : drop_info(now, p.held);
            const bool floating_before = win && win->floating;
            std::optional<Rect> start = p.from;
            if (auto t = tile_frames.find(w); !start && t != tile_frames.end()) start = t->second;
            std::vector<Op> ops = model.user_dragged(w, start, p.frame, drop.point, drop.float_mod);
            const model::Win* after = model.windows.get(w);
            if (!floating_before && after && after->floating) {
                transient.erase(w);
                ui_request(UiReq::Toast{"floating \u00b7 alt-shift-space to tile again"});
            }
            perf_model();
            run(std::move(ops));
            perf_commit();
            continue;
        }
        std::optional<Rect> before;
        if (auto t = tile_targets.find(w); t != tile_targets.end()) before = t->second;
        if (auto key = model.adopt_target(w, p.frame, before)) {
            perf_begin("display_adopt", now);
            std::vector<Op> ops = model.moved_onto(w, *key, "moved by the app or macOS, no drag");
            perf_model();
            run(std::move(ops));
            perf_commit();
        } else if (left_as_is.insert(w).second) {
            log(fmt::format("window {} ({}): frame changed without a mouse drag (app or system); left as is", w,
                            name(w)));
        }
    }
}

Drop Wm::drop_info(Instant now, std::optional<Instant> held) const {
    std::optional<Release> release = release_after(held);
    std::optional<Press> press = last_of(LAST_PRESS);
    if (release && now - release->at > MOUSE_RECORD_AGE) release.reset();
    if (press && (now - press->at > MOUSE_RECORD_AGE || (release && press->at > release->at))) press.reset();
    Drop d;
    if (release) d.point = std::pair{release->x, release->y};
    if (drag_float_mod)
        d.float_mod = (release && (release->flags & *drag_float_mod) != 0) ||
                      (press && (press->flags & *drag_float_mod) != 0);
    return d;
}

}  // namespace wm
