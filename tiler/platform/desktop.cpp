// The simulated desktop: its one lock, the transactions that hold it, the
// changes on their way landing each at its moment, the messages the
// applications come to in order, and the call log.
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

// Holds the simulated desktop in one State behind one mutex and moves it through time lazily.
// Opening a Txn takes the lock and lands what is due, oldest first; closing it writes the attached
// file if marked, lets go of the lock and offers the notices. Frame writes become Pending steps in
// write_frame, pass through schedule and reach the window in apply and set_frame, which may queue
// a later step for the window server's bounds. answer_at times messages by how busy the
// application is, or keeps them in its backlog until recover.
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
            // Set even when attaching failed. A log that holds 512 entries drops its older 256
            // before the next is added.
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

Desktop& desk() {
    static Desktop d;
    return d;
}

// Lands what is due when the clock gets there, even if nothing else calls in.
void alarm_at(Instant at) {
    // The empty transaction does the work: its constructor lands what is due and its destructor
    // sends the notices. Instant::max() means never, so it sets no alarm.
    if (at != Instant::max()) clock::source().alarm(at, [] { Txn t(Txn::Access::Read); });
}

// The maximum is applied last and wins a conflict: a minimum width of 300 with a maximum of 200
// gives 200.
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

}  // namespace

std::atomic<bool> logging{false};

Elem window_elem(const NodeState& n) { return Elem{Elem::Kind::Node, n.pid, n.id}; }

