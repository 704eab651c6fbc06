/*
 * Describes the attached displays to the rest of the program. AppKit measures from the bottom left
 * and the model from the top left, so rectangles are flipped on the way out and the focused one is
 * flipped back, both times against the height of the first screen in AppKit's list. Display
 * changes reported by the system go to the engine as commands.
 */
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/app.hpp"
#include "core/excerpt.hpp"
#include "platform/appkit.hpp"
#include "platform/eventtap.hpp"
#include "sys/cf.hpp"
#include "wm/after.hpp"
#include "wm/wm.hpp"

namespace app {

namespace {

model::Rect top_left(CGRect r, CGFloat height) {
    const CGRect f = mac::appkit::flip(r, height);
    return {f.origin.x, f.origin.y, f.size.width, f.size.height};
}

// 0 stands for no number: the description or its entry is missing.
unsigned display_number(const NSScreen& s) {
    const NSDictionary* d = s.deviceDescription();
    if (!d) return 0;
    const auto* n = dynamic_cast<const NSNumber*>(d->objectForKey("NSScreenNumber"));
    return n ? n->unsignedIntValue() : 0;
}

std::optional<std::string> uuid_text(CGDirectDisplayID n) {
    const sys::Ref<CFUUIDRef> uuid(CGDisplayCreateUUIDFromDisplayID(n));
    if (!uuid) return std::nullopt;
    const sys::Ref<CFStringRef> text(CFUUIDCreateString(nullptr, uuid.get()));
    if (!text) return std::nullopt;
    return sys::text(text.get());
}

}  // namespace

// Empty when AppKit lists no screen or its first is null, since without that height nothing can be
// flipped.
std::vector<model::Screen> screens() {
    const auto list = NSScreen::screens();
    if (list.empty() || !list.front()) return {};
    const CGFloat height = list.front()->frame().size.height;
    std::vector<model::Screen> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const NSScreen* s = list[i].get();
        if (!s) continue;
        const unsigned n = display_number(*s);
        model::Screen screen;
        const auto name = s->localizedName();
        // Both name the display in the saved files, which keep that much of them.
        screen.name = name && !name->empty() ? std::string(text::cut(*name)) : fmt::format("display {}", i + 1);
        std::optional<std::string> key;
        if (n != 0) key = uuid_text(n);
        // The UUID where there is one; display number 7 without a UUID gives "display-7", a screen
        // without a number "display-0".
        screen.key = key ? std::string(text::cut(*key)) : fmt::format("display-{}", n);
        screen.frame = top_left(s->frame(), height);
        screen.visible = top_left(s->visibleFrame(), height);
        screen.builtin = n != 0 && CGDisplayIsBuiltin(n) != 0;
        out.push_back(std::move(screen));
    }
    return out;
}

// While no focused frame is set this is the first screen's frame, or 1440 by 900 without a screen.
CGRect focused_rect() {
    const auto list = NSScreen::screens();
    const CGRect start = !list.empty() && list.front() ? list.front()->frame() : CGRectMake(0, 0, 1440, 900);
    std::optional<model::Rect> f;
    {
        std::lock_guard lock(wm::FOCUSED_SCREEN_FRAME.m);
        f = wm::FOCUSED_SCREEN_FRAME.value;
    }
    if (!f) return start;
    return mac::appkit::flip(CGRectMake(f->x, f->y, f->w, f->h), start.size.height);
}

// The system calls with the begin flag before a change; a call without it counts as the end.
void on_display_reconfig(CGDirectDisplayID /*display*/, std::uint32_t flags, void* /*user*/) {
    const auto kind = (flags & kCGDisplayBeginConfigurationFlag) != 0 ? wm::SystemEventKind::ReconfigBegan
                                                                       : wm::SystemEventKind::ReconfigEnded;
    (void)wm::send(wm::Cmd::SystemEvent{kind});
}

}  // namespace app
