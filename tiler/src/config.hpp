#pragma once
// Settings read from config.json, which the user writes and the program only reads.
// Every block is a function from the file's bytes (none when the file could not be
// read) to its value and the lines the start-up logs for it, in order; none of them
// logs or touches anything itself.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json.hpp"
#include "model/model.hpp"
#include "readfile.hpp"

namespace config {

// The performance settings: the switch performance_mode and the group switches of
// "performance". A group the map does not name counts as on.
struct PerfConfig {
    std::map<std::string, bool> groups;
    bool on = false;
};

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

// HOME joined with the settings folder; a HOME that is unset or not UTF-8 gives the
// relative folder.
std::filesystem::path settings_folder();
std::filesystem::path config_path();

// ---- text rules shared by the blocks ----

// Leading and trailing Unicode white space removed.
std::string_view trim(std::string_view s);
std::string ascii_lower(std::string_view s);
bool valid_utf8(std::string_view s);
// The value as compact JSON text: a string keeps its quotes, 2.0 stays 2.0.
std::string compact(const json::Value& v);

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
Read<Gaps> gaps_from_bytes(Bytes bytes);
// The focus-border ring that gaps_in leaves room for, with its lines.
Read<double> ring_width(const Gaps& gaps);

struct BoolKey {
    std::string_view key;
    std::string_view on_text;
    std::string_view off_text;
};
// flow_toast, alt_r_return, alt_r_skip_unfit, in the order they are read.
extern const std::array<BoolKey, 3> BOOL_KEYS;
Read<std::array<bool, 3>> bool_keys_from_bytes(Bytes bytes);

Read<bool> workspace_toast_from_bytes(Bytes bytes);
Read<std::uint8_t> force_split_from_bytes(Bytes bytes);
Read<bool> outline_cue_from_bytes(Bytes bytes);
// 0 follow, 1 bring_here.
Read<std::uint8_t> on_focus_parked_from_bytes(Bytes bytes);

// The event-flag mask of the modifier that floats a drag; none: no modifier does.
inline constexpr std::uint64_t MASK_ALT = 0x80000;
inline constexpr std::uint64_t MASK_CMD = 0x100000;
inline constexpr std::uint64_t MASK_CTRL = 0x40000;
inline constexpr std::uint64_t MASK_SHIFT = 0x20000;
Read<std::optional<std::uint64_t>> drag_float_modifier_from_bytes(Bytes bytes);

struct MinTile {
    std::optional<double> w;
    std::optional<double> h;
    friend bool operator==(const MinTile&, const MinTile&) = default;
};
// At most one warning line; the model's own line follows it in the log.
Read<MinTile> min_tile_from_bytes(Bytes bytes);

using ScreenWorkspaces = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
Read<ScreenWorkspaces> screen_workspaces_from_bytes(Bytes bytes);

Read<bool> restore_layout_from_bytes(Bytes bytes);
Read<bool> hide_dock_from_bytes(Bytes bytes);

// The two settings the application reads before the engine starts.
Read<Placement> layout_from_file(const File& file, const std::filesystem::path& path);
Read<DirectionKeys> direction_keys_from_bytes(Bytes bytes);

// ---- the engine's timing keys ----

// A whole number of milliseconds from 100 to 60000 under `key`, read from the
// file at `path` on every call; the value and the line to log.
std::pair<std::uint64_t, std::string> ms_load(const std::filesystem::path& path, std::string_view key,
                                              std::uint64_t fallback);
Read<bool> park_wait_from_bytes(Bytes bytes);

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
std::vector<std::string> id_list(const json::Value& doc, std::string_view key, std::vector<std::string>& warnings);
Read<FloatApps> float_apps_from_bytes(Bytes bytes);

// ---- performance mode ----

// The five groups the "performance" object may switch, in table order.
extern const std::array<std::string_view, 5> PERF_GROUPS;
Read<PerfConfig> perf_from_bytes(Bytes bytes);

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
Read<std::optional<std::vector<BorderMode>>> border_modes_from_bytes(Bytes bytes, const ColorCheck& color_ok);
// The index of the mode border-mode.json names; 0 when it names none of them.
std::size_t current_mode(Bytes border_mode_json, const std::vector<std::string>& names);
Read<std::optional<double>> border_radius_from_bytes(Bytes bytes);
Read<std::map<std::string, double>> border_radius_apps_from_bytes(Bytes bytes);

}  // namespace config
