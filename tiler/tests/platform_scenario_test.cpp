// Scenario steps that act as the user and the system: keys through the
// program's event tap, the status menu, drags, sleep and lock, and the
// pictures written after each step.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/cg.hpp"
#include "platform/clock.hpp"
#include "platform/scenario.hpp"
#include "platform_ui_util.hpp"

namespace {

using namespace std::chrono_literals;
using mac::objc::Strong;
using mac::scenario::Chord;
using platform_test::sel;
namespace sim = mac::sim;
namespace fs = std::filesystem;

// A chord is a key code with the sum of its modifier bits, whatever their order or spelling: ctrl
// 0x40000, alt 0x80000 and cmd 0x100000 give 0x1C0000. Letter case does not count. An unknown
// modifier, an unknown key or a missing key gives no chord, which is why "alt--" is the minus key
// but "alt-" is nothing.
TEST(PlatformScenarioKeys, NamesGiveTheKeyCodeAndTheExactModifiers) {
    struct Case {
        const char* name;
        std::optional<Chord> want;
    };
    const Case cases[] = {
        {"alt-2", Chord{19, 0x80000}},
        {"alt-shift-1", Chord{18, 0xA0000}},
        {"shift-alt-1", Chord{18, 0xA0000}},
        {"ctrl-alt-cmd-escape", Chord{53, 0x1C0000}},
        {"control-option-command-esc", Chord{53, 0x1C0000}},
        {"alt-/", Chord{44, 0x80000}},
        {"alt-slash", Chord{44, 0x80000}},
        {"ALT-B", Chord{11, 0x80000}},
        {"alt--", Chord{27, 0x80000}},  // the minus key
        {"caps-alt-shift-1", Chord{18, 0xB0000}},
        {"ctrl-alt-left", Chord{123, 0xC0000}},
        {"alt-shift-space", Chord{49, 0xA0000}},
        {"cmd-tab", Chord{48, 0x100000}},
        {"cmd-`", Chord{50, 0x100000}},
        {"h", Chord{4, 0}},
        {"hyper-1", std::nullopt},
        {"alt-", std::nullopt},
        {"alt-f13", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mac::scenario::chord(c.name), c.want) << c.name;
}

// The values of one event, copied out so that no event has to be kept after the callback returns.
// The member order matters, because tap_record fills it by position.
struct TapGot {
    CGEventType type;
    std::int64_t key = 0, repeat = 0, line = 0;
    CGEventFlags flags = 0;
    CGPoint at{};
};
// Global because the tap's callback is a plain function. It is filled while the main loop runs and
// emptied before each test of the fixture.
std::vector<TapGot> tap_got;

CGEventRef tap_record(CGEventTapProxy, CGEventType type, CGEventRef event, void*) {
    tap_got.push_back(TapGot{type, CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode),
                      CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat),
                      CGEventGetIntegerValueField(event, kCGScrollWheelEventDeltaAxis1), CGEventGetFlags(event),
                      CGEventGetLocation(event)});
    // Hands the event back unchanged, so it goes on past the tap; returning null would swallow it.
    return event;
}

std::vector<std::string> heard;
// One implementation serves three selectors whose argument differs: a notification for
// systemEvent:, a menu item for the others. The selector decides the cast, so a further selector
// that takes a notification needs its own case here. A menu choice is noted as "togglePause: Pause
// tiling", a notification by its name alone.
void hear(id, SEL op, id arg) {
    const std::string what = sel_getName(op);
    heard.push_back(what == "systemEvent:" ? static_cast<NSNotification*>(arg)->name()
                                           : what + " " + static_cast<NSMenuItem*>(arg)->title());
}

// Registered once per process, as a class name can be taken only once. Its methods take one object
// argument, which the encoding's last sign stands for.
Class listener() {
    static Class c = [] {
        Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "TestScenarioListener", 0);
        for (const char* s : {"systemEvent:", "quitRestoring:", "togglePause:"})
            class_addMethod(cls, sel_registerName(s), reinterpret_cast<IMP>(hear), "v@:@");
        objc_registerClassPair(cls);
        return cls;
    }();
    return c;
}

