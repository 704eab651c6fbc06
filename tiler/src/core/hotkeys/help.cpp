/*
 * Builds the keyboard help as plain text in two columns, keys and what they do. The text is made
 * in two passes: help_text first measures the keys to find the column width, then appends the rows
 * section by section with that width. The choice between arrows and letters changes the keys of
 * two main rows and decides whether the extra arrows row appears.
 */
#include "core/hotkeys/help.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include <fmt/format.h>

namespace hotkeys {

namespace {

// Kept apart from kMore because it is listed only when the arrows are the direction keys; it
// refers to a key that primary names only then.
constexpr Row kArrowsRow{"alt-shift-arrows", "move, as ctrl-alt-shift-arrows"};

constexpr Row kMore[] = {
    {"alt-shift-space", "float / unfloat the focused window"},
    {"alt-shift-1 … 9", "send the focused window to workspace 1 … 9"},
    {"alt-t", "flip the focused split: side by side / stacked"},
    {"alt-f", "full screen the focused window (fills the tiling area) / restore it"},
    {"alt-shift-0", "reset every split here to 50 % (and its dwindle direction)"},
    {"alt-shift-r", "rotate the windows here one tile clockwise"},
    {"alt-b", "cycle border lighting"},
    {"alt-/", "show / hide this help"},
    {"ctrl-alt-cmd-escape", "panic: restore every window and quit"},
    {"direction_keys",
     "config.json setting: \"arrows\" (default) or \"hjkl\" chooses which direction keys above are Vorlix's"},
};

// A key here longer than 29 characters would push its own description out of the column, since
// help_text does not measure these rows.
constexpr Row kMouse[] = {
    {"ctrl-alt-scroll", "down shows this workspace's overflow row, up hides it"},
    {"drag a shared edge", "resize every tile on that line (5–95 %; a toast names what stops it)"},
    {"drag a title bar onto a tile",
     "swap the two windows; to the screen's outer left / right edge: the neighbouring workspace (next to another "
     "display: that display)"},
    {"hold alt while dragging", "float the window where you drop it (config.json drag_float_modifier, default alt)"},
    {"new window", "opens on the pointer's side of the focused tile (config.json force_split 2: always right / bottom)"},
    {"click the strip at the bottom", "shows the overflow row (so does cmd-tab to one of its windows)"},
};

// Characters, not bytes: "…" and "–" take one column.
std::size_t chars(std::string_view s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each character counts
    // once by its lead byte: "alt-1 … 9" is 11 bytes but 9 characters.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void append_row(std::string& out, const Row& row, std::size_t width) {
    out += row.first;
    // The min keeps the unsigned subtraction from wrapping to a huge count when a key is wider
    // than the column; such a key gets no padding, just the three spaces below.
    out.append(width - std::min(width, chars(row.first)), ' ');
    out += "   ";
    out += row.second;
    out += '\n';
}

}  // namespace

std::array<Row, 4> primary(bool hjkl) {
    return {{
        {"alt-r", "next layout here: dwindle right / dwindle left / master"},
        {hjkl ? "alt-h / j / k / l" : "ctrl-alt-arrows",
         "focus left / down / up / right; at the left / right edge: the previous / next workspace; down at the "
         "bottom edge shows the overflow row, up hides it"},
        {hjkl ? "alt-shift-h / j / k / l" : "ctrl-alt-shift-arrows",
         "move the focused window left / down / up / right; at the left / right edge: to the previous / next "
         "workspace"},
        {"alt-1 … 9", "switch to workspace 1 … 9"},
    }};
}

std::string help_text(std::string_view layout, bool from_config, std::uint8_t workspace, bool hjkl) {
    const auto first = primary(hjkl);
    std::size_t width = 29;  // the mouse keys are not measured, but the longest of them sets this floor
    for (const Row& r : first) width = std::max(width, chars(r.first));
    // Measured under the same condition as it is printed below, so a hidden row cannot widen the
    // column. With the present rows no measured key passes 23 characters, so the width stays 29.
    if (!hjkl) width = std::max(width, chars(kArrowsRow.first));
    for (const Row& r : kMore) width = std::max(width, chars(r.first));

    std::string out = "Vorlix Rirur: keyboard shortcuts\n\n";
    for (const Row& r : first) append_row(out, r, width);
    out += "\nMore\n";
    if (!hjkl) append_row(out, kArrowsRow, width);
    for (const Row& r : kMore) append_row(out, r, width);
    out += "\nMouse\n";
    for (const Row& r : kMouse) append_row(out, r, width);
    // fmt prints a std::uint8_t as a number, not as a character, so workspace needs no cast.
    out += fmt::format("\nstarting layout: {} ({}; alt-r changes a workspace's)   ·   workspace {}\n", layout,
                       from_config ? "config.json" : "default", workspace);
    out += "alt-/ or Escape closes";
    return out;
}

}  // namespace hotkeys
