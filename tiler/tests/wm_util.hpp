#pragma once
// The engine's test bench: a manual clock, a fresh desktop, empty mailboxes,
// a log file of the test's own, and a command source that plays a script on
// the manual clock; the engine with its writers; the saved files' folders.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/perf.hpp"
#include "flags_util.hpp"
#include "intent.hpp"
#include "model_util.hpp"
#include "platform/clock.hpp"
#include "platform/sim.hpp"
#include "sys/ax.hpp"
#include "wm/files.hpp"
#include "wm/jobs.hpp"
#include "wm/restore.hpp"
#include "wm/wm.hpp"

namespace testwm {

namespace fs = std::filesystem;
namespace clk = mac::clock;
using namespace std::chrono_literals;
using wm::Cmd;
using wm::Instant;

// Plays timed entries; a receive whose deadline comes before the next entry
// moves the clock to the deadline and times out, as the real wait would.
class Script final : public wm::CmdSource {
public:
    struct Close {};
    using Action = std::function<void()>;
    struct Entry {
        clk::Duration at;  // from the script's start
        std::variant<Cmd, Action, Close> what;
    };

    Script(clk::ManualClock& c, std::vector<Entry> entries) : clock_(c), start_(c.now()) {
        for (auto& e : entries) entries_.push_back(std::move(e));
    }

    // Each receive: (the instant it began, its deadline).
    std::vector<std::pair<Instant, std::optional<Instant>>> calls;

    wm::chan::Received<Cmd> recv(std::optional<Instant> deadline) override {
        calls.emplace_back(clock_.now(), deadline);
        if (entries_.empty()) {
            if (!deadline) return wm::chan::Closed{};
            move_to(*deadline);
            return wm::chan::TimedOut{};
        }
        Entry& next = entries_.front();
        const Instant at = start_ + next.at;
        if (deadline && *deadline < at) {
            move_to(*deadline);
            return wm::chan::TimedOut{};
        }
        move_to(at);
        Entry e = std::move(next);
        entries_.pop_front();
        if (Cmd* c = std::get_if<Cmd>(&e.what)) return std::move(*c);
        if (std::holds_alternative<Close>(e.what)) {
            entries_.clear();
            return wm::chan::Closed{};
        }
        std::get<Action>(e.what)();
        return wm::chan::TimedOut{};
    }

    Instant start() const { return start_; }

private:
    void move_to(Instant t) {
        if (t > clock_.now()) clock_.advance(t - clock_.now());
    }

    clk::ManualClock& clock_;
    Instant start_;
    std::deque<Entry> entries_;
};

class Bench : public ::testing::Test {
protected:
    testflags::Kept kept_flags;
    clk::ManualClock clock;
    clk::Use use{clock};
    fs::path dir;
    fs::path file;

    void SetUp() override {
        mac::sim::reset();
        sys::forget_not_answering();
        wm::reset_mailboxes();
        wm::reset_clock_origin();
        wm::PAUSED = false;
        wm::QUITTING = false;
        forget_shell_records();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // One folder, in the process's own temporary folder: a parameterised
        // test's names hold slashes, which would make folders inside folders.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = fs::temp_directory_path() / ("wm-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "rirur.log";
        wm::set_log_path(file.string());
        wm::perf_flush();  // nothing left from an earlier test
        fs::remove(file);
    }

    // What an engine or the shell's handlers left in the process goes with
    // the test: the next desktop gives the same window and process ids to
    // other windows, and the next manual clock starts where this one did.
    void TearDown() override {
        wm::perf_flush();
        wm::reset_mailboxes();
        wm::reset_shared();
        sys::forget_not_answering();
        forget_shell_records();
        wm::set_log_path("");
        fs::remove_all(dir);
    }

    // What the shell's handlers recorded (the tap's presses, the gestures,
    // the screen, the last Space change), stamped on a test's own clock.
    static void forget_shell_records() {
        wm::LAST_PRESS.last.reset();
        wm::LAST_RELEASE.last.reset();
        wm::forget_presses();
        intent::reset();
        std::lock_guard lk(wm::SPACE_CHANGED_AT.m);
        wm::SPACE_CHANGED_AT.at.reset();
    }

    // Installs the process-wide command channel; the test reads what is sent.
    static wm::chan::Receiver<Cmd> listen_for_commands() {
        auto ch = wm::chan::channel<Cmd>();
        wm::install_commands(std::move(ch.first));
        return std::move(ch.second);
    }

    // The log's lines without their stamps.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);) {
            const auto sp = l.find(' ');
            out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
        }
        return out;
    }
    // The log's lines with their stamps.
    std::vector<std::string> raw_lines() const {
        std::vector<std::string> out;
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The wall stamp the manual clock shows `d` after `t`.
    std::string stamp_at(Instant t, clk::Duration d) const {
        const auto wall = clock.wall() - (clock.now() - t) + d;
        const double secs = std::chrono::duration<double>(wall.time_since_epoch()).count();
        return text::fixed(secs, 3);
    }
};

