#include "firstrun.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/folders.hpp"
#include "base/log.hpp"
#include "base/readfile.hpp"
#include "core/json.hpp"
#include "platform/appkit.hpp"
#include "platform/libsystem.hpp"
#include "setup.hpp"
#include "sys/exit.hpp"
#include "sys/proc.hpp"
#include "core/text.hpp"

namespace firstrun {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n"
    "\t<string>local.vorlix-rirur</string>\n"
    "\t<key>CFBundleExecutable</key>\n"
    "\t<string>vorlix-rirur</string>\n"
    "\t<key>CFBundleName</key>\n"
    "\t<string>Vorlix Rirur</string>\n"
    "\t<key>CFBundleDisplayName</key>\n"
    "\t<string>Vorlix Rirur</string>\n"
    "\t<key>CFBundlePackageType</key>\n"
    "\t<string>APPL</string>\n"
    "\t<key>CFBundleInfoDictionaryVersion</key>\n"
    "\t<string>6.0</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n"
    "\t<string>0.1.0</string>\n"
    "\t<key>CFBundleVersion</key>\n"
    "\t<string>12</string>\n"
    "\t<key>LSMinimumSystemVersion</key>\n"
    "\t<string>13.0</string>\n"
    "\t<key>LSUIElement</key>\n"
    "\t<true/>\n"
    "\t<key>NSAccessibilityUsageDescription</key>\n"
    "\t<string>Vorlix Rirur tiles your standard windows on the current desktop and hides other workspaces by "
    "moving their windows to the screen edge. Throwaway test build.</string>\n"
    "</dict>\n"
    "</plist>\n";

bool present(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::optional<Record> read_record(const fs::path& file) {
    const readfile::Read r = readfile::read(file);
    if (auto line = readfile::refusal(file, r, "this start counts as a first run")) logfile::log(*line);
    return r.bytes ? parse_record(*r.bytes) : std::nullopt;
}

// "Displays have separate Spaces" switched off.
bool spans_displays() {
    const auto out = setup::run("/usr/bin/defaults", {"read", "com.apple.spaces", "spans-displays"});
    if (!out) return false;
    const std::string_view v = trim(*out);
    return v == "1" || v == "true";
}

// Programs whose output is the user's to see; only whether they succeeded counts.
bool run_direct(const std::string& program, const std::vector<std::string>& args) {
    const mac::Ran r = mac::run_program(program, args, mac::Output::Inherit);
    return !r.start_error && r.status.success();
}

}  // namespace

Alert tiler_running(std::string_view name) {
    const std::string_view hint =
        name == "yabai" ? "run yabai --stop-service" : "click its menu bar icon, then Quit AeroSpace";
    Alert a;
    a.title = fmt::format("{} is running", name);
    a.text = fmt::format(
        "Two window tilers would fight over the same windows, so Vorlix doesn't start while AeroSpace or yabai is "
        "running. Nothing was changed.\n\nQuit {} first ({}), then open Vorlix Rirur again.",
        name, hint);
    a.buttons = {"OK"};
    return a;
}

std::optional<Place> place(std::string_view bundle, std::string_view home) {
    std::string_view stripped = home;
    while (!stripped.empty() && stripped.back() == '/') stripped.remove_suffix(1);
    const std::string own = fmt::format("{}/Applications/", stripped);
    if (bundle.starts_with("/Applications/")) return std::nullopt;
    if (!home.empty() && bundle.starts_with(own)) return std::nullopt;
    if (bundle.find("/AppTranslocation/") != std::string_view::npos) return Place::Translocated;
    if (bundle.starts_with("/Volumes/")) return Place::DiskImage;
    return Place::Elsewhere;
}

Alert not_in_applications(Place where, std::string_view bundle) {
    std::string reason;
    switch (where) {
        case Place::DiskImage: reason = "Vorlix Rirur is running from the disk image."; break;
        case Place::Translocated:
            reason =
                "Vorlix Rirur is running from a temporary copy that macOS made, because it hasn't been moved to "
                "Applications yet.";
            break;
        case Place::Elsewhere: reason = fmt::format("Vorlix Rirur is running from {}.", bundle); break;
    }
    Alert a;
    a.title = "Move Vorlix Rirur to Applications first";
    a.text = reason +
             "\n\nDrag Vorlix Rirur onto the Applications folder (in the disk image window, or in Finder), then open "
             "it from Applications. Vorlix runs only from there, so that its login item and later builds find it.";
    a.buttons = {"Quit"};
    return a;
}

std::string_view info_plist() { return kInfoPlist; }

std::string build_of(std::string_view plist) {
    const auto key = plist.find("<key>CFBundleVersion</key>");
    if (key == std::string_view::npos) return "?";
    constexpr std::string_view kOpen = "<string>";
    const auto open = plist.find(kOpen, key);
    if (open == std::string_view::npos) return "?";
    const auto start = open + kOpen.size();
    const auto close = plist.find("</string>", start);
    if (close == std::string_view::npos) return "?";
    return std::string(trim(plist.substr(start, close - start)));
}

std::string this_build() { return build_of(kInfoPlist); }

std::optional<Record> parse_record(std::string_view text) {
    try {
        const json::Value v = json::parse(text);
        if (v.is_array()) {
            const auto items = v.items();
            if (items.size() != 1 || items[0].kind() != json::Value::Kind::String) return std::nullopt;
            return Record{std::string(items[0].str())};
        }
        if (!v.is_object()) return std::nullopt;
        std::optional<Record> out;
        for (const auto& m : v.members()) {
            if (m.key != "build") continue;
            if (out || m.value.kind() != json::Value::Kind::String) return std::nullopt;
            out = Record{std::string(m.value.str())};
        }
        return out;
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

std::string record_text(std::string_view build) {
    json::Writer w;
    w.begin_object().key("build").string(build).end_object();
    return std::move(w).take() + "\n";
}

std::string debug(const Launch& l) {
    if (std::holds_alternative<Launch::First>(l.kind)) return "First";
    if (std::holds_alternative<Launch::Same>(l.kind)) return "Same";
    const auto& from = std::get<Launch::NewBuild>(l.kind).from;
    return fmt::format("NewBuild {{ from: {} }}", from ? fmt::format("Some({})", text::debug(*from)) : "None");
}

Launch launch(const std::optional<Record>& record, std::string_view build, bool earlier) {
    if (record) {
        if (record->build == build) return {Launch::Same{}};
        return {Launch::NewBuild{record->build}};
    }
    if (earlier) return {Launch::NewBuild{std::nullopt}};
    return {Launch::First{}};
}

bool earlier_install(const fs::path& settings) {
    if (setup::login_item_on()) return true;
    for (const char* name : {"min-sizes.json", "border-mode.json", "config.json"})
        if (present(settings / name)) return true;
    return false;
}

std::string debug(const Plan& p) {
    return fmt::format("Plan {{ welcome: {}, regrant: {}, spaces: {}, clear_quarantine: {} }}", p.welcome, p.regrant,
                       p.spaces, p.clear_quarantine);
}

Plan plan(const Launch& l, bool trusted, std::size_t displays, bool spans, bool has_bundle) {
    Plan p;
    p.welcome = std::holds_alternative<Launch::First>(l.kind);
    p.regrant = std::holds_alternative<Launch::NewBuild>(l.kind) && !trusted;
    p.spaces = displays >= 2 && !spans;
    p.clear_quarantine = has_bundle;
    return p;
}

Alert welcome(bool trusted, bool login_item) {
    std::vector<std::string> paras = {
        "Vorlix tiles the standard windows on your current desktop and gives you keyboard shortcuts to move between "
        "them. There's no Dock icon: look for V1 in the menu bar."};
    if (!trusted)
        paras.push_back(
            "It needs one permission, Accessibility, to move and resize windows. After you click Continue, macOS asks "
            "for it: click Open System Settings and turn on Vorlix Rirur. Vorlix waits up to five minutes, then quits "
            "without moving anything (just open it again).");
    paras.push_back(
        "If macOS asks about Input Monitoring, Screen Recording, Automation or Files and Folders for Vorlix, choose "
        "Don't Allow and let Kelbo know.");
    paras.push_back(
        "Shortcuts: option-/ shows them all. Panic key: control-option-command-Escape puts every window back and "
        "quits.");
    Alert a;
    a.title = "Welcome to Vorlix Rirur";
    a.text = text::join(paras, "\n\n");
    a.buttons = {"Continue", "Quit"};
    if (!login_item) {
        a.checkbox = "Open Vorlix when I log in";
        a.checkbox_initial = false;
    }
    return a;
}

Alert regrant(std::string_view build, const std::optional<std::string>& from) {
    Alert a;
    a.title = "Turn Accessibility on again for this build";
    a.text = fmt::format(
        "This is build {}; before, you had {}. macOS ties the Accessibility permission to each test build, so the "
        "switch for Vorlix Rirur in System Settings may still look on but no longer works.\n\nClick Reset and Ask "
        "Again: Vorlix clears its own old entry (nothing else) and macOS asks again. Then turn on Vorlix Rirur in "
        "System Settings > Privacy & Security > Accessibility.",
        build, from ? fmt::format("build {}", *from) : std::string("an earlier build"));
    a.buttons = {"Reset and Ask Again", "Not Now"};
    return a;
}

Alert separate_spaces(std::size_t displays) {
    Alert a;
    a.title = "Turn off \u201cDisplays have separate Spaces\u201d";
    a.text = fmt::format(
        "You have {} displays. Vorlix is built for System Settings > Desktop & Dock > Mission Control > \u201cDisplays "
        "have separate Spaces\u201d switched off. With it on, Vorlix still runs but doesn't handle each display's own "
        "Spaces.\n\nVorlix never changes this for you. The change takes effect after you log out and back in.",
        displays);
    a.buttons = {"Open Desktop & Dock", "Not Now"};
    return a;
}

void run_plan(const std::optional<std::string>& bundle, std::string_view home) {
    // Without a home folder no record could say the steps ran: they would come back at every start.
    if (home.empty()) {
        logfile::log("first run: no home folder to keep its record in; its steps are skipped");
        return;
    }
    const fs::path settings = folders::settings(home);
    const std::string build = this_build();
    const std::optional<Record> record = read_record(settings / "installed.json");
    const Launch l = launch(record, build, !record && earlier_install(settings));
    if (std::holds_alternative<Launch::Same>(l.kind)) return;

    const bool trusted = sys::ax_trusted(false);
    const std::size_t displays = NSScreen::screens().size();
    const bool spans = spans_displays();
    const Plan p = plan(l, trusted, displays, spans, bundle.has_value());
    logfile::log(fmt::format("first run of build {}: {}, trusted={}, {} display(s), separate Spaces off={}: {}", build,
                        debug(l), trusted, displays, spans, debug(p)));

    if (p.clear_quarantine) {
        const bool cleared = run_direct("/usr/bin/xattr", {"-dr", "com.apple.quarantine", *bundle});
        logfile::log(fmt::format("download flag (quarantine) on {}: {}", *bundle,
                            cleared ? "cleared" : "not cleared (left as it is)"));
    }
    if (p.welcome) {
        const setup::Answer a = setup::show(welcome(trusted, setup::login_item_on()));
        // A dialog that could not be shown is taken as Continue: quitting
        // here would keep every later start a first run.
        if (a.button && *a.button != 0) {
            logfile::log("welcome: Quit");
            sys::exit_process(0);
        }
        if (a.button && a.checkbox) setup::set_login_item(true);
    }
    if (p.regrant) {
        const auto* nb = std::get_if<Launch::NewBuild>(&l.kind);
        if (setup::show(regrant(build, nb ? nb->from : std::nullopt)).button == 0u) {
            const bool reset =
                setup::run("/usr/bin/tccutil", {"reset", "Accessibility", std::string(setup::kBundleId)}).has_value();
            logfile::log(fmt::format("tccutil reset Accessibility {}: {}", setup::kBundleId, reset ? "done" : "FAILED"));
        }
    }
    if (p.spaces && setup::show(separate_spaces(displays)).button == 0u)
        (void)run_direct("/usr/bin/open", {"x-apple.systempreferences:com.apple.Desktop-Settings.extension"});

    if (files::write_file(settings / "installed.json", record_text(build)))
        logfile::log("WARNING: could not write installed.json (the first-run steps show again next time)");
}

}  // namespace firstrun
