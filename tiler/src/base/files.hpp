#pragma once
// Whole files written so that no reader ever sees half of one, and the rules
// that say which files the program leaves alone. readfile reads what these
// write; both refuse the same files with the same words.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace files {

// Owns one file descriptor: closed once, when its owner goes, by `Close`
// (the system's close, or the platform's for a file it opened).
template <int (*Close)(int)>
class BasicFd {
public:
    BasicFd() = default;
    explicit BasicFd(int fd) : fd_(fd) {}
    BasicFd(BasicFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    BasicFd& operator=(BasicFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    BasicFd(const BasicFd&) = delete;
    BasicFd& operator=(const BasicFd&) = delete;
    ~BasicFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) Close(fd_);
        fd_ = fd;
    }
    // Closes and tells whether the close failed: an error a write may only
    // report here.
    int close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && Close(fd) != 0 ? errno : 0;
    }
    // Lets the descriptor live on, never closed (a lock held for the rest of
    // the process).
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};
using Fd = BasicFd<::close>;

// The user the program runs as, asked once: it never changes its user, and
// every log line checks the folder and the file against it.
unsigned own_uid();

// Opens `path` close-on-exec, never through a link and never waiting on what
// stands there (a named pipe without a writer); an empty Fd, with errno set,
// when it cannot.
Fd open_no_link(const std::filesystem::path& path, int flags, mode_t mode = 0);
// Whether the open file is a regular file of the user the program runs as:
// one it may append to or lock.
bool own_regular_file(const Fd& fd);
// The same, keeping what the check saw of the file in `seen`.
bool own_regular_file(const Fd& fd, struct stat& seen);
// Takes the open file's exclusive lock if it is free: 0, or the errno
// (EWOULDBLOCK while another holds it). Never waits: whoever must wait for
// another process bounds the wait.
int try_lock(const Fd& fd);

// How long a write waits, in real time whatever clock the program runs on,
// for a lock that another process holds on its file or its temporary
// sibling: far longer than a write of ours takes, so that a holder past it
// is no writer of ours and the write fails instead. A lock found held past
// it is tried without a wait at the next writes, until it is found free
// again.
inline constexpr std::chrono::milliseconds LOCK_WAIT{500};

// What makes the file a stat describes one the program neither reads nor
// replaces ("not a regular file (a named pipe)", "larger than 1 MiB"); none
// for a regular file of at most MAX_FILE bytes.
std::optional<std::string> refused(const struct stat& st);

// The largest file the program reads, writes or replaces: far above any of
// its own, so that anything larger is someone else's.
inline constexpr std::uint64_t MAX_FILE = std::uint64_t{1} << 20;

// Why a file the stat describes is not the user's to take ("owned by uid
// 4242, not by this user"); none for one of the user the program runs as. A
// link is the user's when the link itself is, wherever it leads.
std::optional<std::string> foreign(const struct stat& st);

// Whether a link at a file's name is followed.
enum class Links : std::uint8_t {
    Follow,  // the user's own folders: a file kept elsewhere and linked here is used there
    Refuse,  // a folder others can write to (/tmp): a link is never followed
};

// Who may read a file that `write_file` creates: `Shared` as the umask allows,
// `Private` its owner only (0600), for files that hold window titles
// (state.json, parked.json). A file that is replaced keeps its own mode.
enum class NewFile : std::uint8_t { Shared, Private };

// Writes `bytes` whole to the sibling "<path>.tmp" and renames it over
// `path`, so that a reader never sees a partial file, even after a power
// loss: the data reaches the disk before the rename and the rename before
// the return. The folder is created first when `make_folder`. The temporary
// file is always created afresh, never through a link or into a file put at
// its name, and is removed again on every failure. Writers of one path take
// turns, across threads and processes; a lock another process keeps on the
// temporary file longer than LOCK_WAIT fails the write ("<path>.tmp: held by
// another process"), and the next ones at once while it stays held. Returns
// an error text that names the path, e.g.
// "/tmp/x/state.json.tmp: Permission denied (os error 13)".
// `Crash` keeps the file whole across a crash of the process only and skips
// the waits for the disk: for files in the temporary folder, which a restart
// of the Mac empties anyway, written where a wait of milliseconds is felt.
// With `Links::Follow` a link at `path` stays a link: the file it points at is
// replaced, through a temporary sibling beside it; and whatever the reader
// refuses there (not a regular file, more than MAX_FILE bytes, another user's
// at `path`) is left as it is, with an error. With `Links::Refuse` whatever
// stands at `path` is replaced, and a file of another user lends the new one
// nothing. More than MAX_FILE bytes, which no reader takes, are never written.
enum class Lasts : std::uint8_t { PowerLoss, Crash };
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view bytes,
                                      bool make_folder = true, NewFile access = NewFile::Shared,
                                      Lasts lasts = Lasts::PowerLoss, Links links = Links::Follow);

// Removes the temporary sibling a write of `path` left behind when its
// process was killed part way, found as `write_file` would find it; true when
// one was removed, its path. One whose writer is still at work (it holds its
// lock) is left to that writer, and whatever is no regular file to the next
// write.
std::optional<std::filesystem::path> remove_left_tmp(const std::filesystem::path& path, Links links = Links::Follow);

// A test seam: while one of these lives, `write_file` into `folder` (or a
// folder inside it), and an append to the log there, fails at `step` with
// the system error `error`, as a full
// disk (ENOSPC at Write, after half the bytes) or a read-only folder (EROFS
// at Create or Rename) would. At Write, `through` bytes of each write get
// through before the error, as a disk that fills part way through a log line;
// none given: half of a whole file, none of a log line. Production code never
// makes one.
class WriteFault {
public:
    enum class Step : std::uint8_t { Create, Write, Sync, Rename };
    WriteFault(std::filesystem::path folder, Step step, int error, std::optional<std::size_t> through = std::nullopt);
    ~WriteFault();
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    Step step() const { return step_; }
    int error() const { return error_; }
    const std::optional<std::size_t>& through() const { return through_; }

private:
    std::filesystem::path folder_;
    Step step_;
    int error_;
    std::optional<std::size_t> through_;
};
// What a live WriteFault does to `step` of a write into `folder`: the error
// (0 for none) and the bytes it lets through first.
struct FaultHit {
    int error = 0;
    std::optional<std::size_t> through;
};
FaultHit write_fault_hit(const std::filesystem::path& folder, WriteFault::Step step);
// The error alone; 0 for none. For writers that append instead of replacing (the log).
int write_fault(const std::filesystem::path& folder, WriteFault::Step step);

}  // namespace files
