// The application object, the status item and its menu, alerts and screens;
// the main thread's queue; the registry of the AppKit classes.

#include "platform/appkit.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include "platform/desktop.hpp"
#include "platform/objects.hpp"
#include "platform/runtime.hpp"
#include "platform/sim_ui.hpp"
#include "platform/ui_internal.hpp"

using mac::objc::Strong;
namespace rt = mac::objc::detail;
namespace cf = mac::cf;

namespace mac::ui {

// Simulates the AppKit objects over a CoreFoundation run loop, so a program's menu, status item
// and alerts work without a real screen. Program calls change the objects on the main thread; the
// mac::sim functions at the end read the same state, script alert answers and click menu items.
// Shared state sits in app_state and is guarded by lock(), while work from other threads passes
// through main_queue, which has its own mutex. A click travels from click_menu through choose and
// on_main to the target's method. Scripted answers must be queued before runModal takes them.
void attach_main_queue();

namespace {

struct AppState {
    std::vector<Strong<NSStatusItem>> status_items;  // the bar keeps them
    // Scripted replies in the order they were given; each runModal takes one from the front.
    std::deque<sim::AlertAnswer> answers;
    std::vector<sim::AlertShown> alerts;
    // Failures still to come by class name: a positive count runs down, zero means none, and a
    // negative count never runs out.
    std::map<std::string, int> alloc_failures;
    NSApplicationActivationPolicy policy = NSApplicationActivationPolicyRegular;
    int activations = 0;
    bool running = false;
    // Counts the runModal calls that are in their modal phase; at zero a request to end a dialog
    // is ignored.
    int modal_depth = 0;
    std::optional<NSModalResponse> modal_end;  // asked by abortModal / stopModal
};
AppState& app_state = *std::make_unique<AppState>().release();  // under lock(); never freed, as objects may go at exit

// Work queued for the main thread by other threads.
struct MainQueue final : cf::RunLoopSource {
    bool pending() const override {
        std::lock_guard g(m);
        return !q.empty();
    }
    // Runs what was queued at the moment of the call and tells whether there was anything. Work
    // queued meanwhile by another thread waits for the next call.
    bool perform() override {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard g(m);
            // The queue is emptied into a local one so that the callbacks run without m held. A
            // callback may then call on_main, which takes m again and would deadlock otherwise.
            now.swap(q);
        }
        for (auto& f : now) {
            f();
            delivered.finished();
        }
        return !now.empty();
    }
    mutable std::mutex m;
    std::deque<std::function<void()>> q;
    // Balanced by hand: on_main counts one in for each function queued, and perform or
    // reset_appkit counts it out.
    sim::detail::Deliveries delivered;
};
// Lives as long as the process; made before any test counts objects.
MainQueue* const main_queue = cf::make<MainQueue>();

// Makes the bare object for a class being registered; release() hands ownership of it to the
// caller.
template <class T>
id factory(Class cls) {
    return std::make_unique<T>(cls).release();
}

// Runs the main loop in `mode` until `d` has passed on the process clock.
void run_main_for(CFRunLoopMode mode, clock::Duration d) {
    attach_main_queue();
    const auto until = clock::after(d);
    // One run of the loop may end early, for instance through CFRunLoopStop, so the remaining time
    // is worked out afresh on each round.
    while (clock::now() < until) {
        const double left = std::chrono::duration<double>(until - clock::now()).count();
        // A mode with nothing to wait for returns at once. Sleeping until the end keeps this from
        // becoming a busy loop.
        if (CFRunLoopRunInMode(mode, left, false) == kCFRunLoopRunFinished) clock::sleep_until(until);
    }
}

}  // namespace

// A plain mutex, not a recursive one: code that holds it must use fields directly, as calling a
// getter or setter that locks would deadlock. It is never freed, so objects that go at exit can
// still take it.
std::mutex& lock() {
    static std::mutex& m = *std::make_unique<std::mutex>().release();
    return m;
}

