// The saved files and the restore on the simulated desktop: a fresh folder for the
// temporary files, the settings folder and the log in every test.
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
using testwm::on_clock;

class WmFiles : public ::testing::Test {
protected:
    testflags::Kept kept_flags;

    void SetUp() override {
        sim::reset();
        wm::QUITTING = false;
        // No engine runs here: windows an earlier test's engine managed are no one's.
        wm::reset_shared();
        static std::atomic<int> n{0};
        root_ = fs::temp_directory_path() / fmt::format("vr-wm-files-{}-{}", ::getpid(), n++);
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        wm::set_tmp_dir(root_ / "tmp");
        ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
        wm::set_log_path((root_ / "log").string());
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }
    void TearDown() override {
        wm::set_tmp_dir({});
        wm::set_log_path("");
        fs::remove_all(root_);
    }

    // The log lines without their stamps.
    std::vector<std::string> lines() const {
        std::ifstream in(root_ / "log");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path tmp(const char* name) const { return root_ / "tmp" / name; }

    fs::path root_;
};

TEST_F(WmFiles, TemporaryFolderIsThisUsersAndNeverASymlink) {
    struct stat st {};
    ASSERT_EQ(::stat(wm::tmp_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(wm::tmp_dir().c_str(), 0777);
    EXPECT_TRUE(wm::tmp_dir_usable());
    ::stat(wm::tmp_dir().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symlink planted where the folder goes is refused: nothing is written through it.
    fs::create_directories(root_ / "elsewhere");
    wm::set_tmp_dir(root_ / "link");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
    auto warn = wm::make_tmp_dir();
    ASSERT_TRUE(warn);
    EXPECT_THAT(*warn, HasSubstr("is not a folder of this user"));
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
    std::ofstream(root_ / "secret") << R"({"windows": []})";
    fs::create_symlink(root_ / "secret", tmp("parked.json"));
    EXPECT_TRUE(wm::read_parked_checked().failed);
    fs::remove(tmp("parked.json"));
    ASSERT_EQ(::mkfifo(tmp("parked.json").c_str(), 0600), 0);
    EXPECT_TRUE(wm::read_parked_checked().failed);  // and returns
}

TEST_F(WmFiles, ParkedFileRoundTripsAndBadFilesSayWhy) {
    wm::ParkedFile f;
    f.visible = Rect{0, 25, 1440, 875};
    f.displays = {Rect{0, 25, 1440, 875}, Rect{1440, -200, 1920, 1055}};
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
    text.replace(text.find("\"exe\": \"Notes\""), 14, "\"exe\": 5");
    std::ofstream(tmp("parked.json"), std::ios::trunc) << text;
    auto r = wm::read_parked_checked();
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.file.windows.size(), 1u);
    EXPECT_THAT(r.lines, ElementsAre("WARNING: parked.json: 1 record(s) could not be read and are skipped; 1 record(s) kept"));

    std::ofstream(tmp("parked.json"), std::ios::trunc) << "{\"windows\": [";
    EXPECT_TRUE(wm::restore_from_file().read_failed);
    EXPECT_THAT(lines(), Contains(HasSubstr("WARNING: parked.json is not valid (EOF while parsing")));
    EXPECT_EQ(slurp(tmp("parked.json")), "{\"windows\": [");  // kept for a later look

    fs::remove(tmp("parked.json"));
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
    EXPECT_EQ(r.file.windows, (std::vector<state::ParkedRec>{rec(1, 10), rec(2, 25), rec(3, 30)}));
    EXPECT_EQ(r.file.visible, copy.visible);
    EXPECT_EQ(r.file.displays, (std::vector<Rect>{Rect{1440, 0, 1920, 1055}, Rect{0, 25, 1440, 875}}));

    // A copy that does not read is said as itself; parked.json's records still count.
    std::ofstream(aside, std::ios::trunc) << "{";
    const wm::ParkedRead broken = wm::read_parked_checked();
    EXPECT_TRUE(broken.failed);
    EXPECT_EQ(broken.file.windows, file.windows);
    ASSERT_EQ(broken.lines.size(), 1u);
    EXPECT_THAT(broken.lines[0], HasSubstr("WARNING: " + aside.string() + " is not valid ("));

    ASSERT_TRUE(wm::write_parked(r.file));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(wm::read_parked_checked().file, r.file);
}

TEST_F(WmFiles, StateWrittenFromTheSnapshotAndCheckedAtStart) {
    // The age in the start-up line is whole seconds of wall time: a held clock keeps it 0.
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    wm::write_state();
    EXPECT_FALSE(fs::exists(tmp("state.json")));
    EXPECT_EQ(state::load_at_start(true, "boot 1 uid 1"), std::nullopt);

    const std::string key = wm::read_session_key();
    EXPECT_THAT(key, ::testing::MatchesRegex("boot [0-9]+ uid [0-9]+"));
    state::State st;
    st.session = key;
    st.cur = 2;
    st.windows = {{5, 10, "com.x", "T"}};
    {
        std::lock_guard lk(wm::STATE_SNAPSHOT.m);
        wm::STATE_SNAPSHOT.value = st;
    }
    wm::write_state();
    const std::string text = slurp(tmp("state.json"));
    const auto loaded = state::load_at_start(true, key);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(state::state_text(*loaded), text);
    EXPECT_EQ(state::load_at_start(false, key), std::nullopt);
    EXPECT_EQ(state::load_at_start(true, "boot 1 uid 1"), std::nullopt);
    std::ofstream(tmp("state.json"), std::ios::trunc) << "[";
    EXPECT_EQ(state::load_at_start(true, key), std::nullopt);
    EXPECT_THAT(lines(),
                ElementsAre("start-up: no state.json; starting fresh",
                            "start-up: state.json from 0 s ago: 1 window(s) on 0 workspace(s), workspace 2 current",
                            "start-up: restore_layout_on_start is false: not restoring the layout (state.json is still written)",
                            fmt::format("WARNING: state.json is from another login session ({}; now boot 1 uid 1); starting fresh", key),
                            "WARNING: state.json is not valid (EOF while parsing a value at line 1 column 1); starting fresh"));

    sim::remove_sysctl("kern.boottime");
    EXPECT_THAT(wm::read_session_key(), ::testing::StartsWith("unknown boot (kern.boottime unreadable) uid "));
}

TEST_F(WmFiles, MinSizesSavedAndLoaded) {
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
    fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {
        EXPECT_THAT(wm::save_min_sizes(path, empty).value_or(""), HasSubstr("WARNING: could not write "));
    }
    fs::permissions(path.parent_path(), fs::perms::owner_all);
}

// ---- putting parked windows back ----

constexpr Rect kMainVisible{0, 25, 1440, 875};
constexpr Rect kSideVisible{1440, -300, 1920, 1055};

void two_displays() {
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true},
                       {2, CGRectMake(1440, -325, 1920, 1080), CGRectMake(1440, -300, 1920, 1055), "Studio", "u2", false}});
}

