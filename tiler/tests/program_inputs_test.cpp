// What a hostile file, argument, environment or second copy can do to the
// program as it runs: each case a run of the program on a scenario, with
// what it said (its output, its log, its status) and what it left (the
// files, the desktop's defaults, the windows).

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/json.hpp"
#include "core/minsize.hpp"
#include "program_util.hpp"
#include "core/state.hpp"
#include "core/text.hpp"

namespace {

using namespace program_test;
using J = nlohmann::json;
namespace sim = mac::sim;


// Waits (real time) until `file` holds `text`.
bool wait_for_text(const fs::path& file, std::string_view text, std::chrono::milliseconds limit) {
    // The deadline is set once, so slow reads count against the limit, and a limit of zero returns
    // false without reading at all. The file is read whole again on every round, so text added or
    // a file replaced between two looks is seen at the next one.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (read_text(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The run most rows make: the two windows tiled, then SIGTERM. `started`:
// the main thread's start done too, which on a busy machine can end after
// the engine's first layout has landed (its line is in the log the run keeps).
End tile_and_quit(Session& run, const Launch& how, bool started = false) {
    // This function returns a value, so gtest's ASSERT macros, which return void, cannot be used
    // in it. A failed start is reported with ADD_FAILURE and a default End is handed back for the
    // caller to go on with.
    if (run.start(how) <= 0) {
        ADD_FAILURE() << "the program did not start";
        return {};
    }
    // An expectation and not a stop: when the windows do not land in time the failure is noted
    // with the log, and the run is still sent SIGTERM, so the caller gets a status either way.
    EXPECT_TRUE(wait_for_frames(run, kTiled, kLimit)) << run.log();
    if (started) {
        EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit)) << run.log();
    }
    return run.end_with(SIGTERM, kLimit);
}

// ---- the command line

// Only "--unpark", exactly and anywhere, is the switch; every other argument,
// macOS's own among them, is passed over without a word.
TEST(ProgramInputs, OnlyUnparkItselfIsASwitchAndEveryOtherArgumentIsPassedOver) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        std::vector<std::string> args;
        bool unpark;
    };
    // The first rows come close to the switch without being it: another word, a value after it,
    // capitals, a single dash. The last two hide the real one between other arguments and at the
    // end, so its place in the list must not matter.
    const Case cases[] = {
        {{"--frobnicate"}, false},
        {{"--help"}, false},
        {{"--unpark=1"}, false},
        {{"--UNPARK"}, false},
        {{"-unpark"}, false},
        {{"-NSDocumentRevisionsDebugMode", "YES"}, false},
        {{"-AppleLanguages", "(en)"}, false},
        {{"-NSDocumentRevisionsDebugMode", "YES", "--unpark", "now"}, true},
        {{"-psn_0_42", "--help", "--unpark"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::join(c.args, " "));
        Session run("args");
        const Launch how{.args = c.args, .scenario = two_notes(run), .own_errors = true};
        if (c.unpark) {
            // With the switch the program has to end by itself, so nothing is sent to it at first.
            // If the limit passes, it is killed before ASSERT_TRUE, because that macro leaves the
            // test at once and code after it would not run.
            ASSERT_GT(run.start(how), 0);
            const auto end = run.wait(kLimit);
            if (!end) run.end_with(SIGKILL);
            ASSERT_TRUE(end) << "it started the tiler";
            EXPECT_TRUE(end->exited && end->code == 0) << describe(*end);
            EXPECT_EQ(lines_with(run.log(), "--unpark: "),
                      std::vector<std::string>{"--unpark: trusted=true, 0 window(s) restored"});
        } else {
            // The count of kStartedLine below has to be exactly one, so tile_and_quit is told to
            // wait for that line. Without the wait, SIGTERM could arrive after the windows are
            // tiled and before the line is written.
            const End end = tile_and_quit(run, how, true);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
            // This holds for "--unpark=1" too: the log does not even repeat the argument, so a
            // near miss leaves no trace of the switch.
            EXPECT_EQ(lines_with(run.log(), "--unpark").size(), 0u) << run.log();
            EXPECT_EQ(lines_with(run.log(), kStartedLine).size(), 1u);
        }
        EXPECT_EQ(run.output(), "");
        EXPECT_EQ(run.errors(), "");
        sim::reset();
    }
}

// ---- the settings files

J backup_entry(const std::string& domain, const std::string& key, const J& original, bool dock = false) {
    // A null `original` stands for a key that had no value before: the entry then says absent and
    // carries no "original" member. For example ("d", "k", nullptr) becomes {"domain": "d", "key":
    // "k", "absent": true, "dock": false}.
    J e = {{"domain", domain}, {"key", key}, {"absent", original.is_null()}, {"dock", dock}};
    if (!original.is_null()) e["original"] = original;
    return e;
}

// A compact store of `apps` applications learned on `date`, and one learned
// without a date whose name is `pad` characters long.
std::string store_text(std::size_t apps, const char* date, std::size_t pad = 0) {
    // The number is padded to five digits, so every application below 100,000 takes the same
    // number of bytes in the text. The sums that fill a store up to the cap further down count on
    // that.
    minsize::MinSizes s;
    for (std::size_t i = 0; i < apps; ++i)
        s.per_screen_mut(fmt::format("com.example.app{:05}", i))["Built-in 1440x900"] = {400, 300, date};
    if (pad > 0) s.per_screen_mut(std::string(pad, 'p'))["Built-in 1440x900"] = {400, 300, ""};
    return minsize::min_sizes_text(s, json::Writer::Style::Compact);
}