// Plays the part of the program under a scenario: it listens at an event tap, a status menu and
// the notification centres, and notes what arrives. The tests then compare the notes with the
// steps that were played.
class PlatformScenario : public platform_test::UiDesktop {
protected:
    void SetUp() override {
        UiDesktop::SetUp();
        tap_got.clear();
        heard.clear();
        // The process id and the test's name keep runs apart. The folder is cleared here but not
        // created; the pictures' writer makes it when it needs one.
        dir = fs::temp_directory_path() / ("scenario-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override {
        // Stops the play first, so that no step still to come finds a tap or a menu that is being
        // taken down.
        mac::scenario::stop();
        unsetenv("VORLIX_RIRUR_PICTURES");
        // Both stay null in a test that does not call program().
        if (source_) {
            CFRunLoopRemoveSource(CFRunLoopGetMain(), source_, kCFRunLoopCommonModes);
            CFRelease(source_);
        }
        if (tap_) CFRelease(tap_);
        // The menu and its item go before the target, since menu items do not keep their target
        // alive.
        menu_ = {};
        item_ = {};
        target_ = {};
        fs::remove_all(dir);
        UiDesktop::TearDown();
    }
    // The program's side: a tap on the main loop, a status menu and a watcher.
    void program() {
        // Just these kinds of event reach the tap. The release of the right button is not among
        // them, so a right click leaves one entry where a left click leaves two.
        const CGEventMask mask = CGEventMaskBit(kCGEventLeftMouseDown) | CGEventMaskBit(kCGEventLeftMouseUp) |
                                 CGEventMaskBit(kCGEventRightMouseDown) | CGEventMaskBit(kCGEventLeftMouseDragged) |
                                 CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventFlagsChanged) |
                                 CGEventMaskBit(kCGEventScrollWheel);
        tap_ = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, mask, tap_record,
                                nullptr);
        // A fatal assertion leaves this function only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(tap_);
        source_ = CFMachPortCreateRunLoopSource(nullptr, tap_, 0);
        // Events are handed to the callback while the main loop runs, so a test has to run the
        // loop before it looks at tap_got.
        CFRunLoopAddSource(CFRunLoopGetMain(), source_, kCFRunLoopCommonModes);
        target_ = Strong<objc_object>(objc_alloc_init(listener()));
        item_ = NSStatusBar::systemStatusBar()->statusItemWithLength(NSVariableStatusItemLength);
        item_->setTitle("V1 · 0");
        menu_ = NSMenu::create();
        auto pause = NSMenuItem::initWithTitle("Pause tiling", sel("togglePause:"), "");
        auto quit = NSMenuItem::initWithTitle("Quit Vorlix Rirur (restores windows)", sel("quitRestoring:"), "");
        for (auto* i : {pause.get(), quit.get()}) {
            i->setTarget(target_.get());
            menu_->addItem(i);
        }
        item_->setMenu(menu_.get());
        auto* center = NSWorkspace::sharedWorkspace()->notificationCenter();
        // These come through the workspace's own centre, while the lock and unlock notices below
        // come through the distributed one; an observer at the wrong centre would hear nothing.
        for (auto name : {NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification,
                          NSWorkspaceScreensDidSleepNotification, NSWorkspaceSessionDidResignActiveNotification})
            center->addObserver(target_.get(), sel("systemEvent:"), name, nullptr);
        auto* dist = NSDistributedNotificationCenter::defaultCenter();
        for (const char* name : {"com.apple.screenIsLocked", "com.apple.screenIsUnlocked"})
            dist->addObserver(target_.get(), sel("systemEvent:"), name, nullptr);
    }
    // Runs the main loop until `done` holds (real time, whatever the clock;
    // pictures under the sanitizers on a loaded machine take seconds).
    template <class F>
    bool run_until(F done) {
        // Gives up after 4000 rounds of 5 ms, at least 20 s. A round runs the loop without waiting
        // in it, so the condition is looked at again soon after.
        for (int i = 0; i < 4000 && !done(); ++i) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
            // Sleeps in real time even under a manual clock, and does not move that clock; tests
            // advance it themselves.
            std::this_thread::sleep_for(5ms);
        }
        // Asks once more, so that what the last round brought still counts.
        return done();
    }

    fs::path dir;
    // These two references are owned by the fixture and given back in TearDown.
    CFMachPortRef tap_ = nullptr;
    CFRunLoopSourceRef source_ = nullptr;
    // Has to live as long as the menu items that point to it.
    Strong<objc_object> target_;
    Strong<NSStatusItem> item_;
    Strong<NSMenu> menu_;
};

TEST_F(PlatformScenario, KeysScrollsAndClicksReachTheTapAsAHandMakesThem) {
    ASSERT_NO_FATAL_FAILURE(program());
    ASSERT_TRUE(mac::scenario::play(R"({"steps": [
        {"at": 0, "key": "alt-2"},
        {"at": 0, "key": "ctrl-alt-left", "repeats": 2},
        {"at": 0, "key": "caps-alt-shift-1"},
        {"at": 0, "key": "h"},
        {"at": 0, "scroll": {"lines": -3, "with": "ctrl-alt"}},
        {"at": 0, "click": [300, 200]},
        {"at": 0, "click": [10, 20], "right": true}
    ]})"));
    // Waits for 16 events: 12 from the keys, one scroll, two for the left click and one for the
    // right.
    ASSERT_TRUE(run_until([] { return tap_got.size() >= 16; }));
    const CGEventType F = kCGEventFlagsChanged, K = kCGEventKeyDown;
    // A chord arrives as the modifiers going down, the key, and the modifiers going up. Two
    // repeats add two more key-downs marked as repeats, with the modifiers held throughout. The
    // plain h has no modifiers and so no flag changes around it.
    const std::vector<std::tuple<CGEventType, std::int64_t, std::int64_t, CGEventFlags>> want = {
        {F, 0, 0, 0x80000},  {K, 19, 0, 0x80000},  {F, 0, 0, 0},
        {F, 0, 0, 0xC0000},  {K, 123, 0, 0xC0000}, {K, 123, 1, 0xC0000}, {K, 123, 1, 0xC0000}, {F, 0, 0, 0},
        {F, 0, 0, 0xB0000},  {K, 18, 0, 0xB0000},  {F, 0, 0, 0x10000},  // caps lock stays on
        {K, 4, 0, 0},
    };
    // Stops the test before the loop below could index past the end.
    ASSERT_GE(tap_got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tap_got[i].type, std::get<0>(want[i]));
        EXPECT_EQ(tap_got[i].key, std::get<1>(want[i]));
        EXPECT_EQ(tap_got[i].repeat, std::get<2>(want[i]));
        EXPECT_EQ(tap_got[i].flags, std::get<3>(want[i]));
    }
    // The scroll carries its modifiers on the event itself, with no flag changes before or after
    // it, so it directly follows the last key.
    EXPECT_EQ(tap_got[12].type, kCGEventScrollWheel);
    EXPECT_EQ(tap_got[12].line, -3);
    EXPECT_EQ(tap_got[12].flags, 0xC0000u);
    EXPECT_EQ(tap_got[13].type, kCGEventLeftMouseDown);
    EXPECT_EQ(tap_got[14].type, kCGEventLeftMouseUp);
    EXPECT_EQ(tap_got[14].at.x, 300);
    EXPECT_EQ(tap_got[15].type, kCGEventRightMouseDown);
    EXPECT_FALSE(sim::pointer().x != 10 || sim::pointer().y != 20);
}

