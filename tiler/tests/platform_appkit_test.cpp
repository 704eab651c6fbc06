/*
 * Tests the AppKit, window list and process path calls against a simulated desktop. A test makes
 * the calls a program would make, then reads the effect back through mac::sim, which also scripts
 * alert answers, displays and failed allocations; such a script has to be set before the call it
 * is meant for. CG coordinates count down from the top left of the main display and AppKit's count
 * up from its bottom left, and several checks depend on that conversion.
 */
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/cg.hpp"
#include "platform/libsystem.hpp"
#include "platform_ui_util.hpp"

namespace {

using mac::objc::Strong;
using platform_test::sel;

class PlatformAppKit : public platform_test::UiDesktop {};

// Filled by on_click and shared by the whole process, so a test that reads it has to clear it
// first.
std::vector<std::string> clicks;
// Has the shape of an Objective-C method: receiver, selector, then the sender. One function serves
// both actions, and the selector in the recorded text tells them apart.
void on_click(id, SEL op, id sender) {
    clicks.push_back(std::string(sel_getName(op)) + " " + static_cast<NSMenuItem*>(sender)->title());
}

// Builds the target class at run time and keeps it in a static, since a class name can be
// registered just once per process. The type string v@:@ describes a void method taking self, the
// selector and one object, and has to match on_click.
Class menu_target() {
    static Class c = [] {
        Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "TestMenuTarget", 0);
        class_addMethod(cls, sel_registerName("togglePause:"), reinterpret_cast<IMP>(on_click), "v@:@");
        class_addMethod(cls, sel_registerName("quitRestoring:"), reinterpret_cast<IMP>(on_click), "v@:@");
        objc_registerClassPair(cls);
        return cls;
    }();
    return c;
}

}  // namespace

// Checks which rows can be clicked. A row is enabled when it has an action and a target that
// implements it: "No target" lacks the target, "Unanswered" has one without resetSplits:, and the
// rows with a null action have nothing to call.
TEST_F(PlatformAppKit, StatusMenuRowsAreReadAndClickedAsTheUserWould) {
    clicks.clear();
    auto* app = NSApplication::sharedApplication();
    EXPECT_EQ(app->setActivationPolicy(NSApplicationActivationPolicyAccessory), YES);
    EXPECT_EQ(mac::sim::activation_policy(), NSApplicationActivationPolicyAccessory);
    EXPECT_FALSE(mac::sim::status_title());

    // AppKit menu items do not retain their target, so this reference has to last until the clicks
    // below are done.
    Strong<objc_object> target(objc_alloc_init(menu_target()));
    auto item = NSStatusBar::systemStatusBar()->statusItemWithLength(NSVariableStatusItemLength);
    ASSERT_TRUE(item);
    item->setTitle("V1 · 0");
    auto menu = NSMenu::create();
    auto pause = NSMenuItem::initWithTitle("Pause tiling", sel("togglePause:"), "");
    auto perf = NSMenuItem::initWithTitle("Performance mode: off", nullptr, "");
    auto quit = NSMenuItem::initWithTitle("Quit", sel("quitRestoring:"), "");
    auto orphan = NSMenuItem::initWithTitle("No target", sel("togglePause:"), "");
    auto unknown = NSMenuItem::initWithTitle("Unanswered", sel("resetSplits:"), "");
    for (auto* i : {pause.get(), quit.get(), unknown.get()}) i->setTarget(target.get());
    menu->addItem(pause.get());
    menu->addItem(perf.get());
    menu->addItem(NSMenuItem::separatorItem().get());
    menu->addItem(quit.get());
    menu->addItem(orphan.get());
    menu->addItem(unknown.get());
    auto extra = NSMenuItem::initWithTitle("2 windows float", nullptr, "");
    // Inserting at 0 moves the other rows down by one, so "Pause tiling" is row 1 and "Quit" row 4
    // from here on.
    menu->insertItem(extra.get(), 0);
    quit->setState(NSControlStateValueOn);
    item->setMenu(menu.get());

    EXPECT_EQ(mac::sim::status_title(), "V1 · 0");
    const auto rows = mac::sim::status_menu();
    ASSERT_EQ(rows.size(), 7u);
    struct Want {
        const char* title;
        bool separator, enabled;
        NSControlStateValue state;
        const char* action;
    };
    const Want want[] = {
        {"2 windows float", false, false, 0, ""},       {"Pause tiling", false, true, 0, "togglePause:"},
        {"Performance mode: off", false, false, 0, ""}, {"", true, false, 0, ""},
        {"Quit", false, true, 1, "quitRestoring:"},     {"No target", false, false, 0, "togglePause:"},
        {"Unanswered", false, false, 0, "resetSplits:"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].title, want[i].title);
        EXPECT_EQ(rows[i].separator, want[i].separator);
        EXPECT_EQ(rows[i].enabled, want[i].enabled);
        EXPECT_EQ(rows[i].state, want[i].state);
        EXPECT_EQ(rows[i].action, want[i].action);
        EXPECT_EQ(rows[i].key_equivalent, "");
    }
    // Rows 0, 2, 5 and 6 are disabled, 3 is the separator and 7 is past the end. These clicks are
    // refused and call nothing, as the two entries in clicks confirm.
    for (std::size_t row : {0u, 2u, 3u, 5u, 6u, 7u}) EXPECT_FALSE(mac::sim::click_menu(row)) << row;
    EXPECT_TRUE(mac::sim::click_menu(1));
    EXPECT_TRUE(mac::sim::click_menu(4));
    EXPECT_EQ(clicks, (std::vector<std::string>{"togglePause: Pause tiling", "quitRestoring: Quit"}));

    menu->removeItem(extra.get());
    EXPECT_EQ(menu->numberOfItems(), 6);
    EXPECT_EQ(extra->menu(), nullptr);
}

