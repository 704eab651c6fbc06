// The engine's start-up on the simulated desktop: the log it writes line by
// line for a machine without config.json and for one that sets every key, the
// millisecond keys, and the state it leaves for the loop.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

#include "base/files.hpp"
#include "border_modes.hpp"
#include "config.hpp"
#include "core/minsize.hpp"
#include "smooth.hpp"
#include "core/state.hpp"
#include "wm/discovery.hpp"
#include "wm/files.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"
#include "wm/settle.hpp"
#include "wm_util.hpp"

namespace {

using namespace testwm;
namespace sim = mac::sim;
using model::Rect;
using model::Screen;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

struct EngineStart : Bench {
    fs::path home;
    fs::path folder;

    void SetUp() override {
        Bench::SetUp();
        home = dir / "home";
        folder = home / "Library/Application Support/Vorlix Rirur";
        fs::create_directories(folder);
        ::setenv("HOME", home.c_str(), 1);
        wm::set_tmp_dir(dir / "tmp");
        ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
        wm::PERF_MODE_ON = false;
    }
    void TearDown() override {
        wm::set_tmp_dir({});
        Bench::TearDown();
    }

    void write(const fs::path& p, std::string_view text) const {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    static std::vector<Screen> two_screens() {
        return {Screen{"b1", "Built-in", {0, 0, 1440, 900}, {0, 25, 1440, 875}, true},
                Screen{"d2", "Dell", {1440, -180.4, 2560, 1440}, {1440, -180.4, 2560, 1440}, false}};
    }

    // The handover as the application start-up makes it from the same file.
    wm::Handover handover(std::vector<Screen> screens) const {
        const config::Doc file = config::Doc::read(folder / "config.json");
        const auto layout = config::layout_from_file(file);
        const auto keys = config::direction_keys_from_bytes(file);
        return wm::Handover{layout.lines.front(), keys.lines.front(), home.string(), std::move(screens), clock.now(),
                            layout.value.placement, file};
    }
};

// Every line up to the loop, for a Mac whose user never wrote a config.json.
TEST_F(EngineStart, WithoutConfigEveryBlockLogsItsDefault) {
    wm::Wm wm = wm::start_up(handover(two_screens()));
    const std::vector<std::string> golden = {
        "thread QoS: wm = user-interactive",
        "layout: dwindle (default; no config.json)",
        "direction_keys: arrows (default)",
        "loaded 0 learned minimum size(s) from " + (folder / "min-sizes.json").string(),
        "display: Built-in [b1] 1440x900 at 0,0 (visible 1440x875), built-in, main",
        "display: Dell [d2] 2560x1440 at 1440,-180 (visible 2560x1440)",
        "display_settle_ms: 2000 ms (default; no config.json)",
        "step_run_timeout_ms: 3000 ms (default; no config.json)",
        "wake_grace_ms: 3000 ms (default; no config.json)",
        "park_wait_for_focus: false (default: parks never wait for the focus write)",
        "border modes: the 10 defaults (Spark glow ... Rainbow, Off)",
        "border_radius: not set (default: each window's own corner radius, from its style)",
        "macOS 15.5 (build 24F74): window corner radii from each window's style (B-014)",
        "radius: first run on macOS build 24F74 (radius-os.json): logging one radius line per window focused this "
        "session",
        "gaps: gaps_in 4 pt, gaps_out 8 pt (default; 8 pt between tiles)",
        "focus border: 3 pt ring, outside the window inside gaps_in 4 pt",
        "workspace_toast: true (default: \"Workspace N\" on a display every time it shows a workspace)",
        "flow_toast: true (default: a toast on the display a window left when it flows to another workspace)",
        "alt_r_return: true (default: windows alt-r flowed come back on a later alt-r there when a layout fits them)",
        "alt_r_skip_unfit: true (default: alt-r skips a layout that would flow a window if another fits every window)",
        "force_split: 0 (default: the new window takes the pointer's half of the focused tile)",
        "outline_cue: true (default: a key that changes the layout shows a thin outline at the destination for up to "
        "400 ms)",
        "displays: Built-in shows workspace 1, Dell shows workspace 2",
        "on_focus_parked: follow (default)",
        "drag_float_modifier: alt (default)",
        "float_apps: com.1password.1password, com.apple.archiveutility, com.apple.calculator, com.apple.installer, "
        "com.apple.screencontinuity, com.apple.systempreferences, io.tailscale.ipn.macos, io.tailscale.ipn.macsys",
        "min_tile: 200x200 (default: app minimums decide); per screen: Built-in 200x200, Dell 200x200",
        "screen_workspaces: none (default: no workspace is bound to a display)",
        "restore_layout_on_start: true (default)",
        "start-up: no state.json; starting fresh",
        "performance mode: off (default; no config.json)",
        "hide_dock: false (default: the Dock as you set it; tiles stop above the overflow row only while there is one)",
    };
    EXPECT_THAT(lines(), ElementsAreArray(golden));

    EXPECT_EQ(wm.display_settle, 2000ms);
    EXPECT_EQ(wm.step_run_timeout, 3000ms);
    EXPECT_EQ(wm.wake_grace, 3000ms);
    EXPECT_EQ(wm.ring_width, 3);
    EXPECT_EQ(wm.float_apps.rules.size(), 8u);
    EXPECT_EQ(wm.model.main_key, "b1");
    EXPECT_EQ(wm.model.focused_screen, "b1");
    EXPECT_EQ(wm.model.default_layout, model::Placement::Dwindle);
    EXPECT_FALSE(wm::PERF_MODE_ON);
    EXPECT_EQ(wm.store_path, folder / "min-sizes.json");
    EXPECT_FALSE(wm.loaded);
    EXPECT_EQ(wm::session_key().rfind("boot ", 0), 0u);
    // The start-up record is open and nothing else is; the wait is armed.
    ASSERT_TRUE(wm.startup_action);
    EXPECT_EQ(wm.perf.at(*wm.startup_action).name, "startup_full_tile");
    EXPECT_FALSE(wm.action);
    EXPECT_EQ(wm.startup_wait, clock.now() + 3s);
    EXPECT_EQ(wm.next_deadline(), clock.now() + 3s);
    // The wait holds the whole settled point, not the engine's alone.
    wm::Settling whole, engine_only;
    engine_only.engine_only = true;
    Script idle(clock, {});
    EXPECT_EQ(wm.busy_with(whole, idle), "the start-up waits for discovery's first pass");
    EXPECT_EQ(wm.busy_with(engine_only, idle), "");
}

// Every key set, every file of an earlier run present.
TEST_F(EngineStart, RichConfigLogsEveryDecisionInOrder) {
    write(folder / "config.json", R"({
        "layout": " Master ", "direction_keys": "HJKL",
        "display_settle_ms": 1500, "step_run_timeout_ms": 60000, "wake_grace_ms": 2000.0,
        "park_wait_for_focus": true,
        "border_modes": [{"name": "  Blue  ", "kind": "static", "color": "0xff0000ff"},
                         {"name": "Party", "kind": "rainbow"}, {"kind": "off"}],
        "border_radius": 10, "border_radius_apps": {"Com.Example.App ": 12, "com.example.app": 30},
        "gaps_in": 2, "gaps_out": 1,
        "workspace_toast": false, "flow_toast": false, "alt_r_return": false, "alt_r_skip_unfit": "no",
        "force_split": 2, "outline_cue": false,
        "on_focus_parked": " Bring-Here ", "drag_float_modifier": "Command",
        "float_apps": ["My.Tool", 5], "tile_apps": ["com.apple.calculator", "my.none"],
        "min_tile": {"w": 300},
        "screen_workspaces": {"Dell": [2, 3], "Built": [3]},
        "restore_layout_on_start": false,
        "performance_mode": true, "performance": {"dock_animations": false},
        "hide_dock": true
    })");
    write(folder / "border-mode.json", R"({"mode": "Party"})");
    write(folder / "radius-os.json", R"({"build":"24F74","macos":"15.5"})");
    write(folder / "min-sizes.json", R"({"apps": {}, "fixed": {"com.old": [[640, 480]]}})");
    state::ParkedFile parked;
    parked.windows = {state::ParkedRec{7, 70, "Old", {10, 10, 300, 200}, 3, std::nullopt},
                      state::ParkedRec{7, 70, "Old", {20, 20, 300, 200}, 4, std::nullopt}};
    ASSERT_TRUE(wm::write_parked(parked));