CGWindowID parked_window(pid_t pid, CGRect at) { return sim::add_window({.pid = pid, .frame = at}); }

// `n` windows of one application parked at the right edge, with records
// homed side by side from x = `from`, added to `f`.
void park_in(wm::ParkedFile& f, pid_t pid, const std::string& exe, int n, double from) {
    for (int i = 0; i < n; ++i)
        f.windows.push_back(
            {parked_window(pid, CGRectMake(1439, 25, 700, 500)), pid, exe, Rect{from + 40 * i, 40, 700, 500}, 1, {}});
}

// An application "Slow" that answers in `latency` a message, with `n` windows
// parked and recorded in parked.json.
std::pair<pid_t, wm::ParkedFile> slow_app_parked(int n, std::chrono::milliseconds latency) {
    const pid_t slow = sim::add_app("Slow");
    wm::ParkedFile f;
    park_in(f, slow, "Slow", n, 10);
    EXPECT_TRUE(wm::write_parked(f));
    sim::set_latency(slow, latency);
    return {slow, f};
}

bool files_inside(const CGRect& f, const Rect& area) {
    return f.origin.x >= area.x && f.origin.y >= area.y && f.origin.x + f.size.width <= area.x + area.w &&
           f.origin.y + f.size.height <= area.y + area.h;
}

TEST_F(WmFiles, ParkedAtTheEdgesOfTwoDisplaysAllComeBack) {
    two_displays();
    const pid_t notes = sim::add_app("Notes", "com.apple.Notes");
    const pid_t term = sim::add_app("Terminal", "com.apple.Terminal");
    // Parked past the left edge of the main display and past the bottom right of the other.
    const auto a = parked_window(notes, CGRectMake(-799, 100, 800, 600));
    const auto b = parked_window(term, CGRectMake(1440 + 1920 - 1, -300 + 1055 - 1, 700, 500));
    const auto c = parked_window(term, CGRectMake(-1499, 800, 1500, 1200));

    wm::ParkedFile f;
    f.visible = kMainVisible;
    f.displays = {kMainVisible, kSideVisible};
    f.windows = {{a, notes, "Notes", Rect{100, 100, 800, 600}, 1, {}},
                 {b, term, "Terminal", Rect{3000, 300, 700, 500}, 2, {}},       // runs past the side display
                 {c, term, "Terminal", Rect{-200, -100, 1500, 1200}, 3, {}},    // centre on no display
                 {99, term, "Terminal", Rect{0, 0, 10, 10}, 4, {}},             // closed since
                 {5, 4242, "Gone", Rect{0, 0, 10, 10}, 5, {}}};                 // process gone
    ASSERT_TRUE(wm::write_parked(f));

    EXPECT_EQ(wm::restore_records(wm::read_parked(), "quit"), 3u);
    EXPECT_EQ(sim::frame(a).origin.x, 100);
    EXPECT_TRUE(files_inside(sim::frame(a), kMainVisible));
    EXPECT_TRUE(files_inside(sim::frame(b), kSideVisible));
    EXPECT_EQ(sim::frame(b).origin.x, 1440 + 1920 - 700);
    EXPECT_TRUE(files_inside(sim::frame(c), kMainVisible));
    EXPECT_EQ(sim::frame(c).size.height, 875);  // cut to the fallback area

    const auto log = lines();
    EXPECT_THAT(log, ElementsAre(fmt::format("restore (quit): window {} pid {} Notes -> right", a, notes),
                                 fmt::format("restore (quit): window {} pid {} Terminal -> right", b, term),
                                 fmt::format("restore (quit): window {} pid {} Terminal -> right", c, term),
                                 fmt::format("restore (quit): window 99 pid {} Terminal -> missing", term),
                                 "restore (quit): window 5 pid 4242 Gone -> missing"));
    auto left = wm::read_parked();
    EXPECT_TRUE(left.windows.empty());
    EXPECT_EQ(left.displays, f.displays);
}

