// The Accessibility element wrapper against the stand-in and its injected faults.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform_util.hpp"
#include "sys/ax.hpp"
#include "wm/own_writes.hpp"

namespace {

using namespace std::chrono_literals;
namespace sim = mac::sim;
using sys::Ax;
using sys::FullScreen;

// A window's frame is written only through the book of the program's writes.
bool set_pos(const Ax& w, double x, double y) {
    // The step list names the position alone, so the zero width and height in the frame are never
    // applied: a window sized 640 wide keeps that width when it is moved.
    static const std::vector<smooth::Step> pos = {smooth::Step::Pos};
    // `ok` is false when the application refuses the write or the element is empty, so tests can
    // assert on failure as well as on success.
    return wm::send_frame(w, 0, {x, y, 0, 0}, pos, wm::Booking::restore()).ok;
}
bool set_size(const Ax& w, double width, double height) {
    // The mirror of set_pos: the zero origin in the frame is a filler, since the one step listed
    // is the size.
    static const std::vector<smooth::Step> size = {smooth::Step::Size};
    return wm::send_frame(w, 0, {0, 0, width, height}, size, wm::Booking::restore()).ok;
}

// One application with two windows, the numbers of both kept so that a test can script one and use
// the other as an untouched control.
class SysAx : public platform_test::BalancedDesktop {
protected:
    // The base class sets up the desktop first, as the application and its windows are added to
    // it. The list of write durations is emptied last, because it outlives a test and one test
    // below counts its entries exactly.
    void SetUp() override {
        BalancedDesktop::SetUp();
        pid = sim::add_app("Example", "com.example");
        wid = sim::add_window({.pid = pid, .frame = CGRectMake(10, 25, 700, 500), .title = "Inbox"});
        other = sim::add_window({.pid = pid, .frame = CGRectMake(700, 25, 700, 500), .title = "Two"});
        sys::writes().clear();
    }
    // Asks the application for its window list afresh on each call and picks the element by window
    // number, so it must be called before a test makes the application hang. If the list came back
    // as an error, std::get throws. An unknown number fails the test and returns an empty element,
    // whose reads give nothing.
    Ax window(CGWindowID w) const {
        auto list = std::get<std::vector<Ax>>(Ax::app(pid).windows_checked());
        for (auto& a : list)
            if (a.window_id() == w) return a;
        ADD_FAILURE() << "no window " << w;
        return {};
    }

    pid_t pid = 0;
    CGWindowID wid = 0, other = 0;
};

// Starts with answers of the right type, then swaps in wrong types, missing values and errors on
// the same window, so each later expectation differs only in what the application answered.
TEST_F(SysAx, ReadsCheckTheBoxAndTheType) {
    Ax w = window(wid);
    EXPECT_EQ(w.pos(), (sys::Pos{10, 25}));
    auto size = w.value<CGSize>();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 700);
    EXPECT_EQ(w.string("AXTitle"), "Inbox");
    EXPECT_EQ(w.string("AXRole"), "AXWindow");
    EXPECT_FALSE(w.boolean("AXMinimized"));
    EXPECT_EQ(w.full_screen(), FullScreen::No);

    // Point and size are both boxed values, so swapping them checks the type inside the box and
    // not just that a box came back.
    const auto e = sim::win(wid);
    sim::set_attr(e, "AXSize", sim::point(1, 2));
    sim::set_attr(e, "AXPosition", sim::size(3, 4));
    sim::set_attr(e, "AXTitle", sim::integer(5));
    sim::set_attr(e, "AXModal", sim::text("true"));
    // An integer 1 is not accepted as a boolean. For full screen that gives Unknown, while
    // boolean() has no third state and gives false.
    sim::set_attr(e, "AXFullScreen", sim::integer(1));
    EXPECT_EQ(w.value<CGSize>(), std::nullopt);
    EXPECT_EQ(w.pos(), std::nullopt);
    EXPECT_EQ(w.string("AXTitle"), std::nullopt);
    EXPECT_FALSE(w.boolean("AXModal"));
    EXPECT_EQ(w.full_screen(), FullScreen::Unknown);

