// Accessibility on the simulated desktop: what an application answers a read,
// a write, an action or an observer, as its windows stand.
#include "platform/desktop.hpp"

#include <algorithm>
#include <cmath>

#include "platform/objects.hpp"
#include "platform/ui_internal.hpp"

namespace mac::sim::detail {

namespace {

Answer err(AXError e) { return Answer{e, std::nullopt}; }
Answer val(Val v) { return Answer{kAXErrorSuccess, std::move(v)}; }

// Null both when no value was given and when it holds another type, so an integer 1 does not pass
// for true. The pointer goes into v and lasts no longer than v does.
const bool* as_bool(const std::optional<Val>& v) { return v ? std::get_if<bool>(&v->v) : nullptr; }

// A Box carries its own type beside its numbers, so finding a Box is not enough: a size written to
// AXPosition comes back null here, and write_window answers kAXErrorIllegalArgument.
const Box* as_box(const std::optional<Val>& v, AXValueType type) {
    const Box* b = v ? std::get_if<Box>(&v->v) : nullptr;
    return b && b->type == type ? b : nullptr;
}

// Accessibility lists the windows of the current Space, and minimised ones.
bool in_ax_list(const State& s, const Window& w) { return w.in_ax && (w.minimized || on_space(s, w)); }

// Walks s.order, not s.nodes, so the result keeps the stacking, frontmost first. Every id in
// s.order must be a node with a window: at() throws on an unknown id, and n.win is used unchecked.
std::vector<CGWindowID> app_windows(State& s, pid_t pid) {
    std::vector<CGWindowID> out;
    for (auto id : s.order) {
        auto& n = s.nodes.at(id);
        if (n.pid == pid && in_ax_list(s, n.win->w)) out.push_back(id);
    }
    return out;
}

// The focused window: the one set last, else the frontmost shown one.
CGWindowID focused_of(State& s, pid_t pid) {
    // Zero means no window, also for a process that is not there. A focus set earlier counts only
    // while its node is still a listed window; otherwise the stacking order decides. A minimised
    // window keeps a focus it was given, though the loop below never picks one.
    auto* p = proc(s, pid);
    if (!p) return 0;
    if (auto* n = node_of(s, p->focused); n && n->win && in_ax_list(s, n->win->w)) return p->focused;
    for (auto id : app_windows(s, pid))
        if (!s.nodes.at(id).win->w.minimized) return id;
    return 0;
}

Answer stored_answer(const Stored& st) { return Answer{kAXErrorSuccess, st.value}; }

// Answers from the window's present state. read looks in n.attrs first, so a stored value of the
// same name hides the one here. An empty role is kAXErrorNoValue, a name that is known but has
// nothing in it, while an empty title is still a value. derived_settable calls this too, to learn
// whether a name exists.
Answer read_window(State& s, NodeState& n, const std::string& name) {
    const Window& w = n.win->w;
    if (name == "AXPosition") return val(point(w.frame.origin.x, w.frame.origin.y));
    if (name == "AXSize") return val(size(w.frame.size.width, w.frame.size.height));
    if (name == "AXRole") return w.role.empty() ? err(kAXErrorNoValue) : val(text(w.role));
    if (name == "AXSubrole") return w.subrole.empty() ? err(kAXErrorNoValue) : val(text(w.subrole));
    if (name == "AXTitle") return val(text(w.title));
    if (name == "AXModal") return val(boolean(w.modal));
    if (name == "AXMinimized") return val(boolean(w.minimized));
    if (name == "AXFullScreen") return val(boolean(w.full_screen));
    if (name == "AXMain") return val(boolean(focused_of(s, n.pid) == n.id));
    // Each application can have a main window, but a focused one needs its application in front as
    // well: a window of a background application may read true for AXMain and false here.
    if (name == "AXFocused") return val(boolean(s.front == n.pid && focused_of(s, n.pid) == n.id));
    // Without a limit the name falls through to the unsupported answer below, as if the window had
    // no such attribute.
    if (name == "AXMinimumSize" && w.min_size) return val(size(w.min_size->width, w.min_size->height));
    if (name == "AXMaximumSize" && w.max_size) return val(size(w.max_size->width, w.max_size->height));
    return err(kAXErrorAttributeUnsupported);
}

}  // namespace

float global_timeout() {
    Txn t(Txn::Access::Read);
    return t.d.global_timeout;
}

void set_global_timeout(float seconds) {
    // Set again on every pass of a poller: only a new value is a change.
    Txn t(Txn::Access::Read);
    // Zero and negative both stand for 6 seconds. The comparison below uses the converted value,
    // so setting 0 while 6 is stored changes nothing.
    const float v = seconds > 0 ? seconds : 6.0f;
    if (t.d.global_timeout == v) return;
    t.d.global_timeout = v;
    t.changed();
}

// A scripted answer comes before everything else, even for an element that is gone. After it come
// the stored attributes, then the ones worked out from the state. A process that is not there
// gives kAXErrorCannotComplete, a node that is gone kAXErrorInvalidUIElement.
Answer read(const Elem& e, const std::string& name) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    if (auto a = take_script(s, e, name, Op::Read)) return *a;
    switch (e.kind) {
        case Elem::Kind::SystemWide:
            // s.front is 0 when nothing is in front, and it may also name a process that has
            // ended. Both give kAXErrorNoValue, not an unsupported attribute.
            if (name == "AXFocusedApplication")
                return s.front && proc(s, s.front) ? val(element(app(s.front))) : err(kAXErrorNoValue);
            if (name == "AXRole") return val(text("AXSystemWide"));
            return err(kAXErrorAttributeUnsupported);
        case Elem::Kind::App: {
            auto* p = proc(s, e.pid);
            if (!p) return err(kAXErrorCannotComplete);
            if (auto it = p->attrs.find(name); it != p->attrs.end()) return stored_answer(it->second);
            if (name == "AXWindows" || name == "AXChildren") {
                Array items;
                for (auto id : app_windows(s, e.pid)) items.push_back(element(window_elem(s.nodes.at(id))));
                return val(array(std::move(items)));
            }
            if (name == "AXFocusedWindow" || name == "AXMainWindow") {
                auto id = focused_of(s, e.pid);
                return id ? val(element(window_elem(s.nodes.at(id)))) : err(kAXErrorNoValue);
            }
            if (name == "AXRole") return val(text("AXApplication"));
            if (name == "AXTitle") return val(text(p->p.title));
            if (name == "AXFrontmost") return val(boolean(s.front == e.pid));
            if (name == "AXHidden") return val(boolean(p->hidden));
            return err(kAXErrorAttributeUnsupported);
        }
        case Elem::Kind::Node: {
            auto* n = node_of(s, e.node);
            if (!n) return err(kAXErrorInvalidUIElement);
            if (auto it = n->attrs.find(name); it != n->attrs.end()) return stored_answer(it->second);
            if (name == "AXParent") return val(element(n->parent));
            if (name == "AXChildren") {
                Array items;
                for (auto c : n->children) items.push_back(element(Elem{Elem::Kind::Node, n->pid, c}));
                return val(array(std::move(items)));
            }
            // Parent and children hold for every node; the names from here on need a window, so a
            // plain child ends here.
            if (!n->win) return err(kAXErrorAttributeUnsupported);
            // A look at the window since its application refused a write: what
            // the desktop file keeps, so the reading transaction says so.
            if ((name == "AXPosition" || name == "AXSize") && n->win->refusal_open && !n->win->looked_since) {
                // The test of looked_since lets only the first look after a refusal through, so a
                // poller reading the frame does not mark a change on each pass.
                n->win->looked_since = true;
                t.changed();
            }
            return read_window(s, *n, name);
        }
    }
    // Each case above returns, so only a kind that none of them names gets here.
    return err(kAXErrorFailure);
}

