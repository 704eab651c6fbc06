// What a left click costs the event tap, which sits in the input path of the
// whole desktop, and what naming the window it went down on costs off it.
//
// BM_TapLeftClick: app::on_mouse for a press and its release, on a desktop of
// N windows over N / 4 + 1 applications: the records the tap keeps.
//
// BM_PressNamedOffTheTap: the same click, then the main thread's read of the
// window list that names the window the press went down on (wm::resolve_presses).

#include <benchmark/benchmark.h>

#include <string>

#include "app/app.hpp"
#include "platform/sim.hpp"
#include "wm/wm.hpp"

namespace {

namespace sim = mac::sim;

void populate(int n) {
    sim::reset();
    wm::forget_presses();
    pid_t pid = 0;
    for (int i = 0; i < n; ++i) {
        if (i % 4 == 0) pid = sim::add_app("App" + std::to_string(i));
        sim::add_window({.pid = pid, .frame = CGRectMake(10.0 * i, 25, 800, 600)});
    }
}

void BM_TapLeftClick(benchmark::State& state) {
    populate(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        app::on_mouse(400, 300, 0, true, false);
        app::on_mouse(400, 300, 0, true, true);
    }
}
BENCHMARK(BM_TapLeftClick)->Arg(20)->Arg(200);

void BM_PressNamedOffTheTap(benchmark::State& state) {
    populate(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        app::on_mouse(400, 300, 0, true, false);
        app::on_mouse(400, 300, 0, true, true);
        wm::resolve_presses();
    }
}
BENCHMARK(BM_PressNamedOffTheTap)->Arg(20)->Arg(200);

}  // namespace
