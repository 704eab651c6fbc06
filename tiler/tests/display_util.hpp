#pragma once
// Fixtures for the display tests: a desktop of a laptop and two monitors,
// windows opened onto workspaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "life_util.hpp"

namespace testdisplay {

using namespace testlife;
using model::Screen;
using testmodel::Win;

// The built-in panel at the left, a Dell in the middle and an LG at the
// right, delivered in that order (the built-in one is the main display).
inline Screen laptop() { return testmodel::screen("B", {0, 0, 1440, 900}, "Built-in Retina Display", true); }
inline Screen dell() { return testmodel::screen("D", {1440, 0, 1920, 1080}, "DELL U2720Q"); }
inline Screen lg() { return testmodel::screen("G", {3360, 0, 1920, 1080}, "LG HDR 4K"); }

// B shows 1, D shows 2, G shows 3.
inline Model desk() { return Model::with_screens({laptop(), dell(), lg()}); }

inline bool has_line(const Model& m, const std::string& line) {
    return std::find(m.log.begin(), m.log.end(), line) != m.log.end();
}

// The lines from `from` on.
inline std::vector<std::string> lines_from(const Model& m, std::size_t from) {
    return {m.log.begin() + static_cast<std::ptrdiff_t>(std::min(from, m.log.size())), m.log.end()};
}

}  // namespace testdisplay
