#pragma once
// Internal to the stand-in: the simulated desktop's state, and what the
// platform calls ask of it. Every access holds the desktop's one lock through
// a Txn; waits for latency happen in the callers, outside it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sim.hpp"

namespace mac::ax {
struct ObserverCore;
}

namespace mac::sim::detail {

constexpr NodeId kFirstChild = NodeId{1} << 32;
// Simulated applications' pids lie above any a kernel hands out (Linux stops at
// 2^22), so none is ever the pid of a real process: this one, a program started
// later on the same desktop file, or whatever the program's checks look up.
constexpr pid_t kFirstPid = 5'000'000;
constexpr std::size_t kOps = 7;
constexpr std::size_t kFaults = 4;
// Window-server layers of the desktop itself: its picture, and its icons (the
// highest layer kCGWindowListExcludeDesktopElements leaves out).
constexpr int kDesktopLayer = -2147483623;
constexpr int kDesktopIconLayer = -2147483603;

struct Stored {
    std::optional<Val> value;  // none: reads succeed without a value
    bool settable = true;
};

// A change on its way: to the frame (the Accessibility view) or to the
// window server's bounds.
struct Pending {
    Instant at;
    bool cg = false;
    std::optional<CGPoint> pos;
    std::optional<CGSize> size;
    bool write = false;  // a step of carrying out a write (not the window's own move)
    bool own = false;    // the window's own move after a write
};

struct WinState {
    Window w;
    Response r;
    CGRect cg{};
    std::vector<Pending> pending;
    int writes = 0;
    // Where it was before it entered full screen.
    int space_before = 0;
    CGRect frame_before{};
    // What the writes its application took last asked of it, as it carries
    // them out (whole points, below the menu bar, its limits and steps).
    std::optional<CGPoint> given_pos;
    std::optional<CGSize> given_size;
    bool pos_refused = false, size_refused = false;  // the last such write changed nothing
    // Its position (size) is what a write left: nothing else moved it since.
    bool pos_by_write = false, size_by_write = false;
    // The last move or resize no write made came with the mouse button up:
    // its application's own, or the system's, not a user's drag.
    bool moved_undragged = false;
    // Its last move was its own, after a write: where it stands is not where
    // it was asked to, whatever its Response says now.
    bool moved_itself = false;
    // Its application refused a write, and the program has not since looked
    // at the window and then given it a size: what it wrote meanwhile (a
    // position alone, to keep it on its display) started from where the
    // refusal left it.
    bool refusal_open = false;
    bool looked_since = false;  // its position or size read since the refusal
    // What the last writes its application took and ignored (a `refuse`
    // count) asked, as it would have carried them out, until a write of the
    // same is taken or something else moves the window.
    std::optional<CGPoint> ignored_pos;
    std::optional<CGSize> ignored_size;
    // One of those writes came after the program looked at the window since
    // an earlier one was ignored: it wrote again, and was ignored again.
    bool ignored_again = false;
};

// A write the caller stopped waiting for, landing when its application comes to it.
// A caller that still waits for its answer claims it (`claim`, 0: nobody
// waits); it lands at its time all the same, whether or not the caller is
// still there to take the answer.
struct Deferred {
    Instant at;
    Elem e;
    std::string name;
    std::optional<Val> v;
    std::uint64_t claim = 0;
};

struct NodeState {
    NodeId id = 0;
    pid_t pid = 0;
    Elem parent;
    std::map<std::string, Stored> attrs;
    std::map<std::string, bool> settable;
    std::vector<NodeId> children;
    std::optional<WinState> win;
};

// A message to an application that hangs: delivered, and answered when the
// application recovers. Under the desktop's lock.
struct Queued {
    Op op = Op::Read;
    Elem e;
    std::optional<std::pair<std::string, std::optional<Val>>> write;
    Instant at = Instant::max();  // when the application comes to it, once it recovers
    bool abandoned = false;       // the caller stopped waiting: a write lands by itself
};

// The messages a hung application's queue holds; more are not delivered.
constexpr std::size_t kBacklog = 256;

struct ProcState {
    Process p;
    bool hidden = false;
    bool hung = false;  // answers nothing until it recovers
    std::vector<std::shared_ptr<Queued>> backlog;  // delivered while hung, in order
    Duration latency[kOps] = {};
    std::map<std::string, Stored> attrs;
    std::map<std::string, bool> settable;
    CGWindowID focused = 0;
    Instant busy_until{};  // the application answers its last message queued by then
    // Its last write of a frame is carried out by then: it takes them one
    // after another, so none lands before the one sent before it.
    Instant writes_until{};
};

struct File {
    std::string bytes;
    bool readable = true;
};

struct Script {
    Elem e;
    std::string key;
    Op op;
    Answer a;
    int times;
};

struct ProgramScript {
    std::string path;
    Ran r;
    int times;
};

struct State {
    std::vector<Display> displays;
    std::map<pid_t, ProcState> procs;
    std::map<NodeId, NodeState> nodes;
    std::vector<CGWindowID> order;  // front to back
    std::map<std::string, std::optional<Val>> bundles;
    std::map<std::string, File> files;
    pid_t front = 0;
    std::map<CGDirectDisplayID, int> shown;  // the Space each display shows
    std::map<int, CGDirectDisplayID> home;   // the display of each Space
    int next_space = 2;
    std::vector<Deferred> deferred;
    std::map<std::uint64_t, AXError> answers;  // of claimed writes landed before their caller came back
    std::uint64_t next_claim = 1;
    CGPoint pointer{};
    bool button = false;
    int faults[kFaults] = {};
    std::vector<std::tuple<Val, std::size_t, bool>> injected;
    std::vector<Script> scripts;
    std::vector<Write> writes;
    // The position and size writes each window was sent, as its element was
    // called; not kept in the file: a program started again counts afresh.
    std::map<CGWindowID, FrameWrites> frame_writes;
    std::vector<Call> calls;
    std::multimap<pid_t, std::weak_ptr<ax::ObserverCore>> observers;
    float global_timeout = 6.0f;
    std::set<std::string> tcc;
    int prompts = 0;
    std::map<std::string, std::string> sysctl;
    std::vector<qos_class_t> qos;
    std::vector<Run> runs;
    std::vector<ProgramScript> program_scripts;
    std::map<std::string, std::map<std::string, Default>> defaults;
    std::set<std::string> quarantine;
    CGWindowID next_window = 1;
    NodeId next_child = kFirstChild;
    pid_t next_pid = kFirstPid;
    std::size_t pending = 0;  // windows with changes on their way
    // The moment changes land at while a loaded desktop catches up; none: the clock's.
    std::optional<Instant> moment;
    pid_t own = 0;            // the program's own process
    // The attached desktop file, and what was last written to it.
    std::optional<std::string> file;
    std::string written;
    // Something the file keeps may have changed since it was written.
    bool changed = false;
    std::size_t serialised = 0;
    std::size_t reads = 0;         // reading transactions, of which debug builds check some
    std::uint64_t generation = 0;  // transactions that changed the desktop
};

// How many entries each of the stand-in's logs (writes, calls, runs, tap
// results...) keeps; 0: all. The program's own desktop has a cap: no test
// reads its logs there, and they would grow for as long as it runs.
std::size_t log_cap();
// Appends to one of the logs, dropping its older half at the cap.
template <class T>
void append_log(std::vector<T>& log, T entry) {
    if (const std::size_t cap = log_cap(); cap && log.size() >= cap)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() / 2));
    log.push_back(std::move(entry));
}

