#include "scenario_gen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/hotkeys/hotkeys.hpp"
#include "platform/scenario.hpp"

namespace scenario_gen {

std::string_view text(Ending e) {
    switch (e) {
        case Ending::MenuQuit: return "Quit from the menu";
        case Ending::Sigterm: return "SIGTERM";
        case Ending::PanicKey: return "the panic key";
        case Ending::KillThenStart: return "SIGKILL, then a second start ended by SIGTERM";
        case Ending::KillThenUnpark: return "SIGKILL, then --unpark";
    }
    return "?";
}

namespace {

using nlohmann::json;

// The seed's numbers. Drawn from the engine's raw output, not through the
// standard distributions, so that a seed names one scenario on every library.
class Draw {
public:
    explicit Draw(unsigned seed) : rng_(seed) {}
    int pick(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<unsigned>(hi - lo + 1)); }
    double real(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(rng_()) / 4294967296.0); }
    bool chance(double p) { return real(0, 1) < p; }
    template <class T>
    const T& one(const std::vector<T>& v) {
        return v[rng_() % v.size()];
    }

private:
    std::mt19937 rng_;
};

struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};
json array(const Box& b) { return json::array({b.x, b.y, b.w, b.h}); }

struct Screen {
    int id = 0;
    Box frame, visible;
    std::string name, uuid;
    bool builtin = false;
    json spec() const {
        return {{"id", id}, {"frame", array(frame)}, {"visible", array(visible)}, {"name", name}, {"uuid", uuid},
                {"builtin", builtin}};
    }
};

// The built-in display at the origin and up to two external ones beside it,
// right, left or above, never overlapping.
std::vector<Screen> make_screens(Draw& d) {
    std::vector<Screen> out;
    const bool big = d.chance(0.4);
    Screen main{1, {0, 0, big ? 1728.0 : 1440.0, big ? 1117.0 : 900.0}, {}, "Built-in Retina Display",
                "37D8832A-2D66-02CA-B9F7-8F30A301B230", true};
    const double dock = d.chance(0.5) ? 70 : 0;
    main.visible = {0, 25, main.frame.w, main.frame.h - 25 - dock};
    out.push_back(main);
    std::vector<std::string> sides = {"right", "left", "above"};
    const int externals = d.one(std::vector<int>{0, 1, 1, 1, 2, 2});
    std::vector<std::string> chosen;
    for (int i = 0; i < externals; ++i) {
        const std::string side = sides[static_cast<std::size_t>(d.pick(0, static_cast<int>(sides.size()) - 1))];
        std::erase(sides, side);
        chosen.push_back(side);
    }
    const bool above = std::find(chosen.begin(), chosen.end(), "above") != chosen.end();
    const char* names[] = {"DELL U2720Q", "LG UltraFine"};
    const char* uuids[] = {"5A1C2E44-7F03-4B8E-9D21-3C6F0E9B7A15", "9B0F6E21-44C3-4D7A-8E5B-2F1A7C3D9E60"};
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const bool wide = d.chance(0.5);
        Screen s{static_cast<int>(i) + 2, {0, 0, wide ? 2560.0 : 1920.0, wide ? 1440.0 : 1080.0}, {}, names[i],
                 uuids[i], false};
        // Beside the built-in one, below any display above it.
        const double dy = above ? d.pick(0, 300) : d.pick(-300, 300);
        if (chosen[i] == "right") s.frame.x = main.frame.w, s.frame.y = dy;
        if (chosen[i] == "left") s.frame.x = -s.frame.w, s.frame.y = dy;
        if (chosen[i] == "above") s.frame.x = d.pick(-400, 400), s.frame.y = -s.frame.h;
        s.visible = {s.frame.x, s.frame.y + 25, s.frame.w, s.frame.h - 25};
        out.push_back(s);
    }
    return out;
}

struct KeyChoice {
    std::string name;
    int weight = 2;
    bool changes_view = false;  // a switch, a send or full screen: other windows go out of reach
};

