#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace text {
namespace {

std::string_view non_finite(double v) {
    if (std::isnan(v)) return "NaN";
    return v < 0 ? "-inf" : "inf";
}

// The shortest digits that read back to |v| (v finite and not zero), with
// |v| = 0.d1d2d3… × 10^point: 1.5e-5 -> {"15", -4}, 984.6 -> {"9846", 3}.
struct Shortest {
    std::string digits;
    int point;
};

Shortest shortest(double v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));  // "d[.ddd]e±XX"
    const std::size_t e = s.find('e');
    Shortest out;
    for (char c : s.substr(0, e))
        if (c != '.') out.digits += c;
    out.point = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
    return out;
}

// Plain decimal notation of |v|; `whole_suffix` is appended to whole numbers.
void append_decimal(std::string& out, const Shortest& s, std::string_view whole_suffix) {
    const int n = static_cast<int>(s.digits.size());
    if (s.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-s.point), '0');
        out += s.digits;
    } else if (s.point >= n) {
        out += s.digits;
        out.append(static_cast<std::size_t>(s.point - n), '0');
        out += whole_suffix;
    } else {
        out.append(s.digits, 0, static_cast<std::size_t>(s.point));
        out += '.';
        out.append(s.digits, static_cast<std::size_t>(s.point));
    }
}

}  // namespace

std::string fixed(double v, int digits) {
    if (!std::isfinite(v)) return std::string(non_finite(v));
    // fmt rounds the exact binary value with ties to even, as Rust does.
    return fmt::format("{:.{}f}", v, digits);
}

std::string display(double v) {
    if (!std::isfinite(v)) return std::string(non_finite(v));
    std::string out = std::signbit(v) ? "-" : "";
    if (v == 0) return out + "0";
    append_decimal(out, shortest(v), "");
    return out;
}

std::string debug(double v) {
    if (!std::isfinite(v)) return std::string(non_finite(v));
    std::string out = std::signbit(v) ? "-" : "";
    if (v == 0) return out + "0.0";
    const Shortest s = shortest(v);
    const double a = std::fabs(v);
    if (a < 1e-4 || a >= 1e16) {
        out += s.digits[0];
        if (s.digits.size() > 1) {
            out += '.';
            out.append(s.digits, 1);
        }
        out += 'e';
        out += std::to_string(s.point - 1);
        return out;
    }
    append_decimal(out, s, ".0");
    return out;
}

std::string debug(const layout::Rect& r) {
    return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", debug(r.x), debug(r.y), debug(r.w), debug(r.h));
}

std::string frame(const layout::Rect& r) {
    return fmt::format("{},{} {}x{}", fixed(r.x, 0), fixed(r.y, 0), fixed(r.w, 0), fixed(r.h, 0));
}

std::string_view debug(layout::Dir d) {
    switch (d) {
        case layout::Dir::Left: return "Left";
        case layout::Dir::Down: return "Down";
        case layout::Dir::Up: return "Up";
        case layout::Dir::Right: return "Right";
    }
    return "?";
}

std::string_view debug(bool b) { return b ? "true" : "false"; }

std::string debug(const char* s) { return debug(std::string_view(s)); }

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or the number of
// bytes (at least 1) that make up its invalid start.
std::pair<std::size_t, bool> utf8_step(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return {1, true};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b >= 0xC2 && b <= 0xDF)
        need = 1;
    else if (b == 0xE0)
        need = 2, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        need = 2;
    else if (b == 0xED)
        need = 2, hi = 0x9F;
    else if (b == 0xF0)
        need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3)
        need = 3;
    else if (b == 0xF4)
        need = 3, hi = 0x8F;
    else
        return {1, false};
    std::size_t k = 0;
    while (k < need && 1 + k < s.size()) {
        const auto c = static_cast<unsigned char>(s[1 + k]);
        if (k == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
        ++k;
    }
    return {1 + k, k == need};
}

}  // namespace

std::string from_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto [n, ok] = utf8_step(bytes);
        if (ok)
            out.append(bytes.substr(0, n));
        else
            out += "\xEF\xBF\xBD";
        bytes.remove_prefix(n);
    }
    return out;
}

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

bool next_scalar(std::string_view s, std::size_t& i, char32_t& out) {
    const auto [n, ok] = utf8_step(s.substr(i));
    if (!ok) return false;
    const auto lead = static_cast<unsigned char>(s[i]);
    char32_t cp = n == 1 ? lead : n == 2 ? (lead & 0x1f) : n == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    i += n;
    out = cp;
    return true;
}

bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto [n, ok] = utf8_step(bytes);
        if (!ok) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string debug(std::chrono::nanoseconds d) {
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
    auto decimal = [](std::uint64_t whole, std::uint64_t frac, std::uint64_t divisor, std::string_view unit) {
        std::string out = std::to_string(whole);
        if (frac > 0) {
            out += '.';
            for (; frac > 0 && divisor > 0; divisor /= 10) {
                out += static_cast<char>('0' + frac / divisor);
                frac %= divisor;
            }
        }
        out += unit;
        return out;
    };
    constexpr std::uint64_t kSec = 1'000'000'000;
    if (total >= kSec) return decimal(total / kSec, total % kSec, kSec / 10, "s");
    if (total >= 1'000'000) return decimal(total / 1'000'000, total % 1'000'000, 100'000, "ms");
    if (total >= 1'000) return decimal(total / 1'000, total % 1'000, 100, "µs");
    return decimal(total, 0, 1, "ns");
}

std::string debug(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace text
