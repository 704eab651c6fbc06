/*
 * Decides whether the focused window gets a ring and where, and asks the UI for a change only when
 * the result differs from the last request. A call prunes old records, looks for a reason to hide,
 * and otherwise picks a frame from the placed, live and seen ones, grows it by the ring's width
 * and cuts holes for the windows in front. last_border keeps the last request and border_code the
 * last reason, which together keep repeated calls silent.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/border.hpp"
#include "border_modes.hpp"
#include "platform/cg.hpp"
#include "core/radius.hpp"
#include "core/text.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// Whole milliseconds from `since` to `now`; a stored time after now counts as 0.
long long ms_since(Instant since, Instant now) {
    if (since > now) return 0;
    // The cast drops the fraction, so 1.9 ms counts as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

bool same(const UiReq::Placement& a, const UiReq::Placement& b) {
    // Only the frame is compared through border::near; a change of holes, radius or width, however
    // small, makes a different placement.
    return border::near(a.frame, b.frame) && a.holes == b.holes && a.radius == b.radius && a.width == b.width;
}

}  // namespace

void Wm::focus_border() {
    const Instant now = mac::clock::now();
    // Records are made only for the model's windows: they go stale only when a window leaves it.
    if (after_marks.border_pruned.changed(model.windows)) {
        std::erase_if(seen, [&](const auto& e) { return !model.windows.contains(e.first); });
        std::erase_if(frame_changed_at, [&](const auto& e) { return !model.windows.contains(e.first); });
    }
    // Kept as long as the mouse records tell of that drag: its drop is judged.
    std::erase_if(dragged_at, [&](const auto& e) {
        // A drag time later than now is kept, and the age is worked out only for times that are
        // not.
        return !model.windows.contains(e.first) || (e.second <= now && now - e.second > MOUSE_RECORD_AGE);
    });

    // Stays empty as long as nothing speaks against a ring. The first match below wins, so a
    // border that is off while the program is paused reports Off.
    std::optional<border::Hide> why;
    border::Show shown{};
    bool show = false;
    std::optional<UiReq::Placement> ring;
    if (border_modes::current_is_off())
        why = border::Hide::Off;
    else if (PAUSED.load(std::memory_order_acquire))
        why = border::Hide::Paused;
    else if (AWAY_FROM_SPACE.load(std::memory_order_acquire))
        why = border::Hide::OtherDesktop;
    else if (!(ring_width > 0))
        why = border::Hide::NoRoom;
    else if (!model.focused || !model.on_screen(*model.focused) || parked.contains(*model.focused))
        why = border::Hide::NoFocus;

    // The 0 stands in only when nothing has the focus; a reason to hide is then already set, so no
    // lookup below uses it.
    const WinId w = model.focused.value_or(0);
    if (!why) {
        border::Inputs in;
        if (auto p = tile_frames.find(w); p != tile_frames.end()) in.placed = p->second;
        if (auto o = pending_frames.find(w); o != pending_frames.end())
            in.live = border::Live{o->second.frame,
                                   o->second.drag || left_button_down()};
        if (auto s = seen.find(w); s != seen.end()) {
            std::vector<Rect> displays;
            for (const Screen& d : model.screens) displays.push_back(d.frame);
            in.seen = border::on_a_display(s->second, displays);
        }
        in.writing = border_writes.contains(w);
        // Needs both a frame write under way and a drag under a second old: 999 ms counts, 1000 ms
        // does not.
        if (auto d = dragged_at.find(w); d != dragged_at.end())
            in.after_drag = in.writing && ms_since(d->second, now) < 1000;
        const border::Pick p = border::pick(in);
        if (const auto* h = std::get_if<border::Hide>(&p))
            why = *h;
        else {
            shown = std::get<border::Show>(p);
            show = true;
        }
    }

    // Used only when the window has no entry in radii even after set_radius.
    double corner = 16;
    if (show) {
        if (!radii.contains(w)) {
            const auto b = bundle_keys.find(w);
            set_radius(w, b != bundle_keys.end() ? b->second : std::string(), radius::Style{});
        }
        if (const auto res = radii.find(w); res != radii.end()) {
            corner = res->second.radius;
            // The insert succeeds once per window, so each window's radius line is logged a single
            // time.
            if (radius_lines && radius_logged.insert(w).second) log(res->second.line());
        }
        const double r = ring_width;
        const Rect c = shown.rect;
        // Grown on all four sides: with a width of 2, a window at 100,100 of 800x600 gives 98,98
        // and 804x604.
        const Rect grown{c.x - r, c.y - r, c.w + 2 * r, c.h + 2 * r};
        const std::vector<Rect> front = border::in_front(window_list, w, own_pid);
        // Tested on the grown frame, so the window's own rectangle being hidden is not what
        // decides, but window and ring together.
        if (border::covered(front, grown)) {
            why = border::Hide::Covered;
            show = false;
        } else {
            ring = UiReq::Placement{border::holes(front, grown), grown, corner, r};
        }
    }

    // At start the log state says "shown" though no ring ever was.
    const bool ring_was_up = last_border && last_border->placement;
    bool sent = false;
    if (ring) {
        const bool unchanged = last_border && last_border->placement && same(*last_border->placement, *ring);
        if (!unchanged) {
            // The copy is stored first, since the request below moves the placement out of ring.
            last_border = UiReq::Border{ring};
            ui_request(UiReq::Border{std::move(*ring)});
            sent = true;
        }
    } else if (!last_border || last_border->placement) {
        // Sent once per hiding, and also when no request was ever made; further calls while hidden
        // send nothing.
        last_border = UiReq::Border{std::nullopt};
        ui_request(UiReq::Border{std::nullopt});
        sent = true;
    }

    // An empty border_code means shown, so a line is logged only for a new request or a changed
    // reason.
    if (!sent && why == border_code) return;
    const bool flipped = why.has_value() != border_code.has_value();
    const Instant since = border_since.value_or(started_at);
    const long long d = ms_since(since, now);
    // Moves only between shown and hidden. Going from Paused to Off keeps the old time, so the
    // next ring reports the whole hidden stretch.
    if (flipped) border_since = now;
    if (why) {
        log(fmt::format("debug focus border hidden: {}{}", border::text(*why),
                        flipped && ring_was_up ? fmt::format(" (shown {} ms)", d) : std::string()));
    } else {
        const auto fc = frame_changed_at.find(w);
        const std::string change = fc != frame_changed_at.end()
                                        ? fmt::format("{} ms after its last frame change", ms_since(fc->second, now))
                                        : std::string("no frame change on record");
        log(fmt::format("debug focus border: window {} from {} at {}, {}{}", w, border::word(shown.source),
                        text::frame(shown.rect), change,
                        flipped ? fmt::format(" (shown after {} ms hidden)", d) : std::string()));
    }
    border_code = why;
}

}  // namespace wm
