#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/files.hpp"
#include "base/perf.hpp"
#include "home_util.hpp"
#include "platform/clock.hpp"
#include "wm/files.hpp"
#include "wm/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace clk = mac::clock;
using namespace std::chrono_literals;

std::string log_slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh log file per test, the default path restored afterwards.
struct WmLog : ::testing::Test {
    fs::path dir;
    fs::path file;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("wm-log-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "rirur.log";
        wm::set_log_path(file.string());
    }
    void TearDown() override {
        wm::set_log_path("");
        fs::remove_all(dir);
    }
};

TEST_F(WmLog, LinesAreStampedWithWallSecondsAndAppended) {
    clk::ManualClock c(clk::Wall{} + 1'700'000'000s + 123'456'789ns);
    clk::Use use(c);
    {
        std::ofstream pre(file);
        pre << "kept\n";
    }
    wm::log("first");
    c.advance(1500ms);
    // Only the first line of a multi-line text carries the stamp.
    wm::log("two\nlines");
    EXPECT_EQ(log_slurp(file), "kept\n1700000000.123 first\n1700000001.623 two\nlines\n");
}

TEST_F(WmLog, ClockBeforeEpochStampsZeroAndDatesDayZero) {
    clk::ManualClock c(clk::Wall{} - 5s);
    clk::Use use(c);
    wm::log("early");
    EXPECT_EQ(log_slurp(file), "0.000 early\n");
    EXPECT_EQ(wm::today(), "1970-01-01");
}

// A line the log's folder does not take goes to the user's own log folder,
// which is made for it; the folder that went away is not.
TEST_F(WmLog, ALineTheFolderDoesNotTakeGoesToTheUsersLogFolder) {
    const HomeAt home(dir / "home");
    wm::set_log_path((dir / "absent" / "rirur.log").string());
    wm::log("not lost");
    EXPECT_FALSE(fs::exists(dir / "absent"));
    EXPECT_NE(log_slurp(dir / "home/Library/Logs/Vorlix Rirur/rirur.log").find(" not lost\n"), std::string::npos);
}

// The log and the timing lines go only into the checked temporary folder and
// never through a link (what a link stands in the way of goes to the user's
// own log folder); while the folder is refused they go there, and the
// refusal is said there and on stderr, once.
TEST_F(WmLog, OnlyIntoTheCheckedFolderAndNeverThroughALink) {
    wm::set_log_path("");
    const HomeAt home(dir / "home");
    wm::set_tmp_dir(dir / "tmp");
    ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
    std::ofstream(dir / "elsewhere") << "x";
    fs::create_symlink(dir / "elsewhere", dir / "tmp" / "rirur.log");
    wm::log("through a link");
    wm::perf_log("timing through a link");
    wm::perf_flush();
    EXPECT_EQ(log_slurp(dir / "elsewhere"), "x");
    fs::remove(dir / "tmp" / "rirur.log");
    wm::log("here");
    EXPECT_NE(log_slurp(dir / "tmp" / "rirur.log").find(" here\n"), std::string::npos);

    // Someone else's folder at the name: here a link to one.
    fs::create_directories(dir / "other");
    fs::create_directory_symlink(dir / "other", dir / "link");
    wm::set_tmp_dir(dir / "link");
    ::testing::internal::CaptureStderr();
    wm::log("after");
    wm::perf_log("timing after");
    wm::perf_flush();
    EXPECT_FALSE(wm::tmp_dir_usable());
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string refusal = "WARNING: " + (dir / "link").string() +
                                " is not a folder of this user (a symlink, a file or another user's); nothing is read "
                                "from or written to it";
    EXPECT_EQ(said, refusal + "\n");
    EXPECT_TRUE(fs::is_empty(dir / "other"));
    std::vector<std::string> lines;
    std::istringstream in(log_slurp(dir / "home/Library/Logs/Vorlix Rirur/rirur.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(' ') + 1));
    EXPECT_EQ(lines, (std::vector<std::string>{"through a link", "timing through a link", refusal, "after",
                                               "timing after"}));
    wm::set_tmp_dir({});
}

// A disk that fills part way through a line: what got through is taken
// back and the line goes whole to the user's log folder, so the next line
// begins a line of its own. One an earlier writer left unended is ended first.
TEST_F(WmLog, EveryLineStandsOnItsOwnWhateverTheDiskCutShort) {
    clk::ManualClock c(clk::Wall{} + 1'700'000'000s);
    clk::Use use(c);
    const HomeAt home(dir / "home");
    file = dir / "tmp" / "rirur.log";
    fs::create_directories(file.parent_path());
    wm::set_log_path(file.string());
    std::ofstream(file) << "kept\n";
    {
        const files::WriteFault full(file.parent_path(), files::WriteFault::Step::Write, ENOSPC, 10);
        wm::log("cut short");
    }
    EXPECT_EQ(log_slurp(file), "kept\n");
    EXPECT_EQ(log_slurp(dir / "home/Library/Logs/Vorlix Rirur/rirur.log"), "1700000000.000 cut short\n");
    wm::log("whole");
    std::ofstream(file, std::ios::app) << "1700000000.000 left by a kill";
    wm::log("on its own");
    EXPECT_EQ(log_slurp(file), "kept\n1700000000.000 whole\n1700000000.000 left by a kill\n1700000000.000 on its own\n");
}

// A line a kill cut short is ended once, by whichever line comes first,
// however many threads log at that moment: no line is empty, lost or split.
TEST_F(WmLog, ALineCutShortIsEndedOnceByLinesLoggedAtOnce) {
    clk::ManualClock c(clk::Wall{} + 1'700'000'000s);
    clk::Use use(c);
    constexpr int kThreads = 6;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::ofstream(file, std::ios::trunc) << "1700000000.000 kept\n1700000000.000 left by a kill";
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                wm::log("thread " + std::to_string(t));
            });
        for (auto& t : threads) t.join();
        std::istringstream in(log_slurp(file));
        std::multiset<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.insert(l);
        std::multiset<std::string> want = {"1700000000.000 kept", "1700000000.000 left by a kill"};
        for (int t = 0; t < kThreads; ++t) want.insert("1700000000.000 thread " + std::to_string(t));
        ASSERT_EQ(lines, want) << log_slurp(file);
    }
}

TEST(WmToday, UtcDateWhateverTheLocalZone) {
    struct Case {
        clk::Wall at;
        const char* date;
    };
    const Case cases[] = {
        {clk::Wall{}, "1970-01-01"},
        // 2025-06-01 22:30 UTC is 00:30 on 2 June east of UTC: still the 1st.
        {clk::Wall{} + 1'748'817'000s, "2025-06-01"},
        {clk::Wall{} + 951'782'400s, "2000-02-29"},
        {clk::Wall{} + 4'107'542'399s, "2100-02-28"},
    };
    for (const auto& k : cases) {
        clk::ManualClock c(k.at);
        clk::Use use(c);
        EXPECT_EQ(wm::today(), k.date);
    }
}

}  // namespace
