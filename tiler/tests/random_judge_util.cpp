#include "random_seed_util.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "core/model/model.hpp"
#include "platform/expect_desk.hpp"
#include "platform/sim.hpp"
#include "story_util.hpp"

namespace random_seed {

using scenario_gen::Ending;
namespace sim = mac::sim;

namespace {

// Some of the title bar (the top 22 pt, all of a shorter window) shows on
// the displays, where a hand can take it: more of it than a park's 1 pt
// strip, across and down, on one of them.
bool bar_shows(CGRect f) {
    const CGRect bar = CGRectMake(f.origin.x, f.origin.y, f.size.width, std::fmin(f.size.height, 22));
    const auto ds = sim::displays();
    return std::any_of(ds.begin(), ds.end(), [&](const sim::Display& d) {
        const CGRect r = d.frame;
        const double wide =
            std::fmin(bar.origin.x + bar.size.width, r.origin.x + r.size.width) - std::fmax(bar.origin.x, r.origin.x);
        const double high =
            std::fmin(bar.origin.y + bar.size.height, r.origin.y + r.size.height) - std::fmax(bar.origin.y, r.origin.y);
        return wide >= 2 && high >= 2;
    });
}

std::vector<std::string> tmp_files(const Session& run) {
    std::vector<std::string> out;
    for (const fs::path& dir : {run.tmp, run.home}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().ends_with(".tmp")) out.push_back(it->path().string());
    }
    return out;
}

}  // namespace

bool given_counts() {
    const char* v = std::getenv("TILER_GIVEN");
    return !(v && std::string(v) == "0");
}

bool Seed::inside_visible(CGRect f) {
    const auto ds = sim::displays();
    return std::any_of(ds.begin(), ds.end(), [&](const auto& d) { return within(f, d.visible, 1); });
}

Seed::Before Seed::look_before(const std::string& what) {
    Before b;
    std::lock_guard g(desk_lock());
    // Read before the load, which lands them: the restore to come may
    // find such a window where it stood, as a killed run left it.
    b.moving = moves_on_way_in(run_.desktop);
    const std::set<CGWindowID>& moving = b.moving;
    if (!run_.load()) {
        problem(what + ": the desktop file cannot be read before it");
        return b;
    }
    b.records = parked_records(run_);
    for (const auto& rec : b.records) b.live_records += sim::exists(rec.id) ? 1 : 0;
    const std::set<CGWindowID> named = named_in_files(run_);
    for (const auto& w : windows())
        if (!reachable(w.frame) && named.count(w.id) && !left_in_grasp_by_hand(w) &&
            std::none_of(b.records.begin(), b.records.end(), [&](const auto& r) { return r.id == w.id; }))
            b.swept.insert(w.id);
    for (const auto& w : windows()) {
        const sim::Given given = sim::given(w.id);
        if (given.hung) b.hung.insert(w.id);
        // At rest: nothing of a program's on its way, no move of its own to come.
        if (given.hung || given.on_its_way || moving.count(w.id) || given.refused || !given.shown ||
            !inside_visible(w.frame))
            continue;
        const bool recorded =
            std::any_of(b.records.begin(), b.records.end(), [&](const auto& r) { return r.id == w.id; });
        if (recorded && mac::scenario::expect::desk::at_a_park(sim::displays(), w.frame, 0.5)) continue;
        b.home.emplace(w.id, w.frame);
    }
    return b;
}

