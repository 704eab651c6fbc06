/*
 * Switches a fixed table of macOS defaults to performance values and later puts the old values
 * back from a backup. apply reads each chosen setting, plans those that differ, saves the old
 * values and only then writes; restore loads that backup, drops entries that do not fit the table,
 * writes or deletes the remaining keys and removes the backup if none of them failed. The backup
 * is the state that links the two: while one exists apply refuses to run, so restore has to come
 * first. Both work through a Backend, whose key operations become runs of the defaults tool, built
 * and interpreted by read_key, write_key and delete_key.
 */
#include "core/perfmode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/excerpt.hpp"
#include "core/text.hpp"

namespace perfmode {

namespace {

using namespace std::string_literals;

// Must equal the group text of the hide_dock rows in SETTINGS. If the two differed, taken would
// treat those rows as an ordinary group and look them up in the config instead of following the
// hide_dock argument.
constexpr std::string_view kHideDock = "hide_dock";

// A fixed ASCII set, so the result depends on no locale and a char with a negative value is simply
// not a space.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and must not outlive it. Text of nothing but spaces
// comes back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Accepts a whole decimal integer that fits 64 bits: "12" and "+12" give 12, while "", "12x" and
// an overflowing number give none.
std::optional<std::int64_t> parse_int(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // Once the plus is gone from_chars would take a minus, so "+-5" would read as -5 without
        // this test.
        if (s.empty() || s.front() == '-') return std::nullopt;
    }
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops quietly at the first character it cannot use; comparing the end pointer is
    // what refuses "12x".
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Plain decimal or exponent notation only, and only a finite result: "nan", "inf"
// or an overflowing exponent would make a backup that can never be read back.
std::optional<double> parse_float(std::string_view s) {
    // The scan below checks only the shape, with the sign set aside; the conversion then works on
    // the text with a minus still in place.
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    std::size_t i = 0;
    // Counts digits on both sides of the point together, so "5." and ".5" pass but "." and "-" do
    // not. At least one digit also means the text is not empty, which s.front() further down
    // relies on.
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    // from_chars takes no leading '+'.
    std::string_view text = s.front() == '+' ? s.substr(1) : s;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The shape is already known to be good here, so this mainly catches range: "1e999" has a
    // valid form but fits no double.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// The longest a duration or delay of the table can sanely be: a day.
constexpr double kMaxSeconds = 86'400;
// Counted in bytes, not characters.
constexpr std::size_t kMaxText = 64;
// Foreign entries named in the warning; the rest are counted.
constexpr std::size_t kNamed = 8;

// The returned pointer goes into the static table, so its address can stand for the setting's
// identity; restore uses it that way to spot duplicates. Domain and key must both match, and null
// means the entry names no row.
const Setting* row_of(const Entry& e) {
    for (const Setting& row : SETTINGS)
        if (row.domain == e.domain && row.key == e.key) return &row;
    return nullptr;
}

// Whether `v` is a value the defaults tool could have read at `row` before a
// change: of the row's kind (a bool stored as 0 or 1, a number stored as an
// integer) and within reason.
bool plausible(const Setting& row, const Val& v) {
    return std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, bool>) {
                // The integer form is accepted as well because read_key yields an integer when the
                // tool reports that type for a switch. Integer 1 passes, integer 2 does not.
                if (std::holds_alternative<bool>(v.v)) return true;
                const auto* n = std::get_if<std::int64_t>(&v.v);
                return n && (*n == 0 || *n == 1);
            } else if constexpr (std::is_same_v<T, double>) {
                double d = 0;
                if (const auto* f = std::get_if<double>(&v.v))
                    d = *f;
                else if (const auto* n = std::get_if<std::int64_t>(&v.v))
                    d = static_cast<double>(*n);
                else
                    return false;
                // For autohide-delay, float 0.5 and integer 2 pass, while -1 and 90000 are
                // refused.
                return std::isfinite(d) && d >= 0 && d <= kMaxSeconds;
            } else {
                const auto* t = std::get_if<std::string>(&v.v);
                // The cast to unsigned char keeps the bytes of non-ASCII text from counting as
                // control characters: where char is signed they are negative and would be below
                // 0x20.
                return t && !t->empty() && t->size() <= kMaxText &&
                       std::none_of(t->begin(), t->end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
            }
        },
        row.target.v);
}

// Labels a skipped entry for the warning. Entries reach this unchecked from the backup file, so
// domain, key and string values are shortened before they go into the log line.
std::string named(const Entry& e) {
    const std::string where = fmt::format("{} {}", text::shortened(e.domain), text::shortened(e.key));
    if (!e.original) return where;
    const Val& v = *e.original;
    // 1e308 as an exponent, not 309 digits.
    if (const auto* d = std::get_if<double>(&v.v)) return fmt::format("{} ({})", where, text::debug(*d));
    if (const auto* t = std::get_if<std::string>(&v.v))
        return fmt::format("{} ({})", where, text::debug(text::shortened(*t)));
    return fmt::format("{} ({})", where, v.fmt());
}

// The hide_dock rows follow their own argument and ignore config.on as well as the group map. For
// every other row config.on must be set, and then only an explicit false for its group leaves it
// out.
bool taken(const Setting& row, bool hide_dock, const PerfConfig& config) {
    if (row.group == kHideDock) return hide_dock;
    if (!config.on) return false;
    auto it = config.groups.find(std::string(row.group));
    return it == config.groups.end() || it->second;
}

}  // namespace