    wm::Wm wm = wm::start_up(handover(two_screens()));
    const std::vector<std::string> golden = {
        "thread QoS: wm = user-interactive",
        "layout: master (from config.json)",
        "direction_keys: hjkl (from config.json)",
        "loaded 1 learned minimum size(s) from " + (folder / "min-sizes.json").string(),
        "min-sizes.json: migrated 1 old fixed-size record(s) (v8 [w, h] = fixed width; v9/v10 = learned maximums)",
        "1 parked window(s) from a previous run still on record; kept for restore",
        "display: Built-in [b1] 1440x900 at 0,0 (visible 1440x875), built-in, main",
        "display: Dell [d2] 2560x1440 at 1440,-180 (visible 2560x1440)",
        "display_settle_ms: 1500 ms (config.json)",
        "step_run_timeout_ms: 60000 ms (config.json)",
        "WARNING: config.json wake_grace_ms 2000.0 is not a whole number of ms (100-60000); using the default 3000 ms",
        "park_wait_for_focus: true (from config.json; other apps' parks wait up to 200 ms for the focus write)",
        "WARNING: config.json border_modes[2] skipped (needs a name and kind static + color 0xAARRGGBB / glow(...) / "
        "gradient(...), rainbow, off, or the legacy script)",
        "border modes: Blue, Party (from config.json)",
        "border_radius: 10 pt (from config.json; the same corner for every app)",
        "border_radius_apps: com.example.app 30 pt",
        "macOS 15.5 (build 24F74): window corner radii from each window's style (B-014)",
        "gaps: gaps_in 2 pt, gaps_out 1 pt (from config.json; 4 pt between tiles)",
        "focus border: 2 pt ring, narrowed from 3 pt to fit gaps_in 2 pt (I-28: it never reaches a neighbour)",
        "WARNING: gaps_out 1 pt is narrower than the 2 pt focus border: at a screen edge the ring runs past the "
        "visible frame, where macOS may cut it off or move it",
        "workspace_toast: false (from config.json; no workspace toast)",
        "flow_toast: false (from config.json; no flow toast)",
        "alt_r_return: false (from config.json; alt-r flows stay where they went)",
        "WARNING: config.json alt_r_skip_unfit \"no\" is not true/false; true (default)",
        "force_split: 2 (from config.json: always the right / bottom half)",
        "outline_cue: false (from config.json; no destination outline)",
        "displays: Built-in shows workspace 1, Dell shows workspace 2",
        "on_focus_parked: bring_here (from config.json)",
        "drag_float_modifier: cmd (from config.json)",
        "WARNING: config.json float_apps entry 5 is not a bundle id string; ignored",
        "tile_apps: my.none was not floating anyway",
        "float_apps: com.1password.1password, com.apple.archiveutility, com.apple.installer, "
        "com.apple.screencontinuity, com.apple.systempreferences, io.tailscale.ipn.macos, io.tailscale.ipn.macsys, "
        "my.tool",
        "min_tile: 300x200 (width from config.json, height the default); per screen: Built-in 300x200, Dell "
        "300x200",
        "screen_workspaces: Built lists 3; Dell lists 2 (from config.json; the other workspaces show on the displays "
        "without an entry)",
        "WARNING: config.json screen_workspaces: workspace 3 is listed for \"Built\" and \"Dell\"; it stays with "
        "\"Built\"",
        "screen_workspaces: Built-in shows workspace 3 (config)",
        "screen_workspaces: Dell shows workspace 2 (config)",
        "restore_layout_on_start: false (from config.json)",
        "start-up: restore_layout_on_start is false: not restoring the layout (state.json is still written)",
        "performance mode: on (from config.json; groups: window_animations, stage_manager, macos_edge_tiling, "
        "rearrange_spaces)",
        "hide_dock: true (from config.json; the Dock hides while Vorlix runs)",
    };
    std::vector<std::string> got = lines();
    // The performance apply speaks for itself; its lines follow hide_dock.
    const auto hide = std::find(got.begin(), got.end(), golden.back());
    ASSERT_NE(hide, got.end());
    EXPECT_THAT(std::vector<std::string>(got.begin(), hide + 1), ElementsAreArray(golden));
    EXPECT_THAT(got, Not(Contains(::testing::HasSubstr("radius: first run"))));

