/*
 * Checks the rules that tell a focus change the user asked for from one that came about by itself.
 * A Tracker turns key, modifier and Dock click events into a gesture with a time and judges which
 * application that gesture brought forward; gate weighs the gesture against recent follows and
 * parks; focus_after_close decides whether focus moves on when a window closes. Times are passed
 * in as arguments, so the tests need no waiting, and most rules are written as tables whose text
 * names the failing case.
 */
#include "intent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using intent::Gesture;
using intent::Instant;
using intent::Verdict;
using layout::Rect;

// A fixed instant well after the clock's zero, so that going back 20 s still gives an ordinary
// time.
const Instant kNow = Instant{} + 1000s;
Instant ago(std::chrono::nanoseconds d) { return kNow - d; }

TEST(IntentTracker, GesturesFromKeysAndModifiers) {
    constexpr std::uint64_t cmd = intent::kCommandFlag;
    intent::Tracker t;
    // cmd-tab counts when command is let go, not when tab is.
    t.key_down(cmd, intent::kKeyTab, ago(3s));
    // Command is still held in this change, as when another modifier is pressed, so the pending
    // cmd-tab has to wait.
    t.flags_changed(cmd, ago(2s));
    EXPECT_FALSE(t.gesture);
    t.flags_changed(0, ago(1s));
    // The gesture bears the time of the release, 1 s ago, and not that of the tab press 3 s ago.
    // The pending mark is cleared with it, so a later release cannot count the same tab again.
    EXPECT_EQ(t.gesture, std::pair(Gesture::CmdTab, ago(1s)));
    EXPECT_FALSE(t.cmd_tab);

    // cmd-tab then cmd-escape: nothing when command is let go.
    intent::Tracker u;
    u.key_down(cmd, intent::kKeyTab, ago(3s));
    u.key_down(cmd, intent::kKeyEscape, ago(2s));
    u.flags_changed(0, ago(1s));
    EXPECT_FALSE(u.gesture);

    // cmd-` at once, autorepeat too; tab without command is nothing.
    u.key_down(cmd, intent::kKeyGrave, ago(2s));
    EXPECT_EQ(u.gesture, std::pair(Gesture::CmdGrave, ago(2s)));
    // Command is looked for as one bit among the flags, so the added 0x80000 does not hide it. The
    // repeat also moves the gesture's time on from 2 s ago to 1 s ago.
    u.key_down(cmd | 0x80000, intent::kKeyGrave, ago(1s));
    EXPECT_EQ(u.gesture, std::pair(Gesture::CmdGrave, ago(1s)));
    u.key_down(0, intent::kKeyTab, kNow);
    EXPECT_FALSE(u.cmd_tab);
}

TEST(IntentTracker, TheApplicationAGestureBroughtForward) {
    constexpr std::int32_t terminal = 7, mail = 8, notes = 9;
    // Times in came and reported count from the gesture. The application in front at the gesture
    // may report late as long as no other came forward. Another one counts at 0.9 s but not at 1.1
    // s if none has come, and once it has come forward in time, as at 0.6 s, it may report seconds
    // later. That ends when a different application comes forward, even if the first returns;
    // being activated again itself does no harm.
    struct Case {
        const char* what;
        std::vector<std::pair<std::int32_t, std::chrono::nanoseconds>> came;  // activations, after the gesture
        std::int32_t app;
        std::chrono::nanoseconds reported;  // after the gesture
        bool brought;
        // Such a focus change is the program's own doing, so it does not count for an application
        // that was neither in front nor brought forward. For those two it makes no difference.
        bool answering = false;  // carrying out a focus request of the program's
    };
    // Terminal in front at the cmd-tab.
    const Case cases[] = {
        {"the application in front, reporting 5 s late", {}, terminal, 5s, true},
        {"another, before any came forward", {}, mail, 900ms, true},
        {"another, 1.1 s on, none having come", {}, mail, 1100ms, false},
        {"another carrying out the program's request, none having come", {}, mail, 300ms, false, true},
        {"the one in front, carrying out the program's request", {}, terminal, 300ms, true, true},
        {"the one that came forward, carrying out the program's request", {{mail, 100ms}}, mail, 300ms, true, true},
        {"the one that came forward 0.6 s on, reporting 4 s late", {{mail, 600ms}}, mail, 4s, true},
        {"the one in front at the gesture, after another came", {{mail, 600ms}}, terminal, 800ms, false},
        {"a second one that came forward", {{mail, 600ms}, {notes, 800ms}}, notes, 900ms, false},
        {"one that came forward 1.15 s on by itself", {{mail, 1150ms}}, mail, 1200ms, false},
        {"the one in front, back after one came late", {{mail, 1150ms}, {terminal, 2s}}, terminal, 3s, false},
        {"the one that came, back after the front moved on", {{mail, 600ms}, {notes, 2s}, {mail, 3s}}, mail, 4s, false},
        {"the one that came, activated again", {{mail, 600ms}, {mail, 2s}}, mail, 4s, true},
    };
    // Ten seconds back leaves room for the latest report, 5 s after the gesture.
    const Instant at = ago(10s);
    for (const auto& c : cases) {
        intent::Tracker t;
        // Terminal must be activated before the gesture is recorded, because brought treats the
        // application in front at that moment differently from those that come later.
        t.activated(terminal, ago(20s));
        t.record(Gesture::CmdTab, at);
        for (const auto& [pid, after] : c.came) t.activated(pid, at + after);
        EXPECT_EQ(t.brought(c.app, at + c.reported, c.answering), c.brought) << c.what;
    }
    intent::Tracker none;
    EXPECT_FALSE(none.brought(terminal, kNow)) << "no gesture";
}

