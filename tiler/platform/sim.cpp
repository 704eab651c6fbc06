/*
 * Simulates a macOS desktop: calls here set up processes, windows, displays and system settings in
 * one shared State and read copies of it back. Functions in `detail` work on a State or Txn the
 * caller already holds, while the outer ones mostly open a Txn themselves and delegate.
 * Accessibility notices go out through the open transaction; workspace and display notices go
 * through `ui` once that transaction's scope has ended. A window's frame can change at once or be
 * queued for a later time, and last_due, generation and frame_writes let a driver tell when the
 * desktop has come to rest.
 */
#include "platform/sim.hpp"

#include <algorithm>

#include "platform/desktop.hpp"
#include "platform/foundation.hpp"
#include "platform/objects.hpp"
#include "platform/sim_ui.hpp"
#include "platform/ui_internal.hpp"

namespace mac::sim::detail {

// Pid 0 asks for the next free number, while a pid given by the caller must be unused. Sends no
// launch notice, as the caller still holds the transaction; the public add_process does that
// afterwards.
pid_t add_process(State& s, Process p) {
    if (p.pid == 0) {
        while (s.procs.count(s.next_pid)) ++s.next_pid;
        p.pid = s.next_pid++;
    } else if (s.procs.count(p.pid)) {
        cf::misuse("mac::sim::add_process", "pid in use");
    }
    // The name must be filled in before the title, which falls back to it.
    if (p.name.empty()) p.name = last_part(p.path);
    if (p.title.empty()) p.title = p.name;
    s.procs[p.pid].p = p;
    return p.pid;
}

// Windows and child elements share s.nodes, so a window number must be free among both. The owning
// process has to exist already.
CGWindowID add_window(Txn& t, Window w) {
    State& s = t.d;
    if (!proc(s, w.pid)) cf::misuse("mac::sim::add_window", "no such process");
    if (w.id == 0) {
        while (s.nodes.count(s.next_window)) ++s.next_window;
        w.id = s.next_window++;
    } else if (s.nodes.count(w.id)) {
        cf::misuse("mac::sim::add_window", "window number in use");
    }
    // Space 0 means the current space of the display under the window's centre, or space 1 when no
    // display is there. A frame at (100, 50) of 800 by 600 is looked up at (500, 350).
    if (w.space == 0) {
        const CGRect& f = w.frame;
        const Display* d =
            display_at(s, CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2));
        w.space = d ? space_of(s, d->id) : 1;
    }
    auto& n = s.nodes[w.id];
    n.id = w.id;
    n.pid = w.pid;
    n.parent = app(w.pid);
    n.win.emplace();
    n.win->w = w;
    // frame() reads w.frame and bounds() reads cg; the two start out equal.
    n.win->cg = w.frame;
    // A new window takes the first place in the order, ahead of those already there.
    s.order.insert(s.order.begin(), w.id);
    t.notice(w.pid, Elem{Elem::Kind::Node, w.pid, w.id}, "AXWindowCreated");
    return w.id;
}

}  // namespace mac::sim::detail