void Seed::check_restore(const std::string& what, const Before& before, const std::string& line, std::size_t mark) {
    std::lock_guard g(desk_lock());
    if (!run_.load()) return problem(what + ": the desktop file cannot be read after it");
    const auto same = [](double a, double b) { return std::fabs(a - b) <= 1; };
    for (const auto& [id, frame] : before.home) {
        if (!sim::exists(id)) continue;
        const CGRect now = sim::frame(id);
        const bool stayed = same(now.origin.x, frame.origin.x) && same(now.origin.y, frame.origin.y);
        if (stayed && same(now.size.width, frame.size.width) && same(now.size.height, frame.size.height)) continue;
        // At its record's home position, a size the program sent it that
        // never landed (its application hung, or the program ended first)
        // is its home's: the restore finishes that write, nothing more.
        const bool sized_home = stayed && std::any_of(before.records.begin(), before.records.end(),
                                                      [&, id = id, was = frame](const state::ParkedRec& r) {
                                                          return r.id == id && same(r.home.x, was.origin.x) &&
                                                                 same(r.home.y, was.origin.y) &&
                                                                 same(r.home.w, now.size.width) &&
                                                                 same(r.home.h, now.size.height);
                                                      });
        if (!sized_home)
            problem(fmt::format("{} moved {}, which stood at its home {} on a display, to {}{}", what,
                                sim::window(id).title, show(frame), show(now), story(sim::window(id).title)));
    }
    std::set<CGWindowID> left;
    for (const auto& rec : parked_records(run_)) left.insert(rec.id);
    // On screen, or left where a user put it within grasp, which counts as back.
    const auto back = [&](CGWindowID id) {
        const sim::Window w = sim::window(id);
        return sim::on_screen(sim::displays(), w.frame) || left_in_grasp_by_hand(Seen{id, w.title, w.frame});
    };
    std::size_t least = 0, most = 0;
    // The sweep counts the windows it brings back from out of reach too,
    // but for those it keeps a record of for the next try. A window out of
    // reach now that a move of the killed run's carried off may have been
    // judged back before that move landed, as a move may land after any wait.
    const auto count = [&](CGWindowID id) {
        if (!sim::exists(id) || left.count(id)) return;
        if (!back(id)) {
            most += before.moving.count(id);
            return;
        }
        ++most;
        if (!before.hung.count(id) && !sim::given(id).hung) ++least;
    };
    for (const auto& rec : before.records) count(rec.id);
    for (CGWindowID id : before.swept) count(id);
    const std::string log = run_.log();
    const auto at = log.find(line, mark);
    if (at == std::string::npos) return;
    const std::string said = log.substr(at, log.find('\n', at) - at);
    const std::size_t n = std::strtoul(said.c_str() + line.size(), nullptr, 10);
    if (n < least || n > most)
        problem(fmt::format("{}: \"{}\", but {} window(s) of its records are back with their records gone{}", what,
                            said, least,
                            most > least ? fmt::format(" ({} with those hung or carried off late)", most) : ""));
    const auto of = said.find("; ");
    if (of != std::string::npos && std::strtoul(said.c_str() + of + 2, nullptr, 10) > n)
        problem(fmt::format("{}: \"{}\" says more windows were left than were restored", what, said));
}

void Seed::check_claims() {
    const story::Story told(sc_.file, read_text(run_.tmp / "played.txt"));
    for (auto& followed : told.late_focus_followed(run_.log())) problem(std::move(followed));
    std::vector<std::pair<CGWindowID, std::string>> found;
    {
        std::lock_guard g(desk_lock());
        if (!run_.load()) return problem("the desktop file cannot be read to number its windows");
        for (const auto& w : windows()) found.emplace_back(w.id, w.title);
    }
    const auto n = told.first_number(found);
    if (!n.agree) return problem("the windows' numbers do not follow the order the steps open them in");
    if (!n.first) return;
    for (auto& claim : told.false_claims(run_.log().substr(0, first_run_), *n.first))
        problem("the log says what the desktop shows false: " + claim);
}

