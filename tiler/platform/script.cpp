// Scenario files read whole: each step checked, expectations parsed and labelled.
#include "platform/script.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <stdexcept>

#include "platform/scenario.hpp"

namespace mac::scenario {

namespace {

using nlohmann::json;

Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

// The kinds of steps, in the order a step's members are looked at.
constexpr const char* kKinds[] = {"launch", "quit",   "open",    "close",  "move",    "behaviour", "hang",
                                  "recover", "latency", "focus",  "displays", "space", "trust",     "pointer",
                                  "button", "default", "key",     "scroll", "click",   "drag",      "menu",
                                  "alert",  "sleep",  "wake",    "lock",   "unlock",  "screens",   "session",
                                  "wait",   "parked_file", "system_windows"};

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

// ---- the shape of an action ----

// The members an object of a step may have; a name ending in '!' must be there.
using Members = std::initializer_list<const char*>;

void members(const json& v, const std::string& what, Members allowed) {
    if (!v.is_object()) bad("\"" + what + "\" must be an object");
    for (const auto& [k, _] : v.items()) {
        bool known = false;
        for (const char* a : allowed) {
            const std::string name(a);
            known = known || k == (name.ends_with('!') ? name.substr(0, name.size() - 1) : name);
        }
        if (!known) bad("\"" + k + "\" is no part of \"" + what + "\"");
    }
    for (const char* a : allowed) {
        const std::string name(a);
        if (name.ends_with('!') && !v.contains(name.substr(0, name.size() - 1)))
            bad("\"" + what + "\" needs \"" + name.substr(0, name.size() - 1) + "\"");
    }
}

void text(const json& v, const std::string& what) {
    if (!v.is_string()) bad("\"" + what + "\" must be a text");
}

void numbers(const json& v, const std::string& what, std::size_t n) {
    if (!v.is_array() || v.size() != n || !std::all_of(v.begin(), v.end(), [](const json& x) { return x.is_number(); }))
        bad("\"" + what + "\" must be " + std::to_string(n) + " numbers");
}

// What a value is, for a message that says what was wanted in its place.
std::string what_it_is(const json& v) {
    if (v.is_string()) return "the text " + v.dump();
    if (v.is_array()) return "a list";
    if (v.is_object()) return "an object";
    return v.dump();
}

// A time of the file: a JSON number (0.5, not "0.5"), not negative.
double amount(const json& v, const std::string& what, const std::string& unit, const std::string& example) {
    if (!v.is_number())
        bad("\"" + what + "\" must be a number of " + unit + ", such as " + example + ", not " + what_it_is(v));
    const double d = v.get<double>();
    if (!(d >= 0)) bad("\"" + what + "\" must not be negative (" + v.dump() + ")");
    return d;
}

void behaviour_of(const json& b, const std::string& what, bool titled) {
    if (titled)
        members(b, what, {"title!", "lag_ms", "settle_late_ms", "refuse", "refuse_move", "refuse_size", "vanish_after",
                          "size_step", "moves_to", "move_after_ms"});
    else
        members(b, what, {"lag_ms", "settle_late_ms", "refuse", "refuse_move", "refuse_size", "vanish_after",
                          "size_step", "moves_to", "move_after_ms"});
    for (const char* k : {"size_step", "moves_to"})
        if (b.contains(k)) numbers(b[k], k, 2);
}

// Checks one action step whole: one action, no member it does not read, and
// the shape of what it carries.
void check_action(const json& s) {
    std::vector<std::string> kinds;
    for (const char* k : kKinds)
        if (s.contains(k)) kinds.push_back(k);
    if (kinds.empty()) bad("is no known step: " + s.dump());
    if (kinds.size() > 1) bad("holds two actions, \"" + kinds[0] + "\" and \"" + kinds[1] + "\"; a step does one thing");
    const std::string& kind = kinds[0];
    const json& v = s[kind];
    for (const auto& [k, _] : s.items()) {
        const bool extra = (kind == "key" && k == "repeats") || (kind == "click" && k == "right");
        if (k != "at" && k != kind && !extra) bad("\"" + k + "\" is no part of a \"" + kind + "\" step");
    }
    if (kind == "launch") {
        members(v, kind, {"name!", "bundle"});
        text(v["name"], "name");
    } else if (kind == "open") {
        members(v, kind, {"app!", "title", "frame!", "min_size", "max_size", "behaviour", "listed"});
        text(v["app"], "app");
        numbers(v["frame"], "frame", 4);
        for (const char* k : {"min_size", "max_size"})
            if (v.contains(k)) numbers(v[k], k, 2);
        if (v.contains("behaviour")) behaviour_of(v["behaviour"], "behaviour", false);
        if (v.contains("listed") && !v["listed"].is_boolean()) bad("\"listed\" must be true or false");
    } else if (kind == "move") {
        members(v, kind, {"title!", "frame!"});
        numbers(v["frame"], "frame", 4);
    } else if (kind == "behaviour") {
        behaviour_of(v, kind, true);
    } else if (kind == "latency") {
        members(v, kind, {"app!", "ms!"});
        text(v["app"], "app");
    } else if (kind == "displays") {
        if (!v.is_array()) bad("\"displays\" must be a list");
        for (const json& d : v) {
            members(d, "display", {"id!", "frame!", "visible!", "name", "uuid", "builtin"});
            numbers(d["frame"], "frame", 4);
            numbers(d["visible"], "visible", 4);
        }
    } else if (kind == "default") {
        members(v, kind, {"domain!", "key!", "value!"});
    } else if (kind == "key") {
        text(v, kind);
        if (!chord(v.get<std::string>())) bad("\"" + v.get<std::string>() + "\" is no key");
    } else if (kind == "scroll") {
        members(v, kind, {"lines!", "with"});
    } else if (kind == "drag") {
        members(v, kind, {"from", "to", "title", "by", "resize", "ms", "steps", "with"});
        if (!(v.contains("title") ? v.contains("by") : v.contains("from") && v.contains("to")))
            bad("\"drag\" needs \"title\" and \"by\", or \"from\" and \"to\"");
    } else if (kind == "alert") {
        members(v, kind, {"button", "checkbox"});
    } else if (kind == "pointer" || kind == "click") {
        numbers(v, kind, 2);
    } else if (kind == "quit" || kind == "close" || kind == "hang" || kind == "recover" || kind == "focus" ||
               kind == "menu") {
        text(v, kind);
    }
}

// The application or window an action names, for the check that something
// before it made them.
std::optional<std::string> app_named(const json& s) {
    for (const char* k : {"quit", "hang", "recover"})
        if (s.contains(k)) return s[k].get<std::string>();
    if (s.contains("open")) return s["open"]["app"].get<std::string>();
    if (s.contains("latency")) return s["latency"]["app"].get<std::string>();
    return std::nullopt;
}

bool label_word(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

Step read_step(const json& s, bool end, bool settled) {
    if (!s.is_object()) bad("is not an object");
    Step step;
    step.what = s;
    step.end = end;
    if (s.contains("at")) {
        if (end) bad("an end check has no \"at\"");
        step.at = seconds(amount(s["at"], "at", "seconds", "0.5"));
    } else if (!end) {
        // Played at 0 s, a forgotten time would put a quit before everything it was to end.
        bad("has no \"at\": a step says when it plays, in seconds from the start");
    }
    if (!s.contains("expect")) {
        if (end) bad("only expectations go in \"end\"");
        if (kind_of(s) == "step") bad("is no known step: " + s.dump());
        for (const char* k : {"within_ms", "label", "settled"})
            if (s.contains(k)) bad("\"" + std::string(k) + "\" belongs to an expectation");
        check_action(s);
        return step;
    }
    for (const auto& [k, _] : s.items())
        if (k != "at" && k != "expect" && k != "within_ms" && k != "label" && k != "settled")
            bad("\"" + k + "\" does not go with \"expect\"");
    step.check = expect::parse(s["expect"]);
    if (s.contains("settled")) {
        if (end) bad("an end check has no \"settled\": it is made once, after the program's end");
        if (s["settled"] == "engine") {
            step.engine_only = true;
            settled = true;
        } else if (s["settled"].is_boolean()) {
            settled = s["settled"].get<bool>();
        } else {
            bad("\"settled\" must be true, false or \"engine\"");
        }
    }
    step.settled = settled && !end;
    if (s.contains("within_ms")) {
        if (end) bad("an end check has no \"within_ms\": it is made once, after the program's end");
        step.within = seconds(amount(s["within_ms"], "within_ms", "milliseconds", "500") / 1000);
    }
    if (s.contains("label")) {
        if (!s["label"].is_string() || !label_word(s["label"].get<std::string>()))
            bad("\"label\" must be one word of letters, digits, '-', '_' or '.'");
        step.label = s["label"];
    }
    return step;
}

}  // namespace

Script read_script(const std::string& text) {
    Script out;
    const json j = json::parse(text);
    if (!j.is_object()) bad("a scenario is a JSON object");
    for (const auto& [k, _] : j.items())
        if (k != "about" && k != "start" && k != "steps" && k != "end" && k != "picture_after" && k != "settled")
            bad("\"" + k + "\" is no part of a scenario (about, settled, start, steps, end, picture_after)");
    bool settled = false;
    if (j.contains("settled")) {
        if (!j["settled"].is_boolean()) bad("\"settled\" must be true or false");
        settled = j["settled"].get<bool>();
    }
    if (!j.contains("steps") || !j["steps"].is_array()) bad("\"steps\" must be a list");
    if (j.contains("start")) {
        if (!j["start"].is_array()) bad("\"start\" must be a list");
        for (std::size_t i = 0; i < j["start"].size(); ++i) {
            const json& s = j["start"][i];
            try {
                if (!s.is_object()) bad("is not an object");
                if (s.contains("at")) bad("a start step has no \"at\": it is done before anything plays");
                check_action(s);
            } catch (const std::exception& e) {
                bad("start step " + std::to_string(i + 1) + ": " + e.what());
            }
            out.first.push_back(s);
        }
    }
    if (j.contains("picture_after")) {
        out.picture_after = seconds(amount(j["picture_after"], "picture_after", "seconds", "0.5"));
    }
    auto list = [&](const char* key, std::vector<Step>& into, bool end) {
        if (!j.contains(key)) return;
        if (!j[key].is_array()) bad("\"" + std::string(key) + "\" must be a list");
        for (std::size_t i = 0; i < j[key].size(); ++i) {
            const std::string where = (end ? "end check " : "step ") + std::to_string(i + 1);
            try {
                into.push_back(read_step(j[key][i], end, settled));
            } catch (const std::exception& e) {
                bad(where + ": " + e.what());
            }
            into.back().index = i + 1;
        }
    };
    list("steps", out.steps, false);
    list("end", out.end, true);
    // Labels name expectations in the list of known faults: given ones are
    // unique; made ones are numbered when they repeat.
    std::set<std::string> taken;
    for (auto* steps : {&out.steps, &out.end})
        for (const auto& s : *steps)
            if (s.check && !s.label.empty() && !taken.insert(s.label).second)
                bad((s.end ? "end check " : "step ") + std::to_string(s.index) + ": the label " + s.label +
                    " is given twice");
    for (auto* steps : {&out.steps, &out.end})
        for (auto& s : *steps) {
            if (!s.check || !s.label.empty()) continue;
            const std::string base = (s.end ? "end-" : "") + expect::label_of(s.what["expect"]);
            s.label = base;
            for (int n = 2; !taken.insert(s.label).second; ++n) s.label = base + "-" + std::to_string(n);
        }
    std::stable_sort(out.steps.begin(), out.steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    // Each application an action names is launched before it, at the start or by an earlier step.
    std::set<std::string> launched;
    for (std::size_t i = 0; i < out.first.size(); ++i) {
        const json& s = out.first[i];
        if (s.contains("launch")) launched.insert(s["launch"]["name"].get<std::string>());
        if (auto app = app_named(s); app && !launched.contains(*app))
            bad("start step " + std::to_string(i + 1) + ": \"" + kind_of(s) + "\" names the application " + *app +
                ", which nothing launches before it");
    }
    for (const Step& s : out.steps) {
        if (s.check) continue;
        if (s.what.contains("launch")) launched.insert(s.what["launch"]["name"].get<std::string>());
        if (auto app = app_named(s.what); app && !launched.contains(*app))
            bad("step " + std::to_string(s.index) + ": \"" + kind_of(s.what) + "\" names the application " + *app +
                ", which no step launches before it");
    }
    return out;
}

std::string kind_of(const json& s) {
    for (const char* k : kKinds)
        if (s.contains(k)) return k;
    return "step";
}

}  // namespace mac::scenario
