/*
 * Parses JSON text into values that know their line and column, reads those as plain types or
 * records, and writes values back as text. During a parse, nlohmann checks the syntax and sends
 * events, while Builder walks the same text in step to find each token's place and keeps the
 * unfinished containers on a stack. The typed reads take their error places from the finished
 * values. Writer appends to one string and keeps its own stack of open containers, from which
 * commas and indentation follow.
 */
#include "core/json.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace json {

// The members are initialised in declaration order, so what_ copies message_ after it has been
// filled, and the place is appended last.
Error::Error(std::string message, std::optional<Pos> pos)
    : message_(std::move(message)), pos_(pos && pos->line ? pos : std::nullopt), what_(message_) {
    if (pos_) what_ += fmt::format(" at line {} column {}", pos_->line, pos_->column);
}

std::span<const Value> Value::items() const {
    if (const auto* a = std::get_if<std::vector<Value>>(&data_)) return *a;
    return {};
}

std::span<const Member> Value::members() const {
    if (const auto* o = std::get_if<std::vector<Member>>(&data_)) return *o;
    return {};
}

std::string_view Value::str() const {
    if (const auto* s = std::get_if<std::string>(&data_)) return *s;
    return {};
}

std::string Value::unexpected() const {
    switch (kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", std::get<bool>(data_));
        case Kind::Unsigned: return fmt::format("integer `{}`", std::get<std::uint64_t>(data_));
        case Kind::Signed: return fmt::format("integer `{}`", std::get<std::int64_t>(data_));
        // Goes through float_text so that a whole float shows as `2.0` and can be told from the
        // integer `2`.
        case Kind::Float: return fmt::format("floating point `{}`", float_text(std::get<double>(data_)));
        case Kind::String: return "string " + text::debug(std::get<std::string>(data_));
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return {};
}

// ---- parsing ----

namespace {

// The place the formats' texts give a syntax error at byte `at` (the text's end for an
// unexpected end): the offending character's column, or for the end, the
// length of the last line.
Pos place(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    Pos p{1, 0};
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i)
        if (text[i] == '\n') ++p.line, line_start = i + 1;
    p.column = static_cast<std::uint32_t>(at - line_start + (at < text.size() ? 1 : 0));
    return p;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// nlohmann's description of a syntax error in the formats' error texts.
std::string syntax_message(const nlohmann::detail::exception& ex, std::string_view text, std::size_t at) {
    // nlohmann reports a number too large for a double under this id, and not as a syntax error,
    // so the wording tests below do not apply to it.
    if (ex.id == 406) return "number out of range";
    // The commonest slip in a file edited by hand, named where the parse stops
    // at it (a "//" inside a string is no comment, and never stops it).
    if (const std::string_view rest = text.substr(std::min(at, text.size()));
        rest.starts_with("//") || rest.starts_with("/*"))
        return "comments are not allowed in JSON";
    // The library's text opens with its error id and position, closed by the first ": ". What
    // follows names the context between "while parsing " (14 characters) and " - ", such as
    // "object key".
    std::string_view what = ex.what();
    if (const auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    std::string_view context;
    if (const auto w = what.find("while parsing "); w != std::string_view::npos) {
        context = what.substr(w + 14);
        context = context.substr(0, context.find(" - "));
    }
    // nlohmann takes a NUL byte for the end of the text; only the real end is one.
    if (contains(what, "unexpected end of input") && at >= text.size()) {
        if (context == "value") return "EOF while parsing a value";
        if (context == "array") return "EOF while parsing a list";
        return "EOF while parsing an object";
    }
    // The semicolon matters: "unexpected end of input" also contains "expected end of input" and
    // would match without it.
    if (contains(what, "; expected end of input")) return "trailing characters";
    // The particular string faults are tested before the general "invalid string", because
    // nlohmann's text for them contains that phrase too.
    if (contains(what, "missing closing quote")) return "EOF while parsing a string";
    if (contains(what, "control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (contains(what, "UTF-8")) return "invalid unicode code point";
    if (contains(what, "invalid string")) return "invalid escape";
    if (contains(what, "invalid number")) return "invalid number";
    if (contains(what, "invalid literal")) return "expected ident";
    // A closing bracket where a key or a value is due, right after a comma.
    auto after_comma = [&] {
        // In `[1, ]` the bracket is at byte 4; the loop steps back over the space and finds the
        // comma at byte 2, so the error is a trailing comma.
        std::size_t i = std::min(at, text.size());
        while (i > 0 && is_space(text[i - 1])) --i;
        return i > 0 && text[i - 1] == ',';
    };
    // At the end of the text a NUL stands in, which matches neither closing bracket.
    const char c = at < text.size() ? text[at] : '\0';
    if (context == "object key") return c == '}' && after_comma() ? "trailing comma" : "key must be a string";
    if (context == "object separator") return "expected `:`";
    if (context == "array") return "expected `,` or `]`";
    if (context == "object") return "expected `,` or `}`";
    if (context == "value") return (c == ']' || c == '}') && after_comma() ? "trailing comma" : "expected value";
    return std::string(what);
}

}  // namespace

// Builds `Value`s from nlohmann's events. The events carry no places, so the
// builder walks the text alongside: each event is the next token after white
// space, commas and colons.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
public:
    // The text is held as a view, so it has to outlive the builder.
    Builder(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool b) override { return add(b); }
    bool number_unsigned(number_unsigned_t u) override { return add(std::uint64_t{u}); }
    bool number_integer(number_integer_t i) override {
        // Only "-0" comes here as 0 (a plain 0 is unsigned); the formats read
        // it as the float -0.0.
        if (i == 0) return add(-0.0);
        return add(std::int64_t{i});
    }
    bool number_float(number_float_t d, const string_t&) override { return add(double{d}); }
    bool string(string_t& s) override { return add(std::move(s)); }
    bool binary(binary_t&) override { return false; }  // not produced by the JSON parser

    bool start_object(std::size_t) override { return open(std::vector<Member>{}); }
    bool key(string_t& k) override {
        // The key waits in the innermost open container until attach moves it into a member. In
        // `{"a":{"b":1}}` "a" stays with the outer object while "b" is held by the inner one.
        open_.back().key = std::move(k);
        open_.back().key_end = token().second;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(std::vector<Value>{}); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        // The position counts characters read, so the last one read is at the index one below it.
        // Zero is kept apart, as the subtraction would wrap.
        std::size_t at = position == 0 ? 0 : position - 1;
        const std::string_view what = ex.what();
        // A whole token in the wrong place is moved back to its first character; a malformed one
        // is reported where reading stopped.
        if (at < text_.size() && contains(what, "unexpected") && !contains(what, "end of input"))
            at = token_start(at);
        error_.emplace(syntax_message(ex, text_, at), place(text_, at));
        // Returning false tells nlohmann to stop; the stored error is thrown later, by result.
        return false;
    }

    Value result() && {
        // The error goes first because root_ may be filled all the same: in `1 x` the number is
        // attached before the trailing word fails.
        if (error_) throw std::move(*error_);
        // nlohmann stops at a NUL byte as at the end of the text.
        std::size_t i = at_;
        while (i < text_.size() && is_space(text_[i])) ++i;
        if (i < text_.size()) throw Error("trailing characters", place(text_, i));
        return std::move(*root_);
    }

private:
    // nlohmann places an unexpected token at its last character; the formats'
    // texts at its first.
    std::size_t token_start(std::size_t last) const {
        // In `[1 23]` the unexpected number ends at byte 4; stepping back over its digits gives
        // byte 3, reported as column 4.
        std::size_t i = last;
        if (text_[last] == '"') {
            // A quote is escaped when an odd number of backslashes stands before it. After two
            // backslashes it is a real quote, since they escape each other.
            auto escaped = [&](std::size_t q) {
                std::size_t n = 0;
                while (q > n && text_[q - n - 1] == '\\') ++n;
                return n % 2 == 1;
            };
            for (i = last - 1; text_[i] != '"' || escaped(i); --i) {
            }
            return i;
        }
        // These characters cover numbers and the words true, false and null. The cast is needed
        // because std::isalnum is undefined for negative char values.
        auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
        if (!word(text_[last])) return last;  // a bracket, comma or colon
        while (i > 0 && word(text_[i - 1])) --i;
        return i;
    }

    // A container still being filled. The last one on the stack is the innermost, and an array
    // leaves its key fields empty.
    struct Open {
        Value value;
        std::string key;  // of the member whose value comes next
        Pos key_end;
    };

    // Steps over separators to the next token and past it; gives the places
    // of its first and last character. Tokens hold no line feeds.
    std::pair<Pos, Pos> token() {
        // Each event must take its token exactly once, even where the place is not kept, or later
        // values would get the places of earlier tokens. Lines are counted here alone, which
        // suffices because a raw line feed inside a string is a syntax error.
        while (at_ < text_.size() && (is_space(text_[at_]) || text_[at_] == ',' || text_[at_] == ':')) {
            if (text_[at_] == '\n') ++line_, line_start_ = at_ + 1;
            ++at_;
        }
        const std::size_t b = at_;
        // The first character settles the token's kind, and nlohmann has already accepted the
        // token, so the words can be stepped over by length alone. In `{"a": 12}` the walk stands
        // at byte 4 after the key, skips the colon and space, and gives the number columns 7 and
        // 8.
        switch (text_[b]) {
            case '{': case '}': case '[': case ']': at_ = b + 1; break;
            case 'n': case 't': at_ = b + 4; break;
            case 'f': at_ = b + 5; break;
            case '"':
                for (at_ = b + 1; text_[at_] != '"'; ++at_)
                    if (text_[at_] == '\\') ++at_;
                ++at_;
                break;
            default:
                while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) ||
                                              text_[at_] == '+' || text_[at_] == '-' || text_[at_] == '.' ||
                                              text_[at_] == 'e' || text_[at_] == 'E'))
                    ++at_;
        }
        auto col = [&](std::size_t i) { return static_cast<std::uint32_t>(i - line_start_ + 1); };
        return {Pos{line_, col(b)}, Pos{line_, col(at_ - 1)}};
    }

    bool add(Value::Data data) {
        const auto [b, e] = token();
        attach(Value(std::move(data), b, e));
        return true;
    }

    bool open(Value::Data container) {
        const auto [b, e] = token();
        // Tested before the push, so with a limit of 127 the 128th nested bracket is refused and
        // the error stands at that bracket.
        if (open_.size() >= max_depth_) {
            error_.emplace("recursion limit exceeded", b);
            return false;
        }
        // The end place is provisional, the opening bracket, until close replaces it.
        open_.push_back(Open{Value(std::move(container), b, e), {}, {}});
        return true;
    }

    bool close() {
        Value v = std::move(open_.back().value);
        // The container leaves the stack before it is attached, so that attach finds its parent on
        // top, or an empty stack for the outermost value.
        open_.pop_back();
        v.end_ = token().second;
        attach(std::move(v));
        return true;
    }

    void attach(Value v) {
        if (open_.empty()) {
            root_.emplace(std::move(v));
            return;
        }
        Open& top = open_.back();
        // Only arrays and objects are ever pushed, so what is not an array here is an object, and
        // its pending key belongs to this value.
        if (auto* items = std::get_if<std::vector<Value>>(&top.value.data_))
            items->push_back(std::move(v));
        else
            std::get<std::vector<Member>>(top.value.data_).push_back(Member{std::move(top.key), top.key_end, std::move(v)});
    }

    std::string_view text_;
    std::size_t max_depth_;
    // The walk's state: the next byte to read, its line and the byte where that line starts. A
    // column is the distance from line_start_ plus 1, so the last two must change together.
    std::size_t at_ = 0;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;
    std::vector<Open> open_;
    std::optional<Value> root_;
    std::optional<Error> error_;
};

