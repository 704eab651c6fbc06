/*
 * Drives the macOS Accessibility and Core Foundation calls against a simulated window system and
 * checks the codes, values, timing and notices they give back. A test arranges state through sim,
 * calls the C API through small helpers that own the references, then compares what the API
 * reports with what the simulator holds. The fixture starts from a reset simulator with one
 * application and two windows, and fails a test whose live object count differs at the end. Timing
 * tests install a manual clock and run the blocking call on a second thread, which must be waiting
 * before the clock is moved. Observer tests queue notices in the simulator and see them once a run
 * loop holding the observer's source is pumped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "platform/sim.hpp"

namespace {

using namespace std::chrono_literals;
namespace sim = mac::sim;
namespace clk = mac::clock;

class PlatformAx : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        // Called before the count is taken, because a run loop first created inside a test would
        // still be alive in TearDown and look like a leak.
        CFRunLoopGetCurrent();  // this thread's loop lives as long as the thread
        // The baseline for TearDown: a higher count at the end means a reference was kept, a lower
        // one that something was released too often.
        live_ = sim::cf_counts().live;
        pid = sim::add_app("Example", "com.example");
        // The two windows sit side by side: w1 covers x from 0 to 700 and w2 from 700 to 1440.
        // Several tests rely on these exact sizes.
        w1 = sim::add_window({.pid = pid, .frame = CGRectMake(0, 25, 700, 500), .title = "one"});
        w2 = sim::add_window({.pid = pid, .frame = CGRectMake(700, 25, 740, 875), .title = "two"});
    }
    // Runs after the test body has returned, so the Ref objects local to the test have already
    // released what they held.
    void TearDown() override { EXPECT_EQ(sim::cf_counts().live, live_) << "objects leaked or freed twice"; }

    pid_t pid = 0;
    CGWindowID w1 = 0, w2 = 0;

private:
    long live_ = 0;
};

// Owns one reference.
struct Ref {
    // Open to callers so that its address can serve as the out parameter of a Copy call.
    CFTypeRef p = nullptr;
    Ref() = default;
    explicit Ref(CFTypeRef p) : p(p) {}
    // A copy would release the same reference twice. Deleting it also leaves no move, so a Ref can
    // be returned from a function only as a freshly built temporary, as window_element does.
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        // CFRelease must not be given null, and p stays null after a failed or valueless copy.
        if (p) CFRelease(p);
    }
    // Lends the pointer without a retain and without checking the Core Foundation type; the result
    // is valid only while this Ref lives.
    template <class T>
    T as() const {
        return static_cast<T>(p);
    }
};

// The value arrives with a reference that out then owns. Pass an empty Ref, because the pointer is
// overwritten without releasing an earlier one. Success alone does not promise a value: out.p can
// still be null.
AXError copy(CFTypeRef e, const char* attr, Ref& out) {
    Ref name(CFStringCreateWithCString(nullptr, attr, kCFStringEncodingUTF8));
    return AXUIElementCopyAttributeValue(static_cast<AXUIElementRef>(e), name.as<CFStringRef>(), &out.p);
}

// Only borrows v; the caller keeps its own reference and releases it.
AXError set(CFTypeRef e, const char* attr, CFTypeRef v) {
    Ref name(CFStringCreateWithCString(nullptr, attr, kCFStringEncodingUTF8));
    return AXUIElementSetAttributeValue(static_cast<AXUIElementRef>(e), name.as<CFStringRef>(), v);
}

AXError set_size(CFTypeRef e, double w, double h) {
    CGSize s{w, h};
    // The box holds its own copy of the struct, and it is released on return whether or not the
    // write succeeds.
    Ref v(AXValueCreate(kAXValueCGSizeType, &s));
    return set(e, "AXSize", v.p);
}

AXError set_pos(CFTypeRef e, double x, double y) {
    CGPoint p{x, y};
    Ref v(AXValueCreate(kAXValueCGPointType, &p));
    return set(e, "AXPosition", v.p);
}

std::optional<CGSize> size_of(CFTypeRef e) {
    Ref v;
    CGSize s;
    // The order matters: the box is opened only after the call succeeded and gave a non-null
    // value. An error, a missing value and a box of another kind all end as an empty optional, and
    // s is read only once it has been filled.
    if (copy(e, "AXSize", v) || !v.p || !AXValueGetValue(v.as<AXValueRef>(), kAXValueCGSizeType, &s)) return {};
    return s;
}

std::optional<std::string> string_of(CFTypeRef e, const char* attr) {
    Ref v;
    // The type is checked before the cast because an attribute can answer with something other
    // than a string, such as the integer scripted for "AXTitle" below.
    if (copy(e, attr, v) || !v.p || CFGetTypeID(v.p) != CFStringGetTypeID()) return {};
    char buf[256];
    // The buffer must hold the UTF-8 bytes and the terminator, so a text of more than 255 bytes
    // yields an empty optional instead of a cut string.
    if (!CFStringGetCString(v.as<CFStringRef>(), buf, sizeof buf, kCFStringEncodingUTF8)) return {};
    return buf;
}

// A new element for a window, found through its application's "AXWindows".
Ref window_element(pid_t pid, CGWindowID id) {
    Ref app(AXUIElementCreateApplication(pid));
    Ref list;
    EXPECT_EQ(copy(app.p, "AXWindows", list), kAXErrorSuccess);
    for (CFIndex i = 0; i < CFArrayGetCount(list.as<CFArrayRef>()); ++i) {
        auto e = static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(list.as<CFArrayRef>(), i));
        CGWindowID n = 0;
        // The array owns its elements and is released on return, so the match needs a reference of
        // its own. An element whose window number cannot be read is passed over.
        if (_AXUIElementGetWindow(e, &n) == kAXErrorSuccess && n == id) return Ref(CFRetain(e));
    }
    ADD_FAILURE() << "no element for window " << id;
    return Ref();
}

TEST_F(PlatformAx, ApplicationListsItsWindowsFrontToBackWithTheirAttributes) {
    Ref app(AXUIElementCreateApplication(pid));
    Ref list;
    ASSERT_EQ(copy(app.p, "AXWindows", list), kAXErrorSuccess);
    ASSERT_EQ(CFGetTypeID(list.p), CFArrayGetTypeID());
    ASSERT_EQ(CFArrayGetCount(list.as<CFArrayRef>()), 2);
    // Borrowed from list, so it is not released here and must not be used after list is gone.
    auto front = static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(list.as<CFArrayRef>(), 0));
    EXPECT_EQ(CFGetTypeID(front), AXUIElementGetTypeID());
    CGWindowID id = 0;
    EXPECT_EQ(_AXUIElementGetWindow(front, &id), kAXErrorSuccess);
    EXPECT_EQ(id, w2);  // added last, so in front
    EXPECT_EQ(string_of(front, "AXTitle"), "two");
    EXPECT_EQ(string_of(front, "AXRole"), "AXWindow");
    EXPECT_EQ(string_of(front, "AXSubrole"), "AXStandardWindow");
    auto s = size_of(front);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width, 740);
    Ref pos;
    CGPoint p;
    ASSERT_EQ(copy(front, "AXPosition", pos), kAXErrorSuccess);
    ASSERT_TRUE(AXValueGetValue(pos.as<AXValueRef>(), kAXValueCGPointType, &p));
    EXPECT_EQ(p.x, 700);
    EXPECT_EQ(p.y, 25);
    Ref parent;
    ASSERT_EQ(copy(front, "AXParent", parent), kAXErrorSuccess);
    // The parent is recognised by its process id, not by comparing it with the pointer held in
    // app.
    pid_t owner = 0;
    ASSERT_EQ(AXUIElementGetPid(parent.as<AXUIElementRef>(), &owner), kAXErrorSuccess);
    EXPECT_EQ(owner, pid);
    Ref unknown;
    EXPECT_EQ(copy(front, "AXNoSuchThing", unknown), kAXErrorAttributeUnsupported);
    // A failed copy leaves the out parameter null, which is why a Ref can be used again after an
    // error.
    EXPECT_EQ(unknown.p, nullptr);
}

TEST_F(PlatformAx, ScriptedAnswersReachTheCallerAsItsCodesAndValues) {
    struct Case {
        const char* attr;
        sim::Answer answer;
        AXError err;
        // Kept apart from err because the two are independent: a call can succeed and still hand
        // back null.
        bool has_value;
    };
    const Case cases[] = {
        {"AXSize", sim::fails(kAXErrorCannotComplete), kAXErrorCannotComplete, false},
        {"AXSize", sim::fails(kAXErrorAPIDisabled), kAXErrorAPIDisabled, false},
        {"AXSize", sim::fails(kAXErrorInvalidUIElement), kAXErrorInvalidUIElement, false},
        {"AXFullScreen", sim::fails(kAXErrorAttributeUnsupported), kAXErrorAttributeUnsupported, false},
        {"AXFullScreen", sim::fails(kAXErrorNotImplemented), kAXErrorNotImplemented, false},
        {"AXTitle", sim::no_value(), kAXErrorSuccess, false},
        {"AXTitle", sim::gives(sim::integer(3)), kAXErrorSuccess, true},
    };
    Ref w = window_element(pid, w1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr);
        // The final 1 limits the script to a single call, so the second read in this loop gets the
        // window's ordinary answer and no case affects the next.
        sim::script(sim::win(w1), c.attr, sim::Op::Read, c.answer, 1);
        Ref v;
        EXPECT_EQ(copy(w.p, c.attr, v), c.err);
        EXPECT_EQ(v.p != nullptr, c.has_value);
        Ref again;  // the script was for one call only
        EXPECT_EQ(copy(w.p, c.attr, again), kAXErrorSuccess);
    }
    // A point box where a size belongs does not unbox as a size.
    sim::set_attr(sim::win(w1), "AXSize", sim::point(1, 2));
    // The read itself succeeds here; it is the unboxing that fails, and size_of reports both in
    // the same way.
    EXPECT_FALSE(size_of(w.p));
    // A non-boolean "AXFullScreen".
    sim::set_attr(sim::win(w1), "AXFullScreen", sim::text("yes"));
    Ref fs;
    ASSERT_EQ(copy(w.p, "AXFullScreen", fs), kAXErrorSuccess);
    // The code is success although the value is a string, so a caller has to check the type before
    // treating it as a boolean.
    EXPECT_NE(CFGetTypeID(fs.p), CFBooleanGetTypeID());
}

TEST_F(PlatformAx, WindowListsOfApplicationsCanBeEmptyMissingOrFailing) {
    Ref app(AXUIElementCreateApplication(pid));
    // Scripts for the same attribute are used up in the order given: the first read gets an empty
    // array, the second gets null, and the third reaches the real list of two windows.
    sim::script(sim::app(pid), "AXWindows", sim::Op::Read, sim::gives(sim::array({})), 1);
    sim::script(sim::app(pid), "AXWindows", sim::Op::Read, sim::no_value(), 1);
    Ref empty, none, full;
    ASSERT_EQ(copy(app.p, "AXWindows", empty), kAXErrorSuccess);
    EXPECT_EQ(CFArrayGetCount(empty.as<CFArrayRef>()), 0);
    EXPECT_EQ(copy(app.p, "AXWindows", none), kAXErrorSuccess);
    EXPECT_EQ(none.p, nullptr);
    ASSERT_EQ(copy(app.p, "AXWindows", full), kAXErrorSuccess);
    EXPECT_EQ(CFArrayGetCount(full.as<CFArrayRef>()), 2);
    // Windows of another Space leave the list unless minimised.
    sim::edit(w1, [](sim::Window& w) { w.space = 2; });
    Ref fewer;
    ASSERT_EQ(copy(app.p, "AXWindows", fewer), kAXErrorSuccess);
    EXPECT_EQ(CFArrayGetCount(fewer.as<CFArrayRef>()), 1);
}

TEST_F(PlatformAx, HungApplicationBlocksForExactlyTheElementsTimeOut) {
    clk::ManualClock c;
    clk::Use use(c);
    sim::hang(pid);
    Ref app(AXUIElementCreateApplication(pid));
    // A quarter of a second is exact in binary floating point, so the later comparison with 250ms
    // can be an equality.
    ASSERT_EQ(AXUIElementSetMessagingTimeout(app.as<AXUIElementRef>(), 0.25f), kAXErrorSuccess);
    const auto start = clk::now();
    std::atomic<bool> done{false};
    AXError err = 0;
    clk::Instant ended;
    Ref out;
    // The call blocks on the manual clock, which only this test moves, so it has to run on another
    // thread.
    std::thread t([&] {
        err = copy(app.p, "AXWindows", out);
        ended = clk::now();
        done = true;
    });
    // The call must already be waiting before time moves. If the clock advanced first, the
    // time-out would be counted from a later start and the measured 250 ms would be wrong.
    ASSERT_TRUE(c.wait_blocked(1));
    c.advance(249ms);
    // At 249 ms the call must still be waiting; the next millisecond reaches the limit of 250.
    EXPECT_FALSE(done);
    c.advance(1ms);
    // Joining comes before the checks because err, ended and out are plain variables written by
    // the thread.
    t.join();
    EXPECT_EQ(err, kAXErrorCannotComplete);
    EXPECT_EQ(ended - start, 250ms);
    EXPECT_EQ(out.p, nullptr);
}

TEST_F(PlatformAx, SlowApplicationAnswersAfterItsLatencyWithinTheTimeOut) {
    clk::ManualClock c;
    clk::Use use(c);
    // Only writes are slowed. A slow read would block window_element on this thread, with nobody
    // left to advance the clock.
    sim::set_latency(pid, 200ms, sim::Op::Write);
    Ref w = window_element(pid, w1);  // reads stay fast
    AXUIElementSetMessagingTimeout(w.as<AXUIElementRef>(), 0.25f);
    const auto start = clk::now();
    AXError err = -1;
    std::thread t([&] { err = set_size(w.p, 600, 400); });
    ASSERT_TRUE(c.wait_blocked(1));
    // Jumps to the nearest deadline. The 200 ms latency falls before the 250 ms time-out, so the
    // write completes and the clock stands at exactly 200 ms.
    c.advance_to_next();
    t.join();
    EXPECT_EQ(err, kAXErrorSuccess);
    EXPECT_EQ(clk::now() - start, 200ms);
    EXPECT_EQ(sim::frame(w1).size.width, 600);

    // Without a time-out of its own the element waits for the global one.
    Ref fresh = window_element(pid, w1);
    // The hang starts only after fresh has been found, since the reads in window_element would
    // block too. The time-out set on w belongs to that element and does not carry over to this
    // second element for the same window.
    sim::hang(pid);
    std::thread u([&] { err = set_size(fresh.p, 500, 400); });
    ASSERT_TRUE(c.wait_blocked(1));
    // The hang takes the place of the 200 ms latency: the next deadline is the global time-out of
    // six seconds.
    EXPECT_EQ(c.next_deadline() - clk::now(), 6s);
    c.advance_to_next();
    u.join();
    EXPECT_EQ(err, kAXErrorCannotComplete);
}

TEST_F(PlatformAx, WritesMoveTheWindowInBothViews) {
    Ref w = window_element(pid, w1);
    EXPECT_EQ(set_pos(w.p, 10, 40), kAXErrorSuccess);
    EXPECT_EQ(set_size(w.p, 300, 200), kAXErrorSuccess);
    const CGRect f = sim::frame(w1);
    EXPECT_EQ(f.origin.x, 10);
    EXPECT_EQ(f.size.height, 200);
    // The frame and the bounds are separate views of one window. They agree at once here because
    // no lag has been set; ResponsesShapeWhereWritesLand pulls them apart.
    const CGRect b = sim::bounds(w1);
    EXPECT_EQ(b.origin.y, 40);
    EXPECT_EQ(b.size.width, 300);
    auto log = sim::writes();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].attribute, "AXPosition");
    EXPECT_EQ(log[1].result, kAXErrorSuccess);
    // Values of the wrong kind are refused.
    EXPECT_EQ(set(w.p, "AXSize", kCFBooleanTrue), kAXErrorIllegalArgument);
    CGPoint p{1, 2};
    // This is a proper value box, but it holds a point; the kind inside the box must match the
    // attribute as well.
    Ref point(AXValueCreate(kAXValueCGPointType, &p));
    EXPECT_EQ(set(w.p, "AXSize", point.p), kAXErrorIllegalArgument);
}

TEST_F(PlatformAx, ResponsesShapeWhereWritesLand) {
    clk::ManualClock c;
    clk::Use use(c);
    Ref w = window_element(pid, w1);

    // Clamps to its minimum at once.
    sim::edit(w1, [](sim::Window& x) { x.min_size = CGSizeMake(500, 300); });
    set_size(w.p, 200, 200);
    // The request for 200 by 200 lands at the minimum of 500 by 300. That minimum stays set for
    // the rest of the test.
    EXPECT_EQ(size_of(w.p)->width, 500);

    // Takes the size, then clamps 120 ms later.
    sim::set_response(w1, {.clamp_after = 120ms});
    set_size(w.p, 250, 250);
    EXPECT_EQ(size_of(w.p)->width, 250);
    // One millisecond before the clamp the window still has the 250 it was asked for; at 120 ms
    // both sides grow to the minimum, 500 by 300.
    c.advance(119ms);
    EXPECT_EQ(size_of(w.p)->width, 250);
    c.advance(1ms);
    EXPECT_EQ(size_of(w.p)->width, 500);
    EXPECT_EQ(size_of(w.p)->height, 300);

    // Lands late: reads show the old size until then; the window server follows later still.
    sim::set_response(w1, {.lag = 60ms, .cg_lag = 30ms});
    set_size(w.p, 800, 600);
    EXPECT_EQ(size_of(w.p)->width, 500);
    // The two delays add up: accessibility reads change at 60 ms, and the window server's bounds
    // 30 ms later, at 90 ms after the write.
    c.advance(60ms);
    EXPECT_EQ(size_of(w.p)->width, 800);
    EXPECT_EQ(sim::bounds(w1).size.width, 500);
    c.advance(30ms);
    EXPECT_EQ(sim::bounds(w1).size.width, 800);

    // Refuses: the write succeeds and nothing changes.
    sim::set_response(w1, {.refuse_size = true});
    // The success code cannot reveal a refusal; only reading the size back shows that it is still
    // 800.
    EXPECT_EQ(set_size(w.p, 900, 700), kAXErrorSuccess);
    EXPECT_EQ(size_of(w.p)->width, 800);

    // Moves itself after a write.
    sim::set_response(w1, {.adjust = [](CGRect, CGRect landed) {
                          // Receives the rectangle where the write landed and returns where the
                          // window ends up: asked for x 100, it settles at 130.
                          landed.origin.x += 30;
                          return landed;
                      }});
    // The result can be read without advancing the clock, so the 60 ms lag set earlier no longer
    // applies: a new response replaces the old one.
    set_pos(w.p, 100, 25);
    EXPECT_EQ(sim::frame(w1).origin.x, 130);

    // Stays smaller than asked.
    sim::set_response(w1, {});
    // The empty response drops the shift of 30, leaving only the size limits to act. The request
    // for 1200 by 900 is cut to 1000 by 650.
    sim::edit(w1, [](sim::Window& x) { x.max_size = CGSizeMake(1000, 650); });
    set_size(w.p, 1200, 900);
    EXPECT_EQ(size_of(w.p)->width, 1000);
    EXPECT_EQ(size_of(w.p)->height, 650);
}

TEST_F(PlatformAx, WindowThatVanishesMidBatchFailsAsAGoneElement) {
    sim::set_response(w1, {.vanish_after_writes = 2});
    Ref w = window_element(pid, w1);
    EXPECT_EQ(set_pos(w.p, 0, 25), kAXErrorSuccess);
    // This is the second write, the one that makes the window vanish, and it still reports
    // success; the loss first shows in the next call.
    EXPECT_EQ(set_size(w.p, 400, 400), kAXErrorSuccess);
    EXPECT_FALSE(sim::exists(w1));
    EXPECT_EQ(set_pos(w.p, 10, 25), kAXErrorInvalidUIElement);
    Ref v;
    EXPECT_EQ(copy(w.p, "AXSize", v), kAXErrorInvalidUIElement);
    CGWindowID id = 0;
    EXPECT_EQ(_AXUIElementGetWindow(w.as<AXUIElementRef>(), &id), kAXErrorInvalidUIElement);
}

TEST_F(PlatformAx, QuitAndPidReuse) {
    Ref w = window_element(pid, w1);
    Ref app(AXUIElementCreateApplication(pid));
    sim::quit(pid);
    Ref v;
    // The two kinds of element fail differently once the process is gone: the application cannot
    // complete the call, while the window's element is invalid.
    EXPECT_EQ(copy(app.p, "AXWindows", v), kAXErrorCannotComplete);
    EXPECT_EQ(copy(w.p, "AXPosition", v), kAXErrorInvalidUIElement);
    // The same pid for a new process: the application element names it, the
    // old window element stays gone.
    sim::add_process({.pid = pid, .path = "/usr/libexec/tool"});
    Ref list;
    ASSERT_EQ(copy(app.p, "AXWindows", list), kAXErrorSuccess);
    // A process without windows answers with an empty array, not with an error or null.
    EXPECT_EQ(CFArrayGetCount(list.as<CFArrayRef>()), 0);
    EXPECT_EQ(copy(w.p, "AXPosition", v), kAXErrorInvalidUIElement);
}

TEST_F(PlatformAx, SettableAnswersAndTheirFailures) {
    Ref w = window_element(pid, w1);
    Ref name(CFStringCreateWithCString(nullptr, "AXSize", kCFStringEncodingUTF8));
    auto ask = [&](Boolean& out) {
        return AXUIElementIsAttributeSettable(w.as<AXUIElementRef>(), name.as<CFStringRef>(), &out);
    };
    Boolean settable = false;
    EXPECT_EQ(ask(settable), kAXErrorSuccess);
    EXPECT_TRUE(settable);
    sim::edit(w1, [](sim::Window& x) { x.resizable = false; });
    // Not being resizable is a normal answer, success with false, and must be told apart from a
    // question that failed, as in the last check.
    EXPECT_EQ(ask(settable), kAXErrorSuccess);
    EXPECT_FALSE(settable);
    EXPECT_EQ(set_size(w.p, 10, 10), kAXErrorAttributeUnsupported);
    // The script covers only the question whether the attribute is settable; reads and writes are
    // separate operations.
    sim::script(sim::win(w1), "AXSize", sim::Op::Settable, sim::fails(kAXErrorCannotComplete), 1);
    EXPECT_EQ(ask(settable), kAXErrorCannotComplete);
}

TEST_F(PlatformAx, RaiseFocusAndTheFocusChain) {
    Ref sys(AXUIElementCreateSystemWide());
    Ref none;
    // Nothing has the focus yet, and here that is an error code, unlike the success with null that
    // a scripted missing value gives.
    EXPECT_EQ(copy(sys.p, "AXFocusedApplication", none), kAXErrorNoValue);

    sim::focus(pid, w1);
    Ref app;
    ASSERT_EQ(copy(sys.p, "AXFocusedApplication", app), kAXErrorSuccess);
    Ref win;
    ASSERT_EQ(copy(app.p, "AXFocusedWindow", win), kAXErrorSuccess);
    CGWindowID id = 0;
    ASSERT_EQ(_AXUIElementGetWindow(win.as<AXUIElementRef>(), &id), kAXErrorSuccess);
    EXPECT_EQ(id, w1);

    // The window number can be missing or fail.
    sim::script(sim::win(w1), "", sim::Op::Window, sim::gives(sim::integer(0)), 1);
    sim::script(sim::win(w1), "", sim::Op::Window, sim::fails(kAXErrorFailure), 1);
    EXPECT_EQ(_AXUIElementGetWindow(win.as<AXUIElementRef>(), &id), kAXErrorSuccess);
    // Success with number 0 is possible, so the code alone does not show that a window number was
    // obtained.
    EXPECT_EQ(id, 0u);
    // Both scripted answers must be used up by now, because window_element below also asks for
    // window numbers and would pass over w1 if it got one of them.
    EXPECT_EQ(_AXUIElementGetWindow(win.as<AXUIElementRef>(), &id), kAXErrorFailure);

    // "AXRaise" brings a window to the front; it can fail.
    Ref back = window_element(pid, w1);
    // Puts w2 in front first, so that the order checked below can only come from the action.
    sim::raise(w2);
    Ref raise(CFStringCreateWithCString(nullptr, "AXRaise", kCFStringEncodingUTF8));
    EXPECT_EQ(AXUIElementPerformAction(back.as<AXUIElementRef>(), raise.as<CFStringRef>()), kAXErrorSuccess);
    EXPECT_EQ(sim::order().front(), w1);
    sim::script(sim::win(w1), "AXRaise", sim::Op::Action, sim::fails(kAXErrorCannotComplete), 1);
    EXPECT_EQ(AXUIElementPerformAction(back.as<AXUIElementRef>(), raise.as<CFStringRef>()), kAXErrorCannotComplete);

    // "AXFrontmost" on another application moves the focus there.
    pid_t other = sim::add_app("Other");
    Ref other_app(AXUIElementCreateApplication(other));
    EXPECT_EQ(set(other_app.p, "AXFrontmost", kCFBooleanTrue), kAXErrorSuccess);
    EXPECT_EQ(sim::frontmost(), other);
}

TEST_F(PlatformAx, EnhancedUserInterfaceReadsWritesAndFailures) {
    Ref app(AXUIElementCreateApplication(pid));
    Ref v;
    // The attribute does not exist on the application until set_attr gives it a value.
    EXPECT_EQ(copy(app.p, "AXEnhancedUserInterface", v), kAXErrorAttributeUnsupported);
    sim::set_attr(sim::app(pid), "AXEnhancedUserInterface", sim::boolean(true));
    // Two failures are queued, so the third read is the first to see the stored value.
    sim::script(sim::app(pid), "AXEnhancedUserInterface", sim::Op::Read, sim::fails(kAXErrorCannotComplete), 2);
    EXPECT_EQ(copy(app.p, "AXEnhancedUserInterface", v), kAXErrorCannotComplete);
    EXPECT_EQ(copy(app.p, "AXEnhancedUserInterface", v), kAXErrorCannotComplete);
    ASSERT_EQ(copy(app.p, "AXEnhancedUserInterface", v), kAXErrorSuccess);
    // Core Foundation has a single true and a single false object, so comparing pointers is
    // enough.
    EXPECT_EQ(v.p, kCFBooleanTrue);
    EXPECT_EQ(set(app.p, "AXEnhancedUserInterface", kCFBooleanFalse), kAXErrorSuccess);
    EXPECT_FALSE(std::get<bool>(sim::attr(sim::app(pid), "AXEnhancedUserInterface").value->v));
    sim::script(sim::app(pid), "AXEnhancedUserInterface", sim::Op::Write, sim::fails(kAXErrorCannotComplete), 1);
    EXPECT_EQ(set(app.p, "AXEnhancedUserInterface", kCFBooleanTrue), kAXErrorCannotComplete);
    // The failed write must leave the stored value alone: it is still the false written before it.
    EXPECT_FALSE(std::get<bool>(sim::attr(sim::app(pid), "AXEnhancedUserInterface").value->v));
}

TEST_F(PlatformAx, ChildrenOfAWindowWithTheirOwnTimeOuts) {
    // Children are listed in the order they were added, so the toolbar is element 0 and the button
    // element 1.
    auto toolbar = sim::add_child(sim::win(w1), "AXToolbar", {{"AXSize", sim::size(700, 52)}});
    sim::add_child(sim::win(w1), "AXButton");
    Ref w = window_element(pid, w1);
    Ref kids;
    ASSERT_EQ(copy(w.p, "AXChildren", kids), kAXErrorSuccess);
    ASSERT_EQ(CFArrayGetCount(kids.as<CFArrayRef>()), 2);
    auto first = static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(kids.as<CFArrayRef>(), 0));
    // A time-out can be set on a child as well. The element is borrowed from kids and must not
    // outlive it.
    EXPECT_EQ(AXUIElementSetMessagingTimeout(first, 0.1f), kAXErrorSuccess);
    EXPECT_EQ(string_of(first, "AXRole"), "AXToolbar");
    EXPECT_EQ(size_of(first)->height, 52);
    // Children have no window number.
    CGWindowID id = 7;
    EXPECT_EQ(_AXUIElementGetWindow(first, &id), kAXErrorIllegalArgument);
    EXPECT_EQ(sim::node(toolbar).node, toolbar);
    EXPECT_EQ(AXUIElementSetMessagingTimeout(first, -1.0f), kAXErrorIllegalArgument);
}

TEST_F(PlatformAx, ValueBoxesHoldTheirTypeOnly) {
    CGRect r = CGRectMake(1, 2, 3, 4);
    Ref box(AXValueCreate(kAXValueCGRectType, &r));
    EXPECT_EQ(AXValueGetType(box.as<AXValueRef>()), kAXValueCGRectType);
    CGSize s{9, 9};
    EXPECT_FALSE(AXValueGetValue(box.as<AXValueRef>(), kAXValueCGSizeType, &s));
    // A mismatch leaves the target untouched, so s still holds the 9 it started with.
    EXPECT_EQ(s.width, 9);
    CGRect back{};
    EXPECT_TRUE(AXValueGetValue(box.as<AXValueRef>(), kAXValueCGRectType, &back));
    EXPECT_EQ(back.size.height, 4);
    CFRange range{5, 6}, range_back{};
    Ref rb(AXValueCreate(kAXValueCFRangeType, &range));
    EXPECT_TRUE(AXValueGetValue(rb.as<AXValueRef>(), kAXValueCFRangeType, &range_back));
    EXPECT_EQ(range_back.length, 6);
    // No object is created for the illegal type, so there is nothing to release.
    EXPECT_EQ(AXValueCreate(kAXValueIllegalType, &r), nullptr);
}

TEST_F(PlatformAx, PermissionCheckPromptsOnlyWhenAskedAndNotTrusted) {
    const void* keys[] = {kAXTrustedCheckOptionPrompt};
    const void* yes[] = {kCFBooleanTrue};
    Ref opts(
        CFDictionaryCreate(nullptr, keys, yes, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // The process is trusted at this point, so the request for a prompt has no effect; the count
    // of 0 checked below confirms it.
    EXPECT_TRUE(AXIsProcessTrustedWithOptions(opts.as<CFDictionaryRef>()));
    sim::set_trusted(false);
    EXPECT_FALSE(AXIsProcessTrusted());
    EXPECT_EQ(sim::trust_prompts(), 0);
    EXPECT_FALSE(AXIsProcessTrustedWithOptions(opts.as<CFDictionaryRef>()));
    EXPECT_FALSE(AXIsProcessTrustedWithOptions(nullptr));
    // Of the four checks only one raised the count: the one that asked for a prompt while the
    // process was not trusted. Null options ask for none.
    EXPECT_EQ(sim::trust_prompts(), 1);
}

// ---- Observers

struct AxSeen {
    // Guards the fields below, since the callback can run on a pumping thread while the test
    // thread polls got().
    std::mutex m;
    std::vector<std::string> names;
    // Runs parallel to names: the same index describes the same notice.
    std::vector<CGWindowID> windows;
    int without = 0;  // notices without element or name

    // Returns a copy made under the lock, so the caller can look at it while more notices arrive.
    std::vector<std::string> got() {
        std::lock_guard g(m);
        return names;
    }
};

// Must point to a live AxSeen before a notice with a null refcon is delivered, because ax_record
// uses it without a check.
AxSeen* unregistered = nullptr;  // where notices without a registration (and refcon) go

// Called from the run loop of the thread that pumps the observer's source. The refcon is the
// AxSeen handed over by observe_all, which must therefore outlive the observer.
void ax_record(AXObserverRef, AXUIElementRef element, CFStringRef name, void* refcon) {
    auto* seen = refcon ? static_cast<AxSeen*>(refcon) : unregistered;
    std::lock_guard g(seen->m);
    if (!element || !name) {
        ++seen->without;
        return;
    }
    char buf[64];
    CFStringGetCString(name, buf, sizeof buf, kCFStringEncodingUTF8);
    seen->names.push_back(buf);
    CGWindowID id = 0;
    // The result is ignored on purpose of the pairing: one number is pushed for each name, so the
    // two lists keep the same length.
    _AXUIElementGetWindow(element, &id);
    seen->windows.push_back(id);
}

const char* const kNotices[] = {"AXWindowCreated", "AXApplicationShown", "AXWindowDeminiaturized", "AXWindowMoved",
                                "AXWindowResized"};

// Registers the five notices on the application; counts those that succeeded.
int observe_all(AXObserverRef obs, pid_t pid, AxSeen* seen) {
    Ref app(AXUIElementCreateApplication(pid));
    int ok = 0;
    for (auto n : kNotices) {
        Ref name(CFStringCreateWithCString(nullptr, n, kCFStringEncodingUTF8));
        // The comparison adds 1 for a success and 0 otherwise. Registration is on the application
        // element, yet the notices delivered later carry the window concerned.
        ok += AXObserverAddNotification(obs, app.as<AXUIElementRef>(), name.as<CFStringRef>(), seen) == kAXErrorSuccess;
    }
    return ok;
}

TEST_F(PlatformAx, ObserverNoticesArriveOnlyWhileTheRunLoopIsPumped) {
    AxSeen seen;
    AXObserverRef obs = nullptr;
    ASSERT_EQ(AXObserverCreate(pid, ax_record, &obs), kAXErrorSuccess);
    ASSERT_EQ(observe_all(obs, pid, &seen), 5);
    EXPECT_EQ(sim::observed(pid).size(), 5u);
    CFRunLoopSourceRef src = AXObserverGetRunLoopSource(obs);
    // The observer owns its source and only lends it, so a separate reference is taken and
    // released after the source has left the loop.
    CFRetain(src);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);

    // Only the origin changes from the frame set up by the fixture, so this yields a move notice
    // and no resize notice.
    sim::move(w1, CGRectMake(5, 25, 700, 500));  // moved
    Ref w = window_element(pid, w2);
    set_size(w.p, 300, 300);  // the echo of a write
    // Minimising adds nothing to the expected list, as none of the registered notices covers it;
    // restoring the window on the next line does.
    sim::edit(w2, [](sim::Window& x) { x.minimized = true; });
    sim::edit(w2, [](sim::Window& x) { x.minimized = false; });
    unregistered = &seen;
    // Posts a notice with neither element nor name, which ends up in the without count and not in
    // the lists.
    sim::post(pid, std::nullopt, std::nullopt);
    EXPECT_TRUE(seen.got().empty());  // nothing until the loop runs
    // A deadline of now makes this a check that does not wait: notices are still pending, so it
    // answers false.
    EXPECT_FALSE(sim::wait_delivered(clk::now()));
    EXPECT_TRUE(sim::wait_delivered(clk::now(), {pid})) << "an excused application's notices are not waited for";

    // With zero seconds the loop makes one pass, which is enough to deliver everything queued so
    // far.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
    EXPECT_TRUE(sim::wait_delivered(clk::now()));
    // Read without the lock because the callbacks ran on this same thread, inside the call above.
    EXPECT_EQ(seen.names, (std::vector<std::string>{"AXWindowMoved", "AXWindowResized", "AXWindowDeminiaturized"}));
    EXPECT_EQ(seen.windows, (std::vector<CGWindowID>{w1, w2, w2}));
    EXPECT_EQ(seen.without, 1);

    // Removing the source leaves nothing to run.
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
    CFRelease(src);
    // A mode without sources ends at once as finished, instead of waiting out the quarter second
    // and reporting a time-out.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false), kCFRunLoopRunFinished);
    CFRelease(obs);
    // Releasing the observer also ends its registrations with the application.
    EXPECT_TRUE(sim::observed(pid).empty());
}

TEST_F(PlatformAx, PumpingWaitsOnTheClockAndDeliversAtOnce) {
    clk::ManualClock c;
    clk::Use use(c);
    AxSeen seen;
    std::atomic<int> results{0};
    std::atomic<bool> ready{false};
    AXObserverRef obs = nullptr;
    ASSERT_EQ(AXObserverCreate(pid, ax_record, &obs), kAXErrorSuccess);
    ASSERT_EQ(observe_all(obs, pid, &seen), 5);
    std::thread t([&] {
        // Source, loop and observer live and die on this thread.
        CFRunLoopSourceRef src = AXObserverGetRunLoopSource(obs);
        CFRetain(src);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
        ready = true;
        // The last argument keeps the loop running after a source was handled, so one notice does
        // not end the wait.
        results = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, false);
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
        CFRelease(src);
        CFRelease(obs);
    });
    // A blocked pump means the source has already been added, so the notice caused below has
    // somewhere to go.
    ASSERT_TRUE(c.wait_blocked(1));
    ASSERT_TRUE(ready);
    sim::move(w1, CGRectMake(0, 25, 600, 500));  // resized: delivered while the pump waits
    const auto start = clk::now();
    // Polls in real time, up to 5000 rounds of at least a millisecond, because the manual clock
    // stands still while the other thread delivers.
    for (int i = 0; i < 5000 && seen.got().empty(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(seen.got(), std::vector<std::string>{"AXWindowResized"});
    EXPECT_EQ(clk::now(), start);  // delivered before the pump's deadline
    // After the delivery the pump has to be waiting again before time moves; then 250 ms reaches
    // its original deadline.
    ASSERT_TRUE(c.wait_blocked(1));
    c.advance(250ms);
    t.join();
    EXPECT_EQ(results, kCFRunLoopRunTimedOut);
}

TEST_F(PlatformAx, ObserverCreationAndRegistrationFailures) {
    AxSeen seen;
    AXObserverRef obs = nullptr;
    sim::script(sim::app(pid), "", sim::Op::CreateObserver, sim::fails(kAXErrorCannotComplete), 2);
    sim::script(sim::app(pid), "", sim::Op::CreateObserver, sim::no_value(), 1);
    EXPECT_EQ(AXObserverCreate(pid, ax_record, &obs), kAXErrorCannotComplete);
    EXPECT_EQ(AXObserverCreate(pid, ax_record, &obs), kAXErrorCannotComplete);
    EXPECT_EQ(AXObserverCreate(pid, ax_record, &obs), kAXErrorSuccess);
    // The third call used the scripted empty answer: success, but no observer. A caller must check
    // the pointer as well as the code.
    EXPECT_EQ(obs, nullptr);
    ASSERT_EQ(AXObserverCreate(pid, ax_record, &obs), kAXErrorSuccess);
    ASSERT_NE(obs, nullptr);

    // Only "AXWindowMoved" can be registered.
    for (auto n : kNotices)
        if (std::string(n) != "AXWindowMoved")
            sim::script(sim::app(pid), n, sim::Op::Observe, sim::fails(kAXErrorCannotComplete));
    // Four of the five notices are scripted to fail, with no limit on the number of calls, so just
    // one registration is counted.
    EXPECT_EQ(observe_all(obs, pid, &seen), 1);
    EXPECT_EQ(sim::observed(pid), std::vector<std::string>{"AXWindowMoved"});
    // A second registration of the same notice is refused.
    Ref app(AXUIElementCreateApplication(pid));
    Ref moved(CFStringCreateWithCString(nullptr, "AXWindowMoved", kCFStringEncodingUTF8));
    EXPECT_EQ(AXObserverAddNotification(obs, app.as<AXUIElementRef>(), moved.as<CFStringRef>(), &seen),
              kAXErrorNotificationAlreadyRegistered);
    CFRelease(obs);

    // A process that has gone refuses registrations.
    sim::quit(pid);
    // Creating an observer for a process that has quit still succeeds; the loss shows only when
    // notices are registered.
    ASSERT_EQ(AXObserverCreate(pid, ax_record, &obs), kAXErrorSuccess);
    EXPECT_EQ(observe_all(obs, pid, &seen), 0);
    CFRelease(obs);
}

}  // namespace