// A store in the file the program left; none when it does not read as one.
std::optional<minsize::MinSizes> store_left(const Session& run) {
    // An exception from the parser becomes an empty optional, so a caller can stop on ASSERT_TRUE
    // with a plain failure in place of an exception passing through the test.
    try {
        return minsize::parse_min_sizes(read_text(settings_folder(run) / "min-sizes.json"));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Each case puts one file in place before the start, lets the program tile the same two windows
// and quit on SIGTERM, then loads the desktop it left and compares the log lines and files with
// what that file should lead to. The cases are built first and share one loop at the end.
TEST(ProgramInputs, ASettingsFileOfAnotherHandSaysSoAndLosesNothing) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    // The text stops inside the name of a member, so it does not even parse as JSON. The other two
    // broken stores do parse and are refused for what they hold.
    const std::string truncated = R"({"apps": {"com.example.mail": {"Built-in 1440x900": {"w": 640.0, "h": 48)";
    // `put` runs before the program starts and `check` after it has ended and its desktop is
    // loaded. A null `notes_min` picks the plain tile-and-quit run. `unprivileged` goes with the
    // cases that close a file by its mode, since mode bits do not stop root. The designated
    // initializers below must keep the order of these members.
    struct Case {
        const char* name;
        std::function<void(Session&)> put;
        J start = J::array();  // steps at the start of the scenario
        J notes_min = nullptr;       // Notes 1's minimum size, learned as it opens
        bool unprivileged = false;
        std::function<void(Session&, const std::string& log)> check;
    };
    // Builds the case for one broken text. Both lambdas copy `bytes`, because they run long after
    // this call has returned. The minimum size of Notes gives the run something to learn and so a
    // reason to save, which is the moment the old file would be lost.
    const auto broken_store = [](const std::string& bytes) {
        return Case{
            .name = "min-sizes.json",
            .put = [bytes](Session& run) { std::ofstream(settings_folder(run) / "min-sizes.json") << bytes; },
            .notes_min = {500, 300},
            .check =
                [bytes](Session& run, const std::string& log) {
                    const fs::path file = settings_folder(run) / "min-sizes.json";
                    EXPECT_EQ(lines_with(log, "is no store of learned sizes").size(), 1u) << log;
                    EXPECT_EQ(lines_with(log, "WARNING: " + file.string()).size(), 1u) << log;
                    // The copy must match byte for byte, so that whatever the user had in the file
                    // can still be taken out of it by hand.
                    EXPECT_EQ(read_text(file.string() + ".broken"), bytes);
                    const auto left = store_left(run);
                    ASSERT_TRUE(left);
                    // The name min-sizes.json now belongs to a fresh store that parses and holds
                    // the size learned in this run.
                    EXPECT_EQ(left->get("com.example.notes", "Built-in 1440x900"), std::pair(500.0, 300.0));
                },
        };
    };
    std::vector<Case> cases;

    // The performance backup: only the program's own settings, with values they can hold.
    {
        // The start steps give each default a present value, and the backup entries then ask for
        // another one. Whether an entry was obeyed can be told afterwards from which of the two
        // values is there.
        J start = J::array();
        auto set = [&](const char* domain, const char* key, const J& v) {
            start.push_back({{"default", {{"domain", domain}, {"key", key}, {"value", v}}}});
        };
        set("com.apple.finder", "AppleShowAllFiles", "NO");
        set("com.apple.finder", "ShowPathbar", true);
        set("com.apple.dock", "autohide-delay", 0.5);
        set("com.apple.dock", "launchanim", false);
        // Only the last of these four is accepted. The first holds a text of 100,004 characters,
        // the second a number far too large for a delay, and the third claims that the key had no
        // value before, which would remove the present one.
        J entries = {
            backup_entry("com.apple.finder", "AppleShowAllFiles",
                         {{"type", "string"}, {"value", "evil" + std::string(100'000, 'x')}}),
            backup_entry("com.apple.dock", "autohide-delay", {{"type", "float"}, {"value", 1e308}}, true),
            backup_entry("com.apple.finder", "ShowPathbar", nullptr),
            backup_entry("com.apple.dock", "launchanim", {{"type", "bool"}, {"value", true}}, true),
        };
        // Ten keys of a foreign domain. With the three refused above they make 13, of which the
        // warning names eight: those three and k0 to k4, which leaves "and 5 more". The long text
        // is cut after 60 characters, "evil" and 56 times x.
        for (int i = 0; i < 10; ++i) {
            set("com.example.junk", fmt::format("k{}", i).c_str(), 1);
            entries.push_back(backup_entry("com.example.junk", fmt::format("k{}", i), nullptr));
        }
        cases.push_back(Case{
            .name = "perf-mode-backup.json",
            .put = [entries](Session& run) {
                std::ofstream(settings_folder(run) / "perf-mode-backup.json") << J{{"entries", entries}}.dump(1);
            },
            .start = start,
            .check =
                [](Session& run, const std::string& log) {
                    // One line that names the first eight, however long their texts.
                    EXPECT_EQ(lines_with(log, "backup entries not restored"),
                              std::vector<std::string>{
                                  "performance mode (start-up recovery): WARNING: 13 backup entries not restored: not "
                                  "one of its own settings, given twice or with a value it never reads there: "
                                  "com.apple.finder AppleShowAllFiles (\"evil" +
                                  std::string(56, 'x') +
                                  "\u2026\"), com.apple.dock autohide-delay (1e308), com.apple.finder ShowPathbar, "
                                  "com.example.junk k0, com.example.junk k1, com.example.junk k2, com.example.junk k3, "
                                  "com.example.junk k4 and 5 more"})
                        << log;
                    // One good entry among 13 refused ones is still carried out: refusal goes by
                    // entry, not by file.
                    EXPECT_NE(log.find("performance mode (start-up recovery): com.apple.dock launchanim restored to "
                                       "true"),
                              std::string::npos)
                        << log;
                    // The refused entries leave "NO", true and 0.5 as the start steps set them,
                    // while launchanim goes from false to the true of its backup.
                    EXPECT_EQ(sim::defaults_get("com.apple.finder", "AppleShowAllFiles"), sim::Default{"NO"});
                    EXPECT_EQ(sim::defaults_get("com.apple.finder", "ShowPathbar"), sim::Default{true});
                    EXPECT_EQ(sim::defaults_get("com.apple.dock", "autohide-delay"), sim::Default{0.5});
                    EXPECT_EQ(sim::defaults_get("com.apple.dock", "launchanim"), sim::Default{true});
                    for (int i = 0; i < 10; ++i)
                        EXPECT_EQ(sim::defaults_get("com.example.junk", fmt::format("k{}", i)),
                                  sim::Default{std::int64_t{1}});
                    // The backup is gone although most of it was refused, so the same entries do
                    // not come up again at the next start.
                    EXPECT_FALSE(fs::exists(settings_folder(run) / "perf-mode-backup.json"));
                },
        });
    }

    // min-sizes.json that is no store: kept beside it before the first save.
    cases.push_back(broken_store(truncated));
    // Valid JSON of the wrong shape: "apps" holds a number where an object belongs.
    cases.push_back(broken_store(R"({"apps": 5})"));
    // The same member given twice. Many JSON readers quietly keep one of the two, which would drop
    // the other at the next save, so this too has to count as no store.
    cases.push_back(broken_store(R"({"apps": {}, "apps": {}})"));
    // One it cannot open is left as it is.
    cases.push_back(Case{
        .name = "min-sizes.json closed",
        .put = [](Session& run) {
            const fs::path file = settings_folder(run) / "min-sizes.json";
            // Written first and closed after: once the mode is none, an ordinary user could no
            // longer open the file to fill it.
            std::ofstream(file) << store_text(1, "2024-01-01");
            fs::permissions(file, fs::perms::none);
        },
        .notes_min = {500, 300},
        .unprivileged = true,
        .check =
            [](Session& run, const std::string& log) {
                const fs::path file = settings_folder(run) / "min-sizes.json";
                EXPECT_EQ(lines_with(log, "WARNING: could not read " + file.string() +
                                              " (Permission denied (os error 13)); no learned sizes; what is learned "
                                              "now is kept for this run only")
                              .size(),
                          1u)
                    << log;
                EXPECT_EQ(read_text(file), store_text(1, "2024-01-01"));
                // The mode is still none as well. Saving over the file, or putting a new one in
                // its place, would have shown here or in the text compared above.
                EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::none);
            },
    });
    // Minimums no window can have are dropped, not applied: the windows tile.
    cases.push_back(Case{
        .name = "min-sizes.json absurd",
        .put = [](Session& run) {
            // Two widths are far above the range the warning gives, 0 to 10000 points, and one is
            // below it. The entry for Built-in 1440x900 is on the very screen where this run
            // learns 500x300, so keeping it would upset both the tiling and the learned size.
            std::ofstream(settings_folder(run) / "min-sizes.json") << R"({"apps": {"com.example.notes": {
                "Built-in 1440x900": {"w": 1e9, "h": 300, "date": "2025-01-01"},
                "Studio 2560x1440": {"w": 1e308, "h": 300, "date": "2025-01-01"},
                "Dell 1920x1080": {"w": -5, "h": 300, "date": "2025-01-01"}}}})";
        },
        .notes_min = {500, 300},
        .check =
            [](Session& run, const std::string& log) {
                // The warning lists the screens in order of name, Built-in, Dell, Studio, not in
                // the order of the file, where Dell comes last. One line covers all three.
                EXPECT_EQ(lines_with(log, "min-sizes.json: "),
                          std::vector<std::string>{
                              "WARNING: min-sizes.json: 3 learned minimum size(s) no window can have (0-10000 pt) "
                              "dropped: com.example.notes on Built-in 1440x900 1000000000.0x300.0, com.example.notes "
                              "on Dell 1920x1080 -5.0x300.0, com.example.notes on Studio 2560x1440 1e308x300.0"})
                    << log;
                // Never saved back: only what this run learned is left.
                const auto left = store_left(run);
                ASSERT_TRUE(left);
                EXPECT_EQ(left->get("com.example.notes", "Built-in 1440x900"), std::pair(500.0, 300.0));
                ASSERT_TRUE(left->apps.contains("com.example.notes"));
                // The value is a variant, and get_if gives null when it holds another form than
                // sizes by screen. The ASSERT that follows keeps the size check from reading
                // through a null pointer.
                const auto* screens = std::get_if<minsize::AppMin::Screens>(&left->apps.at("com.example.notes").v);
                ASSERT_TRUE(screens);
                EXPECT_EQ(screens->size(), 1u);
            },
    });
    // The written store is never larger than the reader takes: compact (890 KB,
    // which the pretty form took past the cap), and the oldest sizes go when even that is too large.
    // Within a few bytes of the cap, so that the next size learned does not fit.
    const std::size_t per_app = store_text(2, "2024-01-01").size() - store_text(1, "2024-01-01").size();
    // Room for two entries is left free, so that the one with the padded name and its own
    // punctuation still fits. The division also leaves a rest of less than one entry, which the
    // padding takes up.
    const std::size_t full = (files::MAX_FILE - store_text(0, "").size()) / per_app - 2;
    // Each further character of the name adds one byte to the text measured with a name of one.
    // The whole therefore comes to size(1) + pad - 1 = MAX_FILE - 4. The entry for Notes needs far
    // more than the four bytes left.
    const std::size_t pad = 1 + (files::MAX_FILE - 4) - store_text(full, "2024-01-01", 1).size();
    // The first round stays below the cap with 10,240 applications and must drop nothing. The
    // second fills the store to four bytes below it, so that saving one more size forces an old
    // one out.
    for (const bool at_cap : {false, true}) {
        const std::size_t apps = at_cap ? full : 10'240;
        const std::string text = store_text(apps, "2024-01-01", at_cap ? pad : 0);
        cases.push_back(Case{
            .name = at_cap ? "min-sizes.json at the cap" : "min-sizes.json of 890 KB",
            .put = [text](Session& run) { std::ofstream(settings_folder(run) / "min-sizes.json") << text; },
            .notes_min = {500, 300},
            .check =
                [apps, at_cap, pad](Session& run, const std::string& log) {
                    EXPECT_LE(fs::file_size(settings_folder(run) / "min-sizes.json"), files::MAX_FILE);
                    const auto left = store_left(run);
                    ASSERT_TRUE(left);
                    EXPECT_EQ(left->get("com.example.notes", "Built-in 1440x900"), std::pair(500.0, 300.0));
                    EXPECT_EQ(lines_with(log, "would outgrow what it reads back (1 MiB): the 1 size(s) learned "
                                              "longest ago are dropped")
                                  .size(),
                              at_cap ? 1u : 0u)
                        << log;
                    // The sum is the same in both rounds. Below the cap it is the stored
                    // applications and Notes. At the cap the store began with `apps` + 1 entries
                    // because of the padded one, gained Notes and lost the padded one: `apps` + 1
                    // + 1 - 1.
                    EXPECT_EQ(left->apps.size(), apps + 1);
                    EXPECT_FALSE(left->apps.contains(std::string(pad, 'p'))) << "the one without a date goes first";
                },
        });
    }
    // border-mode.json: one WARNING each, the first mode.
    const std::pair<const char*, const char*> modes[] = {
        {R"({"mode": 3})", R"(WARNING: border-mode.json holds 3 where {"mode": "<name>"} belongs; border mode: the first (Spark glow))"},
        {R"({"mode": "Nope"})", R"(WARNING: border-mode.json mode "Nope" is none of the border modes; border mode: the first (Spark glow))"},
        {R"({"mode": "Spa)", "WARNING: border-mode.json is not valid JSON (EOF while parsing a string at line 1 column 13); "
                             "border mode: the first (Spark glow)"},
    };
    // The third text is 13 characters long and ends inside a string, which is why its message
    // names column 13. The first two parse, and are refused for the type and the name of the mode.
    for (const auto& [text, line] : modes) {
        cases.push_back(Case{
            .name = "border-mode.json",
            .put = [text = std::string(text)](Session& run) { std::ofstream(settings_folder(run) / "border-mode.json") << text; },
            .check = [line = std::string(line)](Session&, const std::string& log) {
                // The whole list is compared, so a second line about the same file would fail the
                // case as surely as a wrong one.
                EXPECT_EQ(lines_with(log, "border-mode.json"), std::vector<std::string>{line}) << log;
            },
        });
    }
    cases.push_back(Case{
        .name = "border-mode.json closed",
        .put = [](Session& run) {
            const fs::path file = settings_folder(run) / "border-mode.json";
            // The file holds a mode other than the first, so the "Spark glow" in the expected line
            // shows that nothing in it was used.
            std::ofstream(file) << R"({"mode": "Off"})";
            fs::permissions(file, fs::perms::none);
        },
        .unprivileged = true,
        .check =
            [](Session& run, const std::string& log) {
                EXPECT_EQ(lines_with(log, "border-mode.json"),
                          std::vector<std::string>{"WARNING: could not read " +
                                                   (settings_folder(run) / "border-mode.json").string() +
                                                   " (Permission denied (os error 13)); border mode: the first (Spark "
                                                   "glow)"})
                    << log;
            },
    });
    // config.json: a link to nothing and a top level that is no object.
    cases.push_back(Case{
        .name = "config.json dangling",
        .put = [](Session& run) { fs::create_symlink(run.root / "gone.json", settings_folder(run) / "config.json"); },
        .check =
            [](Session& run, const std::string& log) {
                // Every WARNING of the run is compared here, not just those about config.json. The
                // settings folder has no border-mode.json or min-sizes.json in this case, and
                // their absence must not be worth a warning. A link that leads nowhere is, since
                // somebody put it there.
                EXPECT_EQ(lines_with(log, "WARNING"),
                          std::vector<std::string>{"WARNING: could not read " + (settings_folder(run) / "config.json").string() +
                                                   " (a symbolic link to " + (run.root / "gone.json").string() +
                                                   ", which does not exist); layout: dwindle (default)"})
                    << log;
            },
    });
    cases.push_back(Case{
        .name = "config.json no object",
        .put = [](Session& run) { std::ofstream(settings_folder(run) / "config.json") << "[1, 2]"; },
        .check =
            [](Session&, const std::string& log) {
                // The text is sound JSON, so the complaint is about its kind and not about its
                // syntax.
                EXPECT_EQ(lines_with(log, "WARNING"),
                          std::vector<std::string>{"WARNING: config.json holds an array where an object of settings "
                                                   "belongs; every setting takes its default; layout: dwindle "
                                                   "(default)"})
                    << log;
            },
    });
    // A state.json cut short: one line, a fresh start.
    cases.push_back(Case{
        .name = "state.json truncated",
        .put = [](Session& run) {
            // This file lives in the temporary folder and not with the settings, so the loop's
            // create_directories does not cover it.
            fs::create_directories(run.tmp);
            state::State st;
            st.windows = {{7, 5000001, "com.example.notes", "Notes 1"}};
            const std::string text = state::state_text(st);
            // The text comes from the program's own writer and is cut at half its length, so it is
            // a true beginning of a state file and the parser runs into the end of it.
            std::ofstream(run.tmp / "state.json") << text.substr(0, text.size() / 2);
        },
        .check =
            [](Session&, const std::string& log) {
                // The ASSERT also guards said[0] below, which must not be read from an empty list.
                // Only the beginning and the end of the line are compared, since the position in
                // the middle moves with the length of the text.
                const auto said = lines_with(log, "state.json");
                ASSERT_EQ(said.size(), 1u) << log;
                EXPECT_TRUE(said[0].starts_with("WARNING: state.json is not valid (EOF while parsing")) << said[0];
                EXPECT_TRUE(said[0].ends_with("); starting fresh")) << said[0];
            },
    });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run("settings");
        fs::create_directories(settings_folder(run));
        c.put(run);
        // The file under test is put in place before this, and the program starts after it, so the
        // program finds the file at its first look. The case's start steps and the minimum size of
        // Notes go into the scenario.
        const fs::path file = two_notes(run, c.start, J::array(), c.notes_min);
        const Launch how{.scenario = file, .unprivileged = c.unprivileged};
        // With a minimum size to learn, the run first waits for the log line that says it was
        // learned. tile_and_quit does not wait for it, and a SIGTERM sent too early would leave
        // the checks without a saved size.
        if (!c.notes_min.is_null()) {
            ASSERT_GT(run.start(how), 0);
            EXPECT_TRUE(run.wait_for_log("com.example.notes: AXMinimumSize 500x300", kLimit)) << run.log();
            EXPECT_TRUE(wait_for_frames(run, kTiled, kLimit)) << run.log();
            const End end = run.end_with(SIGTERM, kLimit);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();
        } else {
            const End end = tile_and_quit(run, how);
            EXPECT_TRUE(end.exited && end.code == 0) << describe(end) << "\n" << run.output();
        }
        // The checks ask sim::defaults_get, which answers from this process and not from the
        // program. The desktop has to be loaded after the program has ended and before `check`
        // runs.
        ASSERT_TRUE(run.load());
        c.check(run, run.log());
        sim::reset();
    }
}

