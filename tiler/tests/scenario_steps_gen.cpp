#include "scenario_gen_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace scenario_gen::detail {

// How long after the last write to them the windows' late moves may still
// land: the longest lag, size settling late and move of their own in force.
double Gen::longest_late() const {
    double out = 0;
    for (const auto& w : open_)
        if (const auto it = late_.find(w.title); it != late_.end()) out = std::max(out, it->second);
    return out;
}

void Gen::note_behaviour(const std::string& title, const json& b) {
    late_[title] = (b.value("lag_ms", 0) + b.value("settle_late_ms", 0) + b.value("move_after_ms", 0)) / 1000.0;
    behaviours_[title] = b;
    if (!whole(b)) shaping_.insert(title.substr(0, title.find(' ')));
}

// A behaviour under which a window takes every write whole, if late.
bool Gen::whole(const json& b) {
    return std::all_of(b.items().begin(), b.items().end(),
                       [](const auto& m) { return m.key() == "title" || m.key() == "lag_ms"; });
}

// The windows at the frames the program gave them, at a quiet point; none
// while the program is told to stand still or an application answers nothing.
void Gen::given_check(double at) {
    // A window filling the tiling area (alt-f) lies over its neighbours
    // as it should, and neither the desktop nor state.json tells which.
    if (paused_ || asleep_ || locked_ || screens_asleep_ || away_ || filled_) return;
    // Frozen after a change of the displays, or laying out once they settled.
    if (at < displays_at_ + kDisplaysSettle + longest_late() + kQuiet) return;
    for (const auto& d : due_)
        if (d.step.contains("displays") && d.at <= at) return;
    if (std::any_of(apps_.begin(), apps_.end(), [](const App& a) { return a.hung; })) return;
    step(at, {{"expect", {{"given", true}}}, {"settled", true}, {"label", fmt::format("given-{}", ++checks_)}});
}

// A window that carries moves out up to 2 s late is focused, and keys
// come faster than its moves land; once they have landed, the check.
void Gen::lag_burst() {
    const Win w = d_.one(open_);
    json b = {{"title", w.title}, {"lag_ms", d_.pick(150, 2000)}};
    step(at_, {{"behaviour", b}});
    note_behaviour(w.title, b);
    at_ += 0.05;
    step(at_, {{"focus", w.title}});
    for (int i = d_.pick(2, 3); i > 0; --i) {
        at_ += d_.real(0.15, 0.2);
        key();
    }
    at_ += longest_late() + kQuiet;
    given_check(at_);
    if (d_.chance(0.5)) {
        at_ += 0.05;
        step(at_, {{"behaviour", {{"title", w.title}}}});
        note_behaviour(w.title, json::object());
    }
}

void Gen::step(double at, json s) {
    s["at"] = std::round(at * 1000) / 1000;
    steps_.push_back(std::move(s));
}

void Gen::then(double after, json s) {
    at_ += after;
    step(at_, std::move(s));
}

// The user goes to a window by cmd-tab once the program has done what it
// was asked: one it is still focusing would take the user's for its answer,
// and without the gesture a window focused on a workspace not shown is
// macOS's doing after a park.
void Gen::go_to(const std::string& title) {
    then(0.3, {{"expect", {{"home", "note"}}}, {"settled", true}, {"label", label("settled")}});
    then(0.1, {{"key", "cmd-tab"}});
    then(0, {{"focus", title}});
}

json Gen::launch(const std::string& name) {
    std::string bundle = name;
    std::transform(bundle.begin(), bundle.end(), bundle.begin(), [](unsigned char c) { return std::tolower(c); });
    return {{"name", name}, {"bundle", "com.example." + bundle}};
}

json Gen::displays_now() const {
    json out = json::array();
    for (std::size_t i = 0; i < screens_.size(); ++i)
        if (plugged_[i]) out.push_back(screens_[i].spec());
    return out;
}

void Gen::later(double after, json s, std::function<void()> apply) {
    due_.push_back({at_ + after, std::move(s), std::move(apply)});
}

void Gen::land_due(double until) {
    std::stable_sort(due_.begin(), due_.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
    while (!due_.empty() && due_.front().at <= until) {
        Due next = std::move(due_.front());
        due_.erase(due_.begin());
        if (next.apply) next.apply();
        // A display plugged back is named with every display plugged in then.
        if (next.step.contains("displays")) {
            next.step["displays"] = displays_now();
            displays_at_ = next.at;
        }
        at_ = std::max(at_, next.at);
        step(next.at, std::move(next.step));
    }
}

std::vector<std::string> Gen::running(bool answering) const {
    std::vector<std::string> out;
    for (const auto& a : apps_)
        if (a.running && (!answering || !a.hung)) out.push_back(a.name);
    return out;
}

App& Gen::app(const std::string& name) {
    return *std::find_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.name == name; });
}

