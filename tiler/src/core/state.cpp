/*
 * Reads and writes the saved layout, the moved windows and the parked windows as JSON, and turns a
 * saved layout into a plan of live trees. Reading goes through field tables whose index selects
 * the member to fill, and problems travel as json::Error until check_state or parse_parked_lenient
 * catches them. A restore runs from check_state through match_windows, which pairs saved windows
 * with live ones, to make_plan, which loads each workspace through that pairing. In the other
 * direction saved_layout collects records from the model and state_text writes them; bound_depth
 * flattens trees nested deeper than a given limit.
 */
#include "core/state.hpp"

#include <fmt/format.h>

#include "core/model/model.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <limits>
#include <set>

namespace state {

namespace {

// The position is the variant index that read_tag returns and make_node tests: 0 is a leaf, 1 a
// split.
constexpr std::string_view kTags[] = {"leaf", "split"};

// The order within these tables matters: the visitors below switch on the bare index, so an entry
// inserted in the middle shifts the cases behind it. For a node written as an array it is also the
// order of the elements.
constexpr json::Field kLeafFields[] = {{"win", json::Absent::Allowed}};
constexpr json::Field kSplitFields[] = {{"stacked"}, {"ratio"}, {"first"}, {"second"}};

// "tree" may be left out of an object but holds its place in an array.
constexpr json::Field kWsFields[] = {{"n"},
                                     {"tree", json::Absent::FailsInArray},
                                     {"floats"},
                                     {"layout", json::Absent::Allowed},
                                     {"overflow", json::Absent::Allowed},
                                     {"overflow_shown", json::Absent::Allowed}};
constexpr json::Shape kWsShape{"struct SavedWs", kWsFields};

constexpr json::Field kWinFields[] = {{"id"}, {"pid"}, {"bundle"}, {"title"}};
constexpr json::Shape kWinShape{"struct SavedWin", kWinFields};

constexpr json::Field kScreensFields[] = {{"shown", json::Absent::Allowed},
                                          {"display", json::Absent::Allowed},
                                          {"home", json::Absent::Allowed},
                                          {"focused", json::Absent::Allowed}};
constexpr json::Shape kScreensShape{"struct SavedScreens", kScreensFields};

constexpr json::Field kStateFields[] = {{"version"},    {"saved_at"}, {"session"},
                                        {"cur"},        {"workspaces"}, {"windows"},
                                        {"screens", json::Absent::Allowed}};
constexpr json::Shape kStateShape{"struct State", kStateFields};

constexpr json::Field kRelFields[] = {{"key"}, {"dx"}, {"dy"}};
constexpr json::Shape kRelShape{"struct Rel", kRelFields};

constexpr json::Field kParkedFields[] = {{"id"},   {"pid"},
                                         {"exe"},  {"home"},
                                         {"seq", json::Absent::Allowed},
                                         {"rel", json::Absent::Allowed}};
constexpr json::Shape kParkedShape{"struct ParkedRec", kParkedFields};

constexpr json::Field kParkedFileFields[] = {{"visible", json::Absent::FailsInArray},
                                             {"displays", json::Absent::FailsInArray},
                                             {"windows"}};
constexpr json::Shape kParkedFileShape{"struct ParkedFile", kParkedFileFields};

constexpr json::Field kMovedFileFields[] = {{"windows"}};
constexpr json::Shape kMovedFileShape{"struct MovedFile", kMovedFileFields};

WinId read_win_id(const json::Value& v) { return json::as_int<WinId>(v); }

// The variant a tag names. Inside a held parent the variant index counts too.
std::size_t read_tag(const json::Value& v, bool held) {
    // read_tree passes held = false for the root, so a number there goes to json::as_variant like
    // any other value. Children of a split, and trees read by SavedTree::deserialize, accept 0 for
    // a leaf and 1 for a split.
    if (held && v.kind() == json::Value::Kind::Unsigned) {
        const auto i = json::as_int<std::uint64_t>(v);
        if (i >= 2) throw json::invalid_value(v, "variant index 0 <= i < 2");
        return static_cast<std::size_t>(i);
    }
    return json::as_variant(v, kTags);
}

// The fields of an object that carries its tag among them: every member but "t", read
// as a record reads its fields.
template <class Visit>
void tagged_fields(const json::Value& obj, std::span<const json::Field> fields, Visit&& visit) {
    std::vector<bool> seen(fields.size());
    for (const json::Member& m : obj.members()) {
        if (m.key == "t") continue;
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != m.key) ++i;
        // An unknown key is passed over before the duplicate check, so it may be repeated while a
        // known one may not.
        if (i == fields.size()) continue;
        if (seen[i]) throw json::duplicate_field(m);
        seen[i] = true;
        visit(i, m.value);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Fields with another setting are not reported: a leaf object without "win" is accepted
        // and stays a leaf without a window.
        if (!seen[i] && fields[i].absent == json::Absent::Fails) {
            throw json::missing_field(fields[i].name, obj);
        }
    }
}

SavedTree read_node(const json::Value& v, bool held);

// A null ratio is what the writer makes of a non-finite one; it reads back as NaN so
// that the saved layout survives (the tree loader makes it 0.5).
double read_ratio(const json::Value& v) {
    if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
    return json::as_f64(v);
}

// `items` holds the array elements behind the tag and is empty for an object, so the form is
// decided by `v` and not by `items`. That makes {"t":"leaf"} a leaf without a window, while
// ["leaf"] is an error.
SavedTree make_node(std::size_t tag, const json::Value& v, std::span<const json::Value> items) {
    const bool array = v.is_array();
    if (tag == 0) {
        SavedTree::Leaf leaf;
        auto field = [&](std::size_t, const json::Value& f) { leaf.win = json::optional(f, read_win_id); };
        if (!array) {
            tagged_fields(v, kLeafFields, field);
        } else if (items.empty()) {
            throw json::invalid_length(0, v, "struct variant SavedTree::Leaf with 1 element");
        } else if (items.size() > 1) {
            throw json::invalid_length(items.size(), v, "1 element in sequence");
        } else {
            field(0, items[0]);
        }
        return SavedTree{leaf};
    }
    bool stacked = false;
    double ratio = 0.5;
    // Optional because the children arrive one by one through the visitor, and an object may name
    // "second" before "first".
    std::optional<SavedTree> first, second;
    auto field = [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: stacked = json::as_bool(f); break;
            case 1: ratio = read_ratio(f); break;
            case 2: first = read_node(f, true); break;
            default: second = read_node(f, true); break;
        }
    };
    if (!array) {
        tagged_fields(v, kSplitFields, field);
    } else if (items.size() < 4) {
        throw json::invalid_length(items.size(), v, "struct variant SavedTree::Split with 4 elements");
    } else if (items.size() > 4) {
        throw json::invalid_length(items.size(), v, "4 elements in sequence");
    } else {
        for (std::size_t i = 0; i < 4; ++i) field(i, items[i]);
    }
    // Both children must have been read by now. The array form has passed the check for exactly 4
    // elements; the object form depends on tagged_fields throwing for a missing child, so neither
    // may be marked as allowed to be absent.
    return SavedTree{SavedTree::Split{stacked, ratio, std::move(*first), std::move(*second)}};
}

