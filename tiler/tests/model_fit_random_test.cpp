// Random sequences of arrivals, growing minimums, departures, settles, row
// scrolls and read-backs: every window stays in exactly one place, a settle
// that may move windows leaves a row that fits, a second settle without flow
// changes nothing, and the culprit trials leave no trace.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "model_util.hpp"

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

void run(unsigned seed, std::size_t steps, Reached& reached) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Model m = Model::with_screens({screen("L", {0, 0, 1440, 900}, "Left"), screen("R", {1440, 0, 1280, 800}, "Right")});
    m.screens[0].visible = {0, 25, 1440, 875};
    WinId next = 1;
    for (std::size_t step = 0; step < steps; ++step) {
        const int what = pick(0, 10);
        const Ws ws = static_cast<Ws>(pick(1, 4));
        std::vector<WinId> ids;
        for (const auto& [id, w] : m.windows) ids.push_back(id);
        const WinId any = ids.empty() ? 0 : ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
        const std::string label =
            "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(what);
        SCOPED_TRACE(label);
        m.now += static_cast<std::uint64_t>(pick(0, 3000));
        switch (what) {
            case 0:
            case 1: {  // a window arrives and the workspace settles
                // One draw per statement: the order of a call's arguments is up to the compiler.
                const int min_w = pick(0, 2) ? pick(150, 700) : 0;
                const int min_h = pick(0, 2) ? pick(150, 600) : 0;
                Win w = window(ws, min_w, min_h);
                if (pick(0, 7) == 0) w.max_w = pick(150, 500);
                m.windows.insert_or_assign(next, w);
                m.arrived.insert_or_assign(next, m.now);
                m.arrive_here(next, true);
                m.settle_with(ws, next, SettleMode::Flow);
                ++next;
                break;
            }
            case 2:  // a minimum grows
                if (any) {
                    Win& w = m.windows.at(any);
                    w.min_w = std::max(w.min_w, 0.0) + pick(50, 400);
                    w.min_h = std::max(w.min_h, 0.0) + pick(0, 300);
                    m.min_grew.insert(any);
                    m.settle_with(w.ws, std::nullopt, SettleMode::Flow);
                }
                break;
            case 3:  // a minimum shrinks: squeezed workspaces may come back
                if (any) {
                    Win& w = m.windows.at(any);
                    w.min_w /= 2;
                    w.min_h /= 2;
                    m.settle_with(w.ws, std::nullopt, static_cast<SettleMode>(pick(0, 2)));
                }
                break;
            case 4:  // a window is gone
                if (any) {
                    const Ws from = m.windows.at(any).ws;
                    m.take_out(from, any);
                    m.windows.erase(any);
                    m.last_resort.erase(any);
                    m.settle_with(from, std::nullopt, SettleMode::Flow);
                }
                break;
            case 5: {  // settling twice without flow: the second changes nothing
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
                const auto mode = static_cast<SettleMode>(pick(0, 1));
                m.settle_with(ws, std::nullopt, mode);
                if (const auto* row = m.rows.get(ws)) {
                    EXPECT_TRUE(m.row_fits(ws, *row));
                }
                break;
            }
            case 7:
                m.overflow_scroll(pick(0, 1) == 1);
                break;
            case 8:  // a row window read back somewhere
                if (any) {
                    const Ws on = m.windows.at(any).ws;
                    for (const auto& [w, r] : m.overflow_frames(on))
                        if (w == any) m.row_read_back(any, Rect{r.x, r.y - pick(0, 400), r.w, r.h});
                }
                break;
            case 10: {  // the left display shrinks or grows back; shown workspaces settle without flow
                const bool small = m.screens[0].visible.w > 1200;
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
                const int min_w = pick(100, 900);
                const int min_h = pick(100, 700);
                m.windows.insert_or_assign(next, window(ws, min_w, min_h));
                m.settle_with(ws, next, SettleMode::Flow);
                ++next;
                break;
            }
        }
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
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace

TEST(ModelFitRandom, EveryWindowKeepsOnePlace) {
    Reached reached;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        run(seed, 300, reached);
        if (HasFailure()) return;
    }
    EXPECT_TRUE(reached.row);
    EXPECT_TRUE(reached.squeeze);
    EXPECT_TRUE(reached.restore);
    EXPECT_TRUE(reached.flow);
    EXPECT_TRUE(reached.last_resort);
}
