// Known faults and the summary line of a scenario's expectations.
#include "platform/verdict.hpp"

#include "platform/scenario.hpp"

#include <algorithm>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace mac::scenario {

namespace {

std::string listed(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

}  // namespace

// "a.json key-1 slow to open" gives label "key-1" and reason "slow to open" for scenario "a.json".
// Blank lines and those starting with # are skipped. Other scenarios' lines are still checked for
// their form, but not for duplicates.
std::map<std::string, std::string> known_faults(const std::string& text, const std::string& scenario) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
        std::istringstream words(line);
        std::string file, label, reason;
        if (!(words >> file) || file.starts_with("#")) continue;
        words >> label;
        // Skips the gap before the reason; with nothing after the label the reason stays empty and
        // the line is refused below.
        std::getline(words >> std::ws, reason);
        if (label.empty() || reason.empty())
            throw std::runtime_error("known-faults.txt line " + std::to_string(n) +
                                     ": not \"<scenario file> <label> <reason>\"");
        if (file != scenario) continue;
        if (!out.emplace(label, reason).second)
            throw std::runtime_error("known-faults.txt line " + std::to_string(n) + ": " + scenario + " " + label +
                                     " is listed twice");
    }
    return out;
}

Verdict::Verdict(std::map<std::string, std::string> known, const std::vector<std::string>& labels)
    : known_(std::move(known)) {
    // Settled before any result comes in: a known fault whose label the scenario lacks is stale.
    for (const auto& [label, _] : known_)
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) stale_.push_back(label);
}

void Verdict::add(const std::string& label, bool met) {
    const bool known = known_.contains(label);
    (met ? met_ : failed_)++;
    if (met && known) known_met_.push_back(label);
    if (!met) (known ? known_failed_ : not_known_).push_back(label);
}

// Points into `known_`, so it is good only as long as this Verdict; null for a label not listed.
const std::string* Verdict::known_reason(const std::string& label) const {
    const auto it = known_.find(label);
    return it == known_.end() ? nullptr : &it->second;
}

// For example "expectations: 3 met, 2 failed (known: a; not known: b)". summary_passes reads this
// text back, so the wording of the two must change together.
std::string Verdict::summary() const {
    std::string out = "expectations: " + std::to_string(met_) + " met, " + std::to_string(failed_) + " failed";
    if (failed_ > 0) {
        std::string why;
        if (!known_failed_.empty()) why = "known: " + listed(known_failed_);
        if (!not_known_.empty()) why += (why.empty() ? "" : "; ") + std::string("not known: ") + listed(not_known_);
        out += " (" + why + ")";
    }
    // Its mark must go, so that the fault cannot come back unnoticed.
    if (!known_met_.empty()) out += "; met though listed as known faults: " + listed(known_met_);
    if (!stale_.empty()) out += "; listed as known faults but not in the scenario: " + listed(stale_);
    return out;
}

// Known failures alone do not spoil a run; a listed fault that was met, or that is stale, does.
bool Verdict::passed() const { return not_known_.empty() && known_met_.empty() && stale_.empty(); }

// The bracket may hold the known failures only. Barring ";" inside it, and ending the match there,
// turns away "not known" and both trailing notes of the summary.
bool summary_passes(const std::string& line) {
    static const std::regex passing(R"(^expectations: \d+ met, \d+ failed( \(known: [^;()]*\))?$)");
    return std::regex_match(line, passing);
}

}  // namespace mac::scenario
