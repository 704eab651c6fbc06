// Focus tracking (the model's focus against the operating system's reports)
// and directional focus across tiles, the overflow row and display edges.

#include <gtest/gtest.h>

#include "life_util.hpp"

namespace {

using namespace testlife;
using layout::Dir;
using model::FocusCause;


// Every stamp is drawn from the one counter m.seq, so the test counts how many numbers each call
// uses up. It also covers focusing a window on another display and one on a workspace that no
// display shows.
TEST(ModelSetFocus, StampsAndUseOrder) {
    Model m = two_screens();
    put(m, 1, {1, 2});
    put(m, 2, {3});
    const Model before = m;
    // Comparing whole models shows that asking for no window changes nothing at all, not even the
    // counter.
    m.set_focus(std::nullopt);
    EXPECT_EQ(m, before);

    m.set_focus(1);
    const auto seq = m.seq;
    const auto win_seq = m.windows.at(1).seq;
    // Focusing the window that already has the focus takes one number, for focus_stamp, and leaves
    // the window's own seq, its place in the use order, as it was.
    m.set_focus(1);
    EXPECT_EQ(m.seq, seq + 1) << "the stamp only";
    EXPECT_EQ(m.focus_stamp, m.seq);
    EXPECT_EQ(m.windows.at(1).seq, win_seq);
    // A change of window takes two numbers: with one for the repeat above, seq + 1 + 2 gives seq +
    // 3. The last of them ends up in window 2's own seq.
    m.set_focus(2);
    EXPECT_EQ(m.seq, seq + 3);
    EXPECT_EQ(m.windows.at(2).seq, m.seq);
    EXPECT_EQ(m.last_focus.at(1), 2u);

    // On a workspace shown elsewhere the display follows; on a hidden one
    // nothing is recorded.
    m.set_focus(3);
    EXPECT_EQ(m.focused_screen, "R");
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.focused, 3u);
    // Workspace 7 is on neither display, so focusing window 9 there must leave window 3 focused
    // and add no last_focus entry.
    put(m, 7, {9});
    m.set_focus(9);
    EXPECT_EQ(m.focused, 3u);
    EXPECT_FALSE(m.last_focus.contains(7));
}

// A window that opens focused into the overflow row reports its own focus:
// it is fresh.
void open_fresh(Model& m, WinId w) {
    // The braces hold the window's minimum width and height, and the true makes it open focused.
    m.add_c_at(w, static_cast<std::int32_t>(w), "", {300, 100}, true, std::nullopt);
    // A fatal assertion in a helper leaves only the helper: on failure read_out is skipped, but
    // the calling test runs on.
    ASSERT_TRUE(m.fresh.contains(w));
    read_out(m);
}

// While m.frozen is set, os_focused only stores the report in frozen_focus. apply_frozen_focus
// hands it on later, and just once.
TEST(ModelOsFocus, ReportsAppliedUnlessFrozenThenOnceTheFreezeIsOver) {
    Model m = testmodel::one_screen();
    row_under(m, 1, {});
    open_fresh(m, 2);
    // Frozen before the copy is taken, so that the two models can differ only by what the report
    // itself changes.
    m.frozen = "sleep";  // as the engine freezes the model
    Model before = m;
    EXPECT_TRUE(m.os_focused(1).empty());
    // Two optionals are nested because "no window" is a report too: the outer one tells whether a
    // report was kept, the inner one which window it named, if any.
    EXPECT_EQ(m.frozen_focus, std::optional<std::optional<WinId>>(1));
    // The one expected difference is written into the copy, so the comparison below fails if the
    // report touched any other field.
    before.frozen_focus = 1;
    EXPECT_EQ(m, before) << "only kept";

    // A window closed meanwhile counts as no window reported.
    Model gone = m;
    // The kept report still names window 1, which is removed before the report is applied. It must
    // then set os_focus to no window, not to an id that no longer exists, and still be used up.
    gone.frozen.reset();
    gone.remove(1);
    gone.apply_frozen_focus();
    EXPECT_EQ(gone.os_focus, std::nullopt);
    EXPECT_EQ(gone.frozen_focus, std::nullopt);

    m.frozen.reset();
    m.apply_frozen_focus();
    EXPECT_EQ(m.os_focus, 1u);
    EXPECT_EQ(m.focused, 1u);
    EXPECT_TRUE(m.apply_frozen_focus().empty()) << "taken once";
    open_fresh(m, 6);
    EXPECT_TRUE(m.os_focused(6).empty()) << "a window just added reports its own focus";
    EXPECT_TRUE(m.fresh.empty());
    EXPECT_EQ(m.os_focus, 6u);
    EXPECT_EQ(m.focused, 6u);
    EXPECT_EQ(m.os_stamp, m.seq);
    // Both stamps come from the same counter, so comparing them tells which is newer: the system's
    // report or the model's own focus decision. Here the report came last.
    EXPECT_GT(m.os_stamp, m.focus_stamp);

    open_fresh(m, 7);
    // Even a report of no window ends the fresh state and clears os_focus; only the tracked focus
    // is kept.
    EXPECT_TRUE(m.os_focused(std::nullopt).empty());
    EXPECT_TRUE(m.fresh.empty());
    EXPECT_EQ(m.os_focus, std::nullopt);
    EXPECT_EQ(m.focused, 7u) << "no window reported: the tracked focus stays";
}

