// Display keys and order, the new model, screen and workspace lookups, the
// focused display and the step run.

#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;
using layout::Dir;

namespace {
std::vector<std::string> keys(const std::vector<Screen>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.key);
    return out;
}

// Three side-by-side displays L (0..1000), M (1000..2000), R (2000..3000).
Model three_screens() {
    return Model::with_screens({screen("M", {1000, 0, 1000, 800}, "Middle"), screen("L", {0, 0, 1000, 800}, "Left"),
                                screen("R", {2000, 0, 1000, 800}, "Right")});
}
}  // namespace

TEST(ModelKeys, UniqueByPositionOrderKept) {
    EXPECT_TRUE(model::unique_keys({}).empty());
    EXPECT_EQ(keys(model::unique_keys({screen("K", {1440, 0, 100, 100}), screen("K", {0, 0, 100, 100})})),
              (std::vector<std::string>{"K#2", "K"}));
    EXPECT_EQ(keys(model::unique_keys({screen("K", {0, 0, 100, 100}), screen("K", {0, 0, 50, 50})})),
              (std::vector<std::string>{"K", "K#2"}));
    EXPECT_EQ(keys(model::unique_keys({screen("K", {0, 500, 1, 1}), screen("U", {0, 0, 1, 1}),
                                       screen("K", {0, 0, 1, 1}), screen("K", {-10, 900, 1, 1})})),
              (std::vector<std::string>{"K#3", "U", "K#2", "K"}));
}

TEST(ModelKeys, OrderedByCentreXThenYStable) {
    auto list = model::ordered({screen("wide", {0, 0, 3000, 100}), screen("b", {1000, 500, 100, 100}),
                                screen("a", {1000, 0, 100, 100}), screen("a2", {1000, 0, 100, 100})});
    EXPECT_EQ(keys(list), (std::vector<std::string>{"a", "a2", "b", "wide"}));
}

TEST(ModelNew, WithScreens) {
    std::vector<Screen> list;
    for (int i = 10; i >= 0; --i) list.push_back(screen("S" + std::to_string(i), {i * 100.0, 0, 100, 100}));
    list.push_back(screen("S3", {-500, 0, 100, 100}));  // a repeated key, furthest left
    Model m = Model::with_screens(list);
    EXPECT_EQ(m.main_key, "S10");
    EXPECT_EQ(m.screens.front().key, "S3");
    EXPECT_EQ(m.screens[4].key, "S3#2");
    EXPECT_EQ(m.focused_screen, "S3");
    EXPECT_EQ(m.shown.size(), 9u);
    EXPECT_EQ(*m.shown.get("S3"), 1);
    EXPECT_EQ(*m.shown.get("S7"), 9);
    EXPECT_FALSE(m.shown.contains("S8"));
    EXPECT_EQ(*m.home.get(5), "S3#2");
    EXPECT_EQ(m.current, 1);
    EXPECT_EQ(m.min_tile, (std::pair{200.0, 200.0}));
}

TEST(ModelLookups, ScreenAtIsHalfOpen) {
    Model m = three_screens();
    EXPECT_EQ(Model::screen_at(m.screens, 1000, 0)->key, "M");
    EXPECT_EQ(Model::screen_at(m.screens, 999.99, 799.99)->key, "L");
    EXPECT_EQ(Model::screen_at(m.screens, 500, 800), nullptr);
    EXPECT_EQ(m.ws_at(std::pair{2000.0, 10.0}), 3);
    m.focus_screen("M");
    EXPECT_EQ(m.ws_at(std::pair{500.0, 900.0}), 2);
    EXPECT_EQ(m.ws_at(std::nullopt), 2);
}

