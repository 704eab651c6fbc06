#include "base/folders.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "core/text.hpp"

namespace folders {
namespace {

std::mutex dir_mutex;
std::filesystem::path dir_override;
// Set once the folder is found refused; cleared only when a test points the folder elsewhere.
std::atomic<bool> tmp_refused{false};

}  // namespace

std::string home() {
    const char* home = std::getenv("HOME");
    // Any other folder would be wherever the process was started.
    if (!home || home[0] != '/' || !text::is_utf8(home)) return {};
    return home;
}

std::filesystem::path settings(std::string_view home) {
    if (home.empty()) return {};
    return std::filesystem::path(home) / "Library/Application Support/Vorlix Rirur";
}

std::filesystem::path settings() { return settings(home()); }

std::filesystem::path in_folder(const std::filesystem::path& folder, std::string_view name) {
    return folder.empty() ? folder : folder / name;
}

std::filesystem::path launch_agents(std::string_view home) {
    return std::filesystem::path(home) / "Library/LaunchAgents";
}

std::filesystem::path logs(std::string_view home) { return std::filesystem::path(home) / "Library/Logs/Vorlix Rirur"; }

std::filesystem::path tmp_dir() {
    // A program run by a test or a scenario gets a folder of its own, so that
    // runs side by side never share their files.
    // Never destroyed: threads may still log while the exit runs.
    static const std::filesystem::path& fixed = *std::make_unique<std::filesystem::path>([] {
        const char* dir = std::getenv("VORLIX_RIRUR_TMP");
        return std::filesystem::path(dir && *dir ? dir : "/tmp/vorlix-rirur");
    }()).release();
    std::lock_guard lk(dir_mutex);
    return dir_override.empty() ? fixed : dir_override;
}

void set_tmp_dir(std::filesystem::path dir) {
    {
        std::lock_guard lk(dir_mutex);
        dir_override = std::move(dir);
    }
    tmp_refused.store(false);
}

namespace {

// Why the folder is refused: "{dir} {what}" in the read errors, and the
// line told once.
struct Refusal {
    std::string what;
    std::string line;
};

Refusal not_ours(const std::filesystem::path& dir) {
    return {"is not a folder of this user",
            fmt::format("WARNING: {} is not a folder of this user (a symlink, a file or another user's); nothing is "
                        "read from or written to it",
                        dir.string())};
}

struct RefusedCell {
    std::mutex m;
    std::string what;
};
RefusedCell refused_cell;

// The user must learn why nothing is saved there, also when the log cannot
// be written anywhere.
void refuse(const Refusal& why) {
    if (tmp_refused.exchange(true)) return;
    {
        std::lock_guard lk(refused_cell.m);
        refused_cell.what = why.what;
    }
    std::fprintf(stderr, "%s\n", why.line.c_str());
    logfile::log(why.line);
}

// Why the folder at `dir` is refused; none when it is a folder of this user
// that the program can write into.
std::optional<Refusal> refusal_of(const std::filesystem::path& dir, const struct stat& st) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != files::own_uid() ||
        ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0))
        return not_ours(dir);
    // A folder that takes no file would lose every record of a parked window.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const std::string err = text::os_error(errno);
        return Refusal{fmt::format("cannot be written into ({})", err),
                       fmt::format("WARNING: {} cannot be written into ({}); nothing is read from or written to it",
                                   dir.string(), err)};
    }
    return std::nullopt;
}

// Taken away while it was looked at (a clean-up racing the program): not
// refused, but made again the next time it is needed.
bool gone(const std::filesystem::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bool tmp_dir_refused() { return tmp_refused.load(); }

std::string tmp_dir_refusal() {
    std::lock_guard lk(refused_cell.m);
    return tmp_refused.load() ? fmt::format("{} {}", tmp_dir().string(), refused_cell.what) : std::string();
}

bool tmp_dir_usable() {
    if (tmp_refused.load()) return false;
    const auto dir = tmp_dir();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (auto why = refusal_of(dir, st)) {
        if (!gone(dir)) refuse(*why);
        return false;
    }
    return true;
}

std::optional<std::string> make_tmp_dir() {
    const auto dir = tmp_dir();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        const std::string err = text::os_error(errno);
        const Refusal why{fmt::format("could not be created ({})", err),
                          fmt::format("WARNING: could not create {} ({}); nothing is read from or written to it",
                                      dir.string(), err)};
        refuse(why);
        return why.line;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
    if (auto why = refusal_of(dir, st)) {
        if (gone(dir)) return std::nullopt;
        refuse(*why);
        return why->line;
    }
    return std::nullopt;
}

bool tmp_dir_again() {
    if (tmp_dir_usable()) return true;
    if (tmp_refused.load()) return false;
    // One maker at a time, so that the line is written once.
    // Never destroyed: the exit's restore may make the folder again.
    static std::mutex& making = *std::make_unique<std::mutex>().release();
    std::lock_guard lk(making);
    if (tmp_dir_usable()) return true;
    if (make_tmp_dir() || !tmp_dir_usable()) return false;
    logfile::log(fmt::format("{} was gone: made again", tmp_dir().string()));
    return true;
}

std::optional<std::filesystem::path> log_fallback_dir() {
    const std::string home = folders::home();
    if (home.empty()) return std::nullopt;
    return logs(home);
}

std::optional<std::filesystem::path> made_log_fallback_dir() {
    auto dir = log_fallback_dir();
    std::error_code ec;
    if (dir) std::filesystem::create_directories(*dir, ec);
    return dir;
}

}  // namespace folders
