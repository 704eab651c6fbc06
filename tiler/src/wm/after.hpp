#pragma once
// What the after-step publishes for the other threads, each under its own
// lock (the workspace as an atomic), and the status texts it builds.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/model/model.hpp"
#include "core/state.hpp"

namespace wm {

template <class T>
struct Published {
    std::mutex m;
    T value{};
};

// Ids of the model's windows with those never tracked; read by discovery.
extern Published<std::set<model::WinId>> ENGINE_IDS;
// Ids of the model's windows.
extern Published<std::set<model::WinId>> MANAGED_IDS;
// The windows the saved layout holds as tiled, from when the start-up has
// read it (none before: discovery waits for them before it floats a window);
// read by discovery, for which they are the program's own tiles, not small
// transient windows.
extern Published<std::optional<std::vector<state::SavedWin>>> SAVED_TILES;
void publish_saved_tiles(std::vector<state::SavedWin> tiles);
extern std::atomic<std::uint8_t> CURRENT_WORKSPACE;
extern Published<std::string> STATUS_TITLE;
extern Published<std::vector<std::string>> STATUS_LINES;
extern Published<std::optional<model::Rect>> FOCUSED_SCREEN_FRAME;
// The displays as parked.json names them (the focused one's visible frame and
// every one's), without records; none before the model knows a display.
extern Published<std::optional<state::ParkedFile>> DISPLAY_AREAS;

// The model's window ids as a step last saw them, so that what is made of
// them is made again only when they changed.
class IdsMark {
public:
    // True at the first call and whenever the ids differ from the last call's.
    bool changed(const flat::Map<model::WinId, model::Win>& windows);

private:
    std::optional<std::vector<model::WinId>> ids_;
};

// The parts of the model that the saved layout (state::saved_layout) is made of.
struct LayoutParts {
    model::Ws current = 0;
    flat::Map<model::Ws, model::Tree> trees;
    std::vector<std::tuple<model::WinId, model::Ws, bool>> wins;  // id, workspace, floating
    flat::Map<model::Ws, model::Placement> layouts;
    flat::Map<model::Ws, std::vector<model::WinId>> rows;
    flat::Set<model::Ws> rows_shown;

    static LayoutParts of(const model::Model& m);
    // Compared in place, without building anything.
    bool same_as(const model::Model& m) const;
};

// What the after-step last published or found, each rebuilt only when what
// it is made of changed.
struct AfterMarks {
    IdsMark published_ids;
    std::optional<std::set<model::WinId>> published_never;
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> lines;
    std::optional<std::optional<model::Rect>> focused_frame;
    std::optional<std::optional<state::ParkedFile>> display_areas;
    // The window records the focus border prunes were last pruned for these ids.
    IdsMark border_pruned;
    // The parts Wm.last_layout was last found to be the layout of.
    std::optional<LayoutParts> layout_parts;
};

// Back to what a process has before its engine's first step; nothing may be
// publishing meanwhile.
void reset_published();

// "V1 · 0" with one display; "[V1] · V4" with several, the focused one bracketed.
std::string status_title(const model::Model& m);
// "Main: V1 · 2 tiles (focused)", one per display.
std::vector<std::string> status_lines(const model::Model& m);

}  // namespace wm
