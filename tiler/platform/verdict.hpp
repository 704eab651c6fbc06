#pragma once
// The outcome of a scenario's expectations, weighed against the list of
// known faults. Internal to the scenario driver.

#include <map>
#include <string>
#include <vector>

namespace mac::scenario {

// The known faults of one scenario, label -> reason, from the list
// known-faults.txt beside the scenario files: one entry a line, "<scenario
// file> <label> <reason>"; blank lines and lines starting with # are left
// out. Throws std::runtime_error naming a line that is not an entry.
std::map<std::string, std::string> known_faults(const std::string& list_text, const std::string& scenario);

class Verdict {
public:
    Verdict(std::map<std::string, std::string> known, const std::vector<std::string>& labels);
    void add(const std::string& label, bool met);
    const std::string* known_reason(const std::string& label) const;
    // "expectations: 41 met, 2 failed (known: a, b)", with what fails the run
    // after a semicolon.
    std::string summary() const;
    bool passed() const;
    int met() const { return met_; }
    int failed() const { return failed_; }

private:
    std::map<std::string, std::string> known_;
    std::vector<std::string> known_failed_, not_known_, known_met_, stale_;
    int met_ = 0, failed_ = 0;
};

}  // namespace mac::scenario
