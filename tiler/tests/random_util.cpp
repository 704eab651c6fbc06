#include "random_util.hpp"

#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testrandom {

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
            r.first = std::min(a, b);
            r.seeds = std::max(a, b) - r.first + 1;
        }
    }
    r.steps = static_cast<int>(env_or("TILER_STEPS", static_cast<unsigned>(steps)));
    return r;
}

std::optional<double> Tape::next() {
    if (rng_) return std::nullopt;
    if (at_ < values_.size()) return values_[at_++];
    return std::nullopt;
}

int Tape::pick(int lo, int hi) {
    if (rng_) {
        const int v = std::uniform_int_distribution<int>(lo, hi)(*rng_);
        values_.push_back(v);
        return v;
    }
    const auto v = next();
    return v ? std::clamp(static_cast<int>(std::lround(*v)), lo, hi) : lo;
}

double Tape::real(double lo, double hi) {
    if (rng_) {
        const double v = std::uniform_real_distribution<double>(lo, hi)(*rng_);
        values_.push_back(v);
        return v;
    }
    const auto v = next();
    return v ? std::clamp(*v, lo, hi) : lo;
}

int Tape::below(int n) {
    if (rng_) {
        const int v = static_cast<int>((*rng_)() % static_cast<unsigned>(n));
        values_.push_back(v);
        return v;
    }
    const auto v = next();
    return v ? std::clamp(static_cast<int>(std::lround(*v)), 0, n - 1) : 0;
}

std::string listing(unsigned seed, const std::vector<Recorded>& steps, std::size_t tail) {
    std::string out = "seed " + std::to_string(seed) + ", steps:";
    // The last steps are the ones that matter; long runs keep the tail.
    const std::size_t from = steps.size() > tail ? steps.size() - tail : 0;
    if (from) out += "\n  … " + std::to_string(from) + " earlier steps";
    for (std::size_t i = from; i < steps.size(); ++i) out += "\n  " + std::to_string(i) + ": " + steps[i].what;
    return out;
}

namespace detail {

namespace {

using Catcher = ::testing::ScopedFakeTestPartResultReporter;

std::optional<Check> first_failure(const ::testing::TestPartResultArray& caught) {
    for (int i = 0; i < caught.size(); ++i) {
        const auto& r = caught.GetTestPartResult(i);
        if (r.failed()) return Check{r.file_name() ? r.file_name() : "", r.line_number()};
    }
    return std::nullopt;
}

// Replays `tapes` and then, when there is one, the finishing step on the
// last tape; the failing check and how many steps ran up to it.
std::optional<std::pair<Check, std::size_t>> replay_to(const StepFn& step, const StepFn& finish,
                                                       const std::function<void()>& restart,
                                                       const std::vector<std::vector<double>>& tapes,
                                                       const std::vector<double>& last, std::vector<Recorded>* done) {
    restart();
    ::testing::TestPartResultArray caught;
    const Catcher catcher(Catcher::INTERCEPT_ONLY_CURRENT_THREAD, &caught);
    for (std::size_t i = 0; i < tapes.size(); ++i) {
        Tape t(tapes[i]);
        step(t, static_cast<int>(i));
        if (done) done->push_back({tapes[i], std::move(t.what)});
        if (auto check = first_failure(caught)) return std::pair{*check, i + 1};
    }
    if (finish) {
        Tape t(last);
        finish(t, static_cast<int>(tapes.size()));
        if (done) done->push_back({last, std::move(t.what)});
        if (auto check = first_failure(caught)) return std::pair{*check, tapes.size()};
    }
    return std::nullopt;
}

// Drops steps while the sequence still fails at `at`, so that the printed
// sequence is short enough to become a regression test.
std::vector<std::vector<double>> shrink(const StepFn& step, const StepFn& finish, const std::function<void()>& restart,
                                        std::vector<std::vector<double>> tapes, const std::vector<double>& last,
                                        const Check& at) {
    for (std::size_t size = 0; size != tapes.size();) {
        size = tapes.size();
        for (std::size_t chunk = tapes.size() / 2; chunk >= 1; chunk /= 2) {
            for (std::size_t from = 0; from + chunk <= tapes.size();) {
                std::vector<std::vector<double>> fewer = tapes;
                fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(from),
                            fewer.begin() + static_cast<std::ptrdiff_t>(from + chunk));
                const auto failed = replay_to(step, finish, restart, fewer, last, nullptr);
                if (failed && failed->first == at) {
                    fewer.resize(std::min(fewer.size(), failed->second));
                    tapes = std::move(fewer);
                } else {
                    from += chunk;
                }
            }
        }
    }
    return tapes;
}

}  // namespace

bool run(unsigned seed, int steps, const StepFn& step, const StepFn& finish, const std::function<void()>& restart) {
    std::mt19937 rng(seed);
    restart();
    std::vector<Recorded> done;
    std::vector<double> last;
    bool finished = false;
    ::testing::TestPartResultArray caught;
    {
        const Catcher catcher(Catcher::INTERCEPT_ONLY_CURRENT_THREAD, &caught);
        for (int i = 0; i < steps && !first_failure(caught); ++i) {
            Tape t(rng);
            step(t, i);
            done.push_back({t.values(), std::move(t.what)});
        }
        if (finish && !first_failure(caught)) {
            Tape t(rng);
            finish(t, steps);
            last = t.values();
            finished = true;
            done.push_back({last, std::move(t.what)});
        }
    }
    const auto at = first_failure(caught);
    if (!at) return true;
    for (int i = 0; i < caught.size(); ++i) {
        const auto& r = caught.GetTestPartResult(i);
        if (r.failed()) ADD_FAILURE_AT(r.file_name() ? r.file_name() : "", r.line_number()) << r.message();
    }
    // A failure in a step ends the run there, before the finishing step.
    std::vector<std::vector<double>> tapes;
    for (std::size_t i = 0; i < done.size() - (finished ? 1 : 0); ++i) tapes.push_back(done[i].draws);
    const StepFn end = finished ? finish : StepFn{};
    std::vector<Recorded> shrunk;
    replay_to(step, end, restart, shrink(step, end, restart, tapes, last, *at), last, &shrunk);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ADD_FAILURE() << listing(seed, done) << "\nshrunk to a failure at the same check:\n" << listing(seed, shrunk, 200)
                  << "\nreplay: TILER_SEED=" << seed << " TILER_STEPS=" << steps
                  << " build/plain/tiler/tiler_tests --gtest_filter='"
                  << (test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("*")) << "'";
    return false;
}

}  // namespace detail

}  // namespace testrandom
