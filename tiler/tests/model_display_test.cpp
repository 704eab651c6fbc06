// Display set changes: unplugging, replugging and adding displays, details
// that change in place, the focus repair and the window ops.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "display_util.hpp"

namespace {

using namespace testdisplay;

const Rect B_AREA{8, 8, 1424, 884};
const Rect D_AREA{1448, 8, 1904, 1064};

TEST(ModelSetScreens, EmptyFrozenAndRepeatedListsChangeNothing) {
    Model m = desk();
    put(m, 1, {11});
    const Model before = m;
    EXPECT_TRUE(m.set_screens({}).empty());
    EXPECT_EQ(m, before);

    EXPECT_TRUE(m.set_screens({laptop(), dell(), lg()}).empty());  // the same list again
    EXPECT_EQ(m, before);

    m.frozen = "display sleep";  // as the engine freezes the model
    EXPECT_TRUE(m.set_screens({laptop(), dell()}).empty());
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "display change while frozen (display sleep): applied by the reconcile"}));
    EXPECT_EQ(m.screens.size(), 3u);
}

TEST(ModelSetScreens, DetailsChangedInPlaceSettleAndClamp) {
    Model m = desk();
    put(m, 1, {11}, {12});
    put(m, 2, {21});
    // Tops the row read-backs learned.
    m.peek_top.insert_or_assign("B", 700);
    m.peek_top.insert_or_assign("D", 900);
    Screen b = laptop();
    b.visible = {0, 25, 1440, 875};  // the menu bar appeared
    Screen d = dell();
    d.name = "DELL U2720Q (2)";

    EXPECT_TRUE(m.same_arrangement({b, d, lg()}));
    auto ops = m.set_screens({b, d, lg()});
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(11, {8, 33, 1424, 859}), Op::Clamp(12), Op::Tile(21, D_AREA)}));
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "overflow peek: Built-in Retina Display's visible frame changed; the row's lowest top is "
                         "learned again"}));
    EXPECT_FALSE(m.peek_top.contains("B"));
    EXPECT_TRUE(m.peek_top.contains("D"));  // only its name changed
    EXPECT_EQ(m.screens[1].name, "DELL U2720Q (2)");
    EXPECT_TRUE(sound(m));
}

TEST(ModelSetScreens, SameArrangementComparesMainDisplayKeysAndFrames) {
    Model m = desk();
    EXPECT_TRUE(m.same_arrangement({laptop(), dell(), lg()}));
    EXPECT_FALSE(m.same_arrangement({dell(), laptop(), lg()}));  // another main display
    EXPECT_FALSE(m.same_arrangement({laptop(), dell()}));
    Screen g = lg();
    g.frame.w = 2560;
    EXPECT_FALSE(m.same_arrangement({laptop(), dell(), g}));
    EXPECT_FALSE(m.same_arrangement({}));
}

TEST(ModelSetScreens, UnpluggedDisplayHandsItsWorkspacesToTheFallback) {
    Model m = desk();
    put(m, 1, {11});
    put(m, 2, {21}, {22});
    put(m, 3, {31, 32}, {33});
    put(m, 5, {51});
    // The LG showed 5 for a while, so it is its home.
    m.focus_screen("G");
    m.switch_to(5);
    m.switch_to(3);
    m.set_focus(11);
    read_out(m);

    auto ops = m.set_screens({laptop(), dell()});
    EXPECT_EQ(ops, (std::vector<Op>{Op::Clamp(22), Op::Tile(11, B_AREA), Op::Tile(21, D_AREA), Op::Park(31),
                                    Op::Park(32), Op::Park(33), Op::Park(51)}));
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "screen G gone: workspace(s) 3, 5 moved to Built-in Retina Display (parked; fitted at app "
                         "minimums when shown)",
                         "screens changed: Built-in Retina Display 1, DELL U2720Q 2 (focused: Built-in Retina "
                         "Display)"}));
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 1}, {"D", 2}}));
    EXPECT_EQ(m.home.at(3), "B");
    EXPECT_EQ(m.home.at(5), "B");
    EXPECT_EQ(m.displaced_ws, (flat::Map<Ws, std::string>{{3, "G"}, {5, "G"}}));
    EXPECT_EQ(m.was_showing, (flat::Map<std::string, Ws>{{"G", 3}}));
    EXPECT_EQ(m.focused, 11u);
    EXPECT_TRUE(sound(m));

    // A second display gone that showed nothing of its own: "-", and the
    // first display it was moved off stays recorded.
    // (Every workspace is bound to the others and the laptop takes its 3
    // from the LG, so the LG shows none.)
    Model n = desk();
    n.screen_workspaces = {{"retina", {3}}, {"dell", {1, 2, 4, 5, 6, 7, 8, 9}}};  // as start-up reads config.json
    n.bind_screens();
    ASSERT_FALSE(n.shown.contains("G"));
    read_out(n);
    n.set_screens({laptop(), dell()});
    // (After the binding's own line, which every display change repeats.)
    EXPECT_TRUE(has_line(n, "screen G gone: workspace(s) - moved to Built-in Retina Display (parked; fitted at app "
                            "minimums when shown)"));
    EXPECT_TRUE(n.displaced_ws.empty());
}

