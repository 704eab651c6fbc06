#pragma once
// Where a window goes when its workspace is hidden, and where it comes back.
// A parked window lies off its display but for a 1 pt strip, beside it or
// below it, at a place no other display shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/layout.hpp"
#include "core/model/model.hpp"
#include "core/state.hpp"

namespace park {

using layout::Rect;
using model::Screen;

// ---- a window with nowhere to go ----
// Where a window goes whose home lies on no display, or that no user can
// reach: the one place for each case, so that a park and a restore agree.

// 40 pt in from the top-left corner of the display's visible frame, 800 x 600.
Rect default_home(const Screen& own);
// The area a restore fits such a window into when the records know no display.
inline constexpr Rect NO_DISPLAY_AREA{0, 25, 1200, 800};
// A window out of every user's reach: its size centred in `area`, fitted into it.
Rect stray_home(const Rect& area, const Rect& frame);

// What is known of a window at its park.
struct Sources {
    bool floating = false;
    std::optional<Rect> tile_target;
    std::optional<Rect> record_home;  // the home of its parked record
    std::optional<Rect> live;         // its frame now, when both reads worked
};

// The frame the window comes back to. A tiled window trusts its tile target
// first, a floating one its earlier home, so a window parked again while it
// sits at its hiding place keeps its home. A home whose centre lies on no
// display becomes the default home of `own`.
Rect home(const Sources& s, const Screen& own, const std::vector<Screen>& screens);

// The home's place on the display holding its centre (else on `own`).
state::Rel rel(const Rect& home, const Screen& own, const std::vector<Screen>& screens);

// The size a hiding place must hide: a window that refused its tile is larger
// than its home, and all of it must leave every display.
std::pair<double, double> hide_size(const Rect& home, const std::optional<Rect>& live);

struct Hide {
    double x = 0;
    double y = 0;
    bool clean = true;  // false: every place shows part of it on another display

    friend bool operator==(const Hide&, const Hide&) = default;
};

// The first of the right side, the left side and the bottom-right corner of
// `own` that keeps a w x h window off every other display; else the place
// that shows the least of it.
Hide hide_at(double w, double h, const Screen& own, const std::vector<Screen>& screens);

// Logged once per display arrangement when a hiding place is not clean.
std::string hide_warning(std::string_view display_name);

// Where a user can grab a window: its title bar, the top TITLE_BAR pt of it
// (all of a shorter window), lies within one display's frame from top to
// bottom, and at least GRAB_WIDTH pt of that strip (all of a narrower window)
// lies on that display. A parked window's 1 pt strip is not; a window pushed
// half past a display's side still is.
inline constexpr double TITLE_BAR = 22;
inline constexpr double GRAB_WIDTH = 40;
bool reachable(const Rect& frame, const std::vector<Rect>& display_frames);
// Whether the frame stands where a park puts a window (`hide_at`): beyond a
// display's side but for a strip of 1 pt (within half a point).
bool at_hiding_place(const Rect& frame, const std::vector<Rect>& display_frames);
// Whether a hand can still take the window by its title bar, however little
// of it shows, at any edge: more than a park's 1 pt strip of it, each way, on
// the displays together (across the line where two meet, too), its top on a
// display (at or below its top, or below a display above). A window out
// of reach (`reachable`) but within grasp stands where someone put it on
// purpose (a user, dragging it aside or down); no move of this program's
// leaves a window so, but for a hidden overflow row's (`at_peek_strip`).
bool within_grasp(const Rect& frame, const std::vector<Rect>& display_frames);
// Whether the frame hangs from a display past its bottom into nothing, its
// top on it and all of its width within it, as a window of a hidden overflow
// row does at the row's peek strip: within reach or not, whatever the gaps.
// Whose row's strip it is the caller knows (the column of a record's home, or
// the saved layout's hidden row).
bool at_peek_strip(const Rect& frame, const std::vector<Rect>& display_frames);
// The most macOS may keep a hidden row's top above where it was asked to go.
inline constexpr double ROW_KEPT_HIGHER = 150;
// Who made a record: a park (its `seq` names the park's job), or no park
// (`seq` 0: a hidden row's record, one the sweep made, or one the quit made
// for a move on its way, which the book judges first).
enum class Made { ByAPark, ByNoPark };
inline Made made_by(const state::ParkedRec& r) { return r.seq != 0 ? Made::ByAPark : Made::ByNoPark; }
// Whether a window whose record names `home` stands where this program puts
// a window out of the way: beyond every user's grasp (a park's strip, off
// every display), at a hiding place (also one that another display shows
// part of, where the arrangement leaves no side free), or at its overflow
// row's peek strip, hanging past a display's bottom, within reach or not,
// whatever the gaps: in the column of the row's slot (its home) and below
// it, or, for a record no park made, out of reach in any column (a window
// sent back up from its row is homed where it is sent). A window a user
// hung at a display's bottom while its park's record was kept stays.
bool out_of_the_way(const Rect& frame, const Rect& home, Made made, const std::vector<Rect>& display_frames);

// ---- putting a window back ----

// A home no window can be put back at: a value that is no number, a size too
// small to show a title bar a user can grab, or an origin beyond any display
// arrangement.
bool nonsense_home(const Rect& home);
// What a window with such a home gets instead: its own size (`own`, when it
// is not nonsense too), at least 200 x 150, no larger than `area`; at the
// home's origin when that is a sane one, else in the middle of `area`.
Rect usable_home(const Rect& home, const std::optional<Rect>& own, const Rect& area);
// Frames put back in one go, in order, each with the area it must stay in:
// those bound for one spot (their title bars on one another's) go down and to
// the right a title bar's height each, the whole cascade moved up and to the
// left where its area ends, so that every title bar shows. Where the cascade
// has no room (a step would leave its area or land on another frame's title
// bar) the frames of that spot stay as they are.
std::vector<Rect> spread(std::vector<Rect> frames, const std::vector<Rect>& areas);

// One park: the record that brings the window back, and where it hides.
struct Parked {
    state::ParkedRec rec;
    Hide at;
};
Parked park(std::uint32_t id, std::int32_t pid, std::string exe, std::uint64_t seq, const Sources& s,
            const Screen& own, const std::vector<Screen>& screens);

// The frame an unparked window returns to on `own`, the display that shows
// its workspace now: its home's offset from the visible origin, fitted inside
// the visible frame.
Rect unpark_frame(const state::ParkedRec& rec, const Screen& own, const std::vector<Screen>& screens);

}  // namespace park
