/*
 * Reads the stored minimum and fixed window sizes from parsed JSON. Both kinds of entry come in
 * two shapes, a bare pair of numbers or a keyed form, and the result keeps which one was found.
 * The two public readers walk the outer map and leave each entry to the helpers, which throw on a
 * wrong shape.
 */
#include "minsize.hpp"

namespace minsize {

namespace {

// The order here is the index that `read_screen_min` switches on, so a field moved here must move
// there too. Only date may be absent.
constexpr json::Field kScreenMinFields[] = {{"w"}, {"h"}, {"date", json::Absent::Allowed}};
constexpr json::Shape kScreenMinShape{"struct ScreenMin", kScreenMinFields};

// Tied in the same way to the switch in `read_fixed_rec`; none of the four is marked as optional.
constexpr json::Field kAxesFields[] = {{"w"}, {"h"}, {"width"}, {"height"}};
constexpr json::Shape kAxesShape{"struct variant FixedRec::Axes", kAxesFields};

// A bare size: an array of exactly two numbers.
std::pair<double, double> read_pair(const json::Value& v) {
    if (!v.is_array()) throw json::invalid_type(v, "tuple variant with 2 elements");
    const auto items = v.items();
    if (items.size() != 2) throw json::invalid_length(items.size(), v, "tuple variant with 2 elements");
    return {json::as_f64(items[0]), json::as_f64(items[1])};
}

ScreenMin read_screen_min(const json::Value& v) {
    ScreenMin m;
    json::record(v, kScreenMinShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: m.w = json::as_f64(f); break;
            case 1: m.h = json::as_f64(f); break;
            default: m.date = json::as_string(f); break;
        }
    });
    return m;
}

AppMin read_app(const json::Value& v) {
    return json::one_of(
        v, "AppMin",
        [](const json::Value& x) {
            // A bare pair names no screen, so it is kept as Legacy apart from the sizes by screen.
            auto [w, h] = read_pair(x);
            return AppMin{AppMin::Legacy{w, h}};
        },
        [](const json::Value& x) {
            auto screens = json::map(x, read_screen_min);
            return AppMin{AppMin::Screens(screens.begin(), screens.end())};
        });
}

FixedRec read_fixed_rec(const json::Value& v) {
    return json::one_of(
        v, "FixedRec",
        [](const json::Value& x) {
            // Only the object form: a four-element array is no shape of this record.
            if (!x.is_object()) throw json::invalid_type(x, kAxesShape.expected);
            FixedRec::Axes a;
            json::record(x, kAxesShape, [&](std::size_t i, const json::Value& f) {
                switch (i) {
                    case 0: a.w = json::as_f64(f); break;
                    case 1: a.h = json::as_f64(f); break;
                    case 2: a.width = json::as_bool(f); break;
                    default: a.height = json::as_bool(f); break;
                }
            });
            return FixedRec{a};
        },
        [](const json::Value& x) {
            // The pair says nothing about which axis is fixed, so it becomes Legacy and no width
            // or height flag is made up.
            auto [w, h] = read_pair(x);
            return FixedRec{FixedRec::Legacy{w, h}};
        });
}

}  // namespace

Apps read_apps(const json::Value& v) {
    auto apps = json::map(v, read_app);
    return {apps.begin(), apps.end()};
}

// Each key holds a list of records, not a single one: {"a": [[800, 600]]} gives "a" one Legacy
// record of 800 by 600.
Fixed read_fixed(const json::Value& v) {
    auto fixed = json::map(v, [](const json::Value& list) { return json::list(list, read_fixed_rec); });
    return {fixed.begin(), fixed.end()};
}

}  // namespace minsize
