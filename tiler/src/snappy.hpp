#pragma once
// Requests from the engine and the input callbacks to the main thread, which
// alone may touch AppKit. They wait in one process-wide queue that the main
// run loop drains when woken (and the 10 Hz tick drains as well).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/layout.hpp"
#include "core/model/model.hpp"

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
    // Reached once every request before it is performed (the settled point).
    struct Reached {
        std::function<void()> then;
    };

    // In the order of the drain's arms.
    using V = std::variant<ToggleHelp, HideHelp, Click, CycleBorders, Border, Toast, ToastAt, Outline, OutlineSettled,
                           Sticky, StickyGone, StickyDismiss, Reached>;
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

// The window and frame the destination outline shows for a key: of the tiles
// and placements the key's flush wrote, the latest of the focused window,
// else the latest of any.
std::optional<std::pair<model::WinId, Rect>> cue_target(
    const std::vector<std::tuple<model::Op::Kind, model::WinId, Rect>>& entries, std::optional<model::WinId> focused);

// Everything queued, oldest first; the queue is left empty.
std::deque<UiReq> take_all();

}  // namespace snappy