    EXPECT_EQ(wm.display_settle, 1500ms);
    EXPECT_EQ(wm.step_run_timeout, 60000ms);
    EXPECT_EQ(wm.wake_grace, 3000ms);
    EXPECT_TRUE(wm.park_wait_for_focus);
    EXPECT_EQ(wm.radius_settings.all, 10.0);
    EXPECT_EQ(wm.radius_settings.apps, (std::map<std::string, double>{{"com.example.app", 30}}));
    EXPECT_EQ(wm.os_major, 15u);
    EXPECT_FALSE(wm.radius_lines);
    EXPECT_EQ(border_modes::CURRENT.load(), 1u);
    EXPECT_EQ(wm.ring_width, 2);
    EXPECT_EQ(wm.model.gaps_in, 2);
    EXPECT_EQ(wm.model.gaps_out, 1);
    EXPECT_FALSE(wm.workspace_toast);
    EXPECT_FALSE(wm.flow_toast);
    EXPECT_FALSE(wm.model.alt_r_return);
    EXPECT_TRUE(wm.model.alt_r_skip_unfit);
    EXPECT_TRUE(wm.model.ignore_pointer);
    EXPECT_FALSE(wm.outline_cue);
    EXPECT_TRUE(wm.model.bring_here);
    EXPECT_EQ(wm.drag_float_mod, config::MASK_CMD);
    EXPECT_EQ(wm.model.default_layout, model::Placement::Master);
    EXPECT_EQ(wm.float_apps.rule("MY.TOOL"), "float_apps: my.tool (config.json float_apps)");
    EXPECT_EQ(wm.model.min_tile, (std::pair{300.0, 200.0}));
    EXPECT_EQ(*wm.model.shown.get("b1"), 3);
    EXPECT_EQ(wm.parked.size(), 1u);
    EXPECT_EQ(wm.parked.at(7).seq, 4u);  // the later record of the two
    EXPECT_EQ(wm.parked_from_file, std::set<model::WinId>{7});
    EXPECT_TRUE(wm::PERF_MODE_ON);
    wm::perf_mode_restore("test");
}

// Settings kept in a dotfiles folder and linked here: every block reads them,
// and the learned sizes are saved where they live, the link kept.
TEST_F(EngineStart, SettingsTheUserLinkedAreReadAndSavedWhereTheyLive) {
    const fs::path dotfiles = dir / "dotfiles";
    write(dotfiles / "config.json", R"({"gaps_in": 2, "border_radius": 20, "border_radius_apps": {"a.b": 4},
        "border_modes": [{"name": "Blue", "kind": "static", "color": "0xff0000ff"}, {"name": "Off", "kind": "off"}]})");
    write(dotfiles / "border-mode.json", R"({"mode": "Off"})");
    write(dotfiles / "min-sizes.json", R"({"apps": {"com.a": {"Main 1440x900": {"w": 800, "h": 600}}}})");
    for (const char* name : {"config.json", "border-mode.json", "min-sizes.json"})
        fs::create_symlink(dotfiles / name, folder / name);

