#pragma once
// What the after-step publishes for the other threads, each under its own
// lock (the workspace as an atomic), and the status texts it builds.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/model.hpp"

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
extern std::atomic<std::uint8_t> CURRENT_WORKSPACE;
extern Published<std::string> STATUS_TITLE;
extern Published<std::vector<std::string>> STATUS_LINES;
extern Published<std::optional<model::Rect>> FOCUSED_SCREEN_FRAME;

// "V1 · 0" with one display; "[V1] · V4" with several, the focused one bracketed.
std::string status_title(const model::Model& m);
// "Main: V1 · 2 tiles (focused)", one per display.
std::vector<std::string> status_lines(const model::Model& m);

}  // namespace wm
