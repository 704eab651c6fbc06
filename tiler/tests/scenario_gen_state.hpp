#pragma once
// Inside the scenario generator (scenario_gen.hpp): the seed's numbers, the
// generator's picture of the desktop, and the steps it writes, defined in
// files of one concept each: the scenario as a whole (scenario_gen.cpp), the
// random steps of the user, the applications and the system
// (scenario_steps_gen.cpp), what found faults (scenario_recipes_gen.cpp),
// a user's gestures and an application's own doings while the program
// waits for an application (scenario_waits_gen.cpp), and what a kill
// leaves (scenario_kills_gen.cpp).

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scenario_gen.hpp"

namespace scenario_gen::detail {

using nlohmann::json;

// The seed's numbers. Drawn from the engine's raw output, not through the
// standard distributions, so that a seed names one scenario on every library;
// and one draw a statement (or in a braced list, which runs left to right), as
// the order of a call's arguments or an operator's operands is the compiler's.
// Where two draws once shared a call, they keep the order GCC gave them, so
// that each seed plays what it played.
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
inline json array(const Box& b) { return json::array({b.x, b.y, b.w, b.h}); }

struct Screen {
    int id = 0;
    Box frame, visible;
    std::string name, uuid;
    bool builtin = false;
    json spec() const {
        return {{"id", id},     {"frame", array(frame)}, {"visible", array(visible)},
                {"name", name}, {"uuid", uuid},          {"builtin", builtin}};
    }
};

// The built-in display at the origin and up to two external ones beside it,
// right, left or above, never overlapping.
std::vector<Screen> make_screens(Draw& d);

struct KeyChoice {
    std::string name;
    int weight = 2;
    bool changes_view = false;  // a switch, a send or full screen: other windows go out of reach
};

// The key table's bindings but the panic key, as the player names them.
const std::vector<KeyChoice>& key_choices();
std::string panic_key();

inline const std::vector<std::string> kAppNames = {"Notes", "Terminal", "Mail", "Studio", "Browser", "Editor"};

struct App {
    std::string name;
    bool running = false;
    bool hung = false;
};

struct Win {
    std::string title, app;
};

// How much longer than the longest late move a quiet point lasts, in seconds.
inline constexpr double kQuiet = 0.2;
// After a change of the displays the program lays nothing out until they have
// been quiet for display_settle_ms (2 s); then it lays out once.
inline constexpr double kDisplaysSettle = 2.5;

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
        : d_(seed),
          x_(seed * 2654435761u + 1),
          n_(seed * 2246822519u + 7),
          w_(seed * 3266489917u + 13),
          seed_(seed),
          count_(steps) {}

    Scenario make();

private:
    // The scenario as a whole.
    void draw_sizes(json& config);

    // The generator's picture of the desktop, and the random steps.
    double longest_late() const;
    void note_behaviour(const std::string& title, const json& b);
    static bool whole(const json& b);
    void given_check(double at);
    void lag_burst();
    void step(double at, json s);
    json launch(const std::string& name);
    json displays_now() const;
    void later(double after, json s, std::function<void()> apply);
    void land_due(double until);
    std::vector<std::string> running(bool answering) const;
    App& app(const std::string& name);
    const App& app(const std::string& name) const;
    static Box inside(Draw& d, const Box& v, double w, double h);
    json behaviour(bool new_window);
    void open_window();
    void one_step();
    void key();
    void close_window();
    void drag();
    void display_change();
    void hang();
    void quit_app();
    void launch_app();
    Box inside(const Box& v, double w, double h) { return inside(d_, v, w, h); }

    // What found faults.
    void open_recipe_window(const std::string& app, const std::string& title, json behaviour, Box f,
                            std::optional<json> min_size = {});
    void ignoring_window();
    void refusing_for_good();
    void moving_itself();
    void row_moving_itself();
    void late_focus();
    bool any_moves_itself(const json& start) const;
    bool carried_and_back();
    void titled_like_a_tile();
    bool plain(const Win& w) const;
    void lag(const std::string& title, int ms);
    void slower_than_the_bound();
    void focus_owed_across();
    void drag_across_a_freeze();
    void carried_across_three();
    std::string label(const char* what) { return fmt::format("{}-{}", what, ++checks_); }
    void then(double after, json s);
    void go_to(const std::string& title);

    // What the program waits for while a user acts, or an application.
    std::string lone_app();
    bool may_float(const std::string& app) const;
    void to_own_workspace(const std::vector<std::string>& titles, int ws);
    void cmd_tab_while_parking();
    void cmd_tab_while_focus_owed();
    void row_toggled_late();
    void refused_park_then_own_move();
    std::optional<json> before_quit();

    // What a kill leaves.
    void stamp_steps();
    bool unplugged_with_writes_on_way();
    void put_within_grasp();

    Draw d_;
    Draw x_;  // the recipes' numbers
    Draw n_;  // the last round's recipes' numbers
    Draw w_;  // this round's: what the program waits for, and kills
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
    std::map<std::string, double> late_;      // seconds, by window title
    std::map<std::string, json> behaviours_;  // the last behaviour given, by window title
    std::set<std::string> shaped_;            // windows opened with a minimum or maximum size
    std::set<std::string> shaping_;           // applications with a window whose answers teach the program a maximum
    bool hand_moved_ = false;                 // a "move" step moved a window, which stays until a layout
    // Windows that stay where their application put them until Quit: no
    // recipe focuses them, carries them or names a new window after them.
    std::set<std::string> stay_put_;
    // A window its application moved after a park it ignored, with where:
    // checked there before Quit, and after it.
    std::optional<std::pair<std::string, Box>> own_moved_;
    // The kill comes this long after the last step has played.
    std::optional<double> kill_after_;
    int checks_ = 0;
    bool filled_ = false;  // alt-f was pressed: a window may fill the tiling area from then on
    int made_ = 0;
    bool asleep_ = false, locked_ = false, screens_asleep_ = false, away_ = false, paused_ = false;
    double displays_at_ = -1e9;  // when the displays last changed
};

}  // namespace scenario_gen::detail
