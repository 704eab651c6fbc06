// Panels, views, boxes, labels, fonts, colours, paths and gradients.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

#include "platform/appkit.hpp"
#include "platform/desktop.hpp"
#include "platform/objects.hpp"
#include "platform/runtime.hpp"
#include "platform/sim_ui.hpp"
#include "platform/typeface.hpp"
#include "platform/ui_internal.hpp"

using mac::objc::Strong;
namespace rt = mac::objc::detail;
namespace cf = mac::cf;
using mac::ui::main_only;

namespace {

// Makes a T through its constructor from the class and gives the bare pointer away. The unique_ptr
// lets go at once, so whoever asked for the object owns it. register_views hands one such function
// to the registrar for each class it defines.
template <class T>
id factory(Class cls) {
    return std::make_unique<T>(cls).release();
}

// Where this thread's drawing goes, set only by a Drawing scope. Outside such a scope it is null,
// and every colour, path and gradient call below then does nothing. Being per thread, a drawing on
// one thread leaves the others alone.
thread_local mac::appkit::Canvas* current_canvas = nullptr;

// Bare pointers that hold no reference: initWithContentRect adds a panel and ~NSPanel takes it
// out. Whoever reads the list must keep the lock for as long as it uses an entry, or take a
// reference the way all_panels does.
std::vector<NSPanel*> live_panels;  // under mac::ui::lock()
std::atomic<NSInteger> next_panel_number{1'000'000};  // far above the desktop's own windows
// Counts the calls that bring a panel to the front. It starts at 1, so a stamp of 0 given to
// panels_shown_since lets through every record still kept.
std::atomic<std::uint64_t> next_order{1};

// A null colour gives a default Rgba instead of reading through the pointer.
mac::appkit::Rgba rgba(const NSColor* c) {
    return c ? mac::appkit::Rgba{c->redComponent(), c->greenComponent(), c->blueComponent(), c->alphaComponent()}
             : mac::appkit::Rgba{};
}

}  // namespace

namespace mac::appkit {

// Keeps the canvas that was current before, so scopes can nest: the inner one ends by putting the
// outer one's canvas back. Only the address is kept, so the canvas must outlive the scope, and the
// scope must end on the thread where it began.
Drawing::Drawing(Canvas& c) : previous_(current_canvas) { current_canvas = &c; }
Drawing::~Drawing() { current_canvas = previous_; }

// Turns a rectangle with a bottom-left origin into one with a top-left origin, and back again,
// since it is its own inverse. With height 900, y 100 and a rectangle 200 high, the new y is 900 -
// (100 + 200) = 600, and flipping that gives 900 - (600 + 200) = 100.
CGRect flip(CGRect r, CGFloat height) {
    return CGRectMake(r.origin.x, height - (r.origin.y + r.size.height), r.size.width, r.size.height);
}

}  // namespace mac::appkit

// ---- Colours

struct ColorMaker {
    static Strong<NSColor> make(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
        auto c = rt::make_strong<NSColor>("NSColor");
        if (!c) return c;
        // Holds each part to 0..1: 1.5 becomes 1, -0.2 becomes 0, and NaN becomes 0. The getters
        // and the canvas can therefore count on the range.
        auto unit = [](CGFloat v) { return std::isnan(v) ? 0.0 : std::fmin(1.0, std::fmax(0.0, v)); };
        c->rgba_[0] = unit(r);
        c->rgba_[1] = unit(g);
        c->rgba_[2] = unit(b);
        c->rgba_[3] = unit(a);
        return c;
    }
};

