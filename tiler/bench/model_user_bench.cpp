// What a user feels, on a desk of three displays, nine workspaces and 60
// windows, and on a large one of three displays and 200 windows: a workspace
// switch, moving a window to another workspace, a new window on a full
// workspace that forces enforcement and rearrangement, a display unplugged
// and plugged back, and a drag's end. The desks are made by the model's own
// operations, the way the engine would make them. Time per operation.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "desk.hpp"
#include "core/model/model.hpp"

namespace {

using layout::Rect;
using model::Model;
using model::WinId;
using model::Ws;

using bench::centre;
using bench::drain;

Model desk(WinId total) { return bench::busy_desk(total); }

const Model& desk_of(benchmark::State& state) {
    static const Model small = desk(60);
    static const Model large = desk(200);
    return state.range(0) == 60 ? small : large;
}

// Window `w` arrives as `desk` adds it: on the display showing its workspace,
// shown first when hidden.
void add_next(Model& m, WinId w) {
    const Ws others[] = {1, 3, 4, 5, 6, 7, 8, 9};
    const Ws ws = w <= 6 ? 2 : others[w % 8];
    if (!m.showing(ws)) {
        m.switch_to(ws);
        m.end_run();
    }
    const std::string key = *m.showing(ws);
    m.focus_screen(key);
    for (const model::Screen& s : m.screens)
        if (s.key == key) {
            model::Limits limits;
            if (w % 5 == 0 && ws != 2) {
                limits.min_w = 500;
                limits.min_h = 350;
            }
            m.app_names.insert_or_assign(w, "Application " + std::to_string(w % 14));
            m.add_c_at(w, static_cast<std::int32_t>(100 + w % 14), m.app_names.at(w), limits, true,
                       centre(s.visible));
            if (w % 11 == 0) m.toggle_float();
            return;
        }
}

// The 200th or 400th window arrives on a desk the generator above has filled
// with the ones before it: every workspace is full, so it is refused, tried
// in the row and rearranged before it flows.
void BM_UserAddToFullDesk(benchmark::State& state) {
    static const Model before200 = desk(199);
    static const Model before400 = desk(399);
    const auto w = static_cast<WinId>(state.range(0));
    const Model& start = w == 200 ? before200 : before400;
    for (auto _ : state) {
        state.PauseTiming();
        Model m = start;
        state.ResumeTiming();
        add_next(m, w);
        benchmark::DoNotOptimize(m.log.size());
    }
}
BENCHMARK(BM_UserAddToFullDesk)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

// Whether the log holds a line with `part`.
bool logged(const Model& m, std::string_view part) {
    for (const std::string& line : m.log)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A workspace of five tiles on the 1440p display, a first window too big for
// any tile in the overflow row, and a window arriving that the row cannot
// take either. The six windows' areas fit, and so do every pair and every set
// that must stand in one column or one row: no quick test refuses them, yet
// every order fails, most of them only at the last window.
void BM_UserNewWindowNoOrderFits(benchmark::State& state) {
    Model start = Model::with_screens(bench::desk());
    start.focus_screen("D");
    const auto at = centre(start.screens[1].visible);
    const std::pair<double, double> tiles[] = {{600, 340}, {620, 900}, {630, 300}, {790, 330}, {760, 360}};
    for (WinId w = 1; w <= 5; ++w) {
        model::Limits limits;
        limits.min_w = tiles[w - 1].first;
        limits.min_h = tiles[w - 1].second;
        start.app_names.insert_or_assign(w, "Application " + std::to_string(w));
        start.add_c_at(w, static_cast<std::int32_t>(100 + w), start.app_names.at(w), limits, true, at);
    }
    model::Limits big;
    big.min_w = 2000;
    big.min_h = 1000;
    start.add_c_at(999, 999, "Big", big, true, at);
    drain(start);
    model::Limits late;
    late.min_w = 1610;
    late.min_h = 990;
    {
        Model m = start;
        m.add_c_at(1000, 999, "Late", late, true, at);
        if (logged(m, "rearranged") || !logged(m, "window 1000 flowed to workspace"))
            state.SkipWithError("the window no longer tries every order and flows");
    }
    for (auto _ : state) {
        state.PauseTiming();
        Model m = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.add_c_at(1000, 999, "Late", late, true, at));
    }
}
BENCHMARK(BM_UserNewWindowNoOrderFits)->Unit(benchmark::kMicrosecond);

// `t` with its leaves given the windows of `order`, in leaf order.
dwindle::Tree with_windows(const dwindle::Tree& t, const std::vector<WinId>& order, std::size_t& next) {
    if (const dwindle::Leaf* l = t.as_leaf()) return dwindle::Leaf{order[next++], l->id};
    const dwindle::Split& s = *t.as_split();
    dwindle::Tree first = with_windows(*s.first, order, next);
    return dwindle::Split{s.stacked, s.id, s.ratio, std::move(first), with_windows(*s.second, order, next)};
}

// Five tiles on a 1000 x 800 display, arranged by hand (tiles swapped), and a
// sixth window that no split of theirs takes, for which only the last order
// tried fits: the rearrangement an arrival falls back on goes through every
// order. Timed alone.
void BM_UserNewWindowLastOrderFits(benchmark::State& state) {
    const layout::Rect frame{0, 0, 1000, 800};
    Model start = Model::with_screens({model::Screen{"A", "Main", frame, frame, false}});
    const std::pair<double, double> mins[] = {{568, 69}, {259, 273}, {441, 0}, {403, 287}, {103, 223}, {522, 317}};
    for (WinId w = 1; w <= 6; ++w) {
        model::Win win;
        win.ws = 1;
        win.min_w = mins[w - 1].first;
        win.min_h = mins[w - 1].second;
        start.windows.insert_or_assign(w, win);
        start.app_names.insert_or_assign(w, "Application " + std::to_string(w));
    }
    for (WinId w : {1, 3, 2, 4, 5}) start.place(1, w, false);
    const std::vector<WinId> tiles{1, 2, 4, 3, 5};
    std::size_t next = 0;
    start.trees.insert_or_assign(1, with_windows(start.trees.at(1), tiles, next));
    const std::vector<WinId> last = Model::rearrange_orders(tiles, 6).back();
    std::string names;
    for (WinId w : last) names += (names.empty() ? "" : ", ") + start.app_names.at(w);
    {
        Model m = start;
        const std::string text =
            "insert window 6 on workspace 1: no split fits; rearranged the workspace so it does (order " + names + ")";
        if (m.trees.at(1).wins() != tiles || !m.fits_ws(1) || m.place(1, 6, false).placed ||
            m.rearrange(1, 6) != text)
            state.SkipWithError("the last order tried is no longer the only one that fits");
    }
    for (auto _ : state) {
        state.PauseTiming();
        Model m = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.rearrange(1, 6));
    }
}
BENCHMARK(BM_UserNewWindowLastOrderFits)->Unit(benchmark::kMicrosecond);

