// What the README and docs/ show a reader is what the program does: every
// scenario they write out plays with each of its expectations met, and every
// file of the repository they name is there. (The config.json example is the
// settings test's.)

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "platform/scenario.hpp"
#include "program_util.hpp"

namespace {

using namespace program_test;

fs::path repository() { return scenarios() / ".." / ".."; }

std::vector<fs::path> pages() {
    std::vector<fs::path> out{repository() / "README.md"};
    for (const auto& e : fs::directory_iterator(repository() / "docs"))
        if (e.path().extension() == ".md") out.push_back(e.path());
    return out;
}

// The ```json blocks of a page.
std::vector<std::string> json_blocks(const std::string& page) {
    std::vector<std::string> out;
    const std::string open = "```json\n";
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
        const std::size_t from = at + open.size();
        const std::size_t to = page.find("```", from);
        if (to == std::string::npos) break;
        out.push_back(page.substr(from, to - from));
        at = to + 3;
    }
    return out;
}

TEST(ProgramDocs, EveryScenarioTheyWriteOutShowsWhatItExpects) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    int played = 0;
    for (const fs::path& page : pages()) {
        const std::vector<std::string> blocks = json_blocks(read_text(page));
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto j = nlohmann::json::parse(blocks[i], nullptr, false);
            if (!j.is_object() || !j.contains("steps")) continue;  // a settings file, not a scenario
            SCOPED_TRACE(page.filename().string() + ", scenario " + std::to_string(i + 1));
            Session run("docs-" + page.stem().string() + "-" + std::to_string(i + 1));
            const fs::path file = run.root / "example.json";
            std::ofstream(file) << blocks[i];
            ASSERT_GT(run.start({}, file), 0);
            auto end = run.wait(120s);
            if (!end) end = run.end_with(SIGTERM);
            EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
            const fs::path report = run.tmp / "expectations.txt";
            EXPECT_TRUE(mac::scenario::summary_passes(expectations_summary(report)))
                << read_text(report) << run.output();
            ++played;
        }
    }
    EXPECT_GT(played, 0) << "docs/scenarios.md shows a scenario";
}

// A run is a first run, with the welcome, only without a sign of an earlier
// install such as config.json: given one, the `alert` answer in `start`
// waits for the next dialog, as docs/scenarios.md says.
TEST(ProgramDocs, AConfigJsonMakesARunNoFirstRunAndTheAnswerWaitsForTheNextDialog) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        bool config;
        bool trusted;
        const char* dialog;  // the one the answer "button 1" went to
        const char* answer;
    };
    for (const Case& c :
         {Case{"no config.json", false, true, "Welcome to Vorlix Rirur", "Quit"},
          Case{"config.json", true, true, "Turn off \u201cDisplays have separate Spaces\u201d", "Not Now"},
          Case{"config.json, no permission", true, false, "Turn Accessibility on again for this build", "Not Now"}}) {
        SCOPED_TRACE(c.name);
        Session run(std::string("docs-first-run-") + (c.config ? "config" : "none") + (c.trusted ? "" : "-untrusted"));
        if (c.config) {
            fs::create_directories(settings_folder(run));
            std::ofstream(settings_folder(run) / "config.json") << "{}";
        }
        const fs::path file = run.root / "scenario.json";
        std::string text = R"({
  "settled": true,
  "start": [
    {"displays": [{"id": 1, "frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875]},
                  {"id": 2, "frame": [1440, 0, 1920, 1080], "visible": [1440, 25, 1920, 1055]}]},
    {"trust": TRUSTED},
    {"alert": {"button": 1}},
    {"launch": {"name": "Notes"}},
    {"open": {"app": "Notes", "title": "Notes 1", "frame": [100, 100, 600, 400]}}
  ],
  "steps": [
    {"at": 0.5, "trust": true},
    {"at": 1.0, "expect": {"window": "Notes 1", "frame": [8, 33, 1424, 859]}},
    {"at": 1.5, "menu": "Quit"}
  ]
})";
        text.replace(text.find("TRUSTED"), 7, c.trusted ? "true" : "false");
        std::ofstream(file) << text;
        ASSERT_GT(run.start({}, file), 0);
        auto end = run.wait(60s);
        if (!end) end = run.end_with(SIGTERM);
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
        const std::string log = run.log();
        EXPECT_EQ(log.find("alert: Welcome to Vorlix Rirur") != std::string::npos, !c.config) << log;
        const std::size_t shown = log.find(std::string("alert: ") + c.dialog);
        ASSERT_NE(shown, std::string::npos) << log;
        EXPECT_NE(log.find(std::string("alert answer: ") + c.answer, shown), std::string::npos) << log;
        // Quit at the welcome ends the program before it tiles; past the other dialogs it tiles.
        EXPECT_EQ(log.find("quit: menu Quit") != std::string::npos, c.config) << log;
        if (c.config) {
            EXPECT_TRUE(mac::scenario::summary_passes(expectations_summary(run.tmp / "expectations.txt")))
                << read_text(run.tmp / "expectations.txt");
        }
    }
}

// Paths of the repository, as the pages write them: `tiler/scenarios/hung.json`,
// ./scripts/run. Built files (build/plain/...) are not the repository's.
TEST(ProgramDocs, EveryFileTheyNameIsThere) {
    const std::regex path(R"((^|[\s`(])(\./)?((tiler|scripts|docs)/[A-Za-z0-9_./-]*[A-Za-z0-9_/-]))");
    int seen = 0;
    for (const fs::path& page : pages()) {
        const std::string text = read_text(page);
        for (auto m = std::sregex_iterator(text.begin(), text.end(), path); m != std::sregex_iterator(); ++m) {
            const std::string named = (*m)[3];
            EXPECT_TRUE(fs::exists(repository() / named)) << page.filename() << " names " << named;
            ++seen;
        }
    }
    EXPECT_GT(seen, 20) << "the README names the scripts, the scenarios and the docs";
}

}  // namespace
