#pragma once
// Settings read from config.json, which the user writes and the program only reads.
// Every block is a function from the file as one start read and parsed it (no bytes
// when it could not be read) to its value and the lines the start-up logs for it, in
// order; none of them logs or touches anything itself.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/readfile.hpp"
#include "core/json.hpp"
#include "core/model/model.hpp"
#include "core/perfmode.hpp"

namespace config {

using PerfConfig = perfmode::PerfConfig;

// config.json's bytes; none when the file could not be read.
using Bytes = std::optional<std::string_view>;

// A setting's value and the lines to log for it, in order.
template <class T>
struct Read {
    T value{};
    std::vector<std::string> lines;
};

// The file read whole, telling a missing file from other failures.
using File = readfile::Read;


// config.json in the settings folder (folders::settings); empty without one,
// and an empty path reads as no file.
std::filesystem::path config_path();

// ---- the keys ----

// One config.json key as the reference page, docs/config.md, shows it.
struct KeyRow {
    std::string_view key;
    std::string_view type;
    std::string_view fallback;  // the value without the key
    std::string_view range;
    std::string_view effect;
};

// Every key the program reads, in the order the page lists them.
inline constexpr std::array<KeyRow, 27> KEYS = {{
    {"layout", "string", "\"dwindle\"",
     "\"dwindle\" (or \"balanced\", \"dwindle_right\"), \"dwindle_left\", \"spiral\", \"focused\", \"master\" (a dash may "
     "stand for the underscore; letter case and spaces around it ignored)",
     "the layout of every workspace that has none of its own"},
    {"direction_keys", "string", "\"arrows\"", "\"arrows\" (or \"arrow\"), \"hjkl\" (letter case ignored)",
     "which keys move the focus and the windows: with \"arrows\", ctrl-alt-arrows focus and alt-shift-arrows (or "
     "ctrl-alt-shift-arrows) move; with \"hjkl\", alt-h / j / k / l focus and alt-shift-h / j / k / l move. The other "
     "set passes to the applications"},
    {"gaps_in", "number", "4", "0 to 64 (points)",
     "half the gap between two tiles: 4 leaves 8 pt between them (the log's \"8 pt between tiles\"); the focus "
     "border is a ring of up to 3 pt in that half"},
    {"gaps_out", "number", "8", "0 to 64 (points)",
     "the gap between the tiles and the edges of a display's usable area (below the menu bar, beside the Dock)"},
    {"workspace_toast", "bool", "true", "true, false",
     "a \"Workspace N\" toast on a display each time it shows another workspace"},
    {"flow_toast", "bool", "true", "true, false", ""},
    {"alt_r_return", "bool", "true", "true, false", ""},
    {"alt_r_skip_unfit", "bool", "true", "true, false", ""},
    {"force_split", "integer", "0", "0, 2",
     "0: a new window takes the pointer's half of the focused tile; 2: always the right or bottom half"},
    {"outline_cue", "bool", "true", "true, false",
     "a key that changes the layout shows a thin outline at the destination for up to 400 ms"},
    {"on_focus_parked", "string", "\"follow\"", "\"follow\", \"bring_here\" (or \"bring-here\")",
     "when macOS focuses a window of a hidden workspace: follow shows its workspace, bring_here moves the window "
     "to the current one"},
    {"drag_float_modifier", "string", "\"alt\"",
     "\"alt\" (\"opt\", \"option\"), \"cmd\" (\"command\"), \"ctrl\" (\"control\"), \"shift\", \"none\" (\"off\")",
     "the modifier that, held while a window is dragged, floats it where it is dropped; none: no modifier does"},
    {"float_apps", "list of strings", "[] (the built-in rules below stand)", "bundle ids",
     "applications whose windows float at their own frame instead of being tiled, besides the built-in ones"},
    {"tile_apps", "list of strings", "[]", "bundle ids", "applications taken out of the built-in float rules"},
    {"min_tile", "object {\"w\": number, \"h\": number}", "200 for each side", "each side 0 to 10000 (points)",
     "the smallest tile a window is given when a workspace's windows are fitted; a window that does not fit flows "
     "to the overflow row or another workspace. A side below 50 acts as 50: a window smaller than that is not "
     "counted as a window, so no tile is made smaller. A tiling area smaller on a side than this minimum caps it, "
     "but not below 50: where the area is under 50 pt on a side (a very small display, or large `gaps_out`), no "
     "window is tiled there and its windows go where windows that do not fit go"},
    {"screen_workspaces", "object {display name: list of workspaces}",
     "{}: no workspace is bound (each display shows its own)",
     "names not empty; workspaces 1 to 9, as a list or a bare number",
     "the workspaces shown only on the display whose name holds the entry's name: see below"},
    {"restore_layout_on_start", "bool", "true", "true, false",
     "whether the layout saved at the last quit (state.json) is taken up again at start"},
    {"display_settle_ms", "integer", "2000", "100 to 60000 (milliseconds)",
     "quiet time after the last display change before the windows are put on the new displays"},
    {"step_run_timeout_ms", "integer", "3000", "100 to 60000 (milliseconds)",
     "time after a key until a run of keys (such as alt held over several workspace keys) ends by itself"},
    {"wake_grace_ms", "integer", "3000", "100 to 60000 (milliseconds)",
     "grace after a wake from sleep or an unlock before the windows are checked again"},
    {"park_wait_for_focus", "bool", "false", "true, false",
     "true: when a key hides one application's windows and focuses another's, the hiding waits up to 200 ms for "
     "the focus"},
    {"border_modes", "list of objects {\"name\", \"kind\", \"color\"}", "the 10 built-in modes (below)",
     "\"name\" of 1 to 40 characters; \"kind\": \"static\" with a \"color\", \"rainbow\" or \"off\": see below",
     "the looks of the focus border that alt-b steps through, in list order"},
    {"border_radius", "number", "not set (each window's own corners)", "0 to 40 (points)",
     "one corner radius of the focus border for every application"},
    {"border_radius_apps", "object {bundle id: number}", "{}", "0 to 40 (points) each",
     "the focus border's corner radius for one application; before border_radius"},
    {"performance_mode", "bool", "false", "true, false",
     "switches macOS animations and window features off while the program runs, and back when it quits"},
    {"performance", "object {group: bool}", "every group on", "the groups listed below",
     "which groups performance_mode switches off"},
    {"hide_dock", "bool", "false", "true, false",
     "true: the Dock hides while the program runs and comes back when it quits"},
}};

// A config.json key's name, checked when the program is built: a key that the
// program reads has its row in KEYS, and so its entry in docs/config.md.
struct Key {
    std::string_view name;
    // NOLINTNEXTLINE(google-explicit-constructor): a literal is the key
    consteval Key(const char* n) : name(n) {
        bool listed = false;
        for (const KeyRow& r : KEYS) listed = listed || r.key == name;
        if (!listed) throw "a config.json key without its row in config::KEYS";
    }
};

// The reference page, docs/config.md, made from KEYS and the tables the
// blocks read (the boolean keys, the float rules, the performance groups).
std::string reference();

// A settings file as one start reads it: read once and parsed once, however
// many settings are read from it. Copies share the one parse.
class Doc {
public:
    Doc() = default;  // no file
    Doc(std::nullopt_t) {}
    Doc(Bytes bytes);
    Doc(std::string_view bytes) : Doc(Bytes(bytes)) {}
    Doc(const char* bytes) : Doc(Bytes(std::string_view(bytes))) {}
    Doc(const std::string& bytes) : Doc(Bytes(std::string_view(bytes))) {}
    Doc(File file, std::filesystem::path path);
    static Doc read(const std::filesystem::path& path);

