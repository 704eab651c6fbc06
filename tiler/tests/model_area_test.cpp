// Tiling areas, minimum-size maps, fit tests, tile frames and refusal texts.

#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;

TEST(ModelArea, VisibleFrameInsetByOuterGapNeverNegative) {
    Model m = one_screen();
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 984, 784}));
    m.screens[0].visible = {0, 0, 10, 12};
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 0, 0}));
}

TEST(ModelArea, OverflowRowStripAndPeekTop) {
    Model m = one_screen();
    m.windows.insert_or_assign(5, window(1));
    m.rows.insert_or_assign(1, std::vector<WinId>{5});
    // With the default outer gap the strip costs nothing.
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 984, 784}));
    m.gaps_out = 2;
    EXPECT_EQ(m.area_of(1), (Rect{2, 2, 996, 790}));
    // A learned peek top less twice the inner gap caps the bottom.
    m.gaps_out = 8;
    m.peek_top.insert_or_assign("A", 700);
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 984, 684}));
    m.peek_top.insert_or_assign("A", 4);
    EXPECT_EQ(m.area_of(1).h, 0);
    // An empty row changes nothing.
    m.rows.insert_or_assign(1, std::vector<WinId>{});
    EXPECT_EQ(m.area_of(1), (Rect{8, 8, 984, 784}));
}

TEST(ModelArea, EmptyDisplayListAnswersEmptyResults) {
    Model m = Model::with_screens({});
    m.windows.insert_or_assign(1, window(1, 300, 300));
    m.place(1, 1, true);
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
    m.windows.insert_or_assign(1, window(1));
    Win capped = window(1);
    capped.max_w = 150;
    m.windows.insert_or_assign(2, capped);
    m.windows.insert_or_assign(3, window(1, 500, 10));
    Win floating = window(1, 50, 50);
    floating.floating = true;
    m.windows.insert_or_assign(4, floating);
    m.windows.insert_or_assign(9, window(7));  // another workspace still counts
    model::Sizes mins = m.mins_of(1, {1, 2, 3, 4, 9});
    EXPECT_EQ(mins, (model::Sizes{{1, {200, 200}}, {2, {150, 200}}, {3, {500, 200}}, {9, {200, 200}}}));
}

TEST(ModelMins, ConfiguredTileMinimumDisplacedAndCappedByArea) {
    Model m = Model::with_screens({screen("A", {0, 0, 1000, 266})});  // area 984 x 250
    m.min_tile_config = {300.0, 300.0};
    m.windows.insert_or_assign(1, window(1));
    EXPECT_EQ(m.mins_of(1, {1}).at(1), (fit::Size{300, 250}));
    m.displaced_ws.insert_or_assign(1, "B");
    EXPECT_EQ(m.mins_of(1, {1}).at(1), (fit::Size{200, 200}));
}

TEST(ModelFits, EmptyFitsAndTolerance) {
    Model m = one_screen();
    EXPECT_TRUE(m.fits_ws(1));
    m.windows.insert_or_assign(1, window(1, 984.01, 10));
    m.place(1, 1, false);
    EXPECT_TRUE(m.fits_ws(1));
    m.windows.at(1).min_w = 984.02;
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
    m.windows.insert_or_assign(1, window(1, 400, 300));
    m.windows.insert_or_assign(2, window(1, 400, 700));
    EXPECT_EQ(m.why_not(1, 1, 2, false, 600, 500), "min 400 + 400 wide > tile 600");
    EXPECT_EQ(m.why_not(1, 1, 2, true, 900, 2000), "the other tiles would no longer fit at their minimums");
    m.windows.at(1).min_w = 950.4;
    EXPECT_EQ(m.why_not(1, 1, 2, true, 900, 2000), "window 1 min 950 wide doesn't fit 900");
    EXPECT_EQ(m.why_not(1, 2, 1, true, 900, 2000), "window 1 min 950 wide doesn't fit 900");
    // An unknown window counts 200 x 200; the tile's length keeps no decimals.
    EXPECT_EQ(m.why_not(1, 7, 8, false, 407.5, 500), "min 200 + 200 wide > tile 408");
}
