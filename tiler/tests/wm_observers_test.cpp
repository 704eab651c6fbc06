// The observers' books and their callback, pumped on the test's own thread.
#include <gtest/gtest.h>

#include "wm/observers.hpp"
#include "wm_util.hpp"

namespace {

namespace sim = mac::sim;
using namespace std::chrono_literals;
using testwm::Bench;
using wm::Cmd;

// Runs the observers without a thread of their own: a test sends process ids in through watch,
// calls drain and attempts itself, and reads what comes out from rx and wake. Time is the bench's
// manual clock, so retries fall due only when a test advances it.
class Observers : public Bench {
protected:
    std::optional<wm::chan::Receiver<Cmd>> rx;
    std::optional<wm::chan::Sender<wm::Pid>> watch;
    std::optional<wm::chan::Receiver<wm::Wake>> wake;
    std::optional<wm::Observers> obs;

    void SetUp() override {
        Bench::SetUp();
        rx.emplace(listen_for_commands());
        auto [wtx, wr] = wm::chan::channel<wm::Wake>();
        // The sending end goes to the wm module and the fixture keeps the receiving end, which
        // lets pokes count wake-ups.
        wm::install_wake(std::move(wtx));
        wake.emplace(std::move(wr));
        auto [ptx, pr] = wm::chan::channel<wm::Pid>();
        watch.emplace(std::move(ptx));
        obs.emplace(std::move(pr));
    }
    void TearDown() override {
        // The observers go first, while the receivers of their commands and wake-ups and the
        // bench's desktop still exist.
        obs.reset();
        rx.reset();
        wake.reset();
        Bench::TearDown();
    }
    // Zero seconds makes one pass over the run loop: callbacks already due run here, and the call
    // does not wait for more.
    void pump() { CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); }
    std::vector<Cmd> sent() {
        std::vector<Cmd> out;
        while (true) {
            // A deadline already past makes recv return at once when nothing is queued; the first
            // result that is not a Cmd ends the loop.
            auto got = rx->recv(clock.now() - 1ns);
            auto* c = std::get_if<Cmd>(&got);
            if (!c) return out;
            out.push_back(std::move(*c));
        }
    }
    // Counting also empties the channel, so each call reports the wake-ups since the last one.
    int pokes() {
        int n = 0;
        while (std::holds_alternative<wm::Wake>(wake->recv(clock.now() - 1ns))) ++n;
        return n;
    }
};

TEST_F(Observers, WatchedOnceIgnoringOwnAndInvalidIds) {
    const pid_t app = sim::add_app("Mail");
    for (wm::Pid p : {0, -4, static_cast<int>(::getpid()), app, app}) watch->send(p);
    obs->drain();
    EXPECT_TRUE(obs->waiting(app));
    obs->attempts(clock.now());
    EXPECT_TRUE(obs->observing(app));
    // The application was sent twice, yet each notification is listed once.
    EXPECT_EQ(sim::observed(app), (std::vector<std::string>{"AXWindowCreated", "AXApplicationShown",
                                                           "AXWindowDeminiaturized", "AXWindowMoved",
                                                           "AXWindowResized"}));
    // Already observed, so draining it again must not queue another attempt.
    watch->send(app);
    obs->drain();
    EXPECT_FALSE(obs->waiting(app));
    // The process quits: its observer goes at the next pass.
    sim::quit(app);
    obs->drop_gone();
    EXPECT_FALSE(obs->observing(app));
    EXPECT_TRUE(sim::observed(app).empty());
}

