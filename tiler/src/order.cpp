#include "order.hpp"

namespace order {

std::vector<model::Op> visible_first(std::vector<model::Op> ops) {
    using Kind = model::Op::Kind;
    const std::size_t n = ops.size();
    // A park counts as "seen" when a later op other than a park names its
    // window: the engine keeps the last op per window, so the park is void.
    std::vector<bool> park_overridden(n, false);
    flat::Set<model::WinId> shown_later;
    for (std::size_t i = n; i-- > 0;) {
        if (ops[i].kind == Kind::Park) {
            park_overridden[i] = shown_later.contains(ops[i].win);
        } else {
            shown_later.insert(ops[i].win);
        }
    }
    std::vector<model::Op> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Kind k = ops[i].kind;
        if ((k != Kind::Park && k != Kind::Focus) || (k == Kind::Park && park_overridden[i])) out.push_back(ops[i]);
    }
    for (const auto& op : ops)
        if (op.kind == Kind::Focus) out.push_back(op);
    for (std::size_t i = 0; i < n; ++i)
        if (ops[i].kind == Kind::Park && !park_overridden[i]) out.push_back(ops[i]);
    return out;
}

}  // namespace order
