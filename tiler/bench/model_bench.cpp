// The window model's own costs: placing windows one at a time, and the whole
// copy that every trial makes.

#include <benchmark/benchmark.h>

#include <string>

#include "core/model/model.hpp"

namespace {

model::Screen display(std::string key, layout::Rect frame) {
    layout::Rect visible{frame.x, frame.y + 25, frame.w, frame.h - 25};
    return model::Screen{key, key + " display", frame, visible, false};
}

// Places windows 1..n one by one on workspace 1 of a 2560 x 1440 display,
// every third with a minimum width and every fifth with a maximum.
void BM_PlaceOneByOne(benchmark::State& state) {
    const auto n = static_cast<model::WinId>(state.range(0));
    const model::Model empty = model::Model::with_screens({display("A", {0, 0, 2560, 1440})});
    for (auto _ : state) {
        model::Model m = empty;
        for (model::WinId w = 1; w <= n; ++w) {
            model::Win win;
            win.ws = 1;
            if (w % 3 == 0) win.min_w = 300;
            if (w % 5 == 0) win.max_h = 500;
            m.windows.insert_or_assign(w, win);
            benchmark::DoNotOptimize(m.place(1, w, true));
        }
    }
}
BENCHMARK(BM_PlaceOneByOne)->DenseRange(4, 12, 4);

// A model of 3 displays and 60 windows spread over nine workspaces, with
// names, rows, records of use and a few floating windows.
model::Model busy() {
    model::Model m = model::Model::with_screens({display("A", {0, 0, 2560, 1440}), display("B", {2560, 0, 1920, 1080}),
                                                 display("C", {-1440, 0, 1440, 900})});
    for (model::WinId w = 1; w <= 60; ++w) {
        model::Win win;
        win.ws = static_cast<model::Ws>(1 + (w - 1) % 9);
        win.seq = w;
        win.pid = static_cast<std::int32_t>(100 + w % 12);
        win.floating = w % 13 == 0;
        m.windows.insert_or_assign(w, win);
        m.app_names.insert_or_assign(w, "Application " + std::to_string(w % 12));
        m.arrived.insert_or_assign(w, w * 10);
        if (!win.floating && !m.place(win.ws, w, false).placed) m.overflow_add(win.ws, w);
    }
    return m;
}

void BM_CopyModel(benchmark::State& state) {
    const model::Model m = busy();
    for (auto _ : state) {
        model::Model copy = m;
        benchmark::DoNotOptimize(copy.windows.size());
    }
}
BENCHMARK(BM_CopyModel);

}  // namespace
