// Long random sequences of keyboard edits, drags and layout presses on two
// displays, with the model's invariants checked after every step and every
// refused command checked to leave the model as it was. A failing seed prints
// its steps and a shrunk sequence; TILER_SEED, TILER_FIRST, TILER_SEEDS and
// TILER_STEPS choose the seeds and steps.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "life_util.hpp"
#include "model_util.hpp"
#include "random_util.hpp"

using namespace testmodel;
using model::Dir;
using model::Ws;

namespace {

Model without_texts(Model m) {
    m.log.clear();
    m.toasts.clear();
    return m;
}

struct Desk {
    Model m = testlife::two_screens();
    WinId next = 1;
};

std::string rect_text(const Rect& r) { return fmt::format("{{{:.1f}, {:.1f}, {:.1f}, {:.1f}}}", r.x, r.y, r.w, r.h); }

void step(Desk& d, testrandom::Tape& t, int index) {
    Model& m = d.m;
    auto pick = [&](int n) { return t.pick(0, n - 1); };
    auto real = [&](double lo, double hi) { return t.real(lo, hi); };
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
            const std::pair<double, double> at{real(0, 2000), real(0, 800)};
            t.what = fmt::format("add {} min {:.1f}x{:.1f} max width {:.1f}{} at {:.1f},{:.1f}", d.next, limits.min_w,
                                 limits.min_h, limits.max_w, limits.fixed ? " fixed" : "", at.first, at.second);
            testlife::add(m, d.next++, limits, true, at);
            break;
        }
        case 2:
            what = "remove";
            if (auto w = any_window()) {
                t.what = fmt::format("remove {}", *w);
                m.remove(*w);
            }
            break;
        case 3: {
            what = "switch";
            const auto ws = static_cast<Ws>(1 + pick(9));
            t.what = fmt::format("switch {}", ws);
            m.switch_to(ws);
            break;
        }
        case 4:
            what = "focus";
            if (auto w = any_window()) {
                t.what = fmt::format("focus {}", *w);
                m.os_focused(*w);
            }
            break;
        case 5: {
            what = "alt-t";
            auto r = m.toggle_split();
            if (std::holds_alternative<model::FlipErr>(r)) {
                EXPECT_EQ(without_texts(m), without_texts(before)) << what;
            }
            break;
        }
        case 6: {
            what = "swap";
            const auto dir = static_cast<Dir>(pick(4));
            t.what = fmt::format("swap {}", static_cast<int>(dir));
            m.swap_dir(dir);
            break;
        }
        case 7: {
            what = "alt-f";
            const Rect read{real(0, 500), real(0, 500), 300, 200};
            const bool fixed = pick(6) == 0;
            t.what = fmt::format("alt-f read {}{}", rect_text(read), fixed ? " fixed size" : "");
            m.toggle_zoom(read, fixed);
            break;
        }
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
            t.what = fmt::format("drag {} {}to {}{}{}", *w, from_start ? "from " + rect_text(start) + " " : "",
                                 rect_text(end),
                                 pointer ? fmt::format(" pointer {:.1f},{:.1f}", pointer->first, pointer->second) : "",
                                 float_modifier ? " with the float modifier" : "");
            m.user_dragged(*w, from_start ? std::optional<Rect>(start) : std::nullopt, end, pointer, float_modifier);
            break;
        }
        default: {
            what = "learned";
            auto w = any_window();
            if (!w) break;
            if (pick(2)) {
                const double min_w = real(0, 800);
                const double min_h = real(0, 700);
                t.what = fmt::format("minimum of {} learned: {:.1f}x{:.1f}", *w, min_w, min_h);
                m.set_min({*w}, min_w, min_h);
            } else {
                const double max_w = real(-50, 900);
                const double max_h = real(0, 900);
                t.what = fmt::format("maximum of {} learned: {:.1f}x{:.1f}", *w, max_w, max_h);
                m.set_max({*w}, max_w, max_h);
            }
            m.settle_with(m.windows.at(*w).ws, std::nullopt, model::SettleMode::Flow);
            break;
        }
    }
    if (t.what.empty()) t.what = what;
    ASSERT_TRUE(testlife::holds(m)) << "after " << what << " at step " << index;
    for (const auto& [w, win] : m.windows) {
        ASSERT_TRUE(win.max_w >= win.min_w && win.max_h >= win.min_h) << "window " << w << " after " << what;
        ASSERT_GT(win.max_w, 0.0);
    }
    m.log.clear();
    m.toasts.clear();
    m.moved.clear();
    m.probes.clear();
}

}  // namespace

TEST(ModelKeysRandom, InvariantsHoldAndRefusalsLeaveNoTrace) {
    const auto r = testrandom::range(1, 24, 250);
    const std::function<void(Desk&, testrandom::Tape&, int)> one = step;
    const Desk first;
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed)
        if (!testrandom::run(seed, r.steps, first, one)) return;
}
