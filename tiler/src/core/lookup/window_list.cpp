#include "core/lookup/lookup.hpp"

#include <algorithm>
#include <cmath>

#include "core/layout.hpp"

namespace lookup {

std::optional<CgWin> under(const std::vector<CgWin>& list, double x, double y, std::int32_t own_pid, double dx,
                           double dy) {
    const auto back = [](double from, double d) { return from - std::fmax(0.0, d); };
    // The program's own windows let presses through; one that shows nothing
    // is no more than the desktop.
    const auto at = std::find_if(list.begin(), list.end(), [&](const CgWin& e) {
        if (e.pid == own_pid || e.opacity <= 0) return false;
        if (layout::Rect{e.x, e.y, e.w, e.h}.contains(x, y)) return true;
        if (e.layer != 0) return false;
        const double l = back(e.x, dx), t = back(e.y, dy);
        const double r = e.x + e.w - std::fmin(0.0, dx), b = e.y + e.h - std::fmin(0.0, dy);
        return layout::Rect{l, t, r - l, b - t}.contains(x, y);
    });
    if (at == list.end() || at->layer != 0) return std::nullopt;
    return *at;
}

}  // namespace lookup
