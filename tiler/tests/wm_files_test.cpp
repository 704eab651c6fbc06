// The saved files on the simulated desktop: parked.json, state.json and the
// minimum sizes written and read back, the temporary folder, the performance
// mode's defaults and the border settings.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/perfmode.hpp"
#include "core/park.hpp"
#include "platform/clock.hpp"
#include "platform/sim.hpp"
#include "core/state.hpp"
#include "wm/after.hpp"
#include "wm/borders.hpp"
#include "wm/files.hpp"
#include "wm/jobs.hpp"
#include "wm/log.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"
#include "flags_util.hpp"
#include "random_util.hpp"
#include "wm/wm.hpp"
#include "wm_util.hpp"

namespace {

namespace fs = std::filesystem;
namespace sim = mac::sim;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using layout::Rect;
using testwm::WmFiles;

TEST_F(WmFiles, TemporaryFolderIsThisUsersAndNeverASymlink) {
    struct stat st {};
    ASSERT_EQ(::stat(wm::tmp_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(wm::tmp_dir().c_str(), 0777);
    // The check repairs as well as answers: a folder opened up to 0777 counts as usable and is
    // back at 0700 afterwards.
    EXPECT_TRUE(wm::tmp_dir_usable());
    ::stat(wm::tmp_dir().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symlink planted where the folder goes is refused: nothing is written through it.
    fs::create_directories(root_ / "elsewhere");
    // The path is set while nothing is there, and the link is made afterwards, so it is
    // make_tmp_dir that has to notice and refuse it.
    wm::set_tmp_dir(root_ / "link");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
    auto warn = wm::make_tmp_dir();
    ASSERT_TRUE(warn);
    EXPECT_THAT(*warn, HasSubstr("is not a folder of this user"));
    // False means the records did not reach the temporary folder, not that they are lost: the copy
    // beside the log is written by this same call.
    EXPECT_FALSE(wm::write_parked({}));
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
    // The records went beside the log instead, and are read from there.
    EXPECT_TRUE(fs::is_regular_file(root_ / "home/Library/Logs/Vorlix Rirur/parked.json"));
    EXPECT_FALSE(wm::restore_from_file().read_failed);

    // A file inside that is a symlink is not followed. A good write takes
    // the records kept aside away.
    wm::set_tmp_dir(root_ / "tmp");
    ASSERT_TRUE(wm::write_parked({}));
    EXPECT_FALSE(fs::exists(root_ / "home/Library/Logs/Vorlix Rirur/parked.json"));
    fs::remove(tmp("parked.json"));
    // The target holds well-formed JSON, so the failed read below can come only from the refusal
    // to follow the link, not from the content.
    std::ofstream(root_ / "secret") << R"({"windows": []})";
    fs::create_symlink(root_ / "secret", tmp("parked.json"));
    EXPECT_TRUE(wm::read_parked_checked().failed);
    fs::remove(tmp("parked.json"));
    // Opening a pipe that has no writer normally blocks the reader, so a reader that does not look
    // at the file type first would hang the test here.
    ASSERT_EQ(::mkfifo(tmp("parked.json").c_str(), 0600), 0);
    EXPECT_TRUE(wm::read_parked_checked().failed);  // and returns
}

// A folder taken away again while it is being made again (a clean-up of
// /tmp racing the program) is made once more later, never refused for good:
// a refusal would move the one-copy lock and the records elsewhere for the
// rest of the run, where a second copy and the next start never look.
TEST_F(WmFiles, ATemporaryFolderTakenAwayWhileItIsMadeAgainIsNeverRefused) {
    std::atomic<bool> done{false};
    std::thread remover([&] {
        for (int i = 0; i < 3000; ++i) {
            std::error_code ec;
            // The error_code form keeps a lost race from throwing; an exception leaving the
            // thread's function would end the whole test program.
            fs::remove_all(wm::tmp_dir(), ec);
        }
        done = true;
    });
    while (!done) (void)folders::tmp_dir_again();
    // The remover must be finished before the last check, which expects the folder to be made and
    // to stay.
    remover.join();
    EXPECT_FALSE(folders::tmp_dir_refused()) << folders::tmp_dir_refusal();
    EXPECT_TRUE(folders::tmp_dir_again());
}

TEST_F(WmFiles, ParkedFileRoundTripsAndBadFilesSayWhy) {
    wm::ParkedFile f;
    f.visible = Rect{0, 25, 1440, 875};
    // The second display lies partly above the first, so negative coordinates have to survive the
    // round trip as well.
    f.displays = {Rect{0, 25, 1440, 875}, Rect{1440, -200, 1920, 1055}};
    // One record has a position relative to a display and the other has none, which covers both
    // forms of the optional field.
    f.windows = {{7, 42, "Notes", Rect{10, 30, 800, 600}, 3, state::Rel{"Main 1440x900", 10, 5}},
                 {8, 42, "Notes", Rect{1500, -100, 400, 300}, 0, std::nullopt}};
    ASSERT_TRUE(wm::write_parked(f));
    EXPECT_EQ(slurp(tmp("parked.json")), state::parked_text(f));
    EXPECT_FALSE(fs::exists(tmp("parked.json.tmp")));
    EXPECT_EQ(fs::status(tmp("parked.json")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(wm::read_parked(), f);
    EXPECT_TRUE(lines().empty());

    // One bad record: the others still read, with one line that counts the loss.
    std::string text = state::parked_text(f);
    // The 14 characters are the whole of the first match, key and value, so the text stays valid
    // JSON and only the first record has a number where a string belongs.
    text.replace(text.find("\"exe\": \"Notes\""), 14, "\"exe\": 5");
    std::ofstream(tmp("parked.json"), std::ios::trunc) << text;
    auto r = wm::read_parked_checked();
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.file.windows.size(), 1u);
    EXPECT_THAT(r.lines, ElementsAre("WARNING: parked.json: 1 record(s) could not be read and are skipped; 1 record(s) kept"));

    // Text cut off in the middle fails the whole file, unlike the single bad record above, which
    // cost only itself.
    std::ofstream(tmp("parked.json"), std::ios::trunc) << "{\"windows\": [";
    EXPECT_TRUE(wm::restore_from_file().read_failed);
    EXPECT_THAT(lines(), Contains(HasSubstr("WARNING: parked.json is not valid (EOF while parsing")));
    EXPECT_EQ(slurp(tmp("parked.json")), "{\"windows\": [");  // kept for a later look

    fs::remove(tmp("parked.json"));
    // A missing file is the normal case of nothing parked: it is no failure, and restoring does
    // not create one.
    EXPECT_FALSE(wm::restore_from_file().read_failed);
    EXPECT_FALSE(fs::exists(tmp("parked.json")));
}

// parked.json and the copy kept aside, both there: the records of both, by
// window, the copy's for a window both name; the displays of both. The good
// write of parked.json that follows takes the copy away.
TEST_F(WmFiles, WhileACopyIsKeptAsideTheRecordsOfBothAreRead) {
    const fs::path aside = root_ / "home/Library/Logs/Vorlix Rirur/parked.json";
    fs::create_directories(aside.parent_path());
    const auto rec = [](std::uint32_t id, double x) { return state::ParkedRec{id, 42, "Notes", Rect{x, 30, 800, 600}, 1, {}}; };
    wm::ParkedFile file{Rect{0, 25, 1440, 875}, {Rect{0, 25, 1440, 875}}, {rec(1, 10), rec(2, 20)}};
    wm::ParkedFile copy{Rect{1440, 0, 1920, 1055}, {Rect{1440, 0, 1920, 1055}}, {rec(3, 30), rec(2, 25)}};
    std::ofstream(tmp("parked.json")) << state::parked_text(file);
    std::ofstream(aside) << state::parked_text(copy);
    const wm::ParkedRead r = wm::read_parked_checked();
    EXPECT_FALSE(r.failed);
    // The result is in order of window id although the copy lists 3 before 2, and window 2 has the
    // copy's x of 25 instead of 20.
    EXPECT_EQ(r.file.windows, (std::vector<state::ParkedRec>{rec(1, 10), rec(2, 25), rec(3, 30)}));
    EXPECT_EQ(r.file.visible, copy.visible);
    // The copy's displays come first, just as its visible area is the one taken.
    EXPECT_EQ(r.file.displays, (std::vector<Rect>{Rect{1440, 0, 1920, 1055}, Rect{0, 25, 1440, 875}}));

    // A copy that does not read is said as itself; parked.json's records still count.
    std::ofstream(aside, std::ios::trunc) << "{";
    const wm::ParkedRead broken = wm::read_parked_checked();
    // A failed read can still carry records, so a caller must not take failed to mean that the
    // file part is empty.
    EXPECT_TRUE(broken.failed);
    EXPECT_EQ(broken.file.windows, file.windows);
    ASSERT_EQ(broken.lines.size(), 1u);
    EXPECT_THAT(broken.lines[0], HasSubstr("WARNING: " + aside.string() + " is not valid ("));

    // This writes the merge read before the copy was damaged, so the records of window 3 are
    // already in parked.json when the copy is removed.
    ASSERT_TRUE(wm::write_parked(r.file));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(wm::read_parked_checked().file, r.file);
}

TEST_F(WmFiles, StateWrittenFromTheSnapshotAndCheckedAtStart) {
    // The age in the start-up line is whole seconds of wall time: a held clock keeps it 0.
    mac::clock::ManualClock clock;
    // Declared after the clock it refers to, so it is destroyed first and the clock outlives its
    // use.
    mac::clock::Use use{clock};
    // No state has been put in the snapshot yet, so there is nothing to write and no file may
    // appear.
    wm::write_state();
    EXPECT_FALSE(fs::exists(tmp("state.json")));
    EXPECT_EQ(state::load_at_start(true, "boot 1 uid 1"), std::nullopt);

    // The key names the boot and the user; a saved state is taken back only under the same key,
    // since window ids mean nothing in another login session.
    const std::string key = wm::read_session_key();
    EXPECT_THAT(key, ::testing::MatchesRegex("boot [0-9]+ uid [0-9]+"));
    state::State st;
    st.session = key;
    st.cur = 2;
    st.windows = {{5, 10, "com.x", "T"}};
    {
        // The inner block ends the lock before write_state comes for the same snapshot.
        std::lock_guard lk(wm::STATE_SNAPSHOT.m);
        wm::STATE_SNAPSHOT.value = st;
    }
    wm::write_state();
    const std::string text = slurp(tmp("state.json"));
    const auto loaded = state::load_at_start(true, key);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(state::state_text(*loaded), text);
    // With restoring switched off even a good file of this session gives nothing, and the reason
    // is printed.
    EXPECT_EQ(state::load_at_start(false, key), std::nullopt);
    EXPECT_EQ(state::load_at_start(true, "boot 1 uid 1"), std::nullopt);
    std::ofstream(tmp("state.json"), std::ios::trunc) << "[";
    EXPECT_EQ(state::load_at_start(true, key), std::nullopt);
    // One line for each of the five load_at_start calls, in order: no file, loaded, switched off,
    // other session, broken text. Only windows and the current workspace were set, hence 0
    // workspaces.
    EXPECT_THAT(lines(),
                ElementsAre("start-up: no state.json; starting fresh",
                            "start-up: state.json from 0 s ago: 1 window(s) on 0 workspace(s), workspace 2 current",
                            "start-up: restore_layout_on_start is false: not restoring the layout (state.json is still written)",
                            fmt::format("WARNING: state.json is from another login session ({}; now boot 1 uid 1); starting fresh", key),
                            "WARNING: state.json is not valid (EOF while parsing a value at line 1 column 1); starting fresh"));

    // Without the boot time there is still a key, but one that cannot match the "boot" and number
    // form of a normal session.
    sim::remove_sysctl("kern.boottime");
    EXPECT_THAT(wm::read_session_key(), ::testing::StartsWith("unknown boot (kern.boottime unreadable) uid "));
}

TEST_F(WmFiles, MinSizesSavedAndLoaded) {
    // This test does not make these folders, so the first load and the save have to cope with a
    // path whose parents may be missing.
    const fs::path path = wm::min_sizes_path(root_ / "home" / "deep" / "folder");
    auto [empty, first, refused, broken] = wm::load_min_sizes(path);
    EXPECT_FALSE(broken);
    EXPECT_FALSE(refused);
    EXPECT_THAT(first, ElementsAre(fmt::format("loaded 0 learned minimum size(s) from {}", path.string())));
    empty.learn("com.a", "Main 1440x900", "2025-06-02", 800, 600);
    EXPECT_EQ(wm::save_min_sizes(path, empty), std::nullopt);
    const wm::LoadedSizes back = wm::load_min_sizes(path);
    EXPECT_EQ(back.store, empty);
    EXPECT_EQ(back.lines.front(), fmt::format("loaded 1 learned minimum size(s) from {}", path.string()));
    // Without write permission on the folder no new file can be made in it, which forces the save
    // to fail.
    fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    // Root is not held back by permission bits, so the save would succeed and the expectation
    // would be wrong there.
    if (::geteuid() != 0) {
        EXPECT_THAT(wm::save_min_sizes(path, empty).value_or(""), HasSubstr("WARNING: could not write "));
    }
    // Write permission is given back so that the folder's contents can be deleted when the test is
    // cleaned up.
    fs::permissions(path.parent_path(), fs::perms::owner_all);
}

// ---- performance mode on the simulated defaults ----

std::vector<std::optional<sim::Default>> every_default() {
    std::vector<std::optional<sim::Default>> out;
    // An unset key gives an empty optional, so two of these lists are equal only when the values
    // and the gaps both match, in the order of the table.
    for (const auto& s : perfmode::SETTINGS)
        out.push_back(sim::defaults_get(std::string(s.domain), std::string(s.key)));
    return out;
}

TEST_F(WmFiles, ApplyThenRestoreLeavesTheDefaultsAsTheyWere) {
    // A bool, a string and a number are set before the first list is taken, so restoring must
    // bring back each kind of value and also remove keys that were unset.
    sim::defaults_set("com.apple.dock", "autohide", false);
    sim::defaults_set("com.apple.dock", "mineffect", std::string("genie"));
    sim::defaults_set("NSGlobalDomain", "NSWindowResizeTime", 0.2);
    const auto before = every_default();

    const std::string cfg = R"({"performance_mode": true, "hide_dock": true})";
    wm::perf_start_up(config::Bytes(cfg), config::perf_from_bytes(config::Bytes(cfg)).value);
    EXPECT_TRUE(wm::PERF_MODE_ON);
    EXPECT_EQ(sim::defaults_get("com.apple.dock", "autohide-delay"), sim::Default(1000.0));
    EXPECT_NE(every_default(), before);
    const fs::path backup = root_ / "home/Library/Application Support/Vorlix Rirur/perf-mode-backup.json";
    // The backup exists for as long as the mode is applied and goes with a good restore; finding
    // it at a start therefore means that the last run did not restore.
    EXPECT_TRUE(fs::exists(backup));

    wm::perf_mode_restore("quit");
    EXPECT_FALSE(wm::PERF_MODE_ON);
    EXPECT_EQ(every_default(), before);
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(WmFiles, ACrashBetweenApplyAndRestoreIsRepairedAtTheNextStart) {
    const auto before = every_default();
    const std::string cfg = R"({"performance_mode": true})";
    const auto perf = config::perf_from_bytes(config::Bytes(cfg)).value;
    wm::perf_start_up(config::Bytes(cfg), perf);
    ASSERT_NE(every_default(), before);
    // The next run finds the backup, restores first, then applies again.
    wm::perf_start_up(std::nullopt, config::PerfConfig{});
    // The second start plays the run after a crash. It has no config, so nothing is applied after
    // the repair and the old values can be compared.
    EXPECT_EQ(every_default(), before);
    EXPECT_FALSE(wm::PERF_MODE_ON);
    EXPECT_THAT(lines(), Contains("performance mode: perf-mode-backup.json found at start (the previous run did not "
                                  "restore it); restoring first"));

    // A restore that cannot put a setting back keeps the mode on.
    wm::perf_start_up(config::Bytes(cfg), perf);
    // Planted only after the mode has been applied, because applying runs the same tool and would
    // fail too.
    sim::fail_program("/usr/bin/defaults", {.status = {1, 0}, .err = "boom"}, -1);
    wm::perf_mode_restore("quit");
    EXPECT_TRUE(wm::PERF_MODE_ON);
}

TEST_F(WmFiles, NoPerformanceModeWithoutAnAbsoluteHome) {
    const auto before = every_default();
    ::setenv("HOME", "relative", 1);
    const std::string cfg = R"({"performance_mode": true})";
    wm::perf_start_up(config::Bytes(cfg), config::perf_from_bytes(config::Bytes(cfg)).value);
    // The backup is kept under HOME, so without an absolute HOME there would be no way back and
    // not one setting may change.
    EXPECT_EQ(every_default(), before);
    EXPECT_FALSE(wm::PERF_MODE_ON);
    EXPECT_THAT(lines(), Contains(HasSubstr("WARNING: performance mode not applied: HOME is not an absolute folder")));
}

TEST_F(WmFiles, MacDefaultsSpeaksTheToolsForms) {
    std::vector<std::string> logged;
    perfmode::MacDefaults d(root_ / "b.json", [&](std::string_view l) { logged.emplace_back(l); });
    EXPECT_EQ(d.write("com.apple.dock", "autohide-delay", perfmode::Val{1000.0}), std::nullopt);
    EXPECT_EQ(d.write("com.apple.dock", "autohide-time-modifier", perfmode::Val{0.0}), std::nullopt);
    const auto runs = sim::runs();
    // Numbers are passed without a fraction, 1000.0 as 1000 and 0.0 as 0. The two writes are the
    // last two runs recorded, so they are counted from the end.
    EXPECT_THAT(runs[runs.size() - 2].args, ElementsAre("write", "com.apple.dock", "autohide-delay", "-float", "1000"));
    EXPECT_THAT(runs.back().args, ElementsAre("write", "com.apple.dock", "autohide-time-modifier", "-float", "0"));
    EXPECT_EQ(d.read("com.apple.dock", "autohide-delay"), perfmode::Reading(perfmode::Val{1000.0}));
    // A key that is not set is an answer of its own, not an error; restoring depends on the
    // difference, as it has to delete such a key again.
    EXPECT_EQ(d.read("com.apple.dock", "nothing"), perfmode::Reading(perfmode::Absent{}));

    sim::fail_program("/usr/bin/defaults", {.status = {0, 0}, .out = "value\n\n"}, 1);
    EXPECT_EQ(d.run({"read", "a", "b"}).text, "value");
    // On failure the text comes from the error output, trimmed at both ends, and the byte 0xff,
    // which is not UTF-8, becomes the replacement character EF BF BD.
    sim::fail_program("/usr/bin/defaults", {.status = {1, 0}, .err = "  bad \xff\n"}, 1);
    auto bad = d.run({"read", "a", "b"});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.text, "bad \xEF\xBF\xBD");
    EXPECT_EQ(d.restart_dock(), std::nullopt);
    // No error output is given here, so the exit status is what the error text is made from.
    sim::fail_program("/usr/bin/killall", {.status = {1, 0}}, 1);
    EXPECT_EQ(d.restart_dock(), std::optional<perfmode::Err>(perfmode::Err{"exit exit status: 1"}));
}

// ---- border settings ----

TEST_F(WmFiles, BorderSettingsAndTheRadiusFirstRun) {
    const fs::path folder = root_ / "home/Library/Application Support/Vorlix Rirur";
    const std::vector<std::string> defaults = {"Spark glow", "Quellin default", "Off"};
    auto color_ok = [](std::string_view c) { return c.starts_with("0x"); };
    std::vector<std::string> toasts;
    auto toast = [&](std::string t) { toasts.push_back(std::move(t)); };

    // No files at all: defaults, a first run on 15.5 that writes radius-os.json.
    fs::create_directories(folder);
    std::ofstream(folder / "border-mode.json") << R"({"mode": "Off"})";
    auto first = wm::read_border_settings(folder, defaults, color_ok, toast);
    EXPECT_FALSE(first.modes);
    // "Off" is the third of the default names, hence index 2; with no modes in a config file the
    // chosen name is looked up in the list passed in.
    EXPECT_EQ(first.current, 2u);
    EXPECT_EQ(first.os_major, 15u);
    EXPECT_TRUE(first.radius_lines);
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(slurp(folder / "radius-os.json"), R"({"build":"24F74","macos":"15.5"})");
    EXPECT_THAT(lines(), ElementsAre("border modes: the 10 defaults (Spark glow ... Rainbow, Off)",
                                     "border_radius: not set (default: each window's own corner radius, from its style)",
                                     "macOS 15.5 (build 24F74): window corner radii from each window's style (B-014)",
                                     "radius: first run on macOS build 24F74 (radius-os.json): logging one radius line "
                                     "per window focused this session"));
    // The same build again: no first run, nothing written.
    fs::remove(root_ / "log");
    EXPECT_FALSE(wm::read_border_settings(folder, defaults, color_ok, toast).radius_lines);
    // The three lines about modes, radius and version come every time; the fourth, about a first
    // run, is gone because radius-os.json already names this build.
    EXPECT_EQ(lines().size(), 3u);

    // A new list of modes without the chosen one, radii, and an unreadable version.
    std::ofstream(folder / "config.json") << R"({"border_modes": [{"name": "Blue", "kind": "static", "color": "0xff0000ff"}],
        "border_radius": 10, "border_radius_apps": {"a.b": 4}})";
    sim::remove_sysctl("kern.osproductversion");
    sim::set_sysctl_text("kern.osversion", "25A1");
    fs::remove(root_ / "log");
    auto next = wm::read_border_settings(folder, defaults, color_ok, toast);
    ASSERT_TRUE(next.modes);
    // The saved choice "Off" is not in the new list, whose only mode is "Blue", so the choice
    // falls back to the first entry.
    EXPECT_EQ(next.current, 0u);
    EXPECT_EQ(next.radius.all, 10.0);
    EXPECT_EQ(next.radius.apps, (std::map<std::string, double>{{"a.b", 4}}));
    // Zero stands for an unknown version; the user is told by a toast, which the readable version
    // did not cause.
    EXPECT_EQ(next.os_major, 0u);
    EXPECT_THAT(toasts, ElementsAre("Border corners: unknown macOS version, using 16 pt"));
    EXPECT_THAT(lines(), Contains("macOS version unreadable (sysctl kern.osproductversion) (build 25A1): window corner "
                                  "radii unknown for this version; using the 16 pt default"));

    // An over-long version is unreadable; bytes that are not UTF-8 reach neither the log nor the file.
    sim::set_sysctl("kern.osproductversion", std::string(1025, '2'));
    // The literal is split because a hex escape takes in every hex digit that follows, and A is
    // one: joined up, it would be read as part of the escape.
    sim::set_sysctl_text("kern.osversion", "25\xff" "A");
    fs::remove(root_ / "log");
    // The build differs from the one saved before, so this counts as a first run again even though
    // the version cannot be read.
    EXPECT_TRUE(wm::read_border_settings(folder, defaults, color_ok, toast).radius_lines);
    EXPECT_THAT(lines(), Contains("macOS version unreadable (sysctl kern.osproductversion) (build 25\uFFFDA): window "
                                  "corner radii unknown for this version; using the 16 pt default"));
    // The build is saved in its repaired form with an empty version, so the file stays valid
    // UTF-8.
    EXPECT_EQ(slurp(folder / "radius-os.json"), "{\"build\":\"25\uFFFDA\",\"macos\":\"\"}");
}

}  // namespace
