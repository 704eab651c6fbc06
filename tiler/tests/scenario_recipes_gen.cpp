#include "scenario_gen_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace scenario_gen::detail {

// ---- what found faults before
// A window opened on the main display, from numbers of the recipes' own.
void Gen::open_recipe_window(const std::string& app, const std::string& title, json behaviour, Box f,
                             std::optional<json> min_size) {
    json o = {{"app", app}, {"title", title}, {"frame", array(f)}};
    if (min_size) {
        o["min_size"] = *min_size;
        shaped_.insert(title);
    }
    if (!behaviour.empty()) {
        note_behaviour(title, behaviour);
        o["behaviour"] = std::move(behaviour);
    }
    step(at_, {{"open", o}});
    open_.push_back({title, app});
    in_view_.push_back(title);
}

// An application takes its next writes and ignores them, as one does
// while it finishes opening a window, beside a focused tile.
void Gen::ignoring_window() {
    const auto names = running(true);
    if (names.empty()) return;
    if (!open_.empty()) {
        step(at_, {{"focus", x_.one(open_).title}});
        at_ += 0.3;
    }
    const std::string app = x_.one(names);
    const int high = x_.pick(200, 500), wide = x_.pick(300, 700);
    const Box f = inside(x_, screens_[0].visible, wide, high);
    open_recipe_window(app, app + " " + std::to_string(++made_), {{"refuse", x_.pick(1, 3)}}, f);
    recipes_.push_back("ignores writes");
}

// An application refuses every move of a new window (alone on a workspace
// of its own), or every size of a window from now on.
void Gen::refusing_for_good() {
    if (x_.chance(0.5) || open_.empty()) {
        const auto names = running(true);
        if (names.empty()) return;
        step(at_, {{"key", fmt::format("alt-{}", x_.pick(5, 9))}});
        in_view_.clear();
        at_ += 0.4;
        const std::string app = x_.one(names);
        const int high = x_.pick(400, 900), wide = x_.pick(800, 1500);
        const Box f = inside(x_, screens_[0].visible, wide, high);
        open_recipe_window(app, app + " " + std::to_string(++made_), {{"refuse_move", true}}, f);
        recipes_.push_back("refuses moves");
        return;
    }
    json b = {{"title", x_.one(open_).title}, {"refuse_size", true}};
    note_behaviour(b["title"].get<std::string>(), b);
    step(at_, {{"behaviour", b}});
    recipes_.push_back("refuses sizes");
}

// A window moves itself after each write of the program's.
void Gen::moving_itself() {
    if (open_.empty()) return;
    const Box p = inside(x_, screens_[0].visible, 200, 150);
    json b = {{"title", x_.one(open_).title}, {"moves_to", {p.x, p.y}}, {"move_after_ms", x_.pick(0, 400)}};
    note_behaviour(b["title"].get<std::string>(), b);
    step(at_, {{"behaviour", b}});
    recipes_.push_back("moves itself");
}

// More windows than tile at their minimum sizes on the main display: the
// last goes to the overflow row, and moves itself up after each write;
// the row is shown, then hidden again.
void Gen::row_moving_itself() {
    const auto names = running(true);
    if (names.empty() || open_.size() > 8) return;
    const std::string app = x_.one(names);
    const Box v = screens_[0].visible;
    const json min = {std::round(v.w * 0.42), std::round(v.h * 0.44)};
    for (int i = 0; i < 5; ++i) {
        const std::string title = app + " " + std::to_string(++made_);
        json b = json::object();
        if (i == 4) {
            b = {{"moves_to", {v.x + 8, std::round(v.y + v.h * 0.55)}}, {"move_after_ms", x_.pick(100, 300)}};
        }
        open_recipe_window(app, title, b, inside(x_, v, 900, 600), min);
        at_ += 0.35;
    }
    at_ += 1.0;
    step(at_, {{"scroll", {{"lines", -1}, {"with", "ctrl-alt"}}}});
    in_view_.clear();
    at_ += 2.0;
    step(at_, {{"scroll", {{"lines", 1}, {"with", "ctrl-alt"}}}});
    recipes_.push_back("a row window moves itself");
}

