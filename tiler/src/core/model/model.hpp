#pragma once
// The window model: every display, every workspace's split tree, every managed
// window, the focus, layouts, overflow rows and the records that let windows
// come back where they were. Pure logic: operations answer with `Op`s, push
// explanation lines onto `log` and user texts onto `toasts`, and never fail.
//
// A `Model` is one value: copying it copies every map and tree, so a trial on
// a copy leaves no trace when the copy is thrown away.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/dwindle.hpp"
#include "core/fit.hpp"
#include "core/flat.hpp"
#include "core/layout.hpp"
#include "core/lost.hpp"
#include "core/place.hpp"
#include "core/resize.hpp"

namespace model {

using layout::Dir;
using layout::Rect;
using dwindle::Leaf;
using dwindle::NodeId;
using dwindle::Tree;
using WinId = std::uint32_t;
using Ws = std::uint8_t;
using Sizes = fit::SizeMap;  // window id -> (width, height)
// Window tiles of a solve, keyed by leaf.
using Solved = std::vector<std::pair<Leaf, Rect>>;

inline constexpr double INF = std::numeric_limits<double>::infinity();
// The least width and height of a window that discovery counts as one. No
// tile minimum is below it: a tile smaller would lose its window to discovery.
inline constexpr double WINDOW_MIN = 50;

// A workspace's layout; the byte values are part of the saved layout.
enum class Placement : std::uint8_t { Dwindle = 0, Spiral = 1, Focused = 2, DwindleLeft = 3, Master = 4 };

// "dwindle", "spiral", "focused", "dwindle_left", "master": log lines and state.json.
std::string_view keyword(Placement p);
// "dwindle right", "spiral", "focused", "dwindle left", "master": toasts and memos.
std::string_view label(Placement p);

struct Win {
    double min_w = 0;    // 0: none
    double min_h = 0;
    double max_w = INF;  // infinity: none
    double max_h = INF;
    std::uint64_t seq = 0;        // use order; larger is more recent
    std::uint64_t stamp = 0;
    std::uint64_t moved_seq = 0;  // `Model.seq` when last sent up to another workspace
    std::int32_t pid = 0;
    Ws ws = 1;
    bool floating = false;  // in no tree and no row
    bool fixed = false;     // its size cannot be set

    friend bool operator==(const Win&, const Win&) = default;
};

struct Screen {
    std::string key;   // display identifier, made unique with "#" and a number
    std::string name;  // shown in messages
    Rect frame;
    Rect visible;      // without menu bar and Dock
    bool builtin = false;

    friend bool operator==(const Screen&, const Screen&) = default;
};

// One action on one window. The engine keeps the last op of each window and
// carries parks out last.
struct Op {
    enum class Kind : std::uint8_t { Tile, Park, Unpark, Focus, Clamp, Place };
    Kind kind = Kind::Tile;
    WinId win = 0;
    Rect rect;  // the frame of Tile and Place; unused otherwise

    static Op Tile(WinId w, Rect r) { return {Kind::Tile, w, r}; }
    static Op Park(WinId w) { return {Kind::Park, w, {}}; }
    static Op Unpark(WinId w) { return {Kind::Unpark, w, {}}; }
    static Op Focus(WinId w) { return {Kind::Focus, w, {}}; }
    static Op Clamp(WinId w) { return {Kind::Clamp, w, {}}; }
    static Op Place(WinId w, Rect r) { return {Kind::Place, w, r}; }

    bool has_rect() const { return kind == Kind::Tile || kind == Kind::Place; }
    friend bool operator==(const Op& a, const Op& b) {
        return a.kind == b.kind && a.win == b.win && (!a.has_rect() || a.rect == b.rect);
    }
};

std::string_view kind_name(Op::Kind k);
// "Tile(3, Rect { … })", "Park(3)": for log lines and test failures.
std::string debug(const Op& op);

// A request to try a window at one size, to learn whether its recorded
// minimum still holds.
struct Probe {
    std::string label;  // "insertion" or "hand resize"
    double size = 1;    // along one axis, at least 1
    WinId win = 0;
    bool height = false;  // the size is a height, else a width

    friend bool operator==(const Probe&, const Probe&) = default;
};

// The slot a closed window left (a `place::Slot` without its sibling windows).
struct TombSlot {
    NodeId sibling = 0;
    double ratio = 0.5;
    bool stacked = false;
    bool was_first = false;

    friend bool operator==(const TombSlot&, const TombSlot&) = default;
};

// The remembered slot of a closed window.
struct Tomb {
    WinId window = 0;
    Ws ws = 0;
    std::uint64_t at = 0;
    std::optional<std::size_t> row_pos;
    std::vector<WinId> row_before;
    std::vector<WinId> row_after;
    std::optional<Tree> tree_before;
    std::optional<Tree> tree_after;
    NodeId leaf = 0;  // 0: the window had no leaf
    std::optional<TombSlot> slot;
    bool keep = false;  // survives the 60 s expiry (the window went full screen)

    friend bool operator==(const Tomb&, const Tomb&) = default;
};

// The remembered tile of a window whose application quit; matched by name.
struct Relaunch {
    std::string app;
    place::Slot slot;
    NodeId leaf = 0;
    std::uint64_t quit_at = 0;
    bool was_newest = false;
    Ws ws = 0;

