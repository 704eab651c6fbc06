// Random sequences of arrivals, growing and shrinking minimums, departures,
// settles, row scrolls, read-backs and displays changing size: every window
// stays in exactly one place, a settle that may move windows leaves a row
// that fits, a second settle without flow changes nothing, and the culprit
// trials leave no trace. A failure prints the named steps, a shrunk list and
// how to replay them; TILER_SEED, TILER_FIRST, TILER_SEEDS and TILER_STEPS
// choose the seeds and steps.

#include <gtest/gtest.h>

#include <random>

#include "model_gen.hpp"
#include "model_util.hpp"
#include "random_util.hpp"

using namespace testmodel;

namespace {
using gen::Kind;
using gen::Sim;
using gen::Step;
using model::SettleMode;
using model::Ws;

// What the sequences reached, so that they keep exercising the rules.
struct FitReached {
    bool row = false, squeeze = false, restore = false, flow = false, last_resort = false;
};

Sim fit_start() { return gen::desk_of({gen::display("L", "Left", {0, 0, 1440, 900}), screen("R", {1440, 0, 1280, 800}, "Right")}); }

Step fit_draw(std::mt19937& rng, const Sim& s) {
    const Model& m = s.m;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<WinId> ids;
    for (const auto& [id, w] : m.windows) ids.push_back(id);
    const WinId any = ids.empty() ? 0 : ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
    const model::Win* win = m.windows.get(any);
    const auto ws = [&] { return pick(1, 4); };
    const auto display = [&] { return std::string(pick(0, 1) ? "L" : "R"); };
    // One draw per statement: the order of a call's arguments is up to the compiler.
    switch (pick(0, 14)) {
        case 0:
        case 1: {  // a window arrives, on one display or the other
            Step st = gen::open(s.next);
            if (pick(0, 2)) st.limits.min_w = pick(150, 700);
            if (pick(0, 2)) st.limits.min_h = pick(150, 600);
            if (pick(0, 7) == 0) st.limits.max_w = std::max<double>(st.limits.min_w, pick(150, 500));
            return st.at(pick(0, 1) ? 300 : 2000, 400);
        }
        case 2: {  // a minimum grows
            const double w = win ? std::max(win->min_w, 0.0) + pick(50, 400) : 300;
            const double h = win ? std::max(win->min_h, 0.0) + pick(0, 300) : 300;
            return gen::learn_min(any, w, h);
        }
        case 3: {  // a minimum shrinks: squeezed workspaces may come back
            const auto mode = static_cast<SettleMode>(pick(0, 2));
            return gen::lower_min(any, win ? win->min_w / 2 : 0, win ? win->min_h / 2 : 0, mode);
        }
        case 4: return gen::closed(any);
        case 5: return gen::settle(ws(), SettleMode::NoFlow);
        case 6: return gen::settle(ws(), static_cast<SettleMode>(pick(0, 1)));
        case 7: return gen::scroll(pick(0, 1) == 1);
        case 8: {  // a row window read back somewhere
            if (win)
                for (const auto& [w, r] : m.overflow_frames(win->ws))
                    if (w == any) return gen::read_back(any, {r.x, r.y - pick(0, 400), r.w, r.h});
            return gen::read_back(any, {300, 300, 300, 200});
        }
        case 9: return gen::culprit(ws());
        case 10: {  // the left display shrinks or grows back
            const bool small = s.now.front().frame.w > 1200;
            return small ? gen::resize("L", 1100, 700) : gen::resize("L", 1440, 900);
        }
        case 11: return gen::show(ws());
        case 12: return gen::send(ws());
        case 13: return gen::found_on(any, display());
        default: return gen::wait(pick(0, 10000));
    }
}

void fit_play(Sim& s, const Step& st, FitReached& reached) {
    Model& m = s.m;
    const Model before = m;
    const gen::Outcome out = gen::apply(s, st);
    ASSERT_TRUE(sound(m));
    if (out.refused) {
        EXPECT_EQ(m, before) << "a look left a trace";
    }
    if (st.kind == Kind::Settle) {
        const auto ws = static_cast<Ws>(st.n);
        if (static_cast<SettleMode>(st.v) == SettleMode::NoFlow) {
            // Settling again without flow changes nothing.
            const Model once = m;
            m.settle_with(ws, std::nullopt, SettleMode::NoFlow);
            EXPECT_EQ(m.trees, once.trees);
            EXPECT_EQ(m.rows, once.rows);
            EXPECT_EQ(m.windows, once.windows);
            EXPECT_EQ(m.squeezed, once.squeezed);
            EXPECT_EQ(m.log, once.log);
        } else if (const auto* row = m.rows.get(ws)) {
            EXPECT_TRUE(m.row_fits(ws, *row));
        }
    }
    reached.row = reached.row || !m.rows.empty();
    reached.squeeze = reached.squeeze || !m.squeezed.empty();
    reached.last_resort = reached.last_resort || !m.last_resort.empty();
    for (const auto& line : m.log) {
        reached.restore = reached.restore || line.find("restored exactly") != std::string::npos;
        reached.flow = reached.flow || line.find(" flowed to workspace ") != std::string::npos;
    }
    gen::drain(m);
}

}  // namespace

TEST(ModelFitRandom, EveryWindowKeepsOnePlace) {
    const auto r = testrandom::range(1, 16, 300);
    FitReached reached;
    const testrandom::Walk<Sim, Step> walk{fit_draw, [&](Sim& s, const Step& st) { fit_play(s, st, reached); }, {},
                                           "start() of model_fit_random_test.cpp"};
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed)
        if (!testrandom::run(seed, r.steps, fit_start(), walk)) return;
    if (r.chosen) return;
    EXPECT_TRUE(reached.row);
    EXPECT_TRUE(reached.squeeze);
    EXPECT_TRUE(reached.restore);
    EXPECT_TRUE(reached.flow);
    EXPECT_TRUE(reached.last_resort);
}
