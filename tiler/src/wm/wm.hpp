#pragma once
// The engine: one thread that owns the window model, takes every command the
// other threads send, drives the model through it, keeps its own timers and
// times every action it takes for the user.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/perf.hpp"
#include "core/border.hpp"
#include "config.hpp"
#include "core/hotkeys/hotkeys.hpp"
#include "core/lookup/lookup.hpp"
#include "core/minsize.hpp"
#include "core/model/model.hpp"
#include "platform/ax.hpp"
#include "platform/clock.hpp"
#include "core/radius.hpp"
#include "snappy.hpp"
#include "core/state.hpp"
#include "core/sticky.hpp"
#include "sys/ax.hpp"
#include "sys/exit.hpp"
#include "wm/after.hpp"
#include "wm/channel.hpp"
#include "wm/jobs.hpp"
#include "wm/log.hpp"
#include "wm/own_writes.hpp"
#include "wm/restore.hpp"

namespace wm {

using Instant = mac::clock::Instant;
using Duration = mac::clock::Duration;
using model::Op;
using model::Rect;
using model::Screen;
using model::WinId;
using Pid = std::int32_t;
using snappy::UiReq;

// ---- process-wide flags ------------------------------------------------------
// QUITTING and the final restore's progress: wm/restore.hpp.
extern std::atomic<bool> PAUSED;
extern std::atomic<bool> WAKE_ON_INPUT;
extern std::atomic<bool> HAS_OVERFLOW;
// Discovery sets it while none of the managed windows is on screen.
extern std::atomic<bool> AWAY_FROM_SPACE;

// ---- what commands carry ------------------------------------------------------

// An Accessibility element the engine holds a reference to.
using Ax = sys::Ax;

// One entry of the window server's on-screen list.
using CgWin = lookup::CgWin;

// A request for the settled point on its way through the program (wm/settle.hpp).
struct Settling;

// The kinds of Cmd::SystemEvent.
enum class SystemEventKind : std::uint8_t {
    ReconfigBegan = 0,
    ReconfigEnded = 1,
    ScreensChanged = 2,
    WillSleep = 3,
    Woke = 4,
    DisplaysSlept = 5,
    DisplaysWoke = 6,
    Locked = 7,
    Unlocked = 8,
    UserInput = 9,
};
// "display reconfiguration began", …; empty for UserInput.
std::string_view event_text(SystemEventKind k);

// One command to the engine; it owns its payload.

struct Cmd {
    struct Key {
        hotkeys::Action action;
        Instant at{};
    };
    struct BatchDone {
        std::vector<std::uint32_t> writes_us;
        Instant issued_at{};
        Instant reported_at{};
        std::uint64_t action = 0;
        Pid pid = 0;
        bool visible = false;  // not a side-park
        bool issued = false;
    };
    struct StartUp {};
    struct TogglePause {};
    struct Quit {
        std::string_view reason;
        int status = 0;  // the process's exit status
        std::optional<Instant> asked{};  // when it was asked for, which the quit watchdog counts from
    };
    struct AppQuit {
        Pid pid = 0;
    };
    struct DisplaysChanged {
        std::vector<Screen> screens;
    };
    struct SystemEvent {
        SystemEventKind kind = SystemEventKind::ReconfigBegan;
    };
    struct AltReleased {};
    struct StickyDismissed {
        std::string_view reason;
    };
    struct Rescan {
        std::vector<std::pair<WinId, Rect>> windows;  // managed windows on screen, current frames
    };
    struct WindowAppeared {
        std::optional<std::pair<double, double>> ax_min;
        radius::Style style;  // toolbar, its height and the SDK major
        std::string title;
        std::optional<std::string> float_reason;
        Ax ax;
        Rect frame;
        WinId win = 0;
        Pid pid = 0;
        bool focused = false;
        bool full_screen = false;
        bool fixed = false;
        bool standard = false;
    };
    struct NowTileable {
        WinId win = 0;
    };
    struct StaysSmaller {
        WinId win = 0;
        std::pair<double, double> size;
        std::pair<double, double> tile;
    };
    struct MaxLearned {
        WinId win = 0;
        std::pair<double, double> size;
        std::pair<double, double> tile;
        bool width = false;   // refused to grow in width
        bool height = false;  // refused to grow in height
    };
    struct FullScreen {
        WinId win = 0;
    };
    struct MinLearned {
        std::string screen_key;
        double w = 0;
        double h = 0;
        WinId win = 0;
    };
    struct WindowGone {
        WinId win = 0;
    };
    struct FocusFollowed {
        std::optional<WinId> win;
    };
    // The application did not answer the request to focus the window in time;
    // it may still carry it out when it answers again.
    struct FocusUnanswered {
        WinId win = 0;
        Instant asked_at{};  // when the program sent the request
    };
    // The application carried out the request to focus the window.
    struct FocusAnswered {
        WinId win = 0;
    };
    // The request to focus the window was never sent: the user went
    // elsewhere before its application could take it.
    struct FocusDropped {
        WinId win = 0;
    };
    // The application answers again after leaving a focus request
    // unanswered; it takes its messages in order, so it has carried the
    // request out by `at`.
    struct AnswersAgain {
        Pid pid = 0;
        Instant at{};
    };
    struct ReadBack {
        std::optional<Rect> tile;  // only for a tile job whose frame was read
        bool read = false;
        Rect frame;
        std::uint64_t seq = 0;
        WinId win = 0;
        bool not_park = false;
        bool settled = false;
        Instant landed{};  // when the job's writes were done, or the one on its way landed
        Instant looked{};  // when the check's last read of the window went out
    };
    struct WindowMoved {
        WinId win = 0;
        std::pair<double, double> pos;
        std::pair<double, double> size;
        bool full_screen = false;
        bool left_down = false;
        // Read before the frame and the button: a release the tap records
        // later ended this drag, and a check done after it saw the window
        // no later than the frame.
        Instant at{};
        // The frame is where a write of ours not seen to land yet takes the
        // window (own_write_landed, asked as the notice comes: also while
        // the engine is busy restoring at quit).
        OwnLanded landed{};
        // A check found the user's drag made the frame, from this one.
        std::optional<Rect> dragged_from{};
    };
    struct Refresh {};
    struct WindowList {
        std::vector<CgWin> windows;  // front to back
    };
    // Answered once the engine is quiet; without a request it only wakes
    // the engine to look again (a writer finished while one waits).
    struct Settle {
        std::shared_ptr<Settling> request;
    };

