// The start-up restore of a realistic desk: three displays, 60 windows over
// nine workspaces saved to state.json, read back, matched and adopted by a
// model that discovery's first pass filled.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desk.hpp"
#include "core/model/model.hpp"
#include "core/state.hpp"

namespace {

model::Win window(model::WinId w) {
    model::Win win;
    win.pid = static_cast<std::int32_t>(100 + w % 12);
    win.floating = w % 13 == 0;
    if (w % 7 == 0) {
        win.min_w = 700;
        win.min_h = 400;
    }
    return win;
}

// The desk the previous run left: every workspace settled.
model::Model saved_desk() {
    model::Model m = model::Model::with_screens(bench::desk());
    for (model::WinId w = 1; w <= 60; ++w) {
        model::Win win = window(w);
        win.ws = static_cast<model::Ws>(1 + (w - 1) % 9);
        m.windows.insert_or_assign(w, win);
        if (!win.floating && !m.place(win.ws, w, false).placed) m.overflow_add(win.ws, w);
    }
    for (model::Ws ws = 1; ws <= 9; ++ws) m.settle_with(ws, std::nullopt, model::SettleMode::NoFlow);
    return m;
}

std::string state_text(const model::Model& m) {
    state::State st;
    st.cur = m.current;
    st.workspaces = state::saved_layout(m);
    for (const auto& [id, win] : m.windows) st.windows.push_back({id, win.pid, "", "Window " + std::to_string(id)});
    st.screens = m.saved_screens();
    return state::state_text(st);
}

// Discovery's first pass: every window where macOS has it, on the laptop panel.
model::Model first_pass() {
    model::Model m = model::Model::with_screens(bench::desk());
    for (model::WinId w = 1; w <= 60; ++w) {
        model::Win win = window(w);
        win.ws = 1;
        m.windows.insert_or_assign(w, win);
        if (!win.floating && !m.place(1, w, false).placed) m.force_into(1, w, "first pass");
    }
    m.log.clear();
    return m;
}

std::vector<state::LiveWin> live(const model::Model& m) {
    std::vector<state::LiveWin> out;
    for (const auto& [id, win] : m.windows) out.push_back({"Window " + std::to_string(id), id, win.pid});
    return out;
}

// Reading state.json and making the plan.
void BM_PlanFromStateJson(benchmark::State& state) {
    const std::string text = state_text(saved_desk());
    const auto wins = live(first_pass());
    for (auto _ : state) {
        const state::State st = state::parse_state(text);
        benchmark::DoNotOptimize(state::make_plan(st, state::match_windows(st.windows, wins)));
    }
}
BENCHMARK(BM_PlanFromStateJson);

// The adoption itself, with the copy of the first pass it starts from.
void BM_AdoptLayout(benchmark::State& state) {
    const model::Model start = first_pass();
    const state::State st = state::parse_state(state_text(saved_desk()));
    const model::Plan plan = state::make_plan(st, state::match_windows(st.windows, live(start)));
    for (auto _ : state) {
        model::Model m = start;
        benchmark::DoNotOptimize(m.adopt_layout(plan));
    }
}
BENCHMARK(BM_AdoptLayout);

}  // namespace
