// Display changes on a realistic desk: a display unplugged and plugged back
// with three displays and 60 windows, and the binding that every change runs.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desk.hpp"
#include "core/model/model.hpp"

namespace {

// 60 windows over nine workspaces, every seventh with a sizeable minimum,
// a few floating; each workspace settled once.
model::Model busy() {
    model::Model m = model::Model::with_screens(bench::desk());
    for (model::WinId w = 1; w <= 60; ++w) {
        model::Win win;
        win.ws = static_cast<model::Ws>(1 + (w - 1) % 9);
        win.seq = w;
        win.pid = static_cast<std::int32_t>(100 + w % 12);
        win.floating = w % 13 == 0;
        if (w % 7 == 0) {
            win.min_w = 700;
            win.min_h = 400;
        }
        m.windows.insert_or_assign(w, win);
        m.app_names.insert_or_assign(w, "Application " + std::to_string(w % 12));
        if (!win.floating && !m.place(win.ws, w, false).placed) m.overflow_add(win.ws, w);
    }
    for (model::Ws ws = 1; ws <= 9; ++ws) m.settle_with(ws, std::nullopt, model::SettleMode::NoFlow);
    m.log.clear();
    m.moved.clear();
    return m;
}

// The LG goes and comes back: both display changes, as the engine hands
// them over one command apart.
void round_trip(benchmark::State& state, const model::Model& start) {
    const std::vector<model::Screen> all = bench::desk();
    const std::vector<model::Screen> less(all.begin(), all.end() - 1);
    for (auto _ : state) {
        model::Model m = start;
        benchmark::DoNotOptimize(m.set_screens(less));
        m.log.clear();
        benchmark::DoNotOptimize(m.set_screens(all));
    }
}

void BM_UnplugReplug(benchmark::State& state) { round_trip(state, busy()); }
BENCHMARK(BM_UnplugReplug);

// The same round trip while the setting binds workspaces to the monitors,
// so every change lower-cases the display names and binds again.
void BM_UnplugReplugBound(benchmark::State& state) {
    model::Model start = busy();
    start.screen_workspaces = {{"dell", {2, 5}}, {"LG", {3, 6}}};
    start.bind_screens();
    start.log.clear();
    round_trip(state, start);
}
BENCHMARK(BM_UnplugReplugBound);

// The copy alone, to tell the round trip's own cost from the copy it starts with.
void BM_CopyBusyDesk(benchmark::State& state) {
    const model::Model start = busy();
    for (auto _ : state) {
        model::Model m = start;
        benchmark::DoNotOptimize(m.windows.size());
    }
}
BENCHMARK(BM_CopyBusyDesk);

}  // namespace
