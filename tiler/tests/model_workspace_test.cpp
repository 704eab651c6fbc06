// Showing workspaces on displays (alt-N) and moving the focused window to
// another workspace (alt-shift-N), with the display swap.

#include <gtest/gtest.h>

#include "life_util.hpp"

namespace {

using namespace testlife;
using testmodel::Win;

// Matches a whole line anywhere in the log, for a test that doesn't pin where the line stands; the
// other tests check `log.back()`, an index or the full list.
bool has_line(const Model& m, const std::string& line) {
    return std::find(m.log.begin(), m.log.end(), line) != m.log.end();
}

// Workspace 2 is already on the right display, so the switch yields one focus op, with nothing
// parked or tiled, and the left display keeps workspace 1.
TEST(ModelSwitch, ToAWorkspaceVisibleElsewhereOnlyMovesTheFocus) {
    Model m = two_screens();
    put(m, 1, {1});
    put(m, 2, {3, 4});
    m.set_focus(4);  // workspace 2 remembers it
    m.set_focus(1);
    read_out(m);
    // Kept to show that the switch counts as a new focus: the stamp has to rise even though no
    // window moved.
    const auto stamp = m.focus_stamp;
    EXPECT_EQ(m.switch_to(2), (std::vector<Op>{Op::Focus(4)}));
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.focused_screen, "R");
    EXPECT_EQ(m.follow_screen, "R");
    EXPECT_EQ(m.focused, 4u);
    EXPECT_GT(m.focus_stamp, stamp);
    EXPECT_EQ(m.log, (std::vector<std::string>{"focused screen: Right (workspace 2)",
                                               "workspace 2 is visible on Right: focus moved there"}));
    EXPECT_EQ(m.shown.at("L"), 1);
    EXPECT_TRUE(sound(m));

    // A last focus that moved away is not taken: the first tile is.
    Model n = two_screens();
    put(n, 2, {3, 4});
    // Every move forgets a window's last focus, so no operation leaves one
    // naming a window elsewhere; the key checks it all the same.
    n.last_focus.insert_or_assign(2, 9);
    // Window 9 isn't on workspace 2, so the remembered focus is passed over and 3, the first of
    // its two tiles, is taken.
    EXPECT_EQ(n.switch_to(2), (std::vector<Op>{Op::Focus(3)}));
}

// Pins the full order of a switch on one display: the arriving float comes back, the arriving tile
// is placed and focused, and only then are the leaving windows parked.
TEST(ModelSwitch, ToAHiddenWorkspaceParksTheLeavingOnesLast) {
    Model m = testmodel::one_screen();
    put(m, 1, {1, 2}, {5});
    put(m, 3, {3}, {4});
    m.set_focus(2);
    auto ops = m.switch_to(3);
    // The lone tile gets the whole tiling area, 1000 x 800 less a gap of 8 on each side: 984 x 784
    // at (8, 8).
    EXPECT_EQ(ops, (std::vector<Op>{Op::Unpark(4), Op::Tile(3, {8, 8, 984, 784}), Op::Focus(3), Op::Park(1),
                                    Op::Park(2), Op::Park(5)}));
    // The three parked are tiles 1 and 2 and the floating 5; the float back is 4 and the tile is
    // 3.
    EXPECT_EQ(m.log.back(), "workspace 1 -> 3: 3 parked, 1 float(s) back, 1 tile(s)");
    EXPECT_EQ(m.current, 3);
    EXPECT_EQ(m.focused, 3u);
    EXPECT_EQ(m.home.at(3), "A");
    EXPECT_EQ(m.last_focus.at(1), 2u);
    EXPECT_TRUE(sound(m));

    // Back again: the last focus of workspace 1 is focused.
    ops = m.switch_to(1);
    // Only the focus ops are compared here, so the rest of the list is left open. Window 2 wins
    // over the first tile because `last_focus` kept it while workspace 1 was hidden.
    EXPECT_EQ(kinds_of(ops, Op::Kind::Focus), (std::vector<Op>{Op::Focus(2)}));
    EXPECT_EQ(m.log.back(), "workspace 3 -> 1: 2 parked, 1 float(s) back, 2 tile(s)");
}

TEST(ModelSwitch, TwoDisplaysNameTheDisplayInTheLine) {
    Model m = two_screens();
    put(m, 1, {1});
    // No display shows workspace 5, so it replaces workspace 1 on the focused display. With one
    // display the same line has no "on Left" part.
    m.switch_to(5);
    EXPECT_EQ(m.log.back(), "workspace 1 -> 5 on Left: 1 parked, 0 float(s) back, 0 tile(s)");
    EXPECT_EQ(m.focused, std::nullopt) << "an empty workspace has nothing to focus";
    EXPECT_TRUE(sound(m));
}

