#pragma once
// Learned window sizes (min-sizes.json): the records of the "apps" and "fixed"
// values and the readers that take every shape earlier versions wrote.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace minsize {

// The minimum size learned on one display.
struct ScreenMin {
    double w = 0;
    double h = 0;
    std::string date;  // the UTC day it was learned; empty when the file has none

    friend bool operator==(const ScreenMin&, const ScreenMin&) = default;
};

// One application's learned minimums: one size for every display (old files), or one
// per display key.
struct AppMin {
    struct Legacy {
        double w = 0;
        double h = 0;
        friend bool operator==(const Legacy&, const Legacy&) = default;
    };
    using Screens = std::map<std::string, ScreenMin>;

    std::variant<Legacy, Screens> v;

    friend bool operator==(const AppMin&, const AppMin&) = default;
};

// A fixed-size record of an old file version, only read and then migrated.
struct FixedRec {
    struct Axes {
        double w = 0;
        double h = 0;
        bool width = false;
        bool height = false;
        friend bool operator==(const Axes&, const Axes&) = default;
    };
    struct Legacy {
        double w = 0;
        double h = 0;
        friend bool operator==(const Legacy&, const Legacy&) = default;
    };

    std::variant<Axes, Legacy> v;

    friend bool operator==(const FixedRec&, const FixedRec&) = default;
};

using Apps = std::map<std::string, AppMin>;
using Fixed = std::map<std::string, std::vector<FixedRec>>;

// The value of "apps": bundle id -> AppMin, each tried as Legacy [w, h], then as a map of
// display key -> ScreenMin (an object with "w", "h" and an optional "date", or an array
// [w, h] or [w, h, date]). Throws json::Error; a value of neither shape fails with
// "data did not match any variant of untagged enum AppMin".
Apps read_apps(const json::Value& v);

// The value of "fixed": bundle id -> list of FixedRec, each tried as Axes (an object with
// "w", "h", "width", "height"), then as Legacy [w, h]. Throws json::Error.
Fixed read_fixed(const json::Value& v);

// A learned maximum, or the largest size seen: width and height, none where unknown.
using Axes = std::pair<std::optional<double>, std::optional<double>>;

// The learned sizes of every application: minimums per display, maximums, the largest
// sizes seen, and the fixed-size records of old files until they are migrated.
struct MinSizes {
    Apps apps;
    std::map<std::string, Axes> max;
    std::map<std::string, Axes> disproved;
    Fixed fixed;

    // The per-display map of `bundle`, made or converted from one size for every display.
    AppMin::Screens& per_screen_mut(const std::string& bundle);
    // The minimum learned on `key`, else the smallest learned on any display per axis.
    std::pair<double, double> get(const std::string& bundle, const std::string& key) const;
    // False, and nothing learned, for a side that is not finite or above MAX_LEARNED.
    bool learn(const std::string& bundle, const std::string& key, const std::string& date, double w, double h);
    // +infinity where no maximum is learned.
    std::pair<double, double> get_max(const std::string& bundle) const;
    bool learn_max(const std::string& bundle, double w, double h, bool width, bool height);

    friend bool operator==(const MinSizes&, const MinSizes&) = default;
};

// The key sizes are learned under when the display is not known.
inline constexpr std::string_view UNKNOWN_SCREEN = "screen unknown";

// "{name} {w}x{h}", the sides rounded half away from zero.
std::string screen_key(std::string_view name, double w, double h);

// The file's text: "apps", "max", "disproved", whole numbers with ".0", no "fixed";
// pretty, or on one line in the compact style.
std::string min_sizes_text(const MinSizes& store, json::Writer::Style style = json::Writer::Style::Pretty);
// The text to write when the file may hold at most `cap` bytes: pretty while
// that fits, else compact (which `fit_within` has made fit).
std::string min_sizes_text_within(const MinSizes& store, std::size_t cap);
// Drops the minimums learned longest ago (those without a date first) until
// the compact text fits in `cap` bytes, and the largest sizes seen and the
// maximums after them should it still not; answers how many were dropped.
std::size_t fit_within(MinSizes& store, std::size_t cap);

// The largest learned minimum a window can sanely have, per side.
inline constexpr double MAX_LEARNED = 10'000;
// Takes out the learned minimums no window can have (negative, not finite or
// above MAX_LEARNED), so that they are never applied; each named as
// "{bundle} on {display key} {w}x{h}".
std::vector<std::string> drop_implausible(MinSizes& store);
// The file's bytes, any older shape included. Throws json::Error.
MinSizes parse_min_sizes(std::string_view bytes);
// Every size for every display kept per display, and the old fixed-size records
// learned again; answers how many records were migrated.
std::size_t migrate(MinSizes& store);

}  // namespace minsize