TEST(ModelOsFocus, TheRowOpensForAWindowInIt) {
    Model m = testmodel::one_screen();
    row_under(m, 1, {5});
    auto ops = m.os_focused(5);
    EXPECT_TRUE(m.rows_shown.contains(1));
    ASSERT_FALSE(ops.empty());
    // The focus request has to be the last operation, after those that bring the row into view.
    EXPECT_EQ(ops.back(), Op::Focus(5));
    EXPECT_EQ(m.log.back(), "overflow row of workspace 1 shown: window 5 was focused there");
}

struct Hidden : ::testing::Test {
    // Workspace 1 shown with windows 1 and 2, window 3 on hidden workspace 2.
    Model m = testmodel::one_screen();
    // The tracked focus starts on window 2, and the log is emptied last so that a test can compare
    // all of it with the lines its own report causes.
    void SetUp() override {
        put(m, 1, {1, 2});
        put(m, 2, {3});
        m.set_focus(2);
        m.log.clear();
    }
};

TEST_F(Hidden, FloatingOrUnknownWindowsAreIgnored) {
    // The fixture's model has window 3 tiled; this test needs it floating, so it builds a new one.
    m = testmodel::one_screen();
    put(m, 1, {1, 2});
    put(m, 2, {}, {3});  // floating
    m.set_focus(2);
    read_out(m);
    // The copy follows read_out, so anything that call changes is not blamed on the three reports.
    const Model before = m;
    EXPECT_TRUE(m.focus_reported(3, FocusCause::Unexplained, 0).empty());
    EXPECT_TRUE(m.focus_reported(77, FocusCause::Unexplained, 0).empty());
    EXPECT_TRUE(m.focus_reported(std::nullopt, FocusCause::Unexplained, 0).empty());
    EXPECT_EQ(m, before);
}

TEST_F(Hidden, OwnMovesAreIgnoredUnlessTheWindowIsNew) {
    EXPECT_TRUE(m.focus_reported(3, FocusCause::OwnMove, 0).empty());
    EXPECT_EQ(m.log, (std::vector<std::string>{"follow focus: window 3 (workspace 2) focused while Vorlix was "
                                               "parking / switching; ignored"}));
    EXPECT_EQ(m.current, 1);

    // Too large to join 1 and 2 or the row under them, a new window 3 flows
    // on to workspace 2.
    m = testmodel::one_screen();
    put(m, 1, {1, 2});
    // The order matters: window 4 takes the overflow row first. Window 3 then finds no room beside
    // it, as 600 + 900 = 1500 is more than the 1000 the display is wide.
    m.add_c_at(4, 4, "", {600, 700}, false, std::nullopt);
    ASSERT_EQ(m.overflow_of(1), std::vector<WinId>{4});
    m.add_c_at(3, 3, "", {900, 700}, false, std::nullopt);
    ASSERT_EQ(m.windows.at(3).ws, 2);
    // These are preconditions: being listed in flowed_new is what sets window 3 apart from the
    // same report ignored above.
    ASSERT_TRUE(m.flowed_new.contains(3));
    m.set_focus(2);
    m.log.clear();
    auto ops = m.focus_reported(3, FocusCause::OwnMove, 0);
    EXPECT_EQ(m.log.front(), "follow focus: window 3 -> workspace 2");
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.focused, 3u);
    // Following the window uses up its entry, so the exception is not left behind for later
    // reports.
    EXPECT_FALSE(m.flowed_new.contains(3));
    EXPECT_EQ(kinds_of(ops, Op::Kind::Focus), (std::vector<Op>{Op::Focus(3)}));
    EXPECT_TRUE(sound(m));
}

