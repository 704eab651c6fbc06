// The one rule for the files the stand-in writes for a run (the player's
// report and lists, its pictures, a drawn desktop): written only at a name of
// its own in a folder of its own; whatever else stands there is named and left
// as it is, and nothing waits on it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/own_file.hpp"
#include "platform/picture.hpp"

namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

TEST(PlatformOwnFile, WritesOnlyAtANameOfItsOwnInAFolderOfItsOwn) {
    const fs::path here = fs::current_path();
    const fs::path kept = here / "kept";
    struct Case {
        const char* name;
        fs::path at;
        std::function<void()> before;
        const char* refused;  // the end of the reason; none: written
    };
    const Case cases[] = {
        {"nothing there", here / "new.txt", [] {}, nullptr},
        {"a file of its own", here / "old.txt", [&] { std::ofstream(here / "old.txt") << "a longer old text\n"; },
         nullptr},
        {"a link to a file of the user's", here / "link.txt", [&] { fs::create_symlink(kept, here / "link.txt"); },
         "link.txt: a symbolic link, not followed"},
        {"a link to nothing, which a write would make", here / "dangling.txt",
         [&] { fs::create_symlink(here / "made-through-it", here / "dangling.txt"); },
         "dangling.txt: a symbolic link, not followed"},
        {"a named pipe", here / "pipe.txt", [&] { ASSERT_EQ(::mkfifo((here / "pipe.txt").c_str(), 0600), 0); },
         "pipe.txt: not a regular file (a named pipe)"},
        {"a folder", here / "folder.txt", [&] { fs::create_directory(here / "folder.txt"); }, "folder.txt: a folder"},
        {"a link for its folder", here / "linked" / "f.txt",
         [&] {
             fs::create_directory(here / "real");
             fs::create_directory_symlink(here / "real", here / "linked");
         },
         "linked: a symbolic link, not followed"},
        {"no folder", here / "none" / "f.txt", [] {}, "none: No such file or directory"},
        {"another user's file", here / "theirs.txt",
         [&] {
             std::ofstream(here / "theirs.txt") << "theirs\n";
             ASSERT_EQ(::chown((here / "theirs.txt").c_str(), 65534, 65534), 0);
         },
         "theirs.txt: owned by uid 65534, not by this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's file" && ::geteuid() != 0) continue;  // only root leaves one
        std::ofstream(kept) << "the user's own\n";
        c.before();
        std::string why;
        const bool written = mac::sim::write_own_file(c.at, "new\n", false, why);
        if (!c.refused) {
            EXPECT_TRUE(written) << why;
            EXPECT_EQ(text_of(c.at), "new\n");
            EXPECT_TRUE(mac::sim::write_own_file(c.at, "and more\n", true, why)) << why;
            EXPECT_EQ(text_of(c.at), "new\nand more\n");
            continue;
        }
        EXPECT_FALSE(written);
        EXPECT_TRUE(why.ends_with(c.refused)) << why;
        EXPECT_EQ(text_of(kept), "the user's own\n");
        EXPECT_FALSE(fs::exists(here / "made-through-it"));
        EXPECT_FALSE(fs::exists(here / "real" / "f.txt"));
        // A picture keeps to the same rule.
        mac::sim::Picture picture;
        picture.width = picture.height = 2;
        picture.argb.assign(4, 0);
        EXPECT_FALSE(picture.save_png(c.at.string(), &why));
        EXPECT_TRUE(why.ends_with(c.refused)) << why;
    }
    EXPECT_EQ(fs::symlink_status(here / "pipe.txt").type(), fs::file_type::fifo);
    EXPECT_EQ(text_of(kept), "the user's own\n");
}

}  // namespace
