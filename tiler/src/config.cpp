/*
 * Turns the text of config.json and border-mode.json into typed settings, each returned with the
 * log lines that explain it. Doc parses the bytes once and keeps either the JSON root or the
 * parser's message; the readers then query that Doc. A reader typically deals with invalid text
 * first, then an absent key, a wrong type and a value out of range, and falls back to a default
 * with a line instead of failing. ring_width stands apart: it works on the Gaps already read.
 * Logging the lines is left to the caller.
 */
#include "config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "core/excerpt.hpp"
#include "base/folders.hpp"
#include "core/text.hpp"

namespace config {

namespace {

// The first place takes the parser's message, the second what the program uses instead.
constexpr std::string_view kInvalid = "WARNING: config.json is not valid JSON ({}); {}";

// The parser keeps whole, negative and fractional numbers as separate kinds, so all three have to
// be asked for.
bool is_number(const json::Value& v) {
    const auto k = v.kind();
    return k == json::Value::Kind::Unsigned || k == json::Value::Kind::Signed || k == json::Value::Kind::Float;
}

// A JSON number, finite and within [lo, hi].
std::optional<double> points(const json::Value& v, double lo, double hi) {
    if (!is_number(v)) return std::nullopt;
    const double d = json::as_f64(v);
    // NaN compares false with both bounds and would slip through them, hence isfinite. The bounds
    // themselves pass: with 0 to 64, 64 is taken and 64.5 is not.
    if (!std::isfinite(d) || d < lo || d > hi) return std::nullopt;
    return d;
}

bool is_bool(const json::Value& v) { return v.kind() == json::Value::Kind::Bool; }

// What a value is, in a sentence: "an array", "a string".
std::string_view kind_name(const json::Value& v) {
    using K = json::Value::Kind;
    switch (v.kind()) {
        case K::Null: return "null";
        case K::Bool: return "true or false";
        case K::Unsigned:
        case K::Signed:
        case K::Float: return "a number";
        case K::String: return "a string";
        case K::Array: return "an array";
        case K::Object: break;
    }
    return "an object";
}

// The characters Unicode counts as white space. The range ends at 0x200a, so a zero-width space
// (0x200b) is not one and survives trim.
bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Counts the bytes that do not continue a UTF-8 sequence, those whose top two bits are not 10. "é"
// is 0xc3 0xa9: 0xc3 >> 6 is 3 and counts, 0xa9 >> 6 is 2 and does not, so the result is 1.
std::size_t scalar_count(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) >> 6) != 2; }));
}

// A bool block with the shape shared by workspace_toast, outline_cue and the rest: the
// default line, the taken line with its tail for one of the two values, the warning.
Read<bool> bool_block(const Doc& doc, Key key, bool fallback, const std::string& default_line,
                      std::string_view tail_when_true, std::string_view tail_when_false,
                      std::string_view fallback_text) {
    // Every path returns exactly one line; bool_keys_from_bytes relies on that when it takes the
    // front one.
    if (doc.invalid()) return {fallback, {doc.invalid_line(default_line)}};
    const json::Value* v = doc.get(key);
    if (!v) return {fallback, {default_line}};
    if (!is_bool(*v))
        return {fallback,
                {fmt::format("WARNING: config.json {} {} is not true/false; {}", key.name, compact(*v), fallback_text)}};
    const bool b = json::as_bool(*v);
    // The tail lands inside the parenthesis, so it brings its own "; ". A false workspace_toast
    // reads "workspace_toast: false (from config.json; no workspace toast)".
    return {b, {fmt::format("{}: {} (from config.json{})", key.name, b, b ? tail_when_true : tail_when_false)}};
}

// A word block: trimmed, ASCII lower-cased and looked up among `words`.
template <class T>
Read<T> word_block(const Doc& doc, Key key, const std::vector<std::pair<std::string_view, T>>& words,
                   T fallback, const std::string& default_line, std::string_view expected,
                   std::string_view default_tail, const std::function<std::string(T)>& taken_line) {
    if (doc.invalid()) return {fallback, {doc.invalid_line(default_line)}};
    const json::Value* v = doc.get(key);
    if (!v) return {fallback, {default_line}};
    if (v->kind() != json::Value::Kind::String)
        return {fallback,
                {fmt::format("WARNING: config.json {} {} is not a string; {}", key.name, compact(*v), default_tail)}};
    // Only the text from the file is folded, so the entries in `words` must already be lower case
    // and without outer spaces. " HJKL " becomes "hjkl" and matches.
    const std::string low = ascii_lower(trim(v->str()));
    // The line is made from the value, not from the word, so aliases report under one name:
    // "option" is logged as alt.
    for (const auto& [word, value] : words)
        if (low == word) return {value, {taken_line(value)}};
    // Quotes the text as it stood in the file, before trimming and folding, so the user can find
    // it there.
    return {fallback, {fmt::format("WARNING: config.json {} {} is not {}; {}", key.name, text::debug(v->str()), expected,
                                   default_tail)}};
}

}  // namespace

// ---- files and text ----

struct Doc::State {
    // What every copy of a Doc shares. At most one of `root` and `error` is set: `root` after a
    // good parse, `error` after a failed one, neither when there were no bytes.
    File file;
    std::filesystem::path path;
    std::optional<json::Value> root;
    std::optional<std::string> error;  // the parser's message
};

// For bytes already in hand. None of them counts as a missing file with no error text, which
// absent() words as "no config.json".
Doc::Doc(Bytes bytes) {
    File f;
    if (bytes)
        f.bytes = std::string(*bytes);
    else
        f.missing = true;
    *this = Doc(std::move(f), {});
}