// For tests whose process-wide exit runs in a child: a temporary folder of
// the test's own, fresh restore marks, and death tests that fork at once.
class ExitBench : public Bench {
protected:
    void SetUp() override {
        Bench::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
        wm::set_tmp_dir(dir / "tmp");
        ASSERT_EQ(wm::make_tmp_dir(), std::nullopt);
        wm::RESTORE_STARTED = false;
        wm::RESTORE_DONE = false;
    }
    void TearDown() override {
        wm::set_tmp_dir({});
        Bench::TearDown();
    }
};

// Runs `what` on a thread of its own while the manual clock moves on in 50 ms
// steps (at most `steps`); answers the time it took on the clock.
inline mac::clock::Duration on_clock(mac::clock::ManualClock& clock, const std::function<void()>& what, int steps) {
    const auto start = clock.now();
    std::atomic<bool> done{false};
    mac::clock::Thread t([&] {
        what();
        done = true;
    });
    for (int i = 0; i < steps && !done; ++i)
        if (!clock.run_for(std::chrono::milliseconds(50))) break;
    t.join();
    EXPECT_TRUE(done);
    return clock.now() - start;
}

// The engine and its writers on the stand-in: windows of simulated applications
// known to the engine, what the writers send back, and a clock stepped until
// every batch is done.
class Output : public Bench {
protected:
    std::optional<wm::chan::Receiver<Cmd>> rx;
    wm::Wm w{model::Model::with_screens({testmodel::screen("A", {0, 0, 1440, 900}, "Main")})};

    void SetUp() override {
        Bench::SetUp();
        wm::reset_shared();
        rx.emplace(listen_for_commands());
    }
    void TearDown() override {
        w.workers.clear();
        // The clock must outlive the threads registered with it.
        EXPECT_TRUE(clock.run_until_left()) << "a writer did not end";
        EXPECT_EQ(wm::WORKER_THREADS.load(), 0);
        Bench::TearDown();
    }

    pid_t app(const std::string& name) {
        const pid_t pid = mac::sim::add_app(name);
        w.pid_names[pid] = name;
        w.exes[pid] = name;
        return pid;
    }
    model::WinId win(pid_t pid, CGRect f, mac::sim::Response r = {}, bool full = false) {
        // The model's display here has no menu bar: let writes reach y 0 as they ask.
        const CGWindowID id =
            mac::sim::add_window({.pid = pid, .frame = f, .full_screen = full, .above_menu_bar = true});
        mac::sim::set_response(id, std::move(r));
        auto list = std::get<std::vector<sys::Ax>>(sys::Ax::app(pid).windows_checked());
        for (const sys::Ax& a : list)
            if (a.window_id() == id) w.ax.emplace(id, a);
        w.pids[id] = pid;
        return id;
    }
    // What discovery says of a standard window it found where the desktop has it.
    Cmd::WindowAppeared appeared(model::WinId id, pid_t pid) {
        Cmd::WindowAppeared c;
        c.win = id;
        c.pid = pid;
        c.ax = w.ax.at(id);
        c.frame = rect(mac::sim::frame(id));
        c.standard = true;
        return c;
    }
    // Steps the clock until every batch is done.
    void finish() {
        for (int i = 0; i < 400 && wm::BUSY_BATCHES.load() > 0; ++i) ASSERT_TRUE(clock.run_for(10ms));
        ASSERT_EQ(wm::BUSY_BATCHES.load(), 0);
    }
    std::vector<Cmd> sent() {
        std::vector<Cmd> out;
        for (;;) {
            auto r = rx->recv(clock.now());
            if (Cmd* c = std::get_if<Cmd>(&r))
                out.push_back(std::move(*c));
            else
                return out;
        }
    }
    template <class T>
    std::vector<T> sent_of(const std::vector<Cmd>& cmds) {
        std::vector<T> out;
        for (const Cmd& c : cmds)
            if (const T* t = std::get_if<T>(&c.v)) out.push_back(*t);
        return out;
    }
    void go(std::vector<model::Op> ops) {
        w.run(std::move(ops));
        w.flush("key");
    }
    static CGRect cg(const model::Rect& r) { return CGRect{{r.x, r.y}, {r.w, r.h}}; }
    static model::Rect rect(CGRect r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }
};

// A fresh folder for the temporary files, the settings folder and the log in
// every test of the saved files and the restore; no engine runs.
class WmFiles : public ::testing::Test {
protected:
    testflags::Kept kept_flags;

    void SetUp() override {
        mac::sim::reset();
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

// A window of `pid` where a park left it.
inline CGWindowID parked_window(pid_t pid, CGRect at) { return mac::sim::add_window({.pid = pid, .frame = at}); }

}  // namespace testwm
