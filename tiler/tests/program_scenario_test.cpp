// Every scenario of tiler/scenarios, played through the program as a child
// process: what it expects must be seen, but for the known faults listed
// beside it. Pictures are drawn only when VORLIX_RIRUR_SCENARIO_PICTURES names
// a folder (one folder per scenario inside it).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/picture.hpp"
#include "platform/scenario.hpp"
#include "program_util.hpp"

namespace {

using namespace program_test;

std::vector<fs::path> scenario_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scenarios(), ec))
        if (e.path().extension() == ".json") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

double last_step_at(const fs::path& file) {
    const auto j = nlohmann::json::parse(read_text(file), nullptr, false);
    double last = 0;
    if (j.is_object() && j.contains("steps") && j["steps"].is_array())
        for (const auto& s : j["steps"])
            if (s.is_object() && s.contains("at") && s["at"].is_number()) last = std::max(last, s["at"].get<double>());
    return last;
}

// Whether the scenario expects anything, so that it must leave a report.
bool expects(const fs::path& file) {
    const auto j = nlohmann::json::parse(read_text(file), nullptr, false);
    for (const char* list : {"steps", "end"})
        if (j.is_object() && j.contains(list) && j[list].is_array())
            for (const auto& s : j[list])
                if (s.is_object() && s.contains("expect")) return true;
    return false;
}

class ProgramScenario : public ::testing::TestWithParam<fs::path> {};

TEST_P(ProgramScenario, ShowsWhatItExpects) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const fs::path file = GetParam();
    Session run("scenario-" + file.stem().string());
    const char* pictures = std::getenv("VORLIX_RIRUR_SCENARIO_PICTURES");
    const bool drawn = pictures && *pictures;
    if (drawn) run.pictures = fs::path(pictures) / file.stem();
    ASSERT_GT(run.start({}, file, drawn), 0);
    // Expectations that wait make the steps after them later: a loaded
    // machine under the sanitizers took four times the tour's length. A
    // scenario that does not quit is ended as a user's logout would.
    const auto limit = std::chrono::milliseconds(static_cast<long>((last_step_at(file) * 4 + 120) * 1000));
    auto end = run.wait(limit);
    if (!end) end = run.end_with(SIGTERM);
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();

    const fs::path report = (drawn ? run.pictures : run.tmp) / "expectations.txt";
    if (!expects(file)) return;  // nothing expected: ending well is all
    ASSERT_TRUE(fs::exists(report)) << "the scenario expects what must be seen, and left no report\n" << run.output();
    EXPECT_TRUE(mac::scenario::summary_passes(expectations_summary(report))) << read_text(report);
}

INSTANTIATE_TEST_SUITE_P(Folder, ProgramScenario, ::testing::ValuesIn(scenario_files()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             std::string name = info.param.stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProgramScenario);

// Pictures are written beside the steps, not on their way: written as slowly
// as on a machine far busier than any (2 s each), they leave a scenario of
// the 1.5 s focus rule with the verdict it has without them, each still
// shows the desktop at its step, and the program's end waits for the last.
TEST(ProgramScenarioPictures, WrittenSlowlyTheyMoveNoStep) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("slow-pictures");
    ASSERT_GT(run.start(Launch{.scenario = scenarios() / "focus-after-switch.json",
                               .pictures = true,
                               .env = {"VORLIX_RIRUR_PICTURE_LAG_MS=2000"}}),
              0);
    const auto end = run.wait(150s);
    ASSERT_TRUE(end) << "the scenario did not end\n" << run.output();
    EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
    const fs::path report = run.pictures / "expectations.txt";
    EXPECT_TRUE(mac::scenario::summary_passes(expectations_summary(report))) << read_text(report);

    const std::string index = read_text(run.pictures / "steps.txt");
    for (const char* name : {"01-focus-terminal-1.png", "02-key-alt-shift-2.png", "03-key-alt-2.png",
                             "04-focus-notes-1.png", "05-focus-notes-1.png", "06-menu-quit.png"}) {
        EXPECT_TRUE(fs::exists(run.pictures / name)) << name;
        EXPECT_NE(index.find(name), std::string::npos) << name << "\n" << index;
    }
    // 04 is taken a second after Notes 1 was focused in vain on workspace 2,
    // 05 half a second after it was focused again and followed.
    ASSERT_TRUE(run.load());
    std::map<std::string, pid_t> pid;
    for (const auto& w : windows()) pid[w.title] = mac::sim::window(w.id).pid;
    mac::sim::reset();
    const mac::sim::Rgb terminal = mac::sim::picture_colour(pid.at("Terminal 1")),
                        notes = mac::sim::picture_colour(pid.at("Notes 1"));
    ASSERT_NE(terminal, notes);
    const CGPoint in_the_tile = CGPointMake(100, 800);
    for (const auto& [name, colour] : {std::pair{"04-focus-notes-1.png", terminal}, {"05-focus-notes-1.png", notes}}) {
        auto pic = mac::sim::read_png((run.pictures / name).string());
        ASSERT_TRUE(pic) << name;
        const double margin = mac::sim::PictureOptions{}.margin;
        pic->origin = CGPointMake(-margin, -margin);
        EXPECT_EQ(pic->at(in_the_tile), colour) << name;
    }
}

