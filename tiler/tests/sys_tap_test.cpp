/*
 * Drives simulated input through an event tap and checks which handler was called and with what,
 * whether the event was passed on, and what timing records were left behind. The recording
 * handlers append to the shared `calls` and can move a manual clock forward, so a callback appears
 * to take time without any real waiting. The fixture resets this shared state before a test, and a
 * test installs the tap before sending events. Draining the records empties them, so a later check
 * covers just what came after the previous drain. The last test runs the shell's own callback and
 * handlers instead.
 */
#include "sys/tap.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "base/perf.hpp"
#include "platform/clock.hpp"
#include "platform_ui_util.hpp"
#include "wm/wm.hpp"
#include "flags_util.hpp"

namespace {

using namespace std::chrono_literals;
namespace clk = mac::clock;

// Every kind the tap asks for: mouse presses, the left release, keys,
// modifier changes and the wheel.
constexpr CGEventMask kMask = 0x0240140E;

// One shape for the four handlers, so that a whole run compares as one list. `a` and `b` hold the
// key code, the scroll delta or the point; `x` and `y` hold repeat for a key, left and up for the
// mouse.
struct Call {
    std::string what;
    double a = 0, b = 0;
    std::uint64_t flags = 0;
    bool x = false, y = false;
    friend bool operator==(const Call&, const Call&) = default;
};
std::vector<Call> calls;
// The handlers are plain functions with nowhere to keep a fixture, so they reach its clock through
// this pointer. It is valid only while a test's fixture lives.
clk::ManualClock* the_clock = nullptr;
// How far one key call moves the manual clock, which is the duration the tap then measures.
clk::Duration key_takes{0};

bool on_key(std::uint16_t code, std::uint64_t flags, bool repeat) {
    calls.push_back({"key", static_cast<double>(code), 0, flags, repeat});
    the_clock->advance(key_takes);
    return code == 1;  // the test's own key
}
// The answer follows the sign, so a test picks the outcome by its delta: -1 is swallowed, 7
// passes.
bool on_scroll(double delta, std::uint64_t flags) {
    calls.push_back({"scroll", delta, 0, flags});
    return delta < 0;
}
// Returns nothing, so a mouse event has no way to be swallowed; the same holds for modifier
// changes.
void on_mouse(double x, double y, std::uint64_t flags, bool left, bool up) {
    calls.push_back({"mouse", x, y, flags, left, up});
}
void on_flags(std::uint64_t flags) { calls.push_back({"flags", 0, 0, flags}); }

// Read again at each event, so a test may swap a slot after the tap is installed.
sys::Handlers handlers;
CGEventRef test_cb(CGEventTapProxy, CGEventType type, CGEventRef event, void*) {
    return sys::tap_with(handlers, type, event);
}

// `use` is built from `clock`, so it must stay declared after it: members are built in this order
// and destroyed in reverse.
class Tap : public platform_test::UiDesktop {
protected:
    testflags::Kept kept_flags;
    clk::ManualClock clock;
    clk::Use use{clock};

    void SetUp() override {
        UiDesktop::SetUp();
        calls.clear();
        the_clock = &clock;
        key_takes = 0s;
        handlers = {on_key, on_scroll, on_mouse, on_flags};
        take_records();
    }
    // The published pointer is cleared before the tap is released, so nobody can pick up a
    // released tap. The null checks cover tests that install nothing and an install that stopped
    // halfway.
    void TearDown() override {
        sys::EVENT_TAP.store(nullptr);
        if (source_) {
            CFRunLoopRemoveSource(CFRunLoopGetMain(), source_, kCFRunLoopCommonModes);
            CFRelease(source_);
        }
        if (tap_) CFRelease(tap_);
        take_records();
        UiDesktop::TearDown();
    }
    // As the shell installs it, `cb` in place of the tap's callback.
    void install(CGEventTapCallBack cb = test_cb) {
        // The default option makes an active tap, whose callback can drop an event; a listen-only
        // tap could not swallow anything. A failed ASSERT here leaves this function but not the
        // test that called it.
        tap_ = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault, kMask, cb,
                                nullptr);
        ASSERT_NE(tap_, nullptr);
        source_ = CFMachPortCreateRunLoopSource(nullptr, tap_, 0);
        ASSERT_NE(source_, nullptr);
        CFRunLoopAddSource(CFRunLoopGetMain(), source_, kCFRunLoopCommonModes);
        CGEventTapEnable(tap_, true);
        sys::EVENT_TAP.store(tap_);
    }
    // Needs at least one event sent beforehand, since back() on an empty list is undefined.
    bool passed_last() const { return mac::sim::tap_results().back().passed; }

