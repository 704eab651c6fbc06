// What the window server, Core Foundation and libSystem read of the simulated
// desktop: the window list, the displays and the pointer, bundles, executables
// and the kernel's values.
#include "platform/desktop.hpp"

#include <algorithm>
#include <thread>

#include "platform/objects.hpp"
#include "platform/ui_internal.hpp"

namespace mac::sim::detail {

namespace {

// The node must hold a window and its pid must be in procs, since at() throws for an unknown pid.
// The bounds come from the node's cg rectangle, not from w. An off-screen window lacks the
// kCGWindowIsOnscreen key altogether instead of carrying false.
Val entry_of(const State& s, const NodeState& n, bool onscreen) {
    const Window& w = n.win->w;
    const CGRect& b = n.win->cg;
    const ProcState& p = s.procs.at(n.pid);
    Dict d{
        {"kCGWindowLayer", integer(w.layer)},
        {"kCGWindowBounds", dict({{"Height", real(b.size.height)},
                                  {"Width", real(b.size.width)},
                                  {"X", real(b.origin.x)},
                                  {"Y", real(b.origin.y)}})},
        {"kCGWindowNumber", integer(n.id)},
        {"kCGWindowOwnerPID", integer(n.pid)},
        {"kCGWindowOwnerName", text(p.p.name)},
        {"kCGWindowAlpha", real(w.alpha)},
    };
    // The window server names only windows that are on screen as such.
    if (onscreen) d.emplace_back("kCGWindowIsOnscreen", boolean(true));
    return dict(std::move(d));
}

// The owner is the real running process, which the simulated process table need not contain, so
// the lookup uses find and a fallback name where entry_of can rely on at().
Val panel_entry(const State& s, const ui::PanelEntry& pe) {
    const pid_t own = getpid();
    auto p = s.procs.find(own);
    const CGRect& b = pe.bounds;
    return dict({
        {"kCGWindowLayer", integer(pe.level)},
        {"kCGWindowBounds", dict({{"Height", real(b.size.height)},
                                  {"Width", real(b.size.width)},
                                  {"X", real(b.origin.x)},
                                  {"Y", real(b.origin.y)}})},
        {"kCGWindowNumber", integer(pe.number)},
        {"kCGWindowOwnerPID", integer(own)},
        {"kCGWindowOwnerName", text(p == s.procs.end() ? "vorlix-rirur" : p->second.p.name)},
        {"kCGWindowAlpha", real(pe.alpha)},
        {"kCGWindowIsOnscreen", boolean(true)},
    });
}

}  // namespace

// ---- Core Graphics

std::optional<std::vector<Val>> window_list(CGWindowListOption option) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    trace_line("CGWindowListCopyWindowInfo", Elem{}, std::to_string(option), 0);
    if (logging.load(std::memory_order_relaxed))
        append_log(s.calls, Call{clock::now(), std::this_thread::get_id(), "CGWindowListCopyWindowInfo", Elem{},
                                    std::to_string(option), 0});
    // The call is logged before the fault is taken, so a failed call shows in the log too. The
    // null result differs from an empty list.
    if (take_fault(s, Fault::WindowListNull)) return std::nullopt;
    const bool only_on = option & kCGWindowListOptionOnScreenOnly;
    // Sorting works on a copy, so the stored order stays as it is. The sort is stable, which keeps
    // windows of one layer in their stored front-to-back order.
    std::vector<CGWindowID> ids = s.order;
    // Higher layers are in front of lower ones.
    std::stable_sort(ids.begin(), ids.end(), [&](CGWindowID a, CGWindowID b) {
        return s.nodes.at(a).win->w.layer > s.nodes.at(b).win->w.layer;
    });
    std::vector<Val> out;
    std::vector<int> layers;
    for (auto id : ids) {
        const auto& n = s.nodes.at(id);
        const Window& w = n.win->w;
        if (!w.in_window_server) continue;
        // A window that is minimized, of a hidden process or on another space still gets an entry
        // when the caller did not ask for on-screen windows only.
        const bool on = !w.minimized && !s.procs.at(n.pid).hidden && on_space(s, w);
        if (only_on && !on) continue;
        if ((option & kCGWindowListExcludeDesktopElements) && w.layer <= kDesktopIconLayer) continue;
        out.push_back(entry_of(s, n, on));
        // layers runs parallel to out, one layer per entry, so that an index found in one is valid
        // in the other.
        layers.push_back(w.layer);
    }
    // This process's own panels, in front of the windows of lower layers.
    const CGFloat height = s.displays.empty() ? 0 : s.displays.front().frame.size.height;
    for (const auto& pe : ui::panel_entries(height)) {
        // A panel goes before the first entry of a lower layer, so behind entries of its own
        // level. With layers 25, 3, 0, 0 a panel of level 3 lands at index 2. The index is taken
        // before the insert, which invalidates the iterator.
        auto at = std::find_if(layers.begin(), layers.end(), [&](int l) { return l < pe.level; });
        const auto i = at - layers.begin();
        layers.insert(at, static_cast<int>(pe.level));
        out.insert(out.begin() + i, panel_entry(s, pe));
    }
    for (const auto& [entry, index, all] : s.injected) {
        // Entries not marked for all lists appear only in on-screen lists.
        if (!only_on && !all) continue;
        // The index counts in the list as built so far, earlier injected entries included, and is
        // capped at the end: index 10 in a list of 4 appends.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(index, out.size())), entry);
    }
    return out;
}