TEST_F(Hidden, AfterAParkTheTopTileMayBeFocusedAgain) {
    m.set_focus(2);
    m.log.clear();
    // For AfterPark the third argument names the window to focus again; with 0, as below, the
    // report is logged and no operation follows.
    EXPECT_EQ(m.focus_reported(3, FocusCause::AfterPark, 1), (std::vector<Op>{Op::Focus(1)}));
    EXPECT_EQ(m.log, (std::vector<std::string>{"follow focus: window 3 (workspace 2): focus moved by macOS after "
                                               "parking; not followed; re-focused window 1 (top tile of workspace 1)"}));
    EXPECT_EQ(m.focused, 1u);
    m.log.clear();
    EXPECT_TRUE(m.focus_reported(3, FocusCause::AfterPark, 0).empty());
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "follow focus: window 3 (workspace 2): focus moved by macOS after parking; not followed"}));
}

TEST_F(Hidden, AGestureIsFollowedToTheWorkspace) {
    // For a gesture the third argument tells which kind it was: 0 is logged as cmd-tab, 2 as a
    // Dock click.
    auto ops = m.focus_reported(3, FocusCause::Gesture, 0);
    EXPECT_EQ(m.log.front(), "follow focus: window 3 -> workspace 2 (user cmd-tab within 1.0 s)");
    // Window 3 is placed and focused before windows 1 and 2 are parked. Alone on a 1000 by 800
    // display with a gap of 8 on each side, its tile is 1000 - 16 = 984 by 800 - 16 = 784.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(3, {8, 8, 984, 784}), Op::Focus(3), Op::Park(1), Op::Park(2)}));
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.focused, 3u);
    EXPECT_TRUE(sound(m));

    Model dock = testmodel::one_screen();
    put(dock, 2, {3});
    dock.focus_reported(3, FocusCause::Gesture, 2);
    EXPECT_EQ(dock.log.front(), "follow focus: window 3 -> workspace 2 (user Dock click within 1.0 s)");
}

TEST_F(Hidden, BringHerePlacesTheWindowOnTheCurrentWorkspace) {
    m.bring_here = true;  // as start-up reads config.json
    // Workspace 2 remembers its focused window.
    m.switch_to(2);
    // Without this visit workspace 2 might have no last_focus entry, and the check below that the
    // entry is gone would prove nothing. Window 2 is focused last because the new tile splits the
    // focused one.
    m.set_focus(3);
    m.switch_to(1);
    m.set_focus(2);
    m.log.clear();
    auto ops = m.focus_reported(3, FocusCause::Unexplained, 0);
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "insert window 3 on workspace 1: dwindle split tile 2 stacked ratio 0.50 (layout dwindle)",
                         "bring here: window 3 from workspace 2 -> workspace 1",
                     }));
    EXPECT_EQ(m.windows.at(3).ws, 1);
    EXPECT_FALSE(m.last_focus.contains(2));
    // Window 3 was the only one on workspace 2, so moving it must drop the tree as well as the
    // remembered focus.
    EXPECT_FALSE(m.trees.contains(2));
    EXPECT_EQ(m.focused, 3u);
    EXPECT_EQ(m.current, 1);
    EXPECT_EQ(ops.back(), Op::Focus(3));
    EXPECT_TRUE(sound(m));
}