    using V = std::variant<Key, BatchDone, StartUp, TogglePause, Quit, AppQuit, DisplaysChanged, SystemEvent,
                           AltReleased, StickyDismissed, Rescan, WindowAppeared, NowTileable, StaysSmaller, MaxLearned,
                           FullScreen, MinLearned, WindowGone, FocusFollowed, FocusUnanswered, FocusAnswered,
                           FocusDropped, AnswersAgain, ReadBack, WindowMoved, Refresh, WindowList, Settle>;
    V v;

    template <class T>
        requires std::constructible_from<V, T&&>
    Cmd(T&& alt) : v(std::forward<T>(alt)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }
};

// ---- mailboxes -----------------------------------------------------------------

// Wakes discovery before its wait ends; with a settle request, discovery
// passes it on to the engine once it has looked at the desktop.
struct Wake {
    std::shared_ptr<Settling> settle;
};

// Puts `c` on the engine's channel; false (and `c` released) when no channel
// is installed yet or the engine has ended.
bool send(Cmd c);
// Wakes discovery; nothing when its channel is missing or closed.
void poke();
// Hands a settle request to discovery; false when it has no channel (or has ended).
bool wake_to_settle(std::shared_ptr<Settling> s);
// Queues `r` for the main thread and wakes its run loop.
void ui_request(UiReq r);
// Wakes the main thread's run loop to drain what waits for it; allocates nothing.
void wake_ui();
// The user holds the left mouse button down now.
bool left_button_down();
// Names the window each press of the log went down on, off the tap: on the
// main thread right after it, or by whoever asks of a drag first.
void resolve_presses();
// The window the newest press went down on, as resolved.
std::optional<Took> last_press_took();
void forget_presses();
// The user's last drag of window `w`, from the mouse records: held now with
// the pointer off where it went down, or let go away from there lately,
// whatever presses came after. None: a click, or no press on `w`.
std::optional<Hand> user_drag(WinId w);
// The first of `starts` (frames the window stood at) that `hand` went down on
// and took to `frame`, each edge the pointer's way and no further.
std::optional<Rect> drag_start(const Hand& hand, std::span<const Rect> starts, const Rect& frame);
// Where the user's drag took window `w` from, when it made `frame`: the hand
// went down on `w` and held it at `since` or later, and `frame` follows the
// pointer from where `w` stood at the press, or from a frame a write put it
// at meanwhile; no write of the program's explains `frame` whole.
std::optional<Rect> dragged_from(WinId w, const Rect& frame, Instant since);

// Asks the observers thread to watch the process, and wakes discovery.
void watch_app(Pid pid);

// Installed once by the application start-up, before the threads that use
// them; false when one was installed already.
bool install_commands(chan::Sender<Cmd> s);
bool install_wake(chan::Sender<Wake> s);
bool install_watch(chan::Sender<Pid> s);
// The run-loop source whose perform drains the UI queue; one reference is
// kept. Until it exists, queued requests wait for the main thread's tick.
void set_ui_wake_source(CFRunLoopSourceRef source);
// Tests start from empty cells; nothing may be sending meanwhile.
void reset_mailboxes();

// An op waiting for the next batch, with the timed action it came from.
using QueuedOp = std::pair<Op, std::uint64_t>;

// The newest job sequence number per window, under its lock.
using JobSeq = std::map<WinId, std::uint64_t>;
struct Latest {
    std::unique_lock<std::mutex> lock;
    JobSeq& map;
};
Latest latest();

// Gives the calling thread its quality-of-service class by its tag.
void set_qos(std::string_view tag, bool log_it);

// ---- the engine ------------------------------------------------------------------

// Starts the engine thread with what the application start-up read
// (config.json among it, when it hands that over) and returns at once; the
// thread owns all of it and ends when the channel closes. The program lets it
// run detached; a test joins it.
mac::clock::Thread start(chan::Receiver<Cmd> commands, std::string layout_line, std::string direction_keys_line,
                         std::string home, std::vector<Screen> screens, Instant started, config::Placement layout,
                         std::optional<config::Doc> config_json = std::nullopt);

// Where the loop's commands come from: the channel in the program, a script
// in tests.
class CmdSource {
public:
    virtual ~CmdSource() = default;
    virtual chan::Received<Cmd> recv(std::optional<Instant> deadline) = 0;
    // Nothing is waiting to be received.
    virtual bool empty() const { return true; }
};

class ChannelSource final : public CmdSource {
public:
    explicit ChannelSource(chan::Receiver<Cmd> rx) : rx_(std::move(rx)) {}
    chan::Received<Cmd> recv(std::optional<Instant> deadline) override { return rx_.recv(deadline); }
    bool empty() const override { return rx_.empty(); }

private:
    chan::Receiver<Cmd> rx_;
};

// A running display, sleep or lock freeze.
struct Freeze {
    std::optional<Instant> first;
    std::optional<Instant> last;
    std::optional<Instant> quiet_since;
    std::uint64_t events = 0;
    bool asleep = false;
    bool displays_asleep = false;
    bool locked = false;
    bool was_off = false;

