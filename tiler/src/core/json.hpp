#pragma once
// The layer between the program's JSON files and their records, over
// nlohmann-json's parser. It keeps what the records need and the library
// drops: every member of an object in file order, repeats included (a record
// refuses a repeated field, a map lets the later member win); integers apart
// from floats; where each value stands in the text. Reading fails with an
// `Error` in the formats' own error texts ("missing field `h`", "invalid type:
// string \"a\", expected f64") and, for the log, the place: " at line 3 column 7".
// Writing is the files' pretty form: two-space indent, "key": value, "[]" and
// "{}" when empty, whole floats with ".0".
//
// Reading a record:
//     layout::Rect r;
//     json::record(v, rect_shape, [&](std::size_t i, const json::Value& f) {
//         r.*members[i] = json::as_f64(f);
//     });

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace json {

// Where a character stands: line from 1, byte column from 1. The end of the
// text after a line feed is column 0 of the next line.
struct Pos {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
};

class Error : public std::exception {
public:
    // A place on line 0 (a value that came from no text) counts as none.
    explicit Error(std::string message, std::optional<Pos> pos = std::nullopt);
    // The bare text, e.g. "missing field `h`".
    const std::string& message() const { return message_; }
    std::optional<Pos> pos() const { return pos_; }
    // The text with its place: "missing field `h` at line 6 column 3".
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string message_;
    std::optional<Pos> pos_;
    std::string what_;
};

struct Member;

// One parsed JSON value with the places of its first and last character.
class Value {
public:
    // Non-negative integers are Unsigned, negative ones Signed; a number with
    // a fraction or an exponent, "-0", and an integer beyond 64 bits are Float.
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    Value() = default;  // null, placed nowhere

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // The elements of an array; empty for any other value.
    std::span<const Value> items() const;
    // The members of an object in file order, repeated keys included; empty
    // for any other value.
    std::span<const Member> members() const;
    // The text of a string; empty for any other value.
    std::string_view str() const;

    Pos begin() const { return begin_; }
    Pos end() const { return end_; }

    // The value as an invalid-type error names it: "null",
    // "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"",
    // "sequence", "map".
    std::string unexpected() const;

private:
    friend class Builder;
    friend bool as_bool(const Value&);
    friend double as_f64(const Value&);
    template <std::integral T>
    friend T as_int(const Value&);

    using Data = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string,
                              std::vector<Value>, std::vector<Member>>;
    Value(Data data, Pos begin, Pos end);  // defined below, once Member is complete

    Data data_;  // null
    Pos begin_;
    Pos end_;
};

struct Member {
    std::string key;
    Pos key_end;  // the closing quote of the key
    Value value;
};

// Out of the class so that clang does not need Member complete inside it.
inline Value::Value(Data data, Pos begin, Pos end) : data_(std::move(data)), begin_(begin), end_(end) {}

// At most this many arrays and objects open at once: the formats' budget of
// 128 that fails when it reaches 0.
inline constexpr std::size_t kMaxDepth = 127;

// Parses a whole text: one value with nothing but white space around it and
// at most `max_depth` containers open at once. Throws `Error` with the place.
Value parse(std::string_view text, std::size_t max_depth = kMaxDepth);

// ---- the formats' error texts, placed at the value they are about ----

// "invalid type: {value.unexpected()}, expected {expected}"
Error invalid_type(const Value& v, std::string_view expected);
// "invalid value: {value.unexpected()}, expected {expected}"
Error invalid_value(const Value& v, std::string_view expected);
// "invalid length {n}, expected {expected}", placed at the end of `v`.
Error invalid_length(std::size_t n, const Value& v, std::string_view expected);
// "missing field `{name}`", placed at the end of the object.
Error missing_field(std::string_view name, const Value& object);
// "duplicate field `{name}`", placed at the repeated key.
Error duplicate_field(const Member& repeated);
// "unknown variant `{tag}`, expected `a` or `b`" (one of `a`, `b`, `c`).
Error unknown_variant(const Value& tag, std::span<const std::string_view> names);

// ---- typed reads: the value as the type, or the format's error ----

bool as_bool(const Value& v);             // expects "a boolean"
double as_f64(const Value& v);            // any number; expects "f64"
std::string as_string(const Value& v);    // expects "a string"

// An integer that fits T; a float fails as an invalid type, an integer out
// of range as an invalid value ("invalid value: integer `300`, expected u8").
template <std::integral T>
T as_int(const Value& v);

// The index of the string tag among `names` (compared exactly); another
// string fails as an unknown variant, any other value as an invalid type
// expecting "variant identifier".
std::size_t as_variant(const Value& v, std::span<const std::string_view> names);

// null as none, anything else through `read`.
template <class F>
auto optional(const Value& v, F&& read) -> std::optional<std::invoke_result_t<F&, const Value&>> {
    if (v.is_null()) return std::nullopt;
    return read(v);
}

// An array, each element through `read`, in order; expects "a sequence".
template <class F>
auto list(const Value& v, F&& read) -> std::vector<std::invoke_result_t<F&, const Value&>> {
    if (!v.is_array()) throw invalid_type(v, "a sequence");
    std::vector<std::invoke_result_t<F&, const Value&>> out;
    out.reserve(v.items().size());
    for (const Value& item : v.items()) out.push_back(read(item));
    return out;
}

// An object as a map, each value through `read`; a later member replaces an
// earlier one with the same key. Expects "a map".
template <class F>
auto map(const Value& v, F&& read) -> std::map<std::string, std::invoke_result_t<F&, const Value&>, std::less<>> {
    if (!v.is_object()) throw invalid_type(v, "a map");
    std::map<std::string, std::invoke_result_t<F&, const Value&>, std::less<>> out;
    for (const Member& m : v.members()) out.insert_or_assign(m.key, read(m.value));
    return out;
}

// ---- records: an object of named fields or an array of them in order ----

enum class Absent : std::uint8_t {
    Fails,         // "missing field" from an object, "invalid length" from an array
    FailsInArray,  // may be left out of an object, but holds its place in an array
    Allowed,       // may be left out of either (the caller keeps its default)
};

struct Field {
    std::string_view name;
    Absent absent = Absent::Fails;
};

struct Shape {
    std::string_view expected;       // any other kind of value fails as this: "struct Rect"
    std::span<const Field> fields;   // in declaration order, the order of the array form
    std::string_view length_expected = {};  // default "{expected} with {n} elements"
};

// Reads a record, its errors in the formats' order. Object form: members in
// file order, each known key handed to `visit(field index, value)`, unknown
// keys skipped, a repeated known key refused; then the first absent required
// field in declaration order is missing. Array form: elements in order; then the first
// absent required field gives "invalid length {its index}", and more elements
// than fields give "invalid length {count}". Any other value is an invalid type.
void record_fields(const Value& v, const Shape& shape, void (*visit)(void*, std::size_t, const Value&), void* ctx);

template <class Visit>
void record(const Value& v, const Shape& shape, Visit&& visit) {
    auto call = [](void* ctx, std::size_t i, const Value& f) {
        (*static_cast<std::remove_reference_t<Visit>*>(ctx))(i, f);
    };
    record_fields(v, shape, call, const_cast<void*>(static_cast<const void*>(&visit)));
}

// Tries `reads` in order on the value and gives the first that succeeds;
// when none does: "data did not match any variant of untagged enum {name}".
template <class First, class... Rest>
auto one_of(const Value& v, std::string_view name, First&& first, Rest&&... rest)
    -> std::invoke_result_t<First&, const Value&> {
    std::optional<std::invoke_result_t<First&, const Value&>> out;
    auto attempt = [&](auto& read) {
        if (out) return;
        try {
            out.emplace(read(v));
        } catch (const Error&) {
        }
    };
    attempt(first);
    (attempt(rest), ...);
    if (!out) throw Error(fmt::format("data did not match any variant of untagged enum {}", name), v.end());
    return std::move(*out);
}

// ---- writing ----

// The text the files hold for a finite float: shortest round-trip digits,
// ".0" on whole numbers, an exponent from 1e16 up and below 1e-5 ("1e16",
// "1.5e-7", "0.00001"); "null" when not finite.
std::string float_text(double v);

// A writer of the files' pretty form, or of the compact one on one line.
// Inside an object, call `key` before each value.
class Writer {
public:
    // Pretty: two-space indented, "key": value. Compact: no space at all.
    enum class Style : std::uint8_t { Pretty, Compact };
    Writer() = default;
    explicit Writer(Style style) : compact_(style == Style::Compact) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view k);

    Writer& null();
    Writer& boolean(bool b);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Writer& integer(T v) {
        before_value();
        fmt::format_to(std::back_inserter(out_), "{}", v);
        return *this;
    }
    Writer& number(double v);  // float_text: whole numbers keep ".0", non-finite is null
    Writer& string(std::string_view s);

    const std::string& text() const { return out_; }
    std::string take() && { return std::move(out_); }

private:
    void before_value();
    void newline_indent();
    void quote(std::string_view s);
    void open(char bracket);
    void close(char bracket);

    std::string out_;
    std::vector<bool> empty_;  // per open container: nothing written into it yet
    bool after_key_ = false;
    bool compact_ = false;
};