// A write of the position or the size, answered as the window's Response
// says. The application carries its writes out one after another: none lands
// before the one it was sent before it, whatever lag each was given.
void write_frame(Txn& t, NodeState& n, std::optional<CGPoint> pos, std::optional<CGSize> sz) {
    auto& ws = *n.win;
    const Response& r = ws.r;
    const CGRect before = ws.w.frame;
    // Noted now because pos and sz are emptied below when their half is refused.
    const bool asked_pos = pos.has_value(), asked_size = sz.has_value();
    const auto refusal = [&ws] {
        ws.refusal_open = true;
        ws.looked_since = false;
    };
    if (ws.r.refuse_writes > 0) {
        --ws.r.refuse_writes;
        if (asked_pos) ws.pos_refused = true;
        if (asked_size) ws.size_refused = true;
        // Must come before this write is recorded and before refusal() clears looked_since: it
        // asks whether an earlier write was ignored and the window looked at since.
        if ((ws.ignored_pos || ws.ignored_size) && ws.looked_since) ws.ignored_again = true;
        if (pos && !r.refuse_move)
            ws.ignored_pos = below_menu_bar(t.d, ws.w, CGPointMake(std::round(pos->x), std::round(pos->y)));
        if (sz && !r.refuse_size) {
            CGSize s = *sz;
            // Rounds down to a whole step: a width of 805 with a step of 10 becomes 800.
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
    // One refused half is enough to open a refusal, though the other half still goes on to land.
    // It closes only on a write with a size, after a look at the window.
    if ((asked_pos && !pos) || (asked_size && !sz))
        refusal();
    else if (sz && ws.looked_since)
        ws.refusal_open = false;
    // With both halves refused there is nothing to land, unless adjust is set: it may choose a
    // frame of its own even then.
    if (!pos && !sz && !r.adjust) return;
    if (sz && r.size_step.width > 0) sz->width -= std::fmod(sz->width, r.size_step.width);
    if (sz && r.size_step.height > 0) sz->height -= std::fmod(sz->height, r.size_step.height);
    // Windows sit on whole points.
    if (pos) pos = below_menu_bar(t.d, ws.w, CGPointMake(std::round(pos->x), std::round(pos->y)));
    if (sz) *sz = CGSizeMake(std::round(sz->width), std::round(sz->height));
    ProcState* app = proc(t.d, n.pid);
    // Timed from the moment being landed, when there is one, so a write carried out late keeps its
    // proper time. If an earlier write lands at 100 ms, a later one due at 20 ms is held back to
    // 100 ms as well.
    auto land = t.d.moment.value_or(clock::now()) + r.lag;
    if (app) land = std::max(land, app->writes_until);
    std::optional<CGSize> clamped = sz;
    if (clamped) clamp(*clamped, ws.w);
    std::vector<Pending> steps;
    // The window first takes the size as asked and corrects it later. A width of 2000 with a
    // maximum of 1200, a lag of 10 ms and a clamp_after of 50 ms gives 2000 at 10 ms and 1200 at
    // 60 ms.
    if (sz && r.clamp_after > Duration::zero() && !same(*sz, *clamped)) {
        steps.push_back({land, false, pos, sz, true});
        steps.push_back({land + r.clamp_after, false, std::nullopt, clamped, true});
    } else {
        steps.push_back({land, false, pos, clamped, true});
    }
    // adjust is given the frame before the write and the one all the steps together would leave.
    // Its answer replaces only the last step, which then sets both position and size.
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
    // Taken from the last step, so the next write also waits for a delayed clamp. The window's own
    // move, scheduled below, does not hold later writes back.
    if (app) app->writes_until = std::max(app->writes_until, steps.back().at);
    // Copied first: scheduling may land a step now, and a window that
    // vanishes on it takes its Response along.
    const auto moves_to = r.moves_to;
    const auto move_at = steps.back().at + r.move_after;
    for (auto& p : steps) schedule(t, n, p);
    if (moves_to) schedule(t, n, Pending{move_at, false, *moves_to, std::nullopt, false, true});
}

namespace {

void apply(Txn& t, NodeState& n, const Pending& p) {
    auto& ws = *n.win;
    // A step for the window server's bounds must carry both position and size, as set_frame makes
    // it; both are dereferenced unchecked.
    if (p.cg) {
        ws.cg = CGRect{*p.pos, *p.size};
        return;
    }
    CGRect f = ws.w.frame;
    if (p.pos) f.origin = *p.pos;
    if (p.size) f.size = *p.size;
    set_frame(t, n, f, p.at, p.write);
    // These marks follow set_frame because it clears moved_itself whenever the position changes;
    // set earlier, the mark of the window's own move would be lost.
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
    // The search starts afresh each round, since landing one change can queue another that is due
    // too. A frame landing at 100 ms with a cg_lag of 30 ms queues a step for 130 ms, and a call
    // that settles at 200 ms lands both.
    for (;;) {
        auto d = std::min_element(s.deferred.begin(), s.deferred.end(),
                                  [](const Deferred& a, const Deferred& b) { return a.at < b.at; });
        NodeState* node = nullptr;
        std::vector<Pending>::iterator p;
        if (s.pending > 0)
            for (auto& [id, n] : s.nodes) {
                if (!n.win) continue;
                // The strict comparison keeps the first one found on a tie, so steps of one window
                // due together land in the order they were queued.
                for (auto it = n.win->pending.begin(); it != n.win->pending.end(); ++it)
                    if (!node || it->at < p->at) {
                        node = &n;
                        p = it;
                    }
            }
        // A deferred write goes before a frame step due at the same moment.
        const bool write = d != s.deferred.end() && (!node || d->at <= p->at);
        if (write ? d->at > until : !node || p->at > until) break;
        t.changed();
        if (write) {
            // Moved out and erased before it is carried out, because anything added to the list
            // meanwhile would invalidate the iterator.
            Deferred w = std::move(*d);
            s.deferred.erase(d);
            s.moment = w.at;
            AXError r = write_locked(t, w.e, w.name, w.v);
            append_log(s.writes, Write{w.at, w.e, w.name, w.v ? *w.v : null(), r, w.claim == 0});
            // Kept only for a caller that may still come for it; answer() takes it out.
            if (w.claim) s.answers[w.claim] = r;
        } else {
            const Pending landing = *p;
            node->win->pending.erase(p);
            --s.pending;
            // Makes schedule and write_frame reckon from the landing's own time instead of the
            // clock's; the earlier value is put back after the loop.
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

}  // namespace

// The mutex is not recursive, so a thread that holds one transaction must not open another.
// Helpers that run under the lock take the Txn or State instead.
Txn::Txn(Access a) : d(desk().s), lock_(desk().m), access_(a) { settle(*this); }

// The generation, the file and the list of observers are dealt with while the lock is held; only
// the offers come after it. Each notice goes to every live observer of its pid, in the order
// raised: two notices and three observers make six offers.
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
                // Observers are held weakly, so the dead ones are dropped here as they are met.
                it = d.observers.erase(it);
            }
        }
    }
    lock_.unlock();
    for (auto& [core, i] : to) {
        // The pointers offered lead into notices_, which goes with this transaction, so they hold
        // only for the length of the call.
        auto& [pid, e, name] = notices_[i];
        core->offer(e ? &*e : nullptr, name ? &*name : nullptr);
    }
}

void Txn::notice(pid_t pid, std::optional<Elem> e, std::optional<std::string> name) {
    notices_.emplace_back(pid, std::move(e), std::move(name));
}

void init(State& s) {
    // A fresh State also drops the observers, the logs and the attached file's path, and the id
    // counters start again.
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
    // The seconds fill the first 8 bytes; the microseconds and the padding stay zero. The boot
    // time is one hour before the wall clock's now.
    std::string tv(16, '\0');
    std::memcpy(tv.data(), &boot, sizeof boot);
    s.sysctl["kern.boottime"] = tv;
    s.pointer = CGPointMake(720, 450);
}

// "/a/b" gives "b", a path without a slash comes back whole, and one that ends in a slash gives an
// empty string.
std::string last_part(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ProcState* proc(State& s, pid_t pid) {
    auto it = s.procs.find(pid);
    return it == s.procs.end() ? nullptr : &it->second;
}

// Null when there is no such node. Map entries do not move, so the pointer holds until that node
// is erased.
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
    // Only the half that really changed loses its mark: a resize from outside leaves pos_by_write
    // as it was.
    if (!by_write && !same(old.origin, f.origin)) ws.pos_by_write = false;
    if (!by_write && !same(old.size, f.size)) ws.size_by_write = false;
    if (!by_write && (!same(old.origin, f.origin) || !same(old.size, f.size))) {
        ws.moved_undragged = !t.d.button;
        ws.ignored_pos.reset();
        ws.ignored_size.reset();
        ws.ignored_again = false;
    }
    if (!same(old.origin, f.origin)) ws.moved_itself = false;
    // The lag counts from `at`, the moment the frame landed, which may lie before the clock's now.
    if (ws.r.cg_lag > Duration::zero())
        schedule(t, n, Pending{at + ws.r.cg_lag, true, f.origin, f.size});
    else
        ws.cg = f;
    // Notices go out only for what changed, so a write of the frame the window already has raises
    // none.
    if (!same(old.origin, f.origin)) t.notice(n.pid, window_elem(n), "AXWindowMoved");
    if (!same(old.size, f.size)) t.notice(n.pid, window_elem(n), "AXWindowResized");
}

void schedule(Txn& t, NodeState& n, Pending p) {
    if (p.at <= t.d.moment.value_or(clock::now())) {
        apply(t, n, p);
        return;
    }
    n.win->pending.push_back(p);
    // This total must match the pending lists of all the windows together: at zero, land_due skips
    // its search of them. land_due and close take away what they remove.
    ++t.d.pending;
    alarm_at(p.at);
}

void land_all(Txn& t) {
    // land_due puts the previous moment back when it ends, so it is dropped afterwards to return
    // to the clock's time.
    land_due(t, Instant::max());
    t.d.moment.reset();
}

void close(Txn& t, CGWindowID id) {
    State& s = t.d;
    auto* n = node_of(s, id);
    if (!n) return;
    // Raised first, while the node is there to name the element; the notice itself goes out when
    // the transaction ends.
    t.notice(n->pid, window_elem(*n), "AXUIElementDestroyed");
    s.pending -= n->win ? n->win->pending.size() : 0;
    std::vector<NodeId> gone{id};
    // The list grows as it is walked, so children of children are found too. It goes by index
    // because push_back may move the elements.
    for (std::size_t i = 0; i < gone.size(); ++i)
        for (auto c : s.nodes.at(gone[i]).children) gone.push_back(c);
    for (auto g : gone) s.nodes.erase(g);
    std::erase(s.order, id);
}

// An id not yet in the order is added at the front; raising 2 in 3, 1, 2 gives 2, 3, 1.
void raise(State& s, CGWindowID id) {
    std::erase(s.order, id);
    s.order.insert(s.order.begin(), id);
}

// Zero means no fault, a positive count is used up one call at a time, and a negative one strikes
// without being used up.
bool take_fault(State& s, Fault f) {
    int& n = s.faults[static_cast<std::size_t>(f)];
    if (n == 0) return false;
    if (n > 0) --n;
    return true;
}

// The first script that matches answers. With times 2 it answers twice and is erased; with zero or
// less it stays. The answer is copied first because erasing destroys the script.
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
        // A full backlog takes no message, so there is nothing for the caller to await.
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
    // Compared by subtraction because adding a very long latency to start would overflow; such a
    // message is never answered.
    const Instant at = lat >= Instant::max() - start ? Instant::max() : start + lat;
    p->busy_until = std::max(p->busy_until, at);
    // A read, or a write due at once or never, gets no claim and is not deferred here.
    if (!write_name || !write_value || at <= now || at == Instant::max()) return {at, nullptr};
    // Taken now, carried out when the application comes to it, whether or
    // not its sender is still there then: the file keeps it.
    const std::uint64_t claim = t.d.next_claim++;
    t.d.deferred.push_back(Deferred{at, e, *write_name, *write_value, claim});
    t.changed();
    alarm_at(at);
    return {at, nullptr, claim};
}