// Unplugged while the engine was frozen: the file still lists the display,
// yet a window put back there would stay off screen.
TEST_F(WmFiles, AWindowHomedOnAnUnpluggedDisplayComesBackOnALiveOne) {
    const pid_t term = sim::add_app("Terminal", "com.apple.Terminal");
    const auto w = parked_window(term, CGRectMake(1439, 300, 700, 500));

    wm::ParkedFile f;
    f.visible = kSideVisible;
    f.displays = {kMainVisible, kSideVisible};
    f.windows = {{w, term, "Terminal", Rect{1600, 100, 700, 500}, 1, {}}};
    ASSERT_TRUE(wm::write_parked(f));

    EXPECT_EQ(wm::restore_records(wm::read_parked(), "quit"), 1u);
    EXPECT_TRUE(files_inside(sim::frame(w), kMainVisible));
    const auto left = wm::read_parked();
    EXPECT_TRUE(left.windows.empty());
    EXPECT_EQ(left.displays, f.displays);
    EXPECT_EQ(left.visible, f.visible);
}

// The file still lists a display that was unplugged before the restore (a
// crash, then "--unpark"): its windows come back on a display that is there.
TEST_F(WmFiles, ADisplayGoneSinceTheFileWasWrittenTakesNoWindow) {
    const pid_t notes = sim::add_app("Notes", "com.apple.Notes");
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
    const auto a = parked_window(notes, CGRectMake(-799, 100, 800, 600));
    const auto b = parked_window(notes, CGRectMake(1439, 25, 700, 500));
    wm::ParkedFile f;
    for (const Rect visible : {kSideVisible, kMainVisible}) {
        SCOPED_TRACE(visible.x);
        f.visible = visible;
        f.displays = {kMainVisible, kSideVisible};
        f.windows = {{a, notes, "Notes", Rect{2000, 0, 800, 600}, 1, {}},   // home on the gone display
                     {b, notes, "Notes", Rect{-900, 0, 700, 500}, 2, {}}};  // home on no display
        ASSERT_TRUE(wm::write_parked(f));
        EXPECT_EQ(wm::restore_records(wm::read_parked(), "--unpark"), 2u);
        EXPECT_TRUE(files_inside(sim::frame(a), kMainVisible)) << sim::frame(a).origin.x;
        EXPECT_TRUE(files_inside(sim::frame(b), {0, 0, 1440, 900})) << sim::frame(b).origin.x;
        EXPECT_TRUE(wm::read_parked().windows.empty());
        sim::move(a, CGRectMake(-799, 100, 800, 600));
        sim::move(b, CGRectMake(1439, 25, 700, 500));
    }
}

// A write that landed after its display went leaves a window no user can
// reach, with no record: "--unpark" (like the start-up and the final restore)
// centres it on a live display. Only windows this program managed, wrote or
// recorded are touched, chosen by window: another window of the same
// application is the user's.
TEST_F(WmFiles, TheSweepBringsBackWhatThisProgramCanHaveStrandedAndNothingElse) {
    const pid_t term = sim::add_app("Terminal", "com.apple.Terminal");
    const pid_t mail = sim::add_app("Mail", "com.apple.mail");
    const pid_t other = sim::add_app("Radio", "com.example.radio");
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
    const auto saved = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    const auto managed = parked_window(term, CGRectMake(1439, 300, 700, 500));
    const auto written = parked_window(term, CGRectMake(100, 1200, 700, 500));
    const auto untracked = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    const auto on = parked_window(term, CGRectMake(100, 100, 700, 500));
    const auto edge = parked_window(term, CGRectMake(-650, 100, 700, 500));   // 50 pt of its title bar shown
    const auto parked = parked_window(mail, CGRectMake(1439, 25, 700, 500));  // recorded
    const auto mail_lost = parked_window(mail, CGRectMake(3000, 100, 700, 500));
    const auto kept_away = parked_window(other, CGRectMake(-1912, -100, 900, 600));
    // Saved in the layout (Radio's under another application's name), in the
    // model, written, recorded; the rest are no one's.
    state::State st;
    st.windows = {{saved, term, "com.apple.Terminal", "T"}, {on, term, "com.apple.Terminal", "T"},
                  {edge, term, "com.apple.Terminal", "T"}, {kept_away, other, "com.example.other", "R"}};
    std::ofstream(tmp("state.json")) << state::state_text(st);
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value = {managed};
    }
    wm::latest().map[written] = 7;
    wm::ParkedFile f;
    f.visible = kMainVisible;
    f.windows = {{parked, mail, "Mail", Rect{100, 100, 700, 500}, 1, {}}};
    ASSERT_TRUE(wm::write_parked(f));

    ASSERT_EQ(wm::restore_from_file().restored, 4u);
    for (const auto w : {saved, managed, written, parked})
        EXPECT_TRUE(files_inside(sim::frame(w), kMainVisible)) << w << " at " << sim::frame(w).origin.x;
    EXPECT_EQ(sim::frame(on).origin.x, 100);
    EXPECT_EQ(sim::frame(edge).origin.x, -650);
    EXPECT_EQ(sim::frame(untracked).origin.x, -1912);
    EXPECT_EQ(sim::frame(mail_lost).origin.x, 3000);
    EXPECT_EQ(sim::frame(kept_away).origin.x, -1912);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (--unpark): window {} pid {} Terminal lay on no display -> "
                                              "moved onto a display",
                                              saved, term)));
    EXPECT_THAT(lines(), Contains(fmt::format("restore (--unpark): window {} pid {} Terminal lay out of reach at "
                                              "1439,300 700x500 -> moved onto a display",
                                              managed, term)));
    EXPECT_TRUE(wm::read_parked().windows.empty());
    // Nothing is left to move the second time.
    EXPECT_EQ(wm::restore_stranded("quit"), 0u);
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value.clear();
    }
}

// A killed run named in moved.json the windows it moved before its state.json
// named them: the sweep takes those, each with the process it was named with,
// and moved.json that does not read names none.
TEST_F(WmFiles, TheSweepTakesTheWindowsMovedJsonNamesWithTheirProcess) {
    const pid_t notes = sim::add_app("Notes", "com.apple.Notes");
    const pid_t radio = sim::add_app("Radio", "com.example.radio");
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
    const auto moved = parked_window(notes, CGRectMake(-956, 377, 948, 516));
    const auto census = parked_window(notes, CGRectMake(-1912, 100, 900, 600));  // named before discovery met it
    const auto other = parked_window(radio, CGRectMake(-1912, -100, 900, 600));  // named under another bundle
    wm::write_moved(
        {{moved, notes, "com.apple.Notes", ""}, {census, notes, "", ""}, {other, radio, "com.apple.Notes", ""}});
    ASSERT_TRUE(fs::exists(tmp("moved.json")));
    EXPECT_EQ(wm::read_moved().size(), 3u);

    EXPECT_EQ(wm::restore_from_file().restored, 2u);
    EXPECT_TRUE(files_inside(sim::frame(moved), kMainVisible)) << sim::frame(moved).origin.x;
    EXPECT_TRUE(files_inside(sim::frame(census), kMainVisible)) << sim::frame(census).origin.x;
    EXPECT_EQ(sim::frame(other).origin.x, -1912);

    wm::write_moved({});
    EXPECT_FALSE(fs::exists(tmp("moved.json")));
    std::ofstream(tmp("moved.json")) << "{\"windows\": [{\"id\": 1}]}";
    EXPECT_TRUE(wm::read_moved().empty());
}

// With no display at all and no parked.json to say where one was, the sweep
// has nowhere to put a window and no fallback to read: it moves nothing and
// writes nothing.
TEST_F(WmFiles, TheSweepWithNoDisplayAndNoFileMovesNothing) {
    const pid_t term = sim::add_app("Terminal");
    const auto w = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value = {w};
    }
    sim::set_displays({});
    EXPECT_EQ(wm::restore_stranded("quit"), 0u);
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value.clear();
    }
    EXPECT_EQ(sim::frame(w).origin.x, -1912);
    EXPECT_FALSE(fs::exists(tmp("parked.json")));
}

// One that does not answer now gets a record with a home on a display that is
// there, so the next start or "--unpark" brings it back.
TEST_F(WmFiles, AStrandedWindowThatCannotBeMovedNowIsRecorded) {
    const pid_t term = sim::add_app("Terminal", "com.apple.Terminal");
    const auto lost = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    state::State st;
    st.windows = {{lost, term, "", "T"}};
    std::ofstream(tmp("state.json")) << state::state_text(st);
    sim::script(sim::app(term), "AXWindows", sim::Op::Read, sim::fails(kAXErrorCannotComplete));
    EXPECT_EQ(wm::restore_stranded("quit"), 0u);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {} Terminal lay on no display -> could "
                                              "not be moved; recorded in parked.json for the next start or \"--unpark\"",
                                              lost, term)));
    const auto recs = wm::read_parked().windows;
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].id, lost);
    EXPECT_EQ(recs[0].pid, term);
    EXPECT_EQ(recs[0].exe, "Terminal");
    EXPECT_TRUE(park::reachable(recs[0].home, {Rect{0, 0, 1440, 900}}));

    sim::clear_scripts();
    EXPECT_EQ(wm::restore_from_file().restored, 1u);
    EXPECT_TRUE(files_inside(sim::frame(lost), {0, 0, 1440, 900}));
    EXPECT_TRUE(wm::read_parked().windows.empty());
}

TEST_F(WmFiles, TargetFrameClamp) {
    const Rect area{100, 50, 1000, 800};
    struct Row {
        Rect home, want;
    };
    const Row rows[] = {
        {{200, 100, 300, 200}, {200, 100, 300, 200}},
        {{50, 0, 300, 200}, {100, 50, 300, 200}},
        {{1000, 700, 300, 200}, {800, 650, 300, 200}},
        {{0, 0, 5000, 5000}, {100, 50, 1000, 800}},
        {{300, 300, 0, -5}, {300, 300, 1, 1}},
    };
    for (const Row& r : rows) EXPECT_EQ(wm::restore_target(area, r.home), r.want);
    wm::ParkedFile f;
    EXPECT_EQ(wm::restore_area(f, {5000, 5000, 10, 10}), (Rect{0, 25, 1200, 800}));
}

TEST_F(WmFiles, AHungApplicationDelaysOnlyItsOwnWindows) {
    const pid_t ok = sim::add_app("Notes");
    const pid_t hung = sim::add_app("Stuck");
    const auto a = parked_window(ok, CGRectMake(-799, 100, 800, 600));
    const auto b = parked_window(hung, CGRectMake(-799, 100, 800, 600));
    const auto full = parked_window(ok, CGRectMake(-799, 100, 800, 600));
    sim::edit(full, [](sim::Window& w) { w.full_screen = true; });
    sim::hang(hung);
    wm::ParkedFile f;
    f.windows = {{a, ok, "Notes", Rect{10, 40, 800, 600}, 1, {}},
                 {b, hung, "Stuck", Rect{110, 40, 800, 600}, 2, {}},
                 {full, ok, "Notes", Rect{210, 40, 800, 600}, 3, {}}};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(wm::restore_records(f, "quit"), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    EXPECT_EQ(sim::frame(a).origin.x, 10);
    EXPECT_EQ(sim::frame(b).origin.x, -799);
    EXPECT_EQ(sim::frame(full).origin.x, -799);
    EXPECT_THAT(lines(), Contains(fmt::format("skip window {} (Notes): full screen", full)));
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {} Stuck -> lookup_failed (the application "
                                              "does not answer; kept for the next start or \"--unpark\")",
                                              b, hung)));
    // What could not be placed stays for the next start.
    auto left = wm::read_parked();
    ASSERT_EQ(left.windows.size(), 2u);
    EXPECT_EQ(left.windows[0].id, b);
    EXPECT_EQ(left.windows[1].id, full);
}

