#pragma once
// The action of a key binding, as the key table hands it to the engine.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/layout.hpp"
#include "core/text.hpp"

namespace hotkeys {

// Kinds in the order of the key table's actions.
enum class Kind : std::uint8_t {
    Focus,
    Swap,
    ToggleFloat,
    Workspace,
    MoveToWorkspace,
    Panic,
    OverflowShow,
    OverflowHide,
    ResetSplits,
    CycleBorders,
    ToggleSplit,
    Help,
    ToggleFullscreen,
    CycleLayout,
    Rotate,
};

std::string_view name(Kind k);

// The one-byte argument: a direction for Focus and Swap, a workspace 1-9 for
// Workspace and MoveToWorkspace, unused for the rest.
struct Action {
    Kind kind = Kind::Focus;
    std::uint8_t arg = 0;

    static Action focus(layout::Dir d) { return {Kind::Focus, static_cast<std::uint8_t>(d)}; }
    static Action swap(layout::Dir d) { return {Kind::Swap, static_cast<std::uint8_t>(d)}; }
    static Action workspace(std::uint8_t n) { return {Kind::Workspace, n}; }
    static Action move_to_workspace(std::uint8_t n) { return {Kind::MoveToWorkspace, n}; }
    static Action plain(Kind k) { return {k, 0}; }

    layout::Dir dir() const { return static_cast<layout::Dir>(arg); }
    bool has_dir() const { return kind == Kind::Focus || kind == Kind::Swap; }
    bool has_ws() const { return kind == Kind::Workspace || kind == Kind::MoveToWorkspace; }

    friend bool operator==(const Action&, const Action&) = default;
};

// "Focus(Left)", "Workspace(3)", "CycleLayout".
std::string debug(const Action& a);

// ---- the key table ----

// Shift, control, option and command: the only modifiers a binding looks at,
// so caps lock and the numeric-pad bit never stop a key from matching.
inline constexpr std::uint64_t MODIFIERS = 0x1E0000;

// One row: the exact modifiers, the macOS virtual key code and its action.
struct Binding {
    std::uint64_t flags = 0;
    std::uint16_t keycode = 0;
    Action action;
};

extern const std::array<Binding, 47> BINDINGS;

// The action of a key pressed with `flags`: the first row with its code and
// exactly its modifiers. The direction keys of the choice not taken (h, j, k,
// l with the arrows, the arrows with hjkl) belong to the applications.
std::optional<Action> lookup(std::uint16_t keycode, std::uint64_t flags, bool hjkl);

}  // namespace hotkeys