Doc::Doc(File file, std::filesystem::path path) {
    auto st = std::make_shared<State>();
    st->file = std::move(file);
    st->path = std::move(path);
    // Without bytes nothing is parsed, so the Doc is neither present nor invalid. A reader that
    // tests only invalid() then finds no key and takes its default.
    if (st->file.bytes) {
        // The message is kept rather than thrown on, so a broken file costs the user the settings
        // in it but not the start of the program.
        try {
            st->root = json::parse(*st->file.bytes);
        } catch (const json::Error& e) {
            st->error = e.what();
        }
    }
    // Pointers handed out by root() and member() lead into this state, so a Doc, or a copy of it,
    // must live as long as they are used.
    s_ = std::move(st);
}

// Reads under the default rules of readfile::read: links are followed and the file must be the
// user's. The path is kept for the warnings.
Doc Doc::read(const std::filesystem::path& path) { return Doc(readfile::read(path), path); }

// A Doc without state counts as not present and not invalid, which is why these accessors test s_
// first.
bool Doc::present() const { return s_ && s_->file.bytes.has_value(); }
bool Doc::invalid() const { return s_ && s_->error.has_value(); }
const json::Value* Doc::root() const { return s_ && s_->root ? &*s_->root : nullptr; }
const std::string* Doc::error() const { return s_ && s_->error ? &*s_->error : nullptr; }

const File& Doc::file() const {
    // Static because the function returns a reference. It stands for a missing file without error
    // text, like a Doc made from no bytes.
    static const File none = [] {
        File f;
        f.missing = true;
        return f;
    }();
    return s_ ? s_->file : none;
}

const std::filesystem::path& Doc::path() const {
    static const std::filesystem::path none;
    return s_ ? s_->path : none;
}

const json::Value* Doc::member(std::string_view key) const {
    const json::Value* r = root();
    if (!r || !r->is_object()) return nullptr;
    // The last member of a repeated key wins, and null counts as absent. Together: {"a": 1, "a":
    // null} gives nothing, since the later null hides the 1.
    const json::Value* found = nullptr;
    for (const json::Member& m : r->members())
        if (m.key == key) found = &m.value;
    return found && !found->is_null() ? found : nullptr;
}

// Call only when invalid() is true: it dereferences the parser's message.
std::string Doc::invalid_line(std::string_view tail) const { return fmt::format(kInvalid, *error(), tail); }

// Meant for a Doc that is not present. A link to nothing is missing too but carries an error text,
// so it gets "could not be read" with the reason and not "no config.json".
std::string Doc::absent() const {
    const File& f = file();
    if (f.missing && f.error.empty()) return "no config.json";
    return fmt::format("config.json {}: {}", f.refused ? "refused" : "could not be read", f.error);
}

std::filesystem::path config_path() { return folders::in_folder(folders::settings(), "config.json"); }

std::string_view trim(std::string_view s) {
    // Forward over leading spaces, then keep the end of the last non-space scalar.
    std::size_t i = 0;
    // s.size() stands for "no start yet". Text of spaces alone leaves start at the size and end at
    // 0, which the last line turns into an empty view.
    std::size_t start = s.size();
    std::size_t end = 0;
    while (i < s.size()) {
        const std::size_t at = i;
        char32_t c = 0;
        if (!text::next_scalar(s, i, c)) {
            // A byte that does not decode is stepped over alone and treated as U+FFFD, which is no
            // space. So the loop always moves on, and broken bytes at the edges are kept rather
            // than trimmed.
            i = at + 1;
            c = 0xfffd;
        }
        if (!unicode_space(c)) {
            if (start == s.size()) start = at;
            end = i;
        }
    }
    // For "  ab " start is 2 and end is 4, so the two characters from offset 2 are returned. The
    // view points into the caller's text.
    return start >= end ? std::string_view{} : s.substr(start, end - start);
}

// Touches A to Z only, whatever the locale; the bytes of other UTF-8 characters pass unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// A value as compact JSON, cut short when long.
std::string shown(const json::Value& v) { return text::shortened(json::compact(v)); }

}  // namespace

// ---- the general keys ----

std::optional<Placement> parse_placement(std::string_view text) {
    // The view is trimmed here, so " master " is as good as "master"; blank text is turned down
    // before the model sees it.
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    return model::parse_placement(t);
}

std::string_view name(DirectionKeys k) { return k == DirectionKeys::Hjkl ? "hjkl" : "arrows"; }

Read<Gaps> gaps_from_bytes(const Doc& doc) {
    // Each of two neighbouring tiles gives up gaps_in on its side, so 4 pt is shown as 8 pt
    // between tiles.
    auto line = [](const Gaps& g, std::string_view source) {
        return fmt::format("gaps: gaps_in {} pt, gaps_out {} pt ({}; {} pt between tiles)", text::display(g.in),
                           text::display(g.out), source, text::display(2 * g.in));
    };
    Read<Gaps> r;
    // The value stays as Gaps constructs it; the fallbacks 4 and 8 further down apply once the
    // document has parsed.
    if (doc.invalid()) {
        r.lines.push_back(doc.invalid_line(line(r.value, "default")));
        return r;
    }
    bool taken = false;
    // Each key falls back by itself: a bad gaps_in gets a warning and 4, while a good gaps_out
    // beside it is still used.
    auto one = [&](Key key, double fallback) {
        const json::Value* v = doc.get(key);
        if (!v) return fallback;
        if (auto d = points(*v, 0, 64)) {
            taken = true;
            return *d;
        }
        r.lines.push_back(fmt::format("WARNING: config.json {} {} is not a number of points (0-{}); using {}", key.name,
                                      compact(*v), 64, text::display(fallback)));
        return fallback;
    };
    r.value.in = one("gaps_in", 4);
    r.value.out = one("gaps_out", 8);
    // Comes after any warnings. One accepted key is enough for the line to say "from config.json",
    // even when the other is a default.
    r.lines.push_back(line(r.value, taken ? "from config.json" : "default"));
    return r;
}