TEST_F(PlatformScenario, MenuRowsAreChosenByTitleAndTheSystemSleepsAndLocks) {
    ASSERT_NO_FATAL_FAILURE(program());
    // The steps share one time and are expected in the order they are written. "Quit" is enough to
    // choose the row "Quit Vorlix Rirur (restores windows)".
    ASSERT_TRUE(mac::scenario::play(R"({"steps": [
        {"at": 0, "menu": "Pause tiling"},
        {"at": 0, "sleep": true}, {"at": 0, "wake": true},
        {"at": 0, "screens": "sleep"}, {"at": 0, "session": "away"},
        {"at": 0, "lock": true}, {"at": 0, "unlock": true},
        {"at": 0, "menu": "Quit"}
    ]})"));
    ASSERT_TRUE(run_until([] { return heard.size() >= 8; }));
    // The menu rows bring their selector and full title, the system's steps just a notification
    // name, in one list, so the order across the two kinds is checked too.
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "togglePause: Pause tiling", NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification,
                         NSWorkspaceScreensDidSleepNotification, NSWorkspaceSessionDidResignActiveNotification,
                         "com.apple.screenIsLocked", "com.apple.screenIsUnlocked",
                         "quitRestoring: Quit Vorlix Rirur (restores windows)"}));
}

TEST_F(PlatformScenario, ADraggedWindowFollowsThePointer) {
    mac::clock::ManualClock manual;
    mac::clock::Use use(manual);
    ASSERT_NO_FATAL_FAILURE(program());
    // Four drags in turn: a move by the title bar, a resize by the corner, a bare drag between two
    // points with alt held, and one that keeps the button down until a later release step.
    ASSERT_TRUE(mac::scenario::play(R"({
        "start": [{"launch": {"name": "Notes"}},
                  {"open": {"app": "Notes", "title": "one", "frame": [100, 100, 400, 300]}}],
        "steps": [
            {"at": 1, "drag": {"title": "one", "by": [200, 50], "ms": 400, "steps": 4}},
            {"at": 2, "drag": {"title": "one", "by": [-100, -40], "resize": true}},
            {"at": 3, "drag": {"from": [5, 500], "to": [905, 500], "with": "alt"}},
            {"at": 5, "drag": {"title": "one", "by": [10, 10], "ms": 200, "steps": 2, "hold": true}},
            {"at": 5.5, "sleep": true},
            {"at": 6, "release": true}
        ]})"));
    // The start steps are done before play returns.
    const CGWindowID one = sim::order().at(0);
    // At 1.2 s two of the first drag's four moves, 100 ms and 50 pt apart, are done: 100 + 2 * 50
    // = 200.
    ASSERT_TRUE(manual.run_for(1200ms));
    EXPECT_EQ(sim::frame(one).origin.x, 200);  // halfway along
    // The title bar is pressed 80 right of and 12 below the window's corner, at (180, 112); half
    // of the way adds (100, 25).
    EXPECT_TRUE(sim::pointer().x == 180 + 100 && sim::pointer().y == 112 + 25);
    // Brings the time to 4.2 s, after the first three drags and before the fourth.
    ASSERT_TRUE(manual.run_for(3000ms));
    const CGRect f = sim::frame(one);
    // The first drag moved the window by (200, 50); the second took (100, 40) off its size and
    // left its origin. The third runs along y 500, below the window, and changes nothing.
    EXPECT_TRUE(f.origin.x == 300 && f.origin.y == 150 && f.size.width == 300 && f.size.height == 260);
    // The first drag makes 6 events. The next two make 10 each, a press, eight moves and a
    // release, as they give no number of steps.
    ASSERT_TRUE(run_until([] { return tap_got.size() >= 6 + 10 + 10; }));
    // Down, four moves, up for the first drag; the pointer is held all along.
    EXPECT_EQ(tap_got[0].type, kCGEventLeftMouseDown);
    EXPECT_TRUE(tap_got[0].at.x == 180 && tap_got[0].at.y == 112);
    EXPECT_EQ(tap_got[4].type, kCGEventLeftMouseDragged);
    EXPECT_EQ(tap_got[5].type, kCGEventLeftMouseUp);
    // The release is at the press plus the whole distance: 180 + 200 and 112 + 50.
    EXPECT_TRUE(tap_got[5].at.x == 380 && tap_got[5].at.y == 162);
    // The window begins at x 300 by now and is 400 wide; the corner is pressed 2 pt inside its
    // edge.
    EXPECT_EQ(tap_got[6].at.x, 300 + 400 - 2);  // the resize takes the lower right corner
    // The latest event belongs to the third drag, where the alt key is held.
    EXPECT_EQ(tap_got.back().flags, 0x80000u);
    EXPECT_FALSE(sim::tap_results().empty());
    // A hand that holds on keeps the button down past the drag, whatever the
    // system does meanwhile, and lets go where the pointer stopped.
    ASSERT_TRUE(manual.run_for(1500ms));
    // It is 5.7 s here: the drag ended at 5.2 and the system went to sleep at 5.5, yet the button
    // is still down until the release at 6.
    EXPECT_TRUE(CGEventSourceButtonState(kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft));
    // The held drag has added a press and two moves, and no release.
    ASSERT_TRUE(run_until([] { return tap_got.size() >= 26 + 3; }));
    EXPECT_EQ(tap_got.back().type, kCGEventLeftMouseDragged);
    ASSERT_TRUE(manual.run_for(500ms));
    EXPECT_FALSE(CGEventSourceButtonState(kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft));
    ASSERT_TRUE(run_until([] { return tap_got.size() >= 26 + 4; }));
    EXPECT_EQ(tap_got[29].type, kCGEventLeftMouseUp);
    // The release step names no point; it happens where the last move left the pointer.
    EXPECT_TRUE(tap_got[29].at.x == tap_got[28].at.x && tap_got[29].at.y == tap_got[28].at.y);
}

