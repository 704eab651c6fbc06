#pragma once
// The saved layout (state.json) and the parked-window records (parked.json): their
// records, the text they are written as and the rules they are read by, and the
// pure steps between the live window model and the saved records.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/dwindle.hpp"
#include "core/json.hpp"
#include "core/layout.hpp"

#include "core/model/model.hpp"

namespace state {

using WinId = std::uint32_t;

// One node of a saved split tree; node identities are not saved.
struct SavedTree {
    struct Leaf {
        std::optional<WinId> win;  // none: an empty gap tile
        friend bool operator==(const Leaf&, const Leaf&) = default;
    };
    struct Split {
        bool stacked = false;
        double ratio = 0.5;  // the first child's share; NaN never equals anything
        dwindle::Box<SavedTree> first;
        dwindle::Box<SavedTree> second;
        friend bool operator==(const Split&, const Split&) = default;
    };

    std::variant<Leaf, Split> node;

    // Writes the node where the writer expects a value: "t" first, then the fields; a
    // ratio that is not finite is written as null.
    void serialize(json::Writer& w) const;
    // Reads a node that is held inside its parent (`first`, `second`): an object or an
    // array; the tag may also be the variant index 0 or 1. A null ratio reads as NaN.
    // Throws json::Error.
    static SavedTree deserialize(const json::Value& v);

    friend bool operator==(const SavedTree&, const SavedTree&) = default;
};

// One workspace with something to save.
struct SavedWs {
    std::uint8_t n = 0;
    std::optional<SavedTree> tree;
    std::vector<WinId> floats;
    std::optional<std::string> layout;  // a layout keyword, kept as text
    std::vector<WinId> overflow;
    bool overflow_shown = false;

    friend bool operator==(const SavedWs&, const SavedWs&) = default;
};

// One managed window.
struct SavedWin {
    WinId id = 0;
    std::int32_t pid = 0;
    std::string bundle;
    std::string title;

    friend bool operator==(const SavedWin&, const SavedWin&) = default;
};

// Which display shows which workspace: the model's own record, saved as it is.
using SavedScreens = model::SavedScreens;

// The saved layout over the live windows, as the window model adopts it.
using Plan = model::Plan;

// The root of state.json.
struct State {
    std::uint32_t version = 1;
    std::uint64_t saved_at = 0;
    std::string session;
    std::uint8_t cur = 1;
    std::vector<SavedWs> workspaces;
    std::vector<SavedWin> windows;
    SavedScreens screens;

    friend bool operator==(const State&, const State&) = default;
};

// A window that exists now, offered for matching.
struct LiveWin {
    std::string title;
    WinId id = 0;
    std::int32_t pid = 0;
};

// A window position relative to a display: the home frame's top-left corner from the
// top-left corner of that display's visible frame.
struct Rel {
    std::string key;
    double dx = 0;
    double dy = 0;

    friend bool operator==(const Rel&, const Rel&) = default;
};

// One parked window and the frame it goes back to.
struct ParkedRec {
    WinId id = 0;
    std::int32_t pid = 0;
    std::string exe;
    layout::Rect home;
    std::uint64_t seq = 0;
    std::optional<Rel> rel;

    friend bool operator==(const ParkedRec&, const ParkedRec&) = default;
};

// The root of parked.json.
struct ParkedFile {
    std::optional<layout::Rect> visible;  // the focused display's visible frame
    std::vector<layout::Rect> displays;   // every display's visible frame
    std::vector<ParkedRec> windows;

