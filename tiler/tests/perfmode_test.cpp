/*
 * Tests the performance mode that changes macOS defaults and later puts them back. MemoryDefaults
 * stands in for the defaults tool, the Dock restart and the backup file, so a test seeds its
 * store, injects failures through fields such as fail_write and save_error, calls apply or
 * restore, then compares the store, log lines, recorded runs and restart count. The order under
 * test is to save the old values, then write, and to drop the backup once its entries have been
 * put back. A second group checks the backup's JSON text, the parser's exact error texts and,
 * through MacDefaults, a real file in the temp directory.
 */
#include "core/perfmode.hpp"
#include "wm/perf_mode.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <limits>

namespace {

using namespace std::string_literals;
using perfmode::Absent;
using perfmode::Backup;
using perfmode::Entry;
using perfmode::Err;
using perfmode::MemoryDefaults;
using perfmode::Outcome;
using perfmode::Val;

constexpr const char* kDock = "com.apple.dock";
constexpr const char* kGlobal = "NSGlobalDomain";
constexpr const char* kWm = "com.apple.WindowManager";

// The `true` turns on the setting groups: with a default PerfConfig, apply with hide-dock reads
// just autohide and autohide-delay. A group not named in `groups` counts as on, so on() without an
// argument selects them all.
config::PerfConfig on(std::map<std::string, bool> groups = {}) { return {std::move(groups), true}; }

// A Mac with a few defaults set and the rest absent.
MemoryDefaults typical_mac() {
    // The mix matters: booleans, a float, a string and an integer show that a restore keeps the
    // kind of a value, and the keys left out show that it deletes what apply created. Counts such
    // as the 13 changes below depend on this seed.
    MemoryDefaults d;
    d.set(kGlobal, "NSAutomaticWindowAnimationsEnabled", Val{true});
    d.set(kGlobal, "NSWindowResizeTime", Val{0.2});
    d.set(kDock, "launchanim", Val{true});
    d.set(kDock, "mineffect", Val{"genie"s});
    d.set(kDock, "autohide", Val{false});
    d.set(kDock, "mru-spaces", Val{false});  // already at its target
    d.set(kWm, "GloballyEnabled", Val{std::int64_t{1}});
    return d;
}

// Lists the keys apply looked at, in order, from the recorded tool runs. run[0] is the subcommand
// and run[2] the key; matching read-type alone keeps writes and other commands out of the list.
std::vector<std::string> read_keys(const MemoryDefaults& d) {
    std::vector<std::string> keys;
    for (const auto& run : d.runs) {
        if (run[0] == "read-type") keys.push_back(run[2]);
    }
    return keys;
}

// The log form differs from the backup's JSON: a whole float drops its fraction here (1000.0 gives
// 1000), while the file writes 1.0 so that the kind survives. Strings are quoted and escaped, so
// leading spaces and control characters stay visible in a log line.
TEST(PerfMode, ValuesShowInLogForm) {
    EXPECT_EQ(Val{true}.fmt(), "true");
    EXPECT_EQ(Val{std::int64_t{-12}}.fmt(), "-12");
    EXPECT_EQ(Val{1000.0}.fmt(), "1000");
    EXPECT_EQ(Val{" a\"b\\c\n"s}.fmt(), R"(" a\"b\\c\n")");
    EXPECT_EQ(Val{"\x01"s}.fmt(), R"("\u{1}")");
}

// Each case plants a raw type and value pair in the store, bypassing set(), which takes a typed
// Val and so could not express malformed input. A failed conversion gives an Err with the type and
// raw text, which apply puts in its skip line.
TEST(PerfMode, ReadTurnsToolAnswersIntoValues) {
    struct Case {
        const char* type;
        const char* value;
        perfmode::Reading want;
    };
    // An integer must fit a signed 64-bit value and be used up to its last character:
    // 9223372036854775808 is one past the maximum, and 12a has a tail. One sign is accepted, so
    // +12 reads as 12 while +-1 fails. 1e999 has a valid decimal form but overflows a double, so
    // it is refused along with nan and inf.
    const Case cases[] = {
        {"boolean", "1", Val{true}},
        {"boolean", "0", Val{false}},
        {"boolean", "true", Err{R"(boolean "true")"}},
        {"integer", "+12", Val{std::int64_t{12}}},
        {"integer", "-3", Val{std::int64_t{-3}}},
        {"integer", "12a", Err{R"(integer "12a")"}},
        {"integer", "9223372036854775808", Err{R"(integer "9223372036854775808")"}},
        {"integer", "+-1", Err{R"(integer "+-1")"}},
        {"float", "0.25", Val{0.25}},
        {"float", "1e-3", Val{0.001}},
        {"float", "-2.5E+2", Val{-250.0}},
        {"float", "+.5", Val{0.5}},
        {"float", "7", Val{7.0}},
        // Not finite, or not plain decimal: skipped, never backed up.
        {"float", "nan", Err{R"(float "nan")"}},
        {"float", "inf", Err{R"(float "inf")"}},
        {"float", "-infinity", Err{R"(float "-infinity")"}},
        {"float", "1e999", Err{R"(float "1e999")"}},
        {"float", "0x10", Err{R"(float "0x10")"}},
        {"float", "1e", Err{R"(float "1e")"}},
        {"float", ".", Err{R"(float ".")"}},
        {"string", "  scale ", Val{"  scale "s}},
        {"data", "<00>", Err{R"(unsupported type "data")"}},
        {"Type is float", "2", Val{2.0}},  // every leading "Type is " goes
    };
    for (const Case& c : cases) {
        MemoryDefaults d;
        d.store[{kDock, "k"}] = {c.type, c.value};
        EXPECT_EQ(d.read(kDock, "k"), c.want) << c.type << " " << c.value;
    }

    MemoryDefaults d;
    // A key that does not exist is Absent, not an Err. The difference decides what follows: an
    // absent key is backed up as absent and deleted by the restore, while an unreadable one is
    // skipped.
    EXPECT_EQ(d.read(kDock, "missing"), perfmode::Reading{Absent{}});
    d.fail_read.insert("k");
    EXPECT_EQ(d.read(kDock, "k"), perfmode::Reading{Err{"read refused"}});
}

// Hide-dock plus the full set of groups gives 14 rows; mru-spaces is already at its target, which
// leaves 13 changes. The whole store is compared at the end, so a key left behind by apply, or a
// value written back as another kind, fails the test.
TEST(PerfMode, ApplyThenRestoreLeavesDefaultsExactlyAsTheyWere) {
    MemoryDefaults d = typical_mac();
    const auto before = d.store;

    Outcome applied = perfmode::apply(d, true, on());
    // Every row but mru-spaces (already false) is changed.
    ASSERT_EQ(applied, Outcome{std::size_t{13}});
    ASSERT_TRUE(d.backup());
    EXPECT_EQ(d.backup()->entries.size(), 13u);
    // One restart covers the several Dock keys that changed. It comes after the writes, which is
    // why its line is the last in the log.
    EXPECT_EQ(d.dock_restarts, 1);
    EXPECT_EQ(d.store.at({kDock, "autohide-delay"}).value, "1000");
    EXPECT_EQ(d.store.at({kGlobal, "NSWindowResizeTime"}).value, "0.001");
    EXPECT_EQ(d.store.at({kDock, "autohide-time-modifier"}).value, "0");

    const std::vector<std::string> first = {
        "performance mode: NSGlobalDomain NSAutomaticWindowAnimationsEnabled: true -> false",
        "performance mode: NSGlobalDomain NSWindowResizeTime: 0.2 -> 0.001",
        "performance mode: com.apple.dock expose-animation-duration: (absent) -> 0.1",
        "performance mode: com.apple.dock launchanim: true -> false",
        "performance mode: com.apple.dock mineffect: \"genie\" -> \"scale\"",
    };
    // ASSERT and not EXPECT: with fewer lines, the iterator range built next would run past the
    // end of the vector.
    ASSERT_GE(d.lines.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(d.lines.begin(), d.lines.begin() + 5), first);
    EXPECT_EQ(d.lines.back(), "performance mode: killall Dock (Dock settings changed)");

    // Cleared so that front() and the indexes below refer to the lines of restore and not to those
    // of apply.
    d.lines.clear();
    Outcome restored = perfmode::restore(d, "quit");
    EXPECT_EQ(restored, Outcome{std::size_t{13}});
    EXPECT_EQ(d.store, before);  // absent keys deleted again, an integer stays an integer
    EXPECT_FALSE(d.backup_file);
    EXPECT_EQ(d.dock_restarts, 2);
    EXPECT_EQ(d.lines.front(),
              "performance mode (quit): NSGlobalDomain NSAutomaticWindowAnimationsEnabled "
              "restored to true");
    // Index 2 is the third saved entry: restore works through the entries in the order apply saved
    // them.
    EXPECT_EQ(d.lines[2],
              "performance mode (quit): com.apple.dock expose-animation-duration deleted (it was "
              "absent)");
    EXPECT_EQ(d.lines.back(), "performance mode (quit): killall Dock (Dock settings restored)");
}

// The rows in play are judged by what apply reads, so the stored values don't matter. The first
// call has hide-dock on and the groups off; the second has hide-dock off, so neither autohide nor
// autohide-delay is read.
TEST(PerfMode, RowsFollowHideDockAndTheGroupSwitches) {
    MemoryDefaults d;
    perfmode::apply(d, true, config::PerfConfig{});
    EXPECT_EQ(read_keys(d), (std::vector<std::string>{"autohide", "autohide-delay"}));

    MemoryDefaults g;
    // "Stage_Manager" does not match the group name stage_manager, so that switch has no effect
    // and GloballyEnabled is still read. "dock_animations" does match and removes its four rows.
    perfmode::apply(g, false, on({{"dock_animations", false}, {"Stage_Manager", false}}));
    EXPECT_EQ(read_keys(g), (std::vector<std::string>{
                                "NSAutomaticWindowAnimationsEnabled", "NSWindowResizeTime",
                                "GloballyEnabled", "EnableTilingByEdgeDrag",
                                "EnableTopTilingByEdgeDrag", "EnableTilingOptionAccelerator",
                                "EnableTiledWindowMargins", "mru-spaces"}));
}

// Both hide-dock rows already hold their targets, so there is nothing to undo. Saving an empty
// backup here would make the next apply refuse to run.
TEST(PerfMode, NothingToChangeWritesNoBackup) {
    MemoryDefaults d;
    d.set(kDock, "autohide", Val{true});
    d.set(kDock, "autohide-delay", Val{1000.0});
    EXPECT_EQ(perfmode::apply(d, true, {}), Outcome{std::size_t{0}});
    EXPECT_FALSE(d.backup_file);
    EXPECT_EQ(d.lines, std::vector<std::string>{"performance mode: nothing to change"});
}

// An unreadable row is left out of both the backup and the writes, since its old value could not
// be put back. A readable value that equals the target in number but not in kind is a change:
// integer 0 against a float 0 target gets an entry, and the restore returns it as an integer.
TEST(PerfMode, ApplySkipsUnreadableRowsAndCountsOtherKindsAsChanges) {
    MemoryDefaults d;
    d.store[{kDock, "autohide"}] = {"boolean", "true"};
    d.store[{kDock, "autohide-delay"}] = {"float", "nan"};
    d.set(kDock, "autohide-time-modifier", Val{std::int64_t{0}});
    // With these four groups off, the rows left are the two for hide-dock and the four Dock
    // animations. The three values set below already match their targets, so
    // autohide-time-modifier is the single change.
    config::PerfConfig only_dock = on({{"window_animations", false},
                                       {"stage_manager", false},
                                       {"macos_edge_tiling", false},
                                       {"rearrange_spaces", false}});
    d.set(kDock, "expose-animation-duration", Val{0.1});
    d.set(kDock, "launchanim", Val{false});
    d.set(kDock, "mineffect", Val{"scale"s});

    EXPECT_EQ(perfmode::apply(d, true, only_dock), Outcome{std::size_t{1}});
    EXPECT_EQ(d.lines[0],
              R"(performance mode: skip com.apple.dock autohide: cannot read it (boolean "true"))");
    EXPECT_EQ(d.lines[1],
              R"(performance mode: skip com.apple.dock autohide-delay: cannot read it (float "nan"))");
    ASSERT_TRUE(d.backup());
    // The Entry fields are, in order, domain, key, absent, original value and whether restoring
    // the entry calls for a Dock restart.
    EXPECT_EQ(d.backup()->entries,
              (std::vector<Entry>{{kDock, "autohide-time-modifier", false,
                                   Val{std::int64_t{0}}, true}}));
    EXPECT_EQ(d.store.at({kDock, "autohide"}).value, "true");  // left alone

    EXPECT_EQ(perfmode::restore(d, "--unpark"), Outcome{std::size_t{1}});
    EXPECT_EQ(d.store.at({kDock, "autohide-time-modifier"}),
              (MemoryDefaults::Stored{"integer", "0"}));
}

// An existing backup holds the values from before the earlier change; a second apply would save
// the already changed ones in their place. So apply stops as long as one exists, even one with no
// entries, and both returns and logs the reason.
TEST(PerfMode, ApplyRefusesWhileABackupExists) {
    const std::string readable =
        "a backup from an earlier change still exists; not applying (restore it first)";
    // Restoring is what fails on an unreadable one: the text says so and where it is.
    const std::string unreadable =
        "perf-mode-backup.json from an earlier change cannot be read (/home/u/perf-mode-backup.json: "
        "EOF while parsing an object at line 1 column 1); not applying until it is restored by hand or "
        "removed (RUNBOOK)";
    // Gives the message for an unreadable backup a fixed path to show.
    struct OnDisk : MemoryDefaults {
        std::string backup_place() const override { return "/home/u/perf-mode-backup.json"; }
    };
    for (bool bad : {false, true}) {
        OnDisk d;
        d.backup_file.emplace(bad ? "{" : R"({"entries": []})");
        const std::string& text = bad ? unreadable : readable;
        EXPECT_EQ(perfmode::apply(d, true, on()), Outcome{Err{text}});
        EXPECT_EQ(d.lines, std::vector<std::string>{"performance mode: WARNING: " + text});
        // The refusal comes before the first tool run, so not even a read has taken place.
        EXPECT_TRUE(d.runs.empty());
    }
}

// The backup is saved before the first write. If the save fails, a write would be a change that no
// restore could undo, so the store must stay empty and the Dock must not be restarted.
TEST(PerfMode, ApplyChangesNothingWhenTheBackupCannotBeSaved) {
    MemoryDefaults d;
    d.save_error = "Permission denied (os error 13)";
    EXPECT_EQ(perfmode::apply(d, true, {}), Outcome{Err{"Permission denied (os error 13)"}});
    EXPECT_TRUE(d.store.empty());
    EXPECT_EQ(d.dock_restarts, 0);
    EXPECT_EQ(d.lines.back(),
              "performance mode: WARNING: could not save perf-mode-backup.json (Permission denied "
              "(os error 13)); changed nothing");
}

// Entries are saved before the writes are tried, so a write that fails still has one. The outcome
// counts the writes that worked (1), while the backup holds both rows (2). A failed killall is
// logged as a warning and does not turn the outcome into an Err.
TEST(PerfMode, AFailedWriteKeepsItsEntryForTheRestore) {
    MemoryDefaults d;
    d.fail_write.insert("autohide");
    d.dock_error = "exit status 1";
    EXPECT_EQ(perfmode::apply(d, true, {}), Outcome{std::size_t{1}});
    EXPECT_EQ(d.lines[0], "performance mode: WARNING: could not set com.apple.dock autohide: write refused");
    EXPECT_EQ(d.lines[1], "performance mode: com.apple.dock autohide-delay: (absent) -> 1000");
    EXPECT_EQ(d.lines[2], "performance mode: WARNING: killall Dock failed: exit status 1");
    ASSERT_TRUE(d.backup());
    EXPECT_EQ(d.backup()->entries.size(), 2u);

    d.fail_write.clear();
    d.dock_error.reset();
    EXPECT_EQ(perfmode::restore(d, "quit"), Outcome{std::size_t{2}});
    EXPECT_TRUE(d.store.empty());  // the delete of a key never written counts as restored
}

// A restore that fails in part carries on with the other entries, names the failed keys and keeps
// the backup whole, including the entries already put back. A retry therefore goes through the
// full list again, and its count is the full number of entries.
TEST(PerfMode, RestoreKeepsTheBackupWhenEntriesFail) {
    MemoryDefaults d = typical_mac();
    perfmode::apply(d, false, on());
    const Backup saved = *d.backup();
    d.lines.clear();
    d.fail_write = {"launchanim", "mineffect"};
    const std::string text = "2 setting(s) not restored (launchanim, mineffect); perf-mode-backup.json kept";
    EXPECT_EQ(perfmode::restore(d, "panic"), Outcome{Err{text}});
    EXPECT_EQ(d.backup(), saved);
    EXPECT_EQ(d.lines.back(), "performance mode (panic): WARNING: " + text);
    // One restart from apply and one from this restore: other Dock keys were put back, so the Dock
    // has to reload despite the two failures.
    EXPECT_EQ(d.dock_restarts, 2);

    d.fail_write.clear();
    EXPECT_EQ(perfmode::restore(d, "start-up recovery"), Outcome{std::size_t{saved.entries.size()}});
    EXPECT_FALSE(d.backup_file);
}

// An entry must be either absent without an original or present with one. The first two entries
// break this in the two possible ways and are refused without a tool run; the third is consistent
// and is still restored.
TEST(PerfMode, RestoreLeavesInconsistentEntriesAlone) {
    MemoryDefaults d;
    d.backup_file = perfmode::backup_text(Backup{{
        {kDock, "autohide", true, Val{true}, false},
        {kDock, "launchanim", false, std::nullopt, false},
        {kDock, "mineffect", false, Val{"genie"s}, false},
    }});
    const std::string inconsistent = "backup entry is inconsistent (absent vs original); left as is";
    EXPECT_EQ(perfmode::restore(d, "quit"),
              Outcome{Err{"2 setting(s) not restored (autohide, launchanim); perf-mode-backup.json kept"}});
    EXPECT_EQ(d.lines[0], "performance mode (quit): WARNING: could not restore com.apple.dock autohide: " + inconsistent);
    EXPECT_EQ(d.lines[2], R"(performance mode (quit): com.apple.dock mineffect restored to "genie")");
    // The restart follows the entry's own dock flag, false here, and not its domain, which is
    // com.apple.dock.
    EXPECT_EQ(d.dock_restarts, 0);
    EXPECT_EQ(d.runs.size(), 1u);  // only the mineffect write ran
}

// Having no backup is a normal case and logs nothing. An unreadable one is reported and left in
// place, since removing it would lose the old values. When the entries are dealt with but the file
// cannot be removed, that is a warning and the outcome is still a count.
TEST(PerfMode, RestoreWithoutOrWithAnUnreadableBackup) {
    MemoryDefaults none;
    EXPECT_EQ(perfmode::restore(none, "quit"), Outcome{std::size_t{0}});
    EXPECT_TRUE(none.lines.empty());

    MemoryDefaults bad;
    bad.backup_file = "";
    EXPECT_EQ(perfmode::restore(bad, "quit"),
              Outcome{Err{"EOF while parsing a value at line 1 column 0"}});
    EXPECT_EQ(bad.lines, std::vector<std::string>{
                             "performance mode: WARNING: perf-mode-backup.json unreadable (EOF "
                             "while parsing a value at line 1 column 0); NOT restoring; kept for a "
                             "manual restore (RUNBOOK)"});
    EXPECT_EQ(bad.backup_file, "");

    MemoryDefaults empty;
    empty.backup_file = R"({"entries": []})";
    empty.remove_error = "busy";
    EXPECT_EQ(perfmode::restore(empty, "quit"), Outcome{std::size_t{0}});
    EXPECT_EQ(empty.lines, std::vector<std::string>{
                               "performance mode (quit): WARNING: could not remove "
                               "perf-mode-backup.json: busy"});
}

// ---- the backup file ----

// The parse error text of `bytes`, or "" when it reads.
std::string rejection(std::string_view bytes) {
    auto parsed = perfmode::parse_backup(bytes);
    if (auto* err = std::get_if<Err>(&parsed)) return err->text;
    return "";
}

// For texts that are expected to read. The error text is recorded first, because std::get then
// throws std::bad_variant_access, which would not tell the cause.
Backup parsed(std::string_view bytes) {
    auto p = perfmode::parse_backup(bytes);
    if (auto* err = std::get_if<Err>(&p)) ADD_FAILURE() << err->text;
    return std::get<Backup>(p);
}

// One entry for each kind of Val plus one absent key. The absent entry has no "original" member at
// all, and a whole float is written as 1.0 so that it differs from an int. Reading the text and
// writing it again must give the same bytes.
TEST(PerfModeBackup, WritesTheExactText) {
    const Backup b{{
        {kDock, "autohide", false, Val{false}, true},
        {kDock, "autohide-delay", true, std::nullopt, true},
        {kGlobal, "NSWindowResizeTime", false, Val{1.0}, false},
        {kDock, "expose-animation-duration", false, Val{std::int64_t{-7}}, true},
        {kDock, "mineffect", false, Val{" ge\"nie\n"s}, true},
    }};
    const std::string text = perfmode::backup_text(b);
    EXPECT_EQ(text, R"({
  "entries": [
    {
      "domain": "com.apple.dock",
      "key": "autohide",
      "absent": false,
      "original": {
        "type": "bool",
        "value": false
      },
      "dock": true
    },
    {
      "domain": "com.apple.dock",
      "key": "autohide-delay",
      "absent": true,
      "dock": true
    },
    {
      "domain": "NSGlobalDomain",
      "key": "NSWindowResizeTime",
      "absent": false,
      "original": {
        "type": "float",
        "value": 1.0
      },
      "dock": false
    },
    {
      "domain": "com.apple.dock",
      "key": "expose-animation-duration",
      "absent": false,
      "original": {
        "type": "int",
        "value": -7
      },
      "dock": true
    },
    {
      "domain": "com.apple.dock",
      "key": "mineffect",
      "absent": false,
      "original": {
        "type": "string",
        "value": " ge\"nie\n"
      },
      "dock": true
    }
  ]
})");
    EXPECT_EQ(parsed(text), b);
    EXPECT_EQ(perfmode::backup_text(parsed(text)), text);  // byte for byte
    EXPECT_EQ(perfmode::backup_text(Backup{}), "{\n  \"entries\": []\n}");
}

