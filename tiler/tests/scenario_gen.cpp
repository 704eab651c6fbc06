#include "scenario_gen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "core/hotkeys/hotkeys.hpp"
#include "platform/scenario.hpp"
#include "scenario_gen_state.hpp"

namespace scenario_gen {

using nlohmann::json;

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

namespace detail {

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

namespace {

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

}  // namespace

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

Scenario Gen::make() {
    Scenario sc;
    sc.seed = seed_;
    sc.ending = static_cast<Ending>(seed_ % 5);
    const bool kill = sc.ending == Ending::KillThenStart || sc.ending == Ending::KillThenUnpark;
    screens_ = make_screens(d_);
    plugged_.assign(screens_.size(), true);
    sc.performance_mode = d_.chance(0.5);

    json start = json::array();
    start.push_back({{"displays", displays_now()}});
    start.push_back(
        {{"default", {{"domain", "com.apple.spaces"}, {"key", "spans-displays"}, {"value", d_.chance(0.7)}}}});
    // A second start needs the permission it had: only runs that end at once wait for it.
    const bool late_trust = !kill && d_.chance(0.2);
    start.push_back({{"trust", !late_trust}});
    start.push_back({{"system_windows", true}});
    const int app_count = d_.pick(2, 4);
    for (int i = 0; i < app_count; ++i) {
        apps_.push_back({kAppNames[static_cast<std::size_t>(i)], true, false});
        start.push_back({{"launch", launch(apps_.back().name)}});
        if (d_.chance(0.3)) start.push_back({{"latency", {{"app", apps_.back().name}, {"ms", d_.pick(2, 60)}}}});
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
    somewhere(n_, 0.4, [&] { focus_owed_across(); });
    somewhere(n_, 0.35, [&] { drag_across_a_freeze(); });
    somewhere(n_, 0.6, [&] { carried_across_three(); });
    // And this round's, from numbers of their own once more.
    somewhere(w_, 0.3, [&] { cmd_tab_while_parking(); });
    somewhere(w_, 0.4, [&] { cmd_tab_while_focus_owed(); });
    somewhere(w_, 0.25, [&] { row_toggled_late(); });
    const bool quits = sc.ending == Ending::MenuQuit || sc.ending == Ending::PanicKey;
    const bool refused_before_quit = quits && w_.chance(0.45);
    const double kill_end = w_.real(0, 1);
    const bool carry = quits && x_.chance(0.8);
    sc.next_start = sc.ending == Ending::MenuQuit && x_.chance(0.5);
    const bool shared_title =
        (sc.next_start || sc.ending == Ending::KillThenStart || sc.ending == Ending::KillThenUnpark) && x_.chance(0.6);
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
    if (refused_before_quit) refused_park_then_own_move();
    // Whatever stands at its home as Quit comes stays there. Not judged
    // where a window moves itself: the program may lay out anew after any
    // quiet point for it (a rescan finds it on another display). Noted all
    // the same, so that Quit comes after the same quiet point.
    const bool noted = carry && carried_and_back();
    if (noted) step(at_, {{"expect", {{"home", "note"}}}, {"settled", true}, {"label", "home-noted"}});
    if (shared_title) titled_like_a_tile();
    const std::optional<json> left_after_quit = before_quit();
    // The kill right after what it is to find, or (a quarter of them) at any moment.
    if (kill && kill_end < 0.75 && (kill_end >= 0.4 || !unplugged_with_writes_on_way())) put_within_grasp();
    if (sc.next_start) recipes_.push_back("Quit, then a next start");
    sc.recipes = recipes_;
    if (sc.ending == Ending::MenuQuit) step(at_, {{"menu", "Quit"}});
    if (sc.ending == Ending::PanicKey) step(at_, {{"key", panic_key()}});
    sc.last_at = at_;
    if (sc.ending == Ending::Sigterm) sc.signal_at = d_.real(1.0, at_ + 1.5);
    if (kill) sc.signal_at = d_.real(0.8, at_ + 1.0);
    if (kill && kill_after_) sc.signal_at = at_ + *kill_after_;

    // Drawn last, so that each seed plays the desktop it played before.
    if (sc.performance_mode) sc.config["performance_mode"] = true;
    draw_sizes(sc.config);
    // A tile minimum larger than a display floats a window alone on its
    // workspace, and a report of a floating window there is not followed.
    if (sc.config.contains("min_tile") &&
        (sc.config["min_tile"]["w"].get<int>() > 1400 || sc.config["min_tile"]["h"].get<int>() > 800))
        for (auto it = steps_.begin(); it != steps_.end();)
            it = it->value("label", "").starts_with("focus-shown-") ||
                         it->value("label", "").find("-cmdtab-shown-") != std::string::npos
                     ? steps_.erase(it)
                     : std::next(it);
    // The kill's step is the last: played, it is the kill's mark.
    if (kill && kill_after_) sc.kill_after = Scenario::KillAfter{steps_.size(), *kill_after_};

    std::string about = fmt::format("seed {}: {} steps, ended by {}{}", seed_, steps_.size(), text(sc.ending),
                                    sc.next_start ? ", then a next start ended by SIGTERM" : "");
    if (sc.signal_at > 0) about += fmt::format(" {:.2f} s after the start", sc.signal_at);
    if (!sc.config.empty()) about += "; config.json: " + sc.config.dump();
    sc.file = {{"about", about}, {"start", start}, {"steps", steps_}};
    if (noted && !any_moves_itself(start))
        sc.file["end"] = json::array({{{"expect", {{"home", "kept"}}}, {"label", "home-kept"}}});
    if (left_after_quit) {
        if (!sc.file.contains("end")) sc.file["end"] = json::array();
        sc.file["end"].push_back(*left_after_quit);
    }
    return sc;
}

// The gaps and the tile minimum, each from anywhere in its documented
// range, the small ends and the defaults more often than the rest.
void Gen::draw_sizes(json& config) {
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

}  // namespace detail

const std::vector<std::string>& binding_keys() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& k : detail::key_choices()) out.push_back(k.name);
        return out;
    }();
    return names;
}

Scenario generate(unsigned seed, int steps) { return detail::Gen(seed, steps).make(); }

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