    friend bool operator==(const Relaunch&, const Relaunch&) = default;
};

// How a settle may treat a culprit window.
enum class SettleMode : std::uint8_t { Flow = 0, KnownMayFlow = 1, NoFlow = 2 };

// What the squeezes of one workspace changed, for an exact restore.
struct Squeezed {
    std::vector<WinId> row_before;
    std::vector<WinId> to_row;
    std::vector<WinId> floated;
    std::vector<WinId> row_after;
    std::optional<Tree> tree_before;
    std::optional<Tree> tree_after;
    bool row_shown = false;

    friend bool operator==(const Squeezed&, const Squeezed&) = default;
};

// The display bindings of the saved layout ("shown", "display", "home",
// "focused" in state.json).
struct SavedScreens {
    flat::Map<std::string, Ws> shown;
    flat::Map<Ws, std::string> display;
    flat::Map<Ws, std::string> home;
    std::optional<std::string> focused;

    bool empty() const { return shown.empty() && display.empty() && home.empty() && !focused; }
    friend bool operator==(const SavedScreens&, const SavedScreens&) = default;
};

// The saved layout of the previous run rebuilt over the live windows, as the
// start-up hands it to `Model::adopt_layout`. Workspace numbers outside 1 to
// 9 are skipped there.
struct Plan {
    flat::Map<Ws, Tree> trees;  // over live window ids
    flat::Map<Ws, Placement> layouts;
    flat::Map<Ws, std::pair<std::vector<WinId>, bool>> rows;  // (ids in row order, shown)
    flat::Map<WinId, Ws> floats;                             // floating window -> its saved workspace
    std::size_t matched = 0;  // saved windows matched to live ones
    std::size_t gone = 0;     // saved tiled windows not found, pruned from their trees
    Ws current = 0;           // the saved current workspace
    SavedScreens screens;

    friend bool operator==(const Plan&, const Plan&) = default;
};

// A layout name as config.json and state.json give it: trimmed, ASCII
// lower-cased, "dwindle" also as "balanced", "dwindle_right" or
// "dwindle-right", "dwindle_left" also as "dwindle-left". None for any other.
std::optional<Placement> parse_placement(std::string_view text);

// The answer of `Model::place` and `Model::edge_insert`: the caller logs it.
struct Verdict {
    bool placed = false;
    std::string text;  // the explanation, or the reason for the refusal

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The orientation and side of a new window's split.
struct SplitChoice {
    bool stacked = false;
    bool new_first = false;

    friend bool operator==(const SplitChoice&, const SplitChoice&) = default;
};

// A leaf a new window may split, with its window.
struct Candidate {
    NodeId leaf = 0;
    WinId win = 0;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// What lies past the left or right edge of the current workspace.
struct Beside {
    std::string_view side;      // "left" or "right"
    std::string_view opposite;  // the other word
    // A display key, or a workspace number that is absent past 1 or 9.
    std::optional<std::string> screen;
    std::optional<Ws> ws;

    friend bool operator==(const Beside&, const Beside&) = default;
};

enum class Edge : std::uint8_t { Left, Right };

using Frames = std::vector<std::pair<WinId, Rect>>;

// The size limits of a window that discovery reports.
struct Limits {
    double min_w = 0;    // 0: none
    double min_h = 0;
    double max_w = INF;  // infinity: none
    double max_h = INF;
    bool fixed = false;  // its size cannot be set

    friend bool operator==(const Limits&, const Limits&) = default;
};

// A user's own switch of applications, as the input handlers record it.
enum class Gesture : std::uint8_t { CmdTab = 0, CmdGrave = 1, DockClick = 2 };
// "cmd-tab", "cmd-`", "Dock click".
std::string_view gesture_name(Gesture g);

// Why the operating system's focus moved, as the engine judged it.
enum class FocusCause : std::uint8_t {
    Gesture = 0,      // the user switched applications (value: which gesture)
    Unexplained = 1,  // no recent gesture or own action
    OwnMove = 2,      // our own parking or workspace switch
    AfterPark = 3,    // right after a park (value: the top tile may be focused again)
};

// One display with the workspace it shows and the windows of its tree.
struct ScreenRow {
    Screen screen;
    Ws ws = 0;
    std::size_t wins = 0;

    friend bool operator==(const ScreenRow&, const ScreenRow&) = default;
};

// Makes display keys unique: among displays with one key, the one furthest
// left (then highest) keeps it, the others get "#2", "#3", … Order kept.
std::vector<Screen> unique_keys(std::vector<Screen> screens);
// Sorted by frame centre x, then centre y (total order), stable.
std::vector<Screen> ordered(std::vector<Screen> screens);

// ---- keyboard tree edits, layout cycling and the mouse: records ----------

// The layout after `p` on alt-r: dwindle -> dwindle_left -> master ->
// dwindle; spiral and focused go on to dwindle.
Placement next_layout(Placement p);

// Why alt-t could flip no split: what each side of the window's own split
// would get after the flip, and which window would be too small.
struct FlipRefusal {
    std::vector<WinId> first_wins;   // left or top side, leaf order
    std::vector<WinId> second_wins;  // right or bottom side
    std::optional<WinId> culprit;
    double first_gets = 0;   // points along the new axis
    double second_gets = 0;
    double culprit_min = 0;  // on `culprit_axis`; 0 without culprit
    bool stacked = false;    // the orientation the split would have taken
    bool culprit_axis = false;  // true: short of height, false: short of width

