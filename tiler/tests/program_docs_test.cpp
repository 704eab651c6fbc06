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
