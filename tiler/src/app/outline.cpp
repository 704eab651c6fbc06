// The destination outline: a warm frame where a moved window is going, up
// until the window's write is seen done (at least 120 ms), at most 400 ms.

#include <algorithm>
#include <chrono>

#include "app/ui.hpp"
#include "base/perf.hpp"
#include "sys/cf.hpp"
#include "core/text.hpp"

namespace app::outline {
namespace {

// An interval of 0 makes the timer fire once. The common modes let it fire while a menu is being
// tracked too, so the outline does not stay up longer for that.
void one_shot(double after) {
    // The run loop alone keeps it once this one goes.
    const sys::Ref<CFRunLoopTimerRef> t(
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + after, 0, 0, 0, due, nullptr));
    if (!t) return;
    CFRunLoopAddTimer(CFRunLoopGetMain(), t.get(), kCFRunLoopCommonModes);
}

std::string whole(double v) { return text::fixed(v, 0); }

}  // namespace

// The one outline the program has: empty until precreate fills it, and empty again after ui_reset.
std::optional<Outline>& slot() {
    static Forever<std::optional<Outline>> s;
    return *s;
}

void precreate() {
    auto& o = slot();
    if (o) return;
    auto panel = NSPanel::initWithContentRect(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskNonactivatingPanel,
                                              NSBackingStoreBuffered, NO);
    panel->setFloatingPanel(YES);
    panel->setBecomesKeyOnlyIfNeeded(YES);
    panel->setHidesOnDeactivate(NO);
    panel->setIgnoresMouseEvents(YES);
    panel->setLevel(25);
    panel->setOpaque(NO);
    panel->setBackgroundColor(NSColor::clearColor().get());
    panel->setHasShadow(NO);
    panel->setAnimationBehavior(2);
    panel->setCollectionBehavior(0x149);
    auto box = NSBox::create(NSMakeRect(0, 0, 100, 100));
    box->setBoxType(NSBoxCustom);
    box->setTitlePosition(NSNoTitle);
    box->setCornerRadius(10);
    box->setBorderWidth(3);
    box->setBorderColor(NSColor::colorWithSRGBRed(1.0, 0.655, 0.475, 0.9).get());
    box->setFillColor(NSColor::clearColor().get());
    panel->setContentView(box.get());
    // With no shown time set, hide, settle and check all treat the new panel as not on screen.
    o = Outline{std::move(panel), 0, false, std::nullopt};
}

// Rect counts y down from the top and AppKit counts it up from the bottom, so with main_h 1000 a
// rect at y 100 and 300 high gets its origin at 600. Showing again moves the same panel, takes
// over the key and restarts the clock.
void show(const Rect& rect, std::uint64_t key) {
    precreate();
    const double main_h = main_height().value_or(0);
    if (auto& o = slot()) {
        o->panel->setFrame(NSMakeRect(rect.x, main_h - (rect.y + rect.h), std::max(rect.w, 6.0), std::max(rect.h, 6.0)),
                           NO);
        o->panel->orderFrontRegardless();
        o->shown = mac::clock::now();
        o->key = key;
        o->settled = false;
    }
    wm::perf_log("debug outline shown: key " + std::to_string(key) + " at " + whole(rect.x) + "," + whole(rect.y) +
                 " " + whole(rect.w) + "x" + whole(rect.h));
    // One timer for the earliest settled hide, one for the cap. Timers of an earlier show are not
    // cancelled, as check measures from the latest one: shown at 0 and again at 300 ms, the old
    // cap timer sees about 105 ms and leaves the outline up.
    one_shot(0.12);
    one_shot(0.4);
}

// A key other than the current one changes nothing, so a late report for an earlier window cannot
// end this outline. If 120 ms have already passed the check hides it at once; otherwise the first
// timer does.
void settle(std::uint64_t key) {
    if (auto& o = slot(); o && o->shown && o->key == key) o->settled = true;
    check(mac::clock::now());
}

void hide(std::string_view reason) {
    auto& o = slot();
    if (!o || !o->shown) return;
    const Instant since = *o->shown;
    o->shown.reset();
    o->panel->orderOut(nullptr);
    const Instant now = mac::clock::now();
    const auto ms = now > since ? std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count() : 0;
    wm::perf_log("debug outline hidden (" + std::string(reason) + "): key " + std::to_string(o->key) + " after " +
                 std::to_string(ms) + " ms");
}

void check(Instant now) {
    using std::chrono::milliseconds;
    auto& o = slot();
    if (!o || !o->shown) return;
    const auto e = now > *o->shown ? now - *o->shown : std::chrono::nanoseconds{0};
    if (e >= milliseconds(400)) hide(o->settled ? "settled" : "cap");
    else if (o->settled && e >= milliseconds(120)) hide("settled");
}

// The 5 ms make up for a timer that fires slightly early by this clock: 117 ms counts as 122 and
// passes the 120 ms test. Without them a settled outline could miss its first timer and stay until
// the cap.
void due(CFRunLoopTimerRef, void*) { check(mac::clock::now() + std::chrono::milliseconds(5)); }

}  // namespace app::outline
