/*
 * Pins down the value and the exact log lines that the config readers give for a config.json text.
 * Most readers take optional bytes and return a value together with its lines; block_of wraps such
 * a reader so that its value becomes text, and check runs it over a table of cases. The last tests
 * tie the readers to the key table, the reference page and the README, with every_block running
 * the start-up readers over one text and gathering their lines. Lines are compared in full and in
 * order, so rewording a message means changing its rows here.
 */
#include "config.hpp"

#include "core/model/model.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;
constexpr const char* kMissing = nullptr;  // the file could not be read

// A null pointer becomes an empty optional, which is how the readers are told that there was no
// file. An empty string would be something else: a file with nothing in it.
config::Bytes bytes(const char* json) { return json ? config::Bytes(json) : std::nullopt; }

// One block over one file: the value as text and the lines it logs.
struct Case {
    const char* json;
    std::string value;
    Lines lines;
};

using Block = std::function<std::pair<std::string, Lines>(config::Bytes)>;

// Runs the block once per case. The checks are EXPECT and not ASSERT, so one bad row does not hide
// the rows after it, and the trace shows which text failed.
void check(const Block& block, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "<no file>");
        auto [value, lines] = block(bytes(c.json));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(lines, c.lines);
    }
}

// Lets readers with different value types share one kind of table. The argument type of show is
// taken from what read returns for empty bytes, inside decltype, so that call is not run. It also
// plays no part in template deduction, which is why a plain lambda can be passed for show.
template <class F>
Block block_of(F read, std::function<std::string(decltype(read(config::Bytes{}).value))> show) {
    // Both are captured by copy, since the returned function is used after the parameters of
    // block_of are gone.
    return [read, show](config::Bytes b) {
        auto r = read(b);
        return std::pair{show(r.value), r.lines};
    };
}

std::string b2s(bool b) { return b ? "true" : "false"; }

TEST(ConfigGaps, EveryCase) {
    // The distance between tiles is twice gaps_in, as both neighbours bring their own: 4 gives 8,
    // 2.5 gives 5 and 64 gives 128.
    const std::string def = "gaps: gaps_in 4 pt, gaps_out 8 pt (default; 8 pt between tiles)";
    auto show = [](const config::Gaps& g) { return fmt::format("{} {}", g.in, g.out); };
    // Both ends of 0-64 are allowed. A null counts as a key that is not set and brings no warning,
    // while a wrong type or a number out of range warns and falls back for that key alone. Valid
    // JSON that is not an object quietly gives the defaults here; the layout reader is the one
    // that warns about it. Comments make the whole file invalid, so the 6 in that row is not
    // taken.
    check(block_of(config::gaps_from_bytes, show),
          {
              {kMissing, "4 8", {def}},
              {"{", "4 8", {"WARNING: config.json is not valid JSON (EOF while parsing an object at line 1 column 1); " + def}},
              {"{\n  // wider\n  \"gaps_in\": 6\n}", "4 8",
               {"WARNING: config.json is not valid JSON (comments are not allowed in JSON at line 2 column 3); " + def}},
              {"[1, 2]", "4 8", {def}},
              {R"({"gaps_in": null})", "4 8", {def}},
              {R"({"gaps_in": 64, "gaps_out": 0})", "64 0", {"gaps: gaps_in 64 pt, gaps_out 0 pt (from config.json; 128 pt between tiles)"}},
              {R"({"gaps_in": 2.5})", "2.5 8", {"gaps: gaps_in 2.5 pt, gaps_out 8 pt (from config.json; 5 pt between tiles)"}},
              {R"({"gaps_in": 64.5, "gaps_out": -1})", "4 8",
               {"WARNING: config.json gaps_in 64.5 is not a number of points (0-64); using 4",
                "WARNING: config.json gaps_out -1 is not a number of points (0-64); using 8", def}},
              {R"({"gaps_in": "4", "gaps_out": true})", "4 8",
               {"WARNING: config.json gaps_in \"4\" is not a number of points (0-64); using 4",
                "WARNING: config.json gaps_out true is not a number of points (0-64); using 8", def}},
              // One key taken is enough for the file to be the source.
              {R"({"gaps_in": 6, "gaps_out": [1]})", "6 8",
               {"WARNING: config.json gaps_out [1] is not a number of points (0-64); using 8",
                "gaps: gaps_in 6 pt, gaps_out 8 pt (from config.json; 12 pt between tiles)"}},
          });
}

TEST(ConfigGaps, RingWidth) {
    struct R {
        double in, out, ring;
        Lines lines;
    };
    // The ring is the smaller of 3 pt and gaps_in: 0 leaves no ring, 4 leaves the full 3, and 2
    // narrows it to 2. The outer gap does not change the width, it adds a warning when it is
    // smaller than the ring, as 1 is against 2 in the last row.
    const std::vector<R> rows = {
        {0, 0, 0, {"focus border: not drawn: gaps_in is 0 pt, so there is no room for a ring between tiles (I-28)"}},
        {4, 8, 3, {"focus border: 3 pt ring, outside the window inside gaps_in 4 pt"}},
        {2, 1, 2,
         {"focus border: 2 pt ring, narrowed from 3 pt to fit gaps_in 2 pt (I-28: it never reaches a neighbour)",
          "WARNING: gaps_out 1 pt is narrower than the 2 pt focus border: at a screen edge the ring runs past the "
          "visible frame, where macOS may cut it off or move it"}},
    };
    for (const R& r : rows) {
        // Works on gaps that have already been read, not on the bytes of the file, so block_of
        // does not fit here.
        auto got = config::ring_width({r.in, r.out});
        EXPECT_EQ(got.value, r.ring);
        EXPECT_EQ(got.lines, r.lines);
    }
}