Read<double> ring_width(const Gaps& gaps) {
    Read<double> r;
    // The ring is as wide as gaps_in, up to 3 pt and never below 0: gaps_in 2 gives 2, gaps_in 8
    // gives 3. The clamp returns the constants themselves, so the exact comparisons with 0 and 3
    // below hold.
    const double ring = std::max(std::min(gaps.in, 3.0), 0.0);
    r.value = ring;
    if (ring == 0) {
        r.lines.push_back(fmt::format(
            "focus border: not drawn: gaps_in is {} pt, so there is no room for a ring between tiles (I-28)",
            text::display(gaps.in)));
        return r;
    }
    if (ring == 3)
        r.lines.push_back(fmt::format("focus border: {} pt ring, outside the window inside gaps_in {} pt",
                                      text::display(ring), text::display(gaps.in)));
    else
        r.lines.push_back(fmt::format(
            "focus border: {} pt ring, narrowed from {} pt to fit gaps_in {} pt (I-28: it never reaches a neighbour)",
            text::display(ring), 3, text::display(gaps.in)));
    // The ring is sized by gaps_in alone. With gaps_in 4 and gaps_out 1 it is 3 pt wide but has 1
    // pt at the screen edge, so this warns and leaves the width as it is.
    if (gaps.out < ring)
        r.lines.push_back(fmt::format("WARNING: gaps_out {} pt is narrower than the {} pt focus border: at a screen "
                                      "edge the ring runs past the visible frame, where macOS may cut it off or move it",
                                      text::display(gaps.out), text::display(ring)));
    return r;
}

// The position of a key here is its position in the array bool_keys_from_bytes returns, so
// reordering the rows changes what each index means to a caller. A further key also needs both
// array sizes raised.
const std::array<BoolKey, 3> BOOL_KEYS = {{
    {"flow_toast", "a toast on the display a window left when it flows to another workspace", "no flow toast"},
    {"alt_r_return", "windows alt-r flowed come back on a later alt-r there when a layout fits them",
     "alt-r flows stay where they went"},
    {"alt_r_skip_unfit", "alt-r skips a layout that would flow a window if another fits every window",
     "alt-r always takes the next layout"},
}};

Read<std::array<bool, 3>> bool_keys_from_bytes(const Doc& doc) {
    Read<std::array<bool, 3>> r;
    for (std::size_t i = 0; i < BOOL_KEYS.size(); ++i) {
        const BoolKey& k = BOOL_KEYS[i];
        // All of these default to true, so only the false line carries a tail, saying what is then
        // left out.
        auto one = bool_block(doc, k.key, true, fmt::format("{}: true (default: {})", k.key.name, k.on_text), "",
                              fmt::format("; {}", k.off_text), "true (default)");
        r.value[i] = one.value;
        r.lines.push_back(std::move(one.lines.front()));
    }
    return r;
}

Read<bool> workspace_toast_from_bytes(const Doc& doc) {
    return bool_block(doc, "workspace_toast", true,
                      "workspace_toast: true (default: \"Workspace N\" on a display every time it shows a workspace)",
                      "", "; no workspace toast", "true (default)");
}

// Reads the file anew for one key; a caller with several keys can parse once and use the overload
// that takes a Doc.
std::pair<std::uint64_t, std::string> ms_load(const std::filesystem::path& path, Key key, std::uint64_t fallback) {
    return ms_load(Doc::read(path), key, fallback);
}

std::pair<std::uint64_t, std::string> ms_load(const Doc& doc, Key key, std::uint64_t fallback) {
    const auto remark = [&](std::string_view why) { return fmt::format("{}: {} ms ({})", key.name, fallback, why); };
    // Asked before invalid(), so that the line can say why there is nothing to read: no file, a
    // refused one or one that could not be read.
    if (!doc.present()) return {fallback, remark("default; " + doc.absent())};
    if (doc.invalid()) return {fallback, remark("default; config.json is not valid JSON")};
    const json::Value* v = doc.get(key);
    if (!v) return {fallback, remark("default, TBC")};
    // Only an integer in range: 2000.0 is refused rather than rounded.
    if (v->kind() == json::Value::Kind::Unsigned) {
        const auto n = json::as_int<std::uint64_t>(*v);
        // Both ends are taken: 100 and 60000 pass. 99 falls through to the same warning as a
        // string or a negative number, and the default stays.
        if (n >= 100 && n <= 60000) return {n, fmt::format("{}: {} ms (config.json)", key.name, n)};
    }
    return {fallback, fmt::format("WARNING: config.json {} {} is not a whole number of ms (100-60000); using the "
                                  "default {} ms",
                                  key.name, compact(*v), fallback)};
}

Read<bool> park_wait_from_bytes(const Doc& doc) {
    // Here the default is false, so the tail belongs to the true value, the reverse of the keys
    // that default to true.
    return bool_block(doc, "park_wait_for_focus", false,
                      "park_wait_for_focus: false (default: parks never wait for the focus write)",
                      "; other apps' parks wait up to 200 ms for the focus write", "", "false (default)");
}

