// Long random sequences of model operations, with the model's invariants
// checked after every step, and trials on copies that must leave no trace.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "model_gen.hpp"
#include "model_util.hpp"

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

void run(unsigned seed, std::size_t steps, Seen& seen) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Model m = Model::with_screens({screen("L", {0, 0, 1440, 900}, "Left"), screen("R", {1440, 0, 1920, 1080}, "Right")});
    m.screens[0].visible = {0, 25, 1440, 875};
    WinId next = 1;
    for (std::size_t step = 0; step < steps; ++step) {
        const int what = pick(0, 13);
        const Ws ws = static_cast<Ws>(pick(1, 9));
        std::vector<WinId> ids;
        for (const auto& [id, w] : m.windows) ids.push_back(id);
        const WinId any = ids.empty() ? 0 : ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
        std::string label = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " +
                            std::to_string(what);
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
                if (!m.place(ws, next, pick(0, 1)).placed) m.send_up(next, ws, false);
                ++next;
                break;
            }
            case 3:  // a window leaves its workspace and goes up
                if (any) {
                    Ws from = m.windows.at(any).ws;
                    if (!m.windows.at(any).floating) {
                        m.take_out(from, any);
                        m.send_up(any, from, false);
                    }
                }
                break;
            case 4:
                if (any && !m.windows.at(any).floating) {
                    Ws from = m.windows.at(any).ws;
                    m.take_out(from, any);
                    m.windows.erase(any);
                }
                break;
            case 5:
                if (any && !m.windows.at(any).floating) {
                    Ws from = m.windows.at(any).ws;
                    m.take_out(from, any);
                    if (!m.edge_insert(from, any, pick(0, 1) ? model::Edge::Left : model::Edge::Right).placed)
                        m.send_up(any, from, false);
                }
                break;
            case 6: m.settle_with(ws, std::nullopt, static_cast<model::SettleMode>(pick(0, 2))); break;
            case 7: m.tidy_ws(ws); break;
            case 8:
                if (pick(0, 1)) {
                    for (const auto& [key, shows] : Model(m).shown)
                        if (m.rows.contains(shows)) m.focus_screen(key);
                    m.show_overflow();
                } else {
                    m.hide_overflow(any ? std::optional<WinId>(any) : std::nullopt);
                }
                break;
            case 9: m.focus_screen(pick(0, 1) ? "L" : "R"); break;
            case 10: m.layouts.insert_or_assign(ws, static_cast<model::Placement>(pick(0, 4))); break;
            case 12:  // a tile goes down into its row
                if (any && !m.windows.at(any).floating) {
                    Ws from = m.windows.at(any).ws;
                    m.take_out(from, any);
                    if (!m.overflow_add(from, any)) m.send_up(any, from, false);
                }
                break;
            case 13: {  // the left display shows another hidden workspace
                bool free = true;
                for (const auto& [key, shows] : m.shown) free = free && shows != ws;
                if (free) {
                    m.shown.insert_or_assign("L", ws);
                    m.focus_screen("L");
                }
                break;
            }
            case 11: {  // a trial on a copy leaves the original alone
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
        if (::testing::Test::HasFailure()) return;
        seen.row = seen.row || !m.rows.empty();
        seen.shown_row = seen.shown_row || !m.rows_shown.empty();
        for (const auto& [id, w] : m.windows) seen.floating = seen.floating || w.floating;
    }
}

}  // namespace

TEST(ModelRandom, InvariantsHoldOverLongSequences) {
    Seen seen;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        run(seed, 400, seen);
        if (HasFailure()) return;
    }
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
