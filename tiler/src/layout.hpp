#pragma once
// Geometry types shared by every floor: points, origin at the top left of the
// main display, y growing downwards.

#include <cstdint>

namespace layout {

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    // Plain floating-point equality: a NaN coordinate equals nothing.
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class Dir : std::uint8_t { Left, Down, Up, Right };

}  // namespace layout