TEST(ConfigBools, WorkspaceToastOutlineRestoreHideDock) {
    const std::string ws_def = "workspace_toast: true (default: \"Workspace N\" on a display every time it shows a workspace)";
    // A broken file gives one line that joins the warning and the default with a semicolon, not
    // two lines. Only a JSON true or false is taken: a 1 is refused with a warning even though it
    // would mean the same as the default.
    check(block_of(config::workspace_toast_from_bytes, b2s),
          {
              {kMissing, "true", {ws_def}},
              {"[]", "true", {ws_def}},
              {R"({"workspace_toast": null})", "true", {ws_def}},
              {"nope", "true", {"WARNING: config.json is not valid JSON (expected ident at line 1 column 2); " + ws_def}},
              {R"({"workspace_toast": false})", "false", {"workspace_toast: false (from config.json; no workspace toast)"}},
              {R"({"workspace_toast": true})", "true", {"workspace_toast: true (from config.json)"}},
              {R"({"workspace_toast": 1})", "true", {"WARNING: config.json workspace_toast 1 is not true/false; true (default)"}},
          });
    check(block_of(config::outline_cue_from_bytes, b2s),
          {
              {R"({"outline_cue": false})", "false", {"outline_cue: false (from config.json; no destination outline)"}},
              {R"({"outline_cue": "no"})", "true", {"WARNING: config.json outline_cue \"no\" is not true/false; true (default)"}},
          });
    // A 0 is not read as false. It is refused, and the setting stays at its default of true.
    check(block_of(config::restore_layout_from_bytes, b2s),
          {
              {kMissing, "true", {"restore_layout_on_start: true (default)"}},
              {"{", "true", {"WARNING: config.json is not valid JSON (EOF while parsing an object at line 1 column 1); restore_layout_on_start: true (default)"}},
              {R"({"restore_layout_on_start": false})", "false", {"restore_layout_on_start: false (from config.json)"}},
              {R"({"restore_layout_on_start": 0})", "true", {"WARNING: config.json restore_layout_on_start 0 is not true/false; true (default)"}},
          });
    // This key defaults to false, unlike the others in this test, so a value that cannot be used
    // leaves it false. The fallback is the default of the key, not a fixed answer for bad input.
    const std::string dock_def = "hide_dock: false (default: the Dock as you set it; tiles stop above the overflow row only while there is one)";
    check(block_of(config::hide_dock_from_bytes, b2s),
          {
              {kMissing, "false", {dock_def}},
              {R"({"hide_dock": true})", "true", {"hide_dock: true (from config.json; the Dock hides while Vorlix runs)"}},
              {R"({"hide_dock": false})", "false", {"hide_dock: false (from config.json)"}},
              {R"({"hide_dock": {}})", "false", {"WARNING: config.json hide_dock {} is not true/false; false (default)"}},
          });
}

TEST(ConfigBools, BoolKeysEachReadOnItsOwn) {
    // The three places are flow_toast, alt_r_return and alt_r_skip_unfit, and the log lines come
    // in that same order.
    auto show = [](const std::array<bool, 3>& v) { return fmt::format("{} {} {}", v[0], v[1], v[2]); };
    // A bad value costs its own key and no other: in the second row "x" puts alt_r_return back to
    // true while flow_toast keeps the false from the file.
    check(block_of(config::bool_keys_from_bytes, show),
          {
              {kMissing, "true true true",
               {"flow_toast: true (default: a toast on the display a window left when it flows to another workspace)",
                "alt_r_return: true (default: windows alt-r flowed come back on a later alt-r there when a layout fits them)",
                "alt_r_skip_unfit: true (default: alt-r skips a layout that would flow a window if another fits every window)"}},
              {R"({"flow_toast": false, "alt_r_return": "x", "alt_r_skip_unfit": true})", "false true true",
               {"flow_toast: false (from config.json; no flow toast)",
                "WARNING: config.json alt_r_return \"x\" is not true/false; true (default)",
                "alt_r_skip_unfit: true (from config.json)"}},
              {R"({"alt_r_return": false, "alt_r_skip_unfit": false})", "true false false",
               {"flow_toast: true (default: a toast on the display a window left when it flows to another workspace)",
                "alt_r_return: false (from config.json; alt-r flows stay where they went)",
                "alt_r_skip_unfit: false (from config.json; alt-r always takes the next layout)"}},
          });
    auto invalid = config::bool_keys_from_bytes(bytes("{"));
    // The size is asserted first because the loop below would pass on an empty list. A broken file
    // gives three warnings, one per key, and not a single one for the file.
    ASSERT_EQ(invalid.lines.size(), 3u);
    for (const auto& l : invalid.lines) EXPECT_THAT(l, ::testing::StartsWith("WARNING: config.json is not valid JSON ("));
}

