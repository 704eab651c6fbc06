// The desktop in a file: saved whole, loaded back, written through by a
// separate process that may be killed at any moment, and scripted by scenarios.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/libsystem.hpp"
#include "platform/scenario.hpp"
#include "platform/sim.hpp"
#include "platform_util.hpp"


namespace {

using namespace std::chrono_literals;
namespace sim = mac::sim;
namespace clk = mac::clock;
namespace fs = std::filesystem;
using platform_test::spawn_child;

// Returns the first window in sim::order() with this title, or 0 if there is none; the tests use 0
// to mean that the window is gone. With duplicate titles the first in that order wins.
CGWindowID titled(const std::string& title) {
    for (auto id : sim::order())
        if (sim::window(id).title == title) return id;
    return 0;
}

// proc_pidpath returns the length of the path, or zero or less on failure, which becomes an empty
// string here. The result is built from that length, not from a NUL.
std::string path_of(pid_t pid) {
    char buf[PROC_PIDPATHINFO_MAXSIZE];
    const int n = proc_pidpath(pid, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A file that cannot be opened gives an empty string, so a caller can poll for a file that is not
// there yet.
std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

// Starts each test on a reset desktop with an empty folder of its own and removes both afterwards.
// Tests that attach a file have to detach it themselves.
class PlatformDesktopFile : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        // The process id and the test name keep the folders of test processes running side by side
        // apart.
        dir = fs::temp_directory_path() / ("desk-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The scenario stops before the reset, so that no late step lands on the cleared desktop.
        mac::scenario::stop();
        sim::reset();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(PlatformDesktopFile, TheWholeDesktopSavesAndLoadsBack) {
    // The second display begins at x = 1440, the right edge of the first, so the window placed at
    // x = 1500 below lies on it.
    sim::set_displays({sim::displays()[0], {2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 25, 1920, 1055), "DELL", "U-2"}});
    const pid_t pid = sim::add_app("Notes", "com.example.notes");
    const CGWindowID w = sim::add_window({.pid = pid, .frame = CGRectMake(1500, 100, 600, 400), .title = "note",
                                          .min_size = CGSizeMake(200, 100)});
    sim::set_response(w, {.refuse_writes = 2, .size_step = CGSizeMake(7, 13), .moves_to = CGPointMake(5, 50)});
    sim::add_window({.pid = pid, .frame = CGRectMake(10, 40, 300, 300), .title = "other"});
    sim::focus(pid, w);
    sim::switch_space(9);
    sim::set_trusted(false);
    sim::defaults_set("com.example", "count", std::int64_t{3});
    // A double without a fraction, next to a real integer: the load has to bring each back as the
    // kind it was, which the checks after loading compare.
    sim::defaults_set("com.example", "ratio", 2.0);
    sim::set_pointer(CGPointMake(33, 44));
    // Two bytes that are neither a C string nor valid UTF-8. The explicit length keeps the leading
    // NUL, so the file has to carry arbitrary bytes.
    sim::set_sysctl("weird", std::string("\0\xff", 2));
    const auto order = sim::order();
    char boot[16];
    std::size_t len = sizeof boot;
    ASSERT_EQ(sysctlbyname("kern.boottime", boot, &len, nullptr, 0), 0);
    const std::string path = (dir / "desk.json").string();
    std::string error;
    ASSERT_TRUE(sim::save_file(path, &error)) << error;

    // Clearing the desktop first means that what is checked below can come only from the file.
    sim::reset();
    ASSERT_TRUE(sim::load_file(path, &error)) << error;
    EXPECT_EQ(sim::displays().size(), 2u);
    EXPECT_EQ(sim::order(), order);
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(w), CGRectMake(1500, 100, 600, 400)));
    EXPECT_EQ(sim::window(w).min_size->width, 200);
    EXPECT_EQ(sim::frontmost(), pid);
    EXPECT_EQ(sim::focused_window(pid), w);
    EXPECT_EQ(sim::current_space(1), 9);
    EXPECT_FALSE(sim::trusted());
    EXPECT_EQ(sim::defaults_get("com.example", "count"), sim::Default(std::int64_t{3}));
    EXPECT_EQ(sim::defaults_get("com.example", "ratio"), sim::Default(2.0));
    EXPECT_EQ(sim::pointer().x, 33);
    char boot_after[16];
    // sysctlbyname uses len both ways, room on entry and bytes written on return, so it is set
    // again before the second call.
    len = sizeof boot_after;
    ASSERT_EQ(sysctlbyname("kern.boottime", boot_after, &len, nullptr, 0), 0);
    EXPECT_EQ(std::memcmp(boot, boot_after, 16), 0);
    std::size_t wlen = 8;
    char weird[8];
    ASSERT_EQ(sysctlbyname("weird", weird, &wlen, nullptr, 0), 0);
    // wlen has gone from 8 to the 2 bytes stored, which gives the string its length.
    EXPECT_EQ(std::string(weird, wlen), std::string("\0\xff", 2));
    // The id counters go on where they were.
    EXPECT_GT(sim::add_window({.pid = pid, .frame = CGRectMake(0, 25, 10, 10)}), order.front());
    EXPECT_FALSE(sim::load_file((dir / "missing.json").string(), &error));
}

TEST_F(PlatformDesktopFile, AttachingReplacesTheProgramThatSavedTheDesktop) {
    const std::string path = (dir / "desk.json").string();
    const pid_t pid = sim::add_app("Notes");
    sim::add_window({.pid = pid, .frame = CGRectMake(0, 25, 300, 300), .title = "note"});
    // The program that saved it had a panel of its own, under another pid.
    const pid_t old_self = sim::add_process({.path = "/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur"});
    sim::add_window({.pid = old_self, .frame = CGRectMake(0, 25, 10, 10), .title = "panel"});
    {
        // Leaves an empty file at the path, so the save below replaces an existing file.
        std::ofstream out(path);
    }
    ASSERT_TRUE(sim::save_file(path));
    // Saved by "another" program: its own process in the file is old_self.
    {
        std::string text = read_all(path);
        const std::string own = "\"own\": " + std::to_string(getpid());
        // Has to hold before the replace, since std::string::replace throws when given npos as its
        // position.
        ASSERT_NE(text.find(own), std::string::npos);
        text.replace(text.find(own), own.size(), "\"own\": " + std::to_string(old_self));
        // The temporary stream closes at the end of the statement, so the edited text is on disk
        // before it is attached.
        std::ofstream(path) << text;
    }
    sim::reset();
    std::string error;
    ASSERT_TRUE(sim::attach_file(path, &error)) << error;
    // Attaching drops the process recorded as the file's own, together with its panel, keeps the
    // other apps and their windows, and has this process running in its place.
    EXPECT_FALSE(sim::alive(old_self));
    EXPECT_EQ(titled("panel"), 0u);
    EXPECT_NE(titled("note"), 0u);
    EXPECT_TRUE(sim::alive(getpid()));

    // Every change is written through, whole.
    sim::move(titled("note"), CGRectMake(50, 60, 300, 300));
    // Detached before the reset, so that clearing the desktop is not written through to the file
    // that is loaded next.
    sim::detach_file();
    sim::reset();
    ASSERT_TRUE(sim::load_file(path));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(titled("note")), CGRectMake(50, 60, 300, 300)));
    // No temporary file may be left beside the real one.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(PlatformDesktopFile, AScenarioPlaysItsStepsOnTheClock) {
    // Installed before play, so that the step times count on this clock and the test decides when
    // they fall due.
    clk::ManualClock manual;
    clk::Use use(manual);
    ASSERT_TRUE(mac::scenario::play(R"({"steps": [
        {"at": 0, "launch": {"name": "Notes", "bundle": "com.example.notes"}},
        {"at": 0.5, "open": {"app": "Notes", "title": "one", "frame": [0, 25, 400, 300],
                             "behaviour": {"refuse": 1}}},
        {"at": 1, "move": {"title": "one", "frame": [100, 125, 400, 300]}},
        {"at": 1, "displays": [{"id": 1, "frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875]}]},
        {"at": 2, "trust": false},
        {"at": 3, "quit": "Notes"}
    ]})"));
    // At 0.6 s the launch and the open at 0.5 have played, but the move at 1 has not, so the
    // window still has its first frame.
    ASSERT_TRUE(manual.run_for(600ms));
    ASSERT_NE(titled("one"), 0u);
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(titled("one")), CGRectMake(0, 25, 400, 300)));
    // The clock now stands at 2.1 s: the move at 1 and the loss of trust at 2 have played.
    ASSERT_TRUE(manual.run_for(1500ms));
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(titled("one")), CGRectMake(100, 125, 400, 300)));
    EXPECT_FALSE(sim::trusted());
    // At 3.1 s the quit at 3 has played and taken the app's window with it.
    ASSERT_TRUE(manual.run_for(1s));
    EXPECT_EQ(titled("one"), 0u);
    mac::scenario::stop();

    std::string error;
    // A negative time is refused, and so is text that is not complete JSON; play reports both by
    // returning false.
    EXPECT_FALSE(mac::scenario::play(R"({"steps": [{"at": -1, "wait": 0}]})", &error));
    EXPECT_FALSE(mac::scenario::play("{", &error));
}