TEST(ModelSetScreens, FocusedDisplayGoneMovesTheFocusToTheFallback) {
    struct Case {
        bool last_focus;
        std::string line;
        std::vector<Op> focus;
    };
    for (const Case& c : {Case{true, "focus: the focused screen went; now Built-in Retina Display (window 11)",
                               {Op::Focus(11)}},
                          Case{false, "focus: the focused screen went; now Built-in Retina Display (no window)", {}}}) {
        Model m = desk();
        put(m, 1, {11});
        put(m, 3, {31});
        if (c.last_focus) m.set_focus(11);
        m.focus_screen("G");
        m.set_focus(31);
        m.log.clear();
        auto ops = m.set_screens({laptop(), dell()});
        EXPECT_EQ(kinds_of(ops, Op::Kind::Focus), c.focus);
        EXPECT_EQ(m.focused_screen, "B");
        EXPECT_EQ(m.current, 1);
        EXPECT_EQ(m.focused, c.last_focus ? std::optional<WinId>(11) : std::nullopt);
        EXPECT_TRUE(has_line(m, c.line)) << c.line;
        EXPECT_EQ(m.log.back(),
                  "screens changed: Built-in Retina Display 1, DELL U2720Q 2 (focused: Built-in Retina Display)");
        EXPECT_TRUE(sound(m));
    }
}

TEST(ModelSetScreens, FallbackIsBuiltInThenMainThenFirst) {
    // No built-in display: the main one (the first delivered) takes them.
    Screen b = laptop();
    b.builtin = false;
    Model m = Model::with_screens({dell(), b, lg()});
    m.set_screens({dell(), b});
    EXPECT_EQ(m.home.at(3), "D");
    EXPECT_EQ(m.main_key, "D");
}

TEST(ModelSetScreens, OrderChangedOnlyTakesTheChangedPath) {
    Model m = desk();
    put(m, 2, {21}, {22});
    auto ops = m.set_screens({dell(), laptop(), lg()});
    EXPECT_EQ(m.main_key, "D");
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 1}, {"D", 2}, {"G", 3}}));
    EXPECT_EQ(ops, (std::vector<Op>{Op::Clamp(22), Op::Tile(21, D_AREA)}));
    EXPECT_EQ(m.log, (std::vector<std::string>{"screens changed: Built-in Retina Display 1, DELL U2720Q 2, LG HDR 4K "
                                               "3 (focused: Built-in Retina Display)"}));
}

TEST(ModelSetScreens, AddedDisplaysTakeTheLowestFreeWorkspace) {
    Model m = Model::with_screens({laptop()});
    put(m, 2, {21});
    put(m, 4, {}, {41});
    m.set_screens({laptop(), dell(), lg()});
    // 2 holds a tile and 4 a float: the empty ones come first.
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 1}, {"D", 3}, {"G", 5}}));
    EXPECT_EQ(m.home.at(3), "D");
    EXPECT_EQ(lines_from(m, 0), (std::vector<std::string>{
                                    "screen DELL U2720Q added: shows workspace 3",
                                    "screen LG HDR 4K added: shows workspace 5",
                                    "screens changed: Built-in Retina Display 1, DELL U2720Q 3, LG HDR 4K 5 "
                                    "(focused: Built-in Retina Display)"}));

    // With all nine shown a new display gets nothing, and no line.
    std::vector<Screen> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(testmodel::screen("S" + std::to_string(i), {i * 1000.0, 0, 1000, 800}));
    Model full = Model::with_screens(nine);
    nine.push_back(testmodel::screen("S9", {9000, 0, 1000, 800}));
    full.set_screens(nine);
    EXPECT_FALSE(full.shown.contains("S9"));
    EXPECT_EQ(full.log.size(), 1u);
    EXPECT_TRUE(sound(full));
}

