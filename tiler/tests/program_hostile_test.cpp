// What stands in the program's own folders, or what another process holds
// there, while it starts and runs: each case a run of the program with the
// thing in place. One copy runs at a time, no window is parked without a
// record someone is told of, and nothing another process holds stops it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <nlohmann/json.hpp>
#include <sstream>

#include <fmt/format.h>

#include "program_util.hpp"

namespace {

using namespace program_test;
using J = nlohmann::json;
namespace sim = mac::sim;

const std::set<std::string> kParked = {"[1439, 25, 708, 859]"};

// Two windows of Notes; with `park`, workspace 2 once both are tiled.
fs::path scenario(Session& run, bool park, const J& notes_min = nullptr) {
    return two_notes(run, J::array(), park ? kSwitchAway : J::array(), notes_min);
}

fs::path fallback_log(const Session& run) { return run.home / "Library/Logs/Vorlix Rirur/rirur.log"; }
fs::path aside(const Session& run) { return run.home / "Library/Logs/Vorlix Rirur/parked.json"; }

std::size_t count(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// The lines of restores for `reason` that put a Notes window back to the right.
// A signal that comes before the start-up's layout is written has the final
// restore name the windows too: those lines are not counted.
std::size_t notes_put_right(const std::string& log, const std::string& reason) {
    std::size_t n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        n += line.find(" restore (" + reason + "): window ") != std::string::npos && line.ends_with(" Notes -> right");
    return n;
}

// Waits (real time) until `ok` holds.
bool wait_until(const std::function<bool()>& ok, std::chrono::milliseconds limit = kLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ok()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Takes a folder away while the program writes into it, as a clean-up of
// /tmp does: a file it adds meanwhile is taken away too.
void remove_folder(const fs::path& dir) {
    std::error_code ec;
    for (int tries = 0; tries < 100; ++tries) {
        fs::remove_all(dir, ec);
        if (!ec) return;
    }
    ADD_FAILURE() << dir << ": " << ec.message();
}

// The windows a parked file names; none when it does not read.
std::size_t records_in(const fs::path& file) {
    try {
        return J::parse(read_text(file)).at("windows").size();
    } catch (const std::exception&) {
        return 0;
    }
}

// Starts the two Notes windows, with `start` before them, and switches
// away: both parked, on screen and on file.
testing::AssertionResult started_with_both_parked(Session& run, const J& start = J::array()) {
    if (run.start(Launch{.scenario = two_notes(run, start, kSwitchAway)}) <= 0)
        return testing::AssertionFailure() << "not started";
    if (!wait_for_frames(run, kParked, kLimit)) return testing::AssertionFailure() << "not parked\n" << run.log();
    if (!wait_until([&] { return records_in(run.tmp / "parked.json") == 2; }))
        return testing::AssertionFailure() << "no records\n" << run.log();
    return testing::AssertionSuccess();
}

// Whether another process holds the lock of the file at `p`.
bool locked_by_another(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0 &&
                      errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Every window of the desktop the program left where a user can reach it.
void expect_all_reachable(Session& run) {
    ASSERT_TRUE(run.load());
    for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame);
}

// Ends a run that may not end by itself: killed after the limit, a failure.
std::optional<End> ended(Session& run, std::chrono::milliseconds limit = kLimit) {
    if (auto end = run.wait(limit)) return end;
    run.signal(SIGKILL);
    (void)run.wait(5s);
    ADD_FAILURE() << "the program did not end\n" << run.log();
    return std::nullopt;
}

// After a kill with both windows parked: "--unpark", which puts both back
// and ends with 0, or the next start, ended by SIGTERM once its restore left
// no record. The log from then on.
std::string both_back(Session& run, bool unpark) {
    const std::size_t mark = run.log().size();
    if (unpark) {
        if (run.start({"--unpark"}) <= 0) {
            ADD_FAILURE() << "--unpark did not start";
            return {};
        }
        if (const auto end = ended(run)) {
            EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
        }
        EXPECT_EQ(count(run.log().substr(mark), "--unpark: trusted=true, 2 window(s) restored\n"), 1u)
            << run.log().substr(mark);
    } else {
        if (run.start() <= 0) {
            ADD_FAILURE() << "the program did not start";
            return {};
        }
        EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark));
        EXPECT_TRUE(wait_until([&] { return records_in(run.tmp / "parked.json") == 0; })) << run.log().substr(mark);
        // Its start-up layout done, however long a busy machine takes: the
        // windows then stand at their tiles when it ends.
        EXPECT_TRUE(run.wait_for_log("perf kind=startup_full_tile", kLimit, mark)) << run.log().substr(mark);
        const End end = run.end_with(SIGTERM, kLimit);
        EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
    }
    return run.log().substr(mark);
}

// ---- the one-copy lock

// Whatever stands at rirur.lock before the start or while the program runs,
// the running copy holds the lock there and a second copy is refused; what
// it clears is no file of the user's. Where no lock can be had the program
// does not start; where another process took it, the running copy yields.
TEST(ProgramHostile, TheOneCopyLockHoldsWhateverStandsAtItsName) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        std::function<void(Session&)> before;  // at the lock's name before the start
        std::function<void(Session&, std::optional<Held>&)> during;  // while the first copy runs
        const char* cleared = nullptr;         // "{lock} was {cleared}, no lock: taken away"
        bool no_home = false;
        const char* refused = nullptr;  // the one line of a start without a lock (after the lock's path)
        bool yields = false;            // another process took the lock: the copy quits with status 2
        bool kept = false;              // `during` leaves the running copy's lock at its name
    };
    const auto lock = [](const Session& run) { return run.tmp / "rirur.lock"; };
    const auto keep = [](const Session& run) { return run.root / "kept"; };
    const Case cases[] = {
        {"a folder", [&](Session& run) { fs::create_directory(lock(run)); }, {}, "a folder"},
        {"a named pipe", [&](Session& run) { ASSERT_EQ(::mkfifo(lock(run).c_str(), 0600), 0); }, {}, "a named pipe"},
        {"a link to a file of the user's", [&](Session& run) { fs::create_symlink(keep(run), lock(run)); }, {},
         "a symbolic link"},
        {"another name of a file of the user's", [&](Session& run) { fs::create_hard_link(keep(run), lock(run)); }, {},
         "a file with another name"},
        // The user's own, and maybe a running copy's: opened to be asked (root
        // opens it as it is, any other user gives it back its modes first), and
        // taken.
        {"a file it cannot open",
         [&](Session& run) {
             std::ofstream(lock(run)) << "1\n";
             fs::permissions(lock(run), fs::perms::none);
         },
         {}},
        {"removed while running", {}, [&](Session& run, auto&) { fs::remove(lock(run)); }},
        {"replaced while running",
         {},
         [&](Session& run, auto&) {
             std::ofstream(run.root / "new") << "1\n";
             fs::rename(run.root / "new", lock(run));
         }},
        {"its folder removed while running", {}, [&](Session& run, auto&) { remove_folder(run.tmp); }},
        // The running copy's lock is still its lock, whatever was done to its name.
        {"given another name while running",
         {},
         [&](Session& run, auto&) { fs::create_hard_link(lock(run), run.root / "second name"); },
         nullptr, false, nullptr, false, true},
        {"made unreadable while running",
         {},
         [&](Session& run, auto&) { fs::permissions(lock(run), fs::perms::none); },
         nullptr, false, nullptr, false, true},
        {"a folder with a file in it",
         [&](Session& run) {
             fs::create_directory(lock(run));
             std::ofstream(lock(run) / "notes") << "the user's own\n";
         },
         {}, nullptr, false, " is a folder and could not be taken away (Directory not empty (os error 39))"},
        {"no folder for it",
         [&](Session& run) {
             fs::remove_all(run.tmp);
             fs::create_directories(run.root / "other");
             fs::create_directory_symlink(run.root / "other", run.tmp);
         },
         {}, nullptr, true, ""},
        {"taken by another process while running",
         {},
         [&](Session& run, std::optional<Held>& other) {
             other.emplace(run.root / "new");
             fs::rename(run.root / "new", lock(run));
         },
         nullptr, false, nullptr, true},
    };
    // A failed assertion ends its row only.
    const auto row = [&](const Case& c) {
        Session run("lock");
        fs::create_directories(run.tmp);
        std::ofstream(keep(run)) << "the user's own\n";
        if (c.before) c.before(run);
        const Launch first{.scenario = scenario(run, false), .no_home = c.no_home};
        ASSERT_GT(run.start(first), 0);
        if (c.refused) {
            const auto end = ended(run);
            ASSERT_TRUE(end);
            EXPECT_TRUE(end->exited && end->code == 2) << describe(*end);
            const std::string said = run.output();
            const std::string line =
                *c.refused ? fmt::format("could not take the one-copy lock: {}{}; quitting, since a second copy would "
                                         "not be noticed",
                                         lock(run).string(), c.refused)
                           : fmt::format("could not take the one-copy lock: {} is not a folder of this user, and "
                                         "without a usable HOME there is no other folder for it; quitting, since a "
                                         "second copy would not be noticed",
                                         run.tmp.string());
            EXPECT_EQ(count(said, line + "\n"), 1u) << said;
            if (*c.refused) {
                EXPECT_EQ(read_text(lock(run) / "notes"), "the user's own\n");
            }
            return;
        }
        ASSERT_TRUE(wait_for_frames(run, kTiled, kLimit)) << run.log();
        std::optional<Held> held;
        if (c.during) c.during(run, held);
        if (c.yields) {
            const auto end = ended(run);
            ASSERT_TRUE(end);
            EXPECT_TRUE(end->exited && end->code == 2) << describe(*end);
            EXPECT_EQ(count(run.output(), fmt::format("WARNING: another copy of Vorlix Rirur (its pid unknown) took {} "
                                                      "after it was taken away: quitting, so that the two never move "
                                                      "the same windows\n",
                                                      lock(run).string())),
                      1u)
                << run.output();
            expect_all_reachable(run);
            return;
        }
        // Held again by the running copy, before a second one starts. A kept
        // lock was never let go (and one made unreadable opens to root alone).
        if (!c.kept) {
            EXPECT_TRUE(wait_until([&] { return locked_by_another(lock(run)); })) << run.log();
        }
        Session::Other other = run.start_another(Launch{});
        ASSERT_GT(other.pid, 0);
        if (const auto end = run.wait(other, kLimit)) {
            EXPECT_TRUE(end->exited && end->code == 2) << describe(*end);
            EXPECT_EQ(run.output(other),
                      fmt::format("another copy of Vorlix Rirur runs (pid {}): quitting\n", run.pid()));
        } else {
            ::kill(other.pid, SIGKILL);
            (void)run.wait(other, 5s);
            ADD_FAILURE() << "a second copy ran";
        }
        const End end = run.end_with(SIGTERM, kLimit);
        EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
        const std::string log = run.log();
        if (c.cleared) {
            EXPECT_EQ(count(log, fmt::format("{} was {}, no lock: taken away", lock(run).string(), c.cleared)), 1u)
                << log;
        }
        EXPECT_EQ(count(log, fmt::format("{} was taken away or replaced: made again", lock(run).string())),
                  c.during && !c.kept ? 1u : 0u)
            << log;
        EXPECT_EQ(count(log, "no lock: taken away"), c.cleared ? 1u : 0u) << log;
        EXPECT_EQ(read_text(keep(run)), "the user's own\n");
        expect_all_reachable(run);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        row(c);
        sim::reset();
    }
}

