// Making workspaces fit: settling a workspace whose windows' minimum sizes do
// not fit, and a window arriving on a full workspace, where every order of
// its windows is tried before the window moves on.

#include <benchmark/benchmark.h>

#include <string>

#include "core/model/model.hpp"

namespace {

model::Screen display(std::string key, layout::Rect frame) {
    layout::Rect visible{frame.x, frame.y + 25, frame.w, frame.h - 25};
    return model::Screen{key, key + " display", frame, visible, false};
}

model::Win win_of(model::Ws ws, double min_w, double min_h, std::uint64_t seq) {
    model::Win w;
    w.ws = ws;
    w.min_w = min_w;
    w.min_h = min_h;
    w.seq = seq;
    return w;
}

// Twelve windows tiled on a 2560 x 1440 display, whose minimums then grow to
// 700 x 500: six of them fit at most.
model::Model twelve_grown() {
    model::Model m = model::Model::with_screens({display("A", {0, 0, 2560, 1440})});
    for (model::WinId w = 1; w <= 12; ++w) {
        m.windows.insert_or_assign(w, win_of(1, 0, 0, w));
        m.app_names.insert_or_assign(w, "Application " + std::to_string(w));
        m.place(1, w, false);
    }
    for (auto& [w, win] : m.windows) {
        win.min_w = 700;
        win.min_h = 500;
    }
    return m;
}

void BM_SettleTwelveThatDoNotFit(benchmark::State& state) {
    const auto mode = static_cast<model::SettleMode>(state.range(0));
    const model::Model grown = twelve_grown();
    for (auto _ : state) {
        model::Model m = grown;
        benchmark::DoNotOptimize(m.settle_with(1, std::nullopt, mode));
    }
}
BENCHMARK(BM_SettleTwelveThatDoNotFit)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// n tiles on a 1000 x 800 display, and one more window arrives that no tile,
// row or order can take (it is taller than the display). With n = 5 all 720
// orders are rebuilt and tested before it moves on to the next workspace;
// with n = 6 only its 7 positions among the others.
void BM_ArriveOnAFullWorkspace(benchmark::State& state) {
    const auto n = static_cast<model::WinId>(state.range(0));
    model::Model full = model::Model::with_screens({display("A", {0, 0, 1000, 800})});
    for (model::WinId w = 1; w <= n; ++w) {
        full.windows.insert_or_assign(w, win_of(1, 200, 150, w));
        if (!full.place(1, w, false).placed) state.SkipWithError("a tile did not fit");
    }
    full.windows.insert_or_assign(n + 1, win_of(1, 600, 790, n + 1));
    for (auto _ : state) {
        model::Model m = full;
        benchmark::DoNotOptimize(m.arrive_here(n + 1, true));
    }
}
BENCHMARK(BM_ArriveOnAFullWorkspace)->Arg(5)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace
