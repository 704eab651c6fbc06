#pragma once
// The real program as a child process on a desktop file of its own: a private
// folder per run (the desktop, the program's folder, a home folder and the
// pictures), so that runs side by side never meet.

#include <algorithm>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/park.hpp"
#include "platform/scenario.hpp"
#include "platform/sim.hpp"
#include "wm/files.hpp"

extern char** environ;

namespace program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

// The summary line of a scenario's expectations report; empty when there is none.
inline std::string expectations_summary(const fs::path& report) {
    std::istringstream lines(read_text(report));
    std::string line, summary;
    while (std::getline(lines, line))
        if (line.starts_with("expectations: ")) summary = line;
    return summary;
}

inline bool built() {
#ifdef VORLIX_RIRUR_PROGRAM
    return fs::exists(VORLIX_RIRUR_PROGRAM);
#else
    return false;
#endif
}

inline fs::path scenarios() {
#ifdef VORLIX_RIRUR_SCENARIOS
    return VORLIX_RIRUR_SCENARIOS;
#else
    return {};
#endif
}

// How a child ended: its exit status, or the signal that ended it.
struct End {
    bool exited = false;
    int code = -1;
    int signal = 0;
};

inline std::string describe(const End& e) {
    return e.exited ? "exit status " + std::to_string(e.code) : "signal " + std::to_string(e.signal);
}

// How a child is started, beyond its arguments and scenario.
struct Launch {
    std::vector<std::string> args{};
    std::optional<fs::path> scenario{};
    bool pictures = false;
    std::optional<std::string> home{};  // HOME's value; none: the session's home folder
    bool no_home = false;               // HOME not set at all
    std::optional<fs::path> cwd{};      // the folder it starts in
    bool own_errors = false;            // standard error apart from standard output (`errors()`)
    bool closed_output = false;         // standard output and error a pipe nobody reads
    std::optional<rlim_t> file_size_limit{};  // bytes, for every file it writes
    // Without privileges when the test runs as root, for whom no mode closes
    // a folder: still the user who owns the session's files, but held to
    // their modes as any user is.
    bool unprivileged = false;
    std::vector<std::string> env{};  // more of its environment, "NAME=value"
};

// Another user than the one the tests run as, where they run as root.
inline constexpr uid_t kNobody = 65534;

// Drops every capability for good, this process's and what it executes: root
// keeps its user and so its own files, but is held to their modes. Calls only
// what is safe between fork and exec.
inline bool drop_privileges() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    return ::syscall(SYS_capset, &head, none) == 0;
}

// Whether a case that needs root (to leave a file of another user) stands
// aside in a run that is not root's: `stood_aside` keeps that one did, for
// the test to say so once its other cases ran.
inline bool stands_aside_without_root(bool needs_root, bool& stood_aside) {
    if (!needs_root || ::geteuid() == 0) return false;
    stood_aside = true;
    return true;
}

class Session {
public:
    // A fresh folder under the system's temporary folder, named after the test.
    explicit Session(const std::string& name) {
        root = fs::temp_directory_path() / ("vorlix-rirur-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(root);
        fs::create_directories(root / "home");
        desktop = root / "desktop.json";
        tmp = root / "tmp";
        home = root / "home";
        pictures = root / "pictures";
    }
    ~Session() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (!std::getenv("TILER_KEEP") && !keep.value_or(::testing::Test::HasFailure())) fs::remove_all(root);
        else std::fprintf(stderr, "the run's files are kept in %s\n", root.c_str());
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the program; `scenario` is a file, or none.
    pid_t start(const std::vector<std::string>& args = {}, const std::optional<fs::path>& scenario = {},
                bool with_pictures = false) {
        return start(Launch{.args = args, .scenario = scenario, .pictures = with_pictures});
    }
    pid_t start(const Launch& how) {
        child_ = spawn(how, ++starts_);
        return child_;
    }

    // A second copy beside the running one, on the same folders.
    struct Other {
        pid_t pid = 0;
        int number = 0;
    };
    Other start_another(const Launch& how) {
        const int number = ++starts_;
        return Other{spawn(how, number), number};
    }
    std::optional<End> wait(Other& other, std::chrono::milliseconds limit) { return reap(other.pid, limit); }
    std::string output(const Other& other) const { return read_text(root / output_name(other.number)); }

    // Waits (real time) for the child to end; none when it is still running.
    std::optional<End> wait(std::chrono::milliseconds limit) { return reap(child_, limit); }

    void signal(int sig) {
        if (child_ > 0) ::kill(child_, sig);
    }

    // Sends `sig` and waits for the end; a child that outlives the limit is killed.
    End end_with(int sig, std::chrono::milliseconds limit = 20s) {
        signal(sig);
        if (auto e = wait(limit)) return *e;
        signal(SIGKILL);
        auto e = wait(5s);
        ADD_FAILURE() << "the program outlived signal " << sig;
        return e.value_or(End{});
    }

    std::string log() const { return read_text(tmp / "rirur.log"); }
    // Standard output, with standard error unless the start kept it apart.
    std::string output() const { return read_text(root / output_name(starts_)); }
    std::string errors() const { return read_text(root / ("errors-" + std::to_string(starts_) + ".txt")); }
    pid_t pid() const { return child_; }

    // Waits (real time) until the log holds `text` `times` times from `from`
    // on, while the child lives.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit, std::size_t from = 0,
                      std::size_t times = 1) {
        const auto holds = [&] {
            const std::string l = log();
            std::size_t seen = 0;
            for (std::size_t at = l.find(text, from); at != std::string::npos && seen < times;
                 at = l.find(text, at + text.size()))
                ++seen;
            return seen == times;
        };
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (holds()) return true;
            int status = 0;
            if (child_ > 0 && ::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = 0;
                return holds();
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Loads what the program left into this process's desktop.
    bool load() {
        std::string error;
        const bool ok = mac::sim::load_file(desktop.string(), &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    fs::path root, desktop, tmp, home, pictures;
    // Whether the files stay when the session ends; none: when the test has failed.
    std::optional<bool> keep;

private:
    static std::string output_name(int number) { return "output-" + std::to_string(number) + ".txt"; }

    pid_t spawn(const Launch& how, int number) {
#ifdef VORLIX_RIRUR_PROGRAM
        const std::string program = VORLIX_RIRUR_PROGRAM;
#else
        const std::string program;
#endif
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (!v.starts_with("VORLIX_RIRUR_") && !v.starts_with("HOME=")) env_s.push_back(v);
        }
        if (!how.no_home) env_s.push_back("HOME=" + how.home.value_or(home.string()));
        env_s.push_back("VORLIX_RIRUR_TMP=" + tmp.string());
        env_s.push_back("VORLIX_RIRUR_DESKTOP=" + desktop.string());
        if (how.scenario) env_s.push_back("VORLIX_RIRUR_SCENARIO=" + how.scenario->string());
        if (how.pictures) env_s.push_back("VORLIX_RIRUR_PICTURES=" + pictures.string());
        env_s.insert(env_s.end(), how.env.begin(), how.env.end());
        std::vector<char*> env;
        for (auto& e : env_s) env.push_back(e.data());
        env.push_back(nullptr);
        std::vector<std::string> argv_s{program};
        argv_s.insert(argv_s.end(), how.args.begin(), how.args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = (root / output_name(number)).string();
        const std::string err = (root / ("errors-" + std::to_string(number) + ".txt")).string();
        const std::string cwd = how.cwd.value_or(fs::path()).string();
        const bool drop = how.unprivileged && ::geteuid() == 0;
        // The end nobody reads is gone before the child writes.
        int pipe_ends[2] = {-1, -1};
        if (how.closed_output) {
            if (::pipe(pipe_ends) != 0) return 0;
            ::close(pipe_ends[0]);
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls that are safe between fork and exec.
            if (how.closed_output) {
                ::dup2(pipe_ends[1], 1);
                ::dup2(pipe_ends[1], 2);
                ::close(pipe_ends[1]);
            } else {
                const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                const int fd2 = how.own_errors ? ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : fd;
                ::dup2(fd, 1);
                ::dup2(fd2, 2);
            }
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            if (how.file_size_limit) {
                const rlimit limit{*how.file_size_limit, *how.file_size_limit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
            }
            if (drop && !drop_privileges()) ::_exit(126);
            ::execve(program.c_str(), argv.data(), env.data());
            ::_exit(127);
        }
        if (how.closed_output) ::close(pipe_ends[1]);
        return pid > 0 ? pid : 0;
    }

    static std::optional<End> reap(pid_t& pid, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = 0;
                End e;
                e.exited = WIFEXITED(status);
                e.code = e.exited ? WEXITSTATUS(status) : -1;
                e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return e;
            }
            if (r < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }

    pid_t child_ = 0;
    int starts_ = 0;
};

// ---- where windows are, in the desktop loaded last

// Where a user can grab it on a display there now, as the restore confirms a
// window back (park::reachable).
inline std::vector<layout::Rect> display_frames() {
    std::vector<layout::Rect> frames;
    for (const auto& d : mac::sim::displays())
        frames.push_back({d.frame.origin.x, d.frame.origin.y, d.frame.size.width, d.frame.size.height});
    return frames;
}
inline bool reachable(CGRect f) {
    return park::reachable({f.origin.x, f.origin.y, f.size.width, f.size.height}, display_frames());
}
// Showing some of its title bar, where a hand can still take it: put there
// by someone, as no move of the program's leaves a window so (park::within_grasp).
inline bool within_grasp(CGRect f) {
    return park::within_grasp({f.origin.x, f.origin.y, f.size.width, f.size.height}, display_frames());
}

// A window that a move still on its way in the desktop file will carry off:
// where it stood as the file was last written (where the process that wrote
// it last saw it), and when its last such move is due, which names the move.
struct LeftMoving {
    CGRect frame{};
    std::int64_t last_move_at = 0;
};
inline std::map<CGWindowID, LeftMoving> moving_windows_as_left(const fs::path& desktop) {
    std::map<CGWindowID, LeftMoving> out;
    std::ifstream in(desktop, std::ios::binary);
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.contains("nodes")) return out;
    for (const auto& n : j["nodes"]) {
        if (!n.contains("window")) continue;
        const auto& w = n["window"];
        const auto& f = w.value("frame", nlohmann::json::array());
        if (!w.contains("pending") || !f.is_array() || f.size() != 4) continue;
        for (const auto& p : w["pending"])
            if (!p.value("pos", nlohmann::json()).is_null())
                out[w.value("id", CGWindowID{0})] = {
                    CGRectMake(f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()),
                    p.value("at", std::int64_t{0})};
    }
    return out;
}

// The windows that a move still on its way in the desktop file will carry
// off: the next process that attaches it may find them where they stood.
inline std::set<CGWindowID> moves_on_way_in(const fs::path& desktop) {
    std::set<CGWindowID> out;
    for (const auto& [id, left] : moving_windows_as_left(desktop)) out.insert(id);
    return out;
}

// Overlapping no display at all.
inline bool on_no_display(CGRect f) {
    for (const auto& d : mac::sim::displays()) {
        const CGRect r = d.frame;
        if (f.origin.x < r.origin.x + r.size.width && r.origin.x < f.origin.x + f.size.width &&
            f.origin.y < r.origin.y + r.size.height && r.origin.y < f.origin.y + f.size.height)
            return false;
    }
    return true;
}

// Whether `f` lies wholly inside `r`, give or take `slack` on each edge.
inline bool within(CGRect f, CGRect r, double slack) {
    return f.origin.x >= r.origin.x - slack && f.origin.y >= r.origin.y - slack &&
           f.origin.x + f.size.width <= r.origin.x + r.size.width + slack &&
           f.origin.y + f.size.height <= r.origin.y + r.size.height + slack;
}

// Wholly inside one display (half a point of slack for rounding).
inline bool inside_a_display(CGRect f) {
    const auto ds = mac::sim::displays();
    return std::any_of(ds.begin(), ds.end(), [&](const auto& d) { return within(f, d.frame, 0.5); });
}

// The windows of the other applications: (id, title, frame).
struct Seen {
    CGWindowID id = 0;
    std::string title;
    CGRect frame{};
};
inline std::vector<Seen> windows() {
    std::vector<Seen> out;
    for (auto id : mac::sim::order()) {
        const auto w = mac::sim::window(id);
        if (w.layer != 0 || !w.in_ax) continue;
        out.push_back(Seen{id, w.title, w.frame});
    }
    return out;
}

inline std::string show(CGRect r) {
    char b[96];
    std::snprintf(b, sizeof b, "[%g, %g, %g, %g]", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return b;
}

// The lines of a log without their time stamps.
inline std::vector<std::string> lines_of(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ') + 1));
    return out;
}

inline std::vector<std::string> lines_with(const std::string& log, std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(log))
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

// Waits (real time) until the desktop the program leaves shows the windows
// of the other applications at exactly these frames (as `show` writes them).
inline bool wait_for_frames(Session& run, const std::set<std::string>& want, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::string error;
        if (fs::exists(run.desktop) && mac::sim::load_file(run.desktop.string(), &error)) {
            std::set<std::string> got;
            for (const auto& w : windows()) got.insert(show(w.frame));
            if (got == want) return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Plays `scenario` (written to `name` in the run's folder) through the program
// to its end: it ended with status 0 and met every expectation.
inline ::testing::AssertionResult played(Session& run, const nlohmann::json& scenario,
                                         const std::string& name = "scenario.json") {
    const fs::path file = run.root / name;
    std::ofstream(file) << scenario.dump(1);
    if (run.start({}, file) <= 0) return ::testing::AssertionFailure() << "the program did not start";
    const auto end = run.wait(std::chrono::seconds(120));
    if (!end) return ::testing::AssertionFailure() << "the scenario did not end\n" << run.log();
    if (!end->exited || end->code != 0)
        return ::testing::AssertionFailure() << describe(*end) << "\n" << run.output();
    const fs::path report = run.tmp / "expectations.txt";
    if (!mac::scenario::summary_passes(expectations_summary(report)))
        return ::testing::AssertionFailure() << read_text(report);
    return ::testing::AssertionSuccess();
}

// The two windows of `two_notes` (and of most scenes), tiled side by side in the default gaps.
inline const std::set<std::string> kTiled = {"[8, 33, 708, 859]", "[724, 33, 708, 859]"};
// How long a program test waits for one thing the program does.
constexpr auto kLimit = 30s;
// The last line of the main thread's start.
inline constexpr const char* kStartedLine = "started: tiling the current desktop on every display";

// Waits (real time) until what the desktop a program left has on its way has landed.
inline bool wait_landed(Session& run) {
    std::string error;
    EXPECT_TRUE(mac::sim::attach_file(run.desktop.string(), &error)) << error;
    const auto until = std::chrono::steady_clock::now() + kLimit;
    bool landed = false;
    while (!landed && std::chrono::steady_clock::now() < until) {
        const auto due = mac::sim::last_due();
        landed = !due || *due <= mac::clock::now();
        if (!landed) std::this_thread::sleep_for(20ms);
    }
    mac::sim::detach_file();
    return landed;
}

// The records of the session's parked.json, which always reads: it is written whole.
inline std::vector<state::ParkedRec> parked_records(const Session& run) {
    wm::set_tmp_dir(run.tmp);
    auto r = wm::read_parked_checked();
    wm::set_tmp_dir("");
    EXPECT_FALSE(r.failed);
    return r.file.windows;
}

// Runs "--unpark", which must end with `status`: the log it wrote.
inline std::string unpark(Session& run, int status = 0) {
    const std::size_t mark = run.log().size();
    EXPECT_GT(run.start({"--unpark"}), 0);
    if (const auto end = run.wait(kLimit))
        EXPECT_TRUE(end->exited && end->code == status) << describe(*end) << "\n" << run.output() << run.log().substr(mark);
    else
        ADD_FAILURE() << "--unpark did not end";
    return run.log().substr(mark);
}

// The same on this process's desktop, saved as the program's first.
inline std::string unpark_saved(Session& run, int status = 0) {
    std::string error;
    EXPECT_TRUE(mac::sim::save_file(run.desktop.string(), &error)) << error;
    return unpark(run, status);
}

// The settings folder of the session's home.
inline fs::path settings_folder(const Session& run) { return run.home / "Library/Application Support/Vorlix Rirur"; }

// The start of a desktop of one display with Notes running and the
// permission given.
inline nlohmann::json notes_on_one_display() {
    return {{{"displays",
              {{{"id", 1}, {"frame", {0, 0, 1440, 900}}, {"visible", {0, 25, 1440, 875}}, {"name", "Built-in"},
                {"uuid", "37D8832A-2D66-02CA-B9F7-8F30A301B230"}, {"builtin", true}}}}},
            {{"trust", true}},
            {{"launch", {{"name", "Notes"}, {"bundle", "com.example.notes"}}}}};
}

// Workspace 2 once both windows of `two_notes` are tiled: a key pressed
// before the program starts is never seen.
inline const nlohmann::json kSwitchAway = {{{"at", 1.4}, {"expect", {{"status", "V1 · 2"}}}, {"settled", true}},
                                           {{"at", 1.5}, {"key", "alt-2"}}};

// One display, two windows of Notes opened as play starts; `start` and
// `steps` are added to it. The file's path.
inline fs::path two_notes(Session& run, const nlohmann::json& start = nlohmann::json::array(),
                          const nlohmann::json& steps = nlohmann::json::array(),
                          const nlohmann::json& notes_min = nullptr) {
    using J = nlohmann::json;
    J open1 = {{"app", "Notes"}, {"title", "Notes 1"}, {"frame", {100, 100, 600, 400}}};
    if (!notes_min.is_null()) open1["min_size"] = notes_min;
    J s = {
        {"start", notes_on_one_display()},
        {"steps",
         {{{"at", 0.3}, {"open", open1}},
          {{"at", 0.5}, {"open", {{"app", "Notes"}, {"title", "Notes 2"}, {"frame", {300, 200, 600, 400}}}}}}},
    };
    for (const J& step : start) s["start"].push_back(step);
    for (const J& step : steps) s["steps"].push_back(step);
    const fs::path file = run.root / "scenario.json";
    std::ofstream(file) << s.dump(1);
    return file;
}

// A file open and locked as another process would hold it; let go when it goes.
struct Held {
    explicit Held(const fs::path& p, mode_t mode = 0600) : fd(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode)) {
        EXPECT_EQ(::flock(fd, LOCK_EX), 0) << p;
    }
    ~Held() { ::close(fd); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    int fd;
};

}  // namespace program_test