    friend bool operator==(const ParkedFile&, const ParkedFile&) = default;
};

// ---- state.json ----

// The file's text: pretty JSON (or on one line), absent and default fields left
// out as the format says.
std::string state_text(const State& state, json::Writer::Style style = json::Writer::Style::Pretty);
// Reads state.json's bytes with a nesting budget of 128. Throws json::Error.
State parse_state(std::string_view bytes);

// The most splits on one path of a saved tree that the reader takes: its nesting
// budget less the file, "workspaces", the workspace and the leaf around them.
inline constexpr std::size_t kTreeDepth = json::kMaxDepth - 4;
// Splits on the longest path from the root to a leaf.
std::size_t depth(const SavedTree& tree);
// Makes every tree of `st` read back: a subtree whose paths are longer than the
// depth left for it is saved flattened, its leaves in order in a balanced tree
// of even shares, as far down as the depth allows. The numbers of the
// workspaces whose tree was flattened, ascending.
std::vector<std::uint8_t> bound_depth(State& st, std::size_t limit = kTreeDepth);

// The readers of the records, each at a value already parsed; each throws json::Error.
std::optional<SavedTree> read_tree(const json::Value& v);  // the `tree` of a workspace
std::vector<SavedWs> read_workspaces(const json::Value& v);
std::vector<SavedWin> read_windows(const json::Value& v);
SavedScreens read_screens(const json::Value& v);

// ---- the login session and the start-up read ----

// "boot {seconds} uid {uid}" when the boot time was read, else the unreadable form
// "unknown boot (kern.boottime unreadable) uid {uid} run {run}".
std::string session_key_of(std::optional<std::uint64_t> boot_seconds, std::uint32_t uid, std::uint64_t run);
// Readable keys: the same user and boot times less than 6 s apart. Any other key
// matches only itself.
bool same_session(std::string_view a, std::string_view b);
// The checks of state.json at start, after the file was read: the state, or the text
// of the rejection (logged after "WARNING: ").
std::variant<State, std::string> check_state(std::string_view bytes, std::uint64_t now, std::string_view key);
// The start-up's warning for a session key made without the boot time; none otherwise.
std::optional<std::string> boot_time_warning(std::string_view key);
// Seconds since `saved_at`; 0 for a stamp in the future.
std::uint64_t age(std::uint64_t saved_at, std::uint64_t now);

// ---- parked.json ----

// The records that read, and how many did not.
struct ParkedRead {
    ParkedFile file;
    std::size_t skipped = 0;
};
// Whether a record names its window with the window's own process: a record
// that another process's pid or executable makes up names no window of its own.
using NamesItsWindow = std::function<bool(const ParkedRec&)>;
// As parse_parked, but one record that does not read costs only itself: it is
// counted and skipped; of a window named twice the record kept is the one
// `one_record_per_window` keeps. Throws json::Error for a file that is not
// JSON or whose root does not read.
ParkedRead parse_parked_lenient(std::string_view bytes, const NamesItsWindow& names_it = {});

std::string parked_text(const ParkedFile& file, json::Writer::Style style = json::Writer::Style::Pretty);
// Throws json::Error.
ParkedFile parse_parked(std::string_view bytes);
// A file that names a window twice (a hand edit, another tool) holds one
// record for it, where its last stands: the last that `names_it` finds naming
// the window with its own process, else the last. A record of another
// process never pushes out one of the window's own.
void one_record_per_window(std::vector<ParkedRec>& recs, const NamesItsWindow& names_it = {});
std::vector<ParkedRec> read_parked_windows(const json::Value& v);
std::optional<Rel> read_rel(const json::Value& v);

// ---- moved.json ----

// The windows a run moves before its state.json names them, each with its
// process: {"windows": [...]}, the records as state.json's.
std::string moved_text(const std::vector<SavedWin>& wins, json::Writer::Style style = json::Writer::Style::Pretty);
// Throws json::Error.
std::vector<SavedWin> parse_moved(std::string_view bytes);

// ---- between the live model and the saved records ----

// The record of workspace `ws` of the live model; none when it has no tree, no floating
// window, no layout of its own and an empty overflow row (a shown row does not count).
std::optional<SavedWs> saved_ws(const model::Model& m, std::uint8_t ws);
// The records of workspaces 1 to 9 in order, those with nothing to save left out.
std::vector<SavedWs> saved_layout(const model::Model& m);

// The live tree without its node identities.
SavedTree save_tree(const dwindle::Tree& tree);

// The saved tree over live windows: leaves whose window is not in `live` vanish,
// ratios are made safe and every rebuilt node takes a fresh identity, in the order
// the nodes are finished.
std::optional<dwindle::Tree> load_tree(const SavedTree& saved, const std::map<WinId, WinId>& live);

// The number of leaves that hold a window.
std::size_t leaves(const SavedTree& tree);

namespace ws_of {
// Whether some leaf holds `win`.
bool has(const SavedTree& tree, WinId win);
}  // namespace ws_of

// Saved window id -> live window id: first by id and pid, then by pid and title.
std::map<WinId, WinId> match_windows(const std::vector<SavedWin>& saved,
                                     const std::vector<LiveWin>& live);

// The saved windows the layout holds as tiled (in a tree or an overflow row of the
// workspaces `make_plan` takes up), in the order of `state.windows`.
std::vector<SavedWin> tiled_windows(const State& state);

// Whether `live` is the window one of `saved` holds, by the rule of `match_windows`
// over the windows that exist now (`present`, `live` counted among them): a saved
// window holds the window its id names, or, only when that id is gone, the first
// window by id of its pid and title that no other saved window holds.
bool holds(const std::vector<SavedWin>& saved, const std::vector<LiveWin>& present, const LiveWin& live);
// The saved window that holds `live` by that rule, if any.
std::optional<WinId> holder(const std::vector<SavedWin>& saved, const std::vector<LiveWin>& present,
                            const LiveWin& live);

// The start-up plan of a saved layout, given which saved window is which live one
// (`match_windows`): each saved tree rebuilt over the live windows (its windows not
// found counted as gone), the layout keywords parsed (an unknown one gives none),
// floats and rows carried over to the live ids. Workspace entries numbered outside 1
// to 9 and repeats of a number are skipped.
Plan make_plan(const State& state, const std::map<WinId, WinId>& match);

}  // namespace state
