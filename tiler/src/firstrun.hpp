#pragma once
// What a start has to tell the user before tiling begins: another tiler, a
// bundle outside Applications, and the steps of a first run or a new build,
// decided against the build recorded in installed.json.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace firstrun {

// One modal dialog, shown by setup::show.
struct Alert {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;  // in order; answer 0 is the first
    std::optional<std::size_t> destructive;
    std::string checkbox;                  // its label
    std::optional<bool> checkbox_initial;  // none: no checkbox
};

// ---- another tiler, and where the bundle runs from ----

Alert tiler_running(std::string_view name);

// Where a bundle outside the Applications folders runs from.
enum class Place : std::uint8_t { DiskImage, Translocated, Elsewhere };
// None when the bundle is in /Applications or the home folder's Applications.
std::optional<Place> place(std::string_view bundle, std::string_view home);
Alert not_in_applications(Place where, std::string_view bundle);

// ---- this build and the record of the last one ----

// The Info.plist of the bundle, carried in the program: the build compared
// and recorded is always this one, never the installed bundle's.
std::string_view info_plist();
// The CFBundleVersion of a property-list text; "?" when it cannot be found.
std::string build_of(std::string_view plist);
std::string this_build();

// installed.json.
struct Record {
    std::string build;
};
// The object form (other members ignored) or a one-string array; none for
// anything else.
std::optional<Record> parse_record(std::string_view text);
std::string record_text(std::string_view build);

// This start compared with the record.
struct Launch {
    struct First {};
    struct NewBuild {
        std::optional<std::string> from;  // none: the record is lost, an earlier install is evident
    };
    struct Same {};
    std::variant<First, NewBuild, Same> kind;
};
// "First", "NewBuild { from: Some(\"11\") }", "Same".
std::string debug(const Launch& l);
Launch launch(const std::optional<Record>& record, std::string_view build, bool earlier_install);
// The login item, or min-sizes.json, border-mode.json or config.json in the
// settings folder.
bool earlier_install(const std::filesystem::path& settings);

struct Plan {
    bool welcome = false;
    bool regrant = false;
    bool spaces = false;
    bool clear_quarantine = false;
};
// "Plan { welcome: true, regrant: false, spaces: false, clear_quarantine: true }"
std::string debug(const Plan& p);
// `spans`: "Displays have separate Spaces" is off.
Plan plan(const Launch& l, bool trusted, std::size_t displays, bool spans, bool has_bundle);

// ---- the dialogs of a first run ----

Alert welcome(bool trusted, bool login_item);
Alert regrant(std::string_view build, const std::optional<std::string>& from);
Alert separate_spaces(std::size_t displays);

// Compares this build with the record, carries the plan out and records this
// build. Ends the process with status 0 when the user quits the welcome.
// Skipped without a home folder, where no record could be kept.
void run_plan(const std::optional<std::string>& bundle, std::string_view home);

}  // namespace firstrun
