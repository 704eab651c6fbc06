// The folders of a user's running copy (/tmp/vorlix-rirur, the settings,
// logs and login items under the real HOME) are never the tests'. Before
// any test runs, the process gets folders of its own: a temporary folder
// (VORLIX_RIRUR_TMP, which the program reads once) and a HOME, both gone
// when the tests end. On top of that, every test runs in a folder of its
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

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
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

class OwnFolder : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        if (auto h = env("HOME"); h && !h->empty()) real_home_ = *h;
        // A death test's fresh process keeps the folders of the test that started it.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        std::string tmpl = (fs::temp_directory_path() / "tiler-tests-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            ADD_FAILURE() << "no folder for the tests in " << fs::temp_directory_path();
            return;
        }
        root_ = tmpl;
        std::error_code ec;
        fs::create_directory(root_ / "home", ec);
        // Made, as the program makes its own at start.
        ::mkdir((root_ / "tmp").c_str(), 0700);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv(kTmpVar, (root_ / "tmp").c_str(), 1);
        if (folders::tmp_dir() != root_ / "tmp")
            ADD_FAILURE() << "the temporary folder was fixed at " << folders::tmp_dir()
                          << " before the tests' own was set";
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    void OnTestStart(const ::testing::TestInfo&) override {
        std::error_code ec;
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

    fs::path root_;          // the process's own folders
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
