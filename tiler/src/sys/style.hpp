#pragma once
// What a window's looks depend on, for the focus ring's corners: its toolbar
// and the SDK its application was built with.

#include <cstdint>
#include <optional>
#include <string>

#include "core/radius.hpp"
#include "sys/ax.hpp"

namespace sys {

struct ToolbarProbe {
    radius::Toolbar toolbar = radius::Toolbar::Unknown;
    std::optional<double> height;
};

// The first "AXToolbar" among the window's first 8 children.
ToolbarProbe toolbar_probe(const Ax& window);

// The SDK major the executable at `path` was built with, read from its Mach-O
// headers (the arm64 slice of a universal file, else its first).
std::optional<std::uint16_t> sdk_major_of(const std::string& path);
// The same for a running process; none when its path cannot be read.
std::optional<std::uint16_t> sdk_major(pid_t pid);

}  // namespace sys
