/*
 * Turns a hotkey action into text: the word of its kind, followed in parentheses by its direction
 * or its number when it carries one.
 */
#include "hotkeys/hotkeys.hpp"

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
    // A value that matches no case ends here, so the function still returns text.
    return "?";
}

std::string debug(const Action& a) {
    if (a.has_dir()) return fmt::format("{}({})", name(a.kind), text::debug(a.dir()));
    // Tried after the direction, so at most one argument is printed: Workspace with arg 3 gives
    // "Workspace(3)".
    if (a.has_ws()) return fmt::format("{}({})", name(a.kind), a.arg);
    return std::string(name(a.kind));
}

}  // namespace hotkeys