// fail_alloc(cls, 1) makes the next allocation of that class fail and no more, so the first made()
// has to give an empty result and the second has to work again.
TEST_F(PlatformAppKit, ConstructorsTheShellCannotDoWithoutCanAnswerNil) {
    struct Case {
        const char* cls;
        bool (*made)();
    };
    const Case cases[] = {
        {"NSStatusItem", [] { return bool(NSStatusBar::systemStatusBar()->statusItemWithLength(-1)); }},
        {"NSMenu", [] { return bool(NSMenu::create()); }},
        {"NSMenuItem", [] { return bool(NSMenuItem::initWithTitle("t", nullptr, "")); }},
        {"NSMenuItem", [] { return bool(NSMenuItem::separatorItem()); }},
        {"TestMenuTarget", [] { return Strong<objc_object>(objc_alloc_init(menu_target())).get() != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cls);
        mac::sim::fail_alloc(c.cls, 1);
        EXPECT_FALSE(c.made());
        EXPECT_TRUE(c.made());
    }
}

// Each case scripts one answer, runs the same alert and checks both the return value and the
// record of what was shown. The records add up over the loop, so back() is the latest one and the
// final size is the number of cases.
TEST_F(PlatformAppKit, AlertsAreRecordedAndAnsweredAsScripted) {
    struct Case {
        const char* name;
        mac::sim::AlertAnswer answer;
        bool checkbox_initially;
        NSModalResponse response;
        NSControlStateValue checkbox_after;
        bool checkbox_exists;
    };
    // An empty optional leaves that part at its default: without a button or response the first
    // button is pressed, and without a box value the checkbox keeps its state.
    auto answer = [](std::optional<int> button, std::optional<NSModalResponse> response, std::optional<bool> box,
                     bool no_box = false, bool cannot_show = false) {
        mac::sim::AlertAnswer a;
        a.button = button;
        a.response = response;
        a.checkbox = box;
        a.no_suppression_button = no_box;
        a.cannot_show = cannot_show;
        return a;
    };
    // An alert that cannot be shown returns NSModalResponseAbort and ignores the scripted tick, so
    // the box stays 0. The 1000 in the last case is the value of NSAlertFirstButtonReturn.
    const Case cases[] = {
        {"unscripted", {}, true, NSAlertFirstButtonReturn, 1, true},
        {"second button, unticked", answer(1, {}, false), true, NSAlertSecondButtonReturn, 0, true},
        {"raw response", answer({}, -1000, {}), false, -1000, 0, true},
        {"cannot be shown", answer({}, {}, true, false, true), false, NSModalResponseAbort, 0, true},
        {"no suppression button", answer({}, {}, true, true), true, 1000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mac::sim::answer_alert(c.answer);
        auto alert = NSAlert::create();
        ASSERT_TRUE(alert);
        alert->setMessageText("Vorlix Rirur");
        alert->setInformativeText("Move to Applications?");
        alert->addButtonWithTitle("Move");
        alert->addButtonWithTitle("Quit")->setHasDestructiveAction(YES);
        alert->setShowsSuppressionButton(YES);
        // May be null even though the checkbox was asked for, so the uses below are guarded. The
        // record still says that a checkbox was requested.
        NSButton* box = alert->suppressionButton();
        EXPECT_EQ(box != nullptr, c.checkbox_exists);
        if (box) {
            box->setTitle("Open at Login");
            box->setState(c.checkbox_initially ? 1 : 0);
        }
        EXPECT_EQ(alert->runModal(), c.response);
        if (box) {
            EXPECT_EQ(box->state(), c.checkbox_after);
        }
        const auto shown = mac::sim::alerts().back();
        EXPECT_EQ(shown.title, "Vorlix Rirur");
        EXPECT_EQ(shown.text, "Move to Applications?");
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Move", "Quit"}));
        EXPECT_EQ(shown.destructive, 1);
        EXPECT_TRUE(shown.checkbox);
        EXPECT_EQ(shown.checkbox_title, box ? "Open at Login" : "");
        EXPECT_EQ(shown.response, c.response);
    }
    EXPECT_EQ(mac::sim::alerts().size(), std::size(cases));
}

// Displays go in with CG coordinates and come out in AppKit's, where y = 900 - (top + height) for
// a main display 900 points high. The first visible area gives 900 - (25 + 800) = 75 and the
// second frame 900 - (-200 + 1080) = 20.
TEST_F(PlatformAppKit, ScreensAreInAppKitCoordinatesWithOptionalNamesAndNumbers) {
    mac::sim::set_displays({
        {1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 800), "Built-in", "U1", true},
        {0, CGRectMake(1440, -200, 1920, 1080), CGRectMake(1440, -175, 1920, 1055), "", "", false},
    });
    auto screens = NSScreen::screens();
    ASSERT_EQ(screens.size(), 2u);
    auto eq = [](NSRect a, NSRect b) {
        return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
               a.size.height == b.size.height;
    };
    EXPECT_TRUE(eq(screens[0]->frame(), NSMakeRect(0, 0, 1440, 900)));
    EXPECT_TRUE(eq(screens[0]->visibleFrame(), NSMakeRect(0, 75, 1440, 800)));
    EXPECT_TRUE(eq(screens[1]->frame(), NSMakeRect(1440, 20, 1920, 1080)));
    // Applying flip to the converted frame undoes the conversion: 900 - (20 + 1080) = -200.
    EXPECT_TRUE(eq(mac::appkit::flip(screens[1]->frame(), 900), CGRectMake(1440, -200, 1920, 1080)));
    EXPECT_EQ(screens[0]->localizedName(), "Built-in");
    EXPECT_FALSE(screens[1]->localizedName());
    auto* number = static_cast<NSNumber*>(screens[0]->deviceDescription()->objectForKey("NSScreenNumber"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->unsignedIntValue(), 1u);
    // The display with number 0 has no NSScreenNumber entry, so code that looks it up must be
    // ready for null.
    EXPECT_EQ(screens[1]->deviceDescription()->objectForKey("NSScreenNumber"), nullptr);
    mac::sim::set_displays({});
    EXPECT_TRUE(NSScreen::screens().empty());
}

// Compares measurements with each other and not with fixed numbers, because glyph widths depend on
// the font: equal widths in the monospaced one, W more than twice as wide as i in the other, and a
// heavier weight wider than a regular one.
TEST_F(PlatformAppKit, LabelsMeasureTheirTextInTheFontsTheShellUses) {
    auto mono = NSFont::monospacedSystemFontOfSize(13, 0.0);
    auto big = NSFont::systemFontOfSize(22, 0.3);
    EXPECT_TRUE(mono->isFixedPitch());
    EXPECT_DOUBLE_EQ(mono->widthOfLine("WWWW"), mono->widthOfLine("iiii"));
    EXPECT_NEAR(mono->widthOfLine("WWWW"), 2 * mono->widthOfLine("WW"), 0.01);
    EXPECT_GT(big->widthOfLine("WWW"), big->widthOfLine("iii") * 2);
    EXPECT_GT(big->widthOfLine("Paused"), NSFont::systemFontOfSize(22, 0.0)->widthOfLine("Paused"));
    EXPECT_GT(big->lineHeight(), mono->lineHeight());

    // The widest line, 2 pt each side; a line height per line.
    auto label = NSTextField::labelWithString("");
    label->setFont(mono.get());
    label->setStringValue("alt-h  focus left\nalt-shift-0  reset");
    label->sizeToFit();
    // The second line has 18 characters against 17, which in a monospaced font makes it the
    // widest. Both sizes are rounded up to whole points.
    EXPECT_DOUBLE_EQ(label->frame().size.width, std::ceil(mono->widthOfLine("alt-shift-0  reset") + 4));
    EXPECT_DOUBLE_EQ(label->frame().size.height, std::ceil(2 * mono->lineHeight()));
    label->setFont(big.get());
    label->setStringValue("");
    label->sizeToFit();
    EXPECT_DOUBLE_EQ(label->frame().size.width, 4);
    EXPECT_DOUBLE_EQ(label->frame().size.height, std::ceil(big->lineHeight()));
}

// The program's own panels share one front-to-back list with the windows of other apps: the toast
// at level 25, the border at 3, then the app window at layer 0.
TEST_F(PlatformAppKit, VisiblePanelsAreListedByTheWindowServerAboveLowerLayers) {
    const auto app = mac::sim::add_app("Safari");
    mac::sim::Window w;
    w.pid = app;
    w.frame = CGRectMake(100, 100, 500, 400);
    mac::sim::add_window(w);
    auto border = NSPanel::initWithContentRect(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskNonactivatingPanel,
                                               NSBackingStoreBuffered, NO);
    auto toast = NSPanel::initWithContentRect(NSMakeRect(0, 0, 600, 300), NSWindowStyleMaskNonactivatingPanel,
                                              NSBackingStoreBuffered, NO);
    border->setLevel(3);
    toast->setLevel(25);
    border->setFrame(NSMakeRect(10, 800, 200, 50), YES);  // top-left y = 900 - 850 = 50
    toast->setAlphaValue(0.25);
    auto box = NSBox::create(NSMakeRect(0, 0, 600, 300));
    auto label = NSTextField::labelWithString("Paused");
    // The label sits inside the box, so its text is found only by looking below the panel's
    // content view.
    box->setContentView(label.get());
    toast->setContentView(box.get());
    border->orderFrontRegardless();
    toast->orderFrontRegardless();

    CFArrayRef list = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                                 kCGNullWindowID);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(CFArrayGetCount(list), 3);
    // The dictionary and number come from Get functions and are borrowed, so just the key created
    // here is released. Reading as a double serves both the whole-number layer and the fractional
    // alpha, since CFNumberGetValue converts.
    auto number_at = [&](CFIndex i, const char* key) {
        auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        double v = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, k)), kCFNumberFloat64Type, &v);
        CFRelease(k);
        return v;
    };
    EXPECT_EQ(number_at(0, "kCGWindowLayer"), 25);
    EXPECT_EQ(number_at(0, "kCGWindowAlpha"), 0.25);
    EXPECT_EQ(number_at(0, "kCGWindowOwnerPID"), getpid());
    EXPECT_EQ(number_at(1, "kCGWindowLayer"), 3);
    EXPECT_EQ(number_at(2, "kCGWindowLayer"), 0);
    // A Copy function hands over ownership, so this list is released before the variable takes the
    // next one.
    CFRelease(list);

    const auto panels = mac::sim::panels();
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0].text, "Paused");
    EXPECT_EQ(panels[1].bounds.origin.y, 50);
    // Ordering a panel out removes it even from the kCGWindowListOptionAll list, which leaves the
    // border and the app window.
    toast->orderOut(nullptr);
    list = CGWindowListCopyWindowInfo(kCGWindowListOptionAll, kCGNullWindowID);
    EXPECT_EQ(CFArrayGetCount(list), 2);
    CFRelease(list);
}