    // The toast. `name` gives a window's application name ("?" when unknown);
    // the engine supplies it, so the model needs no engine.
    std::string text(const std::function<std::string(WinId)>& name) const;

    friend bool operator==(const FlipRefusal&, const FlipRefusal&) = default;
};

// The error of alt-t: refused (the engine shows the refusal's text), or a
// text that the log already tells and that reaches no user.
struct FlipErr {
    struct Refused {
        FlipRefusal refusal;
        friend bool operator==(const Refused&, const Refused&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    std::variant<Refused, Text> err;

    friend bool operator==(const FlipErr&, const FlipErr&) = default;
};

// A flip that was made: the workspace's ops and the toast, if any.
struct Flipped {
    std::vector<Op> ops;
    std::optional<std::string> toast;

    friend bool operator==(const Flipped&, const Flipped&) = default;
};

using FlipResult = std::variant<Flipped, FlipErr>;

// Rearrangements found impossible, by all that their search reads (the
// layout, the area, the gap, each window's bounds, the order of use, the
// focused and the last focused window): a window that meets a workspace as
// the window before it did is refused without searching again. A memory of
// work done, no part of the model's value.
struct RearrangeMisses {
    struct Key {
        Placement layout{};
        Rect area;
        double gap = 0;
        std::vector<fit::Bounds> bounds;
        std::vector<std::uint32_t> by_use;
        std::uint32_t focus = 0;
        std::uint32_t last_focus = 0;
    };
    std::vector<Key> keys;  // the newest last

    bool known(const Key& k) const;
    void add(Key k);
    friend bool operator==(const RearrangeMisses&, const RearrangeMisses&) { return true; }
};

class Model {
public:
    // ---- data, in declaration order -------------------------------------
    // The displays, in display order.
    std::vector<Screen> screens;
    // The key of the first display as the platform listed it (the main display).
    std::string main_key;
    // Display key -> the workspace it shows.
    flat::Map<std::string, Ws> shown;
    // The key of the display that has the focus.
    std::string focused_screen;
    // Workspace -> the key of the display it belongs to.
    flat::Map<Ws, std::string> home;
    // Workspace -> the key of the display it was moved off when that display went.
    flat::Map<Ws, std::string> displaced_ws;
    // Display key -> the workspace that display showed when it went.
    flat::Map<std::string, Ws> was_showing;
    // Display key -> the workspace it goes back to when a returning workspace leaves it.
    flat::Map<std::string, Ws> return_to;
    flat::Map<WinId, std::pair<Ws, Ws>> displaced;  // window -> (left, went to)
    // The last workspace a command showed on another display, until the step run ends.
    std::optional<std::pair<std::string, Ws>> ws_shown;
    // The display the mouse pointer should follow to after this step.
    std::optional<std::string> follow_screen;
    // The workspace shown on the focused display.
    Ws current = 1;
    // Each workspace's tiling tree; an empty workspace has none.
    flat::Map<Ws, Tree> trees;
    // Every managed window.
    flat::Map<WinId, Win> windows;
    // The focus as the model decided it.
    std::optional<WinId> focused;
    // The focus macOS last reported.
    std::optional<WinId> os_focus;
    // The `seq` taken by the last `set_focus` that named a window.
    std::uint64_t focus_stamp = 0;
    // The `seq` taken by the last focus report of macOS that was applied.
    std::uint64_t os_stamp = 0;
    // Workspace -> the window last focused there.
    flat::Map<Ws, WinId> last_focus;
    // The use counter: each focus or move takes the next value.
    std::uint64_t seq = 0;
    // The layout of every workspace without one of its own (the `layout` setting).
    Placement default_layout = Placement::Dwindle;
    // on_focus_parked: bring a focused window here (true) or follow it (false).
    bool bring_here = false;
    // New windows the arrival sent on to another workspace because they did not fit.
    flat::Set<WinId> flowed_new;
    // Workspace -> the window most recently inserted there.
    flat::Map<Ws, WinId> newest;
    // Lines for the log, taken by the engine after each command.
    std::vector<std::string> log;
    // Window -> the name of its application, for messages.
    flat::Map<WinId, std::string> app_names;
    // Toasts for the user, taken by the engine after each command.
    std::vector<std::string> toasts;
    // Workspace -> its full-screen window.
    flat::Map<Ws, WinId> zoomed;
    // Window -> the frame it returns to when full screen ends.
    flat::Map<WinId, Rect> zoom_back;
    // The tile minimum in force (width, height) as last logged: min_tile_in_force().
    std::pair<double, double> min_tile{200.0, 200.0};
    // The min_tile setting (width, height); none: the default.
    std::pair<std::optional<double>, std::optional<double>> min_tile_config;
    // Workspace -> the layout chosen for it with alt-r.
    flat::Map<Ws, Placement> layouts;
    // Set during each placement of a rebuild or the layout cycle, which place differently.
    bool rebuilding = false;
    // Windows that left their workspace or came back this step, for the lost-window notes.
    std::vector<lost::Moved> moved;
    // Windows an alt-r made flow, remembered so that a later alt-r can bring them back.
    flat::Map<WinId, lost::Memo> memos;
    // The workspace of the alt-r press under way.
    Ws alt_r_ws = 0;
    // The layout that alt-r press chose; none between presses.
    std::optional<Placement> alt_r_layout;
    // alt_r_return: windows an alt-r made flow come back on a later alt-r that fits them.
    bool alt_r_return = true;
    // alt_r_skip_unfit: alt-r passes over a layout that would make a window flow.
    bool alt_r_skip_unfit = true;
    // Milliseconds since the engine started, set at the start of every command.
    std::uint64_t now = 0;
    // Process id -> (application name, `now`) of applications that quit.
    flat::Map<std::int32_t, std::pair<std::string, std::uint64_t>> quit_apps;
    // Tiles of windows whose application quit, kept a minute for its return.
    std::vector<Relaunch> relaunches;
    // Windows the user tiled by hand, which stay tiled whatever their maximum.
    flat::Set<WinId> hand_tiled;
    // Window -> (reason, width, height) of its last clamped hand resize.
    flat::Map<WinId, std::tuple<std::string, double, double>> refusals;
    // The mouse pointer for the current command, when known.
    std::optional<std::pair<double, double>> pointer;
    // Split directions are chosen without looking at the pointer.
    bool ignore_pointer = false;
    // Splits flipped by hand with alt-t, which keep their direction.
    flat::Set<NodeId> flipped;
    // Minimum-size probes asked for this command, taken by the engine.
    std::vector<Probe> probes;
    // Windows whose minimum size grew, the first suspects when a workspace stops fitting.
    flat::Set<WinId> min_grew;
    // Windows known to refuse the sizes they are given.
    flat::Set<WinId> refusing;
    // Workspace -> its overflow row, left to right; an empty row has no entry.
    flat::Map<Ws, std::vector<WinId>> rows;
    // Workspaces whose overflow row is shown; the others peek.
    flat::Set<Ws> rows_shown;
    // Display key -> the learned top of the overflow row's peek strip.
    flat::Map<std::string, double> peek_top;
    // A row window that came back higher than asked -> the y it came back at.
    flat::Map<WinId, double> row_retry;
    // Window -> how often its row slot was written again (at most 3).
    flat::Map<WinId, std::uint32_t> put_backs;
    // New windows meant to be focused that landed in their workspace's overflow row.
    flat::Set<WinId> fresh;
    // Window -> `now` when it arrived.
    flat::Map<WinId, std::uint64_t> arrived;
    // Half the gap between tiles, in points.
    double gaps_in = 4.0;
    // The gap at the display edges, in points.
    double gaps_out = 8.0;
    // The slots of closed windows, kept for a window that comes back.
    std::vector<Tomb> tombs;
    // Workspace -> what its squeezes moved, undone when room returns.
    flat::Map<Ws, Squeezed> squeezed;
    // Present (the reason) while the layout is held still for a display change.
    std::optional<std::string> frozen;
    // Window -> `now` when it went unseen while frozen; its slot is held.
    flat::Map<WinId, std::uint64_t> unseen;
    // The last focus report while frozen (none reported: no window); the reconcile applies it.
    std::optional<std::optional<WinId>> frozen_focus;
    // Windows floated centred as a last resort -> their workspace.
    flat::Map<WinId, Ws> last_resort;
    // The screen_workspaces setting: (display name, its workspaces).
    std::vector<std::pair<std::string, std::vector<Ws>>> screen_workspaces;
    // Display key -> the first workspace shown there since its entry was dropped.
    flat::Map<std::string, Ws> first_shown;
    // Rearrangements found impossible, not searched again.
    RearrangeMisses rearrange_misses;

