// What a restore beside applications that do not answer leaves for later:
// the scenario of two applications that hang before Quit (played by itself
// among the scenarios too) leaves their windows, and a stray window of one of
// them, in parked.json; once they answer again, "--unpark" brings every one
// back where a user can reach it and leaves nothing parked. A record whose
// window closed is dropped by "--unpark" and the next start; one whose window
// the window server still shows is kept. And a signal
// while the start-up puts back an earlier run's windows ends the program
// once that is done, from what it left. After a kill, the next start parks
// again the windows whose saved workspace it does not show. "--unpark" waits
// for its own writes before it counts a window as out of reach, and a kept
// record never moves a window a user placed. A window on its way back up from
// its hidden overflow row is named until it is seen on screen, whenever a kill
// comes; one on its way back from its park to a new tile is left there.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/scenario.hpp"
#include "program_util.hpp"
#include "wm/files.hpp"

namespace {

using namespace program_test;
namespace sim = mac::sim;

std::vector<state::ParkedRec> parked_checked(const Session& run) {
    wm::set_tmp_dir(run.tmp);
    auto r = wm::read_parked_checked();
    wm::set_tmp_dir("");
    EXPECT_FALSE(r.failed);
    return r.file.windows;
}

// Saves this process's desktop as the program's and runs "--unpark" on it,
// which must end with `status`: the log it wrote.
std::string unpark_saved(Session& run, int status = 0) {
    std::string error;
    EXPECT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
    const std::size_t mark = run.log().size();
    EXPECT_GT(run.start({"--unpark"}), 0);
    if (const auto end = run.wait(30s))
        EXPECT_TRUE(end->exited && end->code == status) << describe(*end) << "\n" << run.output() << run.log().substr(mark);
    else
        ADD_FAILURE() << "--unpark did not end";
    return run.log().substr(mark);
}

TEST(ProgramRestore, WhatHungApplicationsKeptComesBackWithUnparkOnceTheyAnswer) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-hung-then-unpark");
    ASSERT_GT(run.start({}, scenarios() / "restore-two-hung.json"), 0);
    const auto end = run.wait(120s);
    ASSERT_TRUE(end) << "the scenario did not end\n" << run.log();
    ASSERT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    const fs::path report = run.tmp / "expectations.txt";
    ASSERT_TRUE(mac::scenario::summary_passes(expectations_summary(report))) << read_text(report);

    // The applications answer again.
    ASSERT_TRUE(run.load());
    std::set<std::string> kept;
    for (const auto& rec : parked_checked(run)) kept.insert(sim::window(rec.id).title);
    ASSERT_EQ(kept, (std::set<std::string>{"StuckA 1", "StuckA 2", "StuckA 3", "StuckB 1"}));
    for (const auto& w : windows()) {
        const pid_t pid = sim::window(w.id).pid;
        sim::recover(pid);
        sim::set_latency(pid, {});
    }
    const std::string log = unpark_saved(run);
    EXPECT_NE(log.find("--unpark: trusted=true, 4 window(s) restored"), std::string::npos) << log;
    ASSERT_TRUE(run.load());
    for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame);
    EXPECT_TRUE(parked_checked(run).empty());
    sim::reset();
}

// A signal while the parks of an application that applies moves 1200 ms
// late are on their way, after their workspace was shown again: the restore
// waits for the parks and writes both home after them.
TEST(ProgramRestore, ASignalWhileParksAreOnTheirWayBringsTheWindowsBackAfterThem) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        sim::reset();
        Session run(fmt::format("restore-signal-parks-on-their-way-{}", sig));
        using J = nlohmann::json;
        const fs::path scenario = two_notes(
            run, J::array(),
            {{{"at", 1.0}, {"settled", true}, {"expect", {{"status", "V1 · 2"}}}},
             {{"at", 1.1}, {"behaviour", {{"title", "Notes 1"}, {"lag_ms", 1200}}}},
             {{"at", 1.1}, {"behaviour", {{"title", "Notes 2"}, {"lag_ms", 1200}}}},
             {{"at", 1.2}, {"key", "alt-2"}},
             {{"at", 1.2}, {"within_ms", 3000}, {"expect", {{"log", {{"starts", "park verify failed: window "}}}}}},
             {{"at", 1.4}, {"key", "alt-1"}}});
        ASSERT_GT(run.start({}, scenario), 0);
        ASSERT_TRUE(run.wait_for_log("workspace 2 -> 1", kLimit)) << run.log();
        const End end = run.end_with(sig, kLimit);
        ASSERT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();
        const std::string log = run.log();
        EXPECT_NE(log.find("quit: signal (SIGTERM/SIGINT/SIGHUP)"), std::string::npos) << log;
        EXPECT_NE(log.find("final restore (signal (SIGTERM/SIGINT/SIGHUP)): "), std::string::npos) << log;
        // The late parks have landed by the time the program is gone, and the
        // writes home after them (as late) too.
        EXPECT_TRUE(wait_for_frames(run, kTiled, kLimit)) << log;
        // Those writes race the restore's own 2 s: on a loaded machine a window
        // whose write had not landed by then keeps its record, home at its tile.
        for (const auto& rec : parked_checked(run))
            EXPECT_TRUE(kTiled.contains(show(CGRectMake(rec.home.x, rec.home.y, rec.home.w, rec.home.h))))
                << "window " << rec.id << " is kept with a home off its tile\n" << log;
    }
    sim::reset();
}

// Parks that land after the restore has ended leave their windows off
// screen; their records, kept with the tiles as homes, bring them back with
// "--unpark". Should load carry a park across the restore's time, its
// window is home with no record: on either side no window is left out of
// reach without a record to bring it back.
TEST(ProgramRestore, WhatAParkLandingAfterTheRestoreLeftComesHomeWithUnpark) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-park-after-the-restore");
    ASSERT_GT(run.start({}, scenarios() / "park-lands-after-the-restore.json"), 0);
    const auto end = run.wait(120s);
    ASSERT_TRUE(end) << "the scenario did not end\n" << run.log();
    ASSERT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    ASSERT_TRUE(run.load());
    std::set<CGWindowID> recorded;
    for (const auto& rec : parked_checked(run)) {
        recorded.insert(rec.id);
        EXPECT_TRUE(reachable(CGRectMake(rec.home.x, rec.home.y, rec.home.w, rec.home.h)))
            << sim::window(rec.id).title << ": its record's home is out of reach";
    }
    for (const auto& w : windows())
        EXPECT_TRUE(recorded.contains(w.id) || reachable(w.frame))
            << w.title << " is out of reach with no record to bring it back: " << show(w.frame) << "\n"
            << run.log();
    const std::string log = unpark_saved(run);
    EXPECT_NE(log.find(fmt::format("--unpark: trusted=true, {} window(s) restored", recorded.size())),
              std::string::npos)
        << log;
    EXPECT_TRUE(wait_for_frames(run, kTiled, kLimit)) << log;
    EXPECT_TRUE(parked_checked(run).empty());
    sim::reset();
}