TEST(ModelLookups, OwnedByFirstMatchingDisplayCaseInsensitive) {
    Model m = Model::with_screens({screen("A", {0, 0, 100, 100}, "Dell U2720"), screen("B", {100, 0, 100, 100}, "DELL P24"),
                                   screen("C", {200, 0, 100, 100}, "Built-in Retina Display")});
    m.screen_workspaces = {{"dell", {1, 2}}, {"P24", {3}}, {"RETINA", {7}}};  // as start-up reads config.json
    EXPECT_EQ(m.owned_by("A"), (std::vector<model::Ws>{1, 2}));
    // B's first matching entry belongs to A, so B owns nothing even though
    // "P24" alone would match it.
    EXPECT_FALSE(m.owned_by("B"));
    EXPECT_EQ(m.owned_by("C"), (std::vector<model::Ws>{7}));
    EXPECT_FALSE(m.owned_by("nope"));
    EXPECT_TRUE(m.may_show(1, "A"));
    EXPECT_FALSE(m.may_show(1, "B"));
    EXPECT_TRUE(m.may_show(5, "B"));   // unowned workspace, display owning nothing
    EXPECT_FALSE(m.may_show(5, "A"));  // a display that owns shows only its own
}

TEST(ModelLookups, OwnedByLowerCasesUnicodeNames) {
    Model m = Model::with_screens({screen("A", {0, 0, 100, 100}, "ÉCRAN Öffentlich")});
    m.screen_workspaces = {{"écran ö", {4}}};  // as start-up reads config.json
    EXPECT_EQ(m.owned_by("A"), (std::vector<model::Ws>{4}));
}

TEST(ModelLookups, OffEdge) {
    Model m = three_screens();
    m.focus_screen("L");
    // Left of L lies nothing; within 2 pt of the edge counts with a point.
    EXPECT_EQ(m.off_edge(true, 1.5, 300, 200), Dir::Left);
    EXPECT_EQ(m.off_edge(false, 1.5, 300, 200), std::nullopt);
    EXPECT_EQ(m.off_edge(false, 0, -150, 200), Dir::Left);
    // Right of L lies M: no answer.
    EXPECT_EQ(m.off_edge(true, 999, 300, 200), std::nullopt);
    m.focus_screen("M");
    // The centre is left of M, but L lies there; the right edge is tested next.
    EXPECT_EQ(m.off_edge(false, 0, 850, 200), std::nullopt);
    m.focus_screen("R");
    EXPECT_EQ(m.off_edge(true, 2999, 2500, 10), Dir::Right);
}

TEST(ModelLookups, WindowsAndNames) {
    Model m = three_screens();
    put(m, 2, {4}, {9, 3});
    put(m, 6, {5});
    EXPECT_EQ(m.floats_on(2), (std::vector<WinId>{3, 9}));
    EXPECT_TRUE(m.on_screen(4));
    EXPECT_FALSE(m.on_screen(5));
    EXPECT_FALSE(m.on_screen(6));
    EXPECT_EQ(m.parked_ids(), std::vector<WinId>{5});
    EXPECT_EQ(Model::name_of(m.screens, "R"), "Right");
    EXPECT_EQ(Model::name_of(m.screens, "gone"), "gone");
}

// Records naming displays that are not there, which the model never
// leaves (a display that goes takes its names out): the lookups answer even
// then.
TEST(ModelScreens, KeyOfWorkspaceFallbacks) {
    Model m = three_screens();  // L shows 1, M 2, R 3
    EXPECT_EQ(m.screen_key_of(2), "M");
    // States no operation leaves (a workspace shown twice or on a display
    // that went): the lookups still answer with a connected display.
    m.shown.insert_or_assign("Gone", 5);
    m.shown.insert_or_assign("A-first", 5);
    EXPECT_EQ(m.screen_key_of(5), "A-first");  // shown twice: the key that sorts first
    EXPECT_EQ(m.screen_of_ws(5)->key, "L");     // not connected: the focused display
    m.focus_screen("R");
    m.switch_to(7);
    m.switch_to(3);
    m.focus_screen("L");
    EXPECT_EQ(m.screen_key_of(7), "R");
    m.home.insert_or_assign(7, "Unplugged");
    m.focus_screen("M");
    EXPECT_EQ(m.screen_key_of(7), "M");
    m.focused_screen = "Unplugged too";
    EXPECT_EQ(m.screen_key_of(7), "L");
    EXPECT_EQ(m.screen_of_ws(7)->key, "L");
}

