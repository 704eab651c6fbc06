#include "wm/borders.hpp"

#include <charconv>

#include <fmt/format.h>

#include "json.hpp"
#include "platform/libsystem.hpp"
#include "readfile.hpp"
#include "wm/log.hpp"

namespace wm {

namespace {

// A settings file, followed where the user linked it. A refused one says so
// with what is taken `instead`; config.json's refusal is the layout line's.
std::optional<std::string> bytes_of(const std::filesystem::path& p, std::string_view instead = {}) {
    readfile::Read r = readfile::read(p);
    if (!instead.empty())
        if (auto line = readfile::refusal(p, r, instead)) log(*line);
    return std::move(r.bytes);
}

config::Bytes view(const std::optional<std::string>& s) { return s ? config::Bytes(*s) : std::nullopt; }

}  // namespace

std::uint32_t macos_major(std::string_view product_version) {
    std::string_view t = config::trim(product_version);
    t = t.substr(0, t.find('.'));
    if (t.starts_with('+')) t.remove_prefix(1);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return 0;
    return n;
}

std::optional<std::string> sysctl_string(const char* name) {
    std::size_t len = 0;
    if (::sysctlbyname(name, nullptr, &len, nullptr, 0) != 0 || len == 0 || len > 1025) return std::nullopt;
    std::string buf(len, '\0');
    if (::sysctlbyname(name, buf.data(), &len, nullptr, 0) != 0) return std::nullopt;
    buf.resize(std::min(len, buf.size()));
    buf = buf.substr(0, buf.find('\0'));
    if (buf.empty() || buf.size() > 1024) return std::nullopt;
    return buf;
}

std::string radius_os_text(std::string_view build, std::string_view macos) {
    std::string out = "{\"build\":";
    json::Writer b;
    b.string(build);
    out += b.text();
    out += ",\"macos\":";
    json::Writer m;
    m.string(macos);
    out += m.text();
    out += '}';
    return out;
}

BorderSettings read_border_settings(const std::filesystem::path& settings_folder,
                                    const std::vector<std::string>& default_names, const config::ColorCheck& color_ok,
                                    const std::function<void(std::string)>& toast) {
    BorderSettings s;
    const auto cfg = bytes_of(settings_folder / "config.json");

    auto modes = config::border_modes_from_bytes(view(cfg), color_ok);
    // Each message as it stands: the summaries already name the border modes.
    for (const std::string& line : modes.lines) log(line);
    s.modes = std::move(modes.value);
    std::vector<std::string> names = default_names;
    if (s.modes) {
        names.clear();
        for (const config::BorderMode& m : *s.modes) names.push_back(m.name);
    }
    s.current = config::current_mode(view(bytes_of(settings_folder / "border-mode.json", "border mode: the first")), names);

    auto radius = config::border_radius_from_bytes(view(cfg));
    for (const std::string& line : radius.lines) log(line);
    s.radius = radius.value;
    auto apps = config::border_radius_apps_from_bytes(view(cfg));
    for (const std::string& line : apps.lines) log(line);
    s.app_radii = std::move(apps.value);

    const std::string product = sysctl_string("kern.osproductversion").value_or("");
    const std::string build = sysctl_string("kern.osversion").value_or("");
    s.macos_major = macos_major(product);
    const bool known = s.macos_major == 15 || s.macos_major == 26;
    log(fmt::format("macOS {} (build {}): window corner radii {}",
                    product.empty() ? "version unreadable (sysctl kern.osproductversion)" : product,
                    build.empty() ? "unreadable" : build,
                    known ? "from each window's style (B-014)" : "unknown for this version; using the 16 pt default"));

    const std::filesystem::path radius_os = settings_folder / "radius-os.json";
    bool same_build = false;
    if (const auto text = bytes_of(radius_os, "the radius lines are logged as on a first run")) {
        try {
            const json::Value v = json::parse(*text);
            if (v.is_object())
                for (const json::Member& m : v.members())
                    if (m.key == "build" && m.value.kind() == json::Value::Kind::String)
                        same_build = !m.value.str().empty() && m.value.str() == build;
        } catch (const json::Error&) {
        }
    }
    s.radius_first_run = !same_build;
    if (s.radius_first_run) {
        log(fmt::format("radius: first run on macOS build {} (radius-os.json): logging one radius line per window "
                        "focused this session",
                        build.empty() ? "unknown" : build));
        if (!known && toast) toast("Border corners: unknown macOS version, using 16 pt");
        std::error_code ec;
        std::filesystem::create_directories(settings_folder, ec);
        if (json::write_file(radius_os, radius_os_text(build, product), false))
            log("WARNING: could not write radius-os.json; the radius lines are logged again next run");
    }
    return s;
}

}  // namespace wm