TEST_F(Observers, OneRegistrationIsEnoughAndTenFailuresGiveUpOnce) {
    const pid_t partial = sim::add_app("Partial");
    // Four of the five notifications are refused; AXWindowMoved alone still makes the application
    // observed.
    for (const char* n : {"AXWindowCreated", "AXApplicationShown", "AXWindowDeminiaturized", "AXWindowResized"})
        sim::script(sim::app(partial), n, sim::Op::Observe, sim::fails(kAXErrorNotificationUnsupported));
    const pid_t refused = sim::add_app("Refused");
    sim::script(sim::app(refused), "", sim::Op::CreateObserver, sim::fails(kAXErrorCannotComplete));
    watch->send(partial);
    watch->send(refused);
    obs->drain();
    obs->attempts(clock.now());
    EXPECT_TRUE(obs->observing(partial));
    EXPECT_EQ(sim::observed(partial), (std::vector<std::string>{"AXWindowMoved"}));

    // The attempt above was the first failure, so nine rounds make ten. If the early call in each
    // round counted too, the tenth failure would come in round 5 and the check at i = 6 would
    // fail.
    for (int i = 1; i < 10; ++i) {
        EXPECT_TRUE(obs->waiting(refused)) << i;
        obs->attempts(clock.now());  // not due yet
        clock.advance(1s);
        obs->attempts(clock.now());
    }
    EXPECT_FALSE(obs->waiting(refused));
    const std::string line = fmt::format(
        "pid {} (Refused): no AX observer (AX error {}); polling and the rescan still pick up its windows", refused,
        static_cast<int>(kAXErrorCannotComplete));
    auto ls = lines();
    EXPECT_EQ(std::count(ls.begin(), ls.end(), line), 1);
    // Sent again: a new series.
    watch->send(refused);
    obs->drain();
    EXPECT_TRUE(obs->waiting(refused));
}

TEST_F(Observers, MovesBecomeCommandsOtherNoticesWake) {
    const pid_t app = sim::add_app("Mail");
    const auto w = sim::add_window({.pid = app, .frame = CGRectMake(0, 30, 600, 400)});
    watch->send(app);
    obs->drain();
    obs->attempts(clock.now());
    pump();
    // Leftovers of the set-up are discarded, so what is read later comes from the move.
    sent();
    pokes();

    sim::set_left_button(true);
    sim::move(w, CGRectMake(10, 40, 700, 500));
    pump();
    auto cmds = sent();
    ASSERT_FALSE(cmds.empty());
    // One move may yield several commands; the last must carry the final position and size.
    const auto& m = std::get<Cmd::WindowMoved>(cmds.back().v);
    EXPECT_EQ(m.win, w);
    EXPECT_EQ(m.pos, (std::pair{10.0, 40.0}));
    EXPECT_EQ(m.size, (std::pair{700.0, 500.0}));
    EXPECT_FALSE(m.full_screen);
    EXPECT_TRUE(m.left_down);

    // A move without a window number, and any other notice: only a wake-up.
    sim::script(sim::win(w), "", sim::Op::Window, sim::fails(kAXErrorFailure));
    sim::post(app, sim::win(w), "AXWindowMoved");
    sim::post(app, sim::app(app), "AXApplicationShown");
    sim::post(app, std::nullopt, std::nullopt);
    pump();
    EXPECT_TRUE(sent().empty());
    // Three notices were posted, but the test requires only that some wake-up came, not one for
    // each.
    EXPECT_GE(pokes(), 1);
}

TEST_F(Observers, WatchAppSendsAndAlwaysWakes) {
    // Before the start-up installs the channel: only a wake-up.
    wm::watch_app(7);
    EXPECT_EQ(pokes(), 1);
    auto [tx, r] = wm::chan::channel<wm::Pid>();
    wm::install_watch(std::move(tx));
    wm::watch_app(7);
    wm::watch_app(7);
    EXPECT_EQ(pokes(), 2);
    int got = 0;
    while (std::holds_alternative<wm::Pid>(r.recv(clock.now() - 1ns))) ++got;
    EXPECT_EQ(got, 2);
    {
        // The receiver dies at the closing brace while its sender stays installed, so the next
        // watch_app sends into a closed channel and must still wake the engine.
        auto gone = std::move(r);
    }
    wm::watch_app(7);  // the observers thread has ended: never blocks
    EXPECT_EQ(pokes(), 1);
}

}  // namespace