void Seed::check_given() {
    const double ending = ending_at();
    const std::string report = read_text(run_.tmp / "expectations.txt");
    // The number of a failed check labelled `what`-N, where the line names one.
    const auto number = [](const std::string& line, const std::string& what) -> std::optional<unsigned long> {
        const auto at = line.find(" " + what + "-");
        if (at == std::string::npos) return std::nullopt;
        return std::strtoul(line.c_str() + at + what.size() + 2, nullptr, 10);
    };
    std::set<unsigned long> moved_since;  // windows not where their application put them before Quit
    std::istringstream failed(report);
    for (std::string line; std::getline(failed, line);)
        if (const auto n = number(line, "own-moved"); n && line.starts_with("expect failed at "))
            moved_since.insert(*n);
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("expect failed at ")) continue;
        // Quit moved no window that stood at its home, nor one that stood
        // where its application put it, which no write of the program's
        // explains, right before Quit.
        const auto left = number(line, "restore-left");
        if (line.find(" home-kept: ") != std::string::npos || (left && !moved_since.count(*left))) {
            problem(line);
            continue;
        }
        // The keys where the user left them after a pause, a sleep or a
        // lock, followed to a window the user went to afterwards, or went to
        // by cmd-tab while the program waited for an application; the
        // windows where they stood after a drag a freeze cut short.
        const bool kept =
            line.find(") focus-left-") != std::string::npos || line.find(") focus-kept-") != std::string::npos ||
            line.find(") focus-followed-") != std::string::npos || line.find(") focus-shown-") != std::string::npos ||
            line.find(") park-cmdtab-") != std::string::npos || line.find(") owed-cmdtab-") != std::string::npos ||
            line.find(") drag-cut-") != std::string::npos;
        const bool given =
            line.find(") given-") != std::string::npos || line.find(") drag-answered-") != std::string::npos;
        if ((!kept && !given) || line.find("seen not checked: ") != std::string::npos) continue;
        // The scenario plays on while the program ends: its final restore
        // puts windows back wherever they stood, over each other too.
        const auto t = line.find("(t=");
        if (t != std::string::npos && std::strtod(line.c_str() + t + 3, nullptr) >= ending) continue;
        if (kept || given_counts())
            problem(line);
        else
            given_.push_back(line);
    }
}

double Seed::ending_at() const {
    if (sc_.ending != Ending::Sigterm) return HUGE_VAL;
    const std::string log = run_.log();
    const auto quit = log.find(" quit: signal");
    if (quit == std::string::npos) return HUGE_VAL;
    const auto line = log.rfind('\n', quit);
    const double first = std::strtod(log.c_str(), nullptr);
    const double signal = std::strtod(log.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr);
    return signal - first;
}

void Seed::check_end(const J& defaults_before) {
    const std::string log = run_.log();
    if (const auto at = log.find("PANIC"); at != std::string::npos)
        problem("the log has a panic: " + log.substr(at, log.find('\n', at) - at));
    for (const auto& f : tmp_files(run_)) problem("a file was left half written: " + f);
    if (fs::exists(run_.home / "Library/Application Support/Vorlix Rirur/perf-mode-backup.json"))
        problem("perf-mode-backup.json is left after the end");
    const J desktop = J::parse(read_text(run_.desktop));
    if (desktop.value("defaults", J::object()) != defaults_before)
        problem("the performance settings are not as they were: " + desktop.value("defaults", J::object()).dump() +
                " (before: " + defaults_before.dump() + ")");
    // A hung application's windows keep their records; once it answers again, "--unpark" brings them back.
    const std::set<pid_t> stuck = hung_at_the_end();
    const std::size_t found = problems_.size();
    // So do the windows whose move of the program's was still on its way
    // when the restore's time ran out: it may land later (an application
    // that refuses moves looks the same to the program), as the restore
    // says; and those it last read with the mouse button down, as the
    // scenario's drag plays on while the program ends.
    const auto held = [&](CGWindowID id) { return hung_at_end(stuck, id) || kept_for_later(log, id); };
    std::set<CGWindowID> late;
    const std::size_t kept = check_windows(held, "after the end", &late);
    if ((kept == 0 && late.empty()) || problems_.size() > found) return;
    answer_again(stuck);
    const std::size_t mark = run_.log().size();
    unpark_now(kept > 0 ? "--unpark once the hung applications answer" : "--unpark once every write has landed", mark);
    // An application still slow, or one that carries its moves out seconds
    // late, takes the move home past the time "--unpark" has: the window it
    // says so of keeps its record for the next try, and is home, or its move
    // there is still on its way.
    const std::string again = run_.log().substr(std::min(mark, run_.log().size()));
    std::optional<std::set<CGWindowID>> moving;  // read as check_windows reads the desktop
    check_windows(
        [&](CGWindowID id) {
            if (!moving) moving = moves_on_way_in(run_.desktop);
            return kept_for_later(again, id) && (reachable(sim::frame(id)) || moving->count(id) > 0);
        },
        "after --unpark");
}