// A signal while the user drags a parked window by its sliver of title bar
// down the display's edge: the window follows the pointer from where it was
// pressed, over any write of the restore's, until the button comes up, which
// the drag outlasts the restore's time to do (a hung Mail keeps the restore
// going meanwhile). No window counts as back while the button is down: the
// dragged one ends out of reach with its record kept, and "--unpark" brings
// it home once Mail answers again (or, let go in time, it ends within reach).
TEST(ProgramRestore, AWindowInTheUsersHandAsTheProgramEndsKeepsItsRecordUntilLetGo) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-window-in-hand");
    using J = nlohmann::json;
    // A step every 5 ms: one comes between any write of the restore's and its end.
    const fs::path scenario = two_notes(
        run, J::array({{{"launch", {{"name", "Mail"}, {"bundle", "com.example.mail"}}}}}),
        {{{"at", 0.7}, {"open", {{"app", "Mail"}, {"title", "Mail 3"}, {"frame", {400, 300, 600, 400}}}}},
         {{"at", 1.0}, {"settled", true}, {"expect", {{"given", true}}}},
         {{"at", 1.1}, {"key", "alt-2"}},
         {{"at", 1.2}, {"settled", true}, {"expect", {{"given", true}}}},
         {{"at", 1.3}, {"hang", "Mail"}},
         {{"at", 1.4}, {"drag", {{"title", "Notes 2"}, {"by", {0, 400}}, {"ms", 12000}, {"steps", 2400}}}}});
    ASSERT_GT(run.start({}, scenario), 0);
    // Under way once the window has left its parking place (at the top of the
    // visible frame) downwards: on a loaded machine each step of the drag comes
    // late, so the test waits for the first few rather than for a distance.
    const auto until = std::chrono::steady_clock::now() + kLimit;
    bool under_way = false;
    while (!under_way && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        if (!fs::exists(run.desktop) || !run.load()) continue;
        for (const auto& w : windows())
            under_way = under_way || (w.title == "Notes 2" && w.frame.origin.x > 1400 && w.frame.origin.y > 35);
    }
    ASSERT_TRUE(under_way) << run.log();
    const End end = run.end_with(SIGTERM, kLimit);
    ASSERT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();
    ASSERT_TRUE(run.load());
    std::set<CGWindowID> recorded;
    for (const auto& rec : parked_checked(run)) recorded.insert(rec.id);
    for (const auto& w : windows())
        EXPECT_TRUE(recorded.contains(w.id) || reachable(w.frame))
            << w.title << " is out of reach with no record to bring it back: " << show(w.frame) << "\n"
            << run.log();
    for (const auto& w : windows()) sim::recover(sim::window(w.id).pid);
    const std::string log = unpark_saved(run);
    ASSERT_TRUE(run.load());
    for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame) << "\n" << log;
    EXPECT_TRUE(parked_checked(run).empty()) << log;
    sim::reset();
}

// The frames of the other applications' windows in the desktop as a
// program that just ended left it, before what is still on its way lands.
std::set<std::string> frames_as_left(Session& run) {
    std::set<std::string> out;
    std::string error;
    EXPECT_TRUE(sim::attach_file(run.desktop.string(), &error)) << error;
    for (const auto& w : windows()) out.insert(show(w.frame));
    sim::detach_file();
    return out;
}

// Steps for two_notes: both tiled, then both applying moves `lag_ms` late,
// then `keys`, each at its time.
nlohmann::json both_lagging(int lag_ms, const std::vector<std::pair<double, const char*>>& keys) {
    using J = nlohmann::json;
    J steps = {{{"at", 1.0}, {"settled", true}, {"expect", {{"status", "V1 · 2"}}}},
               {{"at", 1.1}, {"behaviour", {{"title", "Notes 1"}, {"lag_ms", lag_ms}}}},
               {{"at", 1.1}, {"behaviour", {{"title", "Notes 2"}, {"lag_ms", lag_ms}}}}};
    for (const auto& [at, key] : keys) steps.push_back({{"at", at}, {"key", key}});
    return steps;
}

// The moves of the desktop file still on their way.
std::size_t moves_on_way(Session& run) {
    std::ifstream in(run.desktop, std::ios::binary);
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    std::size_t n = 0;
    if (!j.is_discarded() && j.contains("nodes"))
        for (const auto& node : j["nodes"])
            if (node.contains("window") && node["window"].contains("pending"))
                for (const auto& p : node["window"]["pending"]) n += p.value("pos", nlohmann::json()).is_null() ? 0 : 1;
    return n;
}

