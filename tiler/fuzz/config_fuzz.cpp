// Every block of config.json over the same bytes: none may throw or crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config.hpp"

// Runs the config readers one after another on a single input and drops nearly all results, since
// a crash or an escaping exception ends the run by itself. Only the border modes have their
// content checked, by a trap.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const config::Bytes bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto gaps = config::gaps_from_bytes(bytes);
    config::ring_width(gaps.value);
    config::bool_keys_from_bytes(bytes);
    config::workspace_toast_from_bytes(bytes);
    config::force_split_from_bytes(bytes);
    config::outline_cue_from_bytes(bytes);
    config::on_focus_parked_from_bytes(bytes);
    config::drag_float_modifier_from_bytes(bytes);
    config::min_tile_from_bytes(bytes);
    config::screen_workspaces_from_bytes(bytes);
    config::restore_layout_from_bytes(bytes);
    config::hide_dock_from_bytes(bytes);
    config::direction_keys_from_bytes(bytes);
    // The layout reader takes a File rather than bare bytes, so the input is copied into one.
    config::File file;
    file.bytes = std::string(*bytes);
    config::layout_from_file(file, "config.json");
    config::float_apps_from_bytes(bytes);
    config::perf_from_bytes(bytes);
    // The predicate goes by length alone: "abcdefghij" passes, "abc" does not.
    const auto modes = config::border_modes_from_bytes(bytes, [](std::string_view s) { return s.size() == 10; });
    // No value at all is fine, but one that is present must hold at least one entry.
    if (modes.value && modes.value->empty()) __builtin_trap();
    config::current_mode(bytes, {"a", "b"});
    config::border_radius_from_bytes(bytes);
    config::border_radius_apps_from_bytes(bytes);
    return 0;
}