bool Seed::left_for_next_start(const Seen& w, const std::map<CGWindowID, LeftMoving>& as_left,
                               const std::set<CGWindowID>& named) const {
    const auto was = as_left.find(w.id);
    const auto killed = at_the_kill_.find(w.id);
    return was != as_left.end() && killed != at_the_kill_.end() &&
           was->second.last_move_at == killed->second.last_move_at && reachable(was->second.frame) &&
           !reachable(w.frame) && named.count(w.id) > 0;
}

bool Seed::kept_for_later(const std::string& log, CGWindowID id) {
    const std::string window = fmt::format(": window {} pid ", id);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("restore (") != std::string::npos && line.find(window) != std::string::npos &&
            (line.find("(a move of this program's was still on its way; kept") != std::string::npos ||
             line.find("the mouse button was down as it was") != std::string::npos ||
             line.find("; recorded in parked.json for the next start") != std::string::npos))
            return true;
    return named_out_of_reach(log, 0).count(id) > 0;
}

std::set<pid_t> Seed::hung_at_the_end() {
    std::lock_guard g(desk_lock());
    std::set<pid_t> out;
    if (!run_.load()) return out;
    for (const auto& w : windows())
        if (const pid_t pid = sim::window(w.id).pid; sim::hung(pid)) out.insert(pid);
    return out;
}

void Seed::answer_again(const std::set<pid_t>& stuck) {
    std::lock_guard g(desk_lock());
    if (!run_.load()) return problem("the desktop file cannot be read to land what is on its way");
    for (pid_t pid : stuck) {
        sim::recover(pid);
        sim::set_latency(pid, sim::Duration::zero());
    }
    std::string error;
    if (!sim::save_file(run_.desktop.string(), &error)) problem("the desktop file cannot be written: " + error);
}

bool Seed::hung_at_end(const std::set<pid_t>& hung_pids, CGWindowID id) const {
    const sim::Window w = sim::window(id);
    if (hung_pids.count(w.pid)) return true;
    if (sc_.ending != Ending::Sigterm) return false;
    const std::string app = w.title.substr(0, w.title.find(' '));
    std::vector<std::pair<double, bool>> marks;  // (when, hung from then on)
    for (const auto& s : sc_.file["steps"]) {
        const double at = s.value("at", 0.0);
        if (s.contains("hang") && s["hang"] == app) marks.emplace_back(at, true);
        if ((s.contains("recover") && s["recover"] == app) || (s.contains("quit") && s["quit"] == app) ||
            (s.contains("latency") && s["latency"]["app"] == app))
            marks.emplace_back(at, false);
    }
    std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double from = sc_.signal_at - 0.5, to = sc_.signal_at + 5;
    bool hung = false;
    for (const auto& [at, h] : marks) {
        if (at > to) break;
        if (at < from)
            hung = h;
        else if (h)
            return true;
    }
    return hung;
}

bool Seed::closed_while_ending() const {
    if (sc_.ending != Ending::Sigterm) return false;
    for (const auto& s : sc_.file["steps"]) {
        const double at = s.value("at", 0.0);
        if ((s.contains("close") || s.contains("quit")) && at >= sc_.signal_at - 0.5 && at <= sc_.signal_at + 5)
            return true;
    }
    return false;
}