Strong<NSColor> NSColor::clearColor() { return ColorMaker::make(0, 0, 0, 0); }
Strong<NSColor> NSColor::whiteColor() { return ColorMaker::make(1, 1, 1, 1); }
Strong<NSColor> NSColor::blackColor() { return ColorMaker::make(0, 0, 0, 1); }
Strong<NSColor> NSColor::colorWithWhite(CGFloat white, CGFloat alpha) {
    return ColorMaker::make(white, white, white, alpha);
}
Strong<NSColor> NSColor::colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    return ColorMaker::make(red, green, blue, alpha);
}
CGFloat NSColor::redComponent() const { return rgba_[0]; }
CGFloat NSColor::greenComponent() const { return rgba_[1]; }
CGFloat NSColor::blueComponent() const { return rgba_[2]; }
CGFloat NSColor::alphaComponent() const { return rgba_[3]; }

void NSColor::set() const {
    setFill();
    setStroke();
}
void NSColor::setFill() const {
    // Without a canvas the colour is dropped, not remembered for a later Drawing, so it has to be
    // set inside the scope that paints with it.
    if (current_canvas) current_canvas->set_fill(rgba(this));
}
void NSColor::setStroke() const {
    if (current_canvas) current_canvas->set_stroke(rgba(this));
}

// ---- Fonts

struct FontMaker {
    static Strong<NSFont> make(CGFloat size, NSFontWeight weight, bool fixed) {
        auto f = rt::make_strong<NSFont>("NSFont");
        if (!f) return f;
        // NaN fails the comparison as well and also ends up as 13.
        f->size_ = size > 0 ? size : 13;  // 0 or less: the system size
        f->weight_ = weight;
        f->fixed_ = fixed;
        return f;
    }
};

Strong<NSFont> NSFont::monospacedSystemFontOfSize(CGFloat size, NSFontWeight weight) {
    return FontMaker::make(size, weight, true);
}
Strong<NSFont> NSFont::systemFontOfSize(CGFloat size, NSFontWeight weight) {
    return FontMaker::make(size, weight, false);
}
CGFloat NSFont::pointSize() const { return size_; }
NSFontWeight NSFont::weight() const { return weight_; }
BOOL NSFont::isFixedPitch() const { return fixed_ ? YES : NO; }

// Measures up to the first line break only: "ab\ncd" is as wide as "ab". Without a break, find
// gives npos and substr takes the whole string.
CGFloat NSFont::widthOfLine(const std::string& line) const {
    return mac::typeface::measure(mac::typeface::of(this), line.substr(0, line.find('\n'))).width;
}

CGFloat NSFont::lineHeight() const { return mac::typeface::line_height(mac::typeface::of(this)); }

// ---- Views

namespace {
// The method behind initWithFrame: for NSView and for each subclass that brings none of its own.
// It takes the UI lock through setFrame.
id view_init(id self, SEL, NSRect frame) {
    static_cast<NSView*>(self)->setFrame(frame);
    return self;
}
// The answers a view gives when its class registers no isFlipped or drawRect: of its own: y grows
// upwards, and nothing is painted.
BOOL view_flipped(id, SEL) { return NO; }
void view_draw(id, SEL, NSRect) {}
}  // namespace

// Creates a view of any class that descends from NSView; a null class means NSView itself. The
// initializer is sent as a message, so a class registered at run time can bring its own. The
// result owns the one reference that alloc made, and is empty when alloc gives nothing.
Strong<NSView> NSView::initWithFrame(NSRect frame, Class cls) {
    main_only("-[NSView initWithFrame:]");
    Class view = rt::builtin("NSView");
    if (!cls) cls = view;
    bool is_view = false;
    // Walks up the superclasses to the root. NSBox passes at the second step, NSView at the first;
    // a class whose chain never meets NSView is reported as misuse before anything is allocated,
    // because the casts below rely on the object being a view.
    for (Class c = cls; c; c = class_getSuperclass(c)) is_view = is_view || c == view;
    if (!is_view) cf::misuse("-[NSView initWithFrame:]", "class is not a view");
    id v = objc_alloc(cls);
    if (!v) return {};
    return Strong<NSView>(static_cast<NSView*>(objc_msgSend<id>(v, sel_registerName("initWithFrame:"), frame)));
}