// A copy whose lock another process took puts its windows back and quits;
// the files in the folder are the other copy's now, and it writes none.
TEST(ProgramHostile, ACopyWhoseLockWasTakenLeavesTheFolderToTheOther) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("lock-taken");
    ASSERT_TRUE(started_with_both_parked(run));
    // What the other copy keeps there, then its lock.
    const std::string parked = R"({"windows": []})", state = R"({"version": 1})";
    std::ofstream(run.tmp / "parked.json") << parked;
    std::ofstream(run.tmp / "state.json") << state;
    std::optional<Held> other;
    other.emplace(run.root / "new");
    fs::rename(run.root / "new", run.tmp / "rirur.lock");
    const auto end = ended(run);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited && end->code == 2) << describe(*end);
    expect_all_reachable(run);
    EXPECT_EQ(read_text(run.tmp / "parked.json"), parked);
    EXPECT_EQ(read_text(run.tmp / "state.json"), state);
}

// ---- the parked records

// Parked windows keep a record that outlives a kill: in the folder made
// again after it went away, or, where parked.json cannot be written, in the
// user's log folder, which stderr and both logs name once. "--unpark" after
// the kill brings them back. A log line the folder does not take goes to the
// user's log folder too.
TEST(ProgramHostile, NoWindowIsParkedWithoutARecordSomeoneIsToldOf) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        std::function<void(Session&)> before;
        std::function<void(Session&)> parked;  // once both windows are parked
        bool aside = false;                    // the records go to the user's log folder
        Launch how{};
    };
    const Case cases[] = {
        {"its folder removed while running", {}, [](Session& run) { remove_folder(run.tmp); }},
        {"parked.json cannot be written",
         [](Session& run) { fs::create_directories(run.tmp / "parked.json.tmp/inside"); }, {}, true},
        {"the log cannot grow",
         [](Session& run) { std::ofstream(run.tmp / "rirur.log") << std::string(70'000, '.') << "\n"; }, {}, false,
         Launch{.file_size_limit = 64 * 1024}},
    };
    const auto row = [&](Case c) {
        Session run("records");
        fs::create_directories(run.tmp);
        if (c.before) c.before(run);
        c.how.scenario = scenario(run, true);
        ASSERT_GT(run.start(c.how), 0);
        ASSERT_TRUE(wait_for_frames(run, kParked, kLimit)) << run.log() << read_text(fallback_log(run));
        if (c.parked) c.parked(run);
        const fs::path records = c.aside ? aside(run) : run.tmp / "parked.json";
        EXPECT_TRUE(wait_until([&] { return records_in(records) == 2; })) << read_text(records);
        if (c.aside) {
            const std::string told = fmt::format(
                "WARNING: could not write parked.json ({}/parked.json.tmp: Is a directory (os error 21)); the records "
                "of the parked windows are kept in {} until it can be written again\n",
                run.tmp.string(), aside(run).string());
            EXPECT_EQ(count(run.output(), told), 1u) << run.output();
            EXPECT_EQ(count(read_text(fallback_log(run)), told), 1u) << read_text(fallback_log(run));
        }
        if (c.how.file_size_limit) {
            EXPECT_EQ(count(read_text(fallback_log(run)), "started: tiling the current desktop on every display\n"),
                      1u)
                << read_text(fallback_log(run));
        }
        EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);

        ASSERT_GT(run.start({"--unpark"}), 0);
        const auto end = ended(run);
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
        EXPECT_EQ(count(run.log() + read_text(fallback_log(run)), "--unpark: trusted=true, 2 window(s) restored\n"),
                  1u)
            << run.log();
        expect_all_reachable(run);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        row(c);
        sim::reset();
    }
}

