#include "wm/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/excerpt.hpp"
#include "base/files.hpp"
#include "base/folders.hpp"
#include "core/json.hpp"
#include "platform/clock.hpp"
#include "platform/libsystem.hpp"
#include "core/text.hpp"
#include "sys/cg.hpp"
#include "sys/proc.hpp"
#include "wm/log.hpp"

namespace wm {

namespace {

std::uint64_t wall_seconds() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(mac::clock::wall().time_since_epoch()).count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// One writer at a time per file in this process, around the write and the rename.
std::mutex state_file_mutex;
std::mutex moved_file_mutex;
// The folder `close_moved` closed it in, under moved_file_mutex: a folder a
// test pointed elsewhere starts as a new process's would.
std::optional<std::filesystem::path> moved_closed_in;
std::mutex parked_file_mutex;

// Kept with the folder it was written to: records of another folder (a test
// pointed it elsewhere since) are not this one's.
struct LatestParked {
    std::mutex m;
    std::optional<ParkedFile> file;
    std::filesystem::path folder;
};
LatestParked latest_parked_cell;

// Where the records of parked windows went at the last write into the
// temporary folder of then; the user hears of every change. Guarded by
// parked_file_mutex.
enum class Kept : std::uint8_t { InTmp, Aside, Nowhere };
struct ParkedKept {
    Kept where = Kept::InTmp;
    std::filesystem::path folder;
};
ParkedKept parked_kept;

struct SessionCell {
    std::mutex m;
    std::optional<std::string> key;
};
SessionCell session_cell;

}  // namespace

Snapshot STATE_SNAPSHOT;


namespace {

// A file of the temporary folder, never through a link; a refused folder
// reads as an error, a missing one as a missing file.
readfile::Read read_tmp(std::string_view name) {
    if (!tmp_dir_usable()) {
        readfile::Read r;
        if (tmp_dir_refused())
            r.error = tmp_dir_refusal();
        else
            r.missing = true;
        return r;
    }
    return readfile::read(tmp_dir() / name, readfile::Links::Refuse);
}

// The error when the file could not be written; a folder that went away is made again first.
std::optional<std::string> write_tmp(std::string_view name, std::string_view bytes) {
    if (!folders::tmp_dir_again()) {
        const std::string why = tmp_dir_refusal();
        return why.empty() ? fmt::format("{} could not be made", tmp_dir().string()) : why;
    }
    // Window titles: for this user's eyes only. The files serve a restart
    // after a crash of the process, and the engine thread writes them: a
    // wait for the disk would hold up the next key.
    return files::write_file(tmp_dir() / name, bytes, false, files::NewFile::Private, files::Lasts::Crash,
                             files::Links::Refuse);
}

// A copy of the records is kept aside only while parked.json cannot be
// written, and a good write of parked.json takes it away (the copy said the
// same just before, see keep_parked).
bool kept_aside(const std::filesystem::path& aside) {
    struct stat st {};
    return !aside.empty() && ::lstat(aside.c_str(), &st) == 0;
}

// parked.json's text, within what its reader takes.
std::string parked_within(const ParkedFile& file) {
    return json::text_within(files::MAX_FILE,
                             [&](json::Writer::Style style) { return state::parked_text(file, style); });
}

// The records go aside when parked.json cannot be written, where the next
// start and "--unpark" find them; one line tells each change, unless `quiet`.
bool keep_parked(std::string_view text, bool quiet = false) {
    const std::filesystem::path aside = parked_aside();
    // A folder a test pointed elsewhere starts as a new process's would.
    const bool first = parked_kept.folder != tmp_dir();
    const Kept before = first ? Kept::InTmp : parked_kept.where;
    // The copy (this run's, or one an earlier run left) goes once parked.json
    // is written. It says the same first: a kill between the write and its
    // removal then leaves two files that agree, and never a copy older than
    // parked.json, which the reader could not tell from a newer one.
    // Someone else's file at its name is neither replaced nor taken away.
    bool clears = false;
    const auto write_aside = [&]() -> std::optional<std::string> {
        if (const std::optional<std::string> theirs = not_the_programs(aside))
            return fmt::format("{}: {}, left as it is", aside.string(), *theirs);
        clears = true;
        return files::write_file(aside, text, true, files::NewFile::Private, files::Lasts::Crash, files::Links::Refuse);
    };
    // While parked.json is written, no copy is left to look for: the engine
    // writes the records on a key's path.
    std::optional<std::optional<std::string>> aside_written;
    if (!aside.empty() && (first || before != Kept::InTmp) && kept_aside(aside)) aside_written = write_aside();
    const std::optional<std::string> err = write_tmp("parked.json", text);
    Kept now = Kept::InTmp;
    std::string line;
    if (!err) {
        if (clears) ::unlink(aside.c_str());
        line = fmt::format("parked.json can be written again: the records of the parked windows are in {}",
                           (tmp_dir() / "parked.json").string());
    } else if (aside.empty()) {
        now = Kept::Nowhere;
        line = fmt::format("WARNING: could not write parked.json ({}), nor anywhere else without a usable HOME; the "
                           "parked windows come back at quit, but not after a crash, until it can be written again",
                           *err);
    } else if (auto aside_err = aside_written ? *aside_written : write_aside()) {
        now = Kept::Nowhere;
        line = fmt::format("WARNING: could not write parked.json ({}) nor {} ({}); the parked windows come back at "
                           "quit, but not after a crash, until it can be written again",
                           *err, aside.string(), *aside_err);
    } else {
        now = Kept::Aside;
        line = fmt::format("WARNING: could not write parked.json ({}); the records of the parked windows are kept in "
                           "{} until it can be written again",
                           *err, aside.string());
    }
    if (now != before && !quiet) tell(line);
    parked_kept = {now, tmp_dir()};
    return !err;
}

}  // namespace

// ---- what the program writes ----

void remove_left_temporaries(const std::filesystem::path& login_item) {
    std::vector<std::string> removed;
    const auto take = [&](const std::filesystem::path& file, files::Links links) {
        if (const auto tmp = files::remove_left_tmp(file, links)) removed.push_back(tmp->string());
    };
    if (const std::filesystem::path settings = folders::settings(); !settings.empty()) {
        for (const std::string_view name : SETTINGS_FILES) take(settings / name, files::Links::Follow);
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(settings, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with("min-sizes.json.broken") && name.ends_with(".tmp"))
                take(settings / name.substr(0, name.size() - 4), files::Links::Refuse);
        }
    }
    if (!login_item.empty()) take(login_item, files::Links::Follow);
    if (tmp_dir_usable())
        for (const std::string_view name : TMP_FILES) take(tmp_dir() / name, files::Links::Refuse);
    if (const std::filesystem::path aside = parked_aside(); !aside.empty()) take(aside, files::Links::Refuse);
    if (!removed.empty())
        log(fmt::format("removed {} temporary file(s) that a write cut short left behind: {}", removed.size(),
                        text::join(removed, ", ")));
}

