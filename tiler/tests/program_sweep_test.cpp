// The windows the sweep of the next start and "--unpark" takes without a
// parked record, by what state.json and moved.json name, and what moved.json
// is to every reader: a window someone put where a hand can still take it
// stays there; a moved.json that does not read is said so, and then any
// window out of reach counts; a clean Quit leaves none behind. One left
// behind the menu bar, or at its hidden overflow row's peek strip, is swept.
// A killed run's move that lands while "--unpark" runs is swept once it has
// landed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/state.hpp"
#include "program_util.hpp"

namespace {

using namespace program_test;
using J = nlohmann::json;
namespace sim = mac::sim;

// Waits (real time) until `file` reads as a list of windows of `n`.
bool wait_for_names(const fs::path& file, bool moved, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < until) {
        try {
            const std::string text = read_text(file);
            if ((moved ? state::parse_moved(text).size() : state::parse_state(text).windows.size()) == n) return true;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The records of the run's parked.json; none while it is missing or does not read.
std::vector<state::ParkedRec> parked_in(const Session& run) {
    try {
        return state::parse_parked(read_text(run.tmp / "parked.json")).windows;
    } catch (const std::exception&) {
        return {};
    }
}

// The id of the window titled `title` in the desktop loaded last.
CGWindowID titled(const std::string& title) {
    for (const auto& w : windows())
        if (w.title == title) return w.id;
    return 0;
}

// A killed run's two tiled windows, named by its state.json, or by its
// moved.json alone (a state.json that could not be written yet); then a
// user puts Notes 2 where a hand still takes it by its title bar, short of
// the 40 pt the program's own reach asks, at any edge: at the right edge with
// 30 pt of it showing, at the bottom with 20 or 10 of its 22 pt, or, with a
// display below, across the line with 10 pt on the upper and 12 on the lower.
// "--unpark" and the next start leave it there.
TEST(ProgramSweep, AWindowAUserPutWithinGraspStaysWhereItIs) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        CGRect put;
        bool moved;    // named by moved.json alone
        bool unpark;   // else the next start
        bool stacked;  // a second display below the first
    };
    const CGRect right = CGRectMake(1410, 300, 600, 400);
    const CGRect bottom = CGRectMake(300, 880, 600, 400);
    const CGRect lower = CGRectMake(300, 890, 600, 400);
    const Case cases[] = {{"state.json, --unpark", right, false, true, false},
                          {"state.json, the next start", right, false, false, false},
                          {"moved.json, --unpark", right, true, true, false},
                          {"moved.json, the next start", right, true, false, false},
                          {"20 pt above the bottom, --unpark", bottom, false, true, false},
                          {"10 pt above the bottom, the next start", lower, false, false, false},
                          {"across two displays, --unpark", lower, false, true, true},
                          {"across two displays, the next start", lower, false, false, true}};
    const J below = {{"displays",
                      {{{"id", 1},
                        {"frame", {0, 0, 1440, 900}},
                        {"visible", {0, 25, 1440, 875}},
                        {"name", "Built-in"},
                        {"uuid", "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
                        {"builtin", true}},
                       {{"id", 2},
                        {"frame", {0, 900, 1440, 900}},
                        {"visible", {0, 900, 1440, 900}},
                        {"name", "Below"},
                        {"uuid", "5A1C2E44-7F03-4B8E-9D21-3C6F0E9B7A15"},
                        {"builtin", false}}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Session run("sweep-within-grasp-" + std::to_string(&c - cases));
        {
            // A write of state.json fails while another process locks its temporary file.
            fs::create_directories(run.tmp);
            std::optional<Held> held;
            if (c.moved) held.emplace(run.tmp / "state.json.tmp");
            ASSERT_GT(run.start(Launch{.scenario = two_notes(run, c.stacked ? J::array({below}) : J::array())}), 0);
            ASSERT_TRUE(wait_for_frames(run, kTiled, kLimit)) << run.log();
            ASSERT_TRUE(wait_for_names(run.tmp / (c.moved ? "moved.json" : "state.json"), c.moved, 2)) << run.log();
            ASSERT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);
            EXPECT_EQ(fs::exists(run.tmp / "state.json"), !c.moved);
        }
        ASSERT_TRUE(run.load());
        ASSERT_EQ(sim::displays().size(), c.stacked ? 2u : 1u);
        const CGWindowID notes2 = titled("Notes 2");
        ASSERT_NE(notes2, 0u);
        sim::move(notes2, c.put);
        ASSERT_EQ(show(sim::frame(notes2)), show(c.put));
        ASSERT_FALSE(reachable(c.put));
        std::string error;
        ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
        std::string log;
        if (c.unpark) {
            log = unpark(run, 0);
            EXPECT_EQ(lines_with(log, "--unpark: trusted=true, 0 window(s) restored").size(), 1u) << log;
            EXPECT_EQ(lines_with(log, "out of reach"), std::vector<std::string>{}) << log;
        } else {
            const std::size_t mark = run.log().size();
            ASSERT_GT(run.start(), 0);
            EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark));
            const End end = run.end_with(SIGTERM, kLimit);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
            log = run.log().substr(mark);
        }
        // The next start tiles it where it stands, and its restore at the
        // signal may name it with the tile still on its way; the sweep never.
        std::vector<std::string> named = lines_with(log, fmt::format("): window {} pid ", notes2));
        if (!c.unpark) std::erase_if(named, [&](const std::string& l) { return l.find(" lay ") == std::string::npos; });
        EXPECT_EQ(named, std::vector<std::string>{}) << log;
        if (c.unpark) {
            ASSERT_TRUE(run.load());
            EXPECT_EQ(show(sim::frame(notes2)), show(c.put));
        }
    }
    sim::reset();
}

// Five windows that cannot all tile at their minimum sizes on one display,
// each opened once the one before is met: Mail 2 goes to workspace 1's
// hidden overflow row, at its peek strip, with its row's record. `dock`: the
// Dock takes the display's bottom 70 pt, and the strip is within reach.
nlohmann::json five_with_a_row(bool dock) {
    using J = nlohmann::json;
    J s = {{"start",
            {{{"displays",
               {{{"id", 1},
                 {"frame", {0, 0, 1440, 900}},
                 {"visible", {0, 25, 1440, dock ? 805 : 875}},
                 {"name", "Built-in"},
                 {"uuid", "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
                 {"builtin", true}}}}},
             {{"trust", true}},
             {{"launch", {{"name", "Editor"}, {"bundle", "com.example.editor"}}}},
             {{"launch", {{"name", "Mail"}, {"bundle", "com.example.mail"}}}}}},
           {"steps", J::array()}};
    const std::pair<const char*, const char*> opens[] = {
        {"Editor", "Editor 1"}, {"Editor", "Editor 2"}, {"Mail", "Mail 1"}, {"Editor", "Editor 3"}, {"Mail", "Mail 2"}};
    double at = 0.3;
    for (const auto& [app, title] : opens) {
        s["steps"].push_back(
            {{"at", at},
             {"open", {{"app", app}, {"title", title}, {"frame", {100, 80, 900, 600}}, {"min_size", {600, 380}}}}});
        s["steps"].push_back({{"at", at}, {"settled", true}, {"expect", {{"window", title}, {"absent", false}}}});
        at += 0.3;
    }
    s["steps"].push_back({{"at", at}, {"settled", true}, {"expect", {{"window", "Mail 2"}, {"overflow", "hidden"}}}});
    s["steps"].push_back({{"at", 60}, {"menu", "Quit"}});
    return s;
}

// Plays five_with_a_row and kills the run once state.json names Mail 2 in
// the hidden row and parked.json holds its record; gives Mail 2's id, 0
// (with the failure said) when that is not seen.
CGWindowID killed_with_a_row(Session& run, bool dock) {
    const fs::path scenario = run.root / "scenario.json";
    std::ofstream(scenario) << five_with_a_row(dock).dump(1);
    if (run.start({}, scenario) <= 0) {
        ADD_FAILURE() << "the program did not start";
        return 0;
    }
    CGWindowID id = 0;
    const auto in_row = [&] {
        std::string error;
        if (!sim::load_file(run.desktop.string(), &error)) return false;
        id = titled("Mail 2");
        try {
            const state::State saved = state::parse_state(read_text(run.tmp / "state.json"));
            const bool named = std::any_of(saved.workspaces.begin(), saved.workspaces.end(), [&](const auto& ws) {
                return !ws.overflow_shown && std::find(ws.overflow.begin(), ws.overflow.end(), id) != ws.overflow.end();
            });
            const auto recs = parked_in(run);
            return id != 0 && named && std::any_of(recs.begin(), recs.end(), [&](const auto& r) { return r.id == id; });
        } catch (const std::exception&) {
            return false;
        }
    };
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!in_row() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    if (!in_row()) {
        ADD_FAILURE() << "Mail 2 not seen in its hidden row on record\n" << run.log();
        return 0;
    }
    if (run.end_with(SIGKILL, kLimit).signal != SIGKILL) {
        ADD_FAILURE() << "the run did not end by the kill";
        return 0;
    }
    return id;
}

// parked.json without the record of `id`, or with its executable another's.
void edit_record(Session& run, CGWindowID id, bool drop) {
    J file = J::parse(read_text(run.tmp / "parked.json"));
    J recs = J::array();
    for (J r : file["windows"]) {
        if (r["id"] == id && drop) continue;
        if (r["id"] == id) r["exe"] = "Terminal";
        recs.push_back(r);
    }
    file["windows"] = recs;
    std::ofstream(run.tmp / "parked.json") << file.dump(2);
}

// After a kill, a window of this program's stands where it may have left
// it, where a hand takes it hardly or not at all, and no record that names
// it with its process brings it back; the saved layout names it. Notes 2,
// moved up behind the menu bar with 10 pt of its title bar below the
// display's top (there is no display above); or Mail 2 at its hidden
// overflow row's peek strip, 8 pt of its title bar above the display's
// bottom, or above the Dock and within reach, its row's record gone or
// naming another executable with its pid. The sweep of "--unpark" and of the
// next start brings it onto a display.
TEST(ProgramSweep, AWindowLeftBehindTheMenuBarOrAtItsRowsPeekStripIsSwept) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    enum class Record { None, OtherExe };
    struct Case {
        const char* name;
        bool row;  // else Notes 2 behind the menu bar
        bool dock;
        Record record;
        bool unpark;  // else the next start
    };
    const Case cases[] = {
        {"behind the menu bar, --unpark", false, false, Record::None, true},
        {"behind the menu bar, the next start", false, false, Record::None, false},
        {"at the peek strip, no record, --unpark", true, false, Record::None, true},
        {"at the peek strip, its pid with another executable, --unpark", true, false, Record::OtherExe, true},
        {"at the peek strip, its pid with another executable, the next start", true, false, Record::OtherExe, false},
        {"at the peek strip above the Dock, no record, --unpark", true, true, Record::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Session run(fmt::format("sweep-edges-{}", &c - cases));
        const std::string title = c.row ? "Mail 2" : "Notes 2";
        CGWindowID id = 0;
        if (c.row) {
            id = killed_with_a_row(run, c.dock);
            ASSERT_NE(id, 0u);
            edit_record(run, id, c.record == Record::None);
            ASSERT_TRUE(run.load());
        } else {
            ASSERT_GT(run.start(Launch{.scenario = two_notes(run)}), 0);
            ASSERT_TRUE(wait_for_frames(run, kTiled, kLimit)) << run.log();
            ASSERT_TRUE(wait_for_names(run.tmp / "state.json", false, 2)) << run.log();
            ASSERT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);
            ASSERT_TRUE(run.load());
            id = titled(title);
            ASSERT_NE(id, 0u);
            // A window that may go above the menu bar, as some applications' do.
            sim::edit(id, [](sim::Window& w) { w.above_menu_bar = true; });
            sim::move(id, CGRectMake(300, -12, 600, 400));
            std::string error;
            ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
        }
        const CGRect was = sim::frame(id);
        const std::string at = c.row ? (c.dock ? "8,822 1424x380" : "8,892 1424x380") : "300,-12 600x400";
        ASSERT_EQ(reachable(was), c.dock) << show(was);
        const std::string lay =
            fmt::format("window {} pid {} {} lay {} at {} -> ", id, sim::window(id).pid, c.row ? "Mail" : "Notes",
                        c.dock ? "at its overflow row's peek strip" : "out of reach", at);

        std::string log;
        if (c.unpark) {
            log = unpark(run, 0);
        } else {
            const std::size_t mark = run.log().size();
            ASSERT_GT(run.start(), 0);
            EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark)) << run.log().substr(mark);
            const End end = run.end_with(SIGTERM, kLimit);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
            log = run.log().substr(mark);
        }
        const std::string sweep = c.unpark ? "--unpark" : "start-up";
        EXPECT_EQ(lines_with(log, lay),
                  std::vector<std::string>{fmt::format("restore ({}): {}moved onto a display", sweep, lay)})
            << log;
        if (c.record == Record::OtherExe) {
            const std::string its_record = fmt::format("window {} pid {} Terminal -> ", id, sim::window(id).pid);
            EXPECT_EQ(lines_with(log, its_record).size(), 1u) << log;
        }
        if (c.unpark) {
            ASSERT_TRUE(run.load());
            EXPECT_TRUE(reachable(sim::frame(id))) << show(sim::frame(id));
            EXPECT_NE(show(sim::frame(id)), show(was));
            EXPECT_TRUE(parked_in(run).empty());
        }
    }
    sim::reset();
}

