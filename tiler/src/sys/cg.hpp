#pragma once
// The window server's window list read into plain values. A malformed entry
// yields nothing and the list goes on.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lookup/lookup.hpp"
#include "platform/cg.hpp"
#include "sys/ax.hpp"

namespace sys {

// A number of the dictionary, only when it converts exactly.
std::optional<double> dict_f64(CFDictionaryRef d, std::string_view key);
std::optional<std::int64_t> dict_i64(CFDictionaryRef d, std::string_view key);

// One on-screen entry; none when bounds, number, owner or layer are missing
// or not numbers.
std::optional<lookup::CgWin> cg_entry(CFDictionaryRef d);
// A window's number with its owner's pid, as the all-windows list names it.
using WindowPid = std::pair<std::uint32_t, std::int32_t>;
// One entry of the all-windows list.
std::optional<WindowPid> cg_pair(CFDictionaryRef d);

// The on-screen census, front to back; none when the server gives no list.
std::optional<std::vector<lookup::CgWin>> cg_windows();
// Every window of every layer, on screen or not: sorted, without repeats.
std::vector<WindowPid> cg_window_ids_all();

// The number of the window that has the keyboard focus, or none; `answered`
// is false when the application that has the focus did not answer in time
// (`timeout` seconds), or another came to the front before it did, which
// says nothing of where the focus is; `app` is that application, where
// known. Not `patient`: an application that is not answering is not asked.
struct FocusRead {
    std::optional<std::uint32_t> win;
    bool answered = true;
    std::optional<pid_t> app;
};
FocusRead read_focus(bool patient = true, float timeout = TIMEOUT);
// The same read where an unanswered one counts as none.
std::optional<std::uint32_t> focused_window(bool patient = true);

// Where the pointer is now; none when no event can be made to ask.
std::optional<CGPoint> pointer_location();

}  // namespace sys