TEST(ModelScreens, Beside) {
    Model m = three_screens();
    m.focus_screen("L");
    EXPECT_EQ(m.screen_beside(Dir::Left), std::nullopt);
    EXPECT_EQ(m.screen_beside(Dir::Right), "M");
    EXPECT_EQ(m.screen_beside(Dir::Up), std::nullopt);
    m.focus_screen("R");
    EXPECT_EQ(m.screen_beside(Dir::Right), std::nullopt);
    EXPECT_EQ(m.screen_beside(Dir::Left), "M");
    // Overlap of 1 pt still counts as beside; more than 1 pt is skipped.
    const auto middle_at = [&](double x) {
        std::vector<Screen> list = m.screens;
        list[1].frame.x = list[1].visible.x = x;
        m.set_screens(list);
    };
    middle_at(1001);  // M now overlaps R by 1 pt
    EXPECT_EQ(m.screen_beside(Dir::Left), "M");
    middle_at(1001.5);
    EXPECT_EQ(m.screen_beside(Dir::Left), "L");
}

TEST(ModelScreens, FocusScreen) {
    Model m = three_screens();
    fill(m, 2, {7});
    // A focus on another display's workspace, which every focus change
    // avoids: focusing its display keeps it.
    m.focused = 7;
    m.focus_screen("nowhere");
    EXPECT_EQ(m.focused_screen, "L");
    EXPECT_TRUE(m.log.empty());
    m.focus_screen("M");
    m.focus_screen("M");
    EXPECT_EQ(m.log, (std::vector<std::string>{"focused screen: Middle (workspace 2)"}));
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.focused, 7u);
    m.focus_screen("R");
    EXPECT_EQ(m.focused, std::nullopt);
}

TEST(ModelScreens, EndRun) {
    // The record a workspace step (alt-arrow or a carry past an edge) leaves
    // for the alt key to come up; the step shows the workspace without
    // making it its display's home.
    Model m = three_screens();
    m.ws_shown = {"M", 2};
    m.end_run();  // already its home: no line
    EXPECT_TRUE(m.log.empty());
    m.show_on("M", 6, false);
    read_out(m);
    m.ws_shown = {"M", 6};
    m.end_run();
    m.end_run();
    EXPECT_EQ(*m.home.get(6), "M");
    EXPECT_EQ(m.log, (std::vector<std::string>{"step run ended on workspace 6: it now lives on Middle"}));
    m.ws_shown = {"M", 4};  // M was switched away before Alt came up
    m.end_run();
    EXPECT_FALSE(m.home.contains(4));
    EXPECT_FALSE(m.ws_shown);
}

TEST(ModelScreens, SavedScreensAndMinTileLine) {
    // Workspace 4 was shown on a display that went.
    Model m = Model::with_screens({screen("A", {0, 0, 1000, 800}, "Main"), screen("G", {1000, 0, 1000, 800})});
    m.focus_screen("G");
    m.switch_to(4);
    m.focus_screen("A");
    m.set_screens({m.screens[0]});
    ASSERT_TRUE(m.displaced_ws.contains(4));
    auto saved = m.saved_screens();
    EXPECT_EQ(saved.shown, m.shown);
    EXPECT_EQ(saved.display, m.home);
    EXPECT_EQ(saved.home, m.displaced_ws);
    EXPECT_EQ(saved.focused, "A");
    EXPECT_EQ(m.min_tile_line(), "min_tile: 200x200 (default: app minimums decide)");
    // The setting as start-up reads it from config.json.
    Model t = three_screens();
    t.min_tile_config = {std::nullopt, 250.4};
    t.min_tile = {200, 250.4};
    EXPECT_EQ(t.min_tile_line(),
              "min_tile: 200x250 (height from config.json, width the default); per screen: Left 200x250, Middle "
              "200x250, Right 200x250");
    t.min_tile_config = {300.0, std::nullopt};
    t.min_tile = {300, 200};
    EXPECT_EQ(t.min_tile_line(),
              "min_tile: 300x200 (width from config.json, height the default); per screen: Left 300x200, Middle "
              "300x200, Right 300x200");
}