SavedTree read_node(const json::Value& v, bool held) {
    if (v.is_object()) {
        std::optional<std::size_t> tag;
        // The tag can stand anywhere among the members, and no other field can be read before the
        // variant is known, hence a pass of its own. It goes on after a hit to catch a second "t".
        for (const json::Member& m : v.members()) {
            if (m.key != "t") continue;
            if (tag) throw json::duplicate_field(m);
            tag = read_tag(m.value, held);
        }
        if (!tag) throw json::missing_field("t", v);
        return make_node(*tag, v, {});
    }
    if (v.is_array()) {
        const auto items = v.items();
        if (items.empty()) throw json::missing_field("t", v);
        // The first element is the tag; make_node gets the rest, so its indices start at the first
        // real field.
        return make_node(read_tag(items[0], held), v, items.subspan(1));
    }
    throw json::invalid_type(v, "internally tagged enum SavedTree");
}

SavedWs read_ws(const json::Value& v) {
    SavedWs ws;
    json::record(v, kWsShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: ws.n = json::as_int<std::uint8_t>(f); break;
            case 1: ws.tree = read_tree(f); break;
            case 2: ws.floats = json::list(f, read_win_id); break;
            case 3: ws.layout = json::optional(f, json::as_string); break;
            case 4: ws.overflow = json::list(f, read_win_id); break;
            default: ws.overflow_shown = json::as_bool(f); break;
        }
    });
    return ws;
}

SavedWin read_win(const json::Value& v) {
    SavedWin w;
    json::record(v, kWinShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: w.id = read_win_id(f); break;
            case 1: w.pid = json::as_int<std::int32_t>(f); break;
            case 2: w.bundle = json::as_string(f); break;
            default: w.title = json::as_string(f); break;
        }
    });
    return w;
}

