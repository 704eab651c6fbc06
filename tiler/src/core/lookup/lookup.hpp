#pragma once
// What the engine and discovery know of a window from the window server.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lookup {

// One entry of the on-screen window list, front to back.
struct CgWin {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    std::int64_t layer = 0;
    double opacity = 1.0;
    std::uint32_t id = 0;
    std::int32_t pid = 0;
    bool onscreen = true;

    // Every field, so a NaN bound makes a list differ from itself.
    friend bool operator==(const CgWin&, const CgWin&) = default;
};

// The application's window a press at (x, y) went down on: the frontmost
// window of a front-to-back list that holds the point, if it is a normal one;
// none under the menu bar, the Dock or a panel of another layer. Listed after
// the hand went (dx, dy) since, a normal window may hold it only stretched
// back along that way: the hand carries or stretches it, it may lag behind.
std::optional<CgWin> under(const std::vector<CgWin>& list, double x, double y, std::int32_t own_pid, double dx = 0,
                           double dy = 0);

// An Accessibility window by its "AXSubrole".
enum class WinClass : std::uint8_t { Standard, Dialog, Other };
WinClass classify(const std::optional<std::string>& subrole);

// Discovery's memory of windows it set aside.
struct Gatekeeper {
    // Never tracked, with the reason given in the line that said so.
    std::map<std::uint32_t, std::string> never;
    // Standard windows not tracked yet, with the list entry they had then.
    std::map<std::uint32_t, std::optional<CgWin>> cg;

    // Keeps exactly the never-tracked windows that still exist somewhere.
    void prune_never(const std::set<std::uint32_t>& live);
};

}  // namespace lookup
