#include "platform/desktop.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/objects.hpp"
#include "platform/ui_internal.hpp"

namespace mac::sim::detail {

namespace {

std::atomic<std::size_t> cap{0};

// The trace file named by VORLIX_RIRUR_TRACE: one line per Accessibility
// message and window list as it returns, for the start-up benchmark, which
// times the program from outside its process. Written under the desktop's lock.
std::FILE* trace_file = nullptr;

long os_tid() { return ::syscall(SYS_gettid); }

struct Desktop {
    Desktop() {
        init(s);
        if (const char* path = std::getenv("VORLIX_RIRUR_DESKTOP"); path && *path) {
            std::string error;
            if (!attach(s, path, &error)) std::fprintf(stderr, "desktop file %s: %s\n", path, error.c_str());
            cap.store(512, std::memory_order_relaxed);
        }
        if (const char* path = std::getenv("VORLIX_RIRUR_TRACE"); path && *path) {
            trace_file = std::fopen(path, "w");
            if (!trace_file) std::fprintf(stderr, "trace file %s cannot be written\n", path);
        }
    }
    std::mutex m;
    State s;
    clock::CondVar recovered;  // with m
};

std::atomic<bool> logging{false};

Desktop& desk() {
    static Desktop d;
    return d;
}

Answer err(AXError e) { return Answer{e, std::nullopt}; }
Answer val(Val v) { return Answer{kAXErrorSuccess, std::move(v)}; }

const bool* as_bool(const std::optional<Val>& v) { return v ? std::get_if<bool>(&v->v) : nullptr; }

const Box* as_box(const std::optional<Val>& v, AXValueType type) {
    const Box* b = v ? std::get_if<Box>(&v->v) : nullptr;
    return b && b->type == type ? b : nullptr;
}

Elem window_elem(const NodeState& n) { return Elem{Elem::Kind::Node, n.pid, n.id}; }

AXError write_locked(Txn& t, const Elem& e, const std::string& name, const std::optional<Val>& v);

// Lands what is due when the clock gets there, even if nothing else calls in.
void alarm_at(Instant at) {
    if (at != Instant::max()) clock::source().alarm(at, [] { Txn t(Txn::Access::Read); });
}

// Accessibility lists the windows of the current Space, and minimised ones.
bool in_ax_list(const State& s, const Window& w) { return w.in_ax && (w.minimized || on_space(s, w)); }

std::vector<CGWindowID> app_windows(State& s, pid_t pid) {
    std::vector<CGWindowID> out;
    for (auto id : s.order) {
        auto& n = s.nodes.at(id);
        if (n.pid == pid && in_ax_list(s, n.win->w)) out.push_back(id);
    }
    return out;
}

// The focused window: the one set last, else the frontmost shown one.
CGWindowID focused_of(State& s, pid_t pid) {
    auto* p = proc(s, pid);
    if (!p) return 0;
    if (auto* n = node_of(s, p->focused); n && n->win && in_ax_list(s, n->win->w)) return p->focused;
    for (auto id : app_windows(s, pid))
        if (!s.nodes.at(id).win->w.minimized) return id;
    return 0;
}

Answer stored_answer(const Stored& st) { return Answer{kAXErrorSuccess, st.value}; }

Answer read_window(State& s, NodeState& n, const std::string& name) {
    const Window& w = n.win->w;
    if (name == "AXPosition") return val(point(w.frame.origin.x, w.frame.origin.y));
    if (name == "AXSize") return val(size(w.frame.size.width, w.frame.size.height));
    if (name == "AXRole") return w.role.empty() ? err(kAXErrorNoValue) : val(text(w.role));
    if (name == "AXSubrole") return w.subrole.empty() ? err(kAXErrorNoValue) : val(text(w.subrole));
    if (name == "AXTitle") return val(text(w.title));
    if (name == "AXModal") return val(boolean(w.modal));
    if (name == "AXMinimized") return val(boolean(w.minimized));
    if (name == "AXFullScreen") return val(boolean(w.full_screen));
    if (name == "AXMain") return val(boolean(focused_of(s, n.pid) == n.id));
    if (name == "AXFocused") return val(boolean(s.front == n.pid && focused_of(s, n.pid) == n.id));
    if (name == "AXMinimumSize" && w.min_size) return val(size(w.min_size->width, w.min_size->height));
    if (name == "AXMaximumSize" && w.max_size) return val(size(w.max_size->width, w.max_size->height));
    return err(kAXErrorAttributeUnsupported);
}

void clamp(CGSize& sz, const Window& w) {
    if (w.min_size) {
        sz.width = std::fmax(sz.width, w.min_size->width);
        sz.height = std::fmax(sz.height, w.min_size->height);
    }
    if (w.max_size) {
        sz.width = std::fmin(sz.width, w.max_size->width);
        sz.height = std::fmin(sz.height, w.max_size->height);
    }
}

bool same(CGSize a, CGSize b) { return a.width == b.width && a.height == b.height; }
bool same(CGPoint a, CGPoint b) { return a.x == b.x && a.y == b.y; }

// A write of the position or the size, answered as the window's Response
// says. The application carries its writes out one after another: none lands
// before the one it was sent before it, whatever lag each was given.
void write_frame(Txn& t, NodeState& n, std::optional<CGPoint> pos, std::optional<CGSize> sz) {
    auto& ws = *n.win;
    const Response& r = ws.r;
    const CGRect before = ws.w.frame;
    const bool asked_pos = pos.has_value(), asked_size = sz.has_value();
    const auto refusal = [&ws] {
        ws.refusal_open = true;
        ws.looked_since = false;
    };
    if (ws.r.refuse_writes > 0) {
        --ws.r.refuse_writes;
        if (asked_pos) ws.pos_refused = true;
        if (asked_size) ws.size_refused = true;
        if ((ws.ignored_pos || ws.ignored_size) && ws.looked_since) ws.ignored_again = true;
        if (pos && !r.refuse_move)
            ws.ignored_pos = below_menu_bar(t.d, ws.w, CGPointMake(std::round(pos->x), std::round(pos->y)));
        if (sz && !r.refuse_size) {
            CGSize s = *sz;
            if (r.size_step.width > 0) s.width -= std::fmod(s.width, r.size_step.width);
            if (r.size_step.height > 0) s.height -= std::fmod(s.height, r.size_step.height);
            s = CGSizeMake(std::round(s.width), std::round(s.height));
            clamp(s, ws.w);
            ws.ignored_size = s;
        }
        refusal();
        return;
    }
    if (pos) ws.ignored_pos.reset();
    if (sz) ws.ignored_size.reset();
    if (!ws.ignored_pos && !ws.ignored_size) ws.ignored_again = false;
    if (r.refuse_move) pos.reset();
    if (r.refuse_size) sz.reset();
    if (asked_pos) ws.pos_refused = !pos;
    if (asked_size) ws.size_refused = !sz;
    if ((asked_pos && !pos) || (asked_size && !sz))
        refusal();
    else if (sz && ws.looked_since)
        ws.refusal_open = false;
    if (!pos && !sz && !r.adjust) return;
    if (sz && r.size_step.width > 0) sz->width -= std::fmod(sz->width, r.size_step.width);
    if (sz && r.size_step.height > 0) sz->height -= std::fmod(sz->height, r.size_step.height);
    // Windows sit on whole points.
    if (pos) pos = below_menu_bar(t.d, ws.w, CGPointMake(std::round(pos->x), std::round(pos->y)));
    if (sz) *sz = CGSizeMake(std::round(sz->width), std::round(sz->height));
    ProcState* app = proc(t.d, n.pid);
    auto land = t.d.moment.value_or(clock::now()) + r.lag;
    if (app) land = std::max(land, app->writes_until);
    std::optional<CGSize> clamped = sz;
    if (clamped) clamp(*clamped, ws.w);
    std::vector<Pending> steps;
    if (sz && r.clamp_after > Duration::zero() && !same(*sz, *clamped)) {
        steps.push_back({land, false, pos, sz, true});
        steps.push_back({land + r.clamp_after, false, std::nullopt, clamped, true});
    } else {
        steps.push_back({land, false, pos, clamped, true});
    }
    if (r.adjust) {
        CGRect landed = before;
        for (const auto& p : steps) {
            if (p.pos) landed.origin = *p.pos;
            if (p.size) landed.size = *p.size;
        }
        CGRect adjusted = r.adjust(before, landed);
        steps.back().pos = adjusted.origin;
        steps.back().size = adjusted.size;
    }
    for (const auto& p : steps) {
        if (p.pos) ws.given_pos = p.pos;
        if (p.size) ws.given_size = p.size;
    }
    if (app) app->writes_until = std::max(app->writes_until, steps.back().at);
    // Copied first: scheduling may land a step now, and a window that
    // vanishes on it takes its Response along.
    const auto moves_to = r.moves_to;
    const auto move_at = steps.back().at + r.move_after;
    for (auto& p : steps) schedule(t, n, p);
    if (moves_to) schedule(t, n, Pending{move_at, false, *moves_to, std::nullopt, false, true});
}

void apply(Txn& t, NodeState& n, const Pending& p) {
    auto& ws = *n.win;
    if (p.cg) {
        ws.cg = CGRect{*p.pos, *p.size};
        return;
    }
    CGRect f = ws.w.frame;
    if (p.pos) f.origin = *p.pos;
    if (p.size) f.size = *p.size;
    set_frame(t, n, f, p.at, p.write);
    if (p.write && p.pos) ws.pos_by_write = true;
    if (p.write && p.size) ws.size_by_write = true;
    if (p.own) ws.moved_itself = true;
    else if (p.write && p.pos) ws.moved_itself = false;
}

// Lands every change on its way due by `until` (frames, and writes the
// applications have not come to yet), each at its own moment, in order.
void land_due(Txn& t, Instant until) {
    State& s = t.d;
    const auto moment = s.moment;
    for (;;) {
        auto d = std::min_element(s.deferred.begin(), s.deferred.end(),
                                  [](const Deferred& a, const Deferred& b) { return a.at < b.at; });
        NodeState* node = nullptr;
        std::vector<Pending>::iterator p;
        if (s.pending > 0)
            for (auto& [id, n] : s.nodes) {
                if (!n.win) continue;
                for (auto it = n.win->pending.begin(); it != n.win->pending.end(); ++it)
                    if (!node || it->at < p->at) {
                        node = &n;
                        p = it;
                    }
            }
        const bool write = d != s.deferred.end() && (!node || d->at <= p->at);
        if (write ? d->at > until : !node || p->at > until) break;
        t.changed();
        if (write) {
            Deferred w = std::move(*d);
            s.deferred.erase(d);
            s.moment = w.at;
            AXError r = write_locked(t, w.e, w.name, w.v);
            append_log(s.writes, Write{w.at, w.e, w.name, w.v ? *w.v : null(), r, w.claim == 0});
            if (w.claim) s.answers[w.claim] = r;
        } else {
            const Pending landing = *p;
            node->win->pending.erase(p);
            --s.pending;
            s.moment = landing.at;
            apply(t, *node, landing);
        }
    }
    s.moment = moment;
}

void settle(Txn& t) {
    if (t.d.pending == 0 && t.d.deferred.empty()) return;
    land_due(t, clock::now());
}

Val entry_of(const State& s, const NodeState& n, bool onscreen) {
    const Window& w = n.win->w;
    const CGRect& b = n.win->cg;
    const ProcState& p = s.procs.at(n.pid);
    Dict d{
        {"kCGWindowLayer", integer(w.layer)},
        {"kCGWindowBounds", dict({{"Height", real(b.size.height)},
                                  {"Width", real(b.size.width)},
                                  {"X", real(b.origin.x)},
                                  {"Y", real(b.origin.y)}})},
        {"kCGWindowNumber", integer(n.id)},
        {"kCGWindowOwnerPID", integer(n.pid)},
        {"kCGWindowOwnerName", text(p.p.name)},
        {"kCGWindowAlpha", real(w.alpha)},
    };
    // The window server names only windows that are on screen as such.
    if (onscreen) d.emplace_back("kCGWindowIsOnscreen", boolean(true));
    return dict(std::move(d));
}

Val panel_entry(const State& s, const ui::PanelEntry& pe) {
    const pid_t own = getpid();
    auto p = s.procs.find(own);
    const CGRect& b = pe.bounds;
    return dict({
        {"kCGWindowLayer", integer(pe.level)},
        {"kCGWindowBounds", dict({{"Height", real(b.size.height)},
                                  {"Width", real(b.size.width)},
                                  {"X", real(b.origin.x)},
                                  {"Y", real(b.origin.y)}})},
        {"kCGWindowNumber", integer(pe.number)},
        {"kCGWindowOwnerPID", integer(own)},
        {"kCGWindowOwnerName", text(p == s.procs.end() ? "vorlix-rirur" : p->second.p.name)},
        {"kCGWindowAlpha", real(pe.alpha)},
        {"kCGWindowIsOnscreen", boolean(true)},
    });
}

}  // namespace

Txn::Txn(Access a) : d(desk().s), lock_(desk().m), access_(a) { settle(*this); }

Txn::~Txn() {
    if (access_ == Access::Change) d.changed = true;
    if (access_ == Access::Change || changed_) ++d.generation;
    if (d.file && d.changed) write_through(d);
#ifndef NDEBUG
    // A reading transaction that changed the desktop would leave the file
    // stale. One in 16 is checked: each check writes the whole desktop out,
    // which every read of a large one would pay for.
    else if (d.file && ++d.reads % 16 == 0 && !as_written(d))
        cf::misuse("mac::sim", "a reading transaction changed the desktop");
#endif
    if (notices_.empty()) return;
    std::vector<std::pair<std::shared_ptr<ax::ObserverCore>, std::size_t>> to;
    for (std::size_t i = 0; i < notices_.size(); ++i) {
        auto [first, last] = d.observers.equal_range(std::get<0>(notices_[i]));
        for (auto it = first; it != last;) {
            if (auto core = it->second.lock()) {
                to.emplace_back(std::move(core), i);
                ++it;
            } else {
                it = d.observers.erase(it);
            }
        }
    }
    lock_.unlock();
    for (auto& [core, i] : to) {
        auto& [pid, e, name] = notices_[i];
        core->offer(e ? &*e : nullptr, name ? &*name : nullptr);
    }
}

void Txn::notice(pid_t pid, std::optional<Elem> e, std::optional<std::string> name) {
    notices_.emplace_back(pid, std::move(e), std::move(name));
}

void init(State& s) {
    s = State{};
    logging.store(false, std::memory_order_relaxed);
    s.displays = {Display{1, CGRectMake(0, 0, 1440, 900), CGRectMake(0, 25, 1440, 875), "Built-in Retina Display",
                          "37D8832A-2D66-02CA-B9F7-8F30A301B230", true}};
    s.shown[1] = 1;
    s.home[1] = 1;
    const pid_t own = getpid();
    s.own = own;
    s.procs[own].p = Process{own, "/Applications/Vorlix Rirur.app/Contents/MacOS/vorlix-rirur", "vorlix-rirur",
                             "Vorlix Rirur", true};
    s.bundles["/Applications/Vorlix Rirur.app"] = dict({{"CFBundleIdentifier", text("local.vorlix-rirur")}});
    const pid_t dock = s.next_pid++;
    s.procs[dock].p = Process{dock, "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock", "Dock", "Dock", true};
    s.bundles["/System/Library/CoreServices/Dock.app"] = dict({{"CFBundleIdentifier", text("com.apple.dock")}});
    s.tcc.insert("local.vorlix-rirur");
    s.sysctl["kern.osproductversion"] = std::string("15.5", 5);
    s.sysctl["kern.osversion"] = std::string("24F74", 6);
    // struct timeval: 64-bit seconds, 32-bit microseconds, padded to 16 bytes
    std::int64_t boot =
        std::chrono::duration_cast<std::chrono::seconds>(clock::wall().time_since_epoch()).count() - 3600;
    std::string tv(16, '\0');
    std::memcpy(tv.data(), &boot, sizeof boot);
    s.sysctl["kern.boottime"] = tv;
    s.pointer = CGPointMake(720, 450);
}

std::string last_part(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ProcState* proc(State& s, pid_t pid) {
    auto it = s.procs.find(pid);
    return it == s.procs.end() ? nullptr : &it->second;
}

NodeState* node_of(State& s, NodeId id) {
    auto it = s.nodes.find(id);
    return it == s.nodes.end() ? nullptr : &it->second;
}

NodeState& window_node(State& s, CGWindowID id) {
    auto* n = node_of(s, id);
    if (!n || !n->win) cf::misuse("mac::sim", "no such window");
    return *n;
}

void set_frame(Txn& t, NodeState& n, CGRect f, Instant at, bool by_write) {
    auto& ws = *n.win;
    const CGRect old = ws.w.frame;
    ws.w.frame = f;
    if (!by_write && !same(old.origin, f.origin)) ws.pos_by_write = false;
    if (!by_write && !same(old.size, f.size)) ws.size_by_write = false;
    if (!by_write && (!same(old.origin, f.origin) || !same(old.size, f.size))) {
        ws.moved_undragged = !t.d.button;
        ws.ignored_pos.reset();
        ws.ignored_size.reset();
        ws.ignored_again = false;
    }
    if (!same(old.origin, f.origin)) ws.moved_itself = false;
    if (ws.r.cg_lag > Duration::zero())
        schedule(t, n, Pending{at + ws.r.cg_lag, true, f.origin, f.size});
    else
        ws.cg = f;
    if (!same(old.origin, f.origin)) t.notice(n.pid, window_elem(n), "AXWindowMoved");
    if (!same(old.size, f.size)) t.notice(n.pid, window_elem(n), "AXWindowResized");
}

void schedule(Txn& t, NodeState& n, Pending p) {
    if (p.at <= t.d.moment.value_or(clock::now())) {
        apply(t, n, p);
        return;
    }
    n.win->pending.push_back(p);
    ++t.d.pending;
    alarm_at(p.at);
}

void land_all(Txn& t) {
    land_due(t, Instant::max());
    t.d.moment.reset();
}

void close(Txn& t, CGWindowID id) {
    State& s = t.d;
    auto* n = node_of(s, id);
    if (!n) return;
    t.notice(n->pid, window_elem(*n), "AXUIElementDestroyed");
    s.pending -= n->win ? n->win->pending.size() : 0;
    std::vector<NodeId> gone{id};
    for (std::size_t i = 0; i < gone.size(); ++i)
        for (auto c : s.nodes.at(gone[i]).children) gone.push_back(c);
    for (auto g : gone) s.nodes.erase(g);
    std::erase(s.order, id);
}

void raise(State& s, CGWindowID id) {
    std::erase(s.order, id);
    s.order.insert(s.order.begin(), id);
}

bool take_fault(State& s, Fault f) {
    int& n = s.faults[static_cast<std::size_t>(f)];
    if (n == 0) return false;
    if (n > 0) --n;
    return true;
}

std::optional<Answer> take_script(State& s, const Elem& e, const std::string& key, Op op) {
    for (auto it = s.scripts.begin(); it != s.scripts.end(); ++it) {
        if (it->op != op || it->key != key || !(it->e == e)) continue;
        Answer a = it->a;
        if (it->times > 0 && --it->times == 0) s.scripts.erase(it);
        return a;
    }
    return std::nullopt;
}

// ---- Accessibility

Delivery answer_at(const Elem& e, Op op, const std::string* write_name, const std::optional<Val>* write_value) {
    const auto now = clock::now();
    if (e.kind == Elem::Kind::SystemWide) return {now, nullptr};
    Txn t(Txn::Access::Read);
    auto* p = proc(t.d, e.pid);
    if (!p) return {now, nullptr};
    if (p->hung) {
        if (p->backlog.size() >= kBacklog) return {Instant::max(), nullptr};
        auto q = std::make_shared<Queued>();
        q->op = op;
        q->e = e;
        if (write_name && write_value) q->write.emplace(*write_name, *write_value);
        p->backlog.push_back(q);
        return {Instant::max(), std::move(q)};
    }
    // Its main thread takes messages one at a time, in the order they came.
    const Instant start = std::max(now, p->busy_until);
    const Duration lat = p->latency[static_cast<std::size_t>(op)];
    const Instant at = lat >= Instant::max() - start ? Instant::max() : start + lat;
    p->busy_until = std::max(p->busy_until, at);
    if (!write_name || !write_value || at <= now || at == Instant::max()) return {at, nullptr};
    // Taken now, carried out when the application comes to it, whether or
    // not its sender is still there then: the file keeps it.
    const std::uint64_t claim = t.d.next_claim++;
    t.d.deferred.push_back(Deferred{at, e, *write_name, *write_value, claim});
    t.changed();
    alarm_at(at);
    return {at, nullptr, claim};
}

AXError answer(std::uint64_t claim) {
    Txn t(Txn::Access::Read);
    if (auto it = t.d.answers.find(claim); it != t.d.answers.end()) {
        const AXError r = it->second;
        t.d.answers.erase(it);
        return r;
    }
    // Not come to yet: its caller stops waiting, and it lands by itself.
    for (auto& d : t.d.deferred)
        if (d.claim == claim) d.claim = 0;
    return kAXErrorCannotComplete;
}

void await(const std::shared_ptr<Queued>& q, Instant limit, Instant& at) {
    std::unique_lock lk(desk().m);
    desk().recovered.wait_until(lk, limit, [&] { return q->at != Instant::max(); });
    at = q->at;
    if (at == Instant::max()) q->abandoned = true;
}

void recover(pid_t pid) {
    Txn t;
    auto* p = proc(t.d, pid);
    if (!p || !p->hung) return;
    p->hung = false;
    const auto now = clock::now();
    Instant at = p->busy_until == Instant::max() ? now : std::max(now, p->busy_until);
    for (const auto& q : p->backlog) {
        const Duration lat = p->latency[static_cast<std::size_t>(q->op)];
        at = lat >= Instant::max() - at ? Instant::max() : at + lat;
        q->at = at;
        if (q->abandoned && q->write && at != Instant::max()) {
            t.d.deferred.push_back(Deferred{at, q->e, q->write->first, q->write->second});
            alarm_at(at);
        }
    }
    p->busy_until = at;
    p->backlog.clear();
    desk().recovered.notify_all();
}

void defer_write(Instant at, const Elem& e, const std::string& name, const std::optional<Val>& v) {
    if (at == Instant::max()) return;  // a hung application never comes to it
    Txn t(Txn::Access::Read);
    t.d.deferred.push_back(Deferred{at, e, name, v});
    t.changed();  // the file keeps it: its application comes to it whoever sent it
    alarm_at(at);
}

float global_timeout() {
    Txn t(Txn::Access::Read);
    return t.d.global_timeout;
}

void set_global_timeout(float seconds) {
    // Set again on every pass of a poller: only a new value is a change.
    Txn t(Txn::Access::Read);
    const float v = seconds > 0 ? seconds : 6.0f;
    if (t.d.global_timeout == v) return;
    t.d.global_timeout = v;
    t.changed();
}

Answer read(const Elem& e, const std::string& name) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    if (auto a = take_script(s, e, name, Op::Read)) return *a;
    switch (e.kind) {
        case Elem::Kind::SystemWide:
            if (name == "AXFocusedApplication")
                return s.front && proc(s, s.front) ? val(element(app(s.front))) : err(kAXErrorNoValue);
            if (name == "AXRole") return val(text("AXSystemWide"));
            return err(kAXErrorAttributeUnsupported);
        case Elem::Kind::App: {
            auto* p = proc(s, e.pid);
            if (!p) return err(kAXErrorCannotComplete);
            if (auto it = p->attrs.find(name); it != p->attrs.end()) return stored_answer(it->second);
            if (name == "AXWindows" || name == "AXChildren") {
                Array items;
                for (auto id : app_windows(s, e.pid)) items.push_back(element(window_elem(s.nodes.at(id))));
                return val(array(std::move(items)));
            }
            if (name == "AXFocusedWindow" || name == "AXMainWindow") {
                auto id = focused_of(s, e.pid);
                return id ? val(element(window_elem(s.nodes.at(id)))) : err(kAXErrorNoValue);
            }
            if (name == "AXRole") return val(text("AXApplication"));
            if (name == "AXTitle") return val(text(p->p.title));
            if (name == "AXFrontmost") return val(boolean(s.front == e.pid));
            if (name == "AXHidden") return val(boolean(p->hidden));
            return err(kAXErrorAttributeUnsupported);
        }
        case Elem::Kind::Node: {
            auto* n = node_of(s, e.node);
            if (!n) return err(kAXErrorInvalidUIElement);
            if (auto it = n->attrs.find(name); it != n->attrs.end()) return stored_answer(it->second);
            if (name == "AXParent") return val(element(n->parent));
            if (name == "AXChildren") {
                Array items;
                for (auto c : n->children) items.push_back(element(Elem{Elem::Kind::Node, n->pid, c}));
                return val(array(std::move(items)));
            }
            if (!n->win) return err(kAXErrorAttributeUnsupported);
            // A look at the window since its application refused a write: what
            // the desktop file keeps, so the reading transaction says so.
            if ((name == "AXPosition" || name == "AXSize") && n->win->refusal_open && !n->win->looked_since) {
                n->win->looked_since = true;
                t.changed();
            }
            return read_window(s, *n, name);
        }
    }
    return err(kAXErrorFailure);
}

namespace {

AXError write_stored(std::map<std::string, Stored>& attrs, const std::string& name, const Val& v) {
    auto it = attrs.find(name);
    if (it == attrs.end() || !it->second.settable) return kAXErrorAttributeUnsupported;
    it->second.value = v;
    return kAXErrorSuccess;
}

// Full screen takes a Space of its own on the window's display, shown until it ends.
void full_screen(Txn& t, NodeState& n, bool on) {
    State& s = t.d;
    auto& ws = *n.win;
    ws.w.full_screen = on;
    const CGRect f = ws.w.frame;
    const Display* d = display_at(s, CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2));
    if (!d) return;
    if (on) {
        ws.space_before = ws.w.space;
        ws.frame_before = f;
        const int space = s.next_space++;
        s.home[space] = d->id;
        s.shown[d->id] = space;
        ws.w.space = space;
        set_frame(t, n, d->frame, clock::now());
    } else {
        const int space = ws.w.space;
        ws.w.space = ws.space_before ? ws.space_before : space_of(s, d->id);
        if (s.shown[d->id] == space) s.shown[d->id] = ws.w.space;
        s.home.erase(space);
        set_frame(t, n, ws.frame_before, clock::now());
    }
}

AXError write_window(Txn& t, NodeState& n, const std::string& name, const std::optional<Val>& v) {
    State& s = t.d;
    auto& ws = *n.win;
    if (name == "AXPosition") {
        const Box* b = as_box(v, kAXValueCGPointType);
        if (!b) return kAXErrorIllegalArgument;
        write_frame(t, n, CGPointMake(b->v[0], b->v[1]), std::nullopt);
    } else if (name == "AXSize") {
        const Box* b = as_box(v, kAXValueCGSizeType);
        if (!b) return kAXErrorIllegalArgument;
        if (!ws.w.resizable) return kAXErrorAttributeUnsupported;
        write_frame(t, n, std::nullopt, CGSizeMake(b->v[0], b->v[1]));
    } else if (name == "AXMain" || name == "AXFocused" || name == "AXMinimized" || name == "AXFullScreen") {
        const bool* on = as_bool(v);
        if (!on) return kAXErrorIllegalArgument;
        if (name == "AXMain" && *on) s.procs.at(n.pid).focused = n.id;
        if (name == "AXFocused" && *on) {
            s.procs.at(n.pid).focused = n.id;
            s.front = n.pid;
        }
        if (name == "AXFullScreen" && ws.w.full_screen != *on) full_screen(t, n, *on);
        if (name == "AXMinimized" && ws.w.minimized != *on) {
            ws.w.minimized = *on;
            t.notice(n.pid, window_elem(n), *on ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
        }
    } else {
        return v ? write_stored(n.attrs, name, *v) : kAXErrorIllegalArgument;
    }
    if (++ws.writes == ws.r.vanish_after_writes) close(t, n.id);
    return kAXErrorSuccess;
}

AXError write_app(Txn& t, ProcState& p, const std::string& name, const std::optional<Val>& v) {
    State& s = t.d;
    if (p.attrs.count(name)) return v ? write_stored(p.attrs, name, *v) : kAXErrorIllegalArgument;
    if (name == "AXFrontmost" || name == "AXHidden") {
        const bool* on = as_bool(v);
        if (!on) return kAXErrorIllegalArgument;
        const pid_t pid = p.p.pid;
        if (name == "AXFrontmost" && *on) {
            s.front = pid;
            // Its windows come forward, in their order.
            std::stable_partition(s.order.begin(), s.order.end(),
                                  [&](CGWindowID id) { return s.nodes.at(id).pid == pid; });
        }
        if (name == "AXFrontmost" && !*on && s.front == pid) s.front = 0;
        if (name == "AXHidden" && p.hidden != *on) {
            p.hidden = *on;
            t.notice(pid, app(pid), *on ? "AXApplicationHidden" : "AXApplicationShown");
        }
        return kAXErrorSuccess;
    }
    return kAXErrorAttributeUnsupported;
}

AXError write_locked(Txn& t, const Elem& e, const std::string& name, const std::optional<Val>& v) {
    State& s = t.d;
    if (auto a = take_script(s, e, name, Op::Write)) return a->err;
    switch (e.kind) {
        case Elem::Kind::SystemWide: return kAXErrorAttributeUnsupported;
        case Elem::Kind::App: {
            auto* p = proc(s, e.pid);
            return p ? write_app(t, *p, name, v) : kAXErrorCannotComplete;
        }
        case Elem::Kind::Node: {
            auto* n = node_of(s, e.node);
            if (!n) return kAXErrorInvalidUIElement;
            if (n->win) return write_window(t, *n, name, v);
            return v ? write_stored(n->attrs, name, *v) : kAXErrorIllegalArgument;
        }
    }
    return kAXErrorFailure;
}

std::optional<bool> derived_settable(State& s, const Elem& e, const std::string& name) {
    if (e.kind == Elem::Kind::App) {
        if (name == "AXFrontmost" || name == "AXHidden") return true;
        if (name == "AXWindows" || name == "AXChildren" || name == "AXFocusedWindow" || name == "AXMainWindow" ||
            name == "AXRole" || name == "AXTitle")
            return false;
        return std::nullopt;
    }
    auto& n = s.nodes.at(e.node);
    if (name == "AXParent" || name == "AXChildren") return false;
    if (!n.win) return std::nullopt;
    if (name == "AXSize") return n.win->w.resizable;
    if (name == "AXPosition" || name == "AXMain" || name == "AXFocused" || name == "AXMinimized" ||
        name == "AXFullScreen")
        return true;
    if (read_window(s, n, name).err == kAXErrorAttributeUnsupported) return std::nullopt;
    return false;
}

}  // namespace

AXError write(const Elem& e, const std::string& name, const std::optional<Val>& v) {
    Txn t;
    AXError r = write_locked(t, e, name, v);
    append_log(t.d.writes, Write{clock::now(), e, name, v ? *v : null(), r});
    return r;
}

Answer settable(const Elem& e, const std::string& name) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    if (auto a = take_script(s, e, name, Op::Settable)) return *a;
    const std::map<std::string, Stored>* attrs = nullptr;
    const std::map<std::string, bool>* overrides = nullptr;
    switch (e.kind) {
        case Elem::Kind::SystemWide: return err(kAXErrorAttributeUnsupported);
        case Elem::Kind::App: {
            auto* p = proc(s, e.pid);
            if (!p) return err(kAXErrorCannotComplete);
            attrs = &p->attrs;
            overrides = &p->settable;
            break;
        }
        case Elem::Kind::Node: {
            auto* n = node_of(s, e.node);
            if (!n) return err(kAXErrorInvalidUIElement);
            attrs = &n->attrs;
            overrides = &n->settable;
            break;
        }
    }
    if (auto it = overrides->find(name); it != overrides->end()) return val(boolean(it->second));
    if (auto it = attrs->find(name); it != attrs->end()) return val(boolean(it->second.settable));
    if (auto d = derived_settable(s, e, name)) return val(boolean(*d));
    return err(kAXErrorAttributeUnsupported);
}

