#pragma once
// Fixtures for the window life tests: adding windows the way discovery
// reports them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "model_util.hpp"

namespace testlife {

using model::Limits;
using model::Model;
using model::Op;
using model::Ws;
using model::WinId;
using layout::Rect;

// Two side-by-side 1000 x 800 displays, "L" (Left) and "R" (Right).
inline Model two_screens() {
    return Model::with_screens({testmodel::screen("L", {0, 0, 1000, 800}, "Left"),
                                testmodel::screen("R", {1000, 0, 1000, 800}, "Right")});
}

// A new window reported at a point of the display showing `ws`.
inline std::vector<Op> add(Model& m, WinId w, Limits limits = {}, bool focus = true,
                           std::pair<double, double> at = {100, 100}) {
    return m.add_c_at(w, static_cast<std::int32_t>(w), "", limits, focus, at);
}

inline std::vector<Op> kinds_of(const std::vector<Op>& ops, Op::Kind k) {
    std::vector<Op> out;
    for (const Op& op : ops)
        if (op.kind == k) out.push_back(op);
    return out;
}

inline std::vector<WinId> row_of(const Model& m, Ws ws) { return m.overflow_of(ws); }

using model::Screen;
using testmodel::adopt;
using testmodel::adopt_tree;
using testmodel::built;
using testmodel::fill;
using testmodel::plan_of;
using testmodel::put;
using testmodel::read_out;
using testmodel::row_under;
using testmodel::sound;
using testmodel::tiled;

}  // namespace testlife
