#pragma once
// Small fixtures for window-model tests: displays, windows and readable
// print forms for the model's records.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "tree_util.hpp"

namespace model {
inline void PrintTo(const Op& op, std::ostream* os) { *os << debug(op); }
inline void PrintTo(const Verdict& v, std::ostream* os) {
    *os << (v.placed ? "placed: " : "refused: ") << v.text;
}
}  // namespace model

namespace testmodel {

using model::Model;
using model::Op;
using model::Screen;
using model::Win;
using model::WinId;
using layout::Rect;

inline Screen screen(std::string key, Rect frame, std::string name = "", bool builtin = false) {
    return Screen{std::move(key), name.empty() ? std::string("Display") : std::move(name), frame, frame, builtin};
}

// One 1000 x 800 display whose visible frame is the whole frame: the tiling
// area is (8, 8, 984, 784) with the default gaps.
inline Model one_screen() { return Model::with_screens({screen("A", {0, 0, 1000, 800}, "Main")}); }

inline Win window(model::Ws ws, double min_w = 0, double min_h = 0) {
    Win w;
    w.ws = ws;
    w.min_w = min_w;
    w.min_h = min_h;
    return w;
}

// The model's invariants, each broken one on a line of the failure.
inline ::testing::AssertionResult sound(const Model& m) {
    const std::vector<std::string> broken = m.check_invariants();
    if (broken.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const std::string& line : broken) failure << "\n  " << line;
    return failure;
}

// Registers windows and places them one by one on `ws`.
inline void fill(Model& m, model::Ws ws, const std::vector<WinId>& ids, double min_w = 0, double min_h = 0) {
    for (WinId id : ids) {
        m.windows.insert_or_assign(id, window(ws, min_w, min_h));
        m.place(ws, id, false);
    }
}

}  // namespace testmodel