TEST(ConfigWords, ForceSplitFocusParkedDragModifier) {
    // The values are bytes, and to_string promotes them to int, so they come out as digits and not
    // as characters.
    auto num = [](std::uint8_t v) { return std::to_string(v); };
    const std::string fs_bad = " is not 0 or 2; 0 (default)";
    // Only the integers 0 and 2 count. 2.0 is refused because it is written as a fraction, and the
    // warning repeats it as 2.0, so the reader has to keep the number the way the file spells it.
    // The string "2" is refused as well.
    check(block_of(config::force_split_from_bytes, num),
          {
              {kMissing, "0", {"force_split: 0 (default: the new window takes the pointer's half of the focused tile)"}},
              {R"({"force_split": 0})", "0", {"force_split: 0 (from config.json: the pointer's half)"}},
              {R"({"force_split": 2})", "2", {"force_split: 2 (from config.json: always the right / bottom half)"}},
              {R"({"force_split": 2.0})", "0", {"WARNING: config.json force_split 2.0" + fs_bad}},
              {R"({"force_split": 1})", "0", {"WARNING: config.json force_split 1" + fs_bad}},
              {R"({"force_split": -2})", "0", {"WARNING: config.json force_split -2" + fs_bad}},
              {R"({"force_split": "2"})", "0", {"WARNING: config.json force_split \"2\"" + fs_bad}},
          });
    // 0 stands for follow and 1 for bring_here. A word is trimmed, put in lower case and has its
    // dashes turned into underscores, so " Bring-Here " is taken. A space inside the word is not
    // converted, which is why "BRING HERE" is refused. An empty string counts as an unknown word,
    // not as a key left out.
    check(block_of(config::on_focus_parked_from_bytes, num),
          {
              {kMissing, "0", {"on_focus_parked: follow (default)"}},
              {"{", "0", {"WARNING: config.json is not valid JSON (EOF while parsing an object at line 1 column 1); on_focus_parked: follow (default)"}},
              {R"({"on_focus_parked": " Bring-Here "})", "1", {"on_focus_parked: bring_here (from config.json)"}},
              {R"({"on_focus_parked": "FOLLOW"})", "0", {"on_focus_parked: follow (from config.json)"}},
              {R"({"on_focus_parked": "BRING HERE"})", "0",
               {"WARNING: config.json on_focus_parked \"BRING HERE\" is not follow or bring_here; follow (default)"}},
              {R"({"on_focus_parked": ""})", "0",
               {"WARNING: config.json on_focus_parked \"\" is not follow or bring_here; follow (default)"}},
              {R"({"on_focus_parked": 1})", "0", {"WARNING: config.json on_focus_parked 1 is not a string; follow (default)"}},
          });
    // Shows the modifier mask in hex, and an empty optional as none, meaning that no modifier is
    // set.
    auto mask = [](std::optional<std::uint64_t> m) { return m ? fmt::format("{:x}", *m) : std::string("none"); };
    // Each modifier is a single bit: alt 80000, cmd 100000, ctrl 40000 and shift 20000. The words
    // option, command, control and off are taken too, but the log gives the short name they stand
    // for. An unknown word falls back to alt and not to none, so a typing error does not switch
    // the feature off.
    check(block_of(config::drag_float_modifier_from_bytes, mask),
          {
              {kMissing, "80000", {"drag_float_modifier: alt (default)"}},
              {R"({"drag_float_modifier": "Option"})", "80000", {"drag_float_modifier: alt (from config.json)"}},
              {R"({"drag_float_modifier": "off"})", "none", {"drag_float_modifier: none (from config.json)"}},
              {R"({"drag_float_modifier": "command"})", "100000", {"drag_float_modifier: cmd (from config.json)"}},
              {R"({"drag_float_modifier": " Control"})", "40000", {"drag_float_modifier: ctrl (from config.json)"}},
              {R"({"drag_float_modifier": "SHIFT"})", "20000", {"drag_float_modifier: shift (from config.json)"}},
              {R"({"drag_float_modifier": "Hyper"})", "80000",
               {"WARNING: config.json drag_float_modifier \"Hyper\" is not alt, cmd, ctrl, shift or none; alt (default)"}},
              {R"({"drag_float_modifier": false})", "80000",
               {"WARNING: config.json drag_float_modifier false is not a string; alt (default)"}},
          });
}