    // Records one event; true when it opened the freeze.
    bool event(SystemEventKind kind, Instant now);
    // When the reconcile is due; none while no freeze is open or while the
    // Mac, its displays or the session are away.
    std::optional<Instant> deadline(Duration settle, Duration grace) const;
};

// Where and how a drag ended, from the mouse records.
struct Drop {
    std::optional<std::pair<double, double>> point;
    bool float_mod = false;
};

// A window whose frame changed by something other than the program.
struct PendingFrame {
    Instant at{};
    Rect frame;
    bool drag = false;
    // When the last notice saw the button down, and since when the judgement
    // waits for the tap to record the release that followed it.
    std::optional<Instant> held{};
    std::optional<Instant> awaits_release{};
    // A drop held until the displays settle, taken while the records still told.
    std::optional<Drop> drop{};
    // The hand's, but of a drag a freeze cut: never answered, the window goes
    // back to its tile.
    bool cut = false;
    // Where the drag took the window from, when a check found it.
    std::optional<Rect> from{};
};

// The last time a freeze cut the drags under way: a sleep, a lock, the
// displays sleeping, or the opening of a freeze. `held`: the button was down
// then and has not been seen up since, so that drag goes on.
struct DragCut {
    Instant at{};
    bool held = false;
};

// A minimum size being tested on one window.
struct MinProbe {
    bool vertical = false;
    double learned = 0;
    Rect asked;
    std::optional<std::uint64_t> seq;
};

inline constexpr Duration LEARN_RESOLVE_DELAY = std::chrono::milliseconds(150);
inline constexpr std::uint32_t LEARN_RESOLVE_CAP = 2;
inline constexpr Duration FRAME_QUIET = std::chrono::milliseconds(200);
inline constexpr Duration FRAME_RECHECK = std::chrono::milliseconds(100);
// How long a drag's judgement waits for a busy main thread's tap to record
// the release; after it the drop has no point.
inline constexpr Duration RELEASE_WAIT = std::chrono::seconds(1);
// Older mouse records tell nothing of the gesture at hand.
inline constexpr Duration MOUSE_RECORD_AGE = std::chrono::seconds(3);
inline constexpr Duration PERF_FLUSH_DELAY = std::chrono::seconds(1);
inline constexpr Duration PERF_STALE_AGE = std::chrono::seconds(30);
inline constexpr Duration FLUSH_DELAY = std::chrono::milliseconds(16);
inline constexpr Duration STARTUP_WAIT = std::chrono::seconds(3);
inline constexpr Duration STATE_WRITE_DELAY = std::chrono::milliseconds(500);
inline constexpr Duration FREEZE_MAX = std::chrono::milliseconds(10'000);
inline constexpr std::uint64_t MEMORY_MS = 60'000;

class Wm {
public:
    explicit Wm(model::Model m);

    // ---- core ----
    model::Model model;
    std::map<Pid, Worker> workers;
    std::map<WinId, state::ParkedRec> parked;
    // Windows at a hidden overflow row's peek strip, out of reach though on
    // screen: their records bring them to their slot in the shown row after a
    // crash or at quit. parked.json holds them beside the parks; nothing else
    // takes them for parked. As last written: `row_records` makes them.
    std::map<WinId, state::ParkedRec> row_held;
    std::optional<state::State> loaded;
    std::string today;
    Pid own_pid = 0;
    Instant started_at{};
    std::optional<std::string> label;

    // ---- settings kept by the engine ----
    Duration display_settle = std::chrono::milliseconds(2000);
    Duration wake_grace = std::chrono::milliseconds(3000);
    Duration step_run_timeout = std::chrono::milliseconds(1000);
    bool park_wait_for_focus = false;
    double ring_width = 0;
    bool workspace_toast = true;
    bool flow_toast = true;
    bool outline_cue = true;
    std::optional<std::uint64_t> drag_float_mod;
    radius::Settings radius_settings;  // border_radius and border_radius_apps
    std::uint32_t os_major = 0;         // 0: unknown
    bool radius_lines = false;          // one plain radius line per window this run

    // ---- timers and their companions ----
    std::optional<Instant> resolve_at;
    std::vector<WinId> fresh_learned;
    std::uint32_t resolve_passes = 0;
    std::map<WinId, PendingFrame> pending_frames;
    // The newest notice left unjudged while a write of ours to the window
    // was pending: taken for an echo, or of a row window. Its check may find
    // that write landed before the notice's read, the window moved since by
    // another hand: read after the check looked, it is judged once the write
    // has been read back.
    std::map<WinId, Cmd::WindowMoved> notices_held;
    std::optional<DragCut> drag_cut;
    std::optional<Instant> perf_flush_at;
    std::optional<Instant> state_write_at;
    // The windows the state.json last written names, and those moved.json
    // names besides: a window is named by one of them before its first move.
    std::set<WinId> state_names;
    std::map<WinId, state::SavedWin> moved_names;
    bool census_named = false;  // the start-up's pass named every window within reach
    Freeze freeze;
    std::optional<Instant> settle_until;
    std::optional<std::vector<Screen>> last_screens;
    bool park_warned = false;
    std::optional<Instant> step_run_at;
    std::optional<Instant> startup_wait;
    std::vector<QueuedOp> pending;
    // The actions that queued ops since the last flush, in their order, and
    // how many of their ops later ops of the same windows took out at once.
    std::vector<std::uint64_t> pending_ids;
    std::size_t pending_dropped = 0;
    std::optional<Instant> flush_at;
    std::uint64_t events = 0;

    // ---- start-up marks and the late restore ----
    bool started = false;
    bool first_pass_done = false;
    std::optional<Instant> late_restore_at;
    std::set<WinId> late_restored;

    // ---- keys and the outline cue ----
    std::optional<Instant> alt_r_at;
    // This step's alt-r came within 1.5 s of the one before; the toasts take it.
    std::optional<bool> alt_r_quick;
    std::pair<bool, model::Ws> shown_elsewhere{false, 0};
    std::uint64_t outline_keys = 0;
    std::optional<std::vector<std::tuple<Op::Kind, WinId, Rect>>> cue_capture;
    std::optional<std::tuple<std::uint64_t, WinId, std::uint64_t>> outline;
    std::uint64_t job_seq = 0;

    // ---- per-window tables ----
    std::map<WinId, Ax> ax;
    std::map<WinId, Pid> pids;
    std::map<Pid, std::string> pid_names;
    // Executable names as read; none while unreadable (a parked record's exe is then empty).
    std::map<Pid, std::string> exes;
    std::map<WinId, std::string> titles;
    std::map<WinId, std::string> bundle_keys;
    std::set<WinId> transient;
    std::set<WinId> never;
    std::map<WinId, Instant> appeared_at;
    // When each window's last park was sent, and when a park of it took
    // effect: a user's gesture counts from the first, macOS's own focus
    // from the second.
    std::map<WinId, Instant> parked_since;
    std::map<WinId, Instant> park_landed;
    std::set<WinId> stays_smaller;
    std::set<WinId> adopt_logged;
    std::map<WinId, border::Seen> seen;
    std::map<WinId, Instant> frame_changed_at;
    std::map<WinId, Rect> tile_targets;
    std::map<WinId, Rect> tile_frames;
    // When the drop of the window's last drag was judged: a frame that drag
    // made is the user's until then.
    std::map<WinId, Instant> dragged_at;
    std::set<WinId> left_as_is;

    // ---- focus facts ----
    std::optional<WinId> os_last;
    std::optional<WinId> os_now;
    std::optional<Instant> os_lost_at;
    std::optional<Instant> gesture_seen;
    std::optional<Instant> last_follow;
    std::optional<Instant> own_park_at;
    WinId own_park_win = 0;  // the window whose park stamped own_park_at
    bool park_focus_seen = false;
    // Windows whose focus request timed out, with the instant their
    // application answered again (none: not yet): their first report as
    // focused until a few seconds after that is taken for the late answer to
    // it, not for the user's doing. An application carries its requests out
    // in the order they were sent, which `order` keeps.
    struct Unanswered {
        std::uint64_t order = 0;
        std::optional<Instant> answered;
        Instant asked{};
    };
    std::map<WinId, Unanswered> focus_unanswered;
    std::uint64_t unanswered_count = 0;
    // The focus requests sent whose report of the window may still come, in
    // the order sent. That report, late as it may come (a busy application,
    // a slow look of discovery's), is the echo of the program's own request:
    // nothing follows it, also where the focus has since moved on.
    struct FocusAsked {
        WinId win = 0;
        Pid pid = 0;
        Instant at{};
        // Asked while macOS reported the window focused: it shows only if the
        // focus moved away before the application carried it out (`armed`).
        bool moot = false;
        bool armed = false;
        bool counts() const { return !moot || armed; }
    };
    std::vector<FocusAsked> focus_asked;
    // The focus a late answer took while tiling was paused goes back to this
    // window when it resumes, unless a report came since.
    std::optional<WinId> focus_back_at_resume;
    // A gesture of the user's to a hidden window reported while tiling was
    // paused, and which gesture: followed when it resumes, unless the focus
    // went elsewhere since.
    std::optional<std::pair<WinId, model::Gesture>> follow_at_resume;
    std::vector<CgWin> window_list;

    // ---- timing ----
    std::map<std::uint64_t, perf::PerfAct> perf;
    std::uint64_t action_counter = 0;
    std::optional<std::uint64_t> action;
    std::optional<std::uint64_t> startup_action;

    config::FloatApps float_apps;

    // ---- learned sizes ----
    minsize::MinSizes min_sizes;
    std::filesystem::path store_path;  // empty: never saved
    // The bytes of the file that was no store, kept aside before the first save.
    std::optional<std::string> store_broken;
    // The minimum each window states of itself ("AXMinimumSize"), 0 on an
    // axis it leaves open. Its application's learned minimum is what its
    // other windows accepted; it never takes this window below its own.
    std::map<WinId, std::pair<double, double>> own_mins;
    // Parked records read from an earlier run's file: their numbers are not this run's.
    std::set<WinId> parked_from_file;

    // ---- engine output ----
    std::map<WinId, MinProbe> probing;
    // (application key, vertical): probed once while the program runs.
    std::set<std::pair<std::string, bool>> probed;
    std::map<WinId, radius::Resolved> radii;
    std::set<WinId> radius_logged;
    sticky::Sticky sticky;

    // ---- the after-step and the focus border ----
    std::map<std::string, model::Ws> shown_before;  // display key -> workspace at the last step
    std::optional<std::pair<model::Ws, std::vector<state::SavedWs>>> last_layout;
    AfterMarks after_marks;
    // None: never sent; a Border without placement: hidden.
    std::optional<UiReq::Border> last_border;
    std::optional<border::Hide> border_code;  // the reason of the last line logged; none: shown
    std::optional<Instant> border_since;  // none: the engine's start
    // Frames on their way to a window, until read back.
    border::Writes border_writes;

    // ---- the settled point (settle.cpp) ----
    std::vector<std::shared_ptr<Settling>> settle_requests;
    // What keeps the engine from being quiet for `asker` (which does not wait
    // for the writers it excuses); empty when nothing does.
    std::string busy_with(const Settling& asker, const CmdSource& src) const;
    // Answers the requests it is quiet for.
    void answer_settled(const CmdSource& src);
    // Answers every request: the engine quits or ends.
    void settle_all_quitting();

    // ---- the handling frame ----
    // Runs one command: the clock, the pruning, the pointer, the step label,
    // then the command's own arm.
    void handle(const Cmd& c);

    // ---- the loop ----
    // Runs until `src` is closed.
    void run_loop(CmdSource& src);
    // The earliest of the engine's deadlines; none: wait for a command.
    std::optional<Instant> next_deadline() const;
    // Fires every deadline that has come, in their fixed order.
    void fire_timers();

    // ---- timing records ----
    void perf_begin(std::string_view name, Instant start);
    void perf_model();
    void perf_commit();
    void perf_maybe_emit(std::uint64_t id);
    // One ax-worker report of a job of a timed action.
    void perf_report(const Cmd::BatchDone& r);
    // Drops the records that never completed within 30 s, each with its line.
    void perf_sweep();

    // ---- the arms ----
    void key(const Cmd::Key& k);
    // Settles the outline cue once a later job of its window is read back.
    void settle_outline(WinId win, std::uint64_t seq);
    void stays_smaller_arm(const Cmd::StaysSmaller& c);
    void min_learned(const Cmd::MinLearned& c);
    void max_learned(const Cmd::MaxLearned& c);
    void full_screen(const Cmd::FullScreen& c);
    void read_back(const Cmd::ReadBack& c);
    // Answers an overflow row window seen at `frame`; true when it did.
    bool row_frame_answered(WinId w, const Rect& frame);
    // A write of ours to the window is queued, on its way or not read back:
    // where the window is seen meanwhile may be from before it landed.
    bool write_pending(WinId w) const;
    // A write that brings the window on screen, job `seq`, has landed: a park
    // record older than it goes.
    void landed_on_screen(WinId w, std::uint64_t seq);
    // Arms the learn re-solve unless it is armed already.
    void arm_resolve();
    void save_store();
    // "{name} {w}x{h}" of the display showing the window's workspace; empty when none.
    std::string screen_key(WinId w) const;
    std::vector<WinId> ids_on_screen(const std::string& bundle, const std::string& key) const;
    void window_appeared(const Cmd::WindowAppeared& c);
    void now_tileable(const Cmd::NowTileable& c);
    void window_gone(const Cmd::WindowGone& c);
    void focus_followed(const Cmd::FocusFollowed& c);
    // Runs a focus report's ops; while tiling is paused only its focus is
    // kept, for the resume.
    void run_focus(std::vector<Op> ops);
    void focus_unanswered_arm(const Cmd::FocusUnanswered& c);
    void answers_again(const Cmd::AnswersAgain& c);
    void focus_answered(const Cmd::FocusAnswered& c);
    void focus_dropped(const Cmd::FocusDropped& c);
    // Drops the marks of the process's windows: every one, or those whose
    // request went out no later than the one `upto` orders.
    void clear_focus_unanswered(Pid pid, std::optional<std::uint64_t> upto = std::nullopt);
    // Drops the focus requests whose echo can no longer come.
    void expire_focus_asked(Instant now);
    // Books a focus request as it is sent, unless macOS already has the window focused.
    // True when macOS reports the window focused already.
    bool focus_ask(WinId w, Pid pid, Instant now);
    // A report of the window as focused is the echo of a focus request
    // booked: the request and those its application had before it are done.
    // The instant the request was sent, when it is one.
    std::optional<Instant> focus_echo(WinId w, Instant now);
    // The window of the newest focus request whose echo has not come.
    std::optional<WinId> focus_awaited(Instant now);
    void window_list_arm(const Cmd::WindowList& c);
    void window_moved(const Cmd::WindowMoved& c);
    void rescan(const Cmd::Rescan& c);
    // What a window leaving the layout takes with it.
    enum class Forget : std::uint8_t {
        Gone,        // every fact about it
        FullScreen,  // its own writes, job numbers and notes stay: it comes back
        Unseen,      // gone while frozen: its element, name and slot wait for it
    };
    // The one list of a window's facts; a new one is forgotten here.
    void forget_window(WinId w, Forget why = Forget::Gone);
    // A freeze is open or the model is frozen.
    bool frozen() const;
    // Frozen, or the displays still settle after the reconcile.
    bool settling() const;
    // The frame is where the last drag, gone down on this tile, took it.
    bool drag_explains(WinId w, const Rect& frame, Instant now) const;
    // Where and how the last drag ended, from the mouse records; `held`: when
    // the drag was last seen with the button down.
    Drop drop_info(Instant now, std::optional<Instant> held) const;
    // The reconcile drops what the system moved; a drop of the user's made
    // since the freeze opened is answered once the displays have settled.
    void drop_system_frames();
    // A freeze cuts the drags under way, and drops every frame not judged yet.
    void cut_drags(std::string_view why);
    // The hand's notice belongs to a drag a freeze cut (`left_down`: the
    // notice saw the button down; `old`: the window's pending frame).
    bool drag_was_cut(bool left_down, const PendingFrame* old) const;
    void system_event(SystemEventKind kind, std::string_view text);
    void system_event_arm(const Cmd::SystemEvent& c);
    void displays_changed(const Cmd::DisplaysChanged& c);
    void toggle_pause();
    // Puts every window back and ends the process.
    void quit(const Cmd::Quit& c);
    void start_up();
    // The first layout pass belongs to the start-up timing record: the ops it
    // takes (a key's own excepted) are the record's, and its model time is
    // the latest of theirs. Committed once the pass is handed over.
    // `ids`: the actions whose ops were queued, those taken out early too.
    void startup_takes(std::vector<QueuedOp>& taken, const std::vector<std::uint64_t>& ids);
    void commit_startup();
    void alt_released();
    void sticky_dismissed(const Cmd::StickyDismissed& c);
    // Drops a process's worker and name.
    void app_quit(Pid pid, std::string_view reason);
    // Waits for the workers' busy batches, 800 ms at most.
    void drain();
    // Ends the process; tests replace it.
    std::function<void(int)> exit_process = sys::exit_process;
    // A key or click while frozen as asleep or locked: the Mac is awake.
    void wake_by_input();
    // The application name of the window's process; "?" when unknown.
    std::string name(WinId w) const;

    // ---- output ----
    // The step after every command, in this order: the pointer follows the
    // display, the model's lines are logged, what other threads read is
    // published, toasts are shown, the focus border follows, the hidden rows'
    // records are kept, and the layout snapshot is taken.
    void after();
    // The hidden rows' records as the model stands: one for each window in
    // the hidden row of a workspace on screen, homed at its slot in the shown
    // row. A window taken out keeps its record until it is seen on screen:
    // a write of ours that moves it off the strip may still be on its way.
    // A parked window shown again keeps one while its park's record waits for
    // the move back to land. Either is homed where the window was last sent:
    // `sent`, the frames the dispatch under way sends, else the home last kept.
    std::map<WinId, state::ParkedRec> row_records(const flat::Map<WinId, Rect>& sent = {}) const;
    // Writes parked.json: the parks' records and the hidden rows'.
    void save_records();
    // Writes it when the hidden rows' records are no longer as written.
    void keep_row_records();
    // Prunes the per-window frame records, decides the ring and sends it when it changed.
    void focus_border();
    // Resolves, logs and keeps the corner radius of the window's ring.
    void set_radius(WinId w, std::string_view app, const radius::Style& style);
    // Lowers a learned minimum the window was seen well below.
    void maybe_lower_min(WinId w, const Rect& frame);
    // Gives windows `ids` their application's learned minimum (w, h), each
    // raised to the window's own; true when some window's limit changed.
    bool take_learned_min(const std::vector<WinId>& ids, double w, double h);
    // Raises the largest seen size and clears caps the window was seen well above.
    void note_observed_frame(WinId w, const Rect& frame);
    void run(std::vector<Op> ops);
    // The tile op that tests a possibly stale minimum; none when the probe is not due.
    std::optional<Op> probe_op(const model::Probe& p);
    void flush(std::string_view label);
    void dispatch(std::vector<QueuedOp> ops);
    // A tile or place the quit keeps from being sent goes to the final restore.
    void unsent_at_quit(const Op& op);

private:
    void learn_resolve();
    void judge_frames();
    void reconcile();

    // ---- the after-step's parts ----
    // What a command left in the model for the user to see.
    struct StepOutput {
        std::vector<std::string> toasts;
        std::vector<lost::Moved> moved;
    };
    // The pointer moves onto the display the model asked it to follow to.
    void pointer_follows_display();
    // Logs the model's lines and takes its toasts and leave records.
    StepOutput take_model_output();
    // The window ids, the workspace and the status texts the other threads read.
    void publish_for_readers();
    // "Workspace N" for each display that shows another workspace than at the last step.
    std::vector<sticky::WsToast> workspace_toasts();
    // The toasts, sticky or not, to the main thread; their lines to the log.
    void show_toasts(StepOutput out, std::vector<sticky::WsToast> ws_toasts);
    // The snapshot the state file is written from.
    void snapshot_layout();
    // The snapshot to state.json now; moved.json then keeps only what it
    // does not name.
    void save_state();
    // moved.json names `also`, beside the windows it named, before they move.
    void name_moved(const std::set<WinId>& also);

    // ---- dispatch's parts ----
    struct Dispatch;
    // "park: …" and "unpark: …" with the windows and their applications.
    std::vector<std::string> park_lines(const std::vector<QueuedOp>& ops) const;
    // The parks of other processes wait for the focus op's process, where asked.
    void gate_focus(const std::vector<QueuedOp>& ops, Dispatch& d) const;
    // The hidden rows' records by their one rule (`row_records`) with the
    // frames `ops` send, and which of them must be on file before their
    // windows are written.
    void take_row_records(const std::vector<QueuedOp>& ops, Dispatch& d) const;
    // The job an op becomes, with the records it keeps; none for a window out of reach.
    std::optional<std::pair<Pid, Job>> to_job(const Op& op, std::uint64_t act, const std::vector<Screen>& screens,
                                              Dispatch& d, std::vector<std::string>& lines);
    // A tile write: the probe it confirms or cancels, and the tile target kept.
    void tile_job(const Op& op, Job& job, std::vector<std::string>& lines);
    // Stamps the park and keeps the window's record for the way back.
    void park_job(const Op& op, Pid pid, const Screen& own, const std::vector<Screen>& screens, Dispatch& d, Job& job,
                  std::vector<std::string>& lines);
    // A frame write of the model's own (full screen, a row slot, a centred float).
    void place_job(const Op& op, Job& job);
    // Overflow rows, each laid out once for the jobs of one dispatch.
    struct RowFrames;
    // The window's slot in the overflow row of a shown workspace, as the row shows now.
    std::optional<Rect> row_slot(WinId id) const;
    std::optional<Rect> row_slot(WinId id, RowFrames& rows) const;
    // Where a window of an overflow row comes back to, its workspace shown or
    // not: its slot in the row shown, as a hidden row's record has it.
    std::optional<Rect> row_home(WinId id, RowFrames& rows) const;
    // The displays' frames, what a user can reach a window on.
    std::vector<Rect> display_frames() const;
    // Each process's jobs to its writer, the fastest writers first.
    void send_batches(std::vector<std::pair<Pid, Job>> jobs, std::vector<std::string>& lines);
    // The process's writer, started on its first batch.
    std::map<Pid, Worker>::iterator worker_for(Pid pid);
    // parked.json written when a park or a hidden row's record changed, and
    // moved.json when no file names a window the batches move.
    void save_changed_records(Dispatch& d);
};

// Windows discovery saw in full screen.
void set_full_seen(WinId w, bool on);
bool full_seen(WinId w);

// The last left-button press and release, written by the mouse callback.
struct Press {
    double x = 0;
    double y = 0;
    std::uint64_t flags = 0;
    Instant at{};
};
struct Release {
    double x = 0;
    double y = 0;
    std::uint64_t flags = 0;
    Instant at{};
};
template <class T>
struct MouseRecord {
    std::mutex m;
    std::optional<T> last;
};
extern MouseRecord<Press> LAST_PRESS;
extern MouseRecord<Release> LAST_RELEASE;
// The last few left presses, each with its release once the tap has it: a
// fixed ring the tap writes without allocating. A window is named for each
// off the tap (resolve_presses).
struct PressLog {
    static constexpr std::size_t SIZE = 8;
    struct Gesture {
        Press press;
        std::optional<Release> release;
    };
    std::mutex m;
    std::array<Gesture, SIZE> ring{};
    std::uint64_t count = 0;  // presses so far; press n sits at (n - 1) % SIZE

    void pressed(const Press& p);
    void released(const Release& r);
};
extern PressLog PRESSES;

// The last macOS Space change, stamped by the workspace watcher.
struct SpaceChange {
    std::mutex m;
    std::optional<Instant> at;
};
extern SpaceChange SPACE_CHANGED_AT;
// The frontmost application; 0 or below: none.
extern std::atomic<Pid> FRONT_PID;
// Applications macOS brought forward, counted by the workspace watcher. One
// since discovery's last read makes the focus it reads news, the window it
// read last too: the focus went elsewhere and came back between two reads.
extern std::atomic<std::uint64_t> APP_ACTIVATIONS;

// ---- start-up ----

// What the application start-up hands the engine thread.
struct Handover {
    std::string layout_line;
    std::string direction_keys_line;
    std::string home;  // empty: the settings folder is relative
    std::vector<Screen> screens;  // main display first; may be empty
    Instant start{};
    config::Placement layout = config::Placement::Dwindle;
    // config.json as the application read it; none: the engine reads it.
    std::optional<config::Doc> config;
};

// The display shown in place of an empty display list.
Screen fallback_screen();
// The engine's start-up on the calling thread, up to its loop: every setting
// read and logged, the engine built, the performance settings brought into
// their configured state and the start-up wait armed.
Wm start_up(Handover h);

// "key Focus(Left)", "alt-3", "window gone", … for the step a command starts.
std::string step_label(const Cmd& c);

// Milliseconds from the engine's clock origin, taken at the first call.
std::uint64_t engine_ms();
// Tests start each engine from a fresh origin.
void reset_clock_origin();

}  // namespace wm