// A window is sent to a workspace of its own; its application then
// answers late (or hangs) as that workspace is shown and left again
// faster than it answers, a display going meanwhile; then nothing for
// longer than a late answer takes.
void Gen::late_focus() {
    std::vector<Win> answering;
    for (const auto& w : open_)
        if (!app(w.app).hung) answering.push_back(w);
    if (answering.empty()) return;
    const Win w = x_.one(answering);
    const int own = x_.pick(5, 9), other = x_.pick(1, 4);
    step(at_, {{"focus", w.title}});
    at_ += 0.3;
    step(at_, {{"key", fmt::format("alt-shift-{}", own)}});
    in_view_.clear();
    at_ += 0.6;
    const bool hangs = x_.chance(0.3);
    if (hangs) {
        step(at_, {{"hang", w.app}});
        app(w.app).hung = true;
        recipes_.push_back("hangs while focused");
    } else {
        // Later than a focus request is waited for, not so late that its
        // windows' own time-out (250 ms) takes it for one that answers nothing.
        step(at_, {{"latency", {{"app", w.app}, {"ms", x_.pick(120, 200)}}}});
        recipes_.push_back("answers focus late");
    }
    at_ += 0.1;
    step(at_, {{"key", fmt::format("alt-{}", other)}});
    std::vector<std::size_t> in;
    for (std::size_t d = 1; d < screens_.size(); ++d)
        if (plugged_[d]) in.push_back(d);
    if (!in.empty() && x_.chance(0.6)) {
        at_ += 0.05;
        const std::size_t d = x_.one(in);
        plugged_[d] = false;
        displays_at_ = at_;
        step(at_, {{"displays", displays_now()}});
        later(x_.real(6.0, 8.0), {{"displays", json::array()}}, [this, d] { plugged_[d] = true; });
        // Shown once the displays have settled, or while they settle.
        if (x_.chance(0.7)) at_ += kDisplaysSettle;
    }
    at_ += 0.25;
    step(at_, {{"key", fmt::format("alt-{}", own)}});
    at_ += x_.real(0.1, 0.3);
    step(at_, {{"key", fmt::format("alt-{}", x_.pick(1, 4))}});
    at_ += hangs ? x_.real(0.5, 2.0) : 2.5;
    if (hangs) {
        step(at_, {{"recover", w.app}});
        if (app(w.app).running) app(w.app).hung = false;
        at_ += 2.5;
    }
    step(at_, {{"latency", {{"app", w.app}, {"ms", x_.pick(0, 40)}}}});
    at_ += 0.05;
}

// Before Quit, windows whose moves land 400 ms late: the focused one is
// carried to the next display and back 200 ms later, and every move
// lands before Quit.
bool Gen::any_moves_itself(const json& start) const {
    const auto moves = [](const json& s) {
        const auto b = behaviour_of(s);
        return b && b->second->contains("moves_to");
    };
    return std::any_of(start.begin(), start.end(), moves) || std::any_of(steps_.begin(), steps_.end(), moves);
}

bool Gen::carried_and_back() {
    std::size_t plugged = 0;
    for (bool p : plugged_) plugged += p ? 1 : 0;
    std::vector<Win> movable;
    for (const auto& w : open_)
        if (!stay_put_.count(w.title)) movable.push_back(w);
    if (plugged < 2 || movable.size() < 2) return false;
    const Win a = x_.one(movable), b = x_.one(movable);
    for (const auto& w : {a, b}) {
        json l = {{"title", w.title}, {"lag_ms", 400}};
        note_behaviour(w.title, l);
        step(at_, {{"behaviour", l}});
    }
    at_ += 0.05;
    step(at_, {{"focus", a.title}});
    at_ += 0.3;
    step(at_, {{"key", "alt-shift-right"}});
    at_ += 0.2;
    step(at_, {{"key", "alt-shift-left"}});
    at_ += 0.4 + 2.2;
    recipes_.push_back(plugged == 2 ? "carried before Quit, two displays" : "carried before Quit, three displays");
    return true;
}

// Just before the end an application opens a small window titled like
// one of its tiles (a palette named after its document).
void Gen::titled_like_a_tile() {
    std::vector<Win> answering;
    for (const auto& w : open_)
        if (!app(w.app).hung && app(w.app).running && !stay_put_.count(w.title)) answering.push_back(w);
    if (answering.empty()) return;
    const Win w = x_.one(answering);
    const Box f = inside(x_, screens_[0].visible, 200, 200);
    step(at_, {{"open", {{"app", w.app}, {"title", w.title}, {"frame", array(f)}}}});
    at_ += 0.3;
    recipes_.push_back("a new window titled like a tile");
}

