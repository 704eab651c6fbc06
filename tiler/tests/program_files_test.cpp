// Whatever stands at config.json, the program itself neither waits on it nor
// reads it without end: one WARNING that names the file and what it is, tiling
// with the defaults, a clean quit, and the file left as it was.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>

#include "program_util.hpp"

namespace {

using namespace program_test;

constexpr const char* kScenario = R"({
  "start": [
    {"displays": [{"id": 1, "frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "name": "Built-in",
                   "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "builtin": true}]},
    {"trust": true},
    {"launch": {"name": "Notes", "bundle": "com.example.notes"}}
  ],
  "steps": [
    {"at": 0.3, "open": {"app": "Notes", "title": "Notes 1", "frame": [100, 100, 600, 400]}},
    {"at": 0.5, "open": {"app": "Notes", "title": "Notes 2", "frame": [300, 200, 600, 400]}}
  ]
})";

// Waits (real time) until the desktop the program leaves shows both windows
// side by side in the default gaps.
bool tiled(Session& run, std::chrono::seconds limit) {
    return wait_for_frames(run, kTiled, limit);
}

TEST(ProgramFiles, AConfigJsonThatIsNoFileGivesOneWarningTheDefaultsAndACleanQuit) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
        const char* what;  // in the WARNING
        fs::file_type kept;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file (a named pipe)",
         fs::file_type::fifo},
        {"zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file (a device)",
         fs::file_type::character},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)",
         fs::file_type::directory},
        {"huge", [](const fs::path& p) { std::ofstream(p) << std::string(10'000'000, ' '); }, "larger than 1 MiB",
         fs::file_type::regular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run(std::string("config-") + c.name);
        const fs::path settings = run.home / "Library/Application Support/Vorlix Rirur";
        fs::create_directories(settings);
        const fs::path config = settings / "config.json";
        c.put(config);
        const fs::path scenario = run.root / "scenario.json";
        std::ofstream(scenario) << kScenario;

        ASSERT_GT(run.start({}, scenario), 0);
        EXPECT_TRUE(tiled(run, 30s)) << run.log();
        // The main thread's start can end after the first layout has landed.
        EXPECT_TRUE(run.wait_for_log(kStartedLine, 30s)) << run.log();
        const End end = run.end_with(SIGTERM, 30s);
        EXPECT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();

        const std::string log = run.log();
        std::vector<std::string> warnings;
        std::istringstream lines(log);
        for (std::string l; std::getline(lines, l);)
            if (l.find("WARNING") != std::string::npos && l.find("config.json") != std::string::npos)
                warnings.push_back(l.substr(l.find(' ') + 1));
        EXPECT_EQ(warnings, std::vector<std::string>{"WARNING: could not read " + config.string() + " (" + c.what +
                                                     "); layout: dwindle (default)"})
            << log;
        for (const char* line : {"gaps: gaps_in 4 pt, gaps_out 8 pt (default; 8 pt between tiles)", kStartedLine,
                                 "quit: signal (SIGTERM/SIGINT/SIGHUP)"})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

        EXPECT_EQ(fs::status(config).type(), c.kept);
        if (c.kept == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(config), 10'000'000u);
        }
        mac::sim::reset();
    }
}

