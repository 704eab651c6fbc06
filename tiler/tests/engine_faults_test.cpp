// Faults of the desktop and of the disk with the whole engine running: the
// engine thread, discovery, the observers and the per-application writers on
// the simulated desktop and the manual clock. Whatever goes wrong, the rest
// of the desktop keeps tiling, nothing crashes, and quit puts every window
// back on a display.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "app/app.hpp"
#include "base/files.hpp"
#include "border_modes.hpp"
#include "core/json.hpp"
#include "core/perfmode.hpp"
#include "platform/eventtap.hpp"
#include "platform/sim_ui.hpp"
#include "setup.hpp"
#include "wm/borders.hpp"
#include "wm/discovery.hpp"
#include "wm/jobs.hpp"
#include "wm/observers.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
namespace sim = mac::sim;
using Step = files::WriteFault::Step;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The engine's command channel until the engine has exited: then closed, so
// that its loop ends as the process would.
class UntilExit final : public wm::CmdSource {
public:
    UntilExit(wm::chan::Receiver<Cmd> rx, const std::atomic<bool>& exited) : rx_(std::move(rx)), exited_(exited) {}
    wm::chan::Received<Cmd> recv(std::optional<Instant> deadline) override {
        if (exited_.load()) return wm::chan::Closed{};
        return rx_.recv(deadline);
    }

private:
    wm::chan::Receiver<Cmd> rx_;
    const std::atomic<bool>& exited_;
};

bool inside(const CGRect& f, const CGRect& area, double slack = 1) {
    return f.origin.x >= area.origin.x - slack && f.origin.y >= area.origin.y - slack &&
           f.origin.x + f.size.width <= area.origin.x + area.size.width + slack &&
           f.origin.y + f.size.height <= area.origin.y + area.size.height + slack;
}

bool overlap(const CGRect& a, const CGRect& b, double slack = 1) {
    return a.origin.x + a.size.width > b.origin.x + slack && b.origin.x + b.size.width > a.origin.x + slack &&
           a.origin.y + a.size.height > b.origin.y + slack && b.origin.y + b.size.height > a.origin.y + slack;
}

std::string show(const CGRect& f) {
    return fmt::format("({}, {}, {}, {})", f.origin.x, f.origin.y, f.size.width, f.size.height);
}

class EngineFaults : public Bench {
protected:
    fs::path tmp, home;
    std::unique_ptr<wm::Wm> engine;
    std::atomic<bool> exited{false};
    std::atomic<int> status{-1};
    std::atomic<int> ended{0};  // engine, discovery and observers threads that returned
    std::vector<clk::Thread> threads;
    std::vector<CGWindowID> made;
    std::string old_home;
    bool had_home = false;

    void SetUp() override {
        Bench::SetUp();
        tmp = dir / "tmp";
        home = dir / "home";
        fs::create_directories(home);
        wm::set_tmp_dir(tmp);
        ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
        // The log lives in the temporary folder, as the program's does.
        file = tmp / "rirur.log";
        wm::set_log_path(file.string());
        // No thread runs yet: the settings folder (and the performance-mode
        // backup the final restore looks for) is the test's own.
        if (const char* h = std::getenv("HOME")) {
            had_home = true;
            old_home = h;
        }
        ::setenv("HOME", home.c_str(), 1);
        wm::reset_shared();
        wm::reset_own_writes();
        wm::RESTORE_STARTED = false;
        wm::RESTORE_DONE = false;
        wm::AWAY_FROM_SPACE = false;
        {
            std::lock_guard lk(wm::SPACE_CHANGED_AT.m);
            wm::SPACE_CHANGED_AT.at.reset();
        }
    }

    void TearDown() override {
        stop();
        wm::set_final_hooks({});
        wm::set_tmp_dir({});
        if (had_home)
            ::setenv("HOME", old_home.c_str(), 1);
        else
            ::unsetenv("HOME");
        wm::QUITTING = false;
        Bench::TearDown();
    }