// A map keyed by workspace number, the numbers written as decimal strings.
flat::Map<std::uint8_t, std::string> read_ws_keyed(const json::Value& v) {
    if (!v.is_object()) throw json::invalid_type(v, "a map");
    flat::Map<std::uint8_t, std::string> out;
    for (const json::Member& m : v.members()) {
        const std::string_view k = m.key;
        unsigned n = 0;
        // Accepts one spelling per number: "7" and "0" pass, "07", "+7" and the empty key do not,
        // and "256" fails the range check below. Two different keys therefore cannot mean the same
        // workspace.
        bool ok = !k.empty() && k.size() <= 3 && (k.size() == 1 || k.front() != '0');
        for (char c : k) {
            // The loop also runs over keys already refused. `n` may wrap there, which is defined
            // for unsigned, and its value no longer counts because `ok` stays false.
            ok = ok && c >= '0' && c <= '9';
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (!ok || n > 255) {
            throw json::Error(fmt::format("invalid type: string {}, expected u8", text::debug(k)), m.key_end);
        }
        // A key that appears twice keeps its last value.
        out.insert_or_assign(static_cast<std::uint8_t>(n), json::as_string(m.value));
    }
    return out;
}

Rel read_rel_record(const json::Value& v) {
    Rel r;
    json::record(v, kRelShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: r.key = json::as_string(f); break;
            case 1: r.dx = json::as_f64(f); break;
            default: r.dy = json::as_f64(f); break;
        }
    });
    return r;
}

ParkedRec read_parked_rec(const json::Value& v) {
    ParkedRec p;
    json::record(v, kParkedShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: p.id = read_win_id(f); break;
            case 1: p.pid = json::as_int<std::int32_t>(f); break;
            case 2: p.exe = json::as_string(f); break;
            case 3: p.home = layout::read_rect(f); break;
            case 4: p.seq = json::as_int<std::uint64_t>(f); break;
            default: p.rel = read_rel(f); break;
        }
    });
    return p;
}

// For maps with text keys and integer values; write_ws_keyed is the reverse, with numbers as keys
// and text as values.
template <class Map>
void write_string_map(json::Writer& w, const Map& m) {
    w.begin_object();
    for (const auto& [k, v] : m) w.key(k).integer(v);
    w.end_object();
}

void write_ws_keyed(json::Writer& w, const flat::Map<std::uint8_t, std::string>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) w.key(std::to_string(k)).string(v);
    w.end_object();
}

void write_wins(json::Writer& w, const std::vector<SavedWin>& wins) {
    w.begin_array();
    for (const SavedWin& win : wins) {
        w.begin_object().key("id").integer(win.id).key("pid").integer(win.pid);
        w.key("bundle").string(win.bundle).key("title").string(win.title).end_object();
    }
    w.end_array();
}

void write_ids(json::Writer& w, const std::vector<WinId>& ids) {
    w.begin_array();
    for (WinId id : ids) w.integer(id);
    w.end_array();
}

}  // namespace

// ---- saved trees ----

void SavedTree::serialize(json::Writer& w) const {
    w.begin_object();
    if (const auto* leaf = std::get_if<Leaf>(&node)) {
        w.key("t").string("leaf").key("win");
        if (leaf->win) {
            w.integer(*leaf->win);
        } else {
            w.null();
        }
    } else {
        const auto& s = std::get<Split>(node);
        w.key("t").string("split").key("stacked").boolean(s.stacked).key("ratio").number(s.ratio);
        // key returns the writer, so the child writes its own object as the value of the key just
        // named. The names have to match kSplitFields, or the reader passes over them as unknown.
        s.first->serialize(w.key("first"));
        s.second->serialize(w.key("second"));
    }
    w.end_object();
}

SavedTree SavedTree::deserialize(const json::Value& v) { return read_node(v, true); }

std::optional<SavedTree> read_tree(const json::Value& v) {
    // state_text writes null for a workspace without a tree. Below the root null is not accepted,
    // as make_node calls read_node directly.
    if (v.is_null()) return std::nullopt;
    return read_node(v, false);
}

// ---- state.json ----

std::vector<SavedWs> read_workspaces(const json::Value& v) { return json::list(v, read_ws); }

std::vector<SavedWin> read_windows(const json::Value& v) { return json::list(v, read_win); }

SavedScreens read_screens(const json::Value& v) {
    SavedScreens s;
    json::record(v, kScreensShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: {
                s.shown.clear();
                for (auto& [k, n] : json::map(f, json::as_int<std::uint8_t>)) s.shown.insert_or_assign(k, n);
                break;
            }
            case 1: s.display = read_ws_keyed(f); break;
            case 2: s.home = read_ws_keyed(f); break;
            default: s.focused = json::optional(f, json::as_string); break;
        }
    });
    return s;
}

// The names written here have to match the field tables above. A missing layout, an empty or
// hidden overflow and empty screens are left out, which the reader allows; a missing tree or focus
// is written as null.
std::string state_text(const State& state, json::Writer::Style style) {
    json::Writer w(style);
    w.begin_object();
    w.key("version").integer(state.version);
    w.key("saved_at").integer(state.saved_at);
    w.key("session").string(state.session);
    w.key("cur").integer(state.cur);
    w.key("workspaces").begin_array();
    for (const SavedWs& ws : state.workspaces) {
        w.begin_object().key("n").integer(ws.n).key("tree");
        if (ws.tree) {
            ws.tree->serialize(w);
        } else {
            w.null();
        }
        write_ids(w.key("floats"), ws.floats);
        if (ws.layout) w.key("layout").string(*ws.layout);
        if (!ws.overflow.empty()) write_ids(w.key("overflow"), ws.overflow);
        if (ws.overflow_shown) w.key("overflow_shown").boolean(true);
        w.end_object();
    }
    w.end_array();
    write_wins(w.key("windows"), state.windows);
    if (!state.screens.empty()) {
        const SavedScreens& s = state.screens;
        w.key("screens").begin_object();
        write_string_map(w.key("shown"), s.shown);
        write_ws_keyed(w.key("display"), s.display);
        write_ws_keyed(w.key("home"), s.home);
        w.key("focused");
        if (s.focused) {
            w.string(*s.focused);
        } else {
            w.null();
        }
        w.end_object();
    }
    w.end_object();
    return std::move(w).take();
}

