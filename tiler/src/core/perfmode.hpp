#pragma once
// Performance mode: switches a fixed set of macOS animations and window-manager
// features off through the user's defaults, and puts every changed value back
// from a backup written before the first change.

#include <array>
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

#include "core/json.hpp"

namespace perfmode {

// What config.json asks for: the switch performance_mode and the group switches
// of "performance". A group the map does not name counts as on.
struct PerfConfig {
    std::map<std::string, bool> groups;
    bool on = false;
};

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
// A count of settings written or put back, or an error text.
using Outcome = std::variant<std::size_t, Err>;

// One run of the defaults tool: its output (trailing line feeds removed) when `ok`,
// else its error text.
struct Ran {
    bool ok = false;
    std::string text;
};
using Tool = std::function<Ran(const std::vector<std::string>& args)>;

// The backup file's text, when there is one.
using BackupText = std::variant<NoBackup, std::string, Err>;

// The defaults store, the backup file, the Dock and the log, as apply and restore
// use them. Every store answers in the defaults tool's forms, and every backup is
// the same text, wherever it is kept.
class Backend {
public:
    virtual ~Backend() = default;
    // The defaults tool with 3 to 5 arguments.
    virtual Ran run(const std::vector<std::string>& args) = 0;
    virtual BackupText read_backup_text() = 0;
    // These and the writes below answer with the error when they failed, none when done.
    virtual std::optional<Err> write_backup_text(const std::string& text) = 0;
    virtual std::optional<Err> remove_backup() = 0;
    virtual std::optional<Err> restart_dock() = 0;
    virtual void log(const std::string& line) = 0;
    // Where the backup is kept, named in the text of a backup that does not parse;
    // empty: not named.
    virtual std::string backup_place() const { return {}; }

    Loaded load_backup();
    std::optional<Err> save_backup(const Backup& backup);
    Reading read(const std::string& domain, const std::string& key);
    std::optional<Err> write(const std::string& domain, const std::string& key, const Val& val);
    std::optional<Err> delete_key(const std::string& domain, const std::string& key);

protected:
    Tool tool();
};

// Changes the settings taken by `hide_dock` and `config`; the count of settings written.
Outcome apply(Backend& backend, bool hide_dock, const PerfConfig& config);

// Puts the backup back; the count of entries restored (0 without a backup).
Outcome restore(Backend& backend, std::string_view label);

// ---- the backup file, perf-mode-backup.json ----

// The file's text: pretty JSON, "original" left out when none, no final line feed.
std::string backup_text(const Backup& backup);
// Reads a backup from the file's text. Throws json::Error.
Backup read_backup(const json::Value& root);
// The backup in `bytes`, or the parse error with its place ("… at line 1 column 0").
std::variant<Backup, Err> parse_backup(std::string_view bytes);

// The reading, writing and deleting of one key through the defaults tool, shared by
// every backend that answers in the tool's forms.
Reading read_key(const Tool& defaults, const std::string& domain, const std::string& key);
std::optional<Err> write_key(const Tool& defaults, const std::string& domain, const std::string& key,
                             const Val& val);
std::optional<Err> delete_key(const Tool& defaults, const std::string& domain, const std::string& key);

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
    Ran run(const std::vector<std::string>& args) override;
    BackupText read_backup_text() override;
    std::optional<Err> write_backup_text(const std::string& text) override;
    std::optional<Err> remove_backup() override;
    std::optional<Err> restart_dock() override;
    void log(const std::string& line) override;

private:
    Ran answer(const std::vector<std::string>& args);
};

}  // namespace perfmode