TEST(ModelSetScreens, RepeatedKeysAreMadeUniqueByPosition) {
    Model m = Model::with_screens({laptop()});
    Screen d = dell();
    d.key = "B";  // a mirrored panel reporting the laptop's identifier
    m.set_screens({d, laptop()});
    ASSERT_EQ(m.screens.size(), 2u);
    EXPECT_EQ(m.screens[0].key, "B");  // the one furthest left keeps it
    EXPECT_EQ(m.screens[1].key, "B#2");
    EXPECT_EQ(m.main_key, "B#2");  // the first delivered, with its new key
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 1}, {"B#2", 2}}));
    EXPECT_TRUE(m.same_arrangement({d, laptop()}));
    EXPECT_TRUE(sound(m));
}

TEST(ModelSetScreens, MinTileChangeIsLogged) {
    Model m = desk();
    m.min_tile_config = {300.0, std::nullopt};  // as start-up reads config.json
    m.set_screens({laptop(), dell()});
    EXPECT_EQ(m.min_tile, (std::pair<double, double>{300, 200}));
    EXPECT_EQ(m.log.front(),
              "min_tile: 300x200 (width from config.json, height the default); per screen: Built-in Retina Display "
              "300x200, DELL U2720Q 300x200 (screen changed)");
}

// ---- displays coming back -----------------------------------------------------

TEST(ModelReplug, UnplugAndReplugPutsEverythingBackExactly) {
    Model m = desk();
    put(m, 1, {11, 12});
    put(m, 2, {21});
    put(m, 3, {31, 32, 33}, {34});
    put(m, 6, {61, 62});
    // The LG showed 6 for a while, so it is its home.
    m.focus_screen("G");
    m.switch_to(6);
    m.switch_to(3);
    m.focus_screen("B");
    m.set_focus(11);
    read_out(m);
    const Model before = m;
    auto frames = m.frames_of(3);

    m.set_screens({laptop(), dell()});
    m.log.clear();
    auto ops = m.set_screens({laptop(), dell(), lg()});
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "screen LG HDR 4K back: workspace(s) 3, 6 returned, showing 3",
                         "screens changed: Built-in Retina Display 1, DELL U2720Q 2, LG HDR 4K 3 (focused: Built-in "
                         "Retina Display)"}));
    EXPECT_EQ(m.shown, before.shown);
    EXPECT_EQ(m.home, before.home);
    EXPECT_EQ(m.trees, before.trees);
    EXPECT_TRUE(m.displaced_ws.empty());
    EXPECT_TRUE(m.was_showing.empty());
    EXPECT_EQ(m.frames_of(3), frames);
    // The float comes back onto its display (its park stays in front of its
    // unpark); workspace 6 stays parked, last.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Park(34), Op::Unpark(34), Op::Tile(11, {8, 8, 708, 884}),
                                    Op::Tile(12, {724, 8, 708, 884}), Op::Tile(21, D_AREA),
                                    Op::Tile(31, {3368, 8, 948, 1064}), Op::Tile(32, {4324, 8, 948, 528}),
                                    Op::Tile(33, {4324, 544, 948, 528}), Op::Park(61), Op::Park(62)}));
    EXPECT_TRUE(sound(m));
}

