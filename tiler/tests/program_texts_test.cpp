// What a user reads in the log, through the real program: the settings lines
// say what is in force, the display lines what a display shows, and the
// windows are named in the forms the README lists.

#include <gtest/gtest.h>

#include <regex>

#include "platform/scenario.hpp"
#include "program_util.hpp"

namespace {

using namespace program_test;
using J = nlohmann::json;

J lg_ultrafine() {
    return {{"id", 2}, {"frame", {1440, 0, 1920, 1080}}, {"visible", {1440, 25, 1920, 1055}}, {"name", "LG UltraFine"}};
}

bool log_has_line(const std::string& log, const std::string& pattern) {
    return std::regex_search(log, std::regex(pattern, std::regex::multiline));
}

// min_tile 10 x 10 acts as 50 x 50 and the line says so; a display that
// screen_workspaces names is told with the workspace it shows once plugged
// in, not the one it was given on the way; a park and the quit's restore name
// their windows as the README says.
TEST(ProgramTexts, TheLinesSayWhatIsInForceAndWhatIsShown) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    mac::sim::reset();
    Session run("texts-lines");
    fs::create_directories(settings_folder(run));
    std::ofstream(settings_folder(run) / "config.json")
        << R"({"min_tile": {"w": 10, "h": 10}, "screen_workspaces": {"LG UltraFine": [7]}})";
    J start = notes_on_one_display();
    start.push_back({{"default", {{"domain", "com.apple.spaces"}, {"key", "spans-displays"}, {"value", true}}}});
    const J scenario = {
        {"settled", true},
        {"start", start},
        {"steps",
         {{{"at", 0.3}, {"open", {{"app", "Notes"}, {"title", "Notes 1"}, {"frame", {100, 100, 600, 400}}}}},
          {{"at", 0.5}, {"expect", {{"status", "V1 · 1"}}}},
          {{"at", 0.6}, {"displays", J::array({notes_on_one_display()[0]["displays"][0], lg_ultrafine()})}},
          {{"at", 3.0}, {"expect", {{"status", "[V1] · V7"}}}},
          {{"at", 3.1}, {"key", "alt-2"}},
          {{"at", 3.2}, {"expect", {{"window", "Notes 1"}, {"parked", true}}}},
          {{"at", 3.5}, {"menu", "Quit"}}}},
        {"end", {{{"expect", {{"window", "*"}, {"on_screen", true}}}}}},
    };
    EXPECT_TRUE(played(run, scenario));

    const std::string log = run.log();
    EXPECT_TRUE(log_has_line(log, R"( min_tile: 50x50 \(from config\.json\)$)")) << log;
    EXPECT_TRUE(log_has_line(log, R"( screen_workspaces: LG UltraFine lists 7 \(from config\.json; the other workspaces )"
                              R"(show on the displays without an entry\)$)"))
        << log;
    EXPECT_TRUE(log_has_line(log, R"( screen_workspaces: LG UltraFine shows workspace 7 \(config\)$)")) << log;
    EXPECT_TRUE(log_has_line(log, R"( screen LG UltraFine added: shows workspace 7$)")) << log;
    EXPECT_FALSE(log_has_line(log, R"(added: shows workspace [^7])")) << log;
    // The forms of the README's log section.
    EXPECT_TRUE(log_has_line(log, R"( park: [0-9]+ \(Notes\)$)")) << log;
    EXPECT_TRUE(log_has_line(log, R"( tile window [0-9]+ pid [0-9]+ Notes \()")) << log;
    EXPECT_TRUE(log_has_line(log, R"( restore \(menu Quit, pass 1\): window [0-9]+ pid [0-9]+ Notes -> right$)")) << log;
    mac::sim::reset();
}

// A config.json that is there but not read is never told as missing: each
// setting that falls back says why; one with a byte-order mark is named so.
TEST(ProgramTexts, ASettingsFileThatIsNotReadSaysWhy) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;  // each in the log once
    };
    const std::string refused = "(default; config.json refused: larger than 1 MiB)";
    const std::string bom = "a byte-order mark (EF BB BF) where the value begins; save the file as UTF-8 without one "
                            "at line 1 column 1";
    const Case cases[] = {
        {"larger than 1 MiB",
         R"({"layout": "master", "pad": ")" + std::string(1100 * 1024, 'x') + "\"}",
         {"display_settle_ms: 2000 ms " + refused, "step_run_timeout_ms: 3000 ms " + refused,
          "wake_grace_ms: 3000 ms " + refused, "performance mode: off " + refused}},
        {"a byte-order mark", "\xEF\xBB\xBF{\"layout\": \"master\"}",
         {"WARNING: config.json is not valid JSON (" + bom + "); layout: dwindle (default)",
          "display_settle_ms: 2000 ms (default; config.json is not valid JSON)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mac::sim::reset();
        Session run("texts-unread");
        fs::create_directories(settings_folder(run));
        std::ofstream(settings_folder(run) / "config.json", std::ios::binary) << c.bytes;
        const J scenario = {
            {"settled", true},
            {"start", notes_on_one_display()},
            {"steps",
             {{{"at", 0.3}, {"open", {{"app", "Notes"}, {"title", "Notes 1"}, {"frame", {100, 100, 600, 400}}}}},
              {{"at", 0.5}, {"expect", {{"status", "V1 · 1"}}}},
              {{"at", 0.6}, {"menu", "Quit"}}}},
        };
        EXPECT_TRUE(played(run, scenario));
        const std::string log = run.log();
        for (const std::string& line : c.lines) EXPECT_EQ(lines_with(log, line).size(), 1u) << line << "\n" << log;
        EXPECT_EQ(lines_with(log, "no config.json"), std::vector<std::string>{}) << log;
    }
    mac::sim::reset();
}