// After a kill, Mail 2 of the hidden overflow row hangs from the display's
// bottom where a hand takes it, at 300,600, out of its row's column. Without
// a record the sweep takes it, once: moved, it counts; its move held up by a
// slow Mail, it stays where it is, on record for the next try, uncounted and
// unnamed, as it stands within reach. With its record, the record leaves it
// where it stands, as someone put it there, and no later look sweeps it.
TEST(ProgramSweep, AWindowAtItsRowsPeekStripWithinReachIsJudgedOnce) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        bool record;
        bool slow;    // Mail's moves land a minute late
        bool unpark;  // else the next start
    };
    const Case cases[] = {
        {"no record, --unpark", false, false, true},
        {"no record, Mail slow, --unpark", false, true, true},
        {"its record, Mail slow, --unpark", true, true, true},
        {"no record, the next start", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Session run(fmt::format("sweep-row-within-reach-{}", &c - cases));
        const CGWindowID id = killed_with_a_row(run, false);
        ASSERT_NE(id, 0u);
        if (!c.record) edit_record(run, id, true);
        ASSERT_TRUE(run.load());
        sim::move(id, CGRectMake(300, 600, 700, 400));
        if (c.slow) sim::set_response(id, {.lag = 60s});
        std::string error;
        ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
        ASSERT_TRUE(reachable(sim::frame(id)));
        // Its restore lines and the WARNING's.
        const std::string mail = fmt::format("): window {} pid {} Mail ", id, sim::window(id).pid);
        const std::string sweep = c.unpark ? "--unpark" : "start-up";

        std::string log;
        if (c.unpark) {
            log = unpark(run, 0);
        } else {
            const std::size_t mark = run.log().size();
            ASSERT_GT(run.start(), 0);
            EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark)) << run.log().substr(mark);
            const End end = run.end_with(SIGTERM, kLimit);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
            // Up to the engine's start: the restore at the end has lines of its own.
            log = run.log().substr(mark);
            log = log.substr(0, log.find(kStartedLine));
        }
        const std::string swept = fmt::format("restore ({}{}lay at its overflow row's peek strip at 300,600 700x400 -> ",
                                              sweep, mail);
        if (c.record) {
            EXPECT_EQ(lines_with(log, mail),
                      std::vector<std::string>{fmt::format(
                          "restore (--unpark{}-> right (on a display at 300,600 700x400, not where this program left "
                          "it: left there)",
                          mail)})
                << log;
        } else {
            EXPECT_EQ(lines_with(log, mail),
                      std::vector<std::string>{
                          swept + (c.slow ? "its move onto a display is still on its way; recorded in parked.json for "
                                            "the next start or \"--unpark\""
                                          : "moved onto a display")})
                << log;
        }
        if (!c.unpark) continue;
        const std::string count = c.record ? "--unpark: trusted=true, 1 window(s) restored; 1 of them left where they "
                                             "stood on a display, where someone else put them since this program left "
                                             "them"
                                           : fmt::format("--unpark: trusted=true, {} window(s) restored", c.slow ? 0 : 1);
        EXPECT_EQ(lines_with(log, "--unpark: trusted="), std::vector<std::string>{count}) << log;
        ASSERT_TRUE(run.load());
        EXPECT_EQ(reachable(sim::frame(id)), true) << show(sim::frame(id));
        // Its record's restore sends it nowhere; a slow move may land any time.
        if (!c.slow) {
            EXPECT_EQ(show(sim::frame(id)) == "[300, 600, 700, 400]", c.record) << show(sim::frame(id));
        }
        const auto recs = parked_in(run);
        EXPECT_EQ(recs.size(), c.slow && !c.record ? 1u : 0u);
    }
    sim::reset();
}