    // The engine with its threads, on the displays the desktop has now.
    void start() {
        auto [ctx, crx] = wm::chan::channel<Cmd>();
        auto [wtx, wrx] = wm::chan::channel<wm::Wake>();
        auto [ptx, prx] = wm::chan::channel<wm::Pid>();
        ASSERT_TRUE(wm::install_commands(std::move(ctx)));
        ASSERT_TRUE(wm::install_wake(std::move(wtx)));
        ASSERT_TRUE(wm::install_watch(std::move(ptx)));
        engine = std::make_unique<wm::Wm>(model::Model::with_screens(app::screens()));
        engine->own_pid = ::getpid();
        wm::publish_saved_tiles({});  // as the start-up does, with no saved layout
        engine->store_path = wm::min_sizes_path(home / "Library/Application Support/Vorlix Rirur");
        engine->exit_process = [this](int s) {
            status = s;
            exited = true;
        };
        wm::set_final_hooks({.batches_in_flight = [] { return static_cast<long>(wm::BUSY_BATCHES.load()); },
                             .own_batches = [] { return static_cast<long>(wm::own_batches()); },
                             .after_windows = {},
                             .flush = {}});
        auto crx_box = std::make_shared<wm::chan::Receiver<Cmd>>(std::move(crx));
        auto wrx_box = std::make_shared<wm::chan::Receiver<wm::Wake>>(std::move(wrx));
        auto prx_box = std::make_shared<wm::chan::Receiver<wm::Pid>>(std::move(prx));
        threads.emplace_back([this, crx_box] {
            UntilExit src(std::move(*crx_box), exited);
            engine->run_loop(src);
            ++ended;
        });
        threads.emplace_back([this, wrx_box] {
            wm::discovery(std::move(*wrx_box));
            ++ended;
        });
        threads.emplace_back([this, prx_box] {
            wm::observers(std::move(*prx_box));
            ++ended;
        });
    }

    // Quits through the engine, as the menu does, and waits for every thread.
    void quit() {
        if (threads.empty()) return;
        if (!exited) {
            ASSERT_TRUE(wm::send(Cmd::Quit{"test quit"}));
        }
        for (int i = 0; i < 300 && ended.load() < 3; ++i) ASSERT_TRUE(clock.run_for(100ms));
        ASSERT_EQ(ended.load(), 3) << "a thread did not end after quit";
        stop();
    }

    // Ends whatever still runs; a test that failed half-way still leaves
    // nothing behind for the next one.
    void stop() {
        if (threads.empty()) return;
        if (!exited && !wm::QUITTING) (void)wm::send(Cmd::Quit{"test end"});
        for (int i = 0; i < 300 && ended.load() < 3; ++i)
            if (!clock.run_for(100ms)) break;
        for (auto& t : threads) t.join();
        threads.clear();
        engine->workers.clear();  // their channels close: the writers end
        // The clock must outlive the threads registered with it.
        EXPECT_TRUE(clock.run_until_left()) << "a writer did not end";
        EXPECT_EQ(wm::WORKER_THREADS.load(), 0);
        engine.reset();
    }

    CGWindowID open(pid_t pid, CGRect f, sim::Response r = {}) {
        const CGWindowID id = sim::add_window({.pid = pid, .frame = f, .title = fmt::format("w{}", made.size())});
        sim::set_response(id, std::move(r));
        made.push_back(id);
        return id;
    }

    void key(hotkeys::Action a) { ASSERT_TRUE(wm::send(Cmd::Key{a, clock.now()})); }
    void run(clk::Duration d) { ASSERT_TRUE(clock.run_for(d)) << "the threads never settled"; }
    // Until every batch is written and the engine has had a discovery pass
    // and a flush after it; 20 s of the clock at most.
    void idle() {
        for (int i = 0; i < 40; ++i) {
            run(500ms);
            if (wm::BUSY_BATCHES.load() == 0) {
                run(500ms);
                if (wm::BUSY_BATCHES.load() == 0) return;
            }
        }
        FAIL() << "batches still busy after 20 s";
    }

    // The windows lie in the visible frames of the displays, none over another.
    ::testing::AssertionResult tiled(const std::vector<CGWindowID>& ids) {
        const auto ds = sim::displays();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!sim::exists(ids[i])) return ::testing::AssertionFailure() << "window " << ids[i] << " is gone";
            const CGRect f = sim::frame(ids[i]);
            if (std::none_of(ds.begin(), ds.end(), [&](const sim::Display& d) { return inside(f, d.visible); }))
                return ::testing::AssertionFailure() << "window " << ids[i] << " at " << show(f) << " is off the displays";
            for (std::size_t j = 0; j < i; ++j)
                if (overlap(f, sim::frame(ids[j])))
                    return ::testing::AssertionFailure() << "windows " << ids[j] << " and " << ids[i] << " overlap";
        }
        return ::testing::AssertionSuccess();
    }

    // Every window still open lies wholly on one display.
    ::testing::AssertionResult all_back() {
        const auto ds = sim::displays();
        for (CGWindowID id : made) {
            if (!sim::exists(id)) continue;
            const CGRect f = sim::frame(id);
            if (std::none_of(ds.begin(), ds.end(), [&](const sim::Display& d) { return inside(f, d.frame); }))
                return ::testing::AssertionFailure() << "window " << id << " left at " << show(f);
        }
        return ::testing::AssertionSuccess();
    }
};

