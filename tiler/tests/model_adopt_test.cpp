// Adopting the saved layout at start-up: the round trip through state.json on
// the same displays, the degraded cases on other displays, and windows that a
// float rule keeps out of the tiling.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "display_util.hpp"
#include "model_gen.hpp"
#include "random_util.hpp"
#include "core/state.hpp"

namespace {

using namespace testdisplay;
using model::Placement;
using model::Plan;

const Limits kBig{1000, 600};  // one such window per tile on D

std::string title_of(WinId w) { return fmt::format("window {}", w); }

// What the engine saves of a running model.
state::State snapshot(const Model& m) {
    state::State st;
    st.session = "boot 1 uid 501";
    st.cur = m.current;
    st.workspaces = state::saved_layout(m);
    for (const auto& [id, win] : m.windows) st.windows.push_back({id, win.pid, "", title_of(id)});
    st.screens = m.saved_screens();
    return st;
}

// state.json's text read back and matched to the windows of `live`.
Plan read_back(const state::State& st, const Model& live) {
    const state::State read = state::parse_state(state::state_text(st));
    std::vector<state::LiveWin> wins;
    for (const auto& [id, win] : live.windows) wins.push_back({title_of(id), id, win.pid});
    return state::make_plan(read, state::match_windows(read.windows, wins));
}

// Everything that the saved layout holds of a model.
void expect_same_layout(const Model& a, const Model& b) {
    EXPECT_EQ(state::saved_layout(a), state::saved_layout(b));
    EXPECT_EQ(a.saved_screens(), b.saved_screens());
    EXPECT_EQ(a.current, b.current);
    EXPECT_EQ(a.focused_screen, b.focused_screen);
}

// A desk in use. B (the laptop) shows 1: windows 1, 2, 3 (2 focused) and
// window 10 floating. D shows 2: window 4 and window 5 in the shown overflow
// row, window 6 floating. Workspace 4 is hidden: spiral windows 7 and 8 with
// a hand-set ratio, window 9 floating.
Model busy_desk() {
    Model m = desk();
    for (WinId w : {1, 2, 3}) add(m, w);
    m.add_float_at(10, 10, Rect{300, 300, 400, 300});
    for (WinId w : {4, 5}) add(m, w, kBig, true, {1500, 100});
    m.add_float_at(6, 6, Rect{2000, 300, 400, 300});
    EXPECT_EQ(row_of(m, 2), std::vector<WinId>{5});
    m.overflow_scroll(true);
    m.switch_to(4);
    for (WinId w : {7, 8}) add(m, w, {}, true, {1500, 100});
    m.add_float_at(9, 9, Rect{1500, 300, 400, 300});
    // The spiral layout and the hand-set ratio, as an earlier run saved them.
    adopt_tree(m, 4, m.trees.at(4).setting_ratio(m.trees.at(4).id(), 0.3), Placement::Spiral);
    m.switch_to(2);
    m.focus_screen("B");
    m.set_focus(2);
    m.log.clear();
    EXPECT_TRUE(sound(m));
    return m;
}

// A fresh start on the same displays: discovery's first pass tiles every
// window on the laptop panel and floats the float-rule windows where they
// are; macOS still has window 2 focused.
Model restarted(const Model& before, std::vector<Screen> screens) {
    Model m = Model::with_screens(std::move(screens));
    for (const auto& [id, win] : before.windows) {
        if (win.floating) {
            m.add_float_at(id, win.pid, Rect{100, 100, 400, 300});
            continue;
        }
        add(m, id, Limits{win.min_w, win.min_h}, id == 2);
    }
    m.log.clear();
    return m;
}

TEST(ModelAdopt, SameDisplaysGiveBackTreesFloatsRowsAndFocus) {
    const Model before = busy_desk();
    ASSERT_EQ(before.current, 1);
    ASSERT_EQ(before.focused, std::optional<WinId>(2));
    Model after = restarted(before, {laptop(), dell(), lg()});
    const Plan plan = read_back(snapshot(before), after);
    EXPECT_EQ(plan.matched, 10u);
    EXPECT_EQ(plan.gone, 0u);

    const auto ops = after.adopt_layout(plan);
    EXPECT_TRUE(sound(after));
    expect_same_layout(after, before);
    EXPECT_EQ(after.trees.at(4).as_split()->ratio, 0.3);
    EXPECT_EQ(after.layouts, before.layouts);
    EXPECT_EQ(after.rows_shown, before.rows_shown);
    EXPECT_EQ(after.focused, std::optional<WinId>(2));
    EXPECT_EQ(after.log.back(),
              "start-up: layout restored from state.json: 10 window(s) matched (7 tiled, 3 floating), 0 gone and "
              "pruned, 0 other window(s) inserted on workspace 1; workspace 1 shown");

    // Everything started on the laptop panel. Workspace 2's shown row parks
    // the tile above it; what went to the hidden workspace 4 is parked; the
    // focus goes out before the parks.
    EXPECT_EQ(ops, (std::vector<Op>{
                       Op::Place(5, {1448, 472, 1904, 600}),
                       Op::Tile(1, {8, 8, 708, 884}),
                       Op::Tile(2, {724, 8, 708, 438}),
                       Op::Tile(3, {724, 454, 708, 438}),
                       Op::Focus(2),
                       Op::Park(7),
                       Op::Park(8),
                       Op::Park(9),
                       Op::Park(4),
                   }));

    // Saving again gives the same text.
    const state::State again = snapshot(after);
    EXPECT_EQ(state::state_text(again), state::state_text(snapshot(before)));
}

TEST(ModelAdopt, GoneDisplaysHomeTheirWorkspacesOnTheFallbackUntilTheyReturn) {
    Model before = busy_desk();
    before.focus_screen("D");
    ASSERT_EQ(before.current, 2);
    Model after = restarted(before, {laptop()});
    const auto ops = after.adopt_layout(read_back(snapshot(before), after));
    EXPECT_TRUE(sound(after));

    // Trees, floats and rows as they were; the laptop panel shows the saved
    // current workspace; D and G are remembered for their workspaces.
    EXPECT_EQ(state::saved_layout(after), state::saved_layout(before));
    EXPECT_EQ(after.shown, (flat::Map<std::string, Ws>{{"B", 2}}));
    EXPECT_EQ(after.focused_screen, "B");
    EXPECT_EQ(after.current, 2);
    EXPECT_EQ(after.home.at(2), "B");
    EXPECT_EQ(after.home.at(3), "B");
    EXPECT_EQ(after.displaced_ws, (flat::Map<Ws, std::string>{{2, "D"}, {3, "G"}, {4, "D"}}));
    EXPECT_EQ(after.log.back(),
              "start-up: layout restored from state.json: 10 window(s) matched (7 tiled, 3 floating), 0 gone and "
              "pruned, 0 other window(s) inserted on workspace 2; workspace 2 shown");
    // Everything of workspace 1 and 4 leaves the panel.
    for (WinId w : {1, 2, 3, 7, 8, 9, 10})
        EXPECT_NE(std::find(ops.begin(), ops.end(), Op::Park(w)), ops.end()) << w;
    EXPECT_TRUE(kinds_of(ops, Op::Kind::Unpark).empty());
    // The shown row parks the tile above it: the row window takes the focus.
    EXPECT_EQ(kinds_of(ops, Op::Kind::Focus), std::vector<Op>{Op::Focus(5)});

    // D comes back and takes its workspace with its windows.
    after.set_screens({laptop(), dell()});
    EXPECT_TRUE(sound(after));
    EXPECT_EQ(after.shown.at("D"), 2);
    EXPECT_FALSE(after.displaced_ws.contains(2));
    EXPECT_EQ(state::saved_ws(after, 2), state::saved_ws(before, 2));
}

// The cases below use two displays, "L" (Left) showing 1 and "R" (Right)
// showing 2, with windows put straight onto workspaces.

TEST(ModelAdopt, NothingLiveEndsEarlyKeepingLayoutsAndNoFullScreen) {
    using namespace testtree;
    Model m = two_screens();
    put(m, 1, {1}, {7});
    m.set_focus(7);
    m.toggle_zoom(Rect{1, 2, 3, 4}, false);
    ASSERT_FALSE(m.zoomed.empty());
    ASSERT_FALSE(m.zoom_back.empty());
    read_out(m);
    const Tree tree_before = m.trees.at(1);
    Plan p;
    p.trees.insert_or_assign(3, side(1, win(50, 2), win(51, 3)));
    p.floats.insert_or_assign(52, 3);
    p.floats.insert_or_assign(1, 4);  // tiled now
    p.rows.insert_or_assign(3, std::pair{std::vector<WinId>{53}, true});
    p.layouts.insert_or_assign(3, Placement::Master);
    p.layouts.insert_or_assign(12, Placement::Spiral);
    p.current = 3;

    EXPECT_TRUE(m.adopt_layout(p).empty());
    EXPECT_EQ(m.log, std::vector<std::string>{"restore: window 1 saved floating but now tiled; kept tiled"});
    EXPECT_EQ(m.layouts, (flat::Map<Ws, Placement>{{3, Placement::Master}}));
    EXPECT_TRUE(m.zoomed.empty());
    EXPECT_TRUE(m.zoom_back.empty());
    EXPECT_EQ(m.current, 1);
    EXPECT_EQ(m.trees.at(1), tree_before);
    EXPECT_FALSE(m.trees.contains(3));
}

TEST(ModelAdopt, SavedWindowsGoneOrFloatingArePrunedAndEachWindowKeepsOnePlace) {
    using namespace testtree;
    Model m = two_screens();
    put(m, 1, {1, 2, 3, 6}, {4, 5});
    Plan p;
    // Window 99 is gone: its sibling takes the split's place.
    p.trees.insert_or_assign(3, side(1, stack(2, win(1, 3), win(99, 4)), win(2, 5)));
    p.trees.insert_or_assign(5, side(6, win(98, 7), win(97, 8)));   // all gone: no tree
    p.trees.insert_or_assign(6, side(9, win(4, 10), win(2, 11)));   // 4 floats now, 2 is on 3 already
    p.trees.insert_or_assign(7, side(12, win(6, 13), win(6, 14)));  // twice in one tree
    p.trees.insert_or_assign(10, win(3, 15));                       // no such workspace
    p.rows.insert_or_assign(3, std::pair{std::vector<WinId>{2, 3, 96, 3}, true});
    p.rows.insert_or_assign(8, std::pair{std::vector<WinId>{4}, false});  // floats now: no row
    p.floats.insert_or_assign(4, 8);
    p.floats.insert_or_assign(3, 8);  // in a row now
    p.floats.insert_or_assign(5, 0);
    p.matched = 6;
    p.gone = 3;

    const auto ops = m.adopt_layout(p);
    EXPECT_TRUE(sound(m));
    EXPECT_EQ(m.trees.at(3), side(1, win(1, 3), win(2, 5)));
    EXPECT_FALSE(m.trees.contains(5));
    EXPECT_FALSE(m.trees.contains(6));
    EXPECT_EQ(m.trees.at(7), win(6, 13));
    EXPECT_EQ(m.rows, (flat::Map<Ws, std::vector<WinId>>{{3, {3}}}));
    EXPECT_EQ(m.rows_shown, flat::Set<Ws>{3});
    EXPECT_EQ(m.windows.at(4).ws, 8);
    EXPECT_TRUE(m.windows.at(4).floating);
    EXPECT_EQ(m.windows.at(5).ws, 1);
    EXPECT_EQ(lines_from(m, 0),
              (std::vector<std::string>{
                  "restore: window 3 saved floating but now tiled; kept tiled",
                  "start-up: layout restored from state.json: 6 window(s) matched (4 tiled, 1 floating), 3 gone and "
                  "pruned, 0 other window(s) inserted on workspace 1; workspace 1 shown",
              }));
    // Workspace 1 is left with window 5 floating: no tile to focus.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Park(1), Op::Park(2), Op::Park(3), Op::Park(4), Op::Park(6)}));
    EXPECT_EQ(m.focused, std::nullopt);
}

TEST(ModelAdopt, SavedDisplaysSwapAndTheFocusedDisplayShowsTheSavedWorkspace) {
    using namespace testtree;
    Model m = two_screens();
    m.focus_screen("R");
    m.switch_to(3);
    m.focus_screen("L");
    put(m, 3, {1});
    Plan p;
    p.trees.insert_or_assign(3, win(1, 1));
    p.screens.shown.insert_or_assign("L", 3);
    p.screens.shown.insert_or_assign("X", 5);  // not connected
    p.screens.focused = "L";
    p.current = 3;

    const auto ops = m.adopt_layout(p);
    EXPECT_TRUE(sound(m));
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"L", 3}, {"R", 1}}));
    EXPECT_EQ(m.home.at(3), "L");
    EXPECT_EQ(m.current, 3);
    EXPECT_EQ(ops, (std::vector<Op>{Op::Tile(1, {8, 8, 984, 784}), Op::Focus(1)}));
    EXPECT_EQ(m.focused, std::optional<WinId>(1));
}