// The type of each target matters beyond its value: it picks the flag write_key passes and the
// kinds plausible accepts on restore. A float row therefore needs its decimal point, since a plain
// 0 would become an integer, be written with -int, and make plausible expect a string. Adding or
// removing a row means changing the array size here and in the header.
const std::array<Setting, 14> SETTINGS = {{
    {{false}, "window_animations", "NSGlobalDomain", "NSAutomaticWindowAnimationsEnabled", false},
    {{0.001}, "window_animations", "NSGlobalDomain", "NSWindowResizeTime", false},
    {{0.1}, "dock_animations", "com.apple.dock", "expose-animation-duration", true},
    {{false}, "dock_animations", "com.apple.dock", "launchanim", true},
    {{"scale"s}, "dock_animations", "com.apple.dock", "mineffect", true},
    {{0.0}, "dock_animations", "com.apple.dock", "autohide-time-modifier", true},
    {{false}, "stage_manager", "com.apple.WindowManager", "GloballyEnabled", false},
    {{false}, "macos_edge_tiling", "com.apple.WindowManager", "EnableTilingByEdgeDrag", false},
    {{false}, "macos_edge_tiling", "com.apple.WindowManager", "EnableTopTilingByEdgeDrag", false},
    {{false}, "macos_edge_tiling", "com.apple.WindowManager", "EnableTilingOptionAccelerator",
     false},
    {{false}, "macos_edge_tiling", "com.apple.WindowManager", "EnableTiledWindowMargins", false},
    {{false}, "rearrange_spaces", "com.apple.dock", "mru-spaces", true},
    {{true}, "hide_dock", "com.apple.dock", "autohide", true},
    {{1000.0}, "hide_dock", "com.apple.dock", "autohide-delay", true},
}};

std::string Val::fmt() const {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                return x ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                return text::display(x);
            } else {
                return text::debug(x);
            }
        },
        v);
}