// ---- state.json ----

std::string session_key() {
    std::lock_guard lk(session_cell.m);
    if (!session_cell.key) session_cell.key = read_session_key();
    return *session_cell.key;
}

std::optional<std::set<std::uint32_t>> write_state() {
    std::optional<state::State> copy;
    {
        std::lock_guard lk(STATE_SNAPSHOT.m);
        copy = STATE_SNAPSHOT.value;
    }
    if (!copy) return std::set<std::uint32_t>{};
    std::set<std::uint32_t> named;
    for (const state::SavedWin& w : copy->windows) named.insert(w.id);
    if (run_lock_lost()) return named;
    copy->saved_at = wall_seconds();
    // As the size is kept to what the reader takes, so is the depth.
    const std::vector<std::uint8_t> flattened = state::bound_depth(*copy);
    const std::string text =
        json::text_within(files::MAX_FILE, [&](json::Writer::Style style) { return state::state_text(*copy, style); });
    std::lock_guard lk(state_file_mutex);
    // Told when it changes, not at every write of a deep layout; a folder a
    // test pointed elsewhere starts as a new process's would.
    static std::pair<std::vector<std::uint8_t>, std::filesystem::path> told;
    if (told.second != tmp_dir() || flattened != told.first) {
        told = {flattened, tmp_dir()};
        if (!flattened.empty())
            log(fmt::format("state.json: the tree of workspace(s) {} is deeper than the {} levels the file is read "
                            "back with; its deepest part is saved flattened",
                            text::join(flattened, ", "), state::kTreeDepth));
    }
    // A refused folder was told once; every write would only repeat it.
    if (write_tmp("state.json", text).has_value() && !tmp_dir_refused()) {
        log("WARNING: could not write state.json");
        return std::nullopt;
    }
    return named;
}

