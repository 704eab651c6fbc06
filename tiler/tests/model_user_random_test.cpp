// The user's operations in long random sequences on desks of one to three
// displays, and every sequence of three operations from a small set, with the
// model's invariants checked after every step. A failure prints the named
// steps that led to it, a shrunk list that fails the same way and how to
// replay them; TILER_SEED=n replays one seed, TILER_FIRST and TILER_SEEDS
// choose a range, TILER_STEPS=n runs longer sequences, TILER_TRACE=1 prints
// every step with its ops and lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model_gen.hpp"
#include "random_util.hpp"

namespace {

using gen::Kind;
using gen::Sim;
using gen::Step;

// What the sequences reached, so that they keep exercising the rules.
struct UserReached {
    int rows = 0, floats = 0, flows = 0, unplugs = 0, replugs = 0, zooms = 0, refusals = 0;
};

// Displays 1, 2, 3; empty or populated; every fourth seed binds workspaces.
int displays_of(unsigned seed) { return 1 + static_cast<int>(seed % 3); }
int binding_of(unsigned seed) { return seed % 4 == 3 ? 1 + static_cast<int>(seed / 4 % 2) : 0; }

Sim start_of(unsigned seed) {
    return seed % 2 ? gen::populated(displays_of(seed), binding_of(seed)) : gen::desk(displays_of(seed), binding_of(seed));
}

// One step checked by `gen::step_ok`; TILER_TRACE=1 prints every step with
// its ops and lines.
void user_play(Sim& s, const Step& st, UserReached& reached) {
    static const bool trace = testrandom::env_or("TILER_TRACE", 0) != 0;
    const model::Model before = s.m;
    const gen::Outcome out = gen::apply(s, st);
    if (trace) {
        std::string ops;
        for (const auto& op : out.ops) ops += " " + model::debug(op);
        std::printf("%s ->%s\n", st.text().c_str(), ops.c_str());
        for (const auto& line : s.m.log) std::printf("    %s\n", line.c_str());
    }
    ASSERT_TRUE(gen::step_ok(before, s.m, out));
    reached.rows += !s.m.rows.empty();
    reached.zooms += !s.m.zoomed.empty();
    reached.refusals += out.refused;
    for (const auto& [id, w] : s.m.windows) reached.floats += w.floating;
    for (const auto& mv : s.m.moved) reached.flows += mv.why == lost::Why::Flowed;
    reached.unplugs += st.kind == Kind::Unplug;
    reached.replugs += st.kind == Kind::Plug && before.was_showing.contains(st.key);
    gen::drain(s.m);
}

// Runs one seed; false after a failure.
bool run(unsigned seed, int steps, UserReached& reached) {
    const testrandom::Walk<Sim, Step> walk{
        gen::random_step, [&](Sim& s, const Step& st) { user_play(s, st, reached); }, {},
        fmt::format("gen::{}({}, {})", seed % 2 ? "populated" : "desk", displays_of(seed), binding_of(seed))};
    return testrandom::run(seed, steps, start_of(seed), walk);
}

// 96 seeds of 2500 steps in CI (500 under the sanitizers), in four shards
// that run side by side;
// TILER_SEED runs one seed alone, TILER_FIRST and TILER_SEEDS another range
// (in the first shard).
class ModelUserRandom : public ::testing::TestWithParam<unsigned> {};

TEST_P(ModelUserRandom, InvariantsHoldAfterEveryOperation) {
    constexpr unsigned shards = 4, per_shard = 24;
    const unsigned shard = GetParam();
    const auto r = testrandom::range(1 + shard * per_shard, per_shard, testrandom::sanitized ? 500 : 2500);
    if (r.chosen && shard != 0) GTEST_SKIP() << "seeds chosen by the environment run in the first shard";
    UserReached reached;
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
                    ASSERT_TRUE(gen::play(s, {a, b, c})) << "from gen::" << (full ? "populated" : "desk") << "(2)";
                }
    }
}

}  // namespace