// Records kept aside are the records while they are there, whatever the
// file times say: a clock set back at the park makes an earlier clean run's
// empty parked.json look the newer. "--unpark" and the next start both put
// the windows back from the records, home by home.
TEST(ProgramHostile, RecordsKeptAsideAreTakenWhateverTheClockSays) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        bool unpark;  // else the next start
    };
    const Case cases[] = {{"--unpark", true}, {"the next start", false}};
    const auto row = [&](const Case& c) {
        Session run("aside-clock");
        fs::create_directories(run.tmp);
        std::ofstream(run.tmp / "parked.json") << R"({"visible": null, "windows": []})";
        // A full disk takes neither the records nor the layout (which would name the windows too).
        fs::create_directories(run.tmp / "parked.json.tmp/inside");
        fs::create_directories(run.tmp / "state.json.tmp/inside");
        ASSERT_GT(run.start(Launch{.scenario = scenario(run, true)}), 0);
        ASSERT_TRUE(wait_for_frames(run, kParked, kLimit)) << run.log();
        ASSERT_TRUE(wait_until([&] { return records_in(aside(run)) == 2; })) << run.log();
        EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);
        fs::last_write_time(aside(run), fs::last_write_time(run.tmp / "parked.json") - 24h);

        const std::size_t mark = run.log().size();
        if (c.unpark) {
            ASSERT_GT(run.start({"--unpark"}), 0);
            const auto end = ended(run);
            ASSERT_TRUE(end);
            EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
            EXPECT_EQ(count(run.log(), "--unpark: trusted=true, 2 window(s) restored\n"), 1u) << run.log();
        } else {
            ASSERT_GT(run.start(), 0);
            EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark));
            const End end = run.end_with(SIGTERM, kLimit);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
        }
        const std::string reason = c.unpark ? "--unpark" : "start-up leftovers";
        EXPECT_EQ(notes_put_right(run.log().substr(mark), reason), 2u) << run.log().substr(mark);
        EXPECT_EQ(count(run.log().substr(mark), "restore (" + reason + "): window "), 2u) << run.log().substr(mark);
        expect_all_reachable(run);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        row(c);
        sim::reset();
    }
}

