/*
 * Turns a test scenario and its playback record into timelines of what each window and application
 * was put through, then checks a program's log against them. The constructor fills those
 * timelines, and the const queries only read them. Window numbers in the log are tied to the
 * scenario by opening order, so `first_number` supplies the offset that `false_claims` needs to
 * find a window's title. Both log checks report a line only when nothing in the scenario could
 * account for it.
 */
#include "story_util.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace story {

namespace {

using nlohmann::json;

// How far back a line may speak of: a write is awaited for up to 10 s after
// a newer one went out to its window, and lands up to 6 s late.
constexpr double kReach = 20;
// The log's clock starts a moment after the scenario's.
constexpr double kSlack = 2;

// A behaviour under which a window takes every write whole, if late.
bool whole(const json& b) {
    // An empty behaviour counts as whole, since `all_of` is true over nothing; a single key other
    // than these two makes it false.
    return std::all_of(b.items().begin(), b.items().end(),
                       [](const auto& m) { return m.key() == "title" || m.key() == "lag_ms"; });
}

// Whether the state in force over [from, to] was always `want`: the last
// change at or before `from` and every change after it, up to `to`.
bool always(const std::vector<std::pair<double, bool>>& changes, double from, double to, bool want, bool before) {
    // `changes` must be sorted by time, because the loop stops at the first one past `to`. With
    // changes (1, false) and (5, true), asking for true over [4, 8] gives false: the change at 5
    // is fine, but `now` stays at the false that was in force at 4. `before` stands in when
    // nothing changed by `from`.
    bool now = before;
    for (const auto& [at, v] : changes) {
        if (at > to) break;
        if (at <= from)
            now = v;
        else if (v != want)
            return false;
    }
    return now == want;
}

}  // namespace

// Merges the start and the later steps into one list in time order, then walks it once. The walk
// relies on that order: entries are appended to each timeline as they come, which keeps them
// sorted for `always`, and `opened_` ends up in opening order.
Story::Story(const json& scenario, const std::string& played) {
    // Each step with the time it came: the start's before everything.
    std::map<std::size_t, double> stamps;
    std::istringstream lines(played);
    for (std::string l; std::getline(lines, l);) {
        double at = 0;
        std::size_t index = 0;
        // Both the time and the step number must parse, so other lines in the record are ignored.
        // A number stamped twice keeps its last time.
        if (std::sscanf(l.c_str(), "%lf step %zu", &at, &index) == 2) stamps[index] = at;
    }
    stamped_ = !stamps.empty();
    std::vector<std::pair<double, json>> later;
    const json& listed = scenario.value("steps", json::array());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (!stamped_)
            later.emplace_back(listed[i].value("at", 0.0), listed[i]);
        else if (const auto s = stamps.find(i + 1); s != stamps.end())
            later.emplace_back(s->second, listed[i]);
    }
    // Stable, so steps with equal times keep the order in which the scenario lists them.
    std::stable_sort(later.begin(), later.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<json> steps;
    std::vector<double> times;
    for (const auto& s : scenario.value("start", json::array())) {
        steps.push_back(s);
        // Earlier than any `from` a query can ask about, so what the start sets up is already in
        // force when the log begins.
        times.push_back(-1e18);
    }
    const std::size_t started = steps.size();
    for (auto& [at, s] : later) {
        steps.push_back(std::move(s));
        times.push_back(at);
    }

    std::map<std::string, std::pair<bool, bool>> app;  // (hung, 100 ms a message or more)
    // An empty optional leaves that half of the state alone. Only a change in the combined state
    // is recorded: hanging an application that already has high latency adds no entry, and a later
    // recover, which clears both, adds one.
    const auto note_app = [&](const std::string& name, double at, std::optional<bool> hung, std::optional<bool> lat) {
        auto& [h, l] = app[name];
        const bool was = h || l;
        if (hung) h = *hung;
        if (lat) l = *lat;
        if ((h || l) != was) slow_[name].emplace_back(at, h || l);
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const json& s = steps[i];
        const double at = times[i];
        if (s.contains("open")) {
            const json& o = s["open"];
            const std::string title = o.value("title", "");
            // The position in `opened_` matters as well as the content: it is the window's number
            // less the first one.
            opened_.push_back({title, o.value("app", ""), at});
            if (o.contains("min_size") || o.contains("max_size")) shaped_.insert(title);
            takes_[title].emplace_back(at, !o.contains("behaviour") || whole(o["behaviour"]));
            reports_[o.value("app", "")].push_back(at);
        } else if (s.contains("behaviour")) {
            takes_[s["behaviour"].value("title", "")].emplace_back(at, whole(s["behaviour"]));
        } else if (s.contains("move")) {
            // A move is held for a single instant; the reach back in `false_claims` is what covers
            // its later effects.
            held_[s["move"].value("title", "")].emplace_back(at, at);
        } else if (s.contains("drag") && s["drag"].contains("title")) {
            const json& g = s["drag"];
            // Milliseconds to seconds: a drag at 4 s with no `ms` lasts until 4.3 s.
            double to = at + g.value("ms", 300.0) / 1000;
            if (g.value("hold", false)) {
                // A held drag lasts until the next release step, whichever window it began on, or
                // without end if none follows.
                to = 1e18;
                for (std::size_t k = i + 1; k < steps.size(); ++k)
                    if (steps[k].contains("release")) {
                        to = times[k];
                        break;
                    }
            }
            held_[g.value("title", "")].emplace_back(at, to);
        } else if (s.contains("focus") && s["focus"].is_string()) {
            const std::string title = s["focus"];
            // The application's name is taken to be the title's first word; a title without a
            // space is used whole.
            reports_[title.substr(0, title.find(' '))].push_back(at);
        } else if (s.contains("close") && s["close"].is_string()) {
            const std::string title = s["close"];
            reports_[title.substr(0, title.find(' '))].push_back(at);
        } else if (s.contains("hang")) {
            note_app(s["hang"], at, true, std::nullopt);
        } else if (s.contains("recover")) {
            note_app(s["recover"], at, false, false);
        } else if (s.contains("quit")) {
            note_app(s["quit"], at, false, false);
            reports_[s["quit"]].push_back(at);
        } else if (s.contains("latency")) {
            // Latency under 100 ms clears this half of the state, but a hung application stays
            // slow.
            note_app(s["latency"].value("app", ""), at, std::nullopt, s["latency"].value("ms", 0.0) >= 100);
        } else if (s.contains("displays") && i >= started) {
            // Displays given in the start are the initial layout, not a change, so only later
            // steps count.
            displays_.push_back(at);
        }
    }
}