TEST_F(PlatformDesktopFile, NoSimulatedPidIsOneTheKernelCouldHandOutEvenAfterAnOldFile) {
    long kernel_max = 4194304;  // Linux's ceiling, where the file cannot be read
    // If the file does not open, the extraction leaves the variable untouched and the value above
    // stands.
    std::ifstream("/proc/sys/kernel/pid_max") >> kernel_max;
    EXPECT_GT(sim::add_app("Notes"), kernel_max);
    // A file from when the pids counted from 400 loads as it was saved.
    const pid_t old = sim::add_process({.pid = 400, .path = "/Applications/Mail.app/Contents/MacOS/Mail"});
    sim::add_window({.pid = old, .frame = CGRectMake(0, 25, 300, 300), .title = "mail"});
    const std::string path = (dir / "desk.json").string();
    ASSERT_TRUE(sim::save_file(path));
    const std::string text = read_all(path);
    // Puts the saved counter at 401, as such a file would have it, and leaves the rest of the text
    // as it was.
    std::ofstream(path) << std::regex_replace(text, std::regex(R"("next_pid": *[0-9]+)"), R"("next_pid": 401)");
    // Fails if the pattern matched nothing, in which case the rest of the test would prove
    // nothing.
    ASSERT_NE(read_all(path), text);

    sim::reset();
    std::string error;
    ASSERT_TRUE(sim::load_file(path, &error)) << error;
    EXPECT_EQ(path_of(400), "/Applications/Mail.app/Contents/MacOS/Mail");
    // The window still belongs to pid 400: loading does not renumber what was saved.
    EXPECT_EQ(sim::window(titled("mail")).pid, 400);
    // The file asks for 401 next, yet a new app still gets a pid above the kernel's limit.
    EXPECT_GT(sim::add_app("Terminal"), kernel_max);
}

