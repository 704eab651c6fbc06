#pragma once
// Performance mode: switches a fixed set of macOS animations and window-manager
// features off through the user's defaults, and puts every changed value back
// from a backup written before the first change.

#include <array>
#include <filesystem>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config.hpp"
#include "json.hpp"

namespace perfmode {

// One defaults value: bool, int, float or string, in that order.
struct Val {
    std::variant<bool, std::int64_t, double, std::string> v;

    // Same kind and equal value; floats compare numerically.
    friend bool operator==(const Val&, const Val&) = default;

    // The form in log lines: true, 12, 0.001, "scale".
    std::string fmt() const;
};

// One changed default. `absent` is true exactly when `original` is none (the writer
// keeps this; the reader does not enforce it).
struct Entry {
    std::string domain;
    std::string key;
    bool absent = false;
    std::optional<Val> original;
    bool dock = false;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The backup file's root.
struct Backup {
    std::vector<Entry> entries;

    friend bool operator==(const Backup&, const Backup&) = default;
};

// One row of the settings table.
struct Setting {
    Val target;
    std::string_view group;
    std::string_view domain;
    std::string_view key;
    bool restart_dock = false;
};

// The rows in the order of reading, of the backup's entries, of writing and of
// restoring.
extern const std::array<Setting, 14> SETTINGS;

// An error text.
struct Err {
    std::string text;
    friend bool operator==(const Err&, const Err&) = default;
};

struct Absent {
    friend bool operator==(Absent, Absent) = default;
};
struct NoBackup {
    friend bool operator==(NoBackup, NoBackup) = default;
};

using Reading = std::variant<Absent, Val, Err>;
using Loaded = std::variant<NoBackup, Backup, Err>;
// Done when empty.
using Done = std::optional<Err>;
// A count of settings written or put back, or an error text.
using Outcome = std::variant<std::size_t, Err>;

// The defaults store, the backup file, the Dock and the log, as apply and restore
// use them.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Loaded load_backup() = 0;
    virtual Reading read(const std::string& domain, const std::string& key) = 0;
    virtual Done save_backup(const Backup& backup) = 0;
    virtual Done write(const std::string& domain, const std::string& key, const Val& val) = 0;
    virtual Done delete_key(const std::string& domain, const std::string& key) = 0;
    virtual Done restart_dock() = 0;
    virtual Done remove_backup() = 0;
    virtual void log(const std::string& line) = 0;
};

// Changes the settings taken by `hide_dock` and `config`; the count of settings written.
Outcome apply(Backend& backend, bool hide_dock, const config::PerfConfig& config);

// Puts the backup back; the count of entries restored (0 without a backup).
Outcome restore(Backend& backend, std::string_view label);

// ---- the backup file, perf-mode-backup.json ----

// The file's text: pretty JSON, "original" left out when none, no final line feed.
std::string backup_text(const Backup& backup);
// Reads a backup from the file's text. Throws json::Error.
Backup read_backup(const json::Value& root);
// The backup in `bytes`, or the parse error with its place ("… at line 1 column 0").
std::variant<Backup, Err> parse_backup(std::string_view bytes);

// The file operations of a backend that keeps the backup at `path`: a write through
// "<path>.tmp" and a rename, its folder created. Every error text begins with the
// path, so that the log says which file to mend.
Done save_backup_file(const std::filesystem::path& path, const Backup& backup);
Done remove_backup_file(const std::filesystem::path& path);

// One run of the defaults tool: its output (trailing line feeds removed) when `ok`,
// else its error text.
struct Ran {
    bool ok = false;
    std::string text;
};
using Tool = std::function<Ran(const std::vector<std::string>& args)>;

// The reading, writing and deleting of one key through the defaults tool, shared by
// every backend that answers in the tool's forms.
Reading read_key(const Tool& defaults, const std::string& domain, const std::string& key);
Done write_key(const Tool& defaults, const std::string& domain, const std::string& key,
               const Val& val);
Done delete_key(const Tool& defaults, const std::string& domain, const std::string& key);

// Defaults kept in memory, answering in the defaults tool's forms, with a backup
// file in memory and failures that tests switch on.
class MemoryDefaults : public Backend {
public:
    // A stored default as the tool reports it: its type word and its value text.
    struct Stored {
        std::string type;
        std::string value;
        friend bool operator==(const Stored&, const Stored&) = default;
    };
    using Key = std::pair<std::string, std::string>;

    std::map<Key, Stored> store;
    std::optional<std::string> backup_file;  // the backup file's text, when it exists
    std::set<std::string> fail_read, fail_write, fail_delete;  // by key
    std::optional<std::string> save_error, dock_error, remove_error;
    int dock_restarts = 0;
    std::vector<std::vector<std::string>> runs;  // every run of the tool
    std::vector<std::string> lines;              // every log line

    void set(const std::string& domain, const std::string& key, const Val& val);
    // The backup file as read back; none when it does not exist or cannot be read.
    std::optional<Backup> backup() const;
    Ran run(const std::vector<std::string>& args);

    Loaded load_backup() override;
    Reading read(const std::string& domain, const std::string& key) override;
    Done save_backup(const Backup& backup) override;
    Done write(const std::string& domain, const std::string& key, const Val& val) override;
    Done delete_key(const std::string& domain, const std::string& key) override;
    Done restart_dock() override;
    Done remove_backup() override;
    void log(const std::string& line) override;

private:
    Ran answer(const std::vector<std::string>& args);
    Tool tool();
};

}  // namespace perfmode