TEST_F(WmFiles, ARelaunchedProcessIsNeverTouched) {
    const pid_t other = sim::add_app("Safari");
    const auto w = parked_window(other, CGRectMake(-799, 100, 800, 600));
    wm::ParkedFile f;
    f.windows = {{w, other, "Notes", Rect{10, 40, 800, 600}, 1, {}}, {w + 1, other, "", Rect{10, 40, 80, 60}, 1, {}}};
    EXPECT_EQ(wm::restore_records(f, "start-up leftovers"), 0u);
    EXPECT_EQ(sim::frame(w).origin.x, -799);
    EXPECT_THAT(lines(), Contains(HasSubstr("Notes -> missing")));
    EXPECT_TRUE(wm::read_parked().windows.empty());
}

// A record made before the executable's name was read names its window and
// process: that is enough to bring it back.
TEST_F(WmFiles, ARecordWithoutTheExecutablesNameComesBackByItsWindowAndProcess) {
    const pid_t app = sim::add_app("Secretive");
    sim::set_path_readable(app, false);
    const auto w = parked_window(app, CGRectMake(1439, 25, 700, 500));
    wm::ParkedFile f;
    f.windows = {{w, app, "", Rect{10, 40, 700, 500}, 1, {}}};
    EXPECT_EQ(wm::restore_records(f, "quit"), 1u);
    EXPECT_EQ(sim::frame(w).origin.x, 10);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {}  -> right", w, app)));
    EXPECT_TRUE(wm::read_parked().windows.empty());
}

TEST_F(WmFiles, FinalRestoreRunsOnce) {
    wm::QUITTING = false;
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
    const pid_t notes = sim::add_app("Notes");
    const auto a = parked_window(notes, CGRectMake(-799, 100, 800, 600));
    wm::ParkedFile f;
    f.windows = {{a, notes, "Notes", Rect{10, 40, 800, 600}, 1, {}}};
    ASSERT_TRUE(wm::write_parked(f));

    std::thread second;
    wm::set_final_hooks({.batches_in_flight = {}, .own_batches = {}, .after_windows = [&](std::string_view, std::size_t) {
                             // A second caller arriving now waits for the first.
                             second = std::thread([] { wm::final_restore("quit watchdog fired"); });
                         },
                         .flush = {}});
    wm::final_restore("menu");
    second.join();
    wm::set_final_hooks({});
    EXPECT_TRUE(wm::QUITTING);
    EXPECT_TRUE(wm::RESTORE_DONE);
    EXPECT_EQ(sim::frame(a).origin.x, 10);
    sim::move(a, CGRectMake(-799, 100, 800, 600));
    wm::final_restore("process exit (atexit)");
    EXPECT_EQ(sim::frame(a).origin.x, -799);
    const auto log = lines();
    EXPECT_THAT(log, Contains("final restore (menu): 1 window(s) back on screen (1 pass(es))"));
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("final restore"); }), 1);
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
}

// The final restore runs once a process; these tests each run it afresh,
// for a quit asked for at `asked` (none: when it starts).
void quit_on(mac::clock::ManualClock& clock, int steps, std::optional<mac::clock::Instant> asked = std::nullopt) {
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
    on_clock(clock, [asked] { wm::final_restore("menu Quit", asked); }, steps);
    EXPECT_TRUE(wm::RESTORE_DONE);
    wm::RESTORE_STARTED = false;
    wm::RESTORE_DONE = false;
}

// An application that answers each message just within its time-out would
// hold a restore for half a minute: the final restore ends before the quit
// watchdog gives up (it fires 5 s after the request and waits 8 s more),
// counted from the request however late a busy machine came to the restore;
// its other windows keep their records, and another application's window is
// back all the same.
TEST_F(WmFiles, TheFinalRestoreEndsBeforeTheWatchdogWhateverAnApplicationDoes) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const pid_t notes = sim::add_app("Notes");
    const pid_t slow = sim::add_app("Slow");
    wm::ParkedFile f;
    f.windows.push_back({parked_window(notes, CGRectMake(1439, 25, 700, 500)), notes, "Notes", {10, 40, 700, 500}, 1, {}});
    park_in(f, slow, "Slow", 12, 100);
    ASSERT_TRUE(wm::write_parked(f));
    sim::set_latency(slow, std::chrono::milliseconds(900));

    const auto asked = clock.now() - std::chrono::seconds(2);
    quit_on(clock, 400, asked);
    EXPECT_LE(clock.now() - asked, wm::QUIT_WATCHDOG + wm::QUIT_WAIT - std::chrono::seconds(1));
    EXPECT_EQ(sim::frame(f.windows[0].id).origin.x, 10);
    const auto left = wm::read_parked().windows;
    EXPECT_FALSE(left.empty());
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [&](const wm::ParkedRec& r) { return r.pid == slow; }));
    EXPECT_THAT(lines(), Contains(fmt::format("restore (menu Quit, pass 1): window {} pid {} Slow -> lookup_failed (out "
                                              "of time; kept for the next start or \"--unpark\")",
                                              left.back().id, slow)));
}