    sim::set_attr(e, "AXFullScreen", sim::boolean(true));
    EXPECT_EQ(w.full_screen(), FullScreen::Yes);
    // A missing value also reads as Unknown, not as No: callers can tell a window that said no
    // from one that did not say.
    sim::set_no_value(e, "AXFullScreen");
    EXPECT_EQ(w.full_screen(), FullScreen::Unknown);
    sim::set_attr(e, "AXModal", sim::boolean(true));
    EXPECT_TRUE(w.boolean("AXModal"));
    // AXModal still holds true underneath, so the false below comes from the failed read alone.
    sim::script(e, "AXModal", sim::Op::Read, sim::fails(kAXErrorCannotComplete));
    sim::script(e, "AXTitle", sim::Op::Read, sim::fails(kAXErrorInvalidUIElement));
    sim::clear_attr(e, "AXTitle");
    EXPECT_FALSE(w.boolean("AXModal"));
    EXPECT_EQ(w.string("AXTitle"), std::nullopt);
}

// Follows the focus from the system-wide element to the application and on to its window, then
// feeds both links answers that are not elements.
TEST_F(SysAx, ElementsFromOtherApplicationsAreTypeChecked) {
    const auto sw = sim::system_wide();
    Ax system = Ax::system_wide();
    sim::focus(pid, wid);
    auto app = system.element("AXFocusedApplication");
    ASSERT_TRUE(app);
    auto focused = app->element("AXFocusedWindow");
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->window_id(), wid);

    // The array holds a genuine element but is itself no element, so it must be refused too and
    // not unwrapped. Each answer is scripted for a single read.
    for (const sim::Val& junk : {sim::text("Example"), sim::integer(3), sim::array({sim::element(sim::app(pid))}),
                                 sim::size(1, 1)}) {
        sim::script(sw, "AXFocusedApplication", sim::Op::Read, sim::gives(junk), 1);
        EXPECT_EQ(system.element("AXFocusedApplication"), std::nullopt);
        sim::script(sim::app(pid), "AXFocusedWindow", sim::Op::Read, sim::gives(junk), 1);
        EXPECT_EQ(app->element("AXFocusedWindow"), std::nullopt);
    }

    auto child = sim::add_child(sim::win(wid), "AXToolbar");
    // Only the middle of the three entries is an element. The other two are dropped one by one,
    // which leaves a list of 1 and does not fail the whole read.
    sim::set_attr(sim::win(wid), "AXChildren",
                  sim::array({sim::text("not an element"), sim::element(sim::node(child)), sim::integer(4)}));
    auto kids = window(wid).elements("AXChildren");
    ASSERT_TRUE(kids);
    ASSERT_EQ(kids->size(), 1u);
    EXPECT_EQ((*kids)[0].string("AXRole"), "AXToolbar");
    // A lone element where an array belongs is not taken as a list of one: the whole read gives
    // nothing.
    sim::set_attr(sim::win(wid), "AXChildren", sim::element(sim::node(child)));
    EXPECT_EQ(window(wid).elements("AXChildren"), std::nullopt);
}