// A corner dragged past the opposite corner leaves a window of its minimum
// size, or of a point a side without one, never of a negative size.
TEST_F(PlatformScenario, ACornerDragStopsAtTheWindowsMinimum) {
    mac::clock::ManualClock manual;
    mac::clock::Use use(manual);
    ASSERT_NO_FATAL_FAILURE(program());
    // Both drags ask for 600 x 500 less than the 400 x 300 the windows have, which would make -200
    // x -200. One window states a minimum size and the other does not.
    ASSERT_TRUE(mac::scenario::play(R"({
        "start": [{"launch": {"name": "Notes"}},
                  {"open": {"app": "Notes", "title": "one", "frame": [100, 100, 400, 300], "min_size": [250, 120]}},
                  {"open": {"app": "Notes", "title": "two", "frame": [600, 100, 400, 300]}}],
        "steps": [
            {"at": 1, "drag": {"title": "one", "by": [-600, -500], "resize": true}},
            {"at": 2, "drag": {"title": "two", "by": [-600, -500], "resize": true}}
        ]})"));
    const auto order = sim::order();
    // The order runs from front to back, so the window opened last comes first.
    const CGWindowID two = order.at(0), one = order.at(1);
    ASSERT_TRUE(manual.run_for(3000ms));
    // The origins stay, because the lower right corner is the one that moves.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(one), CGRectMake(100, 100, 250, 120)));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(two), CGRectMake(600, 100, 1, 1)));
}

TEST_F(PlatformScenario, ScriptedMovesAndDragsStopAtTheMenuBar) {
    mac::clock::ManualClock manual;
    mac::clock::Use use(manual);
    ASSERT_NO_FATAL_FAILURE(program());
    ASSERT_TRUE(mac::scenario::play(R"({
        "start": [{"launch": {"name": "Notes"}},
                  {"open": {"app": "Notes", "title": "one", "frame": [100, 100, 400, 300]}},
                  {"open": {"app": "Notes", "title": "two", "frame": [600, 100, 400, 300]}}],
        "steps": [
            {"at": 1, "drag": {"title": "one", "by": [50, -200], "ms": 200, "steps": 4}},
            {"at": 2, "move": {"title": "two", "frame": [600, 5, 400, 300]}},
            {"at": 3, "move": {"title": "two", "frame": [200, 899, 400, 300]}}
        ]})"));
    const auto order = sim::order();
    const CGWindowID two = order.at(0), one = order.at(1);
    ASSERT_TRUE(manual.run_for(1500ms));
    // Going up by 200 would put the top at -100; it stops at 25, just under the menu bar, while
    // the 50 sideways are applied in full.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(one), CGRectMake(150, 25, 400, 300)));
    // The pointer is not held back with the window: 180 + 50 = 230 and 112 - 200 = -88.
    EXPECT_TRUE(sim::pointer().x == 230 && sim::pointer().y == -88) << "the pointer goes on";
    ASSERT_TRUE(manual.run_for(1000ms));
    // A scripted move is limited in the same way: the wanted y of 5 becomes 25.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(two), CGRectMake(600, 25, 400, 300)));
    ASSERT_TRUE(manual.run_for(1000ms));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(two), CGRectMake(200, 899, 400, 300))) << "a strip at the bottom is no title bar above";
}

// The pointer stays on the displays: a window is pressed where it shows. A
// parked window offers the sliver of its title bar at the display's edge, but
// no corner to resize it by; one wholly off the displays offers nothing.
TEST_F(PlatformScenario, ADragPressesTheWindowWhereItShows) {
    mac::clock::ManualClock manual;
    mac::clock::Use use(manual);
    ASSERT_NO_FATAL_FAILURE(program());
    // The frames below are built from the display's width, so the sliver shows exactly 1 pt at the
    // right edge and the other window starts 50 pt beyond it.
    const double right = sim::displays().at(0).frame.size.width;
    const auto at = [](double x) { return std::to_string(x); };
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(mac::scenario::play(R"({
        "start": [{"launch": {"name": "Notes"}},
                  {"open": {"app": "Notes", "title": "sliver", "frame": [)" + at(right - 1) + R"(, 25, 400, 300]}},
                  {"open": {"app": "Notes", "title": "off", "frame": [)" + at(right + 50) + R"(, 25, 400, 300]}}],
        "steps": [
            {"at": 1, "drag": {"title": "sliver", "by": [-100, -40], "resize": true}},
            {"at": 2, "drag": {"title": "off", "by": [-300, 50]}},
            {"at": 3, "drag": {"title": "sliver", "by": [-300, 50], "ms": 200, "steps": 4}}
        ]})"));
    const auto order = sim::order();
    const CGWindowID off = order.at(0), sliver = order.at(1);
    // By 2.5 s both refused drags have had their time, and the scenario goes on to its third step
    // regardless.
    ASSERT_TRUE(manual.run_for(2500ms));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(sliver), CGRectMake(right - 1, 25, 400, 300))) << "no corner to press";
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(off), CGRectMake(right + 50, 25, 400, 300)));
    ASSERT_TRUE(manual.run_for(1000ms));
    // The one visible point of the title bar is enough to move it: right - 1 - 300 = right - 301,
    // and 25 + 50 = 75.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(sliver), CGRectMake(right - 301, 75, 400, 300)));
    // Ends the capture started before the play; the refusals are reported on the error stream and
    // do not fail the play itself.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("step 1: the lower right corner of sliver lies on no display: no hand can press it"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("step 2: no part of the title bar of off shows on a display: no hand can press it"),
              std::string::npos)
        << said;
}