Value parse(std::string_view text, std::size_t max_depth) {
    // nlohmann skips a byte-order mark; the formats do not, and neither does
    // the walk over the text. Named, as an editor shows none.
    if (text.starts_with("\xEF\xBB\xBF"))
        throw Error("a byte-order mark (EF BB BF) where the value begins; save the file as UTF-8 without one",
                    Pos{1, 1});
    Builder b(text, max_depth);
    // The returned flag can be ignored: a syntax error or too deep a nesting leaves an Error in
    // the builder, which result throws.
    nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &b);
    return std::move(b).result();
}

// ---- errors ----

namespace {

// Scalars are placed at their last character, containers at their opening
// bracket.
Pos type_place(const Value& v) { return v.is_array() || v.is_object() ? v.begin() : v.end(); }

std::string one_of_text(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0: return "there are no variants";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            // Three names or more come out as "one of `a`, `b`, `c`", without an "or" before the
            // last.
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
            return out;
        }
    }
}

}  // namespace

Error invalid_type(const Value& v, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", v.unexpected(), expected), type_place(v));
}

Error invalid_value(const Value& v, std::string_view expected) {
    return Error(fmt::format("invalid value: {}, expected {}", v.unexpected(), expected), type_place(v));
}

Error invalid_length(std::size_t n, const Value& v, std::string_view expected) {
    return Error(fmt::format("invalid length {}, expected {}", n, expected), v.end());
}

