// What a command costs before the engine starts on it: from wm::send on
// another thread to the start of Wm::handle, with the engine asleep in its
// receive as it is between events.
//
// BM_LogLine: one log line, from one thread or from several at once, as the
// engine, the writers and discovery log at the same moments.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim.hpp"
#include "wm/log.hpp"
#include "wm/wm.hpp"

namespace {

namespace clk = mac::clock;

// Notes when each key command leaves the receive; the loop hands it to
// Wm::handle next.
class Timed final : public wm::CmdSource {
public:
    explicit Timed(wm::chan::Receiver<wm::Cmd> rx) : inner_(std::move(rx)) {}
    wm::chan::Received<wm::Cmd> recv(std::optional<wm::Instant> deadline) override {
        auto got = inner_.recv(deadline);
        if (const auto* c = std::get_if<wm::Cmd>(&got))
            if (const auto* k = std::get_if<wm::Cmd::Key>(&c->v)) {
                latency.store((clk::now() - k->at).count(), std::memory_order_relaxed);
                taken.fetch_add(1, std::memory_order_release);
            }
        return got;
    }
    std::atomic<std::int64_t> latency{0};
    std::atomic<std::uint64_t> taken{0};

private:
    wm::ChannelSource inner_;
};

void BM_SendToHandle(benchmark::State& state) {
    mac::sim::reset();
    wm::reset_mailboxes();
    auto [tx, rx] = wm::chan::channel<wm::Cmd>();
    wm::install_commands(std::move(tx));
    Timed src(std::move(rx));
    std::thread engine([&src] {
        wm::Wm w(model::Model::with_screens({model::Screen{"A", "Main", {0, 0, 1440, 900}, {0, 25, 1440, 875}, true}}));
        w.run_loop(src);
    });
    std::vector<double> us;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        // Let the engine fall asleep in its receive first.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        wm::send(wm::Cmd::Key{hotkeys::Action::plain(hotkeys::Kind::ToggleSplit), clk::now()});
        ++sent;
        while (src.taken.load(std::memory_order_acquire) < sent) {
        }
        const double secs = static_cast<double>(src.latency.load(std::memory_order_relaxed)) / 1e9;
        state.SetIterationTime(secs);
        us.push_back(secs * 1e6);
    }
    wm::reset_mailboxes();  // the last sender goes: the loop ends
    engine.join();
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us.empty() ? 0.0 : us[us.size() / 2];
    state.counters["p95_us"] = us.empty() ? 0.0 : us[us.size() * 95 / 100];
}
BENCHMARK(BM_SendToHandle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A log of the run's own, gone afterwards; every thread starts its lines
// once the first has pointed the log there.
void BM_LogLine(benchmark::State& state) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("rirur-bench-log-" + std::to_string(::getpid()));
    if (state.thread_index() == 0) wm::set_log_path(file.string());
    for (auto _ : state) wm::log("debug coalesce (16 ms): 2 event(s), 9 op(s) -> 7 op(s) (2 superseded op(s) dropped)");
    if (state.thread_index() == 0) {
        wm::set_log_path("");
        std::filesystem::remove(file);
    }
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
