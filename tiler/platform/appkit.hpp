#pragma once
// AppKit, as far as the system uses it: the application object, the status
// item with its menu, alerts, screens, non-activating panels with views,
// boxes and labels, fonts with text measurement, colours, paths and
// gradients. Main thread only, as on a Mac: a call from another thread ends
// the process (the simulation's own readers in mac::sim may look from any
// thread).
//
// Method names are the selector's first part (`insertItem:atIndex:` is
// insertItem(item, index)); `alloc`+`init…` and `new` are static functions
// named after the initialiser that give an owned object or nil. What an
// object hands out with a getter is borrowed. Coordinates are AppKit's:
// origin at the bottom left of the first screen, y upwards, except inside a
// flipped view.

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation.hpp"
#include "platform/objc.hpp"

typedef CGRect NSRect;
typedef CGPoint NSPoint;
typedef CGSize NSSize;
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return CGRectMake(x, y, w, h); }

typedef NSInteger NSModalResponse;
constexpr NSModalResponse NSModalResponseStop = -1000;
constexpr NSModalResponse NSModalResponseAbort = -1001;
constexpr NSModalResponse NSAlertFirstButtonReturn = 1000;
constexpr NSModalResponse NSAlertSecondButtonReturn = 1001;
constexpr NSModalResponse NSAlertThirdButtonReturn = 1002;

typedef NSInteger NSControlStateValue;
constexpr NSControlStateValue NSControlStateValueOff = 0;
constexpr NSControlStateValue NSControlStateValueOn = 1;

typedef NSInteger NSApplicationActivationPolicy;
constexpr NSApplicationActivationPolicy NSApplicationActivationPolicyRegular = 0;
constexpr NSApplicationActivationPolicy NSApplicationActivationPolicyAccessory = 1;
constexpr NSApplicationActivationPolicy NSApplicationActivationPolicyProhibited = 2;

typedef NSUInteger NSWindowStyleMask;
constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
constexpr NSWindowStyleMask NSWindowStyleMaskNonactivatingPanel = 1 << 7;
typedef NSUInteger NSBackingStoreType;
constexpr NSBackingStoreType NSBackingStoreBuffered = 2;
typedef NSInteger NSWindowLevel;
typedef NSUInteger NSWindowCollectionBehavior;
typedef NSInteger NSWindowAnimationBehavior;
typedef NSUInteger NSBoxType;
constexpr NSBoxType NSBoxCustom = 4;
typedef NSUInteger NSTitlePosition;
constexpr NSTitlePosition NSNoTitle = 0;
typedef NSUInteger NSWindingRule;
constexpr NSWindingRule NSWindingRuleNonZero = 0;
constexpr NSWindingRule NSWindingRuleEvenOdd = 1;
typedef NSUInteger NSGradientDrawingOptions;
typedef CGFloat NSFontWeight;
constexpr CGFloat NSVariableStatusItemLength = -1.0;

class NSMenu;
class NSMenuItem;
class NSColor;

class NSApplication : public objc_object {
public:
    using objc_object::objc_object;
    static NSApplication* sharedApplication();
    BOOL setActivationPolicy(NSApplicationActivationPolicy policy);
    NSApplicationActivationPolicy activationPolicy() const;
    // Runs the main run loop until stop: is sent; then returns.
    void run();
    void stop(id sender);
    // End the modal dialog that runs now (NSModalResponseAbort or
    // NSModalResponseStop); nothing when none runs. Main thread only.
    void abortModal();
    void stopModal();
    void activateIgnoringOtherApps(BOOL flag);

private:
    NSApplicationActivationPolicy policy_ = NSApplicationActivationPolicyRegular;
    bool stopping_ = false;
};

class NSStatusItem : public objc_object {
public:
    using objc_object::objc_object;
    void setTitle(const std::string& title);
    std::string title() const;
    void setMenu(NSMenu* menu);
    NSMenu* menu() const;
    CGFloat length() const;

private:
    friend class NSStatusBar;
    CGFloat length_ = 0;
    std::string title_;
    mac::objc::Strong<NSMenu> menu_;
};