// Run only as the child of the test below, with the environment naming a
// desktop file and a scenario: it lives until it is killed.
TEST(PlatformDesktopChild, DISABLED_PlaysTheScenarioUntilKilled) {
    sim::alive(getpid());  // the first call attaches the file
    mac::scenario::play_from_environment();
    // Keeps the process alive while the steps play, far longer than the parent polls before it
    // kills it.
    std::this_thread::sleep_for(60s);
}

TEST_F(PlatformDesktopFile, AProcessKilledMidScenarioLeavesTheDesktopAsItsLastCallLeftIt) {
    const std::string desk = (dir / "desk.json").string(), scenario = (dir / "scenario.json").string();
    // The steps up to 0.1 s change windows, defaults and pointer in quick succession, and the
    // window titled last marks their end. The quit at 60 s lies well after the kill, so Notes
    // should still be running in the file.
    std::ofstream(scenario) << R"({"steps": [
        {"at": 0, "launch": {"name": "Notes", "bundle": "com.example.notes"}},
        {"at": 0, "open": {"app": "Notes", "title": "one", "frame": [0, 25, 400, 300]}},
        {"at": 0.02, "open": {"app": "Notes", "title": "two", "frame": [400, 25, 400, 300],
                              "behaviour": {"refuse": 3, "size_step": [8, 16]}}},
        {"at": 0.04, "move": {"title": "one", "frame": [10, 35, 410, 310]}},
        {"at": 0.06, "default": {"domain": "com.example.notes", "key": "mode", "value": "dark"}},
        {"at": 0.08, "pointer": [300, 400]},
        {"at": 0.1, "open": {"app": "Notes", "title": "last", "frame": [800, 25, 200, 200]}},
        {"at": 60, "quit": "Notes"}
    ]})";
    // The killed child never removes the folders a test process makes itself: they go in this test's.
    const pid_t child = spawn_child("PlatformDesktopChild",
                                    {"TMPDIR=" + fs::current_path().string(), "VORLIX_RIRUR_DESKTOP=" + desk,
                                     "VORLIX_RIRUR_SCENARIO=" + scenario},
                                    {"TMPDIR="});
    ASSERT_GT(child, 0);

    // Waits (real time) until the child has played its last quick step.
    bool reached = false;
    // Up to 1000 rounds with a 10 ms sleep, so at least ten seconds pass before the test gives up.
    for (int i = 0; i < 1000 && !reached; ++i) {
        std::this_thread::sleep_for(10ms);
        // The child writes each change through, so once this title is in the file the earlier
        // steps are there too. Until the file can be read, the text is simply empty.
        reached = read_all(desk).find("\"last\"") != std::string::npos;
    }
    ASSERT_TRUE(reached);
    // SIGKILL cannot be caught, so the child gets no chance to save or tidy up; the file holds
    // what its calls had already written.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Reaps the child and confirms that the signal ended it, not an exit or a crash of its own.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    std::string error;
    // Loaded, not attached, so that the desktop is seen as the child left it, with the child still
    // listed as a process.
    ASSERT_TRUE(sim::load_file(desk, &error)) << error;
    for (const char* t : {"one", "two", "last"}) EXPECT_NE(titled(t), 0u) << t;
    // The frame is the one from the move at 0.04 s, not the one the window was opened with.
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(titled("one")), CGRectMake(10, 35, 410, 310)));
    EXPECT_EQ(sim::defaults_get("com.example.notes", "mode"), sim::Default(std::string("dark")));
    EXPECT_EQ(sim::pointer().x, 300);
    EXPECT_TRUE(path_of(sim::window(titled("one")).pid).ends_with("/Notes"));
    // The child was the program on that desktop; a program attaching now replaces it.
    EXPECT_TRUE(sim::alive(child));
    // The pid changes hands only now: the same file, attached instead of loaded, no longer has the
    // child alive.
    ASSERT_TRUE(sim::attach_file(desk, &error)) << error;
    EXPECT_FALSE(sim::alive(child));
    // Ends the write-through before TearDown resets the desktop and deletes the folder.
    sim::detach_file();
}

}  // namespace