NSRect NSView::frame() const {
    std::lock_guard g(mac::ui::lock());
    return frame_;
}

void NSView::setFrame(NSRect frame) {
    std::lock_guard g(mac::ui::lock());
    frame_ = frame;
}

// Worked out from the frame on each call, so there is no second size to keep in step. The origin
// is 0, 0 wherever the view lies.
NSRect NSView::bounds() const {
    std::lock_guard g(mac::ui::lock());
    return CGRectMake(0, 0, frame_.size.width, frame_.size.height);
}

void NSView::setNeedsDisplay(BOOL flag) {
    std::lock_guard g(mac::ui::lock());
    needs_display_ = flag;
}

BOOL NSView::needsDisplay() const {
    std::lock_guard g(mac::ui::lock());
    return needs_display_ ? YES : NO;
}

// Sent as a message, not answered here, so that a class made at run time is heard: the focus
// border's view says YES through its own method, while a plain view reaches view_flipped. drawRect
// goes the same way.
BOOL NSView::isFlipped() { return objc_msgSend<BOOL>(this, sel_registerName("isFlipped")); }
void NSView::drawRect(NSRect dirty) { objc_msgSend(this, sel_registerName("drawRect:"), dirty); }

// A borrowed pointer, null while the view is no panel's content. NSPanel::setContentView sets and
// clears it, and ~NSPanel clears it, so it does not outlast the panel.
NSPanel* NSView::window() const {
    std::lock_guard g(mac::ui::lock());
    return window_;
}

Strong<NSBox> NSBox::create(NSRect frame) {
    auto v = NSView::initWithFrame(frame, rt::builtin("NSBox"));
    // Moves the reference from one Strong to the other without touching the count. An empty view
    // stays empty through the cast.
    return Strong<NSBox>(static_cast<NSBox*>(v.release()));
}

// Makes a setter that stores one plain value under the UI lock. Unlike PANEL_SETTER it does not
// insist on the main thread.
#define BOX_SETTER(name, field, type)          \
    void NSBox::name(type v) {                 \
        std::lock_guard g(mac::ui::lock());    \
        field = v;                             \
    }
BOX_SETTER(setBoxType, type_, NSBoxType)
BOX_SETTER(setTitlePosition, title_position_, NSTitlePosition)
BOX_SETTER(setCornerRadius, radius_, CGFloat)
BOX_SETTER(setBorderWidth, border_width_, CGFloat)
BOX_SETTER(setContentViewMargins, margins_, NSSize)
#undef BOX_SETTER

void NSBox::setBorderColor(NSColor* color) {
    // Declared before the guard, so destroyed after it: the swap leaves the old colour in keep,
    // and its release runs once the lock is free again. Retaining the new one first also makes it
    // harmless to set the colour that is already there. The other setters that hold an object
    // follow the same order.
    auto keep = Strong<NSColor>::retain(color);
    std::lock_guard g(mac::ui::lock());
    std::swap(border_, keep);
}

void NSBox::setFillColor(NSColor* color) {
    auto keep = Strong<NSColor>::retain(color);
    std::lock_guard g(mac::ui::lock());
    std::swap(fill_, keep);
}

void NSBox::setContentView(NSView* view) {
    // Here the order matters most, since the last release of a view can run a dealloc registered
    // by its class, which then does not run under the UI lock.
    auto keep = Strong<NSView>::retain(view);
    std::lock_guard g(mac::ui::lock());
    std::swap(content_, keep);
}