// Plays `scenario`, whose alt-2 parks both Notes windows, and kills the run
// once both records are written (they are before the parks are sent), and
// `moves` moves are on their way.
void killed_once_both_parked(Session& run, const fs::path& scenario, std::size_t moves = 0) {
    ASSERT_GT(run.start({}, scenario), 0);
    ASSERT_TRUE(run.wait_for_log("workspace 1 -> 2", kLimit)) << run.log();
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while ((parked_checked(run).size() < 2 || moves_on_way(run) < moves) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(run.end_with(SIGKILL, 5s).signal, SIGKILL);
    ASSERT_EQ(parked_checked(run).size(), 2u) << run.log();
}

// Killed while the parks of an application that applies moves 2.5 s late are
// on their way, which land before "--unpark" comes. Its own writes take as
// long: it waits for them within its time before it counts a window as out
// of reach, and ends with both windows at their tiles, not before.
TEST(ProgramRestore, UnparkWaitsForItsOwnWritesBeforeItCountsAWindowOutOfReach) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-unpark-own-writes");
    using J = nlohmann::json;
    const fs::path scenario =
        two_notes(run, J::array(),
                  both_lagging(2500, {{1.2, "alt-2"}}));
    ASSERT_NO_FATAL_FAILURE(killed_once_both_parked(run, scenario));
    ASSERT_TRUE(wait_landed(run));

    const std::size_t mark = run.log().size();
    ASSERT_GT(run.start({"--unpark"}), 0);
    const auto end = run.wait(kLimit);
    ASSERT_TRUE(end) << "--unpark did not end";
    const std::set<std::string> left = frames_as_left(run);
    const std::string log = run.log().substr(mark);
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << log;
    EXPECT_NE(log.find("--unpark: trusted=true, 2 window(s) restored\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    EXPECT_EQ(left, kTiled) << "--unpark ended before its writes had landed\n" << log;
    EXPECT_TRUE(parked_checked(run).empty());
    sim::reset();
}

// Killed while an application that applies moves late has its new tiles
// (alt-r) and then its parks (alt-2) on their way; "--unpark" comes at once
// and finds each window on screen at its old tile, neither home (the new
// tile) nor out of the way. A window is left where it stands, and counts as
// back, only once it has stood there for as long as a move of the
// program's is awaited; 1 s late, the killed run's moves land meanwhile and
// carry the windows off, and they are written home after them. 8 s late,
// they land after "--unpark" has ended, which counted both as left there:
// a move may land after any wait, and its windows are out of reach
// unnamed, no record kept, until the next "--unpark" brings them back (Notes
// quick again) and counts them once more. Either way both end where a user
// can reach them.
TEST(ProgramRestore, UnparkLeavesAWindowWhereItStandsOnlyOnceTheKilledRunsMovesCanNoLongerLand) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    using J = nlohmann::json;
    for (const int lag_ms : {1000, 8000}) {
        SCOPED_TRACE(fmt::format("moves {} ms late", lag_ms));
        const bool after = lag_ms > 4500;  // past all of "--unpark"'s time
        sim::reset();
        Session run(fmt::format("restore-unpark-killed-moves-{}", lag_ms));
        const fs::path scenario = two_notes(run, J::array(), both_lagging(lag_ms, {{1.2, "alt-r"}, {1.4, "alt-2"}}));
        // Landing after "--unpark", both tiles and both parks are on their way.
        ASSERT_NO_FATAL_FAILURE(killed_once_both_parked(run, scenario, after ? 4 : 0));

        const std::size_t mark = run.log().size();
        ASSERT_GT(run.start({"--unpark"}), 0);
        const auto end = run.wait(kLimit);
        ASSERT_TRUE(end) << "--unpark did not end";
        const std::string log = run.log().substr(mark);
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << log;
        if (after) {
            EXPECT_EQ(
                lines_with(log, "--unpark: "),
                std::vector<std::string>{"--unpark: trusted=true, 2 window(s) restored; 2 of them left where they "
                                         "stood on a display, where someone else put them since this program "
                                         "left them"})
                << log;
        }
        // Whatever was still due when "--unpark" ended lands before the windows are judged.
        ASSERT_TRUE(wait_landed(run));
        ASSERT_TRUE(run.load());
        EXPECT_TRUE(parked_checked(run).empty()) << log;
        if (after) {
            for (const auto& w : windows()) {
                EXPECT_FALSE(reachable(w.frame)) << w.title << " " << show(w.frame);
                sim::set_response(w.id, {});  // Notes is quick again
            }
            const std::string again = unpark_saved(run);
            EXPECT_EQ(lines_with(again, "--unpark: "),
                      std::vector<std::string>{"--unpark: trusted=true, 2 window(s) restored"})
                << again;
            ASSERT_TRUE(run.load());
        }
        for (const auto& w : windows())
            EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame) << "\n" << log;
        EXPECT_TRUE(parked_checked(run).empty()) << log;
    }
    sim::reset();
}