namespace mac::sim {

using detail::NodeState;
using detail::State;
using detail::Stored;
using detail::Txn;

Elem win(CGWindowID id) {
    Txn t(Txn::Access::Read);
    return Elem{Elem::Kind::Node, detail::window_node(t.d, id).pid, id};
}

Elem node(NodeId id) {
    Txn t(Txn::Access::Read);
    auto* n = detail::node_of(t.d, id);
    if (!n) cf::misuse("mac::sim::node", "no such node");
    return Elem{Elem::Kind::Node, n->pid, id};
}

void set_displays(std::vector<Display> displays) {
    std::vector<Display> before;
    {
        Txn t;
        // The old displays are saved in the same transaction that replaces them, so no other
        // change can slip between the two and the notice compares the right pair.
        before = t.d.displays;
        detail::place_displays(t, std::move(displays));
    }
    ui::displays_changed(before, detail::displays());
}

std::vector<Display> displays() { return detail::displays(); }

namespace {
// Kept apart so that its transaction has closed by the time add_process sends the launch notice.
pid_t add_process_quietly(Process p) {
    Txn t;
    return detail::add_process(t.d, std::move(p));
}
}  // namespace

pid_t add_process(Process p) {
    const pid_t pid = add_process_quietly(std::move(p));
    ui::workspace_notice(NSWorkspaceDidLaunchApplicationNotification, pid);
    return pid;
}

// Puts the bundle and its executable in place before starting the process, so whoever hears of the
// launch can already look them up. The name "Foo" gives
// "/Applications/Foo.app/Contents/MacOS/Foo". An empty bundle_id leaves the identifier out of the
// bundle's dictionary instead of storing an empty one.
pid_t add_app(const std::string& name, const std::string& bundle_id) {
    const std::string bundle = "/Applications/" + name + ".app";
    add_bundle(bundle, bundle_id.empty() ? dict({}) : dict({{"CFBundleIdentifier", text(bundle_id)}}));
    add_file(bundle + "/Contents/MacOS/" + name, macho(Slice{}));
    return add_process(Process{0, bundle + "/Contents/MacOS/" + name, name, name, true});
}

// Closes the windows while their process still exists, then removes it. An unknown pid is ignored
// and sends no notice.
void quit(pid_t pid) {
    {
        Txn t;
        State& s = t.d;
        if (!s.procs.count(pid)) return;
        // The ids are gathered first, because closing a window inside this loop could upset the
        // walk over s.nodes.
        std::vector<CGWindowID> wins;
        for (const auto& [id, n] : s.nodes)
            if (n.pid == pid && n.win) wins.push_back(id);
        for (auto id : wins) detail::close(t, id);
        s.procs.erase(pid);
        // No other application is brought forward; frontmost() gives 0 until one is focused.
        if (s.front == pid) s.front = 0;
    }
    ui::workspace_notice(NSWorkspaceDidTerminateApplicationNotification, pid);
}

bool alive(pid_t pid) {
    Txn t(Txn::Access::Read);
    return detail::proc(t.d, pid) != nullptr;
}

namespace {
// The pointer is dereferenced straight after the check, so this relies on cf::misuse not
// returning. The reference is good only while the caller's transaction is open.
detail::ProcState& proc_or_die(State& s, pid_t pid) {
    auto* p = detail::proc(s, pid);
    if (!p) cf::misuse("mac::sim", "no such process");
    return *p;
}
}  // namespace

void set_path_readable(pid_t pid, bool readable) {
    Txn t;
    proc_or_die(t.d, pid).p.path_readable = readable;
}

void hide_app(pid_t pid, bool hidden) {
    {
        Txn t;
        auto& p = proc_or_die(t.d, pid);
        // Leaves the whole function, so a repeated hide or show sends neither the accessibility
        // notice nor the workspace one.
        if (p.hidden == hidden) return;
        p.hidden = hidden;
        t.notice(pid, app(pid), hidden ? "AXApplicationHidden" : "AXApplicationShown");
    }
    ui::workspace_notice(hidden ? NSWorkspaceDidHideApplicationNotification
                                : NSWorkspaceDidUnhideApplicationNotification,
                         pid);
}

// An empty `info` still records the path, as a bundle without information; it does not remove the
// entry.
void add_bundle(const std::string& path, std::optional<Val> info) {
    Txn t;
    t.d.bundles[path] = std::move(info);
}

CGWindowID add_window(Window w) {
    Txn t;
    return detail::add_window(t, std::move(w));
}

void close_window(CGWindowID id) {
    Txn t;
    // Called only to check that the id names a window; the result is not needed.
    detail::window_node(t.d, id);
    detail::close(t, id);
}

// Child elements live in the same table, so finding the number is not enough: the node must also
// carry a window.
bool exists(CGWindowID id) {
    Txn t(Txn::Access::Read);
    auto* n = detail::node_of(t.d, id);
    return n && n->win;
}

Window window(CGWindowID id) {
    Txn t(Txn::Access::Read);
    return detail::window_node(t.d, id).win->w;
}

CGRect frame(CGWindowID id) { return window(id).frame; }

CGRect bounds(CGWindowID id) {
    Txn t(Txn::Access::Read);
    return detail::window_node(t.d, id).win->cg;
}

// `change` works on a copy while the transaction is open. Whatever it does to id and pid is
// overwritten, so an edit cannot renumber a window or hand it to another process.
void edit(CGWindowID id, const std::function<void(Window&)>& change) {
    Txn t;
    auto& n = detail::window_node(t.d, id);
    Window w = n.win->w;
    change(w);
    w.id = id;
    w.pid = n.pid;
    const Window old = n.win->w;
    const CGRect f = w.frame;
    // The old frame is put back so that the new one arrives through set_frame, which then still
    // finds the previous frame in place. The other edited fields are stored directly.
    w.frame = old.frame;
    n.win->w = w;
    detail::set_frame(t, n, f, clock::now());
    const Elem e{Elem::Kind::Node, n.pid, id};
    if (old.minimized != w.minimized)
        t.notice(n.pid, e, w.minimized ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
}

// Unlike edit, passes the origin through below_menu_bar before setting the frame.
void move(CGWindowID id, CGRect f) {
    Txn t;
    auto& n = detail::window_node(t.d, id);
    f.origin = detail::below_menu_bar(t.d, n.win->w, f.origin);
    detail::set_frame(t, n, f, clock::now());
}

// Queues the frame instead of setting it. Until it lands, last_due counts it, so settle_desktop
// waits for it.
void schedule_frame(CGWindowID id, Duration after, CGRect f) {
    Txn t;
    auto& n = detail::window_node(t.d, id);
    detail::schedule(t, n, detail::Pending{clock::now() + after, false, f.origin, f.size});
}

void set_response(CGWindowID id, Response r) {
    Txn t;
    detail::window_node(t.d, id).win->r = std::move(r);
}

// Sums up what the window was given and how it responded, all read in one transaction so the parts
// agree with each other.
Given given(CGWindowID id) {
    Txn t(Txn::Access::Read);
    const auto& n = detail::window_node(t.d, id);
    const auto& ws = *n.win;
    Given g{ws.given_pos, ws.given_size, ws.pos_by_write, ws.size_by_write, ws.moved_undragged,
            ws.pos_refused || ws.size_refused || ws.r.moves_to.has_value() || ws.moved_itself || ws.refusal_open};
    const Response& r = ws.r;
    // An ignored write is reported only if it was not ignored again and nothing set up for the
    // window explains it: no refusals left, no refused move or size, no place of its own to move
    // to. The half that was not ignored comes from the current frame: an ignored position (10, 20)
    // on an 800 by 600 window gives (10, 20, 800, 600).
    if ((ws.ignored_pos || ws.ignored_size) && !ws.ignored_again && r.refuse_writes == 0 && !r.refuse_move &&
        !r.refuse_size &&
        !r.moves_to && !ws.moved_itself)
        g.ignored = CGRect{ws.ignored_pos.value_or(ws.w.frame.origin), ws.ignored_size.value_or(ws.w.frame.size)};
    // May be null, so each use below tests it; a window without a process counts as neither hidden
    // nor hung.
    const auto* app = detail::proc(t.d, n.pid);
    g.shown = detail::on_space(t.d, ws.w) && !ws.w.minimized && !(app && app->hidden);
    g.hung = app && app->hung;
    // Queued frames that are not writes do not count here, though last_due does count them.
    g.on_its_way = std::any_of(ws.pending.begin(), ws.pending.end(), [](const auto& p) { return p.write; }) ||
                   std::any_of(t.d.deferred.begin(), t.d.deferred.end(),
                               [&](const auto& d) { return d.e.kind == Elem::Kind::Node && d.e.node == id; });
    return g;
}

void raise(CGWindowID id) {
    Txn t;
    detail::window_node(t.d, id);
    detail::raise(t.d, id);
}

std::vector<CGWindowID> order() {
    Txn t(Txn::Access::Read);
    return t.d.order;
}

// The parent must be a window or another child; an application element is rejected. The child
// takes its process from the parent.
NodeId add_child(Elem parent, const std::string& role, std::map<std::string, Val> attrs) {
    Txn t;
    State& s = t.d;
    auto* p = parent.kind == Elem::Kind::Node ? detail::node_of(s, parent.node) : nullptr;
    if (!p) cf::misuse("mac::sim::add_child", "the parent must be a window or a child");
    NodeId id = s.next_child++;
    auto& n = s.nodes[id];
    n.id = id;
    n.pid = p->pid;
    n.parent = parent;
    for (auto& [k, v] : attrs) n.attrs[k] = Stored{std::move(v), false};
    // Set after the caller's attributes, so `role` wins over an "AXRole" among them.
    n.attrs["AXRole"] = Stored{text(role), false};
    // `p` was taken before the new node was inserted, so s.nodes must be a container that keeps
    // its elements in place when it grows.
    p->children.push_back(id);
    return id;
}

// Window 0 brings the application to the front and leaves its focused window and the order alone.
// The activation notice is sent only when the front application changes, not when focus moves
// between windows of one application.
void focus(pid_t pid, CGWindowID window) {
    bool activated;
    {
        Txn t;
        State& s = t.d;
        auto& p = proc_or_die(s, pid);
        activated = s.front != pid;
        s.front = pid;
        if (window) {
            detail::window_node(s, window);
            p.focused = window;
            detail::raise(s, window);
        }
    }
    if (activated) ui::workspace_notice(NSWorkspaceDidActivateApplicationNotification, pid);
}

pid_t frontmost() {
    Txn t(Txn::Access::Read);
    return t.d.front;
}

CGWindowID focused_window(pid_t pid) {
    Txn t(Txn::Access::Read);
    return proc_or_die(t.d, pid).focused;
}

// Tells of a switch by comparing the first display's space before and after; if it is unchanged,
// no notice goes out.
void switch_space(int space) {
    {
        Txn t;
        const int before = t.d.displays.empty() ? 0 : detail::space_of(t.d, t.d.displays.front().id);
        detail::switch_space(t.d, space);
        if (!t.d.displays.empty() && detail::space_of(t.d, t.d.displays.front().id) == before) return;
    }
    ui::workspace_notice(NSWorkspaceActiveSpaceDidChangeNotification, 0);
}

int current_space() {
    Txn t(Txn::Access::Read);
    return t.d.displays.empty() ? 0 : detail::space_of(t.d, t.d.displays.front().id);
}

int current_space(CGDirectDisplayID display) {
    Txn t(Txn::Access::Read);
    return detail::space_of(t.d, display);
}

namespace {
// The attribute tables of an element (application or node).
std::pair<std::map<std::string, Stored>*, std::map<std::string, bool>*> tables(State& s, const Elem& e) {
    // Applications keep their tables in the process state, windows and children in their node. The
    // pointers returned must be used within the caller's transaction.
    if (e.kind == Elem::Kind::App) {
        auto& p = proc_or_die(s, e.pid);
        return {&p.attrs, &p.settable};
    }
    auto* n = e.kind == Elem::Kind::Node ? detail::node_of(s, e.node) : nullptr;
    if (!n) cf::misuse("mac::sim", "attributes need an application, window or child");
    return {&n->attrs, &n->settable};
}
}  // namespace

void set_attr(Elem e, const std::string& name, Val v, bool settable) {
    Txn t;
    (*tables(t.d, e).first)[name] = Stored{std::move(v), settable};
}

// Keeps an entry that holds no value, so the attribute is still listed in the table; clear_attr
// removes the entry itself.
void set_no_value(Elem e, const std::string& name) {
    Txn t;
    (*tables(t.d, e).first)[name] = Stored{std::nullopt, false};
}

void clear_attr(Elem e, const std::string& name) {
    Txn t;
    tables(t.d, e).first->erase(name);
}

// Writes to the separate settable table, not to the flag stored beside the value by set_attr, so
// it also works for a name that has no stored value.
void set_settable(Elem e, const std::string& name, bool settable) {
    Txn t;
    (*tables(t.d, e).second)[name] = settable;
}

Answer attr(Elem e, const std::string& name) { return detail::read(e, name); }

void script(Elem e, const std::string& key, Op op, Answer a, int times) {
    Txn t(Txn::Access::Read);
    // Zero times adds nothing. Scripts pile up in the order they are given, until clear_scripts.
    if (times != 0) t.d.scripts.push_back(detail::Script{e, key, op, std::move(a), times});
}

void clear_scripts() {
    Txn t(Txn::Access::Read);
    t.d.scripts.clear();
}

void set_latency(pid_t pid, Duration d, std::optional<Op> op) {
    Txn t;
    auto& p = proc_or_die(t.d, pid);
    // A message that would never have been answered stops blocking the ones after it.
    if (p.busy_until == Instant::max()) p.busy_until = clock::now();
    // Without an `op` the delay applies to all operations, replacing delays set for single ones
    // earlier.
    if (op)
        p.latency[static_cast<std::size_t>(*op)] = d;
    else
        std::fill(std::begin(p.latency), std::end(p.latency), d);
}

void hang(pid_t pid) {
    Txn t;
    proc_or_die(t.d, pid).hung = true;
}

// Checks the pid in a transaction of its own, which has closed before detail::recover is called.
void recover(pid_t pid) {
    {
        Txn t(Txn::Access::Read);
        proc_or_die(t.d, pid);
    }
    detail::recover(pid);
}

bool hung(pid_t pid) {
    Txn t(Txn::Access::Read);
    const auto* p = detail::proc(t.d, pid);
    return p && p->hung;
}

void land_all() {
    Txn t(Txn::Access::Read);
    detail::land_all(t);
}

// Gives the latest time, not the next one, so a single wait covers all that is queued now: changes
// due in 50 ms and 120 ms give the one at 120 ms. Empty when nothing is queued outside the excused
// processes.
std::optional<Instant> last_due(const std::set<pid_t>& excused) {
    Txn t(Txn::Access::Read);
    std::optional<Instant> last;
    auto later = [&](Instant at) {
        if (!last || at > *last) last = at;
    };
    for (const auto& d : t.d.deferred)
        if (!excused.contains(d.e.pid)) later(d.at);
    for (const auto& [id, n] : t.d.nodes)
        if (n.win && !excused.contains(n.pid))
            for (const auto& p : n.win->pending) later(p.at);
    return last;
}

std::uint64_t generation() {
    Txn t(Txn::Access::Read);
    return t.d.generation;
}

std::vector<Write> writes() {
    Txn t(Txn::Access::Read);
    return t.d.writes;
}

// Empties the log only; the per-window counts from frame_writes keep running, which
// unbooked_writes needs for its comparison.
void clear_writes() {
    Txn t(Txn::Access::Read);
    t.d.writes.clear();
}

std::map<CGWindowID, FrameWrites> frame_writes() {
    Txn t(Txn::Access::Read);
    return t.d.frame_writes;
}

void log_calls(bool on) { detail::set_logging(on); }

std::vector<Call> calls() {
    Txn t(Txn::Access::Read);
    return t.d.calls;
}

void post(pid_t pid, std::optional<Elem> e, std::optional<std::string> name) {
    Txn t(Txn::Access::Read);
    t.notice(pid, std::move(e), std::move(name));
}

// Lists a name once per registration, so the same name can appear several times.
std::vector<std::string> observed(pid_t pid) {
    // Live observers are collected under the transaction and locked one by one after it ends, so
    // the desktop is never held here while waiting for an observer's mutex. The shared pointers
    // keep them alive in between.
    std::vector<std::shared_ptr<ax::ObserverCore>> cores;
    {
        Txn t(Txn::Access::Read);
        auto [first, last] = t.d.observers.equal_range(pid);
        for (auto it = first; it != last; ++it)
            if (auto c = it->second.lock()) cores.push_back(std::move(c));
    }
    std::vector<std::string> names;
    for (auto& c : cores) {
        std::lock_guard g(c->m);
        if (!c->observer) continue;
        for (const auto& [e, name, refcon] : c->registrations) names.push_back(name);
    }
    return names;
}

// Sets the count instead of adding to it: 3 followed by 1 leaves 1.
void fail(Fault f, int times) {
    Txn t(Txn::Access::Read);
    t.d.faults[static_cast<std::size_t>(f)] = times;
}

void inject_entry(Val entry, std::size_t index, bool all_list) {
    Txn t(Txn::Access::Read);
    t.d.injected.emplace_back(std::move(entry), index, all_list);
}

void clear_injected() {
    Txn t(Txn::Access::Read);
    t.d.injected.clear();
}

void set_pointer(CGPoint p) {
    Txn t;
    t.d.pointer = p;
}

CGPoint pointer() {
    Txn t(Txn::Access::Read);
    return t.d.pointer;
}

void set_left_button(bool down) {
    Txn t;
    t.d.button = down;
}

// The identifier here must match the one trusted() looks up.
void set_trusted(bool trusted) {
    Txn t;
    if (trusted)
        t.d.tcc.insert("local.vorlix-rirur");
    else
        t.d.tcc.erase("local.vorlix-rirur");
}

bool trusted() {
    Txn t(Txn::Access::Read);
    return t.d.tcc.count("local.vorlix-rirur") > 0;
}

int trust_prompts() {
    Txn t(Txn::Access::Read);
    return t.d.prompts;
}

void set_sysctl(const std::string& name, std::string bytes) {
    Txn t;
    t.d.sysctl[name] = std::move(bytes);
}

// Stores the terminating zero too, as C callers expect of a text value: "abc" becomes 4 bytes.
void set_sysctl_text(const std::string& name, const std::string& value) {
    set_sysctl(name, std::string(value.c_str(), value.size() + 1));
}

void remove_sysctl(const std::string& name) {
    Txn t;
    t.d.sysctl.erase(name);
}

std::vector<qos_class_t> qos_granted() {
    Txn t(Txn::Access::Read);
    return t.d.qos;
}

std::vector<Run> runs() {
    Txn t(Txn::Access::Read);
    return t.d.runs;
}

void fail_program(const std::string& path, Ran r, int times) {
    Txn t(Txn::Access::Read);
    if (times != 0) t.d.program_scripts.push_back(detail::ProgramScript{path, std::move(r), times});
}

void defaults_set(const std::string& domain, const std::string& key, Default v) {
    Txn t;
    t.d.defaults[domain][key] = std::move(v);
}

// Uses find, not the index operator, so asking never creates an empty domain or key. A missing
// domain and a missing key give the same empty answer.
std::optional<Default> defaults_get(const std::string& domain, const std::string& key) {
    Txn t(Txn::Access::Read);
    auto d = t.d.defaults.find(domain);
    if (d == t.d.defaults.end()) return std::nullopt;
    auto k = d->second.find(key);
    if (k == d->second.end()) return std::nullopt;
    return k->second;
}

void set_quarantined(const std::string& path, bool on) {
    Txn t;
    if (on)
        t.d.quarantine.insert(path);
    else
        t.d.quarantine.erase(path);
}

bool quarantined(const std::string& path) {
    Txn t(Txn::Access::Read);
    return t.d.quarantine.count(path) > 0;
}

// The transaction closes before reset_ui runs, so the interface side is reset without it held.
void reset() {
    {
        Txn t;
        detail::init(t.d);
    }
    reset_ui();
}

namespace {

// Adds everything in one transaction through the `detail` functions, so no launch notice is sent
// for the server process. Each call adds another such process. At least one display must exist.
void add_system_windows(bool odd_ones) {
    detail::Txn t;
    detail::State& s = t.d;
    const pid_t server = detail::add_process(s, Process{0, "/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer", "WindowServer", "WindowServer", true});
    // A process named "Dock" must already be present; otherwise the pid stays 0 and adding its
    // windows is reported as misuse.
    pid_t dock = 0;
    for (const auto& [pid, p] : s.procs)
        if (p.p.name == "Dock") dock = pid;
    const Display& main = s.displays.front();
    const CGRect f = main.frame;
    // The menu bar's height is the gap between the display's top and its visible area: tops at 0
    // and 25 give 25.
    const double bar = main.visible.origin.y - f.origin.y;
    struct Sys {
        pid_t pid;
        const char* title;
        CGRect frame;
        int layer;
        double alpha;
        bool odd = false;
    };
    // Later entries end up ahead of earlier ones in the order, since each is inserted at the
    // start. The status indicator sits flush right: on a display 1440 wide starting at 0, its x is
    // 1400.
    const Sys windows[] = {
        {server, "Menubar", CGRectMake(f.origin.x, f.origin.y, f.size.width, bar), 24, 1.0},
        {dock, "Dock", CGRectMake(f.origin.x, f.origin.y + f.size.height - 70, f.size.width, 70), 20, 1.0},
        {dock, "Desktop Picture", f, detail::kDesktopLayer, 1.0},
        {dock, "Wallpaper", f, detail::kDesktopLayer - 1, 1.0},
        {server, "StatusIndicator", CGRectMake(f.origin.x + f.size.width - 40, f.origin.y, 40, bar), 25, 1.0, true},
        {dock, "", CGRectMake(f.origin.x, f.origin.y, 10, 10), 0, 0.0, true},
    };
    for (const auto& w : windows) {
        if (w.odd && !odd_ones) continue;
        Window win;
        win.pid = w.pid;
        win.frame = w.frame;
        win.title = w.title;
        win.layer = w.layer;
        win.alpha = w.alpha;
        win.all_spaces = true;
        // Keeps these windows out of what the accessibility side offers, while they remain in the
        // desktop's own list.
        win.in_ax = false;
        win.subrole.clear();
        detail::add_window(t, std::move(win));
    }
}

}  // namespace

// Adds all six windows, whereas system_windows leaves out the two marked odd.
void rest() { add_system_windows(true); }

void system_windows() { add_system_windows(false); }

}  // namespace mac::sim