    wm::Wm wm = wm::start_up(handover(two_screens()));
    EXPECT_EQ(wm.model.gaps_in, 2);
    EXPECT_EQ(wm.radius_settings.all, 20.0);
    EXPECT_EQ(wm.radius_settings.apps, (std::map<std::string, double>{{"a.b", 4}}));
    EXPECT_EQ(border_modes::CURRENT.load(), 1u);
    EXPECT_EQ(wm.min_sizes.get("com.a", "Main 1440x900"), (std::pair{800.0, 600.0}));

    ASSERT_TRUE(wm.min_sizes.learn("com.b", "Main 1440x900", "2025-06-02", 500, 400));
    wm.save_store();
    EXPECT_TRUE(fs::is_symlink(folder / "min-sizes.json"));
    std::ifstream in(dotfiles / "min-sizes.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto saved = minsize::parse_min_sizes(text);
    EXPECT_EQ(saved.get("com.b", "Main 1440x900"), (std::pair{500.0, 400.0}));
    EXPECT_EQ(saved.get("com.a", "Main 1440x900"), (std::pair{800.0, 600.0}));

    // A save that fails says so once, naming the file and where it failed.
    {
        const files::WriteFault full(dotfiles, files::WriteFault::Step::Write, ENOSPC);
        ASSERT_TRUE(wm.min_sizes.learn("com.c", "Main 1440x900", "2025-06-02", 500, 400));
        wm.save_store();
    }
    EXPECT_EQ(lines().back(), fmt::format("WARNING: could not write {}: {}.tmp: No space left on device (os error 28)",
                                          (folder / "min-sizes.json").string(),
                                          (dotfiles / "min-sizes.json").string()));
}

// Whatever stands at a settings file's name, the start-up neither waits nor
// reads without end: one WARNING per refused file, its defaults, and the file
// left as it was.
TEST_F(EngineStart, RefusedSettingsFilesGiveOneWarningEachAndAreLeftAlone) {
    fs::create_symlink("/dev/zero", folder / "config.json");
    ASSERT_EQ(::mkfifo((folder / "min-sizes.json").c_str(), 0600), 0);
    write(folder / "border-mode.json", std::string(files::MAX_FILE + 1, ' '));

    wm::Wm wm = wm::start_up(handover(two_screens()));
    const auto all = lines();
    std::vector<std::string> warnings;
    for (const auto& l : all)
        if (l.starts_with("WARNING: ")) warnings.push_back(l);
    const auto at = [&](const char* name) { return (folder / name).string(); };
    EXPECT_THAT(warnings,
                ElementsAreArray({
                    fmt::format("WARNING: could not read {} (not a regular file (a device)); layout: dwindle (default)",
                                at("config.json")),
                    fmt::format("WARNING: could not read {} (not a regular file (a named pipe)); no learned sizes; what "
                                "is learned now is kept for this run only",
                                at("min-sizes.json")),
                    fmt::format("WARNING: could not read {} (larger than 1 MiB); border mode: the first (Spark glow)",
                                at("border-mode.json")),
                }));
    EXPECT_THAT(all, Contains("gaps: gaps_in 4 pt, gaps_out 8 pt (default; 8 pt between tiles)"));
    EXPECT_EQ(border_modes::CURRENT.load(), 0u);

    ASSERT_TRUE(wm.min_sizes.learn("com.b", "Main 1440x900", "2025-06-02", 500, 400));
    wm.save_store();
    EXPECT_EQ(fs::status(folder / "min-sizes.json").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::file_size(folder / "border-mode.json"), files::MAX_FILE + 1);
    EXPECT_EQ(lines().size(), all.size());
}

TEST_F(EngineStart, MillisecondKeys) {
    const fs::path cfg = folder / "config.json";
    EXPECT_EQ(config::ms_load(cfg, "display_settle_ms", 2000),
              std::pair(std::uint64_t{2000}, std::string("display_settle_ms: 2000 ms (default; no config.json)")));
    struct Case {
        std::string_view file;
        std::uint64_t value;
        std::string line;
    };
    const std::string warn = "WARNING: config.json display_settle_ms {} is not a whole number of ms (100-60000); "
                             "using the default 2000 ms";
    const Case cases[] = {
        {R"({"display_settle_ms": 100})", 100, "display_settle_ms: 100 ms (config.json)"},
        {R"({"display_settle_ms": 60000})", 60000, "display_settle_ms: 60000 ms (config.json)"},
        {R"({"display_settle_ms": 99})", 2000, fmt::format(fmt::runtime(warn), "99")},
        {R"({"display_settle_ms": 60001})", 2000, fmt::format(fmt::runtime(warn), "60001")},
        {R"({"display_settle_ms": -5})", 2000, fmt::format(fmt::runtime(warn), "-5")},
        {R"({"display_settle_ms": 2000.0})", 2000, fmt::format(fmt::runtime(warn), "2000.0")},
        {R"({"display_settle_ms": "2000"})", 2000, fmt::format(fmt::runtime(warn), "\"2000\"")},
        {R"({"display_settle_ms": [2000]})", 2000, fmt::format(fmt::runtime(warn), "[2000]")},
        {R"({"display_settle_ms": null})", 2000, "display_settle_ms: 2000 ms (default, TBC)"},
        {R"([1, 2])", 2000, "display_settle_ms: 2000 ms (default, TBC)"},
        {R"({"display_settle_ms": )", 2000, "display_settle_ms: 2000 ms (default; config.json is not valid JSON)"},
    };
    for (const Case& c : cases) {
        write(cfg, c.file);
        EXPECT_EQ(config::ms_load(cfg, "display_settle_ms", 2000), std::pair(c.value, c.line)) << c.file;
    }

    write(cfg, R"({"park_wait_for_focus": "yes"})");
    const auto park = config::park_wait_from_bytes(readfile::read(cfg).view());
    EXPECT_FALSE(park.value);
    EXPECT_THAT(park.lines,
                ElementsAreArray({"WARNING: config.json park_wait_for_focus \"yes\" is not true/false; false (default)"}));
}

// The min_tile line shows the minimum in force: a side below what counts as a
// window acts as 50, and the line says 50, on each display too.
TEST_F(EngineStart, TheMinTileLineShowsTheValueInForce) {
    struct Case {
        const char* config;
        const char* size;  // in force, as the line shows it and as the tiles are fitted
        const char* source;
    };
    for (const Case& c : {
             Case{R"({"min_tile": {"w": 10, "h": 10}})", "50x50", "from config.json"},
             Case{R"({"min_tile": {"w": 0, "h": 0}})", "50x50", "from config.json"},
             Case{R"({"min_tile": {"w": 49, "h": 49.9}})", "50x50", "from config.json"},
             Case{R"({"min_tile": {"w": 50, "h": 320}})", "50x320", "from config.json"},
             Case{R"({"min_tile": {"w": 12}})", "50x200", "width from config.json, height the default"},
         }) {
        SCOPED_TRACE(c.config);
        write(folder / "config.json", c.config);
        const std::string line = fmt::format("min_tile: {} ({})", c.size, c.source);
        fs::remove(file);
        wm::Wm one = wm::start_up(handover({two_screens()[0]}));
        EXPECT_THAT(lines(), Contains(line));
        const auto [w, h] = one.model.min_tile_on(1);
        EXPECT_EQ(fmt::format("{}x{}", w, h), c.size);
        fs::remove(file);
        wm::Wm two = wm::start_up(handover(two_screens()));
        EXPECT_THAT(lines(), Contains(fmt::format("{}; per screen: Built-in {}, Dell {}", line, c.size, c.size)));
    }
}

// The example of docs/config.md: a display owns the first entry its name
// holds, and nothing when that entry went to a display further left.
TEST_F(EngineStart, ScreenWorkspacesTheFirstEntryADisplayHoldsDecides) {
    const std::vector<Screen> dells = {
        Screen{"dA", "Dell A", {0, 0, 1440, 900}, {0, 25, 1440, 875}, true},
        Screen{"dB", "Dell B U2720", {1440, 0, 2560, 1440}, {1440, 25, 2560, 1415}, false}};
    struct Case {
        const char* config;
        int a, b;                                      // what each shows at start (0: none)
        std::optional<std::vector<model::Ws>> b_owns;  // Dell B's entry
    };
    for (const Case& c :
         {Case{R"({"screen_workspaces": {"Dell": [4], "U2720": 3}})", 4, 2, std::nullopt},
          Case{R"({"screen_workspaces": {"Dell A": [4], "U2720": 3}})", 4, 3, std::vector<model::Ws>{3}}}) {
        SCOPED_TRACE(c.config);
        write(folder / "config.json", c.config);
        wm::Wm wm = wm::start_up(handover(dells));
        const auto shows = [&](const char* key) -> int {
            const model::Ws* w = wm.model.shown.get(key);
            return w ? *w : 0;
        };
        EXPECT_EQ(shows("dA"), c.a);
        EXPECT_EQ(shows("dB"), c.b);
        EXPECT_EQ(wm.model.owned_by("dB"), c.b_owns);
        // The start-up's lines say what each display owns, never more than it does.
        const auto log = lines();
        for (const std::string& l : log) EXPECT_EQ(l.find(" owns 3"), std::string::npos) << l;
        EXPECT_EQ(std::count(log.begin(), log.end(), "screen_workspaces: Dell B U2720 shows workspace 3 (config)"),
                  c.b_owns ? 1 : 0);
        if (!c.b_owns) {
            EXPECT_THAT(log, Contains("WARNING: screen_workspaces: \"Dell\" matches 2 displays; Dell A owns workspace 4"));
        }
        fs::remove(file);
    }
}

TEST_F(EngineStart, DisplaysAsHandedOverAndTheFallback) {
    // Two displays with one key: the lines show it as handed over, the model makes it unique.
    std::vector<Screen> same = two_screens();
    same[1].key = "b1";
    wm::Wm wm = wm::start_up(handover(same));
    const auto log = lines();
    EXPECT_THAT(log, Contains("display: Dell [b1] 2560x1440 at 1440,-180 (visible 2560x1440)"));
    EXPECT_EQ(wm.model.screens.size(), 2u);
    EXPECT_NE(wm.model.screens[0].key, wm.model.screens[1].key);

    fs::remove(file);
    wm::Wm alone = wm::start_up(handover({}));
    for (const std::string& l : lines()) EXPECT_FALSE(l.starts_with("display: ")) << l;
    ASSERT_EQ(alone.model.screens.size(), 1u);
    EXPECT_EQ(alone.model.screens[0], wm::fallback_screen());
    EXPECT_EQ(alone.model.shown.get("main") ? *alone.model.shown.get("main") : 0, 1);
    EXPECT_THAT(lines(), Contains("displays: main display shows workspace 1"));
}

TEST_F(EngineStart, PerformanceRecoveryAndAQuitBeforeTheApply) {
    // A backup left by a run that died: put back first; with the mode off, nothing is applied.
    const auto before = sim::defaults_get("com.apple.dock", "autohide");
    write(folder / "config.json", R"({"performance_mode": true})");
    wm::start_up(handover(two_screens()));
    ASSERT_TRUE(wm::PERF_MODE_ON);
    ASSERT_TRUE(fs::exists(folder / "perf-mode-backup.json"));
    write(folder / "config.json", R"({"performance_mode": false, "hide_dock": false})");
    wm::PERF_MODE_ON = false;
    fs::remove(file);
    wm::start_up(handover(two_screens()));
    EXPECT_THAT(lines(), Contains("performance mode: perf-mode-backup.json found at start (the previous run did not "
                                  "restore it); restoring first"));
    EXPECT_FALSE(wm::PERF_MODE_ON);
    EXPECT_FALSE(fs::exists(folder / "perf-mode-backup.json"));
    EXPECT_EQ(sim::defaults_get("com.apple.dock", "autohide"), before);

    // A quit that began before the apply stops it.
    write(folder / "config.json", R"({"performance_mode": true, "hide_dock": true})");
    wm::QUITTING = true;
    wm::start_up(handover(two_screens()));
    EXPECT_FALSE(wm::PERF_MODE_ON);
    EXPECT_FALSE(fs::exists(folder / "perf-mode-backup.json"));
    wm::QUITTING = false;
}

// The loop runs after the start-up: discovery's first pass or the 3 s wait
// hands the start-up layout over and closes its timing record.
TEST_F(EngineStart, TheStartUpWaitFlushesOnceAndClosesTheRecord) {
    wm::Wm wm = wm::start_up(handover(two_screens()));
    fs::remove(file);
    Script s(clock, {{5s, Script::Close{}}});
    wm.run_loop(s);
    EXPECT_THAT(s.calls.front().second, ::testing::Optional(s.start() + 3s));
    EXPECT_FALSE(wm.startup_wait);
    EXPECT_FALSE(wm.startup_action);
    wm::perf_flush();
    EXPECT_THAT(lines(), Contains(::testing::StartsWith("perf kind=startup_full_tile ")));
}

// A quit while the start-up is still busy (here: waiting for the performance
// settings another restore holds) still ends with the totals and the flush.
TEST_F(EngineStart, AQuitDuringASlowStartUpStillEndsWithTheTotalsAndTheFlush) {
    wm::set_final_hooks({});  // none left by an earlier start-up in this process
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
    // The log file tells nobody: looked at until the line is there. The limit
    // is for an engine that hangs, not for a slow machine.
    const auto seen = [&](std::string_view start) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            for (const std::string& l : lines())
                if (l.starts_with(start)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < limit);
        return false;
    };
    std::unique_lock held(wm::PERF_MODE_LOCK);
    std::thread engine([&] { wm::start_up(handover(two_screens())); });
    const bool waiting = seen("performance mode: off");
    std::thread quit([] { wm::final_restore("test"); });
    const bool totals = waiting && seen("smooth totals (v12.1): ");
    held.unlock();
    quit.join();
    engine.join();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(totals);
    // Written out by the restore itself, not by this test.
    EXPECT_THAT(lines(), Contains(::testing::StartsWith("perf kind=restore_on_quit ")));
    wm::QUITTING = false;
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
}