void main_only(const char* call) {
    if (!pthread_main_np()) cf::misuse(call, "AppKit called off the main thread");
}

void attach_main_queue() { CFRunLoopAddSource(CFRunLoopGetMain(), main_queue, kCFRunLoopCommonModes); }

// Runs f at once when called on the main thread, otherwise queues it and returns without waiting
// for it.
void on_main(std::function<void()> f) {
    if (pthread_main_np()) {
        // Work queued earlier by other threads goes first, so f does not overtake it.
        drain_main();
        f();
        return;
    }
    attach_main_queue();
    {
        std::lock_guard g(main_queue->m);
        main_queue->q.push_back(std::move(f));
        // Counted while m is still held: perform needs m to take the function, so it cannot be
        // counted as finished before it is counted as queued.
        main_queue->delivered.queued();
    }
    // The signal marks the source as ready and the wake-up gets a sleeping main loop to look at
    // it, so both are needed, and only after the function is in the queue.
    main_queue->signals->signal();
    CFRunLoopWakeUp(CFRunLoopGetMain());
}

void drain_main() { main_queue->perform(); }

// Tells whether the next allocation of this class is to fail, and uses up one failure if so. After
// fail_alloc("NSMenu", 2) the first two calls give true (2 to 1, 1 to 0) and the third gives
// false.
bool take_alloc_failure(const std::string& class_name) {
    std::lock_guard g(lock());
    auto it = app_state.alloc_failures.find(class_name);
    if (it == app_state.alloc_failures.end() || it->second == 0) return false;
    if (it->second > 0) --it->second;
    return true;
}

void reset_appkit() {
    // A reset desktop's main loop has no sources until the program adds some;
    // work queued for the main thread is done there, or dropped.
    if (pthread_main_np()) {
        drain_main();
    } else {
        std::lock_guard g(main_queue->m);
        // Dropped functions never reach perform, so they are counted as finished here, before
        // clear() makes the size zero.
        main_queue->delivered.finished(main_queue->q.size());
        main_queue->q.clear();
    }
    CFRunLoopRemoveSource(CFRunLoopGetMain(), main_queue, kCFRunLoopCommonModes);
    // Declared outside the locked block so that the items are released after the mutex is free;
    // their teardown then does not run under lock().
    std::vector<Strong<NSStatusItem>> items;
    {
        std::lock_guard g(lock());
        items.swap(app_state.status_items);
        app_state = AppState{};
    }
}

}  // namespace mac::ui

using mac::ui::app_state;
using mac::ui::main_only;

// ---- NSApplication

NSApplication* NSApplication::sharedApplication() {
    main_only("+[NSApplication sharedApplication]");
    mac::ui::attach_main_queue();
    static NSApplication* const app = rt::make<NSApplication>("NSApplication");
    return app;
}

BOOL NSApplication::setActivationPolicy(NSApplicationActivationPolicy policy) {
    main_only("-[NSApplication setActivationPolicy:]");
    // The three policies are 0, 1 and 2; anything else leaves the old one in place.
    if (policy < 0 || policy > 2) return NO;
    std::lock_guard g(mac::ui::lock());
    policy_ = policy;
    // A second copy, so that mac::sim::activation_policy can answer without touching the
    // application object.
    app_state.policy = policy;
    return YES;
}

NSApplicationActivationPolicy NSApplication::activationPolicy() const {
    std::lock_guard g(mac::ui::lock());
    return policy_;
}

void NSApplication::run() {
    main_only("-[NSApplication run]");
    mac::ui::attach_main_queue();
    {
        std::lock_guard g(mac::ui::lock());
        // Cleared on entry, so a stop sent during an earlier run does not end this one.
        stopping_ = false;
        app_state.running = true;
    }
    for (;;) {
        {
            std::lock_guard g(mac::ui::lock());
            if (stopping_) break;
        }
        // The hour is only an upper limit for one round; the loop then checks stopping_ and goes
        // on waiting.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 3600, false);
    }
    std::lock_guard g(mac::ui::lock());
    app_state.running = false;
}