// config.json is opened once per start, however many settings it holds.
TEST(ProgramInputs, ALargeConfigJsonIsReadOncePerStart) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("config-once");
    fs::create_directories(settings_folder(run));
    const fs::path config = settings_folder(run) / "config.json";
    {
        std::string ids;
        // Each name takes 16 bytes with its quotes and comma, so 60,000 of them and the text
        // around them make 960,017 bytes: close to the 1 MiB the reader takes, yet under it.
        for (int i = 0; i < 60'000; ++i) ids += fmt::format("{}\"com.ex.f{:05}\"", i ? "," : "", i);
        std::ofstream(config) << "{\"float_apps\": [" << ids << "]}";
    }
    ASSERT_LE(fs::file_size(config), files::MAX_FILE);
    // Non-blocking, so that the reading loop below ends when the queue is empty and does not wait
    // for more. Close-on-exec keeps the descriptor out of the program that is started. The watch
    // is added after the file is written, so the test's own open is not counted.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes too: the kernel merges an open into the one before it when nothing came between.
    ASSERT_GE(::inotify_add_watch(watch, config.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    const End end = tile_and_quit(run, Launch{.scenario = two_notes(run)});
    EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
    int opens = 0;
    // The bytes are read as inotify_event, so the buffer needs the alignment of that type. One
    // read can bring several events, each followed by `len` bytes of name, and the step from one
    // to the next has to add both.
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            opens += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ? 1 : 0;
    ::close(watch);
    // More than one would mean that some setting went back to the file for itself; none would mean
    // that the file was not read at all.
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(lines_with(run.log(), "float_apps: ").size(), 1u);
    sim::reset();
}

// ---- the temporary folder and a second copy

// After a kill -9 with both windows parked, "--unpark" finds the records
// where the run could keep them (aside, when its folder took none), or, with
// none to go by, sweeps what it can still tell is the program's; its status
// says whether a window is left out of reach.
TEST(ProgramInputs, UnparkWithoutItsRecordsSaysWhatIsStillOutOfReach) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        bool closed;  // the temporary folder of mode 500; else parked.json garbled after the kill
        int status;
        std::size_t out;  // windows still out of reach after "--unpark"
    };
    // A closed folder holds no record: they are kept in the user's log folder instead.
    const Case cases[] = {{"folder closed to writing", true, 0, 0}, {"parked.json garbled", false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run("unpark-blind");
        fs::create_directories(run.tmp);
        // The folder has to exist before the start for its mode to matter: it can be listed and
        // entered, but no file can be made in it. The program runs unprivileged in this case,
        // since root could write there all the same.
        if (c.closed) fs::permissions(run.tmp, fs::perms::owner_read | fs::perms::owner_exec);
        const fs::path fallback = run.home / "Library/Logs/Vorlix Rirur/rirur.log";
        // The log moves along with the folder: with the temporary one closed it is written under
        // the home folder. The test therefore reads it by this path in both cases.
        const fs::path log_file = c.closed ? fallback : run.tmp / "rirur.log";
        // Workspace 2 parks the two windows at the edge.
        ASSERT_GT(run.start(Launch{.scenario = two_notes(run, J::array(), kSwitchAway), .unprivileged = c.closed}), 0);
        // The screen is 1440 points wide, so a window at x = 1439 shows a single column of points
        // and the rest of its 708 lies beyond the edge. That is the parked place the second run
        // has to bring the windows back from.
        ASSERT_TRUE(wait_for_frames(run, {"[1439, 25, 708, 859]"}, kLimit)) << read_text(log_file);
        if (!c.closed) {
            // The kill must not come before state.json names the application, so that this file is
            // there for the second run when parked.json is of no use. A folder closed to writing
            // gets no state.json, so there is nothing to wait for.
            ASSERT_TRUE(wait_for_text(run.tmp / "state.json", "com.example.notes", kLimit));
        }
        // SIGKILL cannot be caught, so the program gets no chance to put the windows back, and
        // they stay parked at the edge.
        EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);
        const std::string refusal = "WARNING: " + run.tmp.string() +
                                    " cannot be written into (Permission denied (os error 13)); nothing is read from or "
                                    "written to it";
        const std::string aside = "WARNING: could not write parked.json (" + run.tmp.string() +
                                  " cannot be written into (Permission denied (os error 13))); the records of the "
                                  "parked windows are kept in " +
                                  (run.home / "Library/Logs/Vorlix Rirur/parked.json").string() +
                                  " until it can be written again";
        // With the folder closed the output is exactly two lines, the refusal first and then where
        // the records went. With it open the run says nothing.
        EXPECT_EQ(run.output(), c.closed ? refusal + "\n" + aside + "\n" : "");
        if (!c.closed) std::ofstream(run.tmp / "parked.json") << R"({"windows": [{"id": )";
        // Both runs write to the same log. Its length at this point lets the checks below look at
        // the lines of the second run alone.
        const std::size_t mark = read_text(log_file).size();

        // No scenario is given, so no step opens or moves a window: "--unpark" meets the desktop
        // as the kill left it.
        ASSERT_GT(run.start(Launch{.args = {"--unpark"}, .unprivileged = c.closed}), 0);
        const auto end = run.wait(kLimit);
        ASSERT_TRUE(end) << "--unpark did not end";
        EXPECT_TRUE(end->exited && end->code == c.status) << describe(*end);
        ASSERT_TRUE(run.load());
        std::size_t out = 0;
        for (const auto& w : windows()) out += reachable(w.frame) ? 0 : 1;
        EXPECT_EQ(out, c.out);
        const std::string log = read_text(log_file).substr(mark);
        const auto still = lines_with(log, "still out of reach");
        if (c.out > 0) {
            EXPECT_EQ(still.size(), 1u) << log;
            for (const std::string& line : still) {
                EXPECT_TRUE(line.starts_with(fmt::format("--unpark: WARNING: {} window(s) still out of reach "
                                                         "(parked.json could not be read): window ",
                                                         c.out)))
                    << line;
                EXPECT_NE(line.find("Notes at 1439,25 708x859"), std::string::npos) << line;
            }
        } else {
            EXPECT_EQ(still, std::vector<std::string>{}) << log;
            // One line for each of the two Notes windows. Together with the count of windows out
            // of reach, it shows that they were brought back by this run and not simply found in
            // place.
            EXPECT_EQ(lines_with(log, "restore (--unpark): window").size(), 2u) << log;
        }
        // The second run must say for itself why it cannot use the usual records: the closed
        // folder in one case, the garbled parked.json in the other.
        EXPECT_EQ(lines_with(log, c.closed ? refusal : "WARNING: parked.json is not valid (").size(), 1u) << log;
        if (c.closed) {
            // Neither run left anything in the folder, in line with the promise in the refusal
            // that nothing is written to it.
            EXPECT_TRUE(fs::is_empty(run.tmp));
        }
        sim::reset();
    }
}

