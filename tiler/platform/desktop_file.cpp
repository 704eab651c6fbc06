// The whole desktop as a JSON file, written through after every change.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/desktop.hpp"

namespace mac::sim::detail {

namespace {

using nlohmann::json;

// JSON text has to be UTF-8, which paths and file contents need not be, so their bytes are saved
// as hex. The loop takes unsigned char because a negative char would index before the start of
// digits. The byte 0x2f gives "2f": 0x2f >> 4 is 2, and 0x2f & 15 is 15, the digit f.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Reads what hex writes, lowercase digits only, and checks nothing. "2f" gives 2 << 4 | 15, which
// is 47, the slash. A last digit without a partner is dropped.
std::string unhex(const std::string& text) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

json rect(const CGRect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }
CGRect rect(const json& j) { return CGRectMake(j.at(0), j.at(1), j.at(2), j.at(3)); }
// Saved as the bare tick count, so the unit of Duration is part of the file format.
json ns(Duration d) { return d.count(); }
Duration ns(const json& j) { return Duration(j.get<Duration::rep>()); }

// The kind is saved as its number, so reordering the enumerators would change what older files
// mean.
json elem(const Elem& e) { return {static_cast<int>(e.kind), e.pid, e.node}; }
Elem elem(const json& j) { return Elem{static_cast<Elem::Kind>(j.at(0).get<int>()), j.at(1), j.at(2)}; }

json val(const Val& v);
Val val(const json& j);

// Values that JSON has types for are saved plainly. A box, an element and a dictionary each become
// an object with a key of their own, by which the reader tells them apart. A dictionary is saved
// as a list of pairs, which keeps its order and any repeated key.
json val(const Val& v) {
    struct Visit {
        json operator()(std::monostate) const { return nullptr; }
        json operator()(bool b) const { return b; }
        json operator()(std::int64_t i) const { return i; }
        json operator()(double d) const { return d; }
        json operator()(const std::string& s) const { return s; }
        json operator()(const Box& b) const { return {{"box", b.type}, {"v", {b.v[0], b.v[1], b.v[2], b.v[3]}}}; }
        json operator()(const Elem& e) const { return {{"elem", elem(e)}}; }
        json operator()(const Array& a) const {
            json out = json::array();
            for (const auto& x : a) out.push_back(val(x));
            return out;
        }
        json operator()(const Dict& d) const {
            json out = json::array();
            for (const auto& [k, x] : d) out.push_back({k, val(x)});
            return {{"dict", out}};
        }
    };
    return std::visit(Visit{}, v.v);
}

Val val(const json& j) {
    if (j.is_null()) return null();
    if (j.is_boolean()) return boolean(j.get<bool>());
    // Integers are tested before numbers in general, since is_number holds for them too. A real
    // 1.0 is written with its decimal point and so comes back as a real, not as an integer.
    if (j.is_number_integer()) return integer(j.get<std::int64_t>());
    if (j.is_number()) return real(j.get<double>());
    if (j.is_string()) return text(j.get<std::string>());
    if (j.is_array()) {
        Array a;
        for (const auto& x : j) a.push_back(val(x));
        return array(std::move(a));
    }
    if (j.contains("box")) {
        const auto& v = j.at("v");
        return box(static_cast<AXValueType>(j.at("box").get<int>()), v.at(0), v.at(1), v.at(2), v.at(3));
    }
    if (j.contains("elem")) return element(elem(j.at("elem")));
    // Whatever is neither a box nor an element must be a dictionary; at() throws on any other
    // object, and the load fails.
    Dict d;
    for (const auto& e : j.at("dict")) d.emplace_back(e.at(0).get<std::string>(), val(e.at(1)));
    return dict(std::move(d));
}

// An attribute without a value and one that holds the null value both write null under "value".
// Only "has" tells them apart, and the reader goes by it.
json attrs(const std::map<std::string, Stored>& a) {
    json out = json::object();
    for (const auto& [k, st] : a) out[k] = {{"value", st.value ? val(*st.value) : json()}, {"has", st.value.has_value()},
                                           {"settable", st.settable}};
    return out;
}

std::map<std::string, Stored> attrs(const json& j) {
    std::map<std::string, Stored> out;
    for (const auto& [k, v] : j.items())
        out[k] = Stored{v.at("has").get<bool>() ? std::optional(val(v.at("value"))) : std::nullopt, v.at("settable")};
    return out;
}

// Optional fields are written only when set, and the reader takes a missing key as not set. A new
// field needs a line here and one in the reader below; if the reader uses at() for it, files saved
// before will no longer load.
json window(const WinState& ws) {
    const Window& w = ws.w;
    const Response& r = ws.r;
    json j = {{"id", w.id},
              {"pid", w.pid},
              {"frame", rect(w.frame)},
              {"bounds", rect(ws.cg)},
              {"title", w.title},
              {"role", w.role},
              {"subrole", w.subrole},
              {"layer", w.layer},
              {"alpha", w.alpha},
              {"modal", w.modal},
              {"minimized", w.minimized},
              {"full_screen", w.full_screen},
              {"resizable", w.resizable},
              {"space", w.space},
              {"all_spaces", w.all_spaces},
              {"in_window_server", w.in_window_server},
              {"in_ax", w.in_ax},
              {"above_menu_bar", w.above_menu_bar},
              {"writes", ws.writes},
              {"space_before", ws.space_before},
              {"frame_before", rect(ws.frame_before)}};
    // What the program's writes last asked of it, for the expectations of a later look.
    if (ws.given_pos) j["given_pos"] = {ws.given_pos->x, ws.given_pos->y};
    if (ws.given_size) j["given_size"] = {ws.given_size->width, ws.given_size->height};
    // These flags are known by their place alone. The order must match the reader's, and a new one
    // goes at the end, where the reader can tell from the length that an older file lacks it.
    j["given_flags"] = {ws.pos_refused,  ws.size_refused, ws.pos_by_write,  ws.size_by_write,
                        ws.moved_itself, ws.refusal_open, ws.looked_since, ws.moved_undragged,
                        ws.ignored_again};
    if (ws.ignored_pos) j["ignored_pos"] = {ws.ignored_pos->x, ws.ignored_pos->y};
    if (ws.ignored_size) j["ignored_size"] = {ws.ignored_size->width, ws.ignored_size->height};
    if (w.min_size) j["min_size"] = {w.min_size->width, w.min_size->height};
    if (w.max_size) j["max_size"] = {w.max_size->width, w.max_size->height};
    json b = {{"lag", ns(r.lag)},
              {"clamp_after", ns(r.clamp_after)},
              {"cg_lag", ns(r.cg_lag)},
              {"refuse_move", r.refuse_move},
              {"refuse_size", r.refuse_size},
              {"vanish_after_writes", r.vanish_after_writes},
              {"refuse_writes", r.refuse_writes},
              {"size_step", {r.size_step.width, r.size_step.height}},
              {"move_after", ns(r.move_after)}};
    if (r.moves_to) b["moves_to"] = {r.moves_to->x, r.moves_to->y};
    j["behaviour"] = b;
    // Left out when nothing is on its way, which the reader takes as an empty list.
    if (!ws.pending.empty()) {
        json& on_way = j["pending"] = json::array();
        // A change may carry a position, a size or both; a part it does not carry is written as
        // null. Times are ticks since the epoch of the clock, and the list keeps its order.
        for (const Pending& p : ws.pending)
            on_way.push_back({{"at", ns(p.at.time_since_epoch())},
                              {"cg", p.cg},
                              {"pos", p.pos ? json{p.pos->x, p.pos->y} : json()},
                              {"size", p.size ? json{p.size->width, p.size->height} : json()},
                              {"write", p.write},
                              {"own", p.own}});
    }
    return j;
}

// The reverse of the writer above. at() throws on a missing key or a wrong type, which attach and
// load_file turn into a failed load. Keys that may be missing are tested with contains first,
// because operator[] on a const json must not be given an absent key.
WinState window(const json& j) {
    WinState ws;
    Window& w = ws.w;
    w.id = j.at("id");
    w.pid = j.at("pid");
    w.frame = rect(j.at("frame"));
    ws.cg = rect(j.at("bounds"));
    w.title = j.at("title");
    w.role = j.at("role");
    w.subrole = j.at("subrole");
    w.layer = j.at("layer");
    w.alpha = j.at("alpha");
    w.modal = j.at("modal");
    w.minimized = j.at("minimized");
    w.full_screen = j.at("full_screen");
    w.resizable = j.at("resizable");
    w.space = j.at("space");
    w.all_spaces = j.at("all_spaces");
    w.in_window_server = j.at("in_window_server");
    w.in_ax = j.at("in_ax");
    w.above_menu_bar = j.at("above_menu_bar");
    ws.writes = j.at("writes");
    ws.space_before = j.at("space_before");
    ws.frame_before = rect(j.at("frame_before"));
    if (j.contains("given_pos")) ws.given_pos = CGPointMake(j["given_pos"].at(0), j["given_pos"].at(1));
    if (j.contains("given_size")) ws.given_size = CGSizeMake(j["given_size"].at(0), j["given_size"].at(1));
    if (j.contains("given_flags")) {
        const json& f = j["given_flags"];
        ws.pos_refused = f.at(0), ws.size_refused = f.at(1), ws.pos_by_write = f.at(2), ws.size_by_write = f.at(3);
        // The first four flags must be there, while later ones read as false when the list is too
        // short. With five entries, moved_itself comes from the fifth and the other four flags are
        // false.
        ws.moved_itself = f.size() > 4 && f.at(4).get<bool>();
        ws.refusal_open = f.size() > 5 && f.at(5).get<bool>();
        ws.looked_since = f.size() > 6 && f.at(6).get<bool>();
        ws.moved_undragged = f.size() > 7 && f.at(7).get<bool>();
        ws.ignored_again = f.size() > 8 && f.at(8).get<bool>();
    }
    if (j.contains("ignored_pos")) ws.ignored_pos = CGPointMake(j["ignored_pos"].at(0), j["ignored_pos"].at(1));
    if (j.contains("ignored_size")) ws.ignored_size = CGSizeMake(j["ignored_size"].at(0), j["ignored_size"].at(1));
    if (j.contains("min_size")) w.min_size = CGSizeMake(j["min_size"].at(0), j["min_size"].at(1));
    if (j.contains("max_size")) w.max_size = CGSizeMake(j["max_size"].at(0), j["max_size"].at(1));
    const json& b = j.at("behaviour");
    Response& r = ws.r;
    r.lag = ns(b.at("lag"));
    r.clamp_after = ns(b.at("clamp_after"));
    r.cg_lag = ns(b.at("cg_lag"));
    r.refuse_move = b.at("refuse_move");
    r.refuse_size = b.at("refuse_size");
    r.vanish_after_writes = b.at("vanish_after_writes");
    r.refuse_writes = b.at("refuse_writes");
    r.size_step = CGSizeMake(b.at("size_step").at(0), b.at("size_step").at(1));
    r.move_after = ns(b.at("move_after"));
    if (b.contains("moves_to")) r.moves_to = CGPointMake(b["moves_to"].at(0), b["moves_to"].at(1));
    if (j.contains("pending"))
        for (const json& p : j["pending"]) {
            // The reference is good only until the next emplace_back, which may move the elements,
            // so each entry is filled before another is added.
            Pending& on_way = ws.pending.emplace_back();
            on_way.at = Instant(ns(p.at("at")));
            on_way.cg = p.at("cg");
            if (!p.at("pos").is_null()) on_way.pos = CGPointMake(p["pos"].at(0), p["pos"].at(1));
            if (!p.at("size").is_null()) on_way.size = CGSizeMake(p["size"].at(0), p["size"].at(1));
            // Entries without these two keys are read as false and do not fail the load.
            on_way.write = p.value("write", false);
            on_way.own = p.value("own", false);
        }
    return ws;
}

// The windows with changes on their way.
std::size_t count_pending(const State& s) {
    // Adds up the changes themselves: a window with two and another with one give 3. s.pending
    // holds this sum, so from_json and take_over count again after they replace or remove nodes.
    std::size_t n = 0;
    for (const auto& [id, node] : s.nodes) n += node.win ? node.win->pending.size() : 0;
    return n;
}

// write_through and as_written compare this text with the last one written, so the same state has
// to give the same text each time. Observers, the log of writes and the counts of frame writes are
// not saved.
json to_json(const State& s) {
    json j;
    j["displays"] = json::array();
    for (const auto& d : s.displays)
        j["displays"].push_back({{"id", d.id},
                                 {"frame", rect(d.frame)},
                                 {"visible", rect(d.visible)},
                                 {"name", d.name},
                                 {"uuid", d.uuid},
                                 {"builtin", d.builtin}});
    j["processes"] = json::array();
    for (const auto& [pid, p] : s.procs) {
        json lat = json::array();
        for (auto l : p.latency) lat.push_back(ns(l));
        j["processes"].push_back({{"pid", pid},
                                  {"path", hex(p.p.path)},
                                  {"name", p.p.name},
                                  {"title", p.p.title},
                                  {"path_readable", p.p.path_readable},
                                  {"hidden", p.hidden},
                                  {"hung", p.hung},
                                  {"latency", lat},
                                  {"writes_until", ns(p.writes_until.time_since_epoch())},
                                  {"attrs", attrs(p.attrs)},
                                  {"settable", p.settable},
                                  {"focused", p.focused}});
    }
    j["nodes"] = json::array();
    for (const auto& [id, n] : s.nodes) {
        json node = {{"id", id},
                     {"pid", n.pid},
                     {"parent", elem(n.parent)},
                     {"attrs", attrs(n.attrs)},
                     {"settable", n.settable},
                     {"children", n.children}};
        // The presence of this key is what tells a window from a plain child when the file is
        // read.
        if (n.win) node["window"] = window(*n.win);
        j["nodes"].push_back(std::move(node));
    }
    // The stacking is saved on its own, since the nodes above are listed without regard to it.
    j["order"] = s.order;
    j["bundles"] = json::array();
    // A path known to have no bundle information is saved with null, so it comes back as an entry
    // without information and not as an unknown path.
    for (const auto& [path, info] : s.bundles) j["bundles"].push_back({path, info ? val(*info) : json()});
    j["files"] = json::array();
    for (const auto& [path, f] : s.files) j["files"].push_back({path, hex(f.bytes), f.readable});
    j["front"] = s.front;
    // Saved as pairs because both sides are numbers, and the keys of a JSON object can only be
    // strings.
    j["shown"] = json::array();
    for (const auto& [d, sp] : s.shown) j["shown"].push_back({d, sp});
    j["home"] = json::array();
    for (const auto& [sp, d] : s.home) j["home"].push_back({sp, d});
    j["next_space"] = s.next_space;
    j["pointer"] = {s.pointer.x, s.pointer.y};
    j["button"] = s.button;
    j["global_timeout"] = s.global_timeout;
    j["tcc"] = s.tcc;
    j["prompts"] = s.prompts;
    j["sysctl"] = json::object();
    for (const auto& [k, v] : s.sysctl) j["sysctl"][k] = hex(v);
    // The index of the alternative goes beside the value and decides the type on reading. The
    // order of the types in Default is therefore part of the format: an entry with index 1 and
    // value 5 comes back as a 64-bit integer.
    j["defaults"] = json::array();
    for (const auto& [domain, keys] : s.defaults)
        for (const auto& [k, v] : keys)
            j["defaults"].push_back({domain, k, v.index(), std::visit([](const auto& x) { return json(x); }, v)});
    j["quarantine"] = s.quarantine;
    j["next_window"] = s.next_window;
    j["next_child"] = s.next_child;
    j["next_pid"] = s.next_pid;
    j["own"] = s.own;
    j["deferred"] = json::array();
    for (const Deferred& d : s.deferred)
        j["deferred"].push_back({{"at", ns(d.at.time_since_epoch())},
                                 {"elem", elem(d.e)},
                                 {"name", d.name},
                                 {"value", d.v ? val(*d.v) : json()},
                                 {"has", d.v.has_value()}});
    return j;
}

// Everything is built in a fresh State that is moved into s at the very end. An exception halfway,
// from a missing key or a wrong type, thus leaves the present desktop as it was.
void from_json(const json& j, State& s) {
    State t;
    for (const auto& d : j.at("displays"))
        t.displays.push_back(Display{d.at("id"), rect(d.at("frame")), rect(d.at("visible")), d.at("name"),
                                     d.at("uuid"), d.at("builtin")});
    for (const auto& p : j.at("processes")) {
        ProcState& ps = t.procs[p.at("pid").get<pid_t>()];
        ps.p = Process{p.at("pid"), unhex(p.at("path")), p.at("name"), p.at("title"), p.at("path_readable")};
        ps.hidden = p.at("hidden");
        ps.hung = p.value("hung", false);
        // Stops at the shorter of the two: a file with fewer latencies leaves the rest at their
        // defaults, and one with more has the surplus ignored.
        for (std::size_t i = 0; i < kOps && i < p.at("latency").size(); ++i) ps.latency[i] = ns(p["latency"][i]);
        if (p.contains("writes_until")) ps.writes_until = Instant(ns(p["writes_until"]));
        ps.attrs = attrs(p.at("attrs"));
        ps.settable = p.at("settable").get<std::map<std::string, bool>>();
        ps.focused = p.at("focused");
    }
    for (const auto& n : j.at("nodes")) {
        NodeState& ns_ = t.nodes[n.at("id").get<NodeId>()];
        ns_.id = n.at("id");
        ns_.pid = n.at("pid");
        ns_.parent = elem(n.at("parent"));
        ns_.attrs = attrs(n.at("attrs"));
        ns_.settable = n.at("settable").get<std::map<std::string, bool>>();
        ns_.children = n.at("children").get<std::vector<NodeId>>();
        if (n.contains("window")) ns_.win = window(n.at("window"));
    }
    t.order = j.at("order").get<std::vector<CGWindowID>>();
    for (const auto& b : j.at("bundles"))
        t.bundles[b.at(0)] = b.at(1).is_null() ? std::nullopt : std::optional(val(b.at(1)));
    for (const auto& f : j.at("files")) t.files[f.at(0)] = File{unhex(f.at(1)), f.at(2)};
    t.front = j.at("front");
    for (const auto& e : j.at("shown")) t.shown[e.at(0)] = e.at(1);
    for (const auto& e : j.at("home")) t.home[e.at(0)] = e.at(1);
    t.next_space = j.at("next_space");
    t.pointer = CGPointMake(j.at("pointer").at(0), j.at("pointer").at(1));
    t.button = j.at("button");
    t.global_timeout = j.at("global_timeout");
    t.tcc = j.at("tcc").get<std::set<std::string>>();
    t.prompts = j.at("prompts");
    for (const auto& [k, v] : j.at("sysctl").items()) t.sysctl[k] = unhex(v);
    for (const auto& d : j.at("defaults")) {
        Default v;
        // The numbers are positions in the Default variant, as to_json wrote them. Anything from 3
        // up is read as a string.
        switch (d.at(2).get<int>()) {
            case 0: v = d.at(3).get<bool>(); break;
            case 1: v = d.at(3).get<std::int64_t>(); break;
            case 2: v = d.at(3).get<double>(); break;
            default: v = d.at(3).get<std::string>(); break;
        }
        t.defaults[d.at(0)][d.at(1)] = v;
    }
    t.quarantine = j.at("quarantine").get<std::set<std::string>>();
    t.next_window = j.at("next_window");
    t.next_child = j.at("next_child");
    // Files saved when the pids began at 400 give new applications pids above them.
    t.next_pid = std::max(j.at("next_pid").get<pid_t>(), kFirstPid);
    t.own = j.at("own");
    if (j.contains("deferred"))
        for (const json& d : j["deferred"])
            t.deferred.push_back(Deferred{Instant(ns(d.at("at"))), elem(d.at("elem")), d.at("name"),
                                          d.at("has").get<bool>() ? std::optional(val(d.at("value"))) : std::nullopt});
    // Counted from the nodes just read, as the sum itself is not in the file.
    t.pending = count_pending(t);
    // Kept across the load: the observers of this process and the logs.
    t.observers = std::move(s.observers);
    s = std::move(t);
}

// Replaces the program that saved the desktop with this process.
void take_over(State& s) {
    // This process's pid may have belonged to some other application in the saved desktop, so what
    // stands under either pid has to go, not only what the earlier program left.
    const pid_t before = s.own, own = getpid();
    // The ids are collected first, because erasing from s.nodes inside the loop over it would
    // invalidate the iterator in use.
    std::vector<NodeId> gone;
    for (const auto& [id, n] : s.nodes)
        if (n.pid == before || n.pid == own) gone.push_back(id);
    for (auto id : gone) {
        s.nodes.erase(id);
        // The stacking must lose the id together with the node, since app_windows looks up each id
        // in it with at(), which throws on one that is gone.
        std::erase(s.order, static_cast<CGWindowID>(id));
    }
    s.procs.erase(before);
    s.procs.erase(own);
    // A fresh entry, after the erase above: no attributes, overrides or focus are carried over
    // from the program that saved the file.
    s.procs[own].p = Process{own, "/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur", "vorlix-rirur",
                             "Vorlix Rirur", true};
    // Zero stands for no application in front, as elsewhere.
    if (s.front == before) s.front = 0;
    s.own = own;
    // Writes still waiting for an element of either pid have lost their target. The count of
    // changes is then taken again, as the removed windows may have had some on their way.
    std::erase_if(s.deferred, [&](const Deferred& d) { return d.e.pid == before || d.e.pid == own; });
    s.pending = count_pending(s);
}

// Takes the whole file into memory before parsing. Both a file that does not open and text that
// does not parse give false, with the reason in error if the caller passed one; out is set only
// when parsing succeeds.
bool read_file(const std::string& path, json& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    try {
        out = json::parse(buf.str());
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// Writes a temporary file beside the target and then renames it over the target. The rename
// replaces the name in one step, so a reader finds either the old text or the whole new one, never
// a part.
bool write_file(const std::string& path, const std::string& text, std::string* error) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (std::size_t at = 0; ok && at < text.size();) {
        // write may take fewer bytes than it was given, so the loop goes on from where it stopped:
        // of 10000 bytes with 4096 taken, the next call starts at 4096. Zero or an error ends the
        // loop as a failure.
        const auto n = ::write(fd, text.data() + at, text.size() - at);
        ok = n > 0;
        at += ok ? static_cast<std::size_t>(n) : 0;
    }
    // close stands first so that the descriptor is released even after a failed write. Its own
    // result counts too, since an error in writing may be reported only then.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    // The rename happens only if every step before it worked, so an incomplete temporary file
    // never replaces the target.
    ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok && error) *error = "cannot write " + path;
    return ok;
}

}  // namespace

// Needs s.file to be set. The state is turned into text on each call and counted in serialised,
// but the disk is touched only when the text differs from the last one written.
void write_through(State& s) {
    std::string text = to_json(s).dump(1);
    ++s.serialised;
    if (text != s.written) {
        // A failed write keeps the old file whole, and the mark: the next transaction tries again.
        if (!write_file(*s.file, text, nullptr)) return;
        // Set only after the write has succeeded, so that s.written stays equal to what was last
        // put in the file.
        s.written = std::move(text);
    }
    // Reached also when the text was the same: the change then made no difference to what is
    // saved, and nothing is left to write.
    s.changed = false;
}

// Tells whether the saved part of the state still matches the last text written. It builds the
// text anew but does not count in serialised.
bool as_written(const State& s) { return to_json(s).dump(1) == s.written; }

// With a file at the path, the desktop is loaded from it; without one, the present desktop becomes
// its first content. A file that cannot be read or understood fails before s.file is set, so it is
// not written over.
bool attach(State& s, const std::string& path, std::string* error) {
    json j;
    if (::access(path.c_str(), F_OK) == 0) {
        if (!read_file(path, j, error)) return false;
        try {
            from_json(j, s);
        } catch (const std::exception& e) {
            if (error) *error = e.what();
            return false;
        }
        // Only a loaded desktop needs this, as its own pid is that of the program that saved it.
        take_over(s);
    }
    s.file = path;
    // Forgets the text of an earlier file. Otherwise write_through could find the text equal to it
    // and put nothing at the new path.
    s.written.clear();
    write_through(s);
    return true;
}

}  // namespace mac::sim::detail