// The engine's own command channel, the clock stepped while the writers work,
// closed once `until` has come.
class Live final : public wm::CmdSource {
public:
    Live(wm::chan::Receiver<Cmd> rx, clk::ManualClock& c, Instant until) : rx_(std::move(rx)), clock_(c), until_(until) {}
    wm::chan::Received<Cmd> recv(std::optional<Instant> deadline) override {
        for (;;) {
            clock_.settle();
            auto got = rx_.recv(clock_.now() - std::chrono::nanoseconds(1));
            if (std::holds_alternative<Cmd>(got)) return got;
            const Instant now = clock_.now();
            if (now >= until_) return wm::chan::Closed{};
            if (deadline && *deadline <= now) return wm::chan::TimedOut{};
            clk::Duration step = 10ms;
            if (deadline) step = std::min(step, *deadline - now);
            clock_.run_for(step);
        }
    }

private:
    wm::chan::Receiver<Cmd> rx_;
    clk::ManualClock& clock_;
    Instant until_;
};

// The start-up record spans the first layout pass from the program's start
// to the last window in its tile, with every job of that pass.
TEST_F(EngineStart, TheStartUpRecordTimesTheFirstPassUntilEveryWindowIsInItsTile) {
    wm::reset_shared();
    auto rx = listen_for_commands();
    const pid_t mail = sim::add_app("Mail");
    const pid_t notes = sim::add_app("Notes");
    const std::vector<CGWindowID> wins = {sim::add_window({.pid = mail, .frame = CGRectMake(100, 100, 600, 400)}),
                                          sim::add_window({.pid = mail, .frame = CGRectMake(150, 150, 600, 400)}),
                                          sim::add_window({.pid = notes, .frame = CGRectMake(200, 200, 600, 400)})};
    std::vector<CGRect> before;
    for (CGWindowID w : wins) before.push_back(sim::frame(w));
    {
        wm::Wm wm = wm::start_up(handover({two_screens().front()}));
        // Discovery's first pass comes a while after the program started.
        clock.advance(120ms);
        wm::Discovery().pass(true);
        // The writers' calls take a while, as on a Mac.
        for (pid_t p : {mail, notes}) sim::set_latency(p, 5ms);
        Live src(std::move(rx), clock, clock.now() + 3s);
        wm.run_loop(src);
        wm.workers.clear();
    }
    ASSERT_TRUE(clock.run_until_left()) << "a writer did not end";
    ASSERT_EQ(wm::WORKER_THREADS.load(), 0);
    for (std::size_t i = 0; i < wins.size(); ++i) {
        const CGRect f = sim::frame(wins[i]);
        EXPECT_FALSE(f.origin.x == before[i].origin.x && f.size.width == before[i].size.width) << "not tiled: " << i;
    }
    wm::perf_flush();
    const auto log = lines();
    const auto it = std::find_if(log.begin(), log.end(),
                                 [](const std::string& l) { return l.starts_with("perf kind=startup_full_tile "); });
    ASSERT_NE(it, log.end());
    double model_ms = 0, issued_ms = 0, settled_ms = 0;
    unsigned writes = 0, jobs = 0;
    ASSERT_EQ(std::sscanf(it->c_str(),
                          "perf kind=startup_full_tile model_ms=%lf issued_ms=%lf settled_ms=%lf writes=%u "
                          "write_p50_ms=%*f write_max_ms=%*f jobs=%u",
                          &model_ms, &issued_ms, &settled_ms, &writes, &jobs),
              5)
        << *it;
    EXPECT_EQ(model_ms, 120) << *it;
    EXPECT_GT(issued_ms, model_ms) << *it;
    EXPECT_GT(settled_ms, issued_ms) << *it;
    EXPECT_GT(writes, 0u) << *it;
    EXPECT_EQ(jobs, wins.size()) << *it;
    EXPECT_THAT(*it, Not(::testing::HasSubstr("first_app_ms=-"))) << *it;
}