// Batches still busy at quit bring a second pass after a second wait: an
// application that did not answer through the whole first pass is not waited
// for again, so the restore still ends before the watchdog fires.
TEST_F(WmFiles, TheSecondPassDoesNotWaitAgainForAnApplicationThatDidNotAnswer) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const pid_t notes = sim::add_app("Notes");
    const pid_t hung = sim::add_app("Stuck");
    wm::ParkedFile f;
    f.windows = {{parked_window(notes, CGRectMake(1439, 25, 700, 500)), notes, "Notes", {10, 40, 700, 500}, 1, {}},
                 {parked_window(hung, CGRectMake(1439, 25, 700, 500)), hung, "Stuck", {10, 40, 700, 500}, 2, {}}};
    ASSERT_TRUE(wm::write_parked(f));
    sim::hang(hung);
    wm::set_final_hooks({.batches_in_flight = [] { return 1L; }, .own_batches = {}, .after_windows = {}, .flush = {}});

    const auto start = clock.now();
    quit_on(clock, 2000);
    wm::set_final_hooks({});
    // 1.5 s for the workers, the first pass until half a second before the
    // watchdog would fire (its first answer's 1 s and what is left for a
    // later one), no second wait, and a second pass that waits for nobody.
    EXPECT_LE(clock.now() - start, wm::QUIT_WATCHDOG - std::chrono::milliseconds(400));
    EXPECT_EQ(sim::frame(f.windows[0].id).origin.x, 10);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (menu Quit, pass 2): window {} pid {} Stuck -> lookup_failed (the "
                                              "application does not answer; kept for the next start or \"--unpark\")",
                                              f.windows[1].id, hung)));
    EXPECT_THAT(lines(), Contains("final restore (menu Quit): 1 window(s) back on screen (2 pass(es))"));
    EXPECT_EQ(wm::read_parked().windows.size(), 1u);
}

// A loaded machine: the engine's batches stay busy for seconds after the
// quit, one application answers no more and another refuses to move a window
// a user can still reach. What the restore may leave undone is given up in
// time, so that it ends before the quit watchdog fires; the window it can put
// back is back.
TEST_F(WmFiles, TheFinalRestoreEndsBeforeTheWatchdogFiresWhenWorkersStayBusy) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const pid_t notes = sim::add_app("Notes");
    const pid_t hung = sim::add_app("Stuck");
    const auto stays = parked_window(notes, CGRectMake(-300, 300, 700, 500));
    sim::set_response(stays, {.refuse_move = true});
    wm::ParkedFile f;
    f.windows = {{parked_window(notes, CGRectMake(1439, 25, 700, 500)), notes, "Notes", {10, 40, 700, 500}, 1, {}},
                 {stays, notes, "Notes", {110, 40, 700, 500}, 2, {}},
                 {parked_window(hung, CGRectMake(1439, 25, 700, 500)), hung, "Stuck", {210, 40, 700, 500}, 3, {}}};
    ASSERT_TRUE(wm::write_parked(f));
    sim::hang(hung);
    const auto asked = clock.now();
    const auto busy_until = asked + std::chrono::milliseconds(2400);
    wm::set_final_hooks({.batches_in_flight = [&clock, busy_until] { return clock.now() < busy_until ? 1L : 0L; },
                         .own_batches = {},
                         .after_windows = {},
                         .flush = {}});
    quit_on(clock, 400, asked);
    wm::set_final_hooks({});
    EXPECT_LE(clock.now() - asked, wm::QUIT_WATCHDOG - wm::RESTORE_MARGIN + std::chrono::milliseconds(50));
    EXPECT_EQ(sim::frame(f.windows[0].id).origin.x, 10);
    EXPECT_EQ(wm::read_parked().windows.size(), 1u);
}

// A window within reach but short of its home (an overflow row's strip that
// the Dock leaves a title bar of) whose first write is refused is written
// again until it stands at its home. One that its application keeps moving
// out of the way (short of its home, where a user can reach it) counts as
// back there, and its line says so.
TEST_F(WmFiles, AWindowWithinReachIsWrittenAgainUntilItStandsAtItsHome) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 800), "Built-in", "u1", true}});
    const pid_t ed = sim::add_app("Editor");
    const auto row = parked_window(ed, CGRectMake(8, 817, 1424, 400));
    const auto stuck = parked_window(ed, CGRectMake(1439, 300, 700, 500));
    sim::set_response(row, {.refuse_writes = 1});
    sim::set_response(stuck, {.moves_to = CGPointMake(-300, 300)});
    ASSERT_TRUE(park::reachable({8, 817, 1424, 400}, {Rect{0, 0, 1440, 900}}));
    wm::ParkedFile f;
    f.windows = {{row, ed, "Editor", Rect{8, 417, 1424, 400}, 1, {}}, {stuck, ed, "Editor", Rect{100, 100, 700, 500}, 2, {}}};
    ASSERT_TRUE(wm::write_parked(f));

    std::size_t back = 0;
    on_clock(clock, [&] { back = wm::restore_records(wm::read_parked(), "quit"); }, 200);
    EXPECT_EQ(back, 2u);
    EXPECT_EQ(sim::frame(row).origin.y, 417);
    EXPECT_EQ(sim::frame(stuck).origin.x, -300);
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {} Editor -> right", row, ed)));
    EXPECT_THAT(lines(), Contains(fmt::format("restore (quit): window {} pid {} Editor -> right (within reach at "
                                              "-300,300 700x500, short of its home)",
                                              stuck, ed)));
    EXPECT_TRUE(wm::read_parked().windows.empty());
}

