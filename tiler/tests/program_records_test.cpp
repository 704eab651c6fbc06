// The records the program keeps between runs, as a hostile application, a
// second user or an unlucky folder can shape them: each case a run of the
// program with the window, file or folder in place, and what the next run
// takes from what it left.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/files.hpp"
#include "core/minsize.hpp"
#include "core/state.hpp"
#include "program_util.hpp"
#include "random_util.hpp"

namespace {

using namespace program_test;
using J = nlohmann::json;
namespace sim = mac::sim;

// Whoever else wrote a file: a user this one is not.
constexpr uid_t kOther = 4242;

// One display and one application; the windows are there before the program starts.
struct Desk {
    std::string display = "Built-in";
    std::string uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
    std::string app = "Notes";
    std::string bundle = "com.example.notes";
    std::vector<std::string> titles = {"Notes 1", "Notes 2"};
    J first_min = nullptr;  // the first window's minimum size
    J start = J::array();   // more steps before the program starts
    J steps = J::array();
    J config = nullptr;  // config.json, if any
};

fs::path desk_scenario(Session& run, const Desk& d) {
    J start = {{{"displays",
                 {{{"id", 1},
                   {"frame", {0, 0, 1440, 900}},
                   {"visible", {0, 25, 1440, 875}},
                   {"name", d.display},
                   {"uuid", d.uuid},
                   {"builtin", true}}}}},
               {{"trust", true}},
               {{"launch", {{"name", d.app}, {"bundle", d.bundle}}}}};
    for (std::size_t i = 0; i < d.titles.size(); ++i) {
        J open = {{"app", d.app}, {"title", d.titles[i]}, {"frame", {100 + 10.0 * i, 100, 600, 400}}};
        if (i == 0 && !d.first_min.is_null()) open["min_size"] = d.first_min;
        start.push_back({{"open", open}});
    }
    for (const J& s : d.start) start.push_back(s);
    const fs::path file = run.root / "scenario.json";
    std::ofstream(file) << J{{"start", start}, {"steps", d.steps}}.dump();
    return file;
}

// The WARNING lines that name `file`.
std::vector<std::string> warnings_about(const std::string& log, std::string_view file) {
    std::vector<std::string> out;
    for (const std::string& l : lines_with(log, "WARNING"))
        if (l.find(file) != std::string::npos) out.push_back(l);
    return out;
}

// Only a guard against a hang: the player gives up on a settled point after
// SETTLE_LIMIT and ends the program UNENDED_LIMIT after the last step.
const auto kHangLimit = std::chrono::duration_cast<std::chrono::milliseconds>(2 * mac::scenario::SETTLE_LIMIT +
                                                                              mac::scenario::UNENDED_LIMIT + 60s);

// Waits (real time) until `holds` says yes to the file's text; with `run`,
// no longer than its program lives.
bool wait_for_file(const fs::path& file, const std::function<bool(const std::string&)>& holds,
                   std::chrono::milliseconds limit, Session* run = nullptr) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const bool ended = run && run->wait(0ms);
        try {
            if (holds(read_text(file))) return true;
        } catch (const std::exception&) {
        }
        if (ended) return false;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A start on the desktop the run before left: tiled, then a clean quit. The
// log from this start on.
std::string start_again(Session& run, const Launch& how = {}) {
    const std::size_t mark = run.log().size();
    if (run.start(how) <= 0) {
        ADD_FAILURE() << "the program did not start";
        return {};
    }
    // The desktop may show the tiles the run before left before this run
    // has taken its windows: each is taken when the log says so.
    EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark)) << run.log().substr(mark);
    EXPECT_TRUE(run.wait_for_log("tile window ", kLimit, mark, kTiled.size())) << run.log().substr(mark);
    EXPECT_TRUE(wait_for_frames(run, kTiled, kLimit)) << run.log().substr(mark);
    const End end = run.end_with(SIGTERM, kLimit);
    EXPECT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();
    return run.log().substr(mark);
}

