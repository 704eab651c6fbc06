/*
 * Checks how values are turned into text and how foreign text is made fit to show or store. Most
 * tests walk a table of inputs and expected strings, covering fixed-digit and shortest number
 * forms, debug forms of larger types, UTF-8 repair, and the joining and cutting of text. The final
 * test uses generated doubles instead and checks that the printed text reads back as the same
 * number. The tests share constants but no changing state, so they can run in any order.
 */
#include "core/excerpt.hpp"
#include "core/text.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kTextNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTextInf = std::numeric_limits<double>::infinity();

struct FixedCase {
    double v;
    int digits;
    const char* want;
};

TEST(TextFixed, RoundsTheExactBinaryValueTiesToEven) {
    const FixedCase cases[] = {
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {-0.5, 0, "-0"},
        {-0.3, 0, "-0"},
        {-1.5, 0, "-2"},
        {984.6, 0, "985"},
        {984.6, 1, "984.6"},
        {0.0, 0, "0"},
        {-0.0, 1, "-0.0"},
        {0.125, 2, "0.12"},  // exact tie, even digit below
        {0.375, 2, "0.38"},  // exact tie, even digit above
        {2.675, 2, "2.67"},  // stored just below the tie
        {1.005, 2, "1.00"},
        {0.05, 1, "0.1"},  // stored just above the tie
        {0.35, 1, "0.3"},
        {0.25, 1, "0.2"},
        {1e16, 0, "10000000000000000"},
        {1e16, 2, "10000000000000000.00"},
        {1.5e-5, 2, "0.00"},
        {-1.5e-5, 2, "-0.00"},
        {1.5e-5, 6, "0.000015"},
        {123.456, 1, "123.5"},
        {kTextNaN, 0, "NaN"},
        {kTextInf, 2, "inf"},
        {-kTextInf, 1, "-inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::fixed(c.v, c.digits), c.want) << c.v << " to " << c.digits << " digits";
}

struct FloatCase {
    double v;
    // Null where the text would run to hundreds of characters; the loop then checks the debug form
    // alone.
    const char* display;
    const char* debug;
};

// The debug form marks a whole number with ".0" and turns to an exponent from 1e16 upwards and
// below 1e-4. The display form does neither, so 1e16 is written out in full.
TEST(TextFloat, DisplayAndDebugForms) {
    const FloatCase cases[] = {
        {1.0, "1", "1.0"},
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {-2.5, "-2.5", "-2.5"},
        {984.6, "984.6", "984.6"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {123456.0, "123456", "123456.0"},
        {1e15, "1000000000000000", "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
        {9.999999999999999e15, "10000000000000000", "1e16"},  // the literal rounds to 1e16
        {1e16, "10000000000000000", "1e16"},
        {-1e16, "-10000000000000000", "-1e16"},
        {1.2345e20, "123450000000000000000", "1.2345e20"},
        {1e300, nullptr, "1e300"},
        {1e-4, "0.0001", "0.0001"},
        {9.999999999999999e-5, "0.00009999999999999999", "9.999999999999999e-5"},
        {1.5e-5, "0.000015", "1.5e-5"},
        {-1e-7, "-0.0000001", "-1e-7"},
        {1.7976931348623157e308, nullptr, "1.7976931348623157e308"},
        {5e-324, nullptr, "5e-324"},
        {kTextNaN, "NaN", "NaN"},
        {kTextInf, "inf", "inf"},
        {-kTextInf, "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        if (c.display) {
            EXPECT_EQ(text::display(c.v), c.display) << c.debug;
        }
        EXPECT_EQ(text::debug(c.v), c.debug) << c.debug;
    }
}

TEST(TextFloat, DisplayNeverUsesAnExponent) {
    const std::string tiny = text::display(5e-324);
    // The smallest double needs just the digit 5 to be told apart, and it stands at the 324th
    // decimal place, after 323 zeros.
    EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
    // The places after the shortest digits are filled with zeros, not with the digits of the exact
    // binary value.
    EXPECT_EQ(text::display(1e300), "1" + std::string(300, '0'));
    const std::string huge = text::display(1.7976931348623157e308);
    // 17 significant digits and 292 zeros make the 309 digits of the largest double.
    EXPECT_EQ(huge, "17976931348623157" + std::string(292, '0'));
}

TEST(TextDebug, RectDirOptionalAndStrings) {
    EXPECT_EQ(text::debug(layout::Rect{1, 2, 3, 4}), "Rect { x: 1.0, y: 2.0, w: 3.0, h: 4.0 }");
    // The fields take the debug form of a double, so the exponent, NaN and the negative zero show
    // up inside a rectangle as well.
    EXPECT_EQ(text::debug(layout::Rect{-0.0, 0.5, 1e16, kTextNaN}), "Rect { x: -0.0, y: 0.5, w: 1e16, h: NaN }");
    EXPECT_EQ(text::debug(std::optional<layout::Rect>{}), "None");
    EXPECT_EQ(text::debug(std::optional<layout::Rect>{layout::Rect{1, 2, 3, 4}}),
              "Some(Rect { x: 1.0, y: 2.0, w: 3.0, h: 4.0 })");
    // The wrapper prints its content in that type's own debug form: the integer stays 7, while the
    // double below becomes 2.0.
    EXPECT_EQ(text::debug(std::optional<std::uint32_t>{7}), "Some(7)");
    EXPECT_EQ(text::debug(std::optional<double>{2.0}), "Some(2.0)");

    EXPECT_EQ(text::debug(layout::Dir::Left), "Left");
    EXPECT_EQ(text::debug(layout::Dir::Down), "Down");
    EXPECT_EQ(text::debug(layout::Dir::Up), "Up");
    EXPECT_EQ(text::debug(layout::Dir::Right), "Right");

    EXPECT_EQ(text::debug(true), "true");
    // In C++ a literal converts to bool more readily than to std::string, so this also guards
    // against it being printed as "true".
    EXPECT_EQ(text::debug("boot 5 uid 501"), "\"boot 5 uid 501\"");
    // Quote, backslash, newline and tab get short escapes and the other control character its code
    // in braces, but the printable non-ASCII dot stays as it is.
    EXPECT_EQ(text::debug(std::string("a\"b\\c\n\t\x01·")), "\"a\\\"b\\\\c\\n\\t\\u{1}·\"");
}

TEST(TextDebug, DurationsInTheirLargestWholeUnit) {
    using namespace std::chrono_literals;
    // The unit is the largest one that leaves a whole part of at least 1, up to seconds: 1500 ns
    // becomes 1.5µs, and 90 s stays in seconds. The fraction goes down to the nanosecond without
    // trailing zeros, and a negative duration prints as zero.
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {0ns, "0ns"},          {999ns, "999ns"},   {1500ns, "1.5µs"},  {250ms, "250ms"},
        {1250us, "1.25ms"},    {1200ms, "1.2s"},   {1s + 1ns, "1.000000001s"},
        {90s, "90s"},          {-5ms, "0ns"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(text::debug(d), want) << d.count();
}

TEST(TextUtf8, LossyDecodingReplacesEachInvalidSequenceOnce) {
    // Bytes that begin a valid sequence but break off share one replacement, so e2 80 gives one. A
    // byte that cannot start or continue anything gets its own, so c0 af gives two. The literal
    // after ff is split because the b would otherwise be read as another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain ·", "plain ·"},
        {"a\xff" "b", "a\uFFFDb"},
        {"\xe2\x80", "\uFFFD"},           // a cut-off three-byte sequence is one replacement
        {"\xe2\x80x", "\uFFFDx"},
        {"\xc0\xaf", "\uFFFD\uFFFD"},     // overlong: neither byte can start anything
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xf0\x9f\x98\x80", "\U0001F600"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(text::from_utf8_lossy(in), want) << in;
        // Decoding alters a string just where it is invalid, so an unchanged string is the
        // expected answer for validity.
        EXPECT_EQ(text::is_utf8(in), in == want) << in;
    }
}

TEST(TextFmt, RectAndDirFormatInTemplates) {
    EXPECT_EQ(fmt::format("to {} going {}", layout::Rect{1, 2, 3, 4}, layout::Dir::Up),
              "to Rect { x: 1.0, y: 2.0, w: 3.0, h: 4.0 } going Up");
}

TEST(TextJoin, ItemsWithSeparator) {
    const std::vector<std::uint8_t> workspaces{1, 3, 9};
    // The items are 8-bit integers, which must come out as numbers and not as the characters with
    // those codes.
    EXPECT_EQ(text::join(workspaces, ", "), "1, 3, 9");
    EXPECT_EQ(text::join(std::vector<int>{}, ", "), "");
    EXPECT_EQ(text::join(std::vector<std::string>{"a", "b"}, " · "), "a · b");
    // The formatter passed in decides the form of an item; here it keeps the ".0" that the display
    // form would drop.
    EXPECT_EQ(text::join(std::vector<double>{1.0, 0.5}, ", ", [](double v) { return text::debug(v); }), "1.0, 0.5");
}

TEST(TextJoin, AListFromAnotherHandStaysOneShortLine) {
    const std::vector<std::string> three{"a", "b", "c"};
    EXPECT_EQ(text::join_first(three, 3), "a, b, c");
    // The number counts what was left out: three items with a limit of two leave 1 more. A limit
    // of zero leaves nothing before the "and", hence the leading space in the next check.
    EXPECT_EQ(text::join_first(three, 2), "a, b and 1 more");
    EXPECT_EQ(text::join_first(three, 0), " and 3 more");
    EXPECT_EQ(text::join_first({}, 8), "");
    // The limit is in bytes and does not include the ellipsis, so a shortened text is longer than
    // the limit.
    EXPECT_EQ(text::shortened("abc", 3), "abc");
    EXPECT_EQ(text::shortened("abcd", 3), "abc\u2026");
    // Never inside a character: "é" is two bytes.
    EXPECT_EQ(text::shortened("a\u00e9b", 2), "a\u2026");
}

// A name kept in a record file is cut where a character starts, so that the
// file stays UTF-8, and what is cut once stays as it is.
TEST(TextCut, AtACharactersStartAndOnce) {
    struct Case {
        // `most` is in bytes, and `kept` may be shorter than it when the limit falls inside a
        // character.
        std::string s;
        std::size_t most;
        std::string kept;
    };
    // Two 4-byte characters with a limit of 7 fall back to the first one, and a limit of 3 leaves
    // nothing of a single one. The last case also fixes NAME_MOST at 256.
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"a\u00e9", 2, "a"},                        // é is 2 bytes
        {"ab\u20ac", 4, "ab"},                      // € is 3 bytes
        {"\U0001F600\U0001F600", 7, "\U0001F600"},  // 4 and 4
        {"\U0001F600", 3, ""},
        {std::string(300, 'x'), text::NAME_MOST, std::string(256, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        const std::string_view kept = text::cut(c.s, c.most);
        EXPECT_EQ(kept, c.kept);
        EXPECT_TRUE(text::is_utf8(kept));
        EXPECT_EQ(text::cut(kept, c.most), kept);
    }
}

}  // namespace

namespace {

TEST(TextFloat, DisplayAndDebugReadBackExactly) {
    // A fixed non-zero seed gives the same values on each run, so a failure can be repeated;
    // xorshift started from zero would stay at zero.
    std::uint64_t bits = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < 20000; ++i) {
        bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;  // xorshift
        double v;
        // Copying raw bits spreads the values over the whole range of exponents, which drawing
        // from an interval would not do.
        std::memcpy(&v, &bits, sizeof v);
        // NaN does not equal itself, and infinities have no digits to check.
        if (!std::isfinite(v)) continue;
        // strtod returns the nearest double, so equality means that enough digits were printed.
        EXPECT_EQ(std::strtod(text::display(v).c_str(), nullptr), v) << text::debug(v);
        EXPECT_EQ(std::strtod(text::debug(v).c_str(), nullptr), v) << text::debug(v);
    }
}

}  // namespace