// The text of a file whose reader takes at most `cap` bytes: pretty while that
// fits, else on one line (which every reader takes as well); `make` writes it
// in the style it is given. What is larger still is the caller's to refuse.
template <class Make>
std::string text_within(std::size_t cap, Make&& make) {
    std::string pretty = make(Writer::Style::Pretty);
    return pretty.size() <= cap ? pretty : make(Writer::Style::Compact);
}

void write(Writer& w, const Value& v);
std::string pretty(const Value& v);
// One line: a string keeps its quotes, 2.0 stays 2.0.
std::string compact(const Value& v);

// ---- template definitions ----

namespace detail {
template <std::integral T>
std::string int_name() {
    return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
}
}  // namespace detail

template <std::integral T>
T as_int(const Value& v) {
    static_assert(!std::is_same_v<T, bool>);
    if (const auto* u = std::get_if<std::uint64_t>(&v.data_)) {
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            throw invalid_value(v, detail::int_name<T>());
        return static_cast<T>(*u);
    }
    if (const auto* s = std::get_if<std::int64_t>(&v.data_)) {  // always negative
        if (!std::is_signed_v<T> || *s < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            throw invalid_value(v, detail::int_name<T>());
        return static_cast<T>(*s);
    }
    throw invalid_type(v, detail::int_name<T>());
}

}  // namespace json
