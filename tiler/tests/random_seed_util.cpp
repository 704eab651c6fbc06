/*
 * Turns a seed into a scenario file, lets the program play it as a child process, ends it the way
 * the scenario chose and gathers broken promises as text rather than stopping at the first. Data
 * passes between the two processes through files: the scenario and config go in, and the log, the
 * played steps, the desktop and the window records are read back. A kill adds a middle stage,
 * where the desktop is inspected before another start can change it. The simulated desktop in this
 * process is global, so code that loads or resets it holds one shared lock. Offsets into the
 * growing log tell the runs apart.
 */
#include "random_seed_util.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include "platform/scenario.hpp"
#include "platform/sim.hpp"
#include "wm/files.hpp"

namespace random_seed {

using scenario_gen::Ending;
namespace sim = mac::sim;

namespace {

// Yields an empty object when the desktop has no "defaults" key, so a desktop without any still
// compares cleanly.
J defaults_in(const fs::path& desktop) { return J::parse(read_text(desktop)).value("defaults", J::object()); }

// The defaults as the scenario's start leaves them, before the program changes any.
J start_defaults(const scenario_gen::Scenario& sc, const fs::path& scratch) {
    // Held to the end because reset, play and save all act on the one simulated desktop of this
    // process. The mutex is not recursive, so a caller must not hold it already.
    std::lock_guard g(desk_lock());
    sim::reset();
    std::string error;
    // An empty step list makes the play apply the start state and nothing after it.
    J start_only = {{"start", sc.file["start"]}, {"steps", J::array()}};
    const bool played = mac::scenario::play(start_only.dump(), &error);
    mac::scenario::stop();
    EXPECT_TRUE(played) << error;
    EXPECT_TRUE(sim::save_file(scratch.string(), &error)) << error;
    sim::reset();
    return defaults_in(scratch);
}

}  // namespace

std::mutex& desk_lock() {
    static std::mutex m;
    return m;
}

// Callers here hold desk_lock, since the folder set below is shared by the whole process. The
// result is a union, so a window named in both files counts once.
std::set<CGWindowID> named_in_files(const Session& run) {
    std::set<CGWindowID> out;
    // A state.json that is absent or cut short by a kill adds no further names; moved.json is
    // still read.
    try {
        for (const auto& w : state::parse_state(read_text(run.tmp / "state.json")).windows) out.insert(w.id);
    } catch (const std::exception&) {
    }
    wm::set_tmp_dir(run.tmp);
    for (const auto& w : wm::read_moved()) out.insert(w.id);
    wm::set_tmp_dir("");
    return out;
}

Seed::Seed(unsigned seed, int steps)
    : sc_(scenario_gen::generate(seed, steps)), run_("random-" + std::to_string(seed)) {
    scenario_ = run_.root / fmt::format("random-{}.json", seed);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the program is started on it.
    std::ofstream(scenario_) << sc_.file.dump(1) << "\n";
    if (!sc_.config.empty()) {
        const fs::path settings = run_.home / "Library/Application Support/Vorlix Rirur";
        fs::create_directories(settings);
        std::ofstream(settings / "config.json") << sc_.config.dump();
    }
}

std::vector<std::string> Seed::play() {
    const J before = start_defaults(sc_, run_.root / "start-desktop.json");
    // Taken before the start, so the scenario's times include the program's launch: a signal_at of
    // 2.5 means 2500 ms from here.
    const auto t0 = std::chrono::steady_clock::now();
    if (run_.start({}, scenario_) <= 0) return {"the program could not be started"};
    const auto signal_at = t0 + std::chrono::milliseconds(static_cast<int>(sc_.signal_at * 1000));
    // A signal counts once the program has its handlers: after its first line.
    if (sc_.ending != Ending::MenuQuit && sc_.ending != Ending::PanicKey && !run_.wait_for_log(" ", 20s))
        problem("the program logged nothing within 20 s");
    switch (sc_.ending) {
        case Ending::MenuQuit:
        case Ending::PanicKey: {
            const auto end = ended_by_its_steps(t0);
            if (!end) {
                problem("the program did not end by itself");
                run_.end_with(SIGKILL, 5s);
                return problems_;
            }
            expect_zero("the end", *end);
            // Noted before a second start can append to the same log.
            first_run_ = run_.log().size();
            if (sc_.next_start) second_start(false);
            break;
        }
        case Ending::Sigterm:
            std::this_thread::sleep_until(signal_at);
            expect_zero("SIGTERM", ended_by(SIGTERM));
            first_run_ = run_.log().size();
            break;
        case Ending::KillThenStart:
        case Ending::KillThenUnpark:
            wait_to_kill(signal_at);
            // A process that managed to exit or died of another signal was not cut short as the
            // scenario meant, so the checks after a kill would judge the wrong case.
            if (const End e = ended_by(SIGKILL); e.signal != SIGKILL) problem("SIGKILL: " + describe(e) + "\n" + run_.output());
            first_run_ = run_.log().size();
            // Must come before the second start, which moves windows and rewrites the records this
            // looks at.
            after_kill();
            second_start(sc_.ending == Ending::KillThenUnpark);
            break;
    }
    check_end(before);
    check_given();
    check_claims();
    return problems_;
}

void Seed::expect_zero(const std::string& what, const End& e) {
    if (!e.exited || e.code != 0) problem(what + ": " + describe(e) + " (0 expected)\n" + run_.output());
}

std::optional<End> Seed::ended_by_its_steps(std::chrono::steady_clock::time_point t0) {
    // With last_at 12.5 the first deadline is 52.5 s after t0. If played.txt changes at 50 s, it
    // moves to 120 s; max keeps a change from ever shortening it.
    auto until = t0 + std::chrono::milliseconds(static_cast<int>(sc_.last_at * 1000)) + 40s;
    std::string played;
    for (;;) {
        if (auto end = run_.wait(1s)) return end;
        const auto now = std::chrono::steady_clock::now();
        if (std::string p = read_text(run_.tmp / "played.txt"); p != played) {
            played = std::move(p);
            until = std::max(until, now + 70s);
        }
        if (now >= until) return std::nullopt;
    }
}

// Reports the end even when the signal was ignored: after 20 s it kills, and an empty End stands
// in if that brings no end either.
End Seed::ended_by(int sig) {
    run_.signal(sig);
    if (auto e = run_.wait(20s)) return *e;
    problem("the program outlived signal " + std::to_string(sig));
    run_.signal(SIGKILL);
    return run_.wait(5s).value_or(End{});
}

void Seed::wait_to_kill(std::chrono::steady_clock::time_point signal_at) {
    if (!sc_.kill_after) return std::this_thread::sleep_until(signal_at);
    // The leading space and the newline make the match exact: " step 1\n" is not found in a line
    // ending " step 12".
    const std::string step = fmt::format(" step {}\n", sc_.kill_after->step);
    const auto until = std::chrono::steady_clock::now() + 180s;
    // If the step has not shown up after 180 s, the loop gives up and the kill goes ahead all the
    // same.
    while (read_text(run_.tmp / "played.txt").find(step) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(sc_.kill_after->after * 1000)));
}