// One copy runs with its windows parked while two more are tried beside it, a plain start and an
// "--unpark". Both must quit with the pid of the first and touch nothing. Then the first quits as
// usual, and two more starts, with a kill between them, show that a copy ended either way does not
// block the next.
TEST(ProgramInputs, OneCopyAtATime) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("copies");
    ASSERT_GT(run.start(Launch{.scenario = two_notes(run, J::array(), kSwitchAway)}), 0);
    // By now workspace 2 is shown and the windows of workspace 1 are put away, so an "--unpark"
    // that went ahead would have something to move.
    ASSERT_TRUE(run.wait_for_log("workspace 1 -> 2", kLimit)) << run.log();
    const pid_t first = run.pid();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {{}, 2, fmt::format("another copy of Vorlix Rirur runs (pid {}): quitting", first)},
        {{"--unpark"}, 1,
         fmt::format("--unpark: another copy of Vorlix Rirur runs (pid {}): nothing is moved while it runs; quit it "
                     "from its menu to put every window back",
                     first)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::size_t mark = run.log().size();
        Session::Other other = run.start_another(Launch{.args = c.args});
        ASSERT_GT(other.pid, 0);
        const auto end = run.wait(other, 20s);
        // A copy that is still running is killed and waited for, so that it does not disturb the
        // next case. `continue` then skips the checks that would read the empty `end`.
        if (!end) {
            ::kill(other.pid, SIGKILL);
            (void)run.wait(other, 5s);
            ADD_FAILURE() << "the second copy ran";
            continue;
        }
        EXPECT_TRUE(end->exited && end->code == c.status) << describe(*end);
        EXPECT_EQ(run.output(other), c.said + "\n");
        const std::string since = run.log().substr(mark);
        // The first copy goes on and may write to the same log in the meantime, so only the lines
        // about another copy are compared, and there must be just the one.
        EXPECT_EQ(lines_with(since, "another copy"), std::vector<std::string>{c.said});
        // That line comes from an "--unpark" that does its work. Its absence shows that the second
        // copy gave up before it.
        EXPECT_EQ(since.find("--unpark: trusted"), std::string::npos) << since;
    }
    // The first copy is none the worse; nothing was moved behind its back.
    const End end = run.end_with(SIGTERM, kLimit);
    EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
    ASSERT_TRUE(run.load());
    for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame);

    // A copy killed holds nothing: the next start runs. Whatever the killed
    // copy had done with the windows by then (the saved layout may show
    // workspace 2 first), its lock was taken once it started.
    std::size_t mark = run.log().size();
    ASSERT_GT(run.start(), 0);
    // The search begins at `mark`, since the log already holds the started line of the first copy,
    // which would end the wait at once.
    ASSERT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark)) << run.log().substr(mark);
    EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);
    // Moved on past the copy just killed, or its started line would be taken for that of the next
    // one.
    mark = run.log().size();
    ASSERT_GT(run.start(), 0);
    EXPECT_TRUE(run.wait_for_log(kStartedLine, kLimit, mark)) << run.log().substr(mark);
    const End again = run.end_with(SIGTERM, kLimit);
    EXPECT_TRUE(again.exited && again.code == 0) << describe(again);
    sim::reset();
}