TEST(ModelAdopt, FocusedDisplayAndCurrentWorkspaceFallBack) {
    using namespace testtree;
    struct Case {
        std::optional<std::string> saved_focus;
        std::string focus_before;
        Ws saved_current;
        std::string focus_after;
        Ws current_after;
        flat::Map<std::string, Ws> shown_after;
    };
    const Case cases[] = {
        // The saved focused display is gone: the model's own focused display.
        {"X", "R", 1, "R", 1, {{"L", 2}, {"R", 1}}},
        // Neither is connected: the first display.
        {"X", "gone", 2, "L", 2, {{"L", 2}, {"R", 1}}},
        {std::nullopt, "L", 3, "L", 3, {{"L", 3}, {"R", 2}}},
        // A saved current workspace out of range keeps the model's.
        {"R", "L", 0, "R", 1, {{"L", 2}, {"R", 1}}},
        {"L", "L", 10, "L", 1, {{"L", 1}, {"R", 2}}},
    };
    for (const Case& c : cases) {
        Model m = two_screens();
        put(m, 1, {1});
        if (c.focus_before == "gone") {
            // A focused display that is not connected, which the model never
            // keeps: the adoption falls back all the same.
            m.focused_screen = c.focus_before;
        } else {
            m.focus_screen(c.focus_before);
        }
        read_out(m);
        Plan p;
        p.trees.insert_or_assign(1, win(1, 1));
        p.screens.focused = c.saved_focus;
        p.current = c.saved_current;
        m.adopt_layout(p);
        SCOPED_TRACE(fmt::format("saved focus {}, focus {}, saved current {}", c.saved_focus.value_or("none"),
                                 c.focus_before, c.saved_current));
        EXPECT_TRUE(sound(m));
        EXPECT_EQ(m.focused_screen, c.focus_after);
        EXPECT_EQ(m.current, c.current_after);
        EXPECT_EQ(m.shown, c.shown_after);
        EXPECT_EQ(m.home.at(c.current_after), c.focus_after);
    }
}