namespace {

// Replaces the value of an attribute that is already there and never creates one. An unknown name
// and a read-only one give the same error, and the new value may be of another type than the old.
AXError write_stored(std::map<std::string, Stored>& attrs, const std::string& name, const Val& v) {
    auto it = attrs.find(name);
    if (it == attrs.end() || !it->second.settable) return kAXErrorAttributeUnsupported;
    it->second.value = v;
    return kAXErrorSuccess;
}

// Full screen takes a Space of its own on the window's display, shown until it ends.
void full_screen(Txn& t, NodeState& n, bool on) {
    State& s = t.d;
    auto& ws = *n.win;
    ws.w.full_screen = on;
    const CGRect f = ws.w.frame;
    // The window's centre picks the display, so one that straddles two belongs to the display
    // holding its middle: origin (100, 100) with size 800 by 600 looks up (500, 400).
    const Display* d = display_at(s, CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2));
    if (!d) return;
    if (on) {
        // Both are saved before the Space and the frame are overwritten below, since the way back
        // has no other source for them.
        ws.space_before = ws.w.space;
        ws.frame_before = f;
        // With next_space at 7, the window moves to Space 7, its display shows 7 at once, and the
        // next one made will be 8.
        const int space = s.next_space++;
        s.home[space] = d->id;
        s.shown[d->id] = space;
        ws.w.space = space;
        set_frame(t, n, d->frame, clock::now());
    } else {
        const int space = ws.w.space;
        // A space_before of 0 means none was recorded; the window then goes to the Space that
        // space_of gives for the display.
        ws.w.space = ws.space_before ? ws.space_before : space_of(s, d->id);
        // The display follows the window back only if it still shows the full-screen Space. If
        // another was shown meanwhile, that one stays. This comes before the erase below, so the
        // display is not left showing a Space without a home.
        if (s.shown[d->id] == space) s.shown[d->id] = ws.w.space;
        s.home.erase(space);
        set_frame(t, n, ws.frame_before, clock::now());
    }
}

