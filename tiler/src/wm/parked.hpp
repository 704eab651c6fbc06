#pragma once
// What the engine writes as parked.json: its records with the displays of the model.

#include <map>

#include "core/model/model.hpp"
#include "wm/files.hpp"

namespace wm {

using Records = std::map<model::WinId, ParkedRec>;

// The focused display's visible frame (the first display's when none matches; none
// without displays), every display's visible frame, and the records in window order,
// the parks' and the hidden rows' (`Wm::row_held`), one per window.
ParkedFile parked_file(const model::Model& m, const Records& parked, const Records& row_held = {});
// Writes it; the records stay as they are whatever the write gives. `Wm::save_parked`.
void save_parked(const model::Model& m, const Records& parked, const Records& row_held);

}  // namespace wm
