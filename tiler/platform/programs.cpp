// The programs under /usr/bin that the system runs, answered from the
// simulated desktop in the forms the real ones print.

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/desktop.hpp"

namespace mac::sim::detail {

namespace {

using Args = std::vector<std::string>;

Ran ok(std::string out = {}) {
    Ran r;
    r.out = std::move(out);
    return r;
}

Ran failed(int code, std::string err) {
    Ran r;
    r.status.code = code;
    r.err = std::move(err);
    return r;
}

// Only ASCII capitals change; other bytes pass through as they are, so UTF-8 text survives and the
// locale plays no part.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// ---- /usr/bin/defaults

std::string missing_pair(const std::string& domain, const std::string& key) {
    return fmt::format("\nThe domain/default pair of ({}, {}) does not exist\n", domain, key);
}

// Goes by position in the variant, so the alternatives must stay in the order bool, 64-bit
// integer, double; reordering them would give wrong words with no compile error.
std::string type_word(const Default& v) {
    switch (v.index()) {
        case 0: return "boolean";
        case 1: return "integer";
        case 2: return "float";
        default: return "string";
    }
}

std::string value_text(const Default& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (auto* i = std::get_if<std::int64_t>(&v)) return fmt::format("{}", *i);
    if (auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    return std::get<std::string>(v);
}

// The value of a write with a type flag, into `out`; false when it does not parse.
bool parse_value(const std::string& flag, const std::string& text, Default& out) {
    if (flag == "-string") {
        out.emplace<std::string>(text);
        return true;
    }
    // Case does not matter: "YES" is lowered and stores true. A word in neither list returns false
    // with `out` untouched.
    if (flag == "-bool" || flag == "-boolean") {
        auto t = lower(text);
        const bool yes = t == "true" || t == "yes" || t == "1";
        if (!yes && t != "false" && t != "no" && t != "0") return false;
        out.emplace<bool>(yes);
        return true;
    }
    // An empty text would leave `end` on the terminator without an error, and so pass for zero.
    if (text.empty()) return false;
    char* end = nullptr;
    // The strto functions set errno on overflow but do not clear it on success, so an old value
    // would look like a failure. "12x" is refused because `end` stops at the x, and
    // 99999999999999999999 because errno becomes ERANGE.
    errno = 0;
    if (flag == "-int" || flag == "-integer") {
        long long i = std::strtoll(text.c_str(), &end, 10);
        if (*end || errno) return false;
        out.emplace<std::int64_t>(i);
        return true;
    }
    if (flag == "-float") {
        double d = std::strtod(text.c_str(), &end);
        if (*end || errno) return false;
        out.emplace<double>(d);
        return true;
    }
    return false;
}

Ran defaults(State& s, const Args& a) {
    const Ran usage = failed(1,
                             "Command line interface to a user's defaults.\nSyntax:\n\n'defaults' [-currentHost | "
                             "-host <hostname>] followed by one of the following:\n");
    // Each verb needs at least a domain, and `a[1]` is read just below.
    if (a.size() < 2) return usage;
    const std::string& verb = a[0];
    const std::string domain = (a[1] == "-g" || a[1] == "-globalDomain") ? "NSGlobalDomain" : a[1];
    auto& store = s.defaults;
    // Null when either the domain or the key is absent. The lookup does not create the domain, as
    // `store[domain]` would. The pointer is into the store, so it must not be used after an erase.
    auto find = [&](const std::string& key) -> const Default* {
        auto d = store.find(domain);
        if (d == store.end()) return nullptr;
        auto k = d->second.find(key);
        return k == d->second.end() ? nullptr : &k->second;
    };
    if (verb == "read-type" && a.size() == 3) {
        auto* v = find(a[2]);
        return v ? ok("Type is " + type_word(*v) + "\n") : failed(1, missing_pair(domain, a[2]));
    }
    if (verb == "read" && a.size() == 3) {
        auto* v = find(a[2]);
        return v ? ok(value_text(*v) + "\n") : failed(1, missing_pair(domain, a[2]));
    }
    // Four arguments carry no type flag and store a string: `write D k 5` then reads back as type
    // string, while `write D k -int 5` reads back as integer.
    if (verb == "write" && (a.size() == 4 || a.size() == 5)) {
        Default v;
        if (a.size() == 4)
            v.emplace<std::string>(a[3]);
        else if (!parse_value(a[3], a[4], v))
            return usage;
        // Reached only after the value has parsed, so a refused write neither creates the domain
        // nor changes the old value.
        store[domain][a[2]] = std::move(v);
        return ok();
    }
    if (verb == "delete" && a.size() == 3) {
        if (!find(a[2])) return failed(1, missing_pair(domain, a[2]));
        // The domain stays even when this was its last key, so deleting the whole domain
        // afterwards still succeeds.
        store[domain].erase(a[2]);
        return ok();
    }
    if (verb == "delete" && a.size() == 2) {
        if (!store.erase(domain))
            return failed(1, fmt::format("\nDomain ({}) not found.\nDefaults have not been changed.\n", domain));
        return ok();
    }
    return usage;
}

// ---- /usr/bin/killall, /usr/bin/pgrep

std::vector<pid_t> named(State& s, const std::string& name, bool exact) {
    // The pids are returned as a copy, which lets `killall` erase from `s.procs` while it walks
    // them. Without `exact` the name may occur anywhere in the process name.
    std::vector<pid_t> out;
    for (const auto& [pid, p] : s.procs)
        if (exact ? p.p.name == name : p.p.name.find(name) != std::string::npos) out.push_back(pid);
    return out;
}

// Arguments starting with a dash are dropped, so `-9 Dock` acts like `Dock`. Success needs one
// match among all the names; the others may match nothing.
Ran killall(Txn& t, const Args& a) {
    State& s = t.d;
    std::vector<std::string> names;
    for (const auto& x : a)
        if (!x.starts_with("-")) names.push_back(x);
    if (names.empty())
        return failed(1, "usage: killall [-delmsvqz] [-help] [-I] [-u user] [-t tty] [-c cmd] [-SIGNAL] [cmd]...\n");
    bool any = false;
    for (const auto& name : names) {
        for (pid_t pid : named(s, name, true)) {
            any = true;
            // Copied because the entry is erased below, and a restarted Dock is built from it.
            Process p = s.procs.at(pid).p;
            // The ids are collected first so that `s.nodes` is not being iterated while `close`
            // works on the same transaction.
            std::vector<CGWindowID> wins;
            for (const auto& [id, n] : s.nodes)
                if (n.pid == pid && n.win) wins.push_back(id);
            for (auto id : wins) close(t, id);
            s.procs.erase(pid);
            if (s.front == pid) s.front = 0;
            // launchd starts the Dock again at once, under a new pid.
            if (name == "Dock") {
                // The old pid is already erased, so `count` would not find it and it is ruled out
                // by name. If 300 was killed and `next_pid` is 300, the Dock comes back as 301,
                // provided that is free.
                pid_t fresh = s.next_pid++;
                while (s.procs.count(fresh) || fresh == pid) fresh = s.next_pid++;
                p.pid = fresh;
                s.procs[fresh].p = p;
            }
        }
    }
    if (!any) return failed(1, "No matching processes belonging to you were found\n");
    return ok();
}

Ran pgrep(State& s, const Args& a) {
    bool exact = false;
    std::optional<std::string> pattern;
    for (const auto& x : a) {
        if (x == "-x")
            exact = true;
        else if (!x.starts_with("-"))
            pattern = x;
    }
    // Exit status 2 means no pattern was given; 1, below, means nothing matched. With several
    // patterns the last one counts.
    if (!pattern) return failed(2, "usage: pgrep [-Lfilnoqvx] [-d delim] [-F pidfile] [-G gid] pattern ...\n");
    std::string out;
    for (pid_t pid : named(s, *pattern, exact)) out += fmt::format("{}\n", pid);
    return out.empty() ? failed(1, "") : ok(out);
}

// ---- /usr/bin/xattr, /usr/bin/tccutil, /usr/bin/open

Ran xattr(State& s, const Args& a) {
    bool del = false, rec = false, print = false;
    std::size_t i = 0;
    // Letters may be grouped, so `-dr` sets both `del` and `rec`. The scan ends at the first
    // argument without a dash, which is the attribute's name.
    for (; i < a.size() && a[i].starts_with("-"); ++i) {
        del |= a[i].find('d') != std::string::npos;
        rec |= a[i].find('r') != std::string::npos;
        print |= a[i].find('p') != std::string::npos;
    }
    if (i + 1 >= a.size() || (!del && !print))
        return failed(2, "usage: xattr [-l] [-r] [-s] [-v] [-x] file [file ...]\n");
    const std::string& attr = a[i];
    std::string out;
    for (std::size_t k = i + 1; k < a.size(); ++k) {
        const std::string& path = a[k];
        const bool quarantine = attr == "com.apple.quarantine";
        if (print) {
            // The first path without the attribute ends the call, and values gathered for earlier
            // paths are not returned.
            if (!quarantine || !s.quarantine.count(path))
                return failed(1, fmt::format("xattr: {}: No such xattr: {}\n", path, attr));
            out += "0083;00000000;Safari;\n";
            continue;
        }
        if (!quarantine) continue;
        s.quarantine.erase(path);
        // The added slash limits this to what lies inside: for "/A/B.app" it clears "/A/B.app/x"
        // but leaves "/A/B.app2".
        if (rec) std::erase_if(s.quarantine, [&](const std::string& q) { return q.starts_with(path + "/"); });
    }
    return ok(out);
}

Ran tccutil(State& s, const Args& a) {
    if (a.size() < 2 || a.size() > 3 || a[0] != "reset")
        return failed(64, "Usage: tccutil reset SERVICE [BUNDLE_ID]\n");
    if (a[1] != "Accessibility" && a[1] != "All")
        return failed(70, fmt::format("tccutil: Unknown service \"{}\".\n", a[1]));
    // With a bundle id only that entry goes, and the answer is success even if there was none;
    // without one, all entries go.
    if (a.size() == 3) {
        s.tcc.erase(a[2]);
        return ok(fmt::format("Successfully reset {} approval status for {}\n", a[1], a[2]));
    }
    s.tcc.clear();
    return ok(fmt::format("Successfully reset {}\n", a[1]));
}

}  // namespace

Ran answer_program(Txn& t, const std::string& path, const std::vector<std::string>& args) {
    State& s = t.d;
    if (path == "/usr/bin/defaults") return defaults(s, args);
    if (path == "/usr/bin/killall") return killall(t, args);
    if (path == "/usr/bin/pgrep") return pgrep(s, args);
    if (path == "/usr/bin/xattr") return xattr(s, args);
    if (path == "/usr/bin/tccutil") return tccutil(s, args);
    if (path == "/usr/bin/open")
        return args.empty()
                   ? failed(1,
                            "Usage: open [-e] [-t] [-f] [-W] [-R] [-n] [-g] [-h] [-s <partial SDK name>][-b <bundle "
                            "identifier>] [-a <application>] [-u URL] [filenames] [--args arguments]\n")
                   : ok();
    Ran r;
    // Sets `start_error` and leaves the exit status at its default, which tells a program that
    // could not start from one that ran and failed.
    r.start_error = "No such file or directory (os error 2)";
    return r;
}

// A program the test scripted answers as scripted; any other as the simulated
// system's own would.
Ran run_program(const std::string& path, const std::vector<std::string>& args, Output output) {
    // One transaction spans the script lookup, the answer and the log entry.
    Txn t;
    State& s = t.d;
    Ran r;
    auto it = std::find_if(s.program_scripts.begin(), s.program_scripts.end(),
                           [&](const ProgramScript& p) { return p.path == path; });
    if (it != s.program_scripts.end()) {
        r = it->r;
        // A count of 1 drops to 0 and removes the script after this run; a script that starts at 0
        // is never counted down and stays. The result is copied first because the erase destroys
        // it.
        if (it->times > 0 && --it->times == 0) s.program_scripts.erase(it);
    } else {
        r = answer_program(t, path, args);
    }
    // Cleared before logging, so the log and the caller see the same empty output; the status is
    // kept.
    if (output == Output::Inherit) {
        r.out.clear();
        r.err.clear();
    }
    append_log(s.runs, Run{path, args, output, r});
    return r;
}

}  // namespace mac::sim::detail