Read<std::uint8_t> force_split_from_bytes(const Doc& doc) {
    const std::string def = "force_split: 0 (default: the new window takes the pointer's half of the focused tile)";
    if (doc.invalid()) return {0, {doc.invalid_line(def)}};
    const json::Value* v = doc.get("force_split");
    if (!v) return {0, {def}};
    const auto k = v->kind();
    // Only an unsigned integer is looked at, so 2.0 is refused like a string. 1 is refused as
    // well: it passes both tests and ends at the warning, which leaves 0.
    if (k == json::Value::Kind::Unsigned) {
        const auto n = json::as_int<std::uint64_t>(*v);
        if (n == 0) return {0, {"force_split: 0 (from config.json: the pointer's half)"}};
        if (n == 2) return {2, {"force_split: 2 (from config.json: always the right / bottom half)"}};
    }
    return {0, {fmt::format("WARNING: config.json force_split {} is not 0 or 2; 0 (default)", compact(*v))}};
}

Read<bool> outline_cue_from_bytes(const Doc& doc) {
    return bool_block(doc, "outline_cue", true,
                      "outline_cue: true (default: a key that changes the layout shows a thin outline at the "
                      "destination for up to 400 ms)",
                      "", "; no destination outline", "true (default)");
}

Read<std::uint8_t> on_focus_parked_from_bytes(const Doc& doc) {
    // 0 is follow and 1 is bring_here, in either spelling; the line uses the underscore form for
    // both.
    const std::vector<std::pair<std::string_view, std::uint8_t>> words = {
        {"follow", 0}, {"bring_here", 1}, {"bring-here", 1}};
    return word_block<std::uint8_t>(
        doc, "on_focus_parked", words, 0, "on_focus_parked: follow (default)", "follow or bring_here",
        "follow (default)", [](std::uint8_t v) {
            return fmt::format("on_focus_parked: {} (from config.json)", v ? "bring_here" : "follow");
        });
}

Read<std::optional<std::uint64_t>> drag_float_modifier_from_bytes(const Doc& doc) {
    using M = std::optional<std::uint64_t>;
    // An empty value is a choice of its own, no modifier at all, reached by "none" or "off". It is
    // not the default, which is alt.
    const std::vector<std::pair<std::string_view, M>> words = {
        {"alt", MASK_ALT},   {"opt", MASK_ALT},       {"option", MASK_ALT},  {"cmd", MASK_CMD},
        {"command", MASK_CMD}, {"ctrl", MASK_CTRL},   {"control", MASK_CTRL}, {"shift", MASK_SHIFT},
        {"none", M{}},        {"off", M{}}};
    return word_block<M>(doc, "drag_float_modifier", words, M{MASK_ALT}, "drag_float_modifier: alt (default)",
                         "alt, cmd, ctrl, shift or none", "alt (default)", [](M m) {
                             // Shift is named by elimination, so a mask added to the table above
                             // needs an arm here or its line will say shift.
                             std::string_view n = !m                  ? "none"
                                                  : *m == MASK_ALT    ? "alt"
                                                  : *m == MASK_CMD    ? "cmd"
                                                  : *m == MASK_CTRL   ? "ctrl"
                                                                      : "shift";
                             return fmt::format("drag_float_modifier: {} (from config.json)", n);
                         });
}

Read<MinTile> min_tile_from_bytes(const Doc& doc) {
    constexpr std::string_view tail = "min_tile: the default (200 pt)";
    Read<MinTile> r;
    if (doc.invalid()) return {{}, {doc.invalid_line(tail)}};
    const json::Value* v = doc.get("min_tile");
    // An absent key is passed over in silence; the default is mentioned only when something was
    // wrong.
    if (!v) return r;
    if (!v->is_object())
        return {{}, {fmt::format("WARNING: config.json min_tile {} is not {{\"w\": .., \"h\": ..}}; {}", compact(*v),
                                 tail)}};
    // A side: unset, a value, or the warning that drops both sides.
    auto side = [&](std::string_view letter) -> std::variant<std::monostate, double, std::string> {
        const json::Value* s = nullptr;
        for (const json::Member& m : v->members())
            if (m.key == letter) s = &m.value;
        if (!s || s->is_null()) return std::monostate{};
        if (auto d = points(*s, 0, 10000)) return *d;
        return fmt::format("WARNING: config.json min_tile.{} {} is not a number of points (0-10000); {}", letter,
                           compact(*s), tail);
    };
    auto w = side("w");
    auto h = side("h");
    // A fault on either side discards both: {"w": 300, "h": -1} yields one warning and the default
    // size, not a width of 300. When both are bad, only the one for w is reported.
    if (auto* warn = std::get_if<std::string>(&w)) return {{}, {*warn}};
    if (auto* warn = std::get_if<std::string>(&h)) return {{}, {*warn}};
    // A side left out keeps its default, so {"w": 300} changes the width alone.
    if (auto* d = std::get_if<double>(&w)) r.value.w = *d;
    if (auto* d = std::get_if<double>(&h)) r.value.h = *d;
    return r;
}