// A temporary folder that is not this user's (here a link to another folder)
// is refused once, on stderr and in the user's own log folder, where the
// records of parked windows go instead (said once too); the program still
// tiles, writes nothing into it, and quits cleanly.
TEST(ProgramFiles, ARefusedTemporaryFolderIsSaidOnceAndNothingGoesIntoIt) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("tmp-refused");
    const fs::path other = run.root / "other";
    fs::create_directories(other);
    fs::create_directory_symlink(other, run.tmp);
    std::string scenario_text = kScenario;
    // Workspace 2 and back: parks and state writes that the folder refuses.
    // Each key waits for the program, as one pressed before it starts is
    // never seen, and one before the park leaves nothing to record.
    scenario_text.insert(
        scenario_text.rfind("\n  ]"),
        R"(, {"at": 1.4, "settled": true, "expect": {"status": "V1 · 2"}}, {"at": 1.5, "key": "alt-2"},)"
        R"( {"at": 2.1, "settled": true, "expect": {"log": "workspace 1 -> 2"}}, {"at": 2.2, "key": "alt-1"})");
    const fs::path scenario = run.root / "scenario.json";
    std::ofstream(scenario) << scenario_text;
    const fs::path fallback = run.home / "Library/Logs/Vorlix Rirur/rirur.log";

    ASSERT_GT(run.start({}, scenario), 0);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (read_text(fallback).find("workspace 2 -> 1") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    const End end = run.end_with(SIGTERM, 30s);
    EXPECT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();

    const std::string refusal = "WARNING: " + run.tmp.string() +
                                " is not a folder of this user (a symlink, a file or another user's); nothing is read "
                                "from or written to it";
    const std::string aside = "WARNING: could not write parked.json (" + run.tmp.string() +
                              " is not a folder of this user); the records of the parked windows are kept in " +
                              (run.home / "Library/Logs/Vorlix Rirur/parked.json").string() +
                              " until it can be written again";
    // The keys' two waits were met.
    EXPECT_EQ(run.output(), refusal + "\n" + aside + "\nexpectations: 2 met, 0 failed\n");
    EXPECT_TRUE(fs::is_empty(other));
    const std::string log = read_text(fallback);
    std::size_t refusals = 0;
    for (std::size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++refusals;
    EXPECT_EQ(refusals, 1u) << log;
    for (const char* line : {kStartedLine, "workspace 2 -> 1", "quit: signal (SIGTERM/SIGINT/SIGHUP)"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    const auto writes = lines_with(log, "could not write");
    ASSERT_EQ(writes.size(), 1u) << log;
    EXPECT_TRUE(writes[0].ends_with(aside)) << writes[0];
    EXPECT_EQ(log.find("parked.json unreadable"), std::string::npos) << log;

    ASSERT_TRUE(run.load());
    for (const auto& w : windows()) EXPECT_TRUE(inside_a_display(w.frame)) << w.title << " " << show(w.frame);
    mac::sim::reset();
}

// A scenario's "log" expectations read the log where the program writes it
// while its temporary folder is refused.
TEST(ProgramFiles, ALogExpectationReadsTheLogWhereARefusedFolderSendsIt) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
    };
    const Case cases[] = {
        {"a file", [](const fs::path& p) { std::ofstream(p) << "not a folder\n"; }},
        // Open to anyone, but not the program's to write into.
        {"another user's folder of mode 0777",
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms::all);
             ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).starts_with("another") && ::geteuid() != 0) {
            std::fprintf(stderr, "%s: only root can make a folder of another user's\n", c.name);
            continue;
        }
        Session run("tmp-refused-log");
        c.put(run.tmp);
        std::string text = kScenario;
        text.insert(text.rfind("\n  ]"), R"(,
    {"at": 1.0, "expect": {"log": "started: tiling the current desktop on every display"}, "settled": true},
    {"at": 1.0, "expect": {"log": "is not a folder of this user"}},
    {"at": 1.2, "key": "alt-2"},
    {"at": 1.5, "expect": {"log": "workspace 1 -> 2"}, "settled": true},
    {"at": 1.5, "expect": {"log": "workspace 2 -> 1", "absent": true}},
    {"at": 2.0, "menu": "Quit"})");
        const fs::path scenario = run.root / "scenario.json";
        std::ofstream(scenario) << text;

        ASSERT_GT(run.start({}, scenario), 0);
        const auto end = run.wait(60s);
        if (!end) run.end_with(SIGKILL);
        ASSERT_TRUE(end) << "the program did not quit";
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end);
        const fs::path logs = run.home / "Library/Logs/Vorlix Rirur";
        EXPECT_NE(read_text(logs / "rirur.log").find("quit: menu Quit"), std::string::npos);
        const std::string said = run.output();
        EXPECT_NE(said.find("\nexpectations: 4 met, 0 failed\n"), std::string::npos) << said;
        mac::sim::reset();
    }
}

// A kill in the middle of a write leaves its temporary file in the settings
// folder; the next run, a start or "--unpark", takes it away. A temporary a
// writer still holds stays with that writer, and a file that is not the
// program's stays as it is.
TEST(ProgramFiles, WhatAWriteCutShortByAKillLeftIsGoneAfterTheNextRun) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    for (const bool by_unpark : {true, false}) {
        SCOPED_TRACE(by_unpark ? "--unpark" : "a start");
        Session run(std::string("cut-short-") + (by_unpark ? "unpark" : "start"));
        const fs::path settings = run.home / "Library/Application Support/Vorlix Rirur";
        fs::create_directories(settings);
        const fs::path installed = settings / "installed.json";
        const fs::path left = settings / "installed.json.tmp";
        std::ofstream(installed) << R"({"build": "0.0.1"})" << "\n";
        std::ofstream(settings / "notes.tmp") << "the user's own\n";
        const fs::path scenario = run.root / "scenario.json";
        std::ofstream(scenario) << kScenario;
        // What a kill part way through the write of installed.json leaves: its
        // temporary file, half written, that no writer holds any more.
        std::ofstream(left) << R"({"build": "0.)";
        const Held at_work(settings / "border-mode.json.tmp", 0644);

        const std::size_t mark = run.log().size();
        if (by_unpark) {
            unpark(run);
        } else {
            ASSERT_GT(run.start({}, scenario), 0);
            ASSERT_TRUE(run.wait_for_log(kStartedLine, 30s, mark)) << run.log();
            const End end = run.end_with(SIGTERM, 30s);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();
        }
        const std::string log = run.log().substr(mark);
        EXPECT_NE(log.find("removed 1 temporary file(s) that a write cut short left behind: " + left.string()),
                  std::string::npos)
            << log;
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(fs::exists(settings / "border-mode.json.tmp"));
        EXPECT_EQ(read_text(settings / "notes.tmp"), "the user's own\n");
        mac::sim::reset();
    }
}

}  // namespace
