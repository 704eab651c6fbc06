/*
 * Tells the user's own focus changes from those that parks, follows and closing windows cause.
 * Key, modifier, mouse and activation events update one shared Tracker under its lock, and
 * `brought` reads from it whether the last gesture accounts for an application. `gate` and
 * `focus_after_close` touch no shared state: they judge only the context handed to them.
 */
#include "intent.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"

namespace intent {

namespace {

using namespace std::chrono_literals;

// An instant later than now has aged 0.
Duration age(Instant at, Instant now) { return at > now ? Duration{0} : now - at; }

// The limit is exclusive and an empty instant is never younger.
bool younger(const std::optional<Instant>& at, Instant now, Duration limit) { return at && age(*at, now) < limit; }

// With one side empty the other is the answer; both empty give empty.
std::optional<Instant> later(const std::optional<Instant>& a, const std::optional<Instant>& b) {
    if (!a || !b) return a ? a : b;
    return std::max(*a, *b);
}

}  // namespace

void Tracker::key_down(std::uint64_t flags, std::uint16_t key_code, Instant now) {
    if (!(flags & kCommandFlag)) return;
    if (key_code == kKeyTab)
        cmd_tab = true;
    else if (key_code == kKeyGrave)
        record(Gesture::CmdGrave, now);
    else if (key_code == kKeyEscape)
        cmd_tab = false;
}

// Letting go of another modifier while command stays down changes nothing. Clearing cmd_tab
// afterwards keeps one cmd-tab from being recorded twice.
void Tracker::flags_changed(std::uint64_t flags, Instant now) {
    if (flags & kCommandFlag) return;
    if (cmd_tab) record(Gesture::CmdTab, now);
    cmd_tab = false;
}

void Tracker::record(Gesture g, Instant now) {
    gesture.emplace(g, now);
    // Until another application arrives, the one already in front stands as the gesture's choice.
    went_to = front;
    came = false;
}

void Tracker::activated(std::int32_t pid, Instant now) {
    front = pid;
    if (!gesture || now < gesture->second) return;
    if (now - gesture->second <= COME_FORWARD) {
        // Only the first arrival takes the claim: with 7 coming after 300 ms and 9 after 600 ms,
        // went_to stays 7.
        if (!came) went_to = pid;
        came = true;
    } else if (pid != went_to) {
        // The front moved on since: that application coming back later is
        // not the gesture's doing.
        went_to = 0;
    }
}

bool Tracker::brought(std::int32_t app, Instant now, bool answering) const {
    // Refusing 0 matters because `activated` sets went_to to 0 when the claim ends.
    if (!gesture || app <= 0) return false;
    if (app == went_to) return true;
    return !came && !answering && age(gesture->second, now) <= COME_FORWARD;
}

bool is_dock_click(const std::optional<Screen>& screen, double x, double y) {
    if (!screen) return false;
    const layout::Rect& f = screen->frame;
    const layout::Rect& v = screen->visible;
    const double f_right = f.x + f.w, f_bottom = f.y + f.h;
    const double v_right = v.x + v.w, v_bottom = v.y + v.h;
    if (!f.contains(x, y) || y < v.y) return false;
    // More than 1 pt free at the bottom, left or right counts as room; the top is left out, as the
    // menu bar takes space there. In a frame 900 high whose visible part ends at 820, presses from
    // y 820 down count.
    const bool room = f_bottom - v_bottom > 1 || v.x - f.x > 1 || f_right - v_right > 1;
    if (room) return x < v.x || y >= v_bottom || x >= v_right;
    return x < f.x + 80 || x >= f_right - 80 || y >= f_bottom - 80;
}

void set_screen(layout::Rect frame, layout::Rect visible) {
    SCREEN.with([&](std::optional<Screen>& s) { s = Screen{frame, visible}; });
}

void reset() {
    TRACKER.with([](Tracker& t) { t = {}; });
    SCREEN.with([](std::optional<Screen>& s) { s.reset(); });
}

namespace {

void seen_front(Tracker& t, std::int32_t front) {
    // 0, the handlers' default, means the front is not known, so the last one seen is kept.
    if (front > 0) t.front = front;
}

}  // namespace

void on_key_down(std::uint64_t flags, std::uint16_t key_code, Instant now, std::int32_t front) {
    TRACKER.with([&](Tracker& t) {
        // Must come before the key is handled, since `record` copies front into went_to.
        seen_front(t, front);
        t.key_down(flags, key_code, now);
    });
}

void on_flags_changed(std::uint64_t flags, Instant now, std::int32_t front) {
    TRACKER.with([&](Tracker& t) {
        seen_front(t, front);
        t.flags_changed(flags, now);
    });
}

void on_mouse_down(double x, double y, Instant now, std::int32_t front) {
    const auto screen = SCREEN.copy();  // released before the tracker is taken
    if (is_dock_click(screen, x, y))
        TRACKER.with([&](Tracker& t) {
            seen_front(t, front);
            t.record(Gesture::DockClick, now);
        });
}

void on_activated(std::int32_t pid, Instant now) {
    TRACKER.with([&](Tracker& t) { t.activated(pid, now); });
}

Verdict gate(const GateCtx& c, Instant now) {
    // However late its application reports: a park sent or a follow made
    // after the gesture is newer than the user's choice.
    const auto before = [&](const std::optional<Instant>& at) { return !at || *c.gesture_at > *at; };
    // The gesture must be strictly newer than the last follow and both parks; an absent one does
    // not stand in its way.
    if (c.gesture_at && c.gesture_kind && before(c.last_follow) && before(c.parked_at) && before(c.front_parked_at))
        return {Verdict::User{*c.gesture_kind}};
    // However long the application took to carry it out, the move is ours.
    if (c.late_answer) return {Verdict::LateAnswer{}};
    // Measured from the later of sending and landing: a park sent 2 s ago that landed 1 s ago
    // still counts. Tested before the window's own park, so AfterPark wins when both are recent.
    if (younger(later(c.front_parked_at, c.front_park_landed), now, 1500ms)) return {Verdict::AfterPark{!c.refocused}};
    if (younger(later(c.parked_at, c.park_landed), now, 1500ms)) return {Verdict::Ignore{}};
    if (younger(c.last_follow, now, 500ms)) return {Verdict::Ignore{}};
    return {Verdict::Follow{}};
}

std::string debug(const CloseCtx& c) {
    auto opt = [](const auto& v) { return text::debug(v); };
    return fmt::format(
        "CloseCtx {{ model_focus: {}, closed: {}, os_last: {}, os_now: {}, lost_ago: {}, away: {}, paused: {}, "
        "pid: {}, front_pid: {}, app_running: {} }}",
        c.model_focus, c.closed, opt(c.os_last), opt(c.os_now), opt(c.lost_ago), c.away, c.paused, opt(c.pid),
        opt(c.front_pid), c.app_running);
}

// Each test can only refuse. An empty os_last equals no window, so it refuses at once.
bool focus_after_close(const CloseCtx& c) {
    if (c.os_last != c.closed) return false;
    const bool still_focused = c.os_now && *c.os_now == c.closed && c.model_focus;
    // macOS may already report no window, which is accepted for up to 1 s: a lost_ago of 1.2 s is
    // refused. Another window in os_now fails both tests.
    const bool just_lost = !c.os_now && c.lost_ago && *c.lost_ago <= 1s && c.model_focus;
    if (!still_focused && !just_lost) return false;
    if (c.away || c.paused) return false;
    if (!c.app_running) return false;
    // Both pids must be known; two empty ones do not count as a match.
    return c.pid && c.front_pid && *c.pid == *c.front_pid;
}

}  // namespace intent
