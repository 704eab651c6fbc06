#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/app.hpp"
#include "platform/sim_ui.hpp"
#include "platform/sim.hpp"
#include "setup.hpp"
#include "smooth.hpp"
#include "sys/exit.hpp"
#include "wm/files.hpp"
#include "wm/jobs.hpp"
#include "wm/restore.hpp"
#include "wm_util.hpp"
#include "home_util.hpp"

namespace {

using namespace testwm;

constexpr const char* kRefused =
    "uninstall: NOT done, nothing removed: a window is still off screen or a performance-mode setting wasn't put "
    "back. Open Vorlix Rirur and quit it from its menu, then uninstall again";

// The process-wide exit runs in a child: the parent reads the child's log.
class Quit : public ExitBench {
protected:
    long count(const std::string& line) const {
        const auto l = lines();
        return std::count(l.begin(), l.end(), line);
    }
};

[[noreturn]] void wait_for_exit() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(Quit, WithoutAnEngineTheRestoreRunsAtOnceAndTheProcessEndsWithZero) {
    app::on_signal(15);
    EXPECT_EQ(app::SIGNAL.exchange(0), 15u);
    EXPECT_EXIT(
        {
            std::at_quick_exit([] { wm::log("exit handler"); });
            app::request_quit("signal (SIGTERM/SIGINT/SIGHUP)");
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(count("exit handler"), 1);
    EXPECT_EQ(count("quit watchdog fired (signal (SIGTERM/SIGINT/SIGHUP))"), 0);
}

// Two requests against an engine that never answers; ends only through the
// watchdogs, and not a moment before 5 s.
void quit_twice_against_a_stuck_engine(clk::ManualClock& clock) {
    auto channel = wm::chan::channel<wm::Cmd>();  // nobody answers
    if (!wm::install_commands(channel.first)) std::_Exit(3);
    std::at_quick_exit([] { wm::log("exit handler"); });
    app::request_quit("menu Quit");
    app::request_quit("panic key ctrl-alt-cmd-escape");
    if (!wm::QUITTING.load()) std::_Exit(4);
    if (!clock.wait_blocked(2)) std::_Exit(5);
    // A wait the advance ends stops counting as blocked at once.
    clock.advance(std::chrono::milliseconds(4999));
    if (clock.blocked() != 2) std::_Exit(6);
    clock.advance(std::chrono::milliseconds(1));
    wait_for_exit();
}

TEST_F(Quit, AStuckEngineIsOverruledByTheWatchdogAndTwoRequestsExitOnce) {
    EXPECT_EXIT(quit_twice_against_a_stuck_engine(clock), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(count("exit handler"), 1);
    const auto l = lines();
    EXPECT_TRUE(std::find(l.begin(), l.end(), "quit watchdog fired (menu Quit)") != l.end() ||
                std::find(l.begin(), l.end(), "quit watchdog fired (panic key ctrl-alt-cmd-escape)") != l.end());
}

std::atomic<bool> HANDLER_ENTERED{false};

// The second exit comes while the first one's handler is still at work, so
// the first status must stand however slowly the thread starts.
TEST_F(Quit, ConcurrentExitsEndTheProcessOnceWithTheFirstStatus) {
    EXPECT_EXIT(
        {
            std::at_quick_exit([] {
                wm::log("exit handler");
                HANDLER_ENTERED.store(true);
                HANDLER_ENTERED.notify_all();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a long uninstall
            });
            std::thread([] { sys::exit_process(0); }).detach();
            HANDLER_ENTERED.wait(false);
            sys::exit_process(7);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(count("exit handler"), 1);
}

// An exit through exit() (a terminate from the system) runs the exit's
// restore after the static destructors of everything made since the handler
// was registered. What it reads must still be there: a freed book, whose
// memory the allocator scribbles over here, crashes it or loses what it holds.
std::string EXIT_DIR;
pid_t EXIT_APP = 0;
CGWindowID EXIT_WINDOW = 0;

void check_exit_restore() {
    const auto writes = mac::sim::writes();
    const bool eui = std::any_of(writes.begin(), writes.end(), [](const mac::sim::Write& w) {
        return w.target.pid == EXIT_APP && w.attribute == "AXEnhancedUserInterface";
    });
    const int status = mac::sim::frame(EXIT_WINDOW).origin.x != 10 ? 1 : !eui ? 2 : 0;
    std::error_code ec;
    fs::remove_all(EXIT_DIR, ec);
    std::_Exit(status);
}

// What main does, then a start-up's restore, a parked window and an
// application whose "AXEnhancedUserInterface" a batch left off; then exit().
[[noreturn]] void exit_after_a_run() {
    EXIT_DIR = (fs::temp_directory_path() / fmt::format("vr-exit-restore-{}", ::getpid())).string();
    fs::create_directories(EXIT_DIR);
    wm::set_tmp_dir(fs::path(EXIT_DIR) / "tmp");
    if (wm::make_tmp_dir()) std::_Exit(3);
    wm::set_log_path(EXIT_DIR + "/log");
    // The desktop is made first, as the program's is.
    EXIT_APP = mac::sim::add_app("Notes");
    std::atexit(check_exit_restore);
    std::atexit(app::on_exit);
    wm::restore_leftovers("start-up leftovers", "start-up leftovers");
    EXIT_WINDOW = mac::sim::add_window({.pid = EXIT_APP, .frame = CGRectMake(-799, 100, 800, 600)});
    wm::ParkedFile f;
    f.windows = {{EXIT_WINDOW, EXIT_APP, "Notes", layout::Rect{10, 40, 800, 600}, 1, {}}};
    if (!wm::write_parked(f)) std::_Exit(4);
    {
        smooth::EuiBox& b = smooth::eui_book();
        std::lock_guard lk(b.m);
        b.book.switched_off.insert(EXIT_APP);
    }
    wm::set_final_hooks({.batches_in_flight = {},
                         .own_batches = {},
                         .after_windows = [](std::string_view reason, std::size_t) { wm::eui_reenable_all(reason); },
                         .flush = [] { wm::perf_flush(); }});
    std::exit(0);
}

TEST(ExitRestore, FindsWhatItReadsAfterTheStaticDestructors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: its books made after the handler
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165", 1);
    EXPECT_EXIT(exit_after_a_run(), ::testing::ExitedWithCode(0), "");
    ::unsetenv("GLIBC_TUNABLES");
}

TEST(UninstallCell, TheFirstAnswerStands) {
    setup::UninstallCell cell;
    EXPECT_EQ(cell.get(), std::nullopt);
    EXPECT_TRUE(cell.set(false));
    EXPECT_FALSE(cell.set(true));
    EXPECT_EQ(cell.get(), std::optional<bool>(false));
}

// A home with every file the uninstall knows, a login item, and the program
// running from `exe`.
class Uninstall : public Quit {
protected:
    void SetUp() override {
        Quit::SetUp();
        home_ = dir / "home";
        home_at_.emplace(home_);
        settings_ = home_ / "Library/Application Support/Vorlix Rirur";
        fs::create_directories(settings_);
        for (const char* f : {"min-sizes.json", "min-sizes.json.tmp", "border-mode.json", "border-mode.json.tmp",
                              "radius-os.json", "radius-os.json.tmp", "installed.json", "installed.json.tmp",
                              "config.json"})
            touch(settings_ / f);
        for (const char* f : {"state.json", "state.json.tmp", "parked.json.tmp"}) touch(dir / "tmp" / f);
        run_from("/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur");
        setup::set_login_item(true);
        ASSERT_TRUE(setup::login_item_on());
        // Where the program writes it: the last line names that folder.
        wm::set_log_path("");
        file = dir / "tmp" / "rirur.log";
        fs::remove(file);
    }
    void TearDown() override {
        home_at_.reset();
        Quit::TearDown();
    }
    static void touch(const fs::path& p, const std::string& text = "{}") { std::ofstream(p) << text; }
    static void run_from(const std::string& exe) { mac::sim::set_own_path(exe); }
    bool ran(const std::string& program) const {
        const auto runs = mac::sim::runs();
        return std::any_of(runs.begin(), runs.end(), [&](const auto& r) { return r.path == program; });
    }

    static constexpr const char* kDone = "uninstall: done (this log stays in /tmp/vorlix-rirur until the Mac restarts)";

    std::optional<HomeAt> home_at_;
    fs::path home_;
    fs::path settings_;
};

TEST_F(Uninstall, RemovesEveryFileOfTheProgramAndBinsTheBundle) {
    touch(dir / "tmp" / "parked.json", R"({"windows": []})");
    touch(settings_ / "notes.txt");  // not ours: stays
    EXPECT_TRUE(app::uninstall(false));

    EXPECT_FALSE(setup::login_item_on());
    const auto runs = mac::sim::runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const auto& r) {
        return r.path == "/usr/bin/tccutil" && r.args == std::vector<std::string>{"reset", "All", "local.vorlix-rirur"};
    }));
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const auto& r) {
        return r.path == "/usr/bin/defaults" && r.args == std::vector<std::string>{"delete", "local.vorlix-rirur"};
    }));
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(settings_)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"config.json", "notes.txt"}));
    std::vector<std::string> kept;  // the log stays
    for (const auto& e : fs::directory_iterator(dir / "tmp")) kept.push_back(e.path().filename().string());
    EXPECT_EQ(kept, std::vector<std::string>{"rirur.log"});
    EXPECT_EQ(mac::sim::trashed(), std::vector<std::string>{"/Applications/Vorlix Rirur.app"});

    const auto l = lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.front(), "uninstall: removing Vorlix's login item, privacy entries and files");
    EXPECT_EQ(count("uninstall: tccutil reset All local.vorlix-rirur: done"), 1);
    EXPECT_EQ(count("uninstall: /Applications/Vorlix Rirur.app moved to the Bin"), 1);
    EXPECT_EQ(l.back(), kDone);
}