TEST(ConfigWords, LayoutAndDirectionKeys) {
    const std::filesystem::path path = "/home/u/config.json";
    // This reader takes a File and not bytes, because it tells a missing file from one that could
    // not be read. The extra check ties from_file to the first line: it is true exactly when that
    // line ends with "(from config.json)". The reader must give at least one line, since front is
    // called on the list.
    auto layout = [&](config::File f) {
        auto r = config::layout_from_file(f, path);
        EXPECT_EQ(r.value.from_file, r.lines.front().ends_with("(from config.json)")) << r.lines.front();
        return std::pair{std::string(model::keyword(r.value.placement)), r.lines};
    };
    // A missing file and an unreadable one end in the same default, but only the second is a
    // warning, and it carries the path and the system's error text.
    config::File missing;
    missing.missing = true;
    config::File denied;
    denied.error = "Permission denied (os error 13)";
    // A file that was read: it has bytes, and the missing and error fields keep their initial
    // values.
    auto file = [](const char* s) {
        config::File f;
        f.bytes = s;
        return f;
    };
    EXPECT_EQ(layout(missing), std::pair(std::string("dwindle"), Lines{"layout: dwindle (default; no config.json)"}));
    EXPECT_EQ(layout(denied).second,
              Lines{"WARNING: could not read /home/u/config.json (Permission denied (os error 13)); layout: dwindle (default)"});
    // The one place in these tables where a non-object file is reported. The line speaks for all
    // settings, as the other readers stay silent about it.
    EXPECT_EQ(layout(file("[]")).second, Lines{"WARNING: config.json holds an array where an object of settings "
                                               "belongs; every setting takes its default; layout: dwindle (default)"});
    EXPECT_EQ(layout(file("{}")).second, Lines{"layout: dwindle (default; config.json has no \"layout\")"});
    EXPECT_EQ(layout(file(R"({"layout": "  Balanced\u3000"})")),
              std::pair(std::string("dwindle"), Lines{"layout: dwindle (from config.json)"}));
    // Case and dash are folded as for on_focus_parked: Dwindle-Left becomes dwindle_left.
    EXPECT_EQ(layout(file(R"({"layout": "Dwindle-Left"})")).first, "dwindle_left");
    // The warning quotes the word as the file has it, capital and trailing space included, and not
    // the folded form that was compared.
    EXPECT_EQ(layout(file(R"({"layout": "Grid "})")).second,
              Lines{"WARNING: config.json layout \"Grid \" is not dwindle, dwindle_left, master, spiral or focused; layout: dwindle (default)"});
    EXPECT_EQ(layout(file(R"({"layout": 3})")).second,
              Lines{"WARNING: config.json layout 3 is not a string; layout: dwindle (default)"});

    auto keys = [](config::DirectionKeys k) { return std::string(config::name(k)); };
    // The singular "arrow" is taken as arrows. A list is refused even when the word in it is a
    // valid one, and null again means not set.
    check(block_of(config::direction_keys_from_bytes, keys),
          {
              {kMissing, "arrows", {"direction_keys: arrows (default)"}},
              {R"({"direction_keys": "HJKL"})", "hjkl", {"direction_keys: hjkl (from config.json)"}},
              {R"({"direction_keys": "arrow"})", "arrows", {"direction_keys: arrows (from config.json)"}},
              {R"({"direction_keys": "wasd"})", "arrows",
               {"WARNING: config.json direction_keys \"wasd\" is not arrows or hjkl; direction_keys: arrows (default)"}},
              {R"({"direction_keys": null})", "arrows", {"direction_keys: arrows (default)"}},
              {R"({"direction_keys": ["hjkl"]})", "arrows",
               {"WARNING: config.json direction_keys [\"hjkl\"] is not a string; direction_keys: arrows (default)"}},
          });
}

TEST(ConfigMinTile, OneBadSideDropsBoth) {
    // A dash marks a side that has no value, which is different from a side set to 0.
    auto show = [](const config::MinTile& t) {
        return fmt::format("{} {}", t.w ? fmt::to_string(*t.w) : "-", t.h ? fmt::to_string(*t.h) : "-");
    };
    const std::string tail = "min_tile: the default (200 pt)";
    // One side may be given alone, unknown keys inside the object are ignored, and both 0 and
    // 10000 are allowed. A bad side throws away the good one: w 300 with h -1 leaves both unset.
    // The width is checked first and ends the reading, so when both sides are bad only w is named.
    // Values that are taken give no line at all.
    check(block_of(config::min_tile_from_bytes, show),
          {
              {kMissing, "- -", {}},
              {R"({"min_tile": null})", "- -", {}},
              {"{", "- -", {"WARNING: config.json is not valid JSON (EOF while parsing an object at line 1 column 1); " + tail}},
              {R"({"min_tile": 300})", "- -", {"WARNING: config.json min_tile 300 is not {\"w\": .., \"h\": ..}; " + tail}},
              {R"({"min_tile": {"w": 300}})", "300 -", {}},
              {R"({"min_tile": {"w": 0, "h": 10000, "x": "y"}})", "0 10000", {}},
              {R"({"min_tile": {"w": 300, "h": -1}})", "- -",
               {"WARNING: config.json min_tile.h -1 is not a number of points (0-10000); " + tail}},
              {R"({"min_tile": {"w": "x", "h": -1}})", "- -",
               {"WARNING: config.json min_tile.w \"x\" is not a number of points (0-10000); " + tail}},
          });
}

TEST(ConfigScreenWorkspaces, NameOrderOwnershipAndWarnings) {
    // Writes the entries in the order in which the map yields them, so the expected text also
    // checks the order of the names.
    auto show = [](const config::ScreenWorkspaces& s) {
        std::string out;
        for (const auto& [n, l] : s) out += fmt::format("{}={};", n, fmt::join(l, ","));
        return out;
    };
    const std::string def = "screen_workspaces: none (default: no workspace is bound to a display)";
    // Names are handled in sorted order and not in file order. With Office [2, 2, 3] written
    // before BenQ [2], BenQ goes first and takes 2, and Office keeps 3. The repeated 2 under
    // Office gives one warning, not two. Names are trimmed, and a name with nothing left is
    // ignored. A bare 4 means the same as [4], and bad items are dropped one by one while the 9
    // beside them stays. The summary line comes before the warnings.
    check(block_of(config::screen_workspaces_from_bytes, show),
          {
              {kMissing, "", {def}},
              {"{", "", {"WARNING: config.json is not valid JSON (EOF while parsing an object at line 1 column 1); " + def}},
              {R"({"screen_workspaces": [2]})", "",
               {"WARNING: config.json screen_workspaces [2] is not an object like {\"BenQ\": [2]}; ignored"}},
              {R"({"screen_workspaces": {"Office": [2, 2, 3], "BenQ": [2]}})", "BenQ=2;Office=3;",
               {"screen_workspaces: BenQ lists 2; Office lists 3 (from config.json; the other workspaces show on the displays without "
                "an entry)",
                "WARNING: config.json screen_workspaces: workspace 2 is listed for \"BenQ\" and \"Office\"; it stays with \"BenQ\""}},
              {R"({"screen_workspaces": {"  ": [1]}})", "",
               {def, "WARNING: config.json screen_workspaces: an empty display name ([1]); ignored"}},
              {R"({"screen_workspaces": {" DELL ": 4, "LG": [2.0, 0, 10, -1, "2", 9]}})", "DELL=4;LG=9;",
               {"screen_workspaces: DELL lists 4; LG lists 9 (from config.json; the other workspaces show on the displays without "
                "an entry)",
                "WARNING: config.json screen_workspaces \"LG\": 2.0 is not a workspace 1-9; ignored",
                "WARNING: config.json screen_workspaces \"LG\": 0 is not a workspace 1-9; ignored",
                "WARNING: config.json screen_workspaces \"LG\": 10 is not a workspace 1-9; ignored",
                "WARNING: config.json screen_workspaces \"LG\": -1 is not a workspace 1-9; ignored",
                "WARNING: config.json screen_workspaces \"LG\": \"2\" is not a workspace 1-9; ignored"}},
          });
}

