#pragma once
// The desk the model benchmarks share: a laptop, a 1440p monitor in the middle
// and a 1080p one at the right, each with a 25 pt menu bar.

#include <string>
#include <vector>

#include "model/model.hpp"

namespace bench {

inline model::Screen display(std::string key, std::string name, layout::Rect frame, bool builtin = false) {
    const layout::Rect visible{frame.x, frame.y + 25, frame.w, frame.h - 25};
    return model::Screen{std::move(key), std::move(name), frame, visible, builtin};
}

inline std::vector<model::Screen> desk() {
    return {display("B", "Built-in Retina Display", {0, 0, 1512, 982}, true),
            display("D", "DELL U2720Q", {1512, 0, 2560, 1440}), display("G", "LG HDR 4K", {4072, 0, 1920, 1080})};
}

}  // namespace bench