// The reader takes more than the writer produces: members in another order, unknown members, which
// it ignores, and arrays in place of objects, with the fields found by position.
TEST(PerfModeBackup, ReadsOtherOrdersAndTheArrayForms) {
    const Backup want{{{kDock, "launchanim", false, Val{1.0}, true}}};
    // In the first text "value" comes before "type", so the 1 can be understood as the float 1.0
    // only once the type is known. The other two use the array form at different levels.
    const char* same[] = {
        R"({"note": "x", "entries": [{"dock": true, "original": {"value": 1, "type": "float", "x": 2},
            "absent": false, "key": "launchanim", "domain": "com.apple.dock", "extra": [{}]}]})",
        R"([[["com.apple.dock", "launchanim", false, ["float", 1.0], true]]])",
        " {\"entries\": [[\"com.apple.dock\", \"launchanim\", false, {\"type\": \"float\", \"value\": 1e0}, true]]} \n",
    };
    for (const char* text : same) EXPECT_EQ(parsed(text), want) << text;

    // An explicit null original means the same as leaving the member out.
    const Backup none{{{kDock, "launchanim", true, std::nullopt, true}}};
    EXPECT_EQ(parsed(R"({"entries": [{"domain": "com.apple.dock", "key": "launchanim", "absent": true,
        "original": null, "dock": true}]})"), none);
    EXPECT_EQ(parsed(R"([[["com.apple.dock", "launchanim", true, null, true]]])"), none);
    EXPECT_EQ(parsed(R"({"entries": []})"), Backup{});
}