// Killed while a window's move back up from its hidden overflow row is on
// its way, at moments before it lands, between its size landing at the strip
// and its position, and after. The window stands at the strip below the
// display until that move has landed: whenever the kill finds it there,
// parked.json names it, and "--unpark" brings it back with every other.
// Mail carries its moves out late; it also takes a size above the window's
// maximum (one the program has not learned) and clamps it later, or answers
// slowly, or lands the move later than the program waits for its own writes.
// Its record is homed at the tile it is sent to, in the row's column or
// not: at the strip, in any column, it is where this program left it.
// Landed after the kill, that move leaves the window at its tile, which
// "--unpark" takes for this program's: the window is back, not left where
// someone else put it.
TEST(ProgramRestore, KilledWhileARowWindowComesBackUpItIsNamedUntilItsMoveHasLanded) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    using J = nlohmann::json;
    struct Case {
        const char* name;
        J behaviour;
        J max_size;
        int latency_ms;
        std::vector<int> kill_after_ms;
        // The window whose close brings Mail 2 back up: Editor 3's tile is in
        // the row's column, Editor 2's in the other.
        const char* closes = "Editor 3";
        // Mail takes no move before the kill, and every one after it.
        bool refuses_until_killed = false;
    };
    const J lag = {{"lag_ms", 139}};
    const J lag_clamp = {{"lag_ms", 139}, {"settle_late_ms", 256}};
    const Case cases[] = {
        {"moves 139 ms late", lag, nullptr, 0, {0, 250}},
        // Its size lands at the strip 139 ms on, is clamped 256 ms later, and its position lands after that.
        {"moves 139 ms late, clamps a size over its maximum later", lag_clamp, {2000, 420}, 0, {70, 200, 450, 900}},
        {"answers in 60 ms, moves 139 ms late, clamps 256 ms later", lag_clamp, {2000, 420}, 60, {250, 600}},
        // Later than the program waits for a write it sent: the key after that asks for the records again.
        {"moves 4 s late", {{"lag_ms", 4000}}, nullptr, 0, {3300}},
        {"refuses the move, back up into the other column", {{"refuse_move", true}}, nullptr, 0, {600}, "Editor 2",
         true},
    };
    int out_at_kill = 0;
    for (const Case& c : cases) {
        for (const int after : c.kill_after_ms) {
            SCOPED_TRACE(fmt::format("{}; killed {} ms after it was sent back up", c.name, after));
            sim::reset();
            Session run(fmt::format("restore-row-back-up-{}-killed-after-{}", &c - cases, after));
            // overflow.json's desktop, Mail 2 in workspace 1's row; an editor closes and it comes back up.
            J s = J::parse(read_text(scenarios() / "late-row-record.json"));
            J steps = J::array();
            for (J step : s["steps"]) {
                if (step.contains("expect")) continue;
                step["at"] = step["at"].get<double>() / 2;
                if (step.contains("behaviour")) {
                    step["behaviour"] = c.behaviour;
                    step["behaviour"]["title"] = "Mail 2";
                    if (c.latency_ms > 0)
                        steps.push_back({{"at", step["at"]}, {"latency", {{"app", "Mail"}, {"ms", c.latency_ms}}}});
                }
                if (!c.max_size.is_null() && step.contains("open") && step["open"]["title"] == "Mail 2")
                    step["open"]["max_size"] = c.max_size;
                if (step.contains("close")) step["close"] = c.closes;
                steps.push_back(step);
                // A busy machine may meet two openings at once and lay them out in
                // another order: the next window opens once the program has met this one.
                if (step.contains("open"))
                    steps.push_back({{"at", step["at"]},
                                     {"settled", true},
                                     {"expect", {{"window", step["open"]["title"]}, {"absent", false}}}});
                if (step.contains("close")) break;
            }
            // A key once the program would have given up a write that did not land.
            steps.push_back({{"at", steps.back()["at"].get<double>() + 2.8}, {"key", "ctrl-alt-left"}});
            s["steps"] = steps;
            s.erase("end");
            const fs::path scenario = run.root / "scenario.json";
            std::ofstream(scenario) << s.dump(1);
            ASSERT_GT(run.start({}, scenario), 0);
            ASSERT_TRUE(run.wait_for_log("window 5 back up from the overflow row", kLimit)) << run.log();
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            ASSERT_EQ(run.end_with(SIGKILL, 5s).signal, SIGKILL);

            std::set<CGWindowID> named;
            for (const auto& rec : parked_checked(run)) named.insert(rec.id);
            std::string error;
            ASSERT_TRUE(sim::attach_file(run.desktop.string(), &error)) << error;
            CGWindowID mail2 = 0;
            CGRect left{};
            for (const auto& w : windows())
                if (w.title == "Mail 2") std::tie(mail2, left) = std::pair{w.id, w.frame};
            if (c.refuses_until_killed && mail2 != 0) sim::set_response(mail2, {});
            sim::detach_file();
            ASSERT_NE(mail2, 0u);
            if (!reachable(left)) {
                ++out_at_kill;
                EXPECT_TRUE(named.contains(mail2))
                    << "Mail 2 is out of reach at " << show(left) << " and parked.json does not name it\n"
                    << run.log();
            }
            ASSERT_TRUE(wait_landed(run));

            const std::size_t mark = run.log().size();
            ASSERT_GT(run.start({"--unpark"}), 0);
            const auto end = run.wait(kLimit);
            ASSERT_TRUE(end) << "--unpark did not end";
            const std::string log = run.log().substr(mark);
            EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << log;
            ASSERT_TRUE(run.load());
            for (const auto& w : windows())
                EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame) << "\n" << log;
            EXPECT_TRUE(parked_checked(run).empty()) << log;
            // Where the killed run's move put it is this program's doing, not someone else's.
            EXPECT_EQ(lines_with(log, "left where they stood"), std::vector<std::string>{}) << log;
            EXPECT_EQ(lines_with(log, "not where this program left it"), std::vector<std::string>{}) << log;
        }
    }
    std::printf("row window out of reach at the kill in %d run(s)\n", out_at_kill);
    sim::reset();
}

// Killed while a parked window's move back to a new tile, at its old home's
// position but wider, is on its way: that move lands after the kill, and
// "--unpark" leaves the window at the tile it was sent to, not at the
// older home's size.
TEST(ProgramRestore, KilledWhileAWindowComesBackToANewTileUnparkLeavesItThere) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-unparked-to-new-tile");
    using J = nlohmann::json;
    // Notes 1 parked from its left half; Notes 2 closes meanwhile, so that
    // workspace 1 shown again gives Notes 1 the whole area.
    const fs::path scenario = two_notes(
        run, J::array(),
        {{{"at", 1.4}, {"expect", {{"status", "V1 · 2"}}}, {"settled", true}},
         {{"at", 1.5}, {"key", "alt-2"}},
         {{"at", 1.6}, {"expect", {{"status", "V2 · 0"}}}, {"settled", true}},
         {{"at", 1.7}, {"close", "Notes 2"}},
         {{"at", 1.8}, {"expect", {{"window", "Notes 2"}, {"absent", true}}}, {"settled", true}},
         {{"at", 1.9}, {"behaviour", {{"title", "Notes 1"}, {"lag_ms", 1500}}}},
         {{"at", 2.0}, {"key", "alt-1"}}});
    ASSERT_GT(run.start({}, scenario), 0);
    ASSERT_TRUE(run.wait_for_log("workspace 2 -> 1: 0 parked, 0 float(s) back, 1 tile(s)", kLimit)) << run.log();
    // The move is out by then (its record before it), and lands well after.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(run.end_with(SIGKILL, 5s).signal, SIGKILL);
    ASSERT_TRUE(wait_landed(run));

    const std::size_t mark = run.log().size();
    ASSERT_GT(run.start({"--unpark"}), 0);
    const auto end = run.wait(kLimit);
    ASSERT_TRUE(end) << "--unpark did not end";
    const std::string log = run.log().substr(mark);
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << log;
    ASSERT_TRUE(wait_landed(run));
    ASSERT_TRUE(run.load());
    const auto after = windows();
    ASSERT_EQ(after.size(), 1u) << log;
    EXPECT_EQ(show(after[0].frame), "[8, 33, 1424, 859]") << "--unpark moved the window from its new tile\n" << log;
    EXPECT_TRUE(parked_checked(run).empty()) << log;
    sim::reset();
}

