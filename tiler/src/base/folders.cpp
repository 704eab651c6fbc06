#include "base/folders.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "text.hpp"

namespace folders {
namespace {

std::mutex dir_mutex;
std::filesystem::path dir_override;
// Set once the folder is found refused; cleared only when a test points the folder elsewhere.
std::atomic<bool> tmp_refused{false};

}  // namespace

std::string home() {
    const char* home = std::getenv("HOME");
    if (!home || !text::is_utf8(home)) return {};
    return home;
}

std::filesystem::path settings(std::string_view home) {
    return std::filesystem::path(home) / "Library/Application Support/Vorlix Rirur";
}

std::filesystem::path settings() { return settings(home()); }

std::filesystem::path launch_agents(std::string_view home) { return std::filesystem::path(home) / "Library/LaunchAgents"; }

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

std::string not_ours(const std::filesystem::path& dir) {
    return fmt::format(
        "WARNING: {} is not a folder of this user (a symlink, a file or another user's); nothing is read from or "
        "written to it",
        dir.string());
}

// The user must learn why nothing is saved there, also when the log cannot
// be written anywhere.
void refuse(const std::string& why) {
    if (tmp_refused.exchange(true)) return;
    std::fprintf(stderr, "%s\n", why.c_str());
    logfile::log(why);
}

}  // namespace

bool tmp_dir_refused() { return tmp_refused.load(); }

bool tmp_dir_usable() {
    if (tmp_refused.load()) return false;
    const auto dir = tmp_dir();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)) {
        refuse(not_ours(dir));
        return false;
    }
    return true;
}

std::optional<std::string> make_tmp_dir() {
    const auto dir = tmp_dir();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        const std::string why = fmt::format("WARNING: could not create {} ({}); nothing is read from or written to it",
                                            dir.string(), text::os_error(errno));
        refuse(why);
        return why;
    }
    if (!tmp_dir_usable()) return not_ours(dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> log_fallback_dir() {
    const std::string home = folders::home();
    if (home.empty()) return std::nullopt;
    return logs(home);
}

}  // namespace folders
