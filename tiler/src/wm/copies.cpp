// One copy of the program at a time: two on the same folders would share
// parked.json, state.json and the log, and one's "--unpark" would take the
// other's parked windows.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/text.hpp"
#include "wm/files.hpp"
#include "wm/log.hpp"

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

// The lock this process holds, and what stood at its name when it was
// taken: a tick compares the two.
struct Held {
    std::mutex m;
    files::Fd fd;
    std::filesystem::path path;
    dev_t dev = 0;
    ino_t ino = 0;
    bool told = false;  // that it cannot be made again
    bool lost = false;  // another copy took it: the files are that copy's now
};
Held& held() {
    // Never destroyed: the lock lasts as long as the process.
    static Held& h = *std::make_unique<Held>().release();
    return h;
}

struct Taken {
    files::Fd fd;
    struct stat st {};
};
struct OtherCopy {
    std::optional<long> pid;
};
struct NoLock {
    std::string why;
};
using Outcome = std::variant<Taken, OtherCopy, NoLock>;

// Where the lock lives: the temporary folder (made again when it went
// away), or while that is refused the user's log folder.
std::variant<std::filesystem::path, NoLock> lock_folder() {
    if (folders::tmp_dir_again()) return tmp_dir();
    if (!tmp_dir_refused()) return NoLock{fmt::format("{} could not be made", tmp_dir().string())};
    auto fallback = folders::made_log_fallback_dir();
    if (!fallback)
        return NoLock{fmt::format("{}, and without a usable HOME there is no other folder for it", tmp_dir_refusal())};
    return *fallback;
}

std::string what_stands(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a named pipe";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (!S_ISREG(st.st_mode)) return "a device";
    if (st.st_uid != files::own_uid()) return "a file of another user";
    if (st.st_nlink != 1) return "a file with another name";
    return "a file it cannot open";
}

// Takes the lock at `path`. The folder is the program's own: whatever stands
// at the name and is no lock of this user's is taken away (a folder only
// when empty), as at the temporary names of its writes.
Outcome take_at(const std::filesystem::path& path) {
    for (int tries = 0; tries < 10; ++tries) {
        struct stat st {};
        const bool there = ::lstat(path.c_str(), &st) == 0;
        // A second name of a file kept elsewhere would have it overwritten with a pid.
        const bool lock_like = S_ISREG(st.st_mode) && st.st_uid == files::own_uid() && st.st_nlink == 1;
        files::Fd fd;
        if (!there || lock_like) {
            fd = files::open_no_link(path, O_RDWR | (there ? 0 : O_CREAT | O_EXCL), 0600);
            const int err = fd ? 0 : errno;
            // Changed meanwhile: looked at again.
            if (err == EEXIST || err == ENOENT || err == ELOOP || err == EISDIR || err == ENXIO) continue;
            if (err != 0 && !(there && (err == EACCES || err == EPERM)))
                return NoLock{fmt::format("{} could not be made ({})", path.string(), text::os_error(err))};
        }
        if (!fd) {
            // A lock is the open file, not its name: one linked twice or made
            // unreadable may still be a running copy's.
            if (S_ISREG(st.st_mode)) {
                if (files::Fd other = files::open_no_link(path, O_RDONLY)) {
                    if (files::try_lock(other) == EWOULDBLOCK) return OtherCopy{pid_in(other.get())};
                } else if (errno == EACCES && st.st_uid == files::own_uid() && ::chmod(path.c_str(), 0600) == 0) {
                    continue;
                }
            }
            const std::string what = what_stands(st);
            if ((S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0 && errno != ENOENT)
                return NoLock{fmt::format("{} is {} and could not be taken away ({})", path.string(), what,
                                          text::os_error(errno))};
            log(fmt::format("{} was {}, no lock: taken away", path.string(), what));
            continue;
        }
        if (!files::own_regular_file(fd)) continue;  // replaced between the look and the open
        if (const int err = files::try_lock(fd)) {
            if (err == EWOULDBLOCK) return OtherCopy{pid_in(fd.get())};
            return NoLock{fmt::format("{} could not be locked ({})", path.string(), text::os_error(err))};
        }
        // A file taken away or replaced before the lock was ours is nobody's lock.
        struct stat mine {}, named {};
        if (::fstat(fd.get(), &mine) != 0 || ::lstat(path.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
            mine.st_ino != named.st_ino)
            continue;
        const std::string pid = fmt::format("{}\n", ::getpid());
        if (::ftruncate(fd.get(), 0) == 0) (void)::pwrite(fd.get(), pid.data(), pid.size(), 0);
        return Taken{std::move(fd), mine};
    }
    return NoLock{fmt::format("{} kept changing while it was taken", path.string())};
}

void hold(Held& h, Taken taken, std::filesystem::path path) {
    h.fd = std::move(taken.fd);
    h.path = std::move(path);
    h.dev = taken.st.st_dev;
    h.ino = taken.st.st_ino;
    h.told = false;
}

}  // namespace

RunLock take_run_lock() {
    auto folder = lock_folder();
    if (auto* no = std::get_if<NoLock>(&folder)) return RunLock{.why = std::move(no->why)};
    const std::filesystem::path path = std::get<std::filesystem::path>(folder) / kLockName;
    Outcome got = take_at(path);
    if (auto* other = std::get_if<OtherCopy>(&got)) return RunLock{.other = other->pid};
    if (auto* no = std::get_if<NoLock>(&got)) return RunLock{.why = std::move(no->why)};
    Held& h = held();
    std::lock_guard lk(h.m);
    hold(h, std::move(std::get<Taken>(got)), path);
    return RunLock{.taken = true};
}

std::optional<std::string> keep_run_lock() {
    Held& h = held();
    std::lock_guard lk(h.m);
    if (!h.fd || h.lost) return std::nullopt;
    struct stat named {};
    if (::lstat(h.path.c_str(), &named) == 0 && named.st_dev == h.dev && named.st_ino == h.ino) return std::nullopt;
    // Taken away or replaced, maybe with its folder: a clean-up of old files
    // in /tmp does that to a file untouched for days.
    auto folder = lock_folder();
    std::filesystem::path path;
    Outcome got = NoLock{};
    if (auto* no = std::get_if<NoLock>(&folder)) {
        got = std::move(*no);
    } else {
        path = std::get<std::filesystem::path>(folder) / kLockName;
        got = take_at(path);
    }
    if (auto* taken = std::get_if<Taken>(&got)) {
        log(fmt::format("{} was taken away or replaced: made again", h.path.string()));
        hold(h, std::move(*taken), std::move(path));
        // What went with the folder must not be missing after a crash.
        write_parked_again();
        return std::nullopt;
    }
    if (auto* other = std::get_if<OtherCopy>(&got)) {
        h.lost = true;
        return fmt::format("WARNING: another copy of Vorlix Rirur ({}) took {} after it was taken away: quitting, so "
                           "that the two never move the same windows",
                           other->pid ? fmt::format("pid {}", *other->pid) : "its pid unknown", path.string());
    }
    // Kept as it is: no other copy can take one there either.
    if (!h.told)
        tell(fmt::format("WARNING: {} was taken away and cannot be made again ({})", h.path.string(),
                         std::get<NoLock>(got).why));
    h.told = true;
    return std::nullopt;
}

bool run_lock_lost() {
    Held& h = held();
    std::lock_guard lk(h.m);
    return h.lost;
}

}  // namespace wm