// The final restore at quit finishes with what the engine installed at start.
TEST_F(EngineStart, TheFinalRestoreEndsWithTheEnginesSteps) {
    const pid_t app = sim::add_app("Notes");
    sim::set_attr(sim::app(app), "AXEnhancedUserInterface", sim::boolean(false));
    {
        auto& b = smooth::eui_book();
        std::lock_guard lk(b.m);
        b.book.switched_off = {app, 9999999};  // the second is no process at all
    }
    wm::start_up(handover(two_screens()));
    fs::remove(file);
    // An earlier test in this process may have run its own final restore.
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
    wm::final_restore("test");
    wm::QUITTING = false;
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
    const auto log = lines();
    const auto at = [&](std::string_view start) {
        return std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    const auto back = at("final restore (test): ");
    const auto eui = std::find(log.begin(), log.end(),
                               fmt::format("final restore (test): AXEnhancedUserInterface back to true for pid {}", app));
    const auto gone = at("final restore (test): AXEnhancedUserInterface back to true for pid 9999999: FAILED (the app "
                         "may have quit)");
    const auto totals = at("smooth totals (v12.1): ");
    const auto record = at("perf kind=restore_on_quit ");
    ASSERT_NE(record, log.end());
    EXPECT_LT(back, eui);
    EXPECT_LT(eui, gone);
    EXPECT_LT(gone, totals);
    EXPECT_LT(totals, record);
    std::lock_guard lk(smooth::eui_book().m);
    EXPECT_EQ(smooth::eui_book().book.switched_off, std::set<std::int32_t>{9999999});
    smooth::eui_book().book.switched_off.clear();
}

// The real thread: it takes the channel, starts up, and handles what is sent.
TEST_F(EngineStart, StartRunsTheEngineOnItsOwnThread) {
    // The thread waits on the machine's clock, as in the program.
    clk::RealClock real;
    clk::Use on_real{real};
    {
        std::lock_guard lk(wm::STATE_SNAPSHOT.m);
        wm::STATE_SNAPSHOT.value.reset();
    }
    // Made before the channel, so that it is joined after the channel closed,
    // also when an assertion ends the test early.
    clk::Thread engine;
    auto ch = wm::chan::channel<Cmd>();
    const wm::Handover h = handover(two_screens());
    engine = wm::start(std::move(ch.second), h.layout_line, h.direction_keys_line, h.home, h.screens, h.start, h.layout);
    ASSERT_TRUE(ch.first.send(Cmd::StartUp{}));
    // The first layout snapshot is taken by the step after discovery's first pass.
    const wm::Settled settled = wm::settle_engine(ch.first, {}, clk::after(20s));
    EXPECT_TRUE(settled.reached) << settled.busy;
    {
        std::lock_guard lk(wm::STATE_SNAPSHOT.m);
        EXPECT_TRUE(wm::STATE_SNAPSHOT.value.has_value());
    }
    EXPECT_EQ(lines().front(), "thread QoS: wm = user-interactive");
    // Closing the channel ends the thread; it only has its step to finish.
    { auto gone = std::move(ch.first); }
    engine.join();
    std::lock_guard lk(wm::STATE_SNAPSHOT.m);
    wm::STATE_SNAPSHOT.value.reset();
}

// The machine's clock, for tests whose writer threads outlive them a little.
clk::RealClock& machine_clock() {
    static clk::RealClock& c = *std::make_unique<clk::RealClock>().release();
    return c;
}

// The settled point comes once the writers are done, but for the writers of
// an application the asker excuses; never while one it does not excuse is busy.
TEST_F(EngineStart, TheSettledPointWaitsForTheWritersButNotForAnExcusedOne) {
    clk::Use on_real{machine_clock()};
    wm::reset_shared();
    const pid_t mail = sim::add_app("Mail");
    const pid_t notes = sim::add_app("Notes");
    const CGRect before = CGRectMake(100, 100, 600, 400);
    const CGWindowID m1 = sim::add_window({.pid = mail, .frame = before});
    const CGWindowID n1 = sim::add_window({.pid = notes, .frame = before});
    wm::Wm wm = wm::start_up(handover({two_screens().front()}));
    std::optional<wm::chan::Sender<Cmd>> tx;
    std::thread engine;
    std::atomic<bool> stop{false};
    // Ends the engine, then the writers, and only then takes the mailboxes down, also
    // when an assertion ends the test early: a writer let go by the recovery still
    // sends its batch's end through them.
    struct Ending {
        wm::Wm& wm;
        std::optional<wm::chan::Sender<Cmd>>& tx;
        std::thread& engine;
        std::atomic<bool>& stop;
        pid_t mail;
        ~Ending() {
            sim::recover(mail);
            stop = true;
            if (tx) tx->send(Cmd::Settle{});  // wakes the engine to see it
            if (engine.joinable()) engine.join();
            // The writers' channels close; each ends once its last batch is done,
            // and what they wrote is theirs no more once the count says so.
            wm.workers.clear();
            const auto limit = std::chrono::steady_clock::now() + 60s;
            while (wm::WORKER_THREADS.load() > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
            EXPECT_EQ(wm::WORKER_THREADS.load(), 0) << "a writer did not end";
            wm::reset_mailboxes();
            tx.reset();
            std::lock_guard lk(wm::STATE_SNAPSHOT.m);
            wm::STATE_SNAPSHOT.value.reset();
        }
    } ending{wm, tx, engine, stop, mail};
    auto ch = wm::chan::channel<Cmd>();
    wm::install_commands(ch.first);
    tx = std::move(ch.first);
    wm::Discovery().pass(true);  // the windows, then the start-up
    sim::set_latency(notes, 40ms);
    sim::hang(mail);
    // The installed sender keeps the channel open to the end: the engine ends when told.
    struct Stoppable final : wm::CmdSource {
        Stoppable(wm::chan::Receiver<Cmd> rx, const std::atomic<bool>& s) : inner(std::move(rx)), stop(s) {}
        wm::ChannelSource inner;
        const std::atomic<bool>& stop;
        wm::chan::Received<Cmd> recv(std::optional<Instant> deadline) override {
            if (stop) return wm::chan::Closed{};
            auto got = inner.recv(deadline);
            if (stop) return wm::chan::Closed{};
            return got;
        }
        bool empty() const override { return inner.empty(); }
    };
    engine = std::thread([&wm, &stop, rx = std::move(ch.second)]() mutable {
        Stoppable src(std::move(rx), stop);
        wm.run_loop(src);
    });

    const wm::Settled settled = wm::settle_engine(*tx, {mail}, clk::after(20s));
    ASSERT_TRUE(settled.reached) << settled.busy;
    EXPECT_FALSE(settled.quitting);
    const CGRect tiled = sim::frame(n1);
    EXPECT_FALSE(CGRectEqualToRect(tiled, before)) << "Notes' window is not in its tile";
    EXPECT_LT(tiled.size.width, 1440 / 2);
    EXPECT_TRUE(CGRectEqualToRect(sim::frame(m1), before)) << "a hung application moved its window";

    // Asked again of an engine with nothing else to do, so that only the hung
    // writer can stand in the way, however slow the machine.
    const wm::Settled blocked = wm::settle_engine(*tx, {}, clk::after(1s));
    EXPECT_FALSE(blocked.reached);
    EXPECT_EQ(blocked.busy, fmt::format("the writer of pid {} (Mail) has a batch in flight", mail));
}

}  // namespace