namespace mac::sim {

bool attach_file(const std::string& path, std::string* error) {
    detail::Txn t;
    return detail::attach(t.d, path, error);
}

// Only forgets the path: the file stays on disk as last written, and the desktop goes on in
// memory.
void detach_file() {
    detail::Txn t(detail::Txn::Access::Read);
    t.d.file.reset();
}

// The file is read and parsed before the transaction begins, so a bad file ends the call without
// opening one. Unlike attach, this does not put the present process in place of the one that saved
// the desktop, so the saved own pid stays.
bool load_file(const std::string& path, std::string* error) {
    nlohmann::json j;
    if (!detail::read_file(path, j, error)) return false;
    detail::Txn t;
    try {
        detail::from_json(j, t.d);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    // What the applications were still doing when the file was written, they
    // do whether or not the program that asked is still there.
    detail::land_all(t);
    return true;
}

// Counts the calls of write_through, including those that found nothing new to write. save_file
// and as_written also build the text but are not counted.
std::size_t file_serialisations() {
    detail::Txn t(detail::Txn::Access::Read);
    return t.d.serialised;
}

// Saves a copy of the present state, with the same temporary file and rename. Neither s.file nor
// s.written changes, so an attached file goes on as before.
bool save_file(const std::string& path, std::string* error) {
    detail::Txn t(detail::Txn::Access::Read);
    return detail::write_file(path, detail::to_json(t.d).dump(1), error);
}

}  // namespace mac::sim