TEST(IntentDock, ClickRule) {
    const Rect frame{0, 0, 1440, 900};
    const intent::Screen dock_bottom{frame, Rect{0, 25, 1440, 805}};  // visible ends 70 pt above the bottom
    const intent::Screen dock_left{frame, Rect{60, 25, 1380, 875}};
    // The visible frame reaches 25 + 875 = 900, so nothing but the 25 pt menu bar is taken and no
    // edge shows where the Dock is.
    const intent::Screen hidden{frame, Rect{0, 25, 1440, 875}};
    struct Case {
        const char* what;
        std::optional<intent::Screen> screen;
        double x, y;
        bool dock;
    };
    // With a Dock showing, a click counts when it is on the display but past the visible frame on
    // the Dock's side, so y 830 counts and 829 does not. With a hidden Dock, a band along the
    // left, right and bottom edges counts instead: 79 pt is in, 81 pt is out, and y 820 is in at
    // 900 - 820 = 80. The band is not used while a Dock shows, which is why x 60 is no click on
    // dock_left. The menu bar is excluded in both.
    const Case cases[] = {
        {"no screen", std::nullopt, 700, 880, false},
        {"below the visible frame", dock_bottom, 700, 840, true},
        {"at its bottom edge", dock_bottom, 700, 830, true},
        {"inside the visible frame", dock_bottom, 700, 829, false},
        {"in the menu bar", dock_bottom, 700, 10, false},
        {"outside the display", dock_bottom, 700, 900, false},
        {"left of a Dock on the left", dock_left, 59, 400, true},
        {"right of it", dock_left, 60, 400, false},
        {"hidden Dock, 79 pt from the right", hidden, 1440 - 79, 400, true},
        {"hidden Dock, 81 pt from the right", hidden, 1440 - 81, 400, false},
        {"hidden Dock, near the left", hidden, 79, 400, true},
        {"hidden Dock, near the bottom", hidden, 700, 820, true},
        {"hidden Dock, near the left but in the menu bar", hidden, 10, 20, false},
    };
    for (const auto& c : cases) EXPECT_EQ(intent::is_dock_click(c.screen, c.x, c.y), c.dock) << c.what;
}

TEST(IntentDock, MouseDownRecordsOnlyWithAScreen) {
    // The process's records, as a fresh process has them.
    intent::reset();
    // After the reset no screen is known, so this click leaves no gesture. The same click counts
    // below, once the visible frame is known to end at 25 + 805 = 830, above y 880.
    intent::on_mouse_down(700, 880, kNow);
    EXPECT_FALSE(intent::TRACKER.copy().gesture);
    intent::set_screen(Rect{0, 0, 1440, 900}, Rect{0, 25, 1440, 805});
    intent::on_mouse_down(700, 880, kNow);
    EXPECT_EQ(intent::TRACKER.copy().gesture, std::pair(Gesture::DockClick, kNow));
}