TEST(ModelSwitch, RefusedForTheCurrentOrAnUnknownNumber) {
    Model m = two_screens();
    put(m, 1, {1});
    const Model before = m;
    // 1 is the current workspace, while 0 and 10 are no workspace numbers. Comparing the whole
    // model shows that a refusal leaves no log line or toast either.
    for (Ws ws : {Ws{1}, Ws{0}, Ws{10}}) {
        EXPECT_TRUE(m.switch_to(ws).empty());
        EXPECT_EQ(m, before);
    }
}

TEST(ModelSwitch, ScreenWorkspacesSendTheWorkspaceToAnAllowedDisplay) {
    // The left display owns 1 and 2: workspace 3 goes to the right one.
    Model m = two_screens();
    // The names in `screen_workspaces` match a display's name whatever the case: "LEFT" here and
    // "right" below. Setting the field alone is not enough here; `bind_screens` then applies it to
    // the displays.
    m.screen_workspaces = {{"LEFT", {1, 2}}};  // as start-up reads config.json
    m.bind_screens();
    // Workspace 4 isn't in the left display's list, so it lands on the right one. That fixes which
    // workspace the next switch replaces: the line expected below reads "4 -> 3 on Right".
    m.switch_to(4);
    ASSERT_EQ(m.shown.at("R"), 4);
    m.switch_to(3);
    EXPECT_EQ(m.shown.at("R"), 3);
    EXPECT_EQ(m.shown.at("L"), 1);
    EXPECT_EQ(m.focused_screen, "R");
    EXPECT_EQ(m.follow_screen, "R");
    EXPECT_EQ(m.current, 3);
    EXPECT_TRUE(has_line(m, "workspace 4 -> 3 on Right: 0 parked, 0 float(s) back, 0 tile(s)"));

    // A workspace owned by a display that is not its home goes to its owner.
    // Start-up's binding would show 4 on its owner at once and make that its
    // home; the key copes with a model that skipped it.
    Model n = two_screens();
    n.screen_workspaces = {{"right", {4}}};
    // Home and owner disagree on purpose: the home says L, the setting says the right display, and
    // the owner must win.
    n.home.insert_or_assign(4, "L");
    n.switch_to(4);
    EXPECT_EQ(n.shown.at("R"), 4);
    EXPECT_EQ(n.current, 4);
    EXPECT_EQ(n.focused_screen, "R");
    EXPECT_TRUE(sound(n));
}

TEST(ModelSwitch, ShowingTakesTheSmallerKey) {
    Model m = two_screens();
    // A workspace on two displays is a broken model; the answer is still one.
    m.shown.insert_or_assign("R", 1);
    // L and R both claim workspace 1 now and the smaller key is returned; a workspace on no
    // display, such as 7, gives an empty result.
    EXPECT_EQ(m.showing(1), "L");
    EXPECT_EQ(m.showing(7), std::nullopt);
}

TEST(ModelShowOn, RefusesWhatIsAlreadyShownOrUnknown) {
    Model m = two_screens();
    const Model before = m;
    // Three separate refusals: a display key that doesn't exist, a workspace that display already
    // shows, and one that another display shows. None may change the model.
    EXPECT_TRUE(m.show_on("X", 3, true).empty());
    EXPECT_TRUE(m.show_on("L", 1, true).empty());
    EXPECT_TRUE(m.show_on("L", 2, true).empty()) << "workspace 2 is on the other display";
    EXPECT_EQ(m, before);
}

TEST(ModelShowOn, AnUnfocusedDisplayKeepsTheFocusAndNoHomeWithoutRecord) {
    // Window 6 is sent to workspace 6, which no display has shown.
    Model m = testmodel::built(two_screens(), {gen::open(6), gen::send(6), gen::open(1)});
    ASSERT_FALSE(m.home.contains(6));
    m.set_focus(1);
    auto ops = m.show_on("R", 6, false);
    // The right display begins at x = 1000, so its tiling area begins at 1008. There is no focus
    // op, as the focus stays with window 1 on the left, and the last argument, false, leaves the
    // home unrecorded.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(6, {1008, 8, 984, 784})}));
    EXPECT_EQ(m.current, 1);
    EXPECT_EQ(m.focused, 1u);
    EXPECT_FALSE(m.home.contains(6));
}

