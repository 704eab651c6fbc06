/*
 * Answers questions about processes and the running Mac through short chains of platform calls,
 * giving up with no value when a needed step fails. A process is named from its executable's path:
 * bundle_key looks there for an enclosing application and reads the identifier from its Info
 * dictionary. Failing that, it falls back to the same file name that exe_name gives.
 */
#include "sys/proc.hpp"

#include <vector>

#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "sys/cf.hpp"
#include "core/excerpt.hpp"
#include "core/text.hpp"

namespace sys {

namespace {

constexpr std::size_t SYSCTL_MAX = 1024;

// The bundle's identifier; none sends the caller to the file-name fallback.
std::optional<std::string> bundle_id(const std::string& bundle_path) {
    const Ref<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bundle_path.data()),
        static_cast<CFIndex>(bundle_path.size()), true));
    if (!url) return std::nullopt;
    const Ref<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
    if (!bundle) return std::nullopt;
    // Borrowed from the bundle: never released here.
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle.get());
    if (!info) return std::nullopt;
    const Ref<CFStringRef> key = cf_string("CFBundleIdentifier");
    if (!key) return std::nullopt;
    const void* v = nullptr;
    if (!CFDictionaryGetValueIfPresent(info, key.get(), &v)) return std::nullopt;
    auto id = text(v);
    // An empty identifier counts as missing, or unrelated applications would share one empty key.
    if (!id || id->empty()) return std::nullopt;
    return id;
}

}  // namespace

bool ax_trusted(bool prompt) {
    const void* keys[] = {kAXTrustedCheckOptionPrompt};
    const void* values[] = {prompt ? kCFBooleanTrue : kCFBooleanFalse};
    const Ref<CFDictionaryRef> opts(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                       &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks));
    return AXIsProcessTrustedWithOptions(opts.get()) != 0;
}

std::optional<std::string> exe_path(pid_t pid) {
    std::vector<char> buf(PROC_PIDPATHINFO_MAXSIZE, '\0');
    const int n = proc_pidpath(pid, buf.data(), PROC_PIDPATHINFO_MAXSIZE);
    if (n <= 0) return std::nullopt;
    return text::from_utf8_lossy(std::string_view(buf.data(), static_cast<std::size_t>(n)));
}

std::string last_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> exe_name(pid_t pid) {
    auto p = exe_path(pid);
    if (!p) return std::nullopt;
    return std::string(text::cut(last_part(*p)));
}

std::optional<std::string> bundle_key(pid_t pid) {
    auto p = exe_path(pid);
    if (!p) return std::nullopt;
    constexpr std::string_view marker = ".app/Contents/";
    // The last marker wins, so a helper inside another application goes by its own bundle, and i +
    // 4 keeps the ".app". From "/Apps/A.app/Contents/B.app/Contents/MacOS/B" the bundle path is
    // "/Apps/A.app/Contents/B.app".
    if (const auto i = p->rfind(marker); i != std::string::npos)
        if (auto id = bundle_id(p->substr(0, i + 4))) return std::string(text::cut(*id));
    return std::string(text::cut(last_part(*p)));
}

std::optional<std::string> sysctl_string(const char* name) {
    std::size_t size = 0;
    // This first call only asks for the size, so the limit is applied before anything is
    // allocated.
    if (sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0 || size > SYSCTL_MAX) return std::nullopt;
    std::vector<char> buf(size, '\0');
    std::size_t got = size;
    if (sysctlbyname(name, buf.data(), &got, nullptr, 0) != 0) return std::nullopt;
    // The second call may write fewer bytes than the first announced, and they can include the
    // closing NUL, which must not end up in the text.
    std::string_view bytes(buf.data(), std::min(got, buf.size()));
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    if (bytes.empty()) return std::nullopt;
    return text::from_utf8_lossy(bytes);
}

}  // namespace sys
