// Layout cycling with alt-r: the cycle and its texts, skipped layouts, the
// rebuild, remembered windows that flow off and come back, and the layout
// trials that leave no trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "life_util.hpp"
#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;
using model::Placement;

namespace {

// Windows on workspace 1 of one display, placed one by one; 1 focused.
Model with(const std::vector<WinId>& ids, double min_w = 0, double min_h = 0) {
    Model m = one_screen();
    fill(m, 1, ids, min_w, min_h);
    if (!ids.empty()) m.set_focus(ids.front());
    return m;
}

}  // namespace

TEST(ModelLayout, CycleTable) {
    struct Row {
        Placement p;
        Placement next;
        const char* keyword;
        const char* label;
    };
    for (const Row& r : std::vector<Row>{{Placement::Dwindle, Placement::DwindleLeft, "dwindle", "dwindle right"},
                                         {Placement::Spiral, Placement::Dwindle, "spiral", "spiral"},
                                         {Placement::Focused, Placement::Dwindle, "focused", "focused"},
                                         {Placement::DwindleLeft, Placement::Master, "dwindle_left", "dwindle left"},
                                         {Placement::Master, Placement::Dwindle, "master", "master"}}) {
        EXPECT_EQ(model::next_layout(r.p), r.next);
        EXPECT_EQ(model::keyword(r.p), r.keyword);
        EXPECT_EQ(model::label(r.p), r.label);
    }
}

// No tile, only gap tiles and a row window that a settle would take up:
// written as such, since every settle tidies them away.
TEST(ModelLayout, EmptyWorkspaceOnlyAdvancesItsLayout) {
    // Gap tiles over a row: what no settle leaves, the tiles' windows gone
    // before the settle that drains the row into them.
    Model m = one_screen();
    row_under(m, 1, {5});
    m.trees.insert_or_assign(1, side(3, gap(1), gap(2)));
    m.windows.erase(1);
    const Model before = m;
    EXPECT_TRUE(m.cycle_layout().empty());
    EXPECT_EQ(m.layouts.at(1), Placement::DwindleLeft);
    EXPECT_EQ(m.toasts, std::vector<std::string>{"layout: dwindle left"});
    EXPECT_EQ(m.log, std::vector<std::string>{"alt-r: workspace 1 layout dwindle -> dwindle_left (empty; used for new "
                                              "windows)"});
    EXPECT_EQ(m.trees, before.trees);
    EXPECT_EQ(m.rows, before.rows);
}

TEST(ModelLayout, ThreePressesGoRoundTheCycle) {
    Model m = with({1, 2, 3});
    m.cycle_layout();
    EXPECT_EQ(m.layouts.at(1), Placement::DwindleLeft);
    EXPECT_TRUE(logged(m,
                       "alt-r: workspace 1 layout dwindle -> dwindle_left: tree rebuilt with 3 window(s), 0 flowed "
                       "(hand ratios reset)"));
    m.cycle_layout();
    EXPECT_EQ(m.layouts.at(1), Placement::Master);
    const auto* root = m.trees.at(1).as_split();
    ASSERT_NE(root, nullptr);
    EXPECT_DOUBLE_EQ(root->ratio, 0.55);
    EXPECT_EQ(m.trees.at(1).wins().front(), 1u);  // the focused window leads: it is the master
    m.cycle_layout();
    EXPECT_EQ(m.layouts.at(1), Placement::Dwindle);
    EXPECT_EQ(m.toasts, (std::vector<std::string>{"layout: dwindle left", "layout: master", "layout: dwindle right"}));
    EXPECT_FALSE(m.alt_r_layout);
    EXPECT_TRUE(testlife::sound(m));

    Model spiral = with({1, 2});
    adopt_tree(spiral, 1, spiral.trees.at(1), Placement::Spiral);  // as a saved layout had it
    spiral.cycle_layout();
    EXPECT_TRUE(logged(spiral,
                       "alt-r: workspace 1 layout spiral -> dwindle: tree rebuilt with 2 window(s), 0 flowed "
                       "(hand ratios reset)"));
}

