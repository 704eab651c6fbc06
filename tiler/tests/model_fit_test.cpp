// Making a workspace fit at its windows' minimum sizes: the culprit choosers,
// the three settle modes, the squeeze and its exact restore, last-resort
// windows, and settling a settled workspace again. A workspace that does not
// fit is one whose minimums were learned while their re-solve is not yet
// due; where a rule reads records (grown, refusing, arrived, use order,
// squeeze records, last resorts), the tests set them as the rule reads them.

#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;
using model::SettleMode;
using model::Squeezed;

namespace {

// Windows 1 | (2 / 3) at 450 x 300 each, then 3 is learned to need
// min_w x min_h; without `mark_grown` nothing records that it grew.
Model grown_third(double min_w, double min_h, bool mark_grown) {
    Model m = one_screen();
    fill(m, 1, {1, 2, 3}, 450, 300);
    m.set_min({3}, min_w, min_h);
    if (!mark_grown) m.min_grew.erase(3);
    return m;
}

// Four windows side by side at 240 pt each fill the 984 pt area exactly; one
// of them at 250 pt makes it 10 pt too wide, and any one leaving fits.
Model four_columns() {
    Model m = one_screen();
    tiled(m, 1, side(1, side(2, win(1, 11), win(2, 12)), side(3, win(3, 13), win(4, 14))),
          {{1, {240, 200}}, {2, {240, 200}}, {3, {240, 200}}, {4, {240, 200}}});
    m.set_min({2}, 250, 200);
    m.min_grew.clear();  // each test marks what grew
    return m;
}

const Rect kFitLeft{8, 8, 488, 784};
const Rect kFitRight{504, 8, 488, 784};

}  // namespace

TEST(ModelEnforce, FlowPutsTheGrownWindowIntoTheRow) {
    Model m = grown_third(600, 600, true);
    ASSERT_FALSE(m.fits_ws(1));
    auto ops = m.settle_with(1, std::nullopt, SettleMode::Flow);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, kFitLeft), Op::Tile(2, kFitRight), Op::Place(3, {8, 792, 984, 600})}));
    EXPECT_EQ(m.rows.at(1), std::vector<WinId>{3});
    EXPECT_TRUE(logged(m, "window 3 (window 3) doesn't fit on workspace 1's screen: into its overflow row below (1 "
                          "window(s), peek strip 8 pt); ctrl-alt-down shows it"));
    ASSERT_EQ(m.moved.size(), 1u);
    EXPECT_EQ(m.moved[0], (lost::Moved{"A", "window 3", 3, lost::Why::Overflow, 1}));
    EXPECT_TRUE(m.min_grew.empty());
    EXPECT_TRUE(m.squeezed.empty());  // a culprit that may flow leaves no squeeze record
}

TEST(ModelEnforce, FlowSendsUpWhatTheRowCannotTake) {
    Model m = grown_third(600, 790, true);  // taller than the area: no row either
    auto ops = m.settle_with(1, std::nullopt, SettleMode::Flow);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Park(3), Op::Tile(1, kFitLeft), Op::Tile(2, kFitRight)}));
    EXPECT_EQ(m.windows.at(3).ws, 2);
    EXPECT_EQ(m.windows.at(3).moved_seq, m.seq);
    EXPECT_EQ(m.trees.at(2).wins(), std::vector<WinId>{3});
    EXPECT_TRUE(logged(m, "window 3 flowed to workspace 2: needs 600x790 (does not fit at minimum sizes)"));
    EXPECT_EQ(m.log.back(),
              "window 3 (window 3) doesn't fit on workspace 1: sent to workspace 2, the next one up that tiles it");
    EXPECT_EQ(m.moved, (std::vector<lost::Moved>{{"A", "window 3", 3, lost::Why::Flowed, 2}}));
}

