/*
 * Chooses the corner radius for a window and words the log lines that explain the choice. resolve
 * is the centre: it takes a style and a system version gathered beforehand and records the rule it
 * applied as a Source, which Resolved::line then names. os_major supplies the version, fat_slices
 * and sdk_major read an executable's bytes for the SDK, and stored_build, lines_on and
 * os_file_text deal with the remembered system build. Input arrives as text or bytes, and what
 * cannot be read becomes none or 0.
 */
#include "core/radius.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"

namespace radius {

namespace {

// Unlike std::isspace this does not depend on the locale and accepts a negative char.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into `s`, so the text behind it has to outlive the result. Text made of
// blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view toolbar_text(Toolbar t) {
    // There is no default case, so a compiler can warn about an enumerator that is not handled;
    // the return below still covers a value outside the enum.
    switch (t) {
        case Toolbar::Yes:
            return "yes";
        case Toolbar::No:
            return "no";
        case Toolbar::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace

std::string_view text(Source s) {
    switch (s) {
        case Source::Apps:
            return "border_radius_apps";
        case Source::Global:
            return "border_radius";
        case Source::Mac15:
            return "macOS 15";
        case Source::PreSdk26:
            return "pre-26 SDK";
        case Source::Toolbar:
            return "toolbar";
        case Source::Plain:
            return "plain window";
        case Source::UnknownMac:
            break;
    }
    return "unknown macOS";
}

std::string Resolved::line() const {
    return fmt::format("radius: {} style toolbar={} sdk={} os={} -> {} pt ({})", app.empty() ? "(bundle id unknown)" : app,
                       toolbar_text(toolbar), sdk ? std::to_string(*sdk) : "unknown",
                       os ? std::to_string(os) : "unknown", text::display(radius), text(source));
}

Resolved resolve(std::string_view app, const Style& style, std::uint32_t os, const Settings& settings) {
    // The keys in settings.apps are trimmed and lower-case, so the lookup key has to be too: "
    // com.apple.Safari" is looked up as "com.apple.safari". `r.app` keeps the text as given.
    std::string key(trim(app));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    Resolved r{std::string(app), style.toolbar, style.sdk, os, 16, Source::UnknownMac};
    // An override applies on an unknown system version as well. The source stays when the radius
    // is clamped at the end: an override of 60 comes out as 40 with Source::Apps.
    if (auto it = settings.apps.find(key); it != settings.apps.end()) {
        r.radius = it->second;
        r.source = Source::Apps;
    } else if (settings.all) {
        r.radius = *settings.all;
        r.source = Source::Global;
    } else if (os == 15) {
        r.radius = 10;
        r.source = Source::Mac15;
    } else if (os != 26) {
        r.radius = 16;
        r.source = Source::UnknownMac;
    } else if (style.sdk && *style.sdk >= 26) {
        // Toolbar::Unknown counts as no toolbar here and gives 16.
        const bool bar = style.toolbar == Toolbar::Yes;
        r.radius = bar ? 26 : 16;
        r.source = bar ? Source::Toolbar : Source::Plain;
    } else {
        // Reached for an SDK below 26 and also for a style without an SDK, which is then labelled
        // as pre-26 too.
        r.radius = 12;
        r.source = Source::PreSdk26;
    }
    // A radius that is not a number draws square corners rather than none.
    r.radius = std::fmin(std::fmax(r.radius, 0.0), 40.0);
    return r;
}

std::vector<std::string> log_lines(const Resolved& r, const Style& style) {
    std::vector<std::string> out{"debug " + r.line()};
    // The height is taken from `style` because Resolved does not carry it; resolve leaves it out
    // of the choice.
    if (style.toolbar_h)
        out.push_back(fmt::format(
            "debug radius: {} toolbar height {} pt (recorded to calibrate compact toolbars later; not used)", r.app,
            text::fixed(*style.toolbar_h, 0)));
    return out;
}

std::uint32_t os_major(std::optional<std::string_view> product) {
    if (!product) return 0;
    std::string_view s = trim(*product);
    // Without a dot, find returns npos and substr keeps the whole text, so "26" and "26.0.1" both
    // give 26.
    s = s.substr(0, s.find('.'));
    // std::from_chars takes no plus sign, so one is dropped first; "++26" still fails.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end check refuses leftovers such as "26beta", and `ec` covers text without digits and
    // numbers beyond 32 bits.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
    return v;
}

// These have to be the versions resolve has rules for; otherwise the start-up line contradicts the
// radii in use.
bool known_os(std::uint32_t major) { return major == 15 || major == 26; }

std::string version_line(std::optional<std::string_view> product, std::optional<std::string_view> build,
                         std::uint32_t major) {
    return fmt::format("macOS {} (build {}): window corner radii {}",
                       product ? *product : "version unreadable (sysctl kern.osproductversion)",
                       build ? *build : "unreadable",
                       known_os(major) ? "from each window's style (B-014)"
                                       : "unknown for this version; using the 16 pt default");
}

bool lines_on(const std::optional<std::string>& stored_build, std::string_view build) {
    // An empty stored build counts as none, so lines are on even when `build` is empty too.
    return !stored_build || stored_build->empty() || *stored_build != build;
}

std::string first_run_line(std::optional<std::string_view> build) {
    return fmt::format(
        "radius: first run on macOS build {} (radius-os.json): logging one radius line per window focused this "
        "session",
        build ? *build : "unknown");
}

std::optional<std::string> stored_build(std::optional<std::string_view> file) {
    if (!file) return std::nullopt;
    std::optional<std::string> build;
    try {
        const json::Value v = json::parse(*file);
        if (!v.is_object()) return std::nullopt;
        for (const json::Member& m : v.members())
            if (m.key == "build") {
                // With a repeated "build" the last one decides: the reset makes a later value that
                // is not text clear an earlier one that was.
                build.reset();
                if (m.value.kind() == json::Value::Kind::String) build.emplace(m.value.str());
            }
    } catch (const json::Error&) {
        return std::nullopt;
    }
    return build;
}

std::string os_file_text(std::string_view build, std::string_view macos) {
    json::Writer b;
    // The values pass through a Writer to become quoted JSON strings; the doubled braces in the
    // format print as single ones.
    b.string(build);
    json::Writer m;
    m.string(macos);
    return fmt::format("{{\"build\":{},\"macos\":{}}}", b.text(), m.text());
}

namespace {

// Big-endian: bytes 01 02 read as 0x0102. The caller has checked the range. Without the cast to an
// unsigned byte, a negative char would set all the higher bits.
std::uint64_t be(std::string_view b, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    // Counts 3, 2, 1, 0, so the last byte ends up highest.
    for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

}  // namespace

std::optional<std::vector<FatSlice>> fat_slices(std::string_view bytes) {
    if (bytes.size() < 4) return std::nullopt;
    const std::uint64_t magic = be(bytes, 0, 4);
    if (magic != 0xCAFEBABE && magic != 0xCAFEBABF) return std::nullopt;
    const bool wide = magic == 0xCAFEBABF;
    if (bytes.size() < 8) return std::nullopt;
    const std::uint64_t n = be(bytes, 4, 4);
    // The count comes from the file; the cap of 64 keeps the reserve below small.
    if (n == 0 || n > 64) return std::nullopt;
    const std::size_t entry = wide ? 32 : 20;
    const std::size_t used = wide ? 16 : 12;  // cputype .. end of the offset field
    std::vector<FatSlice> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Entries follow an 8-byte header. With 20-byte entries the second starts at 28 and needs
        // 40 bytes in all.
        const std::size_t at = 8 + k * entry;
        // The rest of the last entry may be cut off, as nothing behind the offset field is read.
        if (at + used > bytes.size()) return std::nullopt;
        out.emplace_back(static_cast<std::uint32_t>(be(bytes, at, 4)), be(bytes, at + 8, wide ? 8 : 4));
    }
    return out;
}

std::optional<std::uint16_t> sdk_major(std::string_view image) {
    constexpr std::uint32_t MH_MAGIC_64 = 0xFEEDFACF;
    constexpr std::uint32_t LC_BUILD_VERSION = 0x32;
    // 24 bytes cover the two header fields read next, at 16 and 20.
    if (image.size() < 24 || le32(image, 0) != MH_MAGIC_64) return std::nullopt;
    const std::uint32_t ncmds = le32(image, 16);
    if (ncmds == 0) return std::nullopt;
    // The commands follow a 32-byte header. The bytes given may end before them, so the smaller
    // limit holds; the sum is made in 64 bits and cannot wrap.
    const std::uint64_t bound = std::min<std::uint64_t>(image.size(), std::uint64_t{le32(image, 20)} + 32);
    std::uint64_t at = 32;
    for (std::uint32_t i = 0; i < ncmds; ++i) {
        if (at + 8 > bound) return std::nullopt;
        const std::uint32_t cmd = le32(image, at);
        const std::uint32_t size = le32(image, at + 4);
        // A command shorter than its own 8-byte head is malformed, and a size of 0 would leave
        // `at` where it is.
        if (size < 8 || at + size > bound) return std::nullopt;
        // The SDK version is the 32-bit field at byte 16 with the major number in its upper half,
        // which in little-endian order is bytes 18 and 19: 0x001A0000 gives 26.
        if (cmd == LC_BUILD_VERSION && size >= 20)
            return static_cast<std::uint16_t>(static_cast<std::uint8_t>(image[at + 18]) |
                                              (static_cast<std::uint8_t>(image[at + 19]) << 8));
        at += size;
    }
    return std::nullopt;
}

}  // namespace radius
