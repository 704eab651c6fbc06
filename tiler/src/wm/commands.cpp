/*
 * Carries each command into the window manager and gives it a clock and a name. The entry point
 * first refreshes what the model knows of time and pointer, then sets the step's label, and only
 * then lets the variant's alternative pick the method that does the work. Time is counted in
 * milliseconds from an origin shared by the whole process, which the first reading sets and a
 * mutex guards. The remaining functions turn system events and commands into short texts.
 */
#include <fmt/format.h>

#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "sys/cg.hpp"
#include "wm/wm.hpp"

namespace wm {
namespace {

// Guards origin, which is read, set and cleared under it.
std::mutex origin_m;
// Empty until the first engine_ms() call, and again after reset_clock_origin().
std::optional<Instant> origin;

// Joins several lambdas into one callable, so std::visit picks the body by the alternative's type.
// A lambda naming the exact type wins over an equally good `const auto&` one, which therefore
// serves as the fallback.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;  // clang 14 does not deduce aggregates

}  // namespace

// The first call after the start or a reset returns 0, because it makes its own reading the
// origin.
std::uint64_t engine_ms() {
    const Instant now = mac::clock::now();
    Instant from;
    {
        std::lock_guard lk(origin_m);
        if (!origin) origin = now;
        from = *origin;
    }
    // The clock is read before the lock is taken, so another thread may set a later origin in
    // between. Without this check the negative difference would become a huge unsigned number.
    if (now < from) return 0;
    // Rounds down: 1999 microseconds after the origin gives 1.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count());
}

// The next engine_ms() call picks the new origin, so values from before and after a reset can't be
// compared.
void reset_clock_origin() {
    std::lock_guard lk(origin_m);
    origin.reset();
}

std::string_view event_text(SystemEventKind k) {
    // There is no default, so the compiler can warn when a new enumerator has no text; the return
    // after the switch serves values outside the enumeration.
    switch (k) {
        case SystemEventKind::ReconfigBegan: return "display reconfiguration began";
        case SystemEventKind::ReconfigEnded: return "display reconfiguration ended";
        case SystemEventKind::ScreensChanged: return "the screen list changed";
        case SystemEventKind::WillSleep: return "the Mac is going to sleep";
        case SystemEventKind::Woke: return "the Mac woke";
        case SystemEventKind::DisplaysSlept: return "the displays went to sleep";
        case SystemEventKind::DisplaysWoke: return "the displays woke";
        case SystemEventKind::Locked: return "the screen locked (or the session switched away)";
        case SystemEventKind::Unlocked: return "the screen unlocked (or the session came back)";
        case SystemEventKind::UserInput: return "";
    }
    return "";
}

std::string step_label(const Cmd& c) {
    return std::visit(Overload{
                          [](const Cmd::Key& k) -> std::string {
                              // Workspace with arg 3 gives "alt-3", and MoveToWorkspace with arg 3
                              // gives "alt-shift-3"; other actions use their debug text.
                              if (k.action.kind == hotkeys::Kind::Workspace) return fmt::format("alt-{}", k.action.arg);
                              if (k.action.kind == hotkeys::Kind::MoveToWorkspace)
                                  return fmt::format("alt-shift-{}", k.action.arg);
                              return "key " + hotkeys::debug(k.action);
                          },
                          [](const Cmd::StartUp&) -> std::string { return "start-up"; },
                          [](const Cmd::DisplaysChanged&) -> std::string { return "displays changed"; },
                          [](const Cmd::AltReleased&) -> std::string { return "step run ended"; },
                          [](const Cmd::StickyDismissed&) -> std::string { return "sticky flow toast dismissed"; },
                          [](const Cmd::Rescan&) -> std::string { return "rescan"; },
                          [](const Cmd::WindowAppeared&) -> std::string { return "window appeared"; },
                          [](const Cmd::WindowGone&) -> std::string { return "window gone"; },
                          [](const Cmd::FocusFollowed&) -> std::string {
                              return "focus followed a window (app activation)";
                          },
                          [](const auto&) -> std::string { return "other event"; },
                      },
                      c.v);
}

// Time, pointer and label are set before the dispatch, so the handlers below work with this
// command's values and not the previous one's.
void Wm::handle(const Cmd& c) {
    model.set_now(engine_ms());
    if (const std::optional<CGPoint> p = sys::pointer_location()) {
        model.pointer = std::pair{p->x, p->y};
    } else {
        // A failed reading clears the position, so that no stale one is taken for the present.
        model.pointer.reset();
    }
    label = step_label(c);
    // The parameter c in these lambdas hides the command c outside. The last, generic lambda takes
    // each alternative not named here and does nothing, so a new command without a handler
    // compiles and is silently ignored.
    std::visit(Overload{
                   [this](const Cmd::Key& k) { key(k); },
                   [this](const Cmd::BatchDone& r) { perf_report(r); },
                   [this](const Cmd::StaysSmaller& c) { stays_smaller_arm(c); },
                   [this](const Cmd::MinLearned& c) { min_learned(c); },
                   [this](const Cmd::MaxLearned& c) { max_learned(c); },
                   [this](const Cmd::FullScreen& c) { full_screen(c); },
                   [this](const Cmd::ReadBack& c) { read_back(c); },
                   [this](const Cmd::StartUp&) { start_up(); },
                   [this](const Cmd::SystemEvent& c) { system_event_arm(c); },
                   [this](const Cmd::DisplaysChanged& c) { displays_changed(c); },
                   [this](const Cmd::TogglePause&) { toggle_pause(); },
                   [this](const Cmd::Quit& c) { quit(c); },
                   [this](const Cmd::AppQuit& c) { app_quit(c.pid, "terminated"); },
                   [this](const Cmd::AltReleased&) { alt_released(); },
                   [this](const Cmd::StickyDismissed& c) { sticky_dismissed(c); },
                   [this](const Cmd::WindowAppeared& c) { window_appeared(c); },
                   [this](const Cmd::NowTileable& c) { now_tileable(c); },
                   [this](const Cmd::WindowGone& c) { window_gone(c); },
                   [this](const Cmd::FocusFollowed& c) { focus_followed(c); },
                   [this](const Cmd::FocusUnanswered& c) { focus_unanswered_arm(c); },
                   [this](const Cmd::FocusAnswered& c) { focus_answered(c); },
                   [this](const Cmd::FocusDropped& c) { focus_dropped(c); },
                   [this](const Cmd::AnswersAgain& c) { answers_again(c); },
                   [this](const Cmd::WindowList& c) { window_list_arm(c); },
                   [this](const Cmd::Rescan& c) { rescan(c); },
                   [this](const Cmd::WindowMoved& c) { window_moved(c); },
                   [](const auto&) {},
               },
               c.v);
}

}  // namespace wm
