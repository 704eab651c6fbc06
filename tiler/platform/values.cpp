// The simulated desktop's own values; the test hooks build theirs with these too.

#include "platform/desktop.hpp"

namespace mac::sim {

// A default Elem is the system-wide element, so an Elem left unset means this one.
Elem system_wide() { return Elem{}; }
Elem app(pid_t pid) { return Elem{Elem::Kind::App, pid, 0}; }

// A value that holds nothing, unlike the answer of `fails`, which has no value at all.
Val null() { return Val{std::monostate{}}; }
Val boolean(bool b) { return Val{b}; }
Val integer(std::int64_t i) { return Val{i}; }
Val real(double d) { return Val{d}; }
Val text(std::string s) { return Val{std::move(s)}; }
// Points and sizes share Box with its four numbers; they give two, and the type tells them apart.
Val point(double x, double y) { return box(kAXValueCGPointType, x, y); }
Val size(double w, double h) { return box(kAXValueCGSizeType, w, h); }
Val box(AXValueType type, double a, double b, double c, double d) { return Val{Box{type, {a, b, c, d}}}; }
Val element(Elem e) { return Val{e}; }
Val array(Array items) { return Val{std::move(items)}; }
Val dict(Dict entries) { return Val{std::move(entries)}; }

Answer fails(AXError err) { return Answer{err, std::nullopt}; }
Answer gives(Val v) { return Answer{kAXErrorSuccess, std::move(v)}; }
Answer no_value() { return Answer{}; }

}  // namespace mac::sim
