// The window style probes: float reasons, the toolbar, and the SDK read from
// executables, universal ones and damaged ones included.
#include <gtest/gtest.h>

#include "platform_util.hpp"
#include "core/radius.hpp"
#include "sys/style.hpp"

namespace {

namespace sim = mac::sim;
using SysStyle = platform_test::BalancedDesktop;

// The window's element as its application lists it.
std::optional<sys::Ax> element_of(pid_t pid, CGWindowID id) {
    // Lists the windows afresh, so an element found here reflects the windows as they are now.
    // std::get throws if the application answered with an error.
    auto list = std::get<std::vector<sys::Ax>>(sys::Ax::app(pid).windows_checked());
    for (auto& a : list)
        if (a.window_id() == id) return a;
    return std::nullopt;
}

// Tables of universal files are big-endian whatever the machine, so the bytes are laid out by
// hand: 0x01000007 becomes 01 00 00 07.
std::string style_be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST(FatSlices, TableRules) {
    // Builds a header of magic and count, then `n` entries of `entry` bytes: 20 for the table with
    // 32-bit offsets, 32 for the one with 64-bit offsets. Fields left at zero are ones the
    // expectations below do not depend on.
    auto fat = [](std::uint32_t magic, std::uint32_t n, std::size_t entry) {
        std::string s = style_be32(magic) + style_be32(n);
        for (std::uint32_t k = 0; k < n; ++k) {
            std::string e(entry, '\0');
            e.replace(0, 4, style_be32(0x01000007 + k));
            // In both layouts the offset starts at byte 8 of an entry, but it is 4 bytes wide in
            // one and 8 in the other. The wide one gets a high word of 1, so a reader that took
            // only 32 bits would be caught.
            if (entry == 20)
                e.replace(8, 4, style_be32(0x4000 * (k + 1)));
            else
                e.replace(8, 8, style_be32(1) + style_be32(0x4000 * (k + 1)));
            s += e;
        }
        return s;
    };
    const std::string two = fat(0xCAFEBABE, 2, 20);
    ASSERT_EQ(two.size(), 48u);
    // The second entry starts at 8 + 20 = 28 and its offset field ends at 28 + 12 = 40, so 40 of
    // the 48 bytes are enough. With 39 that offset is cut, and the whole table is refused, the
    // intact first entry included.
    EXPECT_EQ(radius::fat_slices(two.substr(0, 40)),
              (std::vector<radius::FatSlice>{{0x01000007, 0x4000}, {0x01000008, 0x8000}}));
    EXPECT_EQ(radius::fat_slices(two.substr(0, 39)), std::nullopt);
    EXPECT_EQ(radius::fat_slices(fat(0xCAFEBABE, 0, 20)), std::nullopt);
    // All 65 entries are present, so it is the count that is refused and not a table cut short.
    EXPECT_EQ(radius::fat_slices(fat(0xCAFEBABE, 65, 20)), std::nullopt);
    EXPECT_EQ(radius::fat_slices(std::string("\xCA\xFE\xBA", 3)), std::nullopt);
    EXPECT_EQ(radius::fat_slices(sim::macho({})), std::nullopt) << "a thin file";
    const std::string wide = fat(0xCAFEBABF, 1, 32);
    // The high word 1 and the low word 0x4000 join to the offset 0x100004000.
    EXPECT_EQ(radius::fat_slices(wide), (std::vector<radius::FatSlice>{{0x01000007, 0x100004000}}));
}

TEST(SdkMajor, LoadCommandWalk) {
    // The major version sits above the low 16 bits: 0x001A0100 >> 16 is 0x1A, which is 26.
    EXPECT_EQ(radius::sdk_major(sim::macho({.sdk = 0x001A0100})), 26);
    EXPECT_EQ(radius::sdk_major(sim::macho({.cpu = 7, .bits64 = false})), std::nullopt);
    const std::string full = sim::macho({.sdk = 0x000F0200});
    // The cuts leave nothing, a part of the 32-byte header, and the header with just the first
    // command's type and size (32 + 8 = 40).
    for (std::size_t cut : {std::size_t{0}, std::size_t{23}, std::size_t{40}}) EXPECT_EQ(radius::sdk_major(full.substr(0, cut)), std::nullopt) << cut;
    std::string no_cmds = full;
    // Bytes 16 to 19 hold the number of load commands. The commands are still in the file, but
    // with a count of 0 none may be read.
    no_cmds[16] = no_cmds[17] = no_cmds[18] = no_cmds[19] = 0;
    EXPECT_EQ(radius::sdk_major(no_cmds), std::nullopt);
    std::string bad_size = full;
    // The first command starts at 32 and its size at 36, low byte first. A walk that stepped on by
    // 4 would land inside the same command and take its fields for a new one.
    bad_size[36] = 4;  // first command's size under 8
    bad_size[37] = bad_size[38] = bad_size[39] = 0;
    EXPECT_EQ(radius::sdk_major(bad_size), std::nullopt);
}

TEST_F(SysStyle, SdkOfExecutables) {
    const pid_t thin = sim::add_app("Thin");
    EXPECT_EQ(sys::sdk_major(thin), 15);
    // The first slice is x86_64 with SDK 14 (0x0E), so an answer of 26 (0x1A) shows that the
    // choice goes by processor and not by position.
    sim::add_file("/Apps/uni", sim::macho_fat({{.cpu = 0x01000007, .sdk = 0x000E0000}, {.sdk = 0x001A0000}}));
    EXPECT_EQ(sys::sdk_major_of("/Apps/uni"), 26) << "the arm64 slice, though second";
    sim::add_file("/Apps/uni64", sim::macho_fat({{.cpu = 0x01000007, .sdk = 0x000E0000}}, true));
    EXPECT_EQ(sys::sdk_major_of("/Apps/uni64"), 14) << "no arm64 slice: the first";
    sim::add_file("/Apps/old", sim::macho({.cpu = 7, .bits64 = false}));
    EXPECT_EQ(sys::sdk_major_of("/Apps/old"), std::nullopt);
    // The table for one slice takes 8 + 20 = 28 bytes and survives the cut at 200, so what fails
    // here is reading the slice it points to.
    sim::add_file("/Apps/cut", sim::macho_fat({{.sdk = 0x001A0000}}).substr(0, 200));
    EXPECT_EQ(sys::sdk_major_of("/Apps/cut"), std::nullopt);
    // The same file gave 26 above; only its permission has changed. An unreadable file and a
    // missing one both give no version.
    sim::set_file_readable("/Apps/uni", false);
    EXPECT_EQ(sys::sdk_major_of("/Apps/uni"), std::nullopt);
    EXPECT_EQ(sys::sdk_major_of("/Apps/none"), std::nullopt);
}

TEST_F(SysStyle, FloatReasonsInOrder) {
    const pid_t app = sim::add_app("A");
    // Several cases break two rules at once, so `want` also fixes which reason is named first: the
    // role before the subrole, and modal before minimised.
    struct Case {
        const char* name;
        std::function<void(sim::Window&)> change;
        std::optional<std::string> want;
    } cases[] = {
        {"plain", [](auto&) {}, std::nullopt},
        {"sheet role first", [](auto& w) { w.role = "AXSheet"; w.subrole = "AXDialog"; }, "sheet or popover (role AXSheet)"},
        {"dialog", [](auto& w) { w.subrole = "AXSystemDialog"; }, "dialog or panel (subrole AXSystemDialog)"},
        {"modal", [](auto& w) { w.modal = true; w.minimized = true; }, "modal window (AXModal)"},
        {"minimised", [](auto& w) { w.minimized = true; }, "minimised"},
        {"small", [](auto& w) { w.frame.size = {250, 200}; }, "small transient window 250x200 (both sides under 300 pt)"},
        {"one side small", [](auto& w) { w.frame.size = {250, 400}; }, std::nullopt},
        {"299.5 rounds to even", [](auto& w) { w.frame.size = {299.5, 100.5}; }, "small transient window 300x100 (both sides under 300 pt)"},
    };
    // Each case starts from a 600x500 window, which has no reason to float, and changes it before
    // it is added, so the application shows it that way from the start.
    for (const auto& c : cases) {
        sim::Window w{.pid = app, .frame = CGRectMake(10, 40, 600, 500)};
        c.change(w);
        const auto id = sim::add_window(w);
        auto el = element_of(app, id);
        ASSERT_TRUE(el);
        // The size test uses the exact sides and the text the rounded ones: 299.5 is under 300 and
        // so counts as small, yet it is printed as 300, while 100.5 is printed as 100.
        EXPECT_EQ(el->float_reason(el->string("AXSubrole")), c.want) << c.name;
        // A window this program tiled before floats for what it is, never for its size.
        const bool sized = std::string_view(c.name) == "small" || std::string_view(c.name) == "299.5 rounds to even";
        EXPECT_EQ(el->float_reason(el->string("AXSubrole"), {}, true), sized ? std::nullopt : c.want) << c.name;
        el.reset();
        sim::close_window(id);
    }
}

TEST_F(SysStyle, ParentWindowAndToolbar) {
    const pid_t app = sim::add_app("A");
    const auto id = sim::add_window({.pid = app, .frame = CGRectMake(10, 40, 600, 500)});
    const auto parent = sim::add_window({.pid = app, .frame = CGRectMake(10, 40, 800, 500)});
    // The parent has to be a window for this reason to apply. The text set further down is no
    // element and counts as having no parent.
    sim::set_attr(sim::win(id), "AXParent", sim::element(sim::win(parent)));
    auto el = element_of(app, id);
    ASSERT_TRUE(el);
    EXPECT_EQ(el->float_reason(el->string("AXSubrole")), "child window of another window");
    sim::set_attr(sim::win(id), "AXParent", sim::text("no element"));
    EXPECT_EQ(el->float_reason(el->string("AXSubrole")), std::nullopt);

    // Only the first eight children are looked at.
    for (int i = 0; i < 8; ++i) sim::add_child(sim::win(id), "AXButton");
    // The ninth child, after eight buttons. It has a role and a size like any toolbar, so only its
    // place keeps it from being found.
    sim::add_child(sim::win(id), "AXToolbar", {{"AXSize", sim::size(600, 40)}});
    EXPECT_EQ(sys::toolbar_probe(*el).toolbar, radius::Toolbar::No);
    const auto bar = sim::add_child(sim::win(parent), "AXToolbar");
    auto p = element_of(app, parent);
    ASSERT_TRUE(p);
    const auto got = sys::toolbar_probe(*p);
    EXPECT_EQ(got.toolbar, radius::Toolbar::Yes);
    // The role alone decides that there is a toolbar. Without an AXSize the height stays empty and
    // is not given as 0.
    EXPECT_EQ(got.height, std::nullopt) << "a toolbar without a readable size";
    (void)bar;
    // When the children cannot be read the answer is Unknown; No is kept for a list that was read
    // and held no toolbar among those looked at.
    sim::set_no_value(sim::win(parent), "AXChildren");
    EXPECT_EQ(sys::toolbar_probe(*p).toolbar, radius::Toolbar::Unknown);
}

}  // namespace