TEST(ModelEnforce, FallbackBlamesTheLargestAreaAndSparesTheFocus) {
    Model m = four_columns();
    m.windows.at(3).min_h = 400;  // the largest area, but focused
    m.windows.at(2).min_h = 300;
    m.set_focus(3);
    EXPECT_EQ(m.known_culprit(1), std::nullopt);
    m.settle_with(1, std::nullopt, SettleMode::Flow);
    ASSERT_FALSE(m.log.empty());
    EXPECT_EQ(m.log.front().rfind("re-placed window 2 so workspace 1 fits: insert window 2 on workspace 1: ", 0), 0u)
        << m.log.front();
    EXPECT_TRUE(m.fits_ws(1));
    EXPECT_EQ(m.trees.at(1).wins().size(), 4u);
}

TEST(ModelEnforce, KnownCulpritStages) {
    struct Case {
        const char* name;
        std::vector<WinId> refusing, grown;
        std::vector<std::pair<WinId, std::uint64_t>> arrived;
        std::uint64_t now;
        std::optional<WinId> want;
    };
    const std::vector<Case> cases = {
        {"nothing known", {}, {}, {}, 0, std::nullopt},
        {"a refuser first", {2}, {1}, {}, 0, 2},
        {"the latest arrival after the grown one", {}, {1}, {{1, 1000}, {3, 2000}, {4, 3000}}, 6000, 4},
        {"an arrival exactly 5000 ms ago counts", {}, {1}, {{1, 1000}, {3, 2000}}, 7000, 3},
        {"5001 ms ago does not", {}, {1}, {{1, 1000}, {3, 2000}}, 7001, 1},
        {"arriving at the threshold does not", {}, {1}, {{1, 2000}, {3, 2000}}, 3000, 1},
        {"equal arrivals: the higher id", {}, {1}, {{3, 2000}, {4, 2000}}, 3000, 4},
        {"a grown window without arrival sets the threshold at 0", {}, {1}, {{2, 10}}, 100, 2},
    };
    for (const Case& c : cases) {
        Model m = four_columns();
        for (WinId w : c.refusing) m.refusing.insert(w);
        for (WinId w : c.grown) m.min_grew.insert(w);
        for (auto [w, t] : c.arrived) m.arrived.insert_or_assign(w, t);
        m.now = c.now;
        EXPECT_EQ(m.known_culprit(1), c.want) << c.name;
    }
}

TEST(ModelEnforce, KnownCulpritGrownByUseAndWhenNoTrialSucceeds) {
    Model m = four_columns();
    m.min_grew = {1, 3};
    m.windows.at(1).seq = 5;
    m.windows.at(3).seq = 9;
    EXPECT_EQ(m.known_culprit(1), 3);  // most recently used
    m.windows.at(1).seq = 9;
    EXPECT_EQ(m.known_culprit(1), 3);  // equal use: the higher id

    // Two windows each wider than the area: no single one leaving makes it fit.
    Model wide = one_screen();
    tiled(wide, 1, stack(3, win(1, 1), win(2, 2)));
    wide.set_min({1, 2}, 1000, 100);
    wide.min_grew = {1, 2};
    wide.windows.at(1).seq = 7;
    EXPECT_EQ(wide.known_culprit(1), 1);

    Model single = one_screen();
    tiled(single, 1, win(1, 1));
    single.set_min({1}, 2000, 100);
    single.min_grew = {1};
    EXPECT_EQ(single.known_culprit(1), std::nullopt);
}

TEST(ModelEnforce, SqueezeOrderGrownFirstThenAreaFocusLast) {
    struct Case {
        const char* name;
        std::vector<WinId> grown;
        std::optional<WinId> focused;
        WinId want;
    };
    // Window 2 has the largest minimum area; the others tie, higher id first.
    const std::vector<Case> cases = {
        {"largest area", {}, std::nullopt, 2},
        {"a grown window before any area", {4}, std::nullopt, 4},
        {"grown windows by use", {1, 3}, std::nullopt, 3},
        {"the focused window goes last", {}, 2, 4},
        {"a focused grown window keeps its place", {1}, 1, 1},
    };
    for (const Case& c : cases) {
        Model m = four_columns();
        for (WinId w : c.grown) m.min_grew.insert(w);
        m.set_focus(3);  // the most recently used but for the focus
        m.set_focus(c.focused);
        m.enforce(1, std::nullopt, SettleMode::NoFlow);
        EXPECT_EQ(m.rows.at(1), std::vector<WinId>{c.want}) << c.name;
    }
}

