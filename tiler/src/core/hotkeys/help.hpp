#pragma once
// The key bindings as the user reads them: the text of the shortcuts panel.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace hotkeys {

// Key, description.
using Row = std::pair<std::string_view, std::string_view>;

// The first section: layout, focus, move and workspace keys, for the arrow or
// the hjkl direction keys.
std::array<Row, 4> primary(bool hjkl);

// The whole panel text: the three sections with their keys in one column,
// then the starting layout, whether config.json chose it or it is the
// default, and the current workspace. No final line feed.
std::string help_text(std::string_view layout, bool from_config, std::uint8_t workspace, bool hjkl);

}  // namespace hotkeys