// A kill between a good write of parked.json and the removal of the copy
// kept aside (or a copy an older run left) leaves both: run 1 sends Notes 1
// to workspace 2 while parked.json cannot be written, run 2 sends all three
// windows away (Notes 1 again) and is killed with the copy back where run 1
// left it. No layout is ever saved, so only the records name the windows.
// "--unpark" and the next start take the records of both files by window,
// put every window back and leave both files with what they left.
TEST(ProgramHostile, RecordsOfBothFilesAreTakenWhileACopyIsKeptAside) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const auto three_notes = [](Session& run, const J& steps, bool open) {
        J start = J::array();
        if (open) {
            start = notes_on_one_display();
            for (int i = 1; i <= 3; ++i)
                start.push_back({{"open", {{"app", "Notes"}, {"title", fmt::format("Notes {}", i)},
                                           {"frame", {100 + 40 * i, 100, 600, 400}}}}});
        }
        const fs::path file = run.root / (open ? "first.json" : "second.json");
        std::ofstream(file) << J{{"settled", true}, {"start", start}, {"steps", steps}}.dump(1);
        return file;
    };
    // Off screen, with their records in `file`.
    const auto parked_away = [](Session& run, const fs::path& file, std::size_t n) {
        return wait_until([&] {
            if (records_in(file) != n || !run.load()) return false;
            std::size_t off = 0;
            for (const auto& w : windows()) off += reachable(w.frame) ? 0 : 1;
            return off == n;
        });
    };
    for (const bool unpark : {true, false}) {
        SCOPED_TRACE(unpark ? "--unpark" : "the next start");
        Session run("aside-and-file");
        fs::create_directories(run.tmp / "state.json.tmp/inside");
        fs::create_directories(run.tmp / "parked.json.tmp/inside");
        ASSERT_GT(run.start(Launch{.scenario = three_notes(run,
                                                           {{{"at", 1.0}, {"expect", {{"status", "V1 · 3"}}}},
                                                            {{"at", 1.1}, {"focus", "Notes 1"}},
                                                            {{"at", 1.2}, {"key", "alt-shift-2"}}},
                                                           true)}),
                  0);
        ASSERT_TRUE(parked_away(run, aside(run), 1)) << run.log();
        EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);
        const std::string copy = read_text(aside(run));

        fs::remove_all(run.tmp / "parked.json.tmp");
        J steps = {{{"at", 0.5}, {"expect", {{"status", "V1 · 3"}}}}};
        double at = 0.6;
        for (const auto& [title, key] : {std::pair{"Notes 3", "alt-shift-3"}, {"Notes 2", "alt-shift-3"},
                                         {"Notes 1", "alt-shift-2"}}) {
            steps.push_back({{"at", at}, {"focus", title}});
            steps.push_back({{"at", at + 0.1}, {"key", key}});
            steps.push_back({{"at", at + 0.2}, {"expect", {{"window", title}, {"parked", true}}}});
            at += 0.3;
        }
        ASSERT_GT(run.start(Launch{.scenario = three_notes(run, steps, false)}), 0);
        ASSERT_TRUE(parked_away(run, run.tmp / "parked.json", 3)) << run.log();
        EXPECT_FALSE(fs::exists(aside(run)));
        EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);
        std::ofstream(aside(run)) << copy;

        const std::size_t mark = run.log().size();
        if (unpark) {
            ASSERT_GT(run.start({"--unpark"}), 0);
            const auto end = ended(run);
            ASSERT_TRUE(end);
            EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
            EXPECT_EQ(count(run.log(), "--unpark: trusted=true, 3 window(s) restored\n"), 1u) << run.log().substr(mark);
        } else {
            ASSERT_GT(run.start(), 0);
            EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark));
            const End end = run.end_with(SIGTERM, kLimit);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
        }
        const std::string reason = unpark ? "--unpark" : "start-up leftovers";
        EXPECT_EQ(notes_put_right(run.log().substr(mark), reason), 3u) << run.log().substr(mark);
        EXPECT_EQ(count(run.log().substr(mark), "restore (" + reason + "): window "), 3u) << run.log().substr(mark);
        expect_all_reachable(run);
        EXPECT_EQ(records_in(run.tmp / "parked.json"), 0u);
        EXPECT_FALSE(fs::exists(aside(run)));
        sim::reset();
    }
}