Error missing_field(std::string_view name, const Value& object) {
    return Error(fmt::format("missing field `{}`", name), object.end());
}

Error duplicate_field(const Member& repeated) {
    return Error(fmt::format("duplicate field `{}`", repeated.key), repeated.key_end);
}

Error unknown_variant(const Value& tag, std::span<const std::string_view> names) {
    return Error(fmt::format("unknown variant `{}`, expected {}", tag.str(), one_of_text(names)), tag.end());
}

// ---- typed reads ----

bool as_bool(const Value& v) {
    if (const auto* b = std::get_if<bool>(&v.data_)) return *b;
    throw invalid_type(v, "a boolean");
}

double as_f64(const Value& v) {
    switch (v.kind()) {
        // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        case Value::Kind::Unsigned: return static_cast<double>(std::get<std::uint64_t>(v.data_));
        case Value::Kind::Signed: return static_cast<double>(std::get<std::int64_t>(v.data_));
        case Value::Kind::Float: return std::get<double>(v.data_);
        default: throw invalid_type(v, "f64");
    }
}

std::string as_string(const Value& v) {
    // The kind has to be tested first, since str() gives empty text for other kinds and would pass
    // them off as an empty string.
    if (v.kind() != Value::Kind::String) throw invalid_type(v, "a string");
    return std::string(v.str());
}

