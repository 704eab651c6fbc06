#include "wm/parked.hpp"

#include "wm/log.hpp"

namespace wm {

ParkedFile parked_file(const model::Model& m, const std::map<model::WinId, ParkedRec>& parked) {
    ParkedFile f;
    for (const model::Screen& s : m.screens)
        if (s.key == m.focused_screen) {
            f.visible = s.visible;
            break;
        }
    if (!f.visible && !m.screens.empty()) f.visible = m.screens.front().visible;
    for (const model::Screen& s : m.screens) f.displays.push_back(s.visible);
    for (const auto& [id, rec] : parked) f.windows.push_back(rec);
    return f;
}

void save_parked(const model::Model& m, const std::map<model::WinId, ParkedRec>& parked) {
    // A refused folder was told once; every save would only repeat it.
    if (!write_parked(parked_file(m, parked)) && !tmp_dir_refused()) log("WARNING: could not write parked.json");
}

}  // namespace wm
