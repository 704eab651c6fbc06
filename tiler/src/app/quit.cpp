#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/app.hpp"
#include "base/folders.hpp"
#include "firstrun.hpp"
#include "platform/clock.hpp"
#include "platform/foundation.hpp"
#include "platform/objc.hpp"
#include "setup.hpp"
#include "sys/exit.hpp"
#include "core/text.hpp"
#include "wm/files.hpp"
#include "wm/restore.hpp"
#include "wm/wm.hpp"

namespace app {

std::atomic<std::uint32_t> SIGNAL{0};

namespace {

namespace fs = std::filesystem;

// The signal handler's end of the watcher's pipe; -1 while there is no watcher.
std::atomic<int> SIGNAL_WAKE{-1};
constexpr auto SIGNAL_GRACE = std::chrono::seconds(1);

void watchdog(std::string_view reason, mac::clock::Instant asked) {
    // The clock's sleep runs to its deadline even when a signal interrupts it.
    mac::clock::sleep_until(asked + wm::QUIT_WATCHDOG);
    wm::log(fmt::format("quit watchdog fired ({})", reason));
    wm::final_restore(reason);
    sys::exit_process(quit_status(reason));
}

// Parked windows would stay off screen for good once the program is gone, and
// a parked file that cannot be read whole may list some. A folder that is not
// ours holds nothing this program parked.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool windows_parked() {
    // A refused folder holds no record; those kept aside while it is refused do.
    if (wm::tmp_dir_refused() && !present(wm::parked_aside())) return false;
    wm::StillParked still = wm::still_parked();
    for (const std::string& line : still.lines) wm::log(line);
    return still.parked;
}

bool move_to_trash(const std::string& path) {
    if (!objc_getClass("NSFileManager") || !objc_getClass("NSURL")) return false;
    void* pool = objc_autoreleasePoolPush();
    NSFileManager* manager = NSFileManager::defaultManager();
    const auto url = NSURL::fileURLWithPath(path);
    const bool moved = manager && url && manager->trashItemAtURL(url.get(), nullptr, nullptr);
    objc_autoreleasePoolPop(pool);
    return moved;
}

}  // namespace

int quit_status(std::string_view reason) {
    // A tiler that could not take the keyboard did not do its job: a script or
    // a login agent must be able to tell.
    if (reason == LOCK_TAKEN) return EXIT_ANOTHER_COPY;
    return reason == "event tap refused" ? EXIT_TAP_REFUSED : 0;
}

void request_quit(std::string_view reason) {
    wm::QUITTING.store(true, std::memory_order_release);
    const int status = quit_status(reason);
    const mac::clock::Instant asked = mac::clock::now();
    if (!wm::send(wm::Cmd::Quit{reason, status, asked})) {
        wm::final_restore(reason);
        sys::exit_process(status);
    }
    std::thread(watchdog, reason, asked).detach();
}

void on_signal(int sig) {
    SIGNAL.store(static_cast<std::uint32_t>(sig), std::memory_order_relaxed);
    // One write, safe in a signal handler; a full pipe already holds a wake-up.
    if (const int fd = SIGNAL_WAKE.load(std::memory_order_relaxed); fd >= 0) {
        const int saved = errno;
        [[maybe_unused]] const ssize_t n = ::write(fd, "s", 1);
        errno = saved;
    }
}

void watch_signals() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::thread([read_end = fds[0]] {
        for (;;) {
            char wake = 0;
            const ssize_t n = ::read(read_end, &wake, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            // The tick takes a signal within 0.1 s unless the main thread is
            // held up: a file, a program, a lock, a slow restore.
            mac::clock::sleep_for(SIGNAL_GRACE);
            if (const std::uint32_t sig = SIGNAL.exchange(0, std::memory_order_acq_rel); sig != 0) {
                wm::log(fmt::format("signal {} (the main thread is held up: quitting from the signal watcher)", sig));
                request_quit("signal (SIGTERM/SIGINT/SIGHUP)");
            }
        }
    }).detach();
    SIGNAL_WAKE.store(fds[1], std::memory_order_release);
}

void hand_signals_to_dialogs() {
    setup::set_signal_hooks({
        [] { return SIGNAL.load(std::memory_order_relaxed) != 0; },
        [] {
            if (const std::uint32_t sig = SIGNAL.exchange(0, std::memory_order_relaxed)) {
                wm::log(fmt::format("signal {}", sig));
                request_quit("signal (SIGTERM/SIGINT/SIGHUP)");
            }
        },
    });
}

