// Window-server entries read from the stand-in's lists, malformed ones included.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform_util.hpp"
#include "sys/cg.hpp"

namespace {

namespace sim = mac::sim;
using lookup::CgWin;

using SysCg = platform_test::BalancedDesktop;

// The rectangle as the window server gives it, a dictionary of four numbers. A case that needs a
// broken one builds its own.
sim::Val bounds(double x, double y, double w, double h) {
    return sim::dict({{"X", sim::real(x)}, {"Y", sim::real(y)}, {"Width", sim::real(w)}, {"Height", sim::real(h)}});
}

// A well-formed entry, with `change` applied to its keys.
sim::Val entry(sim::Val number, const std::function<void(sim::Dict&)>& change = {}) {
    // Alpha and the on-screen flag are left out on purpose: they are optional, and the plain case
    // relies on their defaults. Owner 77 is just a number and belongs to no application the tests
    // add.
    sim::Dict d{{"kCGWindowNumber", std::move(number)},
                {"kCGWindowOwnerPID", sim::integer(77)},
                {"kCGWindowLayer", sim::integer(0)},
                {"kCGWindowBounds", bounds(10, 20, 300, 200)}};
    if (change) change(d);
    return sim::dict(std::move(d));
}

// Removes each pair with that key and does nothing when there is none, so put() can add a key as
// well as replace one.
void drop(sim::Dict& d, const std::string& key) {
    std::erase_if(d, [&](const auto& kv) { return kv.first == key; });
}
// The dictionary is a plain sequence of pairs, so the old pair must go first or the key would be
// there twice.
void put(sim::Dict& d, const std::string& key, sim::Val v) {
    drop(d, key);
    d.emplace_back(key, std::move(v));
}

TEST_F(SysCg, EntriesByTheRules) {
    // Far outside both the 32-bit and the 64-bit integer range, so the owner and the layer must
    // both be clamped.
    const double big = 1e30;
    struct Case {
        const char* name;
        sim::Val e;
        std::optional<CgWin> want;
    };
    // What the unchanged entry reads as: the defaults for the two absent keys are opacity 1.0 and
    // on screen.
    const CgWin plain{10, 20, 300, 200, 0, 1.0, 900, 77, true};
    // Copies the plain window and changes the copy, so a case names only the fields in which it
    // differs.
    auto with = [&](auto f) {
        CgWin c = plain;
        f(c);
        return std::optional(c);
    };
    // Two kinds of key: an entry whose bounds, layer or owner is missing or of the wrong type is
    // dropped whole, while an unusable alpha or on-screen flag falls back to its default. Numbers
    // out of range are bent to fit and do not drop the entry.
    const Case cases[] = {
        {"well formed, no alpha, no on-screen key", entry(sim::integer(900)), plain},
        {"bounds not a dictionary", entry(sim::integer(900), [](auto& d) { put(d, "kCGWindowBounds", sim::text("0")); }),
         std::nullopt},
        {"bounds missing", entry(sim::integer(900), [](auto& d) { drop(d, "kCGWindowBounds"); }), std::nullopt},
        {"Height missing",
         entry(sim::integer(900),
               [](auto& d) {
                   // Three of the four sides are there. The rectangle is refused as a whole, not
                   // completed with a zero height.
                   put(d, "kCGWindowBounds",
                       sim::dict({{"X", sim::real(0)}, {"Y", sim::real(0)}, {"Width", sim::real(10)}}));
               }),
         std::nullopt},
        {"layer a string", entry(sim::integer(900), [](auto& d) { put(d, "kCGWindowLayer", sim::text("0")); }),
         std::nullopt},
        {"owner missing", entry(sim::integer(900), [](auto& d) { drop(d, "kCGWindowOwnerPID"); }), std::nullopt},
        {"number a fraction: cut toward zero", entry(sim::real(901.75)), with([](CgWin& c) { c.id = 901; })},
        {"negative number: 0", entry(sim::integer(-5)), with([](CgWin& c) { c.id = 0; })},
        {"owner and layer saturate",
         entry(sim::integer(900),
               [&](auto& d) {
                   put(d, "kCGWindowOwnerPID", sim::real(-big));
                   put(d, "kCGWindowLayer", sim::real(big));
               }),
         with([](CgWin& c) {
             // The owner is held in 32 bits and the layer in 64, so -1e30 and 1e30 stop at
             // different limits.
             c.pid = std::numeric_limits<std::int32_t>::min();
             c.layer = std::numeric_limits<std::int64_t>::max();
         })},
        {"alpha read, off screen",
         entry(sim::integer(900),
               [](auto& d) {
                   put(d, "kCGWindowAlpha", sim::real(0.0));
                   put(d, "kCGWindowIsOnscreen", sim::boolean(false));
               }),
         with([](CgWin& c) {
             c.opacity = 0;
             c.onscreen = false;
         })},
        {"alpha not a number, on-screen not a boolean",
         entry(sim::integer(900),
               [](auto& d) {
                   // An integer 0 is not taken as false, so the window still counts as on screen.
                   put(d, "kCGWindowAlpha", sim::text("half"));
                   put(d, "kCGWindowIsOnscreen", sim::integer(0));
               }),
         plain},
    };
    for (const auto& c : cases) {
        // Without this the entries of earlier cases would still be in the list, and each case
        // expects its own entry or nothing.
        sim::clear_injected();
        sim::inject_entry(c.e, 0);
        auto got = sys::cg_windows().value();
        if (c.want) {
            EXPECT_EQ(got, std::vector<CgWin>{*c.want}) << c.name;
        } else {
            // A bad entry leaves an empty list, not a missing one: value() above would throw if
            // the list itself had failed.
            EXPECT_TRUE(got.empty()) << c.name;
        }
    }
}

TEST_F(SysCg, ListsKeepTheServersOrderAndRepeats) {
    pid_t a = sim::add_app("A");
    auto w = sim::add_window({.pid = a, .frame = CGRectMake(0, 25, 400, 300)});
    // The same window number and owner at another x, so the repeats can be told apart in the
    // result.
    auto dup = [&](double x) {
        return entry(sim::integer(w), [&](auto& d) {
            put(d, "kCGWindowOwnerPID", sim::integer(a));
            put(d, "kCGWindowBounds", bounds(x, 25, 400, 300));
        });
    };
    // Each entry put at 0 goes before the earlier ones, and position 99 lies past the end, so the
    // server's order is 901.5, the one without an owner, x -1, the real window, x 5. With the
    // ownerless entry dropped, four remain.
    sim::inject_entry(dup(-1), 0);
    sim::inject_entry(entry(sim::integer(900), [](auto& d) { drop(d, "kCGWindowOwnerPID"); }), 0);
    sim::inject_entry(entry(sim::real(901.5)), 0);
    sim::inject_entry(dup(5), 99);

    auto on = sys::cg_windows().value();
    ASSERT_EQ(on.size(), 4u);
    EXPECT_EQ(on[0].id, 901u);
    EXPECT_EQ(on[1].x, -1);
    EXPECT_EQ((std::pair{on[2].id, on[2].x}), (std::pair{w, 0.0}));
    EXPECT_EQ(on[3].x, 5);

    // The all-windows read: exact integers only, one pair each.
    using P = sys::WindowPid;
    // 901.5 is no exact integer and is left out here, though cg_windows cuts it to 901. The three
    // entries of `w` become one pair.
    EXPECT_EQ(sys::cg_window_ids_all(), (std::vector<P>{{w, a}}));

    // The fault lasts for two reads, one for each function. cg_windows reports a failed list as no
    // value, while the number reader returns an empty list, the same as for a desktop without
    // windows.
    sim::fail(sim::Fault::WindowListNull, 2);
    EXPECT_EQ(sys::cg_windows(), std::nullopt);
    EXPECT_TRUE(sys::cg_window_ids_all().empty());
}

TEST_F(SysCg, IntegerReaderWantsExactValues) {
    // cg_windows turns a negative number into 0, but this reader wraps it: -5 becomes 2^32 - 5 =
    // 4294967291. An owner of -1 is passed on as it is.
    sim::inject_entry(entry(sim::integer(-5)), 0);
    sim::inject_entry(entry(sim::real(7.0)), 0);
    sim::inject_entry(entry(sim::integer(0x1'0000'0003LL), [](auto& d) { put(d, "kCGWindowOwnerPID", sim::integer(-1)); }),
                      0);
    using P = sys::WindowPid;
    // -5 cut to its low 32 bits; 7.0 is exact; 2^32 + 3 keeps its low bits.
    EXPECT_EQ(sys::cg_window_ids_all(), (std::vector<P>{{3, -1}, {7, 77}, {4294967291u, 77}}));
}

TEST_F(SysCg, FocusedWindowNeedsAFocusedNumberedWindow) {
    pid_t a = sim::add_app("A");
    auto w = sim::add_window({.pid = a, .frame = CGRectMake(0, 25, 400, 300)});
    EXPECT_EQ(sys::focused_window(), std::nullopt);
    sim::focus(a, w);
    EXPECT_EQ(sys::focused_window(), w);
    // The window is still focused, but its number now reads as 0, which counts as no window.
    sim::script(sim::win(w), "", sim::Op::Window, sim::gives(sim::integer(0)));
    EXPECT_EQ(sys::focused_window(), std::nullopt);
    // The number must be readable again here, so that the last expectation fails to find a window
    // only because the application names none as focused.
    sim::clear_scripts();
    sim::set_no_value(sim::app(a), "AXFocusedWindow");
    EXPECT_EQ(sys::focused_window(), std::nullopt);
}

}  // namespace