// The paths cover a bare binary, the shared and per-user Applications folders, a mounted volume
// and the App Translocation directory from which macOS may run a downloaded app.
TEST_F(PlatformAppKit, TheProgramsOwnPathIsWhatATestSaysItIs) {
    for (const char* path : {"/usr/local/bin/vorlix-rirur", "/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur",
                             "/Users/me/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur",
                             "/Volumes/Vorlix Rirur/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur",
                             "/private/var/folders/xy/T/AppTranslocation/1A2B/d/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur"}) {
        mac::sim::set_own_path(path);
        char buf[PROC_PIDPATHINFO_MAXSIZE];
        const int n = proc_pidpath(getpid(), buf, sizeof buf);
        // proc_pidpath returns the length, or 0 or less on failure. Building the string from that
        // length turns a failure into an empty string and a plain mismatch, and never reads an
        // unfilled buffer.
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)), path);
    }
}

// Repeated activations are counted one by one. The policy value 7 is not one AppKit defines, so it
// is refused with NO.
TEST_F(PlatformAppKit, ActivationsBeforeAlertsAreCounted) {
    NSApplication::sharedApplication()->activateIgnoringOtherApps(YES);
    NSApplication::sharedApplication()->activateIgnoringOtherApps(YES);
    EXPECT_EQ(mac::sim::activations(), 2);
    EXPECT_EQ(NSApplication::sharedApplication()->setActivationPolicy(7), NO);
}