TEST(ModelFocusAtKey, LiveOrTrackedFocus) {
    Model m = two_screens();
    put(m, 1, {1, 2});
    put(m, 2, {3});
    put(m, 5, {9});
    m.set_focus(1);
    struct Case {
        std::optional<WinId> live;
        std::string_view reason;
        WinId focused_after;
        std::optional<WinId> asked = std::nullopt;  // the program's focus request not reported yet
    };
    // The last two rows differ only in the request still on its way. If it asks for window 1, the
    // tracked focus, then live window 3 is merely out of date and is passed over; if it asks for
    // window 2, it does not back the tracked focus, and the live window wins.
    const Case cases[] = {
        {std::nullopt, "tracked focus (AX gave no focused window)", 1},
        {1, "live focus (same as tracked)", 1},
        {44, "tracked focus (the focused window is not managed)", 1},
        {9, "tracked focus (the focused window is on a hidden workspace)", 1},
        {3, "tracked focus (its focus request is on its way)", 1, 1},
        {3, "live focus (tracked focus was stale)", 3, 2},
    };
    // The rows share one model, so their order counts: the last one moves the focus to window 3,
    // and a row after it would no longer start from window 1.
    for (const Case& c : cases) {
        EXPECT_EQ(m.focus_at_key(c.live, c.asked), c.reason);
        EXPECT_EQ(m.focused, c.focused_after) << c.reason;
    }
}

TEST(ModelFocusDir, BetweenTilesAndFirstTileWithoutFocus) {
    Model m = testmodel::one_screen();
    put(m, 1, {1, 2});
    EXPECT_EQ(m.focus_dir(Dir::Down), (std::vector<Op>{Op::Focus(1)})) << "no focus: the first tile";
    EXPECT_EQ(m.focus_dir(Dir::Right), (std::vector<Op>{Op::Focus(2)}));
    const auto stamp = m.focus_stamp;
    // The tiles stand side by side, so nothing lies below window 2. The key gives no operation and
    // keeps the focus, yet still renews focus_stamp.
    EXPECT_TRUE(m.focus_dir(Dir::Down).empty());
    EXPECT_GT(m.focus_stamp, stamp) << "every focus key is the newest decision";
    EXPECT_EQ(m.focused, 2u);
}

TEST(ModelFocusDir, AcrossADisplayEdgeAtTheSameRelativeHeight) {
    Model m = Model::with_screens({testmodel::screen("L", {0, 0, 1000, 800}, "Left"),
                                   testmodel::screen("R", {1000, 0, 1000, 1600}, "Right")});
    // Window 2 below window 1, centred at 598 of 800; on the tall display
    // window 3 above window 4, centred at 402 and 1198 of 1600.
    tiled(m, 1, testtree::stack(1, testtree::win(1, 2), testtree::win(2, 3)));
    put(m, 2, {3, 4});
    adopt_tree(m, 2, testtree::stack(4, testtree::win(3, 5), testtree::win(4, 6)));
    m.set_focus(2);
    m.log.clear();
    // Window 2's centre is at 598 / 800 = 0.7475 of its display, which is 1196 of 1600 and so
    // nearest to window 4 at 1198. Going by plain points, 598 would be nearer to window 3 at 402,
    // so the test tells the two rules apart.
    EXPECT_EQ(m.focus_dir(Dir::Right), (std::vector<Op>{Op::Focus(4)}));
    EXPECT_EQ(m.log, (std::vector<std::string>{"focused screen: Right (workspace 2)",
                                               "focus right at edge -> Right (workspace 2) window 4"}));
    EXPECT_EQ(m.follow_screen, "R");
    EXPECT_EQ(m.current, 2);
    EXPECT_EQ(m.focused, 4u);
}

