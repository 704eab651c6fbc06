/*
 * Feeds synthetic key, flag, mouse and scroll events straight into app::on_key, on_flags, on_mouse
 * and on_scroll, and checks what comes out. A handler's bool result tells whether the event was
 * swallowed or passes on to the applications. Its effects show up in three places: commands on the
 * channel, requests in the UI queue, and records in process-wide globals such as the last press or
 * the last gesture. The fixture resets those globals before each test, since the handlers keep
 * their state there. Reading the channel or the queue empties it, so each check covers only what
 * happened since the previous read. Timing rules are tested by advancing the bench clock by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "intent.hpp"
#include "platform/sim_ui.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
using hotkeys::Action;
using hotkeys::Kind;
using layout::Dir;
using wm::UiReq;

// Each mask is the sum of its modifier bits, so combinations can be checked by hand: ctrl 0x40000
// + alt 0x80000 + cmd 0x100000 = 0x1C0000. A test that ORs in caps lock expects the same result as
// without it.
constexpr std::uint64_t kInAlt = 0x80000, kInAltShift = 0xA0000, kInCtrlAlt = 0xC0000, kInCtrlAltShift = 0xE0000,
                        kInCtrlAltCmd = 0x1C0000, kInCapsLock = 0x10000, kInShift = 0x20000, kInCmd = 0x100000;
// macOS virtual key codes name a physical key, not a character, so the code stays the same
// whatever modifiers are held.
constexpr std::uint16_t kOne = 18, kSlash = 44, kB = 11, kR = 15, kEscape = 53, kLeftArrow = 123, kH = 4, kTab = 48,
                        kGrave = 50;

class Input : public Bench {
protected:
    // Optional because the receiver can only be made in SetUp, once the base bench is ready.
    std::optional<wm::chan::Receiver<Cmd>> rx;

    // The base goes first; what follows puts the handlers' globals back to a known start, so no
    // test depends on the one that ran before it.
    void SetUp() override {
        Bench::SetUp();
        // The direction keys no start chose: the arrows.
        app::DIRECTION_KEYS.reset();
        rx.emplace(listen_for_commands());
        app::reset_input();
        app::HELP_SHOWN = false;
        app::STICKY_SHOWN = false;
        // Left on, this would put a UserInput system event in front of the first key or press of a
        // test and upset its command count.
        wm::WAKE_ON_INPUT = false;
        // With no overflow, ctrl-alt scroll passes through; a test that wants it swallowed turns
        // this on itself.
        wm::HAS_OVERFLOW = false;
        // Both must go: a leftover gesture would satisfy a later check, and a leftover screen
        // would let a low click count as one on the Dock.
        intent::TRACKER.with([](intent::Tracker& t) { t = {}; });
        intent::SCREEN.with([](std::optional<intent::Screen>& s) { s.reset(); });
        forget_shell_records();
    }

    // The choice of direction keys is process-wide, so it is cleared again for whatever suite runs
    // next.
    void TearDown() override {
        app::DIRECTION_KEYS.reset();
        Bench::TearDown();
    }

    // Receives with the present moment as the deadline, so it takes what is already queued and
    // does not wait for more. Any result other than a command ends the loop.
    std::vector<Cmd> sent() {
        std::vector<Cmd> out;
        for (;;) {
            auto r = rx->recv(clock.now());
            if (Cmd* c = std::get_if<Cmd>(&r)) out.push_back(std::move(*c));
            else return out;
        }
    }
    // The actions of the Cmd::Key sent; any other command fails the test.
    std::vector<Action> keys() {
        std::vector<Action> out;
        for (const Cmd& c : sent()) {
            // EXPECT and not ASSERT: the fatal form returns void and does not compile in a
            // function that returns a value. The guard below then skips the wrong command instead
            // of letting std::get throw.
            EXPECT_TRUE(c.is<Cmd::Key>()) << c.v.index();
            if (c.is<Cmd::Key>()) out.push_back(std::get<Cmd::Key>(c.v).action);
        }
        return out;
    }
    // Takes the whole queue, so a second call right after returns nothing. Static because the
    // queue is global and not part of the fixture.
    static std::vector<UiReq> asked() {
        auto q = snappy::take_all();
        return {std::make_move_iterator(q.begin()), std::make_move_iterator(q.end())};
    }
};

TEST_F(Input, AKeyCommandIsSentOnceAndItsAutorepeatsAreSwallowedSilently) {
    // Read before the press, since the command has to carry the time of the key event and not the
    // time it was received.
    const Instant pressed = clock.now();
    EXPECT_TRUE(app::on_key(kOne, kInAlt, false));
    const auto first = sent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(std::get<Cmd::Key>(first[0].v).action, Action::workspace(1));
    EXPECT_EQ(std::get<Cmd::Key>(first[0].v).at, pressed);
    EXPECT_TRUE(app::on_key(kOne, kInAlt, true));
    // R has had no first press here, so the repeat flag alone is enough to swallow it without a
    // command.
    EXPECT_TRUE(app::on_key(kR, kInAlt, true));
    EXPECT_TRUE(keys().empty());
    // Caps lock does not change the key.
    EXPECT_TRUE(app::on_key(kOne, kInAltShift | kInCapsLock, false));
    EXPECT_EQ(keys(), std::vector{Action::move_to_workspace(1)});
    EXPECT_TRUE(asked().empty());
}

TEST_F(Input, AHeldDirectionKeyRepeatsItsMoveAndTheOtherChoicesKeysBelongToTheApplications) {
    // One press and two autorepeats give three focus commands, unlike the workspace keys, where a
    // repeat sends nothing.
    EXPECT_TRUE(app::on_key(kLeftArrow, kInCtrlAlt, false));
    EXPECT_TRUE(app::on_key(kLeftArrow, kInCtrlAlt, true));
    EXPECT_TRUE(app::on_key(kLeftArrow, kInCtrlAlt, true));
    EXPECT_EQ(keys(), std::vector(3, Action::focus(Dir::Left)));
    // With the arrows in force, H is left to the applications under each of these modifier sets.
    for (const std::uint64_t mods : {kInAlt, kInAlt | kInShift, kInAltShift, kInCtrlAltShift})
        EXPECT_FALSE(app::on_key(kH, mods, false)) << mods;
    EXPECT_TRUE(keys().empty());
}

TEST_F(Input, HelpAndBorderKeysGoToTheMainThreadOncePerPress) {
    app::HELP_SHOWN = true;  // alt-/ toggles: the drain hides a shown panel
    // Four calls make two requests, because the repeats are swallowed without one. Although the
    // panel is shown, alt-/ still asks for ToggleHelp and not HideHelp; the drain decides which
    // way it goes.
    EXPECT_TRUE(app::on_key(kSlash, kInAlt, false));
    EXPECT_TRUE(app::on_key(kSlash, kInAlt, true));
    EXPECT_TRUE(app::on_key(kB, kInAlt, false));
    EXPECT_TRUE(app::on_key(kB, kInAlt, true));
    const auto reqs = asked();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_TRUE(reqs[0].is<UiReq::ToggleHelp>());
    EXPECT_TRUE(reqs[1].is<UiReq::CycleBorders>());
    EXPECT_TRUE(sent().empty());
}

TEST_F(Input, EscapeClosesTheShownOverlayAndOtherwisePasses) {
    // One state of the two overlays, one Escape event, and what must come of it.
    struct Case {
        bool help, sticky;
        std::uint64_t flags;
        bool repeat;
        bool swallowed;
        int request;  // 0 none, 1 HideHelp, 2 StickyDismiss
    };
    // The help panel wins when both are shown. The sticky overlay ignores a repeat, so a held
    // Escape that has just closed the panel does not dismiss it as well. Caps lock is ignored,
    // while shift or alt makes it another key that passes.
    const Case cases[] = {
        {true, false, 0, false, true, 1},          {true, true, 0, true, true, 1},  // the panel first, on repeat too
        {true, false, kInCapsLock, false, true, 1},  {true, false, kInShift, false, false, 0},
        {false, true, 0, false, true, 2},          {false, true, 0, true, false, 0},
        {false, false, 0, false, false, 0},        {false, true, kInAlt, false, false, 0},
    };
    for (const Case& c : cases) {
        // Both flags are set anew for each row, so a row does not depend on what the previous one
        // left behind.
        app::HELP_SHOWN = c.help;
        app::STICKY_SHOWN = c.sticky;
        EXPECT_EQ(app::on_key(kEscape, c.flags, c.repeat), c.swallowed) << c.help << c.sticky << c.flags << c.repeat;
        const auto reqs = asked();
        // Fatal on a mismatch, since the lines below index reqs[0].
        ASSERT_EQ(reqs.size(), c.request ? 1u : 0u) << c.help << c.sticky << c.flags << c.repeat;
        if (c.request == 1) {
            EXPECT_EQ(std::get<UiReq::HideHelp>(reqs[0].v).reason, "Escape");
        } else if (c.request == 2) {
            EXPECT_EQ(std::get<UiReq::StickyDismiss>(reqs[0].v).reason, "Escape");
        }
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Input, PausedOrQuittingTheKeysPass) {
    wm::PAUSED = true;
    EXPECT_FALSE(app::on_key(kOne, kInAlt, false));
    EXPECT_FALSE(app::on_key(kSlash, kInAlt, false));
    wm::PAUSED = false;
    wm::QUITTING = true;
    app::HELP_SHOWN = true;
    EXPECT_FALSE(app::on_key(kEscape, 0, false));
    EXPECT_FALSE(app::on_key(kOne, kInAlt, false));
    // Even the panic key passes once a quit is under way, so no second quit is sent; while merely
    // paused it still works, as the next test shows.
    EXPECT_FALSE(app::on_key(kEscape, kInCtrlAltCmd, false));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(asked().empty());
    EXPECT_FALSE(app::on_key(0, kInAlt, false));  // no row
}

// The quit ends the process, so it runs in a child that reports by its status.
TEST_F(Input, ThePanicKeyQuitsWhilePaused) {
    // The fast style forks on the spot, so the child starts with the fixture as SetUp left it.
    // What it changes in memory, such as PAUSED, does not come back to the parent.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Each exit status names the step that failed: 3 the key was not swallowed, 4 the quitting
    // flag was not set, 5 not exactly one Quit command, 6 a different reason. 42 means that all of
    // them held.
    EXPECT_EXIT(
        {
            wm::PAUSED = true;
            if (!app::on_key(kEscape, kInCtrlAltCmd | kInCapsLock, false)) std::_Exit(3);
            if (!wm::QUITTING.load()) std::_Exit(4);
            const auto cmds = sent();
            if (cmds.size() != 1 || !cmds[0].is<Cmd::Quit>()) std::_Exit(5);
            if (std::get<Cmd::Quit>(cmds[0].v).reason != "panic key ctrl-alt-cmd-escape") std::_Exit(6);
            std::_Exit(42);
        },
        ::testing::ExitedWithCode(42), "");
    // Checked in the parent, so the line has to outlive the child that logged it.
    EXPECT_EQ(lines(), std::vector<std::string>{"panic key"});
}

TEST_F(Input, TheHjklChoiceTakesTheLettersAndLeavesTheArrows) {
    // Works on the slot SetUp has just cleared; the test stops here if the choice is not taken.
    ASSERT_TRUE(app::DIRECTION_KEYS.set(config::DirectionKeys::Hjkl));
    EXPECT_TRUE(app::on_key(kH, kInAlt, false));
    EXPECT_TRUE(app::on_key(kH, kInAltShift, false));
    EXPECT_FALSE(app::on_key(kLeftArrow, kInCtrlAlt, false));
    EXPECT_FALSE(app::on_key(kLeftArrow, kInAltShift, false));
    // Alt with H focuses and alt-shift with H swaps. The two refused arrow presses must not have
    // left a command in between.
    EXPECT_EQ(keys(), (std::vector{Action::focus(Dir::Left), Action::swap(Dir::Left)}));
}

TEST_F(Input, TheFirstKeyOrPressAfterASleepWakesTheEngine) {
    // An input event by name, the call that makes it, and whether it counts as a sign that the
    // user is back.
    struct Case {
        const char* what;
        void (*act)();
        bool wakes;
    };
    // The last two arguments of on_mouse tell left button from right and release from press. A
    // release or a scroll does not count as waking.
    const Case cases[] = {
        {"unbound key", [] { app::on_key(0, 0, false); }, true},
        {"left press", [] { app::on_mouse(5, 5, 0, true, false); }, true},
        {"right press", [] { app::on_mouse(5, 5, 0, false, false); }, true},
        {"left release", [] { app::on_mouse(5, 5, 0, true, true); }, false},
        {"scroll", [] { app::on_scroll(-3, kInCtrlAlt); }, false},
    };
    for (const Case& c : cases) {
        // Armed again for each case, because a waking event clears it.
        wm::WAKE_ON_INPUT = true;
        c.act();
        // The second, identical event shows that the wake is sent once. For the events that do not
        // wake, the flag must survive both, so that a later key can still use it.
        c.act();
        const auto cmds = sent();
        if (c.wakes) {
            ASSERT_EQ(cmds.size(), 1u) << c.what;
            ASSERT_TRUE(cmds[0].is<Cmd::SystemEvent>()) << c.what;
            EXPECT_EQ(std::get<Cmd::SystemEvent>(cmds[0].v).kind, wm::SystemEventKind::UserInput);
            EXPECT_FALSE(wm::WAKE_ON_INPUT.load()) << c.what;
        } else {
            EXPECT_TRUE(cmds.empty()) << c.what;
            EXPECT_TRUE(wm::WAKE_ON_INPUT.load()) << c.what;
        }
    }
}

TEST_F(Input, OptionLetGoEndsTheStepRunOnce) {
    app::on_flags(kInAlt);
    app::on_flags(kInAltShift);  // option still down
    app::on_flags(kInAlt | kInCapsLock);
    EXPECT_TRUE(sent().empty());
    // Shift is still down but the option bit is gone, and that change is what ends the run. The
    // next call, with no modifiers, finds option already up and sends nothing.
    app::on_flags(kInShift);
    app::on_flags(0);
    const auto cmds = sent();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(cmds[0].is<Cmd::AltReleased>());
}

TEST_F(Input, TheUsersOwnAppSwitchesAreRecordedForTheFocusLogic) {
    // Cmd-tab is dated by the release of command: the press comes at 0 ms and the release at 300
    // ms, and the record must carry the later time.
    app::on_key(kTab, kInCmd, false);
    clock.advance(300ms);
    const Instant let_go = clock.now();
    app::on_flags(0);
    EXPECT_EQ(intent::TRACKER.copy().gesture, std::pair(intent::Gesture::CmdTab, let_go));

    clock.advance(1s);
    // Cmd-grave, by contrast, is dated by the press itself.
    app::on_key(kGrave, kInCmd, false);
    EXPECT_EQ(intent::TRACKER.copy().gesture, std::pair(intent::Gesture::CmdGrave, clock.now()));

    // A Dock at the bottom of a 1440 x 900 display.
    intent::set_screen({0, 0, 1440, 900}, {0, 25, 1440, 805});
    // The usable area ends at y = 25 + 805 = 830, so the strip from 830 to 900 is the Dock's. A
    // press at y = 600 leaves the old gesture in place, while one at 880 records a DockClick, with
    // the right button too.
    clock.advance(1s);
    app::on_mouse(700, 600, 0, true, false);
    EXPECT_EQ(intent::TRACKER.copy().gesture->first, intent::Gesture::CmdGrave);
    app::on_mouse(700, 880, 0, false, false);
    EXPECT_EQ(intent::TRACKER.copy().gesture, std::pair(intent::Gesture::DockClick, clock.now()));
}

// The window a press went down on is named off the tap, from the window
// server's list: the front one where two overlap, none on the desktop or under
// a window of another layer; one that shows nothing takes no press. Read once
// the hand has carried or stretched the window, it is the one whose frame,
// taken back along the hand's way, held the press, and where it stood then is
// not told.
TEST_F(Input, APressIsNamedForTheWindowItWentDownOnOffTheTap) {
    namespace sim = mac::sim;
    const pid_t p = sim::add_app("Notes");
    const CGWindowID back = sim::add_window({.pid = p, .frame = {{100, 100}, {400, 300}}});
    // The back window covers x 100 to 500 and y 100 to 400, this one x 300 to 700 and y 200 to
    // 500, so (350, 250) lies in both.
    const CGWindowID front = sim::add_window({.pid = p, .frame = {{300, 200}, {400, 300}}});
    // Invisible but as large as the display; if alpha were not looked at, the press on the desktop
    // would be named for it.
    sim::add_window({.pid = p, .frame = {{0, 0}, {1440, 900}}, .alpha = 0});
    // Overlaps the front window's lower right part, so (650, 470) is inside both and the answer
    // must be none, not the window beneath.
    sim::add_window({.pid = p, .frame = {{600, 450}, {200, 200}}, .layer = 3});
    // When then is set, the button is released and the front window moved before the list is read.
    struct Case {
        const char* what;
        double x, y;
        std::optional<wm::Took> took;
        double dx = 0, dy = 0;         // the hand's way before the list is read
        std::optional<CGRect> then{};  // where the window stands by then
    };
    // Carried: the hand went (300, 250) but the window only (200, 200). Taking 300 and 250 off its
    // frame gives x 200 to 600 and y 150 to 450, which holds (350, 210). Narrowed: the frame now
    // spans x 300 to 450; adding the 250 back gives 550 to 700, which holds 698. The right edge
    // itself is outside, so x = 700 misses.
    const Case cases[] = {
        {"where two overlap", 350, 250, wm::Took{front, model::Rect{300, 200, 400, 300}}},
        {"on the one behind alone", 150, 150, wm::Took{back, model::Rect{100, 100, 400, 300}}},
        {"past the front one's right edge", 700, 250, std::nullopt},
        {"on a panel of another layer", 650, 470, std::nullopt},
        {"on the desktop", 1000, 800, std::nullopt},
        {"carried by its title bar, lagging", 350, 210, wm::Took{front, std::nullopt}, 300, 250,
         CGRect{{500, 400}, {400, 300}}},
        {"narrowed by its right edge", 698, 300, wm::Took{front, std::nullopt}, -250, 0,
         CGRect{{300, 200}, {150, 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's press, so that the count of one below belongs to this case.
        wm::forget_presses();
        // The carried and narrowed cases leave the front window elsewhere, so its frame is
        // restored each time.
        sim::move(front, {{300, 200}, {400, 300}});
        sim::raise(front);  // a press raises the window it went down on
        sim::mouse(kCGEventLeftMouseDown, {c.x, c.y});
        app::on_mouse(c.x, c.y, 0, true, false);
        {
            std::lock_guard lk(wm::PRESSES.m);
            ASSERT_EQ(wm::PRESSES.count, 1u) << "the tap only records the press";
        }
        const CGPoint up{c.x + c.dx, c.y + c.dy};
        // Release first, then move, then read: this puts the list behind the hand, as when the
        // window has already gone by the time anyone asks.
        if (c.then) {
            sim::mouse(kCGEventLeftMouseUp, up);
            app::on_mouse(up.x, up.y, 0, true, true);
            sim::move(front, *c.then);
        }
        const std::optional<wm::Took> took = wm::last_press_took();
        // In the other cases the button is still down during the read and comes up only now, ready
        // for the next round.
        if (!c.then) sim::mouse(kCGEventLeftMouseUp, up);
        ASSERT_EQ(took.has_value(), c.took.has_value());
        // Both are known to be empty here, so there is nothing to dereference.
        if (!c.took) continue;
        EXPECT_EQ(took->win, c.took->win);
        EXPECT_EQ(took->frame, c.took->frame);
    }
}

TEST_F(Input, LeftButtonRecordsFeedTheDragJudgementAndClicksReachAShownOverlay) {
    const Instant down = clock.now();
    app::on_mouse(10, 20, kInAlt, true, false);
    clock.advance(500ms);
    // Released without alt, while the press had it: the press record must keep its own flags and
    // time, and must not take those of the release.
    app::on_mouse(110, 220, 0, true, true);
    {
        std::lock_guard lk(wm::LAST_PRESS.m);
        ASSERT_TRUE(wm::LAST_PRESS.last);
        EXPECT_EQ(wm::LAST_PRESS.last->x, 10);
        EXPECT_EQ(wm::LAST_PRESS.last->y, 20);
        EXPECT_EQ(wm::LAST_PRESS.last->flags, kInAlt);
        EXPECT_EQ(wm::LAST_PRESS.last->at, down);
    }
    {
        std::lock_guard lk(wm::LAST_RELEASE.m);
        ASSERT_TRUE(wm::LAST_RELEASE.last);
        EXPECT_EQ(wm::LAST_RELEASE.last->x, 110);
        EXPECT_EQ(wm::LAST_RELEASE.last->at, clock.now());
    }
    EXPECT_TRUE(asked().empty());  // nothing shown

    app::HELP_SHOWN = true;
    app::on_mouse(30, 40, 0, false, false);  // right press
    app::on_mouse(30, 40, 0, true, true);    // a release never hides anything
    app::HELP_SHOWN = false;
    app::STICKY_SHOWN = true;
    app::on_mouse(50, 60, 0, true, false);
    // Of the three events only the two presses become clicks: (30, 40) with help shown, then (50,
    // 60) with the sticky overlay shown.
    const auto reqs = asked();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(std::get<UiReq::Click>(reqs[0].v).x, 30);
    EXPECT_EQ(std::get<UiReq::Click>(reqs[1].v).y, 60);
    std::lock_guard lk(wm::LAST_PRESS.m);
    EXPECT_EQ(wm::LAST_PRESS.last->x, 50);  // a right press is not a left one
}

TEST_F(Input, CtrlAltScrollShowsOrHidesTheOverflowRowOncePerScroll) {
    wm::HAS_OVERFLOW = true;
    // One scroll down, 100 ms between events: one command at its start.
    for (int i = 0; i < 6; ++i) {
        // Events fall at 0, 100, up to 500 ms, and each is swallowed, although only the first
        // sends a command. Scrolling down shows the row and scrolling up hides it.
        EXPECT_TRUE(app::on_scroll(-2, kInCtrlAlt)) << i;
        clock.advance(100ms);
    }
    EXPECT_EQ(keys(), std::vector{Action::plain(Kind::OverflowShow)});
    // 399 ms is still the same scroll; a pause of 400 ms starts the next.
    clock.advance(299ms);
    EXPECT_TRUE(app::on_scroll(3, kInCtrlAlt | kInCapsLock));
    clock.advance(400ms);
    EXPECT_TRUE(app::on_scroll(3, kInCtrlAlt));
    EXPECT_EQ(keys(), std::vector{Action::plain(Kind::OverflowHide)});

    // Long enough that each event below would start a scroll of its own if it were accepted.
    clock.advance(1s);
    EXPECT_FALSE(app::on_scroll(-2, kInCtrlAltShift));
    EXPECT_FALSE(app::on_scroll(-2, kInAlt));
    EXPECT_FALSE(app::on_scroll(0, kInCtrlAlt));
    wm::HAS_OVERFLOW = false;
    EXPECT_FALSE(app::on_scroll(-2, kInCtrlAlt));
    wm::HAS_OVERFLOW = true;
    wm::PAUSED = true;
    EXPECT_FALSE(app::on_scroll(-2, kInCtrlAlt));
    wm::PAUSED = false;
    EXPECT_TRUE(keys().empty());
    // None of those counted as part of a scroll.
    EXPECT_TRUE(app::on_scroll(-2, kInCtrlAlt));
    EXPECT_EQ(keys(), std::vector{Action::plain(Kind::OverflowShow)});
}

}  // namespace
