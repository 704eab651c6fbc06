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
// or at "--unpark"; the count lines of "--unpark" and of the start-up's
// leftovers count the windows their records brought back, no more; the keys
// go where the user left them after a pause, a sleep or a lock, and a drag
// a freeze cut short moves no window from its home (expectations of the
// scenario's own); and the log says nothing the desktop shows false of a
// window only the program's writes moved (this and the late answer:
// story_util.hpp).
//
// CI runs seeds 1-5, one per way to end, as tests of their own so that they
// run side by side. TILER_SEED=n runs seed n alone; TILER_SEEDS=n (from
// TILER_FIRST, default 1) or TILER_SEEDS=a-b runs more, TILER_LANES at a time
// (default 4), printing one line per seed and a tally; TILER_STEPS sets the
// steps per seed (30). A failing seed keeps its folder, with the scenario to
// replay with ./scripts/run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/model/model.hpp"
#include "platform/expect_desk.hpp"
#include "platform/scenario.hpp"
#include "program_util.hpp"
#include "random_util.hpp"
#include "scenario_gen.hpp"
#include "story_util.hpp"
#include "wm/files.hpp"

namespace {

using namespace program_test;
using scenario_gen::Ending;
using J = nlohmann::json;
namespace sim = mac::sim;

// This process has one desktop (and one parked-file folder): one seed at a
// time looks at what its program left.
std::mutex desk_m;

constexpr int kSteps = 30;
// Whether the "given" checks count: they do, unless TILER_GIVEN=0.
bool given_counts() {
    const char* v = std::getenv("TILER_GIVEN");
    return !(v && std::string(v) == "0");
}

J defaults_in(const fs::path& desktop) { return J::parse(read_text(desktop)).value("defaults", J::object()); }

// The defaults as the scenario's start leaves them, before the program changes any.
J start_defaults(const scenario_gen::Scenario& sc, const fs::path& scratch) {
    std::lock_guard g(desk_m);
    sim::reset();
    std::string error;
    J start_only = {{"start", sc.file["start"]}, {"steps", J::array()}};
    const bool played = mac::scenario::play(start_only.dump(), &error);
    mac::scenario::stop();
    EXPECT_TRUE(played) << error;
    EXPECT_TRUE(sim::save_file(scratch.string(), &error)) << error;
    sim::reset();
    return defaults_in(scratch);
}

std::vector<state::ParkedRec> parked(const Session& run) {
    wm::set_tmp_dir(run.tmp);
    auto r = wm::read_parked_checked();
    wm::set_tmp_dir("");
    return r.file.windows;
}

// The windows state.json and moved.json name: those the sweep of the next
// start and "--unpark" brings back from out of reach without a parked record.
std::set<CGWindowID> named_in_files(const Session& run) {
    std::set<CGWindowID> out;
    try {
        for (const auto& w : state::parse_state(read_text(run.tmp / "state.json")).windows) out.insert(w.id);
    } catch (const std::exception&) {
    }
    wm::set_tmp_dir(run.tmp);
    for (const auto& w : wm::read_moved()) out.insert(w.id);
    wm::set_tmp_dir("");
    return out;
}

std::vector<std::string> tmp_files(const Session& run) {
    std::vector<std::string> out;
    for (const fs::path& dir : {run.tmp, run.home}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().ends_with(".tmp")) out.push_back(it->path().string());
    }
    return out;
}

class Seed {
public:
    Seed(unsigned seed, int steps) : sc_(scenario_gen::generate(seed, steps)), run_("random-" + std::to_string(seed)) {
        scenario_ = run_.root / fmt::format("random-{}.json", seed);
        std::ofstream(scenario_) << sc_.file.dump(1) << "\n";
        if (!sc_.config.empty()) {
            const fs::path settings = run_.home / "Library/Application Support/Vorlix Rirur";
            fs::create_directories(settings);
            std::ofstream(settings / "config.json") << sc_.config.dump();
        }
    }