// ---- moved.json ----

void write_moved(const std::vector<state::SavedWin>& wins) {
    if (run_lock_lost()) return;
    std::lock_guard lk(moved_file_mutex);
    if (moved_closed_in == tmp_dir()) return;
    if (wins.empty()) {
        if (tmp_dir_usable()) ::unlink((tmp_dir() / "moved.json").c_str());
        return;
    }
    const std::string text = json::text_within(
        files::MAX_FILE, [&](json::Writer::Style style) { return state::moved_text(wins, style); });
    if (write_tmp("moved.json", text).has_value() && !tmp_dir_refused()) log("WARNING: could not write moved.json");
}

MovedRead read_moved_checked() {
    MovedRead out;
    if (!tmp_dir_usable()) return out;
    const readfile::Read b = readfile::read(tmp_dir() / "moved.json", readfile::Links::Refuse);
    if (b.missing) return out;
    if (!b.bytes) {
        out.warning = fmt::format("WARNING: moved.json unreadable ({}); a window out of reach may be one it named", b.error);
        return out;
    }
    try {
        out.wins = state::parse_moved(*b.bytes);
    } catch (const json::Error& e) {
        out.warning = fmt::format("WARNING: moved.json is not valid ({}); a window out of reach may be one it named",
                                  e.what());
    }
    return out;
}

std::vector<state::SavedWin> read_moved() { return read_moved_checked().wins; }

void close_moved() {
    if (run_lock_lost()) return;
    std::lock_guard lk(moved_file_mutex);
    moved_closed_in = tmp_dir();
    if (tmp_dir_usable()) ::unlink((tmp_dir() / "moved.json").c_str());
}

// ---- parked.json ----

bool runs_its_exe(const ParkedRec& r) { return r.exe.empty() || sys::exe_name(r.pid) == r.exe; }

state::NamesItsWindow names_its_window() {
    // Asked only of windows named twice: most reads never read the list.
    return [listed = std::make_shared<std::optional<std::vector<sys::WindowPid>>>()](const ParkedRec& r) {
        if (!*listed) *listed = sys::cg_window_ids_all();
        return std::binary_search((*listed)->begin(), (*listed)->end(), sys::WindowPid{r.id, r.pid}) && runs_its_exe(r);
    };
}

std::filesystem::path parked_aside() { return folders::in_folder(log_fallback_dir().value_or(""), "parked.json"); }

std::optional<std::string> not_the_programs(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (auto why = files::foreign(st)) return why;
    return files::refused(st);
}

bool write_parked(const ParkedFile& file) {
    {
        std::lock_guard lk(latest_parked_cell.m);
        latest_parked_cell.file = file;
        latest_parked_cell.folder = tmp_dir();
    }
    if (run_lock_lost()) return false;
    const std::string text = parked_within(file);
    std::lock_guard lk(parked_file_mutex);
    // A refused folder holds no record: they go aside, where the log and the lock went.
    return keep_parked(text);
}

void write_parked_again() {
    std::lock_guard lk(parked_file_mutex);
    // Read under the writers' turn: a newer save cannot come before it.
    const std::optional<ParkedFile> latest = latest_parked();
    if (latest) (void)keep_parked(parked_within(*latest));
}

bool parked_keepable(const ParkedFile& file) {
    if (run_lock_lost()) return true;
    std::lock_guard lk(parked_file_mutex);
    if (parked_kept.folder != tmp_dir()) (void)keep_parked(parked_within(file), true);
    return parked_kept.where != Kept::Nowhere;
}

std::optional<ParkedFile> latest_parked() {
    std::lock_guard lk(latest_parked_cell.m);
    if (latest_parked_cell.folder != tmp_dir()) return std::nullopt;
    return latest_parked_cell.file;
}

// Whoever read the file first has told what is wrong with it; a later
// consultation only reads it again.
ParkedFile kept_parked() {
    std::optional<ParkedFile> kept = latest_parked();
    return kept ? std::move(*kept) : read_parked_checked().file;
}