TEST(ModelEnforce, SqueezeIntoTheRowKeepsARecord) {
    for (SettleMode mode : {SettleMode::KnownMayFlow, SettleMode::NoFlow}) {
        Model m = grown_third(600, 600, false);
        const Tree before = m.trees.at(1);
        auto ops = m.settle_with(1, std::nullopt, mode);
        EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, kFitLeft), Op::Tile(2, kFitRight), Op::Place(3, {8, 792, 984, 600})}));
        EXPECT_TRUE(logged(m, "window 3 into workspace 1's overflow row: the workspace does not fit Main at the "
                              "minimums (no flow; restored exactly when it fits again)"));
        ASSERT_TRUE(m.squeezed.contains(1));
        const Squeezed& rec = m.squeezed.at(1);
        EXPECT_TRUE(rec.row_before.empty());
        EXPECT_EQ(rec.to_row, std::vector<WinId>{3});
        EXPECT_TRUE(rec.floated.empty());
        EXPECT_EQ(rec.tree_before, before);
        EXPECT_EQ(rec.tree_after, m.trees.at(1));
        EXPECT_EQ(rec.row_after, std::vector<WinId>{3});
        EXPECT_FALSE(rec.row_shown);
        EXPECT_EQ(m.windows.at(3).ws, 1);  // never leaves its workspace
    }
}

TEST(ModelEnforce, OneWindowThatDoesNotFit) {
    // Learned to need more than the area's width.
    auto alone = [] {
        Model m = one_screen();
        fill(m, 1, {1});
        m.set_min({1}, 1200, 100);
        return m;
    };
    for (SettleMode mode : {SettleMode::Flow, SettleMode::KnownMayFlow}) {
        Model m = alone();
        m.settle_with(1, WinId{1}, mode);
        EXPECT_EQ(m.log, std::vector<std::string>{"window 1 needs 1200x100: does not fit the visible frame with what "
                                                  "must stay; clamped on screen"});
        EXPECT_TRUE(m.trees.contains(1));
    }
    Model m = alone();
    auto ops = m.settle_with(1, std::nullopt, SettleMode::NoFlow);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(1, {8, 300, 984, 200}), Op::Clamp(1)}));  // raised to 200 pt
    EXPECT_EQ(m.log.back(), "window 1 (window 1) floats centred on workspace 1: it does not fit Main at the minimums "
                            "and the overflow row is full (last resort; no flow; tiled back exactly when it fits again)");
    EXPECT_EQ(m.toasts.back(), "window 1 floats: no room on this screen · tiled again when it fits");
    EXPECT_TRUE(m.windows.at(1).floating);
    EXPECT_EQ(m.last_resort.at(1), 1);
    EXPECT_EQ(m.squeezed.at(1).floated, std::vector<WinId>{1});
}

TEST(ModelEnforce, SqueezeFloatsWhenTheRowIsFull) {
    Model m = one_screen();
    m.app_names.insert_or_assign(2, "Notes");  // as the engine names a window it reports
    tiled(m, 1, side(3, win(1, 1), win(2, 2)), {{1, {300, 300}}, {2, {300, 300}}, {9, {900, 100}}}, std::nullopt,
          {9});
    m.set_min({1, 2}, 500, 300);
    m.min_grew.clear();
    auto ops = m.enforce(1, std::nullopt, SettleMode::NoFlow);
    // Equal areas: the higher id goes first.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(2, {250, 250, 500, 300}), Op::Clamp(2)}));
    EXPECT_EQ(m.toasts, std::vector<std::string>{"Notes floats: no room on this screen · tiled again when it fits"});
    EXPECT_EQ(m.squeezed.at(1).row_before, std::vector<WinId>{9});
    EXPECT_EQ(m.squeezed.at(1).floated, std::vector<WinId>{2});
}