TEST(IntentGate, Verdicts) {
    // Sets the gesture alone; follow, parks and late answer keep their defaults until a case edits
    // them.
    const auto gesture = [](std::chrono::nanoseconds old) {
        intent::GateCtx c;
        c.gesture_kind = Gesture::CmdTab;
        c.gesture_at = ago(old);
        return c;
    };
    struct Case {
        const char* what;
        intent::GateCtx ctx;
        Verdict want;
    };
    // Takes the context by value, so an edit stays within its own row. The edits are plain
    // function pointers and therefore cannot capture anything.
    auto with = [](intent::GateCtx c, void (*edit)(intent::GateCtx&)) {
        edit(c);
        return c;
    };
    // The rows fix an order of precedence. A gesture wins if it is later than the last follow and
    // than the sending of both parks; the landing time does not count against it. Next comes a
    // late answer, then a recent park: the window's own gives Ignore, the front application's
    // gives AfterPark, with false once refocused. A park is recent for less than 1.5 s from its
    // sending or its landing, so one sent 3 s ago that landed 1.4 s ago still holds. A follow less
    // than 0.5 s old gives Ignore, and what remains is Follow.
    const Case cases[] = {
        {"nothing", {}, {Verdict::Follow{}}},
        {"gesture 0.9 s old after the last follow and park",
         with(gesture(900ms), [](intent::GateCtx& c) { c.last_follow = ago(2s), c.parked_at = ago(3s); }),
         {Verdict::User{Gesture::CmdTab}}},
        {"gesture exactly 1 s old", gesture(1s), {Verdict::User{Gesture::CmdTab}}},
        {"gesture 4 s old: its application reports late", gesture(4s), {Verdict::User{Gesture::CmdTab}}},
        {"gesture older than the window's park",
         with(gesture(900ms), [](intent::GateCtx& c) { c.parked_at = ago(800ms); }),
         {Verdict::Ignore{}}},
        {"gesture after the window's park was sent, before it landed",
         with(gesture(900ms), [](intent::GateCtx& c) { c.parked_at = ago(1s), c.park_landed = ago(500ms); }),
         {Verdict::User{Gesture::CmdTab}}},
        {"gesture after the front application's park was sent, before it landed",
         with(gesture(900ms),
              [](intent::GateCtx& c) { c.front_parked_at = ago(1s), c.front_park_landed = ago(500ms); }),
         {Verdict::User{Gesture::CmdTab}}},
        {"gesture before the front application's park was sent",
         with(gesture(900ms), [](intent::GateCtx& c) { c.front_parked_at = ago(800ms); }),
         {Verdict::AfterPark{true}}},
        {"gesture at the same instant as the last follow",
         with(gesture(900ms), [](intent::GateCtx& c) { c.last_follow = ago(900ms); }),
         {Verdict::Follow{}}},
        {"no kind", with(gesture(100ms), [](intent::GateCtx& c) { c.gesture_kind.reset(); }), {Verdict::Follow{}}},
        {"kind without instant (already used)",
         with(gesture(100ms), [](intent::GateCtx& c) { c.gesture_at.reset(); }),
         {Verdict::Follow{}}},
        {"front parked 1.4 s ago", with({}, [](intent::GateCtx& c) { c.front_parked_at = ago(1400ms); }),
         {Verdict::AfterPark{true}}},
        {"front parked 1.4 s ago, refocused already",
         with({}, [](intent::GateCtx& c) { c.front_parked_at = ago(1400ms), c.refocused = true; }),
         {Verdict::AfterPark{false}}},
        {"front parked 1.5 s ago", with({}, [](intent::GateCtx& c) { c.front_parked_at = ago(1500ms); }),
         {Verdict::Follow{}}},
        {"window parked 1.4 s ago", with({}, [](intent::GateCtx& c) { c.parked_at = ago(1400ms); }), {Verdict::Ignore{}}},
        {"front park sent 3 s ago, landed 1.4 s ago",
         with({}, [](intent::GateCtx& c) { c.front_parked_at = ago(3s), c.front_park_landed = ago(1400ms); }),
         {Verdict::AfterPark{true}}},
        {"window's park sent 3 s ago, landed 1.4 s ago",
         with({}, [](intent::GateCtx& c) { c.parked_at = ago(3s), c.park_landed = ago(1400ms); }),
         {Verdict::Ignore{}}},
        {"window's park landed 1.5 s ago",
         with({}, [](intent::GateCtx& c) { c.park_landed = ago(1500ms); }),
         {Verdict::Follow{}}},
        {"last follow 0.4 s ago", with({}, [](intent::GateCtx& c) { c.last_follow = ago(400ms); }), {Verdict::Ignore{}}},
        {"last follow 0.5 s ago", with({}, [](intent::GateCtx& c) { c.last_follow = ago(500ms); }), {Verdict::Follow{}}},
        {"last follow in the future", with({}, [](intent::GateCtx& c) { c.last_follow = kNow + 10s; }),
         {Verdict::Ignore{}}},
        {"late answer, parks long past",
         with({}, [](intent::GateCtx& c) { c.late_answer = true, c.parked_at = ago(5s); }),
         {Verdict::LateAnswer{}}},
        {"late answer within the park window",
         with({}, [](intent::GateCtx& c) { c.late_answer = true, c.front_parked_at = ago(100ms); }),
         {Verdict::LateAnswer{}}},
        {"the user's gesture beats a late answer",
         with(gesture(300ms), [](intent::GateCtx& c) { c.late_answer = true, c.parked_at = ago(5s); }),
         {Verdict::User{Gesture::CmdTab}}},
        {"gesture in the future counts as new",
         with({}, [](intent::GateCtx& c) { c.gesture_kind = Gesture::DockClick, c.gesture_at = kNow + 1s; }),
         {Verdict::User{Gesture::DockClick}}},
    };
    for (const auto& c : cases) EXPECT_EQ(intent::gate(c.ctx, kNow), c.want) << c.what;
}