std::size_t as_variant(const Value& v, std::span<const std::string_view> names) {
    if (v.kind() != Value::Kind::String) throw invalid_type(v, "variant identifier");
    // The result is a position in `names`, so the caller's list has to keep the order its own
    // values rely on.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == v.str()) return i;
    throw unknown_variant(v, names);
}

// ---- records ----

void record_fields(const Value& v, const Shape& shape, void (*visit)(void*, std::size_t, const Value&), void* ctx) {
    const auto fields = shape.fields;
    auto length_error = [&](std::size_t n) {
        if (!shape.length_expected.empty()) return invalid_length(n, v, shape.length_expected);
        const std::size_t k = fields.size();
        return invalid_length(n, v, fmt::format("{} with {} element{}", shape.expected, k, k == 1 ? "" : "s"));
    };
    if (v.is_object()) {
        // One mark per known field, by its index in the shape. It tells a repeated key from a
        // first one and afterwards shows what was absent.
        std::vector<bool> seen(fields.size());
        for (const Member& m : v.members()) {
            std::size_t i = 0;
            while (i < fields.size() && fields[i].name != m.key) ++i;
            // Unknown keys are passed over before the repeat test, so they may occur more than
            // once.
            if (i == fields.size()) continue;
            if (seen[i]) throw duplicate_field(m);
            seen[i] = true;
            // Values are handed over as they are met, before absent fields are known. When an
            // error is thrown later, the caller's record may be partly filled.
            visit(ctx, i, m.value);
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].absent == Absent::Fails) throw missing_field(fields[i].name, v);
        return;
    }
    if (v.is_array()) {
        const auto items = v.items();
        // Elements are read before the count is judged, so a wrong type in one of them is reported
        // ahead of a wrong length.
        for (std::size_t i = 0; i < items.size() && i < fields.size(); ++i) visit(ctx, i, items[i]);
        // The number reported is the index of the first field that cannot be absent, which may
        // exceed the element count: with two elements, an Allowed third field and a required
        // fourth, it is 3.
        for (std::size_t i = items.size(); i < fields.size(); ++i)
            if (fields[i].absent != Absent::Allowed) throw length_error(i);
        if (items.size() > fields.size()) throw length_error(items.size());
        return;
    }
    throw invalid_type(v, shape.expected);
}