std::optional<minsize::MinSizes> store_in(const fs::path& file) {
    try {
        return minsize::parse_min_sizes(read_text(file));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// What one window, application or display can make a record file grow to,
// in size or in depth: the file stays within what the next start reads, and
// the next start takes it.
TEST(ProgramRecords, NoWindowApplicationOrDisplayMakesARecordFileTooLargeToReadBack) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const std::string huge(1'100'000, 'x');
    struct Case {
        const char* name;
        Desk desk;
        const char* file;     // in the temporary folder
        std::size_t records;  // the file holds them all before the kill
        std::string taken;    // the next start says so, once per record
        std::function<void(Session&)> check = nullptr;
    };
    std::vector<Case> cases;
    {
        Desk d;
        d.titles[0] = huge;
        cases.push_back({"a title of 1.1 MB", d, "state.json", 2, "start-up: state.json from "});
    }
    {
        Desk d;
        d.bundle = "com.example." + huge;
        cases.push_back({"a bundle id of 1.1 MB", d, "state.json", 2, "start-up: state.json from "});
    }
    {
        Desk d;
        d.display = huge;
        d.uuid = huge;
        d.first_min = {500, 300};
        cases.push_back({"a display named and keyed with 1.1 MB", d, "state.json", 2, "start-up: state.json from ",
                         [](Session& run) {
                             // The size learned on it is kept too.
                             const auto store = store_in(settings_folder(run) / "min-sizes.json");
                             ASSERT_TRUE(store);
                             ASSERT_TRUE(store->apps.contains("com.example.notes"));
                             const auto& screens =
                                 std::get<minsize::AppMin::Screens>(store->apps.at("com.example.notes").v);
                             ASSERT_EQ(screens.size(), 1u);
                             EXPECT_TRUE(screens.begin()->first.ends_with("x 1440x900"));
                             EXPECT_EQ(screens.begin()->second.w, 500.0);
                         }});
    }
    {
        // Its executable's name is as long as a path lets it be, each byte
        // six in the file; alt-2 parks its 90 windows. They float, as 90
        // tiles on one display would spend the test on flowing them.
        Desk d;
        d.config = {{"float_apps", {d.bundle}}};
        d.app = std::string(2000, '\x01');
        d.titles.clear();
        for (int i = 0; i < 90; ++i) d.titles.push_back(fmt::format("Window {}", i));
        d.steps = {{{"at", 1.0}, {"expect", {{"window", "Window 89"}, {"on_screen", true}}}, {"settled", true}},
                   {{"at", 1.1}, {"key", "alt-2"}},
                   {{"at", 1.2}, {"expect", {{"window", "Window 89"}, {"parked", true}}}, {"settled", true}}};
        cases.push_back({"90 windows of an executable with a 2000-byte name", d, "parked.json", 90,
                         "restore (start-up leftovers): window "});
    }

    // The master layout stacks each window under the last: on a display tall
    // enough, 130 windows make a tree 129 splits deep, deeper than the reader
    // nests. Tiling them into so deep a tree takes minutes under the
    // sanitizers: the plain build plays it, and the state tests check the
    // writer's bound under them too.
    if (!testrandom::sanitized) {
        Desk d;
        d.config = {{"layout", "master"}, {"gaps_in", 0}, {"gaps_out", 0}, {"min_tile", {{"w", 0}, {"h", 0}}}};
        d.start = {{{"displays",
                     {{{"id", 1},
                       {"frame", {0, 0, 1440, 8000}},
                       {"visible", {0, 25, 1440, 7975}},
                       {"name", d.display},
                       {"uuid", d.uuid},
                       {"builtin", true}}}}}};
        d.titles.clear();
        for (int i = 0; i < 130; ++i) d.titles.push_back(fmt::format("Window {}", i));
        cases.push_back(
            {"a layout 129 splits deep", d, "state.json", 130, "start-up: state.json from ",
             [](Session& run) { EXPECT_FALSE(lines_with(run.log(), "its deepest part is saved flattened").empty()); }});
    }

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run("records-size-" + std::to_string(&c - cases.data()));
        fs::create_directories(settings_folder(run));
        if (!c.desk.config.is_null()) std::ofstream(settings_folder(run) / "config.json") << c.desk.config.dump();
        // The play ends at the settled point, where the file is written, and
        // the player ends the program 30 s after it: the file is waited for
        // as long as the program lives, however slowly it comes there.
        if (c.desk.steps.empty())
            c.desk.steps.push_back(
                {{"at", 0.1}, {"expect", {{"window", "*"}, {"on_screen", true}}}, {"settled", true}});
        ASSERT_GT(run.start(Launch{.scenario = desk_scenario(run, c.desk)}), 0);
        const fs::path file = run.tmp / c.file;
        const bool held = wait_for_file(
            file,
            [&](const std::string& text) {
                return (c.file == std::string("state.json") ? state::parse_state(text).windows.size()
                                                            : state::parse_parked(text).windows.size()) == c.records;
            },
            kHangLimit, &run);
        EXPECT_TRUE(held) << run.log().substr(0, 4000);
        if (!held) continue;
        EXPECT_LE(fs::file_size(file), files::MAX_FILE);
        EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);

        const std::size_t mark = run.log().size();
        ASSERT_GT(run.start(), 0);
        EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark));
        const End end = run.end_with(SIGTERM, kLimit);
        EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
        const std::string log = run.log().substr(mark);
        EXPECT_EQ(lines_with(log, c.taken).size(), c.file == std::string("state.json") ? 1 : c.records)
            << log.substr(0, 4000);
        EXPECT_EQ(warnings_about(log, c.file), std::vector<std::string>{});
        if (c.check) c.check(run);
        sim::reset();
    }
}