// A launch of an application already running (as on a desktop an earlier run
// left) finds it: the quit that follows leaves no other of that name to open in.
TEST_F(PlatformScenario, ALaunchOfARunningApplicationStartsNoSecond) {
    mac::clock::ManualClock manual;
    mac::clock::Use use(manual);
    ASSERT_NO_FATAL_FAILURE(program());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(mac::scenario::play(R"({
        "start": [{"launch": {"name": "Notes"}},
                  {"open": {"app": "Notes", "title": "Notes 1", "frame": [100, 100, 400, 300]}}],
        "steps": [
            {"at": 0.5, "launch": {"name": "Notes"}},
            {"at": 1, "quit": "Notes"},
            {"at": 2, "open": {"app": "Notes", "title": "Notes 2", "frame": [100, 100, 400, 300]}}
        ]})"));
    // Runs past the last step at 2 s. Had the second launch made another Notes, it would have
    // survived the quit and opened the window.
    ASSERT_TRUE(manual.run_for(2500ms));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sim::order().empty()) << "Notes' windows went with it, and no Notes is left to open one";
    EXPECT_NE(said.find("step 3: no application Notes"), std::string::npos) << said;
}

TEST_F(PlatformScenario, StartStepsThatNameNothingRefuseTheScenario) {
    std::string error;
    EXPECT_FALSE(mac::scenario::play(R"({"start": [{"open": {"app": "Nobody", "frame": [0, 0, 1, 1]}}],
                                         "steps": []})", &error));
    // A start step that cannot work is found before anything is played: play returns false and the
    // message gives the step's number and the cause.
    EXPECT_EQ(error, "start step 1: \"open\" names the application Nobody, which nothing launches before it");
    // A negative delay for the pictures is refused as well.
    EXPECT_FALSE(mac::scenario::play(R"({"steps": [], "picture_after": -1})", &error));
}

TEST_F(PlatformScenario, APictureFollowsEveryStepAndAMenuIsShownOpen) {
    // The folder is named before play is called, so that the play writes its pictures there.
    setenv("VORLIX_RIRUR_PICTURES", dir.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(program());
    // Expectations take no pictures and leave the numbers to the other steps.
    ASSERT_TRUE(mac::scenario::play(R"({"picture_after": 0.05, "steps": [
        {"at": 0, "launch": {"name": "Notes"}},
        {"at": 0, "expect": {"window": "Notes 1", "absent": true}},
        {"at": 0, "open": {"app": "Notes", "title": "Notes 1", "frame": [100, 100, 400, 300]}},
        {"at": 0.05, "expect": {"window": "Notes 1", "frame": [100, 100, 400, 300]}, "within_ms": 2000},
        {"at": 0.1, "key": "alt-/"},
        {"at": 0.2, "menu": "Pause"}
    ]})"));
    // The choice of the row and the writing of its picture are separate happenings, so both are
    // waited for. No manual clock is used here, so the delays pass in real time.
    ASSERT_TRUE(run_until([&] { return heard.size() == 1 && fs::exists(dir / "04-menu-pause.png"); }));
    // Called before the files are read, so that the play's output is complete.
    mac::scenario::finish();
    // A picture's name is its number, the step's kind and its subject in a form fit for files:
    // "Notes 1" becomes notes-1 and "alt-/" becomes alt-slash. The size check tells a real image
    // from an empty file.
    for (const char* name : {"01-launch-notes.png", "02-open-notes-1.png", "03-key-alt-slash.png"})
        EXPECT_GT(fs::file_size(dir / name), 1000u) << name;
    std::ifstream in(dir / "steps.txt");
    std::stringstream index;
    index << in.rdbuf();
    // A row of the index holds the picture's name, the step's time and the step itself.
    EXPECT_NE(index.str().find("02-open-notes-1.png      0.00 s  {\"at\":0,\"open\":"), std::string::npos)
        << index.str();
    EXPECT_NE(index.str().find("04-menu-pause.png"), std::string::npos);
    EXPECT_EQ(index.str().find("expect"), std::string::npos);
    // The menu step has one picture, the one with the menu open, and no second one after the
    // choice.
    EXPECT_FALSE(fs::exists(dir / "05-menu-pause.png"));
    EXPECT_EQ(mac::scenario::outcome().summary, "expectations: 2 met, 0 failed");
    std::ifstream report(dir / "expectations.txt");
    std::string line;
    std::getline(report, line);
    EXPECT_EQ(line, "expectations: 2 met, 0 failed") << "the report lies beside the pictures";
    // A window opened between the first two pictures.
    auto bytes = [&](const char* name) {
        std::ifstream f(dir / name, std::ios::binary);
        std::stringstream b;
        b << f.rdbuf();
        return b.str();
    };
    // The same bytes would mean that the second picture was taken before the window was there.
    EXPECT_NE(bytes("01-launch-notes.png"), bytes("02-open-notes-1.png"));
}

TEST_F(PlatformScenario, APlayStoppedBeforeItsPictureLeavesItToNoOtherPlay) {
    mac::clock::ManualClock manual;
    mac::clock::Use use(manual);
    setenv("VORLIX_RIRUR_PICTURES", dir.c_str(), 1);
    // The launch happens at 0 but its picture is due at 30 s, and the wait at 60 s keeps the play
    // from ending before that.
    ASSERT_TRUE(mac::scenario::play(R"({"picture_after": 30, "steps": [
        {"at": 0, "launch": {"name": "Notes"}}, {"at": 60, "wait": true}]})"));
    ASSERT_TRUE(manual.run_for(100ms));  // the launch's picture waits for its time
    // Starting another play ends the one under way, so the picture still owed by the launch must
    // be dropped with it.
    ASSERT_TRUE(mac::scenario::play(R"({"picture_after": 0.05, "steps": [{"at": 0, "wait": true}]})"));
    ASSERT_TRUE(manual.run_for(1s));
    mac::scenario::finish();
    std::ifstream in(dir / "steps.txt");
    std::stringstream read;
    read << in.rdbuf();
    const std::string index = read.str();
    // The numbers begin again at 01 for the new play, and its row is the first in the index.
    EXPECT_TRUE(index.starts_with("01-wait-true.png")) << index;
    // One line means one picture; a leftover from the first play would add a second.
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 1) << index;
    EXPECT_FALSE(fs::exists(dir / "01-launch-notes.png"));
}