const App& Gen::app(const std::string& name) const {
    return *std::find_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.name == name; });
}

Box Gen::inside(Draw& d, const Box& v, double w, double h) {
    w = std::min(w, v.w - 20);
    h = std::min(h, v.h - 20);
    return {v.x + d.pick(0, static_cast<int>(v.w - w)), v.y + d.pick(0, static_cast<int>(v.h - h)), w, h};
}

// How a window answers the program's writes; places it moves itself to are
// on the built-in display, which never goes. Only a new window refuses
// every move: one that starts refusing them may be parked by then, and no
// program could bring it back.
json Gen::behaviour(bool new_window) {
    json b = json::object();
    int kind = d_.pick(0, 8);
    if (kind == 4 && !new_window) kind = 0;
    switch (kind) {
        case 0: b["lag_ms"] = d_.pick(20, 200); break;
        case 1: b["settle_late_ms"] = d_.pick(50, 400); break;
        case 2: b["refuse"] = d_.pick(1, 3); break;
        case 3: b["refuse_size"] = true; break;
        case 4: b["refuse_move"] = true; break;
        case 5: b["size_step"] = {d_.pick(6, 10), d_.pick(12, 18)}; break;
        case 6: {
            const Box p = inside(screens_[0].visible, 400, 300);
            b["moves_to"] = {p.x, p.y};
            b["move_after_ms"] = d_.pick(0, 300);
            break;
        }
        case 7: b["vanish_after"] = d_.pick(4, 20); break;
        default:
            b["lag_ms"] = d_.pick(20, 120);
            b["settle_late_ms"] = d_.pick(50, 200);
            break;
    }
    return b;
}

void Gen::open_window() {
    const auto names = running(true);
    if (names.empty()) return;
    const std::string name = d_.one(names);
    std::vector<std::size_t> on;
    for (std::size_t i = 0; i < screens_.size(); ++i)
        if (plugged_[i]) on.push_back(i);
    const Screen& s = screens_[d_.one(on)];
    const int high = d_.pick(200, 800), wide = d_.pick(300, 1100);
    const Box f = inside(s.visible, wide, high);
    const std::string title = name + " " + std::to_string(++made_);
    json o = {{"app", name}, {"title", title}, {"frame", array(f)}};
    if (d_.chance(0.15))
        o["min_size"] = {d_.pick(200, static_cast<int>(f.w)), d_.pick(150, static_cast<int>(f.h))};
    else if (d_.chance(0.05))
        o["min_size"] = {d_.pick(900, 1300), d_.pick(600, 800)};
    if (d_.chance(0.07)) o["max_size"] = {f.w + d_.pick(0, 200), f.h + d_.pick(0, 200)};
    if (d_.chance(0.3)) o["behaviour"] = behaviour(true);
    if (o.contains("behaviour")) note_behaviour(title, o["behaviour"]);
    if (o.contains("min_size") || o.contains("max_size")) shaped_.insert(title);
    if (o.contains("max_size")) shaping_.insert(name);
    step(at_, {{"open", o}});
    open_.push_back({title, name});
    in_view_.push_back(title);
}

// One step of the user, the applications or the system, among those that
// make sense now.
void Gen::one_step() {
    std::vector<std::pair<int, std::function<void()>>> choices;
    auto can = [&](int weight, std::function<void()> f) { choices.emplace_back(weight, std::move(f)); };
    can(34, [&] { key(); });
    if (open_.size() < 12 && !running(true).empty()) can(10, [&] { open_window(); });
    if (open_.size() > 1) can(6, [&] { close_window(); });
    if (!in_view_.empty()) can(8, [&] { drag(); });
    if (!open_.empty()) can(5, [&] { step(at_, {{"focus", d_.one(open_).title}}); });
    can(3, [&] {
        step(at_, {{"scroll", {{"lines", d_.one(std::vector<int>{-2, -1, 1, 2})}, {"with", "ctrl-alt"}}}});
        in_view_.clear();
    });
    if (screens_.size() > 1) can(5, [&] { display_change(); });
    // An event and, 0.3-3 s later, its end; never two of a kind at once.
    auto pair = [&](int weight, bool& open, json first, json second) {
        if (open) return;
        can(weight, [this, &open, first, second] {
            step(at_, first);
            open = true;
            later(d_.real(0.3, 3.0), second, [o = &open] { *o = false; });
        });
    };
    pair(2, asleep_, {{"sleep", true}}, {{"wake", true}});
    pair(2, locked_, {{"lock", true}}, {{"unlock", true}});
    pair(1, screens_asleep_, {{"screens", "sleep"}}, {{"screens", "wake"}});
    pair(1, away_, {{"session", "away"}}, {{"session", "back"}});
    pair(2, paused_, {{"menu", "Pause tiling"}}, {{"menu", "Resume tiling"}});
    if (!running(false).empty()) {
        can(3, [&] {
            const std::string a = d_.one(running(false));
            // A hung application stays hung: only "recover" ends it.
            step(at_, {{"latency", {{"app", a}, {"ms", d_.pick(0, 150)}}}});
        });
        can(2, [&] { hang(); });
    }
    if (!open_.empty()) {
        can(3, [&] {
            json b = behaviour(false);
            b["title"] = d_.one(open_).title;
            note_behaviour(b["title"].get<std::string>(), b);
            step(at_, {{"behaviour", b}});
        });
        can(6, [&] { lag_burst(); });
        can(2, [&] {
            const Win& w = d_.one(open_);
            step(at_, {{"move", {{"title", w.title}, {"frame", array(inside(screens_[0].visible, 700, 500))}}}});
            hand_moved_ = true;
        });
    }
    if (running(false).size() > 1) can(1, [&] { quit_app(); });
    if (running(false).size() < kAppNames.size()) can(1, [&] { launch_app(); });
    can(2, [&] { step(at_, {{"menu", d_.chance(0.5) ? "Reset splits" : "Keyboard shortcuts"}}); });
    int total = 0;
    for (const auto& c : choices) total += c.first;
    int n = d_.pick(0, total - 1);
    for (const auto& c : choices) {
        if (n < c.first) return c.second();
        n -= c.first;
    }
}

