/*
 * Exercises the CoreFoundation calls against the simulated platform: reference counts, containers,
 * number conversion, UTF-8 strings, type ids, bundles and absolute time. The object tests follow
 * one path: a Create call yields an owned reference, getters read it back, and an explicit
 * CFRelease ends it. Values obtained through Get calls are only borrowed and go away with their
 * container, which decides the order of the releases. The sim namespace supplies the reference
 * counters and the bundles on the simulated disk, while a manual clock supplies the time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/cf.hpp"
#include "platform/sim.hpp"
#include "platform_util.hpp"

namespace {

namespace sim = mac::sim;

class PlatformCf : public platform_test::BalancedDesktop {};

// The caller owns the result and has to release it.
CFStringRef str(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// The buffer takes 255 bytes of UTF-8 plus the NUL; a longer string fails the expectation. The
// string is only read, so ownership stays with the caller.
std::string text(CFStringRef s) {
    char buf[256];
    EXPECT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
    return buf;
}

TEST_F(PlatformCf, RetainAndReleaseAreCounted) {
    // Counts are compared as differences, so objects made before this point do not matter.
    auto before = sim::cf_counts();
    CFStringRef s = str("x");
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRetain(s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    // Two references less one release leaves one, so the object is still live; the next release
    // frees it.
    EXPECT_EQ(sim::cf_counts().live, before.live + 1);
    CFRelease(s);
    auto after = sim::cf_counts();
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(after.made - before.made, 1);
    EXPECT_EQ(after.freed - before.freed, 1);
    EXPECT_EQ(after.retains - before.retains, 1);
    // Creation supplies the first reference without counting as a retain, so one retain is
    // balanced by two releases: 1 + 1 - 2 = 0.
    EXPECT_EQ(after.releases - before.releases, 2);
    // Shared constants are never freed nor counted.
    CFRelease(kCFBooleanTrue);
    CFRelease(kCFNull);
    EXPECT_EQ(sim::cf_counts().releases, after.releases);
}

TEST_F(PlatformCf, MisuseEndsTheProcess) {
    // A death test runs its statement in a child process and matches the pattern against what that
    // child prints to stderr, so this process survives both calls.
    EXPECT_DEATH(CFRelease(nullptr), "NULL");
    // The cast gets the wrong type past the compiler, which leaves the check to run time.
    EXPECT_DEATH(CFArrayGetCount(reinterpret_cast<CFArrayRef>(kCFNull)), "another type");
}

TEST_F(PlatformCf, ContainersRetainWhatTheyHoldAndReleaseItOnce) {
    CFStringRef k = str("k");
    CFNumberRef v = nullptr;
    int one = 1;
    v = CFNumberCreate(nullptr, kCFNumberIntType, &one);
    const void* items[] = {k, v};
    CFArrayRef a = CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks);
    const void* keys[] = {k};
    const void* values[] = {v};
    CFDictionaryRef d =
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // One reference from str, one from the array and one from the dictionary, where k is the key.
    EXPECT_EQ(CFGetRetainCount(k), 3);
    EXPECT_EQ(CFArrayGetCount(a), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 1), v);
    // Keys are looked up by equal text, not identity.
    CFStringRef other = str("k");
    const void* found = nullptr;
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(d, other, &found));
    EXPECT_EQ(found, v);
    CFStringRef missing = str("nope");
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(d, missing, &found));
    // CFDictionaryGetValue has only null to say that a key is missing; the IfPresent form above
    // reports it separately.
    EXPECT_EQ(CFDictionaryGetValue(d, missing), nullptr);
    // Releasing the array and the dictionary gives back the two references they took on k, so its
    // count falls from 3 to 1.
    for (CFTypeRef r : {CFTypeRef(a), CFTypeRef(d), CFTypeRef(other), CFTypeRef(missing)}) CFRelease(r);
    EXPECT_EQ(CFGetRetainCount(k), 1);
    CFRelease(k);
    CFRelease(v);
}

TEST_F(PlatformCf, NumbersRememberIntegerOrFloatAndReportExactness) {
    // One conversion: is_float picks whether d or i is the source, and the other field is ignored.
    // The number is then read as the type in as.
    struct Case {
        bool is_float;
        double d;
        std::int64_t i;
        CFNumberType as;
        bool exact;
        double expect;  // the stored value, as a double
    };
    const double nan = std::nan("");
    // An inexact read returns false yet still stores the nearest value it can. 2^53 + 1 has no
    // double and becomes 9007199254740992, 300 is clamped to 127 for eight bits, 12.75 and -12.75
    // are cut toward zero to 12 and -12, 1e30 stops at the 32-bit maximum, and NaN gives 0.
    const Case cases[] = {
        {false, 0, 42, kCFNumberFloat64Type, true, 42},
        {false, 0, -7, kCFNumberSInt64Type, true, -7},
        {false, 0, (std::int64_t{1} << 53) + 1, kCFNumberFloat64Type, false, 9007199254740992.0},
        {false, 0, 300, kCFNumberSInt8Type, false, 127},
        {true, 12.0, 0, kCFNumberSInt64Type, true, 12},
        {true, 12.75, 0, kCFNumberSInt64Type, false, 12},
        {true, -12.75, 0, kCFNumberSInt32Type, false, -12},
        {true, 1e30, 0, kCFNumberSInt32Type, false, 2147483647},
        {true, -1e30, 0, kCFNumberSInt64Type, false, -9223372036854775808.0},
        {true, nan, 0, kCFNumberSInt64Type, false, 0},
        {true, 0.1, 0, kCFNumberFloat64Type, true, 0.1},
        {true, 0.1, 0, kCFNumberFloat32Type, false, static_cast<double>(0.1f)},
    };
    for (const auto& c : cases) {
        CFNumberRef n = c.is_float ? CFNumberCreate(nullptr, kCFNumberFloat64Type, &c.d)
                                   : CFNumberCreate(nullptr, kCFNumberSInt64Type, &c.i);
        EXPECT_EQ(CFNumberIsFloatType(n), c.is_float);
        double got = 0;
        bool exact = false;
        // CFNumberGetValue writes as many bytes as the requested type has, so each branch passes a
        // variable of that type and widens it afterwards.
        switch (c.as) {
            case kCFNumberFloat64Type: exact = CFNumberGetValue(n, c.as, &got); break;
            case kCFNumberFloat32Type: {
                float f = 0;
                exact = CFNumberGetValue(n, c.as, &f);
                got = f;
                break;
            }
            case kCFNumberSInt8Type: {
                std::int8_t v = 0;
                exact = CFNumberGetValue(n, c.as, &v);
                got = v;
                break;
            }
            case kCFNumberSInt32Type: {
                std::int32_t v = 0;
                exact = CFNumberGetValue(n, c.as, &v);
                got = v;
                break;
            }
            // Among the cases above, only kCFNumberSInt64Type arrives here.
            default: {
                std::int64_t v = 0;
                exact = CFNumberGetValue(n, c.as, &v);
                // The one extreme value, -2^63, is a power of two and converts to double without
                // rounding, so the equality check below stays exact.
                got = static_cast<double>(v);
            }
        }
        SCOPED_TRACE(c.is_float ? std::to_string(c.d) : std::to_string(c.i));
        EXPECT_EQ(exact, c.exact);
        EXPECT_EQ(got, c.expect);
        CFRelease(n);
    }
}

TEST_F(PlatformCf, StringsHoldUtf8AndRefuseInvalidBytes) {
    static const char key[] = "kCGWindowBounds";
    // sizeof key - 1 leaves out the NUL, giving 15 bytes. The string borrows them and
    // kCFAllocatorNull keeps it from freeing them, so the array is static and outlives it.
    CFStringRef borrowed = CFStringCreateWithBytesNoCopy(nullptr, reinterpret_cast<const UInt8*>(key), sizeof key - 1,
                                                         kCFStringEncodingUTF8, false, kCFAllocatorNull);
    ASSERT_NE(borrowed, nullptr);
    EXPECT_EQ(CFStringGetCStringPtr(borrowed, kCFStringEncodingUTF8), nullptr);  // not NUL-terminated
    EXPECT_EQ(text(borrowed), "kCGWindowBounds");
    CFStringRef copy = str("kCGWindowBounds");
    // Equality goes by content: one string borrows its bytes, the other has its own.
    EXPECT_TRUE(CFEqual(borrowed, copy));
    EXPECT_STREQ(CFStringGetCStringPtr(copy, kCFStringEncodingUTF8), "kCGWindowBounds");

    CFStringRef wide = str("Ä·😀");
    // Length counts UTF-16 units: 1 + 1 + 2.
    EXPECT_EQ(CFStringGetLength(wide), 4);  // the emoji is a surrogate pair
    char small[4];
    // In UTF-8 the text takes 2 + 2 + 4 = 8 bytes plus the NUL, too much for four; ASCII cannot
    // express it at all.
    EXPECT_FALSE(CFStringGetCString(wide, small, sizeof small, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(wide, small, sizeof small, kCFStringEncodingASCII));
    EXPECT_EQ(text(wide), "Ä·😀");

    // 0xFF cannot occur anywhere in UTF-8.
    const UInt8 bad[] = {'a', 0xFF, 'b'};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, bad, 3, kCFStringEncodingUTF8, false), nullptr);
    // These two bytes would spell '/', which fits in one; UTF-8 forbids the longer form.
    const UInt8 overlong[] = {0xC0, 0xAF};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, overlong, 2, kCFStringEncodingUTF8, false), nullptr);
    // 0xE2 opens a three-byte sequence, and the third byte is absent.
    const UInt8 cut[] = {0xE2, 0x82};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, cut, 2, kCFStringEncodingUTF8, false), nullptr);
    for (CFTypeRef r : {CFTypeRef(borrowed), CFTypeRef(copy), CFTypeRef(wide)}) CFRelease(r);
}

TEST_F(PlatformCf, TypeIdsTellValuesApart) {
    CFStringRef s = str("x");
    double d = 1;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &d);
    EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());
    EXPECT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFBooleanFalse), CFBooleanGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFNull), CFNullGetTypeID());
    EXPECT_NE(CFStringGetTypeID(), CFNumberGetTypeID());
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    CFRelease(s);
    CFRelease(n);
}

TEST_F(PlatformCf, BundlesOpenOnlyWhereTheDiskHasOneAndLendTheirInformation) {
    sim::add_bundle("/Applications/Example.app", sim::dict({{"CFBundleIdentifier", sim::text("com.example")}}));
    // nullopt makes a bundle that opens but has no information dictionary, unlike a path with no
    // bundle at all.
    sim::add_bundle("/Applications/Bare.app", std::nullopt);
    // Returns an owned bundle, or null where there is none. The path goes in with its length, and
    // the URL can be released at once because the bundle stays usable without it.
    auto open = [](const std::string& path) -> CFBundleRef {
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                               static_cast<CFIndex>(path.size()), true);
        CFBundleRef b = CFBundleCreate(nullptr, url);
        CFRelease(url);
        return b;
    };
    CFBundleRef b = open("/Applications/Example.app");
    ASSERT_NE(b, nullptr);
    CFDictionaryRef info = CFBundleGetInfoDictionary(b);
    CFStringRef key = str("CFBundleIdentifier");
    // Borrowed from the dictionary, so it must be read before the bundle is released and is not
    // released itself.
    auto id = static_cast<CFStringRef>(CFDictionaryGetValue(info, key));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(text(id), "com.example");
    CFRelease(key);
    CFRelease(b);  // the dictionary went with it: it was only lent

    CFBundleRef bare = open("/Applications/Bare.app");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(CFBundleGetInfoDictionary(bare), nullptr);
    CFRelease(bare);
    EXPECT_EQ(open("/Applications/Missing.app"), nullptr);
}

TEST_F(PlatformCf, AbsoluteTimeFollowsTheWallClock) {
    // CFAbsoluteTime counts from the start of 2001, which is 978307200 seconds after the Unix
    // epoch, so this wall time reads as 10.0.
    mac::clock::ManualClock c(mac::clock::Wall(std::chrono::seconds(978307200 + 10)));
    mac::clock::Use use(c);
    EXPECT_DOUBLE_EQ(CFAbsoluteTimeGetCurrent(), 10.0);
    // Advancing moves the wall time too: 10 + 1.5 = 11.5.
    c.advance(std::chrono::milliseconds(1500));
    EXPECT_DOUBLE_EQ(CFAbsoluteTimeGetCurrent(), 11.5);
}

}  // namespace
