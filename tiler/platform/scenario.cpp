// Scenario files: timed steps played against the desktop by a driver thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/scenario.hpp"

#include "platform/desktop.hpp"
#include "platform/expect.hpp"
#include "platform/own_file.hpp"
#include "platform/picture.hpp"
#include "platform/script.hpp"
#include "platform/sim.hpp"
#include "platform/sim_ui.hpp"
#include "platform/step_pictures.hpp"
#include "platform/verdict.hpp"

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

std::string app_name(pid_t pid) {
    detail::Txn t;
    const auto it = t.d.procs.find(pid);
    return it == t.d.procs.end() ? std::string() : it->second.p.name;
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

// ---- the driver

class Driver {
public:
    // `ends_program`: the program plays it from its environment, and a
    // scenario that leaves it running is ended as a logout would end it.
    void start(Script script, std::map<std::string, std::string> known, bool ends_program) {
        stop();
        std::vector<std::string> labels;
        for (const auto* list : {&script.steps, &script.end})
            for (const auto& s : *list)
                if (s.check) labels.push_back(s.label);
        {
            std::lock_guard g(m_);
            stop_ = false;
            finished_ = false;
            next_ = 0;
            verdict_ = Verdict(std::move(known), labels);
            failures_.clear();
        }
        picture_.reset();  // of the steps of the play before
        pictures_.reset();
        if (const char* dir = std::getenv("VORLIX_RIRUR_PICTURES"); dir && *dir) pictures_.emplace(dir);
        folder_ = expect::program_folder();
        report_ = labels.empty() ? Report::None : Report::Due;
        played_ = report_;
        marks_ = expect::marks_now();
        script_ = std::move(script);
        ends_program_ = ends_program;
        started_ = clock::now();
        offset_ = {};
        thread_ = clock::Thread([this] { play(); });
    }

    // Stops the steps; the expectations are not weighed.
    void stop() {
        halt();
        std::lock_guard g(m_);
        finished_ = true;
    }

    // Stops the steps, counts the expectations not reached as failed, runs
    // the end checks and writes the summary; once per scenario.
    void finish() {
        halt();
        {
            std::lock_guard g(m_);
            if (finished_) return;
            finished_ = true;
        }
        const double ended = std::chrono::duration<double>(clock::now() - started_ - offset_).count();
        for (std::size_t i = next_; i < script_.steps.size(); ++i) {
            const Step& s = script_.steps[i];
            if (!s.check) continue;
            char why[96];
            std::snprintf(why, sizeof why, "not checked: the scenario ended at t=%.2f s", ended);
            record(s, expect::Result{false, expect::check(*s.check, marks_, folder_).expected, why});
        }
        // The end is the desktop the user is left with: what the applications
        // were still doing when the program ended, they do all the same.
        mac::sim::land_all();
        for (const Step& s : script_.end) record(s, expect::check(*s.check, marks_, folder_));
        if (report_ == Report::None) return;  // nothing was expected
        const std::string line = outcome().summary;
        std::fprintf(stderr, "%s\n", line.c_str());
        report(line);
    }

    Outcome outcome() {
        std::lock_guard g(m_);
        return Outcome{verdict_.met(), verdict_.failed(), failures_, verdict_.summary(), verdict_.passed()};
    }

    // Waits on the process clock, until `done` holds when there is one;
    // false when the driver is stopping.
    bool pause_until(clock::Instant t, const std::function<bool()>& done = {}) {
        std::unique_lock lk(m_);
        cv_.wait_until(lk, t, [&] { return stop_ || (done && done()); });
        return !stop_;
    }
    // Makes a pause look at its `done` again.
    void wake() {
        { std::lock_guard g(m_); }
        cv_.notify_all();
    }

    // One step; false (with the reason) when it names what is not there.
    bool apply(const json& s, std::string& error);

private:
    void halt() {
        {
            std::lock_guard g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        // The exit may come from a step the driver itself plays.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        if (pictures_) pictures_->drain();
    }

    // A step's picture, taken at `due` at the latest.
    struct Due {
        std::string name;
        const Step* step = nullptr;
        clock::Instant due{};
    };

    // Waits for `t`, taking a picture that falls due meanwhile; false when stopping.
    bool wait_until(clock::Instant t) {
        if (picture_ && picture_->due <= t) {
            if (!pause_until(picture_->due)) return false;
            take_picture();
        }
        return pause_until(t);
    }

    void take_picture() {
        if (!picture_) return;
        const Due p = *picture_;
        picture_.reset();
        picture(p.name, *p.step, false);
    }

    void play() {
        const auto& steps = script_.steps;
        std::size_t actions = 0;
        for (const auto& s : steps) actions += s.check ? 0 : 1;
        const std::size_t digits = std::max<std::size_t>(2, std::to_string(actions).size());
        std::size_t action = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            if (!wait_until(started_ + offset_ + step.at)) return;
            if (step.check) {
                // The expectations of one time are checked together.
                std::size_t last = i;
                while (last + 1 < steps.size() && steps[last + 1].check && steps[last + 1].at == step.at) ++last;
                if (!expectations(i, last + 1)) return;
                // A step waits for the expectations before it: the rest of the scenario moves later.
                const auto done = clock::now();
                if (last + 1 < steps.size() && started_ + offset_ + steps[last + 1].at < done)
                    offset_ = done - started_ - steps[last + 1].at;
                marks_ = expect::marks_now();
                i = last;
                std::lock_guard g(m_);
                next_ = i + 1;
                continue;
            }
            take_picture();  // due at the latest when the next action comes
            std::string number = std::to_string(++action);
            number.insert(0, digits - number.size(), '0');
            const std::string name = number + "-" + picture_slug(step.what) + ".png";
            // A chosen menu row usually ends what there was to see: it is shown open first.
            const bool menu = step.what.contains("menu");
            if (menu && pictures_) picture(name, step, true);
            // Expectations that wait play the rest later: when each step came, in the log's clock.
            char when[64];
            std::snprintf(when, sizeof when, "%.3f step %zu",
                          std::chrono::duration<double>(clock::wall().time_since_epoch()).count(), step.index);
            keep(played_, "played.txt", when);
            std::string error;
            try {
                if (!apply(step.what, error)) std::fprintf(stderr, "scenario: step %zu: %s\n", step.index, error.c_str());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "scenario: step %zu: %s\n", step.index, e.what());
            }
            {
                std::lock_guard g(m_);
                next_ = i + 1;
            }
            if (!menu && pictures_) picture_ = Due{name, &step, clock::now() + script_.picture_after};
        }
        if (picture_ && !wait_until(picture_->due)) return;
        take_picture();
        if (!ends_program_ || !pause_until(clock::now() + UNENDED_LIMIT)) return;
        // No step ended the program: the run fails, and ends as a logout would end it.
        char seen[160];
        std::snprintf(seen, sizeof seen,
                      "it still running %lld s after the last step; ended as a logout would end it (SIGTERM)",
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(UNENDED_LIMIT).count()));
        record("the end of the steps", "program-ends",
               expect::Result{false, "a step that ends the program (a Quit, the panic key)", seen});
        ::kill(::getpid(), SIGTERM);
    }

    // Checks the expectations [from, to) until each holds or its time is up;
    // false when stopping.
    bool expectations(std::size_t from, std::size_t to) {
        std::vector<std::optional<expect::Result>> done(to - from);
        const auto& steps = script_.steps;
        const auto first = steps.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = steps.begin() + static_cast<std::ptrdiff_t>(to);
        if (std::any_of(first, last, [](const Step& s) { return s.settled; })) {
            // One asking for the whole point makes the point whole.
            const bool engine_only =
                std::none_of(first, last, [](const Step& s) { return s.settled && !s.engine_only; });
            const Settled settled = settle_desktop(
                clock::now() + SETTLE_LIMIT, [this](clock::Instant t) { return pause_until(t); }, engine_only);
            if (!pause_until(clock::now())) return false;
            if (!settled.reached)
                for (std::size_t k = 0; k < done.size(); ++k)
                    if (const Step& s = steps[from + k]; s.settled)
                        done[k] = expect::Result{false, expect::check(*s.check, marks_, folder_).expected,
                                                 "the program had not settled after " +
                                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                                        SETTLE_LIMIT)
                                                                        .count()) +
                                                     " s: " + settled.busy};
            // Every write a window was sent is one the program's book knows.
            if (settled.reached && !settled.quitting)
                if (const std::string unbooked = unbooked_writes(unbooked_told_); !unbooked.empty()) {
                    const Step& s = steps[from];
                    char at[64];
                    std::snprintf(at, sizeof at, "the settled point of step %zu (t=%.2f s)", s.index,
                                  std::chrono::duration<double>(s.at).count());
                    record(at, "writes-booked",
                           expect::Result{false, "every write of a window's position or size booked by the program",
                                          unbooked});
                }
            // A program that quits lays nothing out from then on (its restore
            // runs, the desktop plays on): where its windows stand, and which
            // has the keys, says nothing of what it gave them.
            const auto laid_out = [](const expect::Check& c) {
                return c.subject == expect::Subject::Given || c.subject == expect::Subject::Focus ||
                       (c.subject == expect::Subject::Home && !c.noting);
            };
            if (settled.reached && settled.quitting)
                for (std::size_t k = 0; k < done.size(); ++k)
                    if (const Step& s = steps[from + k]; s.settled && laid_out(*s.check))
                        done[k] = expect::Result{false, expect::check(*s.check, marks_, folder_).expected,
                                                 "not checked: the program was quitting"};
        }
        const auto begun = clock::now();
        for (std::size_t left = static_cast<std::size_t>(std::count(done.begin(), done.end(), std::nullopt)); left > 0;) {
            for (std::size_t k = 0; k < done.size(); ++k) {
                if (done[k]) continue;
                const Step& step = script_.steps[from + k];
                expect::Result r = expect::check(*step.check, marks_, folder_);
                if (r.met || clock::now() >= begun + step.within) done[k] = std::move(r), --left;
            }
            if (left > 0 && !wait_until(clock::now() + std::chrono::milliseconds(20))) return false;
        }
        for (std::size_t k = 0; k < done.size(); ++k) record(script_.steps[from + k], *done[k]);
        return true;
    }

    void record(const Step& step, const expect::Result& r) {
        char at[64];
        if (step.end)
            std::snprintf(at, sizeof at, "end check %zu", step.index);
        else
            std::snprintf(at, sizeof at, "step %zu (t=%.2f s)", step.index,
                          std::chrono::duration<double>(step.at).count());
        record(at, step.label, r);
    }

    void record(const std::string& at, const std::string& label, const expect::Result& r) {
        std::lock_guard g(m_);
        verdict_.add(label, r.met);
        if (r.met) return;
        std::string line = "expect failed at " + at + " " + label + ": expected " + r.expected + "; seen " + r.seen;
        if (const std::string* why = verdict_.known_reason(label)) line += " [known fault: " + *why + "]";
        std::fprintf(stderr, "%s\n", line.c_str());
        report(line);
        failures_.push_back(std::move(line));
    }

    enum class Report : std::uint8_t { None, Due, Begun, Refused };
    void report(const std::string& line) { keep(report_, "expectations.txt", line); }

    // A line of expectations.txt or played.txt, kept where the run keeps its
    // own files: the pictures' folder, else the folder the program's log is
    // in, which is never a temporary folder the program refused. Made by the
    // first line once that folder is there, by the rule for the stand-in's
    // files; a refusal at its name is told once, and nothing more is written.
    void keep(Report& file, const char* name, const std::string& line) {
        if (file == Report::None || file == Report::Refused) return;
        const fs::path folder = pictures_ ? pictures_->folder() : fs::path(expect::log_file()).parent_path();
        if (folder.empty()) return;
        std::error_code ec;
        if (pictures_) fs::create_directories(folder, ec);
        // A folder that is not yet there, or not yet the one the log moved to
        // from a temporary folder the program refuses: looked at again next line.
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
        std::string why;
        if (sim::write_own_file(folder / name, line + "\n", file == Report::Begun, why)) {
            file = Report::Begun;
            return;
        }
        file = Report::Refused;
        std::fprintf(stderr, "scenario: %s not written: %s\n", name, why.c_str());
    }

    void picture(const std::string& name, const Step& step, bool open_menu) {
        pictures_->take(name, step.at, step.what, open_menu,
                        PlayerWait{[this](clock::Instant t, const std::function<bool()>& done) {
                                       return pause_until(t, done);
                                   },
                                   [this] { wake(); }});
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
    bool write_parked(const json& records, std::string& error);

    std::mutex m_;
    clock::CondVar cv_;
    bool stop_ = false;
    bool finished_ = true;
    std::size_t next_ = 0;  // the first step not played
    Verdict verdict_{{}, {}};
    std::vector<std::string> failures_;
    std::map<std::uint32_t, Booked> unbooked_told_;  // writes past the book already told
    clock::Thread thread_;
    Script script_;
    std::optional<StepPictures> pictures_;
    fs::path folder_;
    Report report_ = Report::None, played_ = Report::None;
    std::optional<Due> picture_;
    bool ends_program_ = false;
    expect::Marks marks_;
    clock::Instant started_{};
    Duration offset_{};
};

