/*
 * Tests the border settings at two levels: parsers that turn colour text into a Paint, and a Slot
 * that holds the modes in force and steps through them. The parser tests run tables of text, with
 * nullopt for text that is refused. The slot tests share a fixture in which fill gives the slot
 * its list, cycle moves a shared index and the Saver writes the choice to a file. A test must wait
 * for the saver to be idle before it looks at that file or at the captured log lines.
 */
#include "border_modes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace border_modes;

// Accepted text is exactly ten bytes: a small 0x and eight hex digits of either case. The length
// is counted in bytes, so the two-byte accented letter brings its row to ten and the digit check
// has to refuse it.
TEST(BorderColour, Hex8) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> want;
    };
    const Case cases[] = {
        {"0xffFFa779", 0xffffa779u},
        {"0x00000000", 0u},
        {"0XFFFFFFFF", std::nullopt},   // capital X
        {"0xfffffff", std::nullopt},    // seven digits
        {"0xfffffffff", std::nullopt},  // nine
        {"0x+fffffff", std::nullopt},   // sign
        {"0x-fffffff", std::nullopt},
        {" 0xffffffff", std::nullopt},
        {"0xffff ffff", std::nullopt},
        {"0xfffffffg", std::nullopt},
        {"0xffffff\xc3\xa9", std::nullopt},  // ten bytes, one of them not ASCII
        {"ffffffffff", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hex8(c.text), c.want) << c.text;
}

// The match is on the whole name, with no trimming and no folding of case, so a near miss gives
// nullopt and not a default corner.
TEST(BorderColour, CornerNamesAreExact) {
    EXPECT_EQ(Corner::parse("top_left"), Corner{Corner::TopLeft});
    EXPECT_EQ(Corner::parse("top_right"), Corner{Corner::TopRight});
    EXPECT_EQ(Corner::parse("bottom_left"), Corner{Corner::BottomLeft});
    EXPECT_EQ(Corner::parse("bottom_right"), Corner{Corner::BottomRight});
    for (std::string_view bad : {"Top_left", " top_left", "top_left ", "topleft", ""})
        EXPECT_EQ(Corner::parse(bad), std::nullopt) << bad;
}