TEST(ModelShowOn, ADisplacedWorkspaceRemembersWhatToReturnTo) {
    // A third display showed workspace 7 and went.
    Model m = Model::with_screens({testmodel::screen("L", {0, 0, 1000, 800}, "Left"),
                                   testmodel::screen("R", {1000, 0, 1000, 800}, "Right"),
                                   testmodel::screen("G", {2000, 0, 1000, 800}, "Gone")});
    // G must be the focused display for the switch to show 7 there. The focus then goes back to L,
    // so that the display taken away next isn't the focused one.
    m.focus_screen("G");
    m.switch_to(7);
    m.focus_screen("L");
    m.set_screens({m.screens[0], m.screens[1]});
    ASSERT_EQ(m.displaced_ws.at(7), "G");
    m.show_on("R", 7, true);
    // R showed workspace 2 when the displaced 7 arrived, so 2 is what it goes back to. Showing 5,
    // which was not displaced, drops that record.
    EXPECT_EQ(m.return_to.at("R"), 2);
    m.show_on("R", 5, true);  // 3 went with the display too
    EXPECT_FALSE(m.return_to.contains("R"));
}

TEST(ModelMove, ToAHiddenWorkspaceParksAndFocusStays) {
    Model m = testmodel::one_screen();
    put(m, 1, {1, 2});
    m.set_focus(2);
    m.log.clear();
    auto ops = m.move_to(3);
    // Window 2 is parked first, then 1 grows to the full area and takes the focus. Window 2 gets
    // no tile op although it joins the tree of workspace 3, because that workspace is hidden.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Park(2), Op::Tile(1, {8, 8, 984, 784}), Op::Focus(1)}));
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "move window 2 (tiled) from workspace 1 to workspace 3",
                         "insert window 2 on workspace 3: empty workspace, whole area (layout dwindle)",
                     }));
    EXPECT_EQ(m.windows.at(2).ws, 3);
    EXPECT_EQ(m.focused, 1u);
    EXPECT_EQ(m.current, 1);
    EXPECT_TRUE(sound(m));
}

// A move to a hidden workspace isn't refused for lack of room: the window is put into the tree
// anyway and stays there for as long as the workspace is hidden.
TEST(ModelMove, IntoAFullHiddenWorkspaceIsForced) {
    Model m = testmodel::one_screen();
    put(m, 1, {1, 2});
    put(m, 3, {8}, {}, 900, 700);
    m.set_focus(2);
    m.log.clear();
    m.move_to(3);
    // Window 2 has no minimum of its own and counts as 200 each way. Beside tile 8 that needs 900
    // + 200 = 1100 of 984, and under it 700 + 200 = 900 of 784, so both splits are skipped before
    // one is forced.
    EXPECT_EQ(m.log.at(1),
              "insert window 2 on workspace 3: skipped tile 8 (side-by-side: min 900 + 200 wide > tile 984); "
              "skipped tile 8 (stacked: min 700 + 200 high > tile 784); no tile fits; insert window 2 on workspace "
              "3: dwindle split tile 8 side-by-side anyway (no tile fits; it flows on when shown; least recently "
              "used windows flow)");
    EXPECT_EQ(m.trees.at(3).wins(), (std::vector<WinId>{8, 2}));
    EXPECT_TRUE(sound(m));
}

TEST(ModelMove, ToAVisibleWorkspaceTheFocusFollows) {
    Model m = two_screens();
    put(m, 1, {1, 2});
    put(m, 2, {3});
    m.set_focus(2);
    m.log.clear();
    auto ops = m.move_to(2);
    // The area of 984 is halved around a gap of 8: (984 - 8) / 2 = 488, and the second tile starts
    // at 1008 + 488 + 8 = 1504. The receiving workspace is laid out before the one left behind,
    // and the focus comes last.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(3, {1008, 8, 488, 784}), Op::Tile(2, {1504, 8, 488, 784}),
                                    Op::Tile(1, {8, 8, 984, 784}), Op::Focus(2)}));
    EXPECT_EQ(m.log.at(0), "move window 2 (tiled) from workspace 1 to workspace 2 (visible on Right)");
    EXPECT_EQ(m.log.at(1),
              "insert window 2 on workspace 2: dwindle split tile 3 side-by-side ratio 0.50 (layout dwindle)");
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.focused, 2u);
    EXPECT_EQ(m.focused_screen, "R");
    EXPECT_EQ(m.follow_screen, "R");
    // Window 2 was the last focus of workspace 1; the record goes with the move, or it would name
    // a window that is now elsewhere.
    EXPECT_FALSE(m.last_focus.contains(1));
    EXPECT_TRUE(sound(m));
}