// D shows workspace 1 (moved off the laptop earlier) and the added E shows 2,
// whose home is still D. A round trip of D leaves both as they were: 2 stays
// with E, which showed it all along, and D shows 1 again.
TEST(ModelReplug, RoundTripKeepsWhatAStayingDisplayShows) {
    const Screen eizo = testmodel::screen("E", {-1920, 0, 1920, 1080}, "Eizo");
    Model m = desk();
    m.set_screens({dell(), lg()});
    m.switch_to(1);
    put(m, 1, {11});
    m.set_screens({dell(), eizo, lg()});
    ASSERT_EQ(*m.shown.get("D"), 1);
    ASSERT_EQ(*m.shown.get("E"), 2);
    const auto shown = m.shown;
    m.set_screens({eizo, lg()});
    EXPECT_EQ(*m.shown.get("E"), 2);
    m.set_screens({dell(), eizo, lg()});
    EXPECT_EQ(m.shown, shown);
    EXPECT_TRUE(has_line(m, "screen DELL U2720Q back: shows workspace 1 again"));
    EXPECT_TRUE(sound(m));
}

TEST(ModelReplug, SqueezedWhileAwayRestoresTheTilesItHad) {
    Model m = desk();
    put(m, 3, {31, 32}, {}, 900, 500);  // side by side on the LG, too wide for the laptop
    const auto frames = m.frames_of(3);
    m.set_screens({laptop(), dell()});
    m.switch_to(3);  // the laptop shows it meanwhile
    EXPECT_EQ(m.shown.at("B"), 3);
    EXPECT_EQ(m.return_to.at("B"), 1);
    EXPECT_TRUE(sound(m));

    m.log.clear();
    m.set_screens({laptop(), dell(), lg()});
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 1}, {"D", 2}, {"G", 3}}));
    EXPECT_TRUE(has_line(m, "replug: Built-in Retina Display shows workspace 1 again"));
    EXPECT_EQ(m.frames_of(3), frames);
    EXPECT_TRUE(m.overflow_of(3).empty());
    EXPECT_EQ(m.current, 1);
    EXPECT_TRUE(sound(m));
}

TEST(ModelReplug, WindowsThatFlowedOffComeBack) {
    Model m = desk();
    m.app_names.insert_or_assign(32, "Safari");  // as the engine names it
    put(m, 3, {31, 32});
    m.set_screens({laptop(), dell()});
    // While the LG is away window 32 flows off its displaced workspace.
    m.take_out(3, 32);
    m.send_up(32, 3, false);
    ASSERT_EQ(m.windows.at(32).ws, 4);
    EXPECT_EQ(m.displaced.at(32), (std::pair<Ws, Ws>{3, 4}));
    m.moved.clear();
    m.log.clear();

    auto ops = m.set_screens({laptop(), dell(), lg()});
    EXPECT_EQ(m.windows.at(32).ws, 3);
    EXPECT_EQ(m.trees.at(3).wins(), (std::vector<WinId>{31, 32}));
    EXPECT_FALSE(m.trees.contains(4));
    EXPECT_TRUE(m.displaced.empty());
    ASSERT_GE(m.log.size(), 2u);
    EXPECT_TRUE(m.log[1].starts_with("replug: window 32 back on workspace 3 (it had flowed to 4): insert window 32 on "
                                     "workspace 3"))
        << m.log[1];
    EXPECT_EQ(m.moved, (std::vector<lost::Moved>{{"G", "Safari", 32, std::nullopt, 4}}));
    EXPECT_EQ(kinds_of(ops, Op::Kind::Tile).size(), 2u);  // 31 and 32 on the LG
    EXPECT_TRUE(sound(m));
}

TEST(ModelReplug, StaleDisplacedEntriesAreDroppedSilently) {
    Model m = desk();
    put(m, 3, {31, 32});
    m.set_screens({laptop(), dell()});
    m.take_out(3, 32);
    m.send_up(32, 3, false);
    // The user moved it on to a third workspace meanwhile.
    m.switch_to(4);
    m.set_focus(32);
    m.move_to(7);
    m.switch_to(1);
    ASSERT_EQ(m.windows.at(32).ws, 7);
    m.set_screens({laptop(), dell(), lg()});
    EXPECT_TRUE(m.displaced.empty());
    EXPECT_EQ(m.windows.at(32).ws, 7);
    EXPECT_TRUE(sound(m));
}