// The expectation steps' timing, on the manual clock: each waits up to its
// time, the steps after it wait for it, and what never came is reported.
class PlatformExpectations : public platform_test::UiDesktop {
protected:
    void SetUp() override {
        UiDesktop::SetUp();
        dir = fs::temp_directory_path() / ("expectations-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Copied into a string at once, because the setenv that follows may overwrite what getenv
        // pointed to. If the variable was not set, tmp_was stays empty and TearDown removes the
        // variable instead.
        if (const char* was = getenv("VORLIX_RIRUR_TMP")) tmp_was = std::string(was);
        // The program's log is looked for in this folder and the report is written to it, so both
        // stay with the test.
        setenv("VORLIX_RIRUR_TMP", dir.c_str(), 1);
    }
    void TearDown() override {
        // Stopped while the folder and the variable are still in place.
        mac::scenario::stop();
        if (tmp_was)
            setenv("VORLIX_RIRUR_TMP", tmp_was->c_str(), 1);
        else
            unsetenv("VORLIX_RIRUR_TMP");
        fs::remove_all(dir);
        UiDesktop::TearDown();
    }
    // The stream is a temporary that closes at the end of the statement, so the line is in the
    // file before the clock moves on.
    void log(const std::string& line) { std::ofstream(dir / "rirur.log", std::ios::app) << line << "\n"; }
    // Gives an empty text if no report has been written.
    std::string report() {
        std::ifstream in(dir / "expectations.txt");
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    }

    // The clock is declared before its use, so it is made first and destroyed last. As members
    // they are in force from before SetUp until after TearDown.
    mac::clock::ManualClock manual;
    mac::clock::Use use{manual};
    fs::path dir;
    std::optional<std::string> tmp_was;  // the tests' own folder
};

TEST_F(PlatformExpectations, AnExpectationWaitsItsTimeAndTheStepsAfterItWaitForIt) {
    std::string error;
    // The first two expectations share the time 0.5 and wait side by side, one for up to 1000 ms
    // and the other for 300. The move at 0.6 is held up until both are settled. The one at 100 s
    // is not reached before the scenario ends.
    ASSERT_TRUE(mac::scenario::play(R"({
        "start": [{"launch": {"name": "Notes"}},
                  {"open": {"app": "Notes", "title": "one", "frame": [0, 0, 400, 300]}}],
        "steps": [
            {"at": 0.5, "expect": {"window": "one", "frame": [100, 100, 400, 300]}, "within_ms": 1000,
             "label": "moved"},
            {"at": 0.5, "expect": {"window": "one", "absent": true}, "within_ms": 300, "label": "never"},
            {"at": 0.6, "move": {"title": "one", "frame": [500, 100, 400, 300]}},
            {"at": 0.7, "expect": {"window": "one", "frame": [500, 100, 400, 300]}},
            {"at": 100, "expect": {"sound": true}, "label": "late"}
        ],
        "end": [{"expect": {"window": "one", "display": 1}},
                {"expect": {"window": "one", "frame": [0, 0, 1, 1]}}]
    })", &error)) << error;
    const CGWindowID one = sim::order().at(0);
    ASSERT_TRUE(manual.run_for(800ms));
    EXPECT_EQ(sim::frame(one).origin.x, 0) << "the move waits for the expectation before it";
    // Puts the window where "moved" wants it, at 0.8 s and so before its limit of 1.5 s. "never"
    // has used up its 300 ms by then.
    sim::move(one, CGRectMake(100, 100, 400, 300));
    ASSERT_TRUE(manual.run_for(20ms));
    EXPECT_EQ(sim::frame(one).origin.x, 500) << "played as soon as the expectation held";
    ASSERT_TRUE(manual.run_for(100ms));
    // Ends the play with step 5 still to come, which makes that one a failure, and brings the end
    // checks into the count.
    mac::scenario::finish();

    const auto o = mac::scenario::outcome();
    // Met are "moved", the frame at 0.7 and the display check at the end. The last failure had no
    // label, so one was made from what it checks.
    EXPECT_EQ(o.summary,
              "expectations: 3 met, 3 failed (not known: never, late, end-window-one-frame)");
    EXPECT_FALSE(o.passed);
    // Stops the test here, as the lines below index three failures.
    ASSERT_EQ(o.failures.size(), 3u);
    EXPECT_EQ(o.failures[0],
              "expect failed at step 2 (t=0.50 s) never: expected window \"one\" absent; seen it is at [0, 0, 400, "
              "300] on display 1 (Built-in Retina Display)")
        << "as seen when its 300 ms were up";
    EXPECT_TRUE(o.failures[1].starts_with("expect failed at step 5 (t=100.00 s) late: expected the flow sound "
                                          "played; seen not checked: the scenario ended at t="))
        << o.failures[1];
    EXPECT_EQ(o.failures[2],
              "expect failed at end check 2 end-window-one-frame: expected window \"one\" at [0, 0, 1, 1]; seen "
              "[500, 100, 400, 300] on display 1 (Built-in Retina Display)");
    const std::string written = report();
    for (const auto& line : o.failures) EXPECT_NE(written.find(line + "\n"), std::string::npos) << line;
    // The summary is the report's last line, after the failures.
    EXPECT_TRUE(written.ends_with(o.summary + "\n")) << written;
}

TEST_F(PlatformExpectations, TheLogAndTheSoundCountFromThePreviousTimeOfExpectations) {
    std::string error;
    ASSERT_TRUE(mac::scenario::play(R"({"steps": [
        {"at": 0.5, "expect": {"log": "alpha"}},
        {"at": 0.5, "expect": {"log": "alpha"}, "label": "again"},
        {"at": 1.0, "expect": {"log": "alpha", "absent": true}},
        {"at": 1.0, "expect": {"log": "beta"}}
    ]})", &error)) << error;
    // Written before time starts, so it falls in the stretch that the expectations at 0.5 look at.
    log("1.0 alpha");
    ASSERT_TRUE(manual.run_for(500ms));
    // Written after 0.5, so for the expectations at 1.0 the log starts here: beta is found and the
    // earlier alpha no longer counts. The two at 0.5 share a stretch, so one finding alpha does
    // not use it up for the other.
    log("2.0 beta");
    ASSERT_TRUE(manual.run_for(500ms));
    mac::scenario::finish();
    EXPECT_EQ(mac::scenario::outcome().summary, "expectations: 4 met, 0 failed");
}