void NSApplication::stop(id) {
    {
        std::lock_guard g(mac::ui::lock());
        // Set before the loop is stopped: run() checks the flag as soon as its round returns, and
        // would start another round if it were still false.
        stopping_ = true;
    }
    CFRunLoopStop(CFRunLoopGetMain());
}

namespace {
// Shared by abortModal and stopModal. It leaves the response in modal_end and then stops the loop,
// so that runModal wakes, finds it and returns it in place of the scripted answer.
void end_modal(const char* call, NSModalResponse response) {
    main_only(call);
    {
        std::lock_guard g(mac::ui::lock());
        if (app_state.modal_depth == 0) return;
        app_state.modal_end = response;
    }
    CFRunLoopStop(CFRunLoopGetMain());
}
}  // namespace

void NSApplication::abortModal() { end_modal("-[NSApplication abortModal]", NSModalResponseAbort); }

void NSApplication::stopModal() { end_modal("-[NSApplication stopModal]", NSModalResponseStop); }

void NSApplication::activateIgnoringOtherApps(BOOL) {
    main_only("-[NSApplication activateIgnoringOtherApps:]");
    std::lock_guard g(mac::ui::lock());
    ++app_state.activations;
}

// ---- Status bar

void NSStatusItem::setTitle(const std::string& title) {
    main_only("-[NSStatusItem setTitle:]");
    std::lock_guard g(mac::ui::lock());
    title_ = title;
}

std::string NSStatusItem::title() const {
    std::lock_guard g(mac::ui::lock());
    return title_;
}

void NSStatusItem::setMenu(NSMenu* menu) {
    main_only("-[NSStatusItem setMenu:]");
    // The new menu is retained before the lock is taken, and after the swap keep holds the old
    // one. As keep is declared before the guard it is destroyed after it, so the old menu is
    // released with the mutex free.
    auto keep = Strong<NSMenu>::retain(menu);
    std::lock_guard g(mac::ui::lock());
    std::swap(menu_, keep);
}

NSMenu* NSStatusItem::menu() const {
    std::lock_guard g(mac::ui::lock());
    return menu_.get();
}

CGFloat NSStatusItem::length() const { return length_; }

NSStatusBar* NSStatusBar::systemStatusBar() {
    main_only("+[NSStatusBar systemStatusBar]");
    static NSStatusBar* const bar = rt::make<NSStatusBar>("NSStatusBar");
    return bar;
}

Strong<NSStatusItem> NSStatusBar::statusItemWithLength(CGFloat length) {
    main_only("-[NSStatusBar statusItemWithLength:]");
    auto item = rt::make_strong<NSStatusItem>("NSStatusItem");
    if (!item) return item;
    // No lock is needed yet, as nobody else can see the item until it is in the list.
    item->length_ = length;
    std::lock_guard g(mac::ui::lock());
    // The bar's own reference keeps the item alive when the caller drops the returned one.
    app_state.status_items.push_back(item);
    return item;
}

void NSStatusBar::removeStatusItem(NSStatusItem* item) {
    main_only("-[NSStatusBar removeStatusItem:]");
    // Declared before the guard, so the bar's reference is dropped after the mutex is released; an
    // item not in the list is ignored.
    Strong<NSStatusItem> gone;
    std::lock_guard g(mac::ui::lock());
    auto& v = app_state.status_items;
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& s) { return s.get() == item; });
    if (it == v.end()) return;
    gone = std::move(*it);
    v.erase(it);
}

// ---- Menus

Strong<NSMenuItem> NSMenuItem::initWithTitle(const std::string& title, SEL action, const std::string& key) {
    main_only("-[NSMenuItem initWithTitle:action:keyEquivalent:]");
    auto item = rt::make_strong<NSMenuItem>("NSMenuItem");
    if (!item) return item;
    item->title_ = title;
    item->action_ = action;
    item->key_ = key;
    return item;
}

