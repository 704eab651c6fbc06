#pragma once
// Performance mode on this Mac: the defaults backend over /usr/bin/defaults and
// /usr/bin/killall, the lock that keeps apply and restore apart, and the steps the
// engine start-up and the final restore take.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "core/perfmode.hpp"

namespace perfmode {

class MacDefaults : public Backend {
public:
    using LogFn = std::function<void(std::string_view)>;
    MacDefaults(std::filesystem::path backup_path, LogFn log);

    // /usr/bin/defaults: its output, or its error text.
    Ran run(const std::vector<std::string>& args) override;
    // The backup file at the path: none when it does not exist; written whole,
    // its folder created first. Every error names the path.
    BackupText read_backup_text() override;
    std::optional<perfmode::Err> write_backup_text(const std::string& text) override;
    std::optional<perfmode::Err> remove_backup() override;
    std::optional<perfmode::Err> restart_dock() override;
    void log(const std::string& line) override;
    std::string backup_place() const override { return path_.string(); }

    const std::filesystem::path& backup_path() const { return path_; }

private:
    std::filesystem::path path_;
    LogFn log_;
};

}  // namespace perfmode

namespace wm {

// Held by the start-up from reading hide_dock to the end of apply, and by a restore.
extern std::timed_mutex PERF_MODE_LOCK;
// Performance settings are changed and wait to be put back.
extern std::atomic<bool> PERF_MODE_ON;

// This user's backend: the backup beside config.json, lines to the log.
perfmode::MacDefaults perf_backend();

// The engine start-up's step: hide_dock, a backup left by a run that died put back
// first, then the mode applied when wanted.
void perf_start_up(const config::Doc& config_json, const perfmode::PerfConfig& perf);

// Puts the changed settings back. A panic takes the lock with a time limit, so that a
// panic inside apply or restore cannot hang the way out.
void perf_mode_restore(std::string_view reason);

}  // namespace wm
