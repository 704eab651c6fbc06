#include "border_modes.hpp"

#include <array>
#include <utility>

namespace border_modes {

namespace {

constexpr std::array<std::string_view, 4> kCornerNames{"top_left", "top_right", "bottom_left", "bottom_right"};

Rgba argb(std::uint32_t v, double opacity) {
    return Rgba{opacity, static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v)};
}

double opacity_of(std::uint32_t v) { return static_cast<double>(v >> 24) / 255.0; }

Mode gradient(std::string name, std::string_view from, std::string_view to) {
    std::string spec = "gradient(top_left=";
    spec += from;
    spec += ",bottom_right=";
    spec += to;
    spec += ')';
    return Mode{std::move(name), Kind{Static{std::move(spec)}}};
}

std::optional<std::pair<Corner, Rgba>> corner_color(std::string_view piece) {
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto corner = Corner::parse(piece.substr(0, eq));
    const auto value = hex8(piece.substr(eq + 1));
    if (!corner || !value) return std::nullopt;
    return std::pair{*corner, argb(*value, opacity_of(*value))};
}

}  // namespace

std::optional<Corner> Corner::parse(std::string_view s) {
    for (std::size_t i = 0; i < kCornerNames.size(); ++i)
        if (s == kCornerNames[i]) return Corner{static_cast<Code>(i)};
    return std::nullopt;
}

std::string_view Corner::text() const { return kCornerNames[code_]; }

const std::string* Kind::color() const {
    const auto* s = std::get_if<Static>(&v);
    return s ? &s->color : nullptr;
}

std::vector<Mode> default_modes() {
    std::vector<Mode> out;
    out.reserve(10);
    out.push_back(Mode{"Spark glow", Kind{Static{"glow(0xffffa779)"}}});
    out.push_back(gradient("Quellin default", "0xff33ccff", "0xff00ff99"));
    out.push_back(gradient("Cyberpunk", "0xffff00cc", "0xff00e5ff"));
    out.push_back(gradient("Sunset", "0xffff6d2e", "0xffff2e88"));
    out.push_back(gradient("Toxic", "0xffaaff00", "0xff00ff99"));
    out.push_back(gradient("Ultraviolet", "0xff7b2fff", "0xffff2ef0"));
    out.push_back(gradient("Inferno", "0xffff1744", "0xffff9100"));
    out.push_back(gradient("Ice", "0xffffffff", "0xff33ccff"));
    out.push_back(Mode{"Rainbow", Kind{Rainbow{}}});
    out.push_back(Mode{"Off", Kind{Off{}}});
    return out;
}

std::optional<std::uint32_t> hex8(std::string_view s) {
    if (s.size() != 10 || s[0] != '0' || s[1] != 'x') return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s.substr(2)) {
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        v = v << 4 | d;
    }
    return v;
}

std::optional<Paint> parse_color(std::string_view s) {
    if (auto v = hex8(s)) return Paint{Solid{argb(*v, opacity_of(*v))}};

    if (s.size() >= 5 && s.substr(0, 5) == "glow(") {
        if (s.size() == 5) return std::nullopt;
        if (s.back() == ')') {
            const auto v = hex8(s.substr(5, s.size() - 6));
            if (!v) return std::nullopt;
            return Paint{Solid{argb(*v, 0.95)}};
        }
        // Without its closing parenthesis it is no gradient either.
    }

    constexpr std::string_view kOpen = "gradient(";
    if (s.size() < 10 || s.substr(0, kOpen.size()) != kOpen || s.back() != ')') return std::nullopt;
    const std::string_view inner = s.substr(kOpen.size(), s.size() - kOpen.size() - 1);
    const auto comma = inner.find(',');
    if (comma == std::string_view::npos || inner.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
    const auto first = corner_color(inner.substr(0, comma));
    const auto second = corner_color(inner.substr(comma + 1));
    if (!first || !second) return std::nullopt;
    return Paint{Gradient{first->first, second->first, first->second, second->second}};
}

}  // namespace border_modes