Read<ScreenWorkspaces> screen_workspaces_from_bytes(const Doc& doc) {
    const std::string def = "screen_workspaces: none (default: no workspace is bound to a display)";
    if (doc.invalid()) return {{}, {doc.invalid_line(def)}};
    const json::Value* v = doc.get("screen_workspaces");
    if (!v) return {{}, {def}};
    if (!v->is_object())
        return {{},
                {fmt::format("WARNING: config.json screen_workspaces {} is not an object like {{\"BenQ\": [2]}}; ignored",
                             compact(*v))}};
    // Byte order of the names; a repeated name counts once, as its last member.
    std::map<std::string, const json::Value*> members;
    for (const json::Member& m : v->members()) members[m.key] = &m.value;
    std::vector<std::string> warnings;
    // Which display holds each workspace. The first claim stays, and "first" means byte order of
    // the names, not their order in the file.
    std::map<std::uint8_t, std::string> owner;
    ScreenWorkspaces out;
    for (const auto& [key, value] : members) {
        const std::string nm(trim(key));
        if (nm.empty()) {
            warnings.push_back(fmt::format("WARNING: config.json screen_workspaces: an empty display name ({}); ignored",
                                           compact(*value)));
            continue;
        }
        // A bare value is read as a list of one, so {"BenQ": 2} means the same as {"BenQ": [2]}.
        std::vector<const json::Value*> elems;
        if (value->is_array())
            for (const json::Value& e : value->items()) elems.push_back(&e);
        else
            elems.push_back(value);
        std::vector<std::uint8_t> list;
        std::set<std::uint8_t> seen;  // a repeat within one entry says nothing, even when refused
        for (const json::Value* e : elems) {
            // The kind is tested before the number is taken out. The range 1 to 9 also makes the
            // narrowing to eight bits below exact.
            const bool ok = e->kind() == json::Value::Kind::Unsigned && json::as_int<std::uint64_t>(*e) >= 1 &&
                            json::as_int<std::uint64_t>(*e) <= 9;
            if (!ok) {
                warnings.push_back(fmt::format("WARNING: config.json screen_workspaces \"{}\": {} is not a workspace 1-9; ignored",
                                               nm, compact(*e)));
                continue;
            }
            const auto n = static_cast<std::uint8_t>(json::as_int<std::uint64_t>(*e));
            if (!seen.insert(n).second) continue;
            // With {"A": [2], "B": [2, 3]}, A is visited first and owns 2. B then gets a warning
            // for 2 and keeps 3.
            if (auto it = owner.find(n); it != owner.end()) {
                warnings.push_back(fmt::format(
                    "WARNING: config.json screen_workspaces: workspace {} is listed for \"{}\" and \"{}\"; it stays with \"{}\"",
                    n, it->second, nm, it->second));
                continue;
            }
            owner[n] = nm;
            list.push_back(n);
        }
        // A display whose entries were all refused is left out, so each list in the result holds
        // at least one workspace.
        if (!list.empty()) out.emplace_back(nm, std::move(list));
    }
    Read<ScreenWorkspaces> r;
    if (out.empty()) {
        r.lines.push_back(def);
    } else {
        std::vector<std::string> parts;
        for (const auto& [nm, list] : out)
            parts.push_back(fmt::format("{} lists {}", nm, text::join(list, ", ", [](std::uint8_t n) {
                                            return fmt::to_string(n);
                                        })));
        r.lines.push_back(fmt::format(
            "screen_workspaces: {} (from config.json; the other workspaces show on the displays without an entry)",
            text::join(parts, "; ")));
    }
    // The summary goes first and the warnings follow, so they are collected apart until the
    // summary can be worded. When nothing was usable, the default line takes its place.
    r.lines.insert(r.lines.end(), warnings.begin(), warnings.end());
    r.value = std::move(out);
    return r;
}

Read<bool> restore_layout_from_bytes(const Doc& doc) {
    // The same steps as bool_block, written out because neither value has a tail and the warning
    // ends without one.
    const std::string def = "restore_layout_on_start: true (default)";
    if (doc.invalid()) return {true, {doc.invalid_line(def)}};
    const json::Value* v = doc.get("restore_layout_on_start");
    if (!v) return {true, {def}};
    if (!is_bool(*v))
        return {true, {fmt::format("WARNING: config.json restore_layout_on_start {} is not true/false; true (default)",
                                   compact(*v))}};
    const bool b = json::as_bool(*v);
    return {b, {fmt::format("restore_layout_on_start: {} (from config.json)", b)}};
}

Read<bool> hide_dock_from_bytes(const Doc& doc) {
    return bool_block(doc, "hide_dock", false,
                      "hide_dock: false (default: the Dock as you set it; tiles stop above the overflow row only "
                      "while there is one)",
                      "; the Dock hides while Vorlix runs", "", "false (default)");
}

Read<StartLayout> layout_from_file(const File& file, const std::filesystem::path& path) {
    return layout_from_file(Doc(file, path));
}

Read<StartLayout> layout_from_file(const Doc& doc) {
    constexpr std::string_view tail = "layout: dwindle (default)";
    const File& file = doc.file();
    // A link to nothing is a file the user meant to be there.
    if (file.missing && file.error.empty()) return {{}, {"layout: dwindle (default; no config.json)"}};
    // Something stands at the path but gave no bytes: refused, unreadable, or a link to nothing.
    // That is a warning, unlike a file that was never there.
    if (!file.bytes)
        return {{},
                {fmt::format("WARNING: could not read {} ({}); {}", doc.path().string(), file.error, tail)}};
    if (doc.invalid()) return {{}, {doc.invalid_line(tail)}};
    // Every setting then takes its default: said once, here.
    if (!doc.root()->is_object())
        return {{},
                {fmt::format("WARNING: config.json holds {} where an object of settings belongs; every setting takes "
                             "its default; {}",
                             kind_name(*doc.root()), tail)}};
    const json::Value* v = doc.get("layout");
    if (!v) return {{}, {"layout: dwindle (default; config.json has no \"layout\")"}};
    if (v->kind() != json::Value::Kind::String)
        return {{},
                {fmt::format("WARNING: config.json layout {} is not a string; {}", compact(*v), tail)}};
    // The true marks a layout the file chose; each fallback returns a default StartLayout, so a
    // caller can tell a chosen dwindle from one assumed.
    if (auto p = parse_placement(v->str()))
        return {{*p, true}, {fmt::format("layout: {} (from config.json)", model::keyword(*p))}};
    return {{},
            {fmt::format("WARNING: config.json layout {} is not dwindle, dwindle_left, master, spiral or focused; {}",
                         text::debug(v->str()), tail)}};
}

