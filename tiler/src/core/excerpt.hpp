#pragma once
// Texts from a file another hand wrote, kept to one readable line of the log.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// At most `most` bytes of `s`, cut at a character's start, "…" after a cut.
std::string shortened(std::string_view s, std::size_t most = 60);

// The first `most` items with ", " between them, and " and N more" when
// there are more.
std::string join_first(const std::vector<std::string>& items, std::size_t most);

}  // namespace text
