#pragma once
// What the stand-in's tests share: a fresh desktop, on which every test
// leaves as many CF objects alive as it found, and elements and writes as
// the program makes them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "platform/sim.hpp"

namespace platform_test {

inline CFStringRef key(const char* s) {
    return CFStringCreateWithBytesNoCopy(nullptr, reinterpret_cast<const UInt8*>(s),
                                         static_cast<CFIndex>(std::strlen(s)), kCFStringEncodingUTF8, false,
                                         kCFAllocatorNull);
}

inline AXUIElementRef window_ref(CGWindowID id) {
    // The application's window list is the only way to an element, as on a Mac.
    mac::sim::Elem e = mac::sim::win(id);
    AXUIElementRef app = AXUIElementCreateApplication(e.pid);
    CFStringRef k = key("AXWindows");
    CFTypeRef list = nullptr;
    AXUIElementCopyAttributeValue(app, k, &list);
    AXUIElementRef found = nullptr;
    auto arr = static_cast<CFArrayRef>(list);
    for (CFIndex i = 0; list && i < CFArrayGetCount(arr); ++i) {
        auto w = static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(arr, i));
        CGWindowID n = 0;
        if (_AXUIElementGetWindow(w, &n) == kAXErrorSuccess && n == id) found = static_cast<AXUIElementRef>(CFRetain(w));
    }
    if (list) CFRelease(list);
    CFRelease(k);
    CFRelease(app);
    return found;
}

template <class T>
AXError set_box(AXUIElementRef w, const char* name, AXValueType type, T value) {
    CFStringRef k = key(name);
    AXValueRef v = AXValueCreate(type, &value);
    AXError e = AXUIElementSetAttributeValue(w, k, v);
    CFRelease(v);
    CFRelease(k);
    return e;
}
inline AXError set_pos(AXUIElementRef w, CGPoint p) { return set_box(w, "AXPosition", kAXValueCGPointType, p); }
inline AXError set_size(AXUIElementRef w, CGSize s) { return set_box(w, "AXSize", kAXValueCGSizeType, s); }

class BalancedDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        mac::sim::reset();
        live_ = mac::sim::cf_counts().live;
    }
    void TearDown() override { EXPECT_EQ(mac::sim::cf_counts().live, live_) << "objects leaked or freed twice"; }

private:
    long live_ = 0;
};

// Starts this test binary again as a child that runs the disabled suite
// `suite` (its standard output dropped), with the environment less the
// program's variables and whatever starts with a prefix of `drop`, plus `add`.
// Answers its pid, 0 when it could not start.
inline pid_t spawn_child(const std::string& suite, const std::vector<std::string>& add,
                         const std::vector<std::string>& drop = {}) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool keep = !v.starts_with("VORLIX_RIRUR_");
        for (const auto& d : drop) keep = keep && !v.starts_with(d);
        if (keep) env_s.push_back(v);
    }
    env_s.insert(env_s.end(), add.begin(), add.end());
    std::vector<char*> env;
    for (auto& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);
    std::string a0 = self, a1 = "--gtest_filter=" + suite + ".*", a2 = "--gtest_also_run_disabled_tests";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data()) != 0) child = 0;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

}  // namespace platform_test