void Gen::key() {
    const auto& keys = key_choices();
    int total = 0;
    for (const auto& k : keys) total += k.weight;
    int n = d_.pick(0, total - 1);
    for (const auto& k : keys) {
        if (n < k.weight) {
            step(at_, {{"key", k.name}});
            if (k.changes_view) in_view_.clear();
            if (k.name == "alt-f") filled_ = true;
            return;
        }
        n -= k.weight;
    }
}

void Gen::close_window() {
    const auto i = static_cast<std::size_t>(d_.pick(0, static_cast<int>(open_.size()) - 1));
    step(at_, {{"close", open_[i].title}});
    std::erase(in_view_, open_[i].title);
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
}

// A window dragged by its title bar or its corner, by as far as the
// pointer can go without leaving the screens.
void Gen::drag() {
    const std::string title = d_.one(in_view_);
    const bool resize = d_.chance(0.3);
    json g = {{"title", title}, {"ms", d_.pick(120, 500)}, {"steps", d_.pick(3, 8)}};
    g["by"] = resize ? json{d_.pick(-150, 150), d_.pick(-100, 100)} : json{d_.pick(-250, 250), d_.pick(-40, 200)};
    if (resize) g["resize"] = true;
    step(at_, {{"drag", g}});
}

void Gen::display_change() {
    std::vector<std::size_t> out, in;
    for (std::size_t i = 1; i < screens_.size(); ++i) (plugged_[i] ? in : out).push_back(i);
    in_view_.clear();
    if (!in.empty() && (out.empty() || d_.chance(0.6))) {
        const std::size_t i = d_.one(in);
        plugged_[i] = false;
        displays_at_ = at_;
        step(at_, {{"displays", displays_now()}});
        if (d_.chance(0.7)) later(d_.real(0.5, 4.0), {{"displays", json::array()}}, [this, i] { plugged_[i] = true; });
        return;
    }
    // Plugged back, unless its return is already on its way.
    for (const auto& due : due_)
        if (due.step.contains("displays")) return;
    plugged_[d_.one(out)] = true;
    displays_at_ = at_;
    step(at_, {{"displays", displays_now()}});
}

void Gen::hang() {
    const std::string a = d_.one(running(false));
    step(at_, {{"hang", a}});
    app(a).hung = true;
    if (d_.chance(0.7))
        later(d_.real(0.5, 5.0), {{"recover", a}}, [this, a] {
            if (app(a).running) app(a).hung = false;
        });
}

void Gen::quit_app() {
    const std::string a = d_.one(running(false));
    step(at_, {{"quit", a}});
    app(a).running = false;
    app(a).hung = false;
    for (const auto& w : open_)
        if (w.app == a) std::erase(in_view_, w.title);
    std::erase_if(open_, [&](const Win& w) { return w.app == a; });
}

void Gen::launch_app() {
    for (const auto& name : kAppNames) {
        auto it = std::find_if(apps_.begin(), apps_.end(), [&](const App& x) { return x.name == name; });
        if (it != apps_.end() && it->running) continue;
        if (it == apps_.end())
            apps_.push_back({name, true, false});
        else
            *it = {name, true, false};
        step(at_, {{"launch", launch(name)}});
        return;
    }
}

}  // namespace scenario_gen::detail
