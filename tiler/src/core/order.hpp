#pragma once
// The order in which a step's window operations go out: what the user sees
// first, focus next, and parks of windows that leave last.

#include <cstddef>
#include <utility>
#include <vector>

#include "core/flat.hpp"
#include "core/model/model.hpp"

namespace order {

// A stable three-way partition of `items`, decided on the op `op_of` gives for
// each: every op that is neither a park nor a focus, together with each park
// followed later by a non-park op of the same window; then the focus ops; then
// the remaining parks.
template <class T, class OpOf>
std::vector<T> visible_first_by(std::vector<T> items, OpOf op_of) {
    using Kind = model::Op::Kind;
    const std::size_t n = items.size();
    // 0: comes into view, 1: focus, 2: leaves. A park that a later op of its
    // window overrides is void: that window stays in view.
    std::vector<int> group(n, 0);
    flat::Set<model::WinId> shown_later;
    for (std::size_t i = n; i-- > 0;) {
        const model::Op& op = op_of(items[i]);
        if (op.kind == Kind::Focus) group[i] = 1;
        if (op.kind == Kind::Park)
            group[i] = shown_later.contains(op.win) ? 0 : 2;
        else
            shown_later.insert(op.win);
    }
    std::vector<T> out;
    out.reserve(n);
    for (int g = 0; g < 3; ++g)
        for (std::size_t i = 0; i < n; ++i)
            if (group[i] == g) out.push_back(std::move(items[i]));
    return out;
}

std::vector<model::Op> visible_first(std::vector<model::Op> ops);

// The same order for ops that travel with a tag, such as their timed action.
template <class T>
std::vector<std::pair<model::Op, T>> visible_first(std::vector<std::pair<model::Op, T>> pairs) {
    return visible_first_by(std::move(pairs),
                            [](const std::pair<model::Op, T>& p) -> const model::Op& { return p.first; });
}

}  // namespace order
