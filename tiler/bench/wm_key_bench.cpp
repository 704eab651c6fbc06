// What a key costs the engine and what a workspace switch costs the user.
//
// BM_KeyToLastJob: alt-N on the model benchmarks' desks, from wm::send of the
// key to the last batch handed to a writer. The writers here only take their
// batches, so the figure is the engine's own time.
//
// BM_StartUpToLastJob: the start-up on a desktop of N windows already open
// over two displays, six windows an application, as tiler/bench/startup opens
// them: from the first window discovery's first pass reports to the last
// batch of the start-up's layout pass handed to a writer. The writers only
// take their batches, so the figure is the engine's own work, and it counts
// the same instructions on every run.
//
// BM_SwitchReachesEveryFrame: a workspace switch of 12 windows in 4
// applications on the stand-in with a real clock, each application answering
// one message at a time and taking 1 ms per attribute write; from the key to
// the last write landing, beside the slowest application's own serial writes,
// which no parallel writer can beat, and the messages the applications were
// sent for it.
//
// BM_SwitchWithAHungApp: that switch with a fifth application that answers
// nothing (every message times out) and has five windows on the workspace
// being left; the time until every other application's frames are reached,
// beside the same switch without it, and the engine's time from the key
// until it is back in its receive.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "desk.hpp"
#include "platform/sim.hpp"
#include "sys/ax.hpp"
#include "wm/files.hpp"
#include "wm/wm.hpp"

namespace {

namespace clk = mac::clock;
namespace fs = std::filesystem;
namespace sim = mac::sim;
using model::WinId;

// Log and files of the run in a folder of its own, gone afterwards.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("rirur-bench-" + std::to_string(::getpid()));
    Scratch() {
        fs::create_directories(dir);
        wm::set_log_path((dir / "rirur.log").string());
        wm::set_tmp_dir(dir);
    }
    ~Scratch() {
        wm::set_log_path("");
        wm::set_tmp_dir({});
        fs::remove_all(dir);
    }
};

// The model's windows on the stand-in: one application per model pid, each
// window under its model number, and the engine's elements for them.
void mirror(wm::Wm& w, const std::function<void(pid_t)>& per_app = {}) {
    std::map<std::int32_t, pid_t> apps;
    for (const auto& [id, win] : w.model.windows) {
        auto [a, fresh] = apps.try_emplace(win.pid, 0);
        if (fresh) {
            a->second = sim::add_app("App" + std::to_string(win.pid));
            w.pid_names[a->second] = "App" + std::to_string(win.pid);
            if (per_app) per_app(a->second);
        }
        const model::Rect r = w.model.tile_of(id).value_or(model::Rect{100, 100, 600, 400});
        sim::add_window({.id = id, .pid = a->second, .frame = CGRectMake(r.x, r.y, r.w, r.h)});
        w.pids[id] = a->second;
    }
    for (const auto& [model_pid, pid] : apps) {
        auto list = std::get<std::vector<sys::Ax>>(sys::Ax::app(pid).windows_checked());
        for (const sys::Ax& a : list)
            if (const auto id = a.window_id()) w.ax.emplace(*id, a);
    }
}

// The engine as every user's key finds it: its start-up (discovery's first
// pass handled) done, so that a key takes the path of a running program.
void start(wm::Wm& w) { w.start_up(); }