// After a kill, a user takes Mail 2 from its hidden overflow row's peek
// strip: in its slot's column, hanging past the display's bottom with its
// title bar well up on the display, its row's record kept; or, its record
// gone, 30 pt of it at the right side and past the bottom. Neither is where
// this program leaves a row's window: "--unpark" leaves it there.
TEST(ProgramSweep, AHiddenRowsWindowAUserTookFromItsStripStays) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        bool record;
        double x, y;
    };
    const Case cases[] = {{"in its column, its record kept", true, 8, 700},
                          {"at the right side, no record", false, 1410, 880}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        Session run(fmt::format("sweep-row-taken-{}", &c - cases));
        const CGWindowID id = killed_with_a_row(run, false);
        ASSERT_NE(id, 0u);
        if (!c.record) edit_record(run, id, true);
        ASSERT_TRUE(run.load());
        const CGRect put = CGRectMake(c.x, c.y, sim::frame(id).size.width, sim::frame(id).size.height);
        sim::move(id, put);
        std::string error;
        ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
        const std::string log = unpark(run, 0);
        const std::vector<std::string> named = lines_with(log, fmt::format("): window {} pid ", id));
        if (c.record)
            EXPECT_EQ(named, std::vector<std::string>{fmt::format(
                                 "restore (--unpark): window {} pid {} Mail -> right (on a display at {}, not where "
                                 "this program left it: left there)",
                                 id, sim::window(id).pid,
                                 fmt::format("{},{} {}x{}", c.x, c.y, put.size.width, put.size.height))})
                << log;
        else
            EXPECT_EQ(named, std::vector<std::string>{}) << log;
        ASSERT_TRUE(run.load());
        EXPECT_EQ(show(sim::frame(id)), show(put));
    }
    sim::reset();
}

