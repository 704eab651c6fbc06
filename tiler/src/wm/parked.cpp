#include "wm/parked.hpp"

#include "wm/log.hpp"

namespace wm {

ParkedFile parked_file(const model::Model& m, const Records& parked, const Records& row_held) {
    ParkedFile f;
    for (const model::Screen& s : m.screens)
        if (s.key == m.focused_screen) {
            f.visible = s.visible;
            break;
        }
    if (!f.visible && !m.screens.empty()) f.visible = m.screens.front().visible;
    for (const model::Screen& s : m.screens) f.displays.push_back(s.visible);
    // A window parked and then placed at its row's strip keeps its park's
    // record until that placement is confirmed; the row's is the newer one.
    std::map<model::WinId, const ParkedRec*> all;
    for (const Records* recs : {&parked, &row_held})
        for (const auto& [id, rec] : *recs) all.insert_or_assign(id, &rec);
    for (const auto& [id, rec] : all) f.windows.push_back(*rec);
    return f;
}

void save_parked(const model::Model& m, const Records& parked, const Records& row_held) {
    // A refused folder was told once; every save would only repeat it.
    if (!write_parked(parked_file(m, parked, row_held)) && !tmp_dir_refused())
        log("WARNING: could not write parked.json");
}

}  // namespace wm