    bool present() const;  // there are bytes
    bool invalid() const;  // they are not JSON
    const json::Value* root() const;
    const std::string* error() const;  // the parser's message
    // How the read went, and where; a missing file for bytes handed over.
    const File& file() const;
    const std::filesystem::path& path() const;
    // The member's value; none for a top level that is no object, an absent key or null.
    // A repeated key counts as its last member, as the library's maps keep it.
    const json::Value* get(Key key) const { return member(key.name); }
    // The same for a file of another format than config.json.
    const json::Value* member(std::string_view key) const;
    // "WARNING: config.json is not valid JSON ({}); {tail}"
    std::string invalid_line(std::string_view tail) const;
    // Why there are no bytes, for a default's remark: "no config.json", or
    // "config.json refused: larger than 1 MiB" where one stands that is not read.
    std::string absent() const;

private:
    struct State;
    std::shared_ptr<const State> s_;
};

// ---- text rules shared by the blocks ----

// Leading and trailing Unicode white space removed.
std::string_view trim(std::string_view s);
std::string ascii_lower(std::string_view s);

// ---- the general keys ----

using Placement = model::Placement;
// The layout of a name: trimmed (Unicode), ASCII lower-cased, aliases taken.
std::optional<Placement> parse_placement(std::string_view text);

enum class DirectionKeys : std::uint8_t { Arrows, Hjkl };
std::string_view name(DirectionKeys k);

struct Gaps {
    double in = 4;
    double out = 8;
};
Read<Gaps> gaps_from_bytes(const Doc& doc);
// The focus-border ring that gaps_in leaves room for, with its lines.
Read<double> ring_width(const Gaps& gaps);

struct BoolKey {
    Key key;
    std::string_view on_text;
    std::string_view off_text;
};
// flow_toast, alt_r_return, alt_r_skip_unfit, in the order they are read.
extern const std::array<BoolKey, 3> BOOL_KEYS;
Read<std::array<bool, 3>> bool_keys_from_bytes(const Doc& doc);

Read<bool> workspace_toast_from_bytes(const Doc& doc);
Read<std::uint8_t> force_split_from_bytes(const Doc& doc);
Read<bool> outline_cue_from_bytes(const Doc& doc);
// 0 follow, 1 bring_here.
Read<std::uint8_t> on_focus_parked_from_bytes(const Doc& doc);

// The event-flag mask of the modifier that floats a drag; none: no modifier does.
inline constexpr std::uint64_t MASK_ALT = 0x80000;
inline constexpr std::uint64_t MASK_CMD = 0x100000;
inline constexpr std::uint64_t MASK_CTRL = 0x40000;
inline constexpr std::uint64_t MASK_SHIFT = 0x20000;
Read<std::optional<std::uint64_t>> drag_float_modifier_from_bytes(const Doc& doc);

struct MinTile {
    std::optional<double> w;
    std::optional<double> h;
    friend bool operator==(const MinTile&, const MinTile&) = default;
};
// At most one warning line; the model's own line follows it in the log.
Read<MinTile> min_tile_from_bytes(const Doc& doc);

using ScreenWorkspaces = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
Read<ScreenWorkspaces> screen_workspaces_from_bytes(const Doc& doc);

Read<bool> restore_layout_from_bytes(const Doc& doc);
Read<bool> hide_dock_from_bytes(const Doc& doc);

// The two settings the application reads before the engine starts. The
// layout's line also tells a file that cannot be read, a link to nothing
// and a top level that is no object.
// The starting layout, and whether config.json chose it.
struct StartLayout {
    Placement placement = Placement::Dwindle;
    bool from_file = false;
    friend bool operator==(const StartLayout&, const StartLayout&) = default;
};
Read<StartLayout> layout_from_file(const Doc& doc);
Read<StartLayout> layout_from_file(const File& file, const std::filesystem::path& path);
Read<DirectionKeys> direction_keys_from_bytes(const Doc& doc);

// ---- the engine's timing keys ----

// A whole number of milliseconds from 100 to 60000 under `key`; the value and
// the line to log.
std::pair<std::uint64_t, std::string> ms_load(const Doc& doc, Key key, std::uint64_t fallback);
// The same from the file at `path`, read for this call.
std::pair<std::uint64_t, std::string> ms_load(const std::filesystem::path& path, Key key, std::uint64_t fallback);
Read<bool> park_wait_from_bytes(const Doc& doc);

// ---- float and tile rules ----

struct FloatDefault {
    std::string_view bundle;
    std::string_view name;
};
extern const std::array<FloatDefault, 8> FLOAT_DEFAULTS;

// Lower-cased bundle id -> the reason its windows float.
struct FloatApps {
    std::map<std::string, std::string> rules;

