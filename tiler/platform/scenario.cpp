// Scenario files: timed steps played against the desktop by a driver thread.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/scenario.hpp"

#include "platform/desktop.hpp"
#include "platform/picture.hpp"
#include "platform/sim.hpp"
#include "platform/sim_ui.hpp"
#include "platform/ui_internal.hpp"

namespace mac::scenario {

using namespace mac::sim;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

CGRect rect(const json& j) { return CGRectMake(j.at(0), j.at(1), j.at(2), j.at(3)); }
CGPoint point(const json& j) { return CGPointMake(j.at(0), j.at(1)); }

Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

pid_t app_named(const std::string& name) {
    detail::Txn t;
    for (const auto& [pid, p] : t.d.procs)
        if (p.p.name == name) return pid;
    return 0;
}

CGWindowID window_titled(const std::string& title) {
    detail::Txn t;
    for (auto id : t.d.order)
        if (t.d.nodes.at(id).win->w.title == title) return id;
    return 0;
}

Response behaviour(const json& b) {
    Response r;
    auto ms = [](const json& v) { return seconds(v.get<double>() / 1000); };
    if (b.contains("lag_ms")) r.lag = ms(b["lag_ms"]);
    if (b.contains("settle_late_ms")) r.clamp_after = ms(b["settle_late_ms"]);
    if (b.contains("refuse")) r.refuse_writes = b["refuse"];
    if (b.contains("refuse_move")) r.refuse_move = b["refuse_move"];
    if (b.contains("refuse_size")) r.refuse_size = b["refuse_size"];
    if (b.contains("vanish_after")) r.vanish_after_writes = b["vanish_after"];
    if (b.contains("size_step")) r.size_step = CGSizeMake(b["size_step"].at(0), b["size_step"].at(1));
    if (b.contains("moves_to")) r.moves_to = CGPointMake(b["moves_to"].at(0), b["moves_to"].at(1));
    if (b.contains("move_after_ms")) r.move_after = ms(b["move_after_ms"]);
    return r;
}

// ---- keys

// Virtual key codes of the ANSI keyboard.
constexpr std::pair<const char*, std::uint16_t> kKeys[] = {
    {"a", 0},       {"s", 1},         {"d", 2},       {"f", 3},      {"h", 4},      {"g", 5},      {"z", 6},
    {"x", 7},       {"c", 8},         {"v", 9},       {"b", 11},     {"q", 12},     {"w", 13},     {"e", 14},
    {"r", 15},      {"y", 16},        {"t", 17},      {"1", 18},     {"2", 19},     {"3", 20},     {"4", 21},
    {"6", 22},      {"5", 23},        {"=", 24},      {"9", 25},     {"7", 26},     {"-", 27},     {"8", 28},
    {"0", 29},      {"]", 30},        {"o", 31},      {"u", 32},     {"[", 33},     {"i", 34},     {"p", 35},
    {"return", 36}, {"l", 37},        {"j", 38},      {"'", 39},     {"k", 40},     {";", 41},     {"\\", 42},
    {",", 43},      {"/", 44},        {"slash", 44},  {"n", 45},     {"m", 46},     {".", 47},     {"tab", 48},
    {"space", 49},  {"`", 50},        {"grave", 50},  {"delete", 51}, {"escape", 53}, {"esc", 53},  {"left", 123},
    {"right", 124}, {"down", 125},    {"up", 126},
};

constexpr std::pair<const char*, CGEventFlags> kModifiers[] = {
    {"shift", kCGEventFlagMaskShift},     {"ctrl", kCGEventFlagMaskControl},   {"control", kCGEventFlagMaskControl},
    {"alt", kCGEventFlagMaskAlternate},   {"option", kCGEventFlagMaskAlternate}, {"opt", kCGEventFlagMaskAlternate},
    {"cmd", kCGEventFlagMaskCommand},     {"command", kCGEventFlagMaskCommand}, {"caps", kCGEventFlagMaskAlphaShift},
};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Takes the leading "mod-" words off `rest`; false when a word is no modifier.
CGEventFlags take_modifiers(std::string& rest) {
    CGEventFlags flags = 0;
    for (bool more = true; more;) {
        more = false;
        for (const auto& [name, bit] : kModifiers) {
            const std::string word = std::string(name) + "-";
            // "alt--" is alt and the minus key: a modifier needs something after it.
            if (rest.size() > word.size() && rest.starts_with(word)) {
                flags |= bit;
                rest.erase(0, word.size());
                more = true;
                break;
            }
        }
    }
    return flags;
}

// "ctrl-alt": modifiers alone.
std::optional<CGEventFlags> modifiers(const std::string& name) {
    if (name.empty()) return CGEventFlags{0};
    std::string rest = lower(name) + "-";
    rest += "x";  // a key after the last modifier, taken off again below
    const CGEventFlags flags = take_modifiers(rest);
    if (rest != "x") return std::nullopt;
    return flags;
}

// ---- pictures

// The kinds of steps, in the order a step's members are looked at.
constexpr const char* kKinds[] = {"launch", "quit",   "open",    "close",  "move",    "behaviour", "hang",
                                  "recover", "latency", "focus",  "displays", "space", "trust",     "pointer",
                                  "button", "default", "key",     "scroll", "click",   "drag",      "menu",
                                  "alert",  "sleep",  "wake",    "lock",   "unlock",  "screens",   "session",
                                  "wait"};

std::string kind_of(const json& s) {
    for (const char* k : kKinds)
        if (s.contains(k)) return k;
    return "step";
}

// "key-alt-shift-1", "open-notes-1", "menu-quit".
std::string slug(const json& s) {
    const std::string kind = kind_of(s);
    std::string what;
    if (s.contains(kind)) {
        const json& v = s[kind];
        if (v.is_string()) {
            what = v.get<std::string>();
        } else if (v.is_object()) {
            for (const char* k : {"title", "app", "name", "domain"})
                if (v.contains(k) && v[k].is_string()) {
                    what = v[k].get<std::string>();
                    break;
                }
        } else if (v.is_array() && kind == "displays") {
            what = std::to_string(v.size());
        } else if (v.is_boolean() || v.is_number()) {
            what = v.dump();
        }
    }
    std::string out;
    for (char c : lower(kind + "-" + what)) {
        const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (word) out.push_back(c);
        else if (c == '/') out += out.empty() || out.back() == '-' ? "slash" : "-slash";
        else if (!out.empty() && out.back() != '-') out.push_back('-');
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.size() > 48) out.resize(48);
    return out;
}

struct Step {
    Duration at{};
    json what;
};

// ---- the driver

class Driver {
public:
    void start(std::vector<Step> steps, Duration picture_after) {
        stop();
        {
            std::lock_guard g(m_);
            stop_ = false;
        }
        pictures_.clear();
        if (const char* dir = std::getenv("VORLIX_RIRUR_PICTURES"); dir && *dir) {
            std::error_code ec;
            fs::create_directories(dir, ec);
            pictures_ = dir;
            std::ofstream(pictures_ / "steps.txt", std::ios::trunc);
        }
        thread_ = clock::Thread([this, steps = std::move(steps), picture_after] { play(steps, picture_after); });
    }