TEST(BorderColour, Grammar) {
    // Takes the channels as int and casts them, since an int argument inside the braces of Rgba
    // would be a narrowing error.
    const auto solid = [](double o, int r, int g, int b) {
        return Paint{Solid{Rgba{o, std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)}}};
    };
    struct Case {
        std::string_view text;
        std::optional<Paint> want;
    };
    // The first byte is the opacity: 0x80 is 128, so 128/255 or about 0.5. A glow has a fixed 0.95
    // in its place. No whitespace is allowed anywhere, and a gradient needs exactly two
    // corner=colour pairs.
    const Case cases[] = {
        {"0xff33ccff", solid(1.0, 0x33, 0xcc, 0xff)},
        {"0x80112233", solid(128.0 / 255.0, 0x11, 0x22, 0x33)},
        // Plain, the opacity byte 00 is an invisible border; a glow ignores it.
        {"0x00ffa779", solid(0.0, 0xff, 0xa7, 0x79)},
        {"glow(0x00ffa779)", solid(0.95, 0xff, 0xa7, 0x79)},
        {"glow(", std::nullopt},
        {"glow()", std::nullopt},
        {"glow(0xffffffzz)", std::nullopt},
        {"glow(0xffffffff", std::nullopt},
        {"glow(0xffffffff) ", std::nullopt},
        {"glow (0xffffffff)", std::nullopt},
        {"Glow(0xffffffff)", std::nullopt},
        {"gradient(top_left=0xff33ccff,bottom_right=0x8000ff99)",
         Paint{Gradient{Corner::TopLeft, Corner::BottomRight, Rgba{1.0, 0x33, 0xcc, 0xff},
                        Rgba{128.0 / 255.0, 0x00, 0xff, 0x99}}}},
        // Reversed corners: the first colour sits at the bottom right.
        {"gradient(bottom_right=0xffff0000,top_left=0xff0000ff)",
         Paint{Gradient{Corner::BottomRight, Corner::TopLeft, Rgba{1.0, 0xff, 0, 0}, Rgba{1.0, 0, 0, 0xff}}}},
        // Equal corners are not checked.
        {"gradient(top_right=0xff000000,top_right=0xffffffff)",
         Paint{Gradient{Corner::TopRight, Corner::TopRight, Rgba{1.0, 0, 0, 0}, Rgba{1.0, 0xff, 0xff, 0xff}}}},
        {"gradient(top_left=0xff33ccff, bottom_right=0xff00ff99)", std::nullopt},
        {"gradient(top_left = 0xff33ccff,bottom_right=0xff00ff99)", std::nullopt},
        {"gradient(top_left=0xff33ccff,bottom_right=0xff00ff99,top_right=0xff000000)", std::nullopt},
        {"gradient(top_left=0xff33ccff)", std::nullopt},
        {"gradient(TOP_LEFT=0xff33ccff,bottom_right=0xff00ff99)", std::nullopt},
        {"gradient(top_left0xff33ccff,bottom_right=0xff00ff99)", std::nullopt},
        {"gradient(top_left=0xff33ccff,bottom_right=0xff00ff99", std::nullopt},
        {"gradient(top_left=0xff33ccff,bottom_right=0xff00ff9)", std::nullopt},
        {"gradient()", std::nullopt},
        {"gradient(,)", std::nullopt},
        {"rainbow", std::nullopt},
        {"off", std::nullopt},
        {"", std::nullopt},
        {" 0xffffffff", std::nullopt},
        {"0xffffffff\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_color(c.text), c.want) << c.text;
}

TEST(BorderModes, Defaults) {
    const auto modes = default_modes();
    // The order is part of the contract: the slot tests below reach Rainbow as index 8 and Off as
    // index 9.
    const std::vector<std::string> names{"Spark glow", "Quellin default", "Cyberpunk", "Sunset", "Toxic",
                                         "Ultraviolet", "Inferno", "Ice", "Rainbow", "Off"};
    ASSERT_EQ(modes.size(), names.size());
    for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(modes[i].name, names[i]);

    EXPECT_EQ(*modes[0].kind.color(), "glow(0xffffa779)");
    EXPECT_EQ(*modes[1].kind.color(), "gradient(top_left=0xff33ccff,bottom_right=0xff00ff99)");
    EXPECT_EQ(*modes[7].kind.color(), "gradient(top_left=0xffffffff,bottom_right=0xff33ccff)");
    EXPECT_TRUE(modes[8].kind.is_rainbow());
    EXPECT_TRUE(modes[9].kind.is_off());
    // The first eight modes carry colour text that the parser must accept. Index 0 is a glow,
    // which parses to a Solid, so the Gradient checks start at 1; std::get would throw on a Solid.
    for (std::size_t i = 0; i < 8; ++i) {
        const auto paint = parse_color(*modes[i].kind.color());
        ASSERT_TRUE(paint) << modes[i].name;
        if (i > 0) {
            const auto& g = std::get<Gradient>(paint->v);
            EXPECT_EQ(g.from, Corner::TopLeft);
            EXPECT_EQ(g.to, Corner::BottomRight);
        }
    }
    const auto inferno = std::get<Gradient>(parse_color(*modes[6].kind.color())->v);
    EXPECT_EQ(inferno.start, (Rgba{1.0, 0xff, 0x17, 0x44}));
    EXPECT_EQ(inferno.end, (Rgba{1.0, 0xff, 0x91, 0x00}));
}

// ---- the modes in force ----

std::mutex g_lines_m;
// Global because the hook stored in LOG is a plain function with no place for a test object. The
// mutex covers lines that arrive while a save is running.
std::vector<std::string> g_lines;
void keep_line(std::string_view line) {
    std::lock_guard lock(g_lines_m);
    g_lines.emplace_back(line);
}

// A file that cannot be opened gives an empty string, so a missing save shows up as a failed
// comparison.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A slot of its own over its own index, with a home in a fresh folder.
class BorderSlot : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test processes that run side by side out of each other's
        // folder. Removing it first clears what an earlier run with the same id left behind.
        home_ = std::filesystem::temp_directory_path() /
                ("border-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        LOG.store(keep_line);
        std::lock_guard lock(g_lines_m);
        g_lines.clear();
    }
    void TearDown() override {
        // Must come first: a save still running could log or write into the folder while it is
        // being removed.
        saver_.wait_idle();
        LOG.store(nullptr);
        std::filesystem::remove_all(home_);
    }
    std::string saved() {
        saver_.wait_idle();
        return slurp(file_path(home_.string()));
    }

    std::filesystem::path home_;
    std::atomic<std::size_t> index_{0};
    Saver saver_;
    // Declared last because it works on index_ and saver_, which therefore are built before it and
    // destroyed after it.
    Slot slot_{index_, saver_};
};