// parked.json as an earlier run (or a hand) left it: a record a window,
// named by its title, with its home; the displays are those of now.
bool Driver::write_parked(const json& records, std::string& error) {
    const auto r = [](const CGRect& f) {
        return json{{"x", f.origin.x}, {"y", f.origin.y}, {"w", f.size.width}, {"h", f.size.height}};
    };
    json file = json::object();
    file["visible"] = nullptr;
    file["displays"] = json::array();
    for (const Display& d : displays()) {
        if (file["visible"].is_null()) file["visible"] = r(d.visible);
        file["displays"].push_back(r(d.visible));
    }
    file["windows"] = json::array();
    std::uint64_t seq = 0;
    for (const json& rec : records) {
        const CGWindowID id = window_titled(rec.at("window").get<std::string>());
        if (!id) {
            error = "no window " + rec.at("window").get<std::string>();
            return false;
        }
        const pid_t pid = window(id).pid;
        file["windows"].push_back({{"id", id},
                                   {"pid", pid},
                                   {"exe", rec.value("exe", app_name(pid))},
                                   {"home", r(rect(rec.at("home")))},
                                   {"seq", ++seq}});
    }
    // The start steps come before the driver knows its folder.
    const fs::path folder = expect::program_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (sim::write_own_file(folder / "parked.json", file.dump(2), false, error)) return true;
    error = "parked.json not written: " + error;
    return false;
}