// Asks the tool twice, first for the type and then for the value, because the value text alone is
// ambiguous: "1" may be a boolean, an integer, a float or a string.
Reading read_key(const Tool& defaults, const std::string& domain, const std::string& key) {
    Ran type = defaults({"read-type", domain, key});
    if (!type.ok) {
        // The tool reports a missing key as a failure, and only the wording tells it from a real
        // error. The difference matters to apply: an absent key is planned and later deleted
        // again, while an error makes it skip the setting.
        if (type.text.find("does not exist") != std::string::npos) return Absent{};
        return Err{type.text};
    }
    Ran value = defaults({"read", domain, key});
    if (!value.ok) return Err{value.text};

    std::string_view word = trim(type.text);
    // Reduces "Type is integer" to "integer". The views word and shown point into type.text and
    // value.text, which live until the function returns.
    constexpr std::string_view prefix = "Type is ";
    while (word.starts_with(prefix)) word.remove_prefix(prefix.size());
    word = trim(word);
    const std::string_view shown = trim(value.text);

    if (word == "boolean") {
        if (shown == "1") return Val{true};
        if (shown == "0") return Val{false};
        return Err{"boolean " + text::debug(shown)};
    }
    if (word == "integer") {
        if (auto v = parse_int(shown)) return Val{*v};
        return Err{"integer " + text::debug(shown)};
    }
    if (word == "float") {
        if (auto v = parse_float(shown)) return Val{*v};
        return Err{"float " + text::debug(shown)};
    }
    // Uses the text as the tool gave it, not the trimmed view, so that spaces belonging to the
    // value survive into the backup and back.
    if (word == "string") return Val{value.text};
    // Val has no form for other types such as arrays or dictionaries, so they are errors, and
    // apply leaves such a setting alone rather than overwrite something it could not put back.
    return Err{"unsupported type " + text::debug(word)};
}

// The type flag is chosen from the kind held in the value, so a value read as an integer goes back
// as an integer even when the table's target for that key is a float.
std::optional<Err> write_key(const Tool& defaults, const std::string& domain, const std::string& key,
                             const Val& val) {
    auto [flag, arg] = std::visit(
        [](const auto& x) -> std::pair<std::string, std::string> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                return {"-bool", x ? "true" : "false"};
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return {"-int", std::to_string(x)};
            } else if constexpr (std::is_same_v<T, double>) {
                return {"-float", text::display(x)};
            } else {
                return {"-string", x};
            }
        },
        val.v);
    Ran ran = defaults({"write", domain, key, flag, arg});
    if (!ran.ok) return Err{ran.text};
    return std::nullopt;
}

std::optional<Err> delete_key(const Tool& defaults, const std::string& domain, const std::string& key) {
    Ran ran = defaults({"delete", domain, key});
    // A key that is already gone counts as deleted. This lets restore be repeated after a partial
    // failure: keys deleted the first time do not fail the second time.
    if (ran.ok || ran.text.find("does not exist") != std::string::npos) return std::nullopt;
    return Err{ran.text};
}

