// The focus ring's corner radius: rules, overrides, versions and log texts.
#include <gtest/gtest.h>

#include <limits>

#include "core/radius.hpp"

namespace {

using radius::Source;
using radius::Style;
using radius::Toolbar;

// Each row feeds one window to resolve and checks both the radius and the source that supplied it.
// The rows pin the precedence: an app's own setting, then the global one, then the macOS version,
// then the SDK, and the toolbar last. Sources matter because different rules can give the same
// number, as 16 does for an unknown macOS and for a plain window.
TEST(Radius, RulesInOrder) {
    radius::Settings none;
    radius::Settings all{12.5, {}};
    radius::Settings apps{7, {{"com.apple.safari", 3}}};
    struct Case {
        const char* app;
        Style style;
        std::uint32_t os;
        // Held by reference, so the settings must be named locals that outlive the table.
        const radius::Settings& set;
        double want;
        Source source;
    };
    // The first app id is padded and in mixed case, yet must match the lower-case key and give 3.
    // With no settings, the style {22, 26, Yes} gives 10 on macOS 15 and 26 on macOS 26, but 16 on
    // 14, 27 or 0.
    const Case cases[] = {
        {"  Com.Apple.Safari ", {}, 26, apps, 3, Source::Apps},
        {"com.apple.Notes", {}, 26, apps, 7, Source::Global},
        {"x", {}, 26, all, 12.5, Source::Global},
        {"x", {22, 26, Toolbar::Yes}, 15, none, 10, Source::Mac15},
        {"x", {22, 26, Toolbar::Yes}, 14, none, 16, Source::UnknownMac},
        {"x", {22, 26, Toolbar::Yes}, 27, none, 16, Source::UnknownMac},
        {"x", {22, 26, Toolbar::Yes}, 0, none, 16, Source::UnknownMac},
        {"x", {22, 26, Toolbar::Yes}, 26, none, 26, Source::Toolbar},
        {"x", {std::nullopt, 27, Toolbar::No}, 26, none, 16, Source::Plain},
        {"x", {std::nullopt, 26, Toolbar::Unknown}, 26, none, 16, Source::Plain},
        {"x", {22, 25, Toolbar::Yes}, 26, none, 12, Source::PreSdk26},
        {"x", {22, std::nullopt, Toolbar::Yes}, 26, none, 12, Source::PreSdk26},
    };
    for (const auto& c : cases) {
        auto r = radius::resolve(c.app, c.style, c.os, c.set);
        EXPECT_EQ(r.radius, c.want) << c.app << " os " << c.os;
        EXPECT_EQ(r.source, c.source) << c.app << " os " << c.os;
    }
}

TEST(Radius, SettingsAreKeptBetweenZeroAndForty) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The first element spells out std::pair to give the list its type. NaN needs its own row
    // since it fails every comparison, so bounds checks alone could let it through.
    for (auto [v, want] : {std::pair{-3.0, 0.0}, {41.0, 40.0}, {inf, 40.0}, {-inf, 0.0}, {nan, 0.0}, {40.0, 40.0}}) {
        EXPECT_EQ(radius::resolve("a", {}, 26, {v, {}}).radius, want) << v;
        // The same limits hold for an app's own value. If the lookup missed, this bare style on
        // macOS 26 would give 12, which no row expects.
        EXPECT_EQ(radius::resolve("a", {}, 26, {std::nullopt, {{"a", v}}}).radius, want) << v;
    }
}

TEST(Radius, LogLines) {
    auto r = radius::resolve("com.apple.Safari", {27.6, 26, Toolbar::Yes}, 26, {});
    // The height 27.6 is logged rounded to 28 and leaves the radius at 26.
    EXPECT_EQ(radius::log_lines(r, {27.6, 26, Toolbar::Yes}),
              (std::vector<std::string>{
                  "debug radius: com.apple.Safari style toolbar=yes sdk=26 os=26 -> 26 pt (toolbar)",
                  "debug radius: com.apple.Safari toolbar height 28 pt (recorded to calibrate compact toolbars "
                  "later; not used)"}));
    // The version is judged before the SDK: os 0 gives 16, though a missing SDK on macOS 26 would
    // give 12.
    auto anon = radius::resolve("", {52, std::nullopt, Toolbar::No}, 0, {std::nullopt, {}});
    EXPECT_EQ(radius::log_lines(anon, {52, std::nullopt, Toolbar::No}),
              (std::vector<std::string>{
                  "debug radius: (bundle id unknown) style toolbar=no sdk=unknown os=unknown -> 16 pt (unknown macOS)",
                  "debug radius:  toolbar height 52 pt (recorded to calibrate compact toolbars later; not used)"}));
    EXPECT_EQ(radius::resolve("a", {}, 26, {12.5, {}}).line(),
              "radius: a style toolbar=unknown sdk=unknown os=26 -> 12.5 pt (border_radius)");
}

TEST(Radius, VersionAndFirstRun) {
    struct Case {
        std::optional<std::string_view> product;
        std::uint32_t major;
    };
    // A major version too large for 32 bits must read as 0, not wrap to a number that could pass
    // for a real release.
    const Case cases[] = {{"26.0.1", 26}, {" 15.4 ", 15}, {"+14", 14}, {"26", 26}, {"x.1", 0},
                          {"", 0},        {"-15.0", 0},   {"99999999999.1", 0},   {std::nullopt, 0}};
    for (const auto& c : cases) EXPECT_EQ(radius::os_major(c.product), c.major) << c.product.value_or("none");

    EXPECT_EQ(radius::version_line("26.0.1", "25A354", 26),
              "macOS 26.0.1 (build 25A354): window corner radii from each window's style (B-014)");
    EXPECT_EQ(radius::version_line(std::nullopt, std::nullopt, 0),
              "macOS version unreadable (sysctl kern.osproductversion) (build unreadable): window corner radii "
              "unknown for this version; using the 16 pt default");
    EXPECT_EQ(radius::first_run_line("25A354"),
              "radius: first run on macOS build 25A354 (radius-os.json): logging one radius line per window focused "
              "this session");
    EXPECT_EQ(radius::first_run_line(std::nullopt),
              "radius: first run on macOS build unknown (radius-os.json): logging one radius line per window "
              "focused this session");

    EXPECT_FALSE(radius::lines_on("25A354", "25A354"));
    EXPECT_TRUE(radius::lines_on("24G84", "25A354"));
    EXPECT_TRUE(radius::lines_on(std::nullopt, "25A354"));
    EXPECT_TRUE(radius::lines_on("", ""));
}

}  // namespace
