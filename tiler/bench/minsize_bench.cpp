// Keeping the learned sizes within what their reader takes, as the engine
// does before each save of a store grown to the cap.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/minsize.hpp"

namespace {

// Applications with one size each, dated, until the compact text passes the cap.
minsize::MinSizes store_past_the_cap() {
    minsize::MinSizes store;
    for (int i = 0; minsize::min_sizes_text(store, json::Writer::Style::Compact).size() <= files::MAX_FILE;) {
        for (int k = 0; k < 500; ++k, ++i)
            store.per_screen_mut(fmt::format("com.example.app{:06}", i))["Built-in 1440x900"] =
                minsize::ScreenMin{500, 300, fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28)};
    }
    return store;
}

void BM_FitWithinTheCap(benchmark::State& state) {
    const minsize::MinSizes full = store_past_the_cap();
    for (auto _ : state) {
        minsize::MinSizes store = full;
        benchmark::DoNotOptimize(minsize::fit_within(store, files::MAX_FILE));
    }
}
BENCHMARK(BM_FitWithinTheCap)->Unit(benchmark::kMillisecond);

}  // namespace