TEST(ModelReplug, HostDisplayGoesBackToItsOwnOrTheLowestFree) {
    struct Case {
        bool own_free;  // the host's own workspace is still free
        Ws host_after;
    };
    // 2 and 4 hold windows, 3 and 5 return: the lowest empty free one is 6.
    for (const Case& c : {Case{true, 1}, Case{false, 6}}) {
        Model m = desk();
        put(m, 2, {21});
        put(m, 4, {41});
        m.focus_screen("G");
        m.switch_to(5);  // the LG shows 5 when it goes; 3 and 5 are its
        m.set_screens({laptop(), dell()});
        m.focus_screen("B");
        m.switch_to(5);  // the laptop shows 5 meanwhile
        ASSERT_EQ(m.return_to.at("B"), 1);
        if (!c.own_free) m.show_on("D", 1, true);  // the Dell took 1
        m.log.clear();
        m.set_screens({laptop(), dell(), lg()});
        EXPECT_EQ(m.shown.at("G"), 5);
        EXPECT_EQ(m.shown.at("B"), c.host_after);
        EXPECT_EQ(m.log[0], fmt::format("replug: Built-in Retina Display shows workspace {} again", c.host_after));
        EXPECT_EQ(m.log[1], "screen LG HDR 4K back: workspace(s) 3, 5 returned, showing 5");
        EXPECT_FALSE(m.return_to.contains("B"));
        EXPECT_TRUE(sound(m));
    }
}

// Without a free workspace the host display must not keep the returning
// one: it takes another returning workspace, or none.
TEST(ModelReplug, HostWithNoFreeWorkspaceTakesAnotherRatherThanATwin) {
    // The LG owned 3 to 9 and showed 5 when it went; the laptop showed 6
    // then, which stays with it, and shows 5 meanwhile; the Dell shows 1 and
    // a fourth display 2.
    const Screen e = testmodel::screen("E", {-1920, 0, 1920, 1080}, "Eizo");
    // The displays as the saved layout of the previous run had them.
    Model m = Model::with_screens({laptop(), dell(), lg(), e});
    put(m, 6, {61});
    model::Plan p = plan_of(m);
    for (Ws n = 3; n <= 9; ++n) p.screens.display.insert_or_assign(n, "G");
    p.screens.shown = {{"E", 2}, {"B", 6}, {"D", 1}, {"G", 5}};
    p.screens.focused = "B";
    p.current = 6;
    adopt(m, p);
    ASSERT_EQ(m.shown, (flat::Map<std::string, Ws>{{"E", 2}, {"B", 6}, {"D", 1}, {"G", 5}}));
    m.focus_screen("B");
    m.set_screens({laptop(), dell(), e});
    EXPECT_EQ(*m.home.get(6), "B");
    m.switch_to(5);
    ASSERT_EQ(m.shown.at("B"), 5);
    m.log.clear();

    m.set_screens({laptop(), dell(), lg(), e});
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"B", 6}, {"D", 1}, {"E", 2}, {"G", 5}}));
    EXPECT_EQ(m.log[0], "replug: Built-in Retina Display shows workspace 6 again");
    EXPECT_EQ(m.log[1], "screen LG HDR 4K back: workspace(s) 3, 4, 5, 7, 8, 9 returned, showing 5");
    EXPECT_EQ(m.current, 6);
    EXPECT_TRUE(sound(m));

    // Ten displays: every other workspace is shown, so the host shows none
    // and the focus goes with the workspace.
    std::vector<Screen> list;
    for (int i = 0; i < 9; ++i) list.push_back(testmodel::screen("S" + std::to_string(i), {i * 1000.0, 0, 1000, 800}));
    Model t = Model::with_screens(list);  // S8 shows 9
    const Screen s8 = list.back();
    list.pop_back();
    t.set_screens(list);
    const Screen x = testmodel::screen("X", {20000, 0, 1000, 800}, "Projector");
    list.push_back(x);
    t.set_screens(list);
    ASSERT_EQ(t.shown.at("X"), 9);  // the new display took the displaced 9
    t.focus_screen("X");
    t.log.clear();
    list.push_back(s8);
    t.set_screens(list);
    EXPECT_FALSE(t.shown.contains("X"));
    EXPECT_EQ(t.shown.at("S8"), 9);
    EXPECT_EQ(t.focused_screen, "S8");
    EXPECT_EQ(t.current, 9);
    EXPECT_EQ(t.log[0], "replug: Projector shows no workspace: workspace 9 went back to Display and no other "
                        "workspace is free; the focus goes with it");
    EXPECT_TRUE(sound(t));
}

