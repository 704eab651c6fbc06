#pragma once
// Learned window sizes (min-sizes.json): the records of the "apps" and "fixed"
// values and the readers that take every shape earlier versions wrote.

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "json.hpp"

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

}  // namespace minsize
