#pragma once
// The simulated desktop behind every platform call, scripted by tests.
//
// One desktop per process. Every function here and every platform call may be
// used from any thread. Changes that take time (a write that lands late, a
// size that settles after a clamp) are kept with the instant they are due on
// the process-wide clock and land when the clock reaches it, with their
// notices. `reset()` brings back the default desktop:
// one 1440 x 900 built-in display with a 25 pt menu bar, this process
// (getpid(), "local.vorlix-rirur") and the Dock, no windows, no faults.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "platform/clock.hpp"
#include "platform/libsystem.hpp"

namespace mac::sim {

using clock::Duration;
using clock::Instant;
using NodeId = std::uint64_t;

// What an Accessibility element names. Windows are nodes numbered by their
// window number; other nodes (children of windows) are numbered above 2^32.
struct Elem {
    enum class Kind : std::uint8_t { SystemWide, App, Node };
    Kind kind = Kind::SystemWide;
    pid_t pid = 0;
    NodeId node = 0;

    friend bool operator==(const Elem&, const Elem&) = default;
};
Elem system_wide();
Elem app(pid_t pid);
Elem win(CGWindowID id);  // the window must exist
Elem node(NodeId id);     // the node must exist

// A value as the desktop keeps it; every read makes a fresh CF object of it.
struct Box {
    AXValueType type = kAXValueIllegalType;
    double v[4] = {0, 0, 0, 0};  // point x y, size w h, rect x y w h, range location length
};
struct Val;
using Array = std::vector<Val>;
using Dict = std::vector<std::pair<std::string, Val>>;
struct Val {
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Box, Elem, Array, Dict> v{};
};
Val null();  // kCFNull
Val boolean(bool b);
Val integer(std::int64_t i);
Val real(double d);
Val text(std::string s);
Val point(double x, double y);
Val size(double w, double h);
Val box(AXValueType type, double a, double b, double c = 0, double d = 0);
Val element(Elem e);
Val array(Array items);
Val dict(Dict entries);

// The answer of one scripted call: an error, or success with a value or
// without one.
struct Answer {
    AXError err = kAXErrorSuccess;
    std::optional<Val> value{};
};
Answer fails(AXError err);
Answer gives(Val v);
Answer no_value();  // success without a value

// Displays; the first is the main display. Windows of a display that goes
// move onto the main display, keeping their place relative to its corner.
struct Display {
    CGDirectDisplayID id = 0;
    CGRect frame{};
    CGRect visible{};  // without the menu bar and the Dock
    std::string name{};
    std::string uuid{};
    bool builtin = false;
};
void set_displays(std::vector<Display> displays);
std::vector<Display> displays();
// On screen as a user sees it: the title bar (the top 22 pt, all of a shorter
// window) lies on one display from top to bottom, with enough of it showing
// there to grab (40 pt, all of a narrower window). The stand-in's own rule,
// not the program's, which it exists to check.
bool on_screen(const std::vector<Display>& ds, CGRect f);
// Where the system keeps a window asked to stand with its top left at `p`:
// below the menu bar of the display holding `p`, else of the nearest one.
CGPoint below_menu_bar(const std::vector<Display>& ds, CGPoint p);

// Processes.
struct Process {
    pid_t pid = 0;        // 0: the next free id
    std::string path{};   // executable path, raw bytes (not necessarily UTF-8)
    std::string name{};   // for pgrep and killall; empty: the path's last part
    std::string title{};  // the application's "AXTitle"; empty: the name
    bool path_readable = true;
};
pid_t add_process(Process p);
// An application inside "/Applications/<name>.app/Contents/MacOS/<name>",
// with a bundle whose "CFBundleIdentifier" is `bundle_id` (none when empty).
pid_t add_app(const std::string& name, const std::string& bundle_id = {});
// The process ends: its windows close, its elements fail, its path is gone.
// Its pid may be given to a new process afterwards.
void quit(pid_t pid);
bool alive(pid_t pid);
void set_path_readable(pid_t pid, bool readable);
void hide_app(pid_t pid, bool hidden);  // "AXApplicationHidden" / "AXApplicationShown"
// A bundle on the simulated disk at `path` ("/Applications/X.app"), with its
// information dictionary (none: CFBundleGetInfoDictionary answers NULL).
void add_bundle(const std::string& path, std::optional<Val> info);

// Files on the simulated disk, read through mac::open/read/lseek. add_app
// gives its executable a thin 64-bit arm64 Mach-O file built with SDK 15.0.
void add_file(const std::string& path, std::string bytes);
void set_file_readable(const std::string& path, bool readable);  // open fails with EACCES
void remove_file(const std::string& path);
// Mach-O executables: one slice, or several in a universal file whose
// offsets are 32-bit (or 64-bit) fields. Versions are 0xMMMMmmpp (15.2.1 is
// 0x000F0201); a 32-bit slice carries LC_VERSION_MIN_MACOSX, a 64-bit one
// LC_BUILD_VERSION.
struct Slice {
    std::uint32_t cpu = 0x0100000C;  // arm64; x86_64 is 0x01000007, i386 7
    bool bits64 = true;
    std::uint32_t minos = 0x000B0000;
    std::uint32_t sdk = 0x000F0000;
};
std::string macho(const Slice& s);
std::string macho_fat(const std::vector<Slice>& slices, bool offsets64 = false);

// Windows.
struct Window {
    CGWindowID id = 0;  // 0: the next free number
    pid_t pid = 0;
    CGRect frame{};
    std::string title{};
    std::string role = "AXWindow";
    std::string subrole = "AXStandardWindow";  // empty: no subrole
    int layer = 0;
    double alpha = 1.0;
    bool modal = false;
    bool minimized = false;
    bool full_screen = false;
    bool resizable = true;             // "AXSize" settable
    std::optional<CGSize> min_size{};  // kept by every write; also "AXMinimumSize"
    std::optional<CGSize> max_size{};
    int space = 0;                 // 0: the current Space
    bool all_spaces = false;       // shown on every Space
    bool in_window_server = true;  // has entries in the window lists
    bool in_ax = true;             // listed in its application's "AXWindows"
    bool above_menu_bar = false;   // writes may put its title bar above the menu bar
};

// How a window answers writes of "AXPosition" and "AXSize".
struct Response {
    Duration lag{};            // a write lands this long after the call
    Duration clamp_after{};    // a size outside min/max lands as asked, then clamps this long later
    Duration cg_lag{};         // the window server's bounds follow the frame this long later
    bool refuse_move = false;  // writes succeed and change nothing
    bool refuse_size = false;
    int vanish_after_writes = 0;  // the window closes after this many writes (0: never)
    int refuse_writes = 0;        // the next this many writes succeed and change nothing
    CGSize size_step{};           // sizes round down to whole steps (a terminal's cells); 0: none
    std::optional<CGPoint> moves_to{};  // after each write the window moves itself there...
    Duration move_after{};              // ...this long after the write lands
    // Everything above is data and is kept in the desktop file; this is not.
    // The last word on where a write lands, given the frame before it and the
    // one the rules above give. Runs under the desktop's lock: it must not
    // call into the desktop.
    std::function<CGRect(CGRect before, CGRect landed)> adjust{};
};

CGWindowID add_window(Window w);   // "AXWindowCreated"
void close_window(CGWindowID id);  // "AXUIElementDestroyed"
bool exists(CGWindowID id);
Window window(CGWindowID id);
CGRect frame(CGWindowID id);
CGRect bounds(CGWindowID id);  // as the window server has it
// Changes a window as its application would; moves, resizes and
// (de)miniaturisation post their notices.
void edit(CGWindowID id, const std::function<void(Window&)>& change);
// Moves and sizes a window as the user's drag does: its title bar stays
// below the menu bar unless the window may go above it.
void move(CGWindowID id, CGRect frame);
void schedule_frame(CGWindowID id, Duration after, CGRect frame);
void set_response(CGWindowID id, Response r);
// What the writes of position and size a window's application took last
// asked of it, as the application carries them out (whole points, below the
// menu bar, its limits and size steps): the frame the program last gave it.
struct Given {
    std::optional<CGPoint> pos;  // none: no write of its position taken yet
    std::optional<CGSize> size;
    // Nothing but those writes moved (resized) it since: no user, no move of
    // its own, no display that went.
    bool pos_placed = false;
    bool size_placed = false;
    // What moved it last, when not those writes, did so with the mouse button
    // up: its application or the system, not the user's drag.
    bool moved_undragged = false;
    // Its application does not do what it is asked: it refused the last
    // write of the position or of the size, or it moves the window itself
    // after each write, or its last move was such a move of its own; or it
    // refused a write and the program has not since looked at it and then
    // given it a size (a position alone keeps it where the refusal left it).
    bool refused = false;
    // Its application took and ignored the program's last write of the
    // position or the size (a count of writes it refuses), and takes writes
    // again: the frame those writes asked, as it would carry them out (the
    // rest as it stands). None once a write of the same is taken since, or
    // something else moved the window, or once the program, having looked at
    // the window since a write was ignored, wrote again and was ignored again.
    std::optional<CGRect> ignored{};
    bool on_its_way = false;  // a write to it is still on its way
    bool shown = false;       // on a Space its display shows, not minimised, its application not hidden
    bool hung = false;        // its application answers nothing
};
Given given(CGWindowID id);
void raise(CGWindowID id);
std::vector<CGWindowID> order();  // the window server's order, front to back

// Children of windows (toolbars, buttons): their attributes are as given,
// with "AXRole" = role and "AXParent" the parent.
NodeId add_child(Elem parent, const std::string& role, std::map<std::string, Val> attrs = {});

// Focus: the frontmost application and its focused window (0: none).
void focus(pid_t pid, CGWindowID window = 0);
pid_t frontmost();
CGWindowID focused_window(pid_t pid);

// Spaces: windows of other Spaces leave the on-screen list, not the
// all-windows list, and leave their application's "AXWindows" unless minimised.
// Each display has Spaces of its own and shows one of them; a window that
// enters full screen gets a new Space on its display, shown until it leaves.
// A Space not known yet becomes one of the main display's.
void switch_space(int space);
int current_space();  // the main display's
int current_space(CGDirectDisplayID display);

// Attributes over what the desktop derives (position, size, roles, flags,
// "AXWindows", focus...): a value, success without a value, or settable or not.
void set_attr(Elem e, const std::string& name, Val v, bool settable = true);
void set_no_value(Elem e, const std::string& name);
void clear_attr(Elem e, const std::string& name);
void set_settable(Elem e, const std::string& name, bool settable);
// What a read of the attribute answers now.
Answer attr(Elem e, const std::string& name);

// Scripted answers: the next `times` calls of `op` for `key` on `e` answer `a`
// (times -1: every call until cleared). Keys: the attribute (Read, Write,
// Settable), the action (Action), the notification (Observe); "" for Window
// (the number, an integer) and CreateObserver (on app(pid); success without a
// value hands out no observer).
enum class Op : std::uint8_t { Read, Write, Settable, Action, Window, Observe, CreateObserver };
void script(Elem e, const std::string& key, Op op, Answer a, int times = -1);
void clear_scripts();

// Each Accessibility call to the process takes this long (for one kind of call
// only when `op` is given). An application answers one message at a time, in
// the order they came; different applications answer at once. A caller that
// waits longer than the element's time-out gets kAXErrorCannotComplete then,
// but the message was still delivered: a write lands when the application
// comes to it, and the write log shows it there.
void set_latency(pid_t pid, Duration d, std::optional<Op> op = {});
// The application stops answering, as a hung one does: every call made
// meanwhile waits out its time-out and gets kAXErrorCannotComplete, but is
// delivered (the first 256; its queue holds no more). Until `recover`
// (never, without it), when the application comes to them in order at its
// latency: a caller still waiting gets its answer then, and a write whose
// caller gave up lands then.
void hang(pid_t pid);
void recover(pid_t pid);
bool hung(pid_t pid);

// Every attribute write made through the platform calls, in order.
struct Write {
    Instant at{};
    Elem target{};
    std::string attribute{};
    Val value{};
    AXError result{};
    bool timed_out = false;  // the caller was answered kAXErrorCannotComplete; this is when it landed
};
std::vector<Write> writes();
void clear_writes();
// How many writes of its position and of its size each window was sent
// through the platform calls, answered or not, since the desktop was reset
// or loaded.
struct FrameWrites {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    friend bool operator==(const FrameWrites&, const FrameWrites&) = default;
};
std::map<CGWindowID, FrameWrites> frame_writes();

// The log of platform calls, for tests that assert order: which thread made
// which call, before or after which other. Off until a test turns it on
// (turning it on clears it). Accessibility messages are noted as they
// return, with their answer; window lists with their option as the key.
struct Call {
    Instant at{};
    std::thread::id thread{};
    std::string name{};  // "AXUIElementSetAttributeValue"
    Elem target{};
    std::string key{};  // the attribute, action or notification
    int result = 0;     // the AXError, or 0
};
void log_calls(bool on);
std::vector<Call> calls();

// Notices to observers. The desktop posts its own for the changes above;
// this posts any, with or without element and name.
void post(pid_t pid, std::optional<Elem> e, std::optional<std::string> name);
std::vector<std::string> observed(pid_t pid);  // notifications registered by live observers

// Faults of calls without an element. The next `times` calls fail (-1: until
// cleared; 0 clears).
enum class Fault : std::uint8_t {
    WindowListNull,  // CGWindowListCopyWindowInfo answers NULL
    EventNull,       // CGEventCreate answers NULL
    WarpFails,       // CGWarpMouseCursorPosition answers kCGErrorFailure
    QosRefused,      // pthread_set_qos_class_self_np answers EPERM
};
void fail(Fault f, int times = -1);

// Raw window-list entries, as malformed as a test likes, put at `index` of the
// on-screen list (and of the all-windows list when `all_list`).
void inject_entry(Val entry, std::size_t index, bool all_list = true);
void clear_injected();

// The pointer and the left mouse button.
void set_pointer(CGPoint p);
CGPoint pointer();
void set_left_button(bool down);

// Permission store of Accessibility, by bundle identifier; this process is
// "local.vorlix-rirur".
void set_trusted(bool trusted);
bool trusted();
int trust_prompts();  // requests shown by AXIsProcessTrustedWithOptions

// Kernel settings; text values are stored with their NUL.
void set_sysctl(const std::string& name, std::string bytes);
void set_sysctl_text(const std::string& name, const std::string& value);
void remove_sysctl(const std::string& name);

// Thread classes granted, in order.
std::vector<qos_class_t> qos_granted();

// Programs run through mac::run_program, in order.
struct Run {
    std::string path{};
    std::vector<std::string> args{};
    Output output{};
    Ran result{};
};
std::vector<Run> runs();
// The next `times` runs of `path` end like `r` (times -1: until cleared).
void fail_program(const std::string& path, Ran r, int times = -1);
// The defaults store behind /usr/bin/defaults.
using Default = std::variant<bool, std::int64_t, double, std::string>;
void defaults_set(const std::string& domain, const std::string& key, Default v);
std::optional<Default> defaults_get(const std::string& domain, const std::string& key);
// Download flags behind /usr/bin/xattr.
void set_quarantined(const std::string& path, bool on);
bool quarantined(const std::string& path);

// Counts of CF-like objects, for tests of ownership.
struct CfCounts {
    long live = 0;  // made and not yet freed (shared constants not counted)
    long made = 0;
    long freed = 0;
    long retains = 0;
    long releases = 0;
};
CfCounts cf_counts();
long cf_live(CFTypeID type);

// The calling thread becomes the main thread: CFRunLoopGetMain is its loop
// and pthread_main_np answers 1 on it. The process's first thread is the main
// thread until then.
void become_main_thread();

// The system's own windows over the default desktop, as a Mac at rest shows
// them: the menu bar and the Dock (WindowServer and Dock, above normal
// windows), the desktop picture and a wallpaper layer below them, a window of
// another layer and one of opacity 0. None is in Accessibility.
void rest();
// Only those every Mac has (the menu bar, the Dock, the desktop picture and
// the wallpaper), on the main display: its window server never lists no
// window at all.
void system_windows();

void reset();

// The desktop in a file. `attach_file` loads the file when it exists (this
// process replaces the program that saved it: that program's own process and
// windows go) or saves the desktop there when it does not, then writes the
// whole desktop through after every change, atomically (a ".tmp" sibling
// renamed over it, under the desktop's lock), so that a process killed at any
// moment leaves the desktop as its last completed call left it. The
// environment variable VORLIX_RIRUR_DESKTOP attaches a file at first use.
// Kept: displays, processes, windows with their behaviours, z-order, focus,
// bundles, files, defaults, permissions, sysctl values, Spaces, the pointer,
// the id counters, and the changes still on their way (frames that land late,
// writes a slow application has not come to): an application does what it
// was sent, whether or not the program that sent it is still there, and they
// land at their time in the process that attaches the file; not kept: messages
// to a hung application, scripted answers and faults, the logs.
// False (with the reason) when the file cannot be read or written.
bool attach_file(const std::string& path, std::string* error = nullptr);
void detach_file();
// Loads a saved desktop without attaching it, replacing this one as it stands
// (for a test that inspects what another process left), as it is once the
// changes on their way in it have landed.
bool load_file(const std::string& path, std::string* error = nullptr);
bool save_file(const std::string& path, std::string* error = nullptr);
// How often the desktop was turned into the attached file's text since the
// last reset: only calls that change it do, so a desktop at rest costs nothing.
std::size_t file_serialisations();

// ---- Waiting for the desktop's own doings (the scenario driver's settled point)

// Waits until every event, notice and main-thread task queued before the call
// has reached its callback and come back from it (or was dropped), but the
// notices to observers of the applications in `excused`; false when
// `deadline` came first or `stop` (asked every 50 ms) said so.
bool wait_delivered(Instant deadline, const std::set<pid_t>& excused = {}, const std::function<bool()>& stop = {});
// When the last change on its way to a window of an application not in
// `excused` lands (a late write, a size that settles late, a window that
// moves itself); none when nothing is on its way.
std::optional<Instant> last_due(const std::set<pid_t>& excused = {});
// Lands every change on its way now, in the order of their times: the
// applications carry them out in the end, whether or not anyone waits.
void land_all();
// Grows with every call that changed the desktop.
std::uint64_t generation();

// Scenarios are played by the driver in platform/scenario.hpp.

}  // namespace mac::sim
