/*
 * Checks how threads hand each other work: commands and wakes go to the engine over channels, and
 * requests for the UI go into a bounded queue that the main run loop is woken to empty. The
 * channels are installed once and then reached through free functions, so the tests send through
 * those and read at the receiving end. The UI queue is shared by the whole process, and take_all
 * both returns what it holds and leaves it empty. Thread QoS classes and the locked job sequences
 * are checked here too.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <thread>

#include "wm_util.hpp"

namespace {

using namespace testwm;
using snappy::UiReq;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using WmMailboxes = Bench;

TEST_F(WmMailboxes, CommandsReachTheEngineOnlyWhileBothEndsExist) {
    EXPECT_FALSE(wm::send(Cmd::Refresh{}));  // before the start-up installs the channel
    auto [tx, rx] = wm::chan::channel<Cmd>();
    ASSERT_TRUE(wm::install_commands(tx));
    EXPECT_FALSE(wm::install_commands(tx));  // set once
    EXPECT_TRUE(wm::send(Cmd::AppQuit{7}));
    EXPECT_TRUE(wm::send(Cmd::StartUp{}));
    auto first = rx.recv(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Cmd>(first));
    EXPECT_EQ(std::get<Cmd::AppQuit>(std::get<Cmd>(first).v).pid, 7);
    // A deadline of now still yields a command that is already queued; the time-out comes only
    // when the queue is empty.
    EXPECT_TRUE(std::get<Cmd>(rx.recv(clock.now())).is<Cmd::StartUp>());
    // Nothing queued and the deadline now: a time-out at once.
    EXPECT_TRUE(std::holds_alternative<wm::chan::TimedOut>(rx.recv(clock.now())));
    {
        // Moves the only receiver into this block, whose end destroys it. The channel stays
        // installed, but sending now reports false.
        auto gone = std::move(rx);
    }
    EXPECT_FALSE(wm::send(Cmd::Refresh{}));
}

// The moved sender dies at the end of its braces. The queued command is still delivered before
// Closed; had a sender survived, the second receive, having no deadline, would never return.
TEST_F(WmMailboxes, TheReceiveEndsWhenEverySenderIsGoneAfterTheQueuedCommands) {
    auto [tx, rx] = wm::chan::channel<Cmd>();
    tx.send(Cmd::Refresh{});
    { auto last = std::move(tx); }
    EXPECT_TRUE(std::holds_alternative<Cmd>(rx.recv(std::nullopt)));
    EXPECT_TRUE(std::holds_alternative<wm::chan::Closed>(rx.recv(std::nullopt)));
}

TEST_F(WmMailboxes, AReceiveWaitsOnTheClockUntilItsDeadline) {
    auto [tx, rx] = wm::chan::channel<Cmd>();
    const Instant deadline = clock.now() + 300ms;
    std::optional<Instant> ended;
    // The pointer spares the lambda from capturing rx itself, a structured binding, which not
    // every compiler accepts.
    std::thread t([&, r = &rx] {
        auto got = r->recv(deadline);
        EXPECT_TRUE(std::holds_alternative<wm::chan::TimedOut>(got));
        ended = clk::now();
    });
    // The clock may move only once the thread is blocked on it. Then the jump goes to the nearest
    // deadline, so the receive ends at exactly 300 ms without any real waiting.
    ASSERT_TRUE(clock.wait_blocked(1));
    clock.advance_to_next();
    t.join();
    EXPECT_EQ(ended, deadline);
}

// Two pokes leave two wakes to receive, and a third receive times out at once.
TEST_F(WmMailboxes, PokesNeedTheirChannelAndAreNeverMerged) {
    wm::poke();  // nothing installed: nothing happens
    auto [tx, rx] = wm::chan::channel<wm::Wake>();
    ASSERT_TRUE(wm::install_wake(tx));
    wm::poke();
    wm::poke();
    EXPECT_TRUE(std::holds_alternative<wm::Wake>(rx.recv(clock.now())));
    EXPECT_TRUE(std::holds_alternative<wm::Wake>(rx.recv(clock.now())));
    EXPECT_TRUE(std::holds_alternative<wm::chan::TimedOut>(rx.recv(clock.now())));
}

// The queue as the variants' indices, with a toast's text or a key.
std::vector<std::string> queue_shape(const std::deque<UiReq>& q) {
    // Front to back, so a comparison also shows that a replacing request goes to the end and does
    // not take the place of the old one.
    std::vector<std::string> out;
    for (const auto& r : q) {
        if (auto* t = std::get_if<UiReq::Toast>(&r.v))
            out.push_back("toast " + t->text);
        else if (auto* o = std::get_if<UiReq::Outline>(&r.v))
            out.push_back("outline " + std::to_string(o->key));
        else if (auto* s = std::get_if<UiReq::OutlineSettled>(&r.v))
            out.push_back("settled " + std::to_string(s->key));
        else if (r.is<UiReq::Border>())
            out.push_back("border");
        else
            out.push_back("other");
    }
    return out;
}

TEST_F(WmMailboxes, TheUiQueueKeepsOnlyTheLatestOutlineAndBorder) {
    struct Case {
        const char* name;
        std::vector<UiReq> queued;
        UiReq pushed;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {"outline replaces outlines and their settles",
         {UiReq::Toast{"a"}, UiReq::Outline{{}, 1}, UiReq::OutlineSettled{1}, UiReq::Toast{"b"}},
         UiReq::Outline{{}, 2},
         {"toast a", "toast b", "outline 2"}},
        {"a settle removes nothing", {UiReq::Outline{{}, 1}}, UiReq::OutlineSettled{1}, {"outline 1", "settled 1"}},
        {"border replaces borders only",
         {UiReq::Border{}, UiReq::Outline{{}, 1}, UiReq::Border{}},
         UiReq::Border{},
         {"outline 1", "border"}},
    };
    for (const auto& c : cases) {
        // Clears what the case before left in the shared queue.
        snappy::take_all();
        // These go through the same replacing rule as the pushed one: in the border case the
        // second border has already removed the first, so one is left when the last arrives.
        for (const auto& r : c.queued) wm::ui_request(r);
        wm::ui_request(c.pushed);
        EXPECT_EQ(queue_shape(snappy::take_all()), c.after) << c.name;
    }
}

TEST_F(WmMailboxes, AFullUiQueueDropsTheNewRequestAndBuffersOneLine) {
    // Fills the queue to its limit of 32, so the border after it is the 33rd and is dropped.
    for (int i = 0; i < 32; ++i) wm::ui_request(UiReq::Toast{std::to_string(i)});
    wm::ui_request(UiReq::Border{});
    {
        // Looks at the queue in place, under its mutex, and the block gives the lock back before
        // the queue is used again.
        snappy::UiQueue& u = snappy::ui_queue();
        std::lock_guard lk(u.m);
        EXPECT_EQ(u.q.size(), 32u);
        EXPECT_TRUE(u.q.back().is<UiReq::Toast>());
    }
    EXPECT_THAT(lines(), IsEmpty());  // buffered, not written yet
    wm::perf_flush();
    EXPECT_THAT(lines(), ElementsAre("debug ui queue full: request dropped"));

    // With a border among the 32, the old one goes first and the new one fits.
    snappy::take_all();
    wm::ui_request(UiReq::Border{});
    for (int i = 0; i < 31; ++i) wm::ui_request(UiReq::Toast{std::to_string(i)});
    // Removal comes before the check for room: 32 less the old border is 31, and the new one makes
    // 32 again. Checked the other way round, it would be dropped and the old border would still be
    // in front.
    wm::ui_request(UiReq::Border{});
    auto q = snappy::take_all();
    EXPECT_EQ(q.size(), 32u);
    EXPECT_TRUE(q.back().is<UiReq::Border>());
    EXPECT_TRUE(q.front().is<UiReq::Toast>());
}

TEST_F(WmMailboxes, TheMainLoopIsWokenOnlyOnceTheWakeSourceExists) {
    // The callback is a plain C function pointer and cannot capture, so the counter is static, and
    // it is reset because it outlives the test.
    static std::atomic<int> performed{0};
    performed = 0;
    CFRunLoopSourceContext ctx{};
    ctx.perform = [](void*) { ++performed; };
    CFRunLoopSourceRef src = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    ASSERT_NE(src, nullptr);
    clk::Thread main([&] {
        mac::sim::become_main_thread();
        CFRunLoopAddSource(CFRunLoopGetMain(), src, kCFRunLoopCommonModes);
        // The run returns after each handled source and after its 10 s limit, so it is entered
        // again until someone stops it.
        while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, true) != kCFRunLoopRunStopped) {
        }
        CFRunLoopRemoveSource(CFRunLoopGetMain(), src, kCFRunLoopCommonModes);
    });
    ASSERT_TRUE(clock.settle());

    // Before the source exists the request waits for the tick.
    wm::ui_request(UiReq::Toast{"early"});
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(performed, 0);

    wm::set_ui_wake_source(src);
    // A dropped request wakes the loop as well.
    for (int i = 0; i < 32; ++i) wm::ui_request(UiReq::Toast{"more"});
    ASSERT_TRUE(clock.settle());
    // Signals sent before the source is performed merge into one call, so only a lower bound
    // holds. The early toast took one of the 32 places, so the last of the 32 new ones was
    // dropped.
    EXPECT_GE(performed, 1);
    EXPECT_EQ(snappy::take_all().size(), 32u);

    CFRunLoopStop(CFRunLoopGetMain());
    main.join();
    mac::sim::become_main_thread();  // the tests after this one run AppKit here
    // Unset before the release, or a later request would signal a source that no longer exists.
    wm::set_ui_wake_source(nullptr);
    CFRelease(src);
}

TEST_F(WmMailboxes, ThreadClassesFollowTheTagAndRefusalsAreAlwaysLogged) {
    struct Case {
        const char* tag;
        bool log_it;
        qos_class_t cls;
        const char* line;  // "" for none
    };
    const Case cases[] = {
        {"wm", true, QOS_CLASS_USER_INTERACTIVE, "thread QoS: wm = user-interactive"},
        {"discovery", true, QOS_CLASS_UTILITY, "thread QoS: discovery = utility"},
        {"observers", false, QOS_CLASS_UTILITY, ""},
        {"WM", true, QOS_CLASS_BACKGROUND, "thread QoS: WM = background"},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        // A QoS class belongs to the calling thread, so each case gets a thread of its own, joined
        // before the result is read.
        std::thread([&] { wm::set_qos(c.tag, c.log_it); }).join();
        EXPECT_EQ(mac::sim::qos_granted().back(), c.cls) << c.tag;
        if (*c.line)
            EXPECT_THAT(lines(), ElementsAre(c.line)) << c.tag;
        else
            EXPECT_THAT(lines(), IsEmpty()) << c.tag;
    }
    // A later worker says nothing when granted, and always when refused. (The
    // process's first worker may have spoken in an earlier test.)
    std::thread([] { wm::set_qos("ax-worker", false); }).join();
    fs::remove(file);
    std::thread([] { wm::set_qos("ax-worker", false); }).join();
    EXPECT_THAT(lines(), IsEmpty());
    mac::sim::fail(mac::sim::Fault::QosRefused, 1);
    std::thread([] { wm::set_qos("ax-worker", false); }).join();
    EXPECT_THAT(lines(), ElementsAre("thread QoS: ax-worker = user-interactive REFUSED (left at the default)"));
}

TEST_F(WmMailboxes, JobSequencesAreEditedUnderTheirLock) {
    {
        // The object holds the lock while it lives; without this block the second latest() would
        // wait for a lock its own thread holds.
        auto l = wm::latest();
        l.map[5] = 9;
    }
    auto l = wm::latest();
    EXPECT_EQ(l.map.at(5), 9u);
    // The map outlives the test, so the entry is taken out again.
    l.map.erase(5);
}

}  // namespace