    // Plays the seed to its end and checks every promise; the problems found.
    std::vector<std::string> play() {
        const J before = start_defaults(sc_, run_.root / "start-desktop.json");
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
                std::this_thread::sleep_until(signal_at);
                if (const End e = ended_by(SIGKILL); e.signal != SIGKILL) problem("SIGKILL: " + describe(e));
                first_run_ = run_.log().size();
                after_kill();
                second_start(sc_.ending == Ending::KillThenUnpark);
                break;
        }
        check_end(before);
        check_given();
        check_claims();
        return problems_;
    }

    // The "given" checks that failed (not those the run ended before).
    const std::vector<std::string>& given_faults() const { return given_; }

    const scenario_gen::Scenario& scenario() const { return sc_; }
    fs::path scenario_file() const { return scenario_; }
    fs::path folder() const { return run_.root; }
    void keep(bool k) { run_.keep = k; }

private:
    void problem(std::string p) { problems_.push_back(std::move(p)); }

    void expect_zero(const std::string& what, const End& e) {
        if (!e.exited || e.code != 0) problem(what + ": " + describe(e) + " (0 expected)\n" + run_.output());
    }

    // The scenario's last step ends the program. Steps come later than their
    // times while expectations wait for the program to settle (up to 60 s
    // each): the wait lasts while they still come.
    std::optional<End> ended_by_its_steps(std::chrono::steady_clock::time_point t0) {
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

    End ended_by(int sig) {
        run_.signal(sig);
        if (auto e = run_.wait(20s)) return *e;
        problem("the program outlived signal " + std::to_string(sig));
        run_.signal(SIGKILL);
        return run_.wait(5s).value_or(End{});
    }

    // Killed at any moment: every window out of reach can be found again (one
    // on no display at all the next start finds without a record).
    void after_kill() {
        std::lock_guard g(desk_m);
        if (!run_.load()) return problem("the desktop file cannot be read after the kill");
        std::set<CGWindowID> recorded = named_in_files(run_);
        for (const auto& rec : parked(run_)) recorded.insert(rec.id);
        for (const auto& w : windows())
            if (!reachable(w.frame) && !on_no_display(w.frame) && !recorded.count(w.id))
                problem(
                    fmt::format("after the kill, {} is out of reach at {} with no record in parked.json, state.json "
                                "or moved.json",
                                w.title, show(w.frame)));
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

    void second_start(bool unpark) {
        const std::size_t mark = run_.log().size();
        if (unpark) {
            unpark_now("--unpark after the kill", mark);
            return;
        }
        const Before before = look_before("the second start");
        if (run_.start() <= 0) return problem("the second start failed");
        if (!run_.wait_for_log(kStartedLine, 30s, mark))
            problem("the second start never logged \"" + std::string(kStartedLine) + "\"");
        // It counts no more windows back than the records it found name, and
        // the windows its sweep may bring back from out of reach.
        const std::size_t named = before.live_records + before.swept.size();
        const std::string log = run_.log();
        const std::string line = "start-up: ";
        for (auto at = log.find(line, mark); at != std::string::npos; at = log.find(line, at + 1)) {
            const std::string said = log.substr(at, log.find('\n', at) - at);
            if (said.find(" leftover parked window(s) restored") == std::string::npos) continue;
            if (std::strtoul(said.c_str() + line.size(), nullptr, 10) > named)
                problem(fmt::format("the second start: \"{}\", but its files named {} window(s) there", said, named));
        }
        expect_zero("SIGTERM after the second start", ended_by(SIGTERM));
    }

    void unpark_now(const std::string& what, std::size_t mark) {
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
        std::size_t out = 0;
        {
            std::lock_guard g(desk_m);
            if (!run_.load()) return problem(what + ": the desktop file cannot be read");
            for (const auto& w : windows()) {
                const bool never_ours = others.find(fmt::format(" window {} pid ", w.id)) != std::string::npos;
                if (!reachable(w.frame) && !left_in_grasp_by_hand(w) && !never_ours) ++out;
            }
        }
        const int want = out > 0 ? 1 : 0;
        // A move still on its way as it ended may have brought a window it
        // left out of reach back since (an application seconds late).
        const bool on_its_way =
            log.find("(a move of this program's was still on its way; kept", mark) != std::string::npos;
        if (!end->exited || (end->code != want && !(end->code == 1 && on_its_way)))
            problem(fmt::format("{}: {} ({} expected: {} window(s) out of reach)\n{}", what, describe(*end), want, out,
                                run_.output()));
        if (run_.log().find("--unpark: trusted=true, ", mark) == std::string::npos)
            problem(what + " did not log \"--unpark: trusted=true, \"");
        check_restore(what, before, "--unpark: trusted=true, ", mark);
    }

    // ---- a restore as a user sees it: what stood at its home stays there, and
    // its count line counts the windows it brought back

    struct Before {
        std::map<CGWindowID, CGRect> home;  // windows at rest inside a display's visible frame
        std::vector<state::ParkedRec> records;
        std::set<CGWindowID> hung;
        std::size_t live_records = 0;  // records of windows still there
        std::set<CGWindowID> swept;    // out of reach with no record, named in state.json or moved.json
    };

    // Inside the visible frame of a display, where no park and no peek strip puts a window.
    static bool inside_visible(CGRect f) {
        const auto ds = sim::displays();
        return std::any_of(ds.begin(), ds.end(), [&](const auto& d) { return within(f, d.visible, 1); });
    }

    Before look_before(const std::string& what) {
        Before b;
        std::lock_guard g(desk_m);
        // Read before the load, which lands them: the restore to come may
        // find such a window where it stood, as a killed run left it.
        const std::set<CGWindowID> moving = moves_on_way_in(run_.desktop);
        if (!run_.load()) {
            problem(what + ": the desktop file cannot be read before it");
            return b;
        }
        b.records = parked(run_);
        for (const auto& rec : b.records) b.live_records += sim::exists(rec.id) ? 1 : 0;
        const std::set<CGWindowID> named = named_in_files(run_);
        for (const auto& w : windows())
            if (!reachable(w.frame) && named.count(w.id) &&
                std::none_of(b.records.begin(), b.records.end(), [&](const auto& r) { return r.id == w.id; }))
                b.swept.insert(w.id);
        for (const auto& w : windows()) {
            const sim::Given given = sim::given(w.id);
            if (given.hung) b.hung.insert(w.id);
            // At rest: nothing of a program's on its way, no move of its own to come.
            if (given.hung || given.on_its_way || moving.count(w.id) || given.refused || !given.shown ||
                !inside_visible(w.frame))
                continue;
            const bool recorded =
                std::any_of(b.records.begin(), b.records.end(), [&](const auto& r) { return r.id == w.id; });
            if (recorded && mac::scenario::expect::desk::at_a_park(sim::displays(), w.frame, 0.5)) continue;
            b.home.emplace(w.id, w.frame);
        }
        return b;
    }

    // No window that stood at its home moved (one at its record's home
    // position may take its home's size); the count line ("… N window(s)
    // restored; M of them left where they stood …") counts the windows of the
    // records that are back and whose records went, those of an application
    // that answered nothing aside.
    void check_restore(const std::string& what, const Before& before, const std::string& line, std::size_t mark) {
        std::lock_guard g(desk_m);
        if (!run_.load()) return problem(what + ": the desktop file cannot be read after it");
        const auto same = [](double a, double b) { return std::fabs(a - b) <= 1; };
        for (const auto& [id, frame] : before.home) {
            if (!sim::exists(id)) continue;
            const CGRect now = sim::frame(id);
            const bool stayed = same(now.origin.x, frame.origin.x) && same(now.origin.y, frame.origin.y);
            if (stayed && same(now.size.width, frame.size.width) && same(now.size.height, frame.size.height)) continue;
            // At its record's home position, a size the program sent it that
            // never landed (its application hung, or the program ended first)
            // is its home's: the restore finishes that write, nothing more.
            const bool sized_home = stayed && std::any_of(before.records.begin(), before.records.end(),
                                                          [&, id = id, was = frame](const state::ParkedRec& r) {
                                                              return r.id == id && same(r.home.x, was.origin.x) &&
                                                                     same(r.home.y, was.origin.y) &&
                                                                     same(r.home.w, now.size.width) &&
                                                                     same(r.home.h, now.size.height);
                                                          });
            if (!sized_home)
                problem(fmt::format("{} moved {}, which stood at its home {} on a display, to {}{}", what,
                                    sim::window(id).title, show(frame), show(now), story(sim::window(id).title)));
        }
        std::set<CGWindowID> left;
        for (const auto& rec : parked(run_)) left.insert(rec.id);
        std::size_t least = 0, most = 0;
        for (const auto& rec : before.records) {
            if (!sim::exists(rec.id) || left.count(rec.id) || !sim::on_screen(sim::displays(), sim::frame(rec.id)))
                continue;
            ++most;
            if (!before.hung.count(rec.id) && !sim::given(rec.id).hung) ++least;
        }
        // The sweep counts the windows it brings back from out of reach too.
        for (CGWindowID id : before.swept) {
            if (!sim::exists(id) || !sim::on_screen(sim::displays(), sim::frame(id))) continue;
            ++most;
            if (!before.hung.count(id) && !sim::given(id).hung) ++least;
        }
        const std::string log = run_.log();
        const auto at = log.find(line, mark);
        if (at == std::string::npos) return;
        const std::string said = log.substr(at, log.find('\n', at) - at);
        const std::size_t n = std::strtoul(said.c_str() + line.size(), nullptr, 10);
        if (n < least || n > most)
            problem(fmt::format("{}: \"{}\", but {} window(s) of its records are back with their records gone{}", what,
                                said, least,
                                most > least ? fmt::format(" ({} with those of hung applications)", most) : ""));
        const auto of = said.find("; ");
        if (of != std::string::npos && std::strtoul(said.c_str() + of + 2, nullptr, 10) > n)
            problem(fmt::format("{}: \"{}\" says more windows were left than were restored", what, said));
    }

    // ---- what the log says that the scenario proves false

    // No late focus answer is followed. A window that nothing but the
    // program's writes moved, its application taking each of them whole (if
    // late), was not moved by its application or macOS, nor adopted or left
    // as is for it; answering in time, it refused nothing, kept no maximum
    // and filled its tile (the first run's log).
    void check_claims() {
        const story::Story told(sc_.file, read_text(run_.tmp / "played.txt"));
        for (auto& followed : told.late_focus_followed(run_.log())) problem(std::move(followed));
        std::vector<std::pair<CGWindowID, std::string>> found;
        {
            std::lock_guard g(desk_m);
            if (!run_.load()) return problem("the desktop file cannot be read to number its windows");
            for (const auto& w : windows()) found.emplace_back(w.id, w.title);
        }
        const auto n = told.first_number(found);
        if (!n.agree) return problem("the windows' numbers do not follow the order the steps open them in");
        if (!n.first) return;
        for (auto& claim : told.false_claims(run_.log().substr(0, first_run_), *n.first))
            problem("the log says what the desktop shows false: " + claim);
    }

    // The failed "given" checks of the scenario's report: problems, or told apart.
    void check_given() {
        const double ending = ending_at();
        std::istringstream lines(read_text(run_.tmp / "expectations.txt"));
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("expect failed at ")) continue;
            // Quit moved no window that stood at its home.
            if (line.find(" home-kept: ") != std::string::npos) {
                problem(line);
                continue;
            }
            // The keys where the user left them after a pause, a sleep or a
            // lock, followed to a window the user went to afterwards; the
            // windows where they stood after a drag a freeze cut short.
            const bool kept =
                line.find(") focus-left-") != std::string::npos || line.find(") focus-kept-") != std::string::npos ||
                line.find(") focus-followed-") != std::string::npos ||
                line.find(") focus-shown-") != std::string::npos || line.find(") drag-cut-") != std::string::npos;
            const bool given =
                line.find(") given-") != std::string::npos || line.find(") drag-answered-") != std::string::npos;
            if ((!kept && !given) || line.find("seen not checked: ") != std::string::npos) continue;
            // The scenario plays on while the program ends: its final restore
            // puts windows back wherever they stood, over each other too.
            const auto t = line.find("(t=");
            if (t != std::string::npos && std::strtod(line.c_str() + t + 3, nullptr) >= ending) continue;
            if (kept || given_counts())
                problem(line);
            else
                given_.push_back(line);
        }
    }

    // The scenario's time, at the latest, at which the program began to end
    // on the signal: from its first log line, written after the scenario
    // began, to its line of the signal. Forever when no signal ended it.
    double ending_at() const {
        if (sc_.ending != Ending::Sigterm) return HUGE_VAL;
        const std::string log = run_.log();
        const auto quit = log.find(" quit: signal");
        if (quit == std::string::npos) return HUGE_VAL;
        const auto line = log.rfind('\n', quit);
        const double first = std::strtod(log.c_str(), nullptr);
        const double signal = std::strtod(log.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr);
        return signal - first;
    }

    // The promises of a normal end.
    void check_end(const J& defaults_before) {
        const std::string log = run_.log();
        if (const auto at = log.find("PANIC"); at != std::string::npos)
            problem("the log has a panic: " + log.substr(at, log.find('\n', at) - at));
        for (const auto& f : tmp_files(run_)) problem("a file was left half written: " + f);
        if (fs::exists(run_.home / "Library/Application Support/Vorlix Rirur/perf-mode-backup.json"))
            problem("perf-mode-backup.json is left after the end");
        const J desktop = J::parse(read_text(run_.desktop));
        if (desktop.value("defaults", J::object()) != defaults_before)
            problem("the performance settings are not as they were: " + desktop.value("defaults", J::object()).dump() +
                    " (before: " + defaults_before.dump() + ")");
        // A hung application's windows keep their records; once it answers again, "--unpark" brings them back.
        const std::set<pid_t> stuck = hung_at_the_end();
        const std::size_t found = problems_.size();
        // So do the windows whose move of the program's was still on its way
        // when the restore's time ran out: it may land later (an application
        // that refuses moves looks the same to the program), as the restore
        // says; and those it last read with the mouse button down, as the
        // scenario's drag plays on while the program ends.
        const auto held = [&](CGWindowID id) { return hung_at_end(stuck, id) || kept_for_later(log, id); };
        if (check_windows(held, "after the end") == 0 || problems_.size() > found) return;
        answer_again(stuck);
        unpark_now("--unpark once the hung applications answer", run_.log().size());
        check_windows([](CGWindowID) { return false; }, "after --unpark");
    }

    // The restore kept the record of window `id` as a move was still on its
    // way, or as the mouse button was down.
    static bool kept_for_later(const std::string& log, CGWindowID id) {
        const std::string window = fmt::format(": window {} pid ", id);
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.find("restore (") != std::string::npos && line.find(window) != std::string::npos &&
                (line.find("(a move of this program's was still on its way; kept") != std::string::npos ||
                 line.find("the mouse button was down as it was") != std::string::npos))
                return true;
        return false;
    }

    // The applications the desktop the program left marks hung (the stand-in's own flag).
    std::set<pid_t> hung_at_the_end() {
        std::lock_guard g(desk_m);
        std::set<pid_t> out;
        if (!run_.load()) return out;
        for (const auto& w : windows())
            if (const pid_t pid = sim::window(w.id).pid; sim::hung(pid)) out.insert(pid);
        return out;
    }

    // The hung applications answer again, at once, in the desktop the program left.
    void answer_again(const std::set<pid_t>& stuck) {
        if (stuck.empty()) return;
        std::lock_guard g(desk_m);
        if (!run_.load()) return problem("the desktop file cannot be read to let the hung applications answer");
        for (pid_t pid : stuck) {
            sim::recover(pid);
            sim::set_latency(pid, sim::Duration::zero());
        }
        std::string error;
        if (!sim::save_file(run_.desktop.string(), &error)) problem("the desktop file cannot be written: " + error);
    }

    // Whether the window's application answered nothing as the program ended:
    // hung in the desktop it left, or, after a signal (the scenario plays on
    // while the restore runs), hung at a moment of the 5 s after it.
    bool hung_at_end(const std::set<pid_t>& hung_pids, CGWindowID id) const {
        const sim::Window w = sim::window(id);
        if (hung_pids.count(w.pid)) return true;
        if (sc_.ending != Ending::Sigterm) return false;
        const std::string app = w.title.substr(0, w.title.find(' '));
        std::vector<std::pair<double, bool>> marks;  // (when, hung from then on)
        for (const auto& s : sc_.file["steps"]) {
            const double at = s.value("at", 0.0);
            if (s.contains("hang") && s["hang"] == app) marks.emplace_back(at, true);
            if ((s.contains("recover") && s["recover"] == app) || (s.contains("quit") && s["quit"] == app) ||
                (s.contains("latency") && s["latency"]["app"] == app))
                marks.emplace_back(at, false);
        }
        std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const double from = sc_.signal_at - 0.5, to = sc_.signal_at + 5;
        bool hung = false;
        for (const auto& [at, h] : marks) {
            if (at > to) break;
            if (at < from)
                hung = h;
            else if (h)
                return true;
        }
        return hung;
    }

    // After a signal the scenario plays on while the restore runs: a window
    // closed then may go after the restore's last look at it, its record
    // left for the next start to drop.
    bool closed_while_ending() const {
        if (sc_.ending != Ending::Sigterm) return false;
        for (const auto& s : sc_.file["steps"]) {
            const double at = s.value("at", 0.0);
            if ((s.contains("close") || s.contains("quit")) && at >= sc_.signal_at - 0.5 && at <= sc_.signal_at + 5)
                return true;
        }
        return false;
    }

    // Every window reachable, or (for a hung application) parked with its
    // record; nothing else left in parked.json. The count of windows that
    // stay parked with their records.
    std::size_t check_windows(const std::function<bool(CGWindowID)>& held, const std::string& when) {
        std::lock_guard g(desk_m);
        if (!run_.load()) {
            problem("the desktop file cannot be read " + when);
            return 0;
        }
        std::set<CGWindowID> recorded;
        for (const auto& rec : parked(run_)) recorded.insert(rec.id);
        // A hung application's windows keep their records, wherever they are.
        std::set<CGWindowID> may_stay;
        for (const auto& w : windows())
            if (recorded.count(w.id) && held(w.id)) may_stay.insert(w.id);
        for (const auto& w : windows()) {
            // The program never makes a window smaller than what it counts as
            // one; a user who drags a corner may, and an application that
            // rounds sizes down to its steps takes up to a step off.
            const auto [step_w, step_h] = size_steps(w.title);
            if ((w.frame.size.width < model::WINDOW_MIN - (step_w - 1) ||
                 w.frame.size.height < model::WINDOW_MIN - (step_h - 1)) &&
                !resized_by_hand(w.title))
                problem(
                    fmt::format("{}, {} is smaller than a window: {}{}", when, w.title, show(w.frame), story(w.title)));
            if (reachable(w.frame) || may_stay.count(w.id) || left_in_grasp_by_hand(w)) continue;
            problem(fmt::format("{}, {} is not where a user can reach it: {}{}{}", when, w.title, show(w.frame),
                                held(w.id) ? " (hung at the end, and no record)" : "", story(w.title)));
        }
        for (CGWindowID id : recorded)
            if (!may_stay.count(id) && !(closed_while_ending() && !sim::exists(id)))
                problem(fmt::format(
                    "{}, parked.json still holds window {}{}", when, id,
                    sim::exists(id) ? " (" + sim::window(id).title + ")" + story(sim::window(id).title) : ""));
        return may_stay.size();
    }

    // A user's drag moved it last, to where a hand can still take it: it
    // stays there, as someone put it there.
    static bool left_in_grasp_by_hand(const Seen& w) {
        const sim::Given g = sim::given(w.id);
        return within_grasp(w.frame) && !g.pos_placed && !g.moved_undragged;
    }

    // Whether the scenario drags a corner of the window titled `title`.
    bool resized_by_hand(const std::string& title) const {
        for (const auto& s : sc_.file["steps"])
            if (s.contains("drag") && s["drag"].value("resize", false) && s["drag"].value("title", "") == title)
                return true;
        return false;
    }

    // The largest steps the window titled `title` rounds its sizes down to
    // at any time, 1 where it takes any size.
    std::pair<double, double> size_steps(const std::string& title) const {
        std::pair<double, double> out{1, 1};
        for (const char* part : {"start", "steps"})
            for (const auto& s : sc_.file[part]) {
                const auto b = scenario_gen::behaviour_of(s);
                if (!b || b->first != title || !b->second->contains("size_step")) continue;
                out.first = std::max(out.first, (*b->second)["size_step"][0].get<double>());
                out.second = std::max(out.second, (*b->second)["size_step"][1].get<double>());
            }
        return out;
    }

    // What the scenario did to the application of the window titled `title`
    // ("Terminal 4"): how slow it was, when it hung and recovered.
    std::string story(const std::string& title) const {
        const std::string app = title.substr(0, title.find(' '));
        std::string out;
        auto said = [&](const J& s, const char* key) { return s.contains(key) && s[key] == app; };
        for (const auto& s : sc_.file["start"])
            if (s.contains("latency") && s["latency"]["app"] == app)
                out += fmt::format(", {} ms a call", s["latency"]["ms"].dump());
        for (const auto& s : sc_.file["steps"]) {
            const double at = s.value("at", 0.0);
            if (said(s, "hang")) out += fmt::format(", hung at {:.2f} s", at);
            if (said(s, "recover")) out += fmt::format(", recovered at {:.2f} s", at);
            if (said(s, "quit")) out += fmt::format(", quit at {:.2f} s", at);
            if (s.contains("latency") && s["latency"]["app"] == app)
                out += fmt::format(", {} ms a call from {:.2f} s", s["latency"]["ms"].dump(), at);
        }
        return out.empty() ? "" : " [" + app + out + "]";
    }

    scenario_gen::Scenario sc_;
    Session run_;
    fs::path scenario_;
    std::vector<std::string> problems_;
    std::vector<std::string> given_;
    std::size_t first_run_ = std::string::npos;  // the length of the log when the first run ended
};