// An application whose answers wait behind a queue of earlier messages (its
// writer's, timed out as the quit came) is given room to answer: its later
// passes start within 2 s of the end of its first, however long that took,
// and begin windows until the window deadline.
TEST_F(WmFiles, AnApplicationThatAnswersLateAtQuitHasItsWindowsBack) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const auto made = slow_app_parked(3, std::chrono::milliseconds(400));
    const pid_t slow = made.first;
    const wm::ParkedFile& f = made.second;
    sim::hang(slow);
    clock.alarm(clock.now() + std::chrono::milliseconds(1500), [slow] { sim::recover(slow); });

    const auto start = clock.now();
    quit_on(clock, 400);
    EXPECT_LE(clock.now() - start, wm::QUIT_WATCHDOG + wm::QUIT_WAIT - std::chrono::seconds(1));
    for (const auto& r : f.windows) EXPECT_EQ(sim::frame(r.id).origin.x, r.home.x);
    EXPECT_THAT(lines(), Contains("final restore (menu Quit): 3 window(s) back on screen (1 pass(es))"));
    EXPECT_TRUE(wm::read_parked().windows.empty());
}

// "--unpark" and the start-up, which go the same way, wait 0.25 s a message
// and no longer than the final restore may: six windows of an application
// that answers in 900 ms a message hold them a few seconds, not twenty, and
// keep their records for later.
TEST_F(WmFiles, UnparkBesideAnApplicationThatAnswersSlowlyEndsInTime) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    slow_app_parked(6, std::chrono::milliseconds(900));
    wm::Unparked done;
    const auto took = on_clock(clock, [&] { done = wm::restore_from_file(); }, 400);
    EXPECT_LE(took, std::chrono::seconds(5));
    EXPECT_EQ(done.restored, 0u);
    EXPECT_EQ(wm::read_parked().windows.size(), 6u);
}

// Windows a user moved while no program ran stand on screen away from their
// homes. A move of the stopped run's could still carry them off, for 2 s
// from their first read: "--unpark" never moves them, and leaves them where
// they stand with their records dropped once that time is up, however slowly
// their application answers and however far down its list they come. An
// application too slow to be read again in time has the records kept.
// TILER_SEED, TILER_FIRST and TILER_SEEDS choose the cases; the first is the
// shape a random run found (137 ms a message, two moved windows after five).
TEST_F(WmFiles, UnparkLeavesWhereTheyStandWindowsAUserMovedHoweverSlowTheirApplication) {
    const auto r = testrandom::range(1, 60, 0);
    for (unsigned seed = r.first; seed < r.first + r.seeds; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const bool found_shape = seed == 1;
        const int latency_ms = found_shape ? 137 : pick(5, 250);
        const int listed_before = found_shape ? 5 : pick(0, 20);
        const int moved = found_shape ? 2 : pick(1, 3);
        SCOPED_TRACE(fmt::format("seed {}: {} ms a message, {} windows listed before {} moved", seed, latency_ms,
                                 listed_before, moved));
        sim::reset();
        mac::clock::ManualClock clock;
        mac::clock::Use use{clock};
        const pid_t app = sim::add_app("Slow");
        wm::ParkedFile f;
        for (double x = 0; x < 40 * moved; x += 40) {
            const CGWindowID id = parked_window(app, CGRectMake(500 + x, 200, 700, 500));
            f.windows.push_back({id, app, "Slow", Rect{10 + x, 40, 700, 500}, 1, {}});
        }
        // Opened later, so in front: the application lists them first.
        for (int i = 0; i < listed_before; ++i)
            sim::add_window({.pid = app, .frame = CGRectMake(200 + 10 * i, 300, 400, 300)});
        ASSERT_TRUE(wm::write_parked(f));
        sim::set_latency(app, std::chrono::milliseconds(latency_ms));

        wm::Unparked done;
        on_clock(clock, [&] { done = wm::restore_from_file(); }, 400);
        for (const wm::ParkedRec& rec : f.windows) EXPECT_EQ(sim::frame(rec.id).origin.x, rec.home.x + 490);
        const std::size_t kept = wm::read_parked().windows.size();
        EXPECT_EQ(done.restored + kept, f.windows.size());
        // A pass that reads each window once, with the list, takes this long:
        // the hold and two of them fit within "--unpark"'s time.
        const auto pass = std::chrono::milliseconds(latency_ms * (1 + listed_before + 4 * moved));
        if (pass <= std::chrono::seconds(2)) {
            EXPECT_EQ(kept, 0u);
        }
    }
}

// A record whose home no window can use is kept, while its application does
// not answer, with one it can: the next start or "--unpark" brings the window
// back usable too.
TEST_F(WmFiles, ANonsenseHomeKeptForLaterIsMendedInTheFile) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const pid_t app = sim::add_app("Stuck");
    const auto w = parked_window(app, CGRectMake(1439, 25, 600, 400));
    wm::ParkedFile f;
    f.windows = {{w, app, "Stuck", Rect{100, 100, 2, 2}, 1, {}}};
    sim::hang(app);
    std::size_t back = 1;
    on_clock(clock, [&] { back = wm::restore_records(f, "start-up leftovers"); }, 200);
    EXPECT_EQ(back, 0u);
    const auto left = wm::read_parked().windows;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].home, (Rect{100, 100, 600, 400}));
    EXPECT_THAT(lines(), Contains(fmt::format("WARNING: parked.json: the record of window {} pid {} Stuck has a home no "
                                              "window can use (Rect {{ x: 100.0, y: 100.0, w: 2.0, h: 2.0 }}); kept "
                                              "with a home of 100,100 600x400 instead",
                                              w, app)));
}