std::size_t Seed::check_windows(const std::function<bool(CGWindowID)>& held, const std::string& when,
                                std::set<CGWindowID>* late) {
    std::lock_guard g(desk_lock());
    const auto as_left = moving_windows_as_left(run_.desktop);
    if (!run_.load()) {
        problem("the desktop file cannot be read " + when);
        return 0;
    }
    std::set<CGWindowID> recorded;
    for (const auto& rec : parked_records(run_)) recorded.insert(rec.id);
    std::set<CGWindowID> named = named_in_files(run_);
    named.insert(recorded.begin(), recorded.end());
    // A hung application's windows keep their records, wherever they are.
    std::set<CGWindowID> may_stay;
    for (const auto& w : windows())
        if (recorded.count(w.id) && held(w.id)) may_stay.insert(w.id);
    for (const auto& w : windows()) {
        // The program never makes a window smaller than what it counts as
        // one; a user who drags a corner may, and an application that
        // rounds sizes down to its steps takes up to a step off.
        const auto [step_w, step_h] = size_steps(w.title);
        if ((w.frame.size.width < model::WINDOW_MIN - (step_w - 1) ||
             w.frame.size.height < model::WINDOW_MIN - (step_h - 1)) &&
            !resized_by_hand(w.title))
            problem(fmt::format("{}, {} is smaller than a window: {}{}", when, w.title, show(w.frame), story(w.title)));
        if (reachable(w.frame) || may_stay.count(w.id) || left_in_grasp_by_hand(w)) continue;
        if (late && left_for_next_start(w, as_left, named)) {
            late->insert(w.id);
            continue;
        }
        problem(fmt::format("{}, {} is not where a user can reach it: {}{}{}", when, w.title, show(w.frame),
                            held(w.id) ? " (hung at the end or kept for a next try, and no record)" : "",
                            story(w.title)));
    }
    for (CGWindowID id : recorded)
        if (!may_stay.count(id) && !(closed_while_ending() && !sim::exists(id)))
            problem(
                fmt::format("{}, parked.json still holds window {}{}", when, id,
                            sim::exists(id) ? " (" + sim::window(id).title + ")" + story(sim::window(id).title) : ""));
    return may_stay.size();
}

std::set<CGWindowID> named_out_of_reach(const std::string& log, std::size_t from) {
    std::set<CGWindowID> named;
    for (auto at = log.find("--unpark: WARNING: ", from); at != std::string::npos;
         at = log.find("--unpark: WARNING: ", at + 1)) {
        const std::string said = log.substr(at, log.find('\n', at) - at);
        if (said.find(" still out of reach") == std::string::npos) continue;
        for (auto w = said.find(" window "); w != std::string::npos; w = said.find(" window ", w + 1))
            if (unsigned id = 0; std::sscanf(said.c_str() + w, " window %u pid ", &id) == 1) named.insert(id);
    }
    return named;
}

void Seed::check_reach(const std::string& what, const End& end, std::size_t mark) {
    const std::string log = run_.log();
    const std::set<CGWindowID> named = named_out_of_reach(log, mark);
    const auto others_at = log.find("window(s) out of reach that this program never managed", mark);
    const std::string others =
        others_at == std::string::npos ? "" : log.substr(others_at, log.find('\n', others_at) - others_at);
    std::lock_guard g(desk_lock());
    if (!run_.load()) return problem(what + ": the desktop file cannot be read");
    std::string out;
    for (const auto& w : windows())
        if (!sim::on_screen(sim::displays(), w.frame) && !left_in_grasp_by_hand(w) &&
            others.find(fmt::format(" window {} pid ", w.id)) == std::string::npos)
            out += fmt::format("{}{} at {}", out.empty() ? "" : ", ", w.title, show(w.frame));
    // Its status is judged beside its count of windows out of reach.
    if (out.empty() || !end.exited || end.code != 1) return;
    std::set<CGWindowID> kept;
    for (const auto& rec : parked_records(run_)) kept.insert(rec.id);
    for (CGWindowID id : named)
        if (sim::exists(id) && !kept.count(id))
            problem(fmt::format(
                "{} named window {} ({}) still out of reach, and parked.json keeps no record of it for the next try; "
                "once every write has landed, out of reach: {}{}",
                what, id, sim::window(id).title, out, story(sim::window(id).title)));
}