// ---- writing ----

std::string float_text(double v) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(v)) return "null";
    // Both zeros compare equal to 0, so the sign bit has to be asked for; the written "-0.0" reads
    // back as negative zero.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    // Plain notation for 1e-5 <= |v| < 1e16, as the files hold floats.
    const double a = std::fabs(v);
    if (a >= 1e-5 && a < 1e16) {
        std::string s = text::display(v);
        // Without the ".0" a whole float such as 2.0 would be read back as an integer, and its
        // kind would change.
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    return text::debug(v);  // exponent form: "1e16", "1.5e-7"
}

void Writer::newline_indent() {
    if (compact_) return;
    out_ += '\n';
    // The depth is the number of open containers: inside two of them a line starts with four
    // spaces.
    out_.append(2 * empty_.size(), ' ');
}

void Writer::before_value() {
    // A value after its key stays on the key's line, and any comma was already written ahead of
    // the key.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (empty_.empty()) return;
    // The first entry gets no comma. The mark is then cleared, so the next entry gets one and the
    // closing bracket goes on its own line in the pretty form.
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    newline_indent();
}

void Writer::open(char bracket) {
    // Has to come before the push: the comma and indentation belong to the surrounding container,
    // not to the one being opened.
    before_value();
    out_ += bracket;
    empty_.push_back(true);
}

void Writer::close(char bracket) {
    // Needs an open container. Popping before the line break puts the bracket at the parent's
    // depth, and an empty container closes at once as "[]" or "{}".
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty) newline_indent();
    out_ += bracket;
}

Writer& Writer::begin_object() { return open('{'), *this; }
Writer& Writer::end_object() { return close('}'), *this; }
Writer& Writer::begin_array() { return open('['), *this; }
Writer& Writer::end_array() { return close(']'), *this; }

Writer& Writer::key(std::string_view k) {
    before_value();
    quote(k);
    out_ += compact_ ? ":" : ": ";
    // Set after before_value has run for the key itself; the next value clears it.
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::number(double v) {
    before_value();
    out_ += float_text(v);
    return *this;
}

Writer& Writer::string(std::string_view s) {
    before_value();
    quote(s);
    return *this;
}

void Writer::quote(std::string_view s) {
    out_ += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20)
                    fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c);
                else
                    out_ += static_cast<char>(c);
        }
    }
    out_ += '"';
}

void write(Writer& w, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: w.null(); break;
        case Value::Kind::Bool: w.boolean(as_bool(v)); break;
        // Read back at the full 64-bit width the value is stored in, so the range check cannot
        // fail.
        case Value::Kind::Unsigned: w.integer(as_int<std::uint64_t>(v)); break;
        case Value::Kind::Signed: w.integer(as_int<std::int64_t>(v)); break;
        case Value::Kind::Float: w.number(as_f64(v)); break;
        case Value::Kind::String: w.string(v.str()); break;
        case Value::Kind::Array:
            w.begin_array();
            // The recursion goes as deep as the value is nested.
            for (const Value& item : v.items()) write(w, item);
            w.end_array();
            break;
        case Value::Kind::Object:
            w.begin_object();
            // Members keep their order and repeated keys are written again, so nothing the parse
            // kept is lost.
            for (const Member& m : v.members()) {
                w.key(m.key);
                write(w, m.value);
            }
            w.end_object();
            break;
    }
}

std::string pretty(const Value& v) {
    Writer w;
    write(w, v);
    return std::move(w).take();
}

std::string compact(const Value& v) {
    Writer w(Writer::Style::Compact);
    write(w, v);
    return std::move(w).take();
}

}  // namespace json