State parse_state(std::string_view bytes) {
    const json::Value root = json::parse(bytes, json::kMaxDepth);
    State st;
    json::record(root, kStateShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: st.version = json::as_int<std::uint32_t>(f); break;
            case 1: st.saved_at = json::as_int<std::uint64_t>(f); break;
            case 2: st.session = json::as_string(f); break;
            case 3: st.cur = json::as_int<std::uint8_t>(f); break;
            case 4: st.workspaces = read_workspaces(f); break;
            case 5: st.windows = read_windows(f); break;
            default: st.screens = read_screens(f); break;
        }
    });
    return st;
}

// ---- the depth the reader takes ----

std::size_t depth(const SavedTree& tree) {
    // A lone leaf has depth 0 and each split adds one to its deeper side, so a split of a leaf and
    // a split of two leaves has depth 2.
    const auto* s = std::get_if<SavedTree::Split>(&tree.node);
    return s ? 1 + std::max(depth(*s->first), depth(*s->second)) : 0;
}

namespace {

// First side before second, the order balanced keeps as well: flattening changes the nesting but
// not the sequence of the windows.
void leaves_of(const SavedTree& t, std::vector<SavedTree::Leaf>& out) {
    if (const auto* leaf = std::get_if<SavedTree::Leaf>(&t.node)) {
        out.push_back(*leaf);
        return;
    }
    const auto& s = std::get<SavedTree::Split>(t.node);
    leaves_of(*s.first, out);
    leaves_of(*s.second, out);
}

// Splits a balanced tree of n leaves needs on its longest path.
std::size_t balanced_depth(std::size_t n) {
    // The smallest d with 2^d >= n: one leaf needs 0, four need 2, five need 3.
    std::size_t d = 0;
    while ((std::size_t{1} << d) < n) ++d;
    return d;
}

SavedTree balanced(std::span<const SavedTree::Leaf> leaves, bool stacked) {
    // `leaves` must not be empty, since half of nothing is nothing and the recursion would not
    // end. Any tree has at least one leaf, so leaves_of meets this.
    if (leaves.size() == 1) return SavedTree{leaves.front()};
    // The ratio gives every leaf an equal share: five leaves are cut into 2 and 3 with ratio 0.4.
    // Halving also keeps the longest path at balanced_depth, which the test in within counts on.
    const std::size_t half = leaves.size() / 2;
    const double ratio = static_cast<double>(half) / static_cast<double>(leaves.size());
    return SavedTree{SavedTree::Split{stacked, ratio, balanced(leaves.first(half), !stacked),
                                      balanced(leaves.subspan(half), !stacked)}};
}

// Counts leaves without a window as well, because they take a place in the nesting; leaves()
// leaves them out.
std::size_t leaf_count(const SavedTree& t) {
    const auto* s = std::get_if<SavedTree::Split>(&t.node);
    return s ? leaf_count(*s->first) + leaf_count(*s->second) : 1;
}

// The split keeps its place while both children still fit below it flattened;
// the first split that cannot is flattened whole.
SavedTree within(const SavedTree& t, std::size_t left) {
    if (depth(t) <= left) return t;
    // The depth is above `left` and so at least 1, which means that this node is a split.
    const auto& s = std::get<SavedTree::Split>(t.node);
    // `left` is the depth still allowed from this node down; it is tested first because left - 1
    // would wrap at 0. Take a chain of four leaves, depth 3, with left = 2: the second child has
    // three leaves and needs 2 levels where 1 remains, so the chain is rebuilt as two pairs. With
    // left = 3 the tree is returned as it is.
    if (left >= 1 && balanced_depth(leaf_count(*s.first)) <= left - 1 &&
        balanced_depth(leaf_count(*s.second)) <= left - 1)
        return SavedTree{SavedTree::Split{s.stacked, s.ratio, within(*s.first, left - 1), within(*s.second, left - 1)}};
    // More than 2^left leaves fit into no binary tree of that depth; the result is then as shallow
    // as possible but still deeper than `left`.
    std::vector<SavedTree::Leaf> all;
    leaves_of(t, all);
    return balanced(all, s.stacked);
}

}  // namespace

