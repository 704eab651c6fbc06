// What a user feels on alt-N and alt-shift-N: showing another workspace of
// eight windows on a busy desktop, and sending a window to a hidden workspace.

#include <benchmark/benchmark.h>

#include <string>

#include "core/model/model.hpp"

namespace {

model::Screen display(std::string key, layout::Rect frame) {
    layout::Rect visible{frame.x, frame.y + 25, frame.w, frame.h - 25};
    return model::Screen{key, key + " display", frame, visible, false};
}

// Three displays and 60 windows: workspaces 1 and 4 hold eight windows each
// (one of them floating), the other 44 are spread over the rest.
model::Model desktop() {
    model::Model m = model::Model::with_screens({display("A", {0, 0, 2560, 1440}), display("B", {2560, 0, 1920, 1080}),
                                                 display("C", {-1440, 0, 1440, 900})});
    const model::Ws others[] = {2, 3, 5, 6, 7, 8, 9};
    for (model::WinId w = 1; w <= 60; ++w) {
        model::Win win;
        win.ws = w <= 8 ? 1 : w <= 16 ? 4 : others[w % 7];
        win.pid = static_cast<std::int32_t>(100 + w % 12);
        win.floating = w == 8 || w == 16;
        if (w % 3 == 0) win.min_w = 300;
        m.windows.insert_or_assign(w, win);
        m.app_names.insert_or_assign(w, "Application " + std::to_string(w % 12));
        if (!win.floating && !m.place(win.ws, w, true).placed) m.overflow_add(win.ws, w);
    }
    // Workspace 1 is on the focused display A; B and C show 2 and 3.
    m.set_focus(1);
    m.log.clear();
    return m;
}

void BM_SwitchBetweenTwoWorkspaces(benchmark::State& state) {
    model::Model m = desktop();
    m.switch_to(4);
    m.switch_to(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.switch_to(4));
        benchmark::DoNotOptimize(m.switch_to(1));
        m.log.clear();
        m.toasts.clear();
        m.moved.clear();
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_SwitchBetweenTwoWorkspaces);

void BM_MoveToHiddenWorkspace(benchmark::State& state) {
    const model::Model base = desktop();
    for (auto _ : state) {
        state.PauseTiming();
        model::Model m = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.move_to(6));
    }
}
BENCHMARK(BM_MoveToHiddenWorkspace);

}  // namespace
