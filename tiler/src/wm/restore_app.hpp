#pragma once
// One application's part of a restore: its recorded windows written home
// pass by pass, on a thread of its own, each judged once the write has
// landed. Internal to the restore (wm/restore.cpp).

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/layout.hpp"
#include "sys/cg.hpp"
#include "wm/restore.hpp"

namespace wm::restoring {

using Rect = layout::Rect;

// The file's displays that are still among the `live` ones, and a fallback
// area on one of them.
ParkedFile on_live_displays(ParkedFile file, const std::vector<Rect>& live);
// Where a window goes whose home lies on no display the file knows.
Rect fallback_area(const ParkedFile& where);
// `areas` with every display there is now that it does not name: the
// engine's, as it names them in parked.json, then the `live` frames. A home
// goes to the display that holds it, never to another's fallback area, also
// from a file that names no display (written with no record yet).
ParkedFile naming_every_display(ParkedFile areas, const std::vector<Rect>& live);
// A window at `frame` stands at its home, position and size within a point,
// with all of the home on one of `displays`: no restore moves it, whatever
// the fit of its home into a display's visible frame would ask.
bool at_home_on_display(const Rect& frame, const Rect& home, const std::vector<Rect>& displays);
// Whether the window server lists the window with its process (`pairs` sorted).
bool listed(const std::vector<sys::WindowPid>& pairs, sys::WindowPid p);

// What one application's restore came to.
struct AppOutcome {
    std::set<std::uint32_t> restored, set_aside, skipped, written;
    // Put back where a user can reach it, though not at its home: back once
    // the time to move it home is up.
    std::map<std::uint32_t, Rect> near;
    // Read at its home where a user can reach it, its landing not yet seen.
    std::set<std::uint32_t> at_home;
    // Found on a display where this program leaves no window: someone else
    // put it there since, and there it stays.
    std::map<std::uint32_t, Rect> left;
    // Found where someone else put it, within reach, while a move of this
    // run's could still land: written where it stands, to land after that
    // move, and back once seen there.
    std::map<std::uint32_t, Rect> stays;
    // Last seen with a move of the program's still on its way: one of this
    // restore's not seen to land yet (`unreached`: the window out of every
    // user's reach meanwhile), or, in `away`, one that may take the window
    // off where it stands (the engine's park).
    std::set<std::uint32_t> on_way, unreached, away;
    // Last read with the left button down: in the user's hand, maybe, where
    // a drag moves it on from where it was pressed over any write.
    std::set<std::uint32_t> in_hand;
    bool silent = false;    // its last answer was a time-out
    bool stopped = false;   // its time ran out before its windows were done
    std::vector<std::uint32_t> writes;
};

// Where this program left the windows of a go, which a record's window is
// judged by: each record's home as it names it (made usable where it is
// nonsense), which the go's own target may differ from where homes would
// cover one another, and the spot the sweep took each stranded window from.
struct WhereLeft {
    std::map<std::uint32_t, Rect> homes;
    std::map<std::uint32_t, Rect> swept;
};

// Each application on a thread of its own, as the writers are: one that is
// slow or hung costs the others nothing. Their write durations join the
// calling thread's. `recs` have the frames they go to as their homes;
// `areas` holds the displays the records were made on, without the records;
// `found`, where the window server had the windows as the go began.
std::map<std::int32_t, AppOutcome> restore_apps(const std::vector<ParkedRec>& recs, const ParkedFile& areas,
                                                const Until& until, const std::map<std::uint32_t, Rect>& found,
                                                const WhereLeft& left);

}  // namespace wm::restoring