AXError perform(const Elem& e, const std::string& action) {
    Txn t;
    State& s = t.d;
    if (auto a = take_script(s, e, action, Op::Action)) return a->err;
    if (e.kind == Elem::Kind::App && !proc(s, e.pid)) return kAXErrorCannotComplete;
    if (e.kind != Elem::Kind::Node) return kAXErrorActionUnsupported;
    auto* n = node_of(s, e.node);
    if (!n) return kAXErrorInvalidUIElement;
    if (!n->win || action != "AXRaise") return kAXErrorActionUnsupported;
    raise(s, n->id);
    s.procs.at(n->pid).focused = n->id;
    return kAXErrorSuccess;
}

Answer window_number(const Elem& e) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    if (auto a = take_script(s, e, "", Op::Window)) return *a;
    if (e.kind != Elem::Kind::Node) return err(kAXErrorIllegalArgument);
    auto* n = node_of(s, e.node);
    if (!n) return err(kAXErrorInvalidUIElement);
    if (!n->win) return err(kAXErrorIllegalArgument);
    return val(integer(n->id));
}

std::optional<Answer> create_observer(pid_t pid) {
    Txn t(Txn::Access::Read);
    return take_script(t.d, app(pid), "", Op::CreateObserver);
}

void add_observer(const std::shared_ptr<ax::ObserverCore>& core) {
    Txn t(Txn::Access::Read);
    t.d.observers.emplace(core->pid, core);
}