// A parked.json that names each window twice (another tool's, a hand edit):
// "--unpark" and the next start take one record of each window, the one
// that names it with its own process, put both windows back at their tiles,
// count two, and keep no record. A record with a home in a corner comes
// first; or the second copy names an application beside (its pid and its
// executable), which never pushes the window's own record out. Where that
// copy is the window's only record, it names no window of its own and goes,
// and the sweep brings the window back, as the run's files name it.
TEST(ProgramHostile, AWindowNamedTwiceInParkedJsonIsCountedOnce) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    enum class Copy { CornerFirst, OtherSecond, OtherAlone };
    struct Case {
        const char* name;
        Copy copy;
        bool unpark;  // else the next start
    };
    const Case cases[] = {{"a corner first", Copy::CornerFirst, true},
                          {"another process second", Copy::OtherSecond, true},
                          {"another process second, the next start", Copy::OtherSecond, false},
                          {"another process alone", Copy::OtherAlone, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run("named-twice-" + std::to_string(&c - cases));
        const J helper = {{{"launch", {{"name", "Terminal"}, {"bundle", "com.example.terminal"}}}},
                          {{"open",
                            {{"app", "Terminal"}, {"title", "Terminal helper"}, {"frame", {100, 100, 600, 400}},
                             {"listed", false}}}}};
        ASSERT_TRUE(started_with_both_parked(run, helper));
        EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);
        ASSERT_TRUE(run.load());
        pid_t terminal = 0;
        for (CGWindowID id : sim::order())
            if (sim::window(id).title == "Terminal helper") terminal = sim::window(id).pid;
        ASSERT_NE(terminal, 0);
        J file = J::parse(read_text(run.tmp / "parked.json"));
        J recs = J::array();
        for (const J& rec : file["windows"]) {
            J copy = rec;
            if (c.copy == Copy::CornerFirst) {
                copy["home"] = {{"x", 0}, {"y", 25}, {"w", 300}, {"h", 200}};
                recs.push_back(copy);
                recs.push_back(rec);
                continue;
            }
            copy["pid"] = terminal;
            copy["exe"] = "Terminal";
            if (c.copy == Copy::OtherSecond) recs.push_back(rec);
            recs.push_back(copy);
        }
        file["windows"] = recs;
        std::ofstream(run.tmp / "parked.json") << file.dump(2);

        const std::string reason = c.unpark ? "--unpark" : "start-up leftovers";
        const std::string log = both_back(run, c.unpark);
        const auto restored = lines_with(log, "restore (" + reason + "): window ");
        const std::string theirs = fmt::format(" pid {} ", terminal);
        if (c.copy == Copy::OtherAlone) {
            EXPECT_EQ(restored.size(), 4u) << log;
            for (const std::string& line : restored)
                EXPECT_TRUE(line.find(theirs) != std::string::npos ? line.ends_with(" Terminal -> missing")
                                                                    : line.ends_with(" -> moved onto a display"))
                    << line;
            expect_all_reachable(run);
        } else {
            EXPECT_EQ(restored.size(), 2u) << log;
            for (const std::string& line : restored)
                EXPECT_TRUE(line.find(theirs) == std::string::npos && line.ends_with(" Notes -> right")) << line;
            EXPECT_TRUE(wait_for_frames(run, kTiled, kLimit)) << log;
        }
        EXPECT_EQ(records_in(run.tmp / "parked.json"), 0u);
        sim::reset();
    }
}