// Killed while its first move of a new window is on its way to a display that
// then goes: the move lands on no display at all. The window was the
// program's before the move went out, so "--unpark" and the next start each
// find it and bring it back; also when the kill comes before the start-up
// (an application slow to answer holds discovery's first pass up, and a key
// ends the start-up's wait for it), and when the window was open before the
// run started and its first move was the start-up pass's.
TEST(ProgramRestore, AFirstMoveLandingOnNoDisplayAfterAKillIsBroughtBack) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    using J = nlohmann::json;
    const J main_display = {{"id", 1},           {"frame", {0, 0, 1440, 900}}, {"visible", {0, 25, 1440, 875}},
                            {"name", "Built-in"}, {"builtin", true}};
    const J lg = {{"id", 2}, {"frame", {1440, 0, 1920, 1080}}, {"visible", {1440, 25, 1920, 1055}}, {"name", "LG"}};
    struct Case {
        const char* name;
        bool unpark;
        bool before_start_up;
        bool in_pass = false;
    };
    for (const Case c : {Case{"unpark", true, false}, Case{"start", false, false}, Case{"unpark-early", true, true},
                         Case{"start-pass", false, false, true}, Case{"unpark-pass", true, false, true}}) {
        SCOPED_TRACE(c.name);
        const bool unpark = c.unpark;
        sim::reset();
        Session run(std::string("restore-first-move-nowhere-") + c.name);
        const J opens = {
            {"app", "Notes"}, {"title", "Notes 2"}, {"frame", {1600, 100, 800, 600}}, {"behaviour", {{"lag_ms", 3000}}}};
        J s = {{"start",
                {{{"displays", {main_display, lg}}},
                 {{"trust", true}},
                 {{"launch", {{"name", "Notes"}, {"bundle", "com.example.notes"}}}},
                 {{"open", {{"app", "Notes"}, {"title", "Notes 1"}, {"frame", {1600, 100, 600, 400}}}}}}},
               {"steps", {{{"at", 0.3}, {"focus", "Notes 1"}}}}};
        if (c.in_pass)
            s["start"].push_back({{"open", opens}});
        else
            s["steps"].push_back({{"at", 1.0}, {"open", opens}});
        s["steps"].push_back({{"at", 1.3}, {"displays", {main_display}}});
        if (c.before_start_up) {
            s["start"].push_back({{"launch", {{"name", "Studio"}, {"bundle", "com.example.studio"}}}});
            s["start"].push_back({{"open", {{"app", "Studio"}, {"title", "Studio 1"}, {"frame", {100, 100, 600, 400}}}}});
            s["start"].push_back({{"latency", {{"app", "Studio"}, {"ms", 1500}}}});
            s["steps"].push_back({{"at", 0.6}, {"key", "alt-1"}});
        }
        const fs::path scenario = run.root / "scenario.json";
        std::ofstream(scenario) << s.dump(1);
        ASSERT_GT(run.start({}, scenario), 0);
        ASSERT_TRUE(run.wait_for_log("frozen: display reconfiguration began", kLimit)) << run.log();
        ASSERT_EQ(run.end_with(SIGKILL, 5s).signal, SIGKILL);
        ASSERT_TRUE(wait_landed(run));
        ASSERT_TRUE(run.load());
        const auto all = windows();
        const auto notes2 = std::find_if(all.begin(), all.end(), [](const auto& w) { return w.title == "Notes 2"; });
        ASSERT_NE(notes2, all.end());
        const CGWindowID id = notes2->id;
        // On a slow machine the move may go out after the display went, and
        // land on the display left: then there is nothing to bring back.
        if (!on_no_display(sim::frame(id))) {
            EXPECT_TRUE(reachable(sim::frame(id))) << show(sim::frame(id)) << "\n" << run.log();
            std::printf("%s: the move went out after the display went; nothing lay on no display\n", c.name);
            continue;
        }

        const std::size_t mark = run.log().size();
        if (unpark) {
            ASSERT_GT(run.start({"--unpark"}), 0);
            const auto end = run.wait(kLimit);
            ASSERT_TRUE(end) << "--unpark did not end";
            EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.log().substr(mark);
        } else {
            ASSERT_GT(run.start({}, std::nullopt), 0);
            ASSERT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark)) << run.log().substr(mark);
            const End end = run.end_with(SIGTERM);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();
        }
        const std::string log = run.log().substr(mark);
        EXPECT_NE(log.find(fmt::format("window {} pid {} Notes lay on no display -> moved onto a display", id,
                                       sim::window(id).pid)),
                  std::string::npos)
            << log;
        ASSERT_TRUE(wait_landed(run));
        ASSERT_TRUE(run.load());
        EXPECT_TRUE(reachable(sim::frame(id))) << show(sim::frame(id)) << "\n" << log;
    }
    sim::reset();
}

// A record kept while a move of the program's may still land names a window
// the restore found back on screen, which its count says. Once a user has
// moved that window, "--unpark" leaves it where they put it. An application
// that refuses moves (alt-1 shows its window again, then Quit), and one that
// applies them 400 ms late (SIGTERM 400 ms after the park).
TEST(ProgramRestore, AKeptRecordNeverMovesAWindowAUserPlaced) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    using J = nlohmann::json;
    struct Case {
        const char* name;
        J behaviour;
        bool sigterm;  // else alt-1, then Quit
    };
    const Case cases[] = {{"refuses moves", {{"refuse_move", true}}, false},
                          {"applies moves 400 ms late", {{"lag_ms", 400}}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Session run("restore-user-placed");
        J steps = {{{"at", 1.0}, {"settled", true}, {"expect", {{"status", "V1 · 2"}}}}};
        for (const char* title : {"Notes 1", "Notes 2"}) {
            J b = c.behaviour;
            b["title"] = title;
            steps.push_back({{"at", 1.1}, {"behaviour", b}});
        }
        steps.push_back({{"at", 1.2}, {"key", "alt-2"}});
        if (!c.sigterm) {
            steps.push_back({{"at", 1.2}, {"expect", {{"log", {{"starts", "park verify failed: window "}}}}},
                             {"within_ms", 3000}});
            steps.push_back({{"at", 1.4}, {"key", "alt-1"}});
            steps.push_back({{"at", 1.6}, {"menu", "Quit"}});
        }
        ASSERT_GT(run.start({}, two_notes(run, J::array(), steps)), 0);
        ASSERT_TRUE(run.wait_for_log("workspace 1 -> 2", kLimit)) << run.log();
        if (c.sigterm) {
            std::this_thread::sleep_for(400ms);
            run.signal(SIGTERM);
        }
        const auto end = run.wait(kLimit);
        ASSERT_TRUE(end) << run.log();
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end);
        const std::string log = run.log();
        const std::string reason = c.sigterm ? "signal (SIGTERM/SIGINT/SIGHUP)" : "menu Quit";
        EXPECT_NE(log.find("final restore (" + reason + "): 2 window(s) back on screen"), std::string::npos) << log;
        EXPECT_EQ(log.find("-> lookup_failed"), std::string::npos) << log;
        ASSERT_TRUE(wait_for_frames(run, kTiled, kLimit)) << log;

        // The application takes moves at once again; the user puts Notes 1 elsewhere.
        ASSERT_TRUE(run.load());
        const std::size_t kept = parked_checked(run).size();
        std::map<std::string, std::string> want;
        for (const auto& w : windows()) {
            sim::set_response(w.id, {});
            if (w.title == "Notes 1") sim::move(w.id, CGRectMake(300, 300, 600, 400));
            want[w.title] = w.title == "Notes 1" ? "[300, 300, 600, 400]" : show(w.frame);
        }
        const std::string unparked = unpark_saved(run);
        if (kept > 0) {
            EXPECT_NE(unparked.find(fmt::format("--unpark: trusted=true, {} window(s) restored", kept)), std::string::npos)
                << unparked;
        }
        ASSERT_TRUE(run.load());
        for (const auto& w : windows()) EXPECT_EQ(show(w.frame), want[w.title]) << w.title << "\n" << unparked;
        EXPECT_TRUE(parked_checked(run).empty());
    }
    sim::reset();
}

