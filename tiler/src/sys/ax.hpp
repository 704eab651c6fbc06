#pragma once
// An owned Accessibility element of another application, and the few reads
// and writes the system makes on it. Every call is bounded by the element's
// messaging time-out (0.25 s from wrapping on). Reads never fail loudly: an
// error, a missing value or a value of the wrong type is no value. Position,
// size and set-to-true writes record their duration in the calling thread's
// writes().

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ax.hpp"
#include "sys/cf.hpp"

namespace wm {
class FrameWriter;
}

namespace sys {

// Durations in microseconds of this thread's timed writes, in order. Still
// usable once the thread's own destructors have run: the main thread's exit
// handler restores windows after them.
std::vector<std::uint32_t>& writes();

// Appends one duration, saturated at the largest u32; a negative span is 0.
void record_write(std::int64_t nanoseconds);

enum class FullScreen : std::uint8_t { No, Yes, Unknown };

struct Pos {
    double x = 0;
    double y = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
};

inline constexpr float TIMEOUT = 0.25f;
inline constexpr float TIMEOUT_WINDOWS = 1.0f;  // an application's window list
inline constexpr float TIMEOUT_CHILD = 0.1f;    // a child probed for its role
inline constexpr float TIMEOUT_CHOSEN = 1.0f;   // the focus of an application the user just chose

// True while the application's last Accessibility message timed out and it
// has answered none since: a thread that must not wait on it asks it nothing.
bool not_answering(pid_t pid);
// Tests start with every application answering.
void forget_not_answering();

class Ax {
public:
    Ax() = default;

    // Takes over a reference the caller owns (+1); none for NULL.
    static std::optional<Ax> adopt(AXUIElementRef owned);
    // Retains a borrowed reference; none for NULL or a value that is no element.
    static std::optional<Ax> retain(CFTypeRef borrowed);
    static Ax app(pid_t pid);
    static Ax system_wide();

    AXUIElementRef get() const { return ref_.get(); }
    explicit operator bool() const { return static_cast<bool>(ref_); }
    void set_timeout(float seconds) const;

    // A size-type box: "AXSize", "AXMinimumSize". Only CGSize is provided.
    template <class T>
    std::optional<T> value(std::string_view attr = "AXSize") const;
    std::optional<Pos> pos() const;
    FullScreen full_screen() const;
    bool boolean(std::string_view attr) const;
    // A boolean attribute with the error kept: none for no value or a value
    // of another type.
    std::variant<std::optional<bool>, AXError> boolean_checked(std::string_view attr) const;
    std::optional<std::string> string(std::string_view attr) const;
    // The same read with the error kept (kAXErrorCannotComplete: not answered
    // in time); none for a value that is no text.
    std::variant<std::optional<std::string>, AXError> string_checked(std::string_view attr) const;
    // An element held by the attribute ("AXFocusedApplication",
    // "AXFocusedWindow", "AXParent"); anything but an element is no value.
    std::optional<Ax> element(std::string_view attr) const;
    // The same read with the error kept (kAXErrorCannotComplete: not answered in time).
    std::variant<std::optional<Ax>, AXError> element_checked(std::string_view attr) const;
    // The elements of an array attribute ("AXChildren"); no value when it is
    // not an array; entries that are not elements are left out.
    std::optional<std::vector<Ax>> elements(std::string_view attr) const;
    // True only when the application says "AXSize" cannot be set.
    bool size_fixed() const;
    // "AXWindows", or the Accessibility error; kAXErrorNoValue also when the
    // answer is no array.
    std::variant<std::vector<Ax>, AXError> windows_checked() const;
    std::optional<CGWindowID> window_id() const;
    // The "AXRole" of an element, as a caller that asks many windows keeps it.
    using RoleOf = std::function<std::optional<std::string>(const Ax&)>;
    // Why this window must float (a sheet, a dialog, a modal, a minimised or
    // small window, a child window); none: it may be tiled. `subrole` is the
    // window's "AXSubrole" as the caller read it in this pass; `parent_role`
    // answers for the parent (read from it when not given). `own_tile`: this
    // program tiled the window before, so its size says nothing of it.
    std::optional<std::string> float_reason(const std::optional<std::string>& subrole,
                                            const RoleOf& parent_role = {}, bool own_tile = false) const;

    bool set_true(std::string_view attr) const;
    // The same write with its error kept: kAXErrorCannotComplete when the
    // application did not answer in time (the write may still land later).
    AXError set_true_checked(std::string_view attr) const;
    bool set_bool(bool on) const;  // "AXEnhancedUserInterface"; not timed
    bool perform(std::string_view action) const;

    friend bool operator==(const Ax& a, const Ax& b) { return a.get() == b.get(); }

private:
    // A window's frame is written only through the book of the program's own
    // writes (wm/own_writes), which knows every write it sends.
    friend class wm::FrameWriter;
    bool set_pos(double x, double y) const;
    bool set_size(double w, double h) const;

    explicit Ax(AXUIElementRef owned) : ref_(owned) {}
    AXError set(std::string_view attr, CFTypeRef value, bool timed) const;

    Ref<AXUIElementRef> ref_;
};


template <>
std::optional<CGSize> Ax::value<CGSize>(std::string_view attr) const;

// Attributes of one element read in one message ahead of the reads that
// take them: while it lives, this thread's reads of those attributes of that
// element are answered from it, each as its own message would have been. A
// message costs an application's round trip, an attribute costs nothing
// more. Reads it does not hold go to the application as usual.
class ReadAhead {
public:
    ReadAhead(const Ax& element, std::initializer_list<std::string_view> attrs);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

private:
    bool holds_ = false;  // a read ahead already held for this thread stays
};

}  // namespace sys
