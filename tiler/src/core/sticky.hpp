#pragma once
// The sticky flow toast: one line per window that left its workspace, kept
// across steps until the user dismisses it or none of its windows is left;
// and the per-step decision of which toasts reach the user.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/layout.hpp"
#include "core/lost.hpp"
#include "core/model/model.hpp"

namespace sticky {

struct Line {
    std::string label;
    std::uint32_t wid = 0;
    lost::Why why = lost::Why::Flowed;
    std::uint8_t ws = 0;

    friend bool operator==(const Line&, const Line&) = default;
};

struct Sticky {
    std::vector<Line> lines;  // oldest first, one per window
    std::string screen;       // key of the display the toast is shown on; kept when emptied

    // Keeps the lines `keep` accepts, in order.
    void step(const std::function<bool(const Line&)>& keep);
    // One line per window (never grouped) and "Esc to dismiss", joined by
    // newlines; two or more unplugged windows become one summary line.
    std::string text() const;

    friend bool operator==(const Sticky&, const Sticky&) = default;
};

// A "Workspace {}" toast due on one display in this step.
struct WsToast {
    std::string screen;
    layout::Rect rect;
    std::string text;
};

// What the step hands to the user interface, in order.
struct Push {
    enum class Kind : std::uint8_t { Sticky, StickyGone, ToastAt, Toast };
    Kind kind = Kind::Toast;
    std::string text;
    layout::Rect rect;  // Sticky and ToastAt only
    bool tone = false;  // Sticky only

    friend bool operator==(const Push&, const Push&) = default;
};

struct StepIn {
    std::vector<std::string> toasts{};  // the model's toasts of the step; the last one is shown
    std::vector<lost::Moved> moved{};
    std::vector<WsToast> ws_toasts{};
    bool flow_toast = true;
    std::optional<bool> alt_r_quick{};                   // taken from the engine for this step
    std::optional<std::chrono::nanoseconds> alt_r_age{};  // since the last alt-r press; negative counts as now
};

struct StepOut {
    std::vector<std::string> log;
    std::vector<Push> pushes;
};

// The toasts of one engine step: updates `st` and says what to log and push.
// `m` gives the displays, the focused display and which windows are managed.
StepOut toasts(Sticky& st, const model::Model& m, StepIn in);

}  // namespace sticky
