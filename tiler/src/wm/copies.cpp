// One copy of the program at a time: two on the same folders would share
// parked.json, state.json and the log, and one's "--unpark" would take the
// other's parked windows.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "text.hpp"
#include "wm/files.hpp"

namespace wm {

namespace {

constexpr const char* kLockName = "rirur.lock";

std::optional<long> pid_in(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    long pid = 0;
    const auto [end, ec] = std::from_chars(buf, buf + n, pid);
    if (ec != std::errc{} || end == buf || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

RunLock take_run_lock() {
    RunLock out;
    std::filesystem::path folder;
    if (tmp_dir_usable()) {
        folder = tmp_dir();
    } else if (auto fallback = log_fallback_dir(); fallback && tmp_dir_refused()) {
        std::error_code ec;
        std::filesystem::create_directories(*fallback, ec);
        folder = *fallback;
    } else {
        out.taken = true;
        return out;
    }
    const auto path = folder / kLockName;
    // Never closed: the lock lasts as long as the process.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        out.taken = true;
        out.why = fmt::format("WARNING: could not open {} ({}); a second copy of Vorlix Rirur would not be noticed",
                              path.string(), text::os_error(errno));
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        out.taken = true;
        out.why = fmt::format("WARNING: {} is not a file of this user; a second copy of Vorlix Rirur would not be noticed",
                              path.string());
        return out;
    }
    int r = 0;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            out.other = pid_in(fd);
            ::close(fd);
            return out;
        }
        ::close(fd);
        out.taken = true;
        out.why = fmt::format("WARNING: could not lock {} ({}); a second copy of Vorlix Rirur would not be noticed",
                              path.string(), text::os_error(err));
        return out;
    }
    const std::string pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, pid.data(), pid.size(), 0);
    out.taken = true;
    return out;
}

}  // namespace wm