// Notes when the engine is back in its receive after each key.
class Idle final : public wm::CmdSource {
public:
    explicit Idle(wm::chan::Receiver<wm::Cmd> rx) : inner_(std::move(rx)) {}
    wm::chan::Received<wm::Cmd> recv(std::optional<wm::Instant> deadline) override {
        if (after_key_) {
            at.store(clk::now().time_since_epoch().count(), std::memory_order_relaxed);
            keys.fetch_add(1, std::memory_order_release);
        }
        auto got = inner_.recv(deadline);
        const auto* c = std::get_if<wm::Cmd>(&got);
        after_key_ = c && c->is<wm::Cmd::Key>();
        return got;
    }
    std::atomic<std::int64_t> at{0};
    std::atomic<std::uint64_t> keys{0};  // keys handled

private:
    wm::ChannelSource inner_;
    bool after_key_ = false;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A fresh stand-in and engine, and the receiving end of a new command channel.
wm::chan::Receiver<wm::Cmd> fresh_commands() {
    sim::reset();
    wm::reset_mailboxes();
    wm::reset_shared();
    auto cmds = wm::chan::channel<wm::Cmd>();
    wm::install_commands(std::move(cmds.first));
    return std::move(cmds.second);
}

void BM_KeyToLastJob(benchmark::State& state) {
    Scratch scratch;
    Idle src(fresh_commands());

    // Every application's writer is one taker that stamps each batch as it comes.
    auto jobs = wm::chan::channel<wm::Batch>();
    wm::chan::Sender<wm::Batch> jobs_tx = std::move(jobs.first);
    std::atomic<std::int64_t> last_batch{0};
    std::atomic<std::uint64_t> markers{0};
    std::thread taker([&last_batch, &markers, rx2 = std::move(jobs.second)]() mutable {
        for (;;) {
            auto got = rx2.recv(std::nullopt);
            auto* b = std::get_if<wm::Batch>(&got);
            if (!b) return;
            if (b->empty()) {
                markers.fetch_add(1, std::memory_order_release);
                continue;
            }
            last_batch.store(clk::now().time_since_epoch().count(), std::memory_order_relaxed);
            wm::BUSY_BATCHES.fetch_sub(1);
        }
    });

    wm::Wm w(bench::busy_desk(static_cast<WinId>(state.range(0))));
    mirror(w, [&w, &jobs_tx](pid_t pid) {
        w.workers.emplace(pid, wm::Worker{jobs_tx, std::make_shared<std::atomic<std::uint64_t>>(0),
                                          std::make_shared<std::atomic<bool>>(false)});
    });
    start(w);
    std::thread engine([&w, &src] { w.run_loop(src); });

    std::vector<double> to_job, to_idle;
    bool there = false;
    std::uint64_t marked = 0;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        // The engine asleep in its receive, as between keys.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        const clk::Instant at = clk::now();
        wm::send(wm::Cmd::Key{hotkeys::Action::workspace(there ? 3 : 5), at});
        there = !there;
        ++sent;
        while (src.keys.load(std::memory_order_acquire) < sent) {
        }
        // Every batch of the key is queued before the marker behind it.
        jobs_tx.send({});
        ++marked;
        while (markers.load(std::memory_order_acquire) < marked) {
        }
        const auto job = clk::Instant(clk::Duration(last_batch.load(std::memory_order_relaxed)));
        const auto idle = clk::Instant(clk::Duration(src.at.load(std::memory_order_relaxed)));
        const double secs = std::chrono::duration<double>(job - at).count();
        state.SetIterationTime(secs);
        to_job.push_back(secs * 1e6);
        to_idle.push_back(std::chrono::duration<double>(idle - at).count() * 1e6);
    }
    wm::reset_mailboxes();  // the last sender goes: the loop ends
    engine.join();
    w.workers.clear();
    jobs_tx = {};
    taker.join();
    state.counters["median_us"] = median(to_job);
    state.counters["idle_median_us"] = median(to_idle);
}
BENCHMARK(BM_KeyToLastJob)->Arg(60)->Arg(200)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

void BM_StartUpToLastJob(benchmark::State& state) {
    Scratch scratch;
    const auto windows = static_cast<WinId>(state.range(0));
    constexpr WinId PER_APP = 6;
    for (auto _ : state) {
        state.PauseTiming();
        auto rx = fresh_commands();
        sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "U-1", true},
                           {2, CGRectMake(1440, 0, 1920, 1080), CGRectMake(1440, 25, 1920, 1055), "External", "U-2"}});
        wm::Wm w(model::Model::with_screens({bench::display("A", "Built-in", {0, 0, 1440, 900}, true),
                                             bench::display("B", "External", {1440, 0, 1920, 1080})}));
        auto jobs = wm::chan::channel<wm::Batch>();
        std::vector<wm::Cmd> reports;
        pid_t pid = 0;
        for (WinId i = 0; i < windows; ++i) {
            if (i % PER_APP == 0) {
                const std::string app = std::to_string(i / PER_APP + 1);
                pid = sim::add_app("App" + app, "com.example.app" + app);
                w.workers.emplace(pid, wm::Worker{jobs.first, std::make_shared<std::atomic<std::uint64_t>>(0),
                                                  std::make_shared<std::atomic<bool>>(false)});
            }
            wm::Cmd::WindowAppeared c;
            c.frame = {40.0 + (i * 37) % 2600, 60.0 + (i * 23) % 400, 700, 450};
            c.title = "Window " + std::to_string(i + 1);
            c.win = sim::add_window({.pid = pid, .frame = CGRectMake(c.frame.x, c.frame.y, 700, 450), .title = c.title});
            c.pid = pid;
            c.standard = true;
            const auto listed = std::get<std::vector<sys::Ax>>(sys::Ax::app(pid).windows_checked());
            for (const sys::Ax& a : listed)
                if (a.window_id() == c.win) c.ax = a;
            reports.push_back(std::move(c));
        }
        reports.push_back(wm::Cmd::StartUp{});
        state.ResumeTiming();
        // As the engine's loop hands them over; the start-up wait holds every
        // flush back until discovery's first pass is done.
        for (const wm::Cmd& c : reports) {
            w.handle(c);
            w.after();
        }
        state.PauseTiming();
        w.workers.clear();
        jobs.first = {};
        for (;;) {
            auto got = jobs.second.recv(clk::now());
            if (!std::holds_alternative<wm::Batch>(got)) break;
            wm::BUSY_BATCHES.fetch_sub(1);
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpToLastJob)->Arg(60)->Arg(200)->Iterations(5)->Unit(benchmark::kMillisecond);