TEST(ModelMove, AFloatingWindowIsParkedThenUnparked) {
    Model m = two_screens();
    put(m, 1, {1}, {5});
    m.set_focus(5);
    m.log.clear();
    auto ops = m.move_to(2);
    // An assertion rather than an expectation, since the next lines index the list and a shorter
    // one would be read past its end.
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], Op::Park(5));
    EXPECT_EQ(ops[1], Op::Unpark(5));
    EXPECT_EQ(ops.back(), Op::Focus(5));
    EXPECT_EQ(m.log.size(), 2u) << "the move line and the focused screen, no placement";
    EXPECT_EQ(m.log.at(0), "move window 5 (floating) from workspace 1 to workspace 2 (visible on Right)");
    EXPECT_TRUE(m.windows.at(5).floating);
    EXPECT_EQ(m.windows.at(5).ws, 2);
    EXPECT_TRUE(sound(m));
}

TEST(ModelMove, NothingWithoutAFocusedWindowHere) {
    Model m = two_screens();
    put(m, 1, {1});
    put(m, 2, {3});
    const Model before = m;
    EXPECT_TRUE(m.move_to(4).empty());
    // A focus on another display's workspace, which every focus change
    // avoids: the key still acts on the current workspace only.
    m.focused = 3;
    EXPECT_TRUE(m.move_to(4).empty());
    // Undoes the test's own change, so that the comparison shows only what `move_to` did.
    m.focused.reset();
    EXPECT_EQ(m, before);
    EXPECT_TRUE(m.move_to(0).empty());
    EXPECT_EQ(m, before);
}

// Moving to the workspace that is already current swaps it with the next display's workspace. C is
// the last of three, so the next one is A: 3 goes to A, 1 goes to C, and B takes no part.
TEST(ModelMove, CurrentWorkspaceSwapsTheDisplaysWithWrapAround) {
    Model m = Model::with_screens({testmodel::screen("A", {0, 0, 1000, 800}, "One"),
                                   testmodel::screen("B", {1000, 0, 1000, 800}, "Two"),
                                   testmodel::screen("C", {2000, 0, 1000, 800}, "Three")});
    put(m, 3, {7}, {9});
    put(m, 1, {6});
    m.focus_screen("C");
    m.set_focus(7);
    m.log.clear();
    auto ops = m.move_to(3);
    // The float 9 is parked and unparked to change displays, while the tiles only get new frames:
    // 7 at x = 8 on A and 6 at x = 2008 on C. Window 7 keeps the focus throughout.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Park(9), Op::Unpark(9), Op::Tile(7, {8, 8, 984, 784}),
                                    Op::Tile(6, {2008, 8, 984, 784}), Op::Focus(7)}));
    EXPECT_EQ(m.shown.at("A"), 3);
    EXPECT_EQ(m.shown.at("C"), 1);
    EXPECT_EQ(m.home.at(3), "A");
    EXPECT_EQ(m.home.at(1), "C");
    EXPECT_EQ(m.focused_screen, "A");
    EXPECT_EQ(m.follow_screen, "A");
    EXPECT_EQ(m.current, 3);
    EXPECT_EQ(m.log, (std::vector<std::string>{"alt-shift-3: screens swapped: workspace 3 -> One, workspace 1 -> Three"}));
    EXPECT_EQ(m.toasts, (std::vector<std::string>{"workspace 3 ⇄ 1"}));
    EXPECT_TRUE(sound(m));
}

TEST(ModelMove, NoSwapOnOneDisplayOrUnderScreenWorkspaces) {
    Model one = testmodel::one_screen();
    const Model before = one;
    // With a single display there is nothing to swap with, and the refusal is silent; under
    // `screen_workspaces` below it leaves a log line and a toast.
    EXPECT_TRUE(one.move_to(1).empty());
    EXPECT_EQ(one, before);

    Model m = two_screens();
    m.screen_workspaces = {{"left", {1}}};  // as start-up reads config.json
    m.bind_screens();
    read_out(m);
    EXPECT_TRUE(m.move_to(1).empty());
    EXPECT_EQ(m.log, (std::vector<std::string>{"alt-shift-1: workspace 1 is already here; screens not swapped "
                                               "(screen_workspaces binds workspaces to displays)"}));
    EXPECT_EQ(m.toasts, (std::vector<std::string>{"already on workspace 1"}));
    EXPECT_EQ(m.shown.at("L"), 1);
}