// Writes the attached file (when its text changed) and clears the mark; under the lock.
void write_through(State& s);
// Whether the attached file holds the desktop as it is (for checks of the mark).
bool as_written(const State& s);
// Loads the file (or saves to it when missing) and attaches it.
bool attach(State& s, const std::string& path, std::string* error);

// Holds the desktop's lock, lands what is due, and posts the notices raised
// while it was held once the lock is let go. A transaction that may change
// the desktop sets the change mark, and the attached file is written when it
// ends; one that reads changes nothing the file keeps (logs, scripted
// answers, queues and the like are not kept) and writes nothing, unless
// something it did marked a change after all (due changes landing, a Space
// made on first sight). At rest the desktop costs nothing.
class Txn {
public:
    enum class Access : std::uint8_t { Change, Read };
    explicit Txn(Access a = Access::Change);
    ~Txn();
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;

    State& d;
    void notice(pid_t pid, std::optional<Elem> e, std::optional<std::string> name);
    // A reading transaction that changed what the file keeps.
    void changed() {
        d.changed = true;
        changed_ = true;
    }

private:
    std::unique_lock<std::mutex> lock_;
    Access access_;
    bool changed_ = false;
    std::vector<std::tuple<pid_t, std::optional<Elem>, std::optional<std::string>>> notices_;
};

// The desktop as reset() leaves it.
void init(State& s);

