#pragma once
// Whose focus change is it? The user's own application switches (cmd-tab,
// cmd-`, a click in the Dock) are recorded as they happen; when macOS later
// reports a new focused window the engine asks `gate` whether to follow it,
// bring the window over, or hold on to its own choice, and after the focused
// window closed `focus_after_close` whether to move the focus on.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/layout.hpp"
#include "core/model/model.hpp"

namespace intent {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

using Gesture = model::Gesture;

// Modifier flag and key codes of the event tap.
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint16_t kKeyTab = 48;
inline constexpr std::uint16_t kKeyGrave = 50;
inline constexpr std::uint16_t kKeyEscape = 53;

// How long after a gesture the application it chose may take to come forward.
inline constexpr Duration COME_FORWARD = std::chrono::seconds(1);

struct Tracker {
    std::optional<std::pair<Gesture, Instant>> gesture;  // the last one; a new one replaces it
    bool cmd_tab = false;                                // tab went down with command, command still held
    std::int32_t front = 0;    // the application in front, as the input handlers and the activations saw it
    std::int32_t went_to = 0;  // the application the last gesture brought forward
    bool came = false;         // went_to came forward after the gesture (it was not the one in front)

    // cmd-tab counts when command is let go, unless cmd-escape cancelled it;
    // cmd-` counts at once, autorepeat included.
    void key_down(std::uint64_t flags, std::uint16_t key_code, Instant now);
    void flags_changed(std::uint64_t flags, Instant now);
    void record(Gesture g, Instant now);
    // An application came to the front (macOS's notice); one other than
    // went_to, later than COME_FORWARD after the gesture, ends its claim.
    void activated(std::int32_t pid, Instant now);
    // Whether the last gesture brought `app` forward, whenever it reports:
    // the first application to come forward within COME_FORWARD of it, or,
    // none having come, the one in front at it. Within that time, before any
    // has come, the application reported in front may be the one on its way
    // (its notice not read yet), and counts too, unless it is carrying out a
    // focus request of the program's (`answering`).
    bool brought(std::int32_t app, Instant now, bool answering = false) const;
};

// The first screen's frame and visible frame (top-left points).
struct Screen {
    layout::Rect frame;
    layout::Rect visible;
};

// Whether a press at (x, y) is in the Dock: outside the visible frame where
// the Dock leaves room, else (the Dock hides itself) within 80 pt of the
// left, right or bottom edge. Never in the menu bar; never without a screen.
bool is_dock_click(const std::optional<Screen>& screen, double x, double y);

// ---- the process's records, each behind its own lock; no code holds both ----

template <class T>
class Guarded {
public:
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(m_);
        return f(value_);
    }
    T copy() {
        std::lock_guard lock(m_);
        return value_;
    }

private:
    std::mutex m_;
    T value_{};
};

// Written by the key, modifier and mouse handlers; the engine copies the gesture.
inline Guarded<Tracker> TRACKER;
// Set by the shell start and the screen poll; read by the mouse handler.
inline Guarded<std::optional<Screen>> SCREEN;

void set_screen(layout::Rect frame, layout::Rect visible);
// Tests start from a fresh process's records: no gesture, no screen.
void reset();
// The input handlers' entry points, on the process's records; `front` is
// the application in front as the event comes.
void on_key_down(std::uint64_t flags, std::uint16_t key_code, Instant now, std::int32_t front = 0);
void on_flags_changed(std::uint64_t flags, Instant now, std::int32_t front = 0);
void on_mouse_down(double x, double y, Instant now, std::int32_t front = 0);
// The workspace watcher's: an application came to the front.
void on_activated(std::int32_t pid, Instant now);

// ---- the deciders: pure, engine thread ----

struct GateCtx {
    std::optional<Instant> last_follow;      // the engine last switched or moved on a focus report
    std::optional<Instant> parked_at;        // the reported window's last park was sent
    std::optional<Instant> front_parked_at;  // a park of a window of the focused application was last sent
    // When those parks took effect, where later than sent: macOS moves the
    // focus only then, but a user's gesture made meanwhile is the user's.
    std::optional<Instant> park_landed;
    std::optional<Instant> front_park_landed;
    // The tracker's last gesture, when it brought the reported window's
    // application forward (Tracker::brought) and has served no report yet.
    std::optional<Gesture> gesture_kind;
    std::optional<Instant> gesture_at;
    bool refocused = false;                  // re-focused once since front_parked_at
    // The reported window's focus request went unanswered, and this is its
    // first report since: the application is only now carrying it out.
    bool late_answer = false;
};

struct Verdict {
    struct User {  // the user's own switch: bring the window here
        Gesture gesture;
        friend bool operator==(const User&, const User&) = default;
    };
    struct Follow {
        friend bool operator==(const Follow&, const Follow&) = default;
    };
    struct Ignore {  // a side effect of the system's own parking or switching
        friend bool operator==(const Ignore&, const Ignore&) = default;
    };
    struct AfterPark {  // macOS moved the focus after a park: not followed
        bool refocus;   // focus the top tile again (once)
        friend bool operator==(const AfterPark&, const AfterPark&) = default;
    };
    // The late answer to the system's own focus request: ignored, and the
    // shown workspace's focus is given back.
    struct LateAnswer {
        friend bool operator==(const LateAnswer&, const LateAnswer&) = default;
    };
    std::variant<User, Follow, Ignore, AfterPark, LateAnswer> v;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict gate(const GateCtx& ctx, Instant now);

struct CloseCtx {
    bool model_focus = false;  // the model's focused window was the closed one
    std::uint32_t closed = 0;
    std::optional<std::uint32_t> os_last;  // kept while macOS reports no focused window
    std::optional<std::uint32_t> os_now;
    std::optional<Duration> lost_ago;  // since macOS went from a window to none
    bool away = false;
    bool paused = false;
    std::optional<std::int32_t> pid;
    std::optional<std::int32_t> front_pid;
    bool app_running = false;
};

// "CloseCtx { model_focus: true, closed: 5, os_last: Some(5), …, lost_ago: Some(1.2s), … }"
std::string debug(const CloseCtx& c);

// True only when the closed window held the focus for macOS and the model
// alike, in the frontmost application that still runs, while tiling is on
// here: then macOS will not pick a sensible successor and the engine should.
bool focus_after_close(const CloseCtx& c);

}  // namespace intent
