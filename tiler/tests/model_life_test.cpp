// Windows coming and going: new windows tiled, floated when too big, given
// their old slot back from a tomb or a relaunch record; removal with its
// tombs, relaunch records and re-derived splits.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "life_util.hpp"
#include "random_util.hpp"

namespace {

using namespace testlife;
using testtree::side;
using testtree::stack;
using testtree::win;
using dwindle::NodeId;

// Frames follow from the 984x784 area inside an 8 pt margin: side by side, each half is (984 - 8)
// / 2 = 488 wide and the second starts at 8 + 488 + 8 = 504; stacked, each is (784 - 8) / 2 = 388
// high and the lower starts at 404. The longer side of a tile decides the direction, so 488x784 is
// split stacked.
TEST(ModelAdd, ThreeWindowsTileOnOneDisplay) {
    Model m = testmodel::one_screen();
    EXPECT_EQ(add(m, 1), (std::vector<Op>{Op::Tile(1, {8, 8, 984, 784}), Op::Focus(1)}));
    EXPECT_EQ(add(m, 2),
              (std::vector<Op>{Op::Tile(1, {8, 8, 488, 784}), Op::Tile(2, {504, 8, 488, 784}), Op::Focus(2)}));
    // Window 1 is expected again although its frame is unchanged: adding a window returns the
    // tiling of the whole workspace, not just the tiles that moved, with the focus last.
    EXPECT_EQ(add(m, 3), (std::vector<Op>{Op::Tile(1, {8, 8, 488, 784}), Op::Tile(2, {504, 8, 488, 388}),
                                          Op::Tile(3, {504, 404, 488, 388}), Op::Focus(3)}));
    EXPECT_EQ(m.log, (std::vector<std::string>{
                         "insert window 1 on workspace 1: empty workspace, whole area (layout dwindle)",
                         "insert window 2 on workspace 1: dwindle split tile 1 side-by-side ratio 0.50 (layout dwindle)",
                         "insert window 3 on workspace 1: dwindle split tile 2 stacked ratio 0.50 (layout dwindle)",
                     }));
    EXPECT_EQ(m.focused, 3u);
    EXPECT_EQ(m.windows.at(3).seq, m.seq) << "the focus renews the use order";
    EXPECT_TRUE(m.arrived.contains(3));
    EXPECT_TRUE(holds(m));
}

// The whole model is compared, so a second arrival of the same window may not even write a log
// line or renew its place in the use order.
TEST(ModelAdd, KnownWindowIsIgnored) {
    Model m = testmodel::one_screen();
    add(m, 1);
    const Model before = m;
    EXPECT_TRUE(add(m, 1).empty());
    EXPECT_EQ(m, before);
}

TEST(ModelAdd, TooBigFloatsCentredPastHalfAPoint) {
    // The tiling area is 984 wide: 0.5 pt more still tiles, 0.6 pt more floats.
    {
        Model m = testmodel::one_screen();
        // 984.5 exceeds the width by exactly the half point of tolerance, so the window is still
        // tiled; the log mentions the overhang, but no toast is raised.
        add(m, 7, Limits{984.5, 300});
        EXPECT_FALSE(m.log.empty());
        EXPECT_EQ(m.log.front(),
                  "insert window 7 on workspace 1: empty workspace, whole area (layout dwindle); bigger than the "
                  "visible frame, clamped on screen");
        EXPECT_TRUE(m.toasts.empty());
    }
    Model m = testmodel::one_screen();
    m.app_names.insert_or_assign(7, "Photos");
    auto ops = add(m, 7, Limits{984.6, 300});
    // Centring gives x = 8 - 0.3 = 7.7 and y = 8 + (784 - 300) / 2 = 250. The frame overhangs the
    // area by 0.3 pt on each side, and the clamp comes after the placing because it acts on the
    // placed window.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(7, {8 + (984 - 984.6) / 2, 250, 984.6, 300}), Op::Clamp(7), Op::Focus(7)}));
    EXPECT_EQ(m.log, (std::vector<std::string>{"window 7 (Photos) needs at least 985x300, more than the 984x784 "
                                               "tiling area of workspace 1: floating it centred"}));
    EXPECT_EQ(m.toasts,
              (std::vector<std::string>{"Photos is too big to tile here (needs at least 985x300): floating"}));
    EXPECT_TRUE(m.windows.at(7).floating);
    // Only the tiled arrival in the first test is entered in the arrived set; a window that floats
    // at once stays out of it.
    EXPECT_FALSE(m.arrived.contains(7));
    EXPECT_EQ(m.focused, 7u);
    EXPECT_TRUE(holds(m));

    Model quiet = testmodel::one_screen();
    // Here the height is what fails: 790 is more than 784 plus the half point, while the width has
    // no minimum.
    EXPECT_EQ(add(quiet, 7, Limits{0, 790}, false).size(), 2u) << "no focus asked: place and clamp only";
}

// An exact restore depends on the tree still being equal to the one the removal left behind. The
// tomb keeps the trees from before and after, so the earlier one can be put back whole, node
// identities included, instead of being built again by a new split.
TEST(ModelRemove, ClosedWindowGetsItsExactSlotBack) {
    Model m = testmodel::one_screen();
    add(m, 1);
    add(m, 2);
    add(m, 3);
    const dwindle::Tree before = m.trees.at(1);
    const auto full_ops = add(m, 4, {}, false);  // focus stays on 3
    m.remove(4);
    // Window 4 left a tomb of its own; without this the count of one tomb further down would
    // include it.
    m.tombs.clear();
    ASSERT_EQ(m.trees.at(1), before);

    m.set_now(1000);
    auto ops = m.remove(3);
    // Window 2 takes over the full 784 height of its dissolved split, and no focus op follows even
    // though the focused window has gone.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, {8, 8, 488, 784}), Op::Tile(2, {504, 8, 488, 784})}));
    ASSERT_EQ(m.tombs.size(), 1u);
    const model::Tomb& t = m.tombs.front();
    EXPECT_EQ(t.window, 3u);
    EXPECT_EQ(t.ws, 1);
    EXPECT_EQ(t.at, 1000u);
    EXPECT_EQ(t.tree_before, before);
    EXPECT_EQ(t.tree_after, m.trees.at(1));
    EXPECT_FALSE(t.row_pos);
    ASSERT_TRUE(t.slot);
    // Window 3 was the lower half of the stacked split it shared with window 2, hence stacked and
    // not first.
    EXPECT_TRUE(t.slot->stacked);
    EXPECT_FALSE(t.slot->was_first);
    // The focus becomes empty rather than passing to a neighbour.
    EXPECT_EQ(m.focused, std::nullopt);
    EXPECT_TRUE(holds(m));

    // 6999 - 1000 = 5999 ms, logged as 5 s: the age is cut to whole seconds, not rounded.
    m.set_now(6999);
    m.log.clear();
    ops = add(m, 3);
    EXPECT_EQ(m.trees.at(1), before) << "the same identities and ratios";
    EXPECT_EQ(m.log,
              (std::vector<std::string>{"window 3 back after 5 s: into its old slot on workspace 1 (Phase 4 tombstone)"}));
    EXPECT_EQ(ops.back(), Op::Focus(3));
    EXPECT_TRUE(m.tombs.empty()) << "a tomb is consumed";
    EXPECT_TRUE(holds(m));
}

// The second way back: when the tree no longer matches the tomb's later tree, the slot is used
// instead. It names the sibling, the direction and the ratio, so window 3 goes below window 2
// again while window 4 keeps its new place.
TEST(ModelRemove, SpliceBesideTheSiblingWhenTheTreeChanged) {
    Model m = testmodel::one_screen();
    add(m, 1);
    add(m, 2);
    add(m, 3);
    m.remove(3);
    // Removing window 3 left no focus, so it is set by hand to make window 4 split tile 1 and
    // leave window 2, the sibling, untouched.
    m.set_focus(1);
    add(m, 4, {}, false);  // splits window 1, so the exact restore no longer applies
    m.log.clear();
    add(m, 3);
    EXPECT_EQ(m.log.front(), "window 3 back after 0 s: into its old slot on workspace 1 (Phase 4 tombstone)");
    const dwindle::Tree& t = m.trees.at(1);
    EXPECT_EQ(t.wins(), (std::vector<WinId>{1, 4, 2, 3}));
    const auto& right = *t.as_split()->second;
    ASSERT_TRUE(right.as_split());
    EXPECT_TRUE(right.as_split()->stacked);
    EXPECT_EQ(right.as_split()->ratio, 0.5);
    EXPECT_TRUE(holds(m));
}

// Window 3's slot names window 2 as its sibling, so removing both in this order leaves nothing to
// attach to. The arrival then logs twice, first the lost slot and then the ordinary insertion, and
// window 3's tomb is used up although it could not help.
TEST(ModelRemove, SlotGoneWithItsSiblingMeansNormalArrival) {
    Model m = testmodel::one_screen();
    add(m, 1);
    add(m, 2);
    add(m, 3);
    m.set_now(2000);
    m.remove(3);
    m.remove(2);
    m.set_now(4500);
    m.log.clear();
    add(m, 3);
    EXPECT_EQ(m.log.at(0), "window 3 back after 2 s: its old slot on workspace 1 is gone; normal arrival");
    EXPECT_EQ(m.log.at(1), "insert window 3 on workspace 1: dwindle split tile 1 side-by-side ratio 0.50 (layout dwindle)");
    EXPECT_EQ(m.tombs.size(), 1u) << "window 2's tomb stays";
    EXPECT_TRUE(holds(m));
}

// With no sibling there is no split to describe, so the tomb has the tree before, the leaf's
// identity and no slot. The workspace loses its tree entry altogether instead of keeping an empty
// one.
TEST(ModelRemove, OnlyWindowLeavesAOneLeafTomb) {
    Model m = testmodel::one_screen();
    add(m, 1);
    const dwindle::Tree alone = m.trees.at(1);
    // The app is marked as quit so that the missing slot alone is what prevents a relaunch record.
    m.quit_apps.insert_or_assign(1, std::pair<std::string, std::uint64_t>{"Mail", 0});
    EXPECT_TRUE(m.remove(1).empty());
    EXPECT_FALSE(m.trees.contains(1));
    ASSERT_EQ(m.tombs.size(), 1u);
    EXPECT_EQ(m.tombs[0].tree_before, alone);
    EXPECT_FALSE(m.tombs[0].tree_after);
    EXPECT_FALSE(m.tombs[0].slot);
    EXPECT_EQ(m.tombs[0].leaf, alone.as_leaf()->id);
    EXPECT_TRUE(m.relaunches.empty()) << "no slot, no relaunch record";
}

TEST(ModelRemove, RowWindowOfAWorkspaceWithoutTree) {
    Model m = testmodel::one_screen();
    m.windows.insert_or_assign(5, testmodel::window(2, 300, 300));
    m.windows.insert_or_assign(6, testmodel::window(2, 300, 300));
    // The row order is deliberately not the numeric order: window 5 stands at position 1, which
    // tells a stored position apart from a sorted one.
    m.rows.insert_or_assign(2, std::vector<WinId>{6, 5});
    m.rows_shown.insert(2);
    EXPECT_TRUE(m.remove(5).empty()) << "workspace 2 is not shown";
    ASSERT_EQ(m.tombs.size(), 1u);
    EXPECT_EQ(m.tombs[0].row_pos, 1u);
    EXPECT_FALSE(m.tombs[0].tree_before);
    EXPECT_EQ(m.tombs[0].row_before, (std::vector<WinId>{6, 5}));
    EXPECT_EQ(m.tombs[0].row_after, (std::vector<WinId>{6}));
    EXPECT_TRUE(m.rows_shown.contains(2));
    m.remove(6);
    EXPECT_FALSE(m.rows.contains(2));
    EXPECT_FALSE(m.rows_shown.contains(2)) << "an emptied row is no longer shown";
    EXPECT_TRUE(holds(m));

    // Back within the minute with nothing changed: the row as it was.
    add(m, 6, {300, 300}, false);
    // The tomb, not the workspace on show, decides where the window goes. Its row after the
    // removal was empty and still is, so the row before, just window 6, is restored.
    EXPECT_EQ(m.windows.at(6).ws, 2);
    EXPECT_EQ(row_of(m, 2), (std::vector<WinId>{6}));
    EXPECT_TRUE(holds(m));
}

// A minimum width of 2000 makes the window float. The test then plants an entry for it in each
// per-window record by hand, since removal has to clear them all or a later window with the same
// number would inherit them.
TEST(ModelRemove, FloatingWindowLeavesNoMemory) {
    Model m = testmodel::one_screen();
    add(m, 7, Limits{2000, 300});
    m.hand_tiled.insert(7);
    m.min_grew.insert(7);
    // The key here is 1 and the window is the value, so removal must look for window 7 among the
    // values; erasing by window number would miss it.
    m.zoomed.insert_or_assign(1, 7);
    m.zoom_back.insert_or_assign(7, Rect{1, 2, 3, 4});
    m.last_resort.insert_or_assign(7, 1);
    m.quit_apps.insert_or_assign(7, std::pair<std::string, std::uint64_t>{"Big", 0});
    EXPECT_TRUE(m.remove(7).empty());
    EXPECT_TRUE(m.tombs.empty());
    EXPECT_TRUE(m.relaunches.empty());
    EXPECT_FALSE(m.windows.contains(7));
    EXPECT_FALSE(m.hand_tiled.contains(7) || m.min_grew.contains(7) || m.last_resort.contains(7));
    EXPECT_TRUE(m.zoomed.empty());
    EXPECT_TRUE(m.zoom_back.empty());
    EXPECT_EQ(m.focused, std::nullopt);
}

// Equality with the earlier copy covers the tombs and the log, so a repeated removal neither adds
// a second tomb nor overwrites the first with a tree that already lacks the window.
TEST(ModelRemove, UnknownOrRepeatedRemovalChangesNothingFurther) {
    Model m = testmodel::one_screen();
    add(m, 1);
    add(m, 2);
    m.remove(2);
    const Model once = m;
    EXPECT_TRUE(m.remove(2).empty());
    EXPECT_EQ(m, once);
    EXPECT_EQ(m.tombs.size(), 1u);
}

// While a freeze reason is set, a missing window counts as unseen, not closed. The first report is
// logged; the second only moves the time from 100 to 300. The window stays in its tree, so seeing
// it again just clears the mark and needs no tomb.
TEST(ModelRemove, WhileFrozenTheWindowStays) {
    Model m = testmodel::one_screen();
    add(m, 1);
    add(m, 2);
    m.frozen = "displays changing";
    m.set_now(100);
    m.log.clear();
    EXPECT_TRUE(m.remove(2).empty());
    m.set_now(300);
    EXPECT_TRUE(m.remove(2).empty());
    EXPECT_EQ(m.log, (std::vector<std::string>{"window 2 unseen while frozen: kept, not gone"}));
    EXPECT_EQ(m.unseen.at(2), 300u);
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 2}));

    const auto tree = m.trees.at(1);
    EXPECT_TRUE(add(m, 2).empty());
    EXPECT_EQ(m.log.back(), "window 2 seen again (it was unseen while frozen): nothing moved");
    EXPECT_FALSE(m.unseen.contains(2));
    EXPECT_EQ(m.trees.at(1), tree);
}

