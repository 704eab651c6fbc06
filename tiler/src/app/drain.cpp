// The main thread's side of the UI queue: every request waiting is taken in
// one go and performed in the order it was pushed.

#include <type_traits>

#include "app/app.hpp"
#include "app/ui.hpp"
#include "platform/libsystem.hpp"
#include "snappy.hpp"
#include "wm/wm.hpp"

namespace app {
namespace {

using snappy::UiReq;

void border(const UiReq::Border& req) {
    focus_border::precreate();
    const double main_h = main_height().value_or(0);
    auto& st = focus_border::state();
    if (st.panel) {
        if (!req.placement) {
            st.panel->panel->orderOut(nullptr);
            st.shown = false;
        } else {
            const auto& p = *req.placement;
            const NSRect f = focus_border::panel_frame(p.frame, p.radius, p.width, main_h);
            // Holes go into the panel's own top-left coordinates; the panel
            // may be larger than the frame and centred on it.
            const double left = f.origin.x, top = main_h - (f.origin.y + f.size.height);
            std::vector<Rect> holes;
            holes.reserve(p.holes.size());
            for (const Rect& h : p.holes) holes.push_back(Rect{h.x - left, h.y - top, h.w, h.h});
            st.panel->panel->setFrame(f, YES);
            if (auto* d = focus_border::data(st.panel->view.get())) {
                d->holes = std::move(holes);
                d->radius = p.radius;
                d->width = p.width;
            }
            st.panel->view->setNeedsDisplay(YES);
            st.panel->panel->orderFrontRegardless();
            st.shown = true;
        }
    }
    focus_border::sync_rainbow_timer();
}

void cycle_borders(const Surround& s) {
    help::toast_on(border_modes::cycle(), std::nullopt, s);
    if (auto& st = focus_border::state(); st.panel) st.panel->view->setNeedsDisplay(YES);
    focus_border::sync_rainbow_timer();
    wm::send(wm::Cmd::Refresh{});
}

void perform(UiReq& r, const Surround& s) {
    std::visit(
        [&s](auto& req) {
            using T = std::decay_t<decltype(req)>;
            if constexpr (std::is_same_v<T, UiReq::ToggleHelp>) {
                if (HELP_SHOWN.load(std::memory_order_acquire)) help::hide("alt-/");
                else help::show(s);
            } else if constexpr (std::is_same_v<T, UiReq::HideHelp>) {
                help::hide(req.reason);
            } else if constexpr (std::is_same_v<T, UiReq::Click>) {
                help::click(req.x, req.y);
            } else if constexpr (std::is_same_v<T, UiReq::CycleBorders>) {
                cycle_borders(s);
            } else if constexpr (std::is_same_v<T, UiReq::Border>) {
                border(req);
            } else if constexpr (std::is_same_v<T, UiReq::Toast>) {
                help::toast_on(req.text, std::nullopt, s);
            } else if constexpr (std::is_same_v<T, UiReq::ToastAt>) {
                help::toast_on(req.text, req.rect, s);
            } else if constexpr (std::is_same_v<T, UiReq::Outline>) {
                outline::show(req.rect, req.key);
            } else if constexpr (std::is_same_v<T, UiReq::OutlineSettled>) {
                outline::settle(req.key);
            } else if constexpr (std::is_same_v<T, UiReq::Sticky>) {
                help::sticky_show(req.text, req.rect, req.tone);
            } else if constexpr (std::is_same_v<T, UiReq::StickyGone>) {
                help::sticky_hide("no window left on it");
            } else if constexpr (std::is_same_v<T, UiReq::StickyDismiss>) {
                help::sticky_hide(req.reason);
                wm::send(wm::Cmd::StickyDismissed{req.reason});
            } else {
                static_assert(std::is_same_v<T, UiReq::Reached>);
                // The tick mirrors the status title; at the settled point it shows what the engine holds.
                mirror_status();
                if (req.then) req.then();
            }
        },
        r.v);
}

}  // namespace

void ui_perform(const Surround& s) {
    if (pthread_main_np() != 1) return;
    ui_drain(s);
}

void ui_drain(const Surround& s) {
    // The tap's presses first, while the windows stand about where they went down.
    wm::resolve_presses();
    // The queue's lock is held only while the requests are moved out.
    auto requests = snappy::take_all();
    for (UiReq& r : requests) perform(r, s);
}

void ui_reset() {
    auto& fb = focus_border::state();
    fb.timer.reset();
    fb.shown = false;
    fb.panel.reset();
    auto& h = help::state();
    h.help.reset();
    h.toasts.clear();
    h.sticky.reset();
    outline::slot().reset();
    HELP_SHOWN.store(false, std::memory_order_release);
    STICKY_SHOWN.store(false, std::memory_order_release);
}

}  // namespace app