// Changes the trees in place and returns the numbers of the workspaces changed, in ascending
// order. A number appears twice if two records share it and both were too deep.
std::vector<std::uint8_t> bound_depth(State& st, std::size_t limit) {
    std::vector<std::uint8_t> flattened;
    for (SavedWs& ws : st.workspaces) {
        if (!ws.tree || depth(*ws.tree) <= limit) continue;
        ws.tree = within(*ws.tree, limit);
        flattened.push_back(ws.n);
    }
    std::sort(flattened.begin(), flattened.end());
    return flattened;
}

// ---- the login session and the start-up read ----

std::string session_key_of(std::optional<std::uint64_t> boot_seconds, std::uint32_t uid, std::uint64_t run) {
    // A boot time of 0 counts as unreadable. The fallback key contains the run number, so keys
    // from runs with different numbers differ in same_session, which compares such keys as plain
    // text.
    if (boot_seconds && *boot_seconds > 0) return fmt::format("boot {} uid {}", *boot_seconds, uid);
    return fmt::format("{} (kern.boottime unreadable) uid {} run {}", "unknown boot", uid, run);
}

namespace {

// `user` is a view into the parsed key and must not outlive that key's text.
struct Session {
    std::uint64_t boot = 0;
    std::string_view user;
};

std::optional<Session> parse_session(std::string_view key) {
    // A key that starts with "unknown boot" fails here, so it has no boot time to compare.
    if (!key.starts_with("boot ")) return std::nullopt;
    key.remove_prefix(5);
    const auto sep = key.find(" uid ");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view boot = key.substr(0, sep);
    if (boot.starts_with('+')) boot.remove_prefix(1);
    if (boot.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : boot) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying: n * 10 + d fits in 64 bits exactly when n is at most (max -
        // d) / 10. A longer number gives none instead of a wrapped value that might match.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    // The 5 is the length of " uid ". What follows stays text and is later compared exactly, not
    // as a number.
    return Session{n, key.substr(sep + 5)};
}

}  // namespace

bool same_session(std::string_view a, std::string_view b) {
    const auto pa = parse_session(a);
    const auto pb = parse_session(b);
    // If either key has another form, identical text is the one way to match.
    if (!pa || !pb) return a == b;
    // Subtracts the smaller from the larger, as unsigned values would wrap. Boot times of 5000 and
    // 5005 seconds count as one session, 5000 and 5006 do not.
    const std::uint64_t diff = pa->boot > pb->boot ? pa->boot - pb->boot : pb->boot - pa->boot;
    return pa->user == pb->user && diff < 6;
}

std::optional<std::string> boot_time_warning(std::string_view key) {
    // session_key_of writes these words and check_state tests for them, so the wording has to
    // change in all three places together.
    if (!key.starts_with("unknown boot")) return std::nullopt;
    return fmt::format(
        "WARNING: could not read the boot time (sysctl kern.boottime); session {}: the saved layout is not restored "
        "this run",
        text::debug(key));
}

// A time ahead of `now` gives 0 instead of a wrapped, huge age; check_state tests the future
// separately.
std::uint64_t age(std::uint64_t saved_at, std::uint64_t now) { return saved_at > now ? 0 : now - saved_at; }

// Returns the state, or the reason for starting fresh. The first check that fails decides the
// reason, so the later ones can rely on the earlier: the session and the times are compared once
// the version is known to be 1.
std::variant<State, std::string> check_state(std::string_view bytes, std::uint64_t now, std::string_view key) {
    State st;
    try {
        // Every json::Error from reading ends here, be it broken syntax, a missing field or a
        // value of the wrong type.
        st = parse_state(bytes);
    } catch (const json::Error& e) {
        return fmt::format("state.json is not valid ({}); starting fresh", e.what());
    }
    if (st.version != 1) return fmt::format("state.json version {} (expected {}); starting fresh", st.version, 1);
    // Has to come before same_session: two equal keys of this kind would match as text although
    // neither says anything about the boot.
    if (key.starts_with("unknown boot") || std::string_view(st.session).starts_with("unknown boot"))
        return fmt::format(
            "the boot time could not be read (now {}, file {}); not restoring (a reboot can't be ruled out); starting fresh",
            text::debug(key), text::debug(st.session));
    if (!same_session(st.session, key))
        return fmt::format("state.json is from another login session ({}; now {}); starting fresh", st.session, key);
    // An age of exactly 86400 s still passes. A file from the future has age 0 and would pass the
    // first half, so the second half refuses it once it is more than 60 s ahead.
    if (age(st.saved_at, now) > 86400 || (st.saved_at > now && st.saved_at - now > 60))
        return fmt::format("state.json is stale ({} s old, limit {} s); starting fresh", age(st.saved_at, now), 86400);
    // The same range that saved_layout writes and make_plan accepts.
    if (st.cur < 1 || st.cur > 9)
        return fmt::format("state.json current workspace {} is out of range; starting fresh", st.cur);
    return st;
}

// ---- moved.json ----

std::string moved_text(const std::vector<SavedWin>& wins, json::Writer::Style style) {
    json::Writer w(style);
    w.begin_object();
    write_wins(w.key("windows"), wins);
    w.end_object();
    return std::move(w).take();
}

std::vector<SavedWin> parse_moved(std::string_view bytes) {
    const json::Value root = json::parse(bytes);
    std::vector<SavedWin> out;
    json::record(root, kMovedFileShape, [&](std::size_t, const json::Value& f) { out = read_windows(f); });
    return out;
}

// ---- parked.json ----

std::optional<Rel> read_rel(const json::Value& v) { return json::optional(v, read_rel_record); }

void one_record_per_window(std::vector<ParkedRec>& recs, const NamesItsWindow& names_it) {
    std::map<WinId, std::size_t> named;
    for (const ParkedRec& r : recs) ++named[r.id];
    // The record each window named more than once keeps; the others go.
    std::map<WinId, std::size_t> chosen;
    // Going from the back makes the latest record the first choice. An earlier one takes over when
    // names_it rejects the current choice and accepts the earlier; once an accepted record is
    // chosen it stays. With an empty names_it, or when none is accepted, the latest remains.
    for (std::size_t i = recs.size(); i-- > 0;) {
        const WinId id = recs[i].id;
        if (named.at(id) < 2) continue;
        const auto c = chosen.find(id);
        if (c == chosen.end())
            chosen.emplace(id, i);
        else if (names_it && !names_it(recs[c->second]) && names_it(recs[i]))
            c->second = i;
    }
    std::set<WinId> placed;
    std::vector<ParkedRec> kept;
    kept.reserve(recs.size());
    // A window keeps the position of its last record even if the contents come from an earlier
    // one. Records 5a, 6, 5b become 6, 5b, or 6, 5a when names_it accepts 5a but not 5b.
    for (std::size_t i = recs.size(); i-- > 0;) {
        const WinId id = recs[i].id;
        if (!placed.insert(id).second) continue;
        const auto c = chosen.find(id);
        // The records are moved here, after names_it has seen them whole. The loop may still reach
        // one that was moved from, but its window is in `placed` by then and it is skipped.
        kept.push_back(std::move(recs[c == chosen.end() ? i : c->second]));
    }
    // `kept` was filled from back to front, so the reverse iterators restore the original order.
    recs.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

std::vector<ParkedRec> read_parked_windows(const json::Value& v) {
    // One bad record makes the whole read throw here; parse_parked_lenient counts it and goes on.
    std::vector<ParkedRec> recs = json::list(v, read_parked_rec);
    one_record_per_window(recs);
    return recs;
}

ParkedFile parse_parked(std::string_view bytes) {
    const json::Value root = json::parse(bytes);
    ParkedFile file;
    json::record(root, kParkedFileShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: file.visible = json::optional(f, layout::read_rect); break;
            case 1: file.displays = json::list(f, layout::read_rect); break;
            default: file.windows = read_parked_windows(f); break;
        }
    });
    return file;
}

