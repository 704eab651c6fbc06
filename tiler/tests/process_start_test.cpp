// The process's start and its ways out. Every path that ends the process runs
// in a forked child; the parent reads the child's log and, where windows
// matter, the desktop the child left in a file.
#include "home_util.hpp"
#include "vorlix_rirur.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "firstrun.hpp"
#include "platform/sim.hpp"
#include "platform/sim_ui.hpp"
#include "setup.hpp"
#include "sys/ax.hpp"
#include "wm/files.hpp"
#include "wm/jobs.hpp"
#include "wm/log.hpp"
#include "wm/restore.hpp"
#include "flags_util.hpp"

namespace {

namespace fs = std::filesystem;
namespace sim = mac::sim;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The user's next answer to a dialog.
sim::AlertAnswer start_pressing(int button, bool checkbox = false) {
    // Builds an answer without queueing it; the caller passes it to sim::answer_alert before the
    // dialog comes up. Button 1 is Quit in the welcome dialog.
    sim::AlertAnswer a;
    a.button = button;
    a.checkbox = checkbox;
    return a;
}

TEST(ProcessArguments, FindersSerialNumberIsDropped) {
    using V = std::vector<std::string>;
    // The program's own name goes, and so does whatever starts with "-psn_", even with nothing
    // after it. "-psn" lacks the underscore and stays.
    EXPECT_EQ(vorlix_rirur::arguments(V{"vorlix-rirur", "-psn_0_1234", "--unpark", "-psn_", "-psn"}),
              (V{"--unpark", "-psn"}));
    EXPECT_EQ(vorlix_rirur::arguments(V{"vorlix-rirur"}), V{});
    // An empty list has no program name to drop and must still be accepted.
    EXPECT_EQ(vorlix_rirur::arguments(V{}), V{});
}

// A home, a temporary folder and a log of the test's own; this build already
// recorded, so that no first-run dialog comes up unless a test wants one.
class ProcessStart : public ::testing::Test {
protected:
    testflags::Kept kept_flags;

    // Puts the process-wide state back to that of a fresh start, because a forked child inherits
    // whatever the parent holds at that moment. Desktop, folders, log path and restore flags
    // therefore all have to be set before a test reaches its EXPECT_EXIT.
    void SetUp() override {
        sim::reset();
        // In this style the child is a plain fork that runs the statement at once, without
        // starting the binary again. That is how windows added and files written by the test are
        // already there for the child.
        GTEST_FLAG_SET(death_test_style, "fast");
        static std::atomic<int> n{0};
        // The pid keeps test processes running side by side apart, and the counter does so for
        // tests within one process. The folder is cleared first, in case an earlier process with
        // the same pid left one.
        root_ = fs::temp_directory_path() / fmt::format("vr-start-{}-{}", ::getpid(), n++);
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        home_at_.emplace(root_ / "home");
        wm::set_tmp_dir(root_ / "tmp");
        ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
        wm::set_log_path((root_ / "tmp/rirur.log").string());
        // The child starts as a fresh process would, with nothing an earlier
        // test's engine knew of this desktop's ids.
        wm::reset_shared();
        sys::forget_not_answering();
        // These flags are global and would otherwise carry over from an earlier test, so a child
        // could take the restore as already started or done.
        wm::RESTORE_STARTED = false;
        wm::RESTORE_DONE = false;
        wm::QUITTING = false;
        const fs::path settings = root_ / "home/Library/Application Support/Vorlix Rirur";
        fs::create_directories(settings);
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before a child can be forked. The record names build 12, the build the
        // first-run test expects to see in the log.
        std::ofstream(settings / "installed.json") << firstrun::record_text("12");
    }
    // The paths are cleared before the folder is removed, so nothing later in this process is
    // pointed at a folder that is gone.
    void TearDown() override {
        home_at_.reset();
        wm::set_tmp_dir({});
        wm::set_log_path("");
        fs::remove_all(root_);
        sim::reset();
    }

