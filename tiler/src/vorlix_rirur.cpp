#include "vorlix_rirur.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "app/app.hpp"
#include "base/folders.hpp"
#include "config.hpp"
#include "firstrun.hpp"
#include "platform/appkit.hpp"
#include "platform/cf.hpp"
#include "platform/libsystem.hpp"
#include "setup.hpp"
#include "sys/cf.hpp"
#include "sys/exit.hpp"
#include "sys/proc.hpp"
#include "core/text.hpp"
#include "wm/files.hpp"
#include "wm/log.hpp"
#include "wm/perf_mode.hpp"
#include "wm/restore.hpp"

namespace vorlix_rirur {

namespace {

// Set on the thread that is running the hook: a second failure there ends
// the process at once instead of entering the hook again.
thread_local bool IN_PANIC = false;

// The restore normally ends well within this; a lock left held by the failed
// code must not keep the process alive.
constexpr unsigned kPanicDeadlineSeconds = 20;

std::string thread_name() {
    if (pthread_main_np() == 1) return "main";
    std::array<char, 64> buf{};
    if (pthread_getname_np(pthread_self(), buf.data(), buf.size()) != 0 || buf[0] == '\0') return "<unnamed>";
    return buf.data();
}

extern "C" void deadline_passed(int) { ::_exit(101); }

void arm_deadline() {
    struct sigaction sa {};
    sa.sa_handler = deadline_passed;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    ::alarm(kPanicDeadlineSeconds);
}

[[noreturn]] void die(const std::string& description) {
    if (IN_PANIC) std::_Exit(101);
    IN_PANIC = true;
    arm_deadline();
    try {
        wm::log(fmt::format("PANIC: {}", description));
        wm::final_restore("panic");
    } catch (...) {
        // The process ends below either way.
    }
    sys::exit_process(101);
}

void on_terminate() {
    std::string what = "terminate called without an exception";
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = fmt::format("uncaught exception: {}", x.what());
        } catch (...) {
            what = "uncaught exception of an unknown type";
        }
    }
    die(fmt::format("thread '{}' panicked: {}", thread_name(), what));
}

// Not safe in signal context; tried all the same, since the alternative
// leaves windows parked off screen. A crash inside it ends the process.
extern "C" void on_crash(int sig) {
    const char* name = ::strsignal(sig);
    die(fmt::format("thread '{}' crashed: signal {} ({})", thread_name(), sig, name ? name : "?"));
}

// The main thread's own stack may be the one that overflowed.
void alternate_stack() {
    static std::array<char, 1 << 20> stack{};  // the restore runs deep on it
    stack_t ss{};
    ss.ss_sp = stack.data();
    ss.ss_size = stack.size();
    ::sigaltstack(&ss, nullptr);
}

}  // namespace

std::vector<std::string> arguments(const std::vector<std::string>& command_line) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < command_line.size(); ++i)
        if (!command_line[i].starts_with("-psn_")) out.push_back(command_line[i]);
    return out;
}

Command command(const std::vector<std::string>& command_line) {
    Command c;
    for (const std::string& a : arguments(command_line)) c.unpark = c.unpark || a == "--unpark";
    return c;
}