ParkedRead parse_parked_lenient(std::string_view bytes, const NamesItsWindow& names_it) {
    const json::Value root = json::parse(bytes);
    ParkedRead out;
    json::record(root, kParkedFileShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: out.file.visible = json::optional(f, layout::read_rect); break;
            case 1: out.file.displays = json::list(f, layout::read_rect); break;
            default:
                if (!f.is_array()) throw json::invalid_type(f, "a sequence");
                out.file.windows.clear();
                out.skipped = 0;
                for (const json::Value& item : f.items()) {
                    // The try covers one record. An error in the text as a whole, in another
                    // field, or a "windows" that is no array still reaches the caller.
                    try {
                        out.file.windows.push_back(read_parked_rec(item));
                    } catch (const json::Error&) {
                        ++out.skipped;
                    }
                }
                // Records dropped here as duplicates are not added to `skipped`, which counts the
                // unreadable ones.
                one_record_per_window(out.file.windows, names_it);
                break;
        }
    });
    return out;
}

std::string parked_text(const ParkedFile& file, json::Writer::Style style) {
    json::Writer w(style);
    w.begin_object().key("visible");
    if (file.visible) {
        layout::write(w, *file.visible);
    } else {
        w.null();
    }
    // An empty list is left out of the object, while "visible" is written as null when there is
    // none.
    if (!file.displays.empty()) {
        w.key("displays").begin_array();
        for (const layout::Rect& r : file.displays) layout::write(w, r);
        w.end_array();
    }
    w.key("windows").begin_array();
    for (const ParkedRec& p : file.windows) {
        w.begin_object().key("id").integer(p.id).key("pid").integer(p.pid).key("exe").string(p.exe);
        layout::write(w.key("home"), p.home);
        w.key("seq").integer(p.seq);
        if (p.rel) {
            w.key("rel").begin_object().key("key").string(p.rel->key);
            w.key("dx").number(p.rel->dx).key("dy").number(p.rel->dy).end_object();
        }
        w.end_object();
    }
    w.end_array().end_object();
    return std::move(w).take();
}