// After a kill, Mail 2 stands at its hidden overflow row's peek strip, out of
// reach, and a second record gives Editor 1, left beyond every display in
// front of it, a home whose title bar meets that of Mail 2's: "--unpark"
// cascades the two from there, and Mail 2's record still knows the strip in
// its home's column as where this program left it, and brings it back.
TEST(ProgramSweep, ARowsWindowWhoseRestoreGoesElsewhereIsBroughtFromItsStrip) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("sweep-row-spread");
    const CGWindowID id = killed_with_a_row(run, false);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(run.load());
    const CGWindowID editor = titled("Editor 1");
    ASSERT_NE(editor, 0u);
    sim::edit(editor, [](sim::Window& w) { w.frame = CGRectMake(3000, 300, 700, 400); });
    sim::raise(editor);
    J file = J::parse(read_text(run.tmp / "parked.json"));
    J second;
    for (const J& r : file["windows"])
        if (r["id"] == id) second = r;
    ASSERT_FALSE(second.is_null());
    second["id"] = editor;
    second["pid"] = sim::window(editor).pid;
    second["exe"] = "Editor";
    second["home"]["w"] = 700;
    file["windows"].push_back(second);
    std::ofstream(run.tmp / "parked.json") << file.dump(2);
    std::string error;
    ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
    ASSERT_FALSE(reachable(sim::frame(id))) << show(sim::frame(id));

    const std::string log = unpark(run, 0);
    EXPECT_EQ(lines_with(log, fmt::format("): window {} pid ", id)),
              std::vector<std::string>{
                  fmt::format("restore (--unpark): window {} pid {} Mail -> right", id, sim::window(id).pid)})
        << log;
    EXPECT_EQ(lines_with(log, "--unpark: trusted=").size(), 1u) << log;
    EXPECT_EQ(lines_with(log, "--unpark: trusted=true, 2 window(s) restored").size(), 1u) << log;
    ASSERT_TRUE(run.load());
    EXPECT_TRUE(reachable(sim::frame(id))) << show(sim::frame(id));
    EXPECT_TRUE(reachable(sim::frame(editor))) << show(sim::frame(editor));
    EXPECT_TRUE(parked_in(run).empty());
    sim::reset();
}