Read<DirectionKeys> direction_keys_from_bytes(const Doc& doc) {
    // "arrow" is taken as well as "arrows"; the log line uses the name() form for both.
    const std::vector<std::pair<std::string_view, DirectionKeys>> words = {
        {"arrows", DirectionKeys::Arrows}, {"arrow", DirectionKeys::Arrows}, {"hjkl", DirectionKeys::Hjkl}};
    return word_block<DirectionKeys>(doc, "direction_keys", words, DirectionKeys::Arrows,
                                     "direction_keys: arrows (default)", "arrows or hjkl",
                                     "direction_keys: arrows (default)", [](DirectionKeys k) {
                                         return fmt::format("direction_keys: {} (from config.json)", name(k));
                                     });
}

// ---- float and tile rules ----

const std::array<FloatDefault, 8> FLOAT_DEFAULTS = {{
    {"com.1password.1password", "1Password"},
    {"com.apple.systempreferences", "System Settings"},
    {"com.apple.calculator", "Calculator"},
    {"com.apple.archiveutility", "Archive Utility"},
    {"com.apple.installer", "Installer"},
    {"io.tailscale.ipn.macsys", "Tailscale"},
    {"io.tailscale.ipn.macos", "Tailscale (App Store)"},
    {"com.apple.ScreenContinuity", "iPhone Mirroring"},
}};

// Ids are stored in lower case because rule() looks them up that way; "com.apple.ScreenContinuity"
// would otherwise never match.
FloatApps FloatApps::defaults() {
    FloatApps f;
    for (const FloatDefault& d : FLOAT_DEFAULTS)
        f.rules.emplace(ascii_lower(d.bundle), fmt::format("built-in default ({})", d.name));
    return f;
}

// Folds the key as the stored ids were folded, then returns the id with its origin, such as
// "float_apps: com.apple.calculator (built-in default (Calculator))". None means that no float
// rule names the app.
std::optional<std::string> FloatApps::rule(std::string_view app_key) const {
    const std::string key = ascii_lower(trim(app_key));
    auto it = rules.find(key);
    if (it == rules.end()) return std::nullopt;
    return fmt::format("float_apps: {} ({})", it->first, it->second);
}

// Returns the ids trimmed and in lower case, in file order and with repeats kept. Warnings are
// added to the caller's list. A value that is not a list is dropped whole, but a bad entry costs
// only itself.
std::vector<std::string> id_list(const json::Value& doc, Key key, std::vector<std::string>& warnings) {
    if (!doc.is_object()) return {};
    const json::Value* v = nullptr;
    for (const json::Member& m : doc.members())
        if (m.key == key.name) v = &m.value;
    if (!v || v->is_null()) return {};
    if (!v->is_array()) {
        warnings.push_back(fmt::format("WARNING: config.json {} {} is not a list of bundle ids; ignored", key.name, compact(*v)));
        return {};
    }
    std::vector<std::string> ids;
    for (const json::Value& e : v->items()) {
        if (e.kind() == json::Value::Kind::String && !trim(e.str()).empty()) {
            ids.push_back(ascii_lower(trim(e.str())));
            continue;
        }
        warnings.push_back(fmt::format("WARNING: config.json {} entry {} is not a bundle id string; ignored", key.name, compact(e)));
    }
    return ids;
}

// Starts from the built-in rules, adds float_apps and then takes away tile_apps. Without a file
// neither list is read and the defaults stand.
Read<FloatApps> float_apps_from_bytes(const Doc& doc) {
    Read<FloatApps> r{FloatApps::defaults(), {}};
    if (doc.invalid()) {
        r.lines.push_back(doc.invalid_line("float_apps: built-in defaults"));
    } else if (doc.root()) {
        std::vector<std::string> float_warn, tile_warn, tile_lines;
        // emplace leaves an existing rule alone, so an id that is already built in keeps the
        // built-in origin in its text.
        for (std::string& id : id_list(*doc.root(), "float_apps", float_warn))
            r.value.rules.emplace(std::move(id), "config.json float_apps");
        // Applied after float_apps, so an id in both lists ends up tiled.
        auto tiles = id_list(*doc.root(), "tile_apps", tile_warn);
        std::sort(tiles.begin(), tiles.end());
        // Repeats have to go: the second erase of one id would find nothing and claim that it was
        // not floating anyway.
        tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
        for (const std::string& id : tiles)
            if (!r.value.rules.erase(id)) tile_lines.push_back(fmt::format("tile_apps: {} was not floating anyway", id));
        for (auto* part : {&float_warn, &tile_warn, &tile_lines})
            r.lines.insert(r.lines.end(), part->begin(), part->end());
    }
    std::vector<std::string_view> keys;
    // These views point into r.value.rules, so the line is built after the last change to the
    // rules.
    for (const auto& kv : r.value.rules) keys.push_back(kv.first);
    r.lines.push_back(fmt::format("float_apps: {}", text::join(keys, ", ")));
    return r;
}

// ---- performance mode ----