AXError observe(const Elem& e, const std::string& name) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    if (auto a = take_script(s, e, name, Op::Observe)) return a->err;
    if (e.kind == Elem::Kind::App && !proc(s, e.pid)) return kAXErrorCannotComplete;
    if (e.kind == Elem::Kind::Node && !node_of(s, e.node)) return kAXErrorInvalidUIElement;
    return kAXErrorSuccess;
}

bool trust_check(bool prompt) {
    Txn t(Txn::Access::Read);
    bool trusted = t.d.tcc.count("local.vorlix-rirur") > 0;
    if (!trusted && prompt) {
        ++t.d.prompts;
        t.changed();
    }
    return trusted;
}

// ---- The call log

std::size_t log_cap() { return cap.load(std::memory_order_relaxed); }

bool calls_logged() { return logging.load(std::memory_order_relaxed) || trace_file; }

namespace {

// "<steady ns> <thread> <what> <pid> <node> <key> <result>"; under the lock.
void trace_line(const char* what, const Elem& target, const std::string& key, int result) {
    if (!trace_file) return;
    std::fprintf(trace_file, "%lld %ld %s %d %u %s %d\n",
                 static_cast<long long>(clock::now().time_since_epoch().count()), os_tid(), what,
                 static_cast<int>(target.pid), static_cast<unsigned>(target.node), key.empty() ? "-" : key.c_str(),
                 result);
    std::fflush(trace_file);
}

}  // namespace