TEST_F(SysAx, WindowsCheckedTellsErrorsFromEmptyLists) {
    Ax app = Ax::app(pid);
    auto list = app.windows_checked();
    ASSERT_TRUE(std::holds_alternative<std::vector<Ax>>(list));
    EXPECT_EQ(std::get<std::vector<Ax>>(list).size(), 2u);

    const auto e = sim::app(pid);
    // `want` holds either the expected number of windows or the expected error, matching the two
    // kinds of result windows_checked can return.
    struct Case {
        sim::Answer a;
        std::variant<std::size_t, AXError> want;
    };
    // An empty array is a real answer, a list of 0 windows, while a missing value is an error. A
    // value that is no array is reported as kAXErrorNoValue too, and a mixed array keeps just its
    // elements, here 1 of 3.
    const Case cases[] = {
        {sim::gives(sim::array({})), std::size_t{0}},
        {sim::no_value(), kAXErrorNoValue},
        {sim::fails(kAXErrorCannotComplete), kAXErrorCannotComplete},
        {sim::gives(sim::text("windows")), kAXErrorNoValue},
        {sim::gives(sim::array({sim::integer(1), sim::element(sim::win(other)), sim::null()})), std::size_t{1}},
    };
    for (const auto& c : cases) {
        sim::script(e, "AXWindows", sim::Op::Read, c.a, 1);
        auto got = app.windows_checked();
        // The kind of the result is asserted before its content is taken, since std::get on the
        // other alternative would throw.
        if (std::holds_alternative<AXError>(c.want)) {
            ASSERT_TRUE(std::holds_alternative<AXError>(got));
            EXPECT_EQ(std::get<AXError>(got), std::get<AXError>(c.want));
        } else {
            ASSERT_TRUE(std::holds_alternative<std::vector<Ax>>(got));
            EXPECT_EQ(std::get<std::vector<Ax>>(got).size(), std::get<std::size_t>(c.want));
        }
    }
}

TEST_F(SysAx, SizeFixedOnlyWhenTheAnswerIsNotSettable) {
    EXPECT_FALSE(window(wid).size_fixed());
    sim::set_settable(sim::win(wid), "AXSize", false);
    EXPECT_TRUE(window(wid).size_fixed());
    // The size is still marked not settable, but the question itself now fails. A failed answer
    // must not count as fixed, or a slow application's windows would pass for unresizable.
    sim::script(sim::win(wid), "AXSize", sim::Op::Settable, sim::fails(kAXErrorCannotComplete));
    EXPECT_FALSE(window(wid).size_fixed());
}

TEST_F(SysAx, TimedWritesRecordTheirDurationEvenWhenTheyFail) {
    Ax w = window(wid);
    Ax app = Ax::app(pid);
    sim::set_attr(sim::app(pid), "AXEnhancedUserInterface", sim::boolean(true));
    // Each write now takes at least 2 ms, which gives the recorded durations a floor of 2000
    // microseconds to be checked against.
    sim::set_latency(pid, 2ms, sim::Op::Write);
    EXPECT_TRUE(set_size(w, 640, 480));
    EXPECT_TRUE(set_pos(w, 20, 40));
    EXPECT_TRUE(w.set_true("AXMain"));
    EXPECT_TRUE(app.set_bool(false));  // not timed
    sim::script(sim::win(wid), "AXPosition", sim::Op::Write, sim::fails(kAXErrorCannotComplete), 1);
    EXPECT_FALSE(set_pos(w, 0, 0));
    // Four entries: the size, the position, AXMain and the position that failed. The set_bool call
    // between them adds none.
    ASSERT_EQ(sys::writes().size(), 4u);
    for (auto us : sys::writes()) EXPECT_GE(us, 2000u);
    // The failed write to (0, 0) left the window where the one before it had put it, at y 40.
    EXPECT_EQ(sim::frame(wid).origin.y, 40);
    EXPECT_EQ(sim::frame(wid).size.width, 640);

    const auto writes = sim::writes();
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[3].attribute, "AXEnhancedUserInterface");

    sys::writes().clear();
    // Durations go in as nanoseconds and are kept as 32-bit microseconds: 5e15 ns is 5e12 us and
    // is capped at 4294967295, -7 becomes 0, and 1999 ns is cut to 1.
    sys::record_write(5'000'000'000'000'000LL);
    sys::record_write(-7);
    sys::record_write(1999);
    EXPECT_EQ(sys::writes(), (std::vector<std::uint32_t>{4294967295u, 0, 1}));
}