// ---- what found faults this round
// Whether the window takes every write whole, if late: no size limits,
// no behaviour but a lag, an application that answers.
bool Gen::plain(const Win& w) const {
    if (shaped_.count(w.title) || !app(w.app).running || app(w.app).hung) return false;
    const auto b = behaviours_.find(w.title);
    return b == behaviours_.end() || whole(b->second);
}

void Gen::lag(const std::string& title, int ms) {
    json b = {{"title", title}};
    if (ms > 0) b["lag_ms"] = ms;
    note_behaviour(title, b);
    step(at_, {{"behaviour", b}});
}

// An application carries its writes out 2-6 s late, past the 2 s a move
// of the program's is awaited: a window of its opens (its first tile
// lands late), or one of its windows is given the lag; then keys move the
// window about faster: sent to a workspace of its own, shown, left and
// shown again, or swapped about and its layout cycled; now and then the
// lag changes while writes are on their way. Then the windows at the
// frames the program gave them once everything has landed.
void Gen::slower_than_the_bound() {
    land_due(1e9);
    int longest = n_.pick(2000, 6000);
    std::vector<Win> plain_ones;
    for (const auto& w : open_)
        if (plain(w)) plain_ones.push_back(w);
    Win w;
    if (plain_ones.empty() || n_.chance(0.6)) {
        const auto names = running(true);
        if (names.empty()) return;
        w.app = n_.one(names);
        w.title = w.app + " " + std::to_string(++made_);
        const int high = n_.pick(200, 600), wide = n_.pick(300, 900);
        open_recipe_window(w.app, w.title, {{"lag_ms", longest}}, inside(n_, screens_[0].visible, wide, high));
        at_ += n_.real(0.2, 1.5);
    } else {
        w = n_.one(plain_ones);
        lag(w.title, longest);
    }
    at_ += 0.05;
    step(at_, {{"focus", w.title}});
    std::vector<std::string> keys;
    if (n_.chance(0.5)) {
        const int own = n_.pick(5, 9), away = n_.pick(1, 4);
        keys = {fmt::format("alt-shift-{}", own), fmt::format("alt-{}", own), fmt::format("alt-{}", away),
                fmt::format("alt-{}", own)};
    } else {
        const std::vector<std::string> moves = {"alt-shift-left", "alt-shift-right", "alt-shift-up", "alt-shift-down",
                                                "alt-r"};
        for (int i = n_.pick(1, 3); i > 0; --i) keys.push_back(n_.one(moves));
    }
    const bool changes = n_.chance(0.5);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        at_ += n_.real(0.3, 0.9);
        step(at_, {{"key", keys[i]}});
        if (i == 0 && changes) {
            at_ += n_.real(0.1, 0.6);
            const int next = n_.chance(0.5) ? n_.pick(20, 400) : n_.pick(2000, 6000);
            lag(w.title, next);
            longest = std::max(longest, next);
        }
    }
    in_view_.clear();
    recipes_.push_back("an application 2-6 s late");
    if (changes) recipes_.push_back("a lag that changes while writes are on their way");
    at_ += longest / 1000.0 + 2.5;
    given_check(at_);
    if (n_.chance(0.75)) {
        at_ += 0.05;
        lag(w.title, 0);
    }
}