void Seed::after_kill() {
    std::lock_guard g(desk_lock());
    at_the_kill_ = moving_windows_as_left(run_.desktop);
    if (!run_.load()) return problem("the desktop file cannot be read after the kill");
    std::set<CGWindowID> recorded = named_in_files(run_);
    for (const auto& rec : parked_records(run_)) recorded.insert(rec.id);
    for (const auto& w : windows()) {
        // Skipped before the record check, as a window someone left there needs no record; its
        // frame is kept for check_grasped to compare.
        if (left_in_grasp_by_hand(w)) {
            grasped_.emplace(w.id, w.frame);
            continue;
        }
        if (!reachable(w.frame) && !on_no_display(w.frame) && !recorded.count(w.id))
            problem(
                fmt::format("after the kill, {} is out of reach at {} with no record in parked.json, state.json "
                            "or moved.json",
                            w.title, show(w.frame)));
    }
    // The hand that played the scenario's drags went with the program: a
    // drag the kill cut short lets go before the next start, keeping what
    // is still on its way in the desktop.
    if (J::parse(read_text(run_.desktop)).value("button", false)) {
        std::string error;
        if (!sim::attach_file(run_.desktop.string(), &error))
            return problem("the desktop file cannot be attached: " + error);
        sim::set_left_button(false);
        sim::detach_file();
    }
}

