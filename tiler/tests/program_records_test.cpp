// The records the program keeps between runs, as a hostile application can
// shape them: each case a run of the program with the window in place, and
// what the next run takes from what it left.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/files.hpp"
#include "core/minsize.hpp"
#include "core/state.hpp"
#include "program_util.hpp"

namespace {

using namespace program_test;
using J = nlohmann::json;
namespace sim = mac::sim;

constexpr auto kLimit = 30s;

// One display and one application; the windows are there before the program starts.
struct Desk {
    std::string display = "Built-in";
    std::string uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
    std::string app = "Notes";
    std::string bundle = "com.example.notes";
    std::vector<std::string> titles = {"Notes 1", "Notes 2"};
    J first_min = nullptr;  // the first window's minimum size
    J start = J::array();   // more steps before the program starts
    J steps = J::array();
};

fs::path scenario(Session& run, const Desk& d) {
    J start = {{{"displays",
                 {{{"id", 1},
                   {"frame", {0, 0, 1440, 900}},
                   {"visible", {0, 25, 1440, 875}},
                   {"name", d.display},
                   {"uuid", d.uuid},
                   {"builtin", true}}}}},
               {{"trust", true}},
               {{"launch", {{"name", d.app}, {"bundle", d.bundle}}}}};
    for (std::size_t i = 0; i < d.titles.size(); ++i) {
        J open = {{"app", d.app}, {"title", d.titles[i]}, {"frame", {100 + 10.0 * i, 100, 600, 400}}};
        if (i == 0 && !d.first_min.is_null()) open["min_size"] = d.first_min;
        start.push_back({{"open", open}});
    }
    for (const J& s : d.start) start.push_back(s);
    const fs::path file = run.root / "scenario.json";
    std::ofstream(file) << J{{"start", start}, {"steps", d.steps}}.dump();
    return file;
}

std::vector<std::string> lines_with(const std::string& log, std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.find(text) != std::string::npos) out.push_back(l.substr(l.find(' ') + 1));
    return out;
}

// The WARNING lines that name `file`.
std::vector<std::string> warnings_about(const std::string& log, std::string_view file) {
    std::vector<std::string> out;
    for (const std::string& l : lines_with(log, "WARNING"))
        if (l.find(file) != std::string::npos) out.push_back(l);
    return out;
}

fs::path settings(const Session& run) { return run.home / "Library/Application Support/Vorlix Rirur"; }

// Waits (real time) until `holds` says yes to the file's text.
bool wait_for_file(const fs::path& file, const std::function<bool(const std::string&)>& holds,
                   std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        try {
            if (holds(read_text(file))) return true;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::optional<minsize::MinSizes> store_in(const fs::path& file) {
    try {
        return minsize::parse_min_sizes(read_text(file));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// What one window, application or display can make a record file grow to:
// the file stays within what the next start reads, and the next start takes it.
TEST(ProgramRecords, NoWindowApplicationOrDisplayMakesARecordFileTooLargeToReadBack) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const std::string huge(1'100'000, 'x');
    struct Case {
        const char* name;
        Desk desk;
        const char* file;     // in the temporary folder
        std::size_t records;  // the file holds them all before the kill
        std::string taken;    // the next start says so, once per record
        std::function<void(Session&)> check = nullptr;
    };
    std::vector<Case> cases;
    {
        Desk d;
        d.titles[0] = huge;
        cases.push_back({"a title of 1.1 MB", d, "state.json", 2, "start-up: state.json from "});
    }
    {
        Desk d;
        d.bundle = "com.example." + huge;
        cases.push_back({"a bundle id of 1.1 MB", d, "state.json", 2, "start-up: state.json from "});
    }
    {
        Desk d;
        d.display = huge;
        d.uuid = huge;
        d.first_min = {500, 300};
        cases.push_back({"a display named and keyed with 1.1 MB", d, "state.json", 2, "start-up: state.json from ",
                         [](Session& run) {
                             // The size learned on it is kept too.
                             const auto store = store_in(settings(run) / "min-sizes.json");
                             ASSERT_TRUE(store);
                             ASSERT_TRUE(store->apps.contains("com.example.notes"));
                             const auto& screens =
                                 std::get<minsize::AppMin::Screens>(store->apps.at("com.example.notes").v);
                             ASSERT_EQ(screens.size(), 1u);
                             EXPECT_TRUE(screens.begin()->first.ends_with("x 1440x900"));
                             EXPECT_EQ(screens.begin()->second.w, 500.0);
                         }});
    }
    {
        // Its executable's name is as long as a path lets it be, each byte
        // six in the file; alt-2 parks its 90 windows.
        Desk d;
        d.app = std::string(2000, '\x01');
        d.titles.clear();
        for (int i = 0; i < 90; ++i) d.titles.push_back(fmt::format("Window {}", i));
        d.steps = {{{"at", 1.0}, {"expect", {{"window", "Window 89"}, {"on_screen", true}}}, {"settled", true}},
                   {{"at", 1.1}, {"key", "alt-2"}}};
        cases.push_back({"90 windows of an executable with a 2000-byte name", d, "parked.json", 90,
                         "restore (start-up leftovers): window "});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session run("records-size-" + std::to_string(&c - cases.data()));
        fs::create_directories(settings(run));
        ASSERT_GT(run.start(Launch{.scenario = scenario(run, c.desk)}), 0);
        const fs::path file = run.tmp / c.file;
        const bool held = wait_for_file(
            file,
            [&](const std::string& text) {
                return (c.file == std::string("state.json") ? state::parse_state(text).windows.size()
                                                            : state::parse_parked(text).windows.size()) == c.records;
            },
            60s);
        EXPECT_TRUE(held) << run.log().substr(0, 4000);
        if (!held) continue;
        EXPECT_LE(fs::file_size(file), files::MAX_FILE);
        EXPECT_EQ(run.end_with(SIGKILL, kLimit).signal, SIGKILL);

        const std::size_t mark = run.log().size();
        ASSERT_GT(run.start(), 0);
        EXPECT_TRUE(run.wait_for_log("started: tiling the current desktop on every display", kLimit, mark));
        const End end = run.end_with(SIGTERM, kLimit);
        EXPECT_TRUE(end.exited && end.code == 0) << describe(end);
        const std::string log = run.log().substr(mark);
        EXPECT_EQ(lines_with(log, c.taken).size(), c.file == std::string("state.json") ? 1 : c.records)
            << log.substr(0, 4000);
        EXPECT_EQ(warnings_about(log, c.file), std::vector<std::string>{});
        if (c.check) c.check(run);
        sim::reset();
    }
}

}  // namespace