// "ctrl-alt-shift-left": the binding's modifiers and the key the scenario
// driver knows by that code.
std::string key_name(const hotkeys::Binding& b) {
    std::string mods;
    if (b.flags & kCGEventFlagMaskControl) mods += "ctrl-";
    if (b.flags & kCGEventFlagMaskAlternate) mods += "alt-";
    if (b.flags & kCGEventFlagMaskShift) mods += "shift-";
    if (b.flags & kCGEventFlagMaskCommand) mods += "cmd-";
    for (const char* key : {"left", "right", "down", "up", "h", "j", "k", "l", "space", "0", "1", "2", "3", "4", "5",
                            "6", "7", "8", "9", "b", "t", "f", "r", "/", "escape"}) {
        const auto c = mac::scenario::chord(mods + key);
        if (c && c->code == b.keycode && c->flags == b.flags) return mods + key;
    }
    throw std::logic_error("no scenario name for the key code " + std::to_string(b.keycode));
}

const std::vector<KeyChoice>& key_choices() {
    static const std::vector<KeyChoice> keys = [] {
        using hotkeys::Kind;
        std::vector<KeyChoice> out;
        for (const auto& b : hotkeys::BINDINGS) {
            if (b.action.kind == Kind::Panic) continue;
            int weight = 2;
            // The first workspaces are the ones in use; the shortcuts panel is looked at now and then.
            if (b.action.has_ws()) weight = b.action.arg <= 4 ? 3 : 1;
            if (b.action.kind == Kind::Help) weight = 1;
            out.push_back({key_name(b), weight, b.action.has_ws() || b.action.kind == Kind::ToggleFullscreen});
        }
        return out;
    }();
    return keys;
}

std::string panic_key() {
    for (const auto& b : hotkeys::BINDINGS)
        if (b.action.kind == hotkeys::Kind::Panic) return key_name(b);
    throw std::logic_error("the key table has no panic key");
}

const std::vector<std::string> kAppNames = {"Notes", "Terminal", "Mail", "Studio", "Browser", "Editor"};

struct App {
    std::string name;
    bool running = false;
    bool hung = false;
};

struct Win {
    std::string title, app;
};

// How much longer than the longest late move a quiet point lasts, in seconds.
constexpr double kQuiet = 0.2;
// After a change of the displays the program lays nothing out until they have
// been quiet for display_settle_ms (2 s); then it lays out once.
constexpr double kDisplaysSettle = 2.5;

// A step due later (the wake after a sleep, a display plugged back...), with
// what it changes in the generator's picture of the desktop.
struct Due {
    double at = 0;
    json step;
    std::function<void()> apply;
};

class Gen {
public:
    Gen(unsigned seed, int steps)
        : d_(seed), x_(seed * 2654435761u + 1), n_(seed * 2246822519u + 7), seed_(seed), count_(steps) {}

