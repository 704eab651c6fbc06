#pragma once
// What every random test shares: the seeds and steps it runs, chosen by the
// environment, and a runner that records each step's random draws so that a
// failing seed prints its steps and a shrunk sequence that fails at the same
// check.
//
//   TILER_SEED=n     runs seed n alone
//   TILER_FIRST=n    the first seed of the range
//   TILER_SEEDS=n    how many seeds; TILER_SEEDS=a-b runs seeds a to b
//   TILER_STEPS=n    steps per seed

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace testrandom {

struct Range {
    unsigned first = 1;
    unsigned seeds = 1;
    int steps = 0;
    bool chosen = false;  // the environment chose the seeds
};

// The test's own defaults, unless the environment says otherwise.
Range range(unsigned first, unsigned seeds, int steps);

// A number from the environment, or `fallback` when unset or empty.
unsigned env_or(const char* name, unsigned fallback);

// The numbers one step draws. Recording, it draws from the seed's engine
// exactly as the distributions would; replaying, it gives the recorded
// numbers back, each held to the range asked for (a shrunk sequence may ask
// for a smaller one), and the low end once they run out.
class Tape {
public:
    explicit Tape(std::mt19937& rng) : rng_(&rng) {}
    explicit Tape(std::vector<double> values) : values_(std::move(values)) {}

    int pick(int lo, int hi);               // uniform in [lo, hi]
    double real(double lo, double hi);      // uniform in [lo, hi)
    int below(int n);                       // the engine's next number modulo n

    const std::vector<double>& values() const { return values_; }

    // What the step did, with its arguments, for the printed sequence.
    std::string what;

private:
    std::optional<double> next();

    std::mt19937* rng_ = nullptr;
    std::vector<double> values_;
    std::size_t at_ = 0;
};

// The place of a check: a replay fails "the same way" when it fails here.
struct Check {
    std::string file;
    int line = 0;
    friend bool operator==(const Check&, const Check&) = default;
};

// One recorded step.
struct Recorded {
    std::vector<double> draws;
    std::string what;
};

// "seed 7, steps:" and one line per step (the last `tail` of them).
std::string listing(unsigned seed, const std::vector<Recorded>& steps, std::size_t tail = 40);

namespace detail {
using StepFn = std::function<void(Tape&, int)>;
bool run(unsigned seed, int steps, const StepFn& step, const StepFn& finish, const std::function<void()>& restart);
}  // namespace detail

// Runs `steps` steps of one seed from a copy of `start`. A step draws from
// its tape, changes the state, checks with EXPECT and ASSERT, and says in
// `tape.what` what it did. The run stops at the first failing step and then
// reports the failures, the seed, the last steps and a shrunk sequence that
// fails at the same check; false then. `finish`, when given, runs once after
// the last step (and after every shrunk sequence) for checks of the end state.
template <class State>
bool run(unsigned seed, int steps, const State& start, const std::function<void(State&, Tape&, int)>& step,
         const std::function<void(State&, Tape&)>& finish = {}) {
    State s = start;
    detail::StepFn last;
    if (finish) last = [&](Tape& t, int) { finish(s, t); };
    return detail::run(
        seed, steps, [&](Tape& t, int i) { step(s, t, i); }, last, [&] { s = start; });
}

}  // namespace testrandom
