// Long random sequences of model operations, with the model's invariants
// checked after every step, and trials on copies that must leave no trace.
// A failing seed prints its steps and a shrunk sequence; TILER_SEED,
// TILER_FIRST, TILER_SEEDS and TILER_STEPS choose the seeds and steps.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "model_gen.hpp"
#include "model_util.hpp"
#include "random_util.hpp"

using namespace testmodel;

namespace {
using Ws = model::Ws;

void check(const Model& m, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(gen::placed(m));
    std::set<Ws> shown;
    for (const auto& [key, ws] : m.shown) EXPECT_TRUE(shown.insert(ws).second) << "workspace shown twice " << int(ws);
}

struct Seen {
    bool row = false;
    bool floating = false;
    bool shown_row = false;
};

struct Desk {
    Model m;
    WinId next = 1;
};

Desk start() {
    Desk d;
    d.m = Model::with_screens({screen("L", {0, 0, 1440, 900}, "Left"), screen("R", {1440, 0, 1920, 1080}, "Right")});
    d.m.screens[0].visible = {0, 25, 1440, 875};
    return d;
}

void step(Desk& d, testrandom::Tape& t, int index, Seen& seen) {
    Model& m = d.m;
    WinId& next = d.next;
    auto pick = [&](int lo, int hi) { return t.pick(lo, hi); };
    const int what = pick(0, 13);
    const Ws ws = static_cast<Ws>(pick(1, 9));
    std::vector<WinId> ids;
    for (const auto& [id, w] : m.windows) ids.push_back(id);
    const WinId any = ids.empty() ? 0 : ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
    std::string label = "step " + std::to_string(index) + " op " + std::to_string(what);
    switch (what) {
        case 0:
        case 1:
        case 2: {  // a new window
            // One draw per statement: the order of a call's arguments is up to the compiler.
            const int min_w = pick(0, 3) ? 0 : pick(100, 900);
            const int min_h = pick(0, 3) ? 0 : pick(100, 700);
            Win w = window(ws, min_w, min_h);
            if (pick(0, 5) == 0) w.max_w = pick(150, 600);
            if (pick(0, 9) == 0) w.fixed = true;
            m.windows.insert_or_assign(next, w);
            const bool focus = pick(0, 1) == 1;
            t.what = fmt::format("place {} on {} min {}x{} max width {}{}{}", next, ws, min_w, min_h, w.max_w,
                                 w.fixed ? " fixed" : "", focus ? " focused" : "");
            if (!m.place(ws, next, focus).placed) m.send_up(next, ws, false);
            ++next;
            break;
        }
        case 3:  // a window leaves its workspace and goes up
            t.what = fmt::format("{} goes up", any);
            if (any) {
                Ws from = m.windows.at(any).ws;
                if (!m.windows.at(any).floating) {
                    m.take_out(from, any);
                    m.send_up(any, from, false);
                }
            }
            break;
        case 4:
            t.what = fmt::format("{} is gone", any);
            if (any && !m.windows.at(any).floating) {
                Ws from = m.windows.at(any).ws;
                m.take_out(from, any);
                m.windows.erase(any);
            }
            break;
        case 5:
            t.what = fmt::format("{} to an edge", any);
            if (any && !m.windows.at(any).floating) {
                Ws from = m.windows.at(any).ws;
                m.take_out(from, any);
                const auto edge = pick(0, 1) ? model::Edge::Left : model::Edge::Right;
                t.what = fmt::format("{} to the {} edge", any, edge == model::Edge::Left ? "left" : "right");
                if (!m.edge_insert(from, any, edge).placed) m.send_up(any, from, false);
            }
            break;
        case 6: {
            const int mode = pick(0, 2);
            t.what = fmt::format("settle {} mode {}", ws, mode);
            m.settle_with(ws, std::nullopt, static_cast<model::SettleMode>(mode));
            break;
        }
        case 7:
            t.what = fmt::format("tidy {}", ws);
            m.tidy_ws(ws);
            break;
        case 8:
            if (pick(0, 1)) {
                t.what = "show the row";
                for (const auto& [key, shows] : Model(m).shown)
                    if (m.rows.contains(shows)) m.focus_screen(key);
                m.show_overflow();
            } else {
                t.what = fmt::format("hide the row ({})", any);
                m.hide_overflow(any ? std::optional<WinId>(any) : std::nullopt);
            }
            break;
        case 9: {
            const char* key = pick(0, 1) ? "L" : "R";
            t.what = fmt::format("focus display {}", key);
            m.focus_screen(key);
            break;
        }
        case 10: {
            const int layout = pick(0, 4);
            t.what = fmt::format("layout of {}: {}", ws, layout);
            m.layouts.insert_or_assign(ws, static_cast<model::Placement>(layout));
            break;
        }
        case 12:  // a tile goes down into its row
            t.what = fmt::format("{} into the row", any);
            if (any && !m.windows.at(any).floating) {
                Ws from = m.windows.at(any).ws;
                m.take_out(from, any);
                if (!m.overflow_add(from, any)) m.send_up(any, from, false);
            }
            break;
        case 13: {  // the left display shows another hidden workspace
            t.what = fmt::format("the left display shows {}", ws);
            bool free = true;
            for (const auto& [key, shows] : m.shown) free = free && shows != ws;
            if (free) {
                m.shown.insert_or_assign("L", ws);
                m.focus_screen("L");
            }
            break;
        }
        case 11: {  // a trial on a copy leaves the original alone
            t.what = fmt::format("a trial on {}", ws);
            const Model before = m;
            Model trial = m;
            trial.windows.insert_or_assign(next + 1000, window(ws, 300, 300));
            trial.place(ws, next + 1000, true);
            trial.settle_with(ws, std::nullopt, model::SettleMode::Flow);
            trial.release_capped(ws);
            ASSERT_EQ(m, before) << label;
            break;
        }
    }
    m.log.clear();
    m.toasts.clear();
    m.moved.clear();
    check(m, label);
    seen.row = seen.row || !m.rows.empty();
    seen.shown_row = seen.shown_row || !m.rows_shown.empty();
    for (const auto& [id, w] : m.windows) seen.floating = seen.floating || w.floating;
}

}  // namespace

TEST(ModelRandom, InvariantsHoldOverLongSequences) {
    const auto r = testrandom::range(1, 12, 400);
    Seen seen;
    const Desk first = start();
    const std::function<void(Desk&, testrandom::Tape&, int)> one = [&](Desk& d, testrandom::Tape& t, int i) {
        step(d, t, i, seen);
    };
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed)
        if (!testrandom::run(seed, r.steps, first, one)) return;
    if (r.chosen) return;
    // The sequences reach the row, a shown row and floating windows.
    EXPECT_TRUE(seen.row);
    EXPECT_TRUE(seen.shown_row);
    EXPECT_TRUE(seen.floating);
}

TEST(ModelCopy, TrialLeavesNoTrace) {
    Model m = one_screen();
    fill(m, 1, {1, 2, 3});
    const Model before = m;
    {
        Model trial = m;
        trial.windows.insert_or_assign(4, window(1, 900, 0));
        trial.place(1, 4, true);
        trial.log.push_back("trial line");
        trial.take_out(1, 2);
        trial.rows.insert_or_assign(1, std::vector<WinId>{2});
    }
    EXPECT_EQ(m, before);
    EXPECT_TRUE(m.log.empty());
}