// Parks one window and ends with a kill, so that its record is left: the record.
state::ParkedRec park_one_and_kill(Session& run) {
    const fs::path scenario = run.root / "scenario.json";
    std::ofstream(scenario) << R"({
  "start": [
    {"displays": [{"id": 1, "frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "name": "Built-in",
                   "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "builtin": true}]},
    {"trust": true},
    {"system_windows": true},
    {"launch": {"name": "Notes", "bundle": "com.example.notes"}}
  ],
  "steps": [
    {"at": 0.3, "open": {"app": "Notes", "title": "Notes 1", "frame": [100, 100, 600, 400]}},
    {"at": 0.5, "settled": true, "expect": {"parked_file": []}},
    {"at": 0.6, "key": "alt-2"}
  ]
})";
    EXPECT_GT(run.start({}, scenario), 0);
    EXPECT_TRUE(run.wait_for_log("workspace 1 -> 2", 30s)) << run.log();
    // The record is written before the window moves: the kill waits for the
    // window to be off screen too.
    const auto off_screen = [&] {
        const auto recs = parked_checked(run);
        return !recs.empty() && run.load() && !reachable(sim::frame(recs[0].id));
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!off_screen() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    const End killed = run.end_with(SIGKILL, 5s);
    EXPECT_EQ(killed.signal, SIGKILL) << describe(killed);
    const auto recs = parked_checked(run);
    EXPECT_EQ(recs.size(), 1u) << run.log();
    return recs.empty() ? state::ParkedRec{} : recs[0];
}

// "--unpark" answers for this program's windows: a window of another
// application that lies off every display, which this program never
// managed, wrote or recorded, is left alone and named apart, and sets no
// status. The parked window of an application that does not answer does.
TEST(ProgramRestore, UnparksStatusCountsThisProgramsWindowsAlone) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-unpark-own");
    const state::ParkedRec rec = park_one_and_kill(run);
    ASSERT_NE(rec.id, 0u);
    ASSERT_TRUE(run.load());
    const pid_t mixer = sim::add_app("Mixer", "com.example.mixer");
    const CGWindowID foreign =
        sim::add_window({.pid = mixer, .frame = CGRectMake(-3000, 100, 800, 600), .title = "Mixer"});
    const std::string notes_out = fmt::format("window {} pid {} Notes at 1439,", rec.id, rec.pid);
    const std::string mixer_out = fmt::format("window {} pid {} Mixer at -3000,100 800x600", foreign, mixer);

    struct Case {
        const char* name;
        bool hung;
        int status;
    };
    for (const Case& c : {Case{"Notes does not answer", true, 1}, Case{"Notes answers", false, 0}}) {
        SCOPED_TRACE(c.name);
        if (c.hung) sim::hang(rec.pid);
        else sim::recover(rec.pid);
        const std::string log = unpark_saved(run, c.status);
        const auto still = lines_with(log, "--unpark: WARNING: ");
        if (c.hung) {
            ASSERT_EQ(still.size(), 1u) << log;
            EXPECT_NE(still[0].find("--unpark: WARNING: 1 window(s) still out of reach: " + notes_out), std::string::npos)
                << still[0];
            EXPECT_EQ(still[0].find("Mixer"), std::string::npos) << still[0];
        } else {
            EXPECT_EQ(still, std::vector<std::string>{}) << log;
        }
        EXPECT_EQ(lines_with(log, "--unpark: 1 window(s) out of reach that this program never managed, wrote or "
                                  "recorded, left where their applications keep them: " + mixer_out)
                      .size(),
                  1u)
            << log;
        ASSERT_TRUE(run.load());
        EXPECT_EQ(reachable(sim::frame(rec.id)), !c.hung) << show(sim::frame(rec.id));
        EXPECT_EQ(show(sim::frame(foreign)), "[-3000, 100, 800, 600]");
        EXPECT_EQ(parked_checked(run).size(), c.hung ? 1u : 0u);
    }
    sim::reset();
}

// A parked window a user hangs at the display's bottom after a kill, a
// little of its title bar showing, was put there on purpose: "--unpark"
// leaves it there, as it leaves one dragged anywhere else on the display.
TEST(ProgramRestore, AParkedWindowAUserHungAtTheBottomStays) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    for (const double shown : {8.0, 10.0, 30.0}) {
        SCOPED_TRACE(fmt::format("{} pt above the bottom", shown));
        sim::reset();
        Session run(fmt::format("restore-hung-at-the-bottom-{}", shown));
        const state::ParkedRec rec = park_one_and_kill(run);
        ASSERT_NE(rec.id, 0u);
        ASSERT_TRUE(run.load());
        const CGRect hung = CGRectMake(300, 900 - shown, 600, 400);
        sim::move(rec.id, hung);
        const std::string log = unpark_saved(run);
        EXPECT_EQ(lines_with(log, "not where this program left it").size(), 1u) << log;
        ASSERT_TRUE(run.load());
        EXPECT_EQ(show(sim::frame(rec.id)), show(hung)) << log;
        EXPECT_TRUE(parked_checked(run).empty()) << log;
    }
    sim::reset();
}

