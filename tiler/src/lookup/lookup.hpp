#pragma once
// What the engine and discovery know of a window from the window server.

#include <cstdint>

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

}  // namespace lookup
