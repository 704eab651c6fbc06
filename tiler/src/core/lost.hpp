#pragma once
// Records of windows that left their workspace or came back to it. The window
// model fills them; the after-step turns them into the flow toast.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/flat.hpp"

namespace lost {

// Why a window left its workspace. The byte values are kept apart from the
// order of declaration on purpose: 1 is a reason the model never writes.
enum class Why : std::uint8_t {
    Flowed = 0,     // sent up to another workspace: it does not fit
    Overflow = 2,   // put into its workspace's overflow row
    Unplugged = 3,  // sent up from a workspace whose display is gone
};

struct Moved {
    std::string screen;         // key of the display the record is told on
    std::string label;          // application name, else "window {id}"
    std::uint32_t wid = 0;
    std::optional<Why> why;     // none: the window came back
    std::uint8_t ws = 0;        // where it went; for a return, where it came back from

    friend bool operator==(const Moved&, const Moved&) = default;
};

// The layout cycle's memory of a window that flowed off a workspace.
struct Memo {
    std::string_view label;                 // a static layout label ("dwindle right", …)
    std::uint64_t seq = 0;                  // the window's moved_seq at the move
    flat::Set<std::uint32_t> there;         // tree windows at the end of the alt-r press
    std::size_t slot = 0;                   // index in the rebuild order that made it flow
    std::uint8_t from = 0;                  // where it flowed off (where it comes back to)
    std::uint8_t now_on = 0;                // where it is now

    friend bool operator==(const Memo&, const Memo&) = default;
};

// Window names as one text: each distinct name once, in order of first
// appearance, repeats as "Mail ×2"; past four names "… +2 more" counts the
// further distinct names. An empty list gives an empty text.
std::string names(const std::vector<std::string_view>& list);
std::string names(const std::vector<std::string>& list);

// "3 windows moved to workspaces 2–4", "2 windows moved to workspaces 2, 4",
// "2 windows moved to workspace 5": one entry per window.
std::string unplug_summary(const std::vector<std::uint8_t>& ws);

// The step's leave records as one log text, grouped by workspace and reason
// (two or more unplugged windows become one summary at the end); none when no
// window left.
std::optional<std::string> flow_text(const std::vector<const Moved*>& records);

}  // namespace lost