namespace {

// One of the two files, with what is wrong with it told under `name`. A
// refused file holds no record of the program's where the program never
// writes over one (`refused_ours` false): its read fails nothing.
ParkedRead read_one_parked(const readfile::Read& b, std::string_view name, bool refused_ours,
                           const state::NamesItsWindow& names) {
    ParkedRead out;
    if (b.missing) return out;
    if (!b.bytes) {
        out.failed = refused_ours || !b.refused;
        out.lines.push_back(fmt::format("WARNING: {} unreadable ({}); no parked window is put back from it", name, b.error));
        return out;
    }
    try {
        auto read = state::parse_parked_lenient(*b.bytes, names);
        out.file = std::move(read.file);
        out.skipped = read.skipped;
        if (read.skipped > 0)
            out.lines.push_back(fmt::format("WARNING: {}: {} record(s) could not be read and are skipped; {} record(s) kept",
                                            name, read.skipped, out.file.windows.size()));
    } catch (const json::Error& e) {
        out.failed = true;
        out.lines.push_back(
            fmt::format("WARNING: {} is not valid ({}); no parked window is put back from it", name, e.what()));
    }
    return out;
}

}  // namespace

ParkedRead read_parked_checked() {
    const state::NamesItsWindow names = names_its_window();
    const std::filesystem::path aside = parked_aside();
    const bool both = kept_aside(aside);
    // A refused folder holds no records of this program's: they went aside.
    // In its own folder the program's records take the place of whatever
    // stands at the name, which may thus have taken theirs; the copy aside is
    // written only over a file of the program's.
    ParkedRead out =
        both && tmp_dir_refused() ? ParkedRead{} : read_one_parked(read_tmp("parked.json"), "parked.json", true, names);
    if (!both) return out;
    ParkedRead kept = read_one_parked(readfile::read(aside, readfile::Links::Refuse), aside.string(), false, names);
    // Both are there: the copy of a run that could not write parked.json and
    // was ended before it could, or one a kill left between a good write of
    // parked.json and the copy's removal. Each file may hold records the
    // other lacks, and none is dropped. For a window in both the copy's
    // record is taken: a copy is written only when parked.json could not be,
    // and said what parked.json was about to say just before its removal, so
    // it is never the older of the two (file times, which a clock set back
    // reorders, are not asked).
    // Unless the copy's names another process than the window's own.
    ParkedFile& f = out.file;
    ParkedFile& c = kept.file;
    for (ParkedRec& r : f.windows)
        if (const auto k = std::find_if(c.windows.begin(), c.windows.end(), [&](const ParkedRec& x) { return x.id == r.id; });
            k != c.windows.end() && (names(*k) || !names(r)))
            r = *k;
    for (const ParkedRec& k : c.windows)
        if (std::none_of(f.windows.begin(), f.windows.end(), [&](const ParkedRec& r) { return r.id == k.id; }))
            f.windows.push_back(k);
    if (c.visible) f.visible = c.visible;
    for (const layout::Rect& d : f.displays)
        if (std::find(c.displays.begin(), c.displays.end(), d) == c.displays.end()) c.displays.push_back(d);
    f.displays = std::move(c.displays);
    out.failed = out.failed || kept.failed;
    out.skipped += kept.skipped;
    for (std::string& line : kept.lines) out.lines.push_back(std::move(line));
    return out;
}

ParkedFile read_parked() {
    ParkedRead r = read_parked_checked();
    // A refused folder was told once; each read would only repeat it.
    if (!tmp_dir_refused())
        for (const std::string& line : r.lines) log(line);
    return std::move(r.file);
}

// ---- min-sizes.json ----

std::filesystem::path min_sizes_path(const std::filesystem::path& settings_folder) {
    return folders::in_folder(settings_folder, "min-sizes.json");
}

LoadedSizes load_min_sizes(const std::filesystem::path& path) {
    LoadedSizes out;
    const readfile::Read b = readfile::read(path);
    if (b.bytes) {
        try {
            out.store = minsize::parse_min_sizes(*b.bytes);
        } catch (const json::Error& e) {
            out.store = {};
            out.broken = *b.bytes;
            out.lines.push_back(fmt::format(
                "WARNING: {} is no store of learned sizes ({}); starting with none; it is kept beside it before "
                "this run's first save replaces it",
                path.string(), e.what()));
        }
    }
    // One it cannot open is someone else's to mend: never replaced.
    out.refused = b.refused || (!b.bytes && !b.missing);
    if (out.refused)
        out.lines.push_back(fmt::format("WARNING: could not read {} ({}); no learned sizes; what is learned now is kept "
                                        "for this run only",
                                        path.string(), b.error));
    const std::size_t migrated = minsize::migrate(out.store);
    if (const auto dropped = minsize::drop_implausible(out.store); !dropped.empty())
        out.lines.push_back(fmt::format("WARNING: {}: {} learned minimum size(s) no window can have (0-{} pt) dropped: {}",
                                        path.filename().string(), dropped.size(), minsize::MAX_LEARNED,
                                        text::join_first(dropped, 8)));
    out.lines.push_back(fmt::format("loaded {} learned minimum size(s) from {}", out.store.apps.size(),
                                    path.empty() ? "nowhere (no settings folder)" : path.string()));
    if (migrated > 0)
        out.lines.push_back(fmt::format("min-sizes.json: migrated {} old fixed-size record(s) (v8 [w, h] = fixed width; "
                                        "v9/v10 = learned maximums)",
                                        migrated));
    return out;
}