// Files of another user in the program's folders are not taken, whatever
// they hold: a WARNING says so, and the file is left as it is unless the
// program's own records replace it.
TEST(ProgramRecords, AFileOfAnotherUserIsNotTaken) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can leave a file owned by another user";
    const auto owned_by_other = [](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), kOther, kOther), 0) << p; };
    struct Case {
        const char* name;
        Desk desk;                                  // the run before
        std::function<fs::path(Session&)> put;      // the file of another user, after it
        std::function<std::string(Session&)> said;  // the WARNING
        std::function<void(Session&)> check = nullptr;
        // The run before is done when its state.json holds this.
        std::function<bool(const state::State&)> done = [](const state::State& s) { return s.windows.size() == 2; };
        // The program's own records replace it in its own folder; elsewhere it is left as it is.
        bool replaced = false;
        std::size_t told = 1;  // times the WARNING is logged
    };
    std::vector<Case> cases;
    // In the user's own temporary folder left open to everyone, another
    // user's parked records would move and shrink the user's windows.
    cases.push_back({"parked.json", Desk{},
                     [&](Session& run) {
                         EXPECT_TRUE(run.load());
                         J recs = J::array();
                         for (const auto& w : windows())
                             recs.push_back({{"id", w.id},
                                             {"pid", sim::window(w.id).pid},
                                             {"exe", "Notes"},
                                             {"home", {{"x", 600}, {"y", 500}, {"w", 120}, {"h", 90}}}});
                         const fs::path file = run.tmp / "parked.json";
                         std::ofstream(file) << J{{"visible", nullptr}, {"windows", recs}}.dump(2);
                         owned_by_other(file);
                         fs::permissions(run.tmp, fs::perms::all | fs::perms::sticky_bit);
                         return file;
                     },
                     [](Session&) {
                         return "WARNING: parked.json unreadable (owned by uid 4242, not by this user); no parked "
                                "window is put back from it";
                     },
                     [](Session& run) {
                         EXPECT_EQ(lines_with(run.log(), "restore (start-up leftovers)"), std::vector<std::string>{});
                     }});
    // A saved layout that would send Notes 2 to workspace 2.
    {
        Desk d;
        d.steps = {{{"at", 1.0}, {"expect", {{"status", "V1 · 2"}}}, {"settled", true}},
                   {{"at", 1.1}, {"focus", "Notes 2"}},
                   {{"at", 1.6}, {"key", "alt-shift-2"}},
                   {{"at", 2.4}, {"expect", {{"window", "Notes 2"}, {"parked", true}}}, {"settled", true}}};
        cases.push_back(
            {.name = "state.json",
             .desk = d,
             .put =
                 [&](Session& run) {
                     const fs::path file = run.tmp / "state.json";
                     EXPECT_NE(read_text(file).find("\"n\": 2"), std::string::npos) << read_text(file);
                     owned_by_other(file);
                     return file;
                 },
             .said =
                 [](Session&) {
                     return "WARNING: state.json unreadable (owned by uid 4242, not by this user); starting "
                            "fresh";
                 },
             .done =
                 [](const state::State& s) {
                     return std::any_of(s.workspaces.begin(), s.workspaces.end(),
                                        [](const state::SavedWs& ws) { return ws.n == 2; });
                 },
             .replaced = true});
    }
    // Sizes that would send a window to the overflow row.
    cases.push_back({"min-sizes.json", Desk{},
                     [&](Session& run) {
                         const fs::path file = settings_folder(run) / "min-sizes.json";
                         std::ofstream(file) << R"({"apps": {"com.example.notes": {"Built-in 1440x900": )"
                                                R"({"w": 1000.0, "h": 800.0, "date": "2025-01-01"}}}})";
                         owned_by_other(file);
                         return file;
                     },
                     [](Session& run) {
                         return "WARNING: could not read " + (settings_folder(run) / "min-sizes.json").string() +
                                " (owned by uid 4242, not by this user); no learned sizes; what is learned now is "
                                "kept for this run only";
                     }});
    // Settings that would take the gaps away.
    cases.push_back({"config.json", Desk{},
                     [&](Session& run) {
                         const fs::path file = settings_folder(run) / "config.json";
                         std::ofstream(file) << R"({"gaps_in": 0, "gaps_out": 0})";
                         owned_by_other(file);
                         return file;
                     },
                     [](Session& run) {
                         return "WARNING: could not read " + (settings_folder(run) / "config.json").string() +
                                " (owned by uid 4242, not by this user); layout: dwindle (default)";
                     }});
    // A backup that would change the user's macOS settings.
    {
        Desk d;
        d.start = {{{"default", {{"domain", "com.apple.dock"}, {"key", "autohide-delay"}, {"value", 0.5}}}}};
        cases.push_back(
            {.name = "perf-mode-backup.json",
             .desk = d,
             .put =
                 [&](Session& run) {
                     const fs::path file = settings_folder(run) / "perf-mode-backup.json";
                     std::ofstream(file) << J{{"entries",
                                               {{{"domain", "com.apple.dock"},
                                                 {"key", "autohide-delay"},
                                                 {"absent", false},
                                                 {"dock", true},
                                                 {"original", {{"type", "float"}, {"value", 5.0}}}}}}}
                                                .dump(1);
                     owned_by_other(file);
                     return file;
                 },
             .said =
                 [](Session& run) {
                     return "performance mode: WARNING: perf-mode-backup.json unreadable (" +
                            (settings_folder(run) / "perf-mode-backup.json").string() +
                            ": owned by uid 4242, not by this user); NOT restoring; kept for a manual restore "
                            "(RUNBOOK)";
                 },
             .check =
                 [](Session&) { EXPECT_EQ(sim::defaults_get("com.apple.dock", "autohide-delay"), sim::Default{0.5}); },
             // Each restore says why it restores nothing: the start-up's and the quit's.
             .told = 2});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run("records-owner-" + std::to_string(&c - cases.data()));
        fs::create_directories(settings_folder(run));
        if (!c.desk.config.is_null()) std::ofstream(settings_folder(run) / "config.json") << c.desk.config.dump();
        ASSERT_GT(run.start(Launch{.scenario = desk_scenario(run, c.desk)}), 0);
        EXPECT_TRUE(wait_for_file(
            run.tmp / "state.json", [&](const std::string& text) { return c.done(state::parse_state(text)); }, kLimit))
            << run.log();
        const End first = run.end_with(SIGTERM, kLimit);
        EXPECT_TRUE(first.exited && first.code == 0) << describe(first);
        const fs::path file = c.put(run);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string bytes = read_text(file);

        const std::string log = start_again(run);
        EXPECT_EQ(warnings_about(log, c.name), std::vector<std::string>(c.told, c.said(run))) << log;
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        if (c.replaced) {
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_NE(read_text(file), bytes);
        } else {
            EXPECT_EQ(st.st_uid, kOther);
            EXPECT_EQ(read_text(file), bytes);
        }
        ASSERT_TRUE(run.load());
        if (c.check) c.check(run);
        sim::reset();
    }
}

