// Where a window goes when it joins a workspace: arrival trials, forced
// insertion, rearranging, rebuilds, and sending a window up. Each step is
// called on the window it moves as its caller leaves it: registered or taken
// out, in no place yet (the state inside an arrival, a move or a rebuild).

#include <gtest/gtest.h>

#include "model_util.hpp"

using namespace testmodel;
using namespace testtree;

namespace {

Win capped(model::Ws ws, double min_w, double max_w, double max_h) {
    Win w = window(ws, min_w, 0);
    w.max_w = max_w;
    w.max_h = max_h;
    return w;
}

}  // namespace

TEST(ModelArrive, CappedWindowFloatsCutToTheVisibleFrame) {
    Model m = one_screen();
    fill(m, 1, {1}, 900, 700);
    m.app_names.insert_or_assign(5, "Big");  // as the engine names it
    m.windows.insert_or_assign(5, capped(1, 1100, 1200, 300));
    auto ops = m.arrive_here(5, true);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(5, {0, 250, 1000, 300}), Op::Clamp(5)}));
    EXPECT_TRUE(m.windows.at(5).floating);
    ASSERT_GE(m.log.size(), 2u);
    EXPECT_EQ(m.log[m.log.size() - 2].rfind("insert window 5 on workspace 1: ", 0), 0u);
    EXPECT_TRUE(m.log[m.log.size() - 2].ends_with("; no tile fits; floating instead of flowing"));
    EXPECT_EQ(m.log.back(),
              "window 5 (Big) floats: trusted maximum 1200x300 smaller than its 984x784 slot; centred 0,250 1000x300");
    EXPECT_EQ(m.toasts, std::vector<std::string>{"Big floats (trusted maximum) · alt-shift-space to tile"});
    EXPECT_TRUE(m.moved.empty());
}

TEST(ModelArrive, HandTiledCappedWindowTakesTheOrdinaryRoad) {
    // As alt-shift-space leaves a fixed floating window just before its arrival.
    Model m = one_screen();
    fill(m, 1, {1}, 900, 700);
    Win fixed = window(1, 500, 300);
    fixed.fixed = true;
    m.windows.insert_or_assign(5, fixed);
    m.hand_tiled.insert(5);
    EXPECT_TRUE(m.arrive_here(5, false).empty());
    EXPECT_FALSE(m.windows.at(5).floating);
    EXPECT_EQ(m.rows.at(1), std::vector<WinId>{5});
}

TEST(ModelArrive, ProbeThenOverflowRow) {
    struct Case {
        double tile_min_w;
        bool probed;
    };
    // The first candidate's half is (984 - 8) / 2 = 488; a probe needs more than 4 pt over it.
    for (Case c : {Case{600, true}, Case{492.5, true}, Case{492, false}}) {
        Model m = one_screen();
        fill(m, 1, {1}, c.tile_min_w, 0);
        m.windows.insert_or_assign(2, window(1, 500, 700));
        EXPECT_TRUE(m.arrive_here(2, true).empty());
        EXPECT_EQ(m.rows.at(1), std::vector<WinId>{2}) << c.tile_min_w;
        if (c.probed) {
            EXPECT_EQ(m.probes, (std::vector<model::Probe>{{"insertion", 488, 1, false}})) << c.tile_min_w;
        } else {
            EXPECT_TRUE(m.probes.empty()) << c.tile_min_w;
        }
        EXPECT_TRUE(m.flowed_new.empty());
    }
}

TEST(ModelArrive, SentOnWhenNothingTakesIt) {
    for (bool automatic : {true, false}) {
        Model m = one_screen();
        fill(m, 1, {1}, 300, 300);
        m.windows.insert_or_assign(2, window(1, 600, 790));
        auto ops = m.arrive_here(2, automatic);
        EXPECT_EQ(ops, std::vector<Op>{Op::Park(2)});
        EXPECT_EQ(m.windows.at(2).ws, 2);
        EXPECT_EQ(m.flowed_new.contains(2), automatic);
    }
}

TEST(ModelForceInto, Texts) {
    Model m = one_screen();
    fill(m, 1, {1}, 300, 300);
    m.windows.insert_or_assign(7, window(1, 900, 700));
    EXPECT_EQ(m.force_into(3, 7, "it moved here"), "insert window 7 on workspace 3: empty workspace, whole area (it moved here)");
    // A tree of a gap tile alone, which a capped window that went leaves
    // until the next settle.
    m.trees.insert_or_assign(4, gap(1));
    EXPECT_EQ(m.force_into(4, 7, "back where it was"),
              "insert window 7 on workspace 4: no window tile to split; whole area (back where it was)");
    EXPECT_EQ(m.trees.at(4).wins(), std::vector<WinId>{7});
    EXPECT_TRUE(m.min_grew.empty());

    EXPECT_EQ(m.force_into(1, 7, "it is the focused window"),
              "insert window 7 on workspace 1: dwindle split tile 1 side-by-side anyway (it is the focused window; "
              "least recently used windows flow)");
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 7}));
    EXPECT_FALSE(m.fits_ws(1));
    EXPECT_TRUE(m.min_grew.contains(7));
    EXPECT_TRUE(m.refusing.contains(7));
    EXPECT_EQ(m.newest.at(1), 7);
}

