// Process and kernel queries against the simulated processes and bundles.
#include <gtest/gtest.h>

#include "platform_util.hpp"
#include "sys/proc.hpp"

namespace {

namespace sim = mac::sim;
using SysProc = platform_test::BalancedDesktop;

// bundle_key prefers the bundle's identifier and falls back to the executable's name, so most
// processes here break the identifier in a different way.
TEST_F(SysProc, NamesPathsAndBundleKeys) {
    const pid_t app = sim::add_app("Example", "com.example.app");
    const pid_t tool = sim::add_process({.path = "/usr/libexec/tool"});
    const pid_t nested = sim::add_process({.path = "/Applications/A.app/Contents/Frameworks/B.app/Contents/MacOS/B"});
    // Both the inner and the outer bundle have an identifier, so picking the wrong one would show
    // as a.id. The innermost bundle around the executable wins.
    sim::add_bundle("/Applications/A.app/Contents/Frameworks/B.app", sim::dict({{"CFBundleIdentifier", sim::text("b.id")}}));
    sim::add_bundle("/Applications/A.app", sim::dict({{"CFBundleIdentifier", sim::text("a.id")}}));
    // Four ways to have no usable identifier follow: an empty one, a bundle without its
    // information, a number where text belongs, and no bundle at the path at all.
    const pid_t empty_id = sim::add_process({.path = "/Applications/E.app/Contents/MacOS/E"});
    sim::add_bundle("/Applications/E.app", sim::dict({{"CFBundleIdentifier", sim::text("")}}));
    const pid_t no_info = sim::add_process({.path = "/Applications/N.app/Contents/MacOS/N"});
    sim::add_bundle("/Applications/N.app", std::nullopt);
    const pid_t not_text = sim::add_process({.path = "/Applications/T.app/Contents/MacOS/T"});
    sim::add_bundle("/Applications/T.app", sim::dict({{"CFBundleIdentifier", sim::integer(3)}}));
    const pid_t no_bundle = sim::add_process({.path = "/Applications/Gone.app/Contents/MacOS/Gone"});
    // The byte 0xFF can never occur in UTF-8. It comes back as the replacement character U+FFFD,
    // and the rest of the path is kept.
    const pid_t odd = sim::add_process({.path = "/opt/b\xffx"});
    const pid_t dir = sim::add_process({.path = "/opt/dir/"});

    EXPECT_EQ(sys::exe_path(app), "/Applications/Example.app/Contents/MacOS/Example");
    EXPECT_EQ(sys::exe_name(app), "Example");
    EXPECT_EQ(sys::exe_name(tool), "tool");
    // A path that ends in a slash has an empty name, which is not the same as the missing name of
    // a process that is gone.
    EXPECT_EQ(sys::exe_name(dir), "");
    EXPECT_EQ(sys::exe_path(odd), "/opt/b\uFFFDx");

    struct Case {
        pid_t pid;
        const char* want;
    } cases[] = {
        {app, "com.example.app"}, {tool, "tool"},    {nested, "b.id"}, {empty_id, "E"},
        {no_info, "N"},           {not_text, "T"},   {no_bundle, "Gone"},
    };
    for (const auto& c : cases) EXPECT_EQ(sys::bundle_key(c.pid), c.want) << c.want;

    // Once the process has ended there is no path to take a name from, so the fallback yields
    // nothing either.
    sim::quit(app);
    EXPECT_EQ(sys::exe_path(app), std::nullopt);
    EXPECT_EQ(sys::exe_name(app), std::nullopt);
    EXPECT_EQ(sys::bundle_key(app), std::nullopt);
}

TEST_F(SysProc, KernelSettings) {
    sim::set_sysctl_text("kern.osproductversion", "15.4.1");
    EXPECT_EQ(sys::sysctl_string("kern.osproductversion"), "15.4.1");
    // 1024 bytes is the longest value accepted, here without a closing NUL. One byte more is
    // refused outright and not cut to fit.
    sim::set_sysctl("x.full", std::string(1024, 'a'));
    EXPECT_EQ(sys::sysctl_string("x.full"), std::string(1024, 'a'));
    sim::set_sysctl("x.over", std::string(1025, 'a'));
    EXPECT_EQ(sys::sysctl_string("x.over"), std::nullopt);
    // A lone NUL leaves no text, and an empty text is reported as no value.
    sim::set_sysctl("x.empty", std::string(1, '\0'));
    EXPECT_EQ(sys::sysctl_string("x.empty"), std::nullopt);
    // The length is given because a plain literal would stop at the inner NUL. The reader does
    // stop there: five bytes are stored and "ab" comes back.
    sim::set_sysctl("x.cut", std::string("ab\0cd", 5));
    EXPECT_EQ(sys::sysctl_string("x.cut"), "ab");
    EXPECT_EQ(sys::sysctl_string("x.unknown"), std::nullopt);
}

TEST_F(SysProc, TrustAsksOnlyWithThePrompt) {
    sim::set_trusted(false);
    EXPECT_FALSE(sys::ax_trusted(false));
    EXPECT_EQ(sim::trust_prompts(), 0);
    // Asking with the prompt still answers with the trust held at that moment, so the result stays
    // false while the count of prompts goes from 0 to 1.
    EXPECT_FALSE(sys::ax_trusted(true));
    EXPECT_EQ(sim::trust_prompts(), 1);
    sim::set_trusted(true);
    EXPECT_TRUE(sys::ax_trusted(false));
}

}  // namespace