// The column counts characters up to the point where reading stopped. In the duplicate case the
// second "entries" key ends at column 25, and that is the column reported; empty input has read
// nothing and gives column 0.
TEST(PerfModeBackup, RejectsWithExactTexts) {
    // Where two required fields are missing, one is named: the object with neither domain nor key
    // reports domain. A missing "original" is no error, so the first object without a key reports
    // key.
    const std::pair<const char*, const char*> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {"{}", "missing field `entries` at line 1 column 2"},
        {R"({"entries": [], "entries": []})", "duplicate field `entries` at line 1 column 25"},
        {"[]", "invalid length 0, expected struct Backup with 1 element at line 1 column 2"},
        {"true", "invalid type: boolean `true`, expected struct Backup at line 1 column 4"},
        {R"({"entries": null})", "invalid type: null, expected a sequence at line 1 column 16"},
        {R"({"entries": []} x)", "trailing characters at line 1 column 17"},
        {R"({"entries": [{"domain": "d", "absent": false, "dock": true}]})",
         "missing field `key` at line 1 column 59"},
        {R"({"entries": [{"absent": false, "dock": true}]})",
         "missing field `domain` at line 1 column 44"},
        {R"({"entries": [{"domain": "d", "key": "k", "absent": false}]})",
         "missing field `dock` at line 1 column 57"},
        {R"({"entries": [{"domain": "d", "domain": "d"}]})",
         "duplicate field `domain` at line 1 column 37"},
        {R"({"entries": [["d", "k", false]]})",
         "invalid length 3, expected struct Entry with 5 elements at line 1 column 30"},
        {R"({"entries": [["d", "k", false, null, true, 1]]})",
         "invalid length 6, expected struct Entry with 5 elements at line 1 column 45"},
        {R"({"entries": [["d", "k", false, {"value": 1}, true]]})",
         "missing field `type` at line 1 column 43"},
        {R"({"entries": [["d", "k", false, {"type": "int"}, true]]})",
         "missing field `value` at line 1 column 46"},
        {R"({"entries": [["d", "k", false, {"type": "int", "type": "int"}, true]]})",
         "duplicate field `type` at line 1 column 53"},
        {R"({"entries": [["d", "k", false, ["int"], true]]})",
         "invalid length 1, expected adjacently tagged enum Val at line 1 column 38"},
        {R"({"entries": [["d", "k", false, {"type": "Bool", "value": true}, true]]})",
         "unknown variant `Bool`, expected one of `bool`, `int`, `float`, `string` at line 1 column "
         "46"},
        {R"({"entries": [["d", "k", false, {"type": "int", "value": 1.0}, true]]})",
         "invalid type: floating point `1.0`, expected i64 at line 1 column 59"},
        {R"({"entries": [["d", "k", false, {"type": "int", "value": 9223372036854775808}, true]]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 75"},
        {R"({"entries": [["d", "k", false, {"type": "bool", "value": 1}, true]]})",
         "invalid type: integer `1`, expected a boolean at line 1 column 58"},
        {R"({"entries": [["d", "k", false, {"type": "string", "value": 1}, true]]})",
         "invalid type: integer `1`, expected a string at line 1 column 60"},
        {R"({"entries": [["d", "k", false, {"type": "float", "value": null}, true]]})",
         "invalid type: null, expected f64 at line 1 column 62"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(rejection(text), want) << text;
    // The conversion goes one way: an integer literal is accepted for a float, while 1.0 for an
    // int is among the rejections above.
    EXPECT_EQ(rejection(R"({"entries": [["d", "k", false, {"type": "float", "value": 1}, true]]})"), "");
}

// Runs load, save and remove against a real file. The process id in the directory name keeps
// parallel runs apart. Errors from MacDefaults begin with the path, where parse_backup gives the
// bare text.
TEST(PerfModeBackup, TheFileIsWrittenWholeAndRemoved) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("perfmode-test-" + std::to_string(::getpid()));
    // An earlier run with the same process id may have left files here, and the first load has to
    // find none.
    std::filesystem::remove_all(dir);
    const auto path = dir / "Vorlix Rirur" / "perf-mode-backup.json";
    const std::string at = path.string() + ": ";
    perfmode::MacDefaults file(path, {});
    EXPECT_EQ(file.load_backup(), perfmode::Loaded{perfmode::NoBackup{}});

    const Backup b{{{kDock, "autohide", false, Val{true}, true}}};
    // The parent directory does not exist yet, so the save has to create it.
    EXPECT_EQ(file.save_backup(b), std::optional<perfmode::Err>{});
    EXPECT_EQ(file.load_backup(), perfmode::Loaded{b});
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the load reads the file.
        std::ofstream(path) << "{\"entries\": [}";
    }
    EXPECT_EQ(file.load_backup(),
              perfmode::Loaded{Err{at + "expected value at line 1 column 14"}});
    {
        // The s suffix makes a std::string that keeps its length past the NUL byte. With a plain
        // literal the output would stop at the NUL, and the bytes that cause the error at column
        // 16 would not reach the file.
        std::ofstream(path, std::ios::binary) << "{\"entries\": []}\0garbage"s;
    }
    EXPECT_EQ(file.load_backup(),
              perfmode::Loaded{Err{at + "trailing characters at line 1 column 16"}});
    EXPECT_EQ(file.remove_backup(), std::optional<perfmode::Err>{});
    EXPECT_EQ(file.remove_backup(),
              std::optional<perfmode::Err>{Err{at + "No such file or directory (os error 2)"}});
    EXPECT_EQ(perfmode::MacDefaults(dir, {}).load_backup(),
              perfmode::Loaded{Err{dir.string() + ": Is a directory (os error 21)"}});
    // A FIFO at the path must not block the start-up.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so a
    // load that did not check the file type would hang instead of failing.
    EXPECT_EQ(file.load_backup(), perfmode::Loaded{Err{at + "not a regular file (a named pipe)"}});
    std::filesystem::remove_all(dir);
}

}  // namespace