// ---- the desktop misbehaves ------------------------------------------------------------

TEST_F(EngineFaults, AHungApplicationHoldsUpNobodyElse) {
    const pid_t stuck = sim::add_app("Stuck");
    const pid_t mail = sim::add_app("Mail");
    const pid_t notes = sim::add_app("Notes");
    const CGWindowID s1 = open(stuck, CGRectMake(40, 60, 500, 400));
    const std::vector<CGWindowID> healthy = {open(mail, CGRectMake(100, 100, 600, 400)),
                                             open(notes, CGRectMake(200, 150, 600, 400))};
    start();
    run(1500ms);
    ASSERT_TRUE(tiled({s1, healthy[0], healthy[1]}));

    // From now on every call to Stuck waits out its time-out.
    sim::hang(stuck);
    const CGWindowID late = open(notes, CGRectMake(300, 300, 500, 300));
    run(3s);
    EXPECT_TRUE(tiled({healthy[0], healthy[1], late}));

    // Its windows leave with the workspace and come back at quit with the others.
    key(hotkeys::Action::workspace(2));
    run(3s);
    for (CGWindowID w : {healthy[0], healthy[1], late}) EXPECT_FALSE(tiled({w})) << w << " not parked";
    quit();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(all_back());
}

// A hung application still carries out the focus request it did not answer
// when it answers again, however long after: that is the program's own switch
// coming true late, not the user going back to the workspace they left.
class EngineHungFocus : public EngineFaults, public ::testing::WithParamInterface<clk::Duration> {};

TEST_P(EngineHungFocus, AHungApplicationsLateFocusIsNotFollowed) {
    const pid_t mail = sim::add_app("Mail");
    const pid_t notes = sim::add_app("Notes");
    const CGWindowID n1 = open(notes, CGRectMake(100, 100, 600, 400));
    const CGWindowID m1 = open(mail, CGRectMake(200, 150, 600, 400));
    start();
    run(1500ms);
    sim::focus(mail, m1);  // workspace 1 remembers Mail's window
    run(1s);
    key(hotkeys::Action::workspace(2));
    run(1s);
    const CGWindowID n2 = open(notes, CGRectMake(300, 200, 600, 400));
    run(1s);
    sim::focus(notes, n2);
    run(1s);
    ASSERT_TRUE(tiled({n2}));

    sim::hang(mail);
    key(hotkeys::Action::workspace(1));  // asks Mail for the focus in vain
    run(3s);
    key(hotkeys::Action::workspace(2));
    run(GetParam());
    ASSERT_TRUE(tiled({n2}));
    sim::recover(mail);
    run(2s);
    const std::string followed = fmt::format("follow focus: window {} -> workspace 1", m1);
    EXPECT_TRUE(tiled({n2}));
    EXPECT_FALSE(tiled({m1, n1})) << "workspace 1 is shown again";
    EXPECT_EQ(sim::frontmost(), notes);
    EXPECT_EQ(sim::focused_window(notes), n2);
    EXPECT_THAT(lines(), Contains(HasSubstr(fmt::format("window {} (Mail) came forward late", m1))));
    EXPECT_THAT(lines(), Not(Contains(HasSubstr(followed))));

    // The late answer was the one report it explains: the user's own
    // activation of Mail afterwards is followed.
    run(2s);
    sim::focus(mail, m1);
    run(2s);
    EXPECT_THAT(lines(), Contains(HasSubstr(followed)));
    EXPECT_TRUE(tiled({m1}));
    EXPECT_FALSE(tiled({n2}));
    quit();
    EXPECT_TRUE(all_back());
}

// How long the application goes on hanging after the user left its workspace.
INSTANTIATE_TEST_SUITE_P(, EngineHungFocus, ::testing::Values(3s, 12s, 60s), [](const auto& info) {
    return fmt::format("HungOn{}s", std::chrono::duration_cast<std::chrono::seconds>(info.param).count());
});