    struct Records {
        std::vector<std::uint32_t> latencies;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> slow;
        std::uint32_t scroll_n = 0;
        std::uint64_t scroll_sum = 0;
        std::uint32_t scroll_max = 0;
        std::uint32_t reenabled = 0;
    };
    // What the engine's flush would take, leaving the records empty.
    static Records take_records() {
        // The two lists have a lock each, held one after the other, and the counters are exchanged
        // one by one. The result is therefore no single snapshot if events arrive meanwhile.
        perf::TapStats& t = perf::tap();
        Records r;
        {
            std::lock_guard lk(t.latencies_m);
            r.latencies.swap(t.latencies_us);
        }
        {
            std::lock_guard lk(t.slow_m);
            r.slow.swap(t.slow);
        }
        r.scroll_n = t.scroll_n.exchange(0);
        r.scroll_sum = t.scroll_sum_us.exchange(0);
        r.scroll_max = t.scroll_max_us.exchange(0);
        r.reenabled = t.reenabled.exchange(0);
        return r;
    }

    CFMachPortRef tap_ = nullptr;
    CFRunLoopSourceRef source_ = nullptr;
};

TEST_F(Tap, EachEventReachesItsHandlerAndOnlyKeyAndScrollAnswersSwallow) {
    install();
    mac::sim::key_down(1, 0x80000 | 0x10000, true);
    EXPECT_FALSE(passed_last());
    mac::sim::key_down(2);
    EXPECT_TRUE(passed_last());
    mac::sim::scroll(0, -1, 0xC0000);  // no point delta: the line delta
    EXPECT_FALSE(passed_last());
    mac::sim::scroll(7, -1);
    EXPECT_TRUE(passed_last());
    mac::sim::flags_changed(0x80000);
    // A drag yields two calls, the press at its start (10, 20) and the release at its end (110,
    // 220).
    mac::sim::drag(CGPointMake(10, 20), CGPointMake(110, 220));
    mac::sim::mouse(kCGEventRightMouseDown, CGPointMake(5, 6), 0x20000);
    mac::sim::mouse(kCGEventRightMouseUp, CGPointMake(5, 6));  // not asked for
    mac::sim::mouse(kCGEventOtherMouseDown, CGPointMake(7, 8));
    const std::vector<Call> want = {
        {"key", 1, 0, 0x90000, true},    {"key", 2, 0, 0, false},
        {"scroll", -1.0, 0, 0xC0000},    {"scroll", 7.0, 0, 0},
        {"flags", 0, 0, 0x80000},        {"mouse", 10, 20, 0, true, false},
        {"mouse", 110, 220, 0, true, true}, {"mouse", 5, 6, 0x20000, false, false},
        {"mouse", 7, 8, 0, false, false},
    };
    EXPECT_EQ(calls, want);
    for (const auto& r : mac::sim::tap_results())
        if (r.type != kCGEventKeyDown && r.type != kCGEventScrollWheel) {
            EXPECT_TRUE(r.passed) << r.type;
        }
}