Strong<NSMenuItem> NSMenuItem::separatorItem() {
    main_only("+[NSMenuItem separatorItem]");
    auto item = rt::make_strong<NSMenuItem>("NSMenuItem");
    if (item) item->separator_ = true;
    return item;
}

void NSMenuItem::setTitle(const std::string& title) {
    main_only("-[NSMenuItem setTitle:]");
    std::lock_guard g(mac::ui::lock());
    title_ = title;
}

std::string NSMenuItem::title() const {
    std::lock_guard g(mac::ui::lock());
    return title_;
}

void NSMenuItem::setTarget(id target) {
    main_only("-[NSMenuItem setTarget:]");
    std::lock_guard g(mac::ui::lock());
    target_ = target;
}

id NSMenuItem::target() const {
    std::lock_guard g(mac::ui::lock());
    return target_;
}

void NSMenuItem::setAction(SEL action) {
    main_only("-[NSMenuItem setAction:]");
    std::lock_guard g(mac::ui::lock());
    action_ = action;
}

SEL NSMenuItem::action() const {
    std::lock_guard g(mac::ui::lock());
    return action_;
}

void NSMenuItem::setState(NSControlStateValue state) {
    main_only("-[NSMenuItem setState:]");
    std::lock_guard g(mac::ui::lock());
    state_ = state;
}

NSControlStateValue NSMenuItem::state() const {
    std::lock_guard g(mac::ui::lock());
    return state_;
}

std::string NSMenuItem::keyEquivalent() const {
    std::lock_guard g(mac::ui::lock());
    return key_;
}

BOOL NSMenuItem::isSeparatorItem() const { return separator_ ? YES : NO; }

// Separators are never enabled. With automatic enabling an item needs an action and a target whose
// class answers it, so an item with an action but no target is disabled; without it, any other
// item is enabled.
BOOL NSMenuItem::isEnabled() const {
    SEL action;
    id target;
    bool automatic;
    {
        std::lock_guard g(mac::ui::lock());
        if (separator_) return NO;
        action = action_;
        target = target_;
        // An item in no menu counts as automatically enabled. The field is read directly because
        // autoenablesItems() would take the mutex again.
        automatic = !menu_ || menu_->autoenables_;
    }
    // From here on the copies are used, so the class lookup runs without the mutex.
    if (!automatic) return YES;
    return action && target && class_respondsToSelector(object_getClass(target), action) ? YES : NO;
}

NSMenu* NSMenuItem::menu() const {
    std::lock_guard g(mac::ui::lock());
    return menu_;
}

NSMenu::~NSMenu() {
    // Items can outlive the menu through other references, so their unowned back pointers are
    // cleared here.
    for (auto& i : items_) i->menu_ = nullptr;
}

Strong<NSMenu> NSMenu::create() {
    main_only("+[NSMenu new]");
    return rt::make_strong<NSMenu>("NSMenu");
}

// The count and the insertion lock separately; the index stays right because menus change only on
// the main thread.
void NSMenu::addItem(NSMenuItem* item) { insertItem(item, numberOfItems()); }

void NSMenu::insertItem(NSMenuItem* item, NSInteger index) {
    main_only("-[NSMenu insertItem:atIndex:]");
    if (!item) cf::misuse("-[NSMenu insertItem:atIndex:]", "nil item");
    auto keep = Strong<NSMenuItem>::retain(item);
    std::lock_guard g(mac::ui::lock());
    // An item has a single back pointer, so it must be removed from one menu before it goes into
    // another.
    if (item->menu_) cf::misuse("-[NSMenu insertItem:atIndex:]", "item is already in a menu");
    // An index equal to the size appends: a menu of 3 items accepts 0 to 3.
    if (index < 0 || static_cast<std::size_t>(index) > items_.size())
        cf::misuse("-[NSMenu insertItem:atIndex:]", "index out of range");
    // Not retained: the menu owns its items, and an owning pointer back would keep both alive for
    // good.
    item->menu_ = this;
    items_.insert(items_.begin() + index, std::move(keep));
}