TEST(ConfigFloatApps, RulesFromDefaultsFloatAndTile) {
    // The built-in ids in sorted order. This list is also the full result when there is no file or
    // the file is broken.
    const std::string all =
        "float_apps: com.1password.1password, com.apple.archiveutility, com.apple.calculator, com.apple.installer, "
        "com.apple.screencontinuity, com.apple.systempreferences, io.tailscale.ipn.macos, io.tailscale.ipn.macsys";
    EXPECT_THAT(config::float_apps_from_bytes(std::nullopt).lines, ElementsAre(all));
    EXPECT_THAT(config::float_apps_from_bytes(bytes("x")).lines,
                ElementsAre("WARNING: config.json is not valid JSON (expected ident at line 1 column 1); float_apps: built-in defaults", all));

    // The result is the defaults plus float_apps minus tile_apps, with ids trimmed and in lower
    // case. The calculator and both.app are in both lists, and tile_apps wins. my.none was not
    // floating, which is told once although it is listed twice. That leaves seven of the eight
    // defaults and my.tool. Entries that are empty or not strings are dropped with a warning, and
    // the rest of the list still counts.
    auto r = config::float_apps_from_bytes(
        bytes(R"({"float_apps": [" My.Tool ", "", 5, "com.apple.calculator", "both.app"],
                  "tile_apps": ["my.none", "com.apple.calculator", "both.app", "my.none", null]})"));
    EXPECT_THAT(r.lines, ElementsAre("WARNING: config.json float_apps entry \"\" is not a bundle id string; ignored",
                                     "WARNING: config.json float_apps entry 5 is not a bundle id string; ignored",
                                     "WARNING: config.json tile_apps entry null is not a bundle id string; ignored",
                                     "tile_apps: my.none was not floating anyway",
                                     "float_apps: com.1password.1password, com.apple.archiveutility, com.apple.installer, "
                                     "com.apple.screencontinuity, com.apple.systempreferences, io.tailscale.ipn.macos, "
                                     "io.tailscale.ipn.macsys, my.tool"));
    // A rule matches the whole id without regard to case. A shorter id or one with something added
    // does not match, so a helper app does not float along with its parent.
    EXPECT_EQ(r.value.rule("MY.TOOL"), "float_apps: my.tool (config.json float_apps)");
    EXPECT_EQ(r.value.rule("my.to"), std::nullopt);
    EXPECT_EQ(r.value.rule("my.tool.helper"), std::nullopt);
    EXPECT_EQ(r.value.rule(""), std::nullopt);

    // Listing an app that floats by default does not change its source: the rule still names the
    // built-in default and not config.json.
    auto kept = config::float_apps_from_bytes(bytes(R"({"float_apps": ["com.apple.calculator"]})"));
    EXPECT_EQ(kept.value.rule("com.apple.Calculator"), "float_apps: com.apple.calculator (built-in default (Calculator))");
    EXPECT_THAT(config::float_apps_from_bytes(bytes(R"({"float_apps": "a.b"})")).lines.front(),
                "WARNING: config.json float_apps \"a.b\" is not a list of bundle ids; ignored");

    // Builds a tile_apps list of all the defaults. The loop leaves a comma at the end, which is
    // overwritten with the closing bracket; with an empty table this would overwrite the opening
    // bracket and break the JSON.
    std::string every = R"({"tile_apps": [)";
    for (const auto& d : config::FLOAT_DEFAULTS) every += fmt::format("\"{}\",", d.bundle);
    every.back() = ']';
    every += '}';
    auto none = config::float_apps_from_bytes(config::Bytes(every));
    EXPECT_TRUE(none.value.rules.empty());
    // With no rule left the line is still logged, with nothing after the colon.
    EXPECT_EQ(none.lines.back(), "float_apps: ");
}