// Works out the number of the first window opened from windows whose number and title are both
// known. Number 41 for the third title opened gives 41 - 2 = 39, and every other usable pair must
// also give 39, or the result is empty and marked false. With no usable pair, the default
// `Numbering` is returned.
Story::Numbering Story::first_number(const std::vector<std::pair<CGWindowID, std::string>>& found) const {
    Numbering out;
    for (const auto& f : found) {
        const CGWindowID id = f.first;
        const auto named = [&](const Opened& o) { return o.title == f.second; };
        // A title opened twice, or not at all, has no single index to subtract.
        if (std::count_if(opened_.begin(), opened_.end(), named) != 1) continue;
        const auto index =
            static_cast<CGWindowID>(std::find_if(opened_.begin(), opened_.end(), named) - opened_.begin());
        // The first test also keeps the unsigned subtraction from wrapping.
        if (id < index || (out.first && *out.first != id - index)) return Numbering{std::nullopt, false};
        out.first = id - index;
    }
    return out;
}

// True when no step in [from, to], ends included, could have made the window differ from what was
// written to it. A title or application with no recorded timeline raises no objection. `placed`
// waives the size limits, and `answering` also demands that the application was not slow at any
// point in the span.
bool Story::only_written(const std::string& title, const std::string& app, double from, double to, bool answering,
                         bool placed) const {
    if (shaped_.count(title) && !placed) return false;
    if (const auto t = takes_.find(title); t != takes_.end() && !always(t->second, from, to, true, true)) return false;
    if (const auto h = held_.find(title); h != held_.end())
        for (const auto& [a, b] : h->second)
            if (a <= to && b >= from) return false;
    for (double at : displays_)
        if (at >= from && at <= to) return false;
    if (!answering) return true;
    const auto s = slow_.find(app);
    return s == slow_.end() || always(s->second, from, to, false, false);
}

