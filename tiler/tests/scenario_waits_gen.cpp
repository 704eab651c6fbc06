#include "scenario_gen_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace scenario_gen::detail {

// ---- a user's gesture, or an application's own move, while the program
// waits for an application: a park on its way, a focus answer owed, a write
// the application has not carried out yet

// An application a window of which taught the program a maximum, or a
// minimum it learns for every window of it: a new window of it may float,
// and a report of a floating window on a workspace not shown is not followed.
bool Gen::may_float(const std::string& app) const {
    return shaping_.count(app) || std::any_of(shaped_.begin(), shaped_.end(), [&](const std::string& title) {
               return title.starts_with(app + " ");
           });
}

// An application that answers, has no window open and whose windows have
// taught the program no maximum: a focus request of the program's then goes
// to it only for the window the recipe opens. One that does not run is
// launched; none when every one runs with windows.
std::string Gen::lone_app() {
    const auto lone = [&](const std::string& name) {
        return !may_float(name) &&
               std::none_of(open_.begin(), open_.end(), [&](const Win& w) { return w.app == name; });
    };
    std::vector<std::string> names;
    for (const auto& name : running(true))
        if (lone(name)) names.push_back(name);
    if (!names.empty()) return w_.one(names);
    for (const auto& name : kAppNames) {
        const auto it = std::find_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.name == name; });
        if ((it != apps_.end() && it->running) || !lone(name)) continue;
        if (it == apps_.end())
            apps_.push_back({name, true, false});
        else
            *it = {name, true, false};
        step(at_, {{"launch", launch(name)}});
        at_ += 0.3;
        return name;
    }
    return {};
}

// The windows, each gone to by cmd-tab, sent to workspace `ws`, which is
// then shown.
void Gen::to_own_workspace(const std::vector<std::string>& titles, int ws) {
    for (const auto& title : titles) {
        go_to(title);
        then(0.3, {{"key", fmt::format("alt-shift-{}", ws)}});
    }
    then(0.3, {{"key", fmt::format("alt-{}", ws)}});
    in_view_.clear();
}

// Two windows of two applications on a workspace of their own, the user on
// the second; one application hangs, or carries its writes out 2-6 s late;
// a switch parks both, and right after it the user cmd-tabs to the first
// window, whose park is still on its way (its application answering again
// a moment later). The gesture was made after the park went out: the keys
// are on that window, shown.
void Gen::cmd_tab_while_parking() {
    land_due(1e9);
    const std::string slow = lone_app();
    if (slow.empty()) return;
    std::vector<std::string> others;
    for (const auto& name : running(true))
        if (name != slow && !shaping_.count(name)) others.push_back(name);
    if (others.empty()) return;
    const std::string other = w_.one(others);
    const std::string chosen = slow + " " + std::to_string(++made_);
    const std::string before = other + " " + std::to_string(++made_);
    open_recipe_window(slow, chosen, json::object(), inside(w_, screens_[0].visible, 600, 400));
    at_ += 0.3;
    open_recipe_window(other, before, json::object(), inside(w_, screens_[0].visible, 600, 400));
    const int own = w_.pick(5, 9), away = w_.pick(1, 4);
    to_own_workspace({chosen, before}, own);
    go_to(before);
    const bool hangs = w_.chance(0.5);
    at_ += 0.3;
    if (hangs) {
        step(at_, {{"hang", slow}});
    } else {
        lag(chosen, w_.pick(2000, 6000));
    }
    then(0.1, {{"key", fmt::format("alt-{}", away)}});
    then(w_.real(0.2, 0.5), {{"key", "cmd-tab"}});
    then(0, {{"focus", chosen}});
    // Within the second in which a focus change is the user's gesture.
    if (hangs) then(w_.real(0.2, 0.6), {{"recover", slow}});
    then(0.3, {{"expect", {{"focus", chosen}}}, {"settled", true}, {"label", label("park-cmdtab-focus")}});
    then(0, {{"expect", {{"window", chosen}, {"parked", false}}},
             {"settled", true},
             {"label", label("park-cmdtab-shown")}});
    if (!hangs) {
        at_ += 0.05;
        lag(chosen, 0);
    }
    in_view_.clear();
    recipes_.push_back(hangs ? "a cmd-tab while a hung application's park is on its way"
                             : "a cmd-tab while a slow application's park is on its way");
}

