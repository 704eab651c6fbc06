#pragma once
// The focus border's settings read once at engine start: the modes of config.json and
// the one chosen last time, the corner radii, and the macOS version the default radius
// depends on, with radius-os.json noting the build the radius lines were logged for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "core/radius.hpp"

namespace wm {

struct BorderSettings {
    std::optional<std::vector<config::BorderMode>> modes;  // none: the built-in modes
    std::size_t current = 0;
    radius::Settings radius;
    std::uint32_t os_major = 0;  // 0: unknown
    bool radius_lines = false;   // one plain radius line per window this run
};

// Reads every border setting and logs its lines. `default_names` are the built-in
// modes' names, for the mode border-mode.json names; `toast` queues a toast.
// `config_json` is config.json as the start read it; the other reads it here.
BorderSettings read_border_settings(const std::filesystem::path& settings_folder, const config::Doc& config_json,
                                    const std::vector<std::string>& default_names, const config::ColorCheck& color_ok,
                                    const std::function<void(std::string)>& toast);
BorderSettings read_border_settings(const std::filesystem::path& settings_folder,
                                    const std::vector<std::string>& default_names, const config::ColorCheck& color_ok,
                                    const std::function<void(std::string)>& toast);

}  // namespace wm
