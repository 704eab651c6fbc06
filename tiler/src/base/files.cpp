#include "base/files.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/clock.hpp"

namespace files {

unsigned own_uid() {
    static const unsigned uid = ::geteuid();
    return uid;
}

Fd open_no_link(const std::filesystem::path& path, int flags, mode_t mode) {
    return Fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode));
}

bool own_regular_file(const Fd& fd) {
    struct stat st {};
    return own_regular_file(fd, st);
}

bool own_regular_file(const Fd& fd, struct stat& seen) {
    return fd && ::fstat(fd.get(), &seen) == 0 && S_ISREG(seen.st_mode) && seen.st_uid == own_uid();
}

int try_lock(const Fd& fd) {
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return rc == 0 ? 0 : errno;
}

std::optional<std::string> refused(const struct stat& st) {
    const auto mode = st.st_mode;
    if (S_ISREG(mode))
        return static_cast<std::uint64_t>(st.st_size) > MAX_FILE ? std::optional<std::string>("larger than 1 MiB")
                                                                 : std::nullopt;
    if (S_ISDIR(mode)) return text::os_error(EISDIR);
    if (S_ISLNK(mode)) return "a symbolic link, not followed";
    if (S_ISFIFO(mode)) return "not a regular file (a named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
    if (S_ISSOCK(mode)) return "not a regular file (a socket)";
    return "not a regular file";
}

std::optional<std::string> foreign(const struct stat& st) {
    if (st.st_uid == own_uid()) return std::nullopt;
    return fmt::format("owned by uid {}, not by this user", st.st_uid);
}

namespace {

using text::os_error;

std::string path_error(const std::filesystem::path& path, int err) {
    // Only a lock another process keeps past LOCK_WAIT fails a write with it.
    if (err == EWOULDBLOCK) return fmt::format("{}: held by another process", path.string());
    return fmt::format("{}: {}", path.string(), os_error(err));
}

std::filesystem::path normal(const std::filesystem::path& p) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(p, ec);
    return (ec ? p : abs).lexically_normal();
}

// Writers of one file in this process take turns here, so that a lock found
// held on the file or its temporary sibling is another process's.
struct Turns {
    std::mutex m;
    std::condition_variable free;
    std::set<std::string> busy;  // the temporary paths being written
    std::set<std::string> held;  // files whose lock another process kept past the last wait
};
Turns& turns() {
    // Never destroyed: a writer may still finish while the process exits.
    static Turns& t = *std::make_unique<Turns>().release();
    return t;
}