TEST(ModelMove, ANewerOsFocusOnAnotherDisplayIsActedOn) {
    // The OS focused window 3 while its display was away; the display came
    // back showing it, and the model's focus stayed on 1.
    Model m = two_screens();
    put(m, 1, {1});
    put(m, 2, {3});
    m.set_focus(1);
    // A copy is needed, because `set_screens` replaces the model's list and the right display has
    // to come back unchanged.
    const std::vector<Screen> both = m.screens;
    m.set_screens({both[0]});
    // Workspace 2 is hidden at this point, so the report is remembered but doesn't move the
    // model's focus. It is newer than `set_focus(1)`, which is why the move below acts on window
    // 3.
    m.os_focused(3);
    m.set_screens(both);
    ASSERT_EQ(m.focused, 1u);
    ASSERT_EQ(m.shown.at("R"), 2);
    m.log.clear();
    m.move_to(5);
    EXPECT_EQ(m.log.at(0), "alt-shift-5: the OS has window 3 focused on Right: acting there");
    EXPECT_EQ(m.log.at(1), "focused screen: Right (workspace 2)");
    EXPECT_EQ(m.windows.at(3).ws, 5);
    EXPECT_EQ(m.windows.at(1).ws, 1);
    EXPECT_EQ(m.current, 2);

    // An older report is not adopted.
    Model n = two_screens();
    put(n, 1, {1});
    put(n, 2, {3});
    n.os_focused(3);
    // This focus comes after the report of window 3, so the model's own focus is the newer one and
    // window 1 is moved.
    n.set_focus(1);
    n.move_to(5);
    EXPECT_EQ(n.windows.at(1).ws, 5);
    EXPECT_EQ(n.windows.at(3).ws, 2);
}

// `carry` tries three ways in turn: the asked edge, an ordinary insert, then a forced split. The
// left edge allows only a side-by-side split, so the first attempt names one reason and the second
// names two.
TEST(ModelCarry, AllInsertsRefusedStillMovesTheWindow) {
    // Window 8 was sent to workspace 2 before 1 and 2 opened.
    Model m = testmodel::built(testmodel::one_screen(),
                               {gen::open(8).min(900, 700), gen::send(2), gen::open(1), gen::open(2)});
    ASSERT_EQ(m.windows.at(8).ws, 2);
    // The focus matters to the result: the forced split gives "it is the focused window" as its
    // reason.
    m.set_focus(2);
    m.carry(2, 2, model::Edge::Left);
    EXPECT_EQ(m.log.at(0),
              "insert window 2 on workspace 2: at the left edge: skipped tile 8 (side-by-side: min 900 + 200 wide > "
              "tile 984); insert window 2 on workspace 2: skipped tile 8 (side-by-side: min 900 + 200 wide > tile "
              "984); skipped tile 8 (stacked: min 700 + 200 high > tile 784); no tile fits; insert window 2 on "
              "workspace 2: dwindle split tile 8 side-by-side anyway (it is the focused window; least recently used "
              "windows flow)");
    EXPECT_EQ(m.shown.at("A"), 2);
    EXPECT_EQ(m.current, 2);
    // The display and workspace are noted here as a pair instead of being written to `home` at
    // once.
    EXPECT_EQ(m.ws_shown, (std::pair<std::string, Ws>{"A", 2}));
    EXPECT_FALSE(m.home.contains(2)) << "the home waits for the end of the step run";
    EXPECT_TRUE(sound(m));
}

}  // namespace

namespace {

using namespace testlife;

TEST(ModelMove, AWindowTheVisibleWorkspaceSendsOnIsNotFocused) {
    Model m = two_screens();
    put(m, 1, {2});
    put(m, 2, {8}, {}, 900, 700);
    // Too tall for the overflow row as well, learned while its re-solve is
    // due: the settle sends it up.
    m.set_min({2}, 300, 790);
    m.set_focus(2);
    auto ops = m.move_to(2);
    ASSERT_NE(m.windows.at(2).ws, 2) << "forced in, then sent on by the settle";
    // One focus op in all, for the window that stayed: focusing 2 first would point at a window
    // that has already left the visible workspace.
    EXPECT_TRUE(kinds_of(ops, Op::Kind::Focus) == (std::vector<Op>{Op::Focus(8)}));
    EXPECT_EQ(m.focused, 8u);
    EXPECT_EQ(m.current, 2);
    EXPECT_TRUE(sound(m));
}

}  // namespace