    friend bool operator==(const Model&, const Model&) = default;

    // ---- construction ---------------------------------------------------
    // A new model over a display list: keys made unique, displays ordered,
    // the first nine show workspaces 1 to 9 and are their homes.
    static Model with_screens(std::vector<Screen> list);

    // ---- invariants -------------------------------------------------------
    // What must hold between any two commands: every managed window in
    // exactly one place of its own workspace, node identities unique, every
    // tree solving to finite tiles (inside its area when it fits), each
    // connected display showing one workspace and none twice, the current
    // one shown, the records about windows naming managed ones. One line per
    // broken rule; empty when all hold. Whether a shown workspace fits is no
    // invariant: a learned minimum waits for its re-solve.
    std::vector<std::string> check_invariants() const;

    // ---- areas, minimum sizes and fit tests -----------------------------
    // The tiling area of ws: its display's visible frame less the outer gaps and the row strip.
    Rect area_of(Ws ws) const;
    // The tile minimums on ws of `wins` (floating ones have none): a fit test
    // looks up only the windows of the tree it judges, so it sizes only those,
    // not every window of the desk.
    Sizes mins_of(Ws ws, const std::vector<WinId>& wins) const;
    // Those of the windows of t.
    Sizes mins_in(Ws ws, const Tree& t) const { return mins_of(ws, t.wins()); }
    // Whether ws's tree fits its area at the minimum sizes.
    bool fits_ws(Ws ws) const;
    // The tile or row slot of w while its workspace is shown.
    std::optional<Rect> tile_of(WinId w) const;
    // Why a and b cannot share a tile of tile_w x tile_h split that way, for the log.
    std::string why_not(Ws ws, WinId a, WinId b, bool stacked, double tile_w, double tile_h) const;
    // The tile minimum that `mins_of` applies on ws, before window sizes.
    std::pair<double, double> min_tile_on(Ws ws) const;