// Where a hand presses a window to drag it: its lower right corner for a
// resize, else its title bar 80 pt in (half way on a narrower one), moved onto
// the part of the bar that shows; none where that lies on no display, as the
// pointer never leaves them (a parked window offers a sliver of its bar).
std::optional<CGPoint> press_point(const CGRect& f, bool resize, const std::vector<Display>& ds) {
    const CGPoint want = resize ? CGPointMake(f.origin.x + f.size.width - 2, f.origin.y + f.size.height - 2)
                                : CGPointMake(f.origin.x + std::fmin(80, f.size.width / 2), f.origin.y + 12);
    const CGRect grip = resize ? CGRectMake(want.x, want.y, 1, 1) : CGRectMake(f.origin.x, f.origin.y, f.size.width, 22);
    std::optional<CGPoint> best;
    double best_off = 0;
    for (const Display& d : ds) {
        const double x0 = std::fmax(grip.origin.x, d.frame.origin.x);
        const double x1 = std::fmin(grip.origin.x + grip.size.width, d.frame.origin.x + d.frame.size.width);
        const double y0 = std::fmax(grip.origin.y, d.frame.origin.y);
        const double y1 = std::fmin(grip.origin.y + grip.size.height, d.frame.origin.y + d.frame.size.height);
        if (x1 - x0 < 1 || y1 - y0 < 1) continue;
        const CGPoint p = CGPointMake(std::clamp(want.x, x0, x1 - 1), std::clamp(want.y, y0, y1 - 1));
        const double off = std::hypot(p.x - want.x, p.y - want.y);
        if (!best || off < best_off) {
            best = p;
            best_off = off;
        }
    }
    return best;
}

