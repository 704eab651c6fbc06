// The focus border: a click-through panel over the focused window whose one
// view strokes a ring along its bounds in the current lighting mode.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "app/ui.hpp"

namespace app {

// The first screen's height, which panel_frame needs to turn top-left coordinates into AppKit's.
// None without a screen, so that a caller cannot mistake it for a height of 0.
std::optional<double> main_height() {
    const auto screens = NSScreen::screens();
    if (screens.empty()) return std::nullopt;
    return screens.front()->frame().size.height;
}

namespace focus_border {
namespace {

using border_modes::Corner;
using border_modes::Rgba;

constexpr const char* kClassName = "VorlixRirurBorderView";
// Bytes set aside in each view for its Data, which is built there in place. The assertion stops
// the build when Data outgrows them or needs a stricter alignment. The "[48C]" encoding in
// view_class repeats this number and must change with it.
constexpr std::size_t kBlock = 48;
static_assert(sizeof(Data) <= kBlock && alignof(Data) <= 8);

// Set at the first rainbow draw, never moved: the hue depends only on the
// time since then.
std::once_flag start_once;
Instant start_at;

Ivar ivar(id self, const char* name) { return class_getInstanceVariable(object_getClass(self), name); }

// Destroys the Data only when drop_flag says it was built: a new object's bytes are zero, so a
// view released before precreate filled it is skipped. The call to super comes last because it
// ends the object.
void dealloc(id self, SEL cmd) {
    auto* flag = static_cast<unsigned char*>(mac::objc::ivar_bytes(self, ivar(self, "drop_flag")));
    if (*flag) {
        static_cast<Data*>(mac::objc::ivar_bytes(self, ivar(self, "ivars")))->~Data();
        *flag = 0;
    }
    // Names NSView outright, so the search starts above this class and does not find this same
    // method again.
    objc_super super{self, objc_getClass("NSView")};
    objc_msgSendSuper(&super, cmd);
}

// Registers the class on the first call and returns the same one afterwards. If the name is taken
// already, allocation gives null and the existing class is used.
Class view_class() {
    static Class cls = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSView"), kClassName, 0);
        if (!c) return objc_getClass(kClassName);
        class_addMethod(c, sel_registerName("dealloc"), reinterpret_cast<IMP>(dealloc), "v@:");
        class_addMethod(c, sel_registerName("isFlipped"), reinterpret_cast<IMP>(BorderView::is_flipped), "c@:");
        class_addMethod(c, sel_registerName("drawRect:"), reinterpret_cast<IMP>(BorderView::draw_rect),
                        "v@:{CGRect={CGPoint=dd}{CGSize=dd}}");
        // The 3 is the alignment as a power of two, so 8 bytes, as the assertion on Data demands.
        // Instance variables can only be added before the class is registered.
        class_addIvar(c, "ivars", kBlock, 3, "[48C]");
        class_addIvar(c, "drop_flag", 1, 0, "C");
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

// The colour parts are bytes and are scaled to 0..1; the opacity is in that range already and
// passes as it is.
Strong<NSColor> srgb(const Rgba& c) {
    return NSColor::colorWithSRGBRed(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.opacity);
}

// Top means y 0 here, which is right only because the view is flipped.
NSPoint corner_point(Corner c, double w, double h) {
    switch (c) {
        case Corner::TopLeft: return NSPoint{0, 0};
        case Corner::TopRight: return NSPoint{w, 0};
        case Corner::BottomLeft: return NSPoint{0, h};
        case Corner::BottomRight: return NSPoint{w, h};
    }
    return NSPoint{0, 0};
}

std::uint8_t pastel(double f) {
    const double v = std::min(std::round(f * 255.0), 255.0);
    return static_cast<std::uint8_t>(std::min(std::round(v + (255.0 - v) * 60.0 / 255.0), 255.0));
}

// Folds any angle into one turn, then picks one of six sectors of 60 degrees in which one channel
// is full, one empty and one, x, in between. For 90, s is 1.5 and x is 0.5, which gives 158, 255,
// 60 after pastel. The default covers sector 5, and also 360 itself, which a tiny negative angle
// can round to; that comes out red, like 0.
Rgba hue_color(double h) {
    h = std::fmod(h, 360.0);
    if (h < 0) h += 360.0;
    const double s = h / 60.0;
    const int i = static_cast<int>(s);
    const double x = 1.0 - std::fabs(std::fmod(s, 2.0) - 1.0);
    double r = 1, g = x, b = 0;
    switch (i) {
        case 0: r = 1, g = x, b = 0; break;
        case 1: r = x, g = 1, b = 0; break;
        case 2: r = 0, g = 1, b = x; break;
        case 3: r = 0, g = x, b = 1; break;
        case 4: r = x, g = 0, b = 1; break;
        default: r = 1, g = 0, b = x; break;
    }
    return Rgba{.opacity = 0.95, .red = pastel(r), .green = pastel(g), .blue = pastel(b)};
}

}  // namespace

State& state() {
    static Forever<State> s;
    return *s;
}

// Null unless the view is of exactly this class, since other views have no such bytes to read.
Data* data(NSView* view) {
    if (!view || object_getClass(view) != view_class()) return nullptr;
    return static_cast<Data*>(mac::objc::ivar_bytes(view, ivar(view, "ivars")));
}

void precreate() {
    State& st = state();
    if (st.panel) return;
    auto panel = NSPanel::initWithContentRect(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskNonactivatingPanel,
                                              NSBackingStoreBuffered, NO);
    panel->setFloatingPanel(YES);
    panel->setBecomesKeyOnlyIfNeeded(YES);
    panel->setHidesOnDeactivate(NO);
    panel->setIgnoresMouseEvents(YES);
    panel->setLevel(3);
    panel->setOpaque(NO);
    panel->setBackgroundColor(NSColor::clearColor().get());
    panel->setHasShadow(NO);
    panel->setAnimationBehavior(2);
    panel->setCollectionBehavior(0x4A);

    Class cls = view_class();
    // The Data is built in the view's bytes first and the flag set after, because dealloc destroys
    // whatever the flag vouches for.
    Strong<NSView> view = NSView::initWithFrame(NSMakeRect(0, 0, 100, 100), cls);
    ::new (mac::objc::ivar_bytes(view.get(), ivar(view.get(), "ivars"))) Data{};
    *static_cast<unsigned char*>(mac::objc::ivar_bytes(view.get(), ivar(view.get(), "drop_flag"))) = 1;
    panel->setContentView(view.get());
    st.panel = Panel{std::move(panel), std::move(view)};
}

// Widens a window too small for the ring's corners to twice radius plus width, about its centre,
// then flips it. With radius 10, width 4 and height 900, a window at 100, 50 of 20 by 300 needs 28
// across: x becomes 96 and y 900 - (50 + 300) = 550.
NSRect panel_frame(const Rect& frame, double radius, double width, double main_h) {
    const double m = 2.0 * (radius + width);
    const double w = std::max(frame.w, m), h = std::max(frame.h, m);
    const double x = frame.x - (w - frame.w) / 2.0, top = frame.y - (h - frame.h) / 2.0;
    return NSMakeRect(x, main_h - (top + h), w, h);
}

// One turn of the hue takes 5.76 s, so 1.44 s and 7.2 s both give 90 degrees. The second colour
// runs 120 degrees ahead, and hue_color folds it when it passes 360.
std::pair<Rgba, Rgba> rainbow_colors(double elapsed) {
    const double turns = elapsed / 5.76;
    const double h = (turns - std::floor(turns)) * 360.0;
    return {hue_color(h), hue_color(h + 120.0)};
}

BOOL BorderView::is_flipped(id, SEL) { return YES; }

void BorderView::draw_rect(id self, SEL, NSRect) {
    auto* view = static_cast<NSView*>(self);
    const Data* d = data(view);
    if (!d) return;
    const NSRect b = view->bounds();
    const double w = b.size.width, h = b.size.height;
    // One clip per hole: their intersection leaves out every hole in full,
    // also where two overlap.
    for (const Rect& hole : d->holes) {
        // The outer rectangle is stretched to contain the hole, so that the even-odd rule counts
        // every point of the hole twice. Bounds 200 wide with a hole from 150 to 250 give an outer
        // rectangle reaching 250.
        const double x0 = std::min(b.origin.x, hole.x), y0 = std::min(b.origin.y, hole.y);
        const double x1 = std::max(b.origin.x + w, hole.x + hole.w), y1 = std::max(b.origin.y + h, hole.y + hole.h);
        auto clip = NSBezierPath::bezierPathWithRect(NSMakeRect(x0, y0, x1 - x0, y1 - y0));
        clip->appendBezierPath(NSBezierPath::bezierPathWithRect(NSMakeRect(hole.x, hole.y, hole.w, hole.h)).get());
        clip->setWindingRule(NSWindingRuleEvenOdd);
        clip->addClip();
    }
    // Read afresh on each draw, so a change of mode shows at the next one. No mode, off, or a
    // colour that does not parse draws nothing.
    const auto mode = border_modes::current();
    if (!mode || mode->kind.is_off()) return;
    const double r = d->radius, lw = d->width;
    if (mode->kind.is_rainbow()) {
        std::call_once(start_once, [] { start_at = mac::clock::now(); });
        const auto now = mac::clock::now();
        const double t = now > start_at ? std::chrono::duration<double>(now - start_at).count() : 0.0;
        const auto [first, second] = rainbow_colors(t);
        draw_gradient(Corner::TopLeft, Corner::BottomRight, first, second, w, h, r, lw);
        return;
    }
    const std::string* colour = mode->kind.color();
    if (!colour) return;
    const auto paint = border_modes::parse_color(*colour);
    if (!paint) return;
    if (const auto* g = std::get_if<border_modes::Gradient>(&paint->v)) {
        draw_gradient(g->from, g->to, g->start, g->end, w, h, r, lw);
        return;
    }
    const Rgba c = std::get<border_modes::Solid>(paint->v).color;
    // A stroke lies half on each side of its path, so the path is set in by half the width: at
    // width 4 it runs at 2 and paints from 0 to 4. The radius grows by the same half, leaving the
    // inner edge with radius r, as in draw_gradient.
    auto path = NSBezierPath::bezierPathWithRoundedRect(
        NSMakeRect(lw / 2, lw / 2, std::max(w - lw, 0.0), std::max(h - lw, 0.0)), r + lw / 2, r + lw / 2);
    path->setLineWidth(lw);
    srgb(c)->set();
    path->stroke();
}

// A gradient cannot be stroked along a path here, so the ring becomes a clip: the outer shape with
// the inner one appended, even-odd, leaves just the band of width lw between them. The gradient
// then runs from corner to corner and shows only there.
void draw_gradient(Corner from, Corner to, Rgba start, Rgba end, double w, double h, double r, double lw) {
    auto ring = NSBezierPath::bezierPathWithRoundedRect(NSMakeRect(0, 0, w, h), r + lw, r + lw);
    auto inner = NSBezierPath::bezierPathWithRoundedRect(
        NSMakeRect(lw, lw, std::max(w - 2 * lw, 0.0), std::max(h - 2 * lw, 0.0)), r, r);
    ring->setWindingRule(NSWindingRuleEvenOdd);
    ring->appendBezierPath(inner.get());
    ring->addClip();
    auto gradient = NSGradient::initWithStartingColor(srgb(start).get(), srgb(end).get());
    if (!gradient) return;
    gradient->drawFromPoint(corner_point(from, w, h), corner_point(to, w, h), 0);
}

// Only asks for a redraw. The hue comes from the clock at drawing time, so a late tick does not
// slow the turn.
void rainbow_tick(CFRunLoopTimerRef, void*) {
    State& st = state();
    if (st.panel) st.panel->view->setNeedsDisplay(YES);
}

// Brings the timer in line with the state, so it has to be called after shown or the mode changes.
// Calling it again without a change does nothing.
void sync_rainbow_timer() {
    State& st = state();
    const bool wanted = st.shown && [] {
        const auto mode = border_modes::current();
        return mode && mode->kind.is_rainbow();
    }();
    // Taken out of the state first: each path that does not put it back ends it when this local
    // goes.
    Timer timer = std::move(st.timer);
    if (wanted && timer) {
        st.timer = std::move(timer);  // keeps its phase
    } else if (wanted) {
        // 25 ticks a second, which moves the hue by 2.5 degrees each time.
        const double first = CFAbsoluteTimeGetCurrent() + 0.04;
        CFRunLoopTimerRef t = CFRunLoopTimerCreate(nullptr, first, 0.04, 0, 0, rainbow_tick, nullptr);
        if (!t) return;
        CFRunLoopAddTimer(CFRunLoopGetMain(), t, kCFRunLoopCommonModes);
        st.timer.reset(t);
    }
    // Not wanted: the timer, if any, is invalidated and released here.
}

}  // namespace focus_border
}  // namespace app
