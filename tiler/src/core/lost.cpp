/*
 * Turns records of moved windows into one line of text. flow_text gathers the records by workspace
 * and reason, has names shorten each group's labels, and leaves two or more unplugged windows to
 * unplug_summary. The groups hold views into the records' labels, so the records must stay alive
 * and unchanged during the call.
 */
#include "core/lost.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"

namespace lost {

std::string names(const std::vector<std::string_view>& list) {
    std::vector<std::pair<std::string_view, std::size_t>> counted;
    for (std::string_view n : list) {
        auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == n; });
        if (it == counted.end()) {
            counted.emplace_back(n, 1);
        } else {
            ++it->second;
        }
    }
    std::string out;
    // Six distinct names with the first seen twice give "A ×2, B, C, D +2 more": the rest counts
    // names, not windows, so repeats among the hidden ones do not show.
    for (std::size_t i = 0; i < counted.size() && i < 4; ++i) {
        if (i > 0) out += ", ";
        out += counted[i].first;
        if (counted[i].second > 1) out += fmt::format(" ×{}", counted[i].second);
    }
    if (counted.size() > 4) out += fmt::format(" +{} more", counted.size() - 4);
    return out;
}

std::string names(const std::vector<std::string>& list) {
    return names(std::vector<std::string_view>(list.begin(), list.end()));
}

std::string unplug_summary(const std::vector<std::uint8_t>& ws) {
    std::vector<std::uint8_t> distinct = ws;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::string where;
    // A range is written only without gaps: 2, 3, 3, 4 leaves three distinct numbers and 4 - 2 + 1
    // = 3, so "2–4"; for 2, 4 the sum is 3 against two numbers, so both are listed.
    if (distinct.size() == 1) {
        where = fmt::format("workspace {}", distinct[0]);
    } else if (!distinct.empty() &&
               static_cast<std::size_t>(distinct.back() - distinct.front()) + 1 == distinct.size()) {
        where = fmt::format("workspaces {}–{}", distinct.front(), distinct.back());
    } else {
        where = fmt::format("workspaces {}", text::join(distinct, ", ", [](std::uint8_t n) {
                                return std::to_string(n);
                            }));
    }
    return fmt::format("{} windows moved to {}", ws.size(), where);
}

std::optional<std::string> flow_text(const std::vector<const Moved*>& records) {
    std::vector<std::uint8_t> unplugged;
    for (const Moved* r : records)
        if (r->why == Why::Unplugged) unplugged.push_back(r->ws);
    const bool summarise = unplugged.size() >= 2;

    struct Group {
        std::uint8_t ws;
        Why why;
        std::vector<std::string_view> labels;
    };
    std::vector<Group> groups;
    for (const Moved* r : records) {
        if (!r->why || (summarise && *r->why == Why::Unplugged)) continue;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.ws == r->ws && g.why == *r->why; });
        if (it == groups.end()) {
            groups.push_back({r->ws, *r->why, {}});
            // push_back may move the groups and leave the old iterator dangling, so it is taken
            // anew.
            it = groups.end() - 1;
        }
        it->labels.push_back(r->label);
    }

    std::vector<std::string> parts;
    for (const Group& g : groups) {
        // The verb follows the number of windows, not of names: "Mail ×2" gets "don't fit".
        const std::string_view fit = g.labels.size() == 1 ? "doesn't fit" : "don't fit";
        const std::string who = names(g.labels);
        switch (g.why) {
            case Why::Flowed:
                parts.push_back(fmt::format("{} → workspace {} ({})", who, g.ws, fit));
                break;
            // Reached only when a single window was unplugged; more are skipped above and
            // summarised below.
            case Why::Unplugged:
                parts.push_back(fmt::format("{} → workspace {} (display unplugged)", who, g.ws));
                break;
            case Why::Overflow:
                parts.push_back(fmt::format("{} → overflow below ({} on screen) · ctrl-alt-down to show", who, fit));
                break;
        }
    }
    if (summarise) parts.push_back(unplug_summary(unplugged));
    if (parts.empty()) return std::nullopt;
    return text::join(parts, " · ");
}

}  // namespace lost