class NSStatusBar : public objc_object {
public:
    using objc_object::objc_object;
    static NSStatusBar* systemStatusBar();
    // The bar keeps the item until removeStatusItem: or the item's last release.
    mac::objc::Strong<NSStatusItem> statusItemWithLength(CGFloat length);
    void removeStatusItem(NSStatusItem* item);
};

class NSMenuItem : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSMenuItem> initWithTitle(const std::string& title, SEL action,
                                                       const std::string& key_equivalent);
    static mac::objc::Strong<NSMenuItem> separatorItem();
    void setTitle(const std::string& title);
    std::string title() const;
    void setTarget(id target);  // not retained
    id target() const;
    void setAction(SEL action);
    SEL action() const;
    void setState(NSControlStateValue state);
    NSControlStateValue state() const;
    std::string keyEquivalent() const;
    BOOL isSeparatorItem() const;
    // With the menu's automatic enabling: an item is enabled when it has an
    // action and its target answers it.
    BOOL isEnabled() const;
    NSMenu* menu() const;

private:
    friend class NSMenu;
    std::string title_;
    std::string key_;
    SEL action_ = nullptr;
    id target_ = nullptr;
    NSControlStateValue state_ = NSControlStateValueOff;
    bool separator_ = false;
    NSMenu* menu_ = nullptr;
};

class NSMenu : public objc_object {
public:
    using objc_object::objc_object;
    ~NSMenu() override;
    static mac::objc::Strong<NSMenu> create();  // [NSMenu new]
    void addItem(NSMenuItem* item);
    void insertItem(NSMenuItem* item, NSInteger index);
    void removeItem(NSMenuItem* item);
    NSInteger numberOfItems() const;
    NSMenuItem* itemAtIndex(NSInteger index) const;
    std::vector<mac::objc::Strong<NSMenuItem>> itemArray() const;  // [menu itemArray]: the items of this moment
    BOOL autoenablesItems() const;
    void setAutoenablesItems(BOOL flag);

private:
    friend class NSMenuItem;
    std::vector<mac::objc::Strong<NSMenuItem>> items_;
    bool autoenables_ = true;
};

class NSButton : public objc_object {
public:
    using objc_object::objc_object;
    void setTitle(const std::string& title);
    std::string title() const;
    void setState(NSControlStateValue state);
    NSControlStateValue state() const;
    void setHasDestructiveAction(BOOL flag);
    BOOL hasDestructiveAction() const;

private:
    friend class NSAlert;
    std::string title_;
    NSControlStateValue state_ = NSControlStateValueOff;
    bool destructive_ = false;
};

class NSAlert : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSAlert> create();  // [NSAlert new]
    void setMessageText(const std::string& text);
    void setInformativeText(const std::string& text);
    NSButton* addButtonWithTitle(const std::string& title);  // owned by the alert
    std::vector<NSButton*> buttons() const;
    void setShowsSuppressionButton(BOOL flag);
    NSButton* suppressionButton();  // owned by the alert; may be nil
    // Shows the dialog and runs the main run loop in the modal mode until it
    // is answered: NSAlertFirstButtonReturn + the button's index.
    NSModalResponse runModal();

private:
    std::string message_;
    std::string informative_;
    std::vector<mac::objc::Strong<NSButton>> buttons_;
    bool shows_suppression_ = false;
    mac::objc::Strong<NSButton> suppression_;
};

class NSScreen : public objc_object {
public:
    using objc_object::objc_object;
    // The displays, the first being the one with the menu bar; may be empty.
    static std::vector<mac::objc::Strong<NSScreen>> screens();
    NSRect frame() const;
    NSRect visibleFrame() const;
    std::optional<std::string> localizedName() const;  // none: nil
    // "NSScreenNumber": an NSNumber, absent for a display without a number.
    NSDictionary* deviceDescription() const;

private:
    friend struct ScreenMaker;
    NSRect frame_{};
    NSRect visible_{};
    std::optional<std::string> name_;
    mac::objc::Strong<NSDictionary> description_;
};

