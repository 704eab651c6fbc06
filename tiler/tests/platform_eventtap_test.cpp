/*
 * Drives a simulated macOS desktop through the CoreGraphics event tap calls and checks what a tap
 * callback sees, what its answer does to the event, and how display changes are reported. The
 * fixture puts tap_cb on the main run loop; events made with mac::sim reach it and are appended to
 * the file-level `got`, which the tests read by index. Flags beside it decide whether keys or
 * clicks are swallowed and whether a key takes time. SetUp clears this shared state, and install()
 * must succeed before a test sends events it expects to see.
 */
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/eventtap.hpp"
#include "platform_ui_util.hpp"

namespace {

using namespace std::chrono_literals;

// One bit per CGEventType. The two masks differ by 0x00400000, which is 1 << 22, the bit of
// kCGEventScrollWheel.
constexpr CGEventMask kTapMask = 0x0240140E;
constexpr CGEventMask kTapMaskNoScroll = 0x0200140E;

// One callback call. For a notice that the tap was disabled, just `type` is filled in and the rest
// stays zero.
struct Got {
    CGEventType type;
    std::int64_t key = 0, repeat = 0, point = 0, line = 0;
    CGEventFlags flags = 0;
    CGPoint at{};
};
std::vector<Got> got;
bool swallow_keys = false;
bool swallow_clicks = false;
mac::clock::ManualClock* slow_clock = nullptr;  // when set, a key takes 2 s on it
// At file level because tap_cb needs it to enable the tap again; the fixture creates and releases
// it.
CFMachPortRef the_tap = nullptr;

// Returning nullptr swallows the event and returning `event` lets it pass. The event is recorded
// before that choice, so swallowed ones show up in `got` too.
CGEventRef tap_cb(CGEventTapProxy, CGEventType type, CGEventRef event, void*) {
    Got g{type};
    // These two types are notices from the system and no input, so their fields are not read. A
    // disabled tap stays off until it is enabled again, hence the call before returning.
    if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
        CGEventTapEnable(the_tap, true);
        got.push_back(g);
        return event;
    }
    g.key = CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode);
    g.repeat = CGEventGetIntegerValueField(event, kCGKeyboardEventAutorepeat);
    g.point = CGEventGetIntegerValueField(event, kCGScrollWheelEventPointDeltaAxis1);
    g.line = CGEventGetIntegerValueField(event, kCGScrollWheelEventDeltaAxis1);
    g.flags = CGEventGetFlags(event);
    g.at = CGEventGetLocation(event);
    got.push_back(g);
    // The time passes on the manual clock, so the callback looks slow without the test waiting.
    if (type == kCGEventKeyDown && slow_clock) slow_clock->advance(2s);
    // Both halves of a left click share one fate. A right button press falls through to the last
    // line and passes.
    if (type == kCGEventLeftMouseDown || type == kCGEventLeftMouseUp) return swallow_clicks ? nullptr : event;
    return type == kCGEventKeyDown && swallow_keys ? nullptr : event;
}

class PlatformEventTap : public platform_test::UiDesktop {
protected:
    void SetUp() override {
        UiDesktop::SetUp();
        got.clear();
        swallow_keys = false;
        swallow_clicks = false;
        slow_clock = nullptr;
    }
    void TearDown() override {
        if (source_) {
            CFRunLoopRemoveSource(CFRunLoopGetMain(), source_, kCFRunLoopCommonModes);
            CFRelease(source_);
        }
        if (the_tap) CFRelease(the_tap);
        the_tap = nullptr;
        UiDesktop::TearDown();
    }
    // As the shell installs it: the full mask, then without scroll.
    bool install() {
        // Returns false when both masks are refused or when no run loop source can be made. In the
        // second case the tap already exists and TearDown releases it.
        the_tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, kTapMask,
                                   tap_cb, nullptr);
        if (!the_tap)
            the_tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                       kTapMaskNoScroll, tap_cb, nullptr);
        if (!the_tap) return false;
        // A tap is a Mach port: its callback runs when the run loop holding this source takes a
        // turn.
        source_ = CFMachPortCreateRunLoopSource(nullptr, the_tap, 0);
        if (!source_) return false;
        CFRunLoopAddSource(CFRunLoopGetMain(), source_, kCFRunLoopCommonModes);
        CGEventTapEnable(the_tap, true);
        return true;
    }
    CFRunLoopSourceRef source_ = nullptr;
};

}  // namespace

