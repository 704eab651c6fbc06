/*
 * Checks a simulated macOS layer through the calls and command-line tools that a program would
 * use: process paths, kernel settings, thread classes, and runs of tools such as defaults, pgrep
 * and tccutil. A typical test arranges state through the sim functions, calls the platform
 * function or run_program, then compares the result or reads the state back through sim. That
 * state lives outside the fixture, so it is reset before each test. Several steps build on earlier
 * ones within the same test, so their order matters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>

#include "platform/libsystem.hpp"
#include "platform/sim.hpp"

namespace {

namespace sim = mac::sim;
using mac::Output;
using mac::run_program;

class PlatformSys : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
};

std::optional<std::string> sys_path_of(pid_t pid) {
    char buf[PROC_PIDPATHINFO_MAXSIZE];
    // The result is a byte count, and the string is built from exactly that many bytes, so nothing
    // depends on a terminating NUL or on valid UTF-8. Zero or a negative count becomes nullopt.
    int n = proc_pidpath(pid, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

TEST_F(PlatformSys, ExecutablePathsAsRawBytesUntilTheProcessEnds) {
    pid_t a = sim::add_app("Example", "com.example");
    EXPECT_EQ(sys_path_of(a), "/Applications/Example.app/Contents/MacOS/Example");
    // The bytes ff and fe never occur in valid UTF-8, so this path survives only if no step
    // decodes or replaces text.
    const std::string odd = "/opt/t\xff\xfe/tool";
    pid_t t = sim::add_process({.path = odd});
    EXPECT_EQ(sys_path_of(t), odd);
    // An unreadable path gives the same nullopt as an ended process, though this one has not quit;
    // sim::alive is what confirms the end of the other one below.
    sim::set_path_readable(t, false);
    EXPECT_EQ(sys_path_of(t), std::nullopt);
    sim::quit(a);
    EXPECT_EQ(sys_path_of(a), std::nullopt);
    EXPECT_FALSE(sim::alive(a));
    // The pid is free for another process.
    sim::add_process({.pid = a, .path = "/usr/libexec/helper"});
    EXPECT_EQ(sys_path_of(a), "/usr/libexec/helper");
    // This process is known under its real pid.
    EXPECT_EQ(sys_path_of(getpid()), "/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur");
}

TEST_F(PlatformSys, KernelSettingsBySizeQueryThenRead) {
    std::size_t len = 0;
    ASSERT_EQ(sysctlbyname("kern.osproductversion", nullptr, &len, nullptr, 0), 0);
    EXPECT_EQ(len, 5u);  // "15.5" and its NUL
    // The size query leaves the needed size in len. The second call takes len as the buffer's
    // capacity, so it must still hold that value.
    std::vector<char> buf(len);
    ASSERT_EQ(sysctlbyname("kern.osproductversion", buf.data(), &len, nullptr, 0), 0);
    EXPECT_STREQ(buf.data(), "15.5");

    sim::set_sysctl_text("kern.osproductversion", "26.0");
    // "26.0" needs 5 bytes with its NUL and only 2 are offered, so the read fails with ENOMEM.
    char small[2];
    len = sizeof small;
    EXPECT_EQ(sysctlbyname("kern.osproductversion", small, &len, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);

    sim::remove_sysctl("kern.osversion");
    len = 0;
    EXPECT_EQ(sysctlbyname("kern.osversion", nullptr, &len, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT);

    // The boot time is a timeval, which fits these 16 bytes; the first element receives the
    // seconds.
    std::int64_t boot[2] = {0, 0};
    len = sizeof boot;
    ASSERT_EQ(sysctlbyname("kern.boottime", boot, &len, nullptr, 0), 0);
    EXPECT_GT(boot[0], 0);
}

TEST_F(PlatformSys, ThreadClassesCanBeRefused) {
    // The class belongs to the calling thread, so a short-lived thread keeps the change away from
    // the test runner's own.
    std::thread([] {
        EXPECT_EQ(pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0), 0);
        EXPECT_EQ(qos_class_self(), QOS_CLASS_UTILITY);
        sim::fail(sim::Fault::QosRefused, 1);
        // The pthread call returns its error code directly instead of setting errno. After the
        // refusal the thread keeps its earlier class.
        EXPECT_EQ(pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0), EPERM);
        EXPECT_EQ(qos_class_self(), QOS_CLASS_UTILITY);
    }).join();
    // Read after the join, when the thread has finished. The refused request leaves no entry.
    EXPECT_EQ(sim::qos_granted(), std::vector<qos_class_t>{QOS_CLASS_UTILITY});
}

// A user-interactive thread has no timer leeway: a writer that waits 1 ms for
// an application's answer goes on after 1 ms. Another class gives it back.
TEST_F(PlatformSys, UserInteractiveThreadsWaitWithoutTimerLeeway) {
    std::thread([] {
        // Slack is kept per thread in nanoseconds, so the starting value must be read on this same
        // thread before its class changes.
        const int base = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        ASSERT_EQ(pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0), 0);
        // Linux takes a slack of 0 as a request for the default, which makes 1 ns the smallest
        // that can be set.
        EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
        ASSERT_EQ(pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0), 0);
        EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), base);
    }).join();
}

TEST_F(PlatformSys, DefaultsReadsWritesAndDeletesInTheToolsOwnForms) {
    auto defaults = [](std::vector<std::string> args) {
        return run_program("/usr/bin/defaults", args, Output::Capture);
    };
    auto missing = defaults({"read-type", "com.apple.dock", "autohide"});
    EXPECT_FALSE(missing.status.success());
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos);

    struct Case {
        std::vector<std::string> write;
        std::string type, value;
    };
    // The float 1000 prints without a decimal point, so only read-type tells it from an integer.
    const Case cases[] = {
        {{"-bool", "true"}, "Type is boolean\n", "1\n"},       {{"-int", "-3"}, "Type is integer\n", "-3\n"},
        {{"-float", "0.001"}, "Type is float\n", "0.001\n"},   {{"-float", "1000"}, "Type is float\n", "1000\n"},
        {{"-string", " a b "}, "Type is string\n", " a b \n"},
    };
    // All cases write the same key, so each one also replaces a value of another type or content.
    // The second case runs "write com.apple.dock autohide -int -3" and then reads back "-3" and a
    // newline.
    for (const auto& c : cases) {
        std::vector<std::string> w{"write", "com.apple.dock", "autohide"};
        w.insert(w.end(), c.write.begin(), c.write.end());
        ASSERT_TRUE(defaults(w).status.success());
        EXPECT_EQ(defaults({"read-type", "com.apple.dock", "autohide"}).out, c.type);
        EXPECT_EQ(defaults({"read", "com.apple.dock", "autohide"}).out, c.value);
    }
    // The refused write leaves the previous string in place, which is why the delete that follows
    // still finds a key.
    EXPECT_FALSE(defaults({"write", "com.apple.dock", "autohide", "-int", "12a"}).status.success());
    ASSERT_TRUE(defaults({"delete", "com.apple.dock", "autohide"}).status.success());
    EXPECT_EQ(sim::defaults_get("com.apple.dock", "autohide"), std::nullopt);
    EXPECT_NE(defaults({"delete", "com.apple.dock", "autohide"}).err.find("does not exist"), std::string::npos);
    // Stored from code as a number and read through -g, the tool's short form for the global
    // domain; 0.2 must print without extra digits.
    sim::defaults_set("NSGlobalDomain", "NSWindowResizeTime", 0.2);
    EXPECT_EQ(defaults({"read", "-g", "NSWindowResizeTime"}).out, "0.2\n");
}

TEST_F(PlatformSys, ProcessProgramsAndTheRecordOfRuns) {
    pid_t other = sim::add_process({.path = "/Applications/AeroSpace.app/Contents/MacOS/AeroSpace"});
    sim::add_process({.path = "/usr/local/bin/AeroSpaceHelper"});
    // With -x the whole name must match: AeroSpaceHelper is left out here, and the shorter "Aero"
    // finds nothing below.
    auto found = run_program("/usr/bin/pgrep", {"-x", "AeroSpace"}, Output::Capture);
    EXPECT_EQ(found.out, std::to_string(other) + "\n");
    auto none = run_program("/usr/bin/pgrep", {"-x", "Aero"}, Output::Capture);
    EXPECT_EQ(none.status.code, 1);
    EXPECT_TRUE(none.out.empty());

    // killall Dock: the Dock ends and comes back under a new pid.
    auto dock_before = run_program("/usr/bin/pgrep", {"-x", "Dock"}, Output::Capture).out;
    auto killed = run_program("/usr/bin/killall", {"Dock"}, Output::Inherit);
    EXPECT_TRUE(killed.status.success());
    auto dock_after = run_program("/usr/bin/pgrep", {"-x", "Dock"}, Output::Capture).out;
    EXPECT_FALSE(dock_after.empty());
    EXPECT_NE(dock_before, dock_after);
    auto nobody = run_program("/usr/bin/killall", {"Nobody"}, Output::Capture);
    EXPECT_EQ(nobody.status.describe(), "exit status: 1");

    auto runs = sim::runs();
    // Three pgrep runs, killall Dock, one more pgrep and killall Nobody make six, so killall Dock
    // has index 3. Failed runs count too, and adding a run above shifts these numbers.
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[3].path, "/usr/bin/killall");
    EXPECT_EQ(runs[3].args, std::vector<std::string>{"Dock"});
    EXPECT_EQ(runs[3].output, Output::Inherit);
}

TEST_F(PlatformSys, QuarantinePermissionsOpenAndFailures) {
    const std::string bundle = "/Applications/Vorlix Rirur.app";
    sim::set_quarantined(bundle, true);
    // The flag is set separately on the bundle and on a file inside it, so the checks below show
    // that -r reaches the contents.
    sim::set_quarantined(bundle + "/Contents/MacOS/vorlix-rirur", true);
    EXPECT_TRUE(
        run_program("/usr/bin/xattr", {"-dr", "com.apple.quarantine", bundle}, Output::Inherit).status.success());
    EXPECT_FALSE(sim::quarantined(bundle));
    EXPECT_FALSE(sim::quarantined(bundle + "/Contents/MacOS/vorlix-rirur"));

    // Access is granted after a reset of the simulation; without this check, the later false would
    // not prove that tccutil took it away.
    EXPECT_TRUE(sim::trusted());
    auto reset = run_program("/usr/bin/tccutil", {"reset", "Accessibility", "local.vorlix-rirur"}, Output::Capture);
    EXPECT_TRUE(reset.status.success());
    EXPECT_FALSE(sim::trusted());

    EXPECT_TRUE(run_program("/usr/bin/open", {"x-apple.systempreferences:com.apple.Desktop-Settings.extension"},
                            Output::Inherit)
                    .status.success());

    // A program that cannot be started reports through start_error, apart from the exit status of
    // one that ran.
    auto nothing = run_program("/usr/bin/nothing", {}, Output::Capture);
    EXPECT_EQ(nothing.start_error, "No such file or directory (os error 2)");

    mac::Ran killed;
    killed.status.signal = 9;
    // The prepared result replaces one run only: the next tccutil call reports the signal, and the
    // one after it succeeds again.
    sim::fail_program("/usr/bin/tccutil", killed, 1);
    auto r = run_program("/usr/bin/tccutil", {"reset", "Accessibility", "x"}, Output::Capture);
    EXPECT_EQ(r.status.describe(), "signal: 9 (SIGKILL)");
    EXPECT_TRUE(run_program("/usr/bin/tccutil", {"reset", "Accessibility", "x"}, Output::Capture).status.success());
}

}  // namespace
