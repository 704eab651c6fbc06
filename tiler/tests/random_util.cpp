/*
 * Lets the environment choose the seeds and steps of a random test, and turns a failed run into a
 * short list of steps. A failed check is reduced to its file, line and blurred text; shrinking
 * replays shorter lists from a fresh start and accepts one only when that same check fails again.
 * The report then raises the caught failures for good, so the catcher must be gone by then.
 */
#include "random_util.hpp"

#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testrandom {

// Reads digits up to the first other character, so "100-400" gives 100 and text without a leading
// number gives 0; the fallback covers only an unset or empty variable.
unsigned env_or(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

Range range(unsigned first, unsigned seeds, int steps) {
    Range r{first, seeds, steps, false};
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // A single seed wins over a range; 0 reads the same as unset and goes on to the range.
    if (const unsigned only = env_or("TILER_SEED", 0)) {
        r.first = only;
        r.seeds = 1;
        r.chosen = true;
    } else if (set("TILER_FIRST") || set("TILER_SEEDS")) {
        r.first = env_or("TILER_FIRST", first);
        r.seeds = env_or("TILER_SEEDS", seeds);
        r.chosen = true;
        // "TILER_SEEDS=100-400": a range of seeds, both ends included.
        const std::string seeds_text = set("TILER_SEEDS") ? std::getenv("TILER_SEEDS") : "";
        if (const auto dash = seeds_text.find('-'); dash != std::string::npos) {
            const unsigned a = static_cast<unsigned>(std::strtoul(seeds_text.c_str(), nullptr, 10));
            const unsigned b = static_cast<unsigned>(std::strtoul(seeds_text.c_str() + dash + 1, nullptr, 10));
            // Replaces the count read above, and TILER_FIRST too: "100-400" starts at 100 and runs
            // 400 - 100 + 1 = 301 seeds, and "400-100" gives the same.
            r.first = std::min(a, b);
            r.seeds = std::max(a, b) - r.first + 1;
        }
    }
    r.steps = static_cast<int>(env_or("TILER_STEPS", static_cast<unsigned>(steps)));
    return r;
}

namespace detail {

namespace {

// The message without the trace lines that name the step, and with its
// numbers blurred: a shorter list may fail the same way for another window.
std::string plain(const char* message) {
    std::string m = message ? message : "";
    if (const auto trace = m.find("\nGoogle Test trace:"); trace != std::string::npos) m.erase(trace);
    std::string out;
    for (char c : m) {
        const bool digit = c >= '0' && c <= '9';
        // A run of digits becomes one '#', so "996 of 1000" and "5 of 10" both read "# of #".
        if (!digit || out.empty() || out.back() != '#') out += digit ? '#' : c;
    }
    return out;
}

// Replays the recorded steps of `which` and the finishing check; the
// failing check and how many of the steps ran up to it.
std::optional<std::pair<Check, std::size_t>> replay(const Player& player, const std::vector<std::size_t>& which) {
    player.restart();
    ::testing::TestPartResultArray caught;
    // Failures land in `caught` instead of failing the running test, until the catcher goes out of
    // scope on return.
    const Catcher catcher(Catcher::INTERCEPT_ONLY_CURRENT_THREAD, &caught);
    for (std::size_t i = 0; i < which.size(); ++i) {
        player.step(which[i]);
        if (auto check = first_failure(caught)) return std::pair{*check, i + 1};
    }
    // Set only when the run failed in its end check; otherwise a list that gets through its steps
    // counts as not failing.
    if (player.finish) {
        player.finish();
        if (auto check = first_failure(caught)) return std::pair{*check, which.size()};
    }
    return std::nullopt;
}

std::string numbered(const std::vector<std::string>& steps, std::size_t tail) {
    std::string out;
    // The last steps are the ones that matter; long runs keep the tail.
    const std::size_t from = steps.size() > tail ? steps.size() - tail : 0;
    if (from) out += "\n  … " + std::to_string(from) + " earlier steps";
    for (std::size_t i = from; i < steps.size(); ++i) out += "\n  " + std::to_string(i) + ": " + steps[i];
    return out;
}

}  // namespace

std::optional<Check> first_failure(const ::testing::TestPartResultArray& caught) {
    for (int i = 0; i < caught.size(); ++i) {
        const auto& r = caught.GetTestPartResult(i);
        if (r.failed()) return Check{r.file_name() ? r.file_name() : "", r.line_number(), plain(r.message())};
    }
    return std::nullopt;
}

std::vector<std::size_t> shrink(const Player& player, std::vector<std::size_t> which, const Check& at) {
    // Drops ever smaller chunks while the list still fails at the same check,
    // until no single step can go.
    for (std::size_t size = 0; size != which.size();) {
        // Dropping one step can make another needless, so passes repeat until one leaves the
        // length unchanged. If steps 2 and 5 of 0 to 7 are needed, neither half can go, dropping 0
        // and 1 leaves 2 to 5 once the tail is cut, and single drops leave 2 and 5.
        size = which.size();
        for (std::size_t chunk = std::max<std::size_t>(which.size() / 2, 1); chunk >= 1; chunk /= 2) {
            for (std::size_t from = 0; from + chunk <= which.size();) {
                std::vector<std::size_t> fewer = which;
                fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(from),
                            fewer.begin() + static_cast<std::ptrdiff_t>(from + chunk));
                const auto failed = replay(player, fewer);
                // A list broken in some new way by the dropped steps does not count.
                if (failed && failed->first == at) {
                    // Steps after the failing one are cut at once; `from` stays, since the next
                    // chunk has moved into its place.
                    fewer.resize(std::min(fewer.size(), failed->second));
                    which = std::move(fewer);
                } else {
                    from += chunk;
                }
            }
        }
    }
    return which;
}

void report(const ::testing::TestPartResultArray& caught, unsigned seed, const std::vector<std::string>& done,
            const std::vector<std::string>& shrunk, bool in_finish, const std::string& start) {
    for (int i = 0; i < caught.size(); ++i) {
        const auto& r = caught.GetTestPartResult(i);
        if (r.failed()) ADD_FAILURE_AT(r.file_name() ? r.file_name() : "", r.line_number()) << r.message();
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "*";
    std::string steps_of_shrunk;
    for (const std::string& s : shrunk) steps_of_shrunk += "\n    " + s + ",";
    // `done` ends with the last step played, so its length as TILER_STEPS lets the seed draw the
    // same steps and stop at the same place.
    ADD_FAILURE() << "seed " << seed << " failed " << (in_finish ? "its end check" : "at its last step") << "; its "
                  << done.size() << " steps:" << numbered(done, 40) << "\nshrunk to " << shrunk.size()
                  << " steps that fail the same way" << (in_finish ? " (with the end check)" : "") << ":"
                  << steps_of_shrunk << "\nreplay the seed: TILER_SEED=" << seed << " TILER_STEPS=" << done.size()
                  << " build/plain/tiler/tiler_tests --gtest_filter='" << name << "'"
                  << "\nkeep it as a regression test: play the shrunk steps from " << start
                  << " and check what failed";
}

}  // namespace detail

}  // namespace testrandom