// ---- writes that fail

// A write past a file-size limit or into a pipe nobody reads fails as any
// other write does; the program goes on and quits through its restore.
TEST(ProgramInputs, AWriteThatCannotBeMadeEndsNothing) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        std::function<void(Session&)> put;
        Launch how;
    };
    // Going past a file-size limit raises SIGXFSZ and writing into a pipe without a reader raises
    // SIGPIPE, and both end a process by default. The exit with code 0 asked for below therefore
    // shows that the program outlives the signals as well as the failed writes.
    const Case cases[] = {
        {"file-size limit",
         [](Session& run) {
             fs::create_directories(run.tmp);
             // The log begins with 70,001 bytes and the limit is 65,536, so it is already too long
             // before the program adds its first line.
             std::ofstream(run.tmp / "rirur.log") << std::string(70'000, '.') << "\n";
         },
         Launch{.file_size_limit = 64 * 1024}},
        {"closed pipe",
         [](Session& run) {
             // Its refusal goes to standard error first thing.
             fs::create_directories(run.root / "other");
             fs::create_directory_symlink(run.root / "other", run.tmp);
         },
         Launch{.closed_output = true}},
    };
    // A copy and not a reference: the scenario belongs to the session of this round, and the table
    // itself is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        Session run("writes");
        c.put(run);
        c.how.scenario = two_notes(run);
        const End end = tile_and_quit(run, c.how);
        EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
        ASSERT_TRUE(run.load());
        // A status of 0 alone would not show that the restore was done, so the windows themselves
        // are looked at too.
        for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame);
        sim::reset();
    }
}