class NSColor : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSColor> clearColor();
    static mac::objc::Strong<NSColor> whiteColor();
    static mac::objc::Strong<NSColor> blackColor();
    static mac::objc::Strong<NSColor> colorWithWhite(CGFloat white, CGFloat alpha);
    static mac::objc::Strong<NSColor> colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    CGFloat redComponent() const;
    CGFloat greenComponent() const;
    CGFloat blueComponent() const;
    CGFloat alphaComponent() const;
    // Into the current drawing: fill and stroke, or one of them.
    void set() const;
    void setFill() const;
    void setStroke() const;

private:
    friend struct ColorMaker;
    CGFloat rgba_[4] = {0, 0, 0, 0};
};

// Text is measured in the face the desktop's pictures draw it in (a
// monospaced or a proportional one, bold from semibold on), so a label sized
// to fit shows all of its text.
class NSFont : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSFont> monospacedSystemFontOfSize(CGFloat size, NSFontWeight weight);
    static mac::objc::Strong<NSFont> systemFontOfSize(CGFloat size, NSFontWeight weight);  // systemFontOfSize:weight:
    CGFloat pointSize() const;
    NSFontWeight weight() const;
    BOOL isFixedPitch() const;
    // The stand-in's metrics: the width of one line of text, and the line height.
    CGFloat widthOfLine(const std::string& line) const;
    CGFloat lineHeight() const;

private:
    friend struct FontMaker;
    CGFloat size_ = 13;
    NSFontWeight weight_ = 0;
    bool fixed_ = false;
};

class NSPanel;

class NSView : public objc_object {
public:
    using objc_object::objc_object;
    // [[cls alloc] initWithFrame:] for NSView or a class made over it.
    static mac::objc::Strong<NSView> initWithFrame(NSRect frame, Class cls = nullptr);
    NSRect frame() const;
    void setFrame(NSRect frame);
    NSRect bounds() const;
    void setNeedsDisplay(BOOL flag);
    BOOL needsDisplay() const;
    BOOL isFlipped();   // through the class, so that a subclass's answer counts
    void drawRect(NSRect dirty);  // likewise
    NSPanel* window() const;

protected:
    friend class NSPanel;
    friend class NSBox;
    NSRect frame_{};
    bool needs_display_ = false;
    NSPanel* window_ = nullptr;
};

class NSBox : public NSView {
public:
    using NSView::NSView;
    static mac::objc::Strong<NSBox> create(NSRect frame);  // [[NSBox alloc] initWithFrame:]
    void setBoxType(NSBoxType type);
    void setTitlePosition(NSTitlePosition position);
    void setCornerRadius(CGFloat radius);
    void setBorderWidth(CGFloat width);
    void setBorderColor(NSColor* color);
    void setFillColor(NSColor* color);
    void setContentViewMargins(NSSize margins);
    void setContentView(NSView* view);
    NSView* contentView() const;
    CGFloat cornerRadius() const;
    CGFloat borderWidth() const;
    NSColor* borderColor() const;
    NSColor* fillColor() const;
    NSSize contentViewMargins() const;

private:
    NSBoxType type_ = 0;
    NSTitlePosition title_position_ = 2;
    CGFloat radius_ = 0;
    CGFloat border_width_ = 1;
    mac::objc::Strong<NSColor> border_;
    mac::objc::Strong<NSColor> fill_;
    NSSize margins_{5, 5};
    mac::objc::Strong<NSView> content_;
};

class NSTextField : public NSView {
public:
    using NSView::NSView;
    static mac::objc::Strong<NSTextField> labelWithString(const std::string& text);
    void setFont(NSFont* font);
    NSFont* font() const;
    void setTextColor(NSColor* color);
    NSColor* textColor() const;
    void setStringValue(const std::string& text);
    std::string stringValue() const;
    // The frame's size becomes the text's (lines by line feeds) with a 2 pt
    // inset on each side.
    void sizeToFit();

private:
    std::string text_;
    mac::objc::Strong<NSFont> font_;
    mac::objc::Strong<NSColor> color_;
};

