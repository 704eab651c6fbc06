/*
 * Exercises the window list, display, event and pointer calls on a desktop that each test arranges
 * through the sim namespace. The list helper fetches the CF array, decodes its dictionaries by key
 * into CgEntry values and releases the array, so the tests compare plain C++ data; numbers then
 * reduces that to window ids in list order. A field that is absent or has the wrong type stays
 * empty, which keeps it distinct from a real zero. Injected faults and entries produce the null
 * and malformed answers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cg.hpp"
#include "platform/sim.hpp"
#include "platform_util.hpp"

namespace {

namespace sim = mac::sim;

class PlatformCg : public platform_test::BalancedDesktop {};

// One dictionary entry read back the way the window-list readers do.
struct CgEntry {
    // Everything is held as double, so that a fractional id such as 901.75 shows up unrounded.
    std::optional<double> number, pid, layer, x, y, w, h, alpha;
    std::optional<bool> onscreen;
};

// Gives a value only if the key is present, holds a CFNumber and converts to double exactly. The
// type is tested before the cast because static_cast checks nothing.
std::optional<double> num(CFDictionaryRef d, const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    const void* v = nullptr;
    bool present = CFDictionaryGetValueIfPresent(d, k, &v);
    CFRelease(k);
    double out = 0;
    if (!present || CFGetTypeID(v) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &out))
        return std::nullopt;
    return out;
}

// The result is borrowed from d and is null when the key is missing. The temporary key can go
// first, since it was needed only for the lookup.
const void* get(CFDictionaryRef d, const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    const void* v = CFDictionaryGetValue(d, k);
    CFRelease(k);
    return v;
}

std::optional<std::vector<CgEntry>> list(CGWindowListOption option) {
    CFArrayRef a = CGWindowListCopyWindowInfo(option, kCGNullWindowID);
    // A null array becomes nullopt, so that a failed call is not mistaken for an empty desktop.
    if (!a) return std::nullopt;
    std::vector<CgEntry> out;
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
        auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(a, i));
        CgEntry e;
        e.number = num(d, "kCGWindowNumber");
        e.pid = num(d, "kCGWindowOwnerPID");
        e.layer = num(d, "kCGWindowLayer");
        e.alpha = num(d, "kCGWindowAlpha");
        // Bounds may hold something other than a dictionary; then the four coordinates stay empty.
        if (auto b = get(d, "kCGWindowBounds"); b && CFGetTypeID(b) == CFDictionaryGetTypeID()) {
            auto bd = static_cast<CFDictionaryRef>(b);
            e.x = num(bd, "X");
            e.y = num(bd, "Y");
            e.w = num(bd, "Width");
            e.h = num(bd, "Height");
        }
        // The booleans are shared constants, so comparing the pointer gives the value. A missing
        // key leaves onscreen empty, not false.
        if (auto o = get(d, "kCGWindowIsOnscreen"); o && CFGetTypeID(o) == CFBooleanGetTypeID())
            e.onscreen = o == kCFBooleanTrue;
        out.push_back(e);
    }
    // A Copy call hands over ownership. The entries hold no CF pointers, so they outlive the
    // array.
    CFRelease(a);
    return out;
}

std::vector<double> numbers(const std::vector<CgEntry>& es) {
    std::vector<double> out;
    // An entry without a number still takes its place as -1, so positions match the list.
    for (const auto& e : es) out.push_back(e.number.value_or(-1));
    return out;
}

constexpr CGWindowListOption kOnScreen = kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements;

TEST_F(PlatformCg, OnScreenListIsFrontToBackWithHigherLayersFirst) {
    pid_t a = sim::add_app("A");
    auto back = sim::add_window({.pid = a, .frame = CGRectMake(0, 25, 400, 300)});
    // Added later than back, so it lies in front of it, and it is listed even though it is fully
    // transparent.
    auto front = sim::add_window({.pid = a, .frame = CGRectMake(10, 35, 400, 300), .alpha = 0.0});
    auto panel = sim::add_window({.pid = getpid(), .frame = CGRectMake(0, 0, 50, 50), .layer = 3});
    auto es = list(kOnScreen);
    ASSERT_TRUE(es);
    // Layer 3 comes before layer 0; within layer 0 the later window comes first.
    EXPECT_EQ(numbers(*es), (std::vector<double>{double(panel), double(front), double(back)}));
    const CgEntry& f = (*es)[1];
    EXPECT_EQ(f.pid, a);
    EXPECT_EQ(f.layer, 0);
    EXPECT_EQ(f.alpha, 0.0);
    EXPECT_EQ(f.onscreen, true);
    EXPECT_EQ(f.x, 10);
    EXPECT_EQ(f.h, 300);
    EXPECT_EQ((*es)[0].pid, getpid());
    EXPECT_EQ((*es)[0].layer, 3);
    // Raising works within a layer: back moves ahead of front but lands at index 1, still behind
    // the panel.
    sim::raise(back);
    EXPECT_EQ(numbers(*list(kOnScreen))[1], back);
}

TEST_F(PlatformCg, OtherSpacesAndMinimisedWindowsLeaveOnlyTheOnScreenList) {
    pid_t a = sim::add_app("A");
    auto here = sim::add_window({.pid = a, .frame = CGRectMake(0, 25, 400, 300)});
    auto mini = sim::add_window({.pid = a, .frame = CGRectMake(0, 25, 400, 300), .minimized = true});
    auto sticky = sim::add_window({.pid = getpid(), .frame = CGRectMake(0, 0, 9, 9), .all_spaces = true});
    EXPECT_EQ(numbers(*list(kOnScreen)), (std::vector<double>{double(sticky), double(here)}));
    // The sticky window has all_spaces set and stays listed on space 2, while the one called here
    // remains on space 1.
    sim::switch_space(2);
    EXPECT_EQ(numbers(*list(kOnScreen)), std::vector<double>{double(sticky)});
    auto all = *list(kCGWindowListOptionAll);
    // The full list adds the minimised window and the one on the other space, still front to back.
    EXPECT_EQ(numbers(all), (std::vector<double>{double(sticky), double(mini), double(here)}));
    EXPECT_EQ(all[2].onscreen, std::nullopt);  // named only when on screen
    sim::switch_space(1);
    // Space 1 is current again, so here is missing now only because its app is hidden. The sticky
    // window belongs to this process and stays.
    sim::hide_app(a, true);
    EXPECT_EQ(numbers(*list(kOnScreen)), std::vector<double>{double(sticky)});
}

TEST_F(PlatformCg, NullListsAndMalformedEntriesCanBeInjected) {
    pid_t a = sim::add_app("A");
    auto w = sim::add_window({.pid = a, .frame = CGRectMake(0, 25, 400, 300)});
    // The count of 1 limits the fault to a single call: the first list is null, the next one
    // works.
    sim::fail(sim::Fault::WindowListNull, 1);
    EXPECT_EQ(list(kOnScreen), std::nullopt);
    EXPECT_TRUE(list(kOnScreen));

    // Bounds not a dictionary, "Height" missing, layer as a string, a number
    // with a fraction, a negative id, and a duplicate of a real window.
    sim::Dict bounds{{"X", sim::real(0)}, {"Y", sim::real(0)}, {"Width", sim::real(10)}};
    sim::inject_entry(sim::dict({{"kCGWindowNumber", sim::integer(900)}, {"kCGWindowBounds", sim::text("no")}}), 0);
    // The trailing false keeps this entry out of the full list, which is why 901.75 is absent from
    // the second comparison below.
    sim::inject_entry(sim::dict({{"kCGWindowNumber", sim::real(901.75)},
                                 {"kCGWindowBounds", sim::dict(bounds)},
                                 {"kCGWindowLayer", sim::text("0")}}),
                      1, false);
    // Position 99 lies past the end, so the entry is appended after the real window, and the next
    // one after it.
    sim::inject_entry(sim::dict({{"kCGWindowNumber", sim::integer(-5)}, {"kCGWindowOwnerPID", sim::integer(a)}}), 99);
    sim::inject_entry(sim::dict({{"kCGWindowNumber", sim::integer(w)}, {"kCGWindowOwnerPID", sim::integer(a)}}), 99);
    auto es = *list(kOnScreen);
    EXPECT_EQ(numbers(es), (std::vector<double>{900, 901.75, double(w), -5, double(w)}));
    // The text "0" is not converted to a number.
    EXPECT_EQ(es[1].layer, std::nullopt);
    EXPECT_EQ(es[1].h, std::nullopt);
    EXPECT_EQ(es[1].w, 10);
    EXPECT_EQ(numbers(*list(kCGWindowListOptionAll)), (std::vector<double>{900, double(w), -5, double(w)}));
    sim::clear_injected();
    EXPECT_EQ(list(kOnScreen)->size(), 1u);
}

TEST_F(PlatformCg, DisplaysAsScripted) {
    EXPECT_EQ(CGMainDisplayID(), 1u);
    EXPECT_TRUE(CGDisplayIsBuiltin(1));
    // Replaces the whole display list, so display 1 is gone and two remain. Both have the same
    // name and size; id and uuid tell them apart.
    sim::set_displays({{7, CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 25, 1920, 1055), "DELL", "U-1", false},
                       {8, CGRectMake(1920, 0, 1920, 1080), CGRectMake(1920, 0, 1920, 1080), "DELL", "U-2", false}});
    std::uint32_t n = 0;
    CGDirectDisplayID ids[4];
    // 4 is the room in ids, and n receives how many were filled in. It is asserted before ids[1]
    // is read.
    ASSERT_EQ(CGGetActiveDisplayList(4, ids, &n), kCGErrorSuccess);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ids[1], 8u);
    EXPECT_EQ(CGDisplayBounds(8).origin.x, 1920);
    EXPECT_FALSE(CGDisplayIsBuiltin(7));
    EXPECT_EQ(sim::displays()[1].uuid, "U-2");
}

TEST_F(PlatformCg, PointerButtonAndWarp) {
    sim::set_pointer(CGPointMake(100, 200));
    CGEventRef e = CGEventCreate(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(CGEventGetLocation(e).y, 200);
    CFRelease(e);
    // One creation fails and returns null, so there is nothing to release.
    sim::fail(sim::Fault::EventNull, 1);
    EXPECT_EQ(CGEventCreate(nullptr), nullptr);

    EXPECT_EQ(CGWarpMouseCursorPosition(CGPointMake(5, 6)), kCGErrorSuccess);
    EXPECT_EQ(sim::pointer().x, 5);
    sim::fail(sim::Fault::WarpFails);
    EXPECT_EQ(CGWarpMouseCursorPosition(CGPointMake(7, 8)), kCGErrorFailure);
    // A failed warp leaves the pointer where the last successful one put it.
    EXPECT_EQ(sim::pointer().x, 5);
    // A count of 0 lifts the fault, so the same warp now succeeds.
    sim::fail(sim::Fault::WarpFails, 0);
    EXPECT_EQ(CGWarpMouseCursorPosition(CGPointMake(7, 8)), kCGErrorSuccess);

    EXPECT_FALSE(CGEventSourceButtonState(kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft));
    sim::set_left_button(true);
    EXPECT_TRUE(CGEventSourceButtonState(kCGEventSourceStateCombinedSessionState, kCGMouseButtonLeft));
}

}  // namespace
