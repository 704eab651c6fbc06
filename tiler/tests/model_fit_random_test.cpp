// Random sequences of arrivals, growing minimums, departures, settles, row
// scrolls and read-backs: every window stays in exactly one place, a settle
// that may move windows leaves a row that fits, a second settle without flow
// changes nothing, and the culprit trials leave no trace. A failing seed
// prints its steps and a shrunk sequence; TILER_SEED, TILER_FIRST,
// TILER_SEEDS and TILER_STEPS choose the seeds and steps.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include <fmt/format.h>

#include "model_util.hpp"
#include "random_util.hpp"

using namespace testmodel;

namespace {
using model::SettleMode;
using model::Ws;

void check_places(const Model& m) {
    std::map<WinId, int> seen;
    for (const auto& [ws, t] : m.trees)
        for (WinId w : t.wins()) {
            ++seen[w];
            ASSERT_TRUE(m.windows.contains(w)) << "tree of " << int(ws) << " holds unknown window " << w;
            EXPECT_EQ(m.windows.at(w).ws, ws) << "window " << w;
            EXPECT_FALSE(m.windows.at(w).floating) << "window " << w;
        }
    for (const auto& [ws, row] : m.rows) {
        EXPECT_FALSE(row.empty()) << "empty row kept for " << int(ws);
        for (WinId w : row) {
            ++seen[w];
            ASSERT_TRUE(m.windows.contains(w)) << "row of " << int(ws) << " holds unknown window " << w;
            EXPECT_EQ(m.windows.at(w).ws, ws) << "window " << w;
            EXPECT_FALSE(m.windows.at(w).floating) << "window " << w;
        }
    }
    for (Ws ws : m.rows_shown) EXPECT_TRUE(m.rows.contains(ws)) << "shown mark without a row on " << int(ws);
    for (const auto& [id, w] : m.windows) EXPECT_EQ(seen[id] + (w.floating ? 1 : 0), 1) << "window " << id;
    for (const auto& [w, ws] : m.last_resort) {
        ASSERT_TRUE(m.windows.contains(w)) << "last resort of a gone window " << w;
    }
}

// What the sequences reached, so that they keep exercising the rules.
struct Reached {
    bool row = false, squeeze = false, restore = false, flow = false, last_resort = false;
};

struct Desk {
    Model m;
    WinId next = 1;
};

Desk start() {
    Desk d;
    d.m = Model::with_screens({screen("L", {0, 0, 1440, 900}, "Left"), screen("R", {1440, 0, 1280, 800}, "Right")});
    d.m.screens[0].visible = {0, 25, 1440, 875};
    return d;
}

void step(Desk& d, testrandom::Tape& t, int index, Reached& reached) {
    Model& m = d.m;
    WinId& next = d.next;
    const int what = t.pick(0, 10);
    const Ws ws = static_cast<Ws>(t.pick(1, 4));
    std::vector<WinId> ids;
    for (const auto& [id, w] : m.windows) ids.push_back(id);
    const WinId any = ids.empty() ? 0 : ids[static_cast<std::size_t>(t.pick(0, static_cast<int>(ids.size()) - 1))];
    SCOPED_TRACE("step " + std::to_string(index) + " op " + std::to_string(what));
    const int later = t.pick(0, 3000);
    m.now += static_cast<std::uint64_t>(later);
    switch (what) {
        case 0:
        case 1: {  // a window arrives and the workspace settles
            // One draw per statement: the order of a call's arguments is up to the compiler.
            const int min_w = t.pick(0, 2) ? t.pick(150, 700) : 0;
            const int min_h = t.pick(0, 2) ? t.pick(150, 600) : 0;
            Win w = window(ws, min_w, min_h);
            if (t.pick(0, 7) == 0) w.max_w = t.pick(150, 500);
            t.what = fmt::format("{} arrives on {} with minimum {}x{}, maximum width {}", next, ws, min_w, min_h, w.max_w);
            m.windows.insert_or_assign(next, w);
            m.arrived.insert_or_assign(next, m.now);
            m.arrive_here(next, true);
            m.settle_with(ws, next, SettleMode::Flow);
            ++next;
            break;
        }
        case 2:  // a minimum grows
            t.what = "a minimum grows (no window)";
            if (any) {
                Win& w = m.windows.at(any);
                w.min_w = std::max(w.min_w, 0.0) + t.pick(50, 400);
                w.min_h = std::max(w.min_h, 0.0) + t.pick(0, 300);
                t.what = fmt::format("minimum of {} grows to {}x{}", any, w.min_w, w.min_h);
                m.min_grew.insert(any);
                m.settle_with(w.ws, std::nullopt, SettleMode::Flow);
            }
            break;
        case 3:  // a minimum shrinks: squeezed workspaces may come back
            t.what = "a minimum halves (no window)";
            if (any) {
                Win& w = m.windows.at(any);
                w.min_w /= 2;
                w.min_h /= 2;
                const int mode = t.pick(0, 2);
                t.what = fmt::format("minimum of {} halves to {}x{}, settle mode {}", any, w.min_w, w.min_h, mode);
                m.settle_with(w.ws, std::nullopt, static_cast<SettleMode>(mode));
            }
            break;
        case 4:  // a window is gone
            t.what = fmt::format("{} is gone", any);
            if (any) {
                const Ws from = m.windows.at(any).ws;
                m.take_out(from, any);
                m.windows.erase(any);
                m.last_resort.erase(any);
                m.settle_with(from, std::nullopt, SettleMode::Flow);
            }
            break;
        case 5: {  // settling twice without flow: the second changes nothing
            t.what = fmt::format("settle {} twice without flow", ws);
            m.settle_with(ws, std::nullopt, SettleMode::NoFlow);
            const Model once = m;
            m.settle_with(ws, std::nullopt, SettleMode::NoFlow);
            EXPECT_EQ(m.trees, once.trees);
            EXPECT_EQ(m.rows, once.rows);
            EXPECT_EQ(m.windows, once.windows);
            EXPECT_EQ(m.squeezed, once.squeezed);
            EXPECT_EQ(m.log, once.log);
            break;
        }
        case 6: {
            const auto mode = static_cast<SettleMode>(t.pick(0, 1));
            t.what = fmt::format("settle {} mode {}", ws, static_cast<int>(mode));
            m.settle_with(ws, std::nullopt, mode);
            if (const auto* row = m.rows.get(ws)) {
                EXPECT_TRUE(m.row_fits(ws, *row));
            }
            break;
        }
        case 7: {
            const bool show = t.pick(0, 1) == 1;
            t.what = show ? "scroll the row into view" : "scroll the row away";
            m.overflow_scroll(show);
            break;
        }
        case 8:  // a row window read back somewhere
            t.what = fmt::format("{} read back (not in a row)", any);
            if (any) {
                const Ws on = m.windows.at(any).ws;
                for (const auto& [w, r] : m.overflow_frames(on))
                    if (w == any) {
                        const Rect back{r.x, r.y - t.pick(0, 400), r.w, r.h};
                        t.what = fmt::format("{} read back at {},{} {}x{}", any, back.x, back.y, back.w, back.h);
                        m.row_read_back(any, back);
                    }
            }
            break;
        case 10: {  // the left display shrinks or grows back; shown workspaces settle without flow
            const bool small = m.screens[0].visible.w > 1200;
            t.what = small ? "the left display shrinks" : "the left display grows back";
            m.screens[0].frame = small ? Rect{0, 0, 1100, 700} : Rect{0, 0, 1440, 900};
            m.screens[0].visible = small ? Rect{0, 25, 1100, 675} : Rect{0, 25, 1440, 875};
            for (const auto& [key, shows] : Model(m).shown) m.settle_with(shows, std::nullopt, SettleMode::NoFlow);
            break;
        }
        case 9: {  // the culprit trials run on copies
            const Model before = m;
            (void)m.known_culprit(ws);
            EXPECT_EQ(m, before);
            m.force_into(ws, next, "it moved here");
            const int min_w = t.pick(100, 900);
            const int min_h = t.pick(100, 700);
            t.what = fmt::format("culprit trial on {}, then {} forced in with minimum {}x{}", ws, next, min_w, min_h);
            m.windows.insert_or_assign(next, window(ws, min_w, min_h));
            m.settle_with(ws, next, SettleMode::Flow);
            ++next;
            break;
        }
    }
    t.what = fmt::format("+{} ms, {}", later, t.what);
    reached.row = reached.row || !m.rows.empty();
    reached.squeeze = reached.squeeze || !m.squeezed.empty();
    reached.last_resort = reached.last_resort || !m.last_resort.empty();
    for (const auto& line : m.log) {
        reached.restore = reached.restore || line.find("restored exactly") != std::string::npos;
        reached.flow = reached.flow || line.find(" flowed to workspace ") != std::string::npos;
    }
    m.log.clear();
    m.toasts.clear();
    m.moved.clear();
    check_places(m);
}

}  // namespace

TEST(ModelFitRandom, EveryWindowKeepsOnePlace) {
    const auto r = testrandom::range(1, 16, 300);
    Reached reached;
    const Desk first = start();
    const std::function<void(Desk&, testrandom::Tape&, int)> one = [&](Desk& d, testrandom::Tape& t, int i) {
        step(d, t, i, reached);
    };
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed)
        if (!testrandom::run(seed, r.steps, first, one)) return;
    if (r.chosen) return;
    EXPECT_TRUE(reached.row);
    EXPECT_TRUE(reached.squeeze);
    EXPECT_TRUE(reached.restore);
    EXPECT_TRUE(reached.flow);
    EXPECT_TRUE(reached.last_resort);
}
