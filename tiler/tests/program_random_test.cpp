// Random scenarios, one per seed (scenario_gen.hpp), played by the program as
// a process of its own, which must keep its promises whatever the seed did:
// the exit status the README lists, no panic, no half-written file, and after
// the end every window where a user can take hold of it, nothing left in
// parked.json and the performance settings as they were. A window of an
// application still hung at the end may stay parked with its record; once the
// application answers again, "--unpark" must bring it back.
//
// At the quiet points the seed draws, the scenario expects every window the
// program manages on a shown workspace at the frame it last gave it, no two
// tiled ones overlapping ("given"); a failure of one of those counts as a
// problem, unless TILER_GIVEN=0 sets those checks apart to look past them.
// Besides, as a user would see it: no late answer to a focus request the
// program gave up on is followed to its window's workspace; no window that
// stood at its home moves at Quit (the seeds that carry windows before it)
// or at "--unpark", nor one its application put where no write of the
// program's explains right before Quit; the count lines of "--unpark" and of
// the start-up's leftovers count the windows their records brought back, no
// more; the keys go where the user left them after a pause, a sleep or a
// lock, or where a cmd-tab took them while the program waited for an
// application (a park on its way, a focus answer owed), on a window shown,
// and a drag a freeze cut short moves no window from its home (expectations
// of the scenario's own); once every write on its way has landed, "--unpark"
// leaves every window of the program's within reach, or ends 1 with a record
// kept of each window it names; no window a user left within grasp (some of
// its title bar on the displays) before a kill is moved by the next start's
// sweep or by "--unpark"; and the log says nothing the desktop shows false
// of a window only the program's writes moved, an overflow row's window
// said to move itself among them (this and the late answer: story_util.hpp).
//
// CI runs seeds 1-5, one per way to end, as tests of their own so that they
// run side by side. TILER_SEED=n runs seed n alone; TILER_SEEDS=n (from
// TILER_FIRST, default 1) or TILER_SEEDS=a-b runs more, TILER_LANES at a time
// (default 4), printing one line per seed (with what it drew of the new
// behaviours) and a tally of the seeds that drew each; TILER_STEPS sets the
// steps per seed (30). A failing seed keeps its folder, with the scenario to
// replay with ./scripts/run.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "random_seed_util.hpp"
#include "random_util.hpp"
#include "scenario_gen.hpp"

namespace {

using namespace random_seed;
namespace sim = mac::sim;

// What the scenarios draw on purpose since the last faults were mended (the
// long run tallies how many seeds drew each).
const std::vector<std::string> kNewDraws = {
    "a cmd-tab while a slow application's park is on its way",
    "a cmd-tab while a hung application's park is on its way",
    "a cmd-tab while a hung application owes a focus answer",
    "a cmd-tab while a focus answer is owed, a pause around the answer",
    "a cmd-tab while a focus answer is owed, a sleep or lock around the answer",
    "the overflow row shown and hidden, its application 2-6 s late",
    "Quit within 10 s of a park ignored and the application's own move",
    "a display unplugged with a slow application's writes on their way, then SIGKILL",
    "windows put 5-40 pt within an edge, then SIGKILL",
    "a window put across two displays, then SIGKILL"};

class ProgramRandomSeed : public ::testing::TestWithParam<unsigned> {};

TEST_P(ProgramRandomSeed, KeepsEveryPromise) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    if (testrandom::range(1, 1, kSteps).chosen)
        GTEST_SKIP() << "the environment chose the seeds: ProgramRandom.ChosenSeeds";
    Seed seed(GetParam(), static_cast<int>(testrandom::env_or("TILER_STEPS", kSteps)));
    const auto problems = seed.play();
    seed.keep(!problems.empty() || !seed.given_faults().empty());
    EXPECT_TRUE(problems.empty()) << report(seed, problems);
    for (const auto& f : seed.given_faults()) std::printf("not counted (TILER_GIVEN=0 set it apart): %s\n", f.c_str());
    std::lock_guard g(desk_lock());
    sim::reset();
}

// One seed per way to end.
INSTANTIATE_TEST_SUITE_P(ProgramRandom, ProgramRandomSeed, ::testing::Values(1u, 2u, 3u, 4u, 5u),
                         [](const auto& info) { return "seed" + std::to_string(info.param); });

