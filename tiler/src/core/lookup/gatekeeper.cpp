/*
 * Classes windows by subrole, with an absent or unlisted one giving Other, and forgets set-aside
 * windows whose id is not in the live set, so an empty set forgets them all.
 */
#include "core/lookup/lookup.hpp"

namespace lookup {

WinClass classify(const std::optional<std::string>& subrole) {
    if (!subrole) return WinClass::Other;
    for (std::string_view d : {"AXDialog", "AXSystemDialog", "AXFloatingWindow", "AXSystemFloatingWindow", "AXSheet"})
        if (*subrole == d) return WinClass::Dialog;
    return *subrole == "AXStandardWindow" ? WinClass::Standard : WinClass::Other;
}

void Gatekeeper::prune_never(const std::set<std::uint32_t>& live) {
    std::erase_if(never, [&](const auto& e) { return !live.contains(e.first); });
}

}  // namespace lookup
