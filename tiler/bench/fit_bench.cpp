// Solving and copying split trees at realistic and at large desktop sizes.

#include <benchmark/benchmark.h>

#include "core/dwindle.hpp"
#include "core/fit.hpp"
#include "core/gaps.hpp"

namespace {

// A dwindle tree of n windows, each new window splitting the newest tile,
// with a minimum for every window and a maximum for every third.
struct Desk {
    dwindle::Tree tree{dwindle::Leaf{1, dwindle::fresh_id()}};
    fit::SizeMap mins;
    fit::SizeMap maxs;

    explicit Desk(int n) {
        dwindle::NodeId last = tree.id();
        for (dwindle::WinId w = 2; w <= static_cast<dwindle::WinId>(n); ++w) {
            const dwindle::Leaf added{w, dwindle::fresh_id()};
            tree = tree.splitting_at(last, added, 0);
            last = added.id;
        }
        for (dwindle::WinId w = 1; w <= static_cast<dwindle::WinId>(n); ++w) {
            mins[w] = {40.0 + w % 7, 30.0 + w % 5};
            if (w % 3 == 0) maxs[w] = {900.0, 700.0};
        }
    }
};

const layout::Rect kArea{8, 33, 2544, 1391};

void BM_Solve(benchmark::State& state) {
    const Desk d(static_cast<int>(state.range(0)));
    std::vector<std::pair<dwindle::Leaf, layout::Rect>> out;
    for (auto _ : state) {
        out.clear();
        fit::solve_into(d.tree, d.mins, d.maxs, kArea, out, 8);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Solve)->Arg(4)->Arg(16)->Arg(64);

void BM_Need(benchmark::State& state) {
    const Desk d(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(fit::need(d.tree, d.mins, 8));
}
BENCHMARK(BM_Need)->Arg(4)->Arg(16)->Arg(64);

// The window model copies a tree for every trial.
void BM_Copy(benchmark::State& state) {
    const Desk d(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        dwindle::Tree copy = d.tree;
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_Copy)->Arg(4)->Arg(16)->Arg(64);

void BM_Regap(benchmark::State& state) {
    const Desk d(static_cast<int>(state.range(0)));
    const gaps::GapCtx ctx{d.mins, d.maxs, kArea, 8};
    for (auto _ : state) benchmark::DoNotOptimize(gaps::regap(d.tree, ctx));
}
BENCHMARK(BM_Regap)->Arg(4)->Arg(16)->Arg(64);

}  // namespace