// A min-sizes.json that is no store is kept beside it once for what it holds,
// however many starts find it again.
TEST(ProgramRecords, ABrokenStoreIsKeptAsideOncePerContent) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const std::string truncated = R"({"apps": {"com.example.mail": {"Built-in 1440x900": {"w": 640.0, "h": 48)";
    struct Case {
        const char* name;
        std::function<void(Session&)> put;
        int starts;
        bool saved;  // the learned size reaches min-sizes.json
    };
    const std::vector<Case> cases = {
        // A link to a store in a folder no one may write to: it can never be replaced.
        {"a link into a read-only folder",
         [&](Session& run) {
             const fs::path kept = run.root / "dotfiles";
             fs::create_directories(kept);
             std::ofstream(kept / "min-sizes.json") << truncated;
             fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_exec);
             fs::create_symlink(kept / "min-sizes.json", settings_folder(run) / "min-sizes.json");
         },
         3, false},
        // An earlier run kept it aside and was killed before its first save.
        {"a copy already kept",
         [&](Session& run) {
             std::ofstream(settings_folder(run) / "min-sizes.json") << truncated;
             std::ofstream(settings_folder(run) / "min-sizes.json.broken") << truncated;
         },
         1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run("records-aside-" + std::to_string(&c - cases.data()));
        fs::create_directories(settings_folder(run));
        c.put(run);
        Desk d;
        d.first_min = {500, 300};
        const fs::path file = desk_scenario(run, d);
        for (int i = 0; i < c.starts; ++i) {
            // The later starts on the desktop the first one left.
            const std::string log =
                start_again(run, Launch{.scenario = i == 0 ? std::optional(file) : std::nullopt, .unprivileged = true});
            EXPECT_EQ(lines_with(log, "com.example.notes: AXMinimumSize 500x300").size(), 1u) << log;
            sim::reset();
        }
        std::vector<std::string> aside;
        for (const auto& e : fs::directory_iterator(settings_folder(run)))
            if (e.path().filename().string().starts_with("min-sizes.json.broken"))
                aside.push_back(e.path().filename().string());
        std::sort(aside.begin(), aside.end());
        EXPECT_EQ(aside, std::vector<std::string>{"min-sizes.json.broken"});
        EXPECT_EQ(read_text(settings_folder(run) / "min-sizes.json.broken"), truncated);
        const auto store = store_in(settings_folder(run) / "min-sizes.json");
        EXPECT_EQ(store.has_value(), c.saved);
        if (store) {
            EXPECT_EQ(store->get("com.example.notes", "Built-in 1440x900"), std::pair(500.0, 300.0));
        }
    }
}

}  // namespace