// Seeds 1-400 draw each behaviour that found faults before on a fair share
// of them; only generated, not played; the table says how many draw which.
// TILER_DRAWN=text lists the seeds that draw a behaviour whose name holds it.
TEST(ProgramRandom, DrawsWhatFoundFaults) {
    std::map<std::string, int> seeds;
    constexpr unsigned kSeeds = 400;
    const char* listed = std::getenv("TILER_DRAWN");
    std::string which;
    for (unsigned n = 1; n <= kSeeds; ++n)
        for (const auto& what : scenario_gen::drawn(scenario_gen::generate(n, kSteps))) {
            ++seeds[what];
            if (listed && *listed && what.find(listed) != std::string::npos && !which.ends_with(fmt::format(" {}", n)))
                which += fmt::format(" {}", n);
        }
    if (listed && *listed) std::printf("seeds drawing \"%s\":%s\n", listed, which.c_str());
    const std::vector<std::string> each = {"an application 2-6 s late",
                                           "a lag that changes while writes are on their way",
                                           "a focus answer owed across a pause",
                                           "a focus answer owed across a sleep or lock",
                                           "a drag cut by a sleep or lock",
                                           "a drag cut by a display change",
                                           "a drag begun right after a sleep, lock or display change",
                                           "three displays, carried 100-300 ms apart",
                                           "ignores writes",
                                           "refuses moves",
                                           "refuses sizes",
                                           "moves itself",
                                           "a row window moves itself",
                                           "answers late (100 ms or more)",
                                           "answers focus late",
                                           "hangs",
                                           "hangs while focused",
                                           "two displays, Quit",
                                           "three displays, Quit",
                                           "carried before Quit, two displays",
                                           "carried before Quit, three displays",
                                           "SIGKILL, then a next start",
                                           "SIGKILL, then --unpark",
                                           "Quit, then a next start",
                                           "a new window titled like a tile"};
    std::vector<std::string> all = each;
    all.insert(all.end(), kNewDraws.begin(), kNewDraws.end());
    std::string table;
    for (const auto& what : all) {
        table += fmt::format("  {:<80} {:>3} of {} seeds\n", what, seeds[what], kSeeds);
        EXPECT_GE(seeds[what], static_cast<int>(kSeeds / 20)) << what;
    }
    for (const auto& [what, n] : seeds)
        EXPECT_NE(std::find(all.begin(), all.end(), what), all.end()) << "not in the table: " << what;
    std::printf("%s", table.c_str());
}

TEST(ProgramRandom, ChosenSeeds) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const auto r = testrandom::range(1, 1, kSteps);
    if (!r.chosen) GTEST_SKIP() << "the long run of chosen seeds is skipped unless TILER_SEED or TILER_SEEDS is set";
    const unsigned lanes = std::max(1u, testrandom::env_or("TILER_LANES", 4));
    std::atomic<unsigned> next{0};
    std::mutex out_m;
    std::vector<std::pair<unsigned, std::string>> failed;
    std::vector<unsigned> given_failed;  // seeds whose "given" checks failed, while they do not count
    std::map<std::string, std::pair<unsigned, unsigned>> tally;  // seeds that drew it, and of them those that failed
    std::vector<std::thread> threads;
    for (unsigned l = 0; l < lanes; ++l)
        threads.emplace_back([&] {
            for (unsigned i; (i = next++) < r.seeds;) {
                Seed seed(r.first + i, r.steps);
                const auto problems = seed.play();
                const auto& given = seed.given_faults();
                seed.keep(!problems.empty() || !given.empty());
                std::lock_guard g(out_m);
                std::string drew;
                for (const auto& what : scenario_gen::drawn(seed.scenario())) {
                    auto& [drawn, failing] = tally[what];
                    ++drawn;
                    failing += problems.empty() ? 0 : 1;
                    if (std::find(kNewDraws.begin(), kNewDraws.end(), what) != kNewDraws.end()) drew += "; " + what;
                }
                if (!given.empty()) given_failed.push_back(r.first + i);
                for (const auto& f : given)
                    std::printf("seed %u: not counted (TILER_GIVEN=0 set it apart): %s\n  scenario: %s\n", r.first + i,
                                f.c_str(), seed.scenario_file().c_str());
                if (problems.empty()) {
                    std::printf("seed %u: ok (%s%s)\n", r.first + i,
                                std::string(scenario_gen::text(seed.scenario().ending)).c_str(), drew.c_str());
                } else {
                    failed.emplace_back(r.first + i, report(seed, problems));
                    std::printf("%s\n  drew: %s\n", failed.back().second.c_str(),
                                drew.empty() ? "none of the new behaviours" : drew.c_str() + 2);
                }
                std::fflush(stdout);
            }
        });
    for (auto& t : threads) t.join();
    std::sort(failed.begin(), failed.end());
    std::string seeds;
    for (const auto& f : failed) seeds += " " + std::to_string(f.first);
    std::printf("random scenarios: %u of %u seeds kept every promise; failed:%s\n",
                r.seeds - static_cast<unsigned>(failed.size()), r.seeds, failed.empty() ? " none" : seeds.c_str());
    // How many seeds drew each behaviour, the new ones first, and how many of those failed.
    std::printf("seeds that drew each behaviour (new ones marked *), of %u:\n", r.seeds);
    std::vector<std::string> rows = kNewDraws;
    for (const auto& [what, n] : tally)
        if (std::find(rows.begin(), rows.end(), what) == rows.end()) rows.push_back(what);
    for (const auto& what : rows) {
        const auto [drawn, failing] = tally[what];
        std::printf("  %s %-80s %3u, %u failed\n",
                    std::find(kNewDraws.begin(), kNewDraws.end(), what) != kNewDraws.end() ? "*" : " ", what.c_str(),
                    drawn, failing);
    }
    if (!given_counts()) {
        std::sort(given_failed.begin(), given_failed.end());
        std::string g;
        for (unsigned n : given_failed) g += " " + std::to_string(n);
        std::printf("\"given\" checks, not counted: failed on%s\n", g.empty() ? " none" : g.c_str());
    }
    for (const auto& f : failed) ADD_FAILURE() << f.second;
    sim::reset();
}

}  // namespace