TEST_F(PlatformEventTap, TheCallbackSeesEachEventWithItsFieldsAndDecidesItsFate) {
    ASSERT_TRUE(install());
    EXPECT_EQ(mac::sim::tap_mask(), kTapMask);
    swallow_keys = true;
    // The flags add up to 0x80000 for option plus 0x10000 for caps lock, the 0x90000 expected
    // below. The last argument marks the key as a repeat.
    mac::sim::key_down(4, kCGEventFlagMaskAlternate | kCGEventFlagMaskAlphaShift, true);
    mac::sim::flags_changed(kCGEventFlagMaskShift);
    mac::sim::scroll(0, -3, kCGEventFlagMaskControl | kCGEventFlagMaskAlternate);
    // Yields a press at the first point and a release at the second, so it adds two entries:
    // got[3] at x 10 and got[4] at y 220.
    mac::sim::drag(CGPointMake(10, 20), CGPointMake(110, 220));
    mac::sim::mouse(kCGEventRightMouseDown, CGPointMake(5, 6));
    ASSERT_EQ(got.size(), 6u);  // dragged moves are not in the mask
    EXPECT_EQ(got[0].type, kCGEventKeyDown);
    EXPECT_EQ(got[0].key, 4);
    EXPECT_EQ(got[0].repeat, 1);
    EXPECT_EQ(got[0].flags, 0x90000u);
    EXPECT_EQ(got[1].type, kCGEventFlagsChanged);
    EXPECT_EQ(got[2].line, -3);
    EXPECT_EQ(got[2].point, 0);
    EXPECT_EQ(got[3].type, kCGEventLeftMouseDown);
    EXPECT_EQ(got[3].at.x, 10);
    EXPECT_EQ(got[4].type, kCGEventLeftMouseUp);
    EXPECT_EQ(got[4].at.y, 220);
    EXPECT_EQ(got[5].type, kCGEventRightMouseDown);
    EXPECT_FALSE(CGEventSourceButtonState(kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft));
    const auto results = mac::sim::tap_results();
    ASSERT_EQ(results.size(), 6u);
    // The key was swallowed by swallow_keys; the five events after it were seen and passed.
    EXPECT_FALSE(results[0].passed);
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_TRUE(results[i].passed && results[i].seen) << i;
}

// A click that the tap lets pass reaches what is under it, as on a Mac: a
// window of an application comes to the front focused, with its application;
// the menu bar takes it for no window, and a drag is no click.
TEST_F(PlatformEventTap, AClickThatPassesFocusesTheWindowUnderIt) {
    ASSERT_TRUE(install());
    mac::sim::system_windows();
    const pid_t notes = mac::sim::add_app("Notes"), mail = mac::sim::add_app("Mail");
    // The windows share x from 400 to 700. At x 100 just the back one is hit, at x 500 the front
    // one, and y 10 lies above both, in the menu bar.
    const CGWindowID back = mac::sim::add_window({.pid = notes, .frame = CGRectMake(0, 25, 700, 500)});
    const CGWindowID front = mac::sim::add_window({.pid = mail, .frame = CGRectMake(400, 25, 700, 500)});
    const auto click = [](CGPoint p) {
        mac::sim::mouse(kCGEventLeftMouseDown, p);
        mac::sim::mouse(kCGEventLeftMouseUp, p);
    };
    const struct {
        const char* name;
        std::function<void()> hand;
        bool swallowed;
        pid_t app;  // in front after it
        CGWindowID window;
    } cases[] = {
        {"a click on the part that shows", [&] { click(CGPointMake(100, 300)); }, false, notes, back},
        {"swallowed by the tap", [&] { click(CGPointMake(100, 300)); }, true, mail, front},
        {"a drag from it", [] { mac::sim::drag(CGPointMake(100, 300), CGPointMake(200, 300)); }, false, mail, front},
        {"the menu bar over it", [&] { click(CGPointMake(100, 10)); }, false, mail, front},
        {"where they overlap", [&] { click(CGPointMake(500, 300)); }, false, mail, front},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with Mail in front, so a result of Notes can come from that case's
        // click alone.
        mac::sim::focus(mail, front);
        swallow_clicks = c.swallowed;
        c.hand();
        EXPECT_EQ(mac::sim::frontmost(), c.app);
        EXPECT_EQ(mac::sim::focused_window(c.app), c.window);
    }
}

TEST_F(PlatformEventTap, RefusalsFollowTheMaskTheTrustAndTheSource) {
    // With the full mask refused, install() succeeds on its second attempt, and the scroll sent
    // below never reaches the callback.
    mac::sim::refuse_tap(mac::sim::TapRefusal::Scroll);
    ASSERT_TRUE(install());
    EXPECT_EQ(mac::sim::tap_mask(), kTapMaskNoScroll);
    mac::sim::scroll(12, 1);
    EXPECT_TRUE(got.empty());
    // Ends the first installation by hand, so that the refusals below start with no tap and an
    // empty `got`.
    TearDown();
    SetUp();

    mac::sim::refuse_tap(mac::sim::TapRefusal::All);
    EXPECT_FALSE(install());
    mac::sim::refuse_tap(mac::sim::TapRefusal::None);
    mac::sim::set_trusted(false);
    EXPECT_FALSE(install());
    mac::sim::set_trusted(true);
    // Here the tap itself is created and the step after it fails, the last of install()'s ways to
    // return false.
    mac::sim::fail_tap_source(true);
    EXPECT_FALSE(install());
}