Outcome apply(Backend& backend, bool hide_dock, const PerfConfig& config) {
    const auto say = [&](const std::string& line) { backend.log("performance mode: " + line); };

    // Any earlier backup, even one that cannot be read, stops the run before a setting is touched.
    // Going on would overwrite the user's original values with the ones performance mode itself
    // had set.
    const Loaded earlier = backend.load_backup();
    if (!std::holds_alternative<NoBackup>(earlier)) {
        // Restoring first is what an unreadable backup cannot do.
        const Err* unreadable = std::get_if<Err>(&earlier);
        const std::string text =
            unreadable
                ? fmt::format("perf-mode-backup.json from an earlier change cannot be read ({}); not "
                              "applying until it is restored by hand or removed (RUNBOOK)",
                              unreadable->text)
                : "a backup from an earlier change still exists; not applying (restore it first)";
        say("WARNING: " + text);
        return Err{text};
    }

    struct Change {
        Entry entry;
        Val target;
    };
    // Everything is read before anything is written, so the backup can be complete before the
    // first change.
    std::vector<Change> plan;
    for (const Setting& row : SETTINGS) {
        if (!taken(row, hide_dock, config)) continue;
        const std::string domain(row.domain);
        const std::string key(row.key);
        Reading now = backend.read(domain, key);
        // An unreadable setting is left out of the plan altogether: with no known original it
        // could not be restored. The other settings still go ahead.
        if (const Err* err = std::get_if<Err>(&now)) {
            say(fmt::format("skip {} {}: cannot read it ({})", domain, key, err->text));
            continue;
        }
        const Val* val = std::get_if<Val>(&now);
        // Equality includes the kind. An autohide-time-modifier stored as integer 0 differs from
        // the target 0.0, so it is planned, backed up as an integer and written as a float.
        if (val && *val == row.target) continue;
        // Keeps absent and original in step: absent is true exactly when nothing was read, and
        // original is filled in only when something was. restore refuses an entry where the two
        // disagree.
        Entry entry{domain, key, val == nullptr, std::nullopt, row.restart_dock};
        if (val) entry.original = *val;
        plan.push_back({std::move(entry), row.target});
    }

    // Returning before the save matters: a backup with no entries would still count as an earlier
    // change and block the next apply.
    if (plan.empty()) {
        say("nothing to change");
        return std::size_t{0};
    }

    Backup backup;
    for (const Change& c : plan) backup.entries.push_back(c.entry);
    // Must come before the first write. If the save fails nothing has been changed yet, so giving
    // up here leaves the defaults as they were.
    if (std::optional<Err> saved = backend.save_backup(backup); saved) {
        say(fmt::format("WARNING: could not save perf-mode-backup.json ({}); changed nothing",
                        saved->text));
        return *saved;
    }

    std::size_t count = 0;
    bool dock = false;
    for (const Change& c : plan) {
        const Entry& e = c.entry;
        // Noted before the write, so the Dock is restarted even if this particular write fails.
        dock = dock || e.dock;
        // A failed write does not stop the rest and is not counted. Its entry stays in the saved
        // backup, where restoring it just writes the original value again or deletes a key that
        // may not exist.
        if (std::optional<Err> wrote = backend.write(e.domain, e.key, c.target); wrote) {
            say(fmt::format("WARNING: could not set {} {}: {}", e.domain, e.key, wrote->text));
            continue;
        }
        say(fmt::format("{} {}: {} -> {}", e.domain, e.key,
                        e.original ? e.original->fmt() : "(absent)", c.target.fmt()));
        ++count;
    }

    if (dock) {
        // One restart after all the writes covers every Dock setting, as the running Dock does not
        // pick these up by itself. A failed restart is only logged; the values are written, so the
        // count is still returned.
        if (std::optional<Err> restarted = backend.restart_dock(); restarted) {
            say("WARNING: killall Dock failed: " + restarted->text);
        } else {
            say("killall Dock (Dock settings changed)");
        }
    }
    return count;
}