// A display that no moved workspace names comes back showing what it showed
// when that is free (a round trip changes nothing); when another display
// shows it now, it is just an added display.
TEST(ModelReplug, KeyWithoutMovedWorkspaces) {
    const Screen x = testmodel::screen("X", {5280, 0, 1000, 800}, "Projector");
    // The record of a display that went while it showed a workspace at home
    // elsewhere; the display random test reaches such records on longer paths.
    {
        Model m = desk();
        m.was_showing.insert_or_assign("X", 7);
        m.set_screens({laptop(), dell(), lg(), x});
        EXPECT_FALSE(m.was_showing.contains("X"));
        EXPECT_EQ(m.shown.at("X"), 7);
        EXPECT_EQ(m.log.front(), "screen Projector back: shows workspace 7 again");
    }
    {
        Model m = desk();
        m.was_showing.insert_or_assign("X", 2);
        m.set_screens({laptop(), dell(), lg(), x});
        EXPECT_FALSE(m.was_showing.contains("X"));
        EXPECT_EQ(m.shown.at("X"), 4);
        EXPECT_EQ(m.log.front(), "screen Projector added: shows workspace 4");
    }
}

// ---- small display operations ---------------------------------------------------

TEST(ModelDisplays, LowestFree) {
    Model m = Model::with_screens({laptop(), dell()});  // 1 and 2 shown
    put(m, 3, {}, {31});
    EXPECT_EQ(m.lowest_free({}), 4);
    EXPECT_EQ(m.lowest_free({4}), 5);
    for (Ws n = 4; n <= 9; ++n) put(m, n, {}, {static_cast<WinId>(n * 10)});
    EXPECT_EQ(m.lowest_free({}), 3);  // none is empty: the first free one
    EXPECT_EQ(m.lowest_free({3, 4, 5, 6, 7, 8, 9}), std::nullopt);
}

TEST(ModelDisplays, PerScreenCountsTreeWindows) {
    Model m = desk();
    put(m, 1, {11, 12}, {13});
    // The Dell shows 1 (alt-shift-1 on the laptop swaps it there); every
    // workspace is bound to the others and the laptop takes 1 back, so the
    // Dell shows none.
    m.move_to(1);
    ASSERT_EQ(m.shown.at("D"), 1);
    m.screen_workspaces = {{"retina", {1}}, {"lg", {2, 3, 4, 5, 6, 7, 8, 9}}};  // as start-up reads config.json
    m.bind_screens();
    ASSERT_FALSE(m.shown.contains("D"));
    auto rows = m.per_screen();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (model::ScreenRow{m.screens[0], 1, 2}));
    EXPECT_EQ(rows[1], (model::ScreenRow{m.screens[2], 3, 0}));
}

