// The text overlays: the shortcuts panel, toasts and the sticky flow toast.

#include <chrono>
#include <cmath>

#include "app/ui.hpp"
#include "base/perf.hpp"
#include "core/hotkeys/help.hpp"
#include "sys/sound.hpp"
#include "wm/wm.hpp"

namespace app::help {
namespace {

using std::chrono::nanoseconds;

// Turns a top-left rect into AppKit's bottom-left one: with main_h 900, a rect at y 50 and 200
// high gets its origin at 650.
NSRect to_appkit(const Rect& r, double main_h) { return NSMakeRect(r.x, main_h - (r.y + r.h), r.w, r.h); }

// The label sized to its text; the panel is the label plus the box margins.
NSSize fit(Help& h, const std::string& text) {
    // The label's font must be set before this, as sizeToFit measures with it. A label of 300 by
    // 60 gives a panel of 340 by 100.
    h.label->setStringValue(text);
    h.label->sizeToFit();
    const NSRect f = h.label->frame();
    return NSSize{f.size.width + 40, f.size.height + 40};
}

// The shown time both marks the panel as visible and starts the period retire measures, so putting
// a visible panel up again gives it its full time.
void put(Help& h, NSRect frame, Instant now) {
    h.panel->setFrame(frame, NO);
    h.panel->orderFrontRegardless();
    h.shown = now;
}

nanoseconds elapsed(Instant now, Instant since) { return now > since ? now - since : nanoseconds{0}; }

// Clicks come with y counted from the top, so the panel's AppKit frame is turned back before the
// test.
bool inside(const Help& h, double x, double y, double main_h) {
    const NSRect f = h.panel->frame();
    const double top = main_h - (f.origin.y + f.size.height);
    return layout::Rect{f.origin.x, top, f.size.width, f.size.height}.contains(x, y);
}

// Keeps a text of several lines on one log line: "a\nb" becomes "a / b".
std::string joined(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += " / ";
        else out += c;
    }
    return out;
}

}  // namespace

State& state() {
    static Forever<State> s;
    return *s;
}

// Builds a panel that is not yet on screen, with an empty label and no shown time. Text, size and
// place are set each time it is used.
Help make() {
    auto panel = NSPanel::initWithContentRect(NSMakeRect(0, 0, 600, 300), NSWindowStyleMaskNonactivatingPanel,
                                              NSBackingStoreBuffered, NO);
    panel->setFloatingPanel(YES);
    panel->setBecomesKeyOnlyIfNeeded(YES);
    panel->setHidesOnDeactivate(NO);
    panel->setLevel(25);
    panel->setOpaque(NO);
    panel->setBackgroundColor(NSColor::clearColor().get());
    panel->setHasShadow(YES);
    panel->setCollectionBehavior(0x149);
    auto box = NSBox::create(NSMakeRect(0, 0, 600, 300));
    box->setBoxType(NSBoxCustom);
    box->setTitlePosition(NSNoTitle);
    box->setCornerRadius(12);
    box->setBorderWidth(0);
    box->setFillColor(NSColor::colorWithWhite(0.08, 0.92).get());
    // The 40 that fit adds has to cover these margins on both sides (36), so the two change
    // together.
    box->setContentViewMargins(NSSize{18, 18});
    auto label = NSTextField::labelWithString("");
    label->setFont(NSFont::monospacedSystemFontOfSize(13, 0.0).get());
    label->setTextColor(NSColor::whiteColor().get());
    box->setContentView(label.get());
    panel->setContentView(box.get());
    return Help{std::move(panel), std::move(label), std::nullopt};
}

Help make_toast() {
    Help h = make();
    h.label->setFont(NSFont::systemFontOfSize(22, 0.3).get());
    return h;
}

// Makes the panels ahead of their first use. The functions below still make one on demand, so they
// also work if this has not run or after ui_reset.
void precreate() {
    State& st = state();
    if (!st.help) st.help = make();
    while (st.toasts.size() < 2) st.toasts.push_back(Toast{make_toast(), std::nullopt});
    if (!st.sticky) st.sticky = make_toast();
}

// Centres the panel in s.focused, which is already in AppKit coordinates: in an area 1440 wide
// from x 0, a panel 640 wide starts at 400. Calling it while the panel is up refreshes the text
// and restarts the ten seconds.
void show(const Surround& s) {
    State& st = state();
    if (!st.help) st.help = make();
    Help& h = *st.help;
    const NSSize size = fit(h, hotkeys::help_text(s.layout, s.layout_from_file, s.workspace, s.hjkl));
    const NSRect a = s.focused;
    // Read before put sets the time, or the first showing could not be told from a refresh in the
    // log.
    const bool was = h.shown.has_value();
    put(h, NSMakeRect(a.origin.x + (a.size.width - size.width) / 2, a.origin.y + (a.size.height - size.height) / 2,
                      size.width, size.height),
        mac::clock::now());
    if (!was) wm::perf_log("shortcuts panel shown");
    // on_key and on_mouse read this flag to decide whether Escape or a click concerns the panel,
    // so it has to change together with what is on screen.
    HELP_SHOWN.store(true, std::memory_order_release);
}

void hide(std::string_view reason) {
    State& st = state();
    if (!st.help) return;
    const bool was = st.help->shown.has_value();
    st.help->shown.reset();
    if (was) {
        st.help->panel->orderOut(nullptr);
        wm::perf_log("shortcuts panel hidden (" + std::string(reason) + ")");
    }
    HELP_SHOWN.store(false, std::memory_order_release);
}