// A parked window closes while no program runs, the last window of the
// desktop but the system's own: "--unpark" finds it gone from the window
// server's list and drops its record ("-> missing"), which no restore comes
// back to. One whose application, answering, lists it no more while the
// window server still shows it exists still: "--unpark" and the next start
// keep its record ("-> lookup_failed"), the only one that knows its home,
// and come back to it.
TEST(ProgramRestore, TheRecordOfAWindowNoRestoreCanReachGoes) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        bool closed;  // else its application lists it no more
        bool unpark;  // else the next start
    };
    const Case cases[] = {{"closed, --unpark", true, true},
                          {"unlisted, --unpark", false, true},
                          {"unlisted, the next start", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Session run("restore-unreachable-" + std::to_string(&c - cases));
        const state::ParkedRec rec = park_one_and_kill(run);
        ASSERT_NE(rec.id, 0u);
        ASSERT_TRUE(run.load());
        ASSERT_EQ(sim::window(rec.id).title, "Notes 1");
        if (c.closed)
            sim::close_window(rec.id);
        else
            sim::edit(rec.id, [](sim::Window& w) { w.in_ax = false; });
        const std::string its_record = fmt::format("window {} pid {} Notes -> ", rec.id, rec.pid);
        const std::string reason = c.unpark ? "--unpark" : "start-up leftovers";
        std::string log;
        if (c.unpark) {
            // Out of reach still, an unlisted window of this program's counts.
            log = unpark_saved(run, c.closed ? 0 : 1);
        } else {
            std::string error;
            ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
            const std::size_t mark = run.log().size();
            ASSERT_GT(run.start(), 0);
            EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark)) << run.log().substr(mark);
            const End end = run.end_with(SIGTERM, kLimit);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
            log = run.log().substr(mark);
        }
        const std::string line = fmt::format("restore ({}): {}", reason, its_record);
        EXPECT_EQ(lines_with(log, line),
                  std::vector<std::string>{line + (c.closed ? "missing" : "lookup_failed")})
            << log;
        EXPECT_EQ(parked_checked(run).size(), c.closed ? 0u : 1u);
        // Only a closed window's record is given up.
        const std::size_t mark = run.log().size();
        ASSERT_GT(run.start({"--unpark"}), 0);
        EXPECT_TRUE(run.wait(kLimit)) << "--unpark did not end";
        EXPECT_EQ(lines_with(run.log().substr(mark), its_record).size(), c.closed ? 0u : 1u)
            << run.log().substr(mark);
    }
    sim::reset();
}

// Killed while a window is parked on workspace 2: the next start puts it
// back, then takes up the layout it saved, and parks it again, as its
// workspace is not shown; Quit brings it back once more.
TEST(ProgramRestore, AfterAKillTheNextStartParksAgainWhatItsSavedWorkspaceHides) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-after-kill-parks-again");
    const fs::path before = run.root / "before.json";
    std::ofstream(before) << R"({
  "settled": true,
  "start": [
    {"displays": [{"id": 1, "frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "name": "Built-in",
                   "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "builtin": true}]},
    {"launch": {"name": "Notes", "bundle": "com.example.notes"}},
    {"open": {"app": "Notes", "title": "Notes 1", "frame": [100, 100, 600, 400]}},
    {"open": {"app": "Notes", "title": "Notes 2", "frame": [700, 200, 600, 400]}}
  ],
  "steps": [
    {"at": 0.3, "expect": {"status": "V1 · 2"}},
    {"at": 0.4, "focus": "Notes 2"},
    {"at": 0.5, "key": "alt-shift-2"},
    {"at": 0.6, "expect": {"window": "Notes 2", "parked": true}}
  ]
})";
    ASSERT_GT(run.start({}, before), 0);
    // Killed once the saved layout has Notes 2 on workspace 2 and it is off screen.
    std::optional<state::ParkedRec> rec;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!rec && std::chrono::steady_clock::now() < until) {
        const auto recs = parked_checked(run);
        bool saved = false;
        try {
            const state::State st = state::parse_state(read_text(run.tmp / "state.json"));
            saved = std::any_of(st.workspaces.begin(), st.workspaces.end(),
                                [](const state::SavedWs& w) { return w.n == 2 && w.tree; });
        } catch (const std::exception&) {
        }
        if (saved && recs.size() == 1 && run.load() && !reachable(sim::frame(recs[0].id)))
            rec = recs[0];
        else
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(rec) << run.log();
    ASSERT_EQ(run.end_with(SIGKILL, 5s).signal, SIGKILL);

    const fs::path after = run.root / "after.json";
    std::ofstream(after) << R"({
  "settled": true,
  "steps": [
    {"at": 0.3, "expect": {"window": "Notes 2", "parked": true}},
    {"at": 0.3, "expect": {"window": "Notes 1", "frame": [8, 33, 1424, 859]}},
    {"at": 0.3, "expect": {"status": "V1 · 1"}},
    {"at": 0.5, "key": "alt-2"},
    {"at": 0.6, "expect": {"window": "Notes 2", "frame": [8, 33, 1424, 859]}},
    {"at": 1.0, "menu": "Quit"}
  ],
  "end": [
    {"expect": {"window": "*", "on_screen": true}}
  ]
})";
    const std::size_t mark = run.log().size();
    ASSERT_GT(run.start({}, after), 0);
    const auto end = run.wait(60s);
    ASSERT_TRUE(end) << run.log().substr(mark);
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    const fs::path report = run.tmp / "expectations.txt";
    EXPECT_TRUE(mac::scenario::summary_passes(expectations_summary(report))) << read_text(report);
    const std::string log = run.log().substr(mark);
    EXPECT_NE(log.find("start-up: 1 leftover parked window(s) restored"), std::string::npos) << log;
    EXPECT_TRUE(parked_checked(run).empty());
    sim::reset();
}