// Another user's file at the name of the copy kept aside, after a kill with
// both windows parked and parked.json good: "--unpark" and the next start
// name it, never read it, bring the windows back from parked.json, and leave
// it as it is, through every write of parked.json.
TEST(ProgramHostile, AnotherUsersFileAtTheCopysNameIsLeftAsItIs) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can leave a file owned by another user";
    for (const bool unpark : {true, false}) {
        SCOPED_TRACE(unpark ? "--unpark" : "the next start");
        Session run(std::string("aside-of-another-") + (unpark ? "unpark" : "start"));
        ASSERT_TRUE(started_with_both_parked(run));
        EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);
        // Records that would send both windows into a corner.
        fs::create_directories(aside(run).parent_path());
        std::ofstream(aside(run)) << R"({"visible": null, "windows": [{"id": 1, "pid": 1, "exe": "Notes", )"
                                     R"("home": {"x": 0, "y": 0, "w": 50, "h": 50}}]})";
        ASSERT_EQ(::chown(aside(run).c_str(), kNobody, kNobody), 0);
        const std::string bytes = read_text(aside(run));

        const std::string log = both_back(run, unpark);
        EXPECT_NE(log.find(fmt::format("WARNING: {} unreadable (owned by uid {}, not by this user); no parked window "
                                       "is put back from it",
                                       aside(run).string(), kNobody)),
                  std::string::npos)
            << log;
        const std::string reason = unpark ? "--unpark" : "start-up leftovers";
        for (const std::string& line : lines_with(log, "restore (" + reason + "): window "))
            EXPECT_TRUE(line.ends_with(" Notes -> right")) << line;
        EXPECT_EQ(lines_with(log, "restore (" + reason + "): window ").size(), 2u) << log;
        expect_all_reachable(run);
        struct stat st {};
        ASSERT_EQ(::lstat(aside(run).c_str(), &st), 0) << "the other user's file is gone\n" << log;
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(read_text(aside(run)), bytes);
        sim::reset();
    }
}