// The pointer is borrowed: the lock covers reading it, not using it. A caller that may outlive the
// box's hold on the view must retain it. The same goes for the colour and font getters.
NSView* NSBox::contentView() const {
    std::lock_guard g(mac::ui::lock());
    return content_.get();
}
CGFloat NSBox::cornerRadius() const {
    std::lock_guard g(mac::ui::lock());
    return radius_;
}
CGFloat NSBox::borderWidth() const {
    std::lock_guard g(mac::ui::lock());
    return border_width_;
}
NSColor* NSBox::borderColor() const {
    std::lock_guard g(mac::ui::lock());
    return border_.get();
}
NSColor* NSBox::fillColor() const {
    std::lock_guard g(mac::ui::lock());
    return fill_.get();
}
NSSize NSBox::contentViewMargins() const {
    std::lock_guard g(mac::ui::lock());
    return margins_;
}

Strong<NSTextField> NSTextField::labelWithString(const std::string& text) {
    auto v = NSView::initWithFrame(CGRectMake(0, 0, 0, 0), rt::builtin("NSTextField"));
    Strong<NSTextField> t(static_cast<NSTextField*>(v.release()));
    if (!t) return t;
    // Font and text have to be in place before sizeToFit, which measures them. The fields are
    // written without the lock because nothing else has the label yet.
    t->font_ = NSFont::systemFontOfSize(13, 0);
    t->color_ = NSColor::blackColor();
    t->text_ = text;
    t->sizeToFit();
    return t;
}

void NSTextField::setFont(NSFont* font) {
    auto keep = Strong<NSFont>::retain(font);
    std::lock_guard g(mac::ui::lock());
    std::swap(font_, keep);
}

NSFont* NSTextField::font() const {
    std::lock_guard g(mac::ui::lock());
    return font_.get();
}

void NSTextField::setTextColor(NSColor* color) {
    auto keep = Strong<NSColor>::retain(color);
    std::lock_guard g(mac::ui::lock());
    std::swap(color_, keep);
}

NSColor* NSTextField::textColor() const {
    std::lock_guard g(mac::ui::lock());
    return color_.get();
}

// Leaves the frame as it was; a caller that wants the label to fit its new text calls sizeToFit
// afterwards.
void NSTextField::setStringValue(const std::string& text) {
    std::lock_guard g(mac::ui::lock());
    text_ = text;
}

std::string NSTextField::stringValue() const {
    std::lock_guard g(mac::ui::lock());
    return text_;
}

void NSTextField::sizeToFit() {
    mac::typeface::Face face;
    std::string text;
    {
        // Both are taken under one lock, so the font and the text measured belong together.
        std::lock_guard g(mac::ui::lock());
        face = mac::typeface::of(font_.get());
        text = text_;
    }
    // Measured outside the lock: the first measure loads the fonts, and the
    // window list, which reads the panels, does not wait for an application's
    // text layout on a Mac.
    const auto b = mac::typeface::measure(face, text);
    // Only the size is replaced, so the origin stays. A text measured at 50.2 by 15.5 gives a
    // frame of 55 by 16.
    std::lock_guard g(mac::ui::lock());
    // 2 pt of padding on each side, as the picture draws it.
    frame_.size = CGSizeMake(std::ceil(b.width + 4), std::ceil(b.height));
}

// ---- Panels

NSPanel::~NSPanel() {
    // Leaving the list and clearing the view's back pointer happen under one lock, so no reader of
    // the list meets a panel that is gone. The view may live on through other references, hence
    // the clearing. content_ itself is released after this body, when the lock is free.
    std::lock_guard g(mac::ui::lock());
    std::erase(live_panels, this);
    if (content_) content_->window_ = nullptr;
}

// The content rectangle is taken as the frame unchanged, whatever the style. The backing and defer
// arguments have no effect.
Strong<NSPanel> NSPanel::initWithContentRect(NSRect content, NSWindowStyleMask style, NSBackingStoreType, BOOL) {
    main_only("-[NSPanel initWithContentRect:styleMask:backing:defer:]");
    auto p = rt::make_strong<NSPanel>("NSPanel");
    if (!p) return p;
    p->frame_ = content;
    p->style_ = style;
    p->number_ = next_panel_number++;
    // The panel joins the list only once its frame, style and number are set, so a reader of the
    // list cannot see it half made.
    std::lock_guard g(mac::ui::lock());
    live_panels.push_back(p.get());
    return p;
}