    static FloatApps defaults();
    // "float_apps: {id} ({reason})" when the application has a rule.
    std::optional<std::string> rule(std::string_view app_key) const;
};

// The ids listed under `key`, trimmed and lower-cased, with a warning per entry refused.
std::vector<std::string> id_list(const json::Value& doc, Key key, std::vector<std::string>& warnings);
Read<FloatApps> float_apps_from_bytes(const Doc& doc);

// ---- performance mode ----

// The five groups the "performance" object may switch, in table order.
extern const std::array<std::string_view, 5> PERF_GROUPS;
Read<PerfConfig> perf_from_bytes(const Doc& doc);

// ---- the focus border's settings ----

struct BorderMode {
    struct Rainbow {
        friend bool operator==(Rainbow, Rainbow) = default;
    };
    struct Off {
        friend bool operator==(Off, Off) = default;
    };
    std::string name;
    std::variant<std::string, Rainbow, Off> look;  // a colour spec as written
    friend bool operator==(const BorderMode&, const BorderMode&) = default;
};
// Whether a colour spec is one the border can draw.
using ColorCheck = std::function<bool(std::string_view)>;
// The modes in config.json, or none when the built-in ones stand; every message in order.
Read<std::optional<std::vector<BorderMode>>> border_modes_from_bytes(const Doc& doc, const ColorCheck& color_ok);
// The index of the mode border-mode.json names; 0, with a WARNING, when it
// cannot be read, is no {"mode": name} or names none of them; 0 without a
// line when there is no file.
Read<std::size_t> current_mode(const Doc& border_mode_json, const std::vector<std::string>& names);
Read<std::optional<double>> border_radius_from_bytes(const Doc& doc);
Read<std::map<std::string, double>> border_radius_apps_from_bytes(const Doc& doc);

}  // namespace config
