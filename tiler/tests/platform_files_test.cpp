// Executables of the simulated applications, read as the SDK probe reads them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/libsystem.hpp"
#include "platform/sim.hpp"

namespace {

namespace sim = mac::sim;

// Builds the value most significant byte first. The cast to unsigned char keeps bytes of 0x80 and
// up from being sign-extended over the higher bits. The index is unchecked, so `at + 4` must not
// exceed the size of `b`.
std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
// Takes the four bytes from last to first, so the byte at `at` ends up lowest. Slices are read
// this way, while the universal header in front of them is read with be32.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// Reads `n` bytes at `at` through the file calls.
std::string read_at(int fd, long at, std::size_t n) {
    EXPECT_EQ(mac::lseek(fd, at, SEEK_SET), at);
    std::string out(n, '\0');
    long got = mac::read(fd, out.data(), n);
    // A failed read gives an empty string and a short read a shorter one, so callers learn from
    // the size how much was there.
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
}

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
};

TEST_F(PlatformFiles, AnApplicationsExecutableIsReadableAtItsPath) {
    const pid_t pid = sim::add_app("Notes", "com.example.notes");
    char path[PROC_PIDPATHINFO_MAXSIZE];
    const int n = proc_pidpath(pid, path, sizeof path);
    ASSERT_GT(n, 0);
    // The path is built from the returned length, so it does not depend on a terminator in the
    // buffer.
    const int fd = mac::open(std::string(path, static_cast<std::size_t>(n)).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Asks for more than the file holds: a 32-byte header and a 24-byte command make 56 bytes, and
    // the read stops there.
    const std::string head = read_at(fd, 0, 64);
    ASSERT_EQ(head.size(), 56u);  // header and one build-version command
    EXPECT_EQ(le32(head, 0), 0xFEEDFACFu);
    EXPECT_EQ(le32(head, 32), 0x32u);
    EXPECT_EQ(le32(head, 32 + 16), 0x000F0000u);  // the SDK
    EXPECT_EQ(mac::lseek(fd, 0, SEEK_END), 56);
    EXPECT_EQ(mac::read(fd, path, 8), 0);  // at the end
    EXPECT_EQ(mac::lseek(fd, -1, SEEK_SET), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mac::close(fd), 0);
}

TEST_F(PlatformFiles, UniversalFilesPointAtTheirSlicesWith32And64BitOffsets) {
    const sim::Slice arm{}, intel{.cpu = 0x01000007, .sdk = 0x000E0500}, old{.cpu = 7, .bits64 = false, .sdk = 0x000A0E00};
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit offsets" : "32-bit offsets");
        sim::add_file("/Applications/U.app/Contents/MacOS/U", sim::macho_fat({intel, arm, old}, wide));
        const int fd = mac::open("/Applications/U.app/Contents/MacOS/U", O_RDONLY);
        ASSERT_GE(fd, 0);
        // Room for three entries of the larger kind, 8 + 96 = 104 bytes, so one read serves both
        // layouts.
        const std::string head = read_at(fd, 0, 8 + 3 * 32);
        EXPECT_EQ(be32(head, 0), wide ? 0xCAFEBABFu : 0xCAFEBABEu);
        ASSERT_EQ(be32(head, 4), 3u);
        const std::size_t entry = wide ? 32 : 20;
        const std::uint32_t magic[] = {0xFEEDFACF, 0xFEEDFACF, 0xFEEDFACE};
        const std::uint32_t sdk[] = {0x000E0500, 0x000F0000, 0x000A0E00};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t e = 8 + i * entry;
            // The wide offset is 64 bits long from e + 8, high half first. Reading at e + 12 takes
            // its low half, which is enough for offsets below 4 GiB.
            const long offset = static_cast<long>(wide ? be32(head, e + 12) : be32(head, e + 8));
            const std::string slice = read_at(fd, offset, 56);
            EXPECT_EQ(le32(slice, 0), magic[i]);
            // A 32-bit header is 28 bytes; its version command keeps the SDK 12 bytes in.
            EXPECT_EQ(le32(slice, magic[i] == 0xFEEDFACF ? 32 + 16 : 28 + 12), sdk[i]);
        }
        mac::close(fd);
    }
}

TEST_F(PlatformFiles, TruncatedUnreadableAndMissingFiles) {
    const std::string whole = sim::macho(sim::Slice{});
    // Twenty bytes is less than a whole header; the read has to return just those, without failing
    // or padding.
    sim::add_file("/Applications/T.app/Contents/MacOS/T", whole.substr(0, 20));
    int fd = mac::open("/Applications/T.app/Contents/MacOS/T", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_at(fd, 0, 32).size(), 20u);
    mac::close(fd);

    sim::add_file("/Applications/L.app/Contents/MacOS/L", whole);
    sim::set_file_readable("/Applications/L.app/Contents/MacOS/L", false);
    EXPECT_EQ(mac::open("/Applications/L.app/Contents/MacOS/L", O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
    sim::set_file_readable("/Applications/L.app/Contents/MacOS/L", true);
    // Being readable again does not make the file writable: opening it for both is still refused.
    EXPECT_EQ(mac::open("/Applications/L.app/Contents/MacOS/L", O_RDWR), -1);

    // A file opened before it changes keeps what it had.
    fd = mac::open("/Applications/L.app/Contents/MacOS/L", O_RDONLY);
    sim::remove_file("/Applications/L.app/Contents/MacOS/L");
    EXPECT_EQ(read_at(fd, 0, 4).size(), 4u);
    mac::close(fd);
    // Paths the simulated disk lacks are this machine's.
    EXPECT_EQ(mac::open("/Applications/L.app/Contents/MacOS/L", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