TEST(ModelLayout, MasterIsSkippedWhenOnlyAnotherLayoutFitsEveryWindow) {
    // Two windows 600 wide stand only one above the other: the master layout
    // puts them side by side.
    Model m = with({1, 2}, 600, 0);
    m.app_names.insert_or_assign(2, "Mail");  // as the engine names it
    m.cycle_layout();  // dwindle -> dwindle left
    EXPECT_EQ(m.toasts.back(), "layout: dwindle left");
    m.cycle_layout();  // master would not fit: dwindle right
    EXPECT_EQ(m.layouts.at(1), Placement::Dwindle);
    EXPECT_TRUE(logged(m,
                       "alt-r: workspace 1 skipped layout(s) master (Mail wouldn't fit): dwindle right fits every "
                       "window"));
    EXPECT_EQ(m.toasts.back(), "layout: dwindle right (skipped master: Mail wouldn't fit)");
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 2}));
    EXPECT_TRUE(m.memos.empty());

    // With skipping off, the next layout is taken and the window moves on.
    Model plain = with({1, 2}, 600, 0);
    plain.alt_r_skip_unfit = false;  // as start-up reads config.json
    plain.cycle_layout();
    ASSERT_EQ(plain.layouts.at(1), Placement::DwindleLeft);
    read_out(plain);
    plain.cycle_layout();
    EXPECT_EQ(plain.layouts.at(1), Placement::Master);
    EXPECT_EQ(plain.toasts.back(), "layout: master");
    EXPECT_TRUE(testlife::sound(plain));
}

namespace {
// 1 | 2 | 3, each of them learned to need 600 x 500 just before an alt-r
// press (their re-solve not yet due): no layout fits them all.
Model three_too_wide() {
    Model m = one_screen();
    tiled(m, 1, side(1, win(1, 11), side(2, win(2, 12), win(3, 13))));
    m.set_min({1, 2, 3}, 600, 500);
    m.set_focus(1);
    read_out(m);
    return m;
}
}  // namespace

TEST(ModelLayout, NoLayoutFitsAndAFlowedWindowComesBackLater) {
    Model m = three_too_wide();
    m.cycle_layout();
    EXPECT_TRUE(logged(m,
                       "alt-r: workspace 1: no layout fits every window (dwindle left (window 2, window 3), master "
                       "(window 2, window 3), dwindle right (window 2, window 3)); taking dwindle left as before "
                       "(rearranged where needed; a window moves only if nothing fits)"));
    EXPECT_EQ(m.toasts.front(), "layout: dwindle left");
    EXPECT_EQ(m.layouts.at(1), Placement::DwindleLeft);
    EXPECT_EQ(m.overflow_of(1), std::vector<WinId>{2});
    EXPECT_EQ(m.windows.at(3).ws, 2);
    EXPECT_TRUE(logged(m,
                       "alt-r: remember window 3: flowed off workspace 1 by layout dwindle left (comes back on a "
                       "later alt-r there if a layout fits it)"));
    EXPECT_TRUE(logged(m,
                       "alt-r: workspace 1 layout dwindle -> dwindle_left: tree rebuilt with 1 window(s), 1 flowed "
                       "(hand ratios reset)"));
    ASSERT_TRUE(m.memos.contains(3));
    const lost::Memo memo = m.memos.at(3);
    EXPECT_EQ(memo.from, 1);
    EXPECT_EQ(memo.now_on, 2);
    EXPECT_EQ(memo.slot, 2u);
    EXPECT_EQ(memo.there, flat::Set<std::uint32_t>{1});
    EXPECT_EQ(memo.label, "dwindle left");
    EXPECT_TRUE(testlife::sound(m));

    // Room returns: the next press brings window 3 back with the others.
    // (3's minimum lowered, as the engine writes a lower learned minimum.)
    m.remove(2);
    m.windows.at(3).min_w = 300;
    m.log.clear();
    m.moved.clear();
    m.cycle_layout();
    EXPECT_EQ(m.layouts.at(1), Placement::Master);
    EXPECT_TRUE(logged(m,
                       "alt-r: window 3 back on workspace 1 from workspace 2 (layout master fits it): rebuilt with "
                       "the others"));
    EXPECT_TRUE(logged(m,
                       "alt-r: workspace 1 layout dwindle_left -> master: tree rebuilt with 2 window(s), 0 flowed "
                       "(hand ratios reset); 1 remembered window(s) came back"));
    EXPECT_EQ(m.moved, (std::vector<lost::Moved>{{"A", "window 3", 3, std::nullopt, 2}}));
    EXPECT_EQ(m.windows.at(3).ws, 1);
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 3}));
    EXPECT_FALSE(m.trees.contains(2));
    EXPECT_TRUE(m.memos.empty());
    EXPECT_TRUE(testlife::sound(m));
}