// Until no batch has been busy for 100 ms: the reports and what the engine
// does with them are over too.
void wait_quiet() {
    auto since = clk::now();
    while (clk::now() - since < std::chrono::milliseconds(100)) {
        if (wm::BUSY_BATCHES.load() > 0) since = clk::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

constexpr auto WRITE_COST = std::chrono::milliseconds(1);

// Workspaces 1 and 2 of six windows each; application k owns windows k, k + 4
// and k + 8, so every application has windows on both. `hung` more windows of
// a fifth application on workspace 1.
model::Model switch_desk(WinId hung) {
    model::Model m = model::Model::with_screens({bench::display("A", "Main", {0, 0, 1440, 900}, true)});
    const auto at = bench::centre(m.screens.front().visible);
    const auto add = [&](WinId id, std::int32_t app) {
        m.app_names.insert_or_assign(id, "App" + std::to_string(app));
        m.add_c_at(id, 100 + app, m.app_names.at(id), {}, true, at);
    };
    for (WinId id = 1; id <= 12; ++id) {
        if (id == 7) {
            m.switch_to(2);
            m.end_run();
        }
        add(id, static_cast<std::int32_t>(id % 4));
    }
    m.switch_to(1);
    m.end_run();
    for (WinId id = 13; id < 13 + hung; ++id) add(id, 4);
    bench::drain(m);
    return m;
}

void BM_SwitchReachesEveryFrame(benchmark::State& state) {
    Scratch scratch;
    wm::ChannelSource src(fresh_commands());
    wm::Wm w(switch_desk(0));
    mirror(w, [&](pid_t pid) { sim::set_latency(pid, WRITE_COST, sim::Op::Write); });
    std::map<WinId, pid_t> owner(w.pids.begin(), w.pids.end());
    start(w);
    std::thread engine([&w, &src] { w.run_loop(src); });

    model::Ws to = 2;
    auto key = [&] {
        const clk::Instant t = clk::now();
        wm::send(wm::Cmd::Key{hotkeys::Action::workspace(static_cast<std::uint8_t>(to)), t});
        to = to == 1 ? 2 : 1;
        return t;
    };
    // Once each way first: the parked records and the writers exist then.
    for (int i = 0; i < 2; ++i) {
        key();
        wait_quiet();
    }
    std::vector<double> ratios;
    double total_ms = 0, serial_ms = 0;
    std::size_t writes = 0, messages = 0;
    for (auto _ : state) {
        sim::clear_writes();
        sim::log_calls(true);
        const clk::Instant t = key();
        wait_quiet();
        // Every message the applications were sent: reads, writes and actions.
        for (const sim::Call& c : sim::calls()) messages += c.name.starts_with("AXUIElement") ? 1 : 0;
        sim::log_calls(false);
        std::map<pid_t, std::size_t> per_app;
        clk::Instant last = t;
        const auto log = sim::writes();
        for (const sim::Write& wr : log) {
            pid_t pid = wr.target.pid;
            if (pid == 0)
                if (auto o = owner.find(static_cast<WinId>(wr.target.node)); o != owner.end()) pid = o->second;
            ++per_app[pid];
            last = std::max(last, wr.at);
        }
        std::size_t most = 0;
        for (const auto& e : per_app) most = std::max(most, e.second);
        const double took = std::chrono::duration<double>(last - t).count();
        const double limit = std::chrono::duration<double>(WRITE_COST).count() * static_cast<double>(most);
        state.SetIterationTime(took);
        ratios.push_back(limit > 0 ? took / limit : 0);
        total_ms += took * 1e3;
        serial_ms += limit * 1e3;
        writes += log.size();
    }
    wm::reset_mailboxes();
    engine.join();
    // Every window of the shown workspace stands at its tile.
    for (WinId id : w.model.trees.at(w.model.current).wins()) {
        const auto t = w.tile_targets.find(id);
        const CGRect f = sim::frame(id);
        if (t == w.tile_targets.end() || std::abs(f.origin.x - t->second.x) > 1 || std::abs(f.origin.y - t->second.y) > 1 ||
            std::abs(f.size.width - t->second.w) > 1 || std::abs(f.size.height - t->second.h) > 1)
            state.SkipWithError("a window is not at its tile");
    }
    w.workers.clear();
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio_median"] = median(ratios);
    state.counters["took_ms"] = total_ms / n;
    state.counters["slowest_serial_ms"] = serial_ms / n;
    state.counters["writes"] = static_cast<double>(writes) / n;
    state.counters["messages"] = static_cast<double>(messages) / n;
}
BENCHMARK(BM_SwitchReachesEveryFrame)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// The switch away from workspace 1 on a desk of its own, `runs` times (or
// once per benchmark iteration when `state` is given): per switch, the time
// from the key to the last write of every application but the hung one, and
// the engine's time from the key until it is back in its receive.
struct Switches {
    std::vector<double> took_ms, busy_ms;
};
Switches switch_away(WinId hung, int runs, benchmark::State* state) {
    Idle src(fresh_commands());
    wm::Wm w(switch_desk(hung));
    mirror(w, [&](pid_t pid) { sim::set_latency(pid, WRITE_COST, sim::Op::Write); });
    pid_t stuck = 0;
    if (hung > 0) {
        stuck = w.pids.at(13);
        sim::hang(stuck);
    }
    start(w);
    std::thread engine([&w, &src] { w.run_loop(src); });

    std::uint64_t sent = 0;
    const auto key = [&](std::uint8_t ws) {
        const clk::Instant t = clk::now();
        wm::send(wm::Cmd::Key{hotkeys::Action::workspace(ws), t});
        ++sent;
        while (src.keys.load(std::memory_order_acquire) < sent) std::this_thread::sleep_for(std::chrono::microseconds(50));
        return t;
    };
    // The other applications' writers, once they exist.
    std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> others;
    const auto others_quiet = [&] {
        auto since = clk::now();
        while (clk::now() - since < std::chrono::milliseconds(100)) {
            for (const auto& p : others)
                if (p->load() > 0) since = clk::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Once each way first: the parked records and the writers exist then.
    key(2);
    key(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& [pid, worker] : w.workers)
        if (pid != stuck) others.push_back(worker.pending);
    others_quiet();

    Switches out;
    const auto one = [&] {
        sim::clear_writes();
        const clk::Instant t = key(2);
        out.busy_ms.push_back(
            std::chrono::duration<double, std::milli>(clk::Instant(clk::Duration(src.at.load())) - t).count());
        others_quiet();
        clk::Instant last = t;
        for (const sim::Write& wr : sim::writes()) {
            pid_t pid = wr.target.pid;
            if (pid == 0)
                if (auto o = w.pids.find(static_cast<WinId>(wr.target.node)); o != w.pids.end()) pid = o->second;
            if (pid != stuck) last = std::max(last, wr.at);
        }
        const double took = std::chrono::duration<double>(last - t).count();
        out.took_ms.push_back(took * 1e3);
        key(1);
        others_quiet();
        return took;
    };
    if (state)
        for (auto _ : *state) state->SetIterationTime(one());
    else
        for (int i = 0; i < runs; ++i) one();

    // Its calls fail at once now, so that its writer drains and ends.
    if (stuck) sim::quit(stuck);
    wm::reset_mailboxes();
    engine.join();
    w.workers.clear();
    for (int i = 0; i < 2000 && wm::WORKER_THREADS.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return out;
}

void BM_SwitchWithAHungApp(benchmark::State& state) {
    Scratch scratch;
    const Switches plain = switch_away(0, static_cast<int>(state.max_iterations), nullptr);
    const Switches hung = switch_away(5, 0, &state);
    if (wm::WORKER_THREADS.load() > 0) state.SkipWithError("a writer did not end");
    state.counters["ratio_median"] = median(hung.took_ms) / median(plain.took_ms);
    state.counters["engine_busy_ms"] = median(hung.busy_ms);
    state.counters["took_ms"] = median(hung.took_ms);
    state.counters["plain_took_ms"] = median(plain.took_ms);
}
BENCHMARK(BM_SwitchWithAHungApp)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