// ---- the environment

TEST(ProgramInputs, WithoutAUsableHomeNothingLandsWhereItStarted) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        std::optional<std::string> home;  // none: unset
    };
    // The byte 0xff does not occur in UTF-8, so the first name cannot be read as text although its
    // path is absolute. The second is good text but not absolute, and the third leaves HOME out
    // altogether.
    const Case cases[] = {{"not UTF-8", "h\xff"}, {"relative", "relative-home"}, {"unset", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run("no-home");
        const fs::path cwd = run.root / "cwd";
        fs::create_directories(cwd);
        std::optional<std::string> home;
        if (c.home) {
            // A folder of that name exists, where a relative one would lead too.
            const fs::path named = c.home->starts_with("relative") ? cwd / *c.home : run.root / *c.home;
            // The folder is really made, so a HOME that exists is still refused for its form. The
            // relative one is made inside `cwd`, which is where the program would find it if it
            // followed the name.
            fs::create_directories(named);
            home = c.home->starts_with("relative") ? *c.home : named.string();
        }
        // The minimum size gives the run something it would want to save, and with it a reason to
        // make a settings folder. Starting in `cwd` keeps anything written by a relative path
        // below run.root, where the walk at the end finds it.
        const End end = tile_and_quit(run, Launch{.scenario = two_notes(run, J::array(), J::array(), {500, 300}),
                                                  .home = home,
                                                  .no_home = !c.home,
                                                  .cwd = cwd});
        EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
        const std::string log = run.log();
        EXPECT_EQ(lines_with(log, "WARNING: HOME is not set, not an absolute folder or not UTF-8: no settings "
                                  "folder; every setting takes its default, and nothing learned is kept after this run")
                      .size(),
                  1u)
            << log;
        // The size is still learned and used in this run; what is lost without a home is just the
        // saving.
        EXPECT_NE(log.find("com.example.notes: AXMinimumSize 500x300"), std::string::npos) << log;
        // The whole tree is walked, the starting folder and the refused home included. A folder
        // named Library anywhere in it would mean that the program took one of them for a home
        // after all.
        for (const auto& e : fs::recursive_directory_iterator(run.root))
            EXPECT_FALSE(e.path().filename() == "Library") << e.path();
        sim::reset();
    }
}