// Makes a main-thread setter that stores one value under the UI lock. The method's name is pasted
// into the text given to main_only, so setLevel reports itself as "-[NSPanel setLevel:]".
#define PANEL_SETTER(name, field, type)        \
    void NSPanel::name(type v) {               \
        main_only("-[NSPanel " #name ":]");    \
        std::lock_guard g(mac::ui::lock());    \
        field = v;                             \
    }
PANEL_SETTER(setFloatingPanel, floating_, BOOL)
PANEL_SETTER(setBecomesKeyOnlyIfNeeded, key_only_if_needed_, BOOL)
PANEL_SETTER(setHidesOnDeactivate, hides_on_deactivate_, BOOL)
PANEL_SETTER(setOpaque, opaque_, BOOL)
PANEL_SETTER(setLevel, level_, NSWindowLevel)
PANEL_SETTER(setIgnoresMouseEvents, ignores_mouse_, BOOL)
PANEL_SETTER(setHasShadow, shadow_, BOOL)
PANEL_SETTER(setAnimationBehavior, animation_, NSWindowAnimationBehavior)
PANEL_SETTER(setCollectionBehavior, collection_, NSWindowCollectionBehavior)
#undef PANEL_SETTER

void NSPanel::setBackgroundColor(NSColor* color) {
    auto keep = Strong<NSColor>::retain(color);
    std::lock_guard g(mac::ui::lock());
    std::swap(background_, keep);
}

NSWindowLevel NSPanel::level() const {
    std::lock_guard g(mac::ui::lock());
    return level_;
}
BOOL NSPanel::ignoresMouseEvents() const {
    std::lock_guard g(mac::ui::lock());
    return ignores_mouse_ ? YES : NO;
}
BOOL NSPanel::hasShadow() const {
    std::lock_guard g(mac::ui::lock());
    return shadow_ ? YES : NO;
}
NSWindowCollectionBehavior NSPanel::collectionBehavior() const {
    std::lock_guard g(mac::ui::lock());
    return collection_;
}

void NSPanel::setContentView(NSView* view) {
    main_only("-[NSPanel setContentView:]");
    auto keep = Strong<NSView>::retain(view);
    std::lock_guard g(mac::ui::lock());
    // The old view is detached before the swap and the new one attached after it. That order also
    // works when the same view is set again: its window_ goes to null and then back to this panel.
    // A null view leaves the panel empty.
    if (content_) content_->window_ = nullptr;
    std::swap(content_, keep);
    if (content_) {
        content_->window_ = this;
        // The content fills the panel: a panel at 200, 300 of 640 by 480 gives its view the frame
        // 0, 0, 640, 480. setFrame keeps this up when the panel's size changes.
        content_->frame_ = CGRectMake(0, 0, frame_.size.width, frame_.size.height);
    }
}

NSView* NSPanel::contentView() const {
    std::lock_guard g(mac::ui::lock());
    return content_.get();
}

NSRect NSPanel::frame() const {
    std::lock_guard g(mac::ui::lock());
    return frame_;
}

void NSPanel::setFrame(NSRect frame, BOOL) {
    main_only("-[NSPanel setFrame:display:]");
    std::lock_guard g(mac::ui::lock());
    frame_ = frame;
    if (content_) content_->frame_ = CGRectMake(0, 0, frame.size.width, frame.size.height);
}

void NSPanel::orderFrontRegardless() {
    main_only("-[NSPanel orderFrontRegardless]");
    {
        std::lock_guard g(mac::ui::lock());
        visible_ = true;
        // A fresh number on each call, so a panel that is already visible moves in front of the
        // others of its level.
        order_ = next_order++;
    }
    // Called after the lock is let go, because note_shown takes it again through the panel's
    // getters. It must also follow the stamping, or the record would carry the old order.
    mac::ui::note_shown(this);
}

// The panel stays in live_panels and keeps its order number; panels() then reports it among the
// hidden ones.
void NSPanel::orderOut(id) {
    main_only("-[NSPanel orderOut:]");
    std::lock_guard g(mac::ui::lock());
    visible_ = false;
}

BOOL NSPanel::isVisible() const {
    std::lock_guard g(mac::ui::lock());
    return visible_ ? YES : NO;
}

void NSPanel::setAlphaValue(CGFloat alpha) {
    main_only("-[NSPanel setAlphaValue:]");
    std::lock_guard g(mac::ui::lock());
    // Held to 0..1 as the colours are: 1.7 becomes 1, and NaN becomes 0, fully transparent.
    alpha_ = std::isnan(alpha) ? 0.0 : std::fmin(1.0, std::fmax(0.0, alpha));
}

CGFloat NSPanel::alphaValue() const {
    std::lock_guard g(mac::ui::lock());
    return alpha_;
}

// Needs no lock: the number is written before the panel enters live_panels.
NSInteger NSPanel::windowNumber() const { return number_; }

// ---- Paths and gradients

Strong<NSBezierPath> NSBezierPath::bezierPathWithRect(NSRect rect) { return bezierPathWithRoundedRect(rect, 0, 0); }

// A path starts with one shape, and appending adds more. Radii of 0 give the plain rectangle that
// bezierPathWithRect asks for.
Strong<NSBezierPath> NSBezierPath::bezierPathWithRoundedRect(NSRect rect, CGFloat x_radius, CGFloat y_radius) {
    auto p = rt::make_strong<NSBezierPath>("NSBezierPath");
    if (p) p->shapes_.push_back({rect, x_radius, y_radius});
    return p;
}

void NSBezierPath::setLineWidth(CGFloat width) { width_ = width; }
CGFloat NSBezierPath::lineWidth() const { return width_; }
void NSBezierPath::setWindingRule(NSWindingRule rule) { rule_ = rule; }
NSWindingRule NSBezierPath::windingRule() const { return rule_; }

// Takes over the shapes only; this path keeps its own line width and winding rule.
void NSBezierPath::appendBezierPath(NSBezierPath* path) {
    if (!path) return;
    // A vector must not insert a range of its own elements, since growing can move them while they
    // are read. With the copy, a path of one shape appended to itself has two.
    const auto more = path->shapes_;  // the path may be this one
    shapes_.insert(shapes_.end(), more.begin(), more.end());
}

void NSBezierPath::stroke() const {
    if (current_canvas) current_canvas->stroke(shapes_, width_);
}
// All shapes go to the canvas in one call with the winding rule, so under the even-odd rule a
// shape inside another cuts a hole in it. addClip works the same way.
void NSBezierPath::fill() const {
    if (current_canvas) current_canvas->fill(shapes_, rule_);
}
void NSBezierPath::addClip() const {
    if (current_canvas) current_canvas->clip(shapes_, rule_);
}
const std::vector<NSBezierPath::Shape>& NSBezierPath::shapes() const { return shapes_; }

// Needs both colours, otherwise the result is empty and the caller has to check for that. The
// gradient retains them, so a caller may pass temporaries.
Strong<NSGradient> NSGradient::initWithStartingColor(NSColor* start, NSColor* end) {
    if (!start || !end) return {};
    auto gr = rt::make_strong<NSGradient>("NSGradient");
    if (!gr) return gr;
    gr->start_ = Strong<NSColor>::retain(start);
    gr->end_ = Strong<NSColor>::retain(end);
    return gr;
}

void NSGradient::drawFromPoint(NSPoint start, NSPoint end, NSGradientDrawingOptions) const {
    if (current_canvas) current_canvas->gradient(start, end, rgba(start_.get()), rgba(end_.get()));
}

// ---- The stand-in's side

struct PanelAccess {
    // These three read the panel's fields without locking, so the caller must hold
    // mac::ui::lock(), as panel_entries and info_of do.
    static bool listed(const NSPanel& p) { return p.visible_; }
    static mac::ui::PanelEntry entry(const NSPanel& p, CGFloat height) {
        return {p.number_, p.level_, mac::appkit::flip(p.frame_, height), p.alpha_};
    }
    static std::uint64_t order(const NSPanel& p) { return p.order_; }
};

namespace mac::ui {

appkit::Canvas* canvas() { return current_canvas; }

// The visible panels, front to back, with their frames flipped to a top-left origin by the given
// height. The entries are copied under the lock and sorted after it is released.
std::vector<PanelEntry> panel_entries(CGFloat height) {
    std::vector<std::pair<std::uint64_t, PanelEntry>> v;
    {
        std::lock_guard g(lock());
        for (const NSPanel* p : live_panels)
            if (PanelAccess::listed(*p)) v.push_back({PanelAccess::order(*p), PanelAccess::entry(*p, height)});
    }
    // The higher level comes first, and within a level the panel brought forward last. Level and
    // order pairs (3, 1), (0, 5), (3, 4) come out as (3, 4), (3, 1), (0, 5).
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        return a.second.level != b.second.level ? a.second.level > b.second.level : a.first > b.first;
    });
    std::vector<PanelEntry> out;
    for (auto& e : v) out.push_back(e.second);
    return out;
}

