#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "core/hotkeys/hotkeys.hpp"
#include "intent.hpp"
#include "platform/clock.hpp"
#include "platform/foundation.hpp"
#include "wm/wm.hpp"

namespace app {

namespace {

constexpr std::uint64_t OPTION = 0x80000;
constexpr std::uint64_t CTRL_ALT = 0xC0000;
constexpr std::uint16_t ESCAPE = 53;
constexpr mac::clock::Duration SCROLL_PAUSE = std::chrono::milliseconds(400);

// The option key was down at the last modifier change.
std::atomic<bool> ALT_HELD{false};
// Main thread only: the first handled scroll, and the last qualifying one
// as nanoseconds after it plus one (0: none yet).
std::optional<mac::clock::Instant> SCROLL_BASE;
std::uint64_t SCROLL_LAST = 0;

bool hjkl() {
    const config::DirectionKeys* k = DIRECTION_KEYS.get();
    return k && *k == config::DirectionKeys::Hjkl;
}

// The application in front as an input event comes: a gesture chose among
// the others, or this one again (0: none known).
std::int32_t front_app() {
    NSWorkspace* workspace = NSWorkspace::sharedWorkspace();
    if (!workspace) return 0;
    const auto front = workspace->frontmostApplication();
    return front ? front->processIdentifier() : 0;
}

// The first key or click after a sleep or lock tells the engine the Mac is back.
void report_wake() {
    if (wm::WAKE_ON_INPUT.exchange(false)) wm::send(wm::Cmd::SystemEvent{wm::SystemEventKind::UserInput});
}

}  // namespace

bool on_key(std::uint16_t code, std::uint64_t flags, bool autorepeat) {
    const mac::clock::Instant now = mac::clock::now();
    report_wake();
    if (flags & intent::kCommandFlag) intent::on_key_down(flags, code, now, front_app());
    if (wm::QUITTING.load()) return false;

    if (code == ESCAPE && (flags & hotkeys::MODIFIERS) == 0) {
        if (HELP_SHOWN.load(std::memory_order_acquire)) {
            wm::ui_request(wm::UiReq::HideHelp{"Escape"});
            return true;
        }
        if (STICKY_SHOWN.load(std::memory_order_acquire) && !autorepeat) {
            wm::ui_request(wm::UiReq::StickyDismiss{"Escape"});
            return true;
        }
    }

    const std::optional<hotkeys::Action> action = hotkeys::lookup(code, flags, hjkl());
    if (!action) return false;
    // Before the pause test: the way out must work whatever state tiling is in.
    if (action->kind == hotkeys::Kind::Panic) {
        wm::log("panic key");
        request_quit("panic key ctrl-alt-cmd-escape");
        return true;
    }
    if (wm::PAUSED.load()) return false;

    switch (action->kind) {
        case hotkeys::Kind::Focus:
        case hotkeys::Kind::Swap:
            // Holding the key repeats the move.
            wm::send(wm::Cmd::Key{*action, now});
            return true;
        case hotkeys::Kind::Help:
            if (!autorepeat) wm::ui_request(wm::UiReq::ToggleHelp{});
            return true;
        case hotkeys::Kind::CycleBorders:
            if (!autorepeat) wm::ui_request(wm::UiReq::CycleBorders{});
            return true;
        default:
            if (!autorepeat) wm::send(wm::Cmd::Key{*action, now});
            return true;
    }
}

void on_flags(std::uint64_t flags) {
    intent::on_flags_changed(flags, mac::clock::now(), flags & intent::kCommandFlag ? 0 : front_app());
    const bool alt = (flags & OPTION) != 0;
    if (ALT_HELD.exchange(alt) && !alt) wm::send(wm::Cmd::AltReleased{});
}

void on_mouse(double x, double y, std::uint64_t flags, bool left, bool up) {
    const mac::clock::Instant now = mac::clock::now();
    if (left && up) {
        const wm::Release r{x, y, flags, now};
        {
            std::lock_guard lk(wm::LAST_RELEASE.m);
            wm::LAST_RELEASE.last = r;
        }
        wm::PRESSES.released(r);
        return;
    }
    if (left) {
        const wm::Press p{x, y, flags, now};
        {
            std::lock_guard lk(wm::LAST_PRESS.m);
            wm::LAST_PRESS.last = p;
        }
        wm::PRESSES.pressed(p);
        // What it went down on is read on the main thread once the tap is
        // done, before the hand has carried the window far.
        wm::wake_ui();
    }
    report_wake();
    intent::on_mouse_down(x, y, now, front_app());
    if (HELP_SHOWN.load(std::memory_order_acquire) || STICKY_SHOWN.load(std::memory_order_acquire))
        wm::ui_request(wm::UiReq::Click{x, y});
}

bool on_scroll(double delta, std::uint64_t flags) {
    if (wm::QUITTING.load() || wm::PAUSED.load()) return false;
    const mac::clock::Instant now = mac::clock::now();
    if (!SCROLL_BASE) SCROLL_BASE = now;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *SCROLL_BASE).count();
    const std::uint64_t stamp = static_cast<std::uint64_t>(std::max<std::int64_t>(since, 0)) + 1;

    if (delta == 0 || !wm::HAS_OVERFLOW.load() || (flags & hotkeys::MODIFIERS) != CTRL_ALT) return false;
    const std::uint64_t last = SCROLL_LAST;
    SCROLL_LAST = stamp;
    // One continuous scroll is one command: the next needs a pause first.
    const auto pause = static_cast<std::uint64_t>(SCROLL_PAUSE.count());
    if (last != 0 && (last > stamp || stamp - last < pause)) return true;
    const auto kind = delta < 0 ? hotkeys::Kind::OverflowShow : hotkeys::Kind::OverflowHide;
    wm::send(wm::Cmd::Key{hotkeys::Action::plain(kind), now});
    return true;
}

void reset_input() {
    ALT_HELD = false;
    SCROLL_BASE.reset();
    SCROLL_LAST = 0;
}

}  // namespace app
