/*
 * Checks that the flow sound is loaded at most once and then replayed, against a simulator that
 * counts the sounds made and played. The fixture gives a test its own log file, and failures are
 * read back from it after a flush.
 */
#include "sys/sound.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/perf.hpp"
#include "platform/sim.hpp"
#include "platform/sim_ui.hpp"
#include "wm/log.hpp"

namespace {

namespace fs = std::filesystem;

class FlowSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        mac::sim::reset();
        log_ = fs::temp_directory_path() / ("flow-sound-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove(log_);
        wm::set_log_path(log_.string());
    }
    void TearDown() override {
        wm::set_log_path("");
        fs::remove(log_);
        mac::sim::reset();
    }
    std::vector<std::string> flushed() {
        // The log may hold lines back until a flush, so the file is read only after one. A line
        // loses its stamp, up to the first space.
        wm::perf_flush();
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
    fs::path log_;
};

TEST_F(FlowSoundTest, MadeOnceThenOnlyPlayed) {
    sys::FlowSound sound;
    sound.play();
    sound.play();
    EXPECT_EQ(mac::sim::sounds_created(), 1);
    EXPECT_EQ(mac::sim::sounds_played(), 2);
    EXPECT_EQ(flushed(), std::vector<std::string>{});
}

TEST_F(FlowSoundTest, AMissingFileIsNotTriedAgainAndEveryPlaySaysSo) {
    mac::sim::set_sound_missing(true);
    sys::FlowSound sound;
    sound.play();
    mac::sim::set_sound_missing(false);  // too late: the sound is not made again
    sound.play();
    EXPECT_EQ(mac::sim::sounds_created(), 0);
    EXPECT_EQ(mac::sim::sounds_played(), 0);
    const std::string line = "flow sound: could not load /System/Library/Sounds/Tink.aiff";
    // Two plays, two lines: the failed load is remembered, but its report is not held back the
    // second time.
    EXPECT_EQ(flushed(), (std::vector<std::string>{line, line}));
}

}  // namespace