TEST(ConfigPerf, PerfFromBytes) {
    struct Row {
        const char* json;
        bool on;
        std::map<std::string, bool> groups;
        Lines lines;
    };
    const std::string known = "window_animations, dock_animations, stage_manager, macos_edge_tiling, rearrange_spaces";
    // The groups map holds just the groups that the file sets to true or false. In the fourth row
    // stage_manager is stored as false and leaves the list in the log, while the null for
    // macos_edge_tiling is warned about and stays on. Null is not treated as unset here, neither
    // for a group nor for performance itself. Groups are checked even when the mode is off, as the
    // last row shows.
    const std::vector<Row> rows = {
        {kMissing, false, {}, {"performance mode: off (default; no config.json)"}},
        {"{", false, {}, {"performance mode: off (config.json is not valid JSON)"}},
        {"[true]", false, {}, {"performance mode: off"}},
        {R"({"performance_mode": "yes"})", false, {},
         {"WARNING: config.json performance_mode \"yes\" is not true/false; performance mode off", "performance mode: off"}},
        {R"({"performance_mode": true, "performance": {"stage_manager": false, "macos_edge_tiling": null, "colours": true}})",
         true,
         {{"stage_manager", false}},
         {"WARNING: config.json performance.colours: unknown setting group (known: " + known + "); ignored",
          "WARNING: config.json performance.macos_edge_tiling is not true/false; using the default (on)",
          "performance mode: on (from config.json; groups: window_animations, dock_animations, macos_edge_tiling, rearrange_spaces)"}},
        {R"({"performance_mode": true, "performance": {"window_animations": false, "dock_animations": false,
            "stage_manager": false, "macos_edge_tiling": false, "rearrange_spaces": false}})",
         true,
         {{"window_animations", false}, {"dock_animations", false}, {"stage_manager", false}, {"macos_edge_tiling", false},
          {"rearrange_spaces", false}},
         {"performance mode: on (from config.json; groups: )"}},
        {R"({"performance_mode": true, "performance": [1]})", true, {},
         {"WARNING: config.json performance is not an object; ignored",
          "performance mode: on (from config.json; groups: " + known + ")"}},
        {R"({"performance": null})", false, {}, {"WARNING: config.json performance is not an object; ignored", "performance mode: off"}},
        {R"({"performance": {"hide_dock": true}})", false, {},
         {"WARNING: config.json performance.hide_dock: unknown setting group (known: " + known + "); ignored",
          "performance mode: off"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.json ? r.json : "<no file>");
        auto got = config::perf_from_bytes(bytes(r.json));
        EXPECT_EQ(got.value.on, r.on);
        EXPECT_EQ(got.value.groups, r.groups);
        EXPECT_EQ(got.lines, r.lines);
    }
}

TEST(ConfigBorder, Modes) {
    // The reader gets its colour check as a function. This one looks at the prefix and the length
    // alone, which is enough to refuse "blue" and keeps the colour grammar out of this test.
    auto color_ok = [](std::string_view s) { return s.starts_with("0x") && s.size() == 10; };
    const std::string skipped_tail =
        " skipped (needs a name and kind static + color 0xAARRGGBB / glow(...) / gradient(...), rainbow, off, or the "
        "legacy script)";
    auto modes = [&](const char* json) { return config::border_modes_from_bytes(bytes(json), color_ok); };

    // None of the four inputs holds the key, and they all give the same plain line. The value
    // stays empty instead of holding the defaults, and a broken file is not mentioned by this
    // reader.
    for (const char* json : {kMissing, "{", "[]", "{}"}) {
        auto r = modes(json);
        EXPECT_FALSE(r.value);
        EXPECT_THAT(r.lines, ElementsAre("border modes: the 10 defaults (Spark glow ... Rainbow, Off)"));
    }
    // Unlike a null for gaps_in or min_tile, a null here counts as a wrong value and is warned
    // about.
    EXPECT_THAT(modes(R"({"border_modes": null})").lines,
                ElementsAre("WARNING: config.json border_modes is not a list; using the defaults"));
    EXPECT_THAT(modes(R"({"border_modes": []})").lines,
                ElementsAre("WARNING: config.json border_modes has no usable mode; using the defaults"));

    // One of the reasons to skip a mode: its kind, off, is valid, so it is the 41 letters of the
    // name that are refused.
    const std::string forty_one(41, 'n');
    // The joined text is a temporary that lives until the end of this statement, so the pointer
    // from c_str stays valid for the whole call.
    auto r = modes((R"({"border_modes": [
        {"name": "  Blue  ", "kind": "static", "color": "0xff0000ff"},
        {"name": ")" + forty_one + R"(", "kind": "off"},
        {"name": "R", "kind": "Rainbow"},
        {"kind": "script"},
        {"name": "S", "kind": "script"},
        {"name": "Bad", "kind": "static", "color": "blue"},
        "x",
        {"name": "Dark", "kind": "off"}]})").c_str());
    ASSERT_TRUE(r.value);
    // Three of the eight entries survive, in file order: 0 with its name trimmed, 4 with script
    // turned into Rainbow, and 7.
    EXPECT_EQ(*r.value, (std::vector<config::BorderMode>{{"Blue", std::string("0xff0000ff")},
                                                         {"S", config::BorderMode::Rainbow{}},
                                                         {"Dark", config::BorderMode::Off{}}}));
    // Needs fmt::runtime where it is used, because fmt checks format strings at compile time and
    // this one is an ordinary string.
    const std::string script = "config.json border_modes[{}]: v9 kind \"script\" is accepted but never run; using native Rainbow";
    // The numbers count entries of the file from zero, skipped ones included. Entry 2 fails
    // because the kind is matched with its case, so "Rainbow" is not rainbow. Entry 3 gives two
    // lines: the script note comes before the check for a name, which then skips it.
    EXPECT_THAT(r.lines, ElementsAre("WARNING: config.json border_modes[1]" + skipped_tail,
                                     "WARNING: config.json border_modes[2]" + skipped_tail,
                                     fmt::format(fmt::runtime(script), 3),
                                     "WARNING: config.json border_modes[3]" + skipped_tail,
                                     fmt::format(fmt::runtime(script), 4),
                                     "WARNING: config.json border_modes[5]" + skipped_tail,
                                     "WARNING: config.json border_modes[6]" + skipped_tail,
                                     "border modes: Blue, S, Dark (from config.json)"));

    const std::vector<std::string> names = {"Blue", "S", "Dark"};
    struct Mode {
        const char* file;
        std::size_t mode;
        const char* line;  // after "WARNING: border-mode.json "
    };
    // Whatever goes wrong, the result is index 0. A missing file is the one fallback without a
    // warning. In the last row the text ends inside a string after twelve characters, hence column
    // 12.
    const Mode chosen[] = {
        {R"({"mode": "Dark"})", 2, nullptr},
        {nullptr, 0, nullptr},
        {R"({"mode": "Gone"})", 0, R"(mode "Gone" is none of the border modes)"},
        {R"({"mode": 2})", 0, R"(holds 2 where {"mode": "<name>"} belongs)"},
        {R"(["Dark"])", 0, R"(holds ["Dark"] where {"mode": "<name>"} belongs)"},
        {R"({"mode": "Da)", 0, "is not valid JSON (EOF while parsing a string at line 1 column 12)"},
    };
    for (const Mode& m : chosen) {
        const auto r = config::current_mode(bytes(m.file), names);
        EXPECT_EQ(r.value, m.mode) << m.file;
        EXPECT_EQ(r.lines, m.line ? Lines{fmt::format("WARNING: border-mode.json {}; border mode: the first (Blue)",
                                                      m.line)}
                                  : Lines{})
            << m.file;
    }
}

