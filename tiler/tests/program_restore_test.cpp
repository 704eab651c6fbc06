// Every window back at the end, whatever the other applications do: the
// program on a desktop where one application answers slowly, others stop
// answering, a window refuses its first write or every move, and one lies
// where no user can reach it. After the end every window that can be moved is
// where a user can grab it, before the quit watchdog would fire; what did not
// answer keeps its record, and comes back with "--unpark" once it answers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>

#include "program_util.hpp"
#include "wm/files.hpp"

namespace {

using namespace program_test;
namespace sim = mac::sim;
using nlohmann::json;

const json kMain = {{"id", 1},
                    {"frame", {0, 0, 1440, 900}},
                    {"visible", {0, 25, 1440, 875}},
                    {"name", "Built-in Retina Display"},
                    {"uuid", "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
                    {"builtin", true}};

// A scenario on the main display with the permission held; `steps` are
// {"at", <step>} pairs.
fs::path scenario(Session& run, const std::vector<std::string>& apps, json steps) {
    json start = json::array({{{"displays", json::array({kMain})}},
                              {{"default", {{"domain", "com.apple.spaces"}, {"key", "spans-displays"}, {"value", true}}}},
                              {{"trust", true}}});
    for (const auto& a : apps) start.push_back({{"launch", {{"name", a}, {"bundle", "com.example." + a}}}});
    const fs::path file = run.root / "scenario.json";
    std::ofstream(file) << json{{"start", start}, {"steps", steps}}.dump(2);
    return file;
}

json open(double at, const std::string& app, const std::string& title, json frame = {200, 150, 700, 500}) {
    return {{"at", at}, {"open", {{"app", app}, {"title", title}, {"frame", frame}}}};
}

std::vector<state::ParkedRec> parked(const Session& run) {
    wm::set_tmp_dir(run.tmp);
    auto r = wm::read_parked_checked();
    wm::set_tmp_dir("");
    EXPECT_FALSE(r.failed);
    return r.file.windows;
}

// The seconds of the first log line that starts its text with `text`.
std::optional<double> stamp(const std::string& log, const std::string& text) {
    const auto at = log.find(" " + text);
    if (at == std::string::npos) return std::nullopt;
    const auto line = log.rfind('\n', at);
    return std::strtod(log.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr);
}

// Ends within the quit watchdog's 5 s, which never fires.
void ended_in_time(const Session& run, const std::string& reason) {
    const std::string log = run.log();
    const auto quit = stamp(log, "quit: " + reason);
    const auto back = stamp(log, "final restore (" + reason + "): ");
    ASSERT_TRUE(quit && back) << log;
    EXPECT_LT(*back - *quit, 5.0) << log;
    EXPECT_EQ(log.find("quit watchdog fired"), std::string::npos);
}

// Titles to frames of the windows the program left, and the records.
struct Left {
    std::map<std::string, CGRect> frames;
    std::set<std::string> recorded;
    std::map<std::string, pid_t> pids;
};
Left what_is_left(Session& run) {
    Left out;
    EXPECT_TRUE(run.load());
    std::map<CGWindowID, std::string> titles;
    for (const auto& w : windows()) {
        out.frames[w.title] = w.frame;
        out.pids[w.title] = sim::window(w.id).pid;
        titles[w.id] = w.title;
    }
    for (const auto& r : parked(run)) out.recorded.insert(titles.count(r.id) ? titles[r.id] : std::to_string(r.id));
    return out;
}

// The applications that stopped answering answer again: "--unpark" brings
// back what they kept.
void recover_and_unpark(Session& run, const Left& left, const std::set<std::string>& apps) {
    {
        ASSERT_TRUE(run.load());
        for (const auto& [title, pid] : left.pids)
            if (apps.count(title.substr(0, title.find(' ')))) sim::set_latency(pid, {});
        std::string error;
        ASSERT_TRUE(sim::save_file(run.desktop.string(), &error)) << error;
    }
    const std::size_t mark = run.log().size();
    ASSERT_GT(run.start({"--unpark"}), 0);
    const auto end = run.wait(30s);
    ASSERT_TRUE(end) << "--unpark did not end";
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    EXPECT_NE(run.log().find(fmt::format("--unpark: trusted=true, {} window(s) restored", left.recorded.size()), mark),
              std::string::npos)
        << run.log().substr(mark);
    const Left after = what_is_left(run);
    for (const auto& [title, f] : after.frames) EXPECT_TRUE(reachable(f)) << title << " " << show(f);
    EXPECT_TRUE(after.recorded.empty());
}

// One application answers in 60 ms a message with eight windows parked,
// another has stopped answering, a third's window refuses its first write and
// another refuses every move where a user can still reach it: each healthy
// window is back, only the hung application's record is kept.
TEST(ProgramRestore, AQuitBesideASlowAndAHungApplicationLeavesOnlyTheHungOnesWindowsParked) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-slow-hung");
    // Steps half a second apart and keys well after the windows they move, for
    // a program that runs slowly under a sanitizer on a loaded machine.
    json steps = json::array({open(0.5, "Notes", "Notes 1"), {{"at", 2.0}, {"key", "alt-2"}},
                              open(2.5, "Notes", "Notes 2"), open(3.5, "Stuck", "Stuck 1")});
    json refusing = open(3.0, "Notes", "Notes 3", {-100, 300, 800, 500});
    refusing["open"]["behaviour"] = {{"refuse_move", true}};
    steps.push_back(refusing);
    for (int i = 1; i <= 8; ++i) {
        if (i == 5) steps.push_back({{"at", 7.0}, {"key", "alt-3"}});
        steps.push_back(open(3.5 + 0.5 * i + (i > 4 ? 1.5 : 0), "Slow", "Slow " + std::to_string(i)));
    }
    for (json s : {json{{"at", 10.5}, {"key", "alt-1"}}, json{{"at", 12.5}, {"latency", {{"app", "Slow"}, {"ms", 60}}}},
                   json{{"at", 12.5}, {"hang", "Stuck"}}, json{{"at", 12.5}, {"behaviour", {{"title", "Notes 2"}, {"refuse", 1}}}},
                   json{{"at", 13.0}, {"menu", "Quit"}}})
        steps.push_back(s);
    ASSERT_GT(run.start({}, scenario(run, {"Notes", "Slow", "Stuck"}, steps)), 0);
    const auto end = run.wait(40s);
    ASSERT_TRUE(end) << "the program did not end\n" << run.log();
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    ended_in_time(run, "menu Quit");

    const std::string log = run.log();
    EXPECT_NE(log.find("park: "), std::string::npos) << log;
    EXPECT_NE(log.find(" Stuck -> lookup_failed (the application does not answer; kept for the next start or "
                       "\"--unpark\")"),
              std::string::npos)
        << log;
    // The timing record counts the restore's writes, every application's: at least a
    // position and a size for each of the ten windows back.
    const auto record = log.find("perf kind=restore_on_quit ");
    ASSERT_NE(record, std::string::npos) << log;
    const std::string line = log.substr(record, log.find('\n', record) - record);
    EXPECT_GE(std::atoi(line.c_str() + line.find(" writes=") + 8), 20) << line;
    EXPECT_NE(line.find(" jobs=10 "), std::string::npos) << line;

    const Left left = what_is_left(run);
    ASSERT_EQ(left.frames.size(), 12u);
    for (const auto& [title, f] : left.frames)
        EXPECT_EQ(reachable(f), title != "Stuck 1") << title << " " << show(f);
    EXPECT_EQ(left.recorded, std::set<std::string>{"Stuck 1"});

    ASSERT_NO_FATAL_FAILURE(recover_and_unpark(run, left, {"Stuck"}));
    sim::reset();
}

// Two applications hang before the quit; one of them had its window moved
// off every display by itself: its windows, that one too, keep records.
TEST(ProgramRestore, TwoHungApplicationsAtQuitKeepOnlyTheirOwnWindowsParked) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-two-hung");
    json steps = json::array({open(0.5, "Notes", "Notes 1"), open(1.0, "StuckA", "StuckA 3"),
                              {{"at", 2.5}, {"key", "alt-2"}}, open(3.0, "Notes", "Notes 2"),
                              open(3.5, "StuckA", "StuckA 1"), open(4.0, "StuckB", "StuckB 1"),
                              open(4.5, "StuckA", "StuckA 2"), {{"at", 6.0}, {"key", "alt-1"}},
                              {{"at", 7.5}, {"move", {{"title", "StuckA 3"}, {"frame", {-3000, 100, 700, 500}}}}},
                              {{"at", 8.0}, {"hang", "StuckA"}}, {{"at", 8.0}, {"hang", "StuckB"}},
                              {{"at", 8.0}, {"behaviour", {{"title", "Notes 2"}, {"refuse", 1}}}},
                              {{"at", 8.5}, {"menu", "Quit"}}});
    ASSERT_GT(run.start({}, scenario(run, {"Notes", "StuckA", "StuckB"}, steps)), 0);
    const auto end = run.wait(40s);
    ASSERT_TRUE(end) << "the program did not end\n" << run.log();
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    ended_in_time(run, "menu Quit");
    EXPECT_NE(run.log().find(" StuckA lay on no display -> could not be moved; recorded in parked.json for the next "
                             "start or \"--unpark\""),
              std::string::npos)
        << run.log();