// The value's type is checked before anything is touched, so a wrong one changes nothing and is
// not counted as a write. Names not handled here go to the stored attributes and return before the
// count too.
AXError write_window(Txn& t, NodeState& n, const std::string& name, const std::optional<Val>& v) {
    State& s = t.d;
    auto& ws = *n.win;
    if (name == "AXPosition") {
        const Box* b = as_box(v, kAXValueCGPointType);
        if (!b) return kAXErrorIllegalArgument;
        write_frame(t, n, CGPointMake(b->v[0], b->v[1]), std::nullopt);
    } else if (name == "AXSize") {
        const Box* b = as_box(v, kAXValueCGSizeType);
        if (!b) return kAXErrorIllegalArgument;
        if (!ws.w.resizable) return kAXErrorAttributeUnsupported;
        write_frame(t, n, std::nullopt, CGSizeMake(b->v[0], b->v[1]));
    } else if (name == "AXMain" || name == "AXFocused" || name == "AXMinimized" || name == "AXFullScreen") {
        const bool* on = as_bool(v);
        if (!on) return kAXErrorIllegalArgument;
        // Only true acts on these two: writing false succeeds and leaves the focus alone.
        // AXFocused also puts the application in front, but the order of the windows stays as it
        // was.
        if (name == "AXMain" && *on) s.procs.at(n.pid).focused = n.id;
        if (name == "AXFocused" && *on) {
            s.procs.at(n.pid).focused = n.id;
            s.front = n.pid;
        }
        // Asking for the present state must do nothing: a second true would save the full-screen
        // Space and frame over space_before and frame_before, and the way back would be lost.
        if (name == "AXFullScreen" && ws.w.full_screen != *on) full_screen(t, n, *on);
        if (name == "AXMinimized" && ws.w.minimized != *on) {
            ws.w.minimized = *on;
            t.notice(n.pid, window_elem(n), *on ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
        }
    } else {
        return v ? write_stored(n.attrs, name, *v) : kAXErrorIllegalArgument;
    }
    // Counts each write that gets this far, even one that changed nothing. With
    // vanish_after_writes at 3, the third write still answers success and the window then closes.
    // Nothing may use n or ws after the close.
    if (++ws.writes == ws.r.vanish_after_writes) close(t, n.id);
    return kAXErrorSuccess;
}

AXError write_app(Txn& t, ProcState& p, const std::string& name, const std::optional<Val>& v) {
    State& s = t.d;
    // Stored attributes come first: once p.attrs has the name, even as read-only, the handling
    // below is not reached.
    if (p.attrs.count(name)) return v ? write_stored(p.attrs, name, *v) : kAXErrorIllegalArgument;
    if (name == "AXFrontmost" || name == "AXHidden") {
        const bool* on = as_bool(v);
        if (!on) return kAXErrorIllegalArgument;
        const pid_t pid = p.p.pid;
        if (name == "AXFrontmost" && *on) {
            // With windows 11 and 13 of one application and 12 and 14 of this one, the order 11,
            // 12, 13, 14 becomes 12, 14, 11, 13.
            s.front = pid;
            // Its windows come forward, in their order.
            std::stable_partition(s.order.begin(), s.order.end(),
                                  [&](CGWindowID id) { return s.nodes.at(id).pid == pid; });
        }
        // Clears the front only if this application holds it. No other is chosen, so
        // AXFocusedApplication then has no value.
        if (name == "AXFrontmost" && !*on && s.front == pid) s.front = 0;
        if (name == "AXHidden" && p.hidden != *on) {
            p.hidden = *on;
            t.notice(pid, app(pid), *on ? "AXApplicationHidden" : "AXApplicationShown");
        }
        return kAXErrorSuccess;
    }
    return kAXErrorAttributeUnsupported;
}

}  // namespace

