// Which candidate windows discovery announces, sets aside, waits for or
// reports gone.
#include <fmt/format.h>

#include "sys/cg.hpp"
#include "sys/proc.hpp"
#include "sys/style.hpp"
#include "core/excerpt.hpp"
#include "core/text.hpp"
#include "wm/discovery.hpp"

namespace wm {

namespace {

using std::chrono::seconds;

constexpr auto RESCAN_AFTER = seconds(2);
constexpr auto FLOAT_RECHECK_AFTER = seconds(2);
// An entry leaves quiet_ once its age, cut to whole seconds, exceeds 4: at 4.9 s it still counts
// as 4 and stays, at 5.0 s it may go.
constexpr auto QUIET_FOR = seconds(4);  // more than this many whole seconds
constexpr auto FLOAT_WAIT = std::chrono::milliseconds(1500);
constexpr auto GIVE_UP = seconds(10);
constexpr double NO_ID_LOG_MIN = 100;
constexpr double PROBE_TARGET_MS = 2.0;

// A stamp later than now gives zero instead of a negative age, so such a window counts as just
// seen.
Duration age(Instant now, Instant then) { return now < then ? Duration::zero() : now - then; }
// Cuts toward zero: 1.9 s becomes 1 and has not reached a limit of 2 s.
auto whole_seconds(Duration d) { return std::chrono::duration_cast<seconds>(d); }
using text::whole;

// Why the on-screen list rules the window out right now; none: it does not.
std::optional<std::string> list_reason(const std::map<WinId, lookup::CgWin>& on_screen, WinId id, Pid pid) {
    // The first rule that matches gives the reason, so a window missing from the list is not
    // tested further.
    auto it = on_screen.find(id);
    if (it == on_screen.end()) return "not in the on-screen window list";
    const lookup::CgWin& c = it->second;
    if (c.pid != pid) return fmt::format("owned by pid {} in the window list", c.pid);
    if (c.layer != 0) return fmt::format("window layer {}", c.layer);
    if (!c.onscreen) return "not on screen";
    if (c.opacity <= 0.0) return "opacity 0 (invisible)";
    return std::nullopt;
}

}  // namespace

// Only kAXErrorCannotComplete leaves the read unanswered, which callers treat as no verdict and
// retry on a later pass. Another error counts as an answer without a subrole, so the window is
// judged on that.
Discovery::Subrole Discovery::subrole_of(const sys::Ax& el) {
    auto read = el.string_checked("AXSubrole");
    if (const AXError* err = std::get_if<AXError>(&read)) return {std::nullopt, *err != kAXErrorCannotComplete};
    return {std::move(std::get<std::optional<std::string>>(read)), true};
}

// Parents are compared with CFEqual, since two reads of one parent can give different references.
// A role that could not be read is kept as well, so the same parent is not asked twice.
std::optional<std::string> Discovery::Pass::parent_role(const sys::Ax& parent) const {
    for (const auto& [el, role] : parent_roles)
        if (CFEqual(el.get(), parent.get())) return role;
    parent.set_timeout(sys::TIMEOUT);
    return parent_roles.emplace_back(parent, parent.string("AXRole")).second;
}

// A window is reported gone at the second check in a row that does not find it among the
// candidates. The first miss puts its ID in missed_, and a sighting erases it. So absent, present,
// absent reports nothing, while absent, absent sends WindowGone.
void Discovery::gone_by_absence(const Pass& p) {
    std::vector<WinId> gone;
    for (const auto& [id, at] : announced_) {
        if (p.candidates.contains(id)) {
            missed_.erase(id);
        } else if (!missed_.insert(id).second) {
            gone.push_back(id);
        }
    }
    // The IDs were collected first, so that announced_ is not altered while it is being walked.
    for (WinId id : gone) {
        missed_.erase(id);
        forget(id);
        set_full_seen(id, false);
        send(Cmd::WindowGone{id});
    }
}

void Discovery::full_pass_steps(Pass& p) {
    // The managed windows' frames, for the engine to compare with its own.
    Cmd::Rescan rescan;
    for (const auto& [id, c] : p.candidates)
        if (p.managed.contains(id)) rescan.windows.emplace_back(id, c.second);
    if (!rescan.windows.empty()) send(std::move(rescan));

    // Announced windows the engine did not take are offered again.
    const auto announced = announced_;
    // A copy is walked, because the loop erases from announced_.
    for (const auto& [id, at] : announced) {
        auto c = p.candidates.find(id);
        if (c == p.candidates.end() || p.engine.contains(id)) continue;
        auto k = known_.find(id);
        // A full-screen window is exempt: that the engine does not hold it is no reason to look it
        // up again.
        const bool full = (k != known_.end() && k->second.full) || full_seen(id);
        if (full || whole_seconds(age(p.now, at)) < RESCAN_AFTER) continue;
        if (rescan_logged_.insert(id).second)
            log(fmt::format("rescan: window {} ({}) is on screen but not managed; looking it up again", id,
                            name_of(c->second.first)));
        // fill_pending skips announced windows, so this erasure is what lets the window become
        // pending and be judged anew. Leaving floated_ as well keeps it out of the recheck below.
        announced_.erase(id);
        known_.erase(id);
        floated_.erase(id);
    }

    // A floated window is looked at once more after the engine holds it.
    const auto floated = floated_;
    // A window that is no longer a candidate is dropped, one the engine holds is judged once more,
    // and one the engine does not hold is dropped when its announcement is 2 s old or has been
    // erased.
    for (const auto& [id, el] : floated) {
        auto a = announced_.find(id);
        const bool old = a == announced_.end() || whole_seconds(age(p.now, a->second)) >= FLOAT_RECHECK_AFTER;
        const auto c = p.candidates.find(id);
        if (c == p.candidates.end()) {
            floated_.erase(id);
        } else if (p.engine.contains(id)) {
            if (rechecked_.contains(id)) continue;
            const Subrole subrole = subrole_of(el);
            // Not answered: no verdict, so it is looked at on the next full pass.
            if (!subrole.answered) continue;
            // Marked only once the subrole was answered, but before the verdict, so a window that
            // still has a reason to float is not asked again on later passes.
            rechecked_.emplace(id, p.now);
            const bool own = p.own_tile(id, c->second.first, text::cut(el.string("AXTitle").value_or("")));
            if (el.float_reason(subrole.value, [&](const sys::Ax& parent) { return p.parent_role(parent); }, own))
                continue;
            // A window of another subrole that has lost its reason to float stays in floated_ with
            // its mark, and the engine is not told.
            if (subrole.value == "AXStandardWindow") {
                floated_.erase(id);
                send(Cmd::NowTileable{id});
            }
        } else if (old) {
            floated_.erase(id);
        }
    }
    // The mark lasts as long as the entry in floated_, so a window that floats anew gets a recheck
    // of its own.
    std::erase_if(rechecked_, [&](const auto& e) { return !floated_.contains(e.first); });

    std::erase_if(quiet_, [&](const auto& e) {
        return p.now >= e.second && whole_seconds(p.now - e.second) > QUIET_FOR;
    });

    const auto all = sys::cg_window_ids_all();
    // An empty answer is not taken as proof that all windows are gone; the verdicts in gate_.never
    // then stay as they are.
    if (!all.empty()) {
        std::set<std::uint32_t> live;
        for (const auto& [id, pid] : all) live.insert(id);
        gate_.prune_never(live);
    }
}

void Discovery::fill_pending(const Pass& p) {
    // True picks an entry for removal: its window is no longer a candidate.
    auto keep = [&](const auto& e) { return !p.candidates.contains(e.first); };
    std::erase_if(quiet_, keep);
    std::erase_if(pending_, keep);
    std::erase_if(gate_.cg, keep);

    for (const auto& [id, c] : p.candidates) {
        if (announced_.contains(id) || quiet_.contains(id) || gate_.never.contains(id)) continue;
        // gate_.cg holds the window's list entry from when it was set aside, or none if it was not
        // listed. The window becomes pending again only when that differs now. One refused for
        // opacity 0 waits while its entry stays equal, and is judged again once the opacity, or
        // anything else compared, changes.
        if (auto g = gate_.cg.find(id); g != gate_.cg.end()) {
            auto on = p.on_screen.find(id);
            const bool unchanged = g->second ? (on != p.on_screen.end() && on->second == *g->second)
                                             : on == p.on_screen.end();
            if (unchanged) continue;
        }
        // try_emplace leaves an existing entry alone, so first_seen stays the first sighting;
        // FLOAT_WAIT and GIVE_UP are both measured from it.
        pending_.try_emplace(id, Pending{c.first, p.now, c.second});
    }
}

void Discovery::enumerate(Pass& p) {
    std::set<Pid> pids;
    for (const auto& [id, w] : pending_) pids.insert(w.pid);
    // Each application is listed once, however many of its windows are pending; judge then picks
    // out the pending ones.
    for (Pid pid : pids) {
        // A list read earlier in the pass is used up here: its elements are moved out, which is
        // fine because a pid occurs once in the set.
        if (auto read = p.listed.find(pid); read != p.listed.end()) {
            for (auto& [el, subrole] : read->second) judge(p, pid, std::move(el), std::move(subrole));
            continue;
        }
        sys::Ax app = sys::Ax::app(pid);
        app.set_timeout(sys::TIMEOUT_WINDOWS);
        auto wins = app.windows_checked();
        auto* list = std::get_if<std::vector<sys::Ax>>(&wins);
        // When the list could not be read, the windows stay pending and age on toward GIVE_UP.
        if (!list) continue;
        for (sys::Ax& el : *list) judge(p, pid, std::move(el), std::nullopt);
    }
}

// Ends in one of four ways: barred for good in gate_.never, set aside in gate_.cg until its list
// entry changes, left pending for a later pass, or handed to accept.
void Discovery::judge(const Pass& p, Pid pid, sys::Ax el, std::optional<Subrole> subrole_read) {
    const auto id = el.window_id();
    if (!id) {
        const auto pos = el.pos();
        const auto size = el.value<CGSize>("AXSize");
        // The insert stands last, so a small window that is not logged does not use up the one
        // line its pid gets.
        if (pos && size && size->width >= NO_ID_LOG_MIN && size->height >= NO_ID_LOG_MIN &&
            no_id_logged_.insert(pid).second)
            log(fmt::format("discovery: {} (pid {}) has an AX window ({} / {}, {}x{} at {},{}) with no CG window ID: "
                            "not tracked (it could not be found again to restore it)",
                            name_of(pid), pid, el.string("AXRole").value_or(""),
                            (subrole_read ? subrole_read->value : el.string("AXSubrole")).value_or("no subrole"),
                            whole(size->width), whole(size->height), whole(pos->x), whole(pos->y)));
        return;
    }
    auto pend = pending_.find(*id);
    if (pend == pending_.end() || pend->second.pid != pid) return;

    // What the judgement and the announcement read of the window, in one message.
    std::optional<sys::ReadAhead> ahead;
    // A subrole that came with the list is left out of the batch. The object stays in scope until
    // accept returns, since accept reads the title, minimum size and full-screen state.
    if (subrole_read)
        ahead.emplace(el, std::initializer_list<std::string_view>{"AXRole", "AXSize", "AXModal", "AXMinimized",
                                                                   "AXParent", "AXMinimumSize", "AXFullScreen",
                                                                   "AXTitle", "AXChildren"});
    else
        ahead.emplace(el, std::initializer_list<std::string_view>{"AXSubrole", "AXRole", "AXSize", "AXModal",
                                                                   "AXMinimized", "AXParent", "AXMinimumSize",
                                                                   "AXFullScreen", "AXTitle", "AXChildren"});

    const Subrole read = subrole_read ? std::move(*subrole_read) : subrole_of(el);
    // A read the application did not answer in time, here or at its admission,
    // says nothing of the window: it stays pending for a later pass.
    if (!read.answered) return;
    const std::optional<std::string>& subrole = read.value;
    const auto reason = list_reason(p.on_screen, *id, pid);
    const lookup::WinClass cls = lookup::classify(subrole);

    std::optional<std::string> never;
    // Class Other is barred whatever the list says, a dialog only when the list rules it out now.
    // The remaining classes with a list reason go to the branch that sets them aside.
    if (cls == lookup::WinClass::Other)
        never = fmt::format("subrole {}: not a standard window, dialog or panel", subrole.value_or("none"));
    else if (cls == lookup::WinClass::Dialog && reason)
        never = fmt::format("{} at creation (not a standard window, so not looked at again)", *reason);

    std::optional<std::string> message;
    if (never) {
        // A barred window leaves the other gate, so it is held in one of the two at most.
        gate_.cg.erase(*id);
        if (gate_.never.emplace(*id, *never).second)
            message = fmt::format("never tracked ({}): not tiled, floated or parked", *never);
        pending_.erase(pend);
    } else if (reason) {
        auto on = p.on_screen.find(*id);
        // Logged when first set aside; if it is refused again after a change, the stored entry is
        // replaced without another line.
        const bool fresh = !gate_.cg.contains(*id);
        gate_.cg[*id] = on == p.on_screen.end() ? std::nullopt : std::optional(on->second);
        if (fresh)
            message = fmt::format("not tracked yet ({}; a standard window: looked at again when it becomes visible)",
                                  *reason);
        pending_.erase(pend);
    }
    if (message) {
        const Rect& frame = p.candidates.at(*id).second;
        log(fmt::format("discovery: window {} ({}, pid {}) {} / {} {}x{}: {}", *id, name_of(pid), pid,
                        el.string("AXRole").value_or("no role"), subrole.value_or("no subrole"), whole(frame.w),
                        whole(frame.h), *message));
    }
    if (never || reason) return;
    gate_.cg.erase(*id);
    accept(p, pid, *id, std::move(el), subrole);
}

// The ID must still be in pending_, which judge has checked. A window with no reason to float is
// announced at once; one with a reason may have to wait.
void Discovery::accept(const Pass& p, Pid pid, WinId id, sys::Ax el, const std::optional<std::string>& subrole) {
    // Kept as the saved layout keeps it, so that a title matches the saved one.
    std::string title(text::cut(el.string("AXTitle").value_or("")));
    auto reason = el.float_reason(subrole, [&](const sys::Ax& parent) { return p.parent_role(parent); },
                                  p.own_tile(id, pid, title));
    const Pending pend = pending_.at(id);
    // Returning here leaves the window pending, to be judged afresh. With a reason at 0.4 s it
    // waits; at 1.6 s it is announced as floating, provided p.saved is set. If the reason has
    // vanished by then, it is announced without one.
    if (reason && (!p.saved || age(p.now, pend.first_seen) < FLOAT_WAIT)) return;
    pending_.erase(id);
    announced_[id] = p.now;

    Cmd::WindowAppeared c;
    if (auto m = el.value<CGSize>("AXMinimumSize")) c.ax_min = std::pair{m->width, m->height};
    c.full_screen = el.full_screen() == sys::FullScreen::Yes;
    el.set_timeout(sys::TIMEOUT);
    const Rect frame = p.candidates.at(id).second;
    known_[id] = Known{el, c.full_screen, frame};
    // Being in floated_ is what earns the later recheck, so a full-screen window gets none.
    if (reason && !c.full_screen) floated_[id] = el;
    if (!reason) c.fixed = el.size_fixed();
    c.standard = subrole == "AXStandardWindow";
    c.title = std::move(title);

    const Instant t0 = mac::clock::now();
    const sys::ToolbarProbe bar = sys::toolbar_probe(el);
    // The answer is kept per pid, a missing one included, so the time logged below contains this
    // read only for the first window of a process.
    auto sdk = sdk_by_pid_.find(pid);
    if (sdk == sdk_by_pid_.end()) sdk = sdk_by_pid_.emplace(pid, sys::sdk_major(pid)).first;
    const double ms = std::chrono::duration<double, std::milli>(mac::clock::now() - t0).count();
    log(fmt::format("perf kind=radius_probe ms={}{}", text::fixed(ms, 2),
                    ms > PROBE_TARGET_MS ? fmt::format(" over_target_ms={}", text::display(PROBE_TARGET_MS)) : ""));

    c.style.toolbar = bar.toolbar;
    c.style.toolbar_h = bar.height;
    if (sdk->second) c.style.sdk = *sdk->second;
    // Moved out last: the tests of reason above need it intact.
    c.float_reason = std::move(reason);
    c.ax = el;
    c.frame = frame;
    c.win = id;
    c.pid = pid;
    c.focused = p.focused == id;
    send(std::move(c));
}

// After more than 10 s pending, a window rests in quiet_, where fill_pending passes it over. A
// full pass releases it after 5 s, and it then becomes pending with a new first_seen, so another
// 10 s of attempts begin. The log line is not repeated until the window has stopped being a
// candidate.
void Discovery::lookup_failures(const Pass& p) {
    const auto pending = pending_;
    for (const auto& [id, w] : pending) {
        const Duration a = age(p.now, w.first_seen);
        if (a <= GIVE_UP) continue;
        if (gave_up_logged_.insert(id).second)
            log(fmt::format("window {} ({}, pid {}): AX lookup gave up after {} (lookup_failed); retrying every {} "
                            "quietly",
                            id, name_of(w.pid), w.pid, "10s", "5s"));
        pending_.erase(id);
        quiet_[id] = p.now;
    }
    std::erase_if(gave_up_logged_, [&](WinId id) { return !p.candidates.contains(id); });
}

}  // namespace wm