// A hand takes a window by its title bar where the bar shows: the point on
// the bar's line nearest to `p` where no other window stands in front of it,
// on a display; `p` itself where no such point is left.
CGPoint where_it_shows(CGWindowID id, const CGRect& f, CGPoint p, const std::vector<Display>& ds) {
    const auto shows = [&](double x) {
        const CGPoint at = CGPointMake(x, p.y);
        const auto hit = detail::window_at(at);
        return hit && hit->second == id &&
               std::any_of(ds.begin(), ds.end(), [&](const Display& d) { return detail::contains(d.frame, at); });
    };
    const double left = f.origin.x, right = f.origin.x + f.size.width;
    for (double off = 0; p.x - off >= left || p.x + off < right; ++off) {
        if (p.x - off >= left && shows(p.x - off)) return CGPointMake(p.x - off, p.y);
        if (p.x + off < right && shows(p.x + off)) return CGPointMake(p.x + off, p.y);
    }
    return p;
}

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
        const std::optional<CGPoint> press = press_point(start, resize, displays());
        if (!press) {
            error = resize ? "the lower right corner of " : "no part of the title bar of ";
            error += d["title"].get<std::string>() + (resize ? " lies on no display" : " shows on a display");
            error += ": no hand can press it";
            return false;
        }
        from = resize ? *press : where_it_shows(id, start, *press, displays());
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
        // The pointer leads and the window follows, as the window server
        // moves a window in the hand on the pointer's event.
        mouse(kCGEventLeftMouseDragged, CGPointMake(from.x + dx, from.y + dy), flags);
        if (id && exists(id)) {
            CGRect r = start;
            if (resize) {
                // The corner stops at the window's minimum, as macOS stops it,
                // and a window without one keeps a point of each side.
                const std::optional<CGSize> least = mac::sim::window(id).min_size;
                r.size.width = std::fmax(r.size.width + dx, least ? std::fmax(least->width, 1.0) : 1.0);
                r.size.height = std::fmax(r.size.height + dy, least ? std::fmax(least->height, 1.0) : 1.0);
            } else {
                r.origin.x += dx;
                r.origin.y += dy;
            }
            move(id, r);
        }
    }
    // A hand that holds on lets go at a "release" step.
    if (!d.value("hold", false)) mouse(kCGEventLeftMouseUp, to, flags);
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
        // As on a Mac, launching an application already running (on a desktop an
        // earlier run left) finds it: no second process of that name.
        const json& l = s["launch"];
        if (!app_named(l.at("name").get<std::string>())) add_app(l.at("name"), l.value("bundle", std::string()));
    } else if (s.contains("quit")) {
        if (pid_t pid = need_app(s["quit"])) quit(pid);
    } else if (s.contains("open")) {
        const json& o = s["open"];
        pid_t pid = need_app(o.at("app"));
        if (!pid) return false;
        Window w{.pid = pid, .frame = rect(o.at("frame")), .title = o.value("title", std::string())};
        if (o.contains("min_size")) w.min_size = CGSizeMake(o["min_size"].at(0), o["min_size"].at(1));
        if (o.contains("max_size")) w.max_size = CGSizeMake(o["max_size"].at(0), o["max_size"].at(1));
        w.in_ax = o.value("listed", true);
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
    } else if (s.contains("system_windows")) {
        system_windows();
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
    } else if (s.contains("release")) {
        mouse(kCGEventLeftMouseUp, pointer());
    } else if (s.contains("menu")) {
        const std::string title = s["menu"];
        if (!click_menu(std::string_view(title))) {
            error = status_menu().empty() ? "no status menu" : "no menu item " + title + " to choose";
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
    } else if (s.contains("parked_file")) {
        return write_parked(s["parked_file"], error);
    } else if (!s.contains("wait")) {
        error = "unknown step " + s.dump();
        return false;
    }
    return error.empty();
}

