// Adopting the saved layout at start-up: the round trip through state.json on
// the same displays, the degraded cases on other displays, and windows that a
// float rule keeps out of the tiling.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "display_util.hpp"
#include "state.hpp"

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
    m.layouts.insert_or_assign(4, Placement::Spiral);
    m.switch_to(4);
    for (WinId w : {7, 8}) add(m, w, {}, true, {1500, 100});
    m.add_float_at(9, 9, Rect{1500, 300, 400, 300});
    m.trees.insert_or_assign(4, m.trees.at(4).setting_ratio(m.trees.at(4).id(), 0.3));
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

}  // namespace