// After a kill, Notes 2 lies on no display, where a move landing late leaves
// a window, and the killed run's state.json is gone: only its moved.json can
// name the window, and it does not read. Each case says so in a WARNING that
// names moved.json and what it is, and "--unpark" counts the window, which
// moved.json may have named: status 1.
TEST(ProgramSweep, AMovedJsonThatDoesNotReadIsSaidAndCounts) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("sweep-moved-unread");
    ASSERT_GT(run.start(Launch{.scenario = two_notes(run)}), 0);
    ASSERT_TRUE(wait_for_frames(run, kTiled, kLimit)) << run.log();
    ASSERT_TRUE(wait_for_names(run.tmp / "state.json", false, 2)) << run.log();
    const End first = run.end_with(SIGTERM, kLimit);
    ASSERT_TRUE(first.exited && first.code == 0) << describe(first);
    ASSERT_TRUE(run.load());
    const CGWindowID notes2 = titled("Notes 2");
    ASSERT_NE(notes2, 0u);
    sim::move(notes2, CGRectMake(-3000, 100, 600, 400));
    std::string error;
    ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
    fs::remove(run.tmp / "state.json");
    const std::string out =
        fmt::format("--unpark: WARNING: 1 window(s) still out of reach (moved.json could not be read): window {} pid {} "
                    "Notes at -3000,100 600x400",
                    notes2, sim::window(notes2).pid);

    const fs::path moved = run.tmp / "moved.json";
    const auto text = [&](const std::string& bytes) { return [&, bytes] { std::ofstream(moved) << bytes; }; };
    struct Case {
        const char* name;
        std::function<void()> put;
        std::string said;  // what the WARNING says of it
        bool root = false;
    };
    const std::vector<Case> cases = {
        {"garbage", text("\x01garbage"), "is not valid ("},
        {"empty", text(""), "is not valid (EOF while parsing a value at line 1 column 0)"},
        {"the wrong shape", text(R"({"windows": 5})"), "is not valid (invalid type: integer `5`, expected a sequence"},
        {"nested 200,000 deep", text(std::string(200'000, '[') + std::string(200'000, ']')), "is not valid ("},
        {"over 1 MiB", text("{\"windows\": []}" + std::string(files::MAX_FILE, ' ')), "unreadable (larger than 1 MiB)"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(moved.c_str(), 0600), 0); }, "unreadable (not a regular file (a named pipe))"},
        {"a folder", [&] { fs::create_directory(moved); }, "unreadable (Is a directory (os error 21))"},
        {"another user's",
         [&] {
             std::ofstream(moved) << R"({"windows": []})";
             ASSERT_EQ(::chown(moved.c_str(), kNobody, kNobody), 0);
         },
         fmt::format("unreadable (owned by uid {}, not by this user)", kNobody), true},
    };
    bool stood_aside = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (stands_aside_without_root(c.root, stood_aside)) continue;
        fs::remove_all(moved);
        c.put();
        const std::string log = unpark(run, 1);
        const auto said = lines_with(log, "moved.json");
        ASSERT_EQ(said.size(), 2u) << log;
        EXPECT_TRUE(said[0].starts_with("WARNING: moved.json " + c.said)) << said[0];
        EXPECT_TRUE(said[0].ends_with("; a window out of reach may be one it named")) << said[0];
        EXPECT_EQ(said[1], out);
        EXPECT_EQ(lines_with(log, "never managed"), std::vector<std::string>{}) << log;
    }
    fs::remove_all(moved);
    if (stood_aside) GTEST_SKIP() << "only root can leave a file owned by another user; the other cases ran";
    sim::reset();
}