// The user's window on a workspace of its own, another application's window
// sent to another; that application hangs, and a switch there asks it for
// the focus; while the answer is owed the user cmd-tabs back to the first
// window, parked (its application mostly in front still, as the hung one
// never came forward). The application answers later, a pause, a sleep or a
// lock around the answer, or none: the keys are where the user went, shown.
void Gen::cmd_tab_while_focus_owed() {
    land_due(1e9);
    const std::string slow = lone_app();
    if (slow.empty()) return;
    std::vector<std::string> others;
    for (const auto& name : running(true))
        if (name != slow && !may_float(name)) others.push_back(name);
    if (others.empty()) return;
    const std::string other = w_.one(others);
    const std::string asked = slow + " " + std::to_string(++made_);
    const std::string left = other + " " + std::to_string(++made_);
    open_recipe_window(slow, asked, json::object(), inside(w_, screens_[0].visible, 600, 400));
    at_ += 0.3;
    open_recipe_window(other, left, json::object(), inside(w_, screens_[0].visible, 600, 400));
    const int home = w_.pick(1, 4), own = w_.pick(5, 9);
    to_own_workspace({left}, home);
    go_to(asked);
    then(0.3, {{"key", fmt::format("alt-shift-{}", own)}});
    // Mostly the user's window in front already: the cmd-tab to it then
    // changes no application, and only the gesture tells.
    if (w_.chance(0.6)) go_to(left);
    then(0.4, {{"hang", slow}});
    then(0.1, {{"key", fmt::format("alt-{}", own)}});
    then(w_.real(0.3, 2.0), {{"key", "cmd-tab"}});
    then(0, {{"focus", left}});
    const std::vector<std::pair<json, json>> freezes = {
        {{{"menu", "Pause tiling"}}, {{"menu", "Resume tiling"}}},
        {{{"sleep", true}}, {{"wake", true}}},
        {{{"lock", true}}, {{"unlock", true}}},
        {{{"screens", "sleep"}}, {{"screens", "wake"}}},
    };
    const int f = w_.chance(0.4) ? -1 : w_.chance(0.5) ? 0 : w_.pick(1, 3);
    if (f < 0) {
        then(w_.real(0.3, 2.5), {{"recover", slow}});
    } else {
        then(w_.real(0.4, 1.2), freezes[static_cast<std::size_t>(f)].first);
        then(w_.real(0.3, 1.5), {{"recover", slow}});
        then(w_.real(0.3, 1.5), freezes[static_cast<std::size_t>(f)].second);
    }
    then(0.3, {{"expect", {{"focus", left}}}, {"settled", true}, {"label", label("owed-cmdtab-focus")}});
    then(0,
         {{"expect", {{"window", left}, {"parked", false}}}, {"settled", true}, {"label", label("owed-cmdtab-shown")}});
    in_view_.clear();
    recipes_.push_back(f < 0    ? "a cmd-tab while a hung application owes a focus answer"
                       : f == 0 ? "a cmd-tab while a focus answer is owed, a pause around the answer"
                                : "a cmd-tab while a focus answer is owed, a sleep or lock around the answer");
}