    // ---- frames ---------------------------------------------------------
    // The tiles of ws's windows, shifted above a shown row, without those it parks.
    Frames frames_of(Ws ws) const;
    // The ops that lay ws out: tiles, full screen, row slots and the tiles the row parks.
    std::vector<Op> layout_of(Ws ws) const;
    // Windows side by side in equal parts of `length`.
    static Tree line_tree(const std::vector<WinId>& wins, double length, double gap);
    // Windows stacked in equal parts of `length`.
    static Tree master_stack(const std::vector<WinId>& wins, double length, double gap);
    // The first window beside a stack of the rest; none without windows.
    static std::optional<Tree> master_tree(const std::vector<WinId>& wins, double ratio, double length,
                                           double gap);
    // Whether capped windows of a tree leave slack in some split.
    struct has_centring_hole {
        static bool walk(const Tree& t, const Sizes& mins, const Sizes& maxs, Rect area, double gap);
    };
    // The frame of ws's full-screen window w.
    Rect zoom_frame(WinId w) const;

    // ---- maximum sizes and free space -----------------------------------
    // The maximum sizes of `wins` that have one.
    Sizes maxs_of(const std::vector<WinId>& wins) const;
    // Those of the windows of t.
    Sizes maxs_in(const Tree& t) const { return maxs_of(t.wins()); }
    // ws's tree solved in `area` (none: its own), in leaf order, gap tiles left out.
    Frames tree_frames_in(Ws ws, std::optional<Rect> area = std::nullopt) const;
    // Whether ws's tiles leave part of its area uncovered.
    bool leaves_a_hole(Ws ws) const;
    // Floats centred each window of ws held below its tile by a trusted maximum or a fixed size.
    std::vector<Op> release_capped(Ws ws);

    // ---- screen and workspace lookups -----------------------------------
    // The workspaces screen_workspaces gives display `key`; none: not bound.
    std::optional<std::vector<Ws>> owned_by(std::string_view key) const;
    // The outer edge of the focused display a frame or the pointer went past, with no display beyond.
    std::optional<Dir> off_edge(bool has_point, double px, double fx, double fw) const;
    // The workspace shown under `point`; the current one without it.
    Ws ws_at(std::optional<std::pair<double, double>> point) const;
    // The display whose frame holds (x, y); null when none does.
    static const Screen* screen_at(const std::vector<Screen>& list, double x, double y);
    // Whether w's workspace is shown.
    bool on_screen(WinId w) const;
    // The floating windows of ws.
    std::vector<WinId> floats_on(Ws ws) const;
    // The name of display `key`, else the key itself.
    static std::string name_of(const std::vector<Screen>& list, std::string_view key);
    // The key of the display showing ws.
    std::optional<std::string> showing(Ws ws) const;
    // Whether screen_workspaces lets display `key` show ws.
    bool may_show(Ws ws, std::string_view key) const;

    // The display of ws: the one showing it, else its home, else the focused one, else the first.
    std::string screen_key_of(Ws ws) const;
    // Null only when there is no display at all.
    const Screen* screen_of_ws(Ws ws) const;
    // The display beside the focused one in direction d.
    std::optional<std::string> screen_beside(Dir d) const;
    // Makes `key` the focused display and the workspace it shows the current one.
    void focus_screen(std::string_view key);
    // Ends the step run: the workspace shown last on another display may make it its home.
    void end_run();
    // The display bindings as the saved layout keeps them.
    SavedScreens saved_screens() const;
    // The tile minimum the setting puts in force: the configured sides or 200,
    // never below what counts as a window (WINDOW_MIN).
    std::pair<double, double> min_tile_in_force() const;
    // The tile minimum in force (`min_tile`), its source and each display's, for the log.
    std::string min_tile_line() const;

    // ---- overflow row -----------------------------------------------------
    // The height of ws's overflow strip for `row`: its tallest minimum, within the area.
    double row_height(Ws ws, const std::vector<WinId>& row) const;
    // A copy of ws's overflow row; empty when it has none.
    std::vector<WinId> overflow_of(Ws ws) const;
    // The size w floats at, from its limits, else `dflt`, never below a
    // window's size (an area too small to tile in is too small to float in).
    static std::pair<double, double> float_size(const Win& w, std::pair<double, double> dflt);
    // The name of w in messages.
    std::string short_name(WinId w) const;
    // The windows the model keeps parked.
    std::vector<WinId> parked_ids() const;

    // Whether `wins` fit side by side in ws's overflow row.
    bool row_fits(Ws ws, const std::vector<WinId>& wins) const;
    // The area left to ws's tiles above its shown row, when they fit there.
    std::optional<Rect> above_row(Ws ws) const;
    // Gives w the tile its application had before it quit; why not, when it cannot.
    std::optional<std::string> put_back(WinId w, const Relaunch& r);
    // The size limits of the two windows along an axis, for a placement's explanation.
    std::string notes(WinId new_win, WinId tile_win, bool vertical) const;
    // The reason w's last hand resize stopped short, when this is the size it stopped at.
    std::optional<std::string> take_explained_refusal(WinId w, double width, double height);

    // The slots of ws's overflow row, in row order.
    Frames overflow_frames(Ws ws) const;
    // The row's frames as it stands shown, or hidden at its peek strip.
    Frames overflow_frames(Ws ws, bool shown) const;
    // How far ws's tiles move up while its row shows and the tiles do not fit above it.
    std::optional<double> shift_for_row(Ws ws) const;
    // The tiles of ws that the shift for its row pushes off the top, parked meanwhile.
    std::vector<WinId> parked_by_overflow(Ws ws) const;