TEST(ModelAdopt, OtherWindowsJoinWhatTheirDisplayShowsNow) {
    using namespace testtree;
    Model m = two_screens();
    put(m, 1, {1}, {6});
    put(m, 2, {2});
    put(m, 5, {3});
    put(m, 6, {9});
    put(m, 4, {}, {5});
    m.set_focus(6);  // floating on 1, which goes out of view
    read_out(m);
    Plan p;
    p.trees.insert_or_assign(4, win(9, 1));
    p.floats.insert_or_assign(2, 7);  // tiled now: placed with the others
    p.screens.shown.insert_or_assign("L", 4);
    p.screens.focused = "R";
    p.current = 2;
    p.matched = 1;

    const auto ops = m.adopt_layout(p);
    EXPECT_TRUE(sound(m));
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"L", 4}, {"R", 2}}));
    // 1 was on L, which shows 4 now; 2 stays with R; 3 was hidden.
    EXPECT_EQ(m.trees.at(4).wins(), (std::vector<WinId>{9, 1}));
    EXPECT_EQ(m.trees.at(2).wins(), (std::vector<WinId>{2, 3}));
    EXPECT_EQ(std::count(m.log.begin(), m.log.end(), "restore: window 2 saved floating but now tiled; kept tiled"), 1);
    EXPECT_TRUE(has_line(m, "start-up: layout restored from state.json: 1 window(s) matched (1 tiled, 0 floating), "
                            "0 gone and pruned, 3 other window(s) inserted on workspace 2; workspace 2 shown"));
    // The floating window of 4 comes into view, the one of 1 leaves; the
    // focus goes to the first tile of the current workspace.
    EXPECT_NE(std::find(ops.begin(), ops.end(), Op::Unpark(5)), ops.end());
    // The tiles coming into view are laid out by the settle.
    for (const auto& [w, r] : m.frames_of(4)) EXPECT_NE(std::find(ops.begin(), ops.end(), Op::Tile(w, r)), ops.end());
    EXPECT_EQ(ops.back(), Op::Park(6));
    EXPECT_EQ(kinds_of(ops, Op::Kind::Park).size(), 1u);
    EXPECT_EQ(kinds_of(ops, Op::Kind::Focus), std::vector<Op>{Op::Focus(m.frames_of(2).front().first)});
    EXPECT_EQ(m.focused, std::optional<WinId>(m.frames_of(2).front().first));
}