void install_panic_hook() {
    std::set_terminate(on_terminate);
    alternate_stack();
    struct sigaction sa {};
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

void panic(std::string_view message, const char* file, int line) {
    const std::string name = std::filesystem::path(file).filename().string();
    die(fmt::format("thread '{}' panicked at {}:{}: {}", thread_name(), name, line, message));
}

void unpark() {
    // Its answer reaches the user whatever the disks refuse.
    wm::say_untaken_lines();
    const bool trusted = sys::ax_trusted(false);
    wm::Unparked done;
    if (trusted) done = wm::restore_from_file();
    wm::log(fmt::format("--unpark: trusted={}, {} window(s) restored{}", trusted, done.restored,
                        wm::left_where_they_stood(done.back)));
    // A record that did not read may have named any window out of reach:
    // then each one counts. Where no record could be kept, any window where
    // a park puts one may have been parked without one.
    const std::string unread = done.read_failed ? " (parked.json could not be read)"
                               : done.records_skipped > 0
                                   ? fmt::format(" ({} record(s) of parked.json could not be read)", done.records_skipped)
                               : done.moved_unread ? " (moved.json could not be read)"
                               : done.kept_nowhere ? " (no record of parked windows can be kept: parked.json cannot be "
                                                     "written here nor in the user's log folder)"
                                                   : "";
    const auto counts = [&](const wm::OutOfReach& o) {
        return o.own || (done.kept_nowhere ? o.at_hiding_place : !unread.empty());
    };
    std::vector<std::string> still, others;
    for (const wm::OutOfReach& o : done.out) (counts(o) ? still : others).push_back(o.said);
    if (!still.empty())
        wm::log(fmt::format("--unpark: WARNING: {} window(s) still out of reach{}: {}", still.size(), unread,
                            text::join(still, ", ")));
    if (!others.empty())
        wm::log(fmt::format("--unpark: {} window(s) out of reach that this program never managed, wrote or recorded, "
                            "left where their applications keep them: {}",
                            others.size(), text::join(others, ", ")));
    wm::perf_mode_restore("--unpark");
    sys::exit_process(trusted && still.empty() ? 0 : 1);
}

namespace {

// Two copies on the same folders would share their records and their log,
// and "--unpark" would take the running copy's parked windows.
[[noreturn]] void another_copy(std::optional<long> pid, bool unpark) {
    const std::string who = pid ? fmt::format("pid {}", *pid) : "its pid unknown";
    const std::string line =
        unpark ? fmt::format("--unpark: another copy of Vorlix Rirur runs ({}): nothing is moved while it runs; quit it "
                             "from its menu to put every window back",
                             who)
               : fmt::format("another copy of Vorlix Rirur runs ({}): quitting", who);
    std::fprintf(stderr, "%s\n", line.c_str());
    wm::log(line);
    sys::exit_process(unpark ? 1 : 2);
}

// Without the lock a second copy would not be noticed, nor would this one by
// a second.
[[noreturn]] void no_lock(const std::string& why, bool unpark) {
    const std::string line =
        unpark ? fmt::format("--unpark: could not take the one-copy lock: {}; nothing is moved, since another copy may "
                             "be running",
                             why)
               : fmt::format("could not take the one-copy lock: {}; quitting, since a second copy would not be noticed",
                             why);
    std::fprintf(stderr, "%s\n", line.c_str());
    wm::log(line);
    sys::exit_process(unpark ? 1 : 2);
}

// A write to a closed pipe or past a file-size limit fails as any other
// write does, instead of ending the process before the windows are back.
void ignore_write_signals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGPIPE, SIGXFSZ}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

std::string other_tiler() {
    for (const char* name : {"AeroSpace", "yabai"}) {
        const mac::Ran r = mac::run_program("/usr/bin/pgrep", {"-x", name}, mac::Output::Capture);
        if (!r.start_error && !r.out.empty()) return name;
    }
    return {};
}

void check_location(const std::optional<std::string>& bundle, std::string_view home) {
    if (!bundle) return;
    const auto where = firstrun::place(*bundle, home);
    if (!where) return;
    wm::log(fmt::format("running from {}, not Applications: asking the tester to move it, then quitting", *bundle));
    (void)setup::show(firstrun::not_in_applications(*where, *bundle));
    sys::exit_process(0);
}

void arm_tick() {
    // The run loop keeps it for the rest of the process.
    const sys::Ref<CFRunLoopTimerRef> t(
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.1, 0.1, 0, 0, app::tick, nullptr));
    if (!t) {
        // Without the tick the shell never starts and no signal is heard.
        wm::log("could not create the 10 Hz tick timer: quitting");
        sys::exit_process(1);
    }
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t.get(), kCFRunLoopCommonModes);
}

int main(const std::vector<std::string>& command_line) {
    const Command cmd = command(command_line);
    app::hand_signals_to_dialogs();
    ignore_write_signals();
    // A refusal is told there, on stderr and in a log of the user's own.
    (void)wm::make_tmp_dir();
    const wm::RunLock lock = wm::take_run_lock();
    if (lock.why) no_lock(*lock.why, cmd.unpark);
    if (!lock.taken) another_copy(lock.other, cmd.unpark);
    const std::string home = folders::home();
    // A kill can come in the middle of a write; what it left is this copy's to clear.
    wm::remove_left_temporaries(home.empty() ? std::filesystem::path() : setup::login_item_path(home));
    if (home.empty())
        wm::log("WARNING: HOME is not set, not an absolute folder or not UTF-8: no settings folder; every setting "
                "takes its default, and nothing learned is kept after this run");
    install_panic_hook();
    if (cmd.unpark) unpark();
    if (pthread_main_np() != 1) panic("main thread");

    NSApplication* application = NSApplication::sharedApplication();
    if (!application) panic("NSApplication sharedApplication answered nil");
    application->setActivationPolicy(NSApplicationActivationPolicyAccessory);

    if (const std::string other = other_tiler(); !other.empty()) {
        wm::log(fmt::format("{} is running: quitting so two tilers never fight (quit it first)", other));
        (void)setup::show(firstrun::tiler_running(other));
        sys::exit_process(2);
    }

    app::watch_signals();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) std::signal(sig, app::on_signal);
    std::atexit(app::on_exit);
    std::at_quick_exit(app::on_exit);

    const std::optional<std::string> bundle = setup::bundle();
    check_location(bundle, home);
    firstrun::run_plan(bundle, home);

    (void)app::T0();
    if (!sys::ax_trusted(true)) wm::log("waiting up to 300 s for the Accessibility grant");
    arm_tick();
    application->run();
    return 0;
}

}  // namespace vorlix_rirur