Outcome restore(Backend& backend, std::string_view label) {
    const auto say = [&](const std::string& line) {
        backend.log(fmt::format("performance mode ({}): {}", label, line));
    };

    Loaded loaded = backend.load_backup();
    // No backup means nothing was changed, which is a success with a count of 0 and is not logged.
    if (std::holds_alternative<NoBackup>(loaded)) return std::size_t{0};
    if (const Err* err = std::get_if<Err>(&loaded)) {
        backend.log(fmt::format(
            "performance mode: WARNING: perf-mode-backup.json unreadable ({}); NOT restoring; "
            "kept for a manual restore (RUNBOOK)",
            err->text));
        return *err;
    }
    // A reference into loaded, as are the pointers collected in own, so loaded must stay alive and
    // unchanged until the end.
    const Backup& backup = std::get<Backup>(loaded);

    // Only the program's own settings, each once, with a value it could have
    // read there: the file may have been written by another hand.
    std::vector<const Entry*> own;
    std::vector<std::string> skipped;
    std::set<const Setting*> seen;
    for (const Entry& e : backup.entries) {
        const Setting* row = row_of(e);
        // An entry with both absent and an original passes here without a check of its value. The
        // loop below then reports it as inconsistent and counts it as failed, which keeps the
        // backup file, whereas a skipped entry does not.
        const bool fits = row && !seen.contains(row) && (!e.original || e.absent || plausible(*row, *e.original));
        if (fits) {
            // A row is marked only when an entry for it fits. Of two good entries for one key the
            // first wins, and an entry refused for its value does not stand in the way of a later
            // good one.
            seen.insert(row);
            own.push_back(&e);
        } else {
            skipped.push_back(named(e));
        }
    }
    // Skipped entries are warned about but are not failures: if all the others succeed, the backup
    // is removed along with them.
    if (!skipped.empty()) {
        say(fmt::format("WARNING: {} backup entr{} not restored: not one of its own settings, given twice or with a "
                        "value it never reads there: {}",
                        skipped.size(), skipped.size() == 1 ? "y" : "ies", text::join_first(skipped, kNamed)));
    }

    std::vector<std::string> failed;
    bool dock = false;
    for (const Entry* entry : own) {
        const Entry& e = *entry;
        dock = dock || e.dock;
        std::optional<Err> error;
        std::string what;
        // The two consistent states map to the two ways back: a value is written again, and a key
        // that did not exist is deleted, so that the system default applies once more.
        if (e.original && !e.absent) {
            error = backend.write(e.domain, e.key, *e.original);
            what = "restored to " + e.original->fmt();
        } else if (!e.original && e.absent) {
            error = backend.delete_key(e.domain, e.key);
            what = "deleted (it was absent)";
        } else {
            error = Err{"backup entry is inconsistent (absent vs original); left as is"};
        }
        if (error) {
            say(fmt::format("WARNING: could not restore {} {}: {}", e.domain, e.key, error->text));
            failed.push_back(e.key);
        } else {
            say(fmt::format("{} {} {}", e.domain, e.key, what));
        }
    }

    // Done before the failures are judged, so the Dock settings that were restored take effect
    // even when another entry failed.
    if (dock) {
        if (std::optional<Err> restarted = backend.restart_dock(); restarted) {
            say("WARNING: killall Dock failed: " + restarted->text);
        } else {
            say("killall Dock (Dock settings restored)");
        }
    }

    // One failure keeps the whole backup, including the entries already restored. A later restore
    // goes through all of them again, which is harmless because rewriting a value or deleting a
    // missing key succeeds.
    if (!failed.empty()) {
        const std::string text = fmt::format("{} setting(s) not restored ({}); perf-mode-backup.json kept",
                                             failed.size(), text::join(failed, ", "));
        say("WARNING: " + text);
        return Err{text};
    }
    // If the file cannot be removed the settings are nevertheless back, so the count is returned.
    // The leftover backup makes the next apply refuse until it is gone.
    if (std::optional<Err> removed = backend.remove_backup(); removed) {
        say("WARNING: could not remove perf-mode-backup.json: " + removed->text);
    }
    return own.size();
}

// ---- the backup file ----

namespace {

// Indexed by the variant's index in write_val and matched to the case numbers in read_val, so the
// order must stay that of the alternatives in Val. Reordering either one would label values with
// the wrong type in the file.
constexpr std::string_view kTypeNames[] = {"bool", "int", "float", "string"};

constexpr json::Field kBackupFields[] = {{"entries"}};
constexpr json::Shape kBackupShape{"struct Backup", kBackupFields};

// "original" may be left out of an object but holds its place in the array form.
constexpr json::Field kEntryFields[] = {
    {"domain"}, {"key"}, {"absent"}, {"original", json::Absent::FailsInArray}, {"dock"}};
constexpr json::Shape kEntryShape{"struct Entry", kEntryFields};

constexpr json::Field kValFields[] = {{"type"}, {"value"}};
constexpr json::Shape kValShape{"adjacently tagged enum Val", kValFields,
                                "adjacently tagged enum Val"};

// Writes a value as an object with its kind beside it, for example type "float" and value 0.5. The
// kind has to be stored because a bare number would not tell an integer from a float on the way
// back.
void write_val(json::Writer& w, const Val& val) {
    w.begin_object().key("type").string(kTypeNames[val.v.index()]).key("value");
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                w.boolean(x);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                w.integer(x);
            } else if constexpr (std::is_same_v<T, double>) {
                w.number(x);
            } else {
                w.string(x);
            }
        },
        val.v);
    w.end_object();
}

