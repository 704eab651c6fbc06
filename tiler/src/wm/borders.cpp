/*
 * Collects the focus border's settings into one BorderSettings and logs what each parser has to
 * say. The shorter overload reads config.json and passes it to the other, which does the work:
 * modes first, then the chosen one among them, the corner radii and the system's version. Last it
 * compares the running build with the one stored in radius-os.json, and notes the new one when the
 * radius lines are due.
 */
#include "wm/borders.hpp"

#include "base/files.hpp"
#include "base/folders.hpp"
#include "base/readfile.hpp"
#include "core/json.hpp"
#include "sys/proc.hpp"
#include "wm/files.hpp"
#include "wm/log.hpp"

namespace wm {

namespace {

// A settings file, followed where the user linked it. A refused one says so
// with what is taken `instead`; config.json's refusal is the layout line's.
std::optional<std::string> bytes_of(const std::filesystem::path& p, std::string_view instead = {}) {
    readfile::Read r = readfile::read(p);
    if (!instead.empty())
        if (auto line = readfile::refusal(p, r, instead)) log(*line);
    // Moved out last, because the refusal line above is still made from r.
    return std::move(r.bytes);
}

// An absent text stays distinct from an empty one: the first gives nullopt, the second zero bytes.
config::Bytes view(const std::optional<std::string>& s) { return s ? config::Bytes(*s) : std::nullopt; }

}  // namespace

BorderSettings read_border_settings(const std::filesystem::path& settings_folder,
                                    const std::vector<std::string>& default_names, const config::ColorCheck& color_ok,
                                    const std::function<void(std::string)>& toast) {
    return read_border_settings(settings_folder, config::Doc::read(folders::in_folder(settings_folder, "config.json")),
                                default_names, color_ok, toast);
}

BorderSettings read_border_settings(const std::filesystem::path& settings_folder, const config::Doc& cfg,
                                    const std::vector<std::string>& default_names, const config::ColorCheck& color_ok,
                                    const std::function<void(std::string)>& toast) {
    BorderSettings s;
    // Modes, radius and per-application radii all come from this one reading of config.json, so
    // they cannot mix two states of the file.
    auto modes = config::border_modes_from_bytes(cfg, color_ok);
    // Each message as it stands: the summaries already name the border modes.
    for (const std::string& line : modes.lines) log(line);
    s.modes = std::move(modes.value);
    std::vector<std::string> names = default_names;
    // Modes from config.json replace the built-in names altogether, so the stored choice is looked
    // up in the list that will be in use. The modes therefore have to be settled before the
    // current one.
    if (s.modes) {
        names.clear();
        for (const config::BorderMode& m : *s.modes) names.push_back(m.name);
    }
    const auto current = config::current_mode(config::Doc::read(folders::in_folder(settings_folder, "border-mode.json")), names);
    for (const std::string& line : current.lines) log(line);
    s.current = current.value;

    auto radius = config::border_radius_from_bytes(cfg);
    for (const std::string& line : radius.lines) log(line);
    s.radius.all = radius.value;
    auto apps = config::border_radius_apps_from_bytes(cfg);
    for (const std::string& line : apps.lines) log(line);
    s.radius.apps = std::move(apps.value);

    const std::optional<std::string> product = sys::sysctl_string("kern.osproductversion");
    const std::optional<std::string> build = sys::sysctl_string("kern.osversion");
    s.os_major = radius::os_major(product);
    log(radius::version_line(product, build, s.os_major));

    const std::filesystem::path radius_os = folders::in_folder(settings_folder, "radius-os.json");
    // Read before the write below replaces it, since the stored build decides whether the lines
    // are due.
    const auto stored = bytes_of(radius_os, "the radius lines are logged as on a first run");
    s.radius_lines = radius::lines_on(radius::stored_build(view(stored)), build.value_or(""));
    if (s.radius_lines) {
        log(radius::first_run_line(build));
        // The toast is optional: an empty function is skipped.
        if (!radius::known_os(s.os_major) && toast) toast(std::string(radius::UNKNOWN_OS_TOAST));
        std::error_code ec;
        // The error code form does not throw on a file system error, so a folder that cannot be
        // made does not end the start.
        if (!settings_folder.empty()) std::filesystem::create_directories(settings_folder, ec);
        // Without a settings folder no write is tried, and the failure line is logged straight
        // away.
        if (settings_folder.empty() ||
            files::write_file(radius_os, radius::os_file_text(build.value_or(""), product.value_or("")), false))
            log(std::string(radius::WRITE_FAILED));
    }
    return s;
}

}  // namespace wm