// Opening the transaction lands the write if its time has come, so its result is there to find. It
// is handed over once: asking again gives kAXErrorCannotComplete.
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

// Takes the bare mutex, not a Txn, since the wait must let go of it for recover to get in.
void await(const std::shared_ptr<Queued>& q, Instant limit, Instant& at) {
    std::unique_lock lk(desk().m);
    desk().recovered.wait_until(lk, limit, [&] { return q->at != Instant::max(); });
    at = q->at;
    // Set under the same hold of the lock as the check, so recover either has given the message
    // its time already or will see that nobody waits.
    if (at == Instant::max()) q->abandoned = true;
}

void recover(pid_t pid) {
    Txn t;
    auto* p = proc(t.d, pid);
    if (!p || !p->hung) return;
    p->hung = false;
    const auto now = clock::now();
    // A busy time of Instant::max() would leave the whole backlog unanswered, so the reckoning
    // starts from now instead.
    Instant at = p->busy_until == Instant::max() ? now : std::max(now, p->busy_until);
    for (const auto& q : p->backlog) {
        const Duration lat = p->latency[static_cast<std::size_t>(q->op)];
        // Times add up along the backlog: latencies of 10 and 20 ms put the two messages at 10 and
        // 30 ms after the start.
        at = lat >= Instant::max() - at ? Instant::max() : at + lat;
        q->at = at;
        // Only writes whose caller gave up are deferred here; a caller still in await gets the
        // time through q->at.
        if (q->abandoned && q->write && at != Instant::max()) {
            t.d.deferred.push_back(Deferred{at, q->e, q->write->first, q->write->second});
            alarm_at(at);
        }
    }
    p->busy_until = at;
    p->backlog.clear();
    // The waiters share the desktop's mutex, so they go on only after this transaction lets go of
    // it.
    desk().recovered.notify_all();
}