void Seed::second_start(bool unpark) {
    // Everything logged before this offset belongs to the earlier run, so the searches below start
    // from it.
    const std::size_t mark = run_.log().size();
    if (unpark) {
        unpark_now("--unpark after the kill", mark);
        return;
    }
    // Has to be read before the start, which uses up the records being counted.
    const Before before = look_before("the second start");
    if (run_.start() <= 0) return problem("the second start failed");
    if (!run_.wait_for_log(kStartedLine, 30s, mark))
        problem("the second start never logged \"" + std::string(kStartedLine) + "\"");
    // It counts no more windows back than the records it found name, and
    // the windows its sweep may bring back from out of reach.
    const std::size_t named = before.live_records + before.swept.size();
    const std::string log = run_.log();
    const std::string line = "start-up: ";
    // Each matching line is judged alone. For "start-up: 3 leftover parked window(s) restored",
    // strtoul reads the 3 just past the prefix; with two windows named, that is a problem.
    for (auto at = log.find(line, mark); at != std::string::npos; at = log.find(line, at + 1)) {
        const std::string said = log.substr(at, log.find('\n', at) - at);
        if (said.find(" leftover parked window(s) restored") == std::string::npos) continue;
        if (std::strtoul(said.c_str() + line.size(), nullptr, 10) > named)
            problem(fmt::format("the second start: \"{}\", but its files named {} window(s) there", said, named));
    }
    expect_zero("SIGTERM after the second start", ended_by(SIGTERM));
    check_grasped("the second start", mark, false);
}

void Seed::unpark_now(const std::string& what, std::size_t mark) {
    const Before before = look_before(what);
    if (run_.start({"--unpark"}) <= 0) return problem(what + ": could not start");
    const auto end = run_.wait(30s);
    if (!end) {
        run_.end_with(SIGKILL, 5s);
        return problem(what + " did not end");
    }
    // Its status says whether a window is still out of reach (a hung
    // application's, say), but for one its log names as never the program's
    // and one within a hand's grasp, which someone put there and which stays.
    const std::string log = run_.log();
    const auto others_at = log.find("window(s) out of reach that this program never managed", mark);
    const std::string others =
        others_at == std::string::npos ? "" : log.substr(others_at, log.find('\n', others_at) - others_at);
    // A move of the killed run's that lands after its last look leaves its
    // window out of reach unnamed, for the next start (check_end).
    std::size_t out = 0;
    {
        // The lock ends with this block because it is taken again further down, and locking it
        // twice on one thread would deadlock.
        std::lock_guard g(desk_lock());
        const auto as_left = moving_windows_as_left(run_.desktop);
        if (!run_.load()) return problem(what + ": the desktop file cannot be read");
        std::set<CGWindowID> named = named_in_files(run_);
        for (const auto& rec : parked_records(run_)) named.insert(rec.id);
        for (const auto& w : windows()) {
            // The words around the id keep window 12 from matching 112 or 123.
            const bool never_ours = others.find(fmt::format(" window {} pid ", w.id)) != std::string::npos;
            if (!reachable(w.frame) && !left_in_grasp_by_hand(w) && !never_ours &&
                !left_for_next_start(w, as_left, named))
                ++out;
        }
    }
    const int want = out > 0 ? 1 : 0;
    // A move still on its way as it ended may have brought a window it
    // left out of reach back since (an application seconds late): one it
    // named, keeping its record for the next try.
    const std::set<CGWindowID> named = named_out_of_reach(log, mark);
    std::set<CGWindowID> kept;
    {
        std::lock_guard g(desk_lock());
        for (const auto& rec : parked_records(run_)) kept.insert(rec.id);
    }
    // std::includes needs sorted ranges, which sets give. It is true for an empty second range,
    // hence the separate test that something was named.
    const bool named_kept = !named.empty() && std::includes(kept.begin(), kept.end(), named.begin(), named.end());
    const bool on_its_way =
        named_kept || log.find("(a move of this program's was still on its way; kept", mark) != std::string::npos;
    // With no window out now, status 1 still passes if a late move explains it. With one out,
    // status 0 fails whatever the log says.
    if (!end->exited || (end->code != want && !(end->code == 1 && on_its_way)))
        problem(fmt::format("{}: {} ({} expected: {} window(s) out of reach)\n{}", what, describe(*end), want, out,
                            run_.output()));
    if (run_.log().find("--unpark: trusted=true, ", mark) == std::string::npos)
        problem(what + " did not log \"--unpark: trusted=true, \"");
    check_restore(what, before, "--unpark: trusted=true, ", mark);
    check_reach(what, *end, mark);
    check_grasped(what, mark, true);
}

// Expects the scenario to hold a string under "about"; the JSON library throws otherwise.
std::string report(const Seed& s, const std::vector<std::string>& problems) {
    std::string out = s.scenario().file["about"].get<std::string>() + ":";
    for (const auto& p : problems) out += "\n  - " + p;
    out += fmt::format(
        "\n  scenario: {}\n  replay: ./scripts/run {}  or  TILER_SEED={} "
        "build/plain/tiler/tiler_tests --gtest_filter='ProgramRandom*'\n  the run's files: {}",
        s.scenario_file().string(), s.scenario_file().string(), s.scenario().seed, s.folder().string());
    return out;
}

}  // namespace random_seed