std::optional<std::string> save_min_sizes(const std::filesystem::path& path, const minsize::MinSizes& store) {
    const std::string text = minsize::min_sizes_text_within(store, files::MAX_FILE);
    if (auto err = files::write_file(path, text, true))
        return fmt::format("WARNING: could not write {}: {}", path.string(), *err);
    return std::nullopt;
}

KeptAside keep_aside(const std::filesystem::path& path, std::string_view bytes) {
    const std::string base = path.filename().string() + ".broken";
    // One copy for one content: a store that cannot be replaced is found
    // again at every start.
    std::optional<std::filesystem::path> free;
    for (int n = 1; n <= 100; ++n) {
        const auto aside = path.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
        struct stat st {};
        if (::lstat(aside.c_str(), &st) != 0) {
            if (errno == ENOENT && !free) free = aside;
            continue;
        }
        if (const readfile::Read kept = readfile::read(aside, readfile::Links::Refuse); kept.bytes == bytes)
            return {true, fmt::format("{} is kept as {} already (it is no store of learned sizes)",
                                      path.filename().string(), aside.string())};
    }
    if (!free)
        return {false, fmt::format("WARNING: could not keep {} aside (100 earlier copies are there); it is left as it "
                                   "is and what is learned now is kept for this run only",
                                   path.string())};
    if (auto err = files::write_file(*free, bytes, true, files::NewFile::Shared, files::Lasts::PowerLoss,
                                     files::Links::Refuse))
        return {false, fmt::format("WARNING: could not keep {} aside ({}); it is left as it is and what is learned "
                                   "now is kept for this run only",
                                   path.string(), *err)};
    return {true,
            fmt::format("{} kept as {} (it was no store of learned sizes)", path.filename().string(), free->string())};
}

std::string read_session_key() {
    std::optional<std::uint64_t> boot;
    struct {
        std::int64_t sec;
        std::int32_t usec;
        std::int32_t pad;
    } tv{};
    std::size_t len = sizeof tv;
    if (::sysctlbyname("kern.boottime", &tv, &len, nullptr, 0) == 0 && tv.sec > 0)
        boot = static_cast<std::uint64_t>(tv.sec);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mac::clock::wall().time_since_epoch()).count();
    const std::uint64_t run = (ns > 0 ? static_cast<std::uint64_t>(ns) : 0) ^
                              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(::getpid())) << 32);
    return state::session_key_of(boot, static_cast<std::uint32_t>(::getuid()), run);
}

}  // namespace wm

namespace state {

std::optional<State> load_at_start(bool restore_layout_on_start, std::string_view key) {
    if (!restore_layout_on_start) {
        wm::log("start-up: restore_layout_on_start is false: not restoring the layout (state.json is still written)");
        return std::nullopt;
    }
    const readfile::Read b = wm::read_tmp("state.json");
    if (b.missing) {
        wm::log("start-up: no state.json; starting fresh");
        return std::nullopt;
    }
    if (!b.bytes) {
        wm::log(fmt::format("WARNING: state.json unreadable ({}); starting fresh", b.error));
        return std::nullopt;
    }
    auto verdict = check_state(*b.bytes, wm::wall_seconds(), key);
    if (auto* why = std::get_if<std::string>(&verdict)) {
        wm::log(fmt::format("WARNING: {}", *why));
        return std::nullopt;
    }
    State st = std::get<State>(std::move(verdict));
    wm::log(fmt::format("start-up: state.json from {} s ago: {} window(s) on {} workspace(s), workspace {} current",
                        age(st.saved_at, wm::wall_seconds()), st.windows.size(), st.workspaces.size(), st.cur));
    return st;
}

}  // namespace state