TEST(ModelFocusDir, OntoAnEmptyDisplayClearsTheFocus) {
    Model m = two_screens();
    put(m, 1, {1, 2});
    m.set_focus(2);
    m.log.clear();
    // With no window to focus there is no operation, but the focused display must still change, or
    // the next key would start from the old one.
    EXPECT_TRUE(m.focus_dir(Dir::Right).empty());
    EXPECT_EQ(m.log.back(), "focus right at edge -> Right (workspace 2, empty)");
    EXPECT_EQ(m.focused, std::nullopt);
    EXPECT_EQ(m.focused_screen, "R");
    EXPECT_EQ(m.follow_screen, "R");
    EXPECT_TRUE(m.focus_dir(Dir::Right).empty()) << "nothing right of the last display";
}

TEST(ModelFocusDir, NoWrapPastWorkspaceOne) {
    Model m = testmodel::one_screen();
    EXPECT_TRUE(m.focus_dir(Dir::Left).empty());
    // No workspace lies left of 1, so the key must not jump to the highest one; the user gets a
    // toast as well as the log line.
    EXPECT_EQ(m.log, (std::vector<std::string>{"focus left at edge: already on workspace 1; nothing changed (no wrap)"}));
    EXPECT_EQ(m.toasts, (std::vector<std::string>{"already on workspace 1"}));
}

TEST(ModelFocusDir, OneDisplayStepsToTheWorkspaceBeside) {
    Model m = testmodel::one_screen();
    put(m, 1, {1, 2});
    // Window 1 is made the last focused one on purpose: coming back from the right must still land
    // on window 2, whose side faces workspace 2.
    m.set_focus(1);
    m.switch_to(2);
    m.log.clear();
    auto ops = m.focus_dir(Dir::Left);
    EXPECT_EQ(kinds_of(ops, Op::Kind::Focus), (std::vector<Op>{Op::Focus(2)})) << "one focus, on the facing window";
    EXPECT_EQ(m.log.back(), "focus left at edge -> workspace 1 window 2");
    EXPECT_EQ(m.current, 1);
    EXPECT_EQ(m.focused, 2u);
    // ws_shown already names workspace 1 at this point; its home is checked only after end_run.
    EXPECT_EQ(m.ws_shown, (std::pair<std::string, Ws>{"A", 1}));
    EXPECT_EQ(m.home.at(2), "A") << "the step run records the home when it ends";
    m.end_run();
    EXPECT_EQ(m.home.at(1), "A");

    // Right from workspace 1 into an empty workspace 2.
    m.log.clear();
    m.focus_dir(Dir::Right);
    EXPECT_EQ(m.log.back(), "focus right at edge -> workspace 2 (empty)");
    EXPECT_TRUE(sound(m));
}

TEST(ModelFocusDir, DownOpensTheRowAndUpClosesIt) {
    Model m = testmodel::one_screen();
    row_under(m, 1, {5});
    m.set_focus(1);
    auto ops = m.focus_dir(Dir::Down);
    EXPECT_TRUE(m.rows_shown.contains(1));
    // rfind with position 0 is a test for a prefix: it returns 0 only if the line starts with this
    // text, and the rest of the line is left open.
    EXPECT_EQ(m.log.back().rfind("overflow row of workspace 1 shown (1 window(s))", 0), 0u);
    EXPECT_FALSE(ops.empty());

    // From the tile above, Up closes the shown row and keeps the tile focused.
    m.set_focus(1);
    ops = m.focus_dir(Dir::Up);
    EXPECT_FALSE(m.rows_shown.contains(1));
    EXPECT_EQ(ops.back(), Op::Focus(1));

    // A row member with nothing above: the row closes, nothing is focused.
    // (A settle would drain such a row; the key copes all the same.)
    Model r = testmodel::one_screen();
    // The state is written straight into the model's maps: window 5 is in the shown row of
    // workspace 1, and the workspace has no tiles.
    r.windows.insert_or_assign(5, testmodel::window(1, 300, 300));
    r.rows.insert_or_assign(1, std::vector<WinId>{5});
    r.rows_shown.insert(1);
    r.set_focus(5);
    ops = r.focus_dir(Dir::Up);
    EXPECT_FALSE(r.rows_shown.contains(1));
    EXPECT_TRUE(kinds_of(ops, Op::Kind::Focus).empty());
    EXPECT_EQ(r.log.back(), "overflow row of workspace 1 hidden");
}

}  // namespace
