/*
 * Wraps our UTF-8 bytes in place as a platform string, and copies a platform string's text back
 * out into a string of its own.
 */
#include "sys/cf.hpp"

#include <vector>

namespace sys {

Ref<CFStringRef> cf_string(std::string_view s) {
    return Ref<CFStringRef>(CFStringCreateWithBytesNoCopy(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
                                                          static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false,
                                                          kCFAllocatorNull));
}

std::optional<std::string> text(CFTypeRef v) {
    if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::nullopt;
    const auto s = static_cast<CFStringRef>(v);
    // A null here does not mean the text is unreadable, only that no direct pointer is on offer,
    // so the copy below must stay.
    if (const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) return std::string(p);
    const CFIndex n = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::vector<char> buf(static_cast<std::size_t>(n), '\0');
    if (!CFStringGetCString(s, buf.data(), n, kCFStringEncodingUTF8)) return std::nullopt;
    return std::string(buf.data());
}

}  // namespace sys
