#pragma once
// Number and value texts in the exact forms the log lines, toasts and files
// use. The templates are Rust-style, so the forms are Rust's:
//   fixed(v, n)  "{:.n}"  the exact binary value rounded to n decimals, ties to even
//   display(v)   "{}"     shortest round-trip digits, never an exponent, "1" not "1.0"
//   debug(v)     "{:?}"   shortest round-trip digits, "1.0", exponent form for
//                         |v| >= 1e16 or 0 < |v| < 1e-4 ("1e16", "1.5e-5")
// Non-finite values print "NaN", "inf" and "-inf" in every form; a negative
// zero keeps its sign ("-0", "-0.0").

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/layout.hpp"

namespace text {

// "{:.N}": 0.5 -> "0", 2.5 -> "2", 984.6 -> "985", -0.3 -> "-0" (digits = 0);
// 0.125 -> "0.12", 0.375 -> "0.38" (digits = 2).
std::string fixed(double v, int digits);
// fixed(v, 0): the form of the whole-point sizes and coordinates in log lines.
inline std::string whole(double v) { return fixed(v, 0); }

// "{}": 1.0 -> "1", 1e16 -> "10000000000000000", 1.5e-5 -> "0.000015".
std::string display(double v);

// "{:?}": 1.0 -> "1.0", -0.0 -> "-0.0", 1e16 -> "1e16", 1.5e-5 -> "1.5e-5".
std::string debug(double v);

// "Rect { x: 1.0, y: 2.0, w: 3.0, h: 4.0 }".
std::string debug(const layout::Rect& r);

// A frame as log lines give it: "1,2 3x4", whole points.
std::string frame(const layout::Rect& r);

// The variant name: "Left", "Down", "Up", "Right".
std::string_view debug(layout::Dir d);

std::string_view debug(bool b);

template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string debug(T v) {
    return fmt::to_string(v);
}

// A string's debug form: in double quotes, with \", \\, \n, \r, \t, \0 and
// other control characters as \u{..}.
std::string debug(std::string_view s);
std::string debug(const char* s);  // not the bool overload

// Bytes read as UTF-8 with every invalid sequence (its longest valid-looking
// start, or one byte) replaced by U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);
bool is_utf8(std::string_view bytes);
// Decodes the scalar value at byte `i` and steps past it; false, with `i`
// where it was, at an invalid sequence.
bool next_scalar(std::string_view s, std::size_t& i, char32_t& out);

// The system's text for an errno: "Permission denied (os error 13)".
std::string os_error(int err);

// A duration in its largest whole unit with the fraction it needs: "250ms",
// "1.2s", "1.000000001s", "15µs", "0ns". Negative counts as 0.
std::string debug(std::chrono::nanoseconds d);

// "None" or "Some(…)" around the value's own debug text.
template <class T>
std::string debug(const std::optional<T>& v) {
    if (!v) return "None";
    std::string out = "Some(";
    out += debug(*v);
    out += ')';
    return out;
}

// The items' own "{}" texts with `sep` between them: {1, 3} -> "1, 3".
template <std::ranges::input_range R>
std::string join(const R& items, std::string_view sep) {
    return fmt::to_string(fmt::join(items, sep));
}

// As above, with each item's text made by `to_text`, e.g. text::display.
template <std::ranges::input_range R, class F>
std::string join(const R& items, std::string_view sep, F&& to_text) {
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += sep;
        first = false;
        out += to_text(item);
    }
    return out;
}

}  // namespace text

// Rects and directions have only a debug form, so "{}" in a fmt template
// prints it: fmt::format("to {}", rect) == "to Rect { x: 1.0, … }".
template <>
struct fmt::formatter<layout::Rect> : fmt::formatter<std::string_view> {
    auto format(const layout::Rect& r, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(text::debug(r), ctx);
    }
};

template <>
struct fmt::formatter<layout::Dir> : fmt::formatter<std::string_view> {
    auto format(layout::Dir d, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(text::debug(d), ctx);
    }
};
