#pragma once
// One random scenario (scenario_gen.hpp) played by the program as a process of
// its own, with every promise it must keep whatever the seed did, judged as a
// user sees them (program_random_test.cpp lists them): playing it to its end
// (random_seed_util.cpp), and what a user finds once it has ended
// (random_judge_util.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/state.hpp"
#include "program_util.hpp"
#include "scenario_gen.hpp"

namespace random_seed {

using namespace program_test;
using J = nlohmann::json;

// The steps a seed draws, unless TILER_STEPS says otherwise.
inline constexpr int kSteps = 30;

// This process has one desktop (and one parked-file folder): one seed at a
// time looks at what its program left.
std::mutex& desk_lock();

// Whether the "given" checks count: they do, unless TILER_GIVEN=0.
bool given_counts();

// The windows state.json and moved.json name: those the sweep of the next
// start and "--unpark" brings back from out of reach without a parked record.
std::set<CGWindowID> named_in_files(const Session& run);

// The windows the "--unpark: WARNING:" lines of `log` from `from` on name
// still out of reach.
std::set<CGWindowID> named_out_of_reach(const std::string& log, std::size_t from);

class Seed {
public:
    Seed(unsigned seed, int steps);

    // Plays the seed to its end and checks every promise; the problems found.
    std::vector<std::string> play();

    // The "given" checks that failed (not those the run ended before).
    const std::vector<std::string>& given_faults() const { return given_; }

    const scenario_gen::Scenario& scenario() const { return sc_; }
    fs::path scenario_file() const { return scenario_; }
    fs::path folder() const { return run_.root; }
    void keep(bool k) { run_.keep = k; }

private:
    void problem(std::string p) { problems_.push_back(std::move(p)); }

    void expect_zero(const std::string& what, const End& e);

    // The scenario's last step ends the program. Steps come later than their
    // times while expectations wait for the program to settle (up to 60 s
    // each): the wait lasts while they still come.
    std::optional<End> ended_by_its_steps(std::chrono::steady_clock::time_point t0);

    End ended_by(int sig);

    // The kill comes at `signal_at`, or where the scenario says so, that
    // long after its step has played (bounded in real time).
    void wait_to_kill(std::chrono::steady_clock::time_point signal_at);

    // Killed at any moment: every window out of reach can be found again (one
    // on no display at all the next start finds without a record); those a
    // user left within grasp noted.
    void after_kill();

    void second_start(bool unpark);

    // "--unpark", and its status, lines and records as a user finds them.
    void unpark_now(const std::string& what, std::size_t mark);

    // Once every write on its way has landed, each window of the program's
    // within a user's reach; else the status 1 and a record kept for each
    // window its WARNING names (the next try brings it back).
    void check_reach(const std::string& what, const End& end, std::size_t mark);

    // No window a user left within grasp before the kill moved: not by the
    // sweep nor a record's restore, whose lines name the windows they take,
    // nor (with `frames`) at all.
    void check_grasped(const std::string& what, std::size_t mark, bool frames);

    // ---- a restore as a user sees it: what stood at its home stays there, and
    // its count line counts the windows it brought back

    struct Before {
        std::map<CGWindowID, CGRect> home;  // windows at rest inside a display's visible frame
        std::vector<state::ParkedRec> records;
        std::set<CGWindowID> hung;
        std::size_t live_records = 0;  // records of windows still there
        // Out of reach with no record, named in state.json or moved.json, and
        // not left within grasp by a user: those the sweep brings back.
        std::set<CGWindowID> swept;
        // With a move of the killed run's on its way: it may land after the
        // restore's last look and carry off a window that look judged back.
        std::set<CGWindowID> moving;
    };

    // Inside the visible frame of a display, where no park and no peek strip puts a window.
    static bool inside_visible(CGRect f);

    Before look_before(const std::string& what);

    // No window that stood at its home moved (one at its record's home
    // position may take its home's size); the count line ("… N window(s)
    // restored; M of them left where they stood …") counts the windows of the
    // records that are back and whose records went, those of an application
    // that answered nothing aside.
    void check_restore(const std::string& what, const Before& before, const std::string& line, std::size_t mark);

