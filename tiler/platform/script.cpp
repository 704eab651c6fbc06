// Scenario files read whole: each step checked, expectations parsed and labelled.
#include "platform/script.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include "platform/scenario.hpp"

namespace mac::scenario {

namespace {

using nlohmann::json;

// A double times 1e9 must fit the clock's integer count, and duration_cast checks nothing, so
// callers pass only values that amount() has bounded. At the longest, 1e9 s becomes 1e18 ns, below
// the 9.2e18 a signed 64-bit count holds.
Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

// The kinds of steps, in the order a step's members are looked at.
constexpr const char* kKinds[] = {"launch", "quit",   "open",    "close",  "move",    "behaviour", "hang",
                                  "recover", "latency", "focus",  "displays", "space", "trust",     "pointer",
                                  "button", "default", "key",     "scroll", "click",   "drag",      "menu",
                                  "alert",  "sleep",  "wake",    "lock",   "unlock",  "screens",   "session",
                                  "wait",   "parked_file", "system_windows", "release"};

// The message is written as the tail of a sentence: read_script catches it and puts the step's
// place in front, so "is not an object" reaches the user as "step 3: is not an object".
[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

// ---- the shape of an action ----

// What the player holds a number of the file in. A time becomes a count of
// nanoseconds on a clock and a place a point of the picture: bounds well inside
// both, and far beyond any a scenario needs.
constexpr double kLongestSeconds = 1e9;
constexpr double kFarthestPoint = 1e6;
// The default upper bound of count(), so that a number checked with it also fits a 32-bit int.
constexpr std::int64_t kMostTimes = std::numeric_limits<std::int32_t>::max();

// Prints a bound without the six decimals std::to_string gives a double: 1000000, not
// 1000000.000000. The cast needs a value within long long, which holds for the bounds printed here
// (1e12 at most).
std::string whole(double d) { return std::to_string(static_cast<long long>(d)); }

// What a value is, for a message that says what was wanted in its place.
std::string what_it_is(const json& v) {
    // dump() keeps the quotes, so a message tells the text "0.5" from the number 0.5. Lists and
    // objects are only named, since their contents could run long; numbers, booleans and null are
    // shown as they stand.
    if (v.is_string()) return "the text " + v.dump();
    if (v.is_array()) return "a list";
    if (v.is_object()) return "an object";
    return v.dump();
}

void text(const json& v, const std::string& what) {
    if (!v.is_string()) bad("\"" + what + "\" must be a text, not " + what_it_is(v));
}

void boolean(const json& v, const std::string& what) {
    if (!v.is_boolean()) bad("\"" + what + "\" must be true or false, not " + what_it_is(v));
}

// A whole number from `least` to `most`.
void count(const json& v, const std::string& what, std::int64_t least, std::int64_t most = kMostTimes) {
    // The parser may hold a whole number as unsigned 64-bit, and one above the signed range would
    // turn negative when read as int64_t, so it is compared as unsigned first. This needs `most`
    // to be 0 or more. A number with a decimal point, such as 5.0, is no integer here and is
    // refused.
    const bool fits =
        v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(most));
    // `fits` has to come first: get() on a value that is no number would throw the JSON library's
    // own error in place of this message.
    if (!fits || v.get<std::int64_t>() < least || v.get<std::int64_t>() > most)
        bad("\"" + what + "\" must be a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
            ", not " + what_it_is(v));
}

// `n` numbers of points, each within `most` of 0.
void numbers(const json& v, const std::string& what, std::size_t n, double most = kFarthestPoint) {
    const auto near = [&](const json& x) { return x.is_number() && std::fabs(x.get<double>()) <= most; };
    // The bound is left out of the message when `most` is the largest double: it would say
    // nothing, and whole() cannot cast such a value to an integer.
    if (!v.is_array() || v.size() != n || !std::all_of(v.begin(), v.end(), near))
        bad("\"" + what + "\" must be " + std::to_string(n) + " numbers" +
            (most < std::numeric_limits<double>::max() ? ", each within " + whole(most) + " of 0" : std::string()) +
            ", not " + (v.is_array() ? v.dump() : what_it_is(v)));
}

// A time of the file: a JSON number (0.5, not "0.5"), not negative, and one the player can wait.
double amount(const json& v, const std::string& what, const std::string& unit, const std::string& example) {
    // `unit` is more than wording: it also picks the upper bound below, so a caller must pass
    // "milliseconds" exactly for a value in milliseconds.
    if (!v.is_number())
        bad("\"" + what + "\" must be a number of " + unit + ", such as " + example + ", not " + what_it_is(v));
    const double d = v.get<double>();
    // Written as a negated comparison so that a NaN would be refused too. Zero is allowed.
    if (!(d >= 0)) bad("\"" + what + "\" must not be negative (" + v.dump() + ")");
    // The same longest time in either unit: 1e9 seconds, or 1e12 milliseconds.
    const double most = unit == "milliseconds" ? kLongestSeconds * 1000 : kLongestSeconds;
    if (d > most) bad("\"" + what + "\" must be at most " + whole(most) + " " + unit + ", not " + v.dump());
    return d;
}
double ms(const json& v, const std::string& what) { return amount(v, what, "milliseconds", "500"); }

// The members an object of a step may have, each with the check of its value;
// a name ending in '!' must be there.
using Member = std::pair<const char*, std::function<void(const json&, const std::string&)>>;

// Works in two passes: first every member of the object must be in the table, then the table is
// walked in its own order to check values and find missing members. A misspelt "titel" is
// therefore reported as no part of the object, before the "title" it leaves missing.
void members(const json& v, const std::string& what, const std::vector<Member>& allowed) {
    if (!v.is_object()) bad("\"" + what + "\" must be an object, not " + what_it_is(v));
    const auto name_of = [](const char* a) {
        const std::string name(a);
        return name.ends_with('!') ? name.substr(0, name.size() - 1) : name;
    };
    for (const auto& item : v.items()) {
        const std::string& k = item.key();
        if (std::none_of(allowed.begin(), allowed.end(), [&](const Member& a) { return name_of(a.first) == k; }))
            bad("\"" + k + "\" is no part of \"" + what + "\"");
    }
    for (const auto& [a, check] : allowed) {
        const std::string name = name_of(a);
        // A member given as null counts as present, so its check sees the null and refuses it;
        // writing null is not a way to leave a member out.
        if (v.contains(name))
            check(v[name], name);
        else if (std::string_view(a).ends_with('!'))
            bad("\"" + what + "\" needs \"" + name + "\"");
    }
}

// These adapt the checks to the signature a Member holds, with the bounds fixed, so that the
// tables below can name them. kMs drops the number ms() returns, as only the check is wanted.
const auto kText = [](const json& v, const std::string& k) { text(v, k); };
const auto kBool = [](const json& v, const std::string& k) { boolean(v, k); };
const auto kMs = [](const json& v, const std::string& k) { ms(v, k); };
const auto kTimes = [](const json& v, const std::string& k) { count(v, k, 0); };
const auto kPoint = [](const json& v, const std::string& k) { numbers(v, k, 2); };
const auto kRect = [](const json& v, const std::string& k) { numbers(v, k, 4); };

// Serves both the "behaviour" step and the "behaviour" member of "open". Only the step needs a
// "title" to say which window is meant; inside "open" a title is refused as no part of the object.
void behaviour_of(const json& b, const std::string& what, bool titled) {
    std::vector<Member> allowed = {{"lag_ms", kMs},        {"settle_late_ms", kMs}, {"refuse", kTimes},
                                   {"refuse_move", kBool}, {"refuse_size", kBool},  {"vanish_after", kTimes},
                                   {"size_step", kPoint},  {"moves_to", kPoint},    {"move_after_ms", kMs}};
    if (titled) allowed.emplace_back("title!", kText);
    members(b, what, allowed);
}

// One of a few words.
void one_of(const json& v, const std::string& what, std::initializer_list<const char*> words) {
    // The list for the message grows while the words are tried, giving "sleep" or "wake" in
    // quotes. A value that is no text matches no word and ends in the message as well.
    std::string list;
    for (const char* w : words) {
        if (v.is_string() && v.get<std::string>() == w) return;
        list += (list.empty() ? "\"" : " or \"") + std::string(w) + "\"";
    }
    bad("\"" + what + "\" must be " + list + ", not " + what_it_is(v));
}

// Checks one action step whole: one action, no member it does not read, and
// each member's value of the kind and within the bounds the player plays.
void check_action(const json& s) {
    // Kinds are gathered in the order of kKinds, not of the file, so the two actions named in the
    // message come in the table's order whichever was written first.
    std::vector<std::string> kinds;
    for (const char* k : kKinds)
        if (s.contains(k)) kinds.push_back(k);
    if (kinds.empty()) bad("is no known step: " + s.dump());
    if (kinds.size() > 1) bad("holds two actions, \"" + kinds[0] + "\" and \"" + kinds[1] + "\"; a step does one thing");
    const std::string& kind = kinds[0];
    const json& v = s[kind];
    for (const auto& [k, _] : s.items()) {
        // The two members that stand beside the action rather than inside it, because the values
        // of "key" and "click" are a text and a list with no room for them. A new one must be
        // allowed here and have its value checked in its kind's branch below.
        const bool extra = (kind == "key" && k == "repeats") || (kind == "click" && k == "right");
        if (k != "at" && k != kind && !extra) bad("\"" + k + "\" is no part of a \"" + kind + "\" step");
    }
    // From here each kind has its value checked. A kind with no branch, such as "sleep" or "lock",
    // passes with any value, so a new kind whose value matters needs a branch of its own.
    if (kind == "launch") {
        members(v, kind, {{"name!", kText}, {"bundle", kText}});
    } else if (kind == "open") {
        members(v, kind,
                {{"app!", kText},
                 {"title", kText},
                 {"frame!", kRect},
                 {"min_size", kPoint},
                 {"max_size", kPoint},
                 {"behaviour", [](const json& b, const std::string& k) { behaviour_of(b, k, false); }},
                 {"listed", kBool}});
    } else if (kind == "move") {
        members(v, kind, {{"title!", kText}, {"frame!", kRect}});
    } else if (kind == "behaviour") {
        behaviour_of(v, kind, true);
    } else if (kind == "latency") {
        members(v, kind, {{"app!", kText}, {"ms!", kMs}});
    } else if (kind == "displays") {
        if (!v.is_array()) bad("\"displays\" must be a list, not " + what_it_is(v));
        // The id must fit an unsigned 32-bit number and not be 0. Messages call each entry
        // "display", without its place in the list.
        for (const json& d : v)
            members(d, "display",
                    {{"id!", [](const json& x, const std::string& k) { count(x, k, 1, 0xffffffff); }},
                     {"frame!", kRect},
                     {"visible!", kRect},
                     {"name", kText},
                     {"uuid", kText},
                     {"builtin", kBool}});
    } else if (kind == "space") {
        count(v, kind, 1, 1000);
    } else if (kind == "trust" || kind == "button") {
        boolean(v, kind);
    } else if (kind == "default") {
        members(v, kind,
                {{"domain!", kText}, {"key!", kText}, {"value!", [](const json& x, const std::string& k) {
                                                           // The upper bound is given because the default would
                                                           // refuse whole numbers above 2147483647. 3000000000
                                                           // passes here; a number above the signed 64-bit
                                                           // range does not.
                                                           if (x.is_number_unsigned())
                                                               count(x, k, 0, std::numeric_limits<std::int64_t>::max());
                                                           if (!x.is_boolean() && !x.is_number() && !x.is_string())
                                                               bad("\"" + k +
                                                                   "\" must be true, false, a number or a text, not " +
                                                                   what_it_is(x));
                                                       }}});
    } else if (kind == "key") {
        text(v, kind);
        // The name goes through chord() while the file is read, so a misspelt key refuses the
        // scenario before anything plays. text() must run first, as get() needs a string.
        if (!chord(v.get<std::string>())) bad("\"" + v.get<std::string>() + "\" is no key");
        if (s.contains("repeats")) count(s["repeats"], "repeats", 0);
    } else if (kind == "scroll") {
        members(v, kind,
                {{"lines!", [](const json& x, const std::string& k) { count(x, k, -kMostTimes, kMostTimes); }},
                 {"with", kText}});
    } else if (kind == "drag") {
        members(v, kind,
                {{"from", kPoint},
                 {"to", kPoint},
                 {"title", kText},
                 {"by", kPoint},
                 {"resize", kBool},
                 {"hold", kBool},
                 {"ms", kMs},
                 {"steps", [](const json& x, const std::string& k) { count(x, k, 1, 100000); }},
                 {"with", kText}});
        // With "title" present the drag is by window and "by" is required, even if "from" and "to"
        // are there too; without it both ends are required. So {"title", "from", "to"} is refused,
        // and so is {"from"} alone.
        if (!(v.contains("title") ? v.contains("by") : v.contains("from") && v.contains("to")))
            bad("\"drag\" needs \"title\" and \"by\", or \"from\" and \"to\"");
    } else if (kind == "alert") {
        members(v, kind,
                {{"button", [](const json& x, const std::string& k) { count(x, k, 0, 100); }}, {"checkbox", kBool}});
    } else if (kind == "pointer") {
        numbers(v, kind, 2);
    } else if (kind == "click") {
        numbers(v, kind, 2);
        if (s.contains("right")) boolean(s["right"], "right");
    } else if (kind == "screens") {
        one_of(v, kind, {"sleep", "wake"});
    } else if (kind == "session") {
        one_of(v, kind, {"away", "back"});
    } else if (kind == "parked_file") {
        // A home as a hand may have left it: any number the file can hold.
        if (!v.is_array()) bad("\"parked_file\" must be a list, not " + what_it_is(v));
        // The bound is the largest double, so only the count of four and the kind of each value
        // are checked, not how far away the home lies.
        for (const json& r : v)
            members(r, "parked_file",
                    {{"window!", kText},
                     {"home!", [](const json& x,
                                  const std::string& k) { numbers(x, k, 4, std::numeric_limits<double>::max()); }},
                     {"exe", kText}});
    } else if (kind == "quit" || kind == "close" || kind == "hang" || kind == "recover" || kind == "focus" ||
               kind == "menu") {
        text(v, kind);
    }
}

// The application or window an action names, for the check that something
// before it made them.
std::optional<std::string> app_named(const json& s) {
    // Call it only on a step check_action has passed: the members are read without looking whether
    // they exist or are texts. Steps that name a window by its title, such as "close" or "focus",
    // give nullopt, so the check for an earlier launch covers applications alone.
    for (const char* k : {"quit", "hang", "recover"})
        if (s.contains(k)) return s[k].get<std::string>();
    if (s.contains("open")) return s["open"]["app"].get<std::string>();
    if (s.contains("latency")) return s["latency"]["app"].get<std::string>();
    return std::nullopt;
}

bool label_word(const std::string& s) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII. Spaces are refused because a line of known-faults.txt
    // separates the label from its reason by one.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// `settled` comes in as the file's default and is overridden by the step's own member. A step
// without "expect" is an action and returns halfway; what follows is for expectations alone, and
// `check` being set is what tells the two apart later.
Step read_step(const json& s, bool end, bool settled) {
    if (!s.is_object()) bad("is not an object");
    Step step;
    // The step is kept whole because read_script still reads it after this returns: the "expect"
    // object to make a label, and the action for the check of launches.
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
        // Tested before the members that belong to expectations, so that {"at": 1, "label": "x"}
        // is called an unknown step rather than blamed for its label.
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
        // Comparing JSON with a text is simply false for other types, so a boolean falls through
        // to the next branch. "engine" also turns settling on, whatever the file's default says.
        if (s["settled"] == "engine") {
            step.engine_only = true;
            settled = true;
        } else if (s["settled"].is_boolean()) {
            settled = s["settled"].get<bool>();
        } else {
            bad("\"settled\" must be true, false or \"engine\"");
        }
    }
    // The file's default may be true while end checks are read, and they cannot wait for a settled
    // point, so it is masked out for them here.
    step.settled = settled && !end;
    if (s.contains("within_ms")) {
        if (end) bad("an end check has no \"within_ms\": it is made once, after the program's end");
        // Checked in milliseconds, so that a message speaks the file's unit, and only then
        // divided: 500 becomes 0.5 s.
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

// Returns a script only when the whole text has passed; the first fault throws, including the
// parser's own error for text that is not JSON. The order matters: the file's settled default
// before the steps, labels before the sort, launches after it.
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
    // "steps" is required but may be empty; "start" and "end" may be missing.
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
            // Start steps are kept as plain JSON, not as Step: they have no time, label or
            // expectation to hold.
            out.first.push_back(s);
        }
    }
    if (j.contains("picture_after")) {
        out.picture_after = seconds(amount(j["picture_after"], "picture_after", "seconds", "0.5"));
    }
    // Reads "steps" and "end" alike. It captures `settled` by reference, so the file's default
    // must be final before the first call.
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
            // The place in the file, from 1. It is stored because the sort by time below moves the
            // steps, while messages must still give the number the author can count to.
            into.back().index = i + 1;
        }
    };
    list("steps", out.steps, false);
    list("end", out.end, true);
    // Labels name expectations in the list of known faults: given ones are
    // unique; made ones are numbered when they repeat.
    std::set<std::string> taken;
    // Given labels are all taken first, in both lists, before any is made. A made label thus never
    // uses up a name that a later step gives itself: the made one gets the number instead.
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
            // Tries the plain label first, then "-2", "-3" and so on until one is free, so three
            // equal expectations become base, base-2 and base-3. Numbers follow the order in the
            // file, because the sort comes afterwards; changing a step's time alone does not
            // rename it in the list of known faults.
            for (int n = 2; !taken.insert(s.label).second; ++n) s.label = base + "-" + std::to_string(n);
        }
    // Stable, so steps that share a time keep their order in the file: a "launch" and an "open"
    // both at 1 are played as written.
    std::stable_sort(out.steps.begin(), out.steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    // Each application an action names is launched before it, at the start or by an earlier step.
    std::set<std::string> launched;
    // The start steps are done before the others, so they are walked first, and the applications
    // they launch count for every later step.
    for (std::size_t i = 0; i < out.first.size(); ++i) {
        const json& s = out.first[i];
        if (s.contains("launch")) launched.insert(s["launch"]["name"].get<std::string>());
        if (auto app = app_named(s); app && !launched.contains(*app))
            bad("start step " + std::to_string(i + 1) + ": \"" + kind_of(s) + "\" names the application " + *app +
                ", which nothing launches before it");
    }
    // Walked in order of time, not of the file: an "open" at 1 is accepted if its "launch" stands
    // below it at 0.5, and refused if that launch comes at 3. Names are matched by "name", never
    // by "bundle".
    for (const Step& s : out.steps) {
        if (s.check) continue;
        if (s.what.contains("launch")) launched.insert(s.what["launch"]["name"].get<std::string>());
        if (auto app = app_named(s.what); app && !launched.contains(*app))
            bad("step " + std::to_string(s.index) + ": \"" + kind_of(s.what) + "\" names the application " + *app +
                ", which no step launches before it");
    }
    return out;
}

// Gives the first kind in the table's order, which is the only one for a step check_action has
// passed. "step" is the answer for no known kind, and read_step relies on it, so no kind may be
// called that.
std::string kind_of(const json& s) {
    for (const char* k : kKinds)
        if (s.contains(k)) return k;
    return "step";
}

}  // namespace mac::scenario