// ---- scenario files

TEST(ProgramInputs, AScenarioFileIsCheckedWholeBeforeAnythingPlays) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const std::string start = R"("start": [{"launch": {"name": "Notes"}}])";
    // `reason` is a function of the path because the messages about the pipe and the device name
    // the file, and its place is not known until the session exists.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
        std::function<std::string(const fs::path&)> reason;
        bool started = false;  // the start steps before the refused one made the desktop
    };
    // Makes a `put` that writes the given text. The text is copied into the inner lambda, which is
    // called after this one has returned.
    auto text = [](std::string t) { return [t](const fs::path& p) { std::ofstream(p) << t; }; };
    // In several rows the refused step follows good ones, so a check made step by step while
    // playing would let those through first. Closing a window nobody opened is found only as the
    // start steps are carried out, so that row has a desktop; "hang" before its launch is found
    // beforehand and has none.
    const Case cases[] = {
        {"unknown member",
         text("{" + start + R"(, "steps": [{"at": 1, "key": "alt-1"}, {"at": 2, "key": "alt-2", "colour": "red"}]})"),
         [](const fs::path&) { return R"(step 2: "colour" is no part of a "key" step)"; }},
        {"two actions", text("{" + start + R"(, "steps": [{"at": 1, "key": "alt-1", "click": [5, 5]}]})"),
         [](const fs::path&) { return R"(step 1: holds two actions, "key" and "click"; a step does one thing)"; }},
        {"never launched",
         text("{" + start + R"(, "steps": [{"at": 1, "open": {"app": "Mail", "frame": [0, 0, 9, 9]}},
                                           {"at": 2, "launch": {"name": "Mail"}}]})"),
         [](const fs::path&) { return R"(step 1: "open" names the application Mail, which no step launches before it)"; }},
        {"no time", text("{" + start + R"(, "steps": [{"at": 1, "key": "alt-1"}, {"menu": "Quit"}]})"),
         [](const fs::path&) { return R"(step 2: has no "at": a step says when it plays, in seconds from the start)"; }},
        {"start step of nothing", text(R"({"start": [{"launch": {"name": "Notes"}}, {"close": "Nobody"}], "steps": []})"),
         [](const fs::path&) { return "start step 2: no window Nobody"; }, true},
        {"start step before its launch",
         text(R"({"start": [{"trust": true}, {"hang": "Notes"}, {"launch": {"name": "Notes"}}], "steps": []})"),
         [](const fs::path&) {
             return R"(start step 2: "hang" names the application Notes, which nothing launches before it)";
         }},
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return "cannot read " + p.string() + ": not a regular file (a named pipe)"; }},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/ptmx", p); },
         [](const fs::path& p) { return "cannot read " + p.string() + ": not a regular file (a device)"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run("scenario-checked");
        const fs::path file = run.root / "scenario.json";
        c.put(file);
        ASSERT_GT(run.start({}, file), 0);
        // Opening a named pipe for reading waits until somebody writes, so a program that did not
        // look at the kind of file first would hang here. The limit turns that into a failure, and
        // the kill clears the way for the next case.
        const auto end = run.wait(20s);
        if (!end) {
            run.end_with(SIGKILL);
            ADD_FAILURE() << "it played or waited";
            continue;
        }
        EXPECT_TRUE(end->exited && end->code == 65) << describe(*end);
        EXPECT_EQ(run.output(), "scenario " + file.string() + " refused: " + c.reason(file) + "\n");
        // The refusal comes before the log is opened, so the line on the output is all that is
        // said of it.
        EXPECT_FALSE(fs::exists(run.tmp / "rirur.log"));
        // The desktop is there just in the row whose start steps had begun to play; in the others
        // nothing was made before the refusal.
        EXPECT_EQ(fs::exists(run.desktop), c.started);
    }
    sim::reset();
}

}  // namespace