// Tombs are kept oldest first: the 65th pushes out window 1's. The clock never moves here, so it
// is the cap and not age that drops it.
TEST(ModelRemove, AtMost64TombsOnePerWindow) {
    Model m = testmodel::one_screen();
    for (WinId w = 1; w <= 65; ++w) {
        add(m, w);
        m.remove(w);
    }
    ASSERT_EQ(m.tombs.size(), 64u);
    EXPECT_EQ(m.tombs.front().window, 2u);
    EXPECT_EQ(m.tombs.back().window, 65u);
    // Coming back consumes window 30's tomb, leaving 63, and the next removal appends a fresh one
    // at the back, making 64 again.
    add(m, 30);
    m.remove(30);
    EXPECT_EQ(m.tombs.size(), 64u);
    EXPECT_EQ(std::count_if(m.tombs.begin(), m.tombs.end(), [](const model::Tomb& t) { return t.window == 30; }), 1);
    EXPECT_EQ(m.tombs.back().window, 30u);
}

// The limit is reached at exactly 60,000 ms. At 60,999 the entries from 1000 are 59,999 ms old and
// stay; one millisecond later they go, except the tomb marked to keep. Tombs, relaunch records and
// quit marks all follow the same limit.
TEST(ModelRemove, SetNowForgetsAfterAMinute) {
    Model m = testmodel::one_screen();
    auto tomb = [](WinId w, std::uint64_t at, bool keep = false) {
        model::Tomb t;
        t.window = w;
        t.at = at;
        t.keep = keep;
        return t;
    };
    auto relaunch = [](std::string app, std::uint64_t at) {
        model::Relaunch r;
        r.app = std::move(app);
        r.quit_at = at;
        return r;
    };
    // The tomb at 90,000 lies ahead of both clock settings. Times are unsigned, so a plain
    // subtraction would wrap to a huge age and drop it.
    m.tombs = {tomb(1, 1000), tomb(2, 1000, true), tomb(3, 90'000), tomb(4, 2000)};
    m.relaunches = {relaunch("A", 1000), relaunch("B", 2000)};
    m.quit_apps.insert_or_assign(10, std::pair<std::string, std::uint64_t>{"A", 1000});
    m.quit_apps.insert_or_assign(11, std::pair<std::string, std::uint64_t>{"B", 2000});
    m.set_now(60'999);
    EXPECT_EQ(m.tombs.size(), 4u);
    m.set_now(61'000);
    ASSERT_EQ(m.tombs.size(), 3u);
    EXPECT_EQ(m.tombs[0].window, 2u) << "kept, and the survivors keep their order";
    EXPECT_EQ(m.tombs[1].window, 3u) << "a time in the future has age 0";
    EXPECT_EQ(m.tombs[2].window, 4u);
    ASSERT_EQ(m.relaunches.size(), 1u);
    EXPECT_EQ(m.relaunches[0].app, "B");
    EXPECT_FALSE(m.quit_apps.contains(10));
    EXPECT_TRUE(m.quit_apps.contains(11));
}

// A relaunched app brings a new window number and a new process number, so a tomb cannot match it.
// The record is found by app name instead, and gives the newcomer the old tile.
TEST(ModelRemove, QuitAppLeavesARelaunchRecordThatANewWindowTakes) {
    Model m = testmodel::one_screen();
    m.add_c_at(1, 100, "Mail", {}, true, std::pair{100.0, 100.0});
    m.add_c_at(2, 200, "Notes", {}, true, std::pair{100.0, 100.0});
    const dwindle::Tree before = m.trees.at(1);
    m.quit_apps.insert_or_assign(200, std::pair<std::string, std::uint64_t>{"Notes", 3000});
    m.set_now(4000);
    m.log.clear();
    m.remove(2);
    EXPECT_EQ(m.log, (std::vector<std::string>{"window 2: its app quit; its tile on workspace 1 is remembered for 60 "
                                               "s in case the app comes back (B-016)"}));
    ASSERT_EQ(m.relaunches.size(), 1u);
    const model::Relaunch r = m.relaunches[0];
    EXPECT_EQ(r.app, "Notes");
    // The time is that of the quit, 3000, not that of the removal at 4000. The return at 9200 is
    // therefore 6200 ms later, logged as 6 s.
    EXPECT_EQ(r.quit_at, 3000u);
    EXPECT_EQ(r.ws, 1);
    EXPECT_TRUE(r.was_newest);
    EXPECT_EQ(r.slot.sibling_wins, (std::vector<WinId>{1}));

    m.set_now(9200);
    m.app_names.insert_or_assign(9, "Notes");
    m.log.clear();
    m.add_c_at(9, 201, "Notes", {}, false, std::pair{100.0, 100.0});
    EXPECT_EQ(m.log.front(), "window 9 (Notes): relaunched within 6 s: back in its old tile on workspace 1 (B-016)");
    EXPECT_TRUE(m.relaunches.empty());
    // The old tile: window 2's leaf identity and place, now holding window 9.
    const auto* s = m.trees.at(1).as_split();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->first, *before.as_split()->first);
    // The leaf keeps its old identity and only the window in it changes from 2 to 9.
    EXPECT_EQ(*s->second, testtree::Tree(dwindle::Leaf{9, r.leaf}));
    EXPECT_EQ(s->ratio, 0.5);
    EXPECT_FALSE(s->stacked);
    // Window 2 was the newest on its workspace when it left, and that standing passes to window 9
    // even though it arrived without asking for focus.
    EXPECT_EQ(m.newest.at(1), 9u);
    EXPECT_TRUE(holds(m));
}

TEST(ModelRemove, GapSiblingLeavesNoRelaunchRecord) {
    Model m = testmodel::one_screen();
    m.windows.insert_or_assign(1, testmodel::window(1));
    m.windows.at(1).pid = 42;
    // The sibling is a gap, which holds no window that a later arrival could be placed beside. The
    // tomb is still written.
    m.trees.insert_or_assign(1, side(1, win(1, 2), testtree::gap(3)));
    m.quit_apps.insert_or_assign(42, std::pair<std::string, std::uint64_t>{"Calc", 0});
    m.remove(1);
    EXPECT_TRUE(m.relaunches.empty());
    EXPECT_EQ(m.tombs.size(), 1u);
}

TEST(ModelAdd, FirstRelaunchRecordThatFitsIsUsed) {
    Model m = testmodel::one_screen();
    add(m, 1);
    const NodeId leaf1 = m.trees.at(1).as_leaf()->id;
    const place::Slot slot{{1}, leaf1, 0.5, false, false};
    // Both records match by name, and they differ in workspace and leaf identity, so the leaf that
    // turns up in the tree, 777 or 778, shows which one was taken.
    m.relaunches = {model::Relaunch{"Notes", slot, 777, 0, false, 2},  // workspace 2 is not shown
                    model::Relaunch{"Notes", slot, 778, 0, false, 1}};
    m.add_c_at(9, 5, "Notes", {}, false, std::pair{100.0, 100.0});
    ASSERT_EQ(m.relaunches.size(), 1u);
    EXPECT_EQ(m.relaunches[0].leaf, 777u) << "the other record stays for a later window";
    EXPECT_EQ(m.trees.at(1).leaves().back().id, 778u);

    // Only records that cannot be put back: the first is used up and logged.
    m.log.clear();
    // The remaining record is for workspace 2, which is not shown, so it cannot be used. It is
    // removed all the same, and window 10, having no app name on file, is named by its number in
    // the log.
    m.add_c_at(10, 6, "Notes", {}, false, std::pair{100.0, 100.0});
    EXPECT_EQ(m.log.front(),
              "window 10 (window 10): relaunched within 0 s: old tile unavailable (workspace 2 isn't visible): normal "
              "arrival");
    EXPECT_TRUE(m.relaunches.empty());
    EXPECT_TRUE(holds(m));
}

// The tomb sends the window back to workspace 1 while workspace 3 is on show. It is parked without
// a focus op, although the add asks for focus, and the view does not switch.
TEST(ModelAdd, BackOnAHiddenWorkspaceOnlyParks) {
    Model m = testmodel::one_screen();
    add(m, 1);
    m.remove(1);
    m.switch_to(3);
    EXPECT_EQ(add(m, 1), (std::vector<Op>{Op::Park(1)}));
    EXPECT_EQ(m.windows.at(1).ws, 1);
    EXPECT_TRUE(holds(m));
}

// When window 1 goes, split 3 inherits the full 984x784 area, which is wider than high, so it
// turns from stacked to side by side. Its identity and its ratio of 0.4 survive the turn. Two
// copies taken before the removal cover the cases where it must not turn.
TEST(ModelRederive, SiblingSplitTurnsToTheDwindleDirection) {
    Model m = testmodel::one_screen();
    for (WinId w : {1u, 2u, 3u}) m.windows.insert_or_assign(w, testmodel::window(1));
    // 1 | (2 / 3): without window 1, the stacked split spans the whole wide area.
    m.trees.insert_or_assign(1, side(1, win(1, 2), stack(3, win(2, 4), win(3, 5), 0.4)));
    Model flipped = m;
    // The set holds split identities, not windows: 3 is the stacked split.
    flipped.flipped.insert(testtree::id(3));
    Model too_wide = m;
    too_wide.windows.at(2).min_w = 600;  // side by side would need 600 + 8 + 200 > 984
    // With this minimum the pair needs 600 + 8 + 400 = 1008 side by side, more than the 984 there
    // is, so the split stays stacked.
    too_wide.windows.at(3).min_w = 400;

    m.remove(1);
    EXPECT_EQ(m.trees.at(1), side(3, win(2, 4), win(3, 5), 0.4));
    flipped.remove(1);
    EXPECT_EQ(flipped.trees.at(1), stack(3, win(2, 4), win(3, 5), 0.4)) << "set by hand";
    too_wide.remove(1);
    EXPECT_EQ(too_wide.trees.at(1), stack(3, win(2, 4), win(3, 5), 0.4)) << "would break a minimum";
}

// The master layout builds its tree anew after a removal, which would put the ratio back to its
// default; 0.62, unlike the 0.5 of a fresh split, shows that the root's ratio is carried over.
TEST(ModelRederive, MasterRebuiltWithTheKeptRatio) {
    Model m = testmodel::one_screen();
    m.layouts.insert_or_assign(1, model::Placement::Master);
    add(m, 1);
    add(m, 2);
    add(m, 3);
    const NodeId root = m.trees.at(1).id();
    m.trees.insert_or_assign(1, m.trees.at(1).setting_ratio(root, 0.62));
    m.remove(2);
    const auto* s = m.trees.at(1).as_split();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->stacked);
    EXPECT_EQ(s->ratio, 0.62);
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 3}));
}

}  // namespace