// Panels are listed by the window server (owner this process, layer the
// panel's level) while they are ordered in.
class NSPanel : public objc_object {
public:
    using objc_object::objc_object;
    ~NSPanel() override;
    static mac::objc::Strong<NSPanel> initWithContentRect(NSRect content, NSWindowStyleMask style,
                                                          NSBackingStoreType backing, BOOL defer);
    void setFloatingPanel(BOOL flag);
    void setBecomesKeyOnlyIfNeeded(BOOL flag);
    void setHidesOnDeactivate(BOOL flag);
    void setOpaque(BOOL flag);
    void setBackgroundColor(NSColor* color);
    void setLevel(NSWindowLevel level);
    NSWindowLevel level() const;
    void setIgnoresMouseEvents(BOOL flag);
    BOOL ignoresMouseEvents() const;
    void setHasShadow(BOOL flag);
    BOOL hasShadow() const;
    void setAnimationBehavior(NSWindowAnimationBehavior behavior);
    void setCollectionBehavior(NSWindowCollectionBehavior behavior);
    NSWindowCollectionBehavior collectionBehavior() const;
    void setContentView(NSView* view);
    NSView* contentView() const;
    NSRect frame() const;
    void setFrame(NSRect frame, BOOL display);
    void orderFrontRegardless();
    void orderOut(id sender);
    BOOL isVisible() const;
    void setAlphaValue(CGFloat alpha);
    CGFloat alphaValue() const;
    NSInteger windowNumber() const;

private:
    friend struct PanelAccess;
    NSRect frame_{};
    NSWindowStyleMask style_ = 0;
    NSWindowLevel level_ = 0;
    bool floating_ = false, key_only_if_needed_ = false, hides_on_deactivate_ = true, opaque_ = true;
    bool ignores_mouse_ = false, shadow_ = true, visible_ = false;
    NSWindowAnimationBehavior animation_ = 0;
    NSWindowCollectionBehavior collection_ = 0;
    CGFloat alpha_ = 1.0;
    NSInteger number_ = 0;
    std::uint64_t order_ = 0;  // raised later: in front
    mac::objc::Strong<NSColor> background_;
    mac::objc::Strong<NSView> content_;
};

class NSBezierPath : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSBezierPath> bezierPathWithRect(NSRect rect);
    static mac::objc::Strong<NSBezierPath> bezierPathWithRoundedRect(NSRect rect, CGFloat x_radius, CGFloat y_radius);
    void setLineWidth(CGFloat width);
    CGFloat lineWidth() const;
    void setWindingRule(NSWindingRule rule);
    NSWindingRule windingRule() const;
    void appendBezierPath(NSBezierPath* path);
    // Into the current drawing.
    void stroke() const;
    void fill() const;
    void addClip() const;

    struct Shape {
        NSRect rect;
        CGFloat rx, ry;
    };
    const std::vector<Shape>& shapes() const;

private:
    std::vector<Shape> shapes_;
    CGFloat width_ = 1.0;
    NSWindingRule rule_ = NSWindingRuleNonZero;
};

class NSGradient : public objc_object {
public:
    using objc_object::objc_object;
    static mac::objc::Strong<NSGradient> initWithStartingColor(NSColor* start, NSColor* end);
    void drawFromPoint(NSPoint start, NSPoint end, NSGradientDrawingOptions options) const;

private:
    mac::objc::Strong<NSColor> start_, end_;
};

namespace mac::appkit {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};

// Where the drawing calls above go: the picture's surface while a view draws
// into it, nothing at other times.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void set_fill(Rgba c) = 0;
    virtual void set_stroke(Rgba c) = 0;
    virtual void fill(const std::vector<NSBezierPath::Shape>& shapes, NSWindingRule rule) = 0;
    virtual void stroke(const std::vector<NSBezierPath::Shape>& shapes, CGFloat width) = 0;
    virtual void clip(const std::vector<NSBezierPath::Shape>& shapes, NSWindingRule rule) = 0;
    virtual void gradient(NSPoint from, NSPoint to, Rgba start, Rgba end) = 0;
};

// Makes `c` the current drawing of this thread for its lifetime.
class Drawing {
public:
    explicit Drawing(Canvas& c);
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

private:
    Canvas* previous_;
};

// AppKit rectangles and top-left ones: with `height` the height of the
// first screen, y becomes height - (y + h) both ways.
CGRect flip(CGRect r, CGFloat height);

}  // namespace mac::appkit