// SIGTERM while the start-up still waits for an application that does not
// answer, with the window of one that does already back: the final restore
// starts after the start-up's restore has rewritten parked.json and works
// from what it left, so neither drops what the other did.
TEST(ProgramRestore, ASignalDuringTheStartUpRestoreWaitsForItAndKeepsWhatItLeft) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-signal-at-start-up");
    const fs::path scenario = run.root / "scenario.json";
    std::ofstream(scenario) << R"({
  "start": [
    {"displays": [{"id": 1, "frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "name": "Built-in",
                   "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "builtin": true}]},
    {"trust": true},
    {"launch": {"name": "Notes", "bundle": "com.example.notes"}},
    {"launch": {"name": "Stuck", "bundle": "com.example.stuck"}},
    {"open": {"app": "Notes", "title": "Notes 1", "frame": [1439, 100, 600, 400]}},
    {"open": {"app": "Stuck", "title": "Stuck 1", "frame": [1439, 150, 600, 400]}},
    {"parked_file": [{"window": "Notes 1", "home": [100, 100, 600, 400]},
                     {"window": "Stuck 1", "home": [200, 150, 600, 400]}]},
    {"hang": "Stuck"}
  ],
  "steps": []
})";
    ASSERT_GT(run.start({}, scenario), 0);
    // Notes answers at once; the start-up goes on asking Stuck for seconds.
    std::optional<Seen> notes;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!notes && std::chrono::steady_clock::now() < until) {
        std::string error;
        if (fs::exists(run.desktop) && sim::load_file(run.desktop.string(), &error))
            for (const auto& w : windows())
                if (w.title == "Notes 1" && reachable(w.frame)) notes = w;
        if (!notes) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(notes) << run.log();
    const End end = run.end_with(SIGTERM, 30s);
    ASSERT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();

    const std::string log = run.log();
    const std::string start_up = "restore (start-up leftovers): window ";
    const std::string final = "restore (signal (SIGTERM/SIGINT/SIGHUP), pass 1): window ";
    const std::size_t start_up_done = log.find("Stuck -> lookup_failed", log.find(start_up));
    ASSERT_NE(start_up_done, std::string::npos) << log;
    const std::size_t first_final = log.find("restore (signal (SIGTERM/SIGINT/SIGHUP), pass ");
    ASSERT_NE(first_final, std::string::npos) << log;
    EXPECT_GT(first_final, start_up_done) << log;
    EXPECT_EQ(log.find(final + std::to_string(notes->id) + " "), std::string::npos)
        << "the final restore put back again what the start-up had put back\n" << log;

    ASSERT_TRUE(run.load());
    std::set<std::string> kept;
    for (const auto& rec : parked_checked(run)) kept.insert(sim::window(rec.id).title);
    EXPECT_EQ(kept, std::set<std::string>{"Stuck 1"});
    for (const auto& w : windows()) {
        if (w.title == "Notes 1") {
            EXPECT_TRUE(reachable(w.frame)) << show(w.frame);
        }
    }
    sim::reset();
}

// A window of the hidden overflow row stands at its peek strip, as high as the
// outer gap makes it; its application refuses its park, so Quit finds it there
// with its park's record. That strip is where this program left it, whatever
// the gaps: Quit brings it back to its slot in the shown row, on screen whole.
TEST(ProgramRestore, AHiddenRowWindowLeftAtItsPeekStripComesBackWhateverTheGaps) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* config;
        double outer;  // the outer gap the row's slot keeps from the visible frame's edges
    };
    const Case cases[] = {{"{}", 8}, {R"({"layout": "spiral", "gaps_in": 5, "gaps_out": 24})", 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        sim::reset();
        Session run(fmt::format("restore-row-gaps-{}", c.outer));
        fs::create_directories(settings_folder(run));
        std::ofstream(settings_folder(run) / "config.json") << c.config;
        using J = nlohmann::json;
        auto open = [](const char* app, const char* title, J min) {
            J o = {{"app", app}, {"title", title}, {"frame", {150, 120, 900, 500}}};
            if (!min.is_null()) o["min_size"] = min;
            return o;
        };
        // 1280 x 800 without a Dock: the visible frame runs to the display's bottom edge.
        const J scenario = {
            {"settled", true},
            {"start",
             {{{"displays",
                {{{"id", 1},
                  {"frame", {0, 0, 1280, 800}},
                  {"visible", {0, 25, 1280, 775}},
                  {"name", "Built-in"},
                  {"uuid", "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
                  {"builtin", true}}}}},
              {{"trust", true}},
              {{"launch", {{"name", "Notes"}, {"bundle", "com.example.notes"}}}},
              {{"launch", {{"name", "Terminal"}, {"bundle", "com.example.terminal"}}}}}},
            // Each opens once the one before is tiled: which Terminal goes to
            // the row follows the order they came in.
            {"steps",
             {{{"at", 0.5}, {"open", open("Notes", "Notes 1", nullptr)}},
              {{"at", 0.6}, {"expect", {{"log", {{"contains", "Notes (com.example.notes"}}}}}},
              {{"at", 0.8}, {"open", open("Terminal", "Terminal 1", {820, 396})}},
              {{"at", 0.9}, {"expect", {{"log", {{"contains", "Terminal (com.example.terminal"}}}}}},
              {{"at", 1.1}, {"open", open("Terminal", "Terminal 2", {820, 396})}},
              {{"at", 1.2},
               {"expect",
                {{"log", {{"contains", fmt::format("overflow row below (1 window(s), peek strip {} pt)", c.outer)}}}}}},
              {{"at", 1.2}, {"expect", {{"window", "Terminal 2"}, {"overflow", "hidden"}, {"peek", c.outer}}}},
              {{"at", 1.3}, {"behaviour", {{"title", "Terminal 2"}, {"refuse", 2}}}},
              {{"at", 1.4}, {"key", "alt-2"}},
              {{"at", 1.5}, {"expect", {{"window", "Notes 1"}, {"parked", true}}}},
              {{"at", 1.5}, {"expect", {{"log", {{"contains", "park verify failed: window 3"}}}}}},
              {{"at", 4.6}, {"menu", "Quit"}}}},
            {"end",
             {{{"expect", {{"log", "quit: menu Quit"}}}},
              {{"expect", {{"log", {{"contains", "not where this program left it"}}}, {"absent", true}}}},
              {{"expect",
                {{"window", "Terminal 2"}, {"frame", {c.outer, 800 - c.outer - 396, 1280 - 2 * c.outer, 396}}}}},
              {{"expect", {{"window", "*"}, {"on_screen", true}}}}}},
        };
        EXPECT_TRUE(played(run, scenario)) << run.log();
    }
    sim::reset();
}

}  // namespace