void on_exit() {
    // Registered for both ways out (exit and quick_exit); the uninstall must
    // not run twice.
    static std::atomic<bool> ran{false};
    if (ran.exchange(true, std::memory_order_acq_rel)) return;
    wm::final_restore("process exit (atexit)");
    if (const auto delete_config = setup::UNINSTALL.get()) uninstall(*delete_config);
    std::fflush(nullptr);
}

namespace {

// The temporary folder goes when the Mac restarts, and the line calls it by
// the name the uninstall dialog gave it, wherever VORLIX_RIRUR_TMP stands it
// in; the user's log folder, where the log is while that one is refused, stays.
std::string where_the_log_stays() {
    const fs::path log = wm::log_path();
    if (log.empty()) return "no folder took this log";
    const fs::path folder = log.parent_path();
    if (folder == wm::tmp_dir()) return "this log stays in /tmp/vorlix-rirur until the Mac restarts";
    return fmt::format("this log stays in {}", folder.string());
}

}  // namespace

bool uninstall(bool delete_config) {
    const std::string home = folders::home();
    // None without a home folder: nothing of the folder the process started in is removed.
    const fs::path settings = folders::settings(home);
    const fs::path tmp = wm::tmp_dir();
    if (windows_parked() || present(folders::in_folder(settings, "perf-mode-backup.json"))) {
        wm::log(
            "uninstall: NOT done, nothing removed: a window is still off screen or a performance-mode setting "
            "wasn't put back. Open Vorlix Rirur and quit it from its menu, then uninstall again");
        return false;
    }
    wm::log("uninstall: removing Vorlix's login item, privacy entries and files");
    int failures = 0;
    setup::set_login_item(false);
    if (setup::login_item_on()) ++failures;

    const bool reset = setup::run("/usr/bin/tccutil", {"reset", "All", std::string(setup::kBundleId)}).has_value();
    wm::log(fmt::format("uninstall: tccutil reset All {}: {}", setup::kBundleId, reset ? "done" : "FAILED"));
    if (!reset) ++failures;

    std::vector<fs::path> files;
    if (!settings.empty()) {
        for (const std::string_view name : wm::SETTINGS_FILES) {
            files.push_back(settings / name);
            files.push_back(settings / (std::string(name) + ".tmp"));
        }
        if (delete_config) files.push_back(settings / "config.json");
    }
    if (wm::tmp_dir_usable()) {
        for (const std::string_view name : wm::TMP_FILES) {
            files.push_back(tmp / name);
            files.push_back(tmp / (std::string(name) + ".tmp"));
        }
    } else if (wm::tmp_dir_refused()) {
        wm::log(fmt::format("uninstall: {}; nothing in it was read or removed", wm::tmp_dir_refusal()));
    }
    // A file there that is not the program's was named as it was read, and stays.
    if (const fs::path aside = wm::parked_aside(); !aside.empty())
        for (const fs::path& f : {aside, fs::path(aside.string() + ".tmp")})
            if (!wm::not_the_programs(f)) files.push_back(f);
    for (const auto& f : files) {
        if (!present(f)) continue;
        std::error_code ec;
        fs::remove(f, ec);
        if (ec) {
            wm::log(fmt::format("uninstall: could not remove {} ({})", f.string(), text::os_error(ec.value())));
            ++failures;
        }
    }
    if (!settings.empty()) {
        std::error_code ec;
        fs::remove(settings, ec);  // only when empty: a kept config.json keeps it
    }
    (void)setup::run("/usr/bin/defaults", {"delete", std::string(setup::kBundleId)});

    const auto bundle = setup::bundle();
    if (!bundle || firstrun::place(*bundle, home)) {
        wm::log("uninstall: not running from Applications; the app was left where it is");
    } else {
        const bool moved = move_to_trash(*bundle);
        wm::log(fmt::format("uninstall: {} {}", *bundle, moved ? "moved to the Bin" : "NOT moved to the Bin (drag it there yourself)"));
        if (!moved) ++failures;
    }
    if (failures == 0)
        wm::log(fmt::format("uninstall: done ({})", where_the_log_stays()));
    else
        wm::log(fmt::format("uninstall: done with {} step(s) FAILED, see above ({})", failures, where_the_log_stays()));
    return true;
}

}  // namespace app