TEST_F(PlatformExpectations, KnownFaultsBesideTheScenarioAreWeighedAndKeptHonest) {
    // A line holds a scenario file, a label and a reason that runs to the end of the line. The
    // four lines stand for a fault that still fails, one that no longer does, a label that the
    // scenario lacks, and an entry for another scenario.
    std::ofstream(dir / "known-faults.txt") << "# scenario label reason\n"
                                            << "s.json fails-known the row skips its slot\n"
                                            << "s.json met-known mended already\n"
                                            << "s.json gone no such expectation\n"
                                            << "other.json fails-known another scenario's\n";
    std::ofstream(dir / "s.json") << R"({"steps": [
        {"at": 0, "expect": {"window": "Nobody"}, "label": "fails-known"},
        {"at": 0, "expect": {"window": "Nobody", "absent": true}, "label": "met-known"},
        {"at": 0, "expect": {"window": "Nobody 2"}, "label": "new-fault"}
    ]})";
    std::string error;
    // The list is found beside the scenario file, so the scenario has to be played from a file and
    // not from text.
    ASSERT_TRUE(mac::scenario::play_file((dir / "s.json").string(), &error)) << error;
    ASSERT_TRUE(manual.run_for(10ms));
    mac::scenario::finish();
    const auto o = mac::scenario::outcome();
    EXPECT_EQ(o.summary,
              "expectations: 1 met, 2 failed (known: fails-known; not known: new-fault); met though listed as known "
              "faults: met-known; listed as known faults but not in the scenario: gone");
    // The listed fault alone would be excused; the new one, the one now met and the entry without
    // an expectation are what the summary complains of.
    EXPECT_FALSE(o.passed);
    ASSERT_EQ(o.failures.size(), 2u);
    // The reason comes from this scenario's line, not from the line for other.json with the same
    // label.
    EXPECT_TRUE(o.failures[0].ends_with(" [known fault: the row skips its slot]")) << o.failures[0];

    // A line without a reason stops the play before it starts, with the number of the line in the
    // message.
    std::ofstream(dir / "known-faults.txt") << "s.json fails-known\n";
    EXPECT_FALSE(mac::scenario::play_file((dir / "s.json").string(), &error));
    EXPECT_EQ(error, "known-faults.txt line 1: not \"<scenario file> <label> <reason>\"");

    // A summary passes if its failures are all listed as known. One unknown failure among known
    // ones, or a listed fault that was met, makes it fail, and so does an empty line.
    for (const auto& [line, passes] : std::vector<std::pair<std::string, bool>>{
             {"expectations: 41 met, 0 failed", true},
             {"expectations: 41 met, 2 failed (known: a, b-2)", true},
             {"expectations: 41 met, 2 failed (known: a; not known: b)", false},
             {"expectations: 41 met, 2 failed (not known: a, b)", false},
             {"expectations: 41 met, 0 failed; met though listed as known faults: a", false},
             {"", false},
         })
        EXPECT_EQ(mac::scenario::summary_passes(line), passes) << line;
}

// The settled point as the driver waits for it, with a program that answers
// as the test says.
struct PlatformSettled : PlatformExpectations {
    void SetUp() override {
        PlatformExpectations::SetUp();
        // Stands in for the program's answer to whether it has settled. It notes whom the driver
        // excuses and whether it asks for the engine alone, then gives back answer as it is at
        // that moment, so a test can change it between plays.
        mac::scenario::set_settler([this](mac::clock::Instant, const std::set<pid_t>& excused, bool engine_only) {
            asked.push_back(excused);
            engine_only_asked.push_back(engine_only);
            return answer;
        });
    }
    void TearDown() override {
        // The function holds a pointer to this fixture, so it is taken out before the fixture
        // goes.
        mac::scenario::set_settler({});
        PlatformExpectations::TearDown();
    }

    // One entry for each question, so the size also tells how often the driver asked.
    std::vector<std::set<pid_t>> asked;
    std::vector<bool> engine_only_asked;
    // Its parts are whether the program has settled, whether it is quitting, and what still had
    // work if it has not settled.
    mac::scenario::Settled answer{true, false, {}};
};

