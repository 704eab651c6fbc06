// What a killed run's moves still on their way leave to "--unpark": it
// waits for its own writes before it counts a window as out of reach, and
// leaves a window where it stands only once the killed run's moves can no
// longer land. A window on its way back up from its hidden overflow row is
// named until it is seen on screen, whenever a kill comes; one on its way
// back from its park to a new tile is left there; a first move that lands on
// no display after a kill is brought back.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/scenario.hpp"
#include "program_util.hpp"

namespace {

using namespace program_test;
namespace sim = mac::sim;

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
    while ((parked_records(run).size() < 2 || moves_on_way(run) < moves) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(run.end_with(SIGKILL, 5s).signal, SIGKILL);
    ASSERT_EQ(parked_records(run).size(), 2u) << run.log();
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

    const std::string log = unpark(run);
    const std::set<std::string> left = frames_as_left(run);
    EXPECT_NE(log.find("--unpark: trusted=true, 2 window(s) restored\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    EXPECT_EQ(left, kTiled) << "--unpark ended before its writes had landed\n" << log;
    EXPECT_TRUE(parked_records(run).empty());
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

        const std::string log = unpark(run);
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
        EXPECT_TRUE(parked_records(run).empty()) << log;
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
        EXPECT_TRUE(parked_records(run).empty()) << log;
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
            for (const auto& rec : parked_records(run)) named.insert(rec.id);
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

            const std::string log = unpark(run);
            ASSERT_TRUE(run.load());
            for (const auto& w : windows())
                EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame) << "\n" << log;
            EXPECT_TRUE(parked_records(run).empty()) << log;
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

    const std::string log = unpark(run);
    ASSERT_TRUE(wait_landed(run));
    ASSERT_TRUE(run.load());
    const auto after = windows();
    ASSERT_EQ(after.size(), 1u) << log;
    EXPECT_EQ(show(after[0].frame), "[8, 33, 1424, 859]") << "--unpark moved the window from its new tile\n" << log;
    EXPECT_TRUE(parked_records(run).empty()) << log;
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
        if (c.unpark) {
            unpark(run);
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

}  // namespace