// The user leaves a window of an application that then hangs with a
// focus request of the program's unanswered and writes owed (its window
// sent to a workspace of its own, shown and left again for the user's
// window); tiling is paused, or the Mac sleeps or locks or its displays
// sleep, and the application answers meanwhile, carrying the request out.
// Once tiling resumes (the Mac wakes, unlocks) the keys go where the user
// left them; a cmd-tab to that application afterwards is followed.
void Gen::focus_owed_across() {
    land_due(1e9);
    // A report of a floating window on a workspace not shown is not
    // followed: one that may float (its size limits, or a maximum its
    // application may teach) is the user's only where the user sees it.
    const auto may_float = [&](const Win& w) { return shaped_.count(w.title) || shaping_.count(w.app); };
    std::vector<Win> theirs;
    for (const auto& w : open_) {
        const auto b = behaviours_.find(w.title);
        if (app(w.app).running && !app(w.app).hung && (b == behaviours_.end() || !b->second.contains("vanish_after")) &&
            (!may_float(w) || std::find(in_view_.begin(), in_view_.end(), w.title) != in_view_.end()))
            theirs.push_back(w);
    }
    if (theirs.empty()) return;
    const Win left = n_.one(theirs);
    // One whose windows teach the program no maximum: its new one tiles.
    std::vector<std::string> others;
    for (const auto& name : running(true))
        if (name != left.app && !shaping_.count(name)) others.push_back(name);
    if (others.empty()) return;
    const std::string slow = n_.one(others);
    const std::string asked = slow + " " + std::to_string(++made_);
    open_recipe_window(slow, asked, json::object(), inside(n_, screens_[0].visible, 600, 400));
    const int own = n_.pick(5, 9), home = n_.pick(1, 4);
    go_to(asked);
    then(0.3, {{"key", fmt::format("alt-shift-{}", own)}});
    // The user's window, on a workspace of a known number.
    go_to(left.title);
    then(0.3, {{"key", fmt::format("alt-shift-{}", home)}});
    then(0.3, {{"key", fmt::format("alt-{}", home)}});
    then(0.4, {{"hang", slow}});
    then(0.1, {{"key", fmt::format("alt-{}", own)}});
    // Back, and on the user's window again: the keys are left there.
    then(0.6, {{"key", fmt::format("alt-{}", home)}});
    go_to(left.title);
    then(0.1, {{"expect", {{"focus", left.title}}}, {"settled", true}, {"label", label("focus-left")}});
    in_view_.clear();
    const std::vector<std::pair<json, json>> freezes = {
        {{{"menu", "Pause tiling"}}, {{"menu", "Resume tiling"}}},
        {{{"sleep", true}}, {{"wake", true}}},
        {{{"lock", true}}, {{"unlock", true}}},
        {{{"screens", "sleep"}}, {{"screens", "wake"}}},
    };
    const std::size_t f = n_.chance(0.5) ? 0 : static_cast<std::size_t>(n_.pick(1, 3));
    // Past the second in which a focus change is taken for the user's cmd-tab.
    then(1.2, freezes[f].first);
    then(n_.real(0.3, 1.5), {{"recover", slow}});
    then(n_.real(0.3, 1.5), freezes[f].second);
    then(0.2, {{"expect", {{"focus", left.title}}}, {"settled", true}, {"label", label("focus-kept")}});
    then(1.0, {{"key", "cmd-tab"}});
    then(0, {{"focus", asked}});
    then(0.2, {{"expect", {{"focus", asked}}}, {"settled", true}, {"label", label("focus-followed")}});
    then(0, {{"expect", {{"window", asked}, {"parked", false}}}, {"settled", true}, {"label", label("focus-shown")}});
    recipes_.push_back(f == 0 ? "a focus answer owed across a pause" : "a focus answer owed across a sleep or lock");
}