void log_call(const char* name, const Elem& target, std::string key, int result) {
    Txn t(Txn::Access::Read);
    trace_line(name, target, key, result);
    if (logging.load(std::memory_order_relaxed))
        append_log(t.d.calls, Call{clock::now(), std::this_thread::get_id(), name, target, std::move(key), result});
}

void trace_mark(const std::string& what) {
    Txn t(Txn::Access::Read);
    trace_line(what.c_str(), Elem{}, "", 0);
}

void set_logging(bool on) {
    Txn t(Txn::Access::Read);
    t.d.calls.clear();
    logging.store(on, std::memory_order_relaxed);
}

// ---- Core Graphics

std::optional<std::vector<Val>> window_list(CGWindowListOption option) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    trace_line("CGWindowListCopyWindowInfo", Elem{}, std::to_string(option), 0);
    if (logging.load(std::memory_order_relaxed))
        append_log(s.calls, Call{clock::now(), std::this_thread::get_id(), "CGWindowListCopyWindowInfo", Elem{},
                                    std::to_string(option), 0});
    if (take_fault(s, Fault::WindowListNull)) return std::nullopt;
    const bool only_on = option & kCGWindowListOptionOnScreenOnly;
    std::vector<CGWindowID> ids = s.order;
    // Higher layers are in front of lower ones.
    std::stable_sort(ids.begin(), ids.end(), [&](CGWindowID a, CGWindowID b) {
        return s.nodes.at(a).win->w.layer > s.nodes.at(b).win->w.layer;
    });
    std::vector<Val> out;
    std::vector<int> layers;
    for (auto id : ids) {
        const auto& n = s.nodes.at(id);
        const Window& w = n.win->w;
        if (!w.in_window_server) continue;
        const bool on = !w.minimized && !s.procs.at(n.pid).hidden && on_space(s, w);
        if (only_on && !on) continue;
        if ((option & kCGWindowListExcludeDesktopElements) && w.layer <= kDesktopIconLayer) continue;
        out.push_back(entry_of(s, n, on));
        layers.push_back(w.layer);
    }
    // This process's own panels, in front of the windows of lower layers.
    const CGFloat height = s.displays.empty() ? 0 : s.displays.front().frame.size.height;
    for (const auto& pe : ui::panel_entries(height)) {
        auto at = std::find_if(layers.begin(), layers.end(), [&](int l) { return l < pe.level; });
        const auto i = at - layers.begin();
        layers.insert(at, static_cast<int>(pe.level));
        out.insert(out.begin() + i, panel_entry(s, pe));
    }
    for (const auto& [entry, index, all] : s.injected) {
        if (!only_on && !all) continue;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(index, out.size())), entry);
    }
    return out;
}

