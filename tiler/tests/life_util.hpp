#pragma once
// Fixtures for the window life tests: adding windows the way discovery
// reports them, and the model's invariants checked after each operation.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/model.hpp"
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

// Every managed window in exactly one place of its own workspace (a leaf, the
// overflow row, or floating), nothing unmanaged in a tree or row, no workspace
// shown twice, the current workspace shown.
inline ::testing::AssertionResult holds(const Model& m) {
    for (const auto& [id, win] : m.windows) {
        int places = 0;
        bool home = false;
        for (const auto& [ws, t] : m.trees)
            for (WinId w : t.wins())
                if (w == id) {
                    ++places;
                    home = home || ws == win.ws;
                }
        for (const auto& [ws, row] : m.rows)
            for (WinId w : row)
                if (w == id) {
                    ++places;
                    home = home || ws == win.ws;
                }
        if (win.floating && places != 0)
            return ::testing::AssertionFailure() << "floating window " << id << " also tiled";
        if (!win.floating && (places != 1 || !home))
            return ::testing::AssertionFailure() << "window " << id << " is in " << places << " places";
    }
    for (const auto& [ws, t] : m.trees)
        for (WinId w : t.wins())
            if (!m.windows.contains(w)) return ::testing::AssertionFailure() << "unmanaged " << w << " in a tree";
    for (const auto& [ws, row] : m.rows)
        for (WinId w : row)
            if (!m.windows.contains(w)) return ::testing::AssertionFailure() << "unmanaged " << w << " in a row";
    std::set<Ws> seen;
    for (const auto& [key, ws] : m.shown)
        if (!seen.insert(ws).second) return ::testing::AssertionFailure() << "workspace " << int(ws) << " shown twice";
    if (!m.shown.empty() && !seen.contains(m.current))
        return ::testing::AssertionFailure() << "current workspace " << int(m.current) << " not shown";
    return ::testing::AssertionSuccess();
}

}  // namespace testlife