void Seed::check_grasped(const std::string& what, std::size_t mark, bool frames) {
    if (grasped_.empty()) return;
    std::set<CGWindowID> taken;
    std::istringstream lines(run_.log().substr(std::min(mark, run_.log().size())));
    for (std::string line; std::getline(lines, line);) {
        // The restores of the start-up and "--unpark", not the one that
        // ends a next start, which puts back what that run parked.
        const auto at = line.find("): window ");
        unsigned id = 0;
        if ((line.find(" restore (start-up") == std::string::npos &&
             line.find(" restore (--unpark)") == std::string::npos) ||
            at == std::string::npos || std::sscanf(line.c_str() + at, "): window %u pid ", &id) != 1 ||
            !grasped_.count(id))
            continue;
        // The sweep's line of a window it took, or a record's of one it put
        // back (one it leaves where it stands says so).
        const bool swept = line.find(" lay out of reach at ") != std::string::npos ||
                           line.find(" lay on no display") != std::string::npos;
        // A record's "right" for a window left within reach may be one at
        // its home, not moved at all: its frame says whether it was taken.
        const bool put_back = line.find(" -> right") != std::string::npos &&
                              line.find("left there") == std::string::npos &&
                              !(frames && reachable(grasped_.at(id)));
        if (!swept && !put_back) continue;
        taken.insert(id);
        problem(fmt::format("{}: its {} took window {}, which a user left within grasp at {}: \"{}\"", what,
                            swept ? "sweep" : "restore of its record", id, show(grasped_.at(id)),
                            line.substr(line.find(' ') + 1)));
    }
    if (!frames) return;
    std::lock_guard g(desk_lock());
    if (!run_.load()) return problem(what + ": the desktop file cannot be read");
    for (const auto& [id, was] : grasped_) {
        if (taken.count(id) || !sim::exists(id)) continue;
        const CGRect now = sim::frame(id);
        if (std::fabs(now.origin.x - was.origin.x) > 1 || std::fabs(now.origin.y - was.origin.y) > 1 ||
            std::fabs(now.size.width - was.size.width) > 1 || std::fabs(now.size.height - was.size.height) > 1)
            problem(fmt::format("{} moved {}, which a user left within grasp at {}, to {}", what, sim::window(id).title,
                                show(was), show(now)));
    }
}

bool Seed::left_in_grasp_by_hand(const Seen& w) const {
    const sim::Given g = sim::given(w.id);
    if (g.pos_placed || !bar_shows(w.frame) || mac::scenario::expect::desk::at_a_park(sim::displays(), w.frame, 0.5))
        return false;
    return !g.moved_undragged || moved_by_hand(w.title);
}

bool Seed::moved_by_hand(const std::string& title) const {
    const auto& steps = sc_.file["steps"];
    return std::any_of(steps.begin(), steps.end(),
                       [&](const J& s) { return s.contains("move") && s["move"].value("title", "") == title; });
}

bool Seed::resized_by_hand(const std::string& title) const {
    for (const auto& s : sc_.file["steps"])
        if (s.contains("drag") && s["drag"].value("resize", false) && s["drag"].value("title", "") == title)
            return true;
    return false;
}

std::pair<double, double> Seed::size_steps(const std::string& title) const {
    std::pair<double, double> out{1, 1};
    for (const char* part : {"start", "steps"})
        for (const auto& s : sc_.file[part]) {
            const auto b = scenario_gen::behaviour_of(s);
            if (!b || b->first != title || !b->second->contains("size_step")) continue;
            out.first = std::max(out.first, (*b->second)["size_step"][0].get<double>());
            out.second = std::max(out.second, (*b->second)["size_step"][1].get<double>());
        }
    return out;
}

std::string Seed::story(const std::string& title) const {
    const std::string app = title.substr(0, title.find(' '));
    std::string out;
    auto said = [&](const J& s, const char* key) { return s.contains(key) && s[key] == app; };
    for (const auto& s : sc_.file["start"])
        if (s.contains("latency") && s["latency"]["app"] == app)
            out += fmt::format(", {} ms a call", s["latency"]["ms"].dump());
    for (const auto& s : sc_.file["steps"]) {
        const double at = s.value("at", 0.0);
        if (said(s, "hang")) out += fmt::format(", hung at {:.2f} s", at);
        if (said(s, "recover")) out += fmt::format(", recovered at {:.2f} s", at);
        if (said(s, "quit")) out += fmt::format(", quit at {:.2f} s", at);
        if (s.contains("latency") && s["latency"]["app"] == app)
            out += fmt::format(", {} ms a call from {:.2f} s", s["latency"]["ms"].dump(), at);
    }
    return out.empty() ? "" : " [" + app + out + "]";
}
}  // namespace random_seed