TEST(ModelAdopt, ScreenWorkspacesHaveTheLastWord) {
    using namespace testtree;
    // The setting as config.json has it, not yet bound (start-up binds it
    // before it adopts, and the adoption binds again).
    Model m = two_screens();
    m.screen_workspaces = {{"right", {5}}};
    put(m, 2, {2});
    Plan p;
    p.trees.insert_or_assign(2, win(2, 1));
    p.screens.shown = {{"L", 1}, {"R", 2}};
    p.screens.focused = "L";
    p.current = 1;

    const auto ops = m.adopt_layout(p);
    EXPECT_TRUE(sound(m));
    EXPECT_EQ(m.shown, (flat::Map<std::string, Ws>{{"L", 1}, {"R", 5}}));
    EXPECT_TRUE(has_line(m, "screen_workspaces: Right shows workspace 5 (config)"));
    EXPECT_EQ(ops, std::vector<Op>{Op::Park(2)});
}

TEST(ModelAdopt, FloatRuleWindowsJoinTheWorkspaceWhereTheyAre) {
    Model m = two_screens();
    const std::uint64_t seq = m.seq;
    EXPECT_TRUE(m.add_float_at(1, 100, Rect{1200, 100, 300, 200}).empty());
    EXPECT_TRUE(m.add_float_at(2, 100, Rect{-900, 100, 300, 200}).empty());  // on no display
    EXPECT_TRUE(m.add_float_at(3, 100, std::nullopt).empty());
    Win want;
    want.seq = seq + 1;
    want.pid = 100;
    want.ws = 2;
    want.floating = true;
    EXPECT_EQ(m.windows.at(1), want);
    EXPECT_EQ(m.windows.at(2).ws, 1);
    EXPECT_EQ(m.windows.at(3).ws, 1);
    EXPECT_EQ(m.seq, seq + 3);

    // A known window keeps its record.
    const Model before = m;
    EXPECT_TRUE(m.add_float_at(1, 200, Rect{100, 100, 300, 200}).empty());
    EXPECT_EQ(m, before);
}

