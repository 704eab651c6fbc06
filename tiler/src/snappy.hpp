#pragma once
// Requests from the engine and the input callbacks to the main thread, which
// alone may touch AppKit. They wait in one process-wide queue that the main
// run loop drains when woken (and the 10 Hz tick drains as well).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "layout.hpp"

namespace snappy {

using layout::Rect;

// One request to the main thread; it owns its payload.
struct UiReq {
    struct ToggleHelp {};
    struct HideHelp {
        std::string_view reason;
    };
    struct Click {
        double x = 0;
        double y = 0;
    };
    struct CycleBorders {};
    struct Placement {
        std::vector<Rect> holes;
        Rect frame;
        double radius = 16.0;
        double width = 0;
    };
    struct Border {
        std::optional<Placement> placement;  // none: hide the border
    };
    struct Toast {
        std::string text;
    };
    struct ToastAt {
        std::string text;
        Rect rect;
    };
    struct Outline {
        Rect rect;
        std::uint64_t key = 0;
    };
    struct OutlineSettled {
        std::uint64_t key = 0;
    };
    struct Sticky {
        std::string text;
        Rect rect;
        bool tone = false;
    };
    struct StickyGone {};
    struct StickyDismiss {
        std::string_view reason;
    };

    // In the order of the drain's arms.
    using V = std::variant<ToggleHelp, HideHelp, Click, CycleBorders, Border, Toast, ToastAt, Outline, OutlineSettled,
                           Sticky, StickyGone, StickyDismiss>;
    V v;

    template <class T>
        requires std::constructible_from<V, T&&>
    UiReq(T&& alt) : v(std::forward<T>(alt)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }
};

// The queue itself; its bound and replacement rules belong to wm::ui_request.
struct UiQueue {
    std::mutex m;
    std::deque<UiReq> q;
};

// The process-wide queue.
UiQueue& ui_queue();

// Everything queued, oldest first; the queue is left empty.
std::deque<UiReq> take_all();

}  // namespace snappy
