// Never lose a window: the program killed at random moments on a desktop of
// two displays, with windows parked on hidden workspaces, and ended by the
// signals a user or the system sends. After every kill each window out of a
// user's reach has its record in parked.json; the next start, or "--unpark", brings every
// one of them back inside a display and puts the performance-mode settings
// back as they were.
//
// VORLIX_RIRUR_CRASH_CYCLES sets the number of kill cycles (CI runs a few),
// VORLIX_RIRUR_CRASH_LANES runs that many desktops side by side, and
// VORLIX_RIRUR_CRASH_SEED (VORLIX_RIRUR_SIGNAL_SEED for the signals) repeats
// a run: each prints its seed, and a failure the line that replays it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "program_util.hpp"
#include "wm/files.hpp"

namespace {

using namespace program_test;
namespace sim = mac::sim;
using J = nlohmann::json;

const sim::Display kMain{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in Retina Display",
                         "37D8832A-2D66-02CA-B9F7-8F30A301B230", true};
// Above and to the left of the main display: every coordinate of it is negative.
const sim::Display kSide{2, CGRectMake(-1920, -180, 1920, 1080), CGRectMake(-1920, -155, 1920, 1055), "LG UltraFine",
                         "9B0F6E21-44C3-4D7A-8E5B-2F1A7C3D9E60", false};

J display_json(const sim::Display& d) {
    auto r = [](CGRect f) { return J{f.origin.x, f.origin.y, f.size.width, f.size.height}; };
    return {{"id", d.id}, {"frame", r(d.frame)}, {"visible", r(d.visible)}, {"name", d.name}, {"uuid", d.uuid},
            {"builtin", d.builtin}};
}

// Keys and display changes, dense enough that a kill lands in the middle of
// one: switches on both displays, windows sent to hidden workspaces, the side
// display unplugged and plugged back.
std::string churn(std::mt19937& rng) {
    static const char* keys[] = {"alt-1", "alt-2", "alt-3", "alt-4", "alt-shift-2", "alt-shift-3", "alt-shift-4",
                                 "ctrl-alt-left", "ctrl-alt-right", "alt-shift-left", "alt-r"};
    J steps = J::array();
    double at = 0.05;
    for (int i = 0; i < 24; ++i) {
        at += std::uniform_real_distribution<double>(0.03, 0.15)(rng);
        const int pick = std::uniform_int_distribution<int>(0, 13)(rng);
        if (pick == 12) {
            steps.push_back({{"at", at}, {"displays", J::array({display_json(kMain)})}});
        } else if (pick == 13) {
            steps.push_back({{"at", at}, {"displays", J::array({display_json(kMain), display_json(kSide)})}});
        } else {
            steps.push_back({{"at", at}, {"key", keys[pick % std::size(keys)]}});
        }
    }
    // The side display is back at the end whatever came before.
    steps.push_back({{"at", at + 0.1}, {"displays", J::array({display_json(kMain), display_json(kSide)})}});
    return J{{"steps", steps}}.dump();
}

// The desktop every run starts from: two displays, four applications whose
// calls take a little time (so that batches are caught half done), twelve
// windows, permission held, "Displays have separate Spaces" off.
void make_desktop(Session& run) {
    sim::reset();
    sim::set_displays({kMain, kSide});
    sim::defaults_set("com.apple.spaces", "spans-displays", true);
    const char* apps[] = {"Notes", "Terminal", "Mail", "Studio"};
    int n = 0;
    for (const char* a : apps) {
        const pid_t pid = sim::add_app(a, std::string("com.example.") + a);
        sim::set_latency(pid, std::chrono::milliseconds(3 + 2 * n));
        for (int k = 0; k < 3; ++k, ++n) {
            const bool side = n % 3 == 2;
            sim::Window w;
            w.pid = pid;
            w.title = std::string(a) + " " + std::to_string(k + 1);
            w.frame = side ? CGRectMake(-1800 + 60 * n, -100 + 30 * k, 900, 600) : CGRectMake(40 + 50 * n, 60 + 30 * k, 800, 560);
            sim::add_window(w);
        }
    }
    const fs::path settings = run.home / "Library/Application Support/Vorlix Rirur";
    fs::create_directories(settings);
    std::ofstream(settings / "config.json") << R"({"performance_mode": true})";
    std::string error;
    ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
}

J defaults_of(const fs::path& desktop) { return J::parse(read_text(desktop)).at("defaults"); }

// Checks are made on this process's one desktop, one lane at a time.
std::mutex check_m;

struct Tally {
    std::atomic<int> cycles{0}, kills{0}, lost{0}, parked_at_kill{0}, strayed_late{0};
};

// One lane: kill cycles on a desktop of its own.
void lane(int index, int cycles, unsigned seed, Tally& tally, const std::string& replay) {
    Session run("crash-" + std::to_string(index));
    J original;
    std::size_t window_count = 0;
    {
        std::lock_guard g(check_m);
        ASSERT_NO_FATAL_FAILURE(make_desktop(run));
        original = defaults_of(run.desktop);
        window_count = windows().size();
    }
    std::mt19937 rng(seed);
    for (int cycle = 0; cycle < cycles && !::testing::Test::HasFatalFailure(); ++cycle) {
        SCOPED_TRACE("lane " + std::to_string(index) + " cycle " + std::to_string(cycle) + " seed " +
                     std::to_string(seed) + "; " + replay);
        const fs::path scenario = run.root / "churn.json";
        std::ofstream(scenario) << churn(rng);
        const std::size_t from = run.log().size();
        ASSERT_GT(run.start({}, scenario), 0);
        // The moment: after a line that marks work under way, or at a time.
        static const char* marks[] = {"performance mode", "key ", "displays changed", "started: "};
        const int how = std::uniform_int_distribution<int>(0, 4)(rng);
        if (how < 4) run.wait_for_log(marks[how], 4s, from);
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, how < 4 ? 120'000 : 2'500'000)(rng)));
        const End killed = run.end_with(SIGKILL, 5s);
        ASSERT_EQ(killed.signal, SIGKILL) << describe(killed) << "\n" << run.output();
        ++tally.kills;

        // Every window off screen can be found again.
        std::set<std::pair<CGWindowID, pid_t>> off;
        int recorded_off = 0;
        {
            std::lock_guard g(check_m);
            ASSERT_TRUE(run.load());
            ASSERT_EQ(windows().size(), window_count);
            std::set<CGWindowID> recorded;
            for (const auto& rec : parked_records(run)) recorded.insert(rec.id);
            for (const auto& w : windows()) {
                if (reachable(w.frame)) continue;
                off.insert({w.id, sim::window(w.id).pid});
                // A write that landed after its display went leaves a window on no display at all,
                // which the restores find without a record.
                if (!recorded.count(w.id) && !on_no_display(w.frame)) {
                    ADD_FAILURE() << w.title << " is off screen at " << show(w.frame) << " and not in parked.json";
                }
                if (recorded.count(w.id)) ++recorded_off;
            }
        }
        tally.parked_at_kill += static_cast<int>(off.size());

        // Back: "--unpark" on most cycles, the next start (ended by the user) on every third.
        const std::size_t mark = run.log().size();
        if (cycle % 3 != 2) {
            EXPECT_NE(unpark(run).find("--unpark: trusted=true, "), std::string::npos);
        } else {
            ASSERT_GT(run.start({}, std::nullopt), 0);
            ASSERT_TRUE(run.wait_for_log(kStartedLine, 20s, mark)) << run.log().substr(mark);
            if (recorded_off > 0) {
                EXPECT_NE(run.log().find(" leftover parked window(s) restored", mark), std::string::npos);
            }
            const End end = run.end_with(SIGTERM);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();
        }
        std::lock_guard g(check_m);
        ASSERT_TRUE(run.load());
        // A move the killed run sent lands whatever became of its sender, also after the
        // restore that followed had ended: a window it leaves on no display is the next
        // restore's to find, without a record. "--unpark" must bring it back.
        const auto strayed = [&] {
            for (const auto& w : windows())
                if (!reachable(w.frame) && on_no_display(w.frame)) return true;
            return false;
        };
        if (strayed()) {
            const std::string log = unpark(run);
            EXPECT_NE(log.find(" lay on no display"), std::string::npos) << log;
            ASSERT_TRUE(run.load());
            ++tally.strayed_late;
        }
        int lost = 0;
        for (const auto& w : windows()) {
            const bool was_off = off.count({w.id, sim::window(w.id).pid}) > 0;
            if (reachable(w.frame) && (!was_off || inside_a_display(w.frame))) continue;
            ++lost;
            ADD_FAILURE() << w.title << " is not back: " << show(w.frame);
        }
        tally.lost += lost;
        EXPECT_EQ(windows().size(), window_count);
        EXPECT_EQ(defaults_of(run.desktop), original) << "the performance-mode settings are not as they were";
        EXPECT_FALSE(fs::exists(run.home / "Library/Application Support/Vorlix Rirur/perf-mode-backup.json"));
        ++tally.cycles;
    }
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

TEST(ProgramCrash, KilledAtRandomMomentsTheProgramLosesNoWindow) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const int cycles = std::max(1, env_int("VORLIX_RIRUR_CRASH_CYCLES", 9));
    const int lanes = std::max(1, env_int("VORLIX_RIRUR_CRASH_LANES", 1));
    const unsigned seed = static_cast<unsigned>(env_int("VORLIX_RIRUR_CRASH_SEED", static_cast<int>(std::random_device{}())));
    const std::string replay =
        fmt::format("replay: VORLIX_RIRUR_CRASH_SEED={} VORLIX_RIRUR_CRASH_CYCLES={} VORLIX_RIRUR_CRASH_LANES={} "
                    "build/plain/tiler/tiler_tests --gtest_filter='ProgramCrash*'",
                    seed, cycles, lanes);
    Tally tally;
    std::vector<std::thread> threads;
    for (int l = 0; l < lanes; ++l)
        threads.emplace_back([&, l] { lane(l, cycles / lanes + (l < cycles % lanes ? 1 : 0), seed + l, tally, replay); });
    for (auto& t : threads) t.join();
    std::printf("crash cycles: %d of %d (seed %u), kills %d, windows off screen at a kill %d, late strays brought "
                "back by a further --unpark %d, windows lost %d\n",
                tally.cycles.load(), cycles, seed, tally.kills.load(), tally.parked_at_kill.load(),
                tally.strayed_late.load(), tally.lost.load());
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.cycles, cycles);
    sim::reset();
}

