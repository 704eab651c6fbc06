// One copy of the program at a time: two on the same folders would share
// parked.json, state.json and the log, and one's "--unpark" would take the
// other's parked windows.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/text.hpp"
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
    files::Fd fd = files::open_no_link(path, O_RDWR | O_CREAT, 0600);
    if (!fd) {
        out.taken = true;
        out.why = fmt::format("WARNING: could not open {} ({}); a second copy of Vorlix Rirur would not be noticed",
                              path.string(), text::os_error(errno));
        return out;
    }
    if (!files::own_regular_file(fd)) {
        out.taken = true;
        out.why = fmt::format("WARNING: {} is not a file of this user; a second copy of Vorlix Rirur would not be noticed",
                              path.string());
        return out;
    }
    if (const int err = files::lock(fd, false)) {
        if (err == EWOULDBLOCK) {
            out.other = pid_in(fd.get());
            return out;
        }
        out.taken = true;
        out.why = fmt::format("WARNING: could not lock {} ({}); a second copy of Vorlix Rirur would not be noticed",
                              path.string(), text::os_error(err));
        return out;
    }
    const std::string pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(fd.get(), 0) == 0) (void)::pwrite(fd.get(), pid.data(), pid.size(), 0);
    // Never closed: the lock lasts as long as the process.
    (void)fd.release();
    out.taken = true;
    return out;
}

}  // namespace wm