// A command-line program's window whose subrole was not answered in time
// when the program was first looked at is tiled once it answers.
TEST_F(EngineFaults, AWindowWhoseSubroleWasNotAnsweredAtAdmissionIsTiledLater) {
    const pid_t cli = sim::add_process({.path = "/usr/local/bin/editor"});
    const CGWindowID slow = open(cli, CGRectMake(100, 100, 600, 400));
    const CGWindowID other = open(cli, CGRectMake(200, 150, 600, 400));
    sim::script(sim::win(slow), "AXSubrole", sim::Op::Read, sim::fails(kAXErrorCannotComplete), 1);
    start();
    idle();
    EXPECT_TRUE(tiled({slow, other}));
    EXPECT_THAT(lines(), Not(Contains(HasSubstr("never tracked"))));
    quit();
    EXPECT_TRUE(all_back());
}

TEST_F(EngineFaults, WindowsThatVanishMidBatchLeaveTheOthersTiled) {
    const pid_t a = sim::add_app("Flaky");
    const pid_t b = sim::add_app("Calm");
    std::vector<CGWindowID> calm = {open(b, CGRectMake(100, 100, 600, 400)), open(b, CGRectMake(150, 150, 600, 400))};
    // Slow writes keep the batch open while its windows go.
    sim::set_latency(a, 20ms);
    const CGWindowID f1 = open(a, CGRectMake(50, 50, 600, 400), {.vanish_after_writes = 1});
    const CGWindowID f2 = open(a, CGRectMake(60, 60, 600, 400), {.vanish_after_writes = 2});
    const CGWindowID f3 = open(a, CGRectMake(70, 70, 600, 400));
    start();
    idle();
    EXPECT_FALSE(sim::exists(f1));
    EXPECT_FALSE(sim::exists(f2));
    // The survivors share the display as if the others had never been.
    EXPECT_TRUE(tiled({calm[0], calm[1], f3}));
    sim::close_window(f3);
    run(1s);
    EXPECT_TRUE(tiled(calm));
    key(hotkeys::Action::workspace(2));
    run(2s);
    quit();
    EXPECT_TRUE(all_back());
}

TEST_F(EngineFaults, BrokenWindowListsAreSurvived) {
    const pid_t a = sim::add_app("Editor");
    std::vector<CGWindowID> wins = {open(a, CGRectMake(100, 100, 600, 400)), open(a, CGRectMake(200, 200, 600, 400))};
    // The first passes find no list at all.
    sim::fail(sim::Fault::WindowListNull, 3);
    start();
    run(2500ms);
    ASSERT_TRUE(tiled(wins));

    // Entries no window server should give: not a dictionary, a number
    // that is text, one of ours with another owner and bounds that are no
    // numbers, a huge number, a copy of ours far off screen.
    const double nan = std::nan("");
    sim::inject_entry(sim::integer(7), 0);
    sim::inject_entry(sim::dict({{"kCGWindowNumber", sim::text("12")}, {"kCGWindowOwnerPID", sim::integer(a)}}), 1);
    sim::inject_entry(
        sim::dict({{"kCGWindowNumber", sim::integer(wins[0])},
                   {"kCGWindowOwnerPID", sim::integer(99999)},
                   {"kCGWindowLayer", sim::integer(0)},
                   {"kCGWindowBounds",
                    sim::dict({{"X", sim::real(nan)}, {"Y", sim::real(-1e300)}, {"Width", sim::real(1e300)},
                               {"Height", sim::real(-5)}})}}),
        0);
    sim::inject_entry(sim::dict({{"kCGWindowNumber", sim::integer(std::numeric_limits<std::int64_t>::max())},
                                 {"kCGWindowOwnerPID", sim::integer(a)},
                                 {"kCGWindowLayer", sim::integer(0)}}),
                      2);
    sim::inject_entry(sim::dict({{"kCGWindowNumber", sim::integer(wins[1])},
                                 {"kCGWindowOwnerPID", sim::integer(a)},
                                 {"kCGWindowLayer", sim::integer(0)},
                                 {"kCGWindowBounds", sim::dict({{"X", sim::real(-90000)},
                                                                {"Y", sim::real(90000)},
                                                                {"Width", sim::real(10)},
                                                                {"Height", sim::real(10)}})}}),
                      99);
    const CGWindowID third = open(a, CGRectMake(300, 300, 500, 300));
    run(2s);
    wins.push_back(third);
    EXPECT_TRUE(tiled(wins));
    // Lists come and go while the workspace changes.
    sim::fail(sim::Fault::WindowListNull, 5);
    key(hotkeys::Action::workspace(2));
    run(2s);
    for (CGWindowID w : wins) EXPECT_FALSE(tiled({w})) << w << " not parked";
    sim::fail(sim::Fault::WindowListNull, -1);
    quit();
    EXPECT_TRUE(all_back());
}