// Where no record can be kept and no log takes a line, "--unpark" says its
// answer on standard error, and counts each window standing where a park
// puts one as possibly its own: status 1.
TEST(ProgramHostile, AnUnparkWithNowhereToKeepOrTellSaysSoOnStandardError) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("nowhere");
    const fs::path logs = aside(run).parent_path();
    // Full disks: no record, layout or log line is taken here or in the user's log folder.
    for (const fs::path& taken : {run.tmp / "parked.json.tmp", run.tmp / "state.json.tmp", run.tmp / "moved.json.tmp",
                                  run.tmp / "rirur.log", logs / "parked.json.tmp", logs / "rirur.log"})
        fs::create_directories(taken / "inside");
    ASSERT_GT(run.start(Launch{.scenario = scenario(run, true)}), 0);
    ASSERT_TRUE(wait_for_frames(run, kParked, kLimit)) << run.output();
    EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);

    ASSERT_GT(run.start(Launch{.args = {"--unpark"}, .own_errors = true}), 0);
    const auto end = ended(run);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited && end->code == 1) << describe(*end);
    const std::string said = run.errors();
    EXPECT_EQ(count(said, "--unpark: trusted=true, 0 window(s) restored\n"), 1u) << said;
    EXPECT_EQ(count(said, "--unpark: WARNING: 2 window(s) still out of reach (no record of parked windows can be "
                          "kept: parked.json cannot be written here nor in the user's log folder): window "),
              1u)
        << said;
    EXPECT_EQ(count(said, " at 1439,25 708x859"), 2u) << said;
}

// ---- the log

