// Scenario files read whole: each step checked, expectations parsed and labelled.
#include "platform/script.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace mac::scenario {

namespace {

using nlohmann::json;

Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

// The kinds of steps, in the order a step's members are looked at.
constexpr const char* kKinds[] = {"launch", "quit",   "open",    "close",  "move",    "behaviour", "hang",
                                  "recover", "latency", "focus",  "displays", "space", "trust",     "pointer",
                                  "button", "default", "key",     "scroll", "click",   "drag",      "menu",
                                  "alert",  "sleep",  "wake",    "lock",   "unlock",  "screens",   "session",
                                  "wait",   "parked_file"};

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

bool label_word(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

Step read_step(const json& s, bool end) {
    if (!s.is_object()) bad("is not an object");
    Step step;
    step.what = s;
    step.end = end;
    if (s.contains("at")) {
        if (end) bad("an end check has no \"at\"");
        if (!s["at"].is_number() || !(s["at"].get<double>() >= 0))
            bad("\"at\" must be a time in seconds, not negative");
        step.at = seconds(s["at"].get<double>());
    }
    if (!s.contains("expect")) {
        if (end) bad("only expectations go in \"end\"");
        if (kind_of(s) == "step") bad("is no known step: " + s.dump());
        for (const char* k : {"within_ms", "label"})
            if (s.contains(k)) bad("\"" + std::string(k) + "\" belongs to an expectation");
        return step;
    }
    for (const auto& [k, _] : s.items())
        if (k != "at" && k != "expect" && k != "within_ms" && k != "label")
            bad("\"" + k + "\" does not go with \"expect\"");
    step.check = expect::parse(s["expect"]);
    if (s.contains("within_ms")) {
        if (end) bad("an end check has no \"within_ms\": it is made once, after the program's end");
        const json& w = s["within_ms"];
        if (!w.is_number() || !(w.get<double>() >= 0))
            bad("\"within_ms\" must be a number of milliseconds, not negative");
        step.within = seconds(w.get<double>() / 1000);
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
        if (k != "about" && k != "start" && k != "steps" && k != "end" && k != "picture_after")
            bad("\"" + k + "\" is no part of a scenario (about, start, steps, end, picture_after)");
    if (!j.contains("steps") || !j["steps"].is_array()) bad("\"steps\" must be a list");
    if (j.contains("start")) {
        if (!j["start"].is_array()) bad("\"start\" must be a list");
        for (std::size_t i = 0; i < j["start"].size(); ++i) {
            const json& s = j["start"][i];
            if (!s.is_object() || kind_of(s) == "step")
                bad("start step " + std::to_string(i + 1) + ": is no known step: " + s.dump());
            out.first.push_back(s);
        }
    }
    if (j.contains("picture_after")) {
        const json& p = j["picture_after"];
        if (!p.is_number() || !(p.get<double>() >= 0)) bad("picture_after must not be negative");
        out.picture_after = seconds(p.get<double>());
    }
    auto list = [&](const char* key, std::vector<Step>& into, bool end) {
        if (!j.contains(key)) return;
        if (!j[key].is_array()) bad("\"" + std::string(key) + "\" must be a list");
        for (std::size_t i = 0; i < j[key].size(); ++i) {
            const std::string where = (end ? "end check " : "step ") + std::to_string(i + 1);
            try {
                into.push_back(read_step(j[key][i], end));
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
    return out;
}

std::string kind_of(const json& s) {
    for (const char* k : kKinds)
        if (s.contains(k)) return k;
    return "step";
}

}  // namespace mac::scenario