TEST(ModelDisplays, AdoptTarget) {
    Model m = desk();
    put(m, 1, {11});
    put(m, 4, {41});
    const Rect on_b{100, 100, 400, 300};
    struct Case {
        std::string what;
        Rect frame;
        std::optional<Rect> before;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"stays", on_b, std::nullopt, std::nullopt},
        {"moved 4.0 pt", {1500, 100, 400, 300}, Rect{1496, 100, 400, 300}, std::nullopt},
        {"moved 4.5 pt", {1500, 100, 400, 300}, Rect{1495.5, 100, 400, 300}, "D"},
        {"mostly on D", {1300, 100, 400, 300}, std::nullopt, "D"},
        {"straddles equally, centre on D", {1240, 100, 400, 300}, std::nullopt, "D"},
        {"off every display, centre on G", {3400, -2000, 100, 4100}, std::nullopt, "G"},
        {"nowhere", {-900, -900, 100, 100}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(m.adopt_target(11, c.frame, c.before), c.want) << c.what;
    EXPECT_EQ(m.adopt_target(41, {1500, 100, 400, 300}, std::nullopt), std::nullopt);  // 4 is hidden
    EXPECT_EQ(m.adopt_target(99, {1500, 100, 400, 300}, std::nullopt), std::nullopt);
    m.frozen = "sleep";  // as the engine freezes the model
    EXPECT_EQ(m.adopt_target(11, {1500, 100, 400, 300}, std::nullopt), std::nullopt);
}

// ---- windows arriving on a display ------------------------------------------------

TEST(ModelMovedOnto, AlreadyThereOrNowhereGivesNothing) {
    Model m = desk();
    put(m, 1, {11});
    put(m, 4, {41});
    const Model before = m;
    EXPECT_TRUE(m.moved_onto(11, "B", "dragged there").empty());
    EXPECT_TRUE(m.moved_onto(41, "D", "dragged there").empty());  // its workspace is on no display
    EXPECT_TRUE(m.moved_onto(11, "X", "dragged there").empty());
    EXPECT_TRUE(m.moved_onto(99, "D", "dragged there").empty());
    m.frozen = "lock";  // as the engine freezes and thaws the model
    EXPECT_TRUE(m.moved_onto(11, "D", "dragged there").empty());
    m.frozen.reset();
    EXPECT_EQ(m, before);
}

TEST(ModelMovedOnto, FloatingFocusedWindowJoinsTheOtherDisplay) {
    Model m = desk();
    put(m, 1, {}, {12});
    m.set_focus(12);
    m.log.clear();
    EXPECT_EQ(m.moved_onto(12, "D", "dragged there"), (std::vector<Op>{Op::Clamp(12)}));
    EXPECT_EQ(m.windows.at(12).ws, 2);
    EXPECT_EQ(m.focused_screen, "D");
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.focused, 12u);
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "focused screen: DELL U2720Q (workspace 2)",
                         "window 12 (floating) is now on DELL U2720Q (dragged there): joins workspace 2 where it is"}));
    EXPECT_TRUE(sound(m));
}

TEST(ModelMovedOnto, TiledWindowIsAdoptedAndBothWorkspacesLaidOut) {
    Model m = desk();
    put(m, 1, {11, 12});
    put(m, 2, {21});
    m.set_focus(12);
    m.log.clear();
    auto ops = m.moved_onto(12, "D", "moved by the app or macOS");
    EXPECT_EQ(m.windows.at(12).ws, 2);
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{11}));
    EXPECT_EQ(m.trees.at(2).wins(), (std::vector<WinId>{21, 12}));
    EXPECT_FALSE(m.last_focus.contains(1));
    EXPECT_EQ(m.focused_screen, "D");
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), Op::Tile(11, B_AREA));
    EXPECT_EQ(ops.back(), Op::Focus(12));
    EXPECT_EQ(kinds_of(ops, Op::Kind::Tile).size(), 3u);
    EXPECT_TRUE(m.log[0].starts_with("window 12 is now on DELL U2720Q (moved by the app or macOS): adopted onto "
                                     "workspace 2: insert window 12 on workspace 2"))
        << m.log[0];
    EXPECT_TRUE(sound(m));
}

TEST(ModelMovedOnto, FullScreenEndsAndARefusedWindowIsForcedIn) {
    Model m = desk();
    put(m, 1, {11, 12});
    m.set_focus(12);
    m.toggle_zoom(Rect{10, 10, 300, 300}, false);
    ASSERT_EQ(m.zoomed.at(1), 12u);
    put(m, 2, {21, 22}, {}, 900, 900);
    // No tile of the Dell takes a third window this large (learned, its
    // re-solve not yet due).
    m.set_min({12}, 900, 900);
    m.log.clear();
    m.moved_onto(12, "D", "found there by the rescan");
    EXPECT_FALSE(m.zoomed.contains(1));
    EXPECT_EQ(m.windows.at(12).ws, 2);
    ASSERT_FALSE(m.log.empty());
    const std::string& line = m.log.front();
    EXPECT_TRUE(line.starts_with("window 12 is now on DELL U2720Q (found there by the rescan): adopted onto workspace "
                                 "2: insert window 12 on workspace 2"))
        << line;
    EXPECT_NE(line.find("; insert window 12 on workspace 2: dwindle split tile"), std::string::npos) << line;
    EXPECT_NE(line.find("(it moved here; least recently used windows flow)"), std::string::npos) << line;
    EXPECT_TRUE(sound(m));
}

}  // namespace
