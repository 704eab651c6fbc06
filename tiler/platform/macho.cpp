// Test hooks: files on the simulated disk, and Mach-O executables to put there.
#include "platform/desktop.hpp"

namespace mac::sim {

namespace {

// Shifts out one byte at a time, independent of the host's byte order: 0x0100000C becomes 01 00 00
// 0C when big, 0C 00 00 01 otherwise.
void put32(std::string& out, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (big ? 24 - 8 * i : 8 * i)));
}

// The more significant half goes first when big, last otherwise; put32 orders the bytes within
// each half.
void put64(std::string& out, std::uint64_t v, bool big) {
    put32(out, static_cast<std::uint32_t>(big ? v >> 32 : v), big);
    put32(out, static_cast<std::uint32_t>(big ? v : v >> 32), big);
}

}  // namespace

std::string macho(const Slice& s) {
    // Built before the header, which has to state its size.
    std::string cmd;
    if (s.bits64) {
        put32(cmd, 0x32, false);  // LC_BUILD_VERSION
        // The command's whole length, its type and size words included: six words here, four in
        // the 32-bit form. A finished slice is thus 32 + 24 = 56 bytes, or 28 + 16 = 44.
        put32(cmd, 24, false);
        put32(cmd, 1, false);  // macOS
        put32(cmd, s.minos, false);
        put32(cmd, s.sdk, false);
        put32(cmd, 0, false);  // no tools
    } else {
        put32(cmd, 0x24, false);  // LC_VERSION_MIN_MACOSX
        put32(cmd, 16, false);
        put32(cmd, s.minos, false);
        put32(cmd, s.sdk, false);
    }
    std::string out;
    put32(out, s.bits64 ? 0xFEEDFACF : 0xFEEDFACE, false);
    put32(out, s.cpu, false);
    put32(out, s.cpu == 0x0100000C ? 0 : 3, false);  // subtype: all
    put32(out, 2, false);                            // an executable
    put32(out, 1, false);                            // one load command
    put32(out, static_cast<std::uint32_t>(cmd.size()), false);
    put32(out, 0x00200085, false);  // flags of a linked executable
    if (s.bits64) put32(out, 0, false);
    out += cmd;
    return out;
}

// Writes a big-endian table, then the little-endian slices. Three slices sit at 0x4000, 0x8000 and
// 0xC000.
std::string macho_fat(const std::vector<Slice>& slices, bool offsets64) {
    std::string head;
    put32(head, offsets64 ? 0xCAFEBABF : 0xCAFEBABE, true);
    put32(head, static_cast<std::uint32_t>(slices.size()), true);
    std::uint64_t offset = 0x4000;  // slices start page-aligned
    for (const auto& s : slices) {
        const auto size = macho(s).size();
        put32(head, s.cpu, true);
        put32(head, s.cpu == 0x0100000C ? 0 : 3, true);
        if (offsets64) {
            put64(head, offset, true);
            put64(head, size, true);
            // Alignment as a power of two: 1 << 14 is 0x4000, the step between slices.
            put32(head, 14, true);
            put32(head, 0, true);
        } else {
            put32(head, static_cast<std::uint32_t>(offset), true);
            put32(head, static_cast<std::uint32_t>(size), true);
            put32(head, 14, true);
        }
        offset += 0x4000;
    }
    // Lay the slices out at their offsets.
    std::string out = head;
    // Must start and step exactly as the offsets in the table do.
    std::uint64_t at = 0x4000;
    for (const auto& s : slices) {
        // Zero-fills the gap up to the slice; nothing is padded after the last.
        out.resize(static_cast<std::size_t>(at), '\0');
        out += macho(s);
        at += 0x4000;
    }
    return out;
}

// Replaces an existing file and makes it readable again.
void add_file(const std::string& path, std::string bytes) {
    detail::Txn t;
    t.d.files[path] = detail::File{std::move(bytes), true};
}

void set_file_readable(const std::string& path, bool readable) {
    detail::Txn t;
    // Indexing creates an entry for an unknown path, which mac::open then no longer looks for on
    // this machine's disk.
    t.d.files[path].readable = readable;
}

// Simulated files already open keep their own copy of the bytes.
void remove_file(const std::string& path) {
    detail::Txn t;
    t.d.files.erase(path);
}

}  // namespace mac::sim
