#pragma once
// The corner radius of the focus ring: chosen per window from the settings,
// the macOS version, the SDK its application was built with and its toolbar,
// so that the ring follows the window's own corners.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace radius {

enum class Toolbar : std::uint8_t { Yes, No, Unknown };

struct Style {
    std::optional<double> toolbar_h;  // points
    std::optional<std::uint32_t> sdk;  // major version of the application's SDK
    Toolbar toolbar = Toolbar::Unknown;

    friend bool operator==(const Style&, const Style&) = default;
};

enum class Source : std::uint8_t { Apps, Global, Mac15, PreSdk26, Toolbar, Plain, UnknownMac };

// "border_radius_apps", "border_radius", "macOS 15", "pre-26 SDK", "toolbar",
// "plain window", "unknown macOS".
std::string_view text(Source s);

// The user's overrides from config.json.
struct Settings {
    std::optional<double> all;                // border_radius
    std::map<std::string, double> apps;       // border_radius_apps, keys trimmed and lower-cased
};

struct Resolved {
    std::string app;  // the application key as given, may be empty
    Toolbar toolbar = Toolbar::Unknown;
    std::optional<std::uint32_t> sdk;
    std::uint32_t os = 0;  // macOS major, 0: unknown
    double radius = 16;    // points, 0 to 40
    Source source = Source::UnknownMac;

    // "radius: com.apple.Safari style toolbar=yes sdk=26 os=26 -> 26 pt (toolbar)".
    std::string line() const;

    friend bool operator==(const Resolved&, const Resolved&) = default;
};

// First matching rule: the application's override, the global one, then the
// macOS version (15: 10 pt; 26: by SDK and toolbar; others 16 pt).
Resolved resolve(std::string_view app, const Style& style, std::uint32_t os, const Settings& settings);

// What resolving logs: the radius line, and the toolbar height when known.
std::vector<std::string> log_lines(const Resolved& r, const Style& style);

// The major number of a product version such as " 26.0.1"; 0 when unreadable.
std::uint32_t os_major(std::optional<std::string_view> product);
// Whether the radii of this macOS version are known from a window's style.
bool known_os(std::uint32_t major);

// The start-up line naming the version and whether its radii are known.
std::string version_line(std::optional<std::string_view> product, std::optional<std::string_view> build,
                         std::uint32_t major);

// Whether this run logs one plain radius line per window: on unless the build
// stored in radius-os.json is this build (an unreadable build never matches).
bool lines_on(const std::optional<std::string>& stored_build, std::string_view build);

std::string first_run_line(std::optional<std::string_view> build);

// The build radius-os.json names; none when the file was not read, is not a
// JSON object, or its "build" is not text.
std::optional<std::string> stored_build(std::optional<std::string_view> file);
// radius-os.json's text: {"build":"…","macos":"…"} on one line.
std::string os_file_text(std::string_view build, std::string_view macos);

// One architecture's slice of a universal executable: CPU type and the byte
// offset where the slice starts.
using FatSlice = std::pair<std::uint32_t, std::uint64_t>;
inline constexpr std::uint32_t CPU_ARM64 = 0x0100000C;

// The slice table of a universal file from its first bytes, in table order;
// none for a thin or foreign file, or a table the bytes cut short.
std::optional<std::vector<FatSlice>> fat_slices(std::string_view bytes);
// The SDK major of a 64-bit Mach-O image from its load commands; none when
// the image is not one or has no build version within the bytes.
std::optional<std::uint16_t> sdk_major(std::string_view image);

inline constexpr std::string_view UNKNOWN_OS_TOAST = "Border corners: unknown macOS version, using 16 pt";
inline constexpr std::string_view WRITE_FAILED =
    "WARNING: could not write radius-os.json; the radius lines are logged again next run";

}  // namespace radius