std::vector<Display> displays() {
    Txn t(Txn::Access::Read);
    return t.d.displays;
}

std::optional<CGPoint> event_location() {
    Txn t(Txn::Access::Read);
    if (take_fault(t.d, Fault::EventNull)) return std::nullopt;
    return t.d.pointer;
}

CGError warp(CGPoint p) {
    Txn t;
    if (take_fault(t.d, Fault::WarpFails)) return kCGErrorFailure;
    t.d.pointer = p;
    return kCGErrorSuccess;
}

bool left_button() {
    Txn t(Txn::Access::Read);
    return t.d.button;
}

// ---- Core Foundation

std::optional<std::optional<Val>> bundle(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    Txn t(Txn::Access::Read);
    auto it = t.d.bundles.find(p);
    if (it == t.d.bundles.end()) return std::nullopt;
    return it->second;
}

// ---- libSystem

std::optional<std::string> exe_path(pid_t pid) {
    Txn t(Txn::Access::Read);
    auto* p = proc(t.d, pid);
    if (!p || !p->p.path_readable) return std::nullopt;
    return p->p.path;
}

std::optional<std::string> sysctl(const std::string& name) {
    Txn t(Txn::Access::Read);
    auto it = t.d.sysctl.find(name);
    if (it == t.d.sysctl.end()) return std::nullopt;
    return it->second;
}

bool grant_qos(qos_class_t qos) {
    Txn t(Txn::Access::Read);
    if (take_fault(t.d, Fault::QosRefused)) return false;
    trace_line("qos", Elem{}, std::to_string(qos), 0);
    append_log(t.d.qos, qos);
    return true;
}

}  // namespace mac::sim::detail
