/*
 * Runs the program's start-up on the simulated platform and checks its log, its exit status and
 * what it has set up; it also covers the reading of config.json and the mapping from a quit reason
 * to a status. The parent prepares the home folder, the settings, the windows and the refusals,
 * and a death-test child calls app::start() from that state. A failed check in the child gives
 * status 70, and the log file carries the rest back to the parent, which compares lines and their
 * positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "platform/sim_ui.hpp"
#include "sys/tap.hpp"
#include "wm/files.hpp"
#include "wm/restore.hpp"
#include "wm_util.hpp"
#include "home_util.hpp"

namespace {

using namespace testwm;
namespace sim = mac::sim;
using layout::Rect;

// These are compared as whole lines by index(), so they must match the logged text exactly.
constexpr const char* kStarted = "started: tiling the current desktop on every display";
constexpr const char* kTapRefused = "event tap refused (Accessibility?): quitting";

// A home of the test's own with its settings folder. The start runs once per
// process, so every start runs in a child and the parent reads its log.
class Start : public ExitBench {
protected:
    // The base class goes first because the home lies inside its folder, dir.
    void SetUp() override {
        ExitBench::SetUp();
        home_at_.emplace(dir / "home");
        settings_ = dir / "home/Library/Application Support/Vorlix Rirur";
        fs::create_directories(settings_);
    }
    // The reverse of SetUp(): the home is given up while the folder it lies in still belongs to
    // the bench.
    void TearDown() override {
        home_at_.reset();
        ExitBench::TearDown();
    }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before anything reads it. An existing file is replaced.
    void config(const std::string& text) const { std::ofstream(settings_ / "config.json") << text; }
    // Gives the place of the first line equal to the text, or -1 when there is none. Since -1
    // sorts before any real place, a check of order needs one that the earliest line is at 0 or
    // later.
    long index(const std::string& line) const {
        const auto l = lines();
        const auto it = std::find(l.begin(), l.end(), line);
        return it == l.end() ? -1 : it - l.begin();
    }

    fs::path settings_;

private:
    std::optional<HomeAt> home_at_;
};

// A failed check in a child: the parent sees the text and the status.
void need(bool ok, const char* what) {
    // std::_Exit() ends the child with no destructors or exit handlers. 70 is distinct from the 0
    // that the children using this expect.
    if (ok) return;
    std::fprintf(stderr, "child check failed: %s\n", what);
    std::_Exit(70);
}

TEST_F(Start, SettingsAreReadWithTheirLines) {
    const std::string missing = "layout: dwindle (default; no config.json)";
    const std::string no_layout = "layout: dwindle (default; config.json has no \"layout\")";
    const std::string arrows = "direction_keys: arrows (default)";
    const std::string eof = "EOF while parsing an object at line 1 column 1";
    // A row fixes both the value taken and the full text of its log line, as the text tells a
    // default from a choice made in the file.
    struct Case {
        const char* what;
        std::optional<std::string> file;  // none: no config.json
        const char* layout;
        std::string layout_line;
        bool hjkl;
        std::string keys_line;
    };
    // Words are trimmed and compared without regard to case, and some have aliases: "  Balanced "
    // gives dwindle and "Arrow" gives arrows. A null counts as an absent setting and brings no
    // warning. A value of another type or an unknown word warns and falls back for that setting
    // alone. Text that is not JSON warns on both lines, while JSON that is not an object warns
    // once, on the layout line.
    const Case cases[] = {
        {"no file", std::nullopt, "dwindle", missing, false, arrows},
        {"not JSON: a warning for each", "{", "dwindle",
         fmt::format("WARNING: config.json is not valid JSON ({}); layout: dwindle (default)", eof), false,
         fmt::format("WARNING: config.json is not valid JSON ({}); direction_keys: arrows (default)", eof)},
        {"no object", "[1]", "dwindle",
         "WARNING: config.json holds an array where an object of settings belongs; every setting takes its default; "
         "layout: dwindle (default)",
         false, arrows},
        {"nulls", R"({"layout": null, "direction_keys": null})", "dwindle", no_layout, false, arrows},
        {"canonical words", R"({"layout": "  Balanced ", "direction_keys": " HJKL "})", "dwindle",
         "layout: dwindle (from config.json)", true, "direction_keys: hjkl (from config.json)"},
        {"aliases", R"({"layout": "Dwindle-Left", "direction_keys": "Arrow"})", "dwindle_left",
         "layout: dwindle_left (from config.json)", false, "direction_keys: arrows (from config.json)"},
        {"not strings", R"({"layout": 3, "direction_keys": ["hjkl"]})", "dwindle",
         "WARNING: config.json layout 3 is not a string; layout: dwindle (default)", false,
         "WARNING: config.json direction_keys [\"hjkl\"] is not a string; direction_keys: arrows (default)"},
        {"unknown and empty words", R"({"layout": "grid", "direction_keys": ""})", "dwindle",
         "WARNING: config.json layout \"grid\" is not dwindle, dwindle_left, master, spiral or focused; layout: "
         "dwindle (default)",
         false, "WARNING: config.json direction_keys \"\" is not arrows or hjkl; direction_keys: arrows (default)"},
        {"quotes escaped", R"({"direction_keys": "a\"b"})", "dwindle", no_layout, false,
         "WARNING: config.json direction_keys \"a\\\"b\" is not arrows or hjkl; direction_keys: arrows (default)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous row's file has to go first, so that a row without a file is really read
        // without one.
        fs::remove(settings_ / "config.json");
        if (c.file) config(*c.file);
        const app::Settings s = app::read_settings(settings_ / "config.json");
        EXPECT_EQ(model::keyword(s.layout.placement), c.layout);
        EXPECT_EQ(s.layout_line, c.layout_line);
        EXPECT_EQ(s.keys, c.hjkl ? config::DirectionKeys::Hjkl : config::DirectionKeys::Arrows);
        EXPECT_EQ(s.keys_line, c.keys_line);
    }

    // Any other read error warns for the layout only.
    const fs::path blocked = dir / std::string(300, 'x') / "config.json";
    // A folder name of 300 characters is over the 255-byte limit for a single name, so the open
    // fails with ENAMETOOLONG, 36 on Linux. A file that is merely missing would give the plain
    // default line and no warning.
    const app::Settings s = app::read_settings(blocked);
    EXPECT_EQ(s.layout_line, fmt::format("WARNING: could not read {} (File name too long (os error 36)); layout: "
                                         "dwindle (default)",
                                         blocked.string()));
    EXPECT_EQ(s.keys_line, arrows);
    // So does a name that opens but cannot be read.
    fs::remove(settings_ / "config.json");
    fs::create_directory(settings_ / "config.json");
    const app::Settings folder = app::read_settings(settings_ / "config.json");
    EXPECT_EQ(folder.layout_line, fmt::format("WARNING: could not read {} (Is a directory (os error 21)); layout: "
                                              "dwindle (default)",
                                              (settings_ / "config.json").string()));
    EXPECT_EQ(folder.keys_line, arrows);
}

// Leftovers back, a display callback refused, the scroll mask refused: the
// start goes on, in its order, and ends with the status item and its line.
void start_with_every_warning(CGWindowID parked) {
    // The refused callback and the refused scroll mask were set by the parent; start() has to
    // return in spite of them, and the checks below read what it left in the process-wide slots.
    app::start();
    need(app::APP_STARTED.load(), "started flag");
    // The parent placed this window at x -799, so an x of 0 or more means that start() has moved
    // it.
    need(sim::frame(parked).origin.x >= 0, "leftover back on screen");
    // Spiral and hjkl stand in the parent's config.json. The defaults are dwindle and arrows, so
    // settings that were not read would fail here.
    need(app::CONFIG_LAYOUT.get() && *app::CONFIG_LAYOUT.get() == config::StartLayout{config::Placement::Spiral, true},
         "layout slot");
    need(app::DIRECTION_KEYS.get() && *app::DIRECTION_KEYS.get() == config::DirectionKeys::Hjkl, "keys slot");
    need(sys::KEY_HANDLER.get() && *sys::KEY_HANDLER.get() == &app::on_key, "key handler");
    need(sys::SCROLL_HANDLER.get() && *sys::SCROLL_HANDLER.get() == &app::on_scroll, "scroll handler");
    need(sys::MOUSE_HANDLER.get() && *sys::MOUSE_HANDLER.get() == &app::on_mouse, "mouse handler");
    need(sys::FLAGS_HANDLER.get() && *sys::FLAGS_HANDLER.get() == &app::on_flags, "flags handler");
    // Bit 22, the scroll wheel among the CGEventType numbers, is clear: 0x0200140E has bits 1, 2,
    // 3, 10, 12 and 25 set. The tap was asked for again without scroll rather than given up.
    need(sim::tap_mask() == 0x0200140E, "tap without scroll");
    need(sim::tap_enabled() && sys::EVENT_TAP.load() != nullptr, "tap enabled and kept");
    // The shortcuts panel, two toasts, the sticky toast, the outline, the focus border.
    need(sim::panels().size() == 6, "panels made before first use");
    need(sim::status_title().has_value(), "status item");
    // The slots keep the first start's values.
    need(!wm::install_commands(wm::chan::channel<wm::Cmd>().first), "command channel installed");
    // Leaves without running destructors or exit handlers, so nothing is torn down under the
    // engine that start() has set going.
    std::_Exit(0);
}

TEST_F(Start, StepsRunInOrderAndWarningsDoNotStopTheStart) {
    const pid_t notes = sim::add_app("Notes", "com.apple.Notes");
    // 800 points wide at x -799 leaves one point on the display, -799 + 800 = 1, which is how a
    // parked window looks.
    const CGWindowID parked = sim::add_window({.pid = notes, .frame = CGRectMake(-799, 100, 800, 600)});
    wm::ParkedFile f;
    f.visible = Rect{0, 25, 1440, 875};
    f.displays = {Rect{0, 25, 1440, 875}};
    f.windows = {{parked, notes, "Notes", Rect{100, 100, 800, 600}, 1, {}}};
    // The record must be on disk before the child starts, because the start finds its leftovers in
    // this file.
    ASSERT_TRUE(wm::write_parked(f));
    config(R"({"layout": "spiral", "direction_keys": "hjkl"})");
    sim::refuse_reconfig_callbacks(true);
    sim::refuse_tap(sim::TapRefusal::Scroll);

    EXPECT_EXIT(start_with_every_warning(parked), ::testing::ExitedWithCode(0), "");

    const long leftovers = index("start-up: 1 leftover parked window(s) restored");
    const long display = index(
        "WARNING: display reconfiguration callback not registered; display changes are seen by the 1 s poll only");
    const long scroll = index(
        "event tap: scroll not available (macOS refused the scroll-wheel mask); keys and clicks work, "
        "ctrl-alt-scroll does not");
    const long started = index(kStarted);
    // A missing line has index -1. Once the first is known to be at 0 or later, the rising chain
    // also proves that the other three lines were logged.
    EXPECT_GE(leftovers, 0);
    EXPECT_LT(leftovers, display);
    EXPECT_LT(display, scroll);
    EXPECT_LT(scroll, started);
    EXPECT_EQ(index(kTapRefused), -1);
}

// The shortcuts panel of a started program names config.json as the
// starting layout's source only where the file chose it.
TEST_F(Start, TheShortcutsPanelSaysWhereTheStartingLayoutCameFrom) {
    // "grid" is an unknown word, so the panel names the default even though a config.json exists.
    // " Master" counts as the file's choice once its space is trimmed.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "\nstarting layout: dwindle (default; alt-r changes a workspace's)"},
        {R"({"layout": "grid"})", "\nstarting layout: dwindle (default; alt-r changes a workspace's)"},
        {R"({"layout": " Master"})", "\nstarting layout: master (config.json; alt-r changes a workspace's)"},
    };
    for (const auto& [file, want] : cases) {
        SCOPED_TRACE(file.value_or("no config.json"));
        fs::remove(settings_ / "config.json");
        if (file) config(*file);
        // On a mismatch the panel's whole text goes to stderr before need() ends the child, so the
        // report shows what the panel really said.
        EXPECT_EXIT(
            {
                app::start();
                app::help::show(app::surround());
                const std::string text = app::help::state().help->label->stringValue();
                if (text.find(want) == std::string::npos) std::fprintf(stderr, "%s\n", text.c_str());
                need(text.find(want) != std::string::npos, "the starting layout's line");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(Start, NoLeftoversNoLine) {
    // A valid file with an empty list, unlike a missing file: it is read, and there is nothing to
    // put back.
    std::ofstream(dir / "tmp" / "parked.json") << R"({"windows": []})";
    EXPECT_EXIT(
        {
            app::start();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The engine's own "start-up: " lines may come before the exit.
    const auto l = lines();
    // Looks for the word anywhere in a line, so a message that reports zero leftovers would fail
    // as well.
    EXPECT_TRUE(std::none_of(l.begin(), l.end(), [](const std::string& s) { return s.find("leftover") != std::string::npos; }));
    EXPECT_GE(index(kStarted), 0);
}

TEST_F(Start, NoScreenEndsWithOneBeforeAnyThread) {
    sim::set_displays({});
    // The start has to end the process itself with status 1, through std::quick_exit(), which runs
    // the handler set here. Status 9 is reached only if start() returns.
    EXPECT_EXIT(
        {
            std::at_quick_exit([] {
                // Nothing was installed: the first install still takes.
                wm::log(wm::install_commands(wm::chan::channel<wm::Cmd>().first) ? "exit handler: no channel"
                                                                                  : "exit handler: channel");
            });
            app::start();
            std::_Exit(9);
        },
        ::testing::ExitedWithCode(1), "");
    // Compares the whole log. The handler's "no channel" shows that the exit came before the
    // command channel was installed.
    EXPECT_EQ(lines(), (std::vector<std::string>{"no screen from NSScreen; quitting", "exit handler: no channel"}));
}

// The real engine takes the quit the start sends and ends the process; the
// test only moves the clock on until it has.
[[noreturn]] void start_and_let_the_engine_quit(clk::ManualClock& clock) {
    // The handler runs during the exit itself, the last moment at which the status item and the
    // live taps can be counted, and the log takes the result to the parent.
    std::at_quick_exit([] {
        wm::log(fmt::format("exit handler: status item {}, taps {}", sim::status_title().has_value(),
                            sim::cf_live(CFMachPortGetTypeID())));
    });
    app::start();
    // The loop has no end of its own; the process ends under it when the engine acts on the quit.
    for (;;) {
        (void)clock.settle();
        clock.advance(std::chrono::milliseconds(50));
    }
}

TEST_F(Start, RefusedTapQuitsWithItsOwnStatusAndShowsNothing) {
    struct Case {
        const char* what;
        sim::TapRefusal refusal;
        bool no_source;
    };
    // Two ways to be left without a usable tap: every tap is refused, or one is made but gets no
    // run-loop source. In the second case the tap already exists and has to be released, which the
    // count of live ports at exit shows.
    const Case cases[] = {{"no tap at all", sim::TapRefusal::All, false},
                          {"no run-loop source for the tap", sim::TapRefusal::None, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Done by hand between the rows, so that a row gets a log of its own. Lines from the first
        // row would otherwise satisfy the checks of the second.
        TearDown();
        SetUp();
        sim::refuse_tap(c.refusal);
        sim::fail_tap_source(c.no_source);
        EXPECT_EXIT(start_and_let_the_engine_quit(clock), ::testing::ExitedWithCode(app::EXIT_TAP_REFUSED), "");
        EXPECT_GE(index(kTapRefused), 0);
        EXPECT_EQ(index(kStarted), -1);
        // The refusal's index is known to be 0 or more, so this proves both that the handler's
        // line exists and that it does not come before the refusal.
        EXPECT_GE(index("exit handler: status item false, taps 0"), index(kTapRefused));
    }
}

// The reason is plain text, so the words the start sends with its quit must stay the ones that
// quit_status() looks for. The status must also differ from 0, or a refused tap would look like an
// ordinary quit.
TEST(QuitStatus, OnlyARefusedTapIsAFailure) {
    EXPECT_EQ(app::quit_status("event tap refused"), app::EXIT_TAP_REFUSED);
    EXPECT_NE(app::EXIT_TAP_REFUSED, 0);
    for (const char* reason : {"menu Quit", "menu Uninstall", "signal (SIGTERM/SIGINT/SIGHUP)",
                               "panic key ctrl-alt-cmd-escape"})
        EXPECT_EQ(app::quit_status(reason), 0) << reason;
}

}  // namespace
