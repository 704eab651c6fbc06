/*
 * Turns a key code and its modifier flags into the action bound to them, and puts actions into
 * words for debug text. The 47 rows are built and counted while compiling and then exported as
 * BINDINGS. A lookup drops the direction keys of the set not chosen, masks the flags and scans the
 * rows in order. The table is constant, so calls need no set order.
 */
#include "core/hotkeys/hotkeys.hpp"

namespace hotkeys {

std::string_view name(Kind k) {
    switch (k) {
        case Kind::Focus: return "Focus";
        case Kind::Swap: return "Swap";
        case Kind::ToggleFloat: return "ToggleFloat";
        case Kind::Workspace: return "Workspace";
        case Kind::MoveToWorkspace: return "MoveToWorkspace";
        case Kind::Panic: return "Panic";
        case Kind::OverflowShow: return "OverflowShow";
        case Kind::OverflowHide: return "OverflowHide";
        case Kind::ResetSplits: return "ResetSplits";
        case Kind::CycleBorders: return "CycleBorders";
        case Kind::ToggleSplit: return "ToggleSplit";
        case Kind::Help: return "Help";
        case Kind::ToggleFullscreen: return "ToggleFullscreen";
        case Kind::CycleLayout: return "CycleLayout";
        case Kind::Rotate: return "Rotate";
    }
    return "?";
}

std::string debug(const Action& a) {
    // The kind decides how arg is read, so the tests come before any use of it. fmt prints a
    // std::uint8_t as a number, so workspace 3 shows as 3 and not as a control character.
    if (a.has_dir()) return fmt::format("{}({})", name(a.kind), text::debug(a.dir()));
    if (a.has_ws()) return fmt::format("{}({})", name(a.kind), a.arg);
    return std::string(name(a.kind));
}

}  // namespace hotkeys

namespace hotkeys {

namespace {

// Each value is a sum of macOS event flag bits: shift 0x20000, control 0x40000, option 0x80000,
// command 0x100000. ALT_SHIFT is thus 0x80000 + 0x20000 = 0xA0000.
constexpr std::uint64_t ALT = 0x80000;
constexpr std::uint64_t ALT_SHIFT = 0xA0000;
constexpr std::uint64_t CTRL_ALT = 0xC0000;
constexpr std::uint64_t CTRL_ALT_SHIFT = 0xE0000;
constexpr std::uint64_t CTRL_ALT_CMD = 0x1C0000;

// macOS virtual key codes (ANSI positions).
constexpr std::uint16_t LEFT = 123, RIGHT = 124, DOWN = 125, UP = 126;
constexpr std::uint16_t H = 4, J = 38, K = 40, L = 37;
constexpr std::uint16_t SPACE = 49, ZERO = 29, B = 11, T = 17, F = 3, R = 15, SLASH = 44, ESCAPE = 53;
// Keys 1 to 9 in order. The codes do not run in step with the digits (5 is 23, 6 is 22), so they
// have to be listed.
constexpr std::array<std::uint16_t, 9> DIGITS{18, 19, 20, 21, 23, 22, 26, 28, 25};

constexpr std::array<std::uint16_t, 4> ARROWS{LEFT, DOWN, UP, RIGHT};
constexpr std::array<std::uint16_t, 4> HJKL{H, J, K, L};

constexpr Binding row(std::uint64_t flags, std::uint16_t code, Kind kind, std::uint8_t arg = 0) {
    return {flags, code, Action{kind, arg}};
}

// Left, Down, Up, Right: the order of layout::Dir and of both key sets.
constexpr Binding dir_row(std::uint64_t flags, const std::array<std::uint16_t, 4>& keys, Kind kind, int d) {
    return row(flags, keys[static_cast<std::size_t>(d)], kind, static_cast<std::uint8_t>(d));
}

// Five direction groups give 20 rows, the float toggle 1, the digits 18 and the single keys 8: 47
// in all. A new row needs the size raised here, in TABLE and in BINDINGS.
constexpr std::array<Binding, 47> make_bindings() {
    std::array<Binding, 47> t{};
    std::size_t i = 0;
    for (int d = 0; d < 4; ++d) t[i++] = dir_row(CTRL_ALT, ARROWS, Kind::Focus, d);
    for (int d = 0; d < 4; ++d) t[i++] = dir_row(CTRL_ALT_SHIFT, ARROWS, Kind::Swap, d);
    for (int d = 0; d < 4; ++d) t[i++] = dir_row(ALT_SHIFT, ARROWS, Kind::Swap, d);
    for (int d = 0; d < 4; ++d) t[i++] = dir_row(ALT, HJKL, Kind::Focus, d);
    for (int d = 0; d < 4; ++d) t[i++] = dir_row(ALT_SHIFT, HJKL, Kind::Swap, d);
    t[i++] = row(ALT_SHIFT, SPACE, Kind::ToggleFloat);
    for (std::size_t n = 0; n < 9; ++n)
        t[i++] = row(ALT, DIGITS[n], Kind::Workspace, static_cast<std::uint8_t>(n + 1));
    for (std::size_t n = 0; n < 9; ++n)
        t[i++] = row(ALT_SHIFT, DIGITS[n], Kind::MoveToWorkspace, static_cast<std::uint8_t>(n + 1));
    t[i++] = row(ALT_SHIFT, ZERO, Kind::ResetSplits);
    t[i++] = row(ALT, B, Kind::CycleBorders);
    t[i++] = row(ALT, T, Kind::ToggleSplit);
    t[i++] = row(ALT, F, Kind::ToggleFullscreen);
    t[i++] = row(ALT, R, Kind::CycleLayout);
    t[i++] = row(ALT_SHIFT, R, Kind::Rotate);
    t[i++] = row(ALT, SLASH, Kind::Help);
    t[i++] = row(CTRL_ALT_CMD, ESCAPE, Kind::Panic);
    if (i != t.size()) throw "the key table has a row too few";  // stops the compile
    return t;
}

// Works as a range because the four arrow codes are consecutive, 123 to 126.
bool is_arrow(std::uint16_t code) { return code >= LEFT && code <= UP; }
bool is_hjkl(std::uint16_t code) { return code == H || code == J || code == K || code == L; }

constexpr std::array<Binding, 47> TABLE = make_bindings();

}  // namespace

const std::array<Binding, 47> BINDINGS = TABLE;

std::optional<Action> lookup(std::uint16_t keycode, std::uint64_t flags, bool hjkl) {
    // Decided before the modifiers are looked at: with hjkl set, an arrow key finds no action
    // under any modifiers.
    if (hjkl ? is_arrow(keycode) : is_hjkl(keycode)) return std::nullopt;
    // Option-shift with caps lock on is 0xB0000; the mask leaves 0xA0000, which equals ALT_SHIFT.
    // An extra command bit stays and prevents the match.
    const std::uint64_t mods = flags & MODIFIERS;
    for (const Binding& b : BINDINGS)
        if (b.keycode == keycode && b.flags == mods) return b.action;
    return std::nullopt;
}

}  // namespace hotkeys