std::vector<std::string> Story::false_claims(const std::string& log, CGWindowID first) const {
    std::vector<std::string> out;
    // Stamped steps share the log's clock, so nothing is subtracted. Planned times count from
    // zero, so the log's first stamp becomes the origin.
    const double t0 = stamped_ ? 0 : std::strtod(log.c_str(), nullptr);
    std::istringstream lines(log);
    std::string before;  // the line before, without its stamp
    for (std::string l; std::getline(lines, l);) {
        const auto space = l.find(' ');
        if (space == std::string::npos) continue;
        const std::string text = l.substr(space + 1);
        // Updated before any line is passed over for its content, so `previous` is the line
        // directly above and not the last one of interest.
        const std::string previous = std::exchange(before, text);
        const double at = std::strtod(l.c_str(), nullptr) - t0;
        // Always seconds since the log's first line: with stamps, a first line at 100 and this one
        // at 112.5 give `at` 112.5 and `since` 12.5.
        const double since = at - std::strtod(log.c_str(), nullptr) + t0;
        unsigned w = 0;
        // What the line says moved the window, or what the window did with a
        // write; `placed`: where it stands, whatever its size limits.
        bool moved = false, refused = false, placed = false;
        if (std::sscanf(text.c_str(), "overflow row: window %u moved itself to y ", &w) == 1) {
            moved = placed = true;
        } else if (std::sscanf(text.c_str(), "window %u flowed to workspace ", &w) == 1) {
            // Sent on as one that keeps leaving its row.
            moved = placed = previous.starts_with("overflow row: ") &&
                             previous.find(" keeps moving itself out of the overflow row") != std::string::npos;
        } else if (const auto c = text.find(" (window "); text.starts_with("cap learned: ") && c != std::string::npos) {
            refused = std::sscanf(text.c_str() + c, " (window %u refused", &w) == 1;
        } else if (std::sscanf(text.c_str(), "window %u", &w) == 1) {
            moved = (text.find(" is now on ") != std::string::npos &&
                     text.find(" (moved by the app or macOS") != std::string::npos &&
                     text.find("): adopted onto workspace ") != std::string::npos) ||
                    text.find("): frame changed without a mouse drag (app or system); left as is") != std::string::npos;
            refused = text.find(": does not fill its tile: ") != std::string::npos ||
                      text.find(" could not change it (app refused)") != std::string::npos;
        }
        if (!moved && !refused) continue;
        // `w < first` has to come first, as the unsigned difference would wrap.
        if (w < first || w - first >= opened_.size()) continue;
        const Opened& o = opened_[w - first];
        // A window opened after this line cannot be the one it names, so the numbering does not
        // hold for it.
        if (o.at > at + kSlack || !only_written(o.title, o.app, at - kReach, at + kSlack, refused, placed)) continue;
        out.push_back(fmt::format(
            "\"{}\" ({:.1f} s in): {}", text, since,
            moved ? fmt::format("nothing but this program's writes moved window {} ({}) then", w, o.title)
                  : fmt::format("window {} ({}) took every write whole then, some late, its application answering", w,
                                o.title)));
    }
    return out;
}

// Remembers, per window, the last focus request that went unanswered, and judges the first follow
// of that window afterwards.
std::vector<std::string> Story::late_focus_followed(const std::string& log) const {
    std::vector<std::string> out;
    const double t0 = stamped_ ? 0 : std::strtod(log.c_str(), nullptr);
    // Whether the scenario focused, opened, closed or quit a window of `app` between `from` and `to`.
    const auto own_report = [&](const std::string& app, double from, double to) {
        const auto r = reports_.find(app);
        return r != reports_.end() &&
               std::any_of(r->second.begin(), r->second.end(), [&](double at) { return at >= from && at <= to; });
    };
    struct Owed {
        double at = 0, answered = 0;
        std::string app;
    };
    std::map<unsigned, Owed> owed;
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);) {
        const double t = std::strtod(l.c_str(), nullptr);
        unsigned w = 0;
        // The scan below reads at most 63 characters, leaving room for the terminator.
        char app[64] = {};
        if (const auto at = l.find(" debug focus: window ");
            at != std::string::npos && std::sscanf(l.c_str() + at, " debug focus: window %u (%63[^)])", &w, app) == 2) {
            if (l.find("did not answer the focus request in time") != std::string::npos)
                owed[w] = {t, t, app};
            else if (l.find("its application answers again") != std::string::npos && owed.count(w))
                owed[w].answered = t;
            continue;
        }
        const auto at = l.find(" follow focus: window ");
        // `sscanf` returns 1 as soon as the number is read, whatever comes next, so the arrow is
        // looked for separately.
        if (at == std::string::npos || std::sscanf(l.c_str() + at, " follow focus: window %u -> workspace", &w) != 1 ||
            l.find(" -> workspace ", at) == std::string::npos)
            continue;
        const auto o = owed.find(w);
        if (o == owed.end()) continue;
        const Owed was = o->second;
        // Dropped before the test, so one missed answer is used up by one follow even if that
        // follow is excused.
        owed.erase(o);
        // A miss at 100 answered at 103 can explain a follow up to 108; later ones are not blamed
        // on it. A scenario step on the same application, from 10 s before the miss to 0.2 s after
        // the follow, excuses it too. The log's times are shifted by `t0` to match the steps.
        if (t > std::max(was.answered, was.at) + 5 || own_report(was.app, was.at - t0 - 10, t - t0 + 0.2)) continue;
        out.push_back(fmt::format(
            "a late focus answer was followed: \"{}\" {:.2f} s after window {} ({}) did not answer the focus request "
            "in time",
            l.substr(at + 1), t - was.at, w, was.app));
    }
    return out;
}

}  // namespace story