    Scenario make() {
        Scenario sc;
        sc.seed = seed_;
        sc.ending = static_cast<Ending>(seed_ % 5);
        const bool kill = sc.ending == Ending::KillThenStart || sc.ending == Ending::KillThenUnpark;
        screens_ = make_screens(d_);
        plugged_.assign(screens_.size(), true);
        sc.performance_mode = d_.chance(0.5);

        json start = json::array();
        start.push_back({{"displays", displays_now()}});
        start.push_back({{"default", {{"domain", "com.apple.spaces"}, {"key", "spans-displays"},
                                      {"value", d_.chance(0.7)}}}});
        // A second start needs the permission it had: only runs that end at once wait for it.
        const bool late_trust = !kill && d_.chance(0.2);
        start.push_back({{"trust", !late_trust}});
        start.push_back({{"system_windows", true}});
        const int app_count = d_.pick(2, 4);
        for (int i = 0; i < app_count; ++i) {
            apps_.push_back({kAppNames[static_cast<std::size_t>(i)], true, false});
            start.push_back({{"launch", launch(apps_.back().name)}});
            if (d_.chance(0.3))
                start.push_back({{"latency", {{"app", apps_.back().name}, {"ms", d_.pick(2, 60)}}}});
        }

        double ready = 0.3;
        if (late_trust) {
            ready = d_.real(0.5, 2.0);
            step(ready, {{"trust", true}});
        }
        at_ = 0.1;
        for (int i = d_.pick(2, 6); i > 0; --i) {
            at_ += d_.real(0.05, 0.3);
            open_window();
        }
        // What found faults before, each on a fair share of seeds, drawn from
        // numbers of their own: the rest of the seed draws as it did.
        std::multimap<int, std::function<void()>> recipes;
        const auto somewhere = [&](Draw& d, double p, std::function<void()> f) {
            if (d.chance(p)) recipes.emplace(d.pick(0, count_ - 1), std::move(f));
        };
        somewhere(x_, 0.35, [&] { ignoring_window(); });
        somewhere(x_, 0.3, [&] { refusing_for_good(); });
        somewhere(x_, 0.3, [&] { moving_itself(); });
        somewhere(x_, 0.25, [&] { row_moving_itself(); });
        somewhere(x_, 0.4, [&] { late_focus(); });
        // This round's, from numbers of their own again, so that the ones
        // above draw as they did.
        somewhere(n_, 0.25, [&] { slower_than_the_bound(); });
        somewhere(n_, 0.3, [&] { focus_owed_across(); });
        somewhere(n_, 0.35, [&] { drag_across_a_freeze(); });
        somewhere(n_, 0.6, [&] { carried_across_three(); });
        const bool carry = (sc.ending == Ending::MenuQuit || sc.ending == Ending::PanicKey) && x_.chance(0.8);
        sc.next_start = sc.ending == Ending::MenuQuit && x_.chance(0.5);
        const bool shared_title =
            (sc.next_start || sc.ending == Ending::KillThenStart || sc.ending == Ending::KillThenUnpark) &&
            x_.chance(0.6);
        for (int i = 0; i < count_; ++i) {
            const double gap = d_.real(0.12, 0.45);
            // Nothing sent for longer than the longest lag: every move asked for has landed.
            if (gap > longest_late() + kQuiet) given_check(at_ + longest_late() + kQuiet / 2);
            at_ += gap;
            land_due(at_);
            one_step();
            for (auto [r, end] = recipes.equal_range(i); r != end; ++r) {
                at_ += 0.2;
                land_due(at_);
                r->second();
            }
        }
        land_due(1e9);
        // A user ends it once the program has started: its menu and keys are there then.
        at_ = std::max(at_, ready + 2.0) + d_.real(0.3, 1.0);
        // Whatever stands at its home as Quit comes stays there. Not judged
        // where a window moves itself: the program may lay out anew after any
        // quiet point for it (a rescan finds it on another display). Noted all
        // the same, so that Quit comes after the same quiet point.
        const bool noted = carry && carried_and_back();
        if (noted) step(at_, {{"expect", {{"home", "note"}}}, {"settled", true}, {"label", "home-noted"}});
        if (shared_title) titled_like_a_tile();
        if (sc.next_start) recipes_.push_back("Quit, then a next start");
        sc.recipes = recipes_;
        if (sc.ending == Ending::MenuQuit) step(at_, {{"menu", "Quit"}});
        if (sc.ending == Ending::PanicKey) step(at_, {{"key", panic_key()}});
        sc.last_at = at_;
        if (sc.ending == Ending::Sigterm) sc.signal_at = d_.real(1.0, at_ + 1.5);
        if (kill) sc.signal_at = d_.real(0.8, at_ + 1.0);

        // Drawn last, so that each seed plays the desktop it played before.
        if (sc.performance_mode) sc.config["performance_mode"] = true;
        draw_sizes(sc.config);
        // A tile minimum larger than a display floats a window alone on its
        // workspace, and a report of a floating window there is not followed.
        if (sc.config.contains("min_tile") &&
            (sc.config["min_tile"]["w"].get<int>() > 1400 || sc.config["min_tile"]["h"].get<int>() > 800))
            for (auto it = steps_.begin(); it != steps_.end();)
                it = it->value("label", "").starts_with("focus-shown-") ? steps_.erase(it) : std::next(it);

        std::string about =
            fmt::format("seed {}: {} steps, ended by {}{}", seed_, steps_.size(), text(sc.ending),
                        sc.next_start ? ", then a next start ended by SIGTERM" : "");
        if (sc.signal_at > 0) about += fmt::format(" {:.2f} s after the start", sc.signal_at);
        if (!sc.config.empty()) about += "; config.json: " + sc.config.dump();
        sc.file = {{"about", about}, {"start", start}, {"steps", steps_}};
        if (noted && !any_moves_itself(start))
            sc.file["end"] = json::array({{{"expect", {{"home", "kept"}}}, {"label", "home-kept"}}});
        return sc;
    }

private:
    // The gaps and the tile minimum, each from anywhere in its documented
    // range, the small ends and the defaults more often than the rest.
    void draw_sizes(json& config) {
        if (d_.chance(0.4)) return;
        const auto gap = [&] { return d_.chance(0.3) ? d_.pick(0, 2) : d_.pick(0, 64); };
        if (d_.chance(0.7)) config["gaps_in"] = gap();
        if (d_.chance(0.7)) config["gaps_out"] = gap();
        if (d_.chance(0.7)) {
            const auto side = [&] {
                return d_.chance(0.5) ? d_.pick(0, 12) : d_.chance(0.7) ? d_.pick(0, 400) : d_.pick(0, 10000);
            };
            config["min_tile"] = {{"w", side()}, {"h", side()}};
        }
    }

