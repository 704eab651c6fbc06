// Numbers from the platform that are not sizes (NaN, infinities, absurd
// magnitudes) where they enter the model: each counts as absent, with a
// debug line, and no frame that is not finite ever leaves in an op.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "life_util.hpp"
#include "model_gen.hpp"
#include "model_util.hpp"

using namespace testmodel;

namespace {

using model::INF;
using model::Limits;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

::testing::AssertionResult finite(const std::vector<Op>& ops) {
    for (const Op& op : ops)
        if (op.has_rect() && !(std::isfinite(op.rect.x) && std::isfinite(op.rect.y) && std::isfinite(op.rect.w) &&
                               std::isfinite(op.rect.h)))
            return ::testing::AssertionFailure() << model::debug(op);
    return ::testing::AssertionSuccess();
}

bool logged_debug(const Model& m) {
    return std::any_of(m.log.begin(), m.log.end(), [](const std::string& l) { return l.starts_with("debug "); });
}

}  // namespace

TEST(ModelNumbers, NewWindowLimitsAreCheckedOnce) {
    struct Case {
        const char* name;
        Limits given;
        Limits kept;
        bool bad;
    };
    const Case cases[] = {
        {"maximum below minimum", {300, 250, 100, 200, false}, {300, 250, 300, 250, false}, false},
        {"NaN minimum", {NaN, 250, INF, INF, false}, {0, 250, INF, INF, false}, true},
        {"infinite minimum width", {INF, 0, INF, INF, false}, {0, 0, INF, INF, false}, true},
        {"absurd minimum height", {0, 1e308, INF, INF, false}, {0, 0, INF, INF, false}, true},
        {"NaN maximum", {0, 0, NaN, 400, false}, {0, 0, INF, 400, false}, true},
        {"negative maximum", {0, 0, -5, INF, false}, {0, 0, INF, INF, false}, true},
        {"minus infinite maximum", {0, 0, INF, -INF, false}, {0, 0, INF, INF, false}, true},
    };
    for (const Case& c : cases) {
        Model m = one_screen();
        testlife::add(m, 1);
        const auto ops = m.add_c_at(2, 2, "", c.given, true, std::pair{100.0, 100.0});
        const Win& w = m.windows.at(2);
        EXPECT_EQ((Limits{w.min_w, w.min_h, w.max_w, w.max_h, w.fixed}), c.kept) << c.name;
        EXPECT_TRUE(finite(ops)) << c.name;
        EXPECT_EQ(logged_debug(m), c.bad) << c.name;
        EXPECT_TRUE(gen::sound(m)) << c.name;
    }
}

TEST(ModelNumbers, LearnedMinimumDropsTheBadAxisOnly) {
    for (double bad : {INF, 1e308, NaN, -INF}) {
        Model m = one_screen();
        testlife::add(m, 1);
        testlife::add(m, 2);
        EXPECT_TRUE(m.set_min({1}, bad, 300)) << bad;
        EXPECT_EQ(m.windows.at(1).min_w, 0) << bad;
        EXPECT_EQ(m.windows.at(1).min_h, 300) << bad;
        EXPECT_TRUE(m.set_min({1}, 250, bad)) << bad;
        EXPECT_EQ(m.windows.at(1).min_w, 250) << bad;
        EXPECT_EQ(m.windows.at(1).min_h, 300) << bad;
        EXPECT_TRUE(logged_debug(m)) << bad;
        EXPECT_TRUE(finite(m.tidy_ws(1))) << bad;
    }
}

TEST(ModelNumbers, DisplayFramesThatAreNotFinite) {
    const Screen good = screen("A", {0, 0, 1000, 800}, "Main");
    Screen bad_frame = screen("B", {1000, 0, NaN, 800}, "Broken");
    Screen bad_visible = screen("C", {2000, 0, 1000, 800}, "Docked");
    bad_visible.visible = Rect{2000, 0, INF, 800};

    Model m = Model::with_screens({good, bad_frame});
    ASSERT_EQ(m.screens.size(), 1u);
    testlife::add(m, 1);
    const auto ops = m.set_screens({good, bad_frame, bad_visible});
    EXPECT_TRUE(finite(ops));
    ASSERT_EQ(m.screens.size(), 2u);
    EXPECT_EQ(m.screens[1].visible, bad_visible.frame);
    EXPECT_TRUE(logged_debug(m));
    EXPECT_TRUE(gen::sound(m));

    // Nothing usable at all is an empty list: ignored.
    const Model before = m;
    EXPECT_TRUE(m.set_screens({bad_frame}).empty());
    EXPECT_EQ(m.screens, before.screens);
}

// A floating window whose frame reads as NaN is never made full screen: there
// would be nothing sound to put it back to.
TEST(ModelNumbers, FullScreenOfAFloatingWindowNeedsAFiniteFrame) {
    Model m = one_screen();
    testlife::add(m, 1);
    m.toggle_float();
    ASSERT_TRUE(m.windows.at(1).floating);
    EXPECT_TRUE(m.toggle_zoom(Rect{NaN, 10, 300, 200}, false).empty());
    EXPECT_FALSE(m.zoomed.contains(1));
    EXPECT_FALSE(m.zoom_back.contains(1));
    EXPECT_EQ(m.toasts.back(), "window 1: couldn't read its frame; not made full screen");
}

TEST(ModelNumbers, DragWithNaNLeavesTheModelEqualToItself) {
    Model m = one_screen();
    testlife::add(m, 1);
    testlife::add(m, 2);
    const Rect tile = *m.tile_of(1);
    // No end to judge by: back to the tile.
    auto ops = m.user_dragged(1, tile, Rect{NaN, 0, 400, 300}, std::nullopt, false);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, tile)}));
    // A bad start or pointer is absent: a widening by the right edge still works.
    Rect wider = tile;
    wider.w += 50;
    ops = m.user_dragged(1, Rect{NaN, NaN, NaN, NaN}, wider, std::pair{NaN, 5.0}, false);
    EXPECT_TRUE(finite(ops));
    EXPECT_TRUE(m == m);
    EXPECT_TRUE(logged_debug(m));
    EXPECT_TRUE(gen::sound(m));
}
