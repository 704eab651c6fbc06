#pragma once
// What every random test shares: the seeds and steps it runs, chosen by the
// environment, and a runner of named steps that, when a check fails, prints
// the steps, shrinks them to a short list that fails the same way and says
// how to replay it.
//
//   TILER_SEED=n     runs seed n alone
//   TILER_FIRST=n    the first seed of the range
//   TILER_SEEDS=n    how many seeds; TILER_SEEDS=a-b runs seeds a to b
//   TILER_STEPS=n    steps per seed

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace testrandom {

// A step costs many times as much under the sanitizers; there the longest
// sequences run shorter, and the plain build runs them whole.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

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

// A random test of named steps. `Step` is a concrete command that prints
// itself as code with `text()`.
template <class State, class Step>
struct Walk {
    // A step that fits the state as it stands.
    std::function<Step(std::mt19937&, const State&)> draw;
    // Applies the step and checks it with EXPECT and ASSERT.
    std::function<void(State&, const Step&)> play;
    // Checks of the end state, when given; it may draw from an engine of
    // its own seeded with the seed.
    std::function<void(State&, unsigned seed)> finish = {};
    // The start as code, for the regression test a failure becomes.
    std::string start = "the test's start";
};

// The place and text of a failed check: a replay fails "the same way" when
// it fails with the same text, but for its numbers, at the same place.
struct Check {
    std::string file;
    int line = 0;
    std::string message;
    friend bool operator==(const Check&, const Check&) = default;
};

namespace detail {

using Catcher = ::testing::ScopedFakeTestPartResultReporter;

std::optional<Check> first_failure(const ::testing::TestPartResultArray& caught);

// Plays recorded steps again from the start.
struct Player {
    std::function<void()> restart;
    std::function<void(std::size_t)> step;  // the recorded step of that index
    std::function<void()> finish;           // none: the steps failed before it
};

// The recorded steps of `which` shrunk, chunk by chunk, to a list that
// still fails at `at`.
std::vector<std::size_t> shrink(const Player& player, std::vector<std::size_t> which, const Check& at);

// Reports the caught failures, the steps, the shrunk list and the replays.
void report(const ::testing::TestPartResultArray& caught, unsigned seed, const std::vector<std::string>& done,
            const std::vector<std::string>& shrunk, bool in_finish, const std::string& start);

}  // namespace detail

// Runs `steps` steps of one seed from a copy of `start`. The run stops at the
// first failing check and then reports it with the steps before it, a shrunk
// list of named steps that fails the same way and how to replay both; false
// then.
template <class State, class Step>
bool run(unsigned seed, int steps, const State& start, const Walk<State, Step>& walk) {
    State s = start;
    std::vector<Step> done;
    std::mt19937 rng(seed);
    bool in_finish = false;
    ::testing::TestPartResultArray caught;
    {
        const detail::Catcher catcher(detail::Catcher::INTERCEPT_ONLY_CURRENT_THREAD, &caught);
        for (int i = 0; i < steps && !detail::first_failure(caught); ++i) {
            done.push_back(walk.draw(rng, s));
            walk.play(s, done.back());
        }
        if (walk.finish && !detail::first_failure(caught)) {
            in_finish = true;
            walk.finish(s, seed);
        }
    }
    const auto at = detail::first_failure(caught);
    if (!at) return true;
    detail::Player player{[&] { s = start; }, [&](std::size_t i) { walk.play(s, done[i]); }, {}};
    if (in_finish) player.finish = [&] { walk.finish(s, seed); };
    std::vector<std::size_t> all(done.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    std::vector<std::string> texts, shrunk;
    for (const Step& st : done) texts.push_back(st.text());
    for (std::size_t i : detail::shrink(player, all, *at)) shrunk.push_back(done[i].text());
    detail::report(caught, seed, texts, shrunk, in_finish, walk.start);
    return false;
}

}  // namespace testrandom
