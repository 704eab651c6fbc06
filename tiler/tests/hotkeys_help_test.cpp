/*
 * Compares the help panel's text with complete copies of it, one for each direction-key choice, so
 * that a change of wording, spacing or row order shows up. Two smaller tests look at single lines
 * taken from other calls: how the key column is filled when a key holds characters of several
 * bytes, and how the last lines name the starting layout and the workspace.
 */
#include "core/hotkeys/help.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The panel text as the user reads it, column for column.
const char* const kArrows = R"(Vorlix Rirur: keyboard shortcuts

alt-r                           next layout here: dwindle right / dwindle left / master
ctrl-alt-arrows                 focus left / down / up / right; at the left / right edge: the previous / next workspace; down at the bottom edge shows the overflow row, up hides it
ctrl-alt-shift-arrows           move the focused window left / down / up / right; at the left / right edge: to the previous / next workspace
alt-1 … 9                       switch to workspace 1 … 9

More
alt-shift-arrows                move, as ctrl-alt-shift-arrows
alt-shift-space                 float / unfloat the focused window
alt-shift-1 … 9                 send the focused window to workspace 1 … 9
alt-t                           flip the focused split: side by side / stacked
alt-f                           full screen the focused window (fills the tiling area) / restore it
alt-shift-0                     reset every split here to 50 % (and its dwindle direction)
alt-shift-r                     rotate the windows here one tile clockwise
alt-b                           cycle border lighting
alt-/                           show / hide this help
ctrl-alt-cmd-escape             panic: restore every window and quit
direction_keys                  config.json setting: "arrows" (default) or "hjkl" chooses which direction keys above are Vorlix's

Mouse
ctrl-alt-scroll                 down shows this workspace's overflow row, up hides it
drag a shared edge              resize every tile on that line (5–95 %; a toast names what stops it)
drag a title bar onto a tile    swap the two windows; to the screen's outer left / right edge: the neighbouring workspace (next to another display: that display)
hold alt while dragging         float the window where you drop it (config.json drag_float_modifier, default alt)
new window                      opens on the pointer's side of the focused tile (config.json force_split 2: always right / bottom)
click the strip at the bottom   shows the overflow row (so does cmd-tab to one of its windows)

starting layout: dwindle (config.json; alt-r changes a workspace's)   ·   workspace 1
alt-/ or Escape closes)";

// Differs from the arrows text in four places: the focus row and the move row name letters, the
// extra alt-shift-arrows row under More is gone, and the starting line says master and workspace
// 3. Spaces in these raw strings count. Descriptions start after 32 characters, which is the
// longest key, "click the strip at the bottom" with 29, and 3 more.
const char* const kHjklMaster3 = R"(Vorlix Rirur: keyboard shortcuts

alt-r                           next layout here: dwindle right / dwindle left / master
alt-h / j / k / l               focus left / down / up / right; at the left / right edge: the previous / next workspace; down at the bottom edge shows the overflow row, up hides it
alt-shift-h / j / k / l         move the focused window left / down / up / right; at the left / right edge: to the previous / next workspace
alt-1 … 9                       switch to workspace 1 … 9

More
alt-shift-space                 float / unfloat the focused window
alt-shift-1 … 9                 send the focused window to workspace 1 … 9
alt-t                           flip the focused split: side by side / stacked
alt-f                           full screen the focused window (fills the tiling area) / restore it
alt-shift-0                     reset every split here to 50 % (and its dwindle direction)
alt-shift-r                     rotate the windows here one tile clockwise
alt-b                           cycle border lighting
alt-/                           show / hide this help
ctrl-alt-cmd-escape             panic: restore every window and quit
direction_keys                  config.json setting: "arrows" (default) or "hjkl" chooses which direction keys above are Vorlix's

Mouse
ctrl-alt-scroll                 down shows this workspace's overflow row, up hides it
drag a shared edge              resize every tile on that line (5–95 %; a toast names what stops it)
drag a title bar onto a tile    swap the two windows; to the screen's outer left / right edge: the neighbouring workspace (next to another display: that display)
hold alt while dragging         float the window where you drop it (config.json drag_float_modifier, default alt)
new window                      opens on the pointer's side of the focused tile (config.json force_split 2: always right / bottom)
click the strip at the bottom   shows the overflow row (so does cmd-tab to one of its windows)

starting layout: master (config.json; alt-r changes a workspace's)   ·   workspace 3
alt-/ or Escape closes)";

TEST(HelpText, ExactForArrowsAndHjkl) {
    // The arguments are the layout, whether config.json chose it, the workspace number and whether
    // hjkl is on. A reworded row that both panels share has to be changed in both constants.
    EXPECT_EQ(hotkeys::help_text("dwindle", true, 1, false), kArrows);
    EXPECT_EQ(hotkeys::help_text("master", true, 3, true), kHjklMaster3);
}

TEST(HelpText, KeyColumnCountsCharactersNotBytes) {
    // The ellipsis takes three bytes in UTF-8 but one column on screen. Filling by bytes would add
    // 29 - 11 = 18 spaces instead of 29 - 9 = 20, and this row's description would start two
    // columns too far left.
    const std::string text = hotkeys::help_text("spiral", true, 9, false);
    // "alt-1 … 9" is 9 characters in 11 bytes: 20 spaces of fill, then the 3 between the columns.
    EXPECT_NE(text.find("alt-1 … 9" + std::string(23, ' ') + "switch"), std::string::npos);
    // The text ends without a line break, and the number is the workspace passed in the call.
    EXPECT_TRUE(text.ends_with("workspace 9\nalt-/ or Escape closes"));
}

// Only a layout config.json chose is said to come from it.
TEST(HelpText, TheStartingLayoutSaysWhereItCameFrom) {
    // With false as the second argument the line says "default" where the exact texts say
    // "config.json". The line breaks at both ends of the searched text pin the whole line, so
    // nothing may stand before or after it.
    EXPECT_NE(hotkeys::help_text("dwindle", false, 2, false)
                  .find("\nstarting layout: dwindle (default; alt-r changes a workspace's)   ·   workspace 2\n"),
              std::string::npos);
}

}  // namespace