// Uses the same front-to-back order as window_list. The first visible window that contains the
// point decides, so one on another layer hides the application windows beneath it, while fully
// transparent windows are skipped.
std::optional<std::pair<pid_t, CGWindowID>> window_at(CGPoint p) {
    Txn t(Txn::Access::Read);
    const State& s = t.d;
    std::vector<CGWindowID> ids = s.order;
    std::stable_sort(ids.begin(), ids.end(), [&](CGWindowID a, CGWindowID b) {
        return s.nodes.at(a).win->w.layer > s.nodes.at(b).win->w.layer;
    });
    for (auto id : ids) {
        const auto& n = s.nodes.at(id);
        const Window& w = n.win->w;
        if (!w.in_window_server || w.minimized || s.procs.at(n.pid).hidden || !on_space(s, w) || w.alpha <= 0)
            continue;
        if (!contains(n.win->cg, p)) continue;
        // The menu bar, the Dock, the desktop: no application's window.
        if (w.layer != 0 || !w.in_ax) return std::nullopt;
        return std::pair{n.pid, id};
    }
    return std::nullopt;
}

std::vector<Display> displays() {
    Txn t(Txn::Access::Read);
    return t.d.displays;
}

std::optional<CGPoint> event_location() {
    Txn t(Txn::Access::Read);
    if (take_fault(t.d, Fault::EventNull)) return std::nullopt;
    return t.d.pointer;
}

CGError warp(CGPoint p) {
    Txn t;
    // The fault is taken before the pointer is written, so a failed warp leaves it where it was.
    if (take_fault(t.d, Fault::WarpFails)) return kCGErrorFailure;
    t.d.pointer = p;
    return kCGErrorSuccess;
}

bool left_button() {
    Txn t(Txn::Access::Read);
    return t.d.button;
}

// ---- Core Foundation

std::optional<std::optional<Val>> bundle(const std::string& path) {
    // Trailing slashes are dropped to match the table's keys: "/A.app//" becomes "/A.app", while
    // "/" alone stays. The outer optional is empty when the table lacks the path; otherwise the
    // inner one carries what the table holds.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    Txn t(Txn::Access::Read);
    auto it = t.d.bundles.find(p);
    if (it == t.d.bundles.end()) return std::nullopt;
    return it->second;
}

// ---- libSystem

std::optional<std::string> exe_path(pid_t pid) {
    Txn t(Txn::Access::Read);
    auto* p = proc(t.d, pid);
    // An unknown process and one whose path can't be read give the same answer.
    if (!p || !p->p.path_readable) return std::nullopt;
    return p->p.path;
}

std::optional<std::string> sysctl(const std::string& name) {
    Txn t(Txn::Access::Read);
    auto it = t.d.sysctl.find(name);
    if (it == t.d.sysctl.end()) return std::nullopt;
    return it->second;
}

bool grant_qos(qos_class_t qos) {
    Txn t(Txn::Access::Read);
    // A refused request leaves no trace line and no log entry, unlike a failed window_list call.
    if (take_fault(t.d, Fault::QosRefused)) return false;
    trace_line("qos", Elem{}, std::to_string(qos), 0);
    append_log(t.d.qos, qos);
    return true;
}

}  // namespace mac::sim::detail
