// Uninstall from the status menu, through the program: what the records at
// their names hold it back with, and what it leaves.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "program_util.hpp"

namespace {

using namespace program_test;
using J = nlohmann::json;
namespace sim = mac::sim;

// Every window on screen, and at the name of the records' copy kept aside a
// file that is not the program's: another user's, a named pipe, or the
// user's own file too large to be a copy the program wrote. It holds no
// record of a parked window, so it holds nothing back: the uninstall goes
// on, and the file is left exactly as it was, named as it is read.
TEST(ProgramUninstall, AFileThatIsNotTheProgramsAtTheCopysNameHoldsNothingBack) {
    if (!built()) GTEST_SKIP() << "the program is not built";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
        std::string what;  // what the read says it is
        bool root = false;
    };
    const std::vector<Case> cases = {
        {"another user's file",
         [](const fs::path& p) {
             std::ofstream(p) << R"({"windows": [{"id": 1, "pid": 1, "exe": "", "home": {"x": 0, "y": 0, "w": 9, "h": 9}}]})";
             ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
         },
         fmt::format("owned by uid {}, not by this user", kNobody), true},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file (a named pipe)"},
        {"a file of 1.5 MiB", [](const fs::path& p) { std::ofstream(p) << std::string(1'572'864, 'x'); },
         "larger than 1 MiB"},
    };
    bool stood_aside = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (stands_aside_without_root(c.root, stood_aside)) continue;
        sim::reset();
        Session run("uninstall-not-ours-" + std::to_string(&c - cases.data()));
        const fs::path aside = run.home / "Library/Logs/Vorlix Rirur/parked.json";
        fs::create_directories(aside.parent_path());
        c.put(aside);
        struct stat before {};
        ASSERT_EQ(::lstat(aside.c_str(), &before), 0);
        const J steps = {{{"at", 1.0}, {"expect", {{"status", "V1 · 2"}}}, {"settled", true}},
                         {{"at", 1.1}, {"alert", {{"button", 1}}}},
                         {{"at", 1.1}, {"menu", "Uninstall"}}};
        ASSERT_GT(run.start(Launch{.scenario = two_notes(run, J::array(), steps)}), 0);
        const auto end = run.wait(kLimit);
        ASSERT_TRUE(end) << run.log();
        EXPECT_TRUE(end->exited && end->code == 0) << describe(*end) << "\n" << run.output();
        const std::string log = run.log();
        EXPECT_NE(log.find("quit: menu Uninstall"), std::string::npos) << log;
        EXPECT_EQ(lines_with(log, "uninstall: NOT done"), std::vector<std::string>{}) << log;
        EXPECT_EQ(lines_with(log, "uninstall: removing Vorlix's login item, privacy entries and files").size(), 1u)
            << log;
        EXPECT_EQ(lines_with(log, "uninstall: done").size(), 1u) << log;
        EXPECT_FALSE(fs::exists(settings_folder(run) / "installed.json"));
        EXPECT_NE(log.find(fmt::format("WARNING: {} unreadable ({}); no parked window is put back from it",
                                       aside.string(), c.what)),
                  std::string::npos)
            << log;
        struct stat after {};
        ASSERT_EQ(::lstat(aside.c_str(), &after), 0) << "the file is gone";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_TRUE(run.load());
        for (const auto& w : windows()) EXPECT_TRUE(reachable(w.frame)) << w.title << " " << show(w.frame);
    }
    sim::reset();
    if (stood_aside) GTEST_SKIP() << "only root can leave a file owned by another user; the other cases ran";
}

}  // namespace