TEST_F(EngineFaults, ARefusedEventTapLeavesTheWindowsManaged) {
    // Keys never arrive without a tap, but windows are still tiled as they come.
    sim::refuse_tap(sim::TapRefusal::All);
    const CGEventTapCallBack pass = [](CGEventTapProxy, CGEventType, CGEventRef e, void*) { return e; };
    EXPECT_EQ(CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                               CGEventMaskBit(kCGEventKeyDown), pass, nullptr),
              nullptr);
    const pid_t a = sim::add_app("Editor");
    start();
    run(500ms);
    std::vector<CGWindowID> wins = {open(a, CGRectMake(100, 100, 600, 400)), open(a, CGRectMake(200, 200, 600, 400))};
    run(2s);
    EXPECT_TRUE(tiled(wins));
    quit();
    EXPECT_TRUE(all_back());
}

TEST_F(EngineFaults, ADisplayRemovedMidStepLeavesEveryWindowOnTheOneLeft) {
    // The second display sits to the right and lower: a non-zero origin.
    const sim::Display main{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "UUID-MAIN", true};
    const sim::Display side{2, CGRectMake(1440, 200, 1280, 800), CGRectMake(1440, 200, 1280, 800), "Side", "UUID-SIDE",
                            false};
    sim::set_displays({main, side});
    const pid_t a = sim::add_app("Mail");
    const pid_t b = sim::add_app("Notes");
    std::vector<CGWindowID> left = {open(a, CGRectMake(100, 100, 600, 400)), open(b, CGRectMake(200, 200, 600, 400))};
    std::vector<CGWindowID> right = {open(a, CGRectMake(1500, 300, 600, 400)), open(b, CGRectMake(1600, 400, 600, 400))};
    start();
    run(1500ms);
    std::vector<CGWindowID> all = left;
    all.insert(all.end(), right.begin(), right.end());
    ASSERT_TRUE(tiled(all));

    // Slow writes: the switch's batches are still running when the display goes.
    sim::set_latency(a, 30ms);
    sim::set_latency(b, 30ms);
    key(hotkeys::Action::workspace(3));
    run(40ms);
    sim::set_displays({main});
    ASSERT_TRUE(wm::send(Cmd::SystemEvent{wm::SystemEventKind::ReconfigBegan}));
    ASSERT_TRUE(wm::send(Cmd::DisplaysChanged{app::screens()}));
    ASSERT_TRUE(wm::send(Cmd::SystemEvent{wm::SystemEventKind::ReconfigEnded}));
    run(4s);
    // The side display's workspace now shares the main display with others:
    // whatever is shown is tiled there, whatever is not is parked off it.
    std::vector<CGWindowID> shown;
    for (CGWindowID w : all)
        if (inside(sim::frame(w), main.visible)) shown.push_back(w);
    EXPECT_TRUE(tiled(shown));
    const CGWindowID fresh = open(b, CGRectMake(300, 300, 500, 300));
    run(2s);
    shown.push_back(fresh);
    EXPECT_TRUE(tiled(shown));
    quit();
    EXPECT_TRUE(all_back());
}

// ---- the disk refuses ----------------------------------------------------------------

struct DiskFault {
    const char* name;
    Step step;
    int error;
};
void PrintTo(const DiskFault& f, std::ostream* os) { *os << f.name; }

class EngineDiskFaults : public EngineFaults, public ::testing::WithParamInterface<DiskFault> {};