TEST(ModelEnforce, LaterSqueezeJudgesTheRowAsItStands) {
    // An earlier squeeze left window 9 in the row; nothing else fits beside it.
    Model m = one_screen();
    tiled(m, 1, side(3, win(1, 1), win(2, 2)), {{1, {300, 100}}, {2, {300, 100}}, {9, {900, 100}}}, std::nullopt,
          {9});
    m.set_min({1}, 1000, 100);  // wider than the area
    m.squeezed.insert_or_assign(1, Squeezed{{}, {9}, {}, {9}, std::nullopt, std::nullopt, false});
    m.enforce(1, std::nullopt, SettleMode::NoFlow);
    // Window 2 would fit an empty row, but not this one: the wide window floats
    // and window 2 stays tiled.
    EXPECT_TRUE(m.windows.at(1).floating);
    EXPECT_FALSE(m.windows.at(2).floating);
    EXPECT_EQ(m.trees.at(1).wins(), std::vector<WinId>{2});
    EXPECT_EQ(m.squeezed.at(1).floated, std::vector<WinId>{1});
    EXPECT_EQ(m.squeezed.at(1).to_row, std::vector<WinId>{9});
}

TEST(ModelSettle, SettlingASettledWorkspaceChangesNothing) {
    for (SettleMode mode : {SettleMode::Flow, SettleMode::KnownMayFlow, SettleMode::NoFlow}) {
        Model m = grown_third(600, 600, false);
        auto first = m.settle_with(1, std::nullopt, SettleMode::NoFlow);
        const Model settled = m;
        auto again = m.settle_with(1, std::nullopt, mode);
        EXPECT_EQ(again, first);
        EXPECT_EQ(m.squeezed, settled.squeezed);
        EXPECT_EQ(m.log, settled.log);
        EXPECT_EQ(m.trees, settled.trees);
        EXPECT_EQ(m.rows, settled.rows);
    }
}

TEST(ModelSettle, ExactRestoreWhenTheWorkspaceFitsAgain) {
    Model m = grown_third(600, 600, false);
    const Tree before = m.trees.at(1);
    const auto original = grown_third(450, 300, false).layout_of(1);
    m.settle_with(1, std::nullopt, SettleMode::NoFlow);
    // Learned smaller again, as the engine writes a lower minimum.
    m.windows.at(3).min_w = 450;
    m.windows.at(3).min_h = 300;
    auto ops = m.settle_with(1, std::nullopt, SettleMode::Flow);
    EXPECT_EQ(m.trees.at(1), before);
    EXPECT_FALSE(m.rows.contains(1));
    EXPECT_TRUE(m.squeezed.empty());
    EXPECT_TRUE(logged(m, "workspace 1 fits Main again: restored exactly (window(s) 3 back from the overflow row)"));
    EXPECT_EQ(ops, original);
}

TEST(ModelSettle, RestoreOfFloatedWindowsAndStaleRecords) {
    // A floated window comes back exactly; the display growing is what lets it.
    Model m = one_screen();
    fill(m, 1, {1});
    m.set_min({1}, 1200, 100);
    m.settle_with(1, std::nullopt, SettleMode::NoFlow);
    ASSERT_TRUE(m.windows.at(1).floating);
    Screen grown = m.screens[0];
    grown.visible = grown.frame = Rect{0, 0, 1400, 900};
    m.set_screens({grown});
    m.settle_with(1, std::nullopt, SettleMode::NoFlow);
    EXPECT_FALSE(m.windows.at(1).floating);
    EXPECT_TRUE(m.last_resort.empty());
    EXPECT_EQ(m.trees.at(1).wins(), std::vector<WinId>{1});
    EXPECT_TRUE(logged(m, "workspace 1 fits Main again: restored exactly (window(s)  back from the overflow row)"));

    // A pushed-out window that was closed makes the record stale: nothing is restored.
    Model closed = grown_third(600, 600, false);
    closed.settle_with(1, std::nullopt, SettleMode::NoFlow);
    closed.remove(3);
    closed.settle_with(1, std::nullopt, SettleMode::NoFlow);
    EXPECT_TRUE(closed.squeezed.empty());
    EXPECT_EQ(closed.trees.at(1).wins(), (std::vector<WinId>{1, 2}));
}

