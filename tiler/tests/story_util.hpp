#pragma once
// What a scenario did to its windows and applications, by the scenario's
// clock, and the log lines it proves false. The desktop numbers the windows
// one after another as the steps open them; a window that only this
// program's writes moved, and whose application took each of them whole, if
// late, was neither moved by its application or macOS nor refused, capped or
// left short of its tile, whatever the program's log says.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/cg.hpp"

namespace story {

class Story {
public:
    // From the scenario file: its "start" and "steps", in the order the
    // player plays them, at the times `played` (the player's played.txt)
    // stamps them with; without it, at their times in the file, counted from
    // the log's first line.
    Story(const nlohmann::json& scenario, const std::string& played);

    // The windows found on the desktop at the end, (number, title), say which
    // number the first window the steps open got: none when no title the
    // steps open once is among them; `agree` false when they disagree.
    struct Numbering {
        std::optional<CGWindowID> first;
        bool agree = true;
    };
    Numbering first_number(const std::vector<std::pair<CGWindowID, std::string>>& found) const;

    // The lines of `log` (the program's, of one run that began as the
    // scenario did) that say of a window what the scenario proves false: a
    // frame of its application's, or one macOS gave it, where only the
    // program's writes moved it ("adopted", "left as is", an overflow row's
    // window that "moved itself", and is sent on for it); a write it did not
    // take, a maximum, a tile it does not fill, where it took every write
    // whole, if late. `first` numbers the windows.
    std::vector<std::string> false_claims(const std::string& log, CGWindowID first) const;

    // The lines of `log` (as above) that follow a late answer to a focus
    // request to its window's workspace: one of a window whose application
    // did not answer in time, within 5 s of its application answering again,
    // unless the scenario focused, opened, closed or quit a window of that
    // application meanwhile (a report of its own).
    std::vector<std::string> late_focus_followed(const std::string& log) const;

private:
    struct Opened {
        std::string title, app;
        double at = 0;
    };
    // Whether the window `title` of `app` took every write whole between
    // `from` and `to`: no size limits (but with `placed`, which asks only
    // where it stands), no behaviour but a lag, nothing but the program
    // moving it (no hand, no display that changed); with `answering`, its
    // application answering every message in time too.
    bool only_written(const std::string& title, const std::string& app, double from, double to, bool answering,
                      bool placed = false) const;

    std::vector<Opened> opened_;
    std::set<std::string> shaped_;                                        // a minimum or maximum size
    std::map<std::string, std::vector<std::pair<double, bool>>> takes_;   // (when, takes writes whole) by title
    std::map<std::string, std::vector<std::pair<double, double>>> held_;  // moved by a hand, (from, to), by title
    std::map<std::string, std::vector<std::pair<double, bool>>> slow_;    // (when, hung or 100 ms a message) by app
    std::vector<double> displays_;                                        // when the displays changed
    std::map<std::string, std::vector<double>> reports_;  // a window focused, opened, closed or quit, by app
    bool stamped_ = false;                                // the times are the log's stamps, not the file's
};

}  // namespace story