    // Puts w into ws's overflow row; false when the row has no room.
    bool overflow_add(Ws ws, WinId w);
    // Brings row windows of ws back into its tree while they fit.
    void drain_overflow(Ws ws);
    // Shows the current workspace's overflow row.
    std::vector<Op> show_overflow();
    // Hides the current workspace's overflow row and focuses `focus`.
    std::vector<Op> hide_overflow(std::optional<WinId> focus);

    // ---- placing windows --------------------------------------------------
    // Inserts w into ws's tree by its layout where it fits; the verdict says how or why not.
    Verdict place(Ws ws, WinId w, bool automatic);
    // Inserts w at the left or right edge of ws's tree, when it fits there.
    Verdict edge_insert(Ws ws, WinId w, Edge side);
    // The tile or row window next to w in direction d on the current workspace.
    std::optional<WinId> neighbour_of(WinId w, Dir d) const;
    // Nothing for Up and Down.
    std::optional<Beside> beside(Dir d) const;
    // The tile met first when arriving travelling `travel`: nearest to y, else the top one.
    std::optional<WinId> facing_pick(Dir travel, bool near_y, double y) const;
    // The tiles a new window may split, in the order the layout tries them;
    // `solved`: t as solved in ws's area, when the caller has it.
    std::vector<Candidate> candidates(Ws ws, const Tree& t, const Solved* solved = nullptr) const;
    // How the tile `leaf` at `r` splits for a new window, and on which side it goes.
    SplitChoice default_dir(Ws ws, const Tree& t, NodeId leaf, Rect r, std::size_t index) const;
    // ws's own layout, else the default one.
    Placement layout_for(Ws ws) const;

    // ---- tree upkeep ----------------------------------------------------
    // Strips the gap tiles from ws's stored tree.
    void mark_gaps(Ws ws);
    // Takes w out of ws's tree and row; the window stays managed.
    void take_out(Ws ws, WinId w);
    // Repairs the split directions below node n so the tree keeps its layout's shape.
    void rederive(Ws ws, NodeId n);

    // ---- operations whose full rules come with minimum-size enforcement ----
    // Records a focus the model decided and stamps its use.
    void set_focus(std::optional<WinId> w);
    // Makes ws fit at its minimum sizes by moving a culprit: re-placed, into the row, up or floated.
    std::vector<Op> enforce(Ws ws, std::optional<WinId> subject, SettleMode mode);
    // Sends w, which does not fit ws, to the first hidden workspace above that takes it.
    std::vector<Op> send_up(WinId w, Ws ws, bool automatic);
    // Settles ws after a change: caps, squeezes, last-resort floats and minimum sizes.
    std::vector<Op> settle_with(Ws ws, std::optional<WinId> subject, SettleMode mode);
    // Makes ws fit however many windows too many its tree holds (a tree that came in
    // whole, as a saved layout under a larger minimum): culprits leave one at a time,
    // each where a window that does not fit goes. The settle does the rest.
    std::vector<Op> shed_to_fit(Ws ws);
    // Rebuilds ws in an order of its windows and w that fits; none when no order does.
    std::optional<std::string> rearrange(Ws ws, WinId w);
    // `rearrange` trying every order in full, with no shortcut: the reference
    // the fast search is checked against.
    std::optional<std::string> rearrange_every_order(Ws ws, WinId w);
    // Drains the row, prunes full screen, releases capped windows and lays ws out.
    std::vector<Op> tidy_ws(Ws ws);

