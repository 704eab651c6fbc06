// What a user feels at the end of a mouse drag and on alt-r: a drop that
// swaps two tiles, a hand resize, a drop onto another display, and one step
// of the layout cycle, on a desktop of three displays and 60 windows.

#include <benchmark/benchmark.h>

#include <string>

#include "core/model/model.hpp"

namespace {

model::Screen display(std::string key, layout::Rect frame) {
    layout::Rect visible{frame.x, frame.y + 25, frame.w, frame.h - 25};
    return model::Screen{key, key + " display", frame, visible, false};
}

// Three displays and 60 windows; the focused display shows workspace 1 with
// eight tiles, some of them with minimum widths.
model::Model desktop() {
    model::Model m = model::Model::with_screens(
        {display("A", {0, 0, 2560, 1440}), display("B", {2560, 0, 1920, 1080}), display("C", {-1440, 0, 1440, 900})});
    for (model::WinId w = 1; w <= 60; ++w) {
        model::Win win;
        win.ws = w <= 8 ? 1 : static_cast<model::Ws>(2 + w % 8);
        win.pid = static_cast<std::int32_t>(100 + w % 12);
        win.seq = w;
        win.floating = w % 17 == 0;
        if (w % 3 == 0) win.min_w = 300;
        m.windows.insert_or_assign(w, win);
        m.app_names.insert_or_assign(w, "Application " + std::to_string(w % 12));
        if (!win.floating && !m.place(win.ws, w, true).placed) m.overflow_add(win.ws, w);
    }
    m.focus_screen(*m.showing(1));
    m.set_focus(1);
    m.log.clear();
    return m;
}

layout::Rect centre_of(const layout::Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2, 0, 0}; }

void BM_DragEndSwap(benchmark::State& state) {
    const model::Model start = desktop();
    const layout::Rect from = *start.tile_of(1);
    const layout::Rect onto = centre_of(*start.tile_of(5));
    for (auto _ : state) {
        state.PauseTiming();
        model::Model m = start;
        state.ResumeTiming();
        layout::Rect end{onto.x - from.w / 2, onto.y - from.h / 2, from.w, from.h};
        benchmark::DoNotOptimize(m.user_dragged(1, from, end, std::pair{onto.x, onto.y}, false));
    }
}
BENCHMARK(BM_DragEndSwap);

void BM_DragEndResize(benchmark::State& state) {
    const model::Model start = desktop();
    const layout::Rect from = *start.tile_of(1);
    for (auto _ : state) {
        state.PauseTiming();
        model::Model m = start;
        state.ResumeTiming();
        layout::Rect end{from.x, from.y, from.w + 60, from.h};
        benchmark::DoNotOptimize(m.user_dragged(1, from, end, std::nullopt, false));
    }
}
BENCHMARK(BM_DragEndResize);

void BM_DragEndOtherDisplay(benchmark::State& state) {
    const model::Model start = desktop();
    const layout::Rect from = *start.tile_of(1);
    // The display that shows workspace 2, and a point inside its first tile.
    const model::Ws target = start.shown.at(start.screens.back().key);
    const layout::Rect onto = centre_of(start.frames_of(target).front().second);
    for (auto _ : state) {
        state.PauseTiming();
        model::Model m = start;
        state.ResumeTiming();
        layout::Rect end{onto.x - from.w / 2, onto.y - from.h / 2, from.w, from.h};
        benchmark::DoNotOptimize(m.user_dragged(1, from, end, std::pair{onto.x, onto.y}, false));
    }
}
BENCHMARK(BM_DragEndOtherDisplay);

// One alt-r press on the eight windows of workspace 1, from each layout of
// the cycle.
void BM_CycleLayoutStep(benchmark::State& state) {
    model::Model start = desktop();
    start.layouts.insert_or_assign(1, static_cast<model::Placement>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        model::Model m = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.cycle_layout());
    }
}
BENCHMARK(BM_CycleLayoutStep)->Arg(0)->Arg(3)->Arg(4);

}  // namespace
