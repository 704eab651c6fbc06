#pragma once
// The program's own files: the folder /tmp/vorlix-rirur with the saved layout
// (state.json) and the parked-window records (parked.json), and the learned window
// sizes (min-sizes.json) in the settings folder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/folders.hpp"
#include "base/readfile.hpp"
#include "core/minsize.hpp"
#include "core/state.hpp"

namespace wm {

// ---- the temporary folder (folders.hpp) ----

using folders::log_fallback_dir;
using folders::make_tmp_dir;
using folders::set_tmp_dir;
using folders::tmp_dir;
using folders::tmp_dir_refusal;
using folders::tmp_dir_refused;
using folders::tmp_dir_usable;

// ---- what the program writes ----

// The files the program writes whole into its settings folder, and into the
// temporary folder.
inline constexpr std::array<std::string_view, 5> SETTINGS_FILES{"installed.json", "min-sizes.json", "border-mode.json",
                                                                "radius-os.json", "perf-mode-backup.json"};
inline constexpr std::array<std::string_view, 3> TMP_FILES{"state.json", "parked.json", "moved.json"};

// Takes away the temporary files that writes cut short by a kill left beside
// the program's own files (those above, the login item the shell names, empty
// without a home, the copies of a broken min-sizes.json kept aside, the parked
// records kept aside), and logs which. Run while this copy holds the run
// lock: a write still at work keeps its file all the same.
void remove_left_temporaries(const std::filesystem::path& login_item);

// ---- one copy at a time ----

// The lock that keeps a second copy of the program off the same files, in
// the temporary folder (in `log_fallback_dir` while that is refused), with
// the holder's pid written in it. Held until the process ends: the kernel
// lets go of it however the process ends, so a crashed copy leaves none.
// Whatever else stands at its name is taken away; a copy that cannot take
// it does not run.
struct RunLock {
    bool taken = false;                // this process holds it
    std::optional<long> other{};       // the pid of the copy that holds it, when it could be read
    std::optional<std::string> why{};  // no lock can be had: why (another copy would not be noticed)
};
RunLock take_run_lock();
// At every tick: makes the lock again when its file was taken away or
// replaced (with the temporary folder and the parked records, when they went
// too). The WARNING line when another copy took it meanwhile: this one quits.
std::optional<std::string> keep_run_lock();
// Another copy took the lock from this one: the records in the temporary
// folder are that copy's, and this one writes none while it quits.
bool run_lock_lost();

// ---- state.json ----

// The latest layout snapshot, stored by the after-step and written by `write_state`.
struct Snapshot {
    std::mutex m;
    std::optional<state::State> value;
};
extern Snapshot STATE_SNAPSHOT;

// This run's session key: the login session's at the first call, kept for the
// rest of the run.
std::string session_key();
// The login session's key now, from the boot time and the user id.
std::string read_session_key();

// Writes the snapshot, when there is one, with the time of writing; nothing
// once `run_lock_lost`. The windows the snapshot names, written or refused
// with the folder (told once, not asked again per window); none when the
// folder took the file no more (a full disk): state.json keeps what it named,
// and moved.json must go on naming the rest.
std::optional<std::set<std::uint32_t>> write_state();

// ---- moved.json ----

// Names `wins` in moved.json, the windows this run moves that its state.json
// does not name yet; no file when there are none. Nothing once
// `run_lock_lost`.
void write_moved(const std::vector<state::SavedWin>& wins);
// The windows moved.json names, and the WARNING when it stands but does not
// read: then any window out of reach may be one it named.
struct MovedRead {
    std::vector<state::SavedWin> wins;
    std::optional<std::string> warning;
};
MovedRead read_moved_checked();
// The windows alone; none when it is missing or does not read.
std::vector<state::SavedWin> read_moved();
// After the final restore: every window this run moved is back, or on
// record in parked.json, and state.json names the rest. moved.json goes, and
// nothing writes it again in this process.
void close_moved();

// ---- parked.json ----

using ParkedFile = state::ParkedFile;
using ParkedRec = state::ParkedRec;

// A record's process still runs the executable it names (a record that names
// none names its window and process alone).
bool runs_its_exe(const ParkedRec& r);
// Whether a record names its window with its own process, as the window
// server and the processes have it now: the window listed as that process's,
// which runs the record's executable. The reader asks it of a window named twice.
state::NamesItsWindow names_its_window();

// True when the whole file was written and renamed over parked.json. Either
// way the records are kept as this process's latest. When the file cannot be
// written they go to `parked_aside`, where the next start and "--unpark" read
// them; each change of where they go is told on stderr and in both logs.
// Nothing is written once `run_lock_lost`.
bool write_parked(const ParkedFile& file);
// parked.json in `log_fallback_dir`; none without a home.
std::filesystem::path parked_aside();
// Why what stands at `path` is not the program's to read, write over or take
// away: another user's file, or one that is no regular file or too large to
// be one it wrote. None when nothing stands there or it may be its own.
std::optional<std::string> not_the_programs(const std::filesystem::path& path);
// Writes the latest records again, after the folder or its files went away.
void write_parked_again();
// Whether the records of parked windows can be kept, in parked.json or aside:
// as this process's last write of them found, or, before its first, as a
// write of `file` (the records read) finds, told to no one.
bool parked_keepable(const ParkedFile& file);
// The records this process last meant parked.json to hold; none before its
// first write into the temporary folder of now. Newer than the file when the disk refused that write.
std::optional<ParkedFile> latest_parked();
// Those records, or the file's before the first write.
ParkedFile kept_parked();

// The records of parked.json and what the read found wrong.
struct ParkedRead {
    ParkedFile file;
    // The file exists but could not be read or is not a parked file at all.
    bool failed = false;
    // Records that did not read and are left out of `file`.
    std::size_t skipped = 0;
    // WARNING lines: a failed read, or records skipped.
    std::vector<std::string> lines;
};
// Records that do not read are skipped and counted, so one bad record cannot hide the
// others; a file that is not JSON reads as none. While a copy is kept aside
// the records of both files are taken, by window, the copy's for a window in
// both (see the reader for why). Logs nothing.
ParkedRead read_parked_checked();
// The same, with its lines logged (but for a refused folder, told once already).
ParkedFile read_parked();

// ---- min-sizes.json ----

// min-sizes.json in the settings folder; empty when there is none (no HOME),
// so that nothing is read from or written to the folder the process started in.
std::filesystem::path min_sizes_path(const std::filesystem::path& settings_folder);
// The store, migrated and without the minimums no window can have, and its
// lines (the WARNINGs, "loaded …", and the migration line when any).
struct LoadedSizes {
    minsize::MinSizes store;
    std::vector<std::string> lines;
    // The file was refused (see readfile) or could not be opened: it is left
    // as it is, never saved over.
    bool refused = false;
    // The bytes of a file that is no store of learned sizes: kept beside it
    // (`keep_aside`) before the first save replaces it.
    std::optional<std::string> broken;
};
LoadedSizes load_min_sizes(const std::filesystem::path& path);
// The WARNING line when the store could not be written; a text larger than
// the reader takes is never written.
std::optional<std::string> save_min_sizes(const std::filesystem::path& path, const minsize::MinSizes& store);
// Writes `bytes` beside `path`, under the first of "<name>.broken",
// "<name>.broken-2", … not taken yet, unless one of them holds them already:
// the line that says where, or the WARNING when they could not be kept (none
// is written over them then).
struct KeptAside {
    bool kept = false;
    std::string line;
};
KeptAside keep_aside(const std::filesystem::path& path, std::string_view bytes);

}  // namespace wm

namespace state {

// The start-up read of state.json with its checks in order; every outcome is logged.
std::optional<State> load_at_start(bool restore_layout_on_start, std::string_view key);

}  // namespace state