Driver& driver() {
    // Finished at exit, after the program's own exit handlers (registered
    // later, so run earlier) have put its windows back, and before the
    // desktop it plays on is destroyed: the desktop is made first, and the
    // driver itself is never destroyed.
    static Driver& d = []() -> Driver& {
        { detail::Txn t; }
        // The caches the pictures draw with are let go after the driver has
        // finished: its last pictures are written until then.
        mac::sim::release_picture_caches_at_exit();
        Driver& made = *std::make_unique<Driver>().release();
        std::atexit([] { driver().finish(); });
        std::at_quick_exit([] { driver().finish(); });
        return made;
    }();
    return d;
}

std::string read_file(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// A scenario file, looked at before it is opened: a named pipe is never
// waited on and a device never read. False, with the reason, otherwise.
bool read_scenario(const std::string& path, std::string& text, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot open " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": " +
                (S_ISDIR(st.st_mode)                           ? std::string("a folder")
                 : S_ISFIFO(st.st_mode)                        ? std::string("not a regular file (a named pipe)")
                 : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? std::string("not a regular file (a device)")
                                                               : std::string("not a regular file"));
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat held {};
    bool ok = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
    text.clear();
    char buf[1 << 16];
    for (ssize_t n = 0; ok && (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) error = "cannot read " + path;
    return ok;
}

bool begin(const std::string& text, const std::string& path, std::string* error, bool ends_program) {
    Script script;
    std::map<std::string, std::string> known;
    try {
        script = read_script(text);
        if (!path.empty()) {
            bool ok = false;
            const fs::path file(path);
            const std::string list = read_file((file.parent_path() / "known-faults.txt").string(), ok);
            if (ok) known = known_faults(list, file.filename().string());
        }
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    driver().stop();
    for (std::size_t i = 0; i < script.first.size(); ++i) {
        std::string why;
        bool done = false;
        try {
            done = driver().apply(script.first[i], why);
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (!done) {
            if (error) *error = "start step " + std::to_string(i + 1) + ": " + why;
            return false;
        }
    }
    driver().start(std::move(script), std::move(known), ends_program);
    return true;
}

}  // namespace

std::optional<Chord> chord(const std::string& name) {
    std::string rest = lower(name);
    const CGEventFlags flags = take_modifiers(rest);
    for (const auto& [key, code] : kKeys)
        if (rest == key) return Chord{code, flags};
    return std::nullopt;
}

bool play(const std::string& text, std::string* error) { return begin(text, "", error, false); }

namespace {

bool play_path(const std::string& path, std::string* error, bool ends_program) {
    std::string text, why;
    if (!read_scenario(path, text, why)) {
        if (error) *error = why;
        return false;
    }
    return begin(text, path, error, ends_program);
}

}  // namespace

bool play_file(const std::string& path, std::string* error) { return play_path(path, error, false); }

void stop() { driver().stop(); }

void finish() { driver().finish(); }

Outcome outcome() { return driver().outcome(); }

bool play_from_environment() {
    static std::once_flag once;
    static bool played = true;
    std::call_once(once, [] {
        const char* path = std::getenv("VORLIX_RIRUR_SCENARIO");
        if (!path || !*path) return;
        std::string error;
        played = play_path(path, &error, true);
        if (!played) std::fprintf(stderr, "scenario %s refused: %s\n", path, error.c_str());
        // The desktop the program first sees is there: its start.
        if (played) mac::sim::detail::trace_mark("ready");
    });
    return played;
}

}  // namespace mac::scenario
