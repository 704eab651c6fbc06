#pragma once
// The census of other applications' windows. Discovery looks at the window
// server's list and each application's Accessibility windows in passes, keeps
// its own books between them and tells the engine what changed through
// commands; it never touches the model.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/lookup/lookup.hpp"
#include "core/state.hpp"
#include "sys/ax.hpp"
#include "wm/wm.hpp"

namespace wm {

inline constexpr Duration DISCOVERY_WAIT = std::chrono::milliseconds(300);
inline constexpr Duration FULL_PASS_EVERY = std::chrono::milliseconds(1500);
// How long after a gesture of the user's the focus of the application it
// chose is waited for, with the settled point, before a pass goes on without it.
inline constexpr Duration CHOSEN_WAIT = std::chrono::seconds(5);

// Executable names whose windows are never candidates (exact bytes).
bool system_process(std::string_view exe_name);

class Discovery {
public:
    Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;
    ~Discovery() = default;

    // One pass; `woken`: a wake-up message ended the wait.
    void pass(bool woken);

    bool first_pass() const { return first_pass_; }
    // Why a settle request must wait: a window of an application not in
    // `excused` that discovery has not decided on yet (it waits to see
    // whether a floating window becomes standard, or for its lookup), a
    // window one pass missed, not yet known to be gone, or the focus of the
    // application a gesture of the user's chose, not read yet.
    std::optional<std::string> deciding(const std::set<Pid>& excused) const;
    // A gesture of the user's came since the last focus read that answered,
    // less than CHOSEN_WAIT ago.
    bool chosen_unread(Instant now) const;
    bool away() const { return away_; }

private:
    struct Known {
        sys::Ax el;
        bool full = false;
        Rect frame;
    };
    struct Pending {
        Pid pid = 0;
        Instant first_seen{};
        Rect frame;
    };
    // A window's "AXSubrole" as a pass read it.
    struct Subrole {
        std::optional<std::string> value;  // none: the window has none
        bool answered = true;              // false: the application did not answer in time
    };
    static Subrole subrole_of(const sys::Ax& el);
    // Built afresh for every pass.
    struct Pass {
        Instant now{};
        bool full = false;
        std::optional<WinId> focused;
        std::optional<WinId> focus_sent;  // the window of a FocusFollowed sent by this pass
        std::vector<lookup::CgWin> list;
        std::map<WinId, lookup::CgWin> on_screen;
        std::map<WinId, std::pair<Pid, Rect>> candidates;
        std::set<WinId> managed;
        std::set<WinId> engine;
        // The saved layout's tiles, once the engine's start-up has read it.
        std::optional<std::vector<state::SavedWin>> saved;
        // Whether the saved layout holds this window as tiled: the program's
        // own tile, whatever its size.
        bool own_tile(WinId id, Pid pid, std::string_view title) const;
        // The windows of a process that exist now, read once a pass for `own_tile`:
        // titles only where a saved tile's window is not on screen.
        mutable std::map<Pid, std::vector<state::LiveWin>> present;
        const std::vector<state::LiveWin>& present_of(Pid pid) const;
        // Window lists read at admission, each element with its "AXSubrole"
        // when that was read: the enumeration of this pass takes them as they are.
        std::map<Pid, std::vector<std::pair<sys::Ax, std::optional<Subrole>>>> listed;
        // The roles of the windows' parents (mostly their applications), asked once a pass.
        mutable std::vector<std::pair<sys::Ax, std::optional<std::string>>> parent_roles;
        std::optional<std::string> parent_role(const sys::Ax& parent) const;
    };

    // ---- the pass, in its order (discovery.cpp) ----
    bool read_list(Pass& p);
    void census(Pass& p);
    void prune_after_census(Pass& p);
    void layer_log(Pass& p);
    void admit_processes(Pass& p);
    // The new away state.
    bool space_test(const Pass& p);
    void away_branch(Pass& p);
    void frames(Pass& p);
    std::string name_of(Pid pid) const;

    // ---- windows: gone, rescans, judgement, announcement (admit.cpp) ----
    void gone_by_absence(const Pass& p);
    void full_pass_steps(Pass& p);
    void fill_pending(const Pass& p);
    void enumerate(Pass& p);
    // `subrole`: the element's "AXSubrole" when this pass read it already.
    void judge(const Pass& p, Pid pid, sys::Ax el, std::optional<Subrole> subrole);
    void accept(const Pass& p, Pid pid, WinId id, sys::Ax el, const std::optional<std::string>& subrole);
    void lookup_failures(const Pass& p);
    void forget(WinId id);
    // Cmd::StartUp, once, at the end of the first pass that knows the saved tiles.
    void started(const Pass& p);

    Pid own_pid_ = 0;

    // discovery's own books
    std::optional<WinId> last_focus_;
    std::uint64_t activations_seen_ = 0;  // APP_ACTIVATIONS as of last_focus_
    std::optional<Instant> gesture_seen_;  // the user's last app-switch gesture as of last_focus_
    std::optional<Pid> focus_app_;         // the application in front at the last focus read
    std::vector<lookup::CgWin> sent_list_;
    std::map<Pid, std::optional<std::string>> exe_names_;
    std::set<Pid> unreadable_logged_;
    std::map<Pid, bool> in_bundle_;
    std::map<WinId, Instant> layer_first_seen_;
    std::set<WinId> layer_logged_;
    std::set<Pid> watched_;
    std::map<Pid, Instant> helpers_;
    std::set<std::string> helper_logged_;
    bool away_ = false;
    bool first_pass_ = true;
    Instant last_full_pass_{};
    Instant last_gone_check_{};

    // the window books
    lookup::Gatekeeper gate_;
    std::map<WinId, Pending> pending_;
    std::map<WinId, Instant> announced_;
    std::map<WinId, Known> known_;
    std::map<WinId, sys::Ax> floated_;
    std::map<WinId, Instant> rechecked_;
    std::set<WinId> missed_;
    std::set<WinId> rescan_logged_;
    std::map<WinId, Instant> quiet_;
    std::set<WinId> gave_up_logged_;
    std::set<Pid> no_id_logged_;
    std::map<Pid, std::optional<std::uint16_t>> sdk_by_pid_;
};

// The discovery thread: a pass after each wake-up or 300 ms, until QUITTING.
void discovery(chan::Receiver<Wake> rx);

}  // namespace wm
