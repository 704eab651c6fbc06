// Tiling areas, minimum-size maps, fit tests, tile frames and refusal texts.

#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;

TEST(ModelArea, VisibleFrameInsetByOuterGapNeverNegative) {
    Model m = one_screen();
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 984, 784}));
    Screen tiny = m.screens[0];
    tiny.visible = {0, 0, 10, 12};
    m.set_screens({tiny});
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 0, 0}));
}

TEST(ModelArea, OverflowRowStripAndPeekTop) {
    // 5 fits neither beside nor under 1: it waits in the row.
    Model m = built(one_screen(), {gen::open(1).min(900, 580), gen::open(5).min(300, 100)});
    ASSERT_EQ(m.overflow_of(1), std::vector<WinId>{5});
    // With the default outer gap the strip costs nothing.
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 984, 784}));
    // The outer gap as config.json sets it.
    m.gaps_out = 2;
    EXPECT_EQ(m.area_of(1), (Rect{2, 2, 996, 790}));
    // A learned peek top less twice the inner gap caps the bottom. (The
    // read-back learns tops near the row's; the rule holds for any.)
    m.gaps_out = 8;
    m.peek_top.insert_or_assign("A", 700);
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 984, 684}));
    m.peek_top.insert_or_assign("A", 4);
    EXPECT_EQ(m.area_of(1).h, 0);
    // An empty row, which the model never keeps, changes nothing.
    m.rows.insert_or_assign(1, std::vector<WinId>{});
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 984, 784}));
}

TEST(ModelArea, EmptyDisplayListAnswersEmptyResults) {
    Model m = Model::with_screens({});
    m.add_c_at(1, 1, "", {}, false, std::nullopt);
    ASSERT_TRUE(m.trees.contains(1));
    EXPECT_EQ(m.area_of(1), Rect{});
    EXPECT_EQ(m.screen_of_ws(1), nullptr);
    EXPECT_EQ(m.screen_key_of(1), "");
    EXPECT_FALSE(m.off_edge(true, 0, 0, 100));
    EXPECT_FALSE(m.screen_beside(layout::Dir::Left));
    EXPECT_EQ(m.ws_at(std::pair{1.0, 1.0}), 1);
    EXPECT_TRUE(m.overflow_frames(1).empty());
    EXPECT_FALSE(m.tile_of(1));
    EXPECT_FALSE(m.owned_by("A"));
    EXPECT_EQ(m.parked_ids(), std::vector<WinId>{1});
    m.focus_screen("A");
    EXPECT_TRUE(m.layout_of(1).size() == 1);
}

TEST(ModelMins, TileMinimumRules) {
    Model m = one_screen();
    put(m, 7, {9});  // another workspace still counts
    m.add_c_at(1, 1, "", {}, false, std::nullopt);
    m.add_c_at(3, 3, "", {500, 10}, false, std::nullopt);
    // Capped at 150 wide it floats; alt-shift-space tiles it by hand.
    m.add_c_at(2, 2, "", {0, 0, 150, model::INF}, true, std::nullopt);
    m.toggle_float();
    ASSERT_FALSE(m.windows.at(2).floating);
    m.add_float_at(4, 4, Rect{100, 100, 300, 200});
    model::Sizes mins = m.mins_of(1, {1, 2, 3, 4, 9});
    EXPECT_EQ(mins, (model::Sizes{{1, {200, 200}}, {2, {150, 200}}, {3, {500, 200}}, {9, {200, 200}}}));
}

TEST(ModelMins, ConfiguredTileMinimumDisplacedAndCappedByArea) {
    const Screen a = screen("A", {0, 0, 1000, 266});  // area 984 x 250
    Model m = Model::with_screens({a});
    m.min_tile_config = {300.0, 300.0};  // as start-up reads config.json
    fill(m, 1, {1});
    EXPECT_EQ(m.mins_of(1, {1}).at(1), (fit::Size{300, 250}));
    // Workspace 1 was at home on B, which went.
    Model d = Model::with_screens({screen("B", {-1000, 0, 1000, 800}), a});
    d.min_tile_config = {300.0, 300.0};
    fill(d, 1, {1});
    d.set_screens({a});
    ASSERT_EQ(d.displaced_ws.at(1), "B");
    EXPECT_EQ(d.mins_of(1, {1}).at(1), (fit::Size{200, 200}));
}