TEST(ModelAdopt, PlanFromStateJson) {
    state::State st;
    state::SavedWs skipped;
    skipped.n = 0;
    skipped.floats = {101};
    state::SavedWs three;
    three.n = 3;
    three.tree = state::SavedTree{state::SavedTree::Split{
        false, 0.3, state::SavedTree{state::SavedTree::Leaf{101}}, state::SavedTree{state::SavedTree::Leaf{102}}}};
    three.layout = " Dwindle-Left";
    state::SavedWs again = three;
    again.layout = "master";
    state::SavedWs four;
    four.n = 4;
    four.layout = "grid";
    four.floats = {103, 104};
    four.overflow = {105, 102};
    four.overflow_shown = true;
    st.workspaces = {skipped, three, again, four};
    st.cur = 4;
    st.screens.focused = "B";

    const Plan p = state::make_plan(st, {{101, 1}, {103, 7}, {105, 8}});
    EXPECT_EQ(p.matched, 3u);
    EXPECT_EQ(p.gone, 1u);
    ASSERT_TRUE(p.trees.contains(3));
    EXPECT_EQ(p.trees.at(3).wins(), std::vector<WinId>{1});
    EXPECT_EQ(p.layouts, (flat::Map<Ws, Placement>{{3, Placement::DwindleLeft}}));
    EXPECT_EQ(p.floats, (flat::Map<WinId, Ws>{{7, 4}}));
    EXPECT_EQ(p.rows, (flat::Map<Ws, std::pair<std::vector<WinId>, bool>>{{4, {{8}, true}}}));
    EXPECT_EQ(p.current, 4);
    EXPECT_EQ(p.screens, st.screens);
}