// A scenario whose steps never end the program is ended by the player, as a
// logout would end it, and its summary counts that as a failure.
TEST(ProgramTexts, AScenarioThatNeverEndsTheProgramSaysSoInItsSummary) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    mac::sim::reset();
    Session run("texts-unended");
    const J scenario = {
        {"settled", true},
        {"start", notes_on_one_display()},
        {"steps",
         {{{"at", 0.3}, {"open", {{"app", "Notes"}, {"title", "Notes 1"}, {"frame", {100, 100, 600, 400}}}}},
          {{"at", 0.5}, {"expect", {{"status", "V1 · 1"}}}}}},
        {"end", {{{"expect", {{"window", "*"}, {"on_screen", true}}}}}},
    };
    const fs::path file = run.root / "scenario.json";
    std::ofstream(file) << scenario.dump(1);
    ASSERT_GT(run.start({}, file), 0);
    const auto end =
        run.wait(std::chrono::duration_cast<std::chrono::milliseconds>(mac::scenario::UNENDED_LIMIT) + 90s);
    ASSERT_TRUE(end) << "the player did not end the program\n" << run.log();
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    const fs::path report = run.tmp / "expectations.txt";
    const std::string summary = expectations_summary(report);
    EXPECT_EQ(summary, "expectations: 2 met, 1 failed (not known: program-ends)") << read_text(report);
    EXPECT_FALSE(mac::scenario::summary_passes(summary));
    EXPECT_NE(read_text(report).find("expect failed at the end of the steps program-ends: expected a step that ends "
                                     "the program (a Quit, the panic key); seen it still running 30 s after the last "
                                     "step; ended as a logout would end it (SIGTERM)"),
              std::string::npos)
        << read_text(report);
    EXPECT_NE(run.log().find("quit: signal (SIGTERM/SIGINT/SIGHUP)"), std::string::npos) << run.log();
    mac::sim::reset();
}

// Without a pictures' folder the report lies beside the program's log: with
// the temporary folder refused (a link, another user's folder), in the user's
// log folder, and never in the folder the program refused.
TEST(ProgramTexts, TheReportKeepsToTheRunsOwnFolders) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        bool link;  // else a folder of another user's
    };
    for (const Case c : {Case{"a link", true}, Case{"another user's folder", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.link && ::geteuid() != 0) continue;  // only root can leave a folder to another user
        mac::sim::reset();
        Session run("texts-report");
        const fs::path other = run.root / "other";
        fs::create_directories(other);
        if (c.link) {
            fs::create_directory_symlink(other, run.tmp);
        } else {
            fs::create_directories(run.tmp);
            ASSERT_EQ(::chown(run.tmp.c_str(), kNobody, kNobody), 0);
        }
        const J scenario = {
            {"settled", true},
            {"start", notes_on_one_display()},
            {"steps",
             {{{"at", 0.3}, {"open", {{"app", "Notes"}, {"title", "Notes 1"}, {"frame", {100, 100, 600, 400}}}}},
              {{"at", 0.5}, {"expect", {{"status", "V1 · 2"}}}, {"label", "a-failure-to-report"}},
              {{"at", 0.6}, {"menu", "Quit"}}}},
        };
        EXPECT_FALSE(played(run, scenario));
        const fs::path logs = run.home / "Library/Logs/Vorlix Rirur";
        EXPECT_EQ(expectations_summary(logs / "expectations.txt"),
                  "expectations: 0 met, 1 failed (not known: a-failure-to-report)")
            << read_text(logs / "expectations.txt");
        EXPECT_TRUE(fs::exists(logs / "rirur.log"));
        EXPECT_FALSE(fs::exists(other / "expectations.txt"));
        EXPECT_FALSE(fs::exists(run.tmp / "expectations.txt"));
        if (!c.link) {
            ASSERT_EQ(::chown(run.tmp.c_str(), 0, 0), 0);  // for the session to take away
        }
    }
    mac::sim::reset();
}

}  // namespace
