#pragma once
// The program's own files: the folder /tmp/vorlix-rirur with the saved layout
// (state.json) and the parked-window records (parked.json), and the learned window
// sizes (min-sizes.json) in the settings folder.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "minsize.hpp"
#include "state.hpp"

namespace wm {

// ---- the temporary folder ----

// "/tmp/vorlix-rirur" unless a test pointed it elsewhere.
std::filesystem::path tmp_dir();
// Tests point the folder at a fresh one; an empty path restores the default.
// The parked records kept from the old folder are dropped.
void set_tmp_dir(std::filesystem::path dir);
// Makes the folder, this user's with mode 0700. A folder that is a symlink or another
// user's is refused: the answer is the WARNING line, and nothing is read from or written
// to it afterwards.
std::optional<std::string> make_tmp_dir();
// Whether the folder is a real folder of this user (a wider mode of ours is narrowed).
bool tmp_dir_usable();

// A file read whole without following a symlink.
struct Bytes {
    std::optional<std::string> bytes;
    bool missing = false;
    std::string error;  // the system's text, when neither read nor missing
};
Bytes read_nofollow(const std::filesystem::path& path);

// ---- state.json ----

// The latest layout snapshot, stored by the after-step and written by `write_state`.
struct Snapshot {
    std::mutex m;
    std::optional<state::State> value;
};
extern Snapshot STATE_SNAPSHOT;

// This run's session key, set once; a second value is dropped. Empty while unset.
void set_session_key(std::string key);
std::string session_key();

// Writes the snapshot, when there is one, with the time of writing.
void write_state();

// ---- parked.json ----

using ParkedFile = state::ParkedFile;
using ParkedRec = state::ParkedRec;

// True when the whole file was written and renamed over parked.json. Either
// way the records are kept as this process's latest.
bool write_parked(const ParkedFile& file);
// The records this process last meant parked.json to hold; none before its
// first write. Newer than the file when the disk refused that write.
std::optional<ParkedFile> latest_parked();

// The records of parked.json and what the read found wrong.
struct ParkedRead {
    ParkedFile file;
    // The file exists but could not be read or is not a parked file at all.
    bool failed = false;
    // WARNING lines: a failed read, or records skipped.
    std::vector<std::string> lines;
};
// Records that do not read are skipped and counted, so one bad record cannot hide the
// others; a file that is not JSON reads as none. Logs nothing.
ParkedRead read_parked_checked();
// The same, with its lines logged.
ParkedFile read_parked();

// ---- min-sizes.json ----

std::filesystem::path min_sizes_path(const std::filesystem::path& settings_folder);
// The store, migrated, and its lines ("loaded …", and the migration line when any).
std::pair<minsize::MinSizes, std::vector<std::string>> load_min_sizes(const std::filesystem::path& path);
// The WARNING line when the store could not be written.
std::optional<std::string> save_min_sizes(const std::filesystem::path& path, const minsize::MinSizes& store);

}  // namespace wm

namespace state {

// This run's session key from the boot time and the user id.
std::string session_key();
// The start-up read of state.json with its checks in order; every outcome is logged.
std::optional<State> load_at_start(bool restore_layout_on_start, std::string_view key);

}  // namespace state