TEST(ModelAdopt, LayoutNames) {
    const std::pair<std::string_view, std::optional<Placement>> cases[] = {
        {"dwindle", Placement::Dwindle},          {" Balanced\n", Placement::Dwindle},
        {"DWINDLE_RIGHT", Placement::Dwindle},    {"dwindle-right", Placement::Dwindle},
        {"spiral", Placement::Spiral},            {"focused", Placement::Focused},
        {"dwindle_left", Placement::DwindleLeft}, {"Dwindle-Left", Placement::DwindleLeft},
        {"master", Placement::Master},            {"", std::nullopt},
        {"  ", std::nullopt},                     {"dwindle left", std::nullopt},
        {"grid", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(model::parse_placement(text), want) << text;
    for (auto p : {Placement::Dwindle, Placement::Spiral, Placement::Focused, Placement::DwindleLeft,
                   Placement::Master})
        EXPECT_EQ(model::parse_placement(model::keyword(p)), p);
}

// Random desks saved and adopted again: on the same displays with the same
// windows the saved layout comes back whole; with windows gone, new, floating
// instead of tiled and displays missing, the model stays sound. A failure
// prints the named steps that built its desk, a shrunk list of them and how
// to replay them; TILER_SEED, TILER_FIRST, TILER_SEEDS and TILER_STEPS choose
// the seeds and steps.
gen::Step adopt_step(std::mt19937& rng, const gen::Sim& s) {
    const Model& m = s.m;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<WinId> ids;
    for (const auto& [id, w] : m.windows) ids.push_back(id);
    const WinId any = ids.empty() ? 0 : ids[static_cast<std::size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
    // One draw per statement: the order of a call's arguments is up to the compiler.
    const int x = pick(0, 5200);
    const int y = pick(0, 1000);
    switch (pick(0, 7)) {
        case 0:
        case 1: {
            gen::Step st = gen::open(s.next).at(x, y);
            if (pick(0, 2) == 0) {
                const int w = pick(300, 1300);
                st.min(w, pick(200, 800));
            }
            if (pick(0, 1) == 0) st.unfocused();
            return st;
        }
        case 2: return gen::open_floating(s.next, Rect{static_cast<double>(x), static_cast<double>(y), 300, 200});
        case 3: return gen::closed(any);
        case 4: return gen::show(pick(1, 9));
        case 5: return gen::send(pick(1, 9));
        case 6: return gen::scroll(pick(0, 1) == 1);
        default: return pick(0, 1) ? gen::cycle() : gen::release_alt();
    }
}

void adopt_play(gen::Sim& s, const gen::Step& st) {
    gen::apply(s, st);
    ASSERT_TRUE(sound(s.m));
    gen::drain(s.m);
}

void adopt_check(const Model& m, WinId next, unsigned seed, int& whole, int& degraded) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    // The same desk started again.
    {
        Model again = restarted(m, {laptop(), dell(), lg()});
        again.adopt_layout(read_back(snapshot(m), again));
        EXPECT_TRUE(sound(again));
        if (state::saved_layout(again) == state::saved_layout(m)) ++whole;
        // Workspaces that were shown may have been settled anew; hidden ones
        // come back exactly.
        for (Ws ws = 1; ws <= 9; ++ws) {
            if (m.showing(ws) || again.showing(ws)) continue;
            EXPECT_EQ(state::saved_ws(again, ws), state::saved_ws(m, ws)) << "workspace " << int(ws);
        }
        // With no window to take over, adoption leaves the fresh start's
        // displays and focus as they are.
        if (!m.windows.empty()) {
            EXPECT_EQ(again.saved_screens(), m.saved_screens());
        }
    }

    // Some windows gone, some new, some floating now; some displays missing.
    const std::vector<Screen> pool{laptop(), dell(), lg()};
    std::vector<Screen> screens;
    for (const Screen& s : pool)
        if (pick(0, 2) > 0) screens.push_back(s);
    if (screens.empty()) screens.push_back(pool[static_cast<std::size_t>(pick(0, 2))]);
    Model other = Model::with_screens(screens);
    for (const auto& [id, win] : m.windows) {
        const int fate = pick(0, 5);
        if (fate == 0) continue;
        const int x = pick(0, 5200);
        const std::pair<double, double> at{x, pick(0, 1000)};
        if (fate == 1 || win.floating) {
            other.add_float_at(id, win.pid, Rect{at.first, at.second, 300, 200});
        } else {
            other.add_c_at(id, win.pid, "", Limits{win.min_w, win.min_h}, false, at);
        }
    }
    for (int i = 0; i < 3; ++i) {
        const int x = pick(0, 5200);
        other.add_c_at(next, static_cast<std::int32_t>(next), "", {}, false, std::pair<double, double>{x, pick(0, 1000)});
        ++next;
    }
    other.adopt_layout(read_back(snapshot(m), other));
    EXPECT_TRUE(sound(other)) << "on other displays";
    ++degraded;
}

// Seeds alternate the default layout, as config.json may set it.
gen::Sim adopt_desk(unsigned seed) {
    gen::Sim s = gen::desk_of({laptop(), dell(), lg()});
    s.m.default_layout = static_cast<Placement>(seed % 5);
    return s;
}

TEST(ModelAdopt, RandomDesksSavedAndAdopted) {
    const auto r = testrandom::range(1, 60, 40);
    int whole = 0;
    int degraded = 0;
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed) {
        const testrandom::Walk<gen::Sim, gen::Step> walk{
            adopt_step, adopt_play,
            [&](gen::Sim& s, unsigned fates) { adopt_check(s.m, s.next, fates, whole, degraded); },
            "adopt_desk(" + std::to_string(seed) + ") of model_adopt_test.cpp"};
        if (!testrandom::run(seed, r.steps, adopt_desk(seed), walk)) return;
    }
    if (r.chosen) return;
    EXPECT_EQ(degraded, 60);
    EXPECT_GT(whole, 40);
}

// A desk whose only window has closed after another workspace was shown:
// with no window to take over, adoption keeps the fresh start's displays,
// which differ from the saved ones.
TEST(ModelAdopt, DeskWithoutWindowsSavedAndAdopted) {
    gen::Sim s = adopt_desk(5);
    ASSERT_TRUE(gen::play(s, {gen::open(1), gen::show(4), gen::closed(1)}));
    int whole = 0;
    int degraded = 0;
    adopt_check(s.m, s.next, 460, whole, degraded);
    EXPECT_EQ(whole, 1);
}

}  // namespace