// The final restore at the process's exit runs on the main thread after that
// thread's own destructors: what it records goes to a list of its own, not to
// one already freed.
TEST(SysWrites, AreStillRecordedAfterTheThreadsOwnDestructors) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // The statement runs in a child process, so std::_Exit ends that child with the verdict as its
    // exit code and a crash in the late destructor fails this one test.
    EXPECT_EXIT(
        {
            std::size_t seen = 0;
            std::thread([&seen] {
                // Holds a reference to `seen` in the enclosing block, which stays alive because
                // the thread is joined before `seen` is read.
                struct Late {
                    std::size_t& seen;
                    ~Late() {
                        sys::record_write(1000);
                        // 1 is the right count: the entries 2000 and 3000 went to the thread's
                        // ordinary list, which has ended by now, so the new list holds only the
                        // 1000 recorded just above.
                        seen = sys::writes().size();
                    }
                };
                // Made before the list, so ended after it.
                thread_local Late late{seen};
                (void)&late;
                // The first record on this thread makes its list, hence after `late`. Thread-local
                // objects end in reverse order of construction, so moving this line above `late`
                // would defeat the test.
                sys::record_write(2000);
                sys::record_write(3000);
            }).join();
            std::_Exit(seen == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SysAx, EveryWrappedElementWaitsAQuarterSecondAtMost) {
    // Time moves only when the test advances it, so the waits below are measured exactly and take
    // no real quarter second.
    mac::clock::ManualClock clk;
    mac::clock::Use use(clk);
    Ax w = window(wid);
    Ax app = Ax::app(pid);
    // Comes after the window was looked up, because listing windows is itself a message and would
    // block on a hung application.
    sim::hang(pid);

    // Reads on a second thread, waits until that thread is blocked on the clock, then jumps to the
    // next deadline; the time that passed is the element's timeout. `got` starts with a value, so
    // finding it empty proves that the read returned and failed.
    auto timed = [&](const Ax& a) {
        std::optional<sys::Pos> got = sys::Pos{};
        auto start = clk.now();
        std::thread t([&] { got = a.pos(); });
        EXPECT_TRUE(clk.wait_blocked(1));
        clk.advance_to_next();
        t.join();
        EXPECT_EQ(got, std::nullopt);
        return clk.now() - start;
    };
    EXPECT_EQ(timed(w), 250ms);
    // The longer wait is set on this one element, in place of the quarter second it would have
    // had.
    app.set_timeout(sys::TIMEOUT_WINDOWS);
    EXPECT_EQ(timed(app), 1s);
}

TEST_F(SysAx, AnApplicationWhoseMessageTimedOutIsNotAnsweringUntilItAnswersAgain) {
    // The record of silent applications outlives a test, so it is cleared before anything is
    // expected of it.
    sys::forget_not_answering();
    // A second application that is never sent a failing message, to show that the mark is kept for
    // each process by itself.
    const pid_t next = sim::add_app("Next");
    Ax w = window(wid);
    EXPECT_FALSE(sys::not_answering(pid));
    sim::script(sim::win(wid), "AXPosition", sim::Op::Write, sim::fails(kAXErrorCannotComplete), 1);
    EXPECT_FALSE(set_pos(w, 0, 0));
    EXPECT_TRUE(sys::not_answering(pid));
    EXPECT_FALSE(sys::not_answering(next));
    // Any other error is an answer.
    sim::script(sim::win(wid), "AXTitle", sim::Op::Read, sim::fails(kAXErrorNoValue), 1);
    // The read yields no title, yet it clears the mark: what counts is that the application
    // replied, not that it had a value.
    EXPECT_EQ(w.string("AXTitle"), std::nullopt);
    EXPECT_FALSE(sys::not_answering(pid));
}

// A read ahead asks once and answers each read as its own message would
// have: values, missing values and errors alike; other elements, other
// attributes and reads after it ask the application.
TEST_F(SysAx, AReadAheadAnswersItsReadsFromOneMessage) {
    // Both elements are looked up before the calls are logged, so the listing of windows does not
    // show among the messages compared below.
    Ax w = window(wid);
    Ax two = window(other);
    const auto e = sim::win(wid);
    // The one message meets these two scripted answers and must pass them on to the matching
    // reads, as an error for AXModal and as a missing value for AXMinimumSize.
    sim::script(e, "AXModal", sim::Op::Read, sim::fails(kAXErrorCannotComplete), 1);
    sim::script(e, "AXMinimumSize", sim::Op::Read, sim::no_value(), 1);
    sim::log_calls(true);
    {
        // Works through its scope: while it lives, reads of the listed attributes on `w` are
        // answered from the one message, and the block's end is what makes the title read after it
        // ask again.
        const sys::ReadAhead ahead(w, {"AXTitle", "AXSize", "AXModal", "AXMinimumSize", "AXParent"});
        EXPECT_EQ(w.string("AXTitle"), "Inbox");
        EXPECT_EQ(w.value<CGSize>()->width, 700);
        EXPECT_FALSE(w.boolean("AXModal"));
        EXPECT_EQ(w.value<CGSize>("AXMinimumSize"), std::nullopt);
        // The parent is an element but has no window number. Asking for that number is a call of
        // its own, which the filter below leaves out.
        EXPECT_EQ(w.element("AXParent")->window_id(), std::nullopt);
        EXPECT_EQ(w.string("AXRole"), "AXWindow");
        EXPECT_EQ(two.string("AXTitle"), "Two");
    }
    EXPECT_EQ(w.string("AXTitle"), "Inbox");
    std::vector<std::string> asked;
    for (const sim::Call& c : sim::calls())
        if (c.name != "_AXUIElementGetWindow") asked.push_back(c.name + " " + c.key);
    sim::log_calls(false);
    // Four messages for eight reads: the one ahead, AXRole as it was not listed, the title of
    // `two` as it is another element, and the title of `w` once the scope has ended.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "AXUIElementCopyMultipleAttributeValues AXTitle,AXSize,AXModal,AXMinimumSize,AXParent",
                         "AXUIElementCopyAttributeValue AXRole", "AXUIElementCopyAttributeValue AXTitle",
                         "AXUIElementCopyAttributeValue AXTitle"}));
}

