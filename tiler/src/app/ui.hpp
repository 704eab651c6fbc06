#pragma once
// What the user sees: the focus border, the shortcuts panel, toasts, the
// sticky flow toast and the destination outline, and the drain that performs
// the requests other threads queue for them. Main thread only, apart from the
// two flags the input callbacks read.

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "border_modes.hpp"
#include "core/layout.hpp"
#include "platform/appkit.hpp"
#include "platform/cf.hpp"
#include "platform/clock.hpp"
#include "sys/cf.hpp"

namespace app {

using layout::Rect;
using mac::clock::Instant;
using mac::objc::Strong;

// A main-thread slot that is never destroyed: AppKit objects must outlive
// every static destructor that might still draw.
template <class T>
class Forever {
public:
    Forever() { ::new (static_cast<void*>(&v_)) T(); }
    ~Forever() {}
    Forever(const Forever&) = delete;
    Forever& operator=(const Forever&) = delete;
    T& operator*() { return v_; }
    T* operator->() { return &v_; }

private:
    union {
        T v_;
    };
};

// Release stores, acquire loads: the key and mouse callbacks read them.
inline std::atomic<bool> HELP_SHOWN{false};
inline std::atomic<bool> STICKY_SHOWN{false};

// What the overlays take from the rest of the shell, read when a request is
// performed.
struct Surround {
    NSRect focused{};  // the focused display's frame, AppKit coordinates
    std::string_view layout = "dwindle";
    bool layout_from_file = false;  // config.json chose it
    std::uint8_t workspace = 1;
    bool hjkl = false;
};

// The height of the first screen's frame; none without a screen.
std::optional<double> main_height();

namespace focus_border {

// The view's data block.
struct Data {
    std::vector<Rect> holes;  // the view's own top-left coordinates
    double radius = 16.0;
    double width = 3.0;
};

struct Panel {
    Strong<NSPanel> panel;
    Strong<NSView> view;  // a VorlixRirurBorderView
};

// A repeating timer on a run loop: invalidated, then released, with its owner.
class Timer {
public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& o) noexcept {
        if (this != &o) {
            reset();
            ref_ = std::move(o.ref_);
        }
        return *this;
    }
    ~Timer() { reset(); }

    // Stops the one held and takes over `owned` (+1).
    void reset(CFRunLoopTimerRef owned = nullptr) {
        if (ref_) CFRunLoopTimerInvalidate(ref_.get());
        ref_ = sys::Ref<CFRunLoopTimerRef>(owned);
    }
    CFRunLoopTimerRef get() const { return ref_.get(); }
    explicit operator bool() const { return static_cast<bool>(ref_); }

private:
    sys::Ref<CFRunLoopTimerRef> ref_;
};

struct State {
    std::optional<Panel> panel;
    bool shown = false;
    Timer timer;
};
State& state();

void precreate();
void sync_rainbow_timer();
void rainbow_tick(CFRunLoopTimerRef timer, void* info);
void draw_gradient(border_modes::Corner from, border_modes::Corner to, border_modes::Rgba start,
                   border_modes::Rgba end, double w, double h, double r, double lw);
// The data block of a border view; null for any other view.
Data* data(NSView* view);

// The panel's AppKit frame for a ring whose outer frame is `frame`: at
// least 2 (radius + width) on each side, centred on the frame, so that a
// small window still gets its round corners around it.
NSRect panel_frame(const Rect& frame, double radius, double width, double main_h);

// The two colours of the rainbow `elapsed` seconds into its cycle.
std::pair<border_modes::Rgba, border_modes::Rgba> rainbow_colors(double elapsed);

struct BorderView {
    static BOOL is_flipped(id self, SEL cmd);
    static void draw_rect(id self, SEL cmd, NSRect dirty);
};

}  // namespace focus_border

namespace help {

struct Help {
    Strong<NSPanel> panel;
    Strong<NSTextField> label;
    std::optional<Instant> shown;
};

struct Toast {
    Help help;
    std::optional<NSRect> placed;  // AppKit coordinates
};

struct State {
    std::optional<Help> help;
    std::vector<Toast> toasts;
    std::optional<Help> sticky;
};
State& state();

inline constexpr std::size_t TOAST_MAX = 4;

Help make();
Help make_toast();
// Panels made before the first use: the shortcuts panel, two toasts, the
// sticky flow toast.
void precreate();
void show(const Surround& s);
void hide(std::string_view reason);
void toast_on(const std::string& text, const std::optional<Rect>& rect, const Surround& s);
void sticky_show(const std::string& text, const Rect& rect, bool tone);
void sticky_hide(std::string_view reason);
// The pointer at a global top-left point.
void click(double x, double y);
// The tick's time-outs: the shortcuts panel, the sticky flow toast (with its
// fade), the toasts.
void retire(Instant now);

}  // namespace help

namespace outline {

struct Outline {
    Strong<NSPanel> panel;
    std::uint64_t key = 0;
    bool settled = false;
    std::optional<Instant> shown;
};
std::optional<Outline>& slot();

void precreate();
void show(const Rect& rect, std::uint64_t key);
void settle(std::uint64_t key);
void hide(std::string_view reason);
void check(Instant now);
void due(CFRunLoopTimerRef timer, void* info);

}  // namespace outline

// The UI wake source's perform: drains only on the main thread.
void ui_perform(const Surround& s);
void ui_drain(const Surround& s);

// Tests start from empty slots and cleared flags.
void ui_reset();

}  // namespace app
