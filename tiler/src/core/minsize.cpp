/*
 * Keeps the smallest window sizes learnt for each application and display, and the largest for
 * each application, and moves them to and from JSON. A parsed store may still hold bare pairs and
 * fixed records; migrate folds both into the tables that learn and learn_max maintain, and has to
 * run before writing because the text leaves the fixed records out. get and get_max answer from
 * those tables. drop_implausible removes sizes out of range, and fit_within drops the oldest sizes
 * first until the compact text fits a byte limit.
 */
#include "core/minsize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "core/excerpt.hpp"

namespace minsize {

namespace {

// The order here sets the index that read_screen_min switches on, so a field added or moved needs
// its case changed too. Only the date may be absent.
constexpr json::Field kScreenMinFields[] = {{"w"}, {"h"}, {"date", json::Absent::Allowed}};
constexpr json::Shape kScreenMinShape{"struct ScreenMin", kScreenMinFields};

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

// An array of two numbers is a bare size tied to no display; an object maps display keys to sizes.
AppMin read_app(const json::Value& v) {
    return json::one_of(
        v, "AppMin",
        [](const json::Value& x) {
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
            auto [w, h] = read_pair(x);
            return FixedRec{FixedRec::Legacy{w, h}};
        });
}

constexpr json::Field kStoreFields[] = {
    {"apps"}, {"max", json::Absent::Allowed}, {"disproved", json::Absent::Allowed}, {"fixed", json::Absent::Allowed}};
constexpr json::Shape kStoreShape{"struct MinSizes", kStoreFields};

std::optional<double> read_axis(const json::Value& v) { return json::optional(v, json::as_f64); }

// The first entry is the width and the second the height. Either may be null, which means no bound
// is known on that axis, and write_axis writes it back as null.
Axes read_axes(const json::Value& v) {
    if (!v.is_array()) throw json::invalid_type(v, "a tuple of size 2");
    const auto items = v.items();
    if (items.size() != 2) throw json::invalid_length(items.size(), v, "a tuple of size 2");
    return {read_axis(items[0]), read_axis(items[1])};
}

std::map<std::string, Axes> read_axes_map(const json::Value& v) {
    auto m = json::map(v, read_axes);
    return {m.begin(), m.end()};
}

void write_axis(json::Writer& w, const std::optional<double>& a) {
    if (a)
        w.number(*a);
    else
        w.null();
}

void write_axes_map(json::Writer& w, const std::map<std::string, Axes>& m) {
    w.begin_object();
    for (const auto& [k, a] : m) {
        w.key(k).begin_array();
        write_axis(w, a.first);
        write_axis(w, a.second);
        w.end_array();
    }
    w.end_object();
}

// The date is written even when empty, though the reader accepts its absence. one_app_size
// measures with this same function, so fit_within's byte counts follow any change made here.
void write_screen(json::Writer& w, const std::string& key, const ScreenMin& m) {
    w.key(key).begin_object().key("w").number(m.w).key("h").number(m.h).key("date").string(m.date).end_object();
}

// The compact text of "apps" holding one application: with that one display's
// size, or with none.
std::size_t one_app_size(const std::string& bundle, const std::string* key, const ScreenMin* m) {
    // The key and the size go together: pass both or neither. Using the real writer makes escaped
    // characters and number formats count as they do in the full text.
    json::Writer w(json::Writer::Style::Compact);
    w.begin_object().key(bundle).begin_object();
    if (key) write_screen(w, *key, *m);
    w.end_object().end_object();
    return w.text().size();
}

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// Returns the application's display table for changing, creating an empty one when the application
// is new. A bare size becomes the entry under UNKNOWN_SCREEN with an empty date.
AppMin::Screens& MinSizes::per_screen_mut(const std::string& bundle) {
    AppMin& a = apps.try_emplace(bundle, AppMin{AppMin::Screens{}}).first->second;
    if (auto* legacy = std::get_if<AppMin::Legacy>(&a.v)) {
        AppMin::Screens screens;
        // The numbers are copied out first, because the assignment below destroys the pair that
        // `legacy` points to.
        screens.emplace(std::string(UNKNOWN_SCREEN), ScreenMin{legacy->w, legacy->h, {}});
        a.v = std::move(screens);
    }
    return std::get<AppMin::Screens>(a.v);
}

// Zero on an axis means no minimum is known. A bare size counts as nothing until it has been
// converted to a display table.
std::pair<double, double> MinSizes::get(const std::string& bundle, const std::string& key) const {
    auto it = apps.find(bundle);
    if (it == apps.end()) return {0, 0};
    const auto* screens = std::get_if<AppMin::Screens>(&it->second.v);
    if (!screens || screens->empty()) return {0, 0};
    // An exact match is returned as it stands, even where an axis is zero; the other displays do
    // not fill it in.
    if (auto s = screens->find(key); s != screens->end()) return {s->second.w, s->second.h};
    double w = 0;
    double h = 0;
    for (const auto& [k, m] : *screens) {
        // For a display not seen yet, each axis takes its smallest positive value on its own, so
        // the result may mix displays: 400x300, 350x0 and 500x280 give 350x280.
        if (m.w > 0 && (w == 0 || m.w < w)) w = m.w;
        if (m.h > 0 && (h == 0 || m.h < h)) h = m.h;
    }
    return {w, h};
}

// Raises the minimum for one display and tells whether the store changed. Each axis takes the
// larger of old and new, rounded: 400x300 stored and 380.2x320.6 seen give 400x321. Passing 0 for
// an axis teaches nothing about it.
bool MinSizes::learn(const std::string& bundle, const std::string& key, const std::string& date, double w, double h) {
    if (!std::isfinite(w) || !std::isfinite(h) || w > MAX_LEARNED || h > MAX_LEARNED || key.empty() || bundle.empty())
        return false;
    double cw = 0;
    double ch = 0;
    if (auto it = apps.find(bundle); it != apps.end())
        if (const auto* screens = std::get_if<AppMin::Screens>(&it->second.v))
            if (auto s = screens->find(key); s != screens->end()) {
                cw = s->second.w;
                ch = s->second.h;
            }
    const double nw = std::round(std::max(cw, w));
    const double nh = std::round(std::max(ch, h));
    // A size that brings nothing new keeps the old date, so the date fit_within sorts by is that
    // of the last change, not of the last sighting.
    if (nw == cw && nh == ch) return false;
    per_screen_mut(bundle)[key] = ScreenMin{nw, nh, date};
    // The maximum holds for the application on all displays, so it is lifted to a minimum that has
    // outgrown it; otherwise the two bounds would contradict each other.
    if (auto m = max.find(bundle); m != max.end()) {
        if (m->second.first && *m->second.first < nw) m->second.first = nw;
        if (m->second.second && *m->second.second < nh) m->second.second = nh;
    }
    return true;
}

// Infinity stands for no known maximum, so callers can compare or clamp without a special case.
std::pair<double, double> MinSizes::get_max(const std::string& bundle) const {
    auto it = max.find(bundle);
    if (it == max.end()) return {kInf, kInf};
    return {it->second.first.value_or(kInf), it->second.second.value_or(kInf)};
}

// Raises the maximum on the axes flagged by `width` and `height` and tells whether anything
// changed. An axis not taken keeps its value, including none.
bool MinSizes::learn_max(const std::string& bundle, double w, double h, bool width, bool height) {
    if (!std::isfinite(w) || !std::isfinite(h) || bundle.empty() || (!width && !height)) return false;
    const auto seen = disproved.find(bundle);
    // A maximum clearly below the disproved size is refused, with 4 of tolerance: against a
    // disproved 800, 796 is taken and 795 is not.
    const bool take_w = width && (seen == disproved.end() || !seen->second.first || w + 4 >= *seen->second.first);
    const bool take_h = height && (seen == disproved.end() || !seen->second.second || h + 4 >= *seen->second.second);
    if (!take_w && !take_h) return false;
    // The floor is the largest minimum over all displays, since one maximum serves them all.
    double fw = 0;
    double fh = 0;
    if (auto it = apps.find(bundle); it != apps.end()) {
        if (const auto* screens = std::get_if<AppMin::Screens>(&it->second.v)) {
            for (const auto& [k, m] : *screens) {
                fw = std::max(fw, m.w);
                fh = std::max(fh, m.h);
            }
        } else {
            const auto& l = std::get<AppMin::Legacy>(it->second.v);
            fw = l.w;
            fh = l.h;
        }
    }
    const Axes cur = max.contains(bundle) ? max.at(bundle) : Axes{};
    auto axis = [](bool take, double v, const std::optional<double>& now, double floor) -> std::optional<double> {
        if (!take) return now;
        double n = std::round(v);
        // A maximum only grows, and never ends below the floor: 580.4 seen against a stored 600
        // and a floor of 500 stays 600, while a floor of 620 would make it 620.
        if (now) n = std::max(n, *now);
        return std::max(n, floor);
    };
    const Axes next{axis(take_w, w, cur.first, fw), axis(take_h, h, cur.second, fh)};
    if (next == cur) return false;
    max[bundle] = next;
    return true;
}

// Rounding gives sizes that differ by a fraction the same key: "Main" at 1727.6 by 1117 becomes
// "Main 1728x1117". The sizes must be finite, as they are cast to integers.
std::string screen_key(std::string_view name, double w, double h) {
    return fmt::format("{} {}x{}", name, static_cast<std::int64_t>(std::round(w)),
                       static_cast<std::int64_t>(std::round(h)));
}

// Writes apps, max and disproved, in that order. An application with a bare size is written as a
// two-number array, the form read_app takes back.
std::string min_sizes_text(const MinSizes& store, json::Writer::Style style) {
    json::Writer w(style);
    w.begin_object().key("apps").begin_object();
    for (const auto& [bundle, app] : store.apps) {
        w.key(bundle);
        if (const auto* legacy = std::get_if<AppMin::Legacy>(&app.v)) {
            w.begin_array().number(legacy->w).number(legacy->h).end_array();
            continue;
        }
        w.begin_object();
        for (const auto& [key, m] : std::get<AppMin::Screens>(app.v)) write_screen(w, key, m);
        w.end_object();
    }
    w.end_object().key("max");
    write_axes_map(w, store.max);
    w.key("disproved");
    write_axes_map(w, store.disproved);
    w.end_object();
    return std::move(w).take();
}

// The limit only affects the style the text is written in; removing entries to meet it is the work
// of fit_within.
std::string min_sizes_text_within(const MinSizes& store, std::size_t cap) {
    return json::text_within(cap, [&](json::Writer::Style style) { return min_sizes_text(store, style); });
}

// Returns how many entries were dropped, 0 when the compact text already fits. Bare sizes carry no
// date and are not candidates.
std::size_t fit_within(MinSizes& store, std::size_t cap) {
    std::size_t size = min_sizes_text(store, json::Writer::Style::Compact).size();
    if (size <= cap) return 0;
    struct Learned {
        std::string date, bundle, key;
    };
    std::vector<Learned> oldest;
    std::map<std::string, std::size_t> screens_left;
    for (const auto& [bundle, app] : store.apps)
        if (const auto* screens = std::get_if<AppMin::Screens>(&app.v)) {
            screens_left[bundle] = screens->size();
            for (const auto& [key, m] : *screens) oldest.push_back({m.date, bundle, key});
        }
    // Dates compare as text, so an empty one, as migrate leaves, goes first. Bundle and key break
    // ties, which makes the choice the same on every run.
    std::sort(oldest.begin(), oldest.end(), [](const Learned& a, const Learned& b) {
        return std::tie(a.date, a.bundle, a.key) < std::tie(b.date, b.bundle, b.key);
    });
    // The fewest of the oldest whose going makes it fit, counted by the bytes
    // each going takes off the text rather than by writing the store anew for
    // every count tried: a store at the cap is a megabyte, and the engine
    // waits for this.
    std::size_t apps_left = store.apps.size();
    std::size_t dropped = 0;
    // This pass only counts and leaves the store whole, since it still looks up each entry to
    // measure it; the erasing follows below.
    for (; dropped < oldest.size() && size > cap; ++dropped) {
        const Learned& o = oldest[dropped];
        const ScreenMin& m = std::get<AppMin::Screens>(store.apps.at(o.bundle).v).at(o.key);
        const std::size_t bare = one_app_size(o.bundle, nullptr, nullptr);
        // For bundle "a.b" the bare text {"a.b":{}} is 10 bytes. Taking it off leaves the
        // display's own key and object; less the two outer braces, the application's share is 8.
        const std::size_t screen = one_app_size(o.bundle, &o.key, &m) - bare;
        // A display's size and its comma; the last of an application takes
        // the application with it, and its comma while others are left.
        if (--screens_left[o.bundle] > 0)
            size -= screen + 1;
        else
            size -= screen + (bare - 2) + (--apps_left > 0 ? 1 : 0);
    }
    for (std::size_t i = 0; i < dropped; ++i) {
        auto it = store.apps.find(oldest[i].bundle);
        auto& screens = std::get<AppMin::Screens>(it->second.v);
        screens.erase(oldest[i].key);
        // An application left without displays goes too, as the byte count above assumed.
        if (screens.empty()) store.apps.erase(it);
    }
    if (size <= cap) return dropped;
    // Reached only when dropping every dated size was not enough. The disproved sizes go before
    // the maxima, each table as a whole, and the text is measured again before each.
    for (auto* axes : {&store.disproved, &store.max}) {
        if (min_sizes_text(store, json::Writer::Style::Compact).size() <= cap) break;
        dropped += axes->size();
        axes->clear();
    }
    return dropped;
}

// Removes sizes that are not finite, negative or above MAX_LEARNED, and returns one line of text
// for each. Zero stays, since it means unknown.
std::vector<std::string> drop_implausible(MinSizes& store) {
    std::vector<std::string> dropped;
    auto sane = [](double v) { return std::isfinite(v) && v >= 0 && v <= MAX_LEARNED; };
    for (auto app = store.apps.begin(); app != store.apps.end();) {
        const std::string& bundle = app->first;
        if (auto* legacy = std::get_if<AppMin::Legacy>(&app->second.v)) {
            if (!sane(legacy->w) || !sane(legacy->h)) {
                dropped.push_back(fmt::format("{} on {} {}x{}", text::shortened(bundle), UNKNOWN_SCREEN,
                                              json::float_text(legacy->w), json::float_text(legacy->h)));
                app = store.apps.erase(app);
                continue;
            }
        } else {
            auto& screens = std::get<AppMin::Screens>(app->second.v);
            // Remembering the count tells an application emptied by this pass, which is removed,
            // from one whose table was empty already, which stays.
            const std::size_t before = dropped.size();
            for (auto it = screens.begin(); it != screens.end();) {
                if (sane(it->second.w) && sane(it->second.h)) {
                    ++it;
                    continue;
                }
                dropped.push_back(fmt::format("{} on {} {}x{}", text::shortened(bundle), text::shortened(it->first),
                                              json::float_text(it->second.w), json::float_text(it->second.h)));
                it = screens.erase(it);
            }
            if (screens.empty() && dropped.size() > before) {
                app = store.apps.erase(app);
                continue;
            }
        }
        ++app;
    }
    return dropped;
}

MinSizes parse_min_sizes(std::string_view bytes) {
    const json::Value root = json::parse(bytes);
    MinSizes store;
    // The cases follow the order of kStoreFields. Only "apps" is required; the store returned may
    // still need migrate.
    json::record(root, kStoreShape, [&](std::size_t i, const json::Value& f) {
        switch (i) {
            case 0: store.apps = read_apps(f); break;
            case 1: store.max = read_axes_map(f); break;
            case 2: store.disproved = read_axes_map(f); break;
            default: store.fixed = read_fixed(f); break;
        }
    });
    return store;
}

// Returns the number of fixed records handled, including those that taught nothing. A second run
// finds none, as the list is emptied.
std::size_t migrate(MinSizes& store) {
    // Bare sizes must be converted first: learn does not read them and would overwrite their
    // UNKNOWN_SCREEN entry. With a bare 400x300 and a fixed width of 500 this order gives 500x300;
    // the other way round the height would be lost.
    for (auto& [bundle, app] : store.apps)
        if (std::holds_alternative<AppMin::Legacy>(app.v)) store.per_screen_mut(bundle);
    const Fixed fixed = std::exchange(store.fixed, {});
    std::size_t count = 0;
    const std::string unknown(UNKNOWN_SCREEN);
    for (const auto& [bundle, recs] : fixed) {
        for (const FixedRec& r : recs) {
            ++count;
            if (const auto* l = std::get_if<FixedRec::Legacy>(&r.v)) {
                // A bare fixed record speaks for the width alone, as both minimum and maximum; its
                // height is not used.
                store.learn(bundle, unknown, "", l->w, 0);
                store.learn_max(bundle, l->w, 0, true, false);
            } else {
                const auto& a = std::get<FixedRec::Axes>(r.v);
                // The axes form gives a maximum only, on the axes it flags.
                store.learn_max(bundle, a.w, a.h, a.width, a.height);
            }
        }
    }
    return count;
}

Apps read_apps(const json::Value& v) {
    auto apps = json::map(v, read_app);
    return {apps.begin(), apps.end()};
}

Fixed read_fixed(const json::Value& v) {
    auto fixed = json::map(v, [](const json::Value& list) { return json::list(list, read_fixed_rec); });
    return {fixed.begin(), fixed.end()};
}

}  // namespace minsize