TEST(IntentClose, FocusMovesOnOnlyForTheFrontmostApplication) {
    // Every condition for moving focus on is met here, so a case that changes one thing shows that
    // this alone is enough to stop it.
    intent::CloseCtx base;
    base.model_focus = true;
    base.closed = 5;
    base.os_last = 5;
    base.os_now = 5;
    base.pid = 42;
    base.front_pid = 42;
    base.app_running = true;
    auto with = [&base](void (*edit)(intent::CloseCtx&)) {
        intent::CloseCtx c = base;
        edit(c);
        return c;
    };
    struct Case {
        const char* what;
        intent::CloseCtx ctx;
        bool want;
    };
    // An empty os_now is accepted if focus was lost a short time ago: 1 s passes and 1.2 s does
    // not. Without a time the loss cannot be placed, and the answer is no. An unset front_pid
    // likewise counts as another application in front.
    const Case cases[] = {
        {"still reported focused", base, true},
        {"paused", with([](intent::CloseCtx& c) { c.paused = true; }), false},
        {"away", with([](intent::CloseCtx& c) { c.away = true; }), false},
        {"model focused elsewhere", with([](intent::CloseCtx& c) { c.model_focus = false; }), false},
        {"macOS last focused another", with([](intent::CloseCtx& c) { c.os_last = 6; }), false},
        {"macOS focuses another now", with([](intent::CloseCtx& c) { c.os_now = 6; }), false},
        {"lost 1 s ago", with([](intent::CloseCtx& c) { c.os_now.reset(), c.lost_ago = 1s; }), true},
        {"lost 1.2 s ago", with([](intent::CloseCtx& c) { c.os_now.reset(), c.lost_ago = 1200ms; }), false},
        {"lost, when unknown", with([](intent::CloseCtx& c) { c.os_now.reset(); }), false},
        {"application gone", with([](intent::CloseCtx& c) { c.app_running = false; }), false},
        {"another application in front", with([](intent::CloseCtx& c) { c.front_pid = 43; }), false},
        {"no front application", with([](intent::CloseCtx& c) { c.front_pid.reset(); }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(intent::focus_after_close(c.ctx), c.want) << c.what;

    // The context mixes set and unset values to cover both forms, Some(...) and None, and 1200 ms
    // has to print as 1.2s. Field names and their order are part of the expected text.
    EXPECT_EQ(intent::debug(with([](intent::CloseCtx& c) { c.os_now.reset(), c.lost_ago = 1200ms, c.front_pid.reset(); })),
              "CloseCtx { model_focus: true, closed: 5, os_last: Some(5), os_now: None, lost_ago: Some(1.2s), "
              "away: false, paused: false, pid: Some(42), front_pid: None, app_running: true }");
}

}  // namespace
