/*
 * Writes a rect as a JSON object and reads it back through two parallel tables: entry i of the
 * names and of the member pointers must mean the same coordinate, or values land swapped.
 */
#include "core/layout.hpp"

#include "core/json.hpp"

namespace layout {
namespace {

constexpr json::Field kRectFields[] = {{"x"}, {"y"}, {"w"}, {"h"}};
constexpr json::Shape kRectShape{"struct Rect", kRectFields};
constexpr double Rect::*kRectMembers[] = {&Rect::x, &Rect::y, &Rect::w, &Rect::h};

}  // namespace

void write(json::Writer& w, const Rect& r) {
    w.begin_object();
    for (std::size_t i = 0; i < 4; ++i) w.key(kRectFields[i].name).number(r.*kRectMembers[i]);
    w.end_object();
}

Rect read_rect(const json::Value& v) {
    Rect r;
    json::record(v, kRectShape, [&](std::size_t i, const json::Value& f) { r.*kRectMembers[i] = json::as_f64(f); });
    return r;
}

}  // namespace layout
