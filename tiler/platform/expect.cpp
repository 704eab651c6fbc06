// Expectation steps: reading them, and checking them against the desktop, the
// program's panels, its log and its files.
#include "platform/expect.hpp"
#include "platform/expect_desk.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/scenario.hpp"
#include "platform/sim.hpp"
#include "platform/sim_ui.hpp"

namespace mac::scenario::expect {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using sim::Display;

// Never returns, so readers such as text_of and display_of_json can end on a call to it instead of
// a return value.
[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

// ---- reading

constexpr std::pair<const char*, Subject> kSubjects[] = {
    {"window", Subject::Window},       {"toast", Subject::Toast},   {"sticky", Subject::Sticky},
    {"shortcuts", Subject::Shortcuts}, {"border", Subject::Border}, {"outline", Subject::Outline},
    {"status", Subject::Status},       {"sound", Subject::Sound},   {"log", Subject::Log},
    {"parked_file", Subject::ParkedFile}, {"given", Subject::Given}, {"home", Subject::Home},
    {"focus", Subject::Focus},
};

// The properties each subject takes besides its own key.
std::vector<std::string> properties(Subject s) {
    // parse refuses any key that is neither the subject's own nor in this list. The default
    // answers an empty list, so border, status, sound, parked_file and focus take no further keys.
    // A window named "*" has a shorter list than a single window: no frame, tolerance, overflow or
    // absent.
    switch (s) {
        case Subject::Window:
            return {"display", "frame", "tolerance", "parked", "overflow", "peek", "floating", "on_screen", "absent"};
        case Subject::EveryWindow: return {"display", "parked", "on_screen", "floating"};
        case Subject::Toast:
        case Subject::Sticky:
        case Subject::Shortcuts:
        case Subject::Outline: return {"display"};
        case Subject::Log: return {"absent"};
        case Subject::Given: return {"tolerance"};
        case Subject::Home: return {"tolerance", "tiled"};
        default: return {};
    }
}

bool boolean(const json& v, const std::string& key) {
    if (!v.is_boolean()) bad("\"" + key + "\" must be true or false");
    return v.get<bool>();
}

// The comparison is negated so that a NaN, for which every ordering test is false, is refused
// along with numbers that are too small.
double number(const json& v, const std::string& key, double least) {
    if (!v.is_number() || !(v.get<double>() >= least))
        bad("\"" + key + "\" must be a number of at least " + json(least).dump());
    return v.get<double>();
}

// A plain string asks for equality with the whole text; an object with exactly one entry chooses
// another way to match. An unknown way, or a value that is not a string, falls through to the
// error at the end.
Text text_of(const json& v, const std::string& key) {
    if (v.is_string()) return Text{Text::How::Is, v.get<std::string>(), nullptr};
    if (v.is_object() && v.size() == 1 && v.begin().value().is_string()) {
        const std::string how = v.begin().key(), s = v.begin().value().get<std::string>();
        if (how == "starts") return Text{Text::How::Starts, s, nullptr};
        if (how == "contains") return Text{Text::How::Contains, s, nullptr};
        if (how == "regex") {
            try {
                // Compiled while the step is read, so a bad pattern is reported there and not in
                // the middle of a check. Copies of the Text share the one compiled expression.
                return Text{Text::How::Regex, s, std::make_shared<const std::regex>(s)};
            } catch (const std::regex_error& e) {
                bad("\"" + key + "\": /" + s + "/ is no regular expression (" + e.what() + ")");
            }
        }
    }
    bad("\"" + key + "\" must be a text or {\"starts\" | \"contains\" | \"regex\": text}");
}

DisplayRef display_of_json(const json& v) {
    // Negative numbers, fractions and values too large for a display id miss this branch and end
    // in the error. A number always means an id, so a display whose name is "2" has to be given as
    // a string.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<CGDirectDisplayID>::max())
        return v.get<CGDirectDisplayID>();
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
    bad("\"display\" must be a display's id or its name");
}

CGRect rect_of(const json& v) {
    if (!v.is_array() || v.size() != 4 || !std::all_of(v.begin(), v.end(), [](const json& n) { return n.is_number(); }))
        bad("\"frame\" must be [x, y, width, height]");
    return CGRectMake(v[0], v[1], v[2], v[3]);
}

// parse has already refused keys the subject does not take, so this reads whatever is there. A
// property left out stays unset in the check, and window_fault then skips its test.
void window_properties(const json& e, Check& c) {
    if (e.contains("frame")) c.frame = rect_of(e["frame"]);
    if (e.contains("tolerance")) c.tolerance = number(e["tolerance"], "tolerance", 0);
    if (e.contains("parked")) {
        const json& p = e["parked"];
        static const std::set<std::string> edges = {"left", "right", "bottom-left", "bottom-right"};
        // Naming an edge asks for two things: that the window is parked, and that it is parked
        // there. With plain true any edge will do, and the edge stays empty.
        if (p.is_string() && edges.contains(p.get<std::string>())) {
            c.parked = true;
            c.edge = p.get<std::string>();
        } else if (p.is_boolean()) {
            c.parked = p.get<bool>();
        } else {
            bad("\"parked\" must be true, false, \"left\", \"right\", \"bottom-left\" or \"bottom-right\"");
        }
    }
    if (e.contains("overflow")) {
        const json& o = e["overflow"];
        // Comparing a json value with a text is false for other types, so a boolean passes on to
        // the next branch. There the row keeps its default, and for true either the hidden or the
        // shown row satisfies the check.
        if (o == "hidden" || o == "shown") {
            c.overflow = true;
            c.row = o == "hidden" ? Row::Hidden : Row::Shown;
        } else if (o.is_boolean()) {
            c.overflow = o.get<bool>();
        } else {
            bad("\"overflow\" must be true, false, \"hidden\" or \"shown\"");
        }
    }
    if (e.contains("peek")) c.peek = number(e["peek"], "peek", 1);
    if (e.contains("floating")) c.floating = boolean(e["floating"], "floating");
    if (e.contains("on_screen")) c.on_screen = boolean(e["on_screen"], "on_screen");
    if (e.contains("absent")) c.absent = boolean(e["absent"], "absent");
    // "window" and "absent" make up the two entries; a third would describe a window that is not
    // supposed to exist. With "absent": false other properties are allowed.
    if (c.absent && e.size() > 2) bad("a window expected absent has no other properties");
    // An unset optional does not equal true, so this refuses only the case where both are asked
    // for. "parked": true together with "overflow": false passes.
    if (c.parked == true && c.overflow == true) bad("a window is not parked and in the overflow row at once");
}

}  // namespace

// Shared with the other expectation files (expect_desk.hpp).
namespace desk {

// ---- what is on the desktop

double right(CGRect r) { return r.origin.x + r.size.width; }
double bottom(CGRect r) { return r.origin.y + r.size.height; }

// The length the two rectangles share along one axis. Cut off at 0 because callers multiply two of
// these: gaps of -10 and -5 would otherwise give an area of 50 for rectangles that do not touch.
double overlap(CGRect a, CGRect b, bool width) {
    const double lo = width ? std::max(a.origin.x, b.origin.x) : std::max(a.origin.y, b.origin.y);
    const double hi = width ? std::min(right(a), right(b)) : std::min(bottom(a), bottom(b));
    return std::max(0.0, hi - lo);
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a point on
// the border between two adjoining displays lies in just one of them.
bool contains(CGRect r, double x, double y) {
    return x >= r.origin.x && x < right(r) && y >= r.origin.y && y < bottom(r);
}

// The display that holds the frame's centre, else the one it overlaps most.
const Display* display_of(const std::vector<Display>& ds, CGRect f) {
    for (const auto& d : ds)
        if (contains(d.frame, f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2)) return &d;
    // Reached when the centre is on no display. The larger shared area wins, the earlier display
    // on a tie, and NULL is the answer when nothing overlaps. The result points into ds, so the
    // list must outlive it.
    const Display* best = nullptr;
    double most = 0;
    for (const auto& d : ds) {
        const double a = overlap(f, d.frame, true) * overlap(f, d.frame, false);
        if (a > most) most = a, best = &d;
    }
    return best;
}

// A name has to match exactly, and displays that share a name all match it.
bool is(const DisplayRef& ref, const Display& d) {
    if (const auto* id = std::get_if<CGDirectDisplayID>(&ref)) return d.id == *id;
    return d.name == std::get<std::string>(ref);
}

std::string show(const DisplayRef& ref) {
    if (const auto* id = std::get_if<CGDirectDisplayID>(&ref)) return "display " + std::to_string(*id);
    return "display \"" + std::get<std::string>(ref) + "\"";
}

std::string show(const Display* d) {
    return d ? "display " + std::to_string(d->id) + " (" + d->name + ")" : "no display";
}

// %g keeps six significant digits: 1440 prints as 1440, but 1234.567 as 1234.57. A smaller
// difference can fail a check without showing in its message.
std::string show(CGRect r) {
    char b[96];
    std::snprintf(b, sizeof b, "[%g, %g, %g, %g]", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return b;
}

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

namespace {

// Where a window is hidden when every side and bottom corner of its display
// reaches onto another: past the display's side but for a strip, at the top
// of its visible frame (or as far below it as the other display's menu bar
// keeps the window) or below its bottom; the other display shows part of it.
const Display* hidden_beside(const std::vector<Display>& ds, CGRect f, double tol) {
    for (const auto& d : ds) {
        const double across = overlap(f, d.frame, true), down = overlap(f, d.frame, false);
        // The window's left edge stands one point inside the display's right edge, or its right
        // edge one point inside the left. On a display from x = 0 to 1440 that is a left edge at
        // 1439 or a right edge at 1, give or take tol.
        const bool side = std::fabs(f.origin.x - (right(d.frame) - 1)) <= tol ||
                          std::fabs(right(f) - (d.frame.origin.x + 1)) <= tol;
        // The height to which the simulation moves a point at the window's x and the top of d's
        // visible frame, so a window pushed down by a menu bar still counts as standing at the
        // top.
        const double kept = sim::below_menu_bar(ds, CGPointMake(f.origin.x, d.visible.origin.y)).y;
        const bool top = std::fabs(f.origin.y - d.visible.origin.y) <= tol || std::fabs(f.origin.y - kept) <= tol;
        // One point above the lower edge: y = 899 on a display that ends at 900.
        const bool below = std::fabs(f.origin.y - (bottom(d.frame) - 1)) <= tol;
        // Being at the side is not enough. The window must also show a strip no wider than 1 + tol
        // on d and share some height with it, or a window beside a quite different display would
        // match.
        if (side && across > 0 && across <= 1 + tol && down > 0 && (top || below)) return &d;
    }
    return nullptr;
}

}  // namespace

// A window is parked when no display shows more than a sliver of it, or when hidden_beside
// accounts for the part another display shows. On a 1440 x 900 display, an 800 x 600 window at
// (1439, 100) shows 1 x 600 points and is parked at "right"; at (1439, 899) it is at
// "bottom-right".
Park park_of(const std::vector<Display>& ds, CGRect f, double tol) {
    Park p;
    double most = 0;
    for (const auto& d : ds) {
        const double w = overlap(f, d.frame, true), h = overlap(f, d.frame, false);
        // More than a strip in both directions means the window is in view here. Unless
        // hidden_beside explains it, this ends the search whatever slivers were found before; the
        // assignment has cleared the display, so the answer names none.
        if (w > 1 + tol && h > 1 + tol) {
            p.display = hidden_beside(ds, f, tol);
            if (!p.display) return p;
            break;
        }
        // Width plus height ranks slivers by the length of the strip. The loop still goes on, as a
        // later display may show the window properly.
        if (w > 0 && h > 0 && w + h > most) most = w + h, p.display = &d;
    }
    if (!p.display) return p;  // lost, not parked
    p.parked = true;
    const CGRect d = p.display->frame;
    const bool at_bottom = f.origin.y >= bottom(d) - 1 - tol;
    // The right is tested before the left. A window that touches neither side gets no side name,
    // so the edge can also be "bottom", or empty for one that hangs off the top.
    const char* side = f.origin.x >= right(d) - 1 - tol ? "right" : right(f) <= d.origin.x + 1 + tol ? "left" : "";
    p.edge = std::string(at_bottom ? "bottom" : "") + (at_bottom && *side ? "-" : "") + side;
    return p;
}

// Looks at the place alone: the window stands at the left or right edge of some display and shares
// height with it. Unlike park_of, it does not mind how much of the window another display shows.
bool at_a_park(const std::vector<Display>& ds, CGRect f, double tol) {
    return std::any_of(ds.begin(), ds.end(), [&](const Display& d) {
        return overlap(f, d.frame, false) > 0 && (std::fabs(f.origin.x - (right(d.frame) - 1)) <= tol ||
                                                  std::fabs(right(f) - (d.frame.origin.x + 1)) <= tol);
    });
}

// The hidden overflow row hangs below the visible frame with its top strip
// showing; the shown row stands on the bottom of the tiling area.
bool row_hidden(const Display& d, CGRect f, double peek, double tol) {
    // With the visible frame ending at 900, a peek of 8 and a tolerance of 1, the window's top may
    // lie from 891 to 900. Its bottom must pass 900 without any tolerance, which keeps out a short
    // window that ends inside the frame.
    const CGRect v = d.visible;
    return f.origin.x >= v.origin.x - tol && right(f) <= right(v) + tol && f.origin.y >= bottom(v) - peek - tol &&
           f.origin.y <= bottom(v) - 1 + tol && bottom(f) > bottom(v);
}

bool row_shown_place(const Display& d, CGRect f, double peek, double tol) {
    // A test of place only: with the same numbers the window's bottom may lie from 891 to 901. A
    // tile at the foot of the screen can pass as well, so window_fault also asks for the window in
    // the saved overflow list.
    const CGRect v = d.visible;
    return f.origin.x >= v.origin.x - tol && right(f) <= right(v) + tol && f.origin.y >= v.origin.y - tol &&
           bottom(f) <= bottom(v) + tol && bottom(f) >= bottom(v) - peek - tol;
}


// Binary mode keeps `from` a true byte offset, as marks_now takes it from the file's size. A file
// that cannot be opened reads as empty.
std::string read_file(const fs::path& p, std::uintmax_t from) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(from));
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

// A whole file the program wrote; none, with the reason, when it is missing
// or cannot be read.
std::optional<std::string> whole_file(const fs::path& p, std::string& why) {
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        why = "there is no " + p.filename().string();
        return std::nullopt;
    }
    std::ifstream in(p, std::ios::binary);
    std::stringstream b;
    // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file
    // looks like a failed read. The size tells them apart: an empty file answers an empty text,
    // not an error.
    if (!(in && b << in.rdbuf()) && fs::file_size(p, ec) != 0) {
        why = p.filename().string() + " cannot be read";
        return std::nullopt;
    }
    return b.str();
}

// Gathers window ids from the saved layout: overflow and floats over all workspaces, tiles by
// workspace number, and the windows of workspaces not on show. When there is no usable layout,
// `unreadable` holds the reason, and window_check fails the step with it.
Saved saved(const fs::path& folder) {
    Saved s;
    const auto text = whole_file(folder / "state.json", s.unreadable);
    if (!text) return s;
    // With exceptions turned off, malformed text gives a discarded value. That is no object, so
    // the test below catches it.
    const json j = json::parse(*text, nullptr, false);
    if (!j.is_object() || !j.contains("workspaces") || !j["workspaces"].is_array()) {
        s.unreadable = "state.json holds no layout";
        return s;
    }
    // The numbers of the workspaces on show, taken from "screens" first. "cur" stands in when that
    // yields none; if it does not help either, no window is counted as hidden.
    std::set<std::int64_t> shown;
    if (const auto sc = j.find("screens"); sc != j.end() && sc->is_object() && sc->contains("shown") &&
                                           (*sc)["shown"].is_object())
        for (const auto& [_, n] : (*sc)["shown"].items())
            if (n.is_number_integer()) shown.insert(n.get<std::int64_t>());
    if (shown.empty() && j.contains("cur") && j["cur"].is_number_integer()) shown.insert(j["cur"].get<std::int64_t>());
    // Walks the split tree through "first" and "second" and collects each "win". It is a
    // std::function because a lambda held in auto could not call itself by name here.
    const std::function<void(const json&, std::set<std::uint32_t>&)> leaves = [&](const json& t, auto& into) {
        if (!t.is_object()) return;
        if (const auto w = t.find("win"); w != t.end() && w->is_number_unsigned()) into.insert(w->get<std::uint32_t>());
        for (const char* side : {"first", "second"})
            if (t.contains(side)) leaves(t[side], into);
    };
    for (const auto& ws : j["workspaces"]) {
        if (!ws.is_object()) continue;
        std::set<std::uint32_t> all;
        // Each list feeds its own set in the result and also `all`, which gathers every window of
        // this one workspace for the test at the end of the loop.
        for (const auto& [key, into] : {std::pair<const char*, std::set<std::uint32_t>*>{"overflow", &s.overflow},
                                        {"floats", &s.floats}})
            if (ws.contains(key) && ws[key].is_array())
                for (const auto& id : ws[key])
                    if (id.is_number_unsigned()) {
                        into->insert(id.get<std::uint32_t>());
                        all.insert(id.get<std::uint32_t>());
                    }
        const auto n = ws.find("n");
        if (ws.contains("tree")) {
            std::set<std::uint32_t> tiles;
            leaves(ws["tree"], tiles);
            // Copied into `all` before the next line moves the set away.
            all.insert(tiles.begin(), tiles.end());
            if (n != ws.end() && n->is_number_integer()) s.tiles[n->get<std::int64_t>()] = std::move(tiles);
        }
        // If workspace 2 is on show, a workspace 1 with tiles 10 and 11 and float 12 adds all
        // three ids. Without a known workspace on show, or without a number of its own, a
        // workspace adds nothing.
        if (!shown.empty() && n != ws.end() && n->is_number_integer() && !shown.contains(n->get<std::int64_t>()))
            s.hidden.insert(all.begin(), all.end());
    }
    return s;
}

std::vector<Win> windows(bool unlisted) {
    std::vector<Win> out;
    for (auto id : sim::order()) {
        const auto w = sim::window(id);
        // Layer 0 is the level of ordinary windows. Those that Accessibility does not list are
        // left out unless the caller asks for them.
        if (w.layer == 0 && (w.in_ax || unlisted)) out.push_back(Win{id, w.title, w.frame});
    }
    return out;
}

// A window named by its title is found whoever sees it.
std::optional<Win> window_titled(const std::string& title) {
    // Goes through windows in the order of sim::order() and stops at the first with the title, so
    // of several with the same title that one is checked.
    for (auto& w : windows(true))
        if (w.title == title) return w;
    return std::nullopt;
}

// Where a window is, in words: "[x, y, w, h] on display 1 (...)", "parked at
// the right of ...", "in the hidden overflow strip of ...".
std::string where(const std::vector<Display>& ds, CGRect f, double peek, double tol) {
    // Parking is settled first, since the display that holds a parked window's centre can be a
    // neighbour of the one it is parked on.
    const Park p = park_of(ds, f, tol);
    if (p.parked) return show(f) + ", parked" + (p.edge.empty() ? "" : " at the " + p.edge) + " of " + show(p.display);
    const Display* d = display_of(ds, f);
    if (d && row_hidden(*d, f, peek, tol)) return show(f) + " in the hidden overflow strip of " + show(d);
    return show(f) + " on " + show(d);
}

}  // namespace desk

namespace {

using namespace desk;
using desk::show;

// One window against the window properties of the check; empty when it holds,
// else what is wrong.
std::string window_fault(const Check& c, const Win& w, const std::vector<Display>& ds, const Saved& s) {
    // Every property that was asked for is tested, even after one has failed, so the message can
    // list several faults. "absent" is not dealt with here: window_check settles it before
    // calling.
    const double tol = c.tolerance;
    const CGRect f = w.frame;
    std::string out;
    auto wrong = [&](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
    if (c.display) {
        // A parked window belongs to the display it is parked on. An 800 point wide window at x =
        // 1439 has its centre at 1839, which may be on the next display, so display_of alone could
        // name the wrong one.
        const Park p = park_of(ds, f, tol);
        const Display* d = p.parked ? p.display : display_of(ds, f);
        if (!d || !is(*c.display, *d)) wrong("not on " + show(*c.display));
    }
    if (c.frame) {
        // The tolerance applies to each of the four numbers by itself. A window that is 1 point
        // off in all of them still passes with a tolerance of 1.
        const CGRect g = *c.frame;
        if (std::fabs(f.origin.x - g.origin.x) > tol || std::fabs(f.origin.y - g.origin.y) > tol ||
            std::fabs(f.size.width - g.size.width) > tol || std::fabs(f.size.height - g.size.height) > tol)
            wrong("not at " + show(g));
    }
    if (c.parked) {
        const Park p = park_of(ds, f, tol);
        // The edge matters only when the window is parked and the step named one.
        if (p.parked != *c.parked || (p.parked && !c.edge.empty() && p.edge != c.edge))
            wrong(*c.parked ? "not parked" + (c.edge.empty() ? "" : " at the " + c.edge) : "parked");
    }
    if (c.overflow) {
        const Display* d = display_of(ds, f);
        // The hidden row is recognised by place alone. The shown row also needs the saved layout,
        // because its place is one that ordinary tiles can have.
        const bool hidden = d && row_hidden(*d, f, c.peek, tol);
        const bool shown = d && s.overflow.contains(w.id) && row_shown_place(*d, f, c.peek, tol);
        // Without a named row either one will do, so "overflow": false demands that the window is
        // in neither.
        const bool in = c.row == Row::Hidden ? hidden : c.row == Row::Shown ? shown : hidden || shown;
        if (in != *c.overflow)
            wrong(!*c.overflow        ? "in the overflow row"
                  : c.row == Row::Hidden ? "not in the hidden overflow row"
                  : c.row == Row::Shown  ? "not in the shown overflow row"
                                         : "not in the overflow row");
    }
    if (c.floating && s.floats.contains(w.id) != *c.floating) wrong(*c.floating ? "not floating" : "floating");
    if (c.on_screen && sim::on_screen(ds, f) != *c.on_screen) wrong(*c.on_screen ? "off screen" : "on screen");
    return out;
}

std::string window_expected(const Check& c) {
    std::vector<std::string> parts;
    if (c.absent) parts.push_back("absent");
    if (c.display) parts.push_back("on " + show(*c.display));
    // Says the tolerance only when it differs from 1: 2 adds "(within 2.0 pt)".
    if (c.frame)
        parts.push_back("at " + show(*c.frame) +
                        (c.tolerance != 1 ? " (within " + json(c.tolerance).dump() + " pt)" : ""));
    if (c.parked) parts.push_back(*c.parked ? "parked" + (c.edge.empty() ? "" : " at the " + c.edge) : "not parked");
    if (c.overflow) {
        const char* row = c.row == Row::Hidden ? "the hidden overflow row (its peek strip on screen)"
                          : c.row == Row::Shown ? "the shown overflow row"
                                                : "the overflow row";
        parts.push_back((*c.overflow ? "in " : "not in ") + std::string(row));
    }
    if (c.floating) parts.push_back(*c.floating ? "floating" : "not floating");
    if (c.on_screen) parts.push_back(*c.on_screen ? "on screen" : "off screen");
    // A step that gives just the title asks that the window exists.
    if (parts.empty()) parts.push_back("present");
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// ---- the program's panels

enum class Kind : std::uint8_t { Toast, Sticky, Shortcuts, Border, Outline };

// Told apart by what the stand-in sees: the shortcuts panel's label is
// monospaced; the sticky flow toast ends with the line that says how to
// dismiss it; the border sits below the status level, the outline at it.
Kind kind_of(const sim::PanelInfo& p) {
    // A font size above 0 marks a panel with a label. The fixed pitch test comes first, so the
    // shortcuts panel is never judged by its text; of the others, the last line decides, and a
    // text without a line break is its own last line.
    if (p.font_size > 0) {
        if (p.fixed_pitch) return Kind::Shortcuts;
        const auto nl = p.text.rfind('\n');
        return p.text.substr(nl == std::string::npos ? 0 : nl + 1) == "Esc to dismiss" ? Kind::Sticky : Kind::Toast;
    }
    return p.level < 25 ? Kind::Border : Kind::Outline;
}

struct Overlay {
    Kind kind;
    std::string text;
    CGRect bounds;
    // Points into the list of displays given to overlays, which must live as long as the overlay;
    // NULL when the panel touches no display.
    const Display* display;
};

// The overlays of a kind on screen; with `since`, also those ordered front
// after it and gone again.
std::vector<Overlay> overlays(const std::vector<Display>& ds, Kind kind, const Marks* since = nullptr) {
    std::vector<Overlay> out;
    std::set<std::uint64_t> on_screen;
    for (const auto& p : sim::panels())
        if (p.visible && p.alpha > 0 && kind_of(p) == kind) {
            out.push_back(Overlay{kind, p.text, p.bounds, display_of(ds, p.bounds)});
            // Remembers which showings are already in the list, so the pass over recently shown
            // panels does not add the same one twice.
            on_screen.insert(p.ordered);
        }
    // Shown and gone again, as they were shown.
    if (since)
        for (const auto& p : sim::panels_shown_since(since->panels))
            if (kind_of(p) == kind && !on_screen.contains(p.ordered))
                out.push_back(Overlay{kind, p.text, p.bounds, display_of(ds, p.bounds)});
    return out;
}

std::string show(const std::vector<Overlay>& os, const char* none) {
    // Line breaks become slashes to keep the message on one line. An overlay without a text, such
    // as the border, is told by its bounds.
    if (os.empty()) return none;
    std::string out;
    for (const auto& o : os) {
        std::string text = o.text;
        std::replace(text.begin(), text.end(), '\n', '/');
        out += (out.empty() ? "" : "; ") + (text.empty() ? show(o.bounds) : in_quotes(text)) + " on " + show(o.display);
    }
    return out;
}

// The ring lies outside the window's edges, at most this far out.
constexpr double kRingReach = 16;

bool around(CGRect ring, CGRect w) {
    // Each side is measured outwards from the window and may be up to 1 point inside it. For a
    // window at x = 100 a ring at 96 is 4 out and passes, one at 80 is 20 out and fails; all four
    // sides must pass.
    auto out_by = [](double d) { return d >= -1 && d <= kRingReach; };
    return out_by(w.origin.x - ring.origin.x) && out_by(w.origin.y - ring.origin.y) && out_by(right(ring) - right(w)) &&
           out_by(bottom(ring) - bottom(w));
}

Result overlay_check(const Check& c, const std::vector<Display>& ds, Kind kind, const char* name,
                     const Marks* since = nullptr) {
    // All overlays of the kind go into the message, while only those on the asked display count. A
    // failed step thus shows that the overlay did appear, but on another display.
    const auto all = overlays(ds, kind, since);
    std::vector<Overlay> here;
    for (const auto& o : all)
        if (!c.display || (o.display && is(*c.display, *o.display))) here.push_back(o);
    Result r;
    const std::string on = c.display ? " on " + show(*c.display) : "";
    if (c.text) {
        r.expected = std::string(name) + " " + c.text->show() + on;
        r.met = std::any_of(here.begin(), here.end(), [&](const Overlay& o) { return c.text->matches(o.text); });
    } else {
        r.expected = std::string(name) + (*c.shown ? " shown" : " hidden") + on;
        // For true some overlay must be here, for false none may be. parse sets either the text or
        // `shown` for the subjects that come here, so the value exists in this branch.
        r.met = here.empty() != *c.shown;
    }
    r.seen = show(all, ("no " + std::string(name)).c_str());
    return r;
}

Result window_check(const Check& c, const std::vector<Display>& ds, const fs::path& folder) {
    Result r;
    // The layout is read only when the answer depends on it. A step about the hidden row, a frame
    // or parking goes by the desktop alone and works without a state.json.
    const bool needs_saved = c.floating.has_value() || (c.overflow.has_value() && c.row != Row::Hidden);
    const Saved s = needs_saved ? saved(folder) : Saved{};
    if (!s.unreadable.empty()) {
        // A check made of the file fails as such, not as a window's fault.
        r.expected = (c.subject == Subject::EveryWindow ? "every window " : "window " + in_quotes(c.title) + " ") +
                     window_expected(c);
        r.seen = s.unreadable;
        return r;
    }
    if (c.subject == Subject::EveryWindow) {
        r.expected = "every window " + window_expected(c);
        std::string faults;
        for (const auto& w : windows())
            if (auto f = window_fault(c, w, ds, s); !f.empty())
                faults += (faults.empty() ? "" : "; ") + in_quotes(w.title) + " " + f + ": " +
                          where(ds, w.frame, c.peek, c.tolerance);
        // No faults means it holds, so a desktop without any windows meets the check too.
        r.met = faults.empty();
        r.seen = r.met ? "so" : faults;
        return r;
    }
    r.expected = "window " + in_quotes(c.title) + " " + window_expected(c);
    const auto w = window_titled(c.title);
    if (!w || c.absent) {
        // Met when "missing" and "expected absent" agree: a missing window passes only if it was
        // to be absent, and one that is there fails if it was.
        r.met = !w == c.absent;
        r.seen = w ? "it is at " + where(ds, w->frame, c.peek, c.tolerance) : "no such window";
        return r;
    }
    r.met = window_fault(c, *w, ds, s).empty();
    r.seen = where(ds, w->frame, c.peek, c.tolerance);
    return r;
}

// Whether a record of parked.json holds a home where a user could reach the window.
bool home_on_screen(const json& rec, const std::vector<Display>& ds) {
    // A record without a complete numeric home counts as off screen. The types are checked first
    // because the conversions to numbers below would throw on anything else.
    if (!rec.contains("home") || !rec["home"].is_object()) return false;
    const json& h = rec["home"];
    for (const char* k : {"x", "y", "w", "h"})
        if (!h.contains(k) || !h[k].is_number()) return false;
    return sim::on_screen(ds, CGRectMake(h["x"], h["y"], h["w"], h["h"]));
}

std::string title_of(CGWindowID id) {
    for (const auto& w : windows())
        if (w.id == id) return w.title;
    // A window that is no longer listed appears as, say, "window 42", so a leftover record still
    // shows in the message instead of dropping out of the comparison.
    return "window " + std::to_string(id);
}

// Takes a copy, so sorting for the message leaves the caller's order alone.
std::string joined(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + in_quotes(s);
    return out.empty() ? "none" : out;
}

// A log line begins with its time stamp; a text that starts a line starts
// what follows the stamp.
std::string starts_at_text(const Text& t, const std::string& line) {
    if (t.how != Text::How::Starts) return line;
    const auto space = line.find(' ');
    // The stamp is a run of digits and dots up to the first space: "12.5 focus left" becomes
    // "focus left", while "v2 ready" is kept whole. The other ways of matching see the line with
    // its stamp.
    const bool stamped = space != std::string::npos && space > 0 &&
                         line.find_first_not_of("0123456789.") == space;
    return stamped ? line.substr(space + 1) : line;
}

}  // namespace

bool Text::matches(const std::string& s) const {
    switch (how) {
        case How::Is: return s == text;
        case How::Starts: return s.starts_with(text);
        case How::Contains: return s.find(text) != std::string::npos;
        // Finds the pattern anywhere in the text; a step that means the whole text has to anchor
        // it with ^ and $.
        case How::Regex: return re && std::regex_search(s, *re);
    }
    return false;
}

std::string Text::show() const {
    switch (how) {
        case How::Is: return in_quotes(text);
        case How::Starts: return "starting " + in_quotes(text);
        case How::Contains: return "containing " + in_quotes(text);
        case How::Regex: return "matching /" + text + "/";
    }
    return {};
}

// Finds the one subject, refuses keys it does not take, then reads its values. Anything wrong
// throws, so a check that comes back has the fields set that its case in check relies on.
Check parse(const json& e) {
    if (!e.is_object()) bad("\"expect\" must be an object");
    Check c;
    std::string key;
    for (const auto& [name, subject] : kSubjects) {
        if (!e.contains(name)) continue;
        if (!key.empty()) bad("\"expect\" names both " + key + " and " + name + ": one thing per step");
        key = name;
        c.subject = subject;
    }
    if (key.empty())
        bad("\"expect\" names nothing to check (window, toast, sticky, shortcuts, border, outline, status, sound, "
            "log, parked_file, given, home or focus)");
    // The loop has found the key, which matters here: operator[] on a const json object must not
    // be given a key that is not there.
    const json& v = e[key];
    if (c.subject == Subject::Window) {
        if (!v.is_string() || v.get<std::string>().empty()) bad("\"window\" must be a window's title, or \"*\"");
        c.title = v.get<std::string>();
        // Changed before the list of properties is fetched, so "*" is held to the shorter list for
        // every window.
        if (c.title == "*") c.subject = Subject::EveryWindow;
    }
    const auto allowed = properties(c.subject);
    // Without this a misspelt property would be passed over in silence, and the step could hold
    // without testing it.
    for (const auto& [k, _] : e.items())
        if (k != key && std::find(allowed.begin(), allowed.end(), k) == allowed.end())
            bad("\"" + k + "\" is no property of " + (c.subject == Subject::EveryWindow ? "every window" : key));
    if (e.contains("display")) c.display = display_of_json(e["display"]);
    switch (c.subject) {
        case Subject::Window:
        case Subject::EveryWindow: window_properties(e, c); break;
        case Subject::Toast:
        case Subject::Sticky:
            if (v.is_boolean()) c.shown = v.get<bool>();
            else c.text = text_of(v, key);
            break;
        case Subject::Border:
            // The empty title is refused because check uses it to tell the two forms apart: with a
            // title it looks for a ring around that window, without one it goes by `shown`.
            if (v.is_boolean()) c.shown = v.get<bool>();
            else if (v.is_string() && !v.get<std::string>().empty()) c.title = v.get<std::string>();
            else bad("\"border\" must be a window's title, true or false");
            break;
        case Subject::Shortcuts:
        case Subject::Outline:
        case Subject::Sound: c.shown = boolean(v, key); break;
        case Subject::Status: c.text = text_of(v, key); break;
        case Subject::Log:
            // A plain text means "contains" here, not equality as for the other subjects, since a
            // log line usually carries a stamp and more words around the part of interest.
            c.text = v.is_string() ? Text{Text::How::Contains, v.get<std::string>(), nullptr} : text_of(v, key);
            if (e.contains("absent")) c.absent = boolean(e["absent"], "absent");
            break;
        case Subject::ParkedFile: {
            const auto titles = [](const json& l) {
                return l.is_array() && std::all_of(l.begin(), l.end(), [](const json& t) { return t.is_string(); });
            };
            // A malformed "any_of" leaves this false. The list is then the object itself, which is
            // no array, and the error below follows. An empty list is allowed and means that no
            // window is named.
            c.any_of = v.is_object() && v.size() == 1 && v.contains("any_of") && titles(v["any_of"]);
            const json& list = c.any_of ? v["any_of"] : v;
            if (!titles(list))
                bad("\"parked_file\" must be a list of window titles, or {\"any_of\": [titles]}");
            for (const auto& t : list) c.titles.push_back(t.get<std::string>());
            break;
        }
        case Subject::Given:
            if (v != true) bad("\"given\" must be true");
            if (e.contains("tolerance")) c.tolerance = number(e["tolerance"], "tolerance", 0);
            break;
        case Subject::Home:
            if (v != "note" && v != "kept") bad("\"home\" must be \"note\" or \"kept\"");
            c.noting = v == "note";
            if (e.contains("tolerance")) c.tolerance = number(e["tolerance"], "tolerance", 0);
            if (e.contains("tiled")) {
                // A note has nothing to compare "tiled" with, so the combination is refused rather
                // than ignored.
                if (c.noting) bad("\"tiled\" goes with \"kept\"");
                c.tiled = boolean(e["tiled"], "tiled");
            }
            break;
        case Subject::Focus:
            if (!v.is_string() || v.get<std::string>().empty()) bad("\"focus\" must be a window's title");
            c.title = v.get<std::string>();
            break;
    }
    return c;
}

std::string label_of(const json& e) {
    std::string words;
    auto add = [&](const std::string& k, const json& v) {
        words += " " + k;
        // A text given as {"starts": "Flow"} adds only "Flow". Lists, negative numbers and
        // fractions add nothing beyond their key.
        const json& w = v.is_object() && v.size() == 1 ? v.begin().value() : v;
        if (w.is_string()) words += " " + w.get<std::string>();
        else if (w.is_number_unsigned() || w.is_boolean()) words += " " + w.dump();
    };
    // The subject first: "window-mail-2-overflow-hidden".
    for (const auto& [name, _] : kSubjects)
        if (e.contains(name)) add(name, e[name]);
    for (const auto& item : e.items())
        if (std::none_of(std::begin(kSubjects), std::end(kSubjects),
                         [&](const auto& s) { return item.key() == s.first; }))
            add(item.key(), item.value());
    std::string out;
    for (char ch : words) {
        // isalnum and tolower are undefined for negative values, which a plain char can hold for
        // bytes outside ASCII.
        const auto u = static_cast<unsigned char>(ch);
        if (std::isalnum(u)) out.push_back(static_cast<char>(std::tolower(u)));
        else if (!out.empty() && out.back() != '-') out.push_back('-');
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    // The cut can leave a dash at the end, for which the trimming is done again below.
    if (out.size() > 60) out.resize(60);
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

fs::path program_folder() {
    const char* dir = std::getenv("VORLIX_RIRUR_TMP");
    // Read anew on each call. A variable that is set but empty counts as not set.
    return dir && *dir ? fs::path(dir) : fs::path("/tmp/vorlix-rirur");
}

namespace {

std::mutex log_file_m;
LogFile& log_rule() {
    // Kept on the heap and never freed, so the rule can still be used while other static objects
    // are being destroyed at exit. Access it with log_file_m held.
    static LogFile& f = *std::make_unique<LogFile>().release();
    return f;
}

}  // namespace

fs::path log_file() {
    LogFile rule;
    {
        // The rule is copied under the lock and called after it is released, so a rule that calls
        // set_log_file does not lock the mutex twice.
        std::lock_guard g(log_file_m);
        rule = log_rule();
    }
    return rule ? fs::path(rule()) : program_folder() / "rirur.log";
}

// The point from which a later check counts: the log's path and size, the sounds played so far,
// and the highest order number among the panels.
Marks marks_now() {
    const fs::path log = log_file();
    std::error_code ec;
    // A log that does not exist yet sets the error code and is marked at 0, so everything written
    // once it appears counts as new. An empty path means that there is no log.
    const auto size = log.empty() ? 0 : fs::file_size(log, ec);
    std::uint64_t panels = 0;
    for (const auto& p : sim::panels()) panels = std::max(panels, p.ordered);
    return Marks{log, ec ? 0 : size, sim::sounds_played(), panels};
}

Result check(const Check& c, const Marks& since, const fs::path& folder) {
    // Fetched once for the whole check. The overlays and parks hold pointers into this list.
    const auto ds = sim::displays();
    switch (c.subject) {
        case Subject::Window:
        case Subject::EveryWindow: return window_check(c, ds, folder);
        case Subject::Given: return given_check(c, ds, folder);
        case Subject::Home: return home_check(c, ds, folder);
        // A toast lasts 1.65 s: shown since the previous expectation counts.
        case Subject::Toast: return overlay_check(c, ds, Kind::Toast, "toast", c.shown.value_or(true) ? &since : nullptr);
        case Subject::Sticky: return overlay_check(c, ds, Kind::Sticky, "sticky flow toast");
        case Subject::Shortcuts: return overlay_check(c, ds, Kind::Shortcuts, "shortcuts panel");
        // It lasts 400 ms at most: shown since the previous expectation counts.
        case Subject::Outline:
            // The mark is passed only when the outline is expected, as with the toast. For a step
            // that expects it hidden, one that came and went does no harm; what counts is the
            // screen now.
            return overlay_check(c, ds, Kind::Outline, "destination outline", *c.shown ? &since : nullptr);
        case Subject::Border: {
            const auto rings = overlays(ds, Kind::Border);
            Result r;
            r.seen = rings.empty() ? "no border" : "the border at " + show(rings.front().bounds);
            if (c.title.empty()) {
                r.expected = *c.shown ? "the focus border shown" : "the focus border hidden";
                r.met = rings.empty() != *c.shown;
                return r;
            }
            r.expected = "the focus border around " + in_quotes(c.title);
            const auto w = window_titled(c.title);
            // Needs both the window and a ring that fits it, so a border around some other window
            // fails.
            r.met = w && std::any_of(rings.begin(), rings.end(),
                                     [&](const Overlay& o) { return around(o.bounds, w->frame); });
            r.seen += w ? ", the window at " + show(w->frame) : ", no such window";
            return r;
        }
        // The keys go to the front application's focused window.
        case Subject::Focus: {
            const pid_t front = sim::frontmost();
            // Stays 0 when no application is in front or the front one has ended, and the step
            // then reports that no window is focused.
            const CGWindowID id = front && sim::alive(front) ? sim::focused_window(front) : 0;
            const auto w = window_titled(c.title);
            Result r{w && id == w->id, "the keyboard focus on " + in_quotes(c.title), "no window focused"};
            // The title and frame are asked for only once the window is known to exist. The 8 and
            // 1 are the peek and tolerance for the wording alone; they have no part in whether the
            // check is met.
            if (id && sim::exists(id))
                r.seen = "the keyboard focus on " + in_quotes(sim::window(id).title) + " at " +
                         where(ds, sim::frame(id), 8, 1);
            return r;
        }
        case Subject::Status: {
            const auto title = sim::status_title();
            return Result{title && c.text->matches(*title), "the status title " + c.text->show(),
                          title ? in_quotes(*title) : "no status item"};
        }
        case Subject::Sound: {
            // The counter only matters as a difference from the mark: 5 now and 4 then is one
            // sound. Expecting none requires exactly 0.
            const int played = sim::sounds_played() - since.sounds;
            return Result{(played > 0) == *c.shown,
                          *c.shown ? "the flow sound played" : "no flow sound",
                          std::to_string(played) + " played since the previous expectation"};
        }
        case Subject::Log: {
            // A log that moved since the mark (its folder refused) is read whole.
            const fs::path log = log_file();
            const std::string text = log.empty() ? std::string() : read_file(log, log == since.log_file ? since.log : 0);
            std::istringstream lines(text);
            std::string line, found;
            std::size_t n = 0;
            while (std::getline(lines, line)) {
                ++n;
                // Keeps the first match, but reads on so that n is the full count of lines for the
                // message.
                if (found.empty() && c.text->matches(starts_at_text(*c.text, line))) found = line;
            }
            Result r;
            r.expected = std::string(c.absent ? "no log line " : "a log line ") + c.text->show() +
                         " since the previous expectation";
            // A line found where one was wanted, or none found where none was, meets the check.
            r.met = found.empty() == c.absent;
            r.seen = found.empty() ? "none among " + std::to_string(n) + " line(s)" : in_quotes(found);
            return r;
        }
        case Subject::ParkedFile: {
            std::string why;
            const auto text = whole_file(folder / "parked.json", why);
            // Absent, it names none; there and unreadable, it tells nothing.
            if (!text && fs::exists(folder / "parked.json"))
                return Result{false, "parked.json naming " + joined(c.titles), why};
            const std::string expected =
                c.any_of ? "parked.json naming none, some or all of " + joined(c.titles) + ", each with its home on screen"
                         : "parked.json naming " + joined(c.titles);
            std::vector<std::string> seen, homes_off;
            // A missing or empty file names no windows, so an expected empty list is met without
            // any file.
            if (text && !text->empty()) {
                const json j = json::parse(*text, nullptr, false);
                if (!j.is_object() || !j.contains("windows") || !j["windows"].is_array())
                    return Result{false, expected, "a parked.json that cannot be read"};
                for (const auto& w : j["windows"]) {
                    // A record without a usable id is passed over; it names no window that could
                    // be compared.
                    if (!w.is_object() || !w.contains("id") || !w["id"].is_number_unsigned()) continue;
                    seen.push_back(title_of(w["id"].get<CGWindowID>()));
                    // Where the next start or "--unpark" puts the window back.
                    if (c.any_of && !home_on_screen(w, ds)) homes_off.push_back(seen.back());
                }
            }
            auto want = c.titles;
            // Both lists are sorted so that order does not count, and std::includes below depends
            // on it.
            std::sort(want.begin(), want.end());
            std::sort(seen.begin(), seen.end());
            std::string said = "it names " + joined(seen);
            if (!homes_off.empty()) said += ", with the home of " + joined(homes_off) + " off screen";
            if (!c.any_of) return Result{want == seen, expected, said};
            // Every window seen must be among those wanted, repeats included: with A and B wanted,
            // A alone passes, while A twice or C does not.
            const bool some = std::includes(want.begin(), want.end(), seen.begin(), seen.end());
            return Result{some && homes_off.empty(), expected, said};
        }
    }
    return {};
}

}  // namespace mac::scenario::expect

namespace mac::scenario {

void set_log_file(LogFile where) {
    // The same mutex guards the copy in log_file. A call already past its copy still uses the
    // earlier rule, and setting an empty one brings back rirur.log in the program's folder.
    std::lock_guard g(expect::log_file_m);
    expect::log_rule() = std::move(where);
}

}  // namespace mac::scenario