// An application that does not answer the one message is asked read by read.
TEST_F(SysAx, AReadAheadNotAnsweredLeavesTheReadsToAskThemselves) {
    mac::clock::ManualClock clk;
    mac::clock::Use use(clk);
    Ax w = window(wid);
    sim::hang(pid);
    std::promise<void> recovered;
    std::optional<std::string> title;
    // Making `ahead` blocks on the hung application, hence the second thread. The title is read
    // while `ahead` is still alive, so it shows that a failed read ahead leaves no empty answers
    // behind.
    std::thread t([&] {
        const sys::ReadAhead ahead(w, {"AXTitle"});
        recovered.get_future().wait();
        title = w.string("AXTitle");
    });
    // The order matters: wait until the message is blocked, let it time out, let the application
    // recover, and only then release the read. Released earlier, the read could hang on a clock
    // that nobody advances, and the join would never return.
    EXPECT_TRUE(clk.wait_blocked(1));
    clk.advance_to_next();
    sim::recover(pid);
    recovered.set_value();
    t.join();
    EXPECT_EQ(title, "Inbox");
}

TEST_F(SysAx, CopiesShareOneReference) {
    Ax app = Ax::app(pid);
    // A fresh wrapper owns exactly one reference. A copy takes one more, a move hands it over
    // without a change, and the block's end gives it back, so the count runs 1, 2, 2, 1.
    EXPECT_EQ(CFGetRetainCount(app.get()), 1);
    {
        Ax copy = app;
        EXPECT_EQ(CFGetRetainCount(app.get()), 2);
        Ax moved = std::move(copy);
        EXPECT_EQ(CFGetRetainCount(app.get()), 2);
    }
    EXPECT_EQ(CFGetRetainCount(app.get()), 1);
    // A Core Foundation object that is no Accessibility element is refused by its type.
    EXPECT_EQ(Ax::retain(kCFBooleanTrue), std::nullopt);
    // An empty wrapper is a valid object whose writes fail and whose reads give nothing, which is
    // what lets window() return one.
    EXPECT_FALSE(set_pos(Ax{}, 1, 1));
    EXPECT_EQ(Ax{}.pos(), std::nullopt);
}

}  // namespace
