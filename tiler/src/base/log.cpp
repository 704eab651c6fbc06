#include "base/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/folders.hpp"
#include "platform/clock.hpp"
#include "core/text.hpp"

namespace logfile {
namespace {

// Only tests change the path; the lock guards the copy, not the write. A
// plain array, never destroyed: a thread that still logs while the process
// exits must not read a string the exit has already freed.
std::mutex path_mutex;
std::array<char, 4096> path_override{};  // NUL-terminated; empty: the default
std::atomic<bool> untaken_to_stderr{false};

std::int64_t wall_nanos() {
    const auto since = mac::clock::wall().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : ns;
}

}  // namespace

bool append_refused(const std::filesystem::path& file) {
    using Step = files::WriteFault::Step;
    const auto folder = file.parent_path();
    const files::FaultHit write = files::write_fault_hit(folder, Step::Write);
    return files::write_fault(folder, Step::Create) || (write.error && !write.through) ||
           files::write_fault(folder, Step::Rename);
}

namespace {

std::optional<std::string> overridden() {
    std::lock_guard lk(path_mutex);
    if (path_override[0] == '\0') return std::nullopt;
    return std::string(path_override.data());
}

// The log in the user's own log folder, made when missing; empty without one.
std::string fallback_log_path() {
    const auto safe = folders::made_log_fallback_dir();
    return safe ? (*safe / "rirur.log").string() : std::string();
}

// Where this process's last line to a log ended it: the file and its size
// after that line. A log still of that size ends a line without being asked;
// one of another size (another writer appended, another file) is asked once.
struct LineEnd {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;  // none known
};
std::mutex line_end_mutex;
LineEnd line_end;

bool known_to_end_a_line(const struct stat& st) {
    std::lock_guard lk(line_end_mutex);
    return line_end.size == st.st_size && line_end.dev == st.st_dev && line_end.ino == st.st_ino;
}

void remember_line_end(const struct stat& st, off_t size) {
    std::lock_guard lk(line_end_mutex);
    line_end = LineEnd{st.st_dev, st.st_ino, size};
}

// Whether the open log ends a line (or is empty): a line an earlier writer
// could not finish nor take back is ended before the next one.
bool ends_a_line(const files::Fd& fd, const struct stat& st) {
    if (st.st_size == 0 || known_to_end_a_line(st)) return true;
    char last = '\n';
    return ::pread(fd.get(), &last, 1, st.st_size - 1) != 1 || last == '\n';
}

// Takes back the `done` bytes of a line the disk cut short, so that the
// next line begins a line of its own. Left when another writer appended
// after them meanwhile: that one's line then ends it.
void take_back(const files::Fd& fd, std::size_t done) {
    if (done == 0) return;
    const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
    struct stat st {};
    if (end < static_cast<off_t>(done) || ::fstat(fd.get(), &st) != 0 || st.st_size != end) return;
    (void)::ftruncate(fd.get(), end - static_cast<off_t>(done));
}

// A line an earlier writer left unended (a kill mid-write) is ended once,
// however many writers find it at once: they take turns, this process's
// threads here and other processes on the log's lock, and each looks again
// in its turn. Only a writer that found the log so takes it, which is once
// after a kill: an ordinary line takes no lock and never waits. Not waited
// for long: a writer that stopped while holding it, or a log on a disk
// without locks, is written all the same.
std::mutex cut_line_mutex;

class CutLineTurn {
public:
    explicit CutLineTurn(const files::Fd& fd) : fd_(fd.get()) {
        // Another process holds it only while it ends that line.
        for (int tries = 0; tries < 200; ++tries) {
            const int err = files::try_lock(fd);
            held_ = err == 0;
            if (err != EWOULDBLOCK) return;
            ::usleep(1000);  // real time, whatever clock the program runs on
        }
    }
    ~CutLineTurn() {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    CutLineTurn(const CutLineTurn&) = delete;
    CutLineTurn& operator=(const CutLineTurn&) = delete;

private:
    std::lock_guard<std::mutex> in_process_{cut_line_mutex};
    int fd_;
    bool held_ = false;
};

// Appends `line` whole to the log at `path`, never through a link and only
// into a file of this user's: false when it could not, and then nothing of
// it stays there.
bool append_to(const std::string& path, std::string_view line) {
    if (path.empty() || append_refused(path)) return false;
    // Read too, to see how the log ends; a log the user may only write to is still written.
    files::Fd fd = files::open_no_link(path, O_RDWR | O_APPEND | O_CREAT, 0666);
    if (!fd && errno == EACCES) fd = files::open_no_link(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!fd) return false;
    struct stat st {};
    if (!files::own_regular_file(fd, st)) return false;
    std::optional<CutLineTurn> turn;
    bool ended = ends_a_line(fd, st);
    if (!ended) {
        turn.emplace(fd);
        // The writer before in turn may have ended it.
        if (::fstat(fd.get(), &st) == 0) ended = ends_a_line(fd, st);
    }
    std::string text;
    text.reserve(line.size() + 1);
    if (!ended) text += '\n';
    text += line;
    // A test's full disk lets a part through.
    const files::FaultHit cut =
        files::write_fault_hit(std::filesystem::path(path).parent_path(), files::WriteFault::Step::Write);
    const std::size_t room = cut.error ? std::min(cut.through.value_or(0), text.size()) : text.size();
    // Appends of one write each keep whole next to other threads' appends.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = done < room ? ::write(fd.get(), text.data() + done, room - done) : -1;
        if (n < 0 && done < room && errno == EINTR) continue;
        if (n <= 0) {
            take_back(fd, done);
            remember_line_end(st, -1);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Where another thread appended meanwhile the size is off, and the next
    // line asks the file.
    remember_line_end(st, st.st_size + static_cast<off_t>(text.size()));
    return true;
}

std::string stamped(std::string_view line) {
    std::string out = stamp();
    out += ' ';
    out += line;
    out += '\n';
    return out;
}

}  // namespace

std::string log_path_as_found() {
    if (auto p = overridden()) return *p;
    if (!folders::tmp_dir_refused()) return (folders::tmp_dir() / "rirur.log").string();
    const auto safe = folders::log_fallback_dir();
    return safe ? (*safe / "rirur.log").string() : std::string();
}

std::string log_path() {
    if (auto p = overridden()) return *p;
    if (folders::tmp_dir_usable() || !folders::tmp_dir_refused()) return (folders::tmp_dir() / "rirur.log").string();
    return fallback_log_path();
}

void set_log_path(std::string path) {
    std::lock_guard lk(path_mutex);
    const std::size_t n = std::min(path.size(), path_override.size() - 1);
    std::copy_n(path.data(), n, path_override.data());
    path_override[n] = '\0';
}

std::string stamp() {
    const std::int64_t ns = wall_nanos();
    const double secs = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
    return text::fixed(secs, 3);
}

bool append_to_log(std::string_view text) {
    const std::string path = log_path();
    if (append_to(path, text)) return true;
    // A full disk or a folder gone away must not take what the user is to read with it.
    const std::string safe = fallback_log_path();
    return safe != path && append_to(safe, text);
}

void say_untaken_lines() { untaken_to_stderr.store(true); }

void log(std::string_view line) {
    if (!append_to_log(stamped(line)) && untaken_to_stderr.load())
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void tell(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    const std::string out = stamped(line);
    const std::string path = log_path();
    (void)append_to(path, out);
    if (const std::string safe = fallback_log_path(); safe != path) (void)append_to(safe, out);
}

std::string today() {
    // Days to civil date, eras of 146,097 days counted from 1 March.
    const std::int64_t z = wall_nanos() / 1'000'000'000 / 86'400 + 719'468;
    const std::int64_t era = z / 146'097;
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

}  // namespace logfile