TEST_F(Tap, WithoutItsHandlerOrItsEventAnEventPassesUntouched) {
    handlers = {};
    install();
    mac::sim::key_down(1);
    mac::sim::scroll(0, -1);
    mac::sim::flags_changed(0x80000);
    mac::sim::mouse(kCGEventLeftMouseDown, CGPointMake(1, 1));
    // `seen` is checked too, so an event that went by without reaching the tap does not count as a
    // pass.
    for (const auto& r : mac::sim::tap_results()) EXPECT_TRUE(r.seen && r.passed) << r.type;
    handlers = {on_key, on_scroll, on_mouse, on_flags};
    // The handlers are back in place here, so it is the null event alone that keeps them from
    // being called.
    for (const CGEventType t : {kCGEventKeyDown, kCGEventScrollWheel, kCGEventFlagsChanged, kCGEventLeftMouseDown})
        EXPECT_EQ(sys::tap_with(handlers, t, nullptr), nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Tap, ADisabledTapIsSwitchedStraightBackOnAndCounted) {
    install();
    key_takes = 2s;  // past the 1 s macOS allows
    mac::sim::key_down(2);
    key_takes = 0s;
    EXPECT_TRUE(mac::sim::tap_enabled());
    mac::sim::disable_tap_by_user_input();
    EXPECT_TRUE(mac::sim::tap_enabled());
    mac::sim::key_down(1);
    EXPECT_FALSE(passed_last());  // our keys are ours again
    const Records r = take_records();
    EXPECT_EQ(r.reenabled, 2u);
    // The four are key 2, the notice that its 2 s switched the tap off, the user-input notice, and
    // key 1. The two notices make up the two counted re-enables.
    EXPECT_EQ(r.latencies.size(), 4u);  // the notices are timed too

    // Before the shell has published the tap, a notice is only timed.
    sys::EVENT_TAP.store(nullptr);
    mac::sim::disable_tap_by_user_input();
    EXPECT_FALSE(mac::sim::tap_enabled());
    const Records later = take_records();
    EXPECT_EQ(later.reenabled, 0u);
    // The braces make one entry of value 0, not an empty list: the notice was timed while the
    // clock stood still.
    EXPECT_EQ(later.latencies, std::vector<std::uint32_t>{0});
}

TEST_F(Tap, CallsAreTimedAndSlowOnesKeptOneByOneWithinTheirCaps) {
    install();
    // 10,000 µs is the first duration kept as slow. The next key, at 9,999 µs, lands in the
    // latencies alone.
    key_takes = 10'000us;
    mac::sim::key_down(2);
    key_takes = 9'999us;
    mac::sim::key_down(2);
    key_takes = 0s;
    mac::sim::scroll(3, 0);
    Records r = take_records();
    EXPECT_EQ(r.latencies, (std::vector<std::uint32_t>{10'000, 9'999}));
    EXPECT_EQ(r.slow, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10'000, kCGEventKeyDown}}));
    EXPECT_EQ(r.scroll_n, 1u);
    EXPECT_EQ(r.scroll_sum, 0u);

    // A slow scroll only moves the scroll counters.
    handlers.scroll = [](double, std::uint64_t) {
        the_clock->advance(25ms);
        return false;
    };
    mac::sim::scroll(3, 0);
    // Two calls of 25 ms give a sum of 50,000 µs and a maximum of 25,000 µs. Both are well past
    // the slow limit for keys, yet the slow list stays empty.
    mac::sim::scroll(3, 0);
    r = take_records();
    EXPECT_TRUE(r.latencies.empty());
    EXPECT_TRUE(r.slow.empty());
    EXPECT_EQ(r.scroll_n, 2u);
    EXPECT_EQ(r.scroll_sum, 50'000u);
    EXPECT_EQ(r.scroll_max, 25'000u);

    key_takes = 10ms;
    for (int i = 0; i < 65; ++i) mac::sim::key_down(2);
    key_takes = 0s;
    // With the 65 slow keys this offers 4,165 latencies. Both lists must end exactly at their
    // caps, so further entries are dropped instead of growing the lists.
    for (int i = 0; i < 4100; ++i) sys::tap_with(handlers, 7, nullptr);  // a type nobody handles
    r = take_records();
    EXPECT_EQ(r.slow.size(), sys::TAP_SLOW_CAP);
    EXPECT_EQ(r.latencies.size(), sys::TAP_LATENCY_CAP);
}

TEST_F(Tap, TheShellsHandlersSitInTheSlotsTheCallbackReads) {
    // What the shell start does; a slot keeps its first value, the same functions.
    sys::KEY_HANDLER.set(app::on_key);
    sys::SCROLL_HANDLER.set(app::on_scroll);
    sys::MOUSE_HANDLER.set(app::on_mouse);
    sys::FLAGS_HANDLER.set(app::on_flags);
    ASSERT_EQ(*sys::KEY_HANDLER.get(), &app::on_key);
    // The mailboxes are global, so they are reset before this test's sender goes in and again at
    // the end, when the receiving side is about to be destroyed.
    wm::reset_mailboxes();
    auto ch = wm::chan::channel<wm::Cmd>();
    wm::install_commands(std::move(ch.first));
    wm::PAUSED = false;
    wm::QUITTING = false;
    install(sys::tap_cb);
    mac::sim::key_down(19, 0x80000);  // alt-2
    EXPECT_FALSE(passed_last());
    mac::sim::key_down(19, 0);
    EXPECT_TRUE(passed_last());
    // The key was handled before key_down returned, so the command must already be waiting; the
    // present time as the limit leaves no room for a late one.
    auto got = ch.second.recv(clock.now());
    ASSERT_TRUE(std::holds_alternative<wm::Cmd>(got));
    EXPECT_EQ(std::get<wm::Cmd::Key>(std::get<wm::Cmd>(got).v).action, hotkeys::Action::workspace(2));
    wm::reset_mailboxes();
}

}  // namespace
