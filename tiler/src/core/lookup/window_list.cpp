#include "core/lookup/lookup.hpp"

#include <algorithm>

#include "core/layout.hpp"

namespace lookup {

std::optional<CgWin> under(const std::vector<CgWin>& list, double x, double y, std::int32_t own_pid) {
    // The program's own windows let presses through; one that shows nothing
    // is no more than the desktop.
    const auto at = std::find_if(list.begin(), list.end(), [&](const CgWin& e) {
        return e.pid != own_pid && e.opacity > 0 && layout::Rect{e.x, e.y, e.w, e.h}.contains(x, y);
    });
    if (at == list.end() || at->layer != 0) return std::nullopt;
    return *at;
}

}  // namespace lookup