// Works inside a transaction the caller already holds and leaves no entry in the log of writes;
// write adds that. A scripted answer stands in for the whole write, so none of the code below
// runs, whatever error it gives.
AXError write_locked(Txn& t, const Elem& e, const std::string& name, const std::optional<Val>& v) {
    State& s = t.d;
    if (auto a = take_script(s, e, name, Op::Write)) return a->err;
    switch (e.kind) {
        case Elem::Kind::SystemWide: return kAXErrorAttributeUnsupported;
        case Elem::Kind::App: {
            auto* p = proc(s, e.pid);
            return p ? write_app(t, *p, name, v) : kAXErrorCannotComplete;
        }
        case Elem::Kind::Node: {
            auto* n = node_of(s, e.node);
            if (!n) return kAXErrorInvalidUIElement;
            if (n->win) return write_window(t, *n, name, v);
            return v ? write_stored(n->attrs, name, *v) : kAXErrorIllegalArgument;
        }
    }
    return kAXErrorFailure;
}

namespace {

// No value means the element has no such attribute, while false means it has one that cannot be
// written. The node must exist, as settable makes sure, since at() throws otherwise.
std::optional<bool> derived_settable(State& s, const Elem& e, const std::string& name) {
    if (e.kind == Elem::Kind::App) {
        if (name == "AXFrontmost" || name == "AXHidden") return true;
        if (name == "AXWindows" || name == "AXChildren" || name == "AXFocusedWindow" || name == "AXMainWindow" ||
            name == "AXRole" || name == "AXTitle")
            return false;
        return std::nullopt;
    }
    auto& n = s.nodes.at(e.node);
    if (name == "AXParent" || name == "AXChildren") return false;
    if (!n.win) return std::nullopt;
    if (name == "AXSize") return n.win->w.resizable;
    if (name == "AXPosition" || name == "AXMain" || name == "AXFocused" || name == "AXMinimized" ||
        name == "AXFullScreen")
        return true;
    // Asks read_window instead of repeating its names. AXMinimumSize is thus false on a window
    // with a limit and absent on one without, and an empty AXRole, being kAXErrorNoValue, still
    // counts as present.
    if (read_window(s, n, name).err == kAXErrorAttributeUnsupported) return std::nullopt;
    return false;
}

}  // namespace

// Counts what was asked for, without looking whether the window exists or took the write. Ids from
// kFirstChild up belong to children, which keeps the cast below to window ids. The counts are not
// part of the saved desktop, so no change is marked.
void count_frame_write(const Elem& e, const std::string& name) {
    if (e.kind != Elem::Kind::Node || e.node >= kFirstChild) return;
    if (name != "AXPosition" && name != "AXSize") return;
    Txn t(Txn::Access::Read);
    FrameWrites& c = t.d.frame_writes[static_cast<CGWindowID>(e.node)];
    ++(name == "AXSize" ? c.size : c.pos);
}

AXError write(const Elem& e, const std::string& name, const std::optional<Val>& v) {
    Txn t;
    AXError r = write_locked(t, e, name, v);
    // Logged whatever the result, scripted and refused writes included, and within the same
    // transaction as the write itself. A write without a value is logged as null.
    append_log(t.d.writes, Write{clock::now(), e, name, v ? *v : null(), r});
    return r;
}