TEST(ConfigBorder, RadiusAndPerAppRadii) {
    const std::string def = "border_radius: not set (default: each window's own corner radius, from its style)";
    // An empty optional means that no radius is set and each window keeps its own corner, which is
    // not the same as a radius of 0.
    auto show = [](std::optional<double> d) { return d ? fmt::to_string(*d) : std::string("-"); };
    // 40 is the largest radius allowed and 40.5 is already refused. A value that is refused leaves
    // the radius unset; it is not clamped to 40.
    check(block_of(config::border_radius_from_bytes, show),
          {
              {kMissing, "-", {def}},
              {R"({"border_radius": 40})", "40", {"border_radius: 40 pt (from config.json; the same corner for every app)"}},
              {R"({"border_radius": 40.5})", "-", {"WARNING: config.json border_radius 40.5 is not a number of points (0-40); " + def}},
              {R"({"border_radius": -1})", "-", {"WARNING: config.json border_radius -1 is not a number of points (0-40); " + def}},
              {R"({"border_radius": "10"})", "-", {"WARNING: config.json border_radius \"10\" is not a number of points (0-40); " + def}},
          });

    auto apps = [](const char* json) { return config::border_radius_apps_from_bytes(bytes(json)); };
    EXPECT_TRUE(apps(kMissing).lines.empty());
    EXPECT_THAT(apps("{").lines,
                ElementsAre("WARNING: config.json is not valid JSON (EOF while parsing an object at line 1 column 1); border_radius_apps: none"));
    EXPECT_THAT(apps(R"({"border_radius_apps": [1]})").lines,
                ElementsAre("WARNING: config.json border_radius_apps [1] is not {\"<bundle id>\": number}; ignored"));
    // Ids are trimmed and put in lower case, so both keys name the same app. The 30 stays, and no
    // line tells of the 12 that was dropped.
    auto same = apps(R"({"border_radius_apps": {"com.example.app": 30, "Com.Example.App ": 12}})");
    EXPECT_EQ(same.value, (std::map<std::string, double>{{"com.example.app", 30}}));
    EXPECT_THAT(same.lines, ElementsAre("border_radius_apps: com.example.app 30 pt"));
    // The two entries fail for different reasons: the first has a good number but no id, the
    // second a good id but a number above 40. They share one wording, which therefore names both
    // conditions.
    auto bad = apps(R"({"border_radius_apps": {"": 5, "a.b": 50}})");
    EXPECT_TRUE(bad.value.empty());
    EXPECT_THAT(bad.lines,
                ElementsAre("WARNING: config.json border_radius_apps \"\": 5 is not a bundle id with a number of points (0-40); that entry is ignored",
                            "WARNING: config.json border_radius_apps \"a.b\": 50 is not a bundle id with a number of points (0-40); that entry is ignored"));
}

}  // namespace

// The reference page is the one the program's table of keys makes: a key added
// to the table and not to the page (or the other way) fails here.
TEST(ConfigReference, ThePageIsTheOneTheTableMakes) {
    // The folder comes from a macro set by the build. Links and ownership are passed explicitly
    // here, while every_block leaves them at their defaults when it reads its own file.
    const std::filesystem::path page = std::filesystem::path(VORLIX_RIRUR_DOCS) / "config.md";
    const readfile::Read file = readfile::read(page, readfile::Links::Follow, readfile::Owner::Anyone);
    ASSERT_TRUE(file.bytes) << page << ": " << file.error;
    // The comparison is byte for byte, so a changed space or a missing newline at the end fails
    // too.
    EXPECT_EQ(*file.bytes, config::reference())
        << "docs/config.md is out of date: build/plain/tiler/config-reference > docs/config.md";
    // The floor under min_tile it names is the one the tiling keeps.
    const auto row = std::find_if(config::KEYS.begin(), config::KEYS.end(),
                                  [](const config::KeyRow& r) { return r.key == "min_tile"; });
    // Asserted because the next check reads through the iterator, which must not be done at the
    // end of the table.
    ASSERT_NE(row, config::KEYS.end());
    // The same number is put into the sentence twice, so a change to WINDOW_MIN fails here until
    // the text of the table follows it.
    EXPECT_THAT(std::string(row->effect),
                ::testing::HasSubstr(fmt::format("A side below {0} acts as {0}", model::WINDOW_MIN)));
}