const std::array<std::string_view, 5> PERF_GROUPS = {"window_animations", "dock_animations", "stage_manager",
                                                     "macos_edge_tiling", "rearrange_spaces"};

// The switch and the groups are read independently: group warnings are given even when the mode is
// off. A group missing from the result means on.
Read<PerfConfig> perf_from_bytes(const Doc& doc) {
    Read<PerfConfig> r;
    if (!doc.present()) return {{}, {fmt::format("performance mode: off (default; {})", doc.absent())}};
    if (doc.invalid()) return {{}, {"performance mode: off (config.json is not valid JSON)"}};
    if (doc.root()->is_object() && !doc.root()->members().empty()) {
        if (const json::Value* v = doc.get("performance_mode")) {
            if (is_bool(*v))
                r.value.on = json::as_bool(*v);
            else
                r.lines.push_back(fmt::format(
                    "WARNING: config.json performance_mode {} is not true/false; performance mode off", compact(*v)));
        }
        // Searches the members directly, so a null here is reported as not an object instead of
        // passing for absent.
        const json::Value* perf = nullptr;
        for (const json::Member& m : doc.root()->members())
            if (m.key == Key("performance").name) perf = &m.value;
        if (perf && !perf->is_object()) {
            r.lines.push_back("WARNING: config.json performance is not an object; ignored");
        } else if (perf) {
            // Sorts the warnings by group name and leaves one value, the last, for a repeated
            // name.
            std::map<std::string, const json::Value*> groups;
            for (const json::Member& m : perf->members()) groups[m.key] = &m.value;
            for (const auto& [key, value] : groups) {
                // Names are compared exactly with PERF_GROUPS. An unknown one is reported and not
                // stored, so `groups` holds known names only.
                const bool known = std::find(PERF_GROUPS.begin(), PERF_GROUPS.end(), key) != PERF_GROUPS.end();
                if (!known)
                    r.lines.push_back(fmt::format(
                        "WARNING: config.json performance.{}: unknown setting group (known: {}); ignored", key,
                        text::join(PERF_GROUPS, ", ")));
                else if (is_bool(*value))
                    r.value.groups[key] = json::as_bool(*value);
                else
                    r.lines.push_back(fmt::format(
                        "WARNING: config.json performance.{} is not true/false; using the default (on)", key));
            }
        }
    }
    if (!r.value.on) {
        r.lines.push_back("performance mode: off");
    } else {
        std::vector<std::string_view> on;
        for (std::string_view g : PERF_GROUPS) {
            auto it = r.value.groups.find(std::string(g));
            // A group not mentioned is on. With {"dock_animations": false} the line lists the
            // other four.
            if (it == r.value.groups.end() || it->second) on.push_back(g);
        }
        r.lines.push_back(fmt::format("performance mode: on (from config.json; groups: {})", text::join(on, ", ")));
    }
    return r;
}

// ---- the focus border's settings ----

Read<std::optional<std::vector<BorderMode>>> border_modes_from_bytes(const Doc& doc, const ColorCheck& color_ok) {
    // An empty value tells the caller to use the default modes. It stays empty until at least one
    // entry has proved usable.
    Read<std::optional<std::vector<BorderMode>>> r;
    const json::Value* list = nullptr;
    bool has_key = false;
    if (doc.root() && doc.root()->is_object())
        for (const json::Member& m : doc.root()->members())
            if (m.key == Key("border_modes").name) {
                list = &m.value;
                has_key = true;
            }
    // A document with no root, absent or invalid, also ends here. A border_modes of null does not:
    // the key exists, so it gets the warning below.
    if (!has_key) return {std::nullopt, {"border modes: the 10 defaults (Spark glow ... Rainbow, Off)"}};
    if (!list->is_array()) return {std::nullopt, {"WARNING: config.json border_modes is not a list; using the defaults"}};
    std::vector<BorderMode> modes;
    // Counts every entry, skipped ones too, so the number in a message is the entry's place in the
    // file, from 0.
    std::size_t i = 0;
    for (const json::Value& e : list->items()) {
        // An entry is usable when both are filled; each check below just leaves its own empty on
        // failure, and one message covers them all.
        std::optional<std::string> nm;
        std::optional<std::variant<std::string, BorderMode::Rainbow, BorderMode::Off>> look;
        if (e.is_object()) {
            const json::Value* name_v = nullptr;
            const json::Value* kind_v = nullptr;
            const json::Value* color_v = nullptr;
            for (const json::Member& m : e.members()) {
                if (m.key == "name") name_v = &m.value;
                if (m.key == "kind") kind_v = &m.value;
                if (m.key == "color") color_v = &m.value;
            }
            if (name_v && name_v->kind() == json::Value::Kind::String) {
                const std::string_view t = trim(name_v->str());
                const std::size_t n = scalar_count(t);
                // The limit is 40 characters, not bytes, and applies after trimming. A longer name
                // is not cut: the entry is skipped.
                if (n >= 1 && n <= 40) nm = std::string(t);
            }
            if (kind_v && kind_v->kind() == json::Value::Kind::String) {
                // Compared exactly, with no trimming or folding, so "Rainbow" is not a kind.
                const std::string_view k = kind_v->str();
                if (k == "static") {
                    // The grammar of colours is the caller's: color_ok judges the text, which is
                    // then stored as written. The kind is tested first, so color_ok is only given
                    // real strings.
                    if (color_v && color_v->kind() == json::Value::Kind::String && color_ok(color_v->str()))
                        look = std::string(color_v->str());
                } else if (k == "rainbow") {
                    look = BorderMode::Rainbow{};
                } else if (k == "off") {
                    look = BorderMode::Off{};
                } else if (k == "script") {
                    // Said as soon as the kind is seen, so an entry without a proper name gets
                    // this line and the skip warning too.
                    r.lines.push_back(fmt::format(
                        "config.json border_modes[{}]: v9 kind \"script\" is accepted but never run; using native Rainbow",
                        i));
                    look = BorderMode::Rainbow{};
                }
            }
        }
        if (nm && look)
            modes.push_back({std::move(*nm), std::move(*look)});
        else
            r.lines.push_back(fmt::format(
                "WARNING: config.json border_modes[{}] skipped (needs a name and kind static + color 0xAARRGGBB / "
                "glow(...) / gradient(...), rainbow, off, or the legacy script)",
                i));
        ++i;
    }
    // An empty list comes here as well as one whose entries were all skipped; the lines about
    // single entries stay in front of this one.
    if (modes.empty()) {
        r.lines.push_back("WARNING: config.json border_modes has no usable mode; using the defaults");
        return r;
    }
    std::vector<std::string_view> names;
    // Views into `modes`, so the line is joined before the vector is moved into the result.
    for (const BorderMode& m : modes) names.push_back(m.name);
    r.lines.push_back(fmt::format("border modes: {} (from config.json)", text::join(names, ", ")));
    r.value = std::move(modes);
    return r;
}