// A window dragged by its title bar over its neighbours while the Mac
// sleeps or locks, its displays sleep or one blinks out and back: the
// freeze comes during the drag, the hand letting go once it has ended,
// or right before the drop. The drag it cuts is dropped: once the
// displays have settled, the windows at rest at their homes before stand
// there still. Or the drag begins once the freeze has ended, while the
// displays settle, and is answered: no tile is left over another.
void Gen::drag_across_a_freeze() {
    land_due(1e9);
    std::vector<std::string> reach;
    for (const auto& t : in_view_) {
        const auto w = std::find_if(open_.begin(), open_.end(), [&](const Win& o) { return o.title == t; });
        if (w != open_.end() && !app(w->app).hung) reach.push_back(t);
    }
    // One in view, or one that opens now.
    if (reach.empty() || n_.chance(0.3)) {
        const auto names = running(true);
        if (names.empty()) return;
        const std::string name = n_.one(names);
        reach = {name + " " + std::to_string(++made_)};
        open_recipe_window(name, reach[0], json::object(), inside(n_, screens_[0].visible, 700, 500));
        at_ += 0.5;
    }
    const std::string title = n_.one(reach);
    std::vector<std::size_t> beside;
    for (std::size_t d = 1; d < screens_.size(); ++d)
        if (plugged_[d]) beside.push_back(d);
    // A display that blinks out and back, or the Mac that sleeps or locks.
    const bool blink = !beside.empty() && n_.chance(0.5);
    const std::size_t gone = blink ? n_.one(beside) : 0;
    const std::vector<std::pair<json, json>> freezes = {
        {{{"sleep", true}}, {{"wake", true}}},
        {{{"lock", true}}, {{"unlock", true}}},
        {{{"screens", "sleep"}}, {{"screens", "wake"}}},
    };
    const auto& off = freezes[static_cast<std::size_t>(n_.pick(0, 2))];
    const auto freeze = [&] {
        if (!blink) return step(at_, off.first);
        plugged_[gone] = false;
        displays_at_ = at_;
        step(at_, {{"displays", displays_now()}});
    };
    const auto thaw = [&] {
        if (!blink) return step(at_, off.second);
        plugged_[gone] = true;
        displays_at_ = at_;
        step(at_, {{"displays", displays_now()}});
    };
    const int ms = n_.pick(150, 400);
    const int side = n_.chance(0.5) ? -1 : 1, away = n_.pick(300, 900);
    json g = {{"title", title}, {"by", {side * away, n_.pick(-40, 120)}}, {"ms", ms}, {"steps", n_.pick(3, 6)}};
    const std::string what = blink ? "a display change" : "a sleep or lock";
    if (n_.chance(0.35)) {
        freeze();
        at_ += n_.real(0.2, 0.8);
        thaw();
        at_ += n_.real(0.1, 3.5);
        step(at_, {{"drag", g}});
        at_ += ms / 1000.0 + 0.2;
        step(at_, {{"expect", {{"given", true}}}, {"settled", true}, {"label", label("drag-answered")}});
        recipes_.push_back("a drag begun right after a sleep, lock or display change");
        return;
    }
    // Where no window stays where a hand put it until a layout moves it.
    const bool judged = !hand_moved_;
    if (judged) step(at_, {{"expect", {{"home", "note"}}}, {"settled", true}, {"label", label("drag-noted")}});
    at_ += 0.1;
    g["hold"] = true;
    step(at_, {{"drag", g}});
    at_ += ms / 1000.0 + 0.1;
    freeze();
    if (n_.chance(0.5)) {
        at_ += n_.real(0.5, 2.0);
        thaw();
        at_ += n_.real(0.2, 1.0);
        step(at_, {{"release", true}});
    } else {
        at_ += n_.real(0.05, 0.3);
        step(at_, {{"release", true}});
        at_ += n_.real(0.5, 2.0);
        thaw();
    }
    at_ += 0.2;
    // A floating window stays where the hand, or macOS, put it.
    if (judged)
        step(at_, {{"expect", {{"home", "kept"}, {"tiled", true}}}, {"settled", true}, {"label", label("drag-cut")}});
    recipes_.push_back("a drag cut by " + what);
}

// Three displays; windows whose moves land 300-500 ms late; the focused
// one is carried across them by alt-shift-left and -right, 100-300 ms
// apart, faster than its moves land.
void Gen::carried_across_three() {
    land_due(1e9);
    if (screens_.size() < 3 || open_.size() < 2) return;
    if (std::find(plugged_.begin(), plugged_.end(), false) != plugged_.end()) {
        std::fill(plugged_.begin(), plugged_.end(), true);
        displays_at_ = at_;
        step(at_, {{"displays", displays_now()}});
        at_ += kDisplaysSettle + 0.5;
    }
    std::vector<Win> answering;
    for (const auto& w : open_)
        if (!app(w.app).hung) answering.push_back(w);
    if (answering.empty()) return;
    const Win carried = n_.one(answering);
    std::vector<std::string> slow = {carried.title};
    for (int i = n_.pick(0, 2); i > 0; --i) slow.push_back(n_.one(open_).title);
    for (const auto& t : slow) lag(t, n_.pick(300, 500));
    at_ += 0.05;
    step(at_, {{"focus", carried.title}});
    at_ += 0.3;
    for (int i = 0; i < 3; ++i) {
        step(at_, {{"key", n_.chance(0.65) ? "alt-shift-right" : "alt-shift-left"}});
        at_ += n_.real(0.1, 0.3);
    }
    in_view_.clear();
    at_ += longest_late() + 2.5;
    given_check(at_);
    if (n_.chance(0.5))
        for (const auto& t : slow) lag(t, 0);
    recipes_.push_back("three displays, carried 100-300 ms apart");
}

}  // namespace scenario_gen::detail
