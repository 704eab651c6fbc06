#pragma once
// Expectation steps of scenario files: what the desktop, the program's
// overlays, its log and its files must show. Internal to the scenario
// driver; the vocabulary is described in platform/scenario.hpp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "platform/cg.hpp"

namespace mac::scenario::expect {

// A text as a step gives it: a plain string (the whole text; for the log, part
// of a line) or {"starts" | "contains" | "regex": string}.
struct Text {
    enum class How : std::uint8_t { Is, Starts, Contains, Regex };
    How how = How::Is;
    std::string text;
    std::shared_ptr<const std::regex> re;

    bool matches(const std::string& s) const;
    std::string show() const;
};

// A display by its id or by its name.
using DisplayRef = std::variant<CGDirectDisplayID, std::string>;

enum class Subject : std::uint8_t {
    Window,
    EveryWindow,
    Toast,
    Sticky,
    Shortcuts,
    Border,
    Outline,
    Status,
    Sound,
    Log,
    ParkedFile,
    Given,
    Home,
    Focus,
};

// Which state of the overflow row a window is expected in.
enum class Row : std::uint8_t { Either, Hidden, Shown };

struct Check {
    Subject subject{};
    std::string title;  // the window's, the window the border is around, or the one with the keyboard focus
    std::optional<DisplayRef> display;
    std::optional<CGRect> frame;
    double tolerance = 1;
    std::optional<bool> parked;
    std::string edge;  // with parked: "left", "right", "bottom-left", "bottom-right"; empty: any
    std::optional<bool> overflow;
    Row row = Row::Either;
    double peek = 8;
    std::optional<bool> floating;
    std::optional<bool> on_screen;
    bool absent = false;
    std::optional<bool> shown;  // the overlays, the sound
    std::optional<Text> text;   // toast, sticky, status, log
    std::vector<std::string> titles;  // parked_file
    // parked_file {"any_of": titles}: any of them, none or all, each home on screen
    bool any_of = false;
    bool noting = false;  // home "note": the windows at home now, for a later "kept"
    bool tiled = false;   // home "kept": only of the windows state.json lists as tiles
};

// Reads the "expect" object of a step; throws std::runtime_error saying what
// is wrong with it.
Check parse(const nlohmann::json& expect);
// A label made of the check's words, for a step that names none:
// "window-mail-2-overflow-hidden".
std::string label_of(const nlohmann::json& expect);

// Where the "since the previous expectation" checks start: the log's file and
// length, the flow sounds played and the latest stamp of a panel ordered front.
struct Marks {
    std::filesystem::path log_file;
    std::uintmax_t log = 0;
    int sounds = 0;
    std::uint64_t panels = 0;
};

// The program's own folder (its log and files): VORLIX_RIRUR_TMP, else the
// folder it uses on a Mac.
std::filesystem::path program_folder();
// The program's log, as its installed rule (scenario::set_log_file) names it;
// empty when there is none.
std::filesystem::path log_file();
Marks marks_now();

struct Result {
    bool met = false;
    std::string expected;
    std::string seen;
};
Result check(const Check& c, const Marks& since, const std::filesystem::path& folder);

}  // namespace mac::scenario::expect