void defer_write(Instant at, const Elem& e, const std::string& name, const std::optional<Val>& v) {
    if (at == Instant::max()) return;  // a hung application never comes to it
    Txn t(Txn::Access::Read);
    t.d.deferred.push_back(Deferred{at, e, name, v});
    t.changed();  // the file keeps it: its application comes to it whoever sent it
    alarm_at(at);
}

// ---- The call log

std::size_t log_cap() { return cap.load(std::memory_order_relaxed); }

bool calls_logged() { return logging.load(std::memory_order_relaxed) || trace_file; }

// "<steady ns> <thread> <what> <pid> <node> <key> <result>"; under the lock.
void trace_line(const char* what, const Elem& target, const std::string& key, int result) {
    if (!trace_file) return;
    // An empty key is written as "-" so that the line keeps its seven fields.
    std::fprintf(trace_file, "%lld %ld %s %d %u %s %d\n",
                 static_cast<long long>(clock::now().time_since_epoch().count()), os_tid(), what,
                 static_cast<int>(target.pid), static_cast<unsigned>(target.node), key.empty() ? "-" : key.c_str(),
                 result);
    // Flushed line by line so that a reader outside the process sees each one as it happens.
    std::fflush(trace_file);
}

void log_call(const char* name, const Elem& target, std::string key, int result) {
    Txn t(Txn::Access::Read);
    // Traced whether or not logging is on, and before the key is moved into the call log.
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
    // Cleared on every call, so the calls must be read before logging is turned off.
    t.d.calls.clear();
    logging.store(on, std::memory_order_relaxed);
}

}  // namespace mac::sim::detail