TEST_F(PlatformEventTap, ASlowCallbackOrTheUserDisablesTheTapWhichSaysSo) {
    // The clock is declared before `use`, so it outlives the object that refers to it.
    mac::clock::ManualClock c;
    mac::clock::Use use(c);
    ASSERT_TRUE(install());
    slow_clock = &c;
    mac::sim::key_down(49);
    slow_clock = nullptr;
    // The key and then the timeout notice, which tap_cb answers by enabling the tap. That is why
    // key 50 below is seen again.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].type, kCGEventTapDisabledByTimeout);  // the callback enables it again
    mac::sim::key_down(50);
    mac::sim::disable_tap_by_user_input();
    EXPECT_FALSE(mac::sim::tap_enabled() && got.back().type != kCGEventTapDisabledByUserInput);
    // In order: key 49, the timeout, key 50, the notice of the user's input.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].type, kCGEventTapDisabledByUserInput);
    EXPECT_EQ(mac::sim::tap_results()[0].took, 2s);

    // Switched off by the program itself, the tap gets no notice, and the key passes on without
    // the callback seeing it.
    CGEventTapEnable(the_tap, false);
    mac::sim::key_down(51);
    EXPECT_EQ(got.size(), 4u);
    EXPECT_FALSE(mac::sim::tap_results().back().seen);
    EXPECT_TRUE(mac::sim::tap_results().back().passed);
}

TEST_F(PlatformEventTap, EventsFromAnotherThreadWaitForTheMainLoop) {
    ASSERT_TRUE(install());
    std::thread([] { mac::sim::key_down(11); }).join();
    EXPECT_TRUE(got.empty());
    // The deadline is now, so this asks whether anything is still queued without waiting for it.
    EXPECT_FALSE(mac::sim::wait_delivered(mac::clock::now())) << "queued for the main loop";
    // Zero seconds means one pass over what is ready, enough to deliver the queued key.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].key, 11);
    EXPECT_TRUE(mac::sim::wait_delivered(mac::clock::now()));
}

namespace {
// Filled by on_reconfig in the order of the calls.
std::vector<std::pair<CGDirectDisplayID, CGDisplayChangeSummaryFlags>> reconfig_calls;
void on_reconfig(CGDirectDisplayID d, CGDisplayChangeSummaryFlags f, void*) { reconfig_calls.emplace_back(d, f); }
}  // namespace

TEST_F(PlatformEventTap, DisplayChangesCallBackMoveWindowsAndUpdateTheScreens) {
    reconfig_calls.clear();
    const mac::sim::Display main{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in",
                                 "37D8832A-2D66-02CA-B9F7-8F30A301B230", true};
    const mac::sim::Display side{2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 25, 1920, 1055), "", "", false};
    mac::sim::set_displays({main, side});
    ASSERT_EQ(CGDisplayRegisterReconfigurationCallback(on_reconfig, nullptr), kCGErrorSuccess);
    const pid_t app = mac::sim::add_app("Notes");
    mac::sim::Window w;
    w.pid = app;
    // The window stands 60 points right of display 2's left edge (1500 - 1440). When that display
    // goes, it keeps the offset on display 1 and lands at x 60.
    w.frame = CGRectMake(1500, 100, 600, 500);
    const CGWindowID id = mac::sim::add_window(w);
    mac::sim::set_displays({main});
    EXPECT_EQ(reconfig_calls, (decltype(reconfig_calls){{2, kCGDisplayBeginConfigurationFlag}, {2, kCGDisplayRemoveFlag}}));
    const CGRect f = mac::sim::frame(id);
    EXPECT_EQ(f.origin.x, 60);
    EXPECT_EQ(f.origin.y, 100);
    EXPECT_EQ(NSScreen::screens().size(), 1u);
    mac::sim::set_displays({main, side});
    EXPECT_EQ(reconfig_calls.back(), std::make_pair(CGDirectDisplayID{2}, CGDisplayChangeSummaryFlags{kCGDisplayAddFlag}));
    // The removal gives a begin and a remove entry; the other four come from the two calls that
    // set both displays.
    EXPECT_EQ(mac::sim::reconfigs().size(), 6u);  // the first change came before the callback
    EXPECT_EQ(CGDisplayRemoveReconfigurationCallback(on_reconfig, nullptr), kCGErrorSuccess);
    mac::sim::refuse_reconfig_callbacks(true);
    EXPECT_NE(CGDisplayRegisterReconfigurationCallback(on_reconfig, nullptr), kCGErrorSuccess);

    // Create functions hand over ownership, so the UUID and its text are both released below.
    CFUUIDRef uuid = CGDisplayCreateUUIDFromDisplayID(1);
    ASSERT_NE(uuid, nullptr);
    CFStringRef text = CFUUIDCreateString(nullptr, uuid);
    EXPECT_STREQ(CFStringGetCStringPtr(text, kCFStringEncodingUTF8), "37D8832A-2D66-02CA-B9F7-8F30A301B230");
    CFRelease(text);
    CFRelease(uuid);
    EXPECT_EQ(CGDisplayCreateUUIDFromDisplayID(2), nullptr);
    EXPECT_EQ(CGDisplayCreateUUIDFromDisplayID(0), nullptr);
}
