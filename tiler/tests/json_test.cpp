/*
 * Parses JSON texts, reads typed values out of them, writes values back as text and saves files,
 * and compares each result with exact expected values and messages. In the reading tests a text
 * goes through json::parse into a Value, and a typed reader or a record callback then takes the
 * Value; a bad text or value throws json::Error, which failure() turns into a string. Writing runs
 * the other way, from Writer calls or a Value to text. The file tests share a fixture that gives
 * each test its own folder, and there the save reports trouble as a returned string instead of an
 * exception.
 */
#include "core/json.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "core/layout.hpp"
#include "platform/clock.hpp"

namespace {

using json::Value;
using ValueKind = json::Value::Kind;

// The error text a read of `text` fails with, or "" when it succeeds.
std::string failure(const std::string& text, const std::function<void(const Value&)>& read = {}) {
    // The read runs inside the same try as the parse, so an error from either stage comes back as
    // text. An exception of another type passes through and fails the calling test.
    try {
        const Value v = json::parse(text);
        // An empty function converts to false, which makes a call with one argument a test of the
        // parse alone.
        if (read) read(v);
    } catch (const json::Error& e) {
        return e.what();
    }
    // Since "" stands for success, a check that the result differs from "" proves both that an
    // error was thrown and that it carries a message.
    return "";
}

// A number without sign, point or exponent is Unsigned up to 2^64 - 1, a negative one is Signed
// down to -2^63, and everything beyond or written otherwise is Float. 18446744073709551615 still
// fits and one more does not. "-0" has to be Float, because an integer zero would lose the sign.
TEST(JsonParse, KeepsIntegersApartFromFloats) {
    struct Case {
        const char* text;
        ValueKind kind;
    };
    const Case cases[] = {
        {"null", ValueKind::Null},
        {"true", ValueKind::Bool},
        {"0", ValueKind::Unsigned},
        {"2", ValueKind::Unsigned},
        {"18446744073709551615", ValueKind::Unsigned},
        {"18446744073709551616", ValueKind::Float},  // beyond 64 bits
        {"-5", ValueKind::Signed},
        {"-9223372036854775808", ValueKind::Signed},
        {"-9223372036854775809", ValueKind::Float},
        {"-0", ValueKind::Float},
        {"2.0", ValueKind::Float},
        {"1e2", ValueKind::Float},
        {"\"a\"", ValueKind::String},
        {"[]", ValueKind::Array},
        {"{}", ValueKind::Object},
    };
    for (const auto& c : cases) EXPECT_EQ(json::parse(c.text).kind(), c.kind) << c.text;

    // -0.0 == 0.0 is true for doubles, so a comparison of values would not notice a lost sign;
    // signbit does.
    EXPECT_TRUE(std::signbit(json::as_f64(json::parse("-0"))));
    EXPECT_EQ(json::parse(" \"a\\n\\u00e9\\\"\" ").str(), "a\n\u00e9\"");
}

TEST(JsonParse, ObjectsKeepEveryMemberInOrderWithPlaces) {
    // The text spans five lines so that positions can be checked in both directions. Lines and
    // columns count from 1, and an end is the position of the last character, not one past it.
    const Value v = json::parse("{\n  \"b\": 1,\n  \"a\": [true, null],\n  \"b\": \"x\"\n}");
    const auto m = v.members();
    // ASSERT stops the test here on a wrong count, before the lines below index up to m[2].
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].key, "b");
    EXPECT_EQ(m[1].key, "a");
    // The repeated key stays a member of its own. Dropping or rejecting repeats is left to the
    // readers on top: json::map lets the later one win, json::record fails on a known field.
    EXPECT_EQ(m[2].key, "b");
    EXPECT_EQ(m[2].value.str(), "x");
    EXPECT_EQ(m[1].value.items().size(), 2u);
    EXPECT_EQ(m[2].key_end, (json::Pos{4, 5}));
    EXPECT_EQ(m[1].value.begin(), (json::Pos{3, 8}));
    // The array opens at column 8 and is 12 characters long, so its closing bracket is at 8 + 12 -
    // 1 = 19.
    EXPECT_EQ(m[1].value.end(), (json::Pos{3, 19}));
    EXPECT_EQ(m[2].value.end(), (json::Pos{4, 10}));
    EXPECT_EQ(v.begin(), (json::Pos{1, 1}));
    EXPECT_EQ(v.end(), (json::Pos{5, 1}));
}

TEST(JsonParse, SyntaxErrorsInTheFormatsTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A slash gets the comment message when a second slash or a star follows it. The lone slash in
    // the last case falls back to the general "expected ident".
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"]", "expected value at line 1 column 1"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n x", "trailing characters at line 2 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\xEF\xBB\xBF{}",
         "a byte-order mark (EF BB BF) where the value begins; save the file as UTF-8 without one at line 1 column 1"},
        // A comment, wherever the parse stops at it.
        {"{\n  // the gaps\n  \"gaps_in\": 2\n}", "comments are not allowed in JSON at line 2 column 3"},
        {"/* settings */ {}", "comments are not allowed in JSON at line 1 column 1"},
        {"{\"a\": /* two */ 2}", "comments are not allowed in JSON at line 1 column 7"},
        {"{\"a\": 2 // two\n}", "comments are not allowed in JSON at line 1 column 9"},
        {"[1, // one\n 2]", "comments are not allowed in JSON at line 1 column 5"},
        {"{} // the end", "comments are not allowed in JSON at line 1 column 4"},
        {"{\"a\": 2 / 3}", "expected ident at line 1 column 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.error) << c.text;
    // For these texts just the refusal is fixed, not the wording. They cover cut-off words and
    // numbers, a leading zero, an unknown escape, a raw control character, a byte that is not
    // UTF-8, and doubled separators.
    for (const char* bad : {"tru", "nul", "01", "-", "1.", "\"\\x\"", "\"\x01\"", "\"\xff\"", "[1,,2]", "{\"a\"::1}"})
        EXPECT_NE(failure(bad), "") << bad;
    EXPECT_EQ(failure(" {\"a\": [1, {}], \"b\": \"\\\"\"} \n\t"), "");
    EXPECT_EQ(failure("{\"url\": \"https://example.com/*\"}"), "") << "a comment's marks inside a string";
}

