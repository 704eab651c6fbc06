#pragma once
// The order in which a step's window operations go out: what the user sees
// first, focus next, and parks of windows that leave last.

#include <vector>

#include "model/model.hpp"

namespace order {

// A stable three-way partition: every op that is neither a park nor a focus,
// together with each park followed later by a non-park op of the same window;
// then the focus ops; then the remaining parks.
std::vector<model::Op> visible_first(std::vector<model::Op> ops);

}  // namespace order
