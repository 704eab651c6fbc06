// The repository's scripts and the test binary keep to their own folders: a name
// or a folder they are given that would lead them elsewhere is refused, saying
// what is wrong, before anything is written or removed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "program_util.hpp"

namespace {

using namespace program_test;

struct Ran {
    int status = -1;  // the exit status; -1 when it did not exit
    std::string output;
};

// Runs a shell command, its output and errors together.
Ran shell(const std::string& command) {
    Ran out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.output.append(buf, n);
    const int w = ::pclose(p);
    if (w != -1 && WIFEXITED(w)) out.status = WEXITSTATUS(w);
    return out;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::set<fs::path> entries(const fs::path& folder) {
    std::set<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.insert(e.path());
    return out;
}

fs::path repository() { return fs::weakly_canonical(scenarios() / ".." / ".."); }

// A build name that leads out of build/ (to this test's folder here) is refused
// before the stress script empties or makes anything.
TEST(ProgramScripts, TheStressScriptRefusesABuildNameOutsideItsBuilds) {
    const fs::path builds = repository() / "build";
    if (!fs::is_directory(builds)) GTEST_SKIP() << "no build/ in " << repository();
    const fs::path victim = fs::current_path() / "somefolder";
    fs::create_directories(victim / "stress");
    std::ofstream(victim / "stress" / "kept") << "not the script's";
    const std::set<fs::path> before = entries(victim);
    const std::string name = victim.lexically_relative(builds).string();
    ASSERT_TRUE(name.starts_with("..")) << name;

    const Ran r = shell("cd " + quoted(repository().string()) + " && NO_BUILD=1 RUNS=1 BUILDS=" + quoted(name) +
                        " scripts/stress 'NoSuchTest'");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("BUILDS: no build \"" + name + "\""), std::string::npos) << r.output;
    EXPECT_EQ(entries(victim), before) << r.output;
}

// A scenario the program cannot read is refused by the run script as the
// program refuses it, in its words and with its status, before anything is
// built or written: a named pipe is never opened, so nothing hangs.
TEST(ProgramScripts, TheRunScriptRefusesAScenarioAsTheProgramDoes) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const fs::path here = fs::current_path();
    const std::string tag = "refused-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(::mkfifo((here / (tag + "pipe.json")).c_str(), 0600), 0);
    fs::create_directory(here / (tag + "folder.json"));
    const std::vector<fs::path> cases = {here / (tag + "pipe.json"), here / (tag + "folder.json"), "/dev/null",
                                         here / (tag + "missing.json")};
    for (const fs::path& scenario : cases) {
        SCOPED_TRACE(scenario.string());
        Session run("scripts-refused");
        ASSERT_GT(run.start(Launch{.scenario = scenario}), 0);
        const auto end = run.wait(kLimit);
        ASSERT_TRUE(end && end->exited) << run.output();
        ASSERT_EQ(end->code, 65) << run.output();
        const std::set<fs::path> before = entries(here);
        // By a path from where the script is called, as a user gives one.
        const bool there = fs::exists(fs::symlink_status(scenario));
        const std::string given = there && scenario.parent_path() == here ? scenario.filename().string() : scenario.string();
        const Ran r = shell("cd " + quoted(here.string()) + " && " + quoted((repository() / "scripts/run").string()) +
                            " " + quoted(given) + " </dev/null");
        EXPECT_EQ(r.status, 65) << r.output;
        EXPECT_EQ(r.output, run.output());
        EXPECT_EQ(entries(here), before);
        EXPECT_FALSE(fs::exists(repository() / "build/run" / scenario.stem())) << "the script went on";
    }
}

// What the test binary is given as TMPDIR: a folder it can use (an empty TMPDIR
// is unset, /tmp; a relative one is taken whole, from the folder it starts in),
// or one line naming what is wrong and no test run. It never makes a folder
// where it starts.
TEST(ProgramScripts, TheTestsRefuseATmpdirTheyCannotUse) {
    const fs::path here = fs::current_path();
    std::ofstream(here / "a-file") << "not a folder";
    fs::create_directory(here / "rel-tmp");
    fs::create_directory(here / "shut");
    ::chmod((here / "shut").c_str(), 0555);
    const bool shut_writable = ::access((here / "shut").c_str(), W_OK) == 0;  // as root
    struct Case {
        std::string tmpdir;
        std::string wrong;  // empty: the tests run
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"rel-tmp", ""},
        {(here / "rel-tmp").string(), ""},
        {"/no/such", "TMPDIR=/no/such: no such folder"},
        {"a-file", "TMPDIR=a-file: not a folder"},
        {(here / "shut").string(), shut_writable ? "" : "TMPDIR=" + (here / "shut").string() + ": Permission denied"},
    };
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        SCOPED_TRACE("TMPDIR=" + c.tmpdir);
        const std::set<fs::path> before = entries(here);
        const Ran r = shell("TMPDIR=" + quoted(c.tmpdir) + " " + quoted(self) +
                            " --gtest_filter=ProgramScripts.TheTemporaryFolderIsAbsoluteAndTheProcesssOwn");
        if (c.wrong.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(r.status, 2) << r.output;
            EXPECT_TRUE(r.output.starts_with(c.wrong)) << r.output;
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
            EXPECT_EQ(r.output.find("[ RUN"), std::string::npos) << r.output;
        }
        EXPECT_EQ(entries(here), before) << r.output;
    }
    ::chmod((here / "shut").c_str(), 0755);
}

// The folder every test makes its own in: absolute, so that a test that changes
// folder still finds it, and apart from the one the process was given.
TEST(ProgramScripts, TheTemporaryFolderIsAbsoluteAndTheProcesssOwn) {
    const char* tmpdir = std::getenv("TMPDIR");
    ASSERT_NE(tmpdir, nullptr);
    const fs::path tmp(tmpdir);
    EXPECT_TRUE(tmp.is_absolute()) << tmp;
    EXPECT_TRUE(fs::is_directory(tmp)) << tmp;
    EXPECT_TRUE(tmp.filename().string().starts_with("tiler-tests-")) << tmp;
    const fs::path here = fs::current_path();
    EXPECT_TRUE(fs::equivalent(here.parent_path(), tmp)) << here;
    std::ofstream(fs::temp_directory_path() / "written") << "the test's own";
    EXPECT_TRUE(fs::exists(tmp / "written"));
}

}  // namespace