// Takes a reference to each live panel, so that the caller can use them without the lock. The
// pointers can be read here because ~NSPanel must get the same lock before a panel can go.
std::vector<Strong<NSPanel>> all_panels() {
    std::lock_guard g(lock());
    std::vector<Strong<NSPanel>> out;
    for (NSPanel* p : live_panels) {
        // A panel whose last release is under way is no longer listed.
        long n = p->refs.load();
        // Raises the count only from a value above 0. When another thread changes it in between,
        // the exchange fails, reloads n and the test is made again; a plain increment could bring
        // back a panel that is already being destroyed.
        while (n > 0 && !p->refs.compare_exchange_weak(n, n + 1)) {
        }
        // The Strong takes over the reference just added and does not count a second one.
        if (n > 0) out.emplace_back(p);
    }
    return out;
}

}  // namespace mac::ui

namespace mac::sim {

namespace {
// Finds the label that carries a panel's text: the view itself, or what lies inside any number of
// nested boxes. Any other view, or an empty box, gives null.
NSTextField* label_in(NSView* v) {
    if (!v) return nullptr;
    if (rt::is_kind_of(v, rt::builtin("NSTextField"))) return static_cast<NSTextField*>(v);
    if (rt::is_kind_of(v, rt::builtin("NSBox"))) return label_in(static_cast<NSBox*>(v)->contentView());
    return nullptr;
}

// Keeps the frame in AppKit's coordinates and the bounds in top-left ones. The getters each lock
// for themselves; only the order, read through PanelAccess, needs the lock taken here. Without a
// label the text and font fields keep their defaults.
PanelInfo info_of(NSPanel* p, CGFloat height) {
    PanelInfo i;
    i.number = p->windowNumber();
    i.level = p->level();
    i.frame = p->frame();
    i.bounds = appkit::flip(i.frame, height);
    i.alpha = p->alphaValue();
    i.visible = p->isVisible();
    i.ignores_mouse = p->ignoresMouseEvents();
    i.shadow = p->hasShadow();
    i.collection = p->collectionBehavior();
    {
        std::lock_guard g(ui::lock());
        i.ordered = PanelAccess::order(*p);
    }
    if (NSTextField* label = label_in(p->contentView())) {
        i.text = label->stringValue();
        if (NSFont* font = label->font()) {
            i.font_size = font->pointSize();
            i.fixed_pitch = font->isFixedPitch() == YES;
        }
    }
    return i;
}

// The height that flip needs, or 0 without a display. A panel at y 100 and 200 high is then
// reported at y -300.
CGFloat first_height() {
    const auto ds = detail::displays();
    return ds.empty() ? 0 : ds.front().frame.size.height;
}

// The latest panels ordered front, as they were then.
std::mutex shown_m;
// Oldest first. The records are copies, so later changes to a panel, or its end, do not alter
// them.
std::deque<PanelInfo> shown_log;  // under shown_m
constexpr std::size_t kShownKept = 64;

}  // namespace

// Strictly later than the stamp: with stamp 5, the record ordered 5 is left out and 6 is returned.
// A panel brought forward twice has two records.
std::vector<PanelInfo> panels_shown_since(std::uint64_t stamp) {
    std::lock_guard g(shown_m);
    std::vector<PanelInfo> out;
    for (const auto& i : shown_log)
        if (i.ordered > stamp) out.push_back(i);
    return out;
}

std::vector<PanelInfo> panels() {
    const CGFloat height = first_height();
    std::vector<PanelInfo> shown, hidden;
    // The returned vector lives through the loop and keeps each panel alive while info_of reads
    // it.
    for (const auto& p : ui::all_panels()) {
        PanelInfo i = info_of(p.get(), height);
        (i.visible ? shown : hidden).push_back(std::move(i));
    }
    // Front to back as the window server lists them.
    std::vector<PanelInfo> out;
    // panel_entries supplies the order and info_of the details, joined by window number. The
    // hidden panels have no place in that order and follow at the end.
    for (const auto& e : ui::panel_entries(height))
        for (auto& i : shown)
            if (i.number == e.number) out.push_back(i);
    out.insert(out.end(), hidden.begin(), hidden.end());
    return out;
}

}  // namespace mac::sim