// A tile smaller than a window discovery counts would lose its window: a
// configured minimum below that size acts as that size, and the area still
// caps it; a window's own limits decide as they do at any other minimum.
TEST(ModelMins, ConfiguredTileMinimumNeverBelowAWindow) {
    struct Case {
        const char* what;
        std::pair<std::optional<double>, std::optional<double>> config;
        Rect visible;
        model::Limits limits;
        fit::Size want;
    };
    const double W = model::WINDOW_MIN;
    const Case cases[] = {
        {"0 acts as the window size", {0.0, 0.0}, {0, 0, 1000, 800}, {}, {W, W}},
        {"each side on its own", {10.0, 300.0}, {0, 0, 1000, 800}, {}, {W, 300}},
        {"just below and just above", {W - 0.1, W + 0.1}, {0, 0, 1000, 800}, {}, {W, W + 0.1}},
        {"the window's own minimum wins", {0.0, 0.0}, {0, 0, 1000, 800}, {70, 20}, {70, W}},
        {"a window capped smaller keeps its cap", {0.0, 0.0}, {0, 0, 1000, 800}, {0, 0, 30, model::INF}, {30, W}},
        {"an area lower than a window leaves a window's size", {0.0, 0.0}, {0, 0, 1000, 56}, {}, {W, W}},
        {"a configured minimum capped by a low area", {300.0, 300.0}, {0, 0, 1000, 80}, {}, {300, 64}},
        {"an area of nothing", {300.0, 300.0}, {0, 0, 10, 12}, {}, {W, W}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m = Model::with_screens({screen("A", c.visible)});
        m.min_tile_config = c.config;  // as start-up reads config.json
        m.add_c_at(1, 1, "", c.limits, false, std::nullopt);
        m.windows.at(1).floating = false;  // a window bigger than the area floats; the map is asked all the same
        EXPECT_EQ(m.mins_of(1, {1}).at(1), c.want);
    }
}

// A display whose area is smaller than a window on a side tiles nothing:
// the windows opened there go where windows that do not fit go, and no
// window is ever given a frame smaller than a window.
TEST(ModelFits, NoTileOnAnAreaSmallerThanAWindow) {
    struct Case {
        const char* what;
        Rect visible;
        double gaps;  // gaps_out and gaps_in
        bool tiles;   // a window's tile fits the area
    };
    const Case cases[] = {
        {"a 60 x 60 display under a menu bar: area 44 x 19", {0, 25, 60, 35}, 8, false},
        {"100 x 100 with gaps of 64: area 0 x 0", {0, 0, 100, 100}, 64, false},
        {"an area 50 pt high is a window's size", {0, 0, 1000, 66}, 8, true},
        {"one point less is not", {0, 0, 1000, 65}, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m = Model::with_screens({screen("A", c.visible)});
        m.gaps_out = c.gaps;
        m.gaps_in = c.gaps;
        m.min_tile_config = {0.0, 0.0};  // as small as config.json allows
        std::vector<Op> ops;
        for (WinId w = 1; w <= 4; ++w) {
            const auto more = m.add_c_at(w, static_cast<std::int32_t>(w), "", {}, false, std::nullopt);
            ops.insert(ops.end(), more.begin(), more.end());
        }
        EXPECT_TRUE(sound(m));
        for (const Op& op : ops)
            if (op.has_rect()) {
                EXPECT_GE(op.rect.w, model::WINDOW_MIN) << model::debug(op);
                EXPECT_GE(op.rect.h, model::WINDOW_MIN) << model::debug(op);
            }
        EXPECT_EQ(m.trees.contains(1), c.tiles);
        for (model::Ws ws = 1; ws <= 9; ++ws) {
            EXPECT_TRUE(m.fits_ws(ws)) << "workspace " << int(ws);
            for (const auto& [id, r] : m.frames_of(ws)) {
                EXPECT_GE(r.w, model::WINDOW_MIN) << "window " << id;
                EXPECT_GE(r.h, model::WINDOW_MIN) << "window " << id;
            }
        }
    }
}

TEST(ModelFits, EmptyFitsAndTolerance) {
    Model m = one_screen();
    EXPECT_TRUE(m.fits_ws(1));
    fill(m, 1, {1}, 984.01, 10);
    EXPECT_TRUE(m.fits_ws(1));
    m.set_min({1}, 984.02, 10);  // learned, its re-solve not yet due
    EXPECT_FALSE(m.fits_ws(1));
}

TEST(ModelTileOf, ShownWorkspacesOnly) {
    Model m = one_screen();
    fill(m, 1, {1, 2});
    fill(m, 2, {3});
    EXPECT_EQ(m.tile_of(1), (Rect{8, 8, 488, 784}));
    EXPECT_EQ(m.tile_of(2), (Rect{504, 8, 488, 784}));
    EXPECT_FALSE(m.tile_of(3));  // its tree has a tile, but no display shows workspace 2
    EXPECT_FALSE(m.tile_of(42));
}

TEST(ModelWhyNot, Texts) {
    Model m = one_screen();
    m.add_c_at(1, 1, "", {400, 300}, false, std::nullopt);
    m.add_c_at(2, 2, "", {400, 700}, false, std::nullopt);
    EXPECT_EQ(m.why_not(1, 1, 2, false, 600, 500), "min 400 + 400 wide > tile 600");
    EXPECT_EQ(m.why_not(1, 1, 2, true, 900, 2000), "the other tiles would no longer fit at their minimums");
    m.set_min({1}, 950.4, 300);  // learned, its re-solve not yet due
    EXPECT_EQ(m.why_not(1, 1, 2, true, 900, 2000), "window 1 min 950 wide doesn't fit 900");
    EXPECT_EQ(m.why_not(1, 2, 1, true, 900, 2000), "window 1 min 950 wide doesn't fit 900");
    // An unknown window counts 200 x 200; the tile's length keeps no decimals.
    EXPECT_EQ(m.why_not(1, 7, 8, false, 407.5, 500), "min 200 + 200 wide > tile 408");
}
