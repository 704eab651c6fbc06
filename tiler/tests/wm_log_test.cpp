#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/clock.hpp"
#include "wm/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace clk = mac::clock;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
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
    EXPECT_EQ(slurp(file), "kept\n1700000000.123 first\n1700000001.623 two\nlines\n");
}

TEST_F(WmLog, ClockBeforeEpochStampsZeroAndDatesDayZero) {
    clk::ManualClock c(clk::Wall{} - 5s);
    clk::Use use(c);
    wm::log("early");
    EXPECT_EQ(slurp(file), "0.000 early\n");
    EXPECT_EQ(wm::today(), "1970-01-01");
}

TEST_F(WmLog, MissingFolderLosesTheLineSilently) {
    wm::set_log_path((dir / "absent" / "rirur.log").string());
    wm::log("lost");
    EXPECT_FALSE(fs::exists(dir / "absent"));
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
