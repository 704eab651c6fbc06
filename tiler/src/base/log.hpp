#pragma once
// The one writer of the log file, shared by every thread. Each line is
// appended on its own (open, write, close), so lines from several threads
// never need a lock and a crash loses nothing already written.

#include <filesystem>
#include <string>
#include <string_view>


namespace logfile {

// Appends "<wall seconds with three decimals> <line>\n" to the log file.
// Never fails towards the caller: a line the log's folder does not take (it
// went away, the disk is full) goes to the log in `folders::log_fallback_dir`,
// and is lost only when that fails too.
void log(std::string_view line);

// Appends `text` as it is to the log file, never through a link and only to
// a file of this user, or else to the fallback log as `log` does: false when
// neither took it. A line the disk cut short is taken back, and one an
// earlier writer left unended is ended first, so that every line stands on
// its own.
bool append_to_log(std::string_view text);

// From now on, a line `log` finds no log to take goes to standard error: for
// a run whose answer someone waits for ("--unpark").
void say_untaken_lines();

// A line the user must hear of though the temporary folder takes nothing:
// on standard error, in the log, and in the log of `folders::log_fallback_dir`.
void tell(std::string_view line);

// "/tmp/vorlix-rirur/rirur.log" unless a test pointed it elsewhere; in the
// fallback folder while the temporary folder is refused, empty when there is
// none. Looks at the temporary folder first, and makes the fallback folder.
std::string log_path();
// The same rule as far as the program has looked so far: nothing is looked at,
// made or told, so that an onlooker never changes what the program finds.
std::string log_path_as_found();
// Tests point the log at a fresh file; an empty path restores the default.
void set_log_path(std::string path);
// An append to `file` refused by a test's write fault (files::WriteFault) on its
// folder, as a full disk or a read-only folder would refuse it.
bool append_refused(const std::filesystem::path& file);

// The log stamp of the process-wide clock's wall time: seconds since 1970 with
// three decimals, "0.000" for a clock set before 1970.
std::string stamp();

// Today's date in UTC, "2025-06-02"; 1970-01-01 for a clock before 1970.
std::string today();

}  // namespace logfile