    // How long after the last write to them the windows' late moves may still
    // land: the longest lag, size settling late and move of their own in force.
    double longest_late() const {
        double out = 0;
        for (const auto& w : open_)
            if (const auto it = late_.find(w.title); it != late_.end()) out = std::max(out, it->second);
        return out;
    }

    void note_behaviour(const std::string& title, const json& b) {
        late_[title] = (b.value("lag_ms", 0) + b.value("settle_late_ms", 0) + b.value("move_after_ms", 0)) / 1000.0;
        behaviours_[title] = b;
        if (!whole(b)) shaping_.insert(title.substr(0, title.find(' ')));
    }

    // A behaviour under which a window takes every write whole, if late.
    static bool whole(const json& b) {
        return std::all_of(b.items().begin(), b.items().end(),
                           [](const auto& m) { return m.key() == "title" || m.key() == "lag_ms"; });
    }

    // The windows at the frames the program gave them, at a quiet point; none
    // while the program is told to stand still or an application answers nothing.
    void given_check(double at) {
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
    void lag_burst() {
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

    // ---- what found faults before

    // A window opened on the main display, from numbers of the recipes' own.
    void open_recipe_window(const std::string& app, const std::string& title, json behaviour, Box f,
                            std::optional<json> min_size = {}) {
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
    void ignoring_window() {
        const auto names = running(true);
        if (names.empty()) return;
        if (!open_.empty()) {
            step(at_, {{"focus", x_.one(open_).title}});
            at_ += 0.3;
        }
        const std::string app = x_.one(names);
        const Box f = inside(x_, screens_[0].visible, x_.pick(300, 700), x_.pick(200, 500));
        open_recipe_window(app, app + " " + std::to_string(++made_), {{"refuse", x_.pick(1, 3)}}, f);
        recipes_.push_back("ignores writes");
    }

    // An application refuses every move of a new window (alone on a workspace
    // of its own), or every size of a window from now on.
    void refusing_for_good() {
        if (x_.chance(0.5) || open_.empty()) {
            const auto names = running(true);
            if (names.empty()) return;
            step(at_, {{"key", fmt::format("alt-{}", x_.pick(5, 9))}});
            in_view_.clear();
            at_ += 0.4;
            const std::string app = x_.one(names);
            const Box f = inside(x_, screens_[0].visible, x_.pick(800, 1500), x_.pick(400, 900));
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
    void moving_itself() {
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
    void row_moving_itself() {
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
    void late_focus() {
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
    bool any_moves_itself(const json& start) const {
        const auto moves = [](const json& s) {
            const auto b = behaviour_of(s);
            return b && b->second->contains("moves_to");
        };
        return std::any_of(start.begin(), start.end(), moves) || std::any_of(steps_.begin(), steps_.end(), moves);
    }

    bool carried_and_back() {
        std::size_t plugged = 0;
        for (bool p : plugged_) plugged += p ? 1 : 0;
        if (plugged < 2 || open_.size() < 2) return false;
        const Win a = x_.one(open_), b = x_.one(open_);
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
    void titled_like_a_tile() {
        std::vector<Win> answering;
        for (const auto& w : open_)
            if (!app(w.app).hung && app(w.app).running) answering.push_back(w);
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
    bool plain(const Win& w) const {
        if (shaped_.count(w.title) || !app(w.app).running || app(w.app).hung) return false;
        const auto b = behaviours_.find(w.title);
        return b == behaviours_.end() || whole(b->second);
    }

    void lag(const std::string& title, int ms) {
        json b = {{"title", title}};
        if (ms > 0) b["lag_ms"] = ms;
        note_behaviour(title, b);
        step(at_, {{"behaviour", b}});
    }

    std::string label(const char* what) { return fmt::format("{}-{}", what, ++checks_); }

    // An application carries its writes out 2-6 s late, past the 2 s a move
    // of the program's is awaited: a window of its opens (its first tile
    // lands late), or one of its windows is given the lag; then keys move the
    // window about faster: sent to a workspace of its own, shown, left and
    // shown again, or swapped about and its layout cycled; now and then the
    // lag changes while writes are on their way. Then the windows at the
    // frames the program gave them once everything has landed.
    void slower_than_the_bound() {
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
            open_recipe_window(w.app, w.title, {{"lag_ms", longest}},
                               inside(n_, screens_[0].visible, n_.pick(300, 900), n_.pick(200, 600)));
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
            const std::vector<std::string> moves = {"alt-shift-left", "alt-shift-right", "alt-shift-up",
                                                    "alt-shift-down", "alt-r"};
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
    void focus_owed_across() {
        land_due(1e9);
        std::vector<Win> theirs;
        for (const auto& w : open_) {
            const auto b = behaviours_.find(w.title);
            if (app(w.app).running && !app(w.app).hung && (b == behaviours_.end() || !b->second.contains("vanish_after")))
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
        const auto then = [&](double after, json s) {
            at_ += after;
            step(at_, std::move(s));
        };
        // The user goes to a window by cmd-tab once the program has done what
        // it was asked: one it is still focusing would take the user's for its
        // answer, and without the gesture a window focused on a workspace not
        // shown is macOS's doing after a park.
        const auto go_to = [&](const std::string& title) {
            then(0.3, {{"expect", {{"home", "note"}}}, {"settled", true}, {"label", label("settled")}});
            then(0.1, {{"key", "cmd-tab"}});
            then(0, {{"focus", title}});
        };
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
        then(0, {{"expect", {{"window", asked}, {"parked", false}}}, {"settled", true},
                 {"label", label("focus-shown")}});
        recipes_.push_back(f == 0 ? "a focus answer owed across a pause" : "a focus answer owed across a sleep or lock");
    }

    // A window dragged by its title bar over its neighbours while the Mac
    // sleeps or locks, its displays sleep or one blinks out and back: the
    // freeze comes during the drag, the hand letting go once it has ended,
    // or right before the drop. The drag it cuts is dropped: once the
    // displays have settled, the windows at rest at their homes before stand
    // there still. Or the drag begins once the freeze has ended, while the
    // displays settle, and is answered: no tile is left over another.
    void drag_across_a_freeze() {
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
        json g = {{"title", title},
                  {"by", {(n_.chance(0.5) ? -1 : 1) * n_.pick(300, 900), n_.pick(-40, 120)}},
                  {"ms", ms},
                  {"steps", n_.pick(3, 6)}};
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
    void carried_across_three() {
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

    void step(double at, json s) {
        s["at"] = std::round(at * 1000) / 1000;
        steps_.push_back(std::move(s));
    }

    json launch(const std::string& name) {
        std::string bundle = name;
        std::transform(bundle.begin(), bundle.end(), bundle.begin(), [](unsigned char c) { return std::tolower(c); });
        return {{"name", name}, {"bundle", "com.example." + bundle}};
    }

    json displays_now() const {
        json out = json::array();
        for (std::size_t i = 0; i < screens_.size(); ++i)
            if (plugged_[i]) out.push_back(screens_[i].spec());
        return out;
    }

    void later(double after, json s, std::function<void()> apply) {
        due_.push_back({at_ + after, std::move(s), std::move(apply)});
    }

    void land_due(double until) {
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

    std::vector<std::string> running(bool answering) const {
        std::vector<std::string> out;
        for (const auto& a : apps_)
            if (a.running && (!answering || !a.hung)) out.push_back(a.name);
        return out;
    }

    App& app(const std::string& name) {
        return *std::find_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.name == name; });
    }
    const App& app(const std::string& name) const {
        return *std::find_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.name == name; });
    }

    Box inside(const Box& v, double w, double h) { return inside(d_, v, w, h); }
    static Box inside(Draw& d, const Box& v, double w, double h) {
        w = std::min(w, v.w - 20);
        h = std::min(h, v.h - 20);
        return {v.x + d.pick(0, static_cast<int>(v.w - w)), v.y + d.pick(0, static_cast<int>(v.h - h)), w, h};
    }

    // How a window answers the program's writes; places it moves itself to are
    // on the built-in display, which never goes. Only a new window refuses
    // every move: one that starts refusing them may be parked by then, and no
    // program could bring it back.
    json behaviour(bool new_window) {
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

    void open_window() {
        const auto names = running(true);
        if (names.empty()) return;
        const std::string name = d_.one(names);
        std::vector<std::size_t> on;
        for (std::size_t i = 0; i < screens_.size(); ++i)
            if (plugged_[i]) on.push_back(i);
        const Screen& s = screens_[d_.one(on)];
        const Box f = inside(s.visible, d_.pick(300, 1100), d_.pick(200, 800));
        const std::string title = name + " " + std::to_string(++made_);
        json o = {{"app", name}, {"title", title}, {"frame", array(f)}};
        if (d_.chance(0.15)) o["min_size"] = {d_.pick(200, static_cast<int>(f.w)), d_.pick(150, static_cast<int>(f.h))};
        else if (d_.chance(0.05)) o["min_size"] = {d_.pick(900, 1300), d_.pick(600, 800)};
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
    void one_step() {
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
        can(2, [&] {
            step(at_, {{"menu", d_.chance(0.5) ? "Reset splits" : "Keyboard shortcuts"}});
        });
        int total = 0;
        for (const auto& c : choices) total += c.first;
        int n = d_.pick(0, total - 1);
        for (const auto& c : choices) {
            if (n < c.first) return c.second();
            n -= c.first;
        }
    }

    void key() {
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

    void close_window() {
        const auto i = static_cast<std::size_t>(d_.pick(0, static_cast<int>(open_.size()) - 1));
        step(at_, {{"close", open_[i].title}});
        std::erase(in_view_, open_[i].title);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // A window dragged by its title bar or its corner, by as far as the
    // pointer can go without leaving the screens.
    void drag() {
        const std::string title = d_.one(in_view_);
        const bool resize = d_.chance(0.3);
        json g = {{"title", title}, {"ms", d_.pick(120, 500)}, {"steps", d_.pick(3, 8)}};
        g["by"] = resize ? json{d_.pick(-150, 150), d_.pick(-100, 100)} : json{d_.pick(-250, 250), d_.pick(-40, 200)};
        if (resize) g["resize"] = true;
        step(at_, {{"drag", g}});
    }

    void display_change() {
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

    void hang() {
        const std::string a = d_.one(running(false));
        step(at_, {{"hang", a}});
        app(a).hung = true;
        if (d_.chance(0.7))
            later(d_.real(0.5, 5.0), {{"recover", a}}, [this, a] {
                if (app(a).running) app(a).hung = false;
            });
    }

    void quit_app() {
        const std::string a = d_.one(running(false));
        step(at_, {{"quit", a}});
        app(a).running = false;
        app(a).hung = false;
        for (const auto& w : open_)
            if (w.app == a) std::erase(in_view_, w.title);
        std::erase_if(open_, [&](const Win& w) { return w.app == a; });
    }

    void launch_app() {
        for (const auto& name : kAppNames) {
            auto it = std::find_if(apps_.begin(), apps_.end(), [&](const App& x) { return x.name == name; });
            if (it != apps_.end() && it->running) continue;
            if (it == apps_.end()) apps_.push_back({name, true, false});
            else *it = {name, true, false};
            step(at_, {{"launch", launch(name)}});
            return;
        }
    }

    Draw d_;
    Draw x_;  // the recipes' numbers
    Draw n_;  // this round's recipes' numbers
    std::vector<std::string> recipes_;
    unsigned seed_;
    int count_ = 0;
    json steps_ = json::array();
    double at_ = 0;
    std::vector<Screen> screens_;
    std::vector<bool> plugged_;
    std::vector<App> apps_;
    std::vector<Win> open_;
    std::vector<std::string> in_view_;  // windows a drag can reach: opened since the last switch
    std::vector<Due> due_;
    std::map<std::string, double> late_;  // seconds, by window title
    std::map<std::string, json> behaviours_;  // the last behaviour given, by window title
    std::set<std::string> shaped_;            // windows opened with a minimum or maximum size
    std::set<std::string> shaping_;  // applications with a window whose answers teach the program a maximum
    bool hand_moved_ = false;                 // a "move" step moved a window, which stays until a layout
    int checks_ = 0;
    bool filled_ = false;  // alt-f was pressed: a window may fill the tiling area from then on
    int made_ = 0;
    bool asleep_ = false, locked_ = false, screens_asleep_ = false, away_ = false, paused_ = false;
    double displays_at_ = -1e9;  // when the displays last changed
};

}  // namespace

const std::vector<std::string>& binding_keys() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& k : key_choices()) out.push_back(k.name);
        return out;
    }();
    return names;
}

Scenario generate(unsigned seed, int steps) { return Gen(seed, steps).make(); }

std::optional<std::pair<std::string, const json*>> behaviour_of(const json& step) {
    if (step.contains("behaviour")) return std::pair{step["behaviour"].value("title", ""), &step["behaviour"]};
    if (step.contains("open") && step["open"].contains("behaviour"))
        return std::pair{step["open"].value("title", ""), &step["open"]["behaviour"]};
    return std::nullopt;
}

std::vector<std::string> drawn(const Scenario& sc) {
    std::vector<std::string> out = sc.recipes;
    const auto add = [&](const std::string& what) {
        if (std::find(out.begin(), out.end(), what) == out.end()) out.push_back(what);
    };
    for (const char* list : {"start", "steps"})
        for (const auto& s : sc.file[list]) {
            const auto given = behaviour_of(s);
            const json* b = given ? given->second : nullptr;
            if (b && b->contains("refuse")) add("ignores writes");
            if (b && b->value("refuse_move", false)) add("refuses moves");
            if (b && b->value("refuse_size", false)) add("refuses sizes");
            if (b && b->contains("moves_to")) add("moves itself");
            if (s.contains("latency") && s["latency"].value("ms", 0) >= 100) add("answers late (100 ms or more)");
            if (s.contains("hang")) add("hangs");
            if (s.contains("displays") && list == std::string("start")) {
                const auto n = s["displays"].size();
                const bool quit = sc.ending == Ending::MenuQuit || sc.ending == Ending::PanicKey;
                if (n >= 2 && quit) add(n == 2 ? "two displays, Quit" : "three displays, Quit");
            }
        }
    if (sc.ending == Ending::KillThenStart) add("SIGKILL, then a next start");
    if (sc.ending == Ending::KillThenUnpark) add("SIGKILL, then --unpark");
    return out;
}

}  // namespace scenario_gen
