#pragma once
// Geometry types shared by every floor: points, origin at the top left of the
// main display, y growing downwards.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

namespace json {
class Value;
class Writer;
}  // namespace json

namespace layout {

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// Edges are half-open: a point on the right or bottom edge lies outside, so
// that displays side by side never both hold it. A NaN coordinate lies nowhere.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    double right() const { return x + w; }
    double bottom() const { return y + h; }
    Point centre() const { return {x + w * 0.5, y + h * 0.5}; }
    // How far apart two frames are: the largest difference of a coordinate or a side.
    double off_by(const Rect& r) const {
        return std::fmax(std::fmax(std::fabs(x - r.x), std::fabs(y - r.y)),
                         std::fmax(std::fabs(w - r.w), std::fabs(h - r.h)));
    }
    bool finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h); }

    bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool contains(Point p) const { return contains(p.x, p.y); }
    // Whether all of `r` lies within this one widened by `slack` on each side.
    bool encloses(const Rect& r, double slack = 0) const {
        return r.x >= x - slack && r.y >= y - slack && r.x + r.w <= x + w + slack && r.y + r.h <= y + h + slack;
    }
    bool overlaps(const Rect& r) const { return r.x < x + w && x < r.x + r.w && r.y < y + h && y < r.y + r.h; }
    // The part both share; none when they do not overlap.
    std::optional<Rect> intersection(const Rect& r) const {
        if (!overlaps(r)) return std::nullopt;
        const double l = std::max(x, r.x), t = std::max(y, r.y);
        return Rect{l, t, std::min(x + w, r.x + r.w) - l, std::min(y + h, r.y + r.h) - t};
    }
    // The display whose frame holds a window's centre holds the window.
    bool holds(const Rect& window) const { return contains(window.centre()); }
    // This frame moved, and shrunk where it is larger, to lie within `area`; at
    // least 1 x 1, and a size that is not a number takes the area's.
    Rect fitted_into(const Rect& area) const {
        const double fw = std::fmax(std::fmin(w, area.w), 1);
        const double fh = std::fmax(std::fmin(h, area.h), 1);
        return {std::fmin(std::fmax(x, area.x), area.x + area.w - fw),
                std::fmin(std::fmax(y, area.y), area.y + area.h - fh), fw, fh};
    }
    // This frame's size in the middle of `area`.
    Rect centred_in(const Rect& area) const { return {area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h}; }
    // This frame moved, not resized, to lie within `area`; one larger than the
    // area keeps its left and top edges on the area's, so its title bar shows.
    Rect moved_into(const Rect& area) const {
        return {std::fmax(std::fmin(x, area.x + area.w - w), area.x),
                std::fmax(std::fmin(y, area.y + area.h - h), area.y), w, h};
    }

    // Plain floating-point equality: a NaN coordinate equals nothing.
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The display that holds a window: the first whose frame (`frame` reads it off
// an entry) holds the window's centre; none when its centre lies on no display.
template <class List, class Frame>
auto holding(const List& displays, const Rect& window, Frame frame) -> decltype(&*std::begin(displays)) {
    for (const auto& d : displays)
        if (std::invoke(frame, d).holds(window)) return &d;
    return nullptr;
}
inline const Rect* holding(const std::vector<Rect>& displays, const Rect& window) {
    return holding(displays, window, std::identity{});
}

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