TEST(ModelLayout, OrderIsTheFocusedTileThenTheTreeThenTheRow) {
    // The first window the rebuild places is the one that leads the order.
    auto first_placed = [](const Model& m) -> std::string {
        for (const std::string& l : m.log)
            if (l.rfind("insert window ", 0) == 0) return l.substr(0, l.find(" on workspace"));
        return "";
    };
    Model m = with({1, 2, 3});
    m.set_focus(2);
    m.cycle_layout();
    EXPECT_EQ(first_placed(m), "insert window 2");

    Model floating = with({1, 2, 3});
    put(floating, 1, {}, {9});
    floating.set_focus(9);
    floating.cycle_layout();
    EXPECT_EQ(first_placed(floating), "insert window 1");

    // The row's windows come last and the row with its shown mark is gone.
    // (A row of a window that fits, as only a swap leaves it.)
    Model row = with({1, 2});
    row.windows.insert_or_assign(3, window(1, 300, 200));
    row.rows.insert_or_assign(1, std::vector<WinId>{3});
    row.rows_shown.insert(1);
    row.cycle_layout();
    EXPECT_TRUE(logged(row,
                       "alt-r: workspace 1 layout dwindle -> dwindle_left: tree rebuilt with 3 window(s), 0 "
                       "flowed (hand ratios reset)"));
    EXPECT_TRUE(std::find_if(row.log.begin(), row.log.end(), [](const std::string& l) {
                    return l.rfind("insert window 3 on workspace 1: dwindle split", 0) == 0;
                }) != row.log.end());
    EXPECT_FALSE(row.rows.contains(1));
    EXPECT_FALSE(row.rows_shown.contains(1));
    EXPECT_TRUE(testlife::sound(row));
}

TEST(ModelLayout, ReadyWindowThatStillDoesNotFitStaysRemembered) {
    Model m = three_too_wide();
    m.cycle_layout();  // 2 into the row, 3 flows to workspace 2
    m.remove(2);
    m.log.clear();
    m.cycle_layout();
    EXPECT_EQ(m.layouts.at(1), Placement::Master);
    EXPECT_TRUE(logged(m,
                       "alt-r: window 3 still doesn't fit workspace 1 in layout master (insert window 3 on "
                       "workspace 1: master: the stack of 1 doesn't fit at the minimums; no tile fits); stays on "
                       "workspace 2"));
    ASSERT_TRUE(m.memos.contains(3));
    EXPECT_EQ(m.windows.at(3).ws, 2);
    EXPECT_TRUE(testlife::sound(m));
}

TEST(ModelLayout, RememberedWindowsAreForgottenOrWait) {
    // Workspace 1 holds window 1; window 3 flowed from it to workspace 2 at
    // use count 10. The memo and the use counts are written as the rules
    // compare them; each case changes one of them as the program would
    // (a removal forgets the memo itself: "closed" covers one that outlived
    // its window).
    auto setup = [] {
        Model m = one_screen();
        m.windows.insert_or_assign(1, window(1));
        m.windows.insert_or_assign(3, window(2));
        m.windows.at(3).moved_seq = 10;
        m.windows.at(3).seq = 9;
        m.trees.insert_or_assign(1, win(1, 11));
        m.trees.insert_or_assign(2, win(3, 13));
        m.seq = 10;
        m.memos.insert_or_assign(3, lost::Memo{"dwindle right", 10, {1}, 1, 1, 2});
        m.focused = 1;
        return m;
    };
    struct Case {
        const char* what;
        std::function<void(Model&)> change;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"closed",
         [](Model& m) {
             m.windows.erase(3);
             m.trees.erase(2);
         },
         "closed"},
        {"floated",
         [](Model& m) {
             m.windows.at(3).floating = true;
             m.trees.erase(2);
         },
         "floated"},
        {"moved off",
         [](Model& m) {
             m.windows.at(3).ws = 4;
             m.trees.insert_or_assign(4, *m.trees.get(2));
             m.trees.erase(2);
         },
         "moved off workspace 2 (now on 4)"},
        {"moved since", [](Model& m) { m.windows.at(3).moved_seq = 12; },
         "moved since (left workspace 2 and came back)"},
        {"used since", [](Model& m) { m.windows.at(3).seq = 11; }, "used on workspace 2 since it flowed"},
        {"new window",
         [](Model& m) {
             m.windows.insert_or_assign(5, window(1));
             m.trees.insert_or_assign(1, side(1, win(1, 11), win(5, 15)));
         },
         "workspace 1 has a new window (5) since"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m = setup();
        c.change(m);
        m.cycle_layout();
        EXPECT_TRUE(logged(m, "alt-r: forget window 3 (flowed off workspace 1 by layout dwindle right): " + c.reason));
        EXPECT_FALSE(m.memos.contains(3));
        EXPECT_TRUE(testlife::sound(m));
    }

    // Its workspace shows on another display: it waits for the next press.
    Model two = testlife::two_screens();  // L shows 1, R shows 2
    Model base = setup();
    two.windows = base.windows;
    two.trees = base.trees;
    two.seq = base.seq;
    two.memos = base.memos;
    two.focused = 1;
    two.cycle_layout();
    EXPECT_TRUE(logged(two, "alt-r: window 3 stays on workspace 2 for now: workspace 2 is visible on another display"));
    ASSERT_TRUE(two.memos.contains(3));
    EXPECT_EQ(two.windows.at(3).ws, 2);
    EXPECT_EQ(two.memos.at(3).there, flat::Set<std::uint32_t>{1});

    // Without alt_r_return nothing is looked at, and nothing comes back.
    Model off = setup();
    off.alt_r_return = false;
    off.cycle_layout();
    EXPECT_TRUE(off.memos.contains(3));
    EXPECT_EQ(off.windows.at(3).ws, 2);
}

