#pragma once
// The lighting modes of the focus border: what a mode paints, the grammar of
// its colour specs, the list in force with the current index, and the small
// file that remembers the chosen mode across runs.
//
// Colour specs, nothing trimmed:
//   "0xAARRGGBB"                                 a plain colour, AA its opacity
//   "glow(0xAARRGGBB)"                           the colour at opacity 0.95 (AA ignored)
//   "gradient(top_left=0x…,bottom_right=0x…)"    the first colour at the first corner

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace border_modes {

struct Rgba {
    double opacity = 1.0;  // 0 to 1
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

class Corner {
public:
    enum Code : std::uint8_t { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

    constexpr Corner(Code c = TopLeft) : code_(c) {}
    constexpr operator Code() const { return code_; }

    // "top_left", "top_right", "bottom_left", "bottom_right", exactly.
    static std::optional<Corner> parse(std::string_view s);
    std::string_view text() const;

private:
    Code code_;
};

struct Solid {
    Rgba color;
    friend bool operator==(const Solid&, const Solid&) = default;
};

struct Gradient {
    Corner from;
    Corner to;
    Rgba start;  // at `from`
    Rgba end;    // at `to`
    friend bool operator==(const Gradient&, const Gradient&) = default;
};

// What a colour spec paints.
struct Paint {
    using Solid = border_modes::Solid;
    using Gradient = border_modes::Gradient;
    std::variant<Solid, Gradient> v;
    friend bool operator==(const Paint&, const Paint&) = default;
};

struct Static {
    std::string color;  // the spec as written; parsed again at every draw
    friend bool operator==(const Static&, const Static&) = default;
};
struct Rainbow {
    friend bool operator==(const Rainbow&, const Rainbow&) = default;
};
struct Off {
    friend bool operator==(const Off&, const Off&) = default;
};

struct Kind {
    using Static = border_modes::Static;
    using Rainbow = border_modes::Rainbow;
    using Off = border_modes::Off;
    std::variant<Static, Rainbow, Off> v;

    bool is_off() const { return std::holds_alternative<Off>(v); }
    bool is_rainbow() const { return std::holds_alternative<Rainbow>(v); }
    // The colour spec of a static mode, else null.
    const std::string* color() const;
    friend bool operator==(const Kind&, const Kind&) = default;
};

struct Mode {
    std::string name;  // compared exactly
    Kind kind;
    friend bool operator==(const Mode&, const Mode&) = default;
};

// The ten built-in modes, "Spark glow" to "Off".
std::vector<Mode> default_modes();

// "0x" and exactly eight hexadecimal digits: 0xAARRGGBB.
std::optional<std::uint32_t> hex8(std::string_view s);

// None for any text that is not a colour spec; "rainbow" and "off" are kinds
// of a mode, not colours.
std::optional<Paint> parse_color(std::string_view s);

}  // namespace border_modes