TEST(ModelRearrange, CandidateOrders) {
    std::vector<WinId> abc{1, 2, 3};
    std::vector<std::vector<WinId>> perms;
    model::permute(abc, 0, perms);
    EXPECT_EQ(perms, (std::vector<std::vector<WinId>>{{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 2, 1}, {3, 1, 2}}));

    EXPECT_EQ(Model::rearrange_orders({1}, 9), (std::vector<std::vector<WinId>>{{1, 9}, {9, 1}}));
    auto five = Model::rearrange_orders({1, 2, 3, 4, 5}, 9);
    EXPECT_EQ(five.size(), 720u);
    EXPECT_EQ(five[0], (std::vector<WinId>{1, 2, 3, 4, 5, 9}));
    EXPECT_EQ(five[5], (std::vector<WinId>{9, 1, 2, 3, 4, 5}));
    EXPECT_EQ(five[6], (std::vector<WinId>{1, 2, 3, 5, 4, 9}));  // the first order not tried yet
    auto six = Model::rearrange_orders({1, 2, 3, 4, 5, 6}, 9);
    EXPECT_EQ(six.size(), 7u);
    EXPECT_EQ(six.back(), (std::vector<WinId>{9, 1, 2, 3, 4, 5, 6}));
}

TEST(ModelRearrange, AnotherOrderMakesRoom) {
    Model m = one_screen();
    m.app_names = {{1, "Mail"}, {2, "Notes"}, {3, "Terminal"}};  // as the engine names them
    tiled(m, 1, side(1, win(1, 11), win(2, 12)), {{1, {300, 500}}, {2, {300, 500}}});
    m.windows.insert_or_assign(3, window(1, 900, 200));
    ASSERT_FALSE(m.place(1, 3, false).placed);
    auto text = m.rearrange(1, 3);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "insert window 3 on workspace 1: no split fits; rearranged the workspace so it does (order Mail, "
                     "Terminal, Notes)");
    EXPECT_TRUE(m.fits_ws(1));
    EXPECT_EQ(m.trees.at(1).wins(), (std::vector<WinId>{1, 2, 3}));
    EXPECT_TRUE(m.log.empty());

    // No order fits: the tree and the newest entry are as they were.
    Model none = one_screen();
    tiled(none, 1, side(1, win(1, 11), win(2, 12)), {{1, {300, 600}}, {2, {300, 600}}});
    ASSERT_TRUE(none.newest.contains(1));
    none.windows.insert_or_assign(3, window(1, 900, 790));
    const Model before = none;
    EXPECT_EQ(none.rearrange(1, 3), std::nullopt);
    EXPECT_EQ(none.trees, before.trees);
    EXPECT_EQ(none.newest, before.newest);
}

TEST(ModelRebuild, QuietOrNot) {
    auto setup = [] {
        Model m = one_screen();
        m.windows.insert_or_assign(1, window(1, 300, 300));
        m.windows.insert_or_assign(2, window(1, 300, 300));
        m.windows.insert_or_assign(3, window(1, 600, 790));
        return m;
    };
    Model quiet = setup();
    auto [ops, unplaced] = quiet.rebuild(1, {1, 2, 3}, true);
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(unplaced, std::vector<WinId>{3});
    EXPECT_TRUE(quiet.log.empty());
    EXPECT_TRUE(quiet.moved.empty());
    EXPECT_FALSE(quiet.rebuilding);

    Model loud = setup();
    auto [ops2, flowed] = loud.rebuild(1, {1, 2, 3}, false);
    EXPECT_EQ(ops2, std::vector<Op>{Op::Park(3)});
    EXPECT_EQ(flowed, std::vector<WinId>{3});
    EXPECT_EQ(loud.windows.at(3).ws, 2);
    EXPECT_EQ(loud.log.front().rfind("insert window 1 on workspace 1: empty workspace, whole area", 0), 0u);
}