void NSMenu::removeItem(NSMenuItem* item) {
    main_only("-[NSMenu removeItem:]");
    // Takes over the menu's reference and, declared before the guard, lets go of it after the
    // unlock.
    Strong<NSMenuItem> gone;
    std::lock_guard g(mac::ui::lock());
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& s) { return s.get() == item; });
    if (it == items_.end()) return;
    item->menu_ = nullptr;
    gone = std::move(*it);
    items_.erase(it);
}

NSInteger NSMenu::numberOfItems() const {
    std::lock_guard g(mac::ui::lock());
    return static_cast<NSInteger>(items_.size());
}

NSMenuItem* NSMenu::itemAtIndex(NSInteger index) const {
    std::lock_guard g(mac::ui::lock());
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        cf::misuse("-[NSMenu itemAtIndex:]", "index out of range");
    return items_[static_cast<std::size_t>(index)].get();
}

// A copy with its own references, so a caller can walk it while the menu changes and the items
// stay alive.
std::vector<mac::objc::Strong<NSMenuItem>> NSMenu::itemArray() const {
    std::lock_guard g(mac::ui::lock());
    return items_;
}

BOOL NSMenu::autoenablesItems() const {
    std::lock_guard g(mac::ui::lock());
    return autoenables_ ? YES : NO;
}

void NSMenu::setAutoenablesItems(BOOL flag) {
    std::lock_guard g(mac::ui::lock());
    autoenables_ = flag;
}

// ---- Alerts

void NSButton::setTitle(const std::string& title) {
    std::lock_guard g(mac::ui::lock());
    title_ = title;
}
std::string NSButton::title() const {
    std::lock_guard g(mac::ui::lock());
    return title_;
}
void NSButton::setState(NSControlStateValue state) {
    std::lock_guard g(mac::ui::lock());
    state_ = state;
}
NSControlStateValue NSButton::state() const {
    std::lock_guard g(mac::ui::lock());
    return state_;
}
void NSButton::setHasDestructiveAction(BOOL flag) {
    std::lock_guard g(mac::ui::lock());
    destructive_ = flag;
}
BOOL NSButton::hasDestructiveAction() const {
    std::lock_guard g(mac::ui::lock());
    return destructive_ ? YES : NO;
}

Strong<NSAlert> NSAlert::create() {
    main_only("+[NSAlert new]");
    // Without a registered NSAlert class the result is empty, and no allocation is tried.
    if (!objc_getClass("NSAlert")) return {};
    return rt::make_strong<NSAlert>("NSAlert");
}

void NSAlert::setMessageText(const std::string& text) {
    std::lock_guard g(mac::ui::lock());
    message_ = text;
}

void NSAlert::setInformativeText(const std::string& text) {
    std::lock_guard g(mac::ui::lock());
    informative_ = text;
}

NSButton* NSAlert::addButtonWithTitle(const std::string& title) {
    auto b = rt::make_strong<NSButton>("NSButton");
    if (!b) return nullptr;
    // Done before the guard below, since setTitle takes the same mutex.
    b->setTitle(title);
    std::lock_guard g(mac::ui::lock());
    buttons_.push_back(b);
    return b.get();
}

std::vector<NSButton*> NSAlert::buttons() const {
    std::lock_guard g(mac::ui::lock());
    std::vector<NSButton*> out;
    for (const auto& b : buttons_) out.push_back(b.get());
    return out;
}

void NSAlert::setShowsSuppressionButton(BOOL flag) {
    std::lock_guard g(mac::ui::lock());
    shows_suppression_ = flag;
}

