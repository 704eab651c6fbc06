// Long random sequences of keyboard edits, drags and layout presses on two
// displays, with the model's invariants checked after every step and every
// refused command checked to leave the model as it was.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "life_util.hpp"
#include "model_util.hpp"

using namespace testmodel;
using model::Dir;
using model::Ws;

namespace {

Model without_texts(Model m) {
    m.log.clear();
    m.toasts.clear();
    return m;
}

}  // namespace

TEST(ModelKeysRandom, InvariantsHoldAndRefusalsLeaveNoTrace) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        Model m = testlife::two_screens();
        WinId next = 1;
        for (int step = 0; step < 250; ++step) {
            std::string what;
            const Model before = m;
            auto any_window = [&]() -> std::optional<WinId> {
                if (m.windows.empty()) return std::nullopt;
                auto it = m.windows.begin();
                std::advance(it, pick(static_cast<int>(m.windows.size())));
                return it->first;
            };
            switch (pick(14)) {
                case 0:
                case 1: {
                    what = "add";
                    model::Limits limits;
                    if (pick(3) == 0) limits.min_w = real(100, 700);
                    if (pick(3) == 0) limits.min_h = real(100, 600);
                    if (pick(8) == 0) limits.max_w = limits.min_w + real(100, 600);
                    if (pick(12) == 0) limits.fixed = true;
                    testlife::add(m, next++, limits, true, {real(0, 2000), real(0, 800)});
                    break;
                }
                case 2:
                    what = "remove";
                    if (auto w = any_window()) m.remove(*w);
                    break;
                case 3:
                    what = "switch";
                    m.switch_to(static_cast<Ws>(1 + pick(9)));
                    break;
                case 4:
                    what = "focus";
                    if (auto w = any_window()) m.os_focused(*w);
                    break;
                case 5: {
                    what = "alt-t";
                    auto r = m.toggle_split();
                    if (std::holds_alternative<model::FlipErr>(r)) {
                        EXPECT_EQ(without_texts(m), without_texts(before)) << what;
                    }
                    break;
                }
                case 6:
                    what = "swap";
                    m.swap_dir(static_cast<Dir>(pick(4)));
                    break;
                case 7:
                    what = "alt-f";
                    m.toggle_zoom(Rect{real(0, 500), real(0, 500), 300, 200}, pick(6) == 0);
                    break;
                case 8:
                    what = "alt-shift-space";
                    m.toggle_float();
                    break;
                case 9:
                    what = "rotate";
                    if (m.rotate().empty() && !m.toasts.empty() && m.toasts.back().rfind("rotated", 0) != 0) {
                        EXPECT_EQ(without_texts(m), without_texts(before)) << what;
                    }
                    break;
                case 10:
                    what = "reset";
                    m.reset_splits();
                    break;
                case 11:
                    what = "alt-r";
                    m.cycle_layout();
                    EXPECT_FALSE(m.alt_r_layout);
                    break;
                case 12: {
                    what = "drag";
                    auto w = any_window();
                    if (!w) break;
                    const auto tile = m.tile_of(*w);
                    const Rect start = tile.value_or(Rect{100, 100, 400, 300});
                    Rect end = start;
                    switch (pick(3)) {
                        case 0: end.x += real(-600, 600), end.y += real(-200, 200); break;
                        case 1: end.w += real(-300, 300); break;
                        default: end.h += real(-300, 300), end.y += pick(2) ? real(-50, 50) : 0; break;
                    }
                    std::optional<std::pair<double, double>> pointer;
                    if (pick(2)) pointer = std::pair{real(-10, 2010), real(0, 800)};
                    // One draw per statement: the order of a call's arguments is up to the compiler.
                    const bool from_start = pick(3) != 0;
                    const bool float_modifier = pick(5) == 0;
                    m.user_dragged(*w, from_start ? std::optional<Rect>(start) : std::nullopt, end, pointer, float_modifier);
                    break;
                }
                default: {
                    what = "learned";
                    auto w = any_window();
                    if (!w) break;
                    if (pick(2)) {
                        m.set_min({*w}, real(0, 800), real(0, 700));
                    } else {
                        m.set_max({*w}, real(-50, 900), real(0, 900));
                    }
                    m.settle_with(m.windows.at(*w).ws, std::nullopt, model::SettleMode::Flow);
                    break;
                }
            }
            ASSERT_TRUE(testlife::holds(m)) << "after " << what << " at step " << step;
            for (const auto& [w, win] : m.windows) {
                ASSERT_TRUE(win.max_w >= win.min_w && win.max_h >= win.min_h) << "window " << w << " after " << what;
                ASSERT_GT(win.max_w, 0.0);
            }
            m.log.clear();
            m.toasts.clear();
            m.moved.clear();
            m.probes.clear();
        }
    }
}
