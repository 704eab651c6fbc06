// Every test runs in a folder of its own, which is also its HOME: whatever it
// writes by a relative path or under HOME (the settings folder, the saved
// border mode) goes there and is gone when the test ends, and no test reads
// what another left. For the same reason the border-mode slot, filled once
// per process by the program, is emptied after each test, and log lines a
// test left waiting for their flush go with it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "border_modes.hpp"
#include "base/perf.hpp"

namespace {

namespace fs = std::filesystem;

class OwnFolder : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::error_code ec;
        before_ = fs::current_path(ec);
        if (const char* h = std::getenv("HOME"))
            home_ = h;
        else
            home_.reset();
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
        border_modes::reset();
        wm::perf_flush();
        if (folder_.empty()) return;
        std::error_code ec;
        fs::current_path(before_, ec);
        if (home_)
            ::setenv("HOME", home_->c_str(), 1);
        else
            ::unsetenv("HOME");
        fs::remove_all(folder_, ec);
        folder_.clear();
    }

    fs::path before_;
    std::optional<std::string> home_;
    fs::path folder_;
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnFolder);  // gtest owns its listeners
    return true;
}();

}  // namespace