namespace {

// The lines every block of the start-up gives for `json`, written as the
// config.json of `folder` for the blocks that read the file themselves.
Lines every_block(const std::string& json, const std::filesystem::path& folder) {
    const std::filesystem::path cfg = folder / "config.json";
    {
        // The inner block closes the stream, so the text is on disk before the readers that open
        // the file themselves get to it. Truncating drops the text of the previous call, as the
        // callers use one folder for many keys.
        std::ofstream out(cfg, std::ios::trunc);
        out << json;
    }
    const config::Bytes b = json;
    Lines lines;
    // Generic because the results have different value types; all it needs from them is the list
    // of lines.
    auto add = [&](const auto& r) { lines.insert(lines.end(), r.lines.begin(), r.lines.end()); };
    // A reader for a new key has to be added to this list. Without it, the test that goes through
    // the key table finds no warning for that key and fails.
    add(config::gaps_from_bytes(b));
    add(config::bool_keys_from_bytes(b));
    add(config::workspace_toast_from_bytes(b));
    add(config::force_split_from_bytes(b));
    add(config::outline_cue_from_bytes(b));
    add(config::on_focus_parked_from_bytes(b));
    add(config::drag_float_modifier_from_bytes(b));
    add(config::min_tile_from_bytes(b));
    add(config::screen_workspaces_from_bytes(b));
    add(config::restore_layout_from_bytes(b));
    add(config::hide_dock_from_bytes(b));
    add(config::layout_from_file(readfile::read(cfg), cfg));
    add(config::direction_keys_from_bytes(b));
    add(config::park_wait_from_bytes(b));
    add(config::float_apps_from_bytes(b));
    add(config::perf_from_bytes(b));
    // Accepts any colour, so the mode list is judged on its shape alone and a colour in the README
    // example cannot cause a warning here.
    add(config::border_modes_from_bytes(b, [](std::string_view) { return true; }));
    add(config::border_radius_from_bytes(b));
    add(config::border_radius_apps_from_bytes(b));
    // These read the file from its path and return a pair with a single line in second, so they do
    // not go through add.
    lines.push_back(config::ms_load(cfg, "display_settle_ms", 2000).second);
    lines.push_back(config::ms_load(cfg, "step_run_timeout_ms", 3000).second);
    lines.push_back(config::ms_load(cfg, "wake_grace_ms", 3000).second);
    return lines;
}

}  // namespace

// Each key of the table is one that a block of the start-up reads: a value it
// cannot take gives a warning that names the key.
TEST(ConfigReference, EveryKeyOfTheTableIsRead) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "config-reference-test";
    std::filesystem::create_directories(folder);
    for (const config::KeyRow& k : config::KEYS) {
        SCOPED_TRACE(std::string(k.key));
        // Doubled braces are how fmt writes a plain brace, so the key gaps_in gives {"gaps_in":
        // "?"}. The question mark suits no key: it is the wrong type for numbers, switches, lists
        // and objects, and an unknown word where a word is expected.
        const Lines lines = every_block(fmt::format(R"({{"{}": "?"}})", k.key), folder);
        // The line must both be a warning and contain the key. A default line that names the key
        // is not enough, since it would also appear if the value had been ignored.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with("WARNING") && l.find(k.key) != std::string::npos;
        })) << testing::PrintToString(lines);
    }
    std::filesystem::remove_all(folder);
}

// The README's example is a file every block takes without a warning.
TEST(ConfigReference, TheReadmeExampleIsTakenWhole) {
    const readfile::Read readme = readfile::read(std::filesystem::path(VORLIX_RIRUR_DOCS) / ".." / "README.md",
                                                 readfile::Links::Follow, readfile::Owner::Anyone);
    ASSERT_TRUE(readme.bytes);
    const std::string& text = *readme.bytes;
    // Finds the first fenced block marked json. The 8 used below is the length of this marker:
    // three backticks, four letters and the newline.
    const std::size_t from = text.find("```json\n");
    ASSERT_NE(from, std::string::npos);
    // The search starts behind the opening marker, or it would find the same three backticks
    // again.
    const std::size_t to = text.find("```", from + 8);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "config-readme-test";
    std::filesystem::create_directories(folder);
    // With the marker at 100 and the closing fence at 150, the example starts at 108 and is 150 -
    // 100 - 8 = 42 characters long.
    const Lines lines = every_block(text.substr(from + 8, to - from - 8), folder);
    std::filesystem::remove_all(folder);
    // Holds the example to the strictest reading: it fails on a warning from any of the readers,
    // and prints the line.
    for (const std::string& l : lines) EXPECT_EQ(l.find("WARNING"), std::string::npos) << l;
    EXPECT_EQ(config::parse_placement("master"), config::Placement::Master);
    // Shows that the example was really read. A text that holds no settings would also pass the
    // loop above, but it could not give this line, which needs workspace_toast set to false in the
    // file.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "workspace_toast: false (from config.json; no workspace toast)"),
              lines.end());
}