TEST(ModelSendUp, FirstHiddenWorkspaceAbove) {
    // 3 had the focus when it was taken out.
    Model m = Model::with_screens({screen("A", {0, 0, 1000, 800}, "Left"), screen("B", {1000, 0, 1000, 800}, "Right")});
    m.add_c_at(3, 3, "", {600, 500}, true, std::nullopt);
    ASSERT_EQ(m.last_focus.at(1), 3u);
    read_out(m);
    m.take_out(1, 3);
    auto ops = m.send_up(3, 1, false);
    EXPECT_EQ(ops, std::vector<Op>{Op::Park(3)});
    EXPECT_EQ(m.windows.at(3).ws, 3);  // workspace 2 is on screen and skipped
    EXPECT_EQ(m.focused, std::nullopt);
    EXPECT_TRUE(m.last_focus.empty());
    EXPECT_TRUE(logged(m, "window 3 flowed to workspace 3: needs 600x500 (does not fit at minimum sizes)"));
    EXPECT_EQ(m.moved, (std::vector<lost::Moved>{{"A", "window 3", 3, lost::Why::Flowed, 3}}));
    EXPECT_TRUE(m.displaced.empty());

    // From a hidden workspace nothing is on screen to park.
    m.windows.insert_or_assign(4, window(5, 600, 500));
    EXPECT_TRUE(m.send_up(4, 5, false).empty());
    EXPECT_EQ(m.windows.at(4).ws, 6);
}

TEST(ModelSendUp, DisplacedTileMinimumAndMemo) {
    Model m = one_screen();
    m.min_tile_config = {300.0, 250.0};  // as start-up reads config.json
    m.windows.insert_or_assign(3, window(1, 600, 500));
    m.send_up(3, 1, false);
    EXPECT_TRUE(logged(m, "window 3 flowed to workspace 2: needs 600x500, min_tile 300x250 (does not fit at minimum sizes)"));

    // Workspace 1 was at home on a display that went; A shows it now.
    const Screen a = screen("A", {0, 0, 1000, 800}, "Main");
    Model d = Model::with_screens({screen("G", {-1000, 0, 1000, 800}, "Gone"), a});
    d.focus_screen("A");
    d.set_screens({a});
    d.switch_to(1);
    ASSERT_TRUE(d.displaced_ws.contains(1));
    read_out(d);
    d.min_tile_config = {300.0, 250.0};  // at most 200 on a displaced workspace
    d.windows.insert_or_assign(3, window(1, 600, 500));
    d.send_up(3, 1, false);
    EXPECT_TRUE(logged(d, "window 3 flowed to workspace 2: needs 600x500 (does not fit at minimum sizes) (displaced "
                          "workspace: put back on replug)"));
    EXPECT_EQ(d.moved.back().why, lost::Why::Unplugged);
    EXPECT_EQ(d.displaced.at(3), (std::pair<model::Ws, model::Ws>{1, 2}));

    // The records of an alt-r press under way, as its rebuild sends windows on.
    Model r = one_screen();
    r.alt_r_ws = 1;
    r.alt_r_layout = model::Placement::Master;
    r.windows.insert_or_assign(3, window(1, 600, 500));
    r.send_up(3, 1, false);
    ASSERT_TRUE(r.memos.contains(3));
    EXPECT_EQ(r.memos.at(3), (lost::Memo{"master", r.seq, {}, 0, 1, 2}));
    EXPECT_TRUE(logged(r, "alt-r: remember window 3: flowed off workspace 1 by layout master (comes back on a later "
                          "alt-r there if a layout fits it)"));
    // Flowing on outside a press on its source keeps the memo and follows the window.
    r.alt_r_layout.reset();
    r.switch_to(2);
    r.take_out(2, 3);
    r.send_up(3, 2, false);
    EXPECT_EQ(r.memos.at(3).now_on, 3);
    EXPECT_EQ(r.memos.at(3).from, 1);
    EXPECT_EQ(r.memos.at(3).seq, r.windows.at(3).moved_seq);
}

TEST(ModelSendUp, LastResortFloatsClippedToTheVisibleFrame) {
    Model m = one_screen();
    m.switch_to(9);
    read_out(m);
    m.windows.insert_or_assign(3, window(9, 1200, 790));  // no row can hold it
    auto ops = m.send_up(3, 9, false);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Place(3, {0, 5, 1000, 790}), Op::Clamp(3)}));
    EXPECT_TRUE(m.windows.at(3).floating);
    EXPECT_EQ(m.windows.at(3).ws, 9);
    EXPECT_FALSE(m.last_resort.contains(3));
    EXPECT_EQ(m.toasts, std::vector<std::string>{"window 3 floats (doesn't fit on workspace 9 or above) · alt-shift-space "
                                                 "to tile"});
    EXPECT_EQ(m.log.back(), "window 3 (window 3) doesn't fit on workspace 9, its overflow row is full and no workspace "
                            "above it takes it: floating it here (last resort)");
}