// Makes the checkbox on first use and returns the same one afterwards. The result is nil when the
// allocation fails or the next scripted answer asks for no button.
NSButton* NSAlert::suppressionButton() {
    {
        std::lock_guard g(mac::ui::lock());
        // The front answer is the one the next runModal will take, so it has to be queued before
        // the program asks for the button.
        if (!app_state.answers.empty() && app_state.answers.front().no_suppression_button) return nullptr;
        if (suppression_) return suppression_.get();
    }
    auto b = rt::make_strong<NSButton>("NSButton");
    if (!b) return nullptr;
    b->setTitle("Do not show this message again");
    std::lock_guard g(mac::ui::lock());
    suppression_ = b;
    return b.get();
}

// Takes the next scripted answer, notes what the dialog shows, runs the main loop for as long as
// the answer says it stays up, and returns the response. With no answer queued, a default
// AlertAnswer is used.
NSModalResponse NSAlert::runModal() {
    main_only("-[NSAlert runModal]");
    mac::sim::AlertAnswer a;
    mac::sim::AlertShown shown;
    NSButton* checkbox = nullptr;
    {
        std::lock_guard g(mac::ui::lock());
        if (!app_state.answers.empty()) {
            a = app_state.answers.front();
            app_state.answers.pop_front();
        }
        shown.title = message_;
        shown.text = informative_;
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            shown.buttons.push_back(buttons_[i]->title_);
            // Only the first destructive button's index is kept.
            if (buttons_[i]->destructive_ && !shown.destructive) shown.destructive = static_cast<int>(i);
        }
        if (shown.buttons.empty()) shown.buttons.push_back("OK");  // AppKit's default button
        // The checkbox has a title and state to note only if the program has asked for
        // suppressionButton(), which creates it; otherwise just its presence is noted.
        if (shows_suppression_ && suppression_) {
            checkbox = suppression_.get();
            shown.checkbox = true;
            shown.checkbox_title = checkbox->title_;
            shown.checkbox_state = checkbox->state_;
        } else if (shows_suppression_) {
            shown.checkbox = true;
        }
    }
    // Stays the result when the answer says the dialog cannot be shown; the modal phase and the
    // checkbox are then skipped.
    NSModalResponse r = NSModalResponseAbort;
    if (!a.cannot_show) {
        std::optional<NSModalResponse> ended;
        {
            std::lock_guard g(mac::ui::lock());
            // Raised before the loop runs, so that abortModal or stopModal called from inside it
            // takes effect; an old request is cleared with it.
            ++app_state.modal_depth;
            app_state.modal_end.reset();
        }
        if (a.shown_for > mac::clock::Duration::zero()) {
            mac::ui::attach_main_queue();
            const auto until = mac::clock::after(a.shown_for);
            while (mac::clock::now() < until) {
                {
                    std::lock_guard g(mac::ui::lock());
                    // Checked before each round, because end_modal stops the loop only after
                    // storing its response.
                    if (app_state.modal_end) break;
                }
                const double left = std::chrono::duration<double>(until - mac::clock::now()).count();
                if (CFRunLoopRunInMode(kCFRunLoopModalPanelMode, left, false) == kCFRunLoopRunFinished)
                    mac::clock::sleep_until(until);
            }
        }
        {
            std::lock_guard g(mac::ui::lock());
            --app_state.modal_depth;
            ended = app_state.modal_end;
            app_state.modal_end.reset();
        }
        if (ended) {
            r = *ended;  // ended before the user answered
        } else {
            // An explicit response wins; otherwise the button's index is added to 1000, so button
            // 1 gives 1001, NSAlertSecondButtonReturn, and no button gives the first.
            r = a.response ? *a.response : NSAlertFirstButtonReturn + a.button.value_or(0);
            // Changed only when the user answered; shown.checkbox_state keeps the state from
            // before.
            if (checkbox && a.checkbox) checkbox->setState(*a.checkbox ? NSControlStateValueOn : NSControlStateValueOff);
        }
    }
    shown.response = r;
    std::lock_guard g(mac::ui::lock());
    // Added at the end, so alerts() lists only dialogs that have returned.
    app_state.alerts.push_back(std::move(shown));
    return r;
}

