#pragma once
// The desk the model benchmarks share: a laptop, a 1440p monitor in the middle
// and a 1080p one at the right, each with a 25 pt menu bar.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/model/model.hpp"

namespace bench {

inline model::Screen display(std::string key, std::string name, layout::Rect frame, bool builtin = false) {
    const layout::Rect visible{frame.x, frame.y + 25, frame.w, frame.h - 25};
    return model::Screen{std::move(key), std::move(name), frame, visible, builtin};
}

inline std::vector<model::Screen> desk() {
    return {display("B", "Built-in Retina Display", {0, 0, 1512, 982}, true),
            display("D", "DELL U2720Q", {1512, 0, 2560, 1440}), display("G", "LG HDR 4K", {4072, 0, 1920, 1080})};
}

inline std::pair<double, double> centre(const layout::Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// Empties what each model call leaves for the engine.
inline void drain(model::Model& m) {
    m.log.clear();
    m.toasts.clear();
    m.moved.clear();
    m.probes.clear();
}

// `total` windows over the nine workspaces: workspace 2, shown on the
// focused middle display, holds five tiles and a floating window, the others
// share the rest. Each window arrives on the display that shows its
// workspace; every fifth has a sizeable minimum, every eleventh is floated by
// hand. B, D and G show workspaces 1, 2 and 3.
inline model::Model busy_desk(model::WinId total) {
    model::Model m = model::Model::with_screens(desk());
    std::vector<std::vector<model::WinId>> on(10);
    const model::Ws others[] = {1, 3, 4, 5, 6, 7, 8, 9};
    for (model::WinId w = 1; w <= total; ++w) on[w <= 6 ? 2 : others[w % 8]].push_back(w);
    for (model::Ws ws = 1; ws <= 9; ++ws) {
        if (!m.showing(ws)) m.switch_to(ws);
        m.end_run();  // alt released
        const std::string key = *m.showing(ws);
        m.focus_screen(key);
        for (const model::Screen& s : m.screens)
            if (s.key == key)
                for (model::WinId w : on[ws]) {
                    model::Limits limits;
                    if (w % 5 == 0 && ws != 2) {
                        limits.min_w = 500;
                        limits.min_h = 350;
                    }
                    const auto pid = static_cast<std::int32_t>(100 + w % 14);
                    m.app_names.insert_or_assign(w, "Application " + std::to_string(w % 14));
                    m.add_c_at(w, pid, m.app_names.at(w), limits, true, centre(s.visible));
                    if (w % 11 == 0 || w == 6) m.toggle_float();
                }
    }
    for (auto [key, ws] : {std::pair{"B", model::Ws{1}}, {"G", model::Ws{3}}, {"D", model::Ws{2}}}) {
        m.focus_screen(key);
        m.switch_to(ws);
        m.end_run();
    }
    // macOS reports the focus on the first tile of workspace 2.
    m.os_focused(m.trees.at(2).wins().front());
    drain(m);
    return m;
}

}  // namespace bench