// The override comes first, then the stored flag, then what the kind of element implies. An
// override changes this answer alone: the write functions do not look at it.
Answer settable(const Elem& e, const std::string& name) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    if (auto a = take_script(s, e, name, Op::Settable)) return *a;
    const std::map<std::string, Stored>* attrs = nullptr;
    const std::map<std::string, bool>* overrides = nullptr;
    switch (e.kind) {
        case Elem::Kind::SystemWide: return err(kAXErrorAttributeUnsupported);
        case Elem::Kind::App: {
            auto* p = proc(s, e.pid);
            if (!p) return err(kAXErrorCannotComplete);
            attrs = &p->attrs;
            overrides = &p->settable;
            break;
        }
        case Elem::Kind::Node: {
            auto* n = node_of(s, e.node);
            if (!n) return err(kAXErrorInvalidUIElement);
            attrs = &n->attrs;
            overrides = &n->settable;
            break;
        }
    }
    if (auto it = overrides->find(name); it != overrides->end()) return val(boolean(it->second));
    if (auto it = attrs->find(name); it != attrs->end()) return val(boolean(it->second.settable));
    if (auto d = derived_settable(s, e, name)) return val(boolean(*d));
    return err(kAXErrorAttributeUnsupported);
}

AXError perform(const Elem& e, const std::string& action) {
    Txn t;
    State& s = t.d;
    if (auto a = take_script(s, e, action, Op::Action)) return a->err;
    // Tells an application that is not there from one that merely lacks the action.
    if (e.kind == Elem::Kind::App && !proc(s, e.pid)) return kAXErrorCannotComplete;
    if (e.kind != Elem::Kind::Node) return kAXErrorActionUnsupported;
    auto* n = node_of(s, e.node);
    if (!n) return kAXErrorInvalidUIElement;
    if (!n->win || action != "AXRaise") return kAXErrorActionUnsupported;
    raise(s, n->id);
    // focused_of prefers this over the stacking order, so the raised window is also the one read
    // as AXMain.
    s.procs.at(n->pid).focused = n->id;
    return kAXErrorSuccess;
}

// A window's node id is its window number. A child is a valid node but has none, so it gets
// kAXErrorIllegalArgument.
Answer window_number(const Elem& e) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    if (auto a = take_script(s, e, "", Op::Window)) return *a;
    if (e.kind != Elem::Kind::Node) return err(kAXErrorIllegalArgument);
    auto* n = node_of(s, e.node);
    if (!n) return err(kAXErrorInvalidUIElement);
    if (!n->win) return err(kAXErrorIllegalArgument);
    return val(integer(n->id));
}

// An empty result means that no script answered, not that something failed.
std::optional<Answer> create_observer(pid_t pid) {
    Txn t(Txn::Access::Read);
    return take_script(t.d, app(pid), "", Op::CreateObserver);
}

void add_observer(const std::shared_ptr<ax::ObserverCore>& core) {
    Txn t(Txn::Access::Read);
    t.d.observers.emplace(core->pid, core);
}

// Only checks that the element is there; nothing is registered here, and an unknown notification
// name still succeeds.
AXError observe(const Elem& e, const std::string& name) {
    Txn t(Txn::Access::Read);
    State& s = t.d;
    if (auto a = take_script(s, e, name, Op::Observe)) return a->err;
    if (e.kind == Elem::Kind::App && !proc(s, e.pid)) return kAXErrorCannotComplete;
    if (e.kind == Elem::Kind::Node && !node_of(s, e.node)) return kAXErrorInvalidUIElement;
    return kAXErrorSuccess;
}

// Prompting grants nothing: it counts one more prompt, and the answer stays false until the entry
// is in tcc.
bool trust_check(bool prompt) {
    Txn t(Txn::Access::Read);
    bool trusted = t.d.tcc.count("local.vorlix-rirur") > 0;
    if (!trusted && prompt) {
        ++t.d.prompts;
        t.changed();
    }
    return trusted;
}

}  // namespace mac::sim::detail
