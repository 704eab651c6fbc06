/*
 * Calls the main thread's tick by hand and checks what it does in each phase: taking a signal,
 * waiting for the Accessibility permission, starting the shell and, once running, mirroring the
 * published status, polling the displays and serving queued overlay requests. The test plays the
 * engine's part by publishing titles and lines and by reading the command channel, and a manual
 * clock decides when a time limit has passed. These values are process-wide, so the fixture puts
 * them back. Tests in which the process may end run in a child and report through its status and
 * log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "intent.hpp"
#include "platform/sim_ui.hpp"
#include "snappy.hpp"
#include "wm/after.hpp"
#include "wm/files.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"
#include "wm_util.hpp"
#include "home_util.hpp"

namespace {

using namespace testwm;
namespace sim = mac::sim;
using layout::Rect;

// The tick's records are the main thread's own: each test runs on a fresh
// thread that takes the main thread's part, so they start empty.
void on_fresh_main(const std::function<void()>& f) {
    // f is captured by reference, which holds because the thread is joined before this function
    // returns.
    std::thread t([&f] {
        sim::become_main_thread();
        f();
    });
    t.join();
    // The calling thread takes the main thread's part back, since TearDown() goes on to release
    // the user interface from it.
    sim::become_main_thread();
}

void tick() { app::tick(nullptr, nullptr); }

// A failed EXPECT in a death-test child does not change the child's exit status, so checks made
// there end it with 70 and leave their text on stderr.
void tick_need(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "child check failed: %s\n", what);
    std::_Exit(70);
}

class Tick : public ExitBench {
protected:
    void SetUp() override {
        ExitBench::SetUp();
        home_at_.emplace(dir / "home");
        published({}, {});
        wm::CURRENT_WORKSPACE = 1;
        wm::PERF_MODE_ON = false;
        app::SIGNAL = 0;
    }
    // Releases the status item and the overlays while the bench still stands, and the base class
    // comes last.
    void TearDown() override {
        app::APP_STARTED = false;
        intent::SCREEN.with([](auto& s) { s.reset(); });
        app::UI.reset();  // the status item running() made
        app::ui_reset();
        published({}, {});
        wm::CURRENT_WORKSPACE = 1;
        wm::PERF_MODE_ON = false;
        home_at_.reset();
        ExitBench::TearDown();
    }

    // Title and lines have a mutex each. The inner block releases the first before the second is
    // taken, so both are never held together.
    static void published(std::string title, std::vector<std::string> lines) {
        {
            std::lock_guard lock(wm::STATUS_TITLE.m);
            wm::STATUS_TITLE.value = std::move(title);
        }
        std::lock_guard lock(wm::STATUS_LINES.m);
        wm::STATUS_LINES.value = std::move(lines);
    }

    // The running phase with a status item and a command channel of the test's.
    void running() {
        // Setting the flag puts the tick in its running phase without app::start(). No engine is
        // started here, so what the test publishes stays as it is and the commands in the channel
        // come from the tick.
        app::APP_STARTED = true;
        app::status_item();
        rx_.emplace(listen_for_commands());
    }
    std::vector<Cmd> sent() {
        std::vector<Cmd> out;
        for (;;) {
            // With a deadline of now, recv() hands over what is queued and then times out at once,
            // which ends the loop without a wait.
            auto r = rx_->recv(clock.now());
            auto* c = std::get_if<Cmd>(&r);
            if (!c) return out;
            out.push_back(std::move(*c));
        }
    }

    std::optional<wm::chan::Receiver<Cmd>> rx_;

private:
    std::optional<HomeAt> home_at_;
};

std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& row : sim::status_menu()) out.push_back(row.separator ? "---" : row.title);
    return out;
}

// Searches by prefix because the end of the row changes between on and off; an empty string means
// there is no such row.
std::string perf_row() {
    for (const auto& t : titles())
        if (t.starts_with("Performance mode")) return t;
    return "";
}

TEST_F(Tick, StatusIsMirroredOnlyWhenSomethingShownChanged) {
    on_fresh_main([&] {
        running();
        // The published title is still empty, so the tick builds one from the workspace number and
        // the pause flag: 3 and true give "V3 paused".
        wm::CURRENT_WORKSPACE = 3;
        wm::PAUSED = true;
        tick();
        EXPECT_EQ(sim::status_title(), "V3 paused");
        const auto fixed = titles();
        ASSERT_FALSE(fixed.empty());
        EXPECT_EQ(fixed.front(), "Resume tiling");
        EXPECT_EQ(perf_row(), "Performance mode: off");

        // The engine publishes the same values after every step: nothing is set again.
        app::UI.borrow()->status_item->setTitle("untouched");
        // The marker would be overwritten if the tick set the title again on an unchanged state.
        tick();
        EXPECT_EQ(sim::status_title(), "untouched");

        wm::PAUSED = false;
        published("[V3] · V4", {"Main: V3 · 2 tiles (focused)", "DELL: V4 · 0 tiles"});
        tick();
        EXPECT_EQ(sim::status_title(), "[V3] · V4");
        // Published lines go on top with one separator after them, and the fixed rows follow in
        // their old order. Only the first fixed row changes, from resume to pause.
        auto want = std::vector<std::string>{"Main: V3 · 2 tiles (focused)", "DELL: V4 · 0 tiles", "---"};
        auto rest = fixed;
        rest.front() = "Pause tiling";
        want.insert(want.end(), rest.begin(), rest.end());
        EXPECT_EQ(titles(), want);

        // Without lines the separator goes too, so the menu is back to its fixed rows.
        published("[V3] · V4", {});
        tick();
        EXPECT_EQ(titles(), rest);

        published("[V3] · V4", {"Main: V3 · 2 tiles (focused)"});
        wm::PERF_MODE_ON = true;
        tick();
        ASSERT_GE(titles().size(), 3u);
        EXPECT_EQ(titles()[0], "Main: V3 · 2 tiles (focused)");
        EXPECT_EQ(titles()[1], "---");
        EXPECT_EQ(titles()[2], "Pause tiling");
        // One line and its separator are the two rows more than the fixed menu.
        EXPECT_EQ(titles().size(), rest.size() + 2);
        EXPECT_EQ(perf_row(), "Performance mode: on");
    });
}

TEST_F(Tick, DisplaysArePolledAtOnceThenWhenMoreThanASecondHasPassed) {
    on_fresh_main([&] {
        running();
        // A call empties the channel, so it counts the polls since the call before.
        auto polls = [&] {
            long n = 0;
            for (const Cmd& c : sent())
                if (const auto* d = std::get_if<Cmd::DisplaysChanged>(&c.v)) {
                    EXPECT_EQ(d->screens.size(), 1u);
                    ++n;
                }
            return n;
        };
        // Emptied so that the screen read below can only come from the first poll.
        intent::SCREEN.with([](auto& s) { s.reset(); });
        tick();
        EXPECT_EQ(polls(), 1);
        const auto screen = intent::SCREEN.copy();
        ASSERT_TRUE(screen);
        // A 900-point display less the 25 points of the menu bar: 900 - 25 = 875.
        EXPECT_EQ(screen->visible, (Rect{0, 25, 1440, 875}));

        clock.advance(100ms);
        tick();
        // 100 ms + 900 ms make exactly 1 s, which is not yet more than a second. The single
        // nanosecond added below is what brings the next poll.
        clock.advance(900ms);  // exactly 1 s
        tick();
        EXPECT_EQ(polls(), 0);
        clock.advance(1ns);
        tick();
        EXPECT_EQ(polls(), 1);

        // No display: nothing is sent, and the next poll comes a second later.
        sim::set_displays({});
        clock.advance(2s);
        tick();
        EXPECT_EQ(polls(), 0);
    });
}

TEST_F(Tick, QueuedRequestsAreShownAndRetiredByTheTick) {
    on_fresh_main([&] {
        running();
        wm::ui_request(snappy::UiReq::Toast{"alt-3"});
        auto shown = [] {
            const auto p = sim::panels();
            return std::any_of(p.begin(), p.end(), [](const auto& i) { return i.visible && i.text == "alt-3"; });
        };
        tick();
        EXPECT_TRUE(shown());
        // A toast lasts 1650 ms: at 1649 it is still up, and at 1649 + 1 the tick takes it down.
        clock.advance(1649ms);
        tick();
        EXPECT_TRUE(shown());
        clock.advance(1ms);
        tick();
        EXPECT_FALSE(shown());
    });
}

TEST_F(Tick, ASignalIsTakenBeforeThePermissionWait) {
    EXPECT_EXIT(on_fresh_main([&] {
                    // The started flag is left false, so this tick is in the permission phase, and
                    // a granted permission would make it start the shell unless the signal is
                    // taken first.
                    rx_.emplace(listen_for_commands());
                    sim::set_trusted(true);  // would start the shell
                    // The number waits in app::SIGNAL until the tick takes it, sets it back to 0
                    // and sends the quit.
                    app::on_signal(15);
                    tick();
                    tick_need(!app::APP_STARTED.load(), "no start in the signal's tick");
                    tick_need(app::SIGNAL.load() == 0, "signal taken");
                    const auto cmds = sent();
                    tick_need(cmds.size() == 1 && cmds[0].is<Cmd::Quit>() &&
                             std::get<Cmd::Quit>(cmds[0].v).reason == "signal (SIGTERM/SIGINT/SIGHUP)",
                         "quit requested");
                    std::_Exit(0);
                }),
                ::testing::ExitedWithCode(0), "");
    // The whole log is compared, so a line from a start would show here.
    EXPECT_EQ(lines(), std::vector<std::string>{"signal 15"});
}

TEST_F(Tick, WithoutThePermissionTheProcessEndsAfter300Seconds) {
    EXPECT_EXIT(on_fresh_main([&] {
                    std::at_quick_exit([] { wm::log("exit handler"); });
                    sim::set_trusted(false);
                    const auto t0 = app::T0();
                    tick();
                    // At exactly 300 s the process still waits; one nanosecond more ends it. The
                    // start of the wait must not move with each tick, or the limit would never be
                    // reached.
                    clock.advance(300s);
                    tick();
                    tick_need(app::T0() == t0, "the wait's start is kept");
                    wm::log("alive at 300 s");
                    clock.advance(1ns);
                    tick();
                    // Reached only if the tick returns instead of ending the process; 9 then fails
                    // the check for 1.
                    std::_Exit(9);
                }),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(lines(), (std::vector<std::string>{"alive at 300 s",
                                                 "Accessibility not granted within 300 s; quitting (nothing was moved)",
                                                 "exit handler"}));
}

TEST_F(Tick, PermissionGrantedLaterStartsTheShellOnceAndTheNextTickRuns) {
    EXPECT_EXIT(on_fresh_main([&] {
                    sim::set_trusted(false);
                    tick();
                    // 42 s is well within the 300 s limit, so the wait is still on when the
                    // permission comes.
                    clock.advance(42s);
                    sim::set_trusted(true);
                    tick();
                    tick_need(app::APP_STARTED.load(), "started");
                    tick_need(sim::status_title() == "V1 · 0", "status item as the start made it");
                    // The engine publishes its title as soon as it has started; a title
                    // published after it is one only the tick can have put on the item.
                    const auto until = std::chrono::steady_clock::now() + 20s;
                    // The engine runs on its own thread, so this wait goes by the real steady
                    // clock, with 20 s as its bound, and not by the manual clock, which nothing
                    // advances here.
                    auto engine_published = [] {
                        std::lock_guard lock(wm::STATUS_TITLE.m);
                        return !wm::STATUS_TITLE.value.empty();
                    };
                    while (!engine_published() && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(1ms);
                    tick_need(engine_published(), "the engine published its title");
                    // Has to come after the engine's own first title, which could otherwise
                    // replace this one before the tick reads it.
                    published("V2 · 5", {});
                    tick();
                    tick_need(sim::status_title() == "V2 · 5", "refreshed by the first running tick");
                    std::_Exit(0);
                }),
                ::testing::ExitedWithCode(0), "");
    const auto l = lines();
    // Exactly one line: the second tick after the grant did not start the shell again.
    EXPECT_EQ(std::count(l.begin(), l.end(), "started: tiling the current desktop on every display"), 1);
}

}  // namespace