std::optional<SavedWs> saved_ws(const model::Model& m, std::uint8_t ws) {
    SavedWs out;
    out.n = ws;
    if (const dwindle::Tree* t = m.trees.get(ws)) out.tree = save_tree(*t);
    for (const auto& [id, win] : m.windows) {
        if (win.ws == ws && win.floating) out.floats.push_back(id);
    }
    if (const model::Placement* p = m.layouts.get(ws)) out.layout = std::string(model::keyword(*p));
    if (const auto* row = m.rows.get(ws)) out.overflow = *row;
    out.overflow_shown = m.rows_shown.contains(ws);
    // overflow_shown is not part of the test: a row marked as shown but without windows is no
    // reason to keep a record.
    if (!out.tree && out.floats.empty() && !out.layout && out.overflow.empty()) return std::nullopt;
    return out;
}

std::vector<SavedWs> saved_layout(const model::Model& m) {
    std::vector<SavedWs> out;
    // Gives at most one record per workspace, in ascending order, so the rule in make_plan that
    // the first record for a number counts drops none of these.
    for (std::uint8_t ws = 1; ws <= 9; ++ws) {
        if (auto rec = saved_ws(m, ws)) out.push_back(std::move(*rec));
    }
    return out;
}

SavedTree save_tree(const dwindle::Tree& tree) {
    // The identities of leaves and splits are not saved; load_tree draws fresh ones.
    if (const dwindle::Leaf* leaf = tree.as_leaf()) return SavedTree{SavedTree::Leaf{leaf->win}};
    const dwindle::Split& s = *tree.as_split();
    return SavedTree{SavedTree::Split{s.stacked, s.ratio, save_tree(*s.first), save_tree(*s.second)}};
}

std::optional<dwindle::Tree> load_tree(const SavedTree& saved, const std::map<WinId, WinId>& live) {
    if (const auto* leaf = std::get_if<SavedTree::Leaf>(&saved.node)) {
        if (!leaf->win) return std::nullopt;
        auto it = live.find(*leaf->win);
        if (it == live.end()) return std::nullopt;
        // The leaf takes the live id, which differs from the saved one when the window was matched
        // by its title.
        return dwindle::Tree(dwindle::Leaf{it->second, dwindle::fresh_id()});
    }
    const auto& s = std::get<SavedTree::Split>(saved.node);
    std::optional<dwindle::Tree> first = load_tree(*s.first, live);
    std::optional<dwindle::Tree> second = load_tree(*s.second, live);
    // A split that lost one side is replaced by the other, so the remaining windows take over the
    // room. If both sides are gone, `second` is empty too and the loss passes upwards until a
    // split with a surviving side, or the whole tree is none.
    if (!first) return second;
    if (!second) return first;
    // A hand-edited or damaged file may hold any ratio; the solver needs a sane one.
    const double ratio = std::isfinite(s.ratio) ? std::fmin(std::fmax(s.ratio, 0.05), 0.95) : 0.5;
    return dwindle::Tree(
        dwindle::Split{s.stacked, dwindle::fresh_id(), ratio, std::move(*first), std::move(*second)});
}

std::size_t leaves(const SavedTree& tree) {
    if (const auto* leaf = std::get_if<SavedTree::Leaf>(&tree.node)) return leaf->win ? 1 : 0;
    const auto& s = std::get<SavedTree::Split>(tree.node);
    return leaves(*s.first) + leaves(*s.second);
}

namespace ws_of {
bool has(const SavedTree& tree, WinId win) {
    // A leaf without a window compares unequal to any id.
    if (const auto* leaf = std::get_if<SavedTree::Leaf>(&tree.node)) return leaf->win == win;
    const auto& s = std::get<SavedTree::Split>(tree.node);
    return has(*s.first, win) || has(*s.second, win);
}
}  // namespace ws_of

std::map<WinId, WinId> match_windows(const std::vector<SavedWin>& saved,
                                     const std::vector<LiveWin>& live) {
    std::map<WinId, WinId> out;
    if (saved.empty() || live.empty()) return out;
    std::set<WinId> used;
    // Exact matches are settled for all saved windows first. In a single pass a title could claim
    // a live window that a later saved entry names by its id. The pid has to agree as well; the id
    // alone is not enough.
    for (const SavedWin& s : saved) {
        for (const LiveWin& l : live) {
            if (l.id == s.id && l.pid == s.pid) {
                out[s.id] = s.id;
                used.insert(s.id);
                break;
            }
        }
    }
    // A window that came back under a new id keeps its pid and, usually, its title.
    for (const SavedWin& s : saved) {
        if (out.contains(s.id) || s.title.empty()) continue;
        for (const LiveWin& l : live) {
            // `used` gives a live window to one saved window at most. Two saved windows of one
            // process with the same title therefore take two live ones in the order of the lists,
            // and a third stays unmatched if there are no more.
            if (!used.contains(l.id) && l.pid == s.pid && l.title == s.title) {
                out[s.id] = l.id;
                used.insert(l.id);
                break;
            }
        }
    }
    return out;
}