// ---- Screens

struct ScreenMaker {
    static Strong<NSScreen> make(const mac::sim::Display& d, CGFloat height) {
        auto s = rt::make_strong<NSScreen>("NSScreen");
        if (!s) return s;
        s->frame_ = mac::appkit::flip(d.frame, height);
        s->visible_ = mac::appkit::flip(d.visible, height);
        if (!d.name.empty()) s->name_ = d.name;
        std::vector<std::pair<std::string, id>> desc;
        auto number = NSNumber::numberWithUnsignedInt(d.id);
        // An id of 0 stands for a display without a number, and the key is left out.
        if (d.id != 0) desc.emplace_back("NSScreenNumber", number.get());
        s->description_ = NSDictionary::dictionaryWithObjects(std::move(desc));
        return s;
    }
};

std::vector<Strong<NSScreen>> NSScreen::screens() {
    main_only("+[NSScreen screens]");
    const auto ds = mac::sim::detail::displays();
    std::vector<Strong<NSScreen>> out;
    if (ds.empty()) return out;
    // Every screen is flipped against the first display's bottom edge. If that is 900, a rectangle
    // at y 25 with height 800 lands at 900 - (25 + 800) = 75.
    const CGFloat height = ds.front().frame.origin.y + ds.front().frame.size.height;
    for (const auto& d : ds)
        if (auto s = ScreenMaker::make(d, height)) out.push_back(std::move(s));
    return out;
}

NSRect NSScreen::frame() const { return frame_; }
NSRect NSScreen::visibleFrame() const { return visible_; }
std::optional<std::string> NSScreen::localizedName() const { return name_; }
NSDictionary* NSScreen::deviceDescription() const { return description_.get(); }

// ---- The simulation's side

namespace mac::sim {

// Sets the count that take_alloc_failure runs down, replacing an earlier one; 0 turns the failures
// off.
void fail_alloc(const std::string& class_name, int times) {
    std::lock_guard g(ui::lock());
    app_state.alloc_failures[class_name] = times;
}

// Changes the path in the simulated desktop's entry for this very process, and does nothing if it
// has none.
void set_own_path(const std::string& path) {
    detail::Txn t;
    auto* p = detail::proc(t.d, getpid());
    if (p) p->p.path = path;
}

NSApplicationActivationPolicy activation_policy() {
    std::lock_guard g(ui::lock());
    return app_state.policy;
}

int activations() {
    std::lock_guard g(ui::lock());
    return app_state.activations;
}

bool app_running() {
    std::lock_guard g(ui::lock());
    return app_state.running;
}

namespace {
Strong<NSStatusItem> status_item() {
    std::lock_guard g(ui::lock());
    if (app_state.status_items.empty()) return {};
    // The item added last counts as the program's own. The returned reference keeps it alive after
    // the unlock.
    return app_state.status_items.back();
}

Strong<NSMenu> status_menu_object() {
    auto item = status_item();
    return item ? Strong<NSMenu>::retain(item->menu()) : Strong<NSMenu>{};
}
}  // namespace

std::optional<std::string> status_title() {
    auto item = status_item();
    if (!item) return std::nullopt;
    return item->title();
}

std::vector<MenuRow> status_menu() {
    std::vector<MenuRow> out;
    auto menu = status_menu_object();
    if (!menu) return out;
    // One look at the items: the program adds and removes lines above them meanwhile.
    for (const auto& item : menu->itemArray()) {
        MenuRow r;
        r.title = item->title();
        r.separator = item->isSeparatorItem();
        r.enabled = item->isEnabled();
        r.state = item->state();
        r.key_equivalent = item->keyEquivalent();
        r.action = item->action() ? sel_getName(item->action()) : "";
        r.has_target = item->target() != nullptr;
        out.push_back(std::move(r));
    }
    return out;
}

namespace {
bool choose(const Strong<NSMenuItem>& item) {
    if (!item || !item->isEnabled()) return false;
    // The lambda holds its own reference, so the item survives removal from the menu before the
    // click is delivered. Target and action are read only at delivery. Off the main thread, true
    // means queued, not handled.
    ui::on_main([item] { objc_msgSend(item->target(), item->action(), static_cast<id>(item.get())); });
    return true;
}
}  // namespace

// Rows count from 0 and include separators; a row past the end, or one that is not enabled, gives
// false.
bool click_menu(std::size_t row) {
    auto menu = status_menu_object();
    if (!menu) return false;
    const auto items = menu->itemArray();
    return row < items.size() && choose(items[row]);
}

bool click_menu(std::string_view title) {
    auto menu = status_menu_object();
    if (!menu) return false;
    // The item is chosen, not its row: lines the program adds above it move
    // the rows between a look at the menu and the click.
    const auto items = menu->itemArray();
    // An exact title is tried before a prefix: with "Quit all" above "Quit", asking for "Quit"
    // picks the second.
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i->title() == title; });
    if (it == items.end())
        it = std::find_if(items.begin(), items.end(),
                          [&](const auto& i) { return !i->isSeparatorItem() && i->title().starts_with(title); });
    return it != items.end() && choose(*it);
}

