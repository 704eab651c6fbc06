#pragma once
// The late restore: for 15 s after the saved layout was adopted, a window that shows
// up late and is listed in it goes back to its saved workspace.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/lookup/lookup.hpp"
#include "core/model/model.hpp"
#include "platform/clock.hpp"
#include "core/state.hpp"

namespace wm {

// `Wm::late_restore` over the engine's members: the deadline, the saved ids used up
// (and the windows that took them), the loaded state, the window titles and the
// window server's list. Explanation lines go to the model's log.
std::vector<model::Op> late_restore(model::Model& m, std::optional<mac::clock::Instant>& deadline,
                                    std::set<model::WinId>& done, std::optional<state::State>& loaded,
                                    const std::map<model::WinId, std::string>& titles,
                                    const std::vector<lookup::CgWin>& listed, model::WinId id, std::int32_t pid,
                                    mac::clock::Instant now);

}  // namespace wm
