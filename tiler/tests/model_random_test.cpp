// Long random sequences of the model's lower operations (placing, taking
// out, sending up, settling, tidying, rows, displays showing workspaces) with
// the model's invariants checked after every step, and trials that must
// leave no trace. A failure prints the named steps, a shrunk list and how to
// replay them; TILER_SEED, TILER_FIRST, TILER_SEEDS and TILER_STEPS choose
// the seeds and steps.

#include <gtest/gtest.h>

#include <functional>

#include "model_gen.hpp"
#include "model_util.hpp"
#include "random_util.hpp"

using namespace testmodel;

namespace {
using gen::Kind;
using gen::Sim;
using gen::Step;
using model::Edge;
using model::Placement;
using model::SettleMode;
using model::Ws;

struct Seen {
    bool row = false;
    bool floating = false;
    bool shown_row = false;
};

// Two displays; each seed starts with one of the five layouts as the
// default, as config.json may set it, and every other seed with gaps and a
// tile minimum drawn from their documented ranges (apart from the steps'
// draws, so that a seed plays the same steps either way).
Sim start(unsigned seed) {
    Sim s = gen::desk_of({gen::display("L", "Left", {0, 0, 1440, 900}), screen("R", {1440, 0, 1920, 1080}, "Right")});
    s.m.default_layout = static_cast<Placement>(seed % 5);
    if (seed % 2 == 1) {
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        s.m.gaps_in = pick(0, 64);
        s.m.gaps_out = pick(0, 64);
        const auto side = [&] { return pick(0, 1) ? pick(0, 12) : pick(0, 10000); };
        s.m.min_tile_config = {side(), side()};
    }
    return s;
}

Step draw(std::mt19937& rng, const Sim& s) {
    const Model& m = s.m;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<WinId> ids;
    for (const auto& [id, w] : m.windows) ids.push_back(id);
    const auto any = [&]() -> WinId {
        return ids.empty() ? 0 : ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
    };
    const auto ws = [&] { return pick(1, 9); };
    const auto display = [&] { return std::string(pick(0, 1) ? "L" : "R"); };
    switch (pick(0, 13)) {
        case 0:
        case 1:
        case 2: {  // a new window on one of the displays
            Step st = gen::open(s.next);
            if (pick(0, 3) == 0) st.limits.min_w = pick(100, 900);
            if (pick(0, 3) == 0) st.limits.min_h = pick(100, 700);
            if (pick(0, 5) == 0) st.limits.max_w = std::max<double>(st.limits.min_w, pick(150, 600));
            if (pick(0, 9) == 0) st.fixed();
            if (pick(0, 1)) st.unfocused();
            st.at(pick(0, 1) ? 300 : 2000, 400);
            return st;
        }
        case 3: return gen::goes_up(any());
        case 4: return gen::closed(any());
        case 5: return gen::to_edge(any(), pick(0, 1) ? Edge::Left : Edge::Right);
        case 6: return gen::settle(ws(), static_cast<SettleMode>(pick(0, 2)));
        case 7: return gen::tidy(ws());
        case 8: return pick(0, 1) ? gen::show_row() : gen::hide_row(any());
        case 9: return gen::focus_display(display());
        case 10: return gen::cycle();
        case 11: return gen::trial(static_cast<Placement>(pick(0, 4)));
        case 12: return gen::into_row(any());
        default: return gen::show_on(display(), ws());
    }
}

void play(Sim& s, const Step& st, Seen& seen) {
    Model& m = s.m;
    const Model before = m;
    const gen::Outcome out = gen::apply(s, st);
    ASSERT_TRUE(sound(m));
    if (out.refused) {
        Model a = m, b = before;
        gen::drain(a);
        gen::drain(b);
        ASSERT_EQ(a, b) << "a trial left a trace";
    }
    gen::drain(m);
    seen.row = seen.row || !m.rows.empty();
    seen.shown_row = seen.shown_row || !m.rows_shown.empty();
    for (const auto& [id, w] : m.windows) seen.floating = seen.floating || w.floating;
}

}  // namespace

TEST(ModelRandom, InvariantsHoldOverLongSequences) {
    const auto r = testrandom::range(1, 12, 400);
    Seen seen;
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed) {
        const testrandom::Walk<Sim, Step> walk{draw, [&](Sim& s, const Step& st) { play(s, st, seen); }, {},
                                               "start(" + std::to_string(seed) + ") of model_random_test.cpp"};
        if (!testrandom::run(seed, r.steps, start(seed), walk)) return;
    }
    if (r.chosen) return;
    // The sequences reach the row, a shown row and floating windows.
    EXPECT_TRUE(seen.row);
    EXPECT_TRUE(seen.shown_row);
    EXPECT_TRUE(seen.floating);
}

TEST(ModelCopy, TrialLeavesNoTrace) {
    const Model m = gen::built(one_screen(), {gen::open(1), gen::open(2), gen::open(3)});
    const Model before = m;
    {
        Model trial = m;
        trial.add_c_at(4, 4, "", {900, 0}, true, std::nullopt);
        trial.remove(2);
        trial.overflow_scroll(true);
        ASSERT_NE(trial, m);
    }
    EXPECT_EQ(m, before);
    EXPECT_TRUE(m.log.empty());
}