// SIGTERM, SIGINT and SIGHUP at random moments: status 0, every window back,
// nothing left parked, the settings as they were.
TEST(ProgramSignals, EachEndingSignalPutsEveryWindowBackWithStatusZero) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const unsigned seed =
        static_cast<unsigned>(env_int("VORLIX_RIRUR_SIGNAL_SEED", static_cast<int>(std::random_device{}())));
    std::printf("signal rounds: seed %u\n", seed);
    SCOPED_TRACE(fmt::format("replay: VORLIX_RIRUR_SIGNAL_SEED={} build/plain/tiler/tiler_tests "
                             "--gtest_filter='ProgramSignals*'",
                             seed));
    std::mt19937 rng(seed);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        Session run("signal-" + std::to_string(sig));
        J original;
        {
            std::lock_guard g(check_m);
            ASSERT_NO_FATAL_FAILURE(make_desktop(run));
            original = defaults_of(run.desktop);
        }
        for (int round = 0; round < 2; ++round) {
            const fs::path scenario = run.root / "churn.json";
            std::ofstream(scenario) << churn(rng);
            const std::size_t from = run.log().size();
            ASSERT_GT(run.start({}, scenario), 0);
            // Once start-up has begun (its handlers are in), at any moment of the churn.
            ASSERT_TRUE(run.wait_for_log(" ", 10s, from));
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(rng)));
            const End end = run.end_with(sig);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();
            std::lock_guard g(check_m);
            ASSERT_TRUE(run.load());
            // A tile of an unplugged display may overhang the main one; it is on screen all the same.
            for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame);
            EXPECT_TRUE(parked_records(run).empty());
            EXPECT_EQ(defaults_of(run.desktop), original);
        }
    }
    sim::reset();
}

}  // namespace