// The overflow row of the main display (more windows than tile at their
// minimum sizes) whose application then carries its writes out 2-6 s late,
// later than a write is awaited: the row is shown and hidden again, two to
// five times, each time once the program has settled or a moment later.
// Only the program's writes move the row's window; once they have landed,
// the windows at the frames the program gave them.
void Gen::row_toggled_late() {
    land_due(1e9);
    std::vector<std::string> names;
    for (const auto& name : running(true))
        if (!shaping_.count(name)) names.push_back(name);
    if (names.empty() || open_.size() > 8) return;
    const std::string app = w_.one(names);
    const Box v = screens_[0].visible;
    const json min = {std::round(v.w * 0.42), std::round(v.h * 0.44)};
    std::vector<std::string> titles;
    for (int i = 0; i < 5; ++i) {
        titles.push_back(app + " " + std::to_string(++made_));
        open_recipe_window(app, titles.back(), json::object(), inside(w_, v, 900, 600), min);
        at_ += 0.35;
    }
    at_ += 1.0;
    const int late = w_.pick(2000, 6000);
    const bool every = w_.chance(0.5);
    for (std::size_t i = 0; i < titles.size(); ++i)
        if (every || i + 1 == titles.size()) lag(titles[i], late);
    const auto wait = [&] {
        if (w_.chance(0.7))
            then(0.3, {{"expect", {{"home", "note"}}}, {"settled", true}, {"label", label("settled")}});
        else
            at_ += w_.real(0.5, 3.0);
    };
    for (int n = w_.pick(2, 5); n > 0; --n) {
        wait();
        then(0.1, {{"scroll", {{"lines", -1}, {"with", "ctrl-alt"}}}});
        wait();
        then(0.1, {{"scroll", {{"lines", 1}, {"with", "ctrl-alt"}}}});
    }
    in_view_.clear();
    at_ += late / 1000.0 + 2.5;
    given_check(at_);
    at_ += 0.05;
    for (std::size_t i = 0; i < titles.size(); ++i)
        if (every || i + 1 == titles.size()) lag(titles[i], 0);
    recipes_.push_back("the overflow row shown and hidden, its application 2-6 s late");
}

// Before Quit: a window on a workspace of its own whose application ignores
// its next writes; a switch parks it, and the park and its second try change
// nothing; a second or three later the application moves the window itself,
// onto the display. Quit comes within seconds: no write of the program's
// explains where the window stands, and the restore leaves it there (once
// it has been seen there right before Quit).
void Gen::refused_park_then_own_move() {
    land_due(1e9);
    std::vector<std::string> names;
    for (const auto& name : running(true))
        if (!shaping_.count(name)) names.push_back(name);
    if (names.empty()) return;
    const std::string app = w_.one(names);
    const std::string title = app + " " + std::to_string(++made_);
    open_recipe_window(app, title, json::object(), inside(w_, screens_[0].visible, 600, 400));
    const int own = w_.pick(5, 9), away = w_.pick(1, 4);
    to_own_workspace({title}, own);
    at_ += 0.4;
    json b = {{"title", title}, {"refuse", w_.pick(2, 3)}};
    note_behaviour(title, b);
    step(at_, {{"behaviour", b}});
    then(0.2, {{"key", fmt::format("alt-{}", away)}});
    const int high = w_.pick(200, 500), wide = w_.pick(300, 700);
    const Box to = inside(w_, screens_[0].visible, wide, high);
    then(w_.real(1.0, 3.5), {{"move", {{"title", title}, {"frame", array(to)}}}});
    hand_moved_ = true;
    stay_put_.insert(title);
    own_moved_ = {title, to};
    in_view_.clear();
    recipes_.push_back("Quit within 10 s of a park ignored and the application's own move");
}

// The window the application moved itself, seen where it put it right before
// Quit (settled); the check of the same after the restore, for the end.
std::optional<json> Gen::before_quit() {
    if (!own_moved_) return std::nullopt;
    const auto& [title, to] = *own_moved_;
    const int n = ++checks_;
    step(at_, {{"expect", {{"window", title}, {"frame", array(to)}}},
               {"settled", true},
               {"label", fmt::format("own-moved-{}", n)}});
    return json{{"expect", {{"window", title}, {"frame", array(to)}}}, {"label", fmt::format("restore-left-{}", n)}};
}

}  // namespace scenario_gen::detail