// nlohmann ends a text at a NUL byte; a NUL is a character like any other.
TEST(JsonParse, ANulByteIsNotTheEnd) {
    using namespace std::string_literals;
    // The texts are std::string literals with the s suffix, because a conversion from const char*
    // would stop at the first NUL and turn "{}\0garbage" into a valid "{}". The NUL takes up a
    // column too: in "[1,\0]" it is the fourth character.
    const std::pair<std::string, const char*> cases[] = {
        {"{}\0garbage"s, "trailing characters at line 1 column 3"},
        {"1\0"s, "trailing characters at line 1 column 2"},
        {"\0"s, "expected value at line 1 column 1"},
        {"[1,\0]"s, "expected value at line 1 column 4"},
        {"[1\0"s, "expected `,` or `]` at line 1 column 3"},
        {"{\"a\"\0"s, "expected `:` at line 1 column 5"},
        {"{\"a\":1\0}"s, "expected `,` or `}` at line 1 column 7"},
        {"\"a\0b\""s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    };
    // The size identifies the failing case, as a text with NUL bytes in it prints badly.
    for (const auto& [text, error] : cases) EXPECT_EQ(failure(text), error) << text.size();
}

TEST(JsonParse, NestingBudget) {
    // Builds n opening brackets followed by n closing ones, which is valid JSON apart from its
    // depth.
    auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_EQ(failure(nested(127)), "");
    // By default 127 levels pass and the 128th bracket is refused, which is why the column is 128
    // whatever the length of the text.
    EXPECT_EQ(failure(nested(128)), "recursion limit exceeded at line 1 column 128");
    // The brackets are never closed, yet the depth error comes instead of an end-of-text error:
    // the parse gives up at level 128 and does not recurse through the other 99872.
    EXPECT_EQ(failure(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(failure(nested(100000)), "recursion limit exceeded at line 1 column 128");
    // The second argument sets the number of levels allowed, inclusive: with 4, four nested arrays
    // parse and five throw.
    EXPECT_THROW(json::parse(nested(5), 4), json::Error);
    EXPECT_NO_THROW(json::parse(nested(4), 4));
}

TEST(JsonRead, TypedReadsFailWithTheFormatsTexts) {
    using R = std::function<void(const Value&)>;
    // The readers return a value while failure() wants a function returning nothing, so small
    // lambdas call them and drop the result. The template argument of as_int decides the type name
    // in the message, such as u32.
    const R f64 = [](const Value& v) { json::as_f64(v); };
    const R u32 = [](const Value& v) { json::as_int<std::uint32_t>(v); };
    struct Case {
        const char* text;
        R read;
        const char* error;
    };
    // The position is the last character of a scalar but the first of an array or object: "null"
    // fails at column 4 and " [1]" at column 2. A float is an invalid type for an integer even
    // when it is whole, like 5.0, while an integer that does not fit is an invalid value. Floats
    // are quoted in the writer's form, so 1e2 appears as 100.0.
    const Case cases[] = {
        {"\"a\"", f64, "invalid type: string \"a\", expected f64 at line 1 column 3"},
        {"null", f64, "invalid type: null, expected f64 at line 1 column 4"},
        {"true", f64, "invalid type: boolean `true`, expected f64 at line 1 column 4"},
        {" [1]", f64, "invalid type: sequence, expected f64 at line 1 column 2"},
        {"{}", f64, "invalid type: map, expected f64 at line 1 column 1"},
        {"1.5", u32, "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
        {"5.0", u32, "invalid type: floating point `5.0`, expected u32 at line 1 column 3"},
        {"1e2", u32, "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
        {"-0", u32, "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {"-1", u32, "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"4294967296", u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"300", [](const Value& v) { json::as_int<std::uint8_t>(v); }, "invalid value: integer `300`, expected u8 at line 1 column 3"},
        {"-2147483649", [](const Value& v) { json::as_int<std::int32_t>(v); },
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {"18446744073709551616", [](const Value& v) { json::as_int<std::uint64_t>(v); },
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {"1", [](const Value& v) { json::as_bool(v); }, "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"-5", [](const Value& v) { json::as_string(v); }, "invalid type: integer `-5`, expected a string at line 1 column 2"},
        {"null", [](const Value& v) { json::list(v, json::as_f64); }, "invalid type: null, expected a sequence at line 1 column 4"},
        {"[1, \"2\"]", [](const Value& v) { json::list(v, json::as_f64); },
         "invalid type: string \"2\", expected f64 at line 1 column 7"},
        {"[]", [](const Value& v) { json::map(v, json::as_f64); }, "invalid type: sequence, expected a map at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text, c.read), c.error) << c.text;

    // The largest and smallest values of each type must still be accepted, as the cases above
    // start one step beyond them.
    EXPECT_EQ(json::as_int<std::uint32_t>(json::parse("4294967295")), 4294967295u);
    // Written as a subtraction because 2147483648 does not fit an int, so the negated literal
    // would have a wider type.
    EXPECT_EQ(json::as_int<std::int32_t>(json::parse("-2147483648")), -2147483647 - 1);
    EXPECT_EQ(json::as_int<std::uint64_t>(json::parse("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
    // A float reader takes integers of both kinds, Unsigned here and Signed on the next line; the
    // reverse is refused, as with 5.0 above.
    EXPECT_EQ(json::as_f64(json::parse("7")), 7.0);
    EXPECT_EQ(json::as_f64(json::parse("-7")), -7.0);
    EXPECT_EQ(json::as_string(json::parse("\"a\"")), "a");
}

TEST(JsonRead, OptionalListAndMap) {
    // null gives an empty optional without asking the inner reader, which would itself refuse
    // null. Any other value goes to the inner reader.
    EXPECT_EQ(json::optional(json::parse("null"), json::as_f64), std::nullopt);
    EXPECT_EQ(json::optional(json::parse("2"), json::as_f64), 2.0);
    EXPECT_EQ(json::list(json::parse("[1, 2.5]"), json::as_f64), (std::vector<double>{1, 2.5}));
    // Three members become two entries, since a map holds each key once.
    const auto m = json::map(json::parse(R"({"b": 1, "a": 2, "b": 3})"), json::as_f64);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at("a"), 2.0);
    EXPECT_EQ(m.at("b"), 3.0);  // the later member wins
}

TEST(JsonRead, VariantTags) {
    constexpr std::string_view two[] = {"leaf", "split"};
    constexpr std::string_view four[] = {"bool", "int", "float", "string"};
    // The result is the place of the name in the list given, counted from 0, so the order of the
    // names is part of the caller's contract.
    EXPECT_EQ(json::as_variant(json::parse("\"split\""), two), 1u);
    // Makes a reader for one list of names. The lambda copies the span, which is just a view, so
    // the array behind it has to outlive the reader; here both arrays live to the end of the test.
    const auto tag = [](std::span<const std::string_view> names) {
        return [names](const Value& v) { json::as_variant(v, names); };
    };
    // Names are matched with their case. With two names the message joins them by "or"; the four
    // names below get the "one of" wording instead.
    EXPECT_EQ(failure("\"Leaf\"", tag(two)), "unknown variant `Leaf`, expected `leaf` or `split` at line 1 column 6");
    EXPECT_EQ(failure("\"\"", tag(two)), "unknown variant ``, expected `leaf` or `split` at line 1 column 2");
    EXPECT_EQ(failure("\"Bool\"", tag(four)),
              "unknown variant `Bool`, expected one of `bool`, `int`, `float`, `string` at line 1 column 6");
    EXPECT_EQ(failure("0", tag(two)), "invalid type: integer `0`, expected variant identifier at line 1 column 1");
}

// A record with every kind of field: the entry of the settings backup.
struct BackupEntry {
    std::string domain, key;
    // The initial values matter: a record callback does not run for an absent field, so whatever
    // stands here is what the caller gets.
    bool absent = false;
    // Empty both when the member is null and when the object lacks it; the two cannot be told
    // apart afterwards.
    std::optional<double> original;
    bool dock = false;
};

// The order is significant twice: it gives the index passed to the callback, and it says which
// array element belongs to which field. A plain entry is required in both forms. FailsInArray lets
// an object omit the field but not an array, so three elements are too few, while Allowed lets
// either omit it, so four are enough.
constexpr json::Field kEntryFields[] = {
    {"domain"}, {"key"}, {"absent"}, {"original", json::Absent::FailsInArray}, {"dock", json::Absent::Allowed}};
// The name goes into the messages as it stands, as in "expected struct Entry with 5 elements".
constexpr json::Shape kEntryShape{"struct Entry", kEntryFields};

BackupEntry read_entry(const Value& v) {
    BackupEntry e;
    // The callback receives the index into kEntryFields and the value found for it. It may be
    // called in any order, because an object's members can come in any order, and members with
    // unknown keys do not reach it.
    json::record(v, kEntryShape, [&](std::size_t i, const Value& f) {
        // The case numbers are tied to the positions in kEntryFields by hand. Inserting or moving
        // a field there means renumbering here, or values land in the wrong members.
        switch (i) {
            case 0: e.domain = json::as_string(f); break;
            case 1: e.key = json::as_string(f); break;
            case 2: e.absent = json::as_bool(f); break;
            case 3: e.original = json::optional(f, json::as_f64); break;
            case 4: e.dock = json::as_bool(f); break;
        }
    });
    return e;
}

TEST(JsonRecord, ObjectAndArrayForms) {
    // The object form: keys out of order, an unknown key with a nested value, and the two fields
    // an object may omit left out.
    const BackupEntry a = read_entry(json::parse(R"({"key": "k", "x": {"deep": [1]}, "domain": "d", "absent": true})"));
    EXPECT_EQ(a.domain, "d");
    EXPECT_EQ(a.key, "k");
    EXPECT_TRUE(a.absent);
    EXPECT_EQ(a.original, std::nullopt);
    EXPECT_FALSE(a.dock);

    // The array form goes by position alone. The integer 1 in the fourth place is read as the
    // double 1.0.
    const BackupEntry b = read_entry(json::parse(R"(["d", "k", false, 1, true])"));
    EXPECT_EQ(b.original, 1.0);
    EXPECT_TRUE(b.dock);
    // Four elements suffice, since dock may be missing from the end, but the place of original has
    // to be filled, here with null.
    EXPECT_EQ(read_entry(json::parse(R"(["d", "k", false, null])")).original, std::nullopt);
}

TEST(JsonRecord, ErrorsComeInTheFormatsOrder) {
    // Drops the entry, so that the reader fits the signature failure() takes.
    const std::function<void(const Value&)> read = [](const Value& v) { read_entry(v); };
    struct Case {
        const char* text;
        const char* error;
    };
    // Members are handled in the order of the text and missing fields are looked for after the
    // last one, so a missing field is reported at the closing brace, column 28 in the first case.
    // A duplicate is reported at the end of the second key, column 24. In arrays a bad element
    // wins over a wrong length: [1, "k"] complains about the 1. The case with "[}" fails in the
    // parse, before any record is read.
    const Case cases[] = {
        {R"({"key": "k", "absent": true})", "missing field `domain` at line 1 column 28"},
        {R"({"domain": "d", "key": "k"})", "missing field `absent` at line 1 column 27"},
        {R"({"domain": "d", "domain": "d"})", "duplicate field `domain` at line 1 column 24"},
        // a bad value met before the repeat is reported first, and a present
        // bad value before any missing field
        {R"({"domain": 1, "domain": "d"})", "invalid type: integer `1`, expected a string at line 1 column 12"},
        {R"({"key": 2})", "invalid type: integer `2`, expected a string at line 1 column 9"},
        // unknown keys may repeat and hold anything
        {R"({"n": 1, "n": [}, "domain": "d", "key": "k", "absent": true})", "expected value at line 1 column 16"},
        {R"(["d", "k"])", "invalid length 2, expected struct Entry with 5 elements at line 1 column 10"},
        {R"(["d", "k", true])", "invalid length 3, expected struct Entry with 5 elements at line 1 column 16"},
        {R"(["d", "k", true, null, true, 6])", "invalid length 6, expected struct Entry with 5 elements at line 1 column 31"},
        {R"([1, "k"])", "invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"("d")", "invalid type: string \"d\", expected struct Entry at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text, read), c.error) << c.text;
    EXPECT_EQ(failure(R"({"n": 1, "n": 2, "domain": "d", "key": "k", "absent": true})", read), "");

    static constexpr json::Field one[] = {{"entries"}};
    constexpr json::Shape backup{"struct Backup", one};
    // With a single field the message says "1 element", not "elements".
    EXPECT_EQ(failure("[]", [&](const Value& v) { json::record(v, backup, [](std::size_t, const Value&) {}); }),
              "invalid length 0, expected struct Backup with 1 element at line 1 column 2");
    // A third string in the shape replaces the whole expectation in the length error, count
    // included, so no "with 1 element" follows the name.
    constexpr json::Shape val{"adjacently tagged enum Val", one, "adjacently tagged enum Val"};
    EXPECT_EQ(failure("[]", [&](const Value& v) { json::record(v, val, [](std::size_t, const Value&) {}); }),
              "invalid length 0, expected adjacently tagged enum Val at line 1 column 2");
}

TEST(JsonRecord, ShapesTriedInOrder) {
    struct AppMin {
        bool legacy;
        double w;
    };
    // Takes the form [w, h], keeps the first number and marks the result, so the test can tell
    // which of the two shapes matched.
    auto legacy = [](const Value& v) {
        const auto wh = json::list(v, json::as_f64);
        // The check comes before wh[0], which would be out of bounds for an empty list. Throwing
        // the library's own error also lets one_of treat the value as not matching and go on to
        // the next shape.
        if (wh.size() != 2) throw json::invalid_length(wh.size(), v, "2 numbers");
        return AppMin{true, wh[0]};
    };
    auto screens = [](const Value& v) {
        // Each value is read as a whole rectangle although just its width is kept, so a rectangle
        // with three numbers makes the shape fail.
        const auto m = json::map(v, [](const Value& s) { return layout::read_rect(s).w; });
        // An empty object matches too. It has no first entry to take, so the width is 0 then.
        return AppMin{false, m.empty() ? 0 : m.begin()->second};
    };
    // The shapes are tried from left to right and the first that reads without error gives the
    // result. When none does, their own messages are dropped for a single one naming AppMin.
    auto read = [&](const Value& v) { return json::one_of(v, "AppMin", legacy, screens); };
    EXPECT_TRUE(read(json::parse("[300, 200]")).legacy);
    EXPECT_EQ(read(json::parse(R"({"d": [0, 0, 640, 480]})")).w, 640.0);
    // The bad values differ in length and so in column, hence the comparison of just the start of
    // the message.
    for (const char* bad : {"null", "[300]", "[300, 200, 100]", R"({"d": [0, 0, 640]})"})
        EXPECT_TRUE(failure(bad, [&](const Value& v) { read(v); })
                        .starts_with("data did not match any variant of untagged enum AppMin at line 1"))
            << bad;
    EXPECT_EQ(failure("\n null", [&](const Value& v) { read(v); }),
              "data did not match any variant of untagged enum AppMin at line 2 column 5");
}

TEST(JsonWrite, FloatTextIsTheFilesForm) {
    struct Case {
        double v;
        const char* text;
    };
    // Plain digits are used from 1e-5 up to just below 1e16 and an exponent outside that range:
    // 9999999999999998.0 against 1e16, 0.00001 against 9.5e-6. Whole numbers keep a ".0" so that
    // they parse as Float again; "1e16" needs none, as its exponent has the same effect. JSON has
    // no NaN or infinity, so both become null, which as_f64 refuses to read back.
    const Case cases[] = {
        {2.0, "2.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.001, "0.001"},
        {0.5, "0.5"},
        {-984.6, "-984.6"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.2345678901234568e17, "1.2345678901234568e17"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {9.5e-6, "9.5e-6"},
        {1.5e-7, "1.5e-7"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::float_text(c.v), c.text) << c.text;
}

TEST(JsonWrite, PrettyFormIsTheFilesForm) {
    json::Writer w;
    w.begin_object();
    // A key is followed by exactly one value; the writer puts in the commas, line breaks and
    // indentation itself.
    w.key("version").integer(1);
    w.key("neg").integer(-3);
    w.key("ratio").number(0.5);
    // The method decides the form, not the argument: number(800) prints 800.0, while integer
    // prints bare digits.
    w.key("whole").number(800);
    w.key("none").null();
    w.key("flag").boolean(true);
    w.key("text").string("a\"b\\c\n\t\x01\x7f·");
    // Empty arrays and objects stay on one line, at every depth tried here.
    w.key("empty").begin_array().end_array();
    w.key("nothing").begin_object().end_object();
    w.key("list").begin_array();
    // Inside an array values follow each other without keys.
    w.integer(std::uint32_t{7});
    w.begin_array().end_array();
    w.begin_object().key("k").string("v").end_object();
    w.end_array();
    w.end_object();
    // Two blanks per level, one member per line, and no line break after the last brace.
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"version\": 1,\n"
              "  \"neg\": -3,\n"
              "  \"ratio\": 0.5,\n"
              "  \"whole\": 800.0,\n"
              "  \"none\": null,\n"
              "  \"flag\": true,\n"
              "  \"text\": \"a\\\"b\\\\c\\n\\t\\u0001\x7f·\",\n"
              "  \"empty\": [],\n"
              "  \"nothing\": {},\n"
              "  \"list\": [\n"
              "    7,\n"
              "    [],\n"
              "    {\n"
              "      \"k\": \"v\"\n"
              "    }\n"
              "  ]\n"
              "}");
    json::Writer top;
    top.begin_array().end_array();
    EXPECT_EQ(top.text(), "[]");
}

TEST(JsonWrite, ParsedTextPrintsBackUnchanged) {
    const std::string text =
        "{\n  \"a\": 2.0,\n  \"b\": 2,\n  \"c\": -0.0,\n  \"d\": [\n    1e16,\n    -7,\n    \"\\u001f\"\n  ],\n"
        "  \"a\": {}\n}";
    // The text is already in the written form, so it must come back byte for byte. That shows that
    // the repeated "a", the order, the difference between 2 and 2.0 and the sign of -0.0 all
    // survive the parse.
    EXPECT_EQ(json::pretty(json::parse(text)), text);
    // Numbers lose their original spelling: 1.50 becomes 1.5 and 1E2 becomes 100.0. The 23-digit
    // integer is beyond 64 bits, so it is held as a double and printed with the digits a double
    // keeps.
    EXPECT_EQ(json::pretty(json::parse("[1.50, 1E2, 0.000015, 12345678901234567890123]")),
              "[\n  1.5,\n  100.0,\n  0.000015,\n  1.2345678901234568e22\n]");
}

class JsonFile : public ::testing::Test {
protected:
    // The folder is only named and cleared, not created. A test either creates it or relies on
    // write_file to do so.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("json_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed can be the same in two runs, so a run that was cut short may have left a folder
        // of this name.
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Reads in binary so that bytes compare exactly. A file that cannot be opened gives "", the
    // same as an empty one.
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
};

TEST_F(JsonFile, WritesWholeThroughATmpSibling) {
    const auto path = dir_ / "a" / "b" / "state.json";
    // Neither the fixture's folder nor a/b exists yet; by default the save creates the folders on
    // the way.
    EXPECT_EQ(files::write_file(path, "{}"), std::nullopt);
    EXPECT_EQ(slurp(path), "{}");
    EXPECT_EQ(files::write_file(path, "[\n  1\n]"), std::nullopt);
    EXPECT_EQ(slurp(path), "[\n  1\n]");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    EXPECT_EQ(std::filesystem::directory_iterator(path.parent_path())->path(), path);
}

TEST_F(JsonFile, ErrorsNameThePath) {
    const auto missing = dir_ / "missing" / "x.json";
    // The false turns off creating folders. The first thing to fail is then opening the temporary
    // file, so the message names that and not the file asked for.
    EXPECT_EQ(files::write_file(missing, "{}", false),
              missing.string() + ".tmp: No such file or directory (os error 2)");
    ASSERT_EQ(files::write_file(dir_ / "file", "x"), std::nullopt);
    // Here the folder cannot be made because a regular file has its name, so the error names that
    // parent.
    EXPECT_EQ(files::write_file(dir_ / "file" / "x.json", "{}"), (dir_ / "file").string() + ": Not a directory (os error 20)");
    // A folder at the temporary name is not removed.
    const auto path = dir_ / "state.json";
    std::filesystem::create_directories(path.string() + ".tmp/inside");
    // Error 21 rather than a cleanup: the folder has content, and the save gives up before
    // state.json exists.
    EXPECT_EQ(files::write_file(path, "{}"), path.string() + ".tmp: Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".tmp/inside"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Whatever stands at the temporary name, or fails on the way, the file the
// save replaces (and any file a link points at) stays whole and no temporary
// file is left behind.
TEST_F(JsonFile, FailuresAndTrapsLeaveTheOriginalAndNoTmp) {
    namespace fs = std::filesystem;
    using Step = files::WriteFault::Step;
    struct Case {
        const char* name;
        std::function<void(const fs::path& tmp, const fs::path& other)> trap;  // put at the temporary name
        std::optional<std::pair<Step, int>> fault;
        const char* error;  // after the path; "" when the save succeeds
        bool at_tmp = true;  // the error names the temporary file, else the file
    };
    // The first five put something at the temporary name and expect the save to succeed
    // regardless; for the links, `other` shows whether anything was written through them. The rest
    // make one step of the save fail with a given errno. Creating, writing and syncing concern the
    // temporary file, so their errors name it, while a failed rename names the final path.
    const Case cases[] = {
        {"a symlink", [](const fs::path& tmp, const fs::path& other) { fs::create_symlink(other, tmp); }, {}, ""},
        {"a dangling symlink", [](const fs::path& tmp, const fs::path& other) { fs::create_symlink(other.string() + ".nowhere", tmp); }, {}, ""},
        {"a hard link", [](const fs::path& tmp, const fs::path& other) { fs::create_hard_link(other, tmp); }, {}, ""},
        {"a FIFO", [](const fs::path& tmp, const fs::path&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); }, {}, ""},
        {"a file left by a crash", [](const fs::path& tmp, const fs::path&) { std::ofstream(tmp) << "{\"half"; }, {}, ""},
        {"a full disk", {}, std::pair{Step::Write, ENOSPC}, ": No space left on device (os error 28)"},
        {"a failed sync", {}, std::pair{Step::Sync, EIO}, ": Input/output error (os error 5)"},
        {"a read-only folder", {}, std::pair{Step::Create, EROFS}, ": Read-only file system (os error 30)"},
        {"a refused rename", {}, std::pair{Step::Rename, EROFS}, ": Read-only file system (os error 30)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, as a trap or a finished save of the case before
        // would change the outcome.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path path = dir_ / "perf-mode-backup.json";
        const fs::path tmp = path.string() + ".tmp";
        const fs::path other = dir_ / "secrets";
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the save looks at it.
        std::ofstream(path) << "original";
        std::ofstream(other) << "other";
        if (c.trap) c.trap(tmp, other);
        // Held in an optional so that it can be ended before the test does: the fault applies to
        // saves under dir_ while this object lives.
        std::optional<files::WriteFault> fault;
        if (c.fault) fault.emplace(dir_, c.fault->first, c.fault->second);
        const std::string body(100000, 'n');

        const auto got = files::write_file(path, body);

        // An empty text has the terminating NUL as its first character, so this is true for the
        // cases that expect an error.
        if (*c.error) {
            EXPECT_EQ(got, (c.at_tmp ? tmp : path).string() + c.error);
            EXPECT_EQ(slurp(path), "original");
        } else {
            EXPECT_EQ(got, std::nullopt);
            EXPECT_EQ(slurp(path), body);
        }
        // Had a link at the temporary name been kept and renamed into place, path would now be
        // that link.
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(slurp(other), "other");
        // symlink_status looks at the name itself. A plain exists() follows links and would report
        // a left-behind dangling link as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        // Ends the injected fault, so the next save shows that the failed one left nothing that
        // blocks it.
        fault.reset();
        EXPECT_EQ(files::write_file(path, "next"), std::nullopt);  // nothing left in the way
        EXPECT_EQ(slurp(path), "next");
    }
}

// A lock another process keeps holds a write up no longer than LOCK_WAIT: at
// the temporary name the write fails and leaves both files as they were; on
// the file itself it replaces the file all the same. A holder that stays
// costs the next writes no wait, until its lock is found free again. The
// program runs on a manual clock that nothing moves: the wait is real time,
// which the holder keeps too.
TEST_F(JsonFile, ALockAnotherProcessKeepsHoldsAWriteUpBrieflyAndOnce) {
    mac::clock::ManualClock clock;
    mac::clock::Use use{clock};
    const auto path = dir_ / "parked.json";
    const std::filesystem::path tmp = path.string() + ".tmp";
    std::filesystem::create_directories(dir_);
    // The write's result and the real time it took.
    const auto write = [&](const std::string& bytes) {
        // Taken from the system's steady clock, since the manual clock installed above stands
        // still and would measure nothing.
        const auto start = std::chrono::steady_clock::now();
        auto got = files::write_file(path, bytes);
        return std::pair{got, std::chrono::steady_clock::now() - start};
    };
    const auto waited = [](auto d) { return d >= files::LOCK_WAIT; };
    // At the temporary name a held lock makes the save fail, at the file itself it only delays it.
    // The two values below, refused and kept, hold that difference for the shared steps.
    for (const bool at_tmp : {true, false}) {
        SCOPED_TRACE(at_tmp ? "the temporary name" : "the file");
        std::ofstream(path) << "original";
        const std::optional<std::string> refused =
            at_tmp ? std::optional<std::string>(tmp.string() + ": held by another process") : std::nullopt;
        const char* kept = at_tmp ? "original" : "new";
        // Another open of the file is another holder to the writer.
        int held = ::open((at_tmp ? tmp : path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // flock locks belong to an open file, not to a process, so this descriptor conflicts with
        // the one the save opens although both are in the same process.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const auto [first, first_took] = write("new");
        EXPECT_EQ(first, refused);
        EXPECT_TRUE(waited(first_took));
        EXPECT_EQ(slurp(path), kept);
        // The lock is still held, but the save remembers the earlier wait and does not spend
        // LOCK_WAIT again. The outcome is the same as the first time.
        const auto [again, again_took] = write("new");
        EXPECT_EQ(again, refused);
        EXPECT_FALSE(waited(again_took));
        EXPECT_EQ(slurp(path), kept);
        ::close(held);
        // Closing the descriptor released the lock. This save finds it free, which also clears the
        // memory of the holder.
        EXPECT_EQ(write("free").first, std::nullopt);
        EXPECT_EQ(slurp(path), "free");
        // Free once, waited for again.
        held = ::open((at_tmp ? tmp : path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        // Waiting in full again proves that the mark was cleared; if it had stayed, this save
        // would have been quick like the second one.
        EXPECT_TRUE(waited(write("new").second));
        ::close(held);
        EXPECT_EQ(write("last").first, std::nullopt);  // nothing left marked held
        // Clears the temporary name for the next round. remove() returns false when there is
        // nothing there, so it does no harm after a save that has already taken the file away.
        std::filesystem::remove(tmp);
    }
}

TEST_F(JsonFile, AReadOnlyFolderRefusesWithoutATrace) {
    // Permission bits do not hold root back, so the save would succeed and the expected error
    // would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder; the injected fault covers it";
    const auto path = dir_ / "state.json";
    ASSERT_EQ(files::write_file(path, "original"), std::nullopt);
    // Without the write bit no name can be added to the folder, so the save already fails at
    // creating its temporary file.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(files::write_file(path, "{}"), path.string() + ".tmp: Permission denied (os error 13)");
    // Restored before anything else is checked, as TearDown could not delete the file from a
    // folder without write permission.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    EXPECT_EQ(slurp(path), "original");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST_F(JsonFile, ModesAreKeptAndPrivateFilesStayPrivate) {
    namespace fs = std::filesystem;
    // Returns the permission bits without the file type, which st_mode holds as well.
    auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    const auto state = dir_ / "state.json";
    // The third argument allows creating the folder, which does not exist yet. Private gives a new
    // file mode 0600.
    ASSERT_EQ(files::write_file(state, "{}", true, files::NewFile::Private), std::nullopt);
    EXPECT_EQ(mode(state), 0600u);
    // The later saves do not ask for Private, yet the mode of the file being replaced carries
    // over, whether narrower or wider than that of a new file.
    for (mode_t kept : {0600u, 0640u, 0604u}) {
        ASSERT_EQ(::chmod(state.c_str(), kept), 0);
        ASSERT_EQ(files::write_file(state, "[]"), std::nullopt);
        EXPECT_EQ(mode(state), kept);
    }
    const auto shared = dir_ / "min-sizes.json";
    ASSERT_EQ(files::write_file(shared, "{}"), std::nullopt);
    // True when group or others may read: 0644 & 0044 is 0044, while a private 0600 would give 0.
    EXPECT_NE(mode(shared) & 0044, 0u);  // as the umask allows
}

// A file the user keeps elsewhere and links here is saved where it lives; the
// link stays. What the reader would refuse at the name is never replaced.
TEST_F(JsonFile, LinksAreWrittenThroughAndRefusedFilesLeftAsTheyAre) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "dotfiles");
    const auto path = dir_ / "min-sizes.json";
    const auto target = dir_ / "dotfiles" / "min-sizes.json";
    std::ofstream(target) << "old";
    // The target is relative, and the system resolves it from the folder of the link, not from the
    // current directory.
    fs::create_symlink("dotfiles/min-sizes.json", path);
    ASSERT_EQ(files::write_file(path, "new"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(slurp(target), "new");
    // Both places are checked, beside the target and beside the link, since a temporary file could
    // be left at either.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".tmp")));
    fs::remove(target);  // a link to nothing yet: the file is made where it points
    ASSERT_EQ(files::write_file(path, "made"), std::nullopt);
    EXPECT_EQ(slurp(target), "made");
    // Where links are not followed, the link itself is replaced.
    ASSERT_EQ(files::write_file(path, "here", false, files::NewFile::Private, files::Lasts::Crash, files::Links::Refuse),
              std::nullopt);
    // With Links::Refuse a regular file takes the place of the link, and the file it pointed at
    // keeps "made".
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(slurp(target), "made");

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> put;
        const char* why;
    };
    const Case cases[] = {
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file (a named pipe)"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)"},
        {"a file over 1 MiB", [](const fs::path& p) { std::ofstream(p) << std::string(files::MAX_FILE + 1, 'x'); },
         "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        fs::remove_all(target);
        // The obstacle goes to the far end of the link, so the save meets it after following the
        // link, and the message names the target.
        c.put(target);
        fs::create_symlink(target, path);
        const auto kind = fs::symlink_status(target).type();
        EXPECT_EQ(files::write_file(path, "{}"), target.string() + ": " + c.why + "; left as it is");
        EXPECT_EQ(fs::symlink_status(target).type(), kind);
        EXPECT_TRUE(fs::is_symlink(path));
        // A replaced target would be a regular file of two bytes. The type is tested first, so
        // file_size is not asked about a pipe or a folder.
        EXPECT_FALSE(fs::is_regular_file(target) && fs::file_size(target) <= files::MAX_FILE);
        EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp")));
    }
}

// What no reader takes is never written: the file keeps what it held.
TEST_F(JsonFile, NothingLargerThanItsReaderTakesIsWritten) {
    const auto path = dir_ / "state.json";
    // The limit is inclusive: exactly MAX_FILE bytes are saved and one more is refused.
    ASSERT_EQ(files::write_file(path, std::string(files::MAX_FILE, ' ')), std::nullopt);
    EXPECT_EQ(files::write_file(path, std::string(files::MAX_FILE + 1, 'x')),
              path.string() + ": larger than 1 MiB, which is never read back");
    // The refusal comes without damage to what the earlier save wrote.
    EXPECT_EQ(slurp(path), std::string(files::MAX_FILE, ' '));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

// A file of another user in the user's own settings folder is left as it is;
// in the program's own folder, where links are not followed, the program's
// records replace it and take nothing of it, not even its mode.
TEST_F(JsonFile, AFileOfAnotherUserIsLeftOrReplacedWhole) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "only root can leave a file owned by another user";
    fs::create_directories(dir_ / "shared");
    const auto path = dir_ / "border-mode.json";
    // Makes a file that belongs to another uid but is writable by everyone, so a refusal comes
    // from the owner and not from missing permission.
    const auto theirs = [&](const fs::path& p) {
        std::ofstream(p) << "theirs";
        ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0);
        ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
    };
    theirs(path);
    EXPECT_EQ(files::write_file(path, "{}"), path.string() + ": owned by uid 4242, not by this user; left as it is");
    EXPECT_EQ(slurp(path), "theirs");

    // A link of the user's to a file kept elsewhere is the user's choice.
    fs::remove(path);
    theirs(dir_ / "shared" / "border-mode.json");
    fs::create_symlink(dir_ / "shared" / "border-mode.json", path);
    EXPECT_EQ(files::write_file(path, "{}"), std::nullopt);
    // The owner check of the first part does not apply at the end of a link: the same foreign file
    // is now saved through.
    EXPECT_EQ(slurp(path), "{}");

    const auto parked = dir_ / "parked.json";
    theirs(parked);
    ASSERT_EQ(
        files::write_file(parked, "[]", false, files::NewFile::Private, files::Lasts::Crash, files::Links::Refuse),
        std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(parked.c_str(), &st), 0);
    // Owner 0 and mode 0600 show a new file at the name. Writing into the old one would have left
    // uid 4242 and 0666.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(parked), "[]");
}

TEST_F(JsonFile, WritersOfOnePathTakeTurns) {
    const auto path = dir_ / "parked.json";
    std::vector<std::string> bodies;
    // Six texts, each of one letter and of its own length from 200000 to 205000 bytes. A mix of
    // two writers, or the tail of a longer text behind a shorter one, therefore equals none of
    // them.
    for (char c = 'a'; c < 'a' + 6; ++c) bodies.emplace_back(200000 + (c - 'a') * 1000, c);
    std::vector<std::thread> writers;
    // The threads refer to elements of `bodies` directly, so the vector must not change or go away
    // until they are joined.
    for (const auto& body : bodies)
        writers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) EXPECT_EQ(files::write_file(path, body), std::nullopt);
        });
    // Which writer comes last is open, so after the join the file may hold any one of the six
    // texts, but a whole one.
    for (auto& t : writers) t.join();
    const std::string got = slurp(path);
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), got), bodies.end()) << "a torn file of " << got.size() << " bytes";
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp")) << "an older text left beside it";
}

TEST(RectJson, WritesTheObjectForm) {
    json::Writer w;
    // Every coordinate is written as a float, so 1 appears as 1.0, and the members come in the
    // order x, y, w, h.
    layout::write(w, layout::Rect{1, 2.5, -0.0, 1e16});
    EXPECT_EQ(w.text(), "{\n  \"x\": 1.0,\n  \"y\": 2.5,\n  \"w\": -0.0,\n  \"h\": 1e16\n}");
}

TEST(RectJson, ReadsBothFormsAndRoundTrips) {
    const layout::Rect want{1, 2, 3, 4};
    EXPECT_EQ(layout::read_rect(json::parse("[1, 2, 3, 4]")), want);
    EXPECT_EQ(layout::read_rect(json::parse("[1.0, 2, 3e0, 4]")), want);
    // The x inside "extra" belongs to an unknown member and must not be taken for the rectangle's
    // own.
    EXPECT_EQ(layout::read_rect(json::parse(R"({"h": 4, "w": 3, "extra": {"x": [9]}, "y": 2, "x": 1})")), want);
    // The values include the smallest positive double and the largest finite one, so a writer that
    // rounds its digits fails here.
    for (const layout::Rect r : {layout::Rect{0.1, -0.0, 1e20, 1.5e-7}, layout::Rect{-1e-300, 5e-324, 1.7976931348623157e308, 9999999999999998}}) {
        json::Writer w;
        layout::write(w, r);
        const layout::Rect back = layout::read_rect(json::parse(w.text()));
        EXPECT_EQ(back, r);
        // Equality treats -0.0 and 0.0 as the same, so the sign of y, which is -0.0 in the first
        // rectangle, is compared on its own.
        EXPECT_EQ(std::signbit(back.y), std::signbit(r.y));
    }
}

TEST(RectJson, FailsWithTheFormatsTexts) {
    const std::function<void(const Value&)> read = [](const Value& v) { layout::read_rect(v); };
    struct Case {
        const char* text;
        const char* error;
    };
    // A rectangle follows the record rules with four required fields. Fewer or more array elements
    // fail on the length, reported at the closing bracket. A null member counts as present: it
    // fails as a wrong type, not as a missing field.
    const Case cases[] = {
        {R"({"x":1,"y":2,"w":3})", "missing field `h` at line 1 column 19"},
        {R"({"y":2,"w":3,"h":4})", "missing field `x` at line 1 column 19"},
        {R"({"x":1,"x":2,"y":2,"w":3,"h":4})", "duplicate field `x` at line 1 column 10"},
        {"[1,2,3]", "invalid length 3, expected struct Rect with 4 elements at line 1 column 7"},
        {"[]", "invalid length 0, expected struct Rect with 4 elements at line 1 column 2"},
        {"[1,2,3,4,5]", "invalid length 5, expected struct Rect with 4 elements at line 1 column 11"},
        {"\"a\"", "invalid type: string \"a\", expected struct Rect at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct Rect at line 1 column 1"},
        {"1.5", "invalid type: floating point `1.5`, expected struct Rect at line 1 column 3"},
        {"null", "invalid type: null, expected struct Rect at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected struct Rect at line 1 column 4"},
        {"[1,\"a\",3,4]", "invalid type: string \"a\", expected f64 at line 1 column 6"},
        {R"({"x":null,"y":2,"w":3,"h":4})", "invalid type: null, expected f64 at line 1 column 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text, read), c.error) << c.text;
}

TEST(RectJson, OptionalAndListForms) {
    // Readers nest: the rectangle reader is passed to optional and list just like as_f64, and
    // brings both of its forms along.
    EXPECT_EQ(json::optional(json::parse("null"), layout::read_rect), std::nullopt);
    EXPECT_EQ(json::optional(json::parse("[1,2,3,4]"), layout::read_rect), (layout::Rect{1, 2, 3, 4}));
    const auto list = json::list(json::parse(R"([[0,0,1,1], {"x":1,"y":1,"w":2,"h":2}])"), layout::read_rect);
    EXPECT_EQ(list, (std::vector<layout::Rect>{{0, 0, 1, 1}, {1, 1, 2, 2}}));
    // null is accepted through optional alone. As a plain list element it reaches the rectangle
    // reader and fails at its own end, column 5.
    EXPECT_EQ(failure("[null]", [](const Value& v) { json::list(v, layout::read_rect); }),
              "invalid type: null, expected struct Rect at line 1 column 5");
}

}  // namespace
