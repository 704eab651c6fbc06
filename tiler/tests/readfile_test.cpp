// The one reader of files others can put in the program's way.
#include "base/readfile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using readfile::Links;

// Goes through a table of what can stand at config.json: each case puts one thing there, reads it
// and checks the bytes, the error, whether it counts as missing or refused, and the time the read
// took. The cases about owners join the table under root only.
TEST(ReadFile, WhatStandsAtTheNameDecidesAndNothingBlocksOrFloods) {
    const fs::path dir = fs::temp_directory_path() / ("readfile-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "file", std::ios::binary) << std::string("{}\0x", 4);

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> put;
        Links links;
        // Null expects no bytes, an empty string a file of MAX_FILE bytes checked by its size, and
        // other text the four bytes of `file`.
        const char* bytes;  // none: not read
        // Also true for a link to nothing, which has an error text and yet is not refused.
        bool missing;
        std::string error;  // with `refused` unless it is the system's text or a link to nothing
        bool refused;
    };
    std::vector<Case> cases = {
        {"a file", [&](const fs::path& p) { fs::copy_file(dir / "file", p); }, Links::Refuse, "{}\0x", false, "",
         false},
        {"nothing", [](const fs::path&) {}, Links::Follow, nullptr, true, "", false},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(dir / "file", p); }, Links::Follow, "{}\0x",
         false, "", false},
        {"a link where none is followed", [&](const fs::path& p) { fs::create_symlink(dir / "file", p); },
         Links::Refuse, nullptr, false, "a symbolic link, not followed", true},
        {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(dir / "gone", p); }, Links::Follow, nullptr,
         true, "a symbolic link to " + (dir / "gone").string() + ", which does not exist", false},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, Links::Follow, nullptr, false,
         "Is a directory (os error 21)", true},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, Links::Follow, nullptr,
         false, "not a regular file (a named pipe)", true},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, Links::Follow, nullptr,
         false, "not a regular file (a device)", true},
        {"1 MiB", [](const fs::path& p) { std::ofstream(p) << std::string(files::MAX_FILE, ' '); }, Links::Follow, "",
         false, "", false},
        {"a byte more", [](const fs::path& p) { std::ofstream(p) << std::string(files::MAX_FILE + 1, ' '); },
         Links::Follow, nullptr, false, "larger than 1 MiB", true},
    };
    // Whose a file is: only root can leave one of another user.
    const uid_t other = 4242;
    const std::string theirs = "owned by uid 4242, not by this user";
    // lchown changes a link itself and leaves its target's owner alone, which the link of another
    // user needs. A failed ASSERT leaves just this lambda.
    const auto owned = [](const fs::path& p, uid_t uid) { ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p; };
    if (::geteuid() == 0) {
        // Stands beside config.json, so clearing that name between cases keeps it for the link
        // case and for the read with Owner::Anyone below.
        fs::copy_file(dir / "file", dir / "their-file");
        owned(dir / "their-file", other);
        const Case whose[] = {
            {"a file of another user",
             [&](const fs::path& p) {
                 fs::copy_file(dir / "file", p);
                 owned(p, other);
             },
             Links::Follow, nullptr, false, theirs, true},
            {"a file of another user where no link is followed",
             [&](const fs::path& p) {
                 fs::copy_file(dir / "file", p);
                 owned(p, other);
             },
             Links::Refuse, nullptr, false, theirs, true},
            // The user's own choice of a file kept elsewhere.
            {"a link of the user to a file of another user",
             [&](const fs::path& p) { fs::create_symlink(dir / "their-file", p); }, Links::Follow, "{}\0x", false, "",
             false},
            {"a link of another user",
             [&](const fs::path& p) {
                 fs::create_symlink(dir / "file", p);
                 owned(p, other);
             },
             Links::Follow, nullptr, false, theirs, true},
        };
        cases.insert(cases.end(), std::begin(whose), std::end(whose));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "config.json";
        // Removes a link without touching what it points to, so `file` survives; the name must be
        // free, or copy_file and create_symlink would throw.
        fs::remove_all(path);
        c.put(path);
        // Started after `put`, so that writing the 1 MiB files does not count.
        const auto began = std::chrono::steady_clock::now();
        const readfile::Read r = readfile::read(path, c.links);
        // Opening a pipe with no writer can wait without end, and /dev/zero has no last byte; each
        // read must still return within a second.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
        if (c.bytes && *c.bytes) {
            // Compared with the full four bytes, as `c.bytes` taken as a C string would end at the
            // zero byte.
            EXPECT_EQ(r.bytes, std::string("{}\0x", 4));
        } else if (c.bytes) {
            ASSERT_TRUE(r.bytes);
            EXPECT_EQ(r.bytes->size(), files::MAX_FILE);
        } else {
            EXPECT_FALSE(r.bytes);
        }
        EXPECT_EQ(r.missing, c.missing);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.refused, c.refused);
        // A refused file is left as it was.
        EXPECT_TRUE(c.missing || fs::exists(fs::symlink_status(path)));
        // A warning is expected for refused files alone; a missing one and one that was read give
        // none.
        EXPECT_EQ(readfile::refusal(path, r, "the defaults").has_value(), c.refused);
    }

    // A file that comes with the build is anyone's.
    if (::geteuid() == 0) {
        // Read directly, such a file was refused in the table; Owner::Anyone lifts that.
        const auto r = readfile::read(dir / "their-file", Links::Follow, readfile::Owner::Anyone);
        EXPECT_EQ(r.bytes, std::string("{}\0x", 4));
    }

    fs::create_directory(dir / "config.json.d");
    const auto r = readfile::read(dir / "config.json.d");
    // The warning is built from the path, the read's error in brackets and the caller's words on
    // what is used instead.
    EXPECT_EQ(readfile::refusal(dir / "config.json.d", r, "layout: dwindle (default)"),
              "WARNING: could not read " + (dir / "config.json.d").string() +
                  " (Is a directory (os error 21)); layout: dwindle (default)");
    fs::remove_all(dir);
}

}  // namespace