    // ---- window life: removal, arrival, showing workspaces, focus, moves ----
    // The engine's clock for this command; drops tombs, relaunch records and
    // quit applications a minute old.
    void set_now(std::uint64_t ms);
    // w is gone: its slot becomes a tomb (held while frozen) and its workspace is tidied.
    std::vector<Op> remove(WinId w);
    // Ends full screen for w; its saved frame, if any.
    std::optional<Rect> unzoom(WinId w);
    // A new window: placed on the workspace under `at` (none: the current one) and focused when asked.
    std::vector<Op> add_c_at(WinId w, std::int32_t pid, std::string_view app, const Limits& limits, bool focus,
                             std::optional<std::pair<double, double>> at);
    // The alt-N key ("switch" is taken by the language).
    std::vector<Op> switch_to(Ws ws);
    // Shows ws on display `key`: the workspace there parks, ws's floats come back.
    std::vector<Op> show_on(std::string_view key, Ws ws, bool record_home);
    // Moves w from the current workspace to ws, at its `side` edge when it fits.
    std::vector<Op> carry(WinId w, Ws ws, Edge side);
    // A plain focus report of macOS: the tracked focus and the row follow it.
    std::vector<Op> os_focused(std::optional<WinId> w);
    // The focus report kept while frozen, applied once the freeze is over;
    // a window gone meanwhile counts as none.
    std::vector<Op> apply_frozen_focus();
    // A focus report the engine classified: follow w, bring it here, or ignore it.
    std::vector<Op> focus_reported(std::optional<WinId> w, FocusCause cause, std::uint8_t value);
    // macOS reports w focused as the echo of a focus the program asked for:
    // nothing follows it. Where the focus has moved on since, it goes back.
    std::vector<Op> own_focus_echo(WinId w);
    // Chooses between the tracked and the live focus for a key; the reason,
    // for the log. `asked`: the window of the program's newest focus request
    // that macOS has not reported yet.
    std::string_view focus_at_key(std::optional<WinId> live, std::optional<WinId> asked = std::nullopt);
    // The alt-shift-N key: the focused window moves to workspace ws.
    std::vector<Op> move_to(Ws ws);
    // The focus-direction keys: the neighbour, the overflow row, else past the edge.
    std::vector<Op> focus_dir(Dir d);
    // Focus leaving past the left or right edge: the facing tile beside, near y.
    std::vector<Op> edge_focus(Dir d, std::optional<double> y);

private:
    // Focuses the focused window again while it still lives on ws, else the
    // first tile of the current workspace; appends the focus op.
    void refocus(Ws ws, std::vector<Op>& ops);
    bool fits_tree(const Tree& t, const Sizes& mins, Rect area) const;
    double gap() const { return 2.0 * gaps_in; }
    std::string label_of(WinId w) const { return short_name(w); }
    Rect centred_frame(Ws ws, std::pair<double, double> size) const;
    // Place and Clamp of a window floated centred, while ws is shown.
    std::vector<Op> float_centred(WinId w, Ws ws, std::pair<double, double> size) const;
    // Gives w its closed slot back from the tomb; false when the slot is gone.
    bool slot_back(WinId w, const Tomb& tomb);
    std::vector<Op> swap_screens(Ws ws);

public:
    // ---- making every workspace fit ---------------------------------------
    // ctrl-alt-scroll on the current workspace's overflow row.
    std::vector<Op> overflow_scroll(bool show);
    // The row shows when focus moves into it and hides when focus moves onto
    // a tile it parked; the caller changes the tracked focus.
    std::vector<Op> row_follows_focus(WinId w);
    // Judges where macOS really put a row window after it was written.
    std::vector<Op> row_read_back(WinId w, Rect frame);
    // A window joining its workspace: placed, else floated when capped, else
    // into the row, rearranged or sent up.
    std::vector<Op> arrive_here(WinId w, bool automatic);
    // Inserts w even when nothing fits; the settle afterwards moves others on.
    std::string force_into(Ws ws, WinId w, std::string_view reason);
    // Places `order` into ws, whose tree the caller removed. Quiet: nothing is
    // logged or moved, and the unplaced windows come back; else the unplaced
    // windows go to the row, a rearrangement or up, and those that left ws
    // come back with the ops.
    std::pair<std::vector<Op>, std::vector<WinId>> rebuild(Ws ws, const std::vector<WinId>& order, bool quiet);
    // The window to blame when ws stops fitting: a refusing, newly arrived or grown one.
    std::optional<WinId> known_culprit(Ws ws) const;
    // The window orders `rearrange` tries for adding w to a tree of `wins`.
    static std::vector<std::vector<WinId>> rearrange_orders(const std::vector<WinId>& wins, WinId w);
    // Drops the full-screen records of windows that left their workspace.
    void prune_zoom();

private:
    bool fits_without(Ws ws, WinId w) const;
    std::optional<WinId> fallback_culprit(Ws ws) const;
    std::vector<Op> replace_culprit(Ws ws, WinId c);
    // None when no window could be chosen.
    std::optional<std::vector<Op>> squeeze(Ws ws, SettleMode mode);
    void clamp_line(std::optional<WinId> subject);
    std::vector<Op> row_check(Ws ws);
    void unsqueeze(Ws ws);
    void undo_squeeze(Ws ws, const Squeezed& rec);
    std::vector<Op> retile_last_resort(Ws ws, SettleMode mode);
    void probe_insertion(Ws ws);
    Rect leaf_frame(Ws ws, const Tree& t, NodeId leaf) const;
    // What a placement on one workspace reads of the rest of the model.
    struct PlaceCtx {
        Sizes mins;
        Sizes maxs;
        Rect area;
    };
    // For placements on ws that involve only `wins`.
    PlaceCtx place_ctx(Ws ws, const std::vector<WinId>& wins) const;
    // `place` with the sizes and area given (none: worked out) and, without
    // `explain`, no verdict text; without `explain_refusal`, a text only when
    // the window is placed.
    Verdict place_with(Ws ws, WinId w, bool automatic, const PlaceCtx* ctx, bool explain,
                       bool explain_refusal = true);
    bool places_all(Ws ws, const std::vector<WinId>& order, const PlaceCtx& ctx);
    // `rearrange` for the trees that its flat trials do not model (master).
    std::optional<std::string> rearrange_placing(Ws ws, WinId w, const std::vector<WinId>& wins,
                                                 const PlaceCtx& ctx);
    // False when no tree of `wins` can fit at their minimum sizes, whatever
    // the order; true says nothing.
    bool may_fit(const std::vector<WinId>& wins, const PlaceCtx& ctx) const;
    std::string rearranged_text(Ws ws, WinId w, const std::vector<WinId>& order) const;
    void put_back(Ws ws, const Tree& tree, std::optional<WinId> newest_of);

public:
    // ---- displays: windows arriving, display set changes, binding ---------
    // A managed window found on the display `key`: it joins the workspace
    // shown there. `reason` says who moved it, for the log.
    std::vector<Op> moved_onto(WinId w, std::string_view key, std::string_view reason);
    // The workspace a display without one should show: free (shown nowhere,
    // not taken) and empty first, else free; none when all are taken.
    std::optional<Ws> lowest_free(const std::vector<Ws>& taken) const;
    // Each display that shows a workspace, in display order.
    std::vector<ScreenRow> per_screen() const;
    // A new display list from the platform: gone displays hand their
    // workspaces to the fallback display, returning ones take theirs back,
    // new ones get free workspaces. An empty list is ignored.
    std::vector<Op> set_screens(std::vector<Screen> list);
    // Decides again which workspace each display shows under the
    // "screen_workspaces" setting; the caller makes the ops.
    void bind_screens();
    // The workspace display `key` should show instead of `avoid`.
    std::optional<Ws> pick_for(std::string_view key, Ws avoid) const;
    // The display a window now belongs to after something else moved it;
    // none when it stays with its workspace's display.
    std::optional<std::string> adopt_target(WinId w, Rect frame, std::optional<Rect> before) const;
    // Whether `list` is the arrangement the model has: same main display,
    // same keys and frames in display order.
    bool same_arrangement(std::vector<Screen> list) const;
    // The workspaces that come back with display `key`.
    std::vector<Ws> replug_ws(std::string_view key) const;
    // The windows that flowed off those workspaces: (window, from, now on).
    std::vector<std::tuple<WinId, Ws, Ws>> replug_wins(const std::vector<Ws>& wss) const;

private:
    // The display that takes the workspaces of displays that went.
    std::string fallback_key() const;
    // A display came back under `key`: its workspaces and their flowed
    // windows return. Lines go to `lines`; no ops of its own.
    void replug(const std::string& key, std::vector<std::string>& lines);

public:
    // ---- saved-layout adoption ------------------------------------------------
    // Takes over the saved trees, floats, rows, layouts and display bindings
    // at start-up, re-places the windows the plan does not mention and
    // answers the first full layout pass. Nothing survives: no ops, no
    // summary line.
    std::vector<Op> adopt_layout(const Plan& plan);
    // Registers a window that a float rule keeps out of the tiling, on the
    // workspace shown where its frame's centre is (none: the current one).
    // It is not moved: always no ops.
    std::vector<Op> add_float_at(WinId w, std::int32_t pid, std::optional<Rect> frame);