// Helpers for the scripting side, under the lock.
ProcState* proc(State& s, pid_t pid);
pid_t add_process(State& s, Process p);
CGWindowID add_window(Txn& t, Window w);
// Spaces and displays.
bool on_space(const State& s, const Window& w);
// Whether `p` lies in `r`, its right and bottom edges left out.
bool contains(const CGRect& r, CGPoint p);
const Display* display_at(const State& s, CGPoint p);  // the one containing p, else the nearest
// Where a window's top left may go, by a user's move or a program's write: its
// title bar stays below the menu bar of the display it is on, unless the window
// may go above it (or covers its display in full screen). Any other edge may
// go past a display's.
CGPoint below_menu_bar(const State& s, const Window& w, CGPoint top_left);
int space_of(State& s, CGDirectDisplayID display);    // the one it shows, made when missing
void place_displays(Txn& t, std::vector<Display> displays);
void switch_space(State& s, int space);
NodeState* node_of(State& s, NodeId id);
NodeState& window_node(State& s, CGWindowID id);  // misuse when there is none
// Every change of a window's frame; `by_write` when it carries out a write.
void set_frame(Txn& t, NodeState& n, CGRect f, Instant at, bool by_write = false);
void schedule(Txn& t, NodeState& n, Pending p);
// Lands every change on its way (frames and writes the applications have not
// come to yet), each at its own moment, in order.
void land_all(Txn& t);
void close(Txn& t, CGWindowID id);
void raise(State& s, CGWindowID id);
bool take_fault(State& s, Fault f);
std::optional<Answer> take_script(State& s, const Elem& e, const std::string& key, Op op);
std::string last_part(const std::string& path);

// Accessibility.
// When the element's application answers a message sent now, queued behind
// the ones it has not answered yet (Instant::max(): never, or not before it
// recovers from a hang, and then `queued` is the message in its backlog).
struct Delivery {
    Instant at;
    std::shared_ptr<Queued> queued;
    std::uint64_t claim = 0;  // a write the application has taken, landing at `at` (see `answer`)
};
Delivery answer_at(const Elem& e, Op op, const std::string* write_name = nullptr,
                   const std::optional<Val>* write_value = nullptr);
// The answer of a claimed write, once its time has come (it lands then
// whether or not its caller is still there).
AXError answer(std::uint64_t claim);
// Waits until a hung application comes to a queued message, or `limit`.
// `at` becomes when it comes to it (Instant::max(): not yet); a write it
// carries lands by itself when the caller gave up before it was known.
void await(const std::shared_ptr<Queued>& q, Instant limit, Instant& at);
// The application answers again: its backlog first, one message at a time.
void recover(pid_t pid);
void defer_write(Instant at, const Elem& e, const std::string& name, const std::optional<Val>& v);
// A call that writes "AXPosition" or "AXSize" of a window's element, counted
// as it is made, whatever becomes of it.
void count_frame_write(const Elem& e, const std::string& name);
float global_timeout();
void set_global_timeout(float seconds);
Answer read(const Elem& e, const std::string& name);
// `v` none: a value the desktop cannot hold (it is refused as an illegal argument).
AXError write(const Elem& e, const std::string& name, const std::optional<Val>& v);
Answer settable(const Elem& e, const std::string& name);
AXError perform(const Elem& e, const std::string& action);
Answer window_number(const Elem& e);
std::optional<Answer> create_observer(pid_t pid);
void add_observer(const std::shared_ptr<ax::ObserverCore>& core);
AXError observe(const Elem& e, const std::string& name);
bool trust_check(bool prompt);

// The call log.
bool calls_logged();
void log_call(const char* name, const Elem& target, std::string key, int result);
void set_logging(bool on);
// A line of its own in the trace file (when there is one).
void trace_mark(const std::string& what);

// Shared by the desktop's own files.
// Whether calls are kept in the call log (`set_logging`).
extern std::atomic<bool> logging;
// A line of the trace file, when there is one.
void trace_line(const char* what, const Elem& target, const std::string& key, int result);
Elem window_elem(const NodeState& n);
void write_frame(Txn& t, NodeState& n, std::optional<CGPoint> pos, std::optional<CGSize> sz);
AXError write_locked(Txn& t, const Elem& e, const std::string& name, const std::optional<Val>& v);

// Core Graphics.
std::optional<std::vector<Val>> window_list(CGWindowListOption option);
std::vector<Display> displays();
std::optional<CGPoint> event_location();
// The application window a press at `p` lands on: the frontmost window shown
// there, of any layer; none where that is no application's (the menu bar, the
// Dock, the desktop) or where nothing is.
std::optional<std::pair<pid_t, CGWindowID>> window_at(CGPoint p);
CGError warp(CGPoint p);
bool left_button();

// Core Foundation: whether there is a bundle at the path, and its information.
std::optional<std::optional<Val>> bundle(const std::string& path);

// libSystem.
std::optional<std::string> exe_path(pid_t pid);
// The file's bytes; none with errno ENOENT or EACCES set when it cannot be read.
// `known` tells whether the simulated disk has the path at all.
std::optional<std::string> file(const std::string& path, bool& known);
std::optional<std::string> sysctl(const std::string& name);
bool grant_qos(qos_class_t qos);
Ran run_program(const std::string& path, const std::vector<std::string>& args, Output output);
// The programs themselves, under the lock.
Ran answer_program(Txn& t, const std::string& path, const std::vector<std::string>& args);

}  // namespace mac::sim::detail