// Picks a panel in this order: one already showing at the same anchor, whose text is replaced; an
// idle one; a new one while there are fewer than TOAST_MAX; else the first in the list, which is
// taken over. So two messages for one place do not overlap, while different places can show theirs
// together.
void toast_on(const std::string& text, const std::optional<Rect>& rect, const Surround& s) {
    State& st = state();
    NSRect anchor = s.focused;
    if (rect) anchor = to_appkit(*rect, main_height().value_or(rect->h));
    // Exact comparison is enough, as the same rect goes through the same arithmetic each time.
    auto same = [&](const NSRect& r) {
        return r.origin.x == anchor.origin.x && r.origin.y == anchor.origin.y && r.size.width == anchor.size.width &&
               r.size.height == anchor.size.height;
    };
    Toast* chosen = nullptr;
    for (Toast& t : st.toasts)
        if (!chosen && t.help.shown && t.placed && same(*t.placed)) chosen = &t;
    for (Toast& t : st.toasts)
        if (!chosen && (!t.help.shown || !t.placed)) chosen = &t;
    if (!chosen && st.toasts.size() < TOAST_MAX) chosen = &st.toasts.emplace_back(Toast{make_toast(), std::nullopt});
    if (!chosen) chosen = &st.toasts.front();
    chosen->placed = anchor;
    const NSSize size = fit(chosen->help, text);
    // The bottom edge sits a fifth of the way up the anchor: 200 above the bottom of one 1000
    // high.
    put(chosen->help,
        NSMakeRect(anchor.origin.x + (anchor.size.width - size.width) / 2, anchor.origin.y + 0.2 * anchor.size.height,
                   size.width, size.height),
        mac::clock::now());
    wm::perf_log("toast: " + text);
}

// Works like a toast, but on one panel of its own that stays until dismissed or timed out. It sits
// higher, at 0.32 of the rect's height against a toast's 0.2.
void sticky_show(const std::string& text, const Rect& rect, bool tone) {
    State& st = state();
    const double main_h = main_height().value_or(rect.h);
    if (!st.sticky) st.sticky = make_toast();
    Help& h = *st.sticky;
    const NSSize size = fit(h, text);
    h.panel->setFrame(NSMakeRect(rect.x + (rect.w - size.width) / 2, main_h - (rect.y + rect.h) + 0.32 * rect.h,
                                 size.width, size.height),
                      NO);
    // retire lowers the alpha during the last second and hiding does not restore it, so a reused
    // panel would otherwise come up faded.
    h.panel->setAlphaValue(1.0);
    h.panel->orderFrontRegardless();
    h.shown = mac::clock::now();
    STICKY_SHOWN.store(true, std::memory_order_release);
    if (tone) sys::play_flow_sound();
    wm::perf_log(std::string("sticky flow toast") + (tone ? " (tone)" : "") + ": " + joined(text));
}

// The flag is cleared before the early return, so it ends false even with no panel up. The engine
// is not told here: callers that act on a dismissal or timeout send StickyDismissed themselves.
void sticky_hide(std::string_view reason) {
    STICKY_SHOWN.store(false, std::memory_order_release);
    State& st = state();
    if (!st.sticky || !st.sticky->shown) return;
    st.sticky->shown.reset();
    st.sticky->panel->orderOut(nullptr);
    wm::perf_log("sticky flow toast hidden (" + std::string(reason) + ")");
}

// The two overlays react in opposite ways: the shortcuts panel closes on a click outside it, the
// sticky toast on a click inside. They are tested separately, so one click can close both.
void click(double x, double y) {
    State& st = state();
    if (HELP_SHOWN.load(std::memory_order_acquire)) {
        const double main_h = main_height().value_or(0);
        if (!st.help || !inside(*st.help, x, y, main_h)) hide("click elsewhere");
    }
    if (STICKY_SHOWN.load(std::memory_order_acquire)) {
        const double main_h = main_height().value_or(0);
        if (st.sticky && inside(*st.sticky, x, y, main_h)) {
            sticky_hide("click");
            wm::send(wm::Cmd::StickyDismissed{"click"});
        }
    }
}

// Takes down whatever has been up long enough: ten seconds for the shortcuts panel, sixty for the
// sticky toast, 1.65 for a toast. It acts only when called, so the fade is as smooth as the calls
// are frequent.
void retire(Instant now) {
    using std::chrono::seconds;
    State& st = state();
    if (st.help && st.help->shown && elapsed(now, *st.help->shown) >= seconds(10)) hide("timeout");
    if (st.sticky && st.sticky->shown) {
        const nanoseconds e = elapsed(now, *st.sticky->shown);
        if (e >= seconds(60)) {
            sticky_hide("faded after 60 s with no dismissal");
            wm::send(wm::Cmd::StickyDismissed{"faded after 60 s"});
        } else if (e > seconds(59)) {
            // Fades over the last second: at 59.25 s f is 0.25 and the alpha 0.75.
            const double f = std::chrono::duration<double>(e - seconds(59)).count();
            st.sticky->panel->setAlphaValue(1.0 - f);
        }
    }
    for (Toast& t : st.toasts) {
        if (t.help.shown && elapsed(now, *t.help.shown) >= std::chrono::milliseconds(1650)) {
            // Clearing both fields makes the panel idle again, so toast_on can reuse it for
            // another place.
            t.help.shown.reset();
            t.placed.reset();
            t.help.panel->orderOut(nullptr);
        }
    }
}

}  // namespace app::help
