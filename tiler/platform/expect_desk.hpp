#pragma once
// Internal to the expectation files (and the random scenarios' own judge):
// what they read off the desktop and the program's saved layout, each rule once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/cg.hpp"
#include "platform/expect.hpp"
#include "platform/sim.hpp"

namespace mac::scenario::expect::desk {

double right(CGRect r);
double bottom(CGRect r);
// How far two frames overlap across (`width`) or down.
double overlap(CGRect a, CGRect b, bool width);
// The display that holds the frame's centre, else the one it overlaps most;
// none when it overlaps none.
const sim::Display* display_of(const std::vector<sim::Display>& ds, CGRect f);
std::string show(CGRect r);
std::string in_quotes(const std::string& s);

// A parked window peeks out at an edge: a strip of a point or so of it lies
// on a display, and no more of it on any; or, where every side and bottom
// corner of that display reaches onto another, it stands past the display's
// side but for the strip, and the other display shows part of it.
struct Park {
    bool parked = false;
    std::string edge;
    const sim::Display* display = nullptr;  // where it peeks out
};
Park park_of(const std::vector<sim::Display>& ds, CGRect f, double tol);
// Whether the frame stands where a park puts a window: all of it but a point
// past a display's right or left side, also where a display beside that one
// shows it.
bool at_a_park(const std::vector<sim::Display>& ds, CGRect f, double tol);

std::string read_file(const std::filesystem::path& p, std::uintmax_t from = 0);

// What the program's saved layout says of a window: in an overflow row,
// floating, a tile of which workspace. `unreadable` says why there is nothing
// to tell.
struct Saved {
    std::set<std::uint32_t> overflow, floats;
    std::map<std::int64_t, std::set<std::uint32_t>> tiles;  // by workspace number
    // The windows of workspaces no display shows.
    std::set<std::uint32_t> hidden;
    std::string unreadable;
};
Saved saved(const std::filesystem::path& folder);

struct Win {
    CGWindowID id = 0;
    std::string title;
    CGRect frame{};
};
// The windows of the other applications, front to back; with `unlisted`,
// also those Accessibility does not show.
std::vector<Win> windows(bool unlisted = false);

// Where a window is, in words: "[x, y, w, h] on display 1 (...)", "parked at
// the right of ...", "in the hidden overflow strip of ...".
std::string where(const std::vector<sim::Display>& ds, CGRect f, double peek, double tol);

}  // namespace mac::scenario::expect::desk

namespace mac::scenario::expect {

// The windows the program manages on a shown workspace at the frames it last
// gave them, no two tiled ones overlapping (expect_given.cpp).
Result given_check(const Check& c, const std::vector<sim::Display>& ds, const std::filesystem::path& folder);
// The windows at rest inside a display's visible frame, noted; later, each
// still where it was noted, or each state.json lists as a tile (expect_given.cpp).
Result home_check(const Check& c, const std::vector<sim::Display>& ds, const std::filesystem::path& folder);

}  // namespace mac::scenario::expect
