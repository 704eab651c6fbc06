// Long random sequences of keyboard edits, drags and layout presses on two
// displays, with the model's invariants checked after every step and every
// refused command checked to leave the model as it was. A failure prints the
// named steps, a shrunk list and how to replay them; TILER_SEED, TILER_FIRST,
// TILER_SEEDS and TILER_STEPS choose the seeds and steps.

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "model_gen.hpp"
#include "model_util.hpp"
#include "random_util.hpp"

using namespace testmodel;
using model::Dir;

namespace {

Model without_texts(Model m) {
    m.log.clear();
    m.toasts.clear();
    return m;
}

using gen::Sim;
using gen::Step;

Step keys_draw(std::mt19937& rng, const Sim& s) {
    const Model& m = s.m;
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const auto any_window = [&]() -> WinId {
        if (m.windows.empty()) return 0;
        auto it = m.windows.begin();
        std::advance(it, pick(static_cast<int>(m.windows.size())));
        return it->first;
    };
    // One draw per statement: the order of a call's arguments is up to the compiler.
    switch (pick(14)) {
        case 0:
        case 1: {
            Step st = gen::open(s.next);
            if (pick(3) == 0) st.limits.min_w = real(100, 700);
            if (pick(3) == 0) st.limits.min_h = real(100, 600);
            if (pick(8) == 0) st.limits.max_w = st.limits.min_w + real(100, 600);
            if (pick(12) == 0) st.fixed();
            const double x = real(0, 2000);
            return st.at(x, real(0, 800));
        }
        case 2: return gen::closed(any_window());
        case 3: return gen::show(1 + pick(9));
        case 4: return gen::focused(any_window());
        case 5: return gen::flip();
        case 6: return gen::swap(static_cast<Dir>(pick(4)));
        case 7: {
            const double x = real(0, 500);
            const Rect read{x, real(0, 500), 300, 200};
            return gen::zoom(read, pick(6) == 0);
        }
        case 8: return gen::toggle_float();
        case 9: return gen::rotate();
        case 10: return gen::reset_splits();
        case 11: return gen::cycle();
        case 12: {
            const WinId w = any_window();
            const Rect start = m.tile_of(w).value_or(Rect{100, 100, 400, 300});
            Rect end = start;
            switch (pick(3)) {
                case 0: end.x += real(-600, 600), end.y += real(-200, 200); break;
                case 1: end.w += real(-300, 300); break;
                default: end.h += real(-300, 300), end.y += pick(2) ? real(-50, 50) : 0; break;
            }
            Step st = gen::drag(w, end);
            if (pick(2)) {
                const double x = real(-10, 2010);
                st.pointer(x, real(0, 800));
            }
            if (pick(3) != 0) st.from(start);
            if (pick(5) == 0) st.float_modifier();
            return st;
        }
        default: {
            const WinId w = any_window();
            if (pick(2)) {
                const double width = real(0, 800);
                return gen::learn_min(w, width, real(0, 700));
            }
            const double width = real(-50, 900);
            return gen::learn_max(w, width, real(0, 900));
        }
    }
}

void keys_play(Sim& s, const Step& st) {
    Model& m = s.m;
    const Model before = m;
    const gen::Outcome out = gen::apply(s, st);
    // A refused alt-t is checked by `step_ok`.
    ASSERT_TRUE(gen::step_ok(before, m, out));
    // A rotation that could not be made changes nothing.
    if (st.kind == gen::Kind::Rotate && out.ops.empty() && !m.toasts.empty() &&
        m.toasts.back().rfind("rotated", 0) != 0) {
        EXPECT_EQ(without_texts(m), without_texts(before));
    }
    // alt-r leaves no layout waiting for the alt key.
    if (st.kind == gen::Kind::Cycle) {
        EXPECT_FALSE(m.alt_r_layout);
    }
    for (const auto& [w, win] : m.windows) ASSERT_GT(win.max_w, 0.0) << "window " << w;
    gen::drain(m);
}

}  // namespace

TEST(ModelKeysRandom, InvariantsHoldAndRefusalsLeaveNoTrace) {
    const auto r = testrandom::range(1, 24, 250);
    const testrandom::Walk<Sim, Step> walk{keys_draw, keys_play, {}, "the two displays of model_keys_random_test.cpp"};
    const Sim first = gen::desk_of({screen("L", {0, 0, 1000, 800}, "Left"), screen("R", {1000, 0, 1000, 800}, "Right")});
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed)
        if (!testrandom::run(seed, r.steps, first, walk)) return;
}