// Finds the saved mode name in the list in force and returns its index. Whatever goes wrong, the
// answer is index 0, the first mode.
Read<std::size_t> current_mode(const Doc& doc, const std::vector<std::string>& names) {
    const std::string tail =
        fmt::format("border mode: the first ({})", names.empty() ? std::string("none") : names.front());
    const File& file = doc.file();
    // No saved choice yet is an ordinary start: index 0 and nothing logged.
    if (file.missing && file.error.empty()) return {};
    if (!doc.present())
        return {0, {fmt::format("WARNING: could not read {} ({}); {}", doc.path().string(), file.error, tail)}};
    if (doc.invalid())
        return {0, {fmt::format("WARNING: border-mode.json is not valid JSON ({}); {}", *doc.error(), tail)}};
    const json::Value* v = doc.member("mode");
    // A root that is not an object has no member "mode" either, so the whole root is then shown in
    // the warning, cut short.
    if (!v || v->kind() != json::Value::Kind::String)
        return {0, {fmt::format("WARNING: border-mode.json holds {} where {{\"mode\": \"<name>\"}} belongs; {}",
                                shown(v ? *v : *doc.root()), tail)}};
    // The match is exact, and the first of equal names wins. With the names "Ice" and "Off", a
    // saved "Off" gives index 1. A mode since removed from config.json is not found and falls back
    // to the first.
    auto it = std::find(names.begin(), names.end(), v->str());
    if (it == names.end())
        return {0, {fmt::format("WARNING: border-mode.json mode {} is none of the border modes; {}",
                                text::debug(text::shortened(v->str())), tail)}};
    return {static_cast<std::size_t>(it - names.begin()), {}};
}

Read<std::optional<double>> border_radius_from_bytes(const Doc& doc) {
    const std::string def = "border_radius: not set (default: each window's own corner radius, from its style)";
    if (doc.invalid()) return {std::nullopt, {doc.invalid_line(def)}};
    const json::Value* v = doc.get("border_radius");
    if (!v) return {std::nullopt, {def}};
    // 0 is a setting in its own right and differs from no value, which leaves each window its own
    // radius.
    if (auto d = points(*v, 0, 40))
        return {*d, {fmt::format("border_radius: {} pt (from config.json; the same corner for every app)",
                                 text::display(*d))}};
    return {std::nullopt,
            {fmt::format("WARNING: config.json border_radius {} is not a number of points (0-40); {}", compact(*v), def)}};
}

Read<std::map<std::string, double>> border_radius_apps_from_bytes(const Doc& doc) {
    Read<std::map<std::string, double>> r;
    if (doc.invalid())
        return {{}, {fmt::format("WARNING: config.json is not valid JSON ({}); border_radius_apps: none", *doc.error())}};
    const json::Value* v = doc.get("border_radius_apps");
    if (!v) return r;
    if (!v->is_object())
        return {{},
                {fmt::format("WARNING: config.json border_radius_apps {} is not {{\"<bundle id>\": number}}; ignored",
                             compact(*v))}};
    // One value for each key as spelled, the last one given, visited in byte order.
    std::map<std::string, const json::Value*> entries;
    for (const json::Member& m : v->members()) entries[m.key] = &m.value;
    for (const auto& [key, value] : entries) {
        const std::string low = ascii_lower(trim(key));
        auto d = points(*value, 0, 40);
        if (low.empty() || !d) {
            r.lines.push_back(fmt::format("WARNING: config.json border_radius_apps {}: {} is not a bundle id with a "
                                          "number of points (0-40); that entry is ignored",
                                          text::debug(key), compact(*value)));
            continue;
        }
        // Keys that differ only in case or outer spaces meet here, and the later in byte order
        // wins. "COM.X" sorts before "com.x", so the value of "com.x" stays.
        r.value[low] = *d;
    }
    // The summary follows the warnings and is left out when no entry was taken.
    if (!r.value.empty()) {
        std::vector<std::string> parts;
        for (const auto& [k, d] : r.value) parts.push_back(fmt::format("{} {} pt", k, text::display(d)));
        r.lines.push_back(fmt::format("border_radius_apps: {}", text::join(parts, ", ")));
    }
    return r;
}

}  // namespace config