TEST_F(Uninstall, WithConfigTheFolderGoesAndABundleOutsideApplicationsStays) {
    run_from(dir.string() + "/Downloads/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur");
    EXPECT_TRUE(app::uninstall(true));
    EXPECT_FALSE(fs::exists(settings_));
    EXPECT_TRUE(mac::sim::trashed().empty());
    const auto l = lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], "uninstall: not running from Applications; the app was left where it is");
    EXPECT_EQ(l.back(), kDone);
}

// A record of a window refuses; so does a file of the records that does not
// read whole while a window lies out of reach, which it may have named. With
// no window out of reach such a file stops nothing: starting the program and
// quitting it, as the refusal asks, could never mend it.
TEST_F(Uninstall, RefusesWhileWindowsMayBeParkedOrSettingsAreChanged) {
    struct Case {
        const char* what;
        std::optional<std::string> parked;  // none: no parked.json
        bool backup;
        bool out_of_reach;  // a window lies off every display
        bool refused;
        const char* why = nullptr;  // the line before the refusal, or the first line
    };
    const char* unread_record = "WARNING: parked.json: 1 record(s) could not be read and are skipped; 0 record(s) kept";
    const char* folder =
        "WARNING: parked.json unreadable (Is a directory (os error 21)); no parked window is put back from it";
    const char* not_json =
        "WARNING: parked.json is not valid (EOF while parsing an object at line 1 column 22); no parked window is put "
        "back from it";
    const Case cases[] = {
        {"a parked window", R"({"windows": [{"id": 1, "pid": 2, "exe": "", "home": {"x": 0, "y": 0, "w": 9, "h": 9}}]})",
         false, false, true},
        {"a parked record that does not read", R"({"windows": [{"id": 1}]})", false, true, true, unread_record},
        {"a parked record that does not read, nothing out of reach", R"({"windows": [{"id": 1}]})", false, false, false,
         unread_record},
        {"a performance-mode backup", std::nullopt, true, false, true},
        {"a parked file that cannot be read", "", false, true, true, folder},
        {"a parked file that is not JSON", "{\"windows\": [{\"id\": 1,", false, true, true, not_json},
        {"a parked file that is not JSON, nothing out of reach", "{\"windows\": [{\"id\": 1,", false, false, false,
         not_json},
        {"an empty list", R"({"windows": []})", false, true, false},
        {"no parked file", std::nullopt, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const fs::path parked = dir / "tmp" / "parked.json";
        if (c.parked && c.parked->empty())
            fs::create_directory(parked);  // exists, reads as nothing
        else if (c.parked)
            touch(parked, *c.parked);
        if (c.backup) touch(settings_ / "perf-mode-backup.json");
        mac::sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
        if (c.out_of_reach)
            mac::sim::add_window(
                {.pid = mac::sim::add_app("Mixer"), .frame = CGRectMake(-3000, 100, 800, 600), .title = "Mixer"});

        EXPECT_EQ(app::uninstall(false), !c.refused);
        const auto l = lines();
        if (c.refused) {
            std::vector<std::string> want{kRefused};
            if (c.why) want.insert(want.begin(), c.why);
            EXPECT_EQ(l, want);
            EXPECT_TRUE(setup::login_item_on());
            EXPECT_TRUE(fs::exists(settings_ / "installed.json"));
            EXPECT_TRUE(!c.parked || fs::exists(parked));
            EXPECT_FALSE(ran("/usr/bin/tccutil"));
            EXPECT_TRUE(mac::sim::trashed().empty());
        } else {
            ASSERT_FALSE(l.empty());
            if (c.why) {
                EXPECT_EQ(l.front(), c.why);
            }
            EXPECT_EQ(l.back(), kDone);
            EXPECT_FALSE(fs::exists(settings_ / "installed.json"));
        }
    }
}

// A file at the copy's name that is not the program's holds no record of
// its: it is named as it is read, holds nothing back and is left as it is.
TEST_F(Uninstall, AFileThatIsNotTheProgramsAtTheCopysNameStays) {
    const fs::path aside = home_ / "Library/Logs/Vorlix Rirur/parked.json";
    fs::create_directories(aside.parent_path());
    ASSERT_EQ(::mkfifo(aside.c_str(), 0600), 0);
    EXPECT_TRUE(app::uninstall(false));
    EXPECT_EQ(fs::status(aside).type(), fs::file_type::fifo);
    const auto l = lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.front(), "WARNING: " + aside.string() +
                             " unreadable (not a regular file (a named pipe)); no parked window is put back from it");
    EXPECT_EQ(l.back(), kDone);
}

