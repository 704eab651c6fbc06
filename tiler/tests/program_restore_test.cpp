// What a restore beside applications that do not answer leaves for later:
// the scenario of two applications that hang before Quit (played by itself
// among the scenarios too) leaves their windows, and a stray window of one of
// them, in parked.json; once they answer again, "--unpark" brings every one
// back where a user can reach it and leaves nothing parked. A record whose
// window closed is dropped by "--unpark" and the next start; one whose window
// the window server still shows is kept. And a signal
// while the start-up puts back an earlier run's windows ends the program
// once that is done, from what it left. After a kill, the next start parks
// again the windows whose saved workspace it does not show, and a kept
// record never moves a window a user placed.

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
    for (const auto& rec : parked_records(run)) kept.insert(sim::window(rec.id).title);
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
    EXPECT_TRUE(parked_records(run).empty());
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
        for (const auto& rec : parked_records(run))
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
    for (const auto& rec : parked_records(run)) {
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
    EXPECT_TRUE(parked_records(run).empty());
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
    for (const auto& rec : parked_records(run)) recorded.insert(rec.id);
    for (const auto& w : windows())
        EXPECT_TRUE(recorded.contains(w.id) || reachable(w.frame))
            << w.title << " is out of reach with no record to bring it back: " << show(w.frame) << "\n"
            << run.log();
    for (const auto& w : windows()) sim::recover(sim::window(w.id).pid);
    const std::string log = unpark_saved(run);
    ASSERT_TRUE(run.load());
    for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame) << "\n" << log;
    EXPECT_TRUE(parked_records(run).empty()) << log;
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
        const std::size_t kept = parked_records(run).size();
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
        EXPECT_TRUE(parked_records(run).empty());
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
        const auto recs = parked_records(run);
        return !recs.empty() && run.load() && !reachable(sim::frame(recs[0].id));
    };
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!off_screen() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    const End killed = run.end_with(SIGKILL, 5s);
    EXPECT_EQ(killed.signal, SIGKILL) << describe(killed);
    const auto recs = parked_records(run);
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
        EXPECT_EQ(parked_records(run).size(), c.hung ? 1u : 0u);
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
        EXPECT_TRUE(parked_records(run).empty()) << log;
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
        EXPECT_EQ(parked_records(run).size(), c.closed ? 0u : 1u);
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
        const auto recs = parked_records(run);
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
    EXPECT_TRUE(parked_records(run).empty());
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
    for (const auto& rec : parked_records(run)) kept.insert(sim::window(rec.id).title);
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
