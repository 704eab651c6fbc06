/*
 * Sets up small desktops of displays, windows, panels, menus and alerts, renders them to a bitmap,
 * and checks chosen pixels. The custom views get their drawing from Objective-C classes registered
 * at run time, and a panel shows such a view once it is its content view and has been ordered
 * front. A picture is either rendered at once, or sketched first and developed later. Panels are
 * placed in AppKit coordinates, with y upwards from the bottom of the main display, while pixels
 * are read in display coordinates with y downwards, so positions need converting between the two.
 * The desktop is shared state outside the tests, which is why they run on a desktop fixture.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/ui.hpp"
#include "platform/picture.hpp"
#include "platform_ui_util.hpp"
#include "core/sticky.hpp"

namespace {

using mac::objc::Strong;
using mac::sim::Rgb;

// Strokes a 4 pt rounded frame along its bounds, as the focus border does.
void border_draw(id self, SEL, NSRect) {
    // Uses the view's bounds and ignores the rectangle passed in, so the frame follows whatever
    // size the view has when it is drawn.
    const NSRect b = static_cast<NSView*>(self)->bounds();
    // The components become the bytes the desktop test looks for: 0.655 * 255 is about 167 and
    // 0.475 * 255 about 121, hence Rgb{255, 167, 121}.
    NSColor::colorWithSRGBRed(1.0, 0.655, 0.475, 1.0)->set();
    // A stroke is centred on its path, so half of the 4 pt width falls outside it. The inset of 2
    // keeps the stroke within the bounds: on a view 720 wide the path's sides lie at x 2 and 718
    // and the stroke covers 0 to 4 and 716 to 720.
    auto path = NSBezierPath::bezierPathWithRoundedRect(
        NSMakeRect(2, 2, b.size.width - 4, b.size.height - 4), 8, 8);
    path->setLineWidth(4);
    path->stroke();
}
BOOL yes(id, SEL) { return YES; }

// The static runs the registration once per process. A class name can be registered a single time:
// a second allocation under the same name would give Nil and the calls after it would work on
// nothing.
Class border_view() {
    static Class c = [] {
        Class cls = objc_allocateClassPair(objc_getClass("NSView"), "TestBorderView", 0);
        // The encoding spells out the C signature: void result, self, selector, then one rectangle
        // of two pairs of doubles. It has to match border_draw.
        class_addMethod(cls, sel_registerName("drawRect:"), reinterpret_cast<IMP>(border_draw),
                        "v@:{CGRect={CGPoint=dd}{CGSize=dd}}");
        class_addMethod(cls, sel_registerName("isFlipped"), reinterpret_cast<IMP>(yes), "c@:");
        // Instances can be made only after registration, so the methods are added before it.
        objc_registerClassPair(cls);
        return cls;
    }();
    return c;
}

// Returns a panel that is not yet on screen; the caller orders it front and keeps the reference.
// With a clear background and no opacity it adds nothing of its own to the picture, so the desktop
// shows wherever the content view leaves a gap.
Strong<NSPanel> panel(NSRect frame, NSWindowLevel level) {
    auto p = NSPanel::initWithContentRect(frame, NSWindowStyleMaskNonactivatingPanel, NSBackingStoreBuffered, NO);
    p->setLevel(level);
    p->setOpaque(NO);
    p->setBackgroundColor(NSColor::clearColor().get());
    return p;
}

// Compares channel by channel: at the default tolerance 255,167,121 matches 254,168,120, but a
// difference of 2 in a single channel does not. It leaves room for rounding where a colour was
// given in fractions.
bool picture_near(Rgb a, Rgb b, int tolerance = 1) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class PlatformPicture : public platform_test::UiDesktop {};

}  // namespace

TEST_F(PlatformPicture, AScriptedDesktopIsDrawnWithItsWindowsBorderAndToast) {
    // The first visible area ends at 25 + 805 = 830 of 900, which leaves a 70 pt strip for the
    // Dock. The second runs to 25 + 1055 = 1080, the display's full height.
    mac::sim::set_displays({
        {1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 805), "Built-in Retina Display", "U-1", true},
        {2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 25, 1920, 1055), "DELL U2720Q", "U-2", false},
    });
    // The process ids are kept because a window's colour in the picture is looked up by its
    // application: both Terminal windows share one colour.
    const pid_t safari = mac::sim::add_app("Safari"), mail = mac::sim::add_app("Mail"), term = mac::sim::add_app("Terminal");
    auto add = [](pid_t pid, CGRect f, const char* title) {
        mac::sim::Window w;
        w.pid = pid;
        w.frame = f;
        w.title = title;
        return mac::sim::add_window(w);
    };
    // The four tiled frames keep 8 pt from the visible area and from each other: 8 + 712 = 720,
    // the next starts at 728 and ends at 1432, 8 short of 1440.
    add(safari, CGRectMake(8, 33, 712, 789), "Apple");
    add(mail, CGRectMake(728, 33, 704, 789), "Inbox");
    add(term, CGRectMake(1448, 33, 952, 1039), "zsh");
    add(term, CGRectMake(2408, 33, 944, 1039), "vim");
    add(safari, CGRectMake(3359, 200, 800, 600), "parked");  // peeks out at the right edge

    auto item = NSStatusBar::systemStatusBar()->statusItemWithLength(NSVariableStatusItemLength);
    item->setTitle("[V2] · V3");  // two displays: each one's workspace, the focused one bracketed
    // The border around the Safari window, in AppKit coordinates (900 - 822 = 78).
    auto border = panel(NSMakeRect(4, 74, 720, 797), 3);
    // The 100 x 100 start frame does not matter, since a content view is fitted to its panel. Were
    // it kept, the stroke would be missing at y 400, where it is sampled below.
    border->setContentView(NSView::initWithFrame(NSMakeRect(0, 0, 100, 100), border_view()).get());
    border->orderFrontRegardless();
    auto toast = panel(NSMakeRect(500, 400, 300, 80), 25);
    auto box = NSBox::create(NSMakeRect(0, 0, 300, 80));
    box->setBoxType(NSBoxCustom);
    box->setCornerRadius(12);
    box->setBorderWidth(0);
    // A nearly opaque dark grey: 8% of what lies beneath still shows through, which sets the
    // limits for the sample under the toast.
    box->setFillColor(NSColor::colorWithWhite(0.08, 0.92).get());
    box->setContentViewMargins(NSSize{18, 18});
    auto label = NSTextField::labelWithString("Workspace 2");
    label->setFont(NSFont::systemFontOfSize(22, 0.3).get());
    label->setTextColor(NSColor::whiteColor().get());
    box->setContentView(label.get());
    toast->setContentView(box.get());
    toast->orderFrontRegardless();

    // The default options add a margin of 60 on each side of the 3360 x 1080 desktop. Points are
    // given in desktop coordinates, so the margin is reached with negative ones.
    const auto pic = mac::sim::picture();
    EXPECT_EQ(pic.width, 3360 + 120);
    EXPECT_EQ(pic.height, 1080 + 120);
    EXPECT_EQ(pic.at(CGPointMake(-30, -30)), mac::sim::kPictureBackground);
    EXPECT_EQ(pic.at(CGPointMake(300, 10)), mac::sim::kPictureMenuBar);
    EXPECT_EQ(pic.at(CGPointMake(300, 880)), mac::sim::kPictureDock);
    EXPECT_EQ(pic.at(CGPointMake(2000, 1075)), mac::sim::kPictureDesktop);  // the second display has no Dock
    EXPECT_EQ(pic.at(CGPointMake(100, 600)), mac::sim::picture_colour(safari));
    EXPECT_EQ(pic.at(CGPointMake(1000, 600)), mac::sim::picture_colour(mail));
    EXPECT_EQ(pic.at(CGPointMake(3000, 900)), mac::sim::picture_colour(term));
    EXPECT_EQ(pic.at(CGPointMake(3400, 500)), mac::sim::picture_colour(safari));  // the parked one, beyond the edge
    // The border panel starts at x 4 and its stroke is 4 wide, so x 6 is the middle of the stroke.
    EXPECT_TRUE(picture_near(pic.at(CGPointMake(6, 400)), Rgb{255, 167, 121})) << "the border's stroke";
    EXPECT_EQ(pic.at(CGPointMake(20, 400)), mac::sim::picture_colour(safari)) << "inside the border";
    // The point is 10 pt from the toast's right and bottom edges: inside the rounded corner, but
    // within the 18 pt content margin, so no letter can cover it.
    const Rgb under_toast = pic.at(CGPointMake(790, 490));  // toast: x 500..800, y 900-480=420..500
    // By plain blending, 0.92 * 0.08 * 255 is about 19, and the 8% from beneath adds at most about
    // 20, so a channel stays below 40 whatever window is under it.
    EXPECT_LT(under_toast.r, 40);
    EXPECT_TRUE(picture_near(under_toast, Rgb{under_toast.r, under_toast.r, under_toast.r}, 12));

    // Half scale without margin gives 3360 / 2 by 1080 / 2 pixels. The same desktop point is then
    // read as in the full picture, since the lookup takes points and not pixels.
    const auto half = mac::sim::picture({.scale = 0.5, .margin = 0, .open_menu = true, .last_alert = false});
    EXPECT_EQ(half.width, 1680);
    EXPECT_EQ(half.height, 540);
    EXPECT_EQ(half.at(CGPointMake(100, 600)), mac::sim::picture_colour(safari));

    // The process id in the name keeps test processes running side by side out of each other's
    // folder.
    const auto dir = std::filesystem::temp_directory_path() / ("picture-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto png = dir / "desktop.png";
    ASSERT_TRUE(half.save_png(png.string()));
    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Has to stop the test here, because the header fields read below reach up to byte 23.
    ASSERT_GT(bytes.size(), 24u);
    // The first byte of the PNG signature is not a letter, so the comparison starts at the second.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // PNG stores integers with the highest byte first. Without the casts a byte above 127 would be
    // sign-extended where char is signed: 1680 is stored as 0, 0, 6, 144, and the 144 would spoil
    // the sum.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    // The signature takes 8 bytes, then the first chunk's length and type take 4 each, so the
    // width starts at byte 16 and the height at 20.
    EXPECT_EQ(be32(16), 1680u);
    EXPECT_EQ(be32(20), 540u);
    EXPECT_FALSE(half.save_png((dir / "no-such-folder" / "x.png").string()));
    std::filesystem::remove_all(dir);
    // The README's picture, when asked for.
    if (const char* out = std::getenv("TILER_PICTURE_OUT")) {
        mac::sim::PictureOptions readme;
        readme.scale = 0.4;
        EXPECT_TRUE(mac::sim::picture(readme).save_png(out));
    }
}

namespace {

// A frame with a hole, filled with a gradient: even-odd clipping as the
// border view's "holes" need it.
void holed_draw(id self, SEL, NSRect) {
    const NSRect b = static_cast<NSView*>(self)->bounds();
    auto clip = NSBezierPath::bezierPathWithRect(b);
    clip->appendBezierPath(NSBezierPath::bezierPathWithRoundedRect(NSMakeRect(50, 50, 100, 100), 0, 0).get());
    // Under this rule a point enclosed twice is outside: the inner rectangle lies within both
    // shapes and is left out. The rule has to be set before the path becomes the clip.
    clip->setWindingRule(NSWindingRuleEvenOdd);
    clip->addClip();
    // The gradient has no shape of its own and fills the current clip, so the hole comes from the
    // clip alone.
    auto gradient = NSGradient::initWithStartingColor(NSColor::colorWithSRGBRed(1, 0, 0, 1).get(),
                                                      NSColor::colorWithSRGBRed(0, 0, 1, 1).get());
    gradient->drawFromPoint(NSPoint{0, 0}, NSPoint{b.size.width, 0}, 0);
}

Class holed_view() {
    static Class c = [] {
        Class cls = objc_allocateClassPair(objc_getClass("NSView"), "TestHoledView", 0);
        class_addMethod(cls, sel_registerName("drawRect:"), reinterpret_cast<IMP>(holed_draw),
                        "v@:{CGRect={CGPoint=dd}{CGSize=dd}}");
        objc_registerClassPair(cls);
        return cls;
    }();
    return c;
}

}  // namespace

// The panel's top is at 675 + 200 = 875 in AppKit terms, which is y 25 on a display 900 high, so
// it covers y 25 to 225 in the picture. The hole is then x 50 to 150 and y 75 to 175, with its
// centre at (100, 125).
TEST_F(PlatformPicture, EvenOddClipsLeaveHolesAndGradientsRunFromStartToEnd) {
    // A panel of 200 x 200 at the top-left corner of the visible area, not flipped.
    auto p = panel(NSMakeRect(0, 675, 200, 200), 3);
    p->setContentView(NSView::initWithFrame(NSMakeRect(0, 0, 1, 1), holed_view()).get());
    p->orderFrontRegardless();
    const auto pic = mac::sim::picture();
    EXPECT_EQ(pic.at(CGPointMake(100, 125)), mac::sim::kPictureDesktop) << "the hole";
    // Red falls and blue rises evenly over 200 pt, so 2 or 3 pt from either end about 252 of 255
    // of that end's colour is left, and about 3 of the other.
    const Rgb left = pic.at(CGPointMake(2, 125)), right = pic.at(CGPointMake(197, 125));
    EXPECT_GT(left.r, 240);
    EXPECT_LT(left.b, 15);
    EXPECT_GT(right.b, 240);
    EXPECT_LT(right.r, 15);
    p->orderOut(nullptr);
    EXPECT_EQ(mac::sim::picture().at(CGPointMake(2, 125)), mac::sim::kPictureDesktop);
    // A gradient with a missing colour is refused with an empty result instead of an object that
    // draws nothing.
    EXPECT_FALSE(NSGradient::initWithStartingColor(nullptr, NSColor::whiteColor().get()));
}

// A sketch is developed later, on another thread, into the desktop of the
// moment it was taken: the panel closed since is in it.
TEST_F(PlatformPicture, ASketchDevelopsTheMomentItWasTaken) {
    auto p = panel(NSMakeRect(0, 675, 200, 200), 3);
    p->setContentView(NSView::initWithFrame(NSMakeRect(0, 0, 1, 1), holed_view()).get());
    p->orderFrontRegardless();
    const auto then = mac::sim::sketch();
    // The panel leaves the screen between sketch and development, so its red can come from nothing
    // but the sketch.
    p->orderOut(nullptr);
    mac::sim::Picture pic;
    // The join comes before the first read of pic, so the two threads do not touch it at the same
    // time.
    std::thread([&] { pic = mac::sim::develop(then); }).join();
    EXPECT_GT(pic.at(CGPointMake(2, 125)).r, 240);
    EXPECT_EQ(pic.at(CGPointMake(100, 125)), mac::sim::kPictureDesktop) << "the hole";
    EXPECT_EQ(mac::sim::picture().at(CGPointMake(2, 125)), mac::sim::kPictureDesktop);
}

TEST_F(PlatformPicture, TheOpenMenuAndTheLastAlertAreDrawnOnlyWhenAsked) {
    auto item = NSStatusBar::systemStatusBar()->statusItemWithLength(NSVariableStatusItemLength);
    item->setTitle("V1 · 0");
    auto menu = NSMenu::create();
    menu->addItem(NSMenuItem::initWithTitle("Pause tiling", nullptr, "").get());
    item->setMenu(menu.get());
    auto alert = NSAlert::create();
    alert->setMessageText("Vorlix Rirur");
    alert->addButtonWithTitle("OK");
    alert->runModal();

    // Both points lie on bare desktop when nothing is open: one 100 pt from the right edge and
    // just under the 25 pt menu bar, the other at half the display's width.
    const CGPoint in_menu{1440 - 200 + 100, 40}, in_alert{720, 300};
    const auto plain = mac::sim::picture();
    EXPECT_EQ(plain.at(in_menu), mac::sim::kPictureDesktop);
    EXPECT_EQ(plain.at(in_alert), mac::sim::kPictureDesktop);
    mac::sim::PictureOptions o;
    o.open_menu = true;
    o.last_alert = true;
    const auto asked = mac::sim::picture(o);
    // The extra parentheses keep the commas inside the braces from being taken as macro arguments.
    EXPECT_EQ(asked.at(in_menu), (Rgb{246, 246, 248}));
    EXPECT_EQ(asked.at(in_alert), (Rgb{236, 236, 238}));
}

// The menu stays on its item's display, as macOS keeps it, however near the
// item is to the next display.
TEST_F(PlatformPicture, TheOpenMenuStaysOnTheDisplayOfItsItem) {
    mac::sim::set_displays({mac::sim::Display{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Main",
                                              "U-1", true},
                            mac::sim::Display{2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 25, 1920, 1055),
                                              "Side", "U-2"}});
    auto item = NSStatusBar::systemStatusBar()->statusItemWithLength(NSVariableStatusItemLength);
    item->setTitle("[V1] \u00b7 V2");
    auto menu = NSMenu::create();
    // The long row makes the menu wide, so one opened to the right from an item near the edge
    // would run over onto the next display.
    menu->addItem(NSMenuItem::initWithTitle("Built-in Retina Display: V1 \u00b7 12 tiles (focused)", nullptr, "").get());
    item->setMenu(menu.get());
    mac::sim::PictureOptions o;
    o.open_menu = true;
    const auto shot = mac::sim::picture(o);
    const Rgb face{246, 246, 248};
    EXPECT_EQ(shot.at(CGPoint{1440 - 3, 40}), face) << "it reaches its display's right edge";
    for (double x : {1440.0 + 2, 1440.0 + 60, 1440.0 + 200})
        EXPECT_NE(shot.at(CGPoint{x, 40}), face) << "nothing of it on the next display at x " << x;
}

namespace {

// Text is drawn white on the panels' dark card; nothing else in a panel is bright.
bool bright(Rgb v) { return v.r > 128 && v.g > 128 && v.b > 128; }

}  // namespace

// The overlays whose text outgrew the stand-in's old estimate of it: the
// flow toast and the shortcuts panel, whose longest row is as wide as a display.
TEST_F(PlatformPicture, OverlayTextIsDrawnWholeInsideItsPanel) {
    mac::sim::set_displays({
        {1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "U-1", true},
        {2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 25, 1920, 1055), "DELL", "U-2", false},
    });
    app::Surround around;
    around.focused = NSMakeRect(0, 0, 1440, 900);
    app::help::show(around);
    const sticky::Sticky flow{{{"Mail", 5, lost::Why::Overflow, 1}}, "U-2"};
    app::help::sticky_show(flow.text(), layout::Rect{1440, 0, 1920, 1080}, false);
    app::help::toast_on("Workspace 2", layout::Rect{1440, 0, 1920, 1080}, around);

    int shown = 0;
    // The small scale is checked too, because text measured in points may come out differently
    // once it is drawn in fewer pixels.
    for (double scale : {1.0, 0.4}) {
        const auto pic = mac::sim::picture({.scale = scale});
        for (const auto& p : mac::sim::panels()) {
            if (!p.visible) continue;
            ++shown;
            const CGRect f = p.bounds;
            // One pixel in points: 1 at full scale, 2.5 at 0.4. Stepping by it visits about one
            // sample per pixel.
            const double step = 1 / scale;
            // The extent starts inside out, so the first bright pixel sets all four sides. If no
            // text is drawn, right stays at the panel's left edge and the last check below fails.
            double left = f.origin.x + f.size.width, right = f.origin.x;
            double top = f.origin.y + f.size.height, bottom = f.origin.y;
            for (double y = f.origin.y; y < f.origin.y + f.size.height; y += step)
                for (double x = f.origin.x; x < f.origin.x + f.size.width; x += step) {
                    if (!bright(pic.at(CGPointMake(x, y)))) continue;
                    left = std::fmin(left, x);
                    right = std::fmax(right, x);
                    top = std::fmin(top, y);
                    bottom = std::fmax(bottom, y);
                }
            SCOPED_TRACE(p.text.substr(0, p.text.find('\n')) + " at scale " + std::to_string(scale));
            // The label sits 18 pt inside the card and leaves 2 pt of padding;
            // text cut by the panel's edge would reach into the last 16 pt.
            EXPECT_GE(left, f.origin.x + 16);
            EXPECT_GE(top, f.origin.y + 16);
            EXPECT_LE(right, f.origin.x + f.size.width - 16);
            EXPECT_LE(bottom, f.origin.y + f.size.height - 16);
            // ...and the widest line reaches its label's far side: the label fits its text.
            EXPECT_GE(right, f.origin.x + f.size.width - 22 - 10);
        }
    }
    // Three overlays at two scales. The count also shows that the checks in the loop really ran.
    EXPECT_EQ(shown, 6);
    app::ui_reset();
}