namespace {

// Long random runs of the life-cycle operations on two displays, the model's
// invariants checked after every step. A failing seed prints its steps and a
// shrunk sequence; TILER_SEED, TILER_FIRST, TILER_SEEDS and TILER_STEPS
// choose the seeds and steps.
struct LifeDesk {
    Model m = two_screens();
    // In milliseconds; it only grows, so tombs and records age during a run as they do in use.
    std::uint64_t clock = 0;
};

// Each choice is drawn from the tape, which is what lets a seed be replayed and shrunk. Adding,
// removing or reordering a draw changes what the existing seeds do from that point on.
void life_step(LifeDesk& d, testrandom::Tape& t, int step) {
    Model& m = d.m;
    auto pick = [&](int n) { return t.below(n); };
    // A step adds 0 to 3999 ms, about 2 s on average, so a minute passes in some 30 steps. That
    // leaves time for windows to return to their slots and for tombs to expire.
    const int later = pick(4000);
    d.clock += static_cast<std::uint64_t>(later);
    m.set_now(d.clock);
    // Just 24 numbers, so that adds often meet known windows, removals meet unknown ones, and
    // closed windows come back.
    const WinId w = static_cast<WinId>(1 + pick(24));
    std::string op;
    switch (pick(9)) {
    case 0:
    case 1: {
        Limits l;
        if (pick(3) == 0) l.min_w = 150.0 + pick(700);
        if (pick(3) == 0) l.min_h = 150.0 + pick(600);
        // The maximum of 300 can fall below a minimum drawn above, which the model has to cope
        // with.
        if (pick(8) == 0) l.max_w = 300;
        const double x = pick(2) ? 100 : 1100;
        const bool focus = pick(2) == 0;
        op = fmt::format("add {} min {}x{} max width {} at {},100{}", w, l.min_w, l.min_h, l.max_w, x,
                         focus ? " focused" : "");
        // The windows share five apps, so a relaunch record left by one window can be taken by
        // another of the same app.
        m.add_c_at(w, static_cast<std::int32_t>(w % 5), "App" + std::to_string(w % 5), l, focus, std::pair{x, 100.0});
        break;
    }
    case 2:
        op = "remove " + std::to_string(w);
        if (pick(4) == 0) {
            op = "quit App" + std::to_string(w % 5) + ", " + op;
            // This must come before the removal, which looks for the quit mark to decide whether
            // to leave a relaunch record. The mark stays for the app's other windows until it is a
            // minute old.
            m.quit_apps.insert_or_assign(static_cast<std::int32_t>(w % 5),
                                         std::pair<std::string, std::uint64_t>{"App" + std::to_string(w % 5), d.clock});
        }
        m.remove(w);
        break;
    case 3: {
        const auto ws = static_cast<Ws>(1 + pick(9));
        op = fmt::format("switch {}", ws);
        m.switch_to(ws);
        break;
    }
    case 4: {
        const auto ws = static_cast<Ws>(1 + pick(9));
        op = fmt::format("move {}", ws);
        m.move_to(ws);
        break;
    }
    case 5: {
        const auto dir = static_cast<layout::Dir>(pick(4));
        op = fmt::format("focus_dir {}", static_cast<int>(dir));
        m.focus_dir(dir);
        break;
    }
    case 6: {
        // One draw per statement: the order of a call's arguments is up to the compiler.
        const int cause = pick(4);
        const auto value = static_cast<std::uint8_t>(pick(2));
        op = fmt::format("reported {} cause {} value {}", w, cause, value);
        m.focus_reported(w, static_cast<model::FocusCause>(cause), value);
        break;
    }
    case 7:
        op = fmt::format("os_focused {}", w);
        m.os_focused(w);
        break;
    default:
        m.end_run();
        m.bring_here = pick(2) == 0;
        op = fmt::format("end_run, bring_here {}", m.bring_here);
        break;
    }
    // Set before the checks, because a failed assertion returns from this function at once and the
    // failing step would otherwise have no description.
    t.what = fmt::format("+{} ms, {}", later, op);
    ASSERT_TRUE(holds(m)) << "step " << step << " after " << op;
    ASSERT_LE(m.tombs.size(), 64u);
    // The lists that an operation leaves for its caller are emptied, so they don't pile up over a
    // long run.
    m.log.clear();
    m.toasts.clear();
    m.moved.clear();
}

TEST(ModelLifeRandom, InvariantsHoldAfterEveryOperation) {
    // The defaults are first seed 1, 4 seeds and 1500 steps each, 6000 steps in all.
    const auto r = testrandom::range(1, 4, 1500);
    const std::function<void(LifeDesk&, testrandom::Tape&, int)> step = life_step;
    // Each seed starts from this same untouched desk, so a failure depends on its own seed and not
    // on the ones before it. The first failing seed ends the test.
    const LifeDesk first;
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed)
        if (!testrandom::run(seed, r.steps, first, step)) return;
}

}  // namespace