// A window opens just before Quit, well after state.json was last written:
// its first move names it in moved.json, and Quit comes before the
// state.json written 500 ms after a change. After the clean Quit no
// moved.json is left, and state.json names the window.
TEST(ProgramSweep, ACleanQuitLeavesNoMovedJson) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("sweep-quit-moved");
    const J steps = {{{"at", 1.0}, {"expect", {{"status", "V1 · 2"}}}, {"settled", true}},
                     {{"at", 2.0}, {"open", {{"app", "Notes"}, {"title", "Books 1"}, {"frame", {200, 200, 500, 400}}}}},
                     // Seen at its tile, not settled: the settled point waits for that state.json.
                     {{"at", 2.0}, {"expect", {{"window", "Books 1"}, {"frame", {724, 33, 708, 426}}}}, {"within_ms", 3000}},
                     {{"at", 2.0}, {"menu", "Quit"}}};
    J s = J::parse(read_text(two_notes(run, J::array(), steps)));
    ASSERT_TRUE(played(run, s, "quit.json"));
    EXPECT_FALSE(fs::exists(run.tmp / "moved.json")) << read_text(run.tmp / "moved.json");
    const state::State saved = state::parse_state(read_text(run.tmp / "state.json"));
    EXPECT_EQ(saved.windows.size(), 3u);
    sim::reset();
}

