/*
 * Resolves a window's radius, logs it, then moves it into the map, replacing any earlier entry.
 */
#include "wm/wm.hpp"

namespace wm {

void Wm::set_radius(WinId w, std::string_view app, const radius::Style& style) {
    radius::Resolved r = radius::resolve(app, style, os_major, radius_settings);
    for (const std::string& line : radius::log_lines(r, style)) log(line);
    radii.insert_or_assign(w, std::move(r));
}

}  // namespace wm