// alt-N back and forth between two populated workspaces that live on the LG
// (each parks the other's windows), alt released after each.
void BM_UserSwitchWorkspace(benchmark::State& state) {
    Model m = desk_of(state);
    bool there = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.switch_to(there ? 3 : 5));
        m.end_run();
        there = !there;
        drain(m);
    }
}
BENCHMARK(BM_UserSwitchWorkspace)->Arg(60)->Arg(200);

// alt-shift-N: the focused tile goes to a hidden workspace.
void BM_UserMoveToWorkspace(benchmark::State& state) {
    const Model start = desk_of(state);
    for (auto _ : state) {
        state.PauseTiming();
        Model m = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.move_to(7));
    }
}
BENCHMARK(BM_UserMoveToWorkspace)->Arg(60)->Arg(200);

// A window that no split of the focused workspace's five tiles can take
// arrives there. Case 0: an order of the tiles takes it (the workspace is
// rearranged). Case 1: it is too wide to stand beside any tile and the
// overflow row is full (a first such window went there): all 720 orders fail
// before it flows up to a hidden workspace. The settle then enforces the
// minimums.
void BM_UserNewWindowOnFullWorkspace(benchmark::State& state) {
    Model start = desk_of(state);
    const auto at = centre(start.screens[1].visible);
    model::Limits big;
    big.min_w = state.range(1) == 0 ? 1200 : 2400;
    big.min_h = 1300;
    if (state.range(1) == 1) {
        start.add_c_at(999, 999, "Big", big, true, at);
        drain(start);
    }
    for (auto _ : state) {
        state.PauseTiming();
        Model m = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.add_c_at(1000, 999, "Big", big, true, at));
    }
}
BENCHMARK(BM_UserNewWindowOnFullWorkspace)
    ->Args({60, 0})
    ->Args({60, 1})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Unit(benchmark::kMicrosecond);

// The LG goes and comes back: two display changes, timed together.
void BM_UserUnplugReplug(benchmark::State& state) {
    const Model start = desk_of(state);
    const std::vector<model::Screen> all = bench::desk();
    const std::vector<model::Screen> less(all.begin(), all.end() - 1);
    for (auto _ : state) {
        state.PauseTiming();
        Model m = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.set_screens(less));
        benchmark::DoNotOptimize(m.set_screens(all));
    }
}
BENCHMARK(BM_UserUnplugReplug)->Arg(60)->Arg(200)->Unit(benchmark::kMicrosecond);

// The end of a drag of the focused display's first tile: dropped onto the
// middle of the last tile (a swap), and its right edge pulled 80 pt (a hand
// resize).
void BM_UserDragEndSwap(benchmark::State& state) {
    const Model start = desk_of(state);
    const auto wins = start.trees.at(start.current).wins();
    const WinId w = wins.front();
    const Rect from = *start.tile_of(w);
    const auto onto = centre(*start.tile_of(wins.back()));
    const Rect end{onto.first - from.w / 2, onto.second - from.h / 2, from.w, from.h};
    for (auto _ : state) {
        state.PauseTiming();
        Model m = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.user_dragged(w, from, end, onto, false));
    }
}
BENCHMARK(BM_UserDragEndSwap)->Arg(60)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_UserDragEndResize(benchmark::State& state) {
    const Model start = desk_of(state);
    const WinId w = start.trees.at(start.current).wins().front();
    const Rect from = *start.tile_of(w);
    const Rect end{from.x, from.y, from.w + 80, from.h};
    for (auto _ : state) {
        state.PauseTiming();
        Model m = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.user_dragged(w, from, end, std::nullopt, false));
    }
}
BENCHMARK(BM_UserDragEndResize)->Arg(60)->Arg(200)->Unit(benchmark::kMicrosecond);

// The copy that every mutating case above starts from, outside its timing.
void BM_UserCopyDesk(benchmark::State& state) {
    const Model start = desk_of(state);
    for (auto _ : state) {
        Model m = start;
        benchmark::DoNotOptimize(m.windows.size());
    }
}
BENCHMARK(BM_UserCopyDesk)->Arg(60)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