Val read_val(const json::Value& v) {
    // The tag decides how the content reads, and may come after it.
    const json::Value* tag = nullptr;
    const json::Value* content = nullptr;
    // Only pointers to the two fields are collected here; the conversion waits until both are
    // known. Index 0 is "type", following the order of kValFields.
    json::record(v, kValShape, [&](std::size_t i, const json::Value& f) { (i == 0 ? tag : content) = &f; });
    switch (json::as_variant(*tag, kTypeNames)) {
        case 0: return Val{json::as_bool(*content)};
        case 1: return Val{json::as_int<std::int64_t>(*content)};
        case 2: return Val{json::as_f64(*content)};
        default: return Val{json::as_string(*content)};
    }
}

Entry read_entry(const json::Value& v) {
    Entry e;
    // The index is the field's position in kEntryFields, so the cases below and that list must
    // change together. A field that is left out never reaches the switch and keeps its default,
    // which is how a missing "original" becomes none.
    json::record(v, kEntryShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: e.domain = json::as_string(f); break;
            case 1: e.key = json::as_string(f); break;
            case 2: e.absent = json::as_bool(f); break;
            case 3: e.original = json::optional(f, read_val); break;
            default: e.dock = json::as_bool(f); break;
        }
    });
    return e;
}

}  // namespace

// The field names written here must be those of kBackupFields and kEntryFields, or read_backup
// could not take the text back in.
std::string backup_text(const Backup& backup) {
    json::Writer w;
    w.begin_object().key("entries").begin_array();
    for (const Entry& e : backup.entries) {
        w.begin_object();
        w.key("domain").string(e.domain).key("key").string(e.key).key("absent").boolean(e.absent);
        // A missing original is left out, not written as null; the "absent" flag just before it
        // carries the same fact.
        if (e.original) write_val(w.key("original"), *e.original);
        w.key("dock").boolean(e.dock);
        w.end_object();
    }
    w.end_array().end_object();
    return std::move(w).take();
}

Backup read_backup(const json::Value& root) {
    Backup b;
    json::record(root, kBackupShape,
                 [&](std::size_t, const json::Value& f) { b.entries = json::list(f, read_entry); });
    return b;
}

std::variant<Backup, Err> parse_backup(std::string_view bytes) {
    // This is where JSON exceptions end: callers such as load_backup and apply see an Err value
    // and need no handler of their own.
    try {
        return read_backup(json::parse(bytes));
    } catch (const json::Error& e) {
        return Err{e.what()};
    }
}

// ---- Backend ----

Tool Backend::tool() {
    // The returned function holds a plain pointer to this backend and must not outlive it. It
    // calls the virtual run, so the shared key functions reach whichever store the derived class
    // provides.
    return [this](const std::vector<std::string>& args) { return run(args); };
}

// Keeps three outcomes apart: no file, a file that could not be read or parsed, and a backup.
// Callers depend on this, since the first lets apply proceed while the other two stop it.
Loaded Backend::load_backup() {
    BackupText read = read_backup_text();
    if (std::holds_alternative<NoBackup>(read)) return NoBackup{};
    if (auto* err = std::get_if<Err>(&read)) return std::move(*err);
    auto parsed = parse_backup(std::get<std::string>(read));
    if (auto* err = std::get_if<Err>(&parsed)) {
        // Restore and apply log this text; it says which file to mend by hand.
        const std::string place = backup_place();
        if (!place.empty()) err->text = fmt::format("{}: {}", place, err->text);
        return std::move(*err);
    }
    return std::get<Backup>(std::move(parsed));
}

std::optional<Err> Backend::save_backup(const Backup& backup) { return write_backup_text(backup_text(backup)); }

Reading Backend::read(const std::string& domain, const std::string& key) { return read_key(tool(), domain, key); }

std::optional<Err> Backend::write(const std::string& domain, const std::string& key, const Val& val) {
    return write_key(tool(), domain, key, val);
}

std::optional<Err> Backend::delete_key(const std::string& domain, const std::string& key) {
    // The namespace is needed because the member of the same name hides the free function inside
    // the class.
    return perfmode::delete_key(tool(), domain, key);
}