TEST(ModelSettle, RestoreIsJudgedInTheAreaItWillHave) {
    // With a row and a learned peek top the area is 684 pt high, while the
    // visible frame less the outer gaps is 784: a tree needing 700 must not
    // come back, or every settle would squeeze it out again.
    Model m = one_screen();
    // Written: window 9 could join the tree, so no adoption or arrival leaves
    // it waiting in the row beside a tree that fits until 1 grows.
    m.peek_top.insert_or_assign("A", 700);
    m.windows.insert_or_assign(9, window(1, 100, 100));
    m.rows.insert_or_assign(1, std::vector<WinId>{9});
    m.windows.insert_or_assign(1, window(1, 300, 700));
    m.windows.insert_or_assign(2, window(1, 300, 100));
    m.trees.insert_or_assign(1, side(3, win(1, 1), win(2, 2)));
    ASSERT_EQ(m.area_of(1).h, 684);
    m.settle_with(1, std::nullopt, SettleMode::NoFlow);  // window 2 into the row, window 1 floats
    ASSERT_TRUE(m.squeezed.contains(1));
    ASSERT_TRUE(m.windows.at(1).floating);
    const Model settled = m;
    auto again = m.settle_with(1, std::nullopt, SettleMode::NoFlow);
    EXPECT_EQ(m.log, settled.log);
    EXPECT_EQ(m.squeezed.at(1).to_row, settled.squeezed.at(1).to_row);
    EXPECT_EQ(m.squeezed.at(1).floated, settled.squeezed.at(1).floated);
    EXPECT_EQ(m.settle_with(1, std::nullopt, SettleMode::NoFlow), again);
    EXPECT_EQ(m.log, settled.log);
}

TEST(ModelSettle, LastResortWindowsTiledAgain) {
    Model m = one_screen();
    fill(m, 1, {1}, 300, 300);
    Win w5 = window(1, 300, 300);
    w5.floating = true;
    m.windows.insert_or_assign(5, w5);
    m.last_resort.insert_or_assign(5, 1);
    Win w6 = window(2);
    w6.floating = true;
    m.windows.insert_or_assign(6, w6);  // moved to workspace 2 by the user
    m.last_resort.insert_or_assign(6, 1);
    m.settle_with(1, std::nullopt, SettleMode::Flow);
    EXPECT_FALSE(m.windows.at(5).floating);
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 5}));
    EXPECT_TRUE(m.last_resort.empty());
    EXPECT_TRUE(m.windows.at(6).floating);
    EXPECT_EQ(m.log.front().rfind("window 5 tiled again (it floated as a last resort): insert window 5 on workspace 1: ",
                                  0),
              0u);

    // With a mode other than Flow a window that still fits nowhere stays centred.
    Model full = one_screen();
    fill(full, 1, {1}, 900, 700);
    Win big = window(1, 900, 790);  // no room in the row either
    big.floating = true;
    full.windows.insert_or_assign(5, big);
    full.last_resort.insert_or_assign(5, 1);
    full.settle_with(1, std::nullopt, SettleMode::KnownMayFlow);
    EXPECT_TRUE(full.windows.at(5).floating);
    EXPECT_EQ(full.last_resort.at(5), 1);
}

// Full-screen windows that leave their workspace or close end their full
// screen with the settle that follows.
TEST(ModelSettle, FullScreenOfAWindowThatLeft) {
    const auto full_screen = [](WinId w) {
        Model m = one_screen();
        fill(m, 1, {w});
        m.set_focus(w);
        m.toggle_zoom(std::nullopt, false);
        read_out(m);
        return m;
    };
    Model m = full_screen(7);
    m.move_to(2);
    EXPECT_TRUE(m.zoomed.empty());
    EXPECT_TRUE(m.zoom_back.empty());
    EXPECT_TRUE(logged(m, "full screen: window 7 left workspace 1; no longer full screen"));

    Model closed = full_screen(8);
    closed.remove(8);
    EXPECT_TRUE(closed.zoomed.empty());
    EXPECT_TRUE(closed.zoom_back.empty());
    EXPECT_FALSE(logged(closed, "full screen: window 8 left workspace 1; no longer full screen"));
}
