#pragma once
// Texts from a file another hand wrote, kept to one readable line of the log.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// At most `most` bytes of `s`, cut at a character's start, "…" after a cut.
std::string shortened(std::string_view s, std::size_t most = 60);

// The most of a name the program keeps of a window, an application or a
// display (a title, a bundle id, an executable's name, a display's name and
// key), in bytes: more than any real one has, and few enough that files of
// thousands of records stay within what their readers take.
inline constexpr std::size_t NAME_MOST = 256;
// At most `most` bytes of `s`, cut at a character's start: UTF-8 stays UTF-8,
// and a text cut twice is cut once.
std::string_view cut(std::string_view s, std::size_t most = NAME_MOST);

// The first `most` items with ", " between them, and " and N more" when
// there are more.
std::string join_first(const std::vector<std::string>& items, std::size_t most);

}  // namespace text
