#pragma once
// The focus border's settings read once at engine start: the modes of config.json and
// the one chosen last time, the corner radii, and the macOS version the default radius
// depends on, with radius-os.json noting the build the radius lines were logged for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"

namespace wm {

struct BorderSettings {
    std::optional<std::vector<config::BorderMode>> modes;  // none: the built-in modes
    std::size_t current = 0;
    std::optional<double> radius;
    std::map<std::string, double> app_radii;
    std::uint32_t macos_major = 0;
    bool radius_first_run = false;
};

// The major number of a product version ("26.0.1" -> 26); 0 when it has none.
std::uint32_t macos_major(std::string_view product_version);
// A kernel setting as text, up to its first NUL; none when unreadable, empty or over 1024 bytes.
std::optional<std::string> sysctl_string(const char* name);
// radius-os.json's text: {"build":"…","macos":"…"} on one line.
std::string radius_os_text(std::string_view build, std::string_view macos);

// Reads every border setting and logs its lines. `default_names` are the built-in
// modes' names, for the mode border-mode.json names; `toast` queues a toast.
BorderSettings read_border_settings(const std::filesystem::path& settings_folder,
                                    const std::vector<std::string>& default_names, const config::ColorCheck& color_ok,
                                    const std::function<void(std::string)>& toast);

}  // namespace wm
