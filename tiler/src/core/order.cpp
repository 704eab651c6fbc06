/*
 * Orders plain ops by the header's shared partition.
 */
#include "core/order.hpp"

namespace order {

// The lambda's explicit reference return avoids copying each op.
std::vector<model::Op> visible_first(std::vector<model::Op> ops) {
    return visible_first_by(std::move(ops), [](const model::Op& op) -> const model::Op& { return op; });
}

}  // namespace order
