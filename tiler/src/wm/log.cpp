/*
 * Appends time-stamped lines to the log file and formats the current day. Each call to log builds
 * the full line, opens the file, writes once and closes it again, so no descriptor is shared
 * between threads. A file that cannot be opened loses the line silently. Both stamp and today use
 * wall_nanos, which turns times before 1970 into 0.
 */
#include "wm/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "platform/clock.hpp"
#include "text.hpp"
#include "wm/files.hpp"

namespace wm {
namespace {

// Only tests change the path; the lock guards the copy, not the write.
std::mutex path_mutex;
// While this is empty, log_path falls back to the file in the temporary directory.
std::string path_override;

std::int64_t wall_nanos() {
    const auto since = mac::clock::wall().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : ns;
}

}  // namespace

std::string log_path() {
    std::lock_guard lk(path_mutex);
    return path_override.empty() ? (tmp_dir() / "rirur.log").string() : path_override;
}

void set_log_path(std::string path) {
    std::lock_guard lk(path_mutex);
    path_override = std::move(path);
}

std::string stamp() {
    const std::int64_t ns = wall_nanos();
    // Seconds and remainder are converted apart: 1,500,000,000 ns becomes 1 plus 0.5.
    const double secs = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
    return text::fixed(secs, 3);
}

void log(std::string_view line) {
    std::string out = stamp();
    out += ' ';
    out += line;
    out += '\n';
    const std::string path = log_path();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // One write keeps the line whole next to other threads' appends.
    const ssize_t written = ::write(fd, out.data(), out.size());
    (void)written;
    ::close(fd);
}

std::string today() {
    // Days to civil date, eras of 146,097 days counted from 1 March.
    const std::int64_t z = wall_nanos() / 1'000'000'000 / 86'400 + 719'468;
    // The day is a UTC one. For 1 January 1970 z is 719,468, which gives era 4 and day 135,080 of
    // that era.
    const std::int64_t era = z / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // Takes out the leap days before dividing, so 135,080 gives year 369 of the era; doy is then
    // 306.
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, so doy 306 gives mp 10 and day 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // Turns mp 10 into January. January and February belong to the next civil year, hence 369 +
    // 1600 + 1 = 1970.
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

}  // namespace wm
