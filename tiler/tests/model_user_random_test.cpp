// The user's operations in long random sequences on desks of one to three
// displays, and every sequence of three operations from a small set, with the
// model's invariants checked after every step. A failure prints the seed and
// the steps that led to it (and a shrunk list that fails the same way);
// TILER_SEED=n replays one seed, TILER_FIRST and TILER_SEEDS choose a range,
// TILER_STEPS=n runs longer sequences, TILER_TRACE=1 prints every step with
// its ops and lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "model_gen.hpp"
#include "random_util.hpp"

namespace {

using gen::Kind;
using gen::Sim;
using gen::Step;

using testrandom::env_or;

std::string replay(unsigned seed, const std::vector<Step>& steps, std::size_t tail = 40) {
    std::string out = "seed " + std::to_string(seed) + ", steps:";
    // The last steps are the ones that matter; long runs keep the tail.
    const std::size_t from = steps.size() > tail ? steps.size() - tail : 0;
    if (from) out += "\n  … " + std::to_string(from) + " earlier steps";
    for (std::size_t i = from; i < steps.size(); ++i) out += "\n  " + std::to_string(i) + ": " + steps[i].text();
    return out;
}

// What the sequences reached, so that they keep exercising the rules.
struct Reached {
    int rows = 0, floats = 0, flows = 0, unplugs = 0, replugs = 0, zooms = 0, refusals = 0;
};

Sim start_of(unsigned seed) {
    // Displays 1, 2, 3; empty or populated; every fourth seed binds workspaces.
    const int displays = 1 + static_cast<int>(seed % 3);
    const int binding = seed % 4 == 3 ? 1 + static_cast<int>(seed / 4 % 2) : 0;
    return seed % 2 ? gen::populated(displays, binding) : gen::desk(displays, binding);
}

// Replays `steps` from the start of `seed`; the failure, if any.
std::optional<std::string> replays_to_failure(unsigned seed, const std::vector<Step>& steps) {
    Sim s = start_of(seed);
    for (const Step& st : steps) {
        const model::Model before = s.m;
        const gen::Outcome out = gen::apply(s, st);
        if (auto ok = gen::step_ok(before, s.m, out); !ok) return ok.message();
        gen::drain(s.m);
    }
    return std::nullopt;
}

// Drops steps while the sequence still fails the same way, so that the
// printed sequence is short enough to become a regression test.
std::vector<Step> shrink(unsigned seed, std::vector<Step> steps, const std::string& failure) {
    for (std::size_t size = 0; size != steps.size();) {
        size = steps.size();
        for (std::size_t chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
            for (std::size_t at = 0; at + chunk <= steps.size();) {
                std::vector<Step> fewer = steps;
                fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(at),
                            fewer.begin() + static_cast<std::ptrdiff_t>(at + chunk));
                if (replays_to_failure(seed, fewer) == failure) {
                    steps = std::move(fewer);
                } else {
                    at += chunk;
                }
            }
        }
    }
    return steps;
}

// Runs one seed; false after a failure.
bool run(unsigned seed, int steps, Reached& reached) {
    std::mt19937 rng(seed);
    Sim s = start_of(seed);
    std::vector<Step> done;
    const bool trace = env_or("TILER_TRACE", 0) != 0;
    for (int i = 0; i < steps; ++i) {
        const Step st = gen::random_step(rng, s);
        done.push_back(st);
        const model::Model before = s.m;
        const gen::Outcome out = gen::apply(s, st);
        if (trace) {
            std::string ops;
            for (const auto& op : out.ops) ops += " " + model::debug(op);
            std::printf("%d: %s ->%s\n", i, st.text().c_str(), ops.c_str());
            for (const auto& line : s.m.log) std::printf("    %s\n", line.c_str());
        }
        auto ok = gen::step_ok(before, s.m, out);
        if (!ok) {
            ADD_FAILURE() << ok.message() << "\n"
                          << replay(seed, done) << "\nshrunk to the same failure:\n"
                          << replay(seed, shrink(seed, done, ok.message()), 200);
            return false;
        }
        reached.rows += !s.m.rows.empty();
        reached.zooms += !s.m.zoomed.empty();
        reached.refusals += out.refused;
        for (const auto& [id, w] : s.m.windows) reached.floats += w.floating;
        for (const auto& mv : s.m.moved) reached.flows += mv.why == lost::Why::Flowed;
        reached.unplugs += st.kind == Kind::Unplug;
        reached.replugs += st.kind == Kind::Plug && before.was_showing.contains(st.key);
        gen::drain(s.m);
    }
    return true;
}

// 96 seeds of 2500 steps in CI, in four shards that run side by side;
// TILER_SEED runs one seed alone, TILER_FIRST and TILER_SEEDS another range
// (in the first shard).
class ModelUserRandom : public ::testing::TestWithParam<unsigned> {};

TEST_P(ModelUserRandom, InvariantsHoldAfterEveryOperation) {
    constexpr unsigned shards = 4, per_shard = 24;
    const unsigned shard = GetParam();
    const auto r = testrandom::range(1 + shard * per_shard, per_shard, 2500);
    if (r.chosen && shard != 0) GTEST_SKIP() << "seeds chosen by the environment run in the first shard";
    Reached reached;
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed)
        if (!run(seed, r.steps, reached)) return;
    if (r.chosen) return;
    // Each shard reaches the states that matter.
    EXPECT_GT(reached.rows, 100);
    EXPECT_GT(reached.floats, 100);
    EXPECT_GT(reached.flows, 3);
    EXPECT_GT(reached.unplugs, 10);
    EXPECT_GT(reached.replugs, 3);
    EXPECT_GT(reached.zooms, 100);
    EXPECT_GT(reached.refusals, 100);
    static_assert(shards * per_shard == 96);
}

INSTANTIATE_TEST_SUITE_P(Shards, ModelUserRandom, ::testing::Range(0u, 4u));

// Seeds that once failed, at the length that showed it: a window back from
// its tomb with a larger minimum was put into its old slot without fitting.
TEST(ModelUserRandomSeeds, WindowBackWithALargerMinimum) {
    Reached reached;
    for (const auto& [seed, steps] : {std::pair{1187u, 28}, std::pair{1584u, 1121}})
        if (!run(seed, steps, reached)) return;
}

// Every sequence of three steps of the small set, from an empty desk of two
// displays and from a populated one.
TEST(ModelUserExhaustive, EveryThreeStepSequence) {
    const std::vector<Step> set = gen::small_set();
    for (bool full : {false, true}) {
        const Sim start = full ? gen::populated(2) : gen::desk(2);
        for (const Step& a : set)
            for (const Step& b : set)
                for (const Step& c : set) {
                    Sim s = start;
                    std::vector<Step> done;
                    for (const Step& st : {a, b, c}) {
                        done.push_back(st);
                        const model::Model before = s.m;
                        const gen::Outcome out = gen::apply(s, st);
                        auto ok = gen::step_ok(before, s.m, out);
                        if (!ok) {
                            FAIL() << ok.message() << "\nfrom " << (full ? "a populated" : "an empty") << " desk\n"
                                   << replay(0, done);
                        }
                        gen::drain(s.m);
                    }
                }
    }
}

}  // namespace