// A line a full disk cut short is taken back: the next one, of a later run,
// begins a line of its own, and the cut one stands whole in the user's log
// folder.
TEST(ProgramHostile, ALineAFullDiskCutsShortIsTakenBack) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("cut-line");
    fs::create_directories(run.tmp);
    constexpr std::size_t kRoom = 20, kLimitBytes = 64 * 1024;
    const std::string before = std::string(kLimitBytes - kRoom - 1, '.') + "\n";
    std::ofstream(run.tmp / "rirur.log") << before;
    const std::string answer = "--unpark: trusted=true, 0 window(s) restored\n";
    for (const std::optional<rlim_t> limit : {std::optional<rlim_t>(kLimitBytes), std::optional<rlim_t>()}) {
        ASSERT_GT(run.start(Launch{.args = {"--unpark"}, .file_size_limit = limit}), 0);
        const auto end = ended(run);
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    }
    EXPECT_EQ(count(read_text(fallback_log(run)), answer), 1u) << read_text(fallback_log(run));
    const std::string log = run.log();
    ASSERT_TRUE(log.starts_with(before));
    const std::regex line(R"([0-9]+\.[0-9]{3} [^\n]*\n)"), stamp(R"([0-9]{6,}\.[0-9]{3} )");
    std::size_t lines = 0;
    for (std::size_t at = before.size(); at < log.size(); ++lines) {
        const std::size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos) << log.substr(at);
        const std::string one = log.substr(at, end + 1 - at);
        EXPECT_TRUE(std::regex_match(one, line)) << one;
        EXPECT_FALSE(std::regex_search(one.substr(one.find(' ')), stamp)) << "two lines glued: " << one;
        at = end + 1;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_EQ(count(log, answer), 1u) << log.substr(before.size());
}

// ---- another process's locks

// A lock another process keeps on a file the program writes, or on its
// temporary sibling, holds a write up no longer than a write may take: the
// write fails with its WARNING (parked.json's said once, and again once it
// can be written), windows are parked and put back, and the program ends.
TEST(ProgramHostile, ALockAnotherProcessKeepsStopsNothing) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        std::function<fs::path(const Session&)> held;
        const char* warned;  // in the log, at least once; none: written all the same
        bool min = false;    // a window that teaches its minimum size
    };
    const Case cases[] = {
        {"parked.json.tmp", [](const Session& run) { return run.tmp / "parked.json.tmp"; },
         "WARNING: could not write parked.json ("},
        {"parked.json", [](const Session& run) { return run.tmp / "parked.json"; }, nullptr},
        {"state.json.tmp", [](const Session& run) { return run.tmp / "state.json.tmp"; },
         "WARNING: could not write state.json"},
        {"min-sizes.json.tmp", [](const Session& run) { return settings_folder(run) / "min-sizes.json.tmp"; },
         "min-sizes.json.tmp: held by another process", true},
    };
    const auto row = [&](const Case& c) {
        Session run("held");
        fs::create_directories(run.tmp);
        fs::create_directories(settings_folder(run));
        std::optional<Held> held(std::in_place, c.held(run));
        ASSERT_GT(run.start(Launch{.scenario = scenario(run, true, c.min ? J{500, 300} : J())}), 0);
        EXPECT_TRUE(wait_for_frames(run, kParked, kLimit)) << run.log();
        const std::string parked_told =
            fmt::format("WARNING: could not write parked.json ({}/parked.json.tmp: held by another process); the "
                        "records of the parked windows are kept in {} until it can be written again\n",
                        run.tmp.string(), aside(run).string());
        const std::string again = fmt::format(
            "parked.json can be written again: the records of the parked windows are in {}/parked.json\n",
            run.tmp.string());
        if (c.warned) {
            EXPECT_TRUE(wait_until([&] { return run.log().find(c.warned) != std::string::npos; })) << run.log();
        } else {
            EXPECT_TRUE(wait_until([&] { return records_in(run.tmp / "parked.json") == 2; }));
        }
        held.reset();
        const End end = run.end_with(SIGTERM, kLimit);
        EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
        const bool told = c.held(run).filename() == "parked.json.tmp";
        EXPECT_EQ(count(run.output(), parked_told), told ? 1u : 0u) << run.output();
        EXPECT_EQ(count(run.output(), again), told ? 1u : 0u) << run.output();
        expect_all_reachable(run);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        row(c);
        sim::reset();
    }
}

}  // namespace