namespace mac::ui {

void note_shown(NSPanel* p) {
    // The record is made before shown_m is taken, so the UI lock and shown_m are not held together
    // here.
    sim::PanelInfo i = sim::info_of(p, sim::first_height());
    std::lock_guard g(sim::shown_m);
    // Makes room first, so the log never holds more than kShownKept records: the 65th pushes out
    // the first.
    if (sim::shown_log.size() >= sim::kShownKept) sim::shown_log.pop_front();
    sim::shown_log.push_back(std::move(i));
}

// Clears the log but leaves next_order running, so stamps taken before still compare rightly with
// later records.
void reset_shown() {
    std::lock_guard g(sim::shown_m);
    sim::shown_log.clear();
}

}  // namespace mac::ui

namespace mac::objc::detail {

void register_views(Registrar& r) {
    Class view = r.define("NSView", "NSObject", factory<NSView>);
    // These three are the methods NSView sends as messages; NSBox and NSTextField add none and
    // inherit them. The strings are Objective-C type encodings: the result, then self, the
    // selector and the arguments, with c for BOOL and d for each double of the rectangle.
    r.method(view, "initWithFrame:", imp(view_init), "@@:{CGRect={CGPoint=dd}{CGSize=dd}}");
    r.method(view, "isFlipped", imp(view_flipped), "c@:");
    r.method(view, "drawRect:", imp(view_draw), "v@:{CGRect={CGPoint=dd}{CGSize=dd}}");
    r.define("NSBox", "NSView", factory<NSBox>);
    r.define("NSTextField", "NSView", factory<NSTextField>);
    r.define("NSPanel", "NSObject", factory<NSPanel>);
    r.define("NSColor", "NSObject", factory<NSColor>);
    r.define("NSFont", "NSObject", factory<NSFont>);
    r.define("NSBezierPath", "NSObject", factory<NSBezierPath>);
    r.define("NSGradient", "NSObject", factory<NSGradient>);
}

}  // namespace mac::objc::detail