std::vector<SavedWin> tiled_windows(const State& state) {
    std::set<WinId> tiled;
    std::set<std::uint8_t> seen;
    for (const SavedWs& ws : state.workspaces) {
        // The same filter as in make_plan, so the windows counted as tiled are those of the
        // records it would restore.
        if (ws.n < 1 || ws.n > 9 || !seen.insert(ws.n).second) continue;
        for (const SavedWin& w : state.windows)
            if (ws.tree && ws_of::has(*ws.tree, w.id)) tiled.insert(w.id);
        // Windows in the overflow row count as tiled although they are not in the tree. Ids
        // without an entry in state.windows drop out in the last loop, which also keeps that
        // list's order.
        tiled.insert(ws.overflow.begin(), ws.overflow.end());
    }
    std::vector<SavedWin> out;
    for (const SavedWin& w : state.windows)
        if (tiled.contains(w.id)) out.push_back(w);
    return out;
}

std::optional<WinId> holder(const std::vector<SavedWin>& saved, const std::vector<LiveWin>& present,
                            const LiveWin& live) {
    // Only the windows of live's process can meet: the rest is left out, so that a
    // desktop of many windows costs a window's own few.
    std::vector<SavedWin> mine;
    for (const SavedWin& s : saved)
        if (s.pid == live.pid) mine.push_back(s);
    if (mine.empty()) return std::nullopt;
    std::vector<LiveWin> now;
    // `live` is left out here and added once below, so `present` may contain it or not, and the
    // title used is the one in `live`.
    for (const LiveWin& l : present)
        if (l.pid == live.pid && l.id != live.id) now.push_back(l);
    now.push_back(live);
    // In the engine's order, so that a title finds the window the start-up finds.
    std::sort(now.begin(), now.end(), [](const LiveWin& a, const LiveWin& b) { return a.id < b.id; });
    // The match runs over all windows of the process, not over `live` alone: another window may
    // have the better claim to a saved one, and `live` then must not get it.
    for (const auto& [held, by] : match_windows(mine, now))
        if (by == live.id) return held;
    return std::nullopt;
}

bool holds(const std::vector<SavedWin>& saved, const std::vector<LiveWin>& present, const LiveWin& live) {
    return holder(saved, present, live).has_value();
}

Plan make_plan(const State& state, const std::map<WinId, WinId>& match) {
    Plan plan;
    // Counts the pairs in `match`, floating windows included, whereas `gone` counts lost tree
    // leaves; the two need not add up to the number of saved windows.
    plan.matched = match.size();
    plan.current = state.cur;
    plan.screens = state.screens;
    const auto live = [&](WinId saved) -> std::optional<WinId> {
        auto it = match.find(saved);
        if (it == match.end()) return std::nullopt;
        return it->second;
    };
    std::set<std::uint8_t> seen;
    for (const SavedWs& ws : state.workspaces) {
        // Numbers outside 1 to 9 are passed over, and the first record for a number counts. A
        // repeated one would otherwise overwrite the tree and be added to `gone` again.
        if (ws.n < 1 || ws.n > 9 || !seen.insert(ws.n).second) continue;
        if (ws.tree) {
            std::optional<dwindle::Tree> tree = load_tree(*ws.tree, match);
            const std::size_t kept = tree ? tree->wins().size() : 0;
            // load_tree keeps some of the leaves that leaves() counts, so `kept` is not the larger
            // and the unsigned difference cannot wrap. A tree of three windows with one closed
            // adds 1.
            plan.gone += leaves(*ws.tree) - kept;
            if (tree) plan.trees.insert_or_assign(ws.n, std::move(*tree));
        }
        if (ws.layout) {
            // A word that parse_placement does not know leaves the workspace without an entry; the
            // rest of its record is still used.
            if (auto layout = model::parse_placement(*ws.layout)) plan.layouts.insert_or_assign(ws.n, *layout);
        }
        for (WinId f : ws.floats) {
            // A window listed as floating on two workspaces ends up on the one that comes later in
            // the file.
            if (auto id = live(f)) plan.floats.insert_or_assign(*id, ws.n);
        }
        std::vector<WinId> row;
        for (WinId w : ws.overflow) {
            if (auto id = live(w)) row.push_back(*id);
        }
        // Windows that are gone close up and the rest keep their saved order. If none is left
        // there is no entry, and the shown flag goes with it.
        if (!row.empty()) plan.rows.insert_or_assign(ws.n, std::pair{std::move(row), ws.overflow_shown});
    }
    return plan;
}

}  // namespace state