    const Left left = what_is_left(run);
    for (const auto& [title, f] : left.frames)
        EXPECT_EQ(reachable(f), title.starts_with("Notes")) << title << " " << show(f);
    EXPECT_EQ(left.recorded, (std::set<std::string>{"StuckA 1", "StuckA 2", "StuckA 3", "StuckB 1"}));

    ASSERT_NO_FATAL_FAILURE(recover_and_unpark(run, left, {"StuckA", "StuckB"}));
    sim::reset();
}

// The panic key while a window of an application that answers in 228 ms a
// message lies off every display and refuses the first write that would
// bring it back: the sweep checks its move and tries again.
TEST(ProgramRestore, ThePanicKeyBringsBackASlowApplicationsStrandedWindow) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    sim::reset();
    Session run("restore-panic-slow");
    json steps = json::array(
        {open(0.5, "Notes", "Notes 1"), open(1.0, "Slow", "Slow 1"), {{"at", 2.5}, {"key", "alt-2"}},
         open(3.0, "Notes", "Notes 2"), {{"at", 4.5}, {"key", "alt-1"}},
         {{"at", 5.5}, {"latency", {{"app", "Slow"}, {"ms", 228}}}},
         {{"at", 5.5}, {"behaviour", {{"title", "Slow 1"}, {"refuse", 1}, {"lag_ms", 150}}}},
         {{"at", 5.6}, {"move", {{"title", "Slow 1"}, {"frame", {-1261, 200, 800, 600}}}}},
         {{"at", 5.8}, {"key", "ctrl-alt-cmd-escape"}}});
    ASSERT_GT(run.start({}, scenario(run, {"Notes", "Slow"}, steps)), 0);
    const auto end = run.wait(40s);
    ASSERT_TRUE(end) << "the program did not end\n" << run.log();
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    ended_in_time(run, "panic key ctrl-alt-cmd-escape");
    EXPECT_NE(run.log().find(" Slow lay on no display -> moved onto a display"), std::string::npos) << run.log();

    const Left left = what_is_left(run);
    for (const auto& [title, f] : left.frames) EXPECT_TRUE(reachable(f)) << title << " " << show(f);
    EXPECT_TRUE(inside_a_display(left.frames.at("Slow 1"))) << show(left.frames.at("Slow 1"));
    EXPECT_TRUE(left.recorded.empty());
    sim::reset();
}

}  // namespace