// Runs the loop in the mode of an open menu, so only sources and timers added to that mode or to
// the common modes are served meanwhile.
void track_menu(Duration d) {
    ui::main_only("mac::sim::track_menu");
    ui::run_main_for(kCFRunLoopEventTrackingMode, d);
}

void answer_alert(AlertAnswer a) {
    std::lock_guard g(ui::lock());
    app_state.answers.push_back(std::move(a));
}

std::vector<AlertShown> alerts() {
    std::lock_guard g(ui::lock());
    return app_state.alerts;
}

void reset_ui() {
    // Also forgets alerts, scripted answers and allocation failures, as they all live in
    // app_state.
    ui::reset_appkit();
    ui::reset_workspace();
    ui::reset_tap();
    ui::reset_sound();
    ui::reset_shown();
    fail_timer_create(0);
    objc::detail::restore_classes();
}

}  // namespace mac::sim

// ---- Registration

namespace mac::objc::detail {

void register_views(Registrar& r);

namespace {
// Senders reach their targets as plain objects: these go by message.
void menu_item_set_state(id self, SEL, NSControlStateValue state) { static_cast<NSMenuItem*>(self)->setState(state); }
NSControlStateValue menu_item_state(id self, SEL) { return static_cast<NSMenuItem*>(self)->state(); }
}  // namespace

void register_appkit(Registrar& r) {
    r.define("NSApplication", "NSObject", mac::ui::factory<NSApplication>);
    r.define("NSStatusBar", "NSObject", mac::ui::factory<NSStatusBar>);
    r.define("NSStatusItem", "NSObject", mac::ui::factory<NSStatusItem>);
    r.define("NSMenu", "NSObject", mac::ui::factory<NSMenu>);
    Class item = r.define("NSMenuItem", "NSObject", mac::ui::factory<NSMenuItem>);
    // These make the two calls reachable through objc_msgSend. In the type string v is the void
    // result, @ the object, : the selector and q the 64-bit state, so it must change together with
    // the function's signature.
    r.method(item, "setState:", imp(menu_item_set_state), "v@:q");
    r.method(item, "state", imp(menu_item_state), "q@:");
    r.define("NSButton", "NSObject", mac::ui::factory<NSButton>);
    r.define("NSAlert", "NSObject", mac::ui::factory<NSAlert>);
    r.define("NSScreen", "NSObject", mac::ui::factory<NSScreen>);
    register_views(r);
}

}  // namespace mac::objc::detail