// Until fill has run, cycle returns an empty text, leaves the index alone and saves nothing, so
// not even the settings folder appears.
TEST_F(BorderSlot, NothingBeforeTheFill) {
    EXPECT_EQ(slot_.current(), std::nullopt);
    EXPECT_FALSE(slot_.current_is_off());
    EXPECT_EQ(slot_.cycle(), "");
    EXPECT_EQ(index_.load(), 0u);
    saver_.wait_idle();
    EXPECT_FALSE(std::filesystem::exists(file_path(home_.string()).parent_path()));
}

TEST_F(BorderSlot, CyclesThroughEveryModeAndSavesEachChoice) {
    ASSERT_TRUE(slot_.fill(Rt{default_modes(), home_.string()}));
    EXPECT_FALSE(slot_.fill(Rt{{Mode{"Other", Kind{Off{}}}}, "/nowhere"}));  // the first fill stays
    EXPECT_EQ(slot_.current()->name, "Spark glow");

    EXPECT_EQ(slot_.cycle(), "Quellin default  (2/10)");
    EXPECT_EQ(saved(), R"({"mode":"Quellin default"})");
    EXPECT_FALSE(std::filesystem::exists(file_path(home_.string()).string() + ".tmp"));

    std::vector<std::string> toasts;
    // The index is now 1, so toasts[i] is for index (i + 2) % 10: toasts[5] is index 7, shown as
    // 8/10, and toasts[8] has wrapped to index 0.
    for (int i = 0; i < 9; ++i) toasts.push_back(slot_.cycle());
    EXPECT_EQ(toasts[5], "Ice  (8/10)");
    EXPECT_EQ(toasts[7], "Off  (10/10)");
    EXPECT_EQ(toasts[8], "Spark glow  (1/10)");
    EXPECT_EQ(index_.load(), 0u);
    // Quick successive saves leave the last choice, whole.
    EXPECT_EQ(saved(), R"({"mode":"Spark glow"})");
}

TEST_F(BorderSlot, OffOnlyWhenTheCurrentModeIsOff) {
    slot_.fill(Rt{default_modes(), home_.string()});
    index_.store(9);
    EXPECT_TRUE(slot_.current_is_off());
    EXPECT_EQ(slot_.current()->name, "Off");
    index_.store(8);
    EXPECT_FALSE(slot_.current_is_off());
    // Ten modes end at index 9, so 10 is one past the end: it gives no mode, and it does not count
    // as off. The step after it lands on index 1, as (10 + 1) % 10 gives.
    index_.store(10);  // out of range
    EXPECT_FALSE(slot_.current_is_off());
    EXPECT_EQ(slot_.current(), std::nullopt);
    // Stepping on from an index out of range still lands in the list.
    EXPECT_EQ(slot_.cycle(), "Quellin default  (2/10)");
}

// Quotes and backslashes are escaped, other UTF-8 text is written as it is, and an index past the
// list gives an empty name.
TEST_F(BorderSlot, FileText) {
    const std::vector<Mode> modes{Mode{"say \"hi\"\\", Kind{Off{}}}, Mode{"Blå", Kind{Rainbow{}}}};
    EXPECT_EQ(file_text(modes, 0), R"({"mode":"say \"hi\"\\"})");
    EXPECT_EQ(file_text(modes, 1), "{\"mode\":\"Blå\"}");
    EXPECT_EQ(file_text(modes, 2), R"({"mode":""})");
}

// The choice changes in memory even when it cannot be saved, and the failure is told in the log
// and not in the toast.
TEST_F(BorderSlot, AFailedSaveLogsOneLine) {
    // A home that is a file: the settings folder cannot be made.
    const auto blocked = home_ / "file";
    std::ofstream(blocked) << "x";
    slot_.fill(Rt{default_modes(), blocked.string()});
    EXPECT_EQ(slot_.cycle(), "Quellin default  (2/10)");
    saver_.wait_idle();
    std::lock_guard lock(g_lines_m);
    EXPECT_EQ(g_lines, std::vector<std::string>{"border modes: could not save border-mode.json"});
}

}  // namespace