TEST(ModelLayout, BringBackWithoutAMemoChangesNothing) {
    Model m = with({1, 2});
    const Model before = m;
    m.alt_r_bring(1, 2, Placement::Master, "because");
    EXPECT_EQ(m, before);
}

TEST(ModelLayout, TrialsLeaveNoTrace) {
    // 1 over 2 over 3, each 600 wide: master cannot stand them, and refused
    // windows come back by name.
    Model m = one_screen();
    m.app_names.insert_or_assign(3, "Notes");  // as the engine names it
    tiled(m, 1, stack(1, win(1, 11), stack(2, win(2, 12), win(3, 13))), {{1, {600, 0}}, {2, {600, 0}}, {3, {600, 0}}});
    m.set_focus(1);
    ASSERT_FALSE(m.layouts.contains(1));
    const Model before = m;
    EXPECT_EQ(m.dry_rebuild(1, Placement::Master, {1, 2, 3}, 1), (std::vector<std::string>{"window 2", "Notes"}));
    EXPECT_TRUE(m.dry_rebuild(1, Placement::Dwindle, {1, 2, 3}, 1).empty());
    EXPECT_EQ(m, before);
    EXPECT_FALSE(m.layouts.contains(1));
}

TEST(ModelLayout, TrialWithAHoleBlamesTheLeastRecentlyUsedWindow) {
    // Two windows held at 300 wide leave most of the area empty. The trial
    // takes windows out of any tree, as the rebuild's caller does: they are
    // registered only, with the use order and focus it reads.
    Model m = one_screen();
    for (WinId w : {1, 2}) {
        m.windows.insert_or_assign(w, window(1));
        m.windows.at(w).max_w = 300;
        m.windows.at(w).seq = 5;
    }
    EXPECT_EQ(m.dry_rebuild(1, Placement::Dwindle, {2, 1}, std::nullopt), std::vector<std::string>{"window 1"});
    m.focused = 1;
    EXPECT_EQ(m.dry_rebuild(1, Placement::Dwindle, {2, 1}, 1), std::vector<std::string>{"window 2"});
    // Only the focused window, too big for the area: the blame window, else nothing.
    m.windows.at(1).min_w = 2000;
    EXPECT_EQ(m.dry_rebuild(1, Placement::Dwindle, {1}, 1), std::vector<std::string>{"window 1"});
    EXPECT_TRUE(m.dry_rebuild(1, Placement::Dwindle, {1}, std::nullopt).empty());
    EXPECT_FALSE(m.trees.contains(1));
}

TEST(ModelLayout, MasterTreeOfTwo) {
    auto t = Model::master_tree({4, 7}, 0.55, 784, 8);
    ASSERT_TRUE(t);
    const auto* s = t->as_split();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->stacked);
    EXPECT_DOUBLE_EQ(s->ratio, 0.55);
    EXPECT_EQ(s->first->wins(), std::vector<WinId>{4});
    EXPECT_TRUE(s->second->is_leaf());
    EXPECT_EQ(s->second->wins(), std::vector<WinId>{7});
    EXPECT_FALSE(Model::master_tree({}, 0.55, 784, 8));
}

TEST(ModelLayout, DwindleLeftIsSkippedWhenMaximumsLeaveAGapThatMasterFills) {
    // Three windows at most 270 high fill the master layout's stack of three,
    // but dwindle left gives one of them half the height, more than it takes.
    Model m = with({1, 2, 3, 4});
    m.set_max({2, 3, 4}, model::INF, 270);  // learned, their re-solve not yet due
    m.app_names.insert_or_assign(2, "Mail");  // as the engine names it
    m.cycle_layout();
    EXPECT_EQ(m.layouts.at(1), Placement::Master);
    EXPECT_TRUE(logged(m,
                       "alt-r: workspace 1 skipped layout(s) dwindle left (Mail wouldn't fit): master fits every "
                       "window"));
    EXPECT_EQ(m.toasts.back(), "layout: master (skipped dwindle left: Mail wouldn't fit)");
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 2, 3, 4}));
    EXPECT_FALSE(m.leaves_a_hole(1));
    EXPECT_TRUE(m.memos.empty());
}