// Every file the engine writes while it runs lives in the temporary folder
// (the log, state.json, parked.json) or the settings folder (min-sizes.json).
TEST_P(EngineDiskFaults, TheTemporaryFolderRefusingWritesLosesNoWindow) {
    const DiskFault& f = GetParam();
    const pid_t a = sim::add_app("Mail");
    const pid_t b = sim::add_app("Notes");
    std::vector<CGWindowID> wins = {open(a, CGRectMake(100, 100, 600, 400)), open(b, CGRectMake(200, 200, 600, 400))};
    files::WriteFault tmp_fault(tmp, f.step, f.error);
    files::WriteFault settings_fault(home, f.step, f.error);
    start();
    run(1500ms);
    EXPECT_TRUE(tiled(wins));
    // Parked with no record on disk: only the engine knows where they belong.
    key(hotkeys::Action::workspace(2));
    run(1500ms);
    for (CGWindowID w : wins) EXPECT_FALSE(tiled({w})) << w << " not parked";
    EXPECT_FALSE(fs::exists(tmp / "parked.json"));
    const std::vector<CGWindowID> two = {open(a, CGRectMake(300, 300, 500, 300)), open(b, CGRectMake(400, 300, 500, 300))};
    run(2s);
    EXPECT_TRUE(tiled(two));
    quit();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(all_back());
    EXPECT_FALSE(fs::exists(tmp / "parked.json.tmp"));
    EXPECT_FALSE(fs::exists(tmp / "state.json.tmp"));
    // The log appends without syncing: only the other steps refuse it.
    if (f.step != Step::Sync) {
        EXPECT_FALSE(fs::exists(file)) << "the log was written into the refusing folder";
    }
}

// The files written from the settings folder and LaunchAgents: each refused
// write is reported, leaves the file as it was and no ".tmp" beside it, and
// changes nothing it was to record.
TEST_P(EngineDiskFaults, SettingsFilesKeepTheirOldTextAndReportTheFailure) {
    const DiskFault& f = GetParam();
    const fs::path settings = home / "Library/Application Support/Vorlix Rirur";
    fs::create_directories(settings);
    struct Row {
        const char* name;
        fs::path file;
        std::function<bool()> write;  // true when the failure was reported
        bool old = true;              // the file is there before
    };
    const std::vector<Row> rows = {
        {"min-sizes.json", settings / "min-sizes.json",
         [&] {
             minsize::MinSizes store;
             store.apps.emplace("com.example.mail", minsize::AppMin{minsize::AppMin::Legacy{400, 300}});
             return wm::save_min_sizes(settings / "min-sizes.json", store).has_value();
         }},
        {"radius-os.json", settings / "radius-os.json",
         [&] {
             wm::read_border_settings(settings, {"Off"}, [](std::string_view) { return true; }, [](std::string) {});
             const auto ls = lines();
             return std::find(ls.begin(), ls.end(),
                              "WARNING: could not write radius-os.json; the radius lines are logged again next run") !=
                    ls.end();
         }},
        {"border-mode.json", border_modes::file_path(home.string()),
         [&] {
             border_modes::LOG = [](std::string_view l) { wm::log(l); };
             border_modes::Saver saver;
             saver.save(home.string(), R"({"mode":"Off"})");
             saver.wait_idle();
             border_modes::LOG = nullptr;
             const auto ls = lines();
             return !ls.empty() && ls.back() == "border modes: could not save border-mode.json";
         }},
        {"login item", setup::login_item_path(home.string()),
         [&] {
             setup::set_login_item(true);
             const auto ls = lines();
             return !ls.empty() && ls.back() == "login item on: FAILED";
         }},
        {"perf-mode-backup.json", settings / "perf-mode-backup.json",
         [&] {
             sim::defaults_set("com.apple.dock", "autohide", false);
             perfmode::MacDefaults backend = wm::perf_backend();
             const auto out = perfmode::apply(backend, true, {});
             // Nothing may change that no backup could bring back.
             return std::holds_alternative<perfmode::Err>(out) &&
                    sim::defaults_get("com.apple.dock", "autohide") == sim::Default(false);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(row.file.parent_path());
        if (row.old) std::ofstream(row.file) << "old";
        fs::remove(file);
        {
            files::WriteFault fault(home, f.step, f.error);
            EXPECT_TRUE(row.write());
        }
        if (row.old) {
            std::ifstream in(row.file);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
        } else {
            EXPECT_FALSE(fs::exists(row.file));
        }
        EXPECT_FALSE(fs::exists(row.file.string() + ".tmp"));
    }
}

INSTANTIATE_TEST_SUITE_P(, EngineDiskFaults,
                         ::testing::Values(DiskFault{"ReadOnlyAtCreate", Step::Create, EROFS},
                                           DiskFault{"FullDisk", Step::Write, ENOSPC},
                                           DiskFault{"FullAtSync", Step::Sync, ENOSPC},
                                           DiskFault{"ReadOnlyAtRename", Step::Rename, EROFS}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
