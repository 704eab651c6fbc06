// Scenario files: timed steps played against the desktop by a driver thread.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/scenario.hpp"

#include "platform/desktop.hpp"
#include "platform/sim.hpp"

namespace mac::scenario {

using namespace mac::sim;

namespace {

using nlohmann::json;

CGRect rect(const json& j) { return CGRectMake(j.at(0), j.at(1), j.at(2), j.at(3)); }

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
    auto ms = [](const json& v) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(v.get<double>() / 1000)); };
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

struct Step {
    Duration at{};
    json what;
};

// One step; false (with the reason) when it names what is not there.
bool apply(const json& s, std::string& error) {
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
        if (pid_t pid = need_app(s["recover"])) set_latency(pid, Duration::zero());
    } else if (s.contains("latency")) {
        if (pid_t pid = need_app(s["latency"].at("app")))
            set_latency(pid, std::chrono::duration_cast<Duration>(
                                 std::chrono::duration<double>(s["latency"].at("ms").get<double>() / 1000)));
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
        set_pointer(CGPointMake(s["pointer"].at(0), s["pointer"].at(1)));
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
    } else if (!s.contains("wait")) {
        error = "unknown step " + s.dump();
        return false;
    }
    return error.empty();
}

class Driver {
public:
    ~Driver() { stop(); }

    bool start(std::vector<Step> steps) {
        stop();
        {
            std::lock_guard g(m_);
            stop_ = false;
        }
        thread_ = clock::Thread([this, steps = std::move(steps)] { play(steps); });
        return true;
    }

    void stop() {
        {
            std::lock_guard g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void play(const std::vector<Step>& steps) {
        const auto start = clock::now();
        for (const auto& step : steps) {
            {
                std::unique_lock lk(m_);
                cv_.wait_until(lk, start + step.at, [&] { return stop_; });
                if (stop_) return;
            }
            std::string error;
            try {
                if (!apply(step.what, error)) std::fprintf(stderr, "scenario: %s\n", error.c_str());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "scenario: %s\n", e.what());
            }
        }
    }

    std::mutex m_;
    clock::CondVar cv_;
    bool stop_ = false;
    clock::Thread thread_;
};

Driver& driver() {
    static Driver d;
    return d;
}

}  // namespace

bool play(const std::string& text, std::string* error) {
    std::vector<Step> steps;
    try {
        const json j = json::parse(text);
        for (const auto& s : j.at("steps")) {
            const double at = s.value("at", 0.0);
            if (!(at >= 0)) throw std::runtime_error("a step's time must not be negative");
            steps.push_back(Step{std::chrono::duration_cast<Duration>(std::chrono::duration<double>(at)), s});
        }
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    return driver().start(std::move(steps));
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