// The sweep centres each stranded window on a display: two of one size are
// spread so that both title bars show, the one in front lower.
TEST_F(WmFiles, StrandedWindowsOfOneSizeAreSpread) {
    const pid_t term = sim::add_app("Terminal");
    sim::set_displays({{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in", "u1", true}});
    const auto a = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    const auto b = parked_window(term, CGRectMake(-1912, -100, 900, 600));
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value = {a, b};
    }
    EXPECT_EQ(wm::restore_stranded("quit"), 2u);
    {
        std::lock_guard lk(wm::MANAGED_IDS.m);
        wm::MANAGED_IDS.value.clear();
    }
    ASSERT_EQ(sim::order().front(), b);
    EXPECT_EQ(sim::frame(a).origin.x, 270);
    EXPECT_EQ(sim::frame(a).origin.y, 150);
    EXPECT_EQ(sim::frame(b).origin.x, 292);
    EXPECT_EQ(sim::frame(b).origin.y, 172);
}

// ---- performance mode on the simulated defaults ----

std::vector<std::optional<sim::Default>> every_default() {
    std::vector<std::optional<sim::Default>> out;
    for (const auto& s : perfmode::SETTINGS)
        out.push_back(sim::defaults_get(std::string(s.domain), std::string(s.key)));
    return out;
}

TEST_F(WmFiles, ApplyThenRestoreLeavesTheDefaultsAsTheyWere) {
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
    EXPECT_EQ(every_default(), before);
    EXPECT_FALSE(wm::PERF_MODE_ON);
    EXPECT_THAT(lines(), Contains("performance mode: perf-mode-backup.json found at start (the previous run did not "
                                  "restore it); restoring first"));

    // A restore that cannot put a setting back keeps the mode on.
    wm::perf_start_up(config::Bytes(cfg), perf);
    sim::fail_program("/usr/bin/defaults", {.status = {1, 0}, .err = "boom"}, -1);
    wm::perf_mode_restore("quit");
    EXPECT_TRUE(wm::PERF_MODE_ON);
}

TEST_F(WmFiles, NoPerformanceModeWithoutAnAbsoluteHome) {
    const auto before = every_default();
    ::setenv("HOME", "relative", 1);
    const std::string cfg = R"({"performance_mode": true})";
    wm::perf_start_up(config::Bytes(cfg), config::perf_from_bytes(config::Bytes(cfg)).value);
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
    EXPECT_THAT(runs[runs.size() - 2].args, ElementsAre("write", "com.apple.dock", "autohide-delay", "-float", "1000"));
    EXPECT_THAT(runs.back().args, ElementsAre("write", "com.apple.dock", "autohide-time-modifier", "-float", "0"));
    EXPECT_EQ(d.read("com.apple.dock", "autohide-delay"), perfmode::Reading(perfmode::Val{1000.0}));
    EXPECT_EQ(d.read("com.apple.dock", "nothing"), perfmode::Reading(perfmode::Absent{}));

    sim::fail_program("/usr/bin/defaults", {.status = {0, 0}, .out = "value\n\n"}, 1);
    EXPECT_EQ(d.run({"read", "a", "b"}).text, "value");
    sim::fail_program("/usr/bin/defaults", {.status = {1, 0}, .err = "  bad \xff\n"}, 1);
    auto bad = d.run({"read", "a", "b"});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.text, "bad \xEF\xBF\xBD");
    EXPECT_EQ(d.restart_dock(), std::nullopt);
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
    EXPECT_EQ(lines().size(), 3u);

    // A new list of modes without the chosen one, radii, and an unreadable version.
    std::ofstream(folder / "config.json") << R"({"border_modes": [{"name": "Blue", "kind": "static", "color": "0xff0000ff"}],
        "border_radius": 10, "border_radius_apps": {"a.b": 4}})";
    sim::remove_sysctl("kern.osproductversion");
    sim::set_sysctl_text("kern.osversion", "25A1");
    fs::remove(root_ / "log");
    auto next = wm::read_border_settings(folder, defaults, color_ok, toast);
    ASSERT_TRUE(next.modes);
    EXPECT_EQ(next.current, 0u);
    EXPECT_EQ(next.radius.all, 10.0);
    EXPECT_EQ(next.radius.apps, (std::map<std::string, double>{{"a.b", 4}}));
    EXPECT_EQ(next.os_major, 0u);
    EXPECT_THAT(toasts, ElementsAre("Border corners: unknown macOS version, using 16 pt"));
    EXPECT_THAT(lines(), Contains("macOS version unreadable (sysctl kern.osproductversion) (build 25A1): window corner "
                                  "radii unknown for this version; using the 16 pt default"));

    // An over-long version is unreadable; bytes that are not UTF-8 reach neither the log nor the file.
    sim::set_sysctl("kern.osproductversion", std::string(1025, '2'));
    sim::set_sysctl_text("kern.osversion", "25\xff" "A");
    fs::remove(root_ / "log");
    EXPECT_TRUE(wm::read_border_settings(folder, defaults, color_ok, toast).radius_lines);
    EXPECT_THAT(lines(), Contains("macOS version unreadable (sysctl kern.osproductversion) (build 25\uFFFDA): window "
                                  "corner radii unknown for this version; using the 16 pt default"));
    EXPECT_EQ(slurp(folder / "radius-os.json"), "{\"build\":\"25\uFFFDA\",\"macos\":\"\"}");
}

}  // namespace
