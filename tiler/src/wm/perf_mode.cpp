/*
 * Changes macOS settings through the defaults tool and puts them back from a backup file, with one
 * backend object supplying the commands, the file access and the log. Start-up takes the lock,
 * restores from a backup an earlier run left, and only then applies the mode if it is wanted. The
 * restore path takes the same lock, so the two do not interleave unless a panic gives up waiting
 * for it. Both can update one shared flag.
 */
#include "wm/perf_mode.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/folders.hpp"
#include "base/readfile.hpp"
#include "core/json.hpp"
#include "platform/libsystem.hpp"
#include "core/text.hpp"
#include "wm/files.hpp"
#include "wm/log.hpp"
#include "wm/restore.hpp"

namespace perfmode {

MacDefaults::MacDefaults(std::filesystem::path backup_path, LogFn log)
    : path_(std::move(backup_path)), log_(std::move(log)) {}

Ran MacDefaults::run(const std::vector<std::string>& args) {
    const mac::Ran r = mac::run_program("/usr/bin/defaults", args, mac::Output::Capture);
    // A program that never started has no exit status or error output to read, so this is checked
    // first.
    if (r.start_error) return {false, *r.start_error};
    if (!r.status.success()) return {false, std::string(config::trim(text::from_utf8_lossy(r.err)))};
    // Trailing newlines go, so a value printed as "1" and a newline comes back as "1".
    std::string out = text::from_utf8_lossy(r.out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return {true, std::move(out)};
}

BackupText MacDefaults::read_backup_text() {
    readfile::Read read = readfile::read(path_);
    if (read.missing) return NoBackup{};
    if (!read.bytes) return Err{fmt::format("{}: {}", path_.string(), read.error)};
    return std::move(*read.bytes);
}

std::optional<perfmode::Err> MacDefaults::write_backup_text(const std::string& text) {
    if (auto err = files::write_file(path_, text)) return Err{*err};
    return std::nullopt;
}

std::optional<perfmode::Err> MacDefaults::remove_backup() {
    // A file that is already gone counts as an error here too.
    if (std::remove(path_.c_str()) != 0) return Err{fmt::format("{}: {}", path_.string(), text::os_error(errno))};
    return std::nullopt;
}

void MacDefaults::log(const std::string& line) {
    if (log_) log_(line);
}

std::optional<perfmode::Err> MacDefaults::restart_dock() {
    const mac::Ran r = mac::run_program("/usr/bin/killall", {"Dock"}, mac::Output::Inherit);
    if (r.start_error) return Err{*r.start_error};
    if (!r.status.success()) return Err{fmt::format("exit {}", r.status.describe())};
    return std::nullopt;
}

}  // namespace perfmode

namespace wm {

std::timed_mutex PERF_MODE_LOCK;
std::atomic<bool> PERF_MODE_ON{false};

namespace {

using namespace std::chrono_literals;

// Releases the lock on every way out, a throw included.
class Hold {
public:
    explicit Hold(std::timed_mutex& m, bool timed) : m_(m) {
        // The untimed branch blocks until it has the lock, and the comma makes it yield true; the
        // timed one may leave held_ false after two seconds.
        held_ = timed ? m_.try_lock_for(2s) : (m_.lock(), true);
    }
    ~Hold() {
        // Unlocking a mutex this thread does not hold is undefined behaviour.
        if (held_) m_.unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool held() const { return held_; }

private:
    std::timed_mutex& m_;
    bool held_ = false;
};

}  // namespace

perfmode::MacDefaults perf_backend() {
    // Without a settings folder there is no backup to find, and none is made.
    return perfmode::MacDefaults(folders::in_folder(folders::settings(), "perf-mode-backup.json"),
                                 [](std::string_view line) { log(line); });
}

void perf_start_up(const config::Doc& config_json, const perfmode::PerfConfig& perf) {
    Hold hold(PERF_MODE_LOCK, false);
    const auto hide = config::hide_dock_from_bytes(config_json);
    for (const std::string& line : hide.lines) log(line);
    perfmode::MacDefaults backend = perf_backend();
    const bool wanted = (perf.on || hide.value) && !QUITTING.load();
    bool stopped = false;
    // Only a missing backup skips this: one that fails to load goes to restore as well.
    if (!std::holds_alternative<perfmode::NoBackup>(backend.load_backup())) {
        backend.log("performance mode: perf-mode-backup.json found at start (the previous run did not restore it); "
                    "restoring first");
        stopped = std::holds_alternative<perfmode::Err>(perfmode::restore(backend, "start-up recovery"));
    }
    bool on = false;
    // After a failed recovery nothing new is applied over settings that may still be changed.
    if (wanted && !stopped) {
        if (!backend.backup_path().is_absolute()) {
            log("WARNING: performance mode not applied: HOME is not an absolute folder, so its backup could not be "
                "found again");
        } else {
            const auto applied = perfmode::apply(backend, hide.value, perf);
            const auto* count = std::get_if<std::size_t>(&applied);
            // With hide_dock alone the flag stays false: a count of 3 with perf.on false gives
            // false.
            on = count && *count > 0 && perf.on;
        }
    }
    PERF_MODE_ON.store(on, std::memory_order_release);
}

void perf_mode_restore(std::string_view reason) {
    Hold hold(PERF_MODE_LOCK, reason == "panic");
    // Only a panic can get here without the lock; it goes on regardless, since giving up would
    // leave the settings changed.
    if (!hold.held()) log("WARNING: performance mode: restoring without the lock (a panic while it was held)");
    perfmode::MacDefaults backend = perf_backend();
    const auto done = perfmode::restore(backend, reason);
    // Settings that could not be put back are still changed.
    if (!std::holds_alternative<perfmode::Err>(done)) PERF_MODE_ON.store(false, std::memory_order_release);
}

}  // namespace wm