// A killed run's tile of Notes 1, on LG, is carried out 3 s late (Notes 3
// on its left closed, and it takes the whole display); LG is
// unplugged before "--unpark" runs, and the tile lands while "--unpark" puts
// back Notes 2, which the run parked: its move home comes after the tile, as
// Notes carries moves out in order. The tile leaves Notes 1 on no display
// after "--unpark" first looked; it looks again and brings it back, or, where
// its own move is still on its way at the end of its time, names it (status
// 1) and keeps a record that brings it back later. Either way every window is
// within reach once the moves have landed.
TEST(ProgramSweep, AMoveLandingOnNoDisplayWhileUnparkRunsIsBroughtBackOrKeptOnRecord) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const J main_display = {{"id", 1},
                            {"frame", {0, 0, 1440, 900}},
                            {"visible", {0, 25, 1440, 875}},
                            {"name", "Built-in"},
                            {"builtin", true}};
    const J lg = {{"id", 2}, {"frame", {1440, 0, 1920, 1080}}, {"visible", {1440, 25, 1920, 1055}}, {"name", "LG"}};
    sim::reset();
    Session run("restore-lands-during-unpark");
    const J s = {{"start",
                  {{{"displays", {main_display, lg}}},
                   {{"trust", true}},
                   {{"launch", {{"name", "Notes"}, {"bundle", "com.example.notes"}}}},
                   {{"open", {{"app", "Notes"}, {"title", "Notes 2"}, {"frame", {100, 100, 600, 400}}}}},
                   {{"open", {{"app", "Notes"}, {"title", "Notes 3"}, {"frame", {1600, 100, 600, 400}}}}},
                   {{"open", {{"app", "Notes"}, {"title", "Notes 1"}, {"frame", {2200, 100, 600, 400}}}}}}},
                 {"steps",
                  {{{"at", 0.3}, {"focus", "Notes 2"}},
                   {{"at", 0.5}, {"expect", {{"status", "V1 · 1"}}}, {"settled", true}},
                   {{"at", 0.6}, {"key", "alt-3"}},
                   {{"at", 0.7}, {"expect", {{"window", "Notes 2"}, {"parked", true}}}, {"settled", true}},
                   // Notes 1 moves to the left of LG and takes all of it, 3 s late.
                   {{"at", 0.8}, {"behaviour", {{"title", "Notes 1"}, {"lag_ms", 3000}}}},
                   {{"at", 0.9}, {"close", "Notes 3"}}}}};
    const fs::path scenario = run.root / "scenario.json";
    std::ofstream(scenario) << s.dump(1);
    ASSERT_GT(run.start({}, scenario), 0);
    // Killed once the tile is on its way, Notes 2 on record.
    CGWindowID notes1 = 0;
    const auto tile_on_way = [&] {
        std::string error;
        if (!sim::load_file(run.desktop.string(), &error)) return false;
        for (const auto& w : windows())
            if (w.title == "Notes 1") notes1 = w.id;
        return notes1 != 0 && moves_on_way_in(run.desktop).contains(notes1) && parked_in(run).size() == 1;
    };
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!tile_on_way() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(tile_on_way()) << run.log();
    ASSERT_EQ(run.end_with(SIGKILL, 5s).signal, SIGKILL);

    // LG goes while no program runs; the tile is still on its way.
    std::string error;
    ASSERT_TRUE(sim::attach_file(run.desktop.string(), &error)) << error;
    ASSERT_TRUE(moves_on_way_in(run.desktop).contains(notes1)) << "the tile landed before the kill\n" << run.log();
    const pid_t notes = sim::window(notes1).pid;
    sim::set_displays({sim::displays().front()});
    ASSERT_FALSE(on_no_display(sim::frame(notes1))) << show(sim::frame(notes1));
    // From now on Notes carries moves out at once, after the tile.
    sim::set_response(notes1, {});
    sim::detach_file();
    const std::size_t mark = run.log().size();
    ASSERT_GT(run.start({"--unpark"}), 0);
    const auto end = run.wait(kLimit);
    ASSERT_TRUE(end) << "--unpark did not end";
    const std::string log = run.log().substr(mark);
    ASSERT_TRUE(end->exited && (end->code == 0 || end->code == 1)) << describe(*end) << "\n" << log;
    const std::string lay =
        fmt::format("restore (--unpark): window {} pid {} Notes lay on no display -> ", notes1, notes);
    if (end->code == 0) {
        EXPECT_EQ(lines_with(log, lay + "moved onto a display").size(), 1u) << log;
        EXPECT_TRUE(parked_in(run).empty());
    } else {
        EXPECT_EQ(lines_with(log, lay + "its move onto a display is still on its way; recorded in parked.json").size(),
                  1u)
            << log;
        const auto still = lines_with(log, "--unpark: WARNING: 1 window(s) still out of reach: ");
        ASSERT_EQ(still.size(), 1u) << log;
        EXPECT_NE(still[0].find(fmt::format("window {} pid {} Notes at ", notes1, notes)), std::string::npos)
            << still[0];
        const auto recs = parked_in(run);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].id, notes1);
    }
    ASSERT_TRUE(wait_landed(run));
    ASSERT_TRUE(run.load());
    for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame) << "\n" << log;
    sim::reset();
}

}  // namespace
