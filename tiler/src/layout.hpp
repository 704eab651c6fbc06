#pragma once
// Geometry types shared by every floor: points, origin at the top left of the
// main display, y growing downwards.

#include <cstdint>

namespace json {
class Value;
class Writer;
}  // namespace json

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

// File form of a rect: {"x": …, "y": …, "w": …, "h": …} in this order.
void write(json::Writer& w, const Rect& r);

// Reads a rect from that object (keys in any order, other keys skipped) or
// from an array [x, y, w, h]; integers count as numbers. Throws json::Error:
// "missing field `h`", "duplicate field `x`", "invalid length 3, expected
// struct Rect with 4 elements", "invalid type: …, expected struct Rect".
// An optional rect is json::optional(v, read_rect), a list json::list(v, read_rect).
Rect read_rect(const json::Value& v);

}  // namespace layout