// ---- MemoryDefaults ----

void MemoryDefaults::set(const std::string& domain, const std::string& key, const Val& val) {
    // Through the tool's own write, so that the stored forms are the tool's; not logged
    // as a run.
    write_key([this](const std::vector<std::string>& args) { return answer(args); }, domain, key,
              val);
}

// Every run is recorded before the failure switches are looked at, so refused commands show up in
// runs too. The switches match on the key alone, whatever the domain.
Ran MemoryDefaults::run(const std::vector<std::string>& args) {
    runs.push_back(args);
    if (args.size() >= 3) {
        const std::string& verb = args[0];
        const std::string& key = args[2];
        if ((verb == "read-type" || verb == "read") && fail_read.contains(key)) {
            // This text lacks "does not exist", so read_key reports an error and not an absent
            // key.
            return {false, "read refused"};
        }
        if (verb == "write" && fail_write.contains(key)) return {false, "write refused"};
        if (verb == "delete" && fail_delete.contains(key)) return {false, "delete refused"};
    }
    return answer(args);
}

// Does the work behind both run and set. Coming here directly, set bypasses the record of runs and
// the failure switches, so a test can fill the store even for keys whose writes are made to fail.
Ran MemoryDefaults::answer(const std::vector<std::string>& args) {
    if (args.size() < 3) return {false, "usage"};
    const std::string& verb = args[0];
    const Key k{args[1], args[2]};
    const auto missing = [&] {
        // The words "does not exist" are part of the contract: read_key and delete_key search for
        // them to recognise a missing key.
        return Ran{false, fmt::format("The domain/default pair of ({}, {}) does not exist",
                                      k.first, k.second)};
    };
    auto it = store.find(k);
    if (verb == "read-type" || verb == "read") {
        if (it == store.end()) return missing();
        if (verb == "read-type") return {true, "Type is " + it->second.type};
        return {true, it->second.value};
    }
    if (verb == "write" && args.size() == 5) {
        const std::string& flag = args[3];
        const std::string& arg = args[4];
        if (flag == "-bool") {
            // Stored as "1" or "0" although the write says "true" or "false", because that is the
            // form read_key accepts for a boolean.
            store[k] = {"boolean", arg == "true" ? "1" : "0"};
        } else if (flag == "-int") {
            store[k] = {"integer", arg};
        } else if (flag == "-float") {
            store[k] = {"float", arg};
        } else if (flag == "-string") {
            store[k] = {"string", arg};
        } else {
            return {false, "unknown type flag " + flag};
        }
        return {true, ""};
    }
    if (verb == "delete") {
        if (it == store.end()) return missing();
        store.erase(it);
        return {true, ""};
    }
    return {false, "unknown command " + verb};
}

BackupText MemoryDefaults::read_backup_text() {
    if (!backup_file) return NoBackup{};
    return *backup_file;
}

// Folds a missing file and one that does not parse into none; load_backup is the call that tells
// them apart.
std::optional<Backup> MemoryDefaults::backup() const {
    if (!backup_file) return std::nullopt;
    auto parsed = parse_backup(*backup_file);
    if (auto* b = std::get_if<Backup>(&parsed)) return std::move(*b);
    return std::nullopt;
}

std::optional<Err> MemoryDefaults::write_backup_text(const std::string& text) {
    // A switched-on error returns before the assignment, so an existing backup text stays as it
    // was.
    if (save_error) return Err{*save_error};
    backup_file = text;
    return std::nullopt;
}

std::optional<Err> MemoryDefaults::restart_dock() {
    if (dock_error) return Err{*dock_error};
    ++dock_restarts;
    return std::nullopt;
}

std::optional<Err> MemoryDefaults::remove_backup() {
    // On a switched-on error the file remains, so a test can check what a later apply or restore
    // does with a leftover backup.
    if (remove_error) return Err{*remove_error};
    backup_file.reset();
    return std::nullopt;
}

void MemoryDefaults::log(const std::string& line) { lines.push_back(line); }

}  // namespace perfmode