// Every file the player writes beside the program keeps to one rule: a link
// or a named pipe at its name is refused by name, nothing is written through
// it and nothing waits on it, and the play goes on to its end.
TEST(ProgramScenarioPictures, NoFileOfThePlayIsWrittenThroughALinkOrAPipe) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    const nlohmann::json scenario = {
        {"settled", true},
        {"start", notes_on_one_display()},
        {"steps",
         {{{"at", 0.3}, {"open", {{"app", "Notes"}, {"title", "Notes 1"}, {"frame", {100, 100, 600, 400}}}}},
          {{"at", 0.5}, {"expect", {{"status", "V1 · 1"}}}},
          {{"at", 0.6}, {"menu", "Quit"}}}},
    };
    // The player's lists and report, a picture's name and the part it is written to first.
    const std::vector<std::string> names = {"steps.txt", "expectations.txt", "played.txt", "01-open-notes-1.png",
                                            "02-menu-quit.png.part"};
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "links to the user's files" : "named pipes");
        Session run("own-names");
        const fs::path file = run.root / "scenario.json";
        std::ofstream(file) << scenario.dump(1);
        fs::create_directories(run.pictures);
        for (const std::string& name : names) {
            if (links) {
                std::ofstream(run.root / ("kept-" + name)) << "the user's own\n";
                fs::create_symlink(run.root / ("kept-" + name), run.pictures / name);
            } else {
                ASSERT_EQ(::mkfifo((run.pictures / name).c_str(), 0600), 0);
            }
        }
        ASSERT_GT(run.start({}, file, true), 0);
        auto end = run.wait(kLimit);
        if (!end) {
            end = run.end_with(SIGKILL);
            ADD_FAILURE() << "the play did not end";
        }
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
        const std::string said = run.output();
        for (const std::string& name : names) {
            const fs::path at = run.pictures / name;
            EXPECT_EQ(fs::symlink_status(at).type(), links ? fs::file_type::symlink : fs::file_type::fifo) << name;
            if (links) {
                EXPECT_TRUE(read_text(run.root / ("kept-" + name)) == "the user's own\n") << name << " written through";
            }
            const std::string told = name.ends_with(".txt") ? "scenario: " + name + " not written: " + at.string()
                                                            : "scenario: picture not written: " + at.string();
            EXPECT_NE(said.find(told + ": "), std::string::npos) << told << "\n" << said;
        }
        EXPECT_FALSE(fs::exists(run.pictures / "02-menu-quit.png")) << "written from a part it refused";
    }
}

TEST(ProgramScenarioFolder, EveryKnownFaultNamesAScenarioOfTheFolder) {
    std::istringstream lines(read_text(scenarios() / "known-faults.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string file;
        if (!(words >> file) || file.starts_with("#")) continue;
        EXPECT_TRUE(fs::exists(scenarios() / file)) << line;
    }
}

TEST(ProgramScenarioRefused, AMalformedExpectationEndsTheProgramBeforeItStarts) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    Session run("refused");
    const fs::path file = run.root / "bad.json";
    std::ofstream(file) << R"({"steps": [{"at": 1, "menu": "Quit"},
        {"at": 2, "expect": {"window": "Mail 2", "overflow": "below"}}]})";
    ASSERT_GT(run.start({}, file), 0);
    const auto end = run.wait(30s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->exited && end->code == mac::scenario::EXIT_SCENARIO_REFUSED) << describe(*end);
    EXPECT_NE(run.output().find("scenario " + file.string() +
                                " refused: step 2: \"overflow\" must be true, false, \"hidden\" or \"shown\""),
              std::string::npos)
        << run.output();
    EXPECT_FALSE(fs::exists(run.tmp / "rirur.log")) << "the program never started";
}

}  // namespace