// A layout saved under one min_tile and taken up under a larger one: the start-up's
// first pass sent the windows where they go under the new minimum, and the saved
// trees came in whole over that. What no longer fits goes where such windows go, as
// in one run with the new setting, and no shown workspace is left over its area.
TEST(ModelAdopt, ARaisedMinimumTakesUpWhatStillFits) {
    using Tile = std::pair<std::optional<double>, std::optional<double>>;
    struct Case {
        const char* what;
        Tile saved_under, now;
        WinId windows;
        std::size_t tiles;  // what one run with the new setting tiles on workspace 1
    };
    const Case cases[] = {
        {"200 raised to 700 x 800", {}, {700.0, 800.0}, 8, 2},
        {"0 raised to 200", {0.0, 0.0}, {}, 40, 24},
        {"200 raised to 300", {}, {300.0, 300.0}, 16, 8},
        {"raised, and all still fit", {}, {300.0, 300.0}, 3, 3},
    };
    const auto opened = [](Tile tile, WinId n) {
        Model m = Model::with_screens({laptop()});
        m.min_tile_config = tile;  // as start-up reads config.json
        for (WinId w = 1; w <= n; ++w) m.add_c_at(w, 7, "", {}, false, std::nullopt);
        read_out(m);
        return m;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Model before = opened(c.saved_under, c.windows);
        const Model one_run = opened(c.now, c.windows);
        ASSERT_EQ(one_run.trees.at(1).wins().size(), c.tiles);
        Model after = opened(c.now, c.windows);
        after.adopt_layout(plan_of(before));
        EXPECT_TRUE(sound(after));
        EXPECT_TRUE(after.fits_ws(1));
        // The windows where one run puts them: its tiles (the saved tree's shape), its row, its flows.
        for (WinId w = 1; w <= c.windows; ++w) {
            EXPECT_EQ(after.windows.at(w).ws, one_run.windows.at(w).ws) << "window " << w;
            EXPECT_FALSE(after.windows.at(w).floating) << "window " << w;
        }
        const auto tiled = [](const Model& m) {
            std::vector<WinId> wins = m.trees.at(1).wins();
            std::sort(wins.begin(), wins.end());
            return wins;
        };
        EXPECT_EQ(tiled(after), tiled(one_run));
        EXPECT_EQ(after.overflow_of(1), one_run.overflow_of(1));
        if (c.tiles == c.windows) {
            EXPECT_EQ(state::saved_layout(after), state::saved_layout(before)) << "nothing to shed: kept as saved";
        }
    }
}