    // ---- keyboard tree edits, layout cycling and the mouse ------------------
    // alt-t: flips the split holding the focused tile, else the nearest split
    // above it that can flip.
    FlipResult toggle_split();
    // Exchanges windows a and b of the current workspace (tiles, or a tile and
    // the overflow row); kept only when the workspace still fits. `label`
    // names the cause in the log: "swap" or "drag".
    std::vector<Op> try_swap(WinId a, WinId b, std::string_view label);
    // alt-shift-direction: swap with the neighbour, else carry the window
    // past the left or right edge.
    std::vector<Op> swap_dir(Dir d);
    // alt-f. `frame` is the focused floating window's frame as read (none
    // when the read failed); `fixed_size` says its size cannot be set.
    std::vector<Op> toggle_zoom(std::optional<Rect> frame, bool fixed_size);
    // alt-shift-space.
    std::vector<Op> toggle_float();
    // A window floated by rule turns out to be an ordinary one.
    std::vector<Op> tile_floating(WinId w);
    // A learned minimum size for windows `ids`; true when some window's limit changed.
    bool set_min(const std::vector<WinId>& ids, double w, double h);
    // A learned maximum size for windows `ids`; true when some window's limit changed.
    bool set_max(const std::vector<WinId>& ids, double w, double h);
    // Why the last hand resize of `w` stopped short, and the size it stopped
    // at; no reason (or an unknown one) forgets the entry.
    void note_clamp(WinId w, std::optional<std::string_view> reason, double width, double height);
    // The end of a mouse drag of a tiled window: `start` is its frame before
    // the drag when known, `end` where it ended; `pointer` the release point.
    std::vector<Op> user_dragged(WinId w, std::optional<Rect> start, Rect end,
                                 std::optional<std::pair<double, double>> pointer, bool float_modifier);
    // The edges of a drag of the tile `tile` and the split ratios they ask
    // for, worked out on `tree` (a copy of the current workspace's tree).
    resize::Drag analyse_drag(WinId w, Rect tile, Rect start, Rect end, Tree tree) const;
    // A tiled window dropped at `point` on the display `key`.
    std::vector<Op> cross_drop(std::pair<double, double> point, WinId w, std::string_view key);
    // alt-shift-r.
    std::vector<Op> rotate();
    // alt-shift-0.
    std::vector<Op> reset_splits();
    // alt-r.
    std::vector<Op> cycle_layout();
    // Tries `layout` on ws with the windows of `order` and puts the tree,
    // layout and newest entries back; the names of the windows that would
    // not fit (empty: the layout fits them all). `blame` is named when the
    // tiles leave a hole and nothing else can be.
    std::vector<std::string> dry_rebuild(Ws ws, Placement layout, const std::vector<WinId>& order,
                                         std::optional<WinId> blame);
    // Brings a window that an earlier alt-r made flow back to ws (the caller
    // tiles it); a window without a memo is left alone.
    void alt_r_bring(Ws ws, WinId w, Placement layout, std::string_view reason);

private:
    std::vector<Op> hand_resized(WinId w, Rect end, const resize::Drag& drag);
};

// Appends every order of `list` that keeps its first k entries in place.
void permute(std::vector<WinId>& list, std::size_t k, std::vector<std::vector<WinId>>& out);

}  // namespace model
