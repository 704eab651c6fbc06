#pragma once
// Small fixtures for window-model tests: displays, readable print forms for
// the model's records, the model's invariants as an assertion and the desk
// builder.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "model_gen.hpp"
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
using gen::built;

// Whether the model logged this line.
inline bool logged(const Model& m, const std::string& line) {
    return std::find(m.log.begin(), m.log.end(), line) != m.log.end();
}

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

// The desk builder: states reached through the model's own operations, as
// the program reaches them. Each leaves the model sound and its texts read,
// so that a test sees only what its own operation says.

// Drops the texts and records that the steps so far left.
inline void read_out(Model& m) {
    m.log.clear();
    m.toasts.clear();
    m.moved.clear();
    m.probes.clear();
}

// Opens windows on workspace `ws` as discovery reports them: on the display
// that shows it, unfocused; while it is hidden, each opens on the current
// workspace and is sent to `ws` with alt-shift-N (or, when it does not stay
// there, opens while `ws` is shown for a moment), and the focus goes back
// where it was. `tiled` may flow on as new windows do; a float rule keeps the
// `floating` ones out of the tiling.
inline void put(Model& m, model::Ws ws, const std::vector<WinId>& tiled, const std::vector<WinId>& floating = {},
                double min_w = 0, double min_h = 0) {
    const auto centre = [&](model::Ws n) {
        const Screen* s = m.screen_of_ws(n);
        return std::pair{s->frame.x + s->frame.w / 2, s->frame.y + s->frame.h / 2};
    };
    const model::Limits limits{min_w, min_h};
    const auto open = [&](WinId w, bool floats, bool focus, model::Ws on) {
        const auto at = centre(on);
        if (floats) {
            m.add_float_at(w, static_cast<std::int32_t>(w), Rect{at.first - 150, at.second - 100, 300, 200});
        } else {
            m.add_c_at(w, static_cast<std::int32_t>(w), "", limits, focus, at);
        }
    };
    const auto one = [&](WinId w, bool floats) {
        if (m.showing(ws)) return open(w, floats, false, ws);
        const std::optional<WinId> had = m.focused;
        open(w, floats, true, m.current);
        if (floats) m.set_focus(w);
        if (m.focused == w) {
            m.move_to(ws);
        } else {
            const model::Ws back = m.current;
            m.remove(w);
            m.switch_to(ws);
            open(w, floats, false, ws);
            m.switch_to(back);
        }
        if (had) m.set_focus(*had);
    };
    for (WinId w : tiled) one(w, false);
    for (WinId w : floating) one(w, true);
    read_out(m);
    EXPECT_TRUE(sound(m));
}

// On the current workspace: window `tile`, too large to share it (900 x
// 580), and the windows of `row` (300 x 100), which therefore wait in the
// overflow row under it, opened in that order, unfocused.
inline void row_under(Model& m, WinId tile, const std::vector<WinId>& row) {
    m.add_c_at(tile, static_cast<std::int32_t>(tile), "", {900, 580}, false, std::nullopt);
    for (WinId w : row) m.add_c_at(w, static_cast<std::int32_t>(w), "", {300, 100}, false, std::nullopt);
    read_out(m);
    EXPECT_EQ(m.overflow_of(m.current), row);
    EXPECT_TRUE(sound(m));
}

// Tiled windows only.
inline void fill(Model& m, model::Ws ws, const std::vector<WinId>& ids, double min_w = 0, double min_h = 0) {
    put(m, ws, ids, {}, min_w, min_h);
}

// The layout a restart would save of `m`: every tree, row, floating window
// and layout, the current workspace and the display bindings.
inline model::Plan plan_of(const Model& m) {
    model::Plan p;
    p.trees = m.trees;
    for (const auto& [n, row] : m.rows) p.rows.insert_or_assign(n, std::pair{row, m.rows_shown.contains(n)});
    for (const auto& [id, w] : m.windows)
        if (w.floating) p.floats.insert_or_assign(id, w.ws);
    p.layouts = m.layouts;
    p.current = m.current;
    p.screens = m.saved_screens();
    return p;
}

// `p` adopted as start-up adopts the saved layout over the live windows.
inline void adopt(Model& m, const model::Plan& p) {
    m.adopt_layout(p);
    read_out(m);
    EXPECT_TRUE(sound(m));
}

// Workspace `ws` takes `tree` (and `row` as its hidden overflow row) over
// windows the model manages, as start-up adopts a saved layout that holds
// everything else as it stands; those windows leave the trees and rows they
// were in. The first tile of the current workspace is focused.
inline void adopt_tree(Model& m, model::Ws ws, const dwindle::Tree& tree,
                       std::optional<model::Placement> layout = std::nullopt, const std::vector<WinId>& row = {}) {
    model::Plan p = plan_of(m);
    std::vector<WinId> mine = tree.wins();
    mine.insert(mine.end(), row.begin(), row.end());
    const auto taken = [&](WinId w) { return std::find(mine.begin(), mine.end(), w) != mine.end(); };
    flat::Map<model::Ws, dwindle::Tree> others;
    for (const auto& [n, t] : p.trees) {
        std::optional<dwindle::Tree> kept = t;
        for (const dwindle::Leaf& l : t.leaves())
            if (kept && l.win && taken(*l.win)) kept = kept->removing(l.id);
        if (kept && n != ws) others.insert_or_assign(n, *kept);
    }
    p.trees = std::move(others);
    p.trees.insert_or_assign(ws, tree);
    for (auto& [n, row] : p.rows) std::erase_if(row.first, taken);
    p.rows.erase_if([](model::Ws, const auto& r) { return r.first.empty(); });
    p.floats.erase_if([&](WinId w, model::Ws) { return taken(w); });
    if (!row.empty()) p.rows.insert_or_assign(ws, std::pair{row, false});
    if (layout) p.layouts.insert_or_assign(ws, *layout);
    adopt(m, p);
    EXPECT_EQ(m.trees.get(ws) ? *m.trees.get(ws) : dwindle::Tree(dwindle::Leaf{}), tree) << "the adoption kept the tree";
    EXPECT_EQ(m.overflow_of(ws), row) << "the adoption kept the row";
}

// The windows of `tree` and `row` opened on the current workspace (with
// their limits), then adopted for workspace `ws`. A saved layout is the one
// road to a tree the minimums no longer fit before the settle that follows.
inline void tiled(Model& m, model::Ws ws, const dwindle::Tree& tree,
                  const std::map<WinId, model::Limits>& limits = {},
                  std::optional<model::Placement> layout = std::nullopt, const std::vector<WinId>& row = {}) {
    std::vector<WinId> all = tree.wins();
    all.insert(all.end(), row.begin(), row.end());
    for (WinId w : all) {
        const auto l = limits.find(w);
        m.add_c_at(w, static_cast<std::int32_t>(w), "", l == limits.end() ? model::Limits{} : l->second, false,
                   std::nullopt);
    }
    adopt_tree(m, ws, tree, layout, row);
}

}  // namespace testmodel
