/*
 * Gathers the signs a window is judged by: whether it should float, what toolbar it has and which
 * SDK its program was built with. The first two ask over Accessibility, and set a timeout on a
 * parent or child before they question it themselves. The last goes from pid to path to file and
 * reads the head of the executable. For a universal file it then seeks to one slice and reads
 * again, leaving the parsing to radius.
 */
#include "sys/style.hpp"

#include <fcntl.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/files.hpp"
#include "platform/libsystem.hpp"
#include "sys/proc.hpp"
#include "core/text.hpp"

namespace sys {

namespace {

constexpr double SMALL_SIDE = 300;
constexpr std::size_t TOOLBAR_CHILDREN = 8;
constexpr std::size_t HEAD_BYTES = 32 * 1024;

// An executable, read through the platform.
class File {
public:
    explicit File(const std::string& path) : fd_(mac::open(path.c_str(), O_RDONLY)) {}
    bool ok() const { return static_cast<bool>(fd_); }

    // Up to `n` bytes, short reads repeated until end of file.
    std::optional<std::string> read_up_to(std::size_t n) const {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const long r = mac::read(fd_.get(), out.data() + got, n - got);
            // An error throws away what was already read, while end of file just gives a shorter
            // string: a 20000-byte file asked for 32768 bytes yields 20000.
            if (r < 0) return std::nullopt;
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }
    bool seek(std::uint64_t at) const {
        // A larger offset would turn negative in the cast to long.
        if (at > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return false;
        return mac::lseek(fd_.get(), static_cast<long>(at), SEEK_SET) >= 0;
    }

private:
    files::BasicFd<mac::close> fd_;
};

}  // namespace

std::optional<std::string> Ax::float_reason(const std::optional<std::string>& subrole, const RoleOf& parent_role,
                                            bool own_tile) const {
    const auto role = string("AXRole");
    const auto size = value<CGSize>("AXSize");
    const bool modal = boolean("AXModal");
    const bool minimized = boolean("AXMinimized");
    if (role && (*role == "AXPopover" || *role == "AXDrawer" || *role == "AXSheet"))
        return fmt::format("sheet or popover (role {})", *role);
    if (subrole) {
        for (std::string_view s : {"AXSheet", "AXDialog", "AXSystemDialog", "AXFloatingWindow", "AXSystemFloatingWindow"})
            if (*subrole == s) return fmt::format("dialog or panel (subrole {})", *subrole);
    }
    if (modal) return "modal window (AXModal)";
    if (minimized) return "minimised";
    // Both sides must be small: 299x299 floats, 299x300 does not. A size that cannot be read
    // decides nothing, and own_tile lifts this test alone.
    if (!own_tile && size && size->width < SMALL_SIDE && size->height < SMALL_SIDE)
        return fmt::format("small transient window {}x{} (both sides under {} pt)", text::fixed(size->width, 0),
                           text::fixed(size->height, 0), text::fixed(SMALL_SIDE, 0));
    if (auto parent = element("AXParent")) {
        // A caller's parent_role replaces the direct question to the parent, and with it the
        // timeout set below.
        if (parent_role) {
            if (parent_role(*parent) == "AXWindow") return "child window of another window";
        } else {
            parent->set_timeout(TIMEOUT);
            if (parent->string("AXRole") == "AXWindow") return "child window of another window";
        }
    }
    return std::nullopt;
}

ToolbarProbe toolbar_probe(const Ax& window) {
    ToolbarProbe out;
    auto children = window.elements("AXChildren");
    if (!children) return out;
    // From here the children are known, so finding no toolbar means No; Unknown is kept for a
    // window whose children could not be read.
    out.toolbar = radius::Toolbar::No;
    const std::size_t n = std::min(children->size(), TOOLBAR_CHILDREN);
    for (std::size_t i = 0; i < n; ++i) {
        const Ax& child = (*children)[i];
        child.set_timeout(TIMEOUT_CHILD);
        if (child.string("AXRole") != "AXToolbar") continue;
        out.toolbar = radius::Toolbar::Yes;
        // A toolbar whose size cannot be read still counts, only without a height.
        if (auto s = child.value<CGSize>("AXSize")) out.height = s->height;
        break;
    }
    return out;
}

std::optional<std::uint16_t> sdk_major_of(const std::string& path) {
    const File f(path);
    if (!f.ok()) return std::nullopt;
    auto head = f.read_up_to(HEAD_BYTES);
    if (!head) return std::nullopt;
    if (auto slices = radius::fat_slices(*head)) {
        auto pick = std::find_if(slices->begin(), slices->end(),
                                 [](const radius::FatSlice& s) { return s.first == radius::CPU_ARM64; });
        // A universal file starts with a table of slices, each with its own Mach-O header further
        // in, so head is read anew at the chosen slice's offset.
        const radius::FatSlice& s = pick != slices->end() ? *pick : slices->front();
        if (!f.seek(s.second)) return std::nullopt;
        head = f.read_up_to(HEAD_BYTES);
        if (!head) return std::nullopt;
    }
    return radius::sdk_major(*head);
}

std::optional<std::uint16_t> sdk_major(pid_t pid) {
    auto path = exe_path(pid);
    if (!path) return std::nullopt;
    return sdk_major_of(*path);
}

}  // namespace sys