// The lock of the file at `path`, once whoever holds it lets go within
// `bound`: 0, or EWOULDBLOCK. One that another process kept past a wait is
// only tried from then on, until it is found free: a holder that stays would
// otherwise hold up every write of the file (a save at each layout change)
// for the whole bound. The holder follows no clock of the program's: the
// wait is measured and slept in real time, so that it ends within the bound
// whatever clock the program runs on (a test's manual one too).
int lock_within(const Fd& fd, const std::filesystem::path& path, mac::clock::Duration bound) {
    Turns& t = turns();
    const std::string key = normal(path).string();
    {
        const std::lock_guard lk(t.m);
        if (t.held.contains(key)) bound = {};
    }
    using Real = std::chrono::steady_clock;
    const auto until = Real::now() + bound;
    int err;
    while ((err = try_lock(fd)) == EWOULDBLOCK && Real::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::lock_guard lk(t.m);
    if (err == 0) t.held.erase(key);
    if (err == EWOULDBLOCK) t.held.insert(key);
    return err;
}

class Turn {
public:
    explicit Turn(std::string tmp) : tmp_(std::move(tmp)) {
        Turns& t = turns();
        std::unique_lock lk(t.m);
        t.free.wait(lk, [&] { return !t.busy.contains(tmp_); });
        t.busy.insert(tmp_);
    }
    ~Turn() {
        Turns& t = turns();
        {
            const std::lock_guard lk(t.m);
            t.busy.erase(tmp_);
        }
        t.free.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    std::string tmp_;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ---- the test seam ----

std::mutex faults_mutex;
std::vector<const WriteFault*> faults;  // guarded by faults_mutex

// Takes the regular file at `tmp` away once its lock is ours and it still
// stands at the name: its writer is done with it or died. One whose lock is
// still held after `bound` is left (EWOULDBLOCK): its writer is at work and
// takes it away itself. 0 when it was removed; ENOENT when it went or was
// replaced meanwhile (ELOOP: by a link).
int take_stale(const std::filesystem::path& tmp, mac::clock::Duration bound) {
    Fd other = open_no_link(tmp, O_RDONLY);
    if (!other) return errno;
    if (const int err = lock_within(other, tmp, bound)) return err;
    struct stat held {}, named {};
    if (::fstat(other.get(), &held) != 0) return errno;
    if (::lstat(tmp.c_str(), &named) != 0) return errno;
    if (!same_file(held, named)) return ENOENT;
    return ::unlink(tmp.c_str()) == 0 ? 0 : errno;
}

// Writers of one path share "<path>.tmp". Each creates it exclusively and
// holds its lock from then until after the rename. A writer that finds the
// name taken waits for that file's lock, as long as a write may take; once
// it has the lock and the file still stands at the name, nobody is writing
// it (its writer died, or it was put there by someone else), so it is
// removed. A symlink, FIFO or other non-file at the name is removed without
// being opened; a folder is refused. Gives the created file, open for
// writing and locked, or an errno (EWOULDBLOCK: another process holds it).
std::variant<Fd, int> create_tmp(const std::filesystem::path& tmp, mode_t mode) {
    constexpr int kMaxRemovals = 100;  // someone keeps putting things there
    for (int removals = 0;;) {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        struct stat held {}, named {};
        if (fd) {
            if (const int err = lock_within(fd, tmp, LOCK_WAIT)) return err;
            // A waiter may have taken the new file for a stale one before
            // the lock was ours.
            if (::fstat(fd.get(), &held) != 0) return errno;
            if (::lstat(tmp.c_str(), &named) == 0) {
                if (same_file(held, named)) return fd;
            } else if (errno != ENOENT) {
                return errno;
            }
            continue;
        }
        if (errno != EEXIST) return errno;
        if (::lstat(tmp.c_str(), &named) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        if (S_ISDIR(named.st_mode)) return EISDIR;
        if (++removals > kMaxRemovals) return EEXIST;
        if (!S_ISREG(named.st_mode)) {
            if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return errno;
            continue;
        }
        if (const int err = take_stale(tmp, LOCK_WAIT); err && err != ENOENT && err != ELOOP) return err;
    }
}

// Makes the rename itself survive a power loss. A file system that cannot
// sync a folder says EINVAL; there is nothing more to do there.
int sync_folder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return errno;
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

// Puts the written file at `path`. Renaming over a file makes some file
// systems (ext4) flush the new file first, their guard for writers that skip
// the sync, which holds a save up for milliseconds on a busy disk; swapping
// the two names is just as atomic. The old contents then stand at the
// temporary name until removed; locked, so that another writer waits for
// that instead of taking them for a crash's leftovers. A file whose lock
// another process keeps is renamed over instead.
int move_into_place(const std::filesystem::path& tmp, const std::filesystem::path& path, bool replacing) {
#ifdef RENAME_EXCHANGE
    if (replacing) {
        Fd old = open_no_link(path, O_RDONLY);
        if (old && lock_within(old, path, LOCK_WAIT) == 0) {
            if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
                ::unlink(tmp.c_str());
                return 0;
            }
            if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) return errno;
        }
    }
#else
    (void)replacing;
#endif
    return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

// The file a chain of links at `path` ends in (the path itself when it is no
// link); a link to nothing ends in the name it points at.
std::variant<std::filesystem::path, int> through_links(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
        if (ec) return ec.value();
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return ELOOP;
}

// Why the file at `path` (no link) is not the program's to replace: what the
// reader refuses to read.
std::optional<std::string> not_ours(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    const auto why = refused(st);
    if (!why) return std::nullopt;
    return fmt::format("{}: {}; left as it is", path.string(), *why);
}

}  // namespace

WriteFault::WriteFault(std::filesystem::path folder, Step step, int error, std::optional<std::size_t> through)
    : folder_(std::move(folder)), step_(step), error_(error), through_(through) {
    const std::lock_guard hold(faults_mutex);
    faults.push_back(this);
}

WriteFault::~WriteFault() {
    const std::lock_guard hold(faults_mutex);
    std::erase(faults, this);
}

FaultHit write_fault_hit(const std::filesystem::path& folder, WriteFault::Step step) {
    const std::lock_guard hold(faults_mutex);
    if (faults.empty()) return {};
    const auto where = normal(folder);
    for (const WriteFault* f : faults) {
        if (f->step() != step) continue;
        const auto inside = normal(f->folder());
        const auto rel = where.lexically_relative(inside);
        if (!rel.empty() && *rel.begin() != "..") return {f->error(), f->through()};
    }
    return {};
}

int write_fault(const std::filesystem::path& folder, WriteFault::Step step) {
    return write_fault_hit(folder, step).error;
}

std::optional<std::string> write_file(const std::filesystem::path& named, std::string_view bytes, bool make_folder,
                                      NewFile access, Lasts lasts, Links links) {
    // The next read would refuse it, and all it holds with it.
    if (bytes.size() > MAX_FILE) return fmt::format("{}: larger than 1 MiB, which is never read back", named.string());
    if (make_folder && !named.parent_path().empty()) {
        std::error_code ec;
        std::filesystem::create_directories(named.parent_path(), ec);
        if (ec) return path_error(named.parent_path(), ec.value());
    }
    std::filesystem::path path = named;
    if (links == Links::Follow) {
        if (struct stat at {}; ::lstat(named.c_str(), &at) == 0)
            if (auto whose = foreign(at)) return fmt::format("{}: {}; left as it is", named.string(), *whose);
        auto end = through_links(named);
        if (const int* err = std::get_if<int>(&end)) return path_error(named, *err);
        path = std::move(std::get<std::filesystem::path>(end));
        if (auto why = not_ours(path)) return why;
    }
    const std::filesystem::path folder = path.parent_path();
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    using Step = WriteFault::Step;
    if (const int err = write_fault(folder, Step::Create)) return path_error(tmp, err);
    const Turn turn(normal(tmp).string());

    // A replaced file keeps its mode (a private file stays private); only
    // the permission bits, never set-id bits.
    const mode_t created = access == NewFile::Private ? 0600 : 0666;
    struct stat old {};
    const bool replacing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const bool keeps_mode = replacing && !foreign(old);

    auto made = create_tmp(tmp, created);
    if (const int* err = std::get_if<int>(&made)) return path_error(tmp, *err);
    Fd fd = std::move(std::get<Fd>(made));
    // The lock lives on a second descriptor, so that the written one can be
    // closed, and its close checked, before the rename.
    Fd held(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    auto fail = [&](const std::filesystem::path& named, int err) {
        ::unlink(tmp.c_str());  // ours while we hold its lock
        return path_error(named, err);
    };
    if (!held) return fail(tmp, errno);
    if (keeps_mode && ::fchmod(fd.get(), old.st_mode & 0777) != 0) return fail(tmp, errno);

    std::string_view rest = bytes;
    if (const FaultHit hit = write_fault_hit(folder, Step::Write); const int err = hit.error) {
        // A disk that fills up part way.
        rest = rest.substr(0, std::min(hit.through.value_or(rest.size() / 2), rest.size()));
        for (std::size_t done = 0; done < rest.size();) {
            const ssize_t n = ::write(fd.get(), rest.data() + done, rest.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return fail(tmp, err);
    }
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(tmp, errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (const int err = write_fault(folder, Step::Sync)) return fail(tmp, err);
    if (lasts == Lasts::PowerLoss && ::fsync(fd.get()) != 0) return fail(tmp, errno);
    if (const int err = fd.close()) return fail(tmp, err);
    if (const int err = write_fault(folder, Step::Rename)) return fail(path, err);
    if (const int err = move_into_place(tmp, path, replacing)) return fail(path, err);
    if (lasts == Lasts::Crash) return std::nullopt;
    if (const int err = sync_folder(folder)) return path_error(folder.empty() ? "." : folder, err);
    return std::nullopt;
}

std::optional<std::filesystem::path> remove_left_tmp(const std::filesystem::path& named, Links links) {
    std::filesystem::path path = named;
    if (links == Links::Follow) {
        auto end = through_links(named);
        if (std::holds_alternative<int>(end)) return std::nullopt;
        path = std::move(std::get<std::filesystem::path>(end));
    }
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    struct stat st {};
    // Anything but a file of ours is left for the next write of `path` to judge.
    if (::lstat(tmp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || take_stale(tmp, {}) != 0) return std::nullopt;
    return tmp;
}

}  // namespace files