    // The child's log with the first word of each line cut off, so tests can compare the text
    // alone. A line without a space is kept whole: npos + 1 wraps to 0. A log that does not exist
    // gives an empty list.
    std::vector<std::string> lines() const {
        std::ifstream in(root_ / "tmp/rirur.log");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
    // The file a child attaches its desktop to. A fork changes its own copy of memory, so this
    // file is how window positions get back to the parent.
    fs::path desktop() const { return root_ / "desktop.json"; }

    // A window of Notes parked off the left edge, listed in parked.json with
    // its home on screen.
    CGWindowID park_one() {
        const pid_t notes = sim::add_app("Notes", "com.apple.Notes");
        // At x -799 and 800 wide, the window's right edge is at 1, so a single column is still on
        // screen. The record below gives its home as x 10, the value tests expect after a restore
        // and -799 without one.
        const CGWindowID w = sim::add_window({.pid = notes, .frame = CGRectMake(-799, 100, 800, 600), .title = "Notes"});
        wm::ParkedFile f;
        f.windows = {{w, notes, "Notes", layout::Rect{10, 40, 800, 600}, 1, {}}};
        EXPECT_TRUE(wm::write_parked(f));
        return w;
    }
    // Where the child left the window.
    double x_left_by_child(CGWindowID w) {
        // Loads the child's desktop into this process, so the parent's own desktop is no longer
        // the one the test set up. A failed load is reported, with the reason.
        std::string error;
        EXPECT_TRUE(sim::load_file(desktop().string(), &error)) << error;
        return sim::frame(w).origin.x;
    }
    // The forked child is a process the desktop does not know yet.
    static void run_from(const std::string& exe) { sim::add_process({.pid = ::getpid(), .path = exe}); }
    // Runs the start as the program would, in the child.
    static void start(std::vector<std::string> args = {}) {
        // The program's name goes in front because main expects it there and drops it. Leaving
        // through std::exit runs the exit handlers, one of which restores windows, and makes
        // main's answer the status the test checks.
        args.insert(args.begin(), "vorlix-rirur");
        std::exit(vorlix_rirur::main(args));
    }

    fs::path root_;
    // Optional so that it can be made once the home folder exists and dropped before that folder
    // is removed.
    std::optional<HomeAt> home_at_;
};

// The same parked window is tried without and with the permission: status 1 with the window still
// at -799, then status 0 with it at 10. The serial number argument comes first in one run and last
// in the other, and is ignored in both.
TEST_F(ProcessStart, UnparkPutsWindowsBackOnlyWithThePermission) {
    const CGWindowID w = park_one();
    EXPECT_EXIT(
        {
            sim::set_trusted(false);
            sim::attach_file(desktop().string());
            start({"-psn_0_42", "--unpark"});
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(lines(), Contains("--unpark: trusted=false, 0 window(s) restored"));
    EXPECT_EQ(x_left_by_child(w), -799);

    // The second child forks from here and inherits the permission set now. The old desktop file
    // and log go, so what is checked below comes from that child alone.
    sim::set_trusted(true);
    fs::remove(desktop());
    fs::remove(root_ / "tmp/rirur.log");
    EXPECT_EXIT(
        {
            sim::attach_file(desktop().string());
            start({"--unpark", "-psn_0_7"});
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_THAT(lines(), Contains("--unpark: trusted=true, 1 window(s) restored"));
    EXPECT_EQ(x_left_by_child(w), 10);
}

// Without the records, the status says whether a window is still out of
// reach: one the saved layout names is swept back, one of an application
// this program never knew stays where it is.
TEST_F(ProcessStart, UnparkWithAnUnreadableParkedFileSaysWhetherWindowsAreStillOutOfReach) {
    // A folder in the file's place makes reading it fail, whatever rights the user running the
    // test has.
    fs::create_directory(root_ / "tmp/parked.json");
    const pid_t notes = sim::add_app("Notes", "com.apple.Notes");
    const CGWindowID w = sim::add_window({.pid = notes, .frame = CGRectMake(5000, 100, 800, 600), .title = "Notes"});
    // The saved layout makes its window one this program may have moved.
    state::State st;
    // The saved layout is what makes the difference in this test: Notes is named in it and is
    // moved, while Mail further down is not and stays.
    st.windows = {{w, notes, "com.apple.Notes", "Notes"}};
    std::ofstream(root_ / "tmp/state.json") << state::state_text(st);
    EXPECT_EXIT(
        {
            sim::attach_file(desktop().string());
            start({"--unpark"});
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_THAT(lines(), Contains("--unpark: trusted=true, 1 window(s) restored"));
    // The saved layout holds no position to return to, so the test asks that the window came back
    // from 5000 to below 1440 rather than for an exact place.
    EXPECT_LT(x_left_by_child(w), 1440);

    fs::remove(desktop());
    fs::remove(root_ / "tmp/rirur.log");
    const pid_t mail = sim::add_app("Mail", "com.apple.mail");
    // From -3000 the window reaches to -2200, wholly off the left edge.
    const CGWindowID m = sim::add_window({.pid = mail, .frame = CGRectMake(-3000, 100, 800, 600), .title = "Mail"});
    EXPECT_EXIT(
        {
            sim::attach_file(desktop().string());
            start({"--unpark"});
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(lines(), Contains(fmt::format("--unpark: WARNING: 1 window(s) still out of reach (parked.json could not "
                                              "be read): window {} pid {} Mail at -3000,100 800x600",
                                              m, mail)));
    // The window is reported and not moved, because nothing shows this program ever put it there.
    EXPECT_EQ(x_left_by_child(m), -3000);

    // A record that does not read may have named it just as well.
    fs::remove(root_ / "tmp/parked.json");
    // The file can be opened now, but its one record cannot be read. The warning therefore counts
    // records instead of naming the file, and the status is still 1.
    std::ofstream(root_ / "tmp/parked.json") << R"({"windows": [{"id": "9", "pid": 1, "exe": "Mail"}]})";
    fs::remove(desktop());
    fs::remove(root_ / "tmp/rirur.log");
    EXPECT_EXIT(
        {
            sim::attach_file(desktop().string());
            start({"--unpark"});
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(lines(), Contains(fmt::format("--unpark: WARNING: 1 window(s) still out of reach (1 record(s) of "
                                              "parked.json could not be read): window {} pid {} Mail at -3000,100 "
                                              "800x600",
                                              m, mail)));
}

// A temporary folder that is not this user's is said once, on stderr and in
// the user's own log folder, with why "--unpark" has nothing to put back.
TEST_F(ProcessStart, ARefusedTemporaryFolderIsSaidWhereTheUserSeesIt) {
    fs::create_directories(root_ / "other");
    // The link leads to a folder that exists and could be written, so the refusal is about the
    // link itself.
    fs::create_directory_symlink(root_ / "other", root_ / "link");
    const std::string refusal = "WARNING: " + (root_ / "link").string() +
                                " is not a folder of this user (a symlink, a file or another user's); nothing is read "
                                "from or written to it";
    // Folder and log path are changed inside the child, so the parent keeps its own. The last
    // argument is matched against the child's stderr; the log is looked for under the home folder
    // below.
    EXPECT_EXIT(
        {
            wm::set_tmp_dir(root_ / "link");
            wm::set_log_path("");
            start({"--unpark"});
        },
        ::testing::ExitedWithCode(0), "is not a folder of this user");
    // Nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(root_ / "other"));
    std::ifstream in(root_ / "home/Library/Logs/Vorlix Rirur/rirur.log");
    std::vector<std::string> said;
    for (std::string l; std::getline(in, l);) said.push_back(l.substr(l.find(' ') + 1));
    // The whole log is compared, so a second copy of the refusal would fail the test too.
    EXPECT_EQ(said, (std::vector<std::string>{
                        refusal,
                        "WARNING: parked.json unreadable (" + (root_ / "link").string() +
                            " is not a folder of this user); no parked window is put back from it",
                        "--unpark: trusted=true, 0 window(s) restored",
                    }));
}

// HOME is removed in the child alone. The log still goes to the test's folder, because its path
// was set explicitly in SetUp.
TEST_F(ProcessStart, WithoutHomeTheSettingsFolderIsNamedOnce) {
    EXPECT_EXIT(
        {
            ::unsetenv("HOME");
            start({"--unpark"});
        },
        ::testing::ExitedWithCode(0), "");
    const std::string line =
        "WARNING: HOME is not set, not an absolute folder or not UTF-8: no settings folder; every setting takes its "
        "default, and nothing learned is kept after this run";
    const auto l = lines();
    // Counted rather than searched for, since a repeated warning is what this test is to catch.
    EXPECT_EQ(std::count(l.begin(), l.end(), line), 1);
}

TEST_F(ProcessStart, AnotherTilerStopsTheStartWithTwo) {
    struct Case {
        std::vector<std::string> running;
        const char* named;
    };
    // With both running, AeroSpace is the one named although yabai was added first, so the order
    // of starting does not decide it.
    const Case cases[] = {
        {{"yabai"}, "yabai"},
        {{"yabai", "AeroSpace"}, "AeroSpace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        // Each case reads the first two lines of the log, so the one before must not leave its
        // own.
        fs::remove(root_ / "tmp/rirur.log");
        EXPECT_EXIT(
            {
                for (const auto& name : c.running) sim::add_process({.path = "/opt/bin/" + name});
                start();
            },
            ::testing::ExitedWithCode(2), "");
        const auto l = lines();
        EXPECT_EQ(l.at(0), fmt::format("{} is running: quitting so two tilers never fight (quit it first)", c.named));
        EXPECT_EQ(l.at(1), fmt::format("alert: {} is running", c.named));
    }
}

// The process runs from a mounted volume, so the start stops at the location dialog. No answer was
// queued, and the log shows Quit. The parked window still comes back, which shows that this early
// way out passes through the restore as well.
TEST_F(ProcessStart, OutsideApplicationsTheStartEndsWithZeroAfterTheRestore) {
    const CGWindowID w = park_one();
    EXPECT_EXIT(
        {
            // Only a whole name counts as the other tiler.
            sim::add_process({.path = "/opt/bin/AeroSpaceHelper"});
            run_from("/Volumes/Vorlix Rirur/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur");
            sim::attach_file(desktop().string());
            start();
        },
        ::testing::ExitedWithCode(0), "");
    const auto l = lines();
    // Stops here on a short log, as the lines below are indexed directly.
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0],
              "running from /Volumes/Vorlix Rirur/Vorlix Rirur.app, not Applications: asking the tester to move it, "
              "then quitting");
    EXPECT_EQ(l[1], "alert: Move Vorlix Rirur to Applications first");
    EXPECT_EQ(l[2], "alert answer: Quit (checkbox not ticked)");
    EXPECT_EQ(x_left_by_child(w), 10);  // the exit handler ran
}

TEST_F(ProcessStart, ABareExecutableSkipsTheLocationCheckAndRunsTheFirstRun) {
    // Takes the record of build 12 away with the folder, which makes this a first run.
    fs::remove_all(root_ / "home/Library");
    EXPECT_EXIT(
        {
            run_from("/home/kim/build/vorlix-rirur");
            sim::answer_alert(start_pressing(1));  // Quit at the welcome
            start();
        },
        ::testing::ExitedWithCode(0), "");
    const auto l = lines();
    // The welcome is the first thing logged: neither another tiler nor the location came up before
    // it.
    EXPECT_THAT(l.at(0), HasSubstr("first run of build 12: First, trusted=true, 1 display(s)"));
    EXPECT_THAT(l.at(0), HasSubstr("clear_quarantine: false"));
    EXPECT_THAT(l, Contains("welcome: Quit"));
}

TEST_F(ProcessStart, OffTheMainThreadItPanicsWith101) {
    // The child's main thread just waits in join, so the status 101 comes from the panic on the
    // other thread.
    EXPECT_EXIT(std::thread([] { start(); }).join(), ::testing::ExitedWithCode(101), "");
    ASSERT_FALSE(lines().empty());
    // The thread's name and the source line may change, so the pattern leaves both open.
    EXPECT_THAT(lines()[0], ::testing::MatchesRegex("PANIC: thread '.*' panicked at vorlix_rirur\\.cpp:[0-9]+: "
                                                    "main thread"));
}

// An exception nobody catches on a second thread still ends in the restore: the window is back at
// 10 and the status is 101. The name given to the thread shows up in the log line.
TEST_F(ProcessStart, APanicOnAnyThreadRestoresEveryWindowAndEndsWith101) {
    const CGWindowID w = park_one();
    EXPECT_EXIT(
        {
            sim::attach_file(desktop().string());
            vorlix_rirur::install_panic_hook();
            std::thread([] {
                ::pthread_setname_np(::pthread_self(), "engine");
                throw std::runtime_error("a window vanished twice");
            }).join();
        },
        ::testing::ExitedWithCode(101), "");
    const auto l = lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "PANIC: thread 'engine' panicked: uncaught exception: a window vanished twice");
    EXPECT_THAT(l, Contains(HasSubstr("final restore (panic): 1 window(s) back on screen")));
    EXPECT_EQ(x_left_by_child(w), 10);
}

// The hook turns the signal into an ordinary exit with 101. Had the signal itself ended the child,
// ExitedWithCode would not match.
TEST_F(ProcessStart, ACrashRestoresEveryWindowAndEndsWith101) {
    const CGWindowID w = park_one();
    EXPECT_EXIT(
        {
            sim::attach_file(desktop().string());
            vorlix_rirur::install_panic_hook();
            std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(101), "");
    ASSERT_FALSE(lines().empty());
    EXPECT_THAT(lines()[0], HasSubstr("PANIC: thread 'main' crashed: signal 11"));
    EXPECT_EQ(x_left_by_child(w), 10);
}

// Runs the start until the application's run loop, then stops it from
// another thread; exits with what main returned.
void start_and_stop_the_run_loop() {
    // The application object is fetched on the calling thread, as the capture is evaluated before
    // the new thread runs. Stopping waits until the loop is running, so that there is a loop to
    // stop.
    std::thread([application = NSApplication::sharedApplication()] {
        while (!sim::app_running()) std::this_thread::sleep_for(5ms);
        application->stop(nullptr);
    }).detach();
    // A return of 0 from main becomes 42, and another value 43. An exit with 0 somewhere on the
    // way therefore cannot pass for a normal return.
    std::exit(vorlix_rirur::main({"vorlix-rirur"}) == 0 ? 42 : 43);
}

// Each status stands for one outcome: 3 if the policy was not regular before the start, 4 if the
// policy or the number of prompts was wrong in the loop, 42 if all went well.
TEST_F(ProcessStart, ReachesTheRunLoopAsAnAccessoryWithTheTickArmed) {
    EXPECT_EXIT(
        {
            if (sim::activation_policy() != NSApplicationActivationPolicyRegular) std::_Exit(3);
            start_and_stop_the_run_loop();
        },
        ::testing::ExitedWithCode(42), "");
    EXPECT_THAT(lines(), Not(Contains("waiting up to 300 s for the Accessibility grant")));

    EXPECT_EXIT(
        {
            sim::set_trusted(false);
            std::thread([application = NSApplication::sharedApplication()] {
                while (!sim::app_running()) std::this_thread::sleep_for(5ms);
                // Looked at from the second thread once the loop runs: by then the policy has
                // become accessory, and the missing permission has led to exactly one prompt.
                const bool ok = sim::activation_policy() == NSApplicationActivationPolicyAccessory &&
                                sim::trust_prompts() == 1;
                // Ends the child at once and without exit handlers, so the status stays 4.
                if (!ok) std::_Exit(4);
                application->stop(nullptr);
            }).detach();
            std::exit(vorlix_rirur::main({"vorlix-rirur"}) == 0 ? 42 : 43);
        },
        ::testing::ExitedWithCode(42), "");
    // The log was not cleared between the two children, but the line was absent after the first,
    // so the second wrote it.
    EXPECT_THAT(lines(), Contains("waiting up to 300 s for the Accessibility grant"));
}

// Without the tick the program does not go on into its run loop: it logs the reason and ends with
// 1.
TEST_F(ProcessStart, ATickTimerThatCannotBeMadeEndsTheStartWithOne) {
    EXPECT_EXIT(
        {
            sim::fail_timer_create();
            start();
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(lines(), Contains("could not create the 10 Hz tick timer: quitting"));
}

// A signal while the main thread is held up (a file, a program, a lock) still
// ends the process through the restore.
TEST_F(ProcessStart, ASignalWhileTheMainThreadIsHeldUpStillQuitsThroughTheRestore) {
    const CGWindowID w = park_one();
    EXPECT_EXIT(
        {
            sim::attach_file(desktop().string());
            app::watch_signals();
            std::signal(SIGTERM, app::on_signal);
            std::thread([] {
                // Gives the main thread time to enter its long sleep, so the signal arrives while
                // it is held up.
                std::this_thread::sleep_for(50ms);
                ::kill(::getpid(), SIGTERM);
            }).detach();
            std::this_thread::sleep_for(15s);  // held up
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(0), "");
    // The line names the watcher, which shows that the quit did not wait for the main thread.
    // Status 7 would mean the sleep ran out first.
    EXPECT_THAT(lines(), Contains("signal 15 (the main thread is held up: quitting from the signal watcher)"));
    EXPECT_EQ(x_left_by_child(w), 10);
}

// A quit or a logout does not wait for the user to answer a dialog.
TEST_F(ProcessStart, ASignalEndsAShownDialogAndQuitsWithTheRestore) {
    const CGWindowID w = park_one();
    // The dialog is set to stay for an hour and the signal comes after 50 ms, so the signal is
    // what ends it. Status 5 would mean that show() returned and the process went on.
    EXPECT_EXIT(
        {
            sim::attach_file(desktop().string());
            app::hand_signals_to_dialogs();
            std::signal(SIGTERM, app::on_signal);
            sim::AlertAnswer waits;
            waits.shown_for = std::chrono::hours(1);
            sim::answer_alert(waits);
            std::thread([] {
                std::this_thread::sleep_for(50ms);
                ::kill(::getpid(), SIGTERM);
            }).detach();
            (void)setup::show(firstrun::welcome(true, false));
            std::_Exit(5);  // the dialog ended without a quit
        },
        ::testing::ExitedWithCode(0), "");
    const auto l = lines();
    ASSERT_GE(l.size(), 3u);
    // The order matters: the dialog closes without an answer first, then the signal is logged and
    // the quit restores the window.
    EXPECT_EQ(l[0], "alert: Welcome to Vorlix Rirur");
    EXPECT_EQ(l[1], "alert answer: none (checkbox not ticked)");
    EXPECT_EQ(l[2], "signal 15");
    EXPECT_EQ(x_left_by_child(w), 10);
}

}  // namespace
