/*
 * Shortens text to a byte limit without splitting a UTF-8 character, and joins the leading items
 * of a list.
 */
#include "core/excerpt.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace text {

std::string shortened(std::string_view s, std::size_t most) {
    if (s.size() <= most) return std::string(s);
    return std::string(cut(s, most)) + "\u2026";
}

std::string_view cut(std::string_view s, std::size_t most) {
    if (s.size() <= most) return s;
    // s[n], the first byte dropped, exists because s is longer than most. Stepping back over
    // continuation bytes keeps characters whole: "aé" (3 bytes) cut to 2 gives "a".
    std::size_t n = most;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
    return s.substr(0, n);
}

std::string join_first(const std::vector<std::string>& items, std::size_t most) {
    const std::size_t named = std::min(items.size(), most);
    std::string out;
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    if (items.size() > named) out += fmt::format(" and {} more", items.size() - named);
    return out;
}

}  // namespace text