    // ---- what the log says that the scenario proves false

    // No late focus answer is followed. A window that nothing but the
    // program's writes moved, its application taking each of them whole (if
    // late), was not moved by its application or macOS, nor adopted or left
    // as is for it; answering in time, it refused nothing, kept no maximum
    // and filled its tile (the first run's log).
    void check_claims();

    // The failed "given" checks of the scenario's report: problems, or told apart.
    void check_given();

    // The scenario's time, at the latest, at which the program began to end
    // on the signal: from its first log line, written after the scenario
    // began, to its line of the signal. Forever when no signal ended it.
    double ending_at() const;

    // ---- the promises of the end

    // The promises of a normal end.
    void check_end(const J& defaults_before);

    // The restore kept the record of window `id` as a move was still on its
    // way, or as the mouse button was down, or "--unpark" named it still out
    // of reach (keeping its record for the next try).
    static bool kept_for_later(const std::string& log, CGWindowID id);

    // The applications the desktop the program left marks hung (the stand-in's own flag).
    std::set<pid_t> hung_at_the_end();

    // Every write on its way lands, and the hung applications answer again at
    // once, in the desktop the program left.
    void answer_again(const std::set<pid_t>& stuck);

    // Whether the window's application answered nothing as the program ended:
    // hung in the desktop it left, or, after a signal (the scenario plays on
    // while the restore runs), hung at a moment of the 5 s after it.
    bool hung_at_end(const std::set<pid_t>& hung_pids, CGWindowID id) const;

    // After a signal the scenario plays on while the restore runs: a window
    // closed then may go after the restore's last look at it, its record
    // left for the next start to drop.
    bool closed_while_ending() const;

    // Every window reachable, or (for a hung application) parked with its
    // record; nothing else left in parked.json. The count of windows that
    // stay parked with their records. With `late`, a window carried out of
    // reach by a move that lands after the program's end is left for the
    // next start (its id put there) where a file names it.
    std::size_t check_windows(const std::function<bool(CGWindowID)>& held, const std::string& when,
                              std::set<CGWindowID>* late = nullptr);

    // Out of reach only as a move of the killed run's, still on its way when
    // the last process ended, lands: within reach where that process last
    // saw it (`as_left`), and named by a file (`named`), so that the next
    // start and "--unpark" know it as the program's and bring it back. A move
    // on its way may land after any wait, also after the last look of the
    // process that ended.
    bool left_for_next_start(const Seen& w, const std::map<CGWindowID, LeftMoving>& as_left,
                             const std::set<CGWindowID>& named) const;

    // A user moved it last (a drag, or a "move" step, which moves a window
    // as a hand does) to where some of its title bar still shows on the
    // displays: it stays there, as someone put it there.
    bool left_in_grasp_by_hand(const Seen& w) const;

    // Whether the scenario moves the window titled `title` as a hand does.
    bool moved_by_hand(const std::string& title) const;

    // Whether the scenario drags a corner of the window titled `title`.
    bool resized_by_hand(const std::string& title) const;

    // The largest steps the window titled `title` rounds its sizes down to
    // at any time, 1 where it takes any size.
    std::pair<double, double> size_steps(const std::string& title) const;

    // What the scenario did to the application of the window titled `title`
    // ("Terminal 4"): how slow it was, when it hung and recovered.
    std::string story(const std::string& title) const;

    scenario_gen::Scenario sc_;
    Session run_;
    fs::path scenario_;
    std::vector<std::string> problems_;
    std::vector<std::string> given_;
    std::size_t first_run_ = std::string::npos;  // the length of the log when the first run ended
    std::map<CGWindowID, LeftMoving> at_the_kill_;  // the moves of the killed run still on their way
    std::map<CGWindowID, CGRect> grasped_;       // left within grasp by a user, as the kill found them
};

// A failing seed's report: its problems, and how to replay it.
std::string report(const Seed& s, const std::vector<std::string>& problems);

}  // namespace random_seed
