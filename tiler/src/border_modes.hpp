#pragma once
// The lighting modes of the focus border: what a mode paints, the grammar of
// its colours, the list in force with the current index, and the small
// file that remembers the chosen mode across runs.
//
// Colours, nothing trimmed:
//   "0xAARRGGBB"                                 a plain colour, AA its opacity
//   "glow(0xAARRGGBB)"                           the colour at opacity 0.95 (AA ignored)
//   "gradient(top_left=0x…,bottom_right=0x…)"    the first colour at the first corner

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace border_modes {

struct Rgba {
    double opacity = 1.0;  // 0 to 1
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

class Corner {
public:
    enum Code : std::uint8_t { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

    constexpr Corner(Code c = TopLeft) : code_(c) {}
    constexpr operator Code() const { return code_; }

    // "top_left", "top_right", "bottom_left", "bottom_right", exactly.
    static std::optional<Corner> parse(std::string_view s);
    std::string_view text() const;

private:
    Code code_;
};

struct Solid {
    Rgba color;
    friend bool operator==(const Solid&, const Solid&) = default;
};

struct Gradient {
    Corner from;
    Corner to;
    Rgba start;  // at `from`
    Rgba end;    // at `to`
    friend bool operator==(const Gradient&, const Gradient&) = default;
};

// What a colour paints.
struct Paint {
    using Solid = border_modes::Solid;
    using Gradient = border_modes::Gradient;
    std::variant<Solid, Gradient> v;
    friend bool operator==(const Paint&, const Paint&) = default;
};

struct Static {
    std::string color;  // as written; parsed again at every draw
    friend bool operator==(const Static&, const Static&) = default;
};
struct Rainbow {
    friend bool operator==(const Rainbow&, const Rainbow&) = default;
};
struct Off {
    friend bool operator==(const Off&, const Off&) = default;
};

struct Kind {
    using Static = border_modes::Static;
    using Rainbow = border_modes::Rainbow;
    using Off = border_modes::Off;
    std::variant<Static, Rainbow, Off> v;

    bool is_off() const { return std::holds_alternative<Off>(v); }
    bool is_rainbow() const { return std::holds_alternative<Rainbow>(v); }
    // The colour of a static mode as written, else null.
    const std::string* color() const;
    friend bool operator==(const Kind&, const Kind&) = default;
};

struct Mode {
    std::string name;  // compared exactly
    Kind kind;
    friend bool operator==(const Mode&, const Mode&) = default;
};

// The ten built-in modes, "Spark glow" to "Off".
std::vector<Mode> default_modes();

// "0x" and exactly eight hexadecimal digits: 0xAARRGGBB.
std::optional<std::uint32_t> hex8(std::string_view s);

// None for any text that is not a colour; "rainbow" and "off" are kinds
// of a mode, not colours.
std::optional<Paint> parse_color(std::string_view s);

// ---- the modes in force ----

struct Rt {
    std::vector<Mode> modes;
    std::string home;  // the user's home folder; border-mode.json lives under it
};

// The index of the current mode into `Rt::modes`: acquire loads, release
// stores. The engine stores the start-up index; afterwards only the main
// thread advances it.
inline std::atomic<std::size_t> CURRENT{0};

// Where the module's log lines go; the engine points it at its log. Unset,
// the lines are dropped.
inline std::atomic<void (*)(std::string_view)> LOG{nullptr};

// "<home>/Library/Application Support/Vorlix Rirur/border-mode.json"; none without a home
std::filesystem::path file_path(std::string_view home);

// {"mode":"<name of modes[index]>"}, compact, without a final line feed; the
// name is empty when the index is out of range.
std::string file_text(const std::vector<Mode>& modes, std::size_t index);

// Writes border-mode.json off the calling thread, one save at a time, so that
// the file is always whole and the latest choice is the one that stays.
class Saver {
public:
    Saver();
    void save(std::string home, std::string text);
    // Until every save started so far has ended.
    void wait_idle() const;

private:
    struct Shared;
    std::shared_ptr<Shared> s_;  // shared with the detached save threads
};

// The set-once cell for the record in force, over an index such as CURRENT.
class Slot {
public:
    Slot(std::atomic<std::size_t>& current, Saver& saver) : current_(current), saver_(saver) {}

    // The first fill stays; a later one is dropped (false).
    bool fill(Rt rt);
    // A copy of the current mode; none before the fill or with the index out
    // of range.
    std::optional<Mode> current() const;
    // Only a filled list whose current mode is Off; anything else is not Off.
    bool current_is_off() const;
    // Empty again, once every save it started has ended.
    void clear();
    // Steps to the next mode (wrapping), starts its save and returns the toast
    // text "{name}  ({k}/{n})"; before the fill it changes nothing and
    // returns an empty text.
    std::string cycle();

private:
    mutable std::mutex m_;
    std::optional<Rt> rt_;
    std::atomic<std::size_t>& current_;
    Saver& saver_;
};

// The process's own slot, over CURRENT. Main thread: `current` at every draw
// and `cycle` for alt-b; engine: `fill` once at start, `current_is_off` after
// every step.
Slot& rt();
inline bool fill(Rt rt_value) { return rt().fill(std::move(rt_value)); }
inline std::optional<Mode> current() { return rt().current(); }
inline bool current_is_off() { return rt().current_is_off(); }
inline std::string cycle() { return rt().cycle(); }
// Tests start from an empty slot, and no save of one test lands in another's folder.
void reset();

}  // namespace border_modes