TEST_F(PlatformSettled, ASettledExpectationWaitsForTheDesktopsChangesAndTheProgramWithoutAHungApplication) {
    std::string error;
    // The scenario asks for the settled point throughout, and the last step opts out for itself.
    // Mail is hung on purpose, since waiting for an application that does not answer would hold up
    // the point.
    ASSERT_TRUE(mac::scenario::play(R"({
        "settled": true,
        "start": [{"launch": {"name": "Notes"}}, {"launch": {"name": "Mail"}},
                  {"open": {"app": "Notes", "title": "one", "frame": [0, 0, 400, 300]}}],
        "steps": [
            {"at": 0.1, "hang": "Mail"},
            {"at": 0.2, "expect": {"window": "one", "frame": [100, 100, 400, 300]}, "label": "landed"},
            {"at": 0.3, "expect": {"window": "one", "frame": [100, 100, 400, 300]}, "settled": false}
        ]})", &error)) << error;
    const CGWindowID one = sim::order().at(0);
    // The application moves its window itself, a while after the expectation's time.
    sim::schedule_frame(one, 900ms, CGRectMake(100, 100, 400, 300));
    // Covers the window's own move at 0.9 s. "landed" was due at 0.2 and is met because a change
    // still pending on the desktop holds its judgement back.
    ASSERT_TRUE(manual.run_for(2s));
    mac::scenario::finish();
    EXPECT_EQ(mac::scenario::outcome().summary, "expectations: 2 met, 0 failed");
    ASSERT_EQ(asked.size(), 1u) << "once: the second expectation does not wait";
    EXPECT_EQ(asked[0].size(), 1u) << "the hung application is excused";
    // With one process excused and that one not the owner of the window, it can only be Mail.
    EXPECT_FALSE(asked[0].contains(sim::window(one).pid));
}

// "engine" asks the program for its engine's part alone, unless an
// expectation of the same time asks for the whole point.
TEST_F(PlatformSettled, AnEngineExpectationAsksForTheEnginesPartAlone) {
    std::string error;
    // Two times, three expectations. At 0.2 one asks for the engine alone and one for the whole.
    ASSERT_TRUE(mac::scenario::play(R"({"steps": [
        {"at": 0.1, "expect": {"sound": false}, "settled": "engine"},
        {"at": 0.2, "expect": {"sound": false}, "settled": "engine"},
        {"at": 0.2, "expect": {"sound": false}, "settled": true, "label": "whole"}
    ]})", &error)) << error;
    ASSERT_TRUE(manual.run_for(500ms));
    mac::scenario::finish();
    EXPECT_EQ(mac::scenario::outcome().summary, "expectations: 3 met, 0 failed");
    // One question per time: the first for the engine alone, the second for the whole point,
    // because the wider wish wins. The two expectations at 0.2 share that answer.
    EXPECT_EQ(engine_only_asked, (std::vector<bool>{true, false}));
}

TEST_F(PlatformSettled, APointNotReachedFailsItsExpectationsSayingWhatHadWork) {
    // The answer comes at once, so 200 ms of manual time are enough although the message speaks of
    // 60 s.
    answer = {false, false, "the writer of pid 7 (Mail) has a batch in flight"};
    std::string error;
    ASSERT_TRUE(mac::scenario::play(R"({"steps": [
        {"at": 0.1, "expect": {"sound": false}, "settled": true, "label": "quiet"},
        {"at": 0.1, "expect": {"sound": false}, "label": "beside"}
    ]})", &error)) << error;
    ASSERT_TRUE(manual.run_for(200ms));
    mac::scenario::finish();
    const auto o = mac::scenario::outcome();
    // "beside" has the same time and the same check but does not ask for the settled point, so it
    // is judged as usual and met. "quiet" fails for the point alone, as no sound was played.
    EXPECT_EQ(o.summary, "expectations: 1 met, 1 failed (not known: quiet)");
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0],
              "expect failed at step 1 (t=0.10 s) quiet: expected no flow sound; seen the program had not settled "
              "after 60 s: the writer of pid 7 (Mail) has a batch in flight");

    // While the program quits, the point is there at once.
    answer = {true, true, {}};
    // Emptied so that the count below belongs to the second play.
    asked.clear();
    ASSERT_TRUE(mac::scenario::play(R"({"settled": true, "steps": [{"at": 0.1, "expect": {"sound": false}}]})",
                                    &error))
        << error;
    ASSERT_TRUE(manual.run_for(200ms));
    mac::scenario::finish();
    EXPECT_EQ(mac::scenario::outcome().summary, "expectations: 1 met, 0 failed");
    EXPECT_EQ(asked.size(), 1u);
}

// A program that quits lays nothing out any more: "given" is not judged at a
// point its quit made, the other expectations of that time are.
TEST_F(PlatformSettled, AtAPointTheQuitMadeGivenIsNotJudged) {
    // Settled and quitting at once: the point is reached, but because the program is leaving.
    answer = {true, true, {}};
    std::string error;
    ASSERT_TRUE(mac::scenario::play(R"({"settled": true, "steps": [
        {"at": 0.1, "expect": {"given": true}, "label": "laid-out"},
        {"at": 0.1, "expect": {"sound": false}, "label": "quiet"}
    ]})", &error)) << error;
    ASSERT_TRUE(manual.run_for(200ms));
    mac::scenario::finish();
    const auto o = mac::scenario::outcome();
    // The check on the sound does not depend on a layout, so it is still judged and met at the
    // same point.
    EXPECT_EQ(o.summary, "expectations: 1 met, 1 failed (not known: laid-out)");
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_TRUE(o.failures[0].ends_with("laid-out: expected every window the program manages on a shown workspace at "
                                        "the frame it last gave it, no two tiled ones overlapping; seen not checked: "
                                        "the program was quitting"))
        << o.failures[0];

    // Settled without quitting: the same expectation is now judged. With no window open there is
    // none in the wrong place, and it is met.
    answer = {true, false, {}};
    ASSERT_TRUE(mac::scenario::play(R"({"settled": true, "steps": [{"at": 0.1, "expect": {"given": true}}]})", &error))
        << error;
    ASSERT_TRUE(manual.run_for(200ms));
    mac::scenario::finish();
    EXPECT_EQ(mac::scenario::outcome().summary, "expectations: 1 met, 0 failed") << "judged while the program runs";
}

}  // namespace