std::string report(const Seed& s, const std::vector<std::string>& problems) {
    std::string out = s.scenario().file["about"].get<std::string>() + ":";
    for (const auto& p : problems) out += "\n  - " + p;
    out += fmt::format(
        "\n  scenario: {}\n  replay: ./scripts/run {}  or  TILER_SEED={} "
        "build/plain/tiler/tiler_tests --gtest_filter='ProgramRandom*'\n  the run's files: {}",
        s.scenario_file().string(), s.scenario_file().string(), s.scenario().seed, s.folder().string());
    return out;
}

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
    std::lock_guard g(desk_m);
    sim::reset();
}

// One seed per way to end.
INSTANTIATE_TEST_SUITE_P(ProgramRandom, ProgramRandomSeed, ::testing::Values(1u, 2u, 3u, 4u, 5u),
                         [](const auto& info) { return "seed" + std::to_string(info.param); });

// Seeds 1-400 draw each behaviour that found faults before on a fair share
// of them; only generated, not played. The table is the one the README gives.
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
    std::string table;
    for (const auto& what : each) {
        table += fmt::format("  {:<58} {:>3} of {} seeds\n", what, seeds[what], kSeeds);
        EXPECT_GE(seeds[what], static_cast<int>(kSeeds / 20)) << what;
    }
    for (const auto& [what, n] : seeds)
        EXPECT_NE(std::find(each.begin(), each.end(), what), each.end()) << "not in the table: " << what;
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
    std::vector<std::thread> threads;
    for (unsigned l = 0; l < lanes; ++l)
        threads.emplace_back([&] {
            for (unsigned i; (i = next++) < r.seeds;) {
                Seed seed(r.first + i, r.steps);
                const auto problems = seed.play();
                const auto& given = seed.given_faults();
                seed.keep(!problems.empty() || !given.empty());
                std::lock_guard g(out_m);
                if (!given.empty()) given_failed.push_back(r.first + i);
                for (const auto& f : given)
                    std::printf("seed %u: not counted (TILER_GIVEN=0 set it apart): %s\n  scenario: %s\n", r.first + i,
                                f.c_str(), seed.scenario_file().c_str());
                if (problems.empty()) {
                    std::printf("seed %u: ok (%s)\n", r.first + i,
                                std::string(scenario_gen::text(seed.scenario().ending)).c_str());
                } else {
                    failed.emplace_back(r.first + i, report(seed, problems));
                    std::printf("%s\n", failed.back().second.c_str());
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