    void stop() {
        {
            std::lock_guard g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Waits on the process clock; false when the driver is stopping.
    bool pause_until(clock::Instant t) {
        std::unique_lock lk(m_);
        cv_.wait_until(lk, t, [&] { return stop_; });
        return !stop_;
    }

    // One step; false (with the reason) when it names what is not there.
    bool apply(const json& s, std::string& error);

private:
    void play(const std::vector<Step>& steps, Duration picture_after) {
        const auto start = clock::now();
        const std::size_t digits = std::max<std::size_t>(2, std::to_string(steps.size()).size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            if (!pause_until(start + step.at)) return;
            std::string number = std::to_string(i + 1);
            number.insert(0, digits - number.size(), '0');
            const std::string name = number + "-" + slug(step.what) + ".png";
            // A chosen menu row usually ends what there was to see: it is shown open first.
            const bool menu = step.what.contains("menu");
            if (menu && !pictures_.empty()) picture(name, step, true);
            std::string error;
            try {
                if (!apply(step.what, error)) std::fprintf(stderr, "scenario: %s\n", error.c_str());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "scenario: %s\n", e.what());
            }
            if (menu || pictures_.empty()) continue;
            auto due = clock::now() + picture_after;
            if (i + 1 < steps.size()) due = std::min(due, start + steps[i + 1].at);
            if (!pause_until(due)) return;
            picture(name, step, false);
        }
    }

    // Drawn on the main thread when the program's run loop is there to do it,
    // so that its panels are in the picture; without them otherwise.
    void picture(const std::string& name, const Step& step, bool open_menu) {
        const std::string path = (pictures_ / name).string();
        PictureOptions o;
        o.open_menu = open_menu;
        struct Shot {
            std::atomic<int> state{0};  // 0 waiting, 1 done, 2 given up
        };
        auto shot = std::make_shared<Shot>();
        bool drawn = false;
        if (app_running()) {
            ui::on_main([shot, path, o] {
                int waiting = 0;
                if (!shot->state.compare_exchange_strong(waiting, 3)) return;
                picture_to(path, o);
                shot->state = 1;
            });
            // A main thread busy in a long call must not stall the steps.
            const auto give_up = clock::now() + std::chrono::seconds(3);
            bool going = true;
            while (going && shot->state != 1 && clock::now() < give_up)
                going = pause_until(std::min(give_up, clock::now() + std::chrono::milliseconds(20)));
            int waiting = 0;
            drawn = !shot->state.compare_exchange_strong(waiting, 2);
            while (shot->state == 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!going) return;
        }
        if (!drawn) {
            o.panels = false;
            picture_to(path, o);
        }
        std::ofstream index(pictures_ / "steps.txt", std::ios::app);
        char at[32];
        std::snprintf(at, sizeof at, "%8.2f s", std::chrono::duration<double>(step.at).count());
        index << name << "  " << at << "  " << step.what.dump() << "\n";
    }

    static void picture_to(const std::string& path, const PictureOptions& o) {
        if (!mac::sim::picture(o).save_png(path)) std::fprintf(stderr, "scenario: cannot write %s\n", path.c_str());
    }

    // Holds the modifiers down around `press`, as a hand on the keyboard does.
    void chord_down(const Chord& c, int repeats) {
        const CGEventFlags held = c.flags & ~CGEventFlags{kCGEventFlagMaskAlphaShift};
        if (held) flags_changed(c.flags);
        key_down(c.code, c.flags, false);
        for (int r = 0; r < repeats; ++r) {
            if (!pause_until(clock::now() + std::chrono::milliseconds(35))) break;
            key_down(c.code, c.flags, true);
        }
        if (held) flags_changed(c.flags & kCGEventFlagMaskAlphaShift);
    }

    bool drag(const json& d, std::string& error);

    std::mutex m_;
    clock::CondVar cv_;
    bool stop_ = false;
    clock::Thread thread_;
    fs::path pictures_;
};

bool Driver::drag(const json& d, std::string& error) {
    const int steps = std::max(1, d.value("steps", 8));
    const Duration each = seconds(d.value("ms", 300.0) / 1000 / steps);
    const CGEventFlags flags = modifiers(d.value("with", std::string())).value_or(0);
    CGPoint from, to;
    CGWindowID id = 0;
    CGRect start{};
    const bool resize = d.value("resize", false);
    if (d.contains("title")) {
        id = window_titled(d["title"].get<std::string>());
        if (!id) {
            error = "no window " + d["title"].get<std::string>();
            return false;
        }
        start = frame(id);
        // The title bar, or the lower right corner for a resize.
        from = resize ? CGPointMake(start.origin.x + start.size.width - 2, start.origin.y + start.size.height - 2)
                      : CGPointMake(start.origin.x + std::fmin(80, start.size.width / 2), start.origin.y + 12);
        const CGPoint by = point(d.at("by"));
        to = CGPointMake(from.x + by.x, from.y + by.y);
    } else {
        from = point(d.at("from"));
        to = point(d.at("to"));
    }
    mouse(kCGEventLeftMouseDown, from, flags);
    for (int i = 1; i <= steps; ++i) {
        if (!pause_until(clock::now() + each)) break;
        const double f = static_cast<double>(i) / steps;
        const double dx = (to.x - from.x) * f, dy = (to.y - from.y) * f;
        if (id && exists(id)) {
            CGRect r = start;
            if (resize) {
                r.size.width += dx;
                r.size.height += dy;
            } else {
                r.origin.x += dx;
                r.origin.y += dy;
            }
            move(id, r);
        }
        mouse(kCGEventLeftMouseDragged, CGPointMake(from.x + dx, from.y + dy), flags);
    }
    mouse(kCGEventLeftMouseUp, to, flags);
    return true;
}

bool Driver::apply(const json& s, std::string& error) {
    auto need_app = [&](const json& name) {
        pid_t pid = app_named(name.get<std::string>());
        if (!pid) error = "no application " + name.get<std::string>();
        return pid;
    };
    auto need_window = [&](const json& title) {
        CGWindowID id = window_titled(title.get<std::string>());
        if (!id) error = "no window " + title.get<std::string>();
        return id;
    };
    if (s.contains("launch")) {
        const json& l = s["launch"];
        add_app(l.at("name"), l.value("bundle", std::string()));
    } else if (s.contains("quit")) {
        if (pid_t pid = need_app(s["quit"])) quit(pid);
    } else if (s.contains("open")) {
        const json& o = s["open"];
        pid_t pid = need_app(o.at("app"));
        if (!pid) return false;
        Window w{.pid = pid, .frame = rect(o.at("frame")), .title = o.value("title", std::string())};
        if (o.contains("min_size")) w.min_size = CGSizeMake(o["min_size"].at(0), o["min_size"].at(1));
        if (o.contains("max_size")) w.max_size = CGSizeMake(o["max_size"].at(0), o["max_size"].at(1));
        CGWindowID id = add_window(w);
        if (o.contains("behaviour")) set_response(id, behaviour(o["behaviour"]));
    } else if (s.contains("close")) {
        if (CGWindowID id = need_window(s["close"])) close_window(id);
    } else if (s.contains("move")) {
        if (CGWindowID id = need_window(s["move"].at("title"))) move(id, rect(s["move"].at("frame")));
    } else if (s.contains("behaviour")) {
        if (CGWindowID id = need_window(s["behaviour"].at("title"))) set_response(id, behaviour(s["behaviour"]));
    } else if (s.contains("hang")) {
        if (pid_t pid = need_app(s["hang"])) hang(pid);
    } else if (s.contains("recover")) {
        if (pid_t pid = need_app(s["recover"])) {
            set_latency(pid, Duration::zero());
            recover(pid);
        }
    } else if (s.contains("latency")) {
        if (pid_t pid = need_app(s["latency"].at("app")))
            set_latency(pid, seconds(s["latency"].at("ms").get<double>() / 1000));
    } else if (s.contains("focus")) {
        if (CGWindowID id = need_window(s["focus"])) focus(window(id).pid, id);
    } else if (s.contains("displays")) {
        std::vector<Display> ds;
        for (const auto& d : s["displays"])
            ds.push_back(Display{d.at("id"), rect(d.at("frame")), rect(d.at("visible")), d.value("name", std::string()),
                                 d.value("uuid", std::string()), d.value("builtin", false)});
        set_displays(std::move(ds));
    } else if (s.contains("space")) {
        switch_space(s["space"]);
    } else if (s.contains("trust")) {
        set_trusted(s["trust"]);
    } else if (s.contains("pointer")) {
        set_pointer(point(s["pointer"]));
    } else if (s.contains("button")) {
        set_left_button(s["button"]);
    } else if (s.contains("default")) {
        const json& d = s["default"];
        const json& v = d.at("value");
        Default value = v.is_boolean()          ? Default(v.get<bool>())
                        : v.is_number_integer() ? Default(v.get<std::int64_t>())
                        : v.is_number()         ? Default(v.get<double>())
                                                : Default(v.get<std::string>());
        defaults_set(d.at("domain"), d.at("key"), value);
    } else if (s.contains("key")) {
        const auto c = chord(s["key"].get<std::string>());
        if (!c) {
            error = "unknown key " + s["key"].get<std::string>();
            return false;
        }
        chord_down(*c, s.value("repeats", 0));
    } else if (s.contains("scroll")) {
        const json& sc = s["scroll"];
        const auto flags = modifiers(sc.value("with", std::string()));
        if (!flags) {
            error = "unknown modifiers " + sc.dump();
            return false;
        }
        const std::int64_t lines = sc.at("lines");
        scroll(lines * 10, lines, *flags);
    } else if (s.contains("click")) {
        const CGPoint p = point(s["click"]);
        if (s.value("right", false)) {
            mouse(kCGEventRightMouseDown, p);
            mouse(kCGEventRightMouseUp, p);
        } else {
            mouse(kCGEventLeftMouseDown, p);
            mouse(kCGEventLeftMouseUp, p);
        }
    } else if (s.contains("drag")) {
        return drag(s["drag"], error);
    } else if (s.contains("menu")) {
        const std::string title = s["menu"];
        const auto rows = status_menu();
        std::optional<std::size_t> row;
        for (std::size_t i = 0; i < rows.size() && !row; ++i)
            if (rows[i].title == title) row = i;
        for (std::size_t i = 0; i < rows.size() && !row; ++i)
            if (!rows[i].separator && rows[i].title.starts_with(title)) row = i;
        if (!row || !click_menu(*row)) {
            error = rows.empty() ? "no status menu" : "no menu item " + title + " to choose";
            return false;
        }
    } else if (s.contains("alert")) {
        const json& a = s["alert"];
        AlertAnswer answer;
        if (a.contains("button")) answer.button = a["button"].get<int>();
        if (a.contains("checkbox")) answer.checkbox = a["checkbox"].get<bool>();
        answer_alert(answer);
    } else if (s.contains("sleep")) {
        system_event(SystemEvent::WillSleep);
    } else if (s.contains("wake")) {
        system_event(SystemEvent::DidWake);
    } else if (s.contains("lock")) {
        system_event(SystemEvent::ScreenLocked);
    } else if (s.contains("unlock")) {
        system_event(SystemEvent::ScreenUnlocked);
    } else if (s.contains("screens")) {
        system_event(s["screens"] == "sleep" ? SystemEvent::ScreensDidSleep : SystemEvent::ScreensDidWake);
    } else if (s.contains("session")) {
        system_event(s["session"] == "away" ? SystemEvent::SessionDidResignActive
                                            : SystemEvent::SessionDidBecomeActive);
    } else if (!s.contains("wait")) {
        error = "unknown step " + s.dump();
        return false;
    }
    return error.empty();
}

Driver& driver() {
    // Stopped at exit before the desktop it plays on is destroyed: the desktop
    // is made first, and the driver itself is never destroyed.
    static Driver& d = []() -> Driver& {
        { detail::Txn t; }
        Driver& made = *std::make_unique<Driver>().release();
        std::atexit([] { driver().stop(); });
        return made;
    }();
    return d;
}

}  // namespace

std::optional<Chord> chord(const std::string& name) {
    std::string rest = lower(name);
    const CGEventFlags flags = take_modifiers(rest);
    for (const auto& [key, code] : kKeys)
        if (rest == key) return Chord{code, flags};
    return std::nullopt;
}

bool play(const std::string& text, std::string* error) {
    std::vector<Step> steps;
    json first;
    Duration picture_after = std::chrono::seconds(1);
    try {
        const json j = json::parse(text);
        for (const auto& s : j.at("steps")) {
            const double at = s.value("at", 0.0);
            if (!(at >= 0)) throw std::runtime_error("a step's time must not be negative");
            steps.push_back(Step{seconds(at), s});
        }
        if (j.contains("start")) first = j["start"];
        if (j.contains("picture_after")) {
            const double after = j["picture_after"];
            if (!(after >= 0)) throw std::runtime_error("picture_after must not be negative");
            picture_after = seconds(after);
        }
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    driver().stop();
    for (const auto& s : first) {
        std::string why;
        bool done = false;
        try {
            done = driver().apply(s, why);
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (!done) {
            if (error) *error = "start: " + why;
            return false;
        }
    }
    driver().start(std::move(steps), picture_after);
    return true;
}

bool play_file(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    return play(buf.str(), error);
}

void stop() { driver().stop(); }

void play_from_environment() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* path = std::getenv("VORLIX_RIRUR_SCENARIO");
        if (!path || !*path) return;
        std::string error;
        if (!play_file(path, &error)) std::fprintf(stderr, "scenario %s: %s\n", path, error.c_str());
    });
}

}  // namespace mac::scenario