// While the temporary folder is refused the records of parked windows are
// kept beside the log: they hold the uninstall back as parked.json does, and
// go with the other files when there is none.
TEST_F(Uninstall, RecordsKeptAsideCountAsParkedJsonDoes) {
    const fs::path aside = home_ / "Library/Logs/Vorlix Rirur/parked.json";
    fs::create_directories(aside.parent_path());
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    wm::set_tmp_dir(dir / "link");
    ASSERT_TRUE(wm::make_tmp_dir());  // refused

    touch(aside, R"({"windows": [{"id": 1, "pid": 2, "exe": "", "home": {"x": 0, "y": 0, "w": 9, "h": 9}}]})");
    EXPECT_FALSE(app::uninstall(false));
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_TRUE(setup::login_item_on());

    touch(aside, R"({"windows": []})");
    EXPECT_TRUE(app::uninstall(false));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(setup::login_item_on());
    // The log is beside them, where no restart empties it.
    file = aside.parent_path() / "rirur.log";
    EXPECT_EQ(lines().back(), "uninstall: done (this log stays in " + aside.parent_path().string() + ")");
}

TEST_F(Uninstall, FailedStepsAreCountedInTheLastLine) {
    mac::sim::fail_program("/usr/bin/tccutil", mac::Ran{{}, mac::ExitStatus{1, 0}, "", ""});
    mac::sim::refuse_trash(true);
    // A folder with something in it where a file goes cannot be removed.
    fs::remove(settings_ / "min-sizes.json.tmp");
    fs::create_directories(settings_ / "min-sizes.json.tmp");
    touch(settings_ / "min-sizes.json.tmp" / "inside");
    EXPECT_TRUE(app::uninstall(false));
    EXPECT_EQ(count("uninstall: tccutil reset All local.vorlix-rirur: FAILED"), 1);
    EXPECT_EQ(count("uninstall: /Applications/Vorlix Rirur.app NOT moved to the Bin (drag it there yourself)"), 1);
    EXPECT_EQ(count(fmt::format("uninstall: could not remove {} (Directory not empty (os error 39))",
                                (settings_ / "min-sizes.json.tmp").string())),
              1);
    EXPECT_EQ(lines().back(),
              "uninstall: done with 3 step(s) FAILED, see above (this log stays in /tmp/vorlix-rirur until the Mac "
              "restarts)");
    EXPECT_FALSE(fs::exists(settings_ / "installed.json"));  // the other steps still ran
}

}  // namespace
