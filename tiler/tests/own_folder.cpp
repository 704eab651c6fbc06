// The folders of a user's running copy (/tmp/vorlix-rirur, the settings,
// logs and login items under the real HOME) are never the tests'. Before
// any test runs, the process gets folders of its own: a temporary folder
// (VORLIX_RIRUR_TMP, which the program reads once) and a HOME, both gone
// when the tests end (kept when one failed, or with TILER_KEEP set). On top of that, every test runs in a folder of its
// own, which is also its HOME: whatever it writes by a relative path or
// under HOME goes there and is gone when the test ends, and no test reads
// what another left. For the same reason the border-mode slot, filled once
// per process by the program, is emptied after each test, and log lines a
// test left waiting for their flush go with it.
//
// After each test the folders the program would write to are checked: a
// test that leaves them pointing at a running copy's fails. The check looks
// at where writes go rather than at the folders themselves, as a copy
// running beside the tests writes there all the time.
//
// TMPDIR points into the process's own folder too (made in the folder TMPDIR
// named, or /tmp; one the tests cannot use ends the run before any test), so
// that every folder a test makes under "the system's temporary folder" goes
// with it at the end.
// A test that still writes into the real one fails: the real one is shared
// with every other process, so the check looks there only for what is named
// after this process's pid and was not there when the test began.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "base/folders.hpp"
#include "base/perf.hpp"
#include "border_modes.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTmpVar = "VORLIX_RIRUR_TMP";
const fs::path kDefaultTmp = "/tmp/vorlix-rirur";

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void put_env(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// Whether `a` names the folder `b`, also through a link or another spelling.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

// Whether `name` holds `pid` as a number of its own ("wm-412-Suite", not "wm-4120").
bool names_pid(const std::string& name, const std::string& pid) {
    for (auto at = name.find(pid); at != std::string::npos; at = name.find(pid, at + 1)) {
        const auto end = at + pid.size();
        const bool own_start = at == 0 || !std::isdigit(static_cast<unsigned char>(name[at - 1]));
        const bool own_end = end == name.size() || !std::isdigit(static_cast<unsigned char>(name[end]));
        if (own_start && own_end) return true;
    }
    return false;
}

[[noreturn]] void unusable_tmp(const std::string& why) {
    const auto given = env("TMPDIR");
    std::fprintf(stderr, "%s: %s; the tests make their folders there: name a folder you can write, or unset TMPDIR\n",
                 given ? ("TMPDIR=" + *given).c_str() : "/tmp (TMPDIR unset)", why.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

// The folder TMPDIR names, as an absolute path, so that a test that changes
// folder still finds it; unset or empty, /tmp. One the tests cannot use ends the
// run before any test, saying so: without it every test would fail, or run
// with the user's own HOME and temporary folder.
fs::path system_tmp() {
    const auto given = env("TMPDIR");
    if (!given || given->empty()) {
        ::unsetenv("TMPDIR");
        return "/tmp";
    }
    std::error_code ec;
    const fs::path at = fs::absolute(*given, ec);
    const auto kind = fs::status(at, ec).type();
    if (kind == fs::file_type::not_found) unusable_tmp("no such folder");
    if (kind != fs::file_type::directory) unusable_tmp("not a folder");
    return at;
}

class OwnFolder : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        if (auto h = env("HOME"); h && !h->empty()) real_home_ = *h;
        // A death test's fresh process keeps the folders of the test that started it.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        std::error_code ec;
        system_tmp_ = system_tmp();
        std::string tmpl = (system_tmp_ / "tiler-tests-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) unusable_tmp(std::strerror(errno));
        root_ = tmpl;
        // Others may pass, not look: a program test run as root starts the
        // program as a user without privileges, in a session folder below.
        ::chmod(root_.c_str(), 0711);
        ::setenv("TMPDIR", root_.c_str(), 1);
        fs::create_directory(root_ / "home", ec);
        // Made, as the program makes its own at start.
        ::mkdir((root_ / "tmp").c_str(), 0700);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv(kTmpVar, (root_ / "tmp").c_str(), 1);
        if (folders::tmp_dir() != root_ / "tmp")
            ADD_FAILURE() << "the temporary folder was fixed at " << folders::tmp_dir()
                          << " before the tests' own was set";
    }
    // A failed run's files stay for a look (a program test names its run's folder in it).
    void OnTestProgramEnd(const ::testing::UnitTest& tests) override {
        if (root_.empty()) return;
        if (!tests.Passed() || std::getenv("TILER_KEEP")) {
            std::fprintf(stderr, "the tests' files are kept in %s\n", root_.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void OnTestStart(const ::testing::TestInfo&) override {
        std::error_code ec;
        left_before_ = left_outside();
        before_ = fs::current_path(ec);
        home_ = env("HOME");
        tmp_var_ = env(kTmpVar);
        std::string tmpl = (fs::temp_directory_path() / "tiler-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            ADD_FAILURE() << "no folder for the test in " << fs::temp_directory_path();
            return;
        }
        folder_ = tmpl;
        ::setenv("HOME", folder_.c_str(), 1);
        fs::current_path(folder_, ec);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        check_folders();
        check_nothing_left_outside();
        border_modes::reset();
        wm::perf_flush();
        put_env(kTmpVar, tmp_var_);
        if (!root_.empty() && folders::tmp_dir() != root_ / "tmp") folders::set_tmp_dir({});
        if (folder_.empty()) return;
        std::error_code ec;
        fs::current_path(before_, ec);
        put_env("HOME", home_);
        fs::remove_all(folder_, ec);
        folder_.clear();
    }

    // Fails the test that left the program writing where a running copy keeps its files.
    void check_folders() const {
        const auto var = env(kTmpVar);
        for (const fs::path& tmp : {folders::tmp_dir(), var && !var->empty() ? fs::path(*var) : kDefaultTmp})
            if (same_folder(tmp, kDefaultTmp))
                ADD_FAILURE() << "the test left the program's temporary folder at " << tmp
                              << ", a running copy's; point it back at the tests' own";
        if (real_home_.empty()) return;
        const std::string home = folders::home();
        if (same_folder(home, real_home_))
            ADD_FAILURE() << "the test left HOME at the user's own, " << home << "; point it back at the test's";
    }

    // What the system's temporary folder holds named after this process.
    std::set<fs::path> left_outside() const {
        std::set<fs::path> out;
        if (root_.empty()) return out;
        const std::string pid = std::to_string(::getpid());
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(system_tmp_, ec))
            if (names_pid(e.path().filename().string(), pid)) out.insert(e.path());
        return out;
    }

    // Fails the test that made files in the system's temporary folder, outside the process's own.
    void check_nothing_left_outside() const {
        if (!root_.empty() && env("TMPDIR") != std::optional<std::string>(root_.string()))
            ADD_FAILURE() << "the test left TMPDIR at " << env("TMPDIR").value_or("(none)")
                          << "; point it back at the process's own folder, " << root_;
        for (const fs::path& p : left_outside())
            if (!left_before_.contains(p))
                ADD_FAILURE() << "the test left " << p << " in the system's temporary folder; make it under "
                              << root_ << " (fs::temp_directory_path())";
    }

    fs::path root_;          // the process's own folders
    fs::path system_tmp_;    // the temporary folder every process shares
    std::set<fs::path> left_before_;
    fs::path real_home_;     // the user's, whose folders no test touches
    fs::path before_;
    std::optional<std::string> home_;
    std::optional<std::string> tmp_var_;
    fs::path folder_;
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnFolder);  // gtest owns its listeners
    return true;
}();

}  // namespace
