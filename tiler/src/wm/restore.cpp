#include "wm/restore.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "perf.hpp"
#include "platform/ax.hpp"
#include "platform/cf.hpp"
#include "platform/cg.hpp"
#include "platform/clock.hpp"
#include "platform/libsystem.hpp"
#include "sys/ax.hpp"
#include "sys/cg.hpp"
#include "wm/files.hpp"
#include "wm/log.hpp"
#include "wm/perf_mode.hpp"

namespace wm {

std::atomic<bool> RESTORE_STARTED{false};
std::atomic<bool> RESTORE_DONE{false};

namespace {

using namespace std::chrono_literals;
using Rect = layout::Rect;

// Owns one platform reference.
class Ref {
public:
    explicit Ref(CFTypeRef r = nullptr) : r_(r) {}
    ~Ref() {
        if (r_) CFRelease(r_);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
    CFTypeRef get() const { return r_; }
    explicit operator bool() const { return r_ != nullptr; }

private:
    CFTypeRef r_;
};

Ref cfstr(const char* s) { return Ref(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8)); }

AXUIElementRef ax(const Ref& r) { return static_cast<AXUIElementRef>(r.get()); }

std::optional<std::string> exe_name(pid_t pid) {
    std::string buf(PROC_PIDPATHINFO_MAXSIZE, '\0');
    const int n = proc_pidpath(pid, buf.data(), PROC_PIDPATHINFO_MAXSIZE);
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    const auto slash = buf.rfind('/');
    return slash == std::string::npos ? buf : buf.substr(slash + 1);
}

std::optional<CGPoint> read_pos(AXUIElementRef w) {
    const Ref name = cfstr("AXPosition");
    CFTypeRef v = nullptr;
    if (AXUIElementCopyAttributeValue(w, static_cast<CFStringRef>(name.get()), &v) != kAXErrorSuccess || !v)
        return std::nullopt;
    const Ref owned(v);
    if (CFGetTypeID(v) != AXValueGetTypeID()) return std::nullopt;
    CGPoint p{};
    if (!AXValueGetValue(static_cast<AXValueRef>(v), kAXValueCGPointType, &p)) return std::nullopt;
    return p;
}

bool full_screen(AXUIElementRef w) {
    const Ref name = cfstr("AXFullScreen");
    CFTypeRef v = nullptr;
    if (AXUIElementCopyAttributeValue(w, static_cast<CFStringRef>(name.get()), &v) != kAXErrorSuccess || !v)
        return false;
    const Ref owned(v);
    return CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

void write_frame(AXUIElementRef w, const Rect& r) {
    const CGPoint p = CGPointMake(r.x, r.y);
    const CGSize s = CGSizeMake(r.w, r.h);
    const Ref pos(AXValueCreate(kAXValueCGPointType, &p));
    const Ref size(AXValueCreate(kAXValueCGSizeType, &s));
    const Ref pos_name = cfstr("AXPosition");
    const Ref size_name = cfstr("AXSize");
    AXUIElementSetAttributeValue(w, static_cast<CFStringRef>(pos_name.get()), pos.get());
    AXUIElementSetAttributeValue(w, static_cast<CFStringRef>(size_name.get()), size.get());
}

// The window elements of an application, or none when the list cannot be read.
std::optional<std::vector<Ref>> windows_of(AXUIElementRef app) {
    const Ref name = cfstr("AXWindows");
    CFTypeRef v = nullptr;
    if (AXUIElementCopyAttributeValue(app, static_cast<CFStringRef>(name.get()), &v) != kAXErrorSuccess || !v)
        return std::nullopt;
    const Ref owned(v);
    if (CFGetTypeID(v) != CFArrayGetTypeID()) return std::nullopt;
    auto arr = static_cast<CFArrayRef>(v);
    std::vector<Ref> out;
    for (CFIndex i = 0; i < CFArrayGetCount(arr); ++i) {
        const void* e = CFArrayGetValueAtIndex(arr, i);
        if (!e || CFGetTypeID(e) != AXUIElementGetTypeID()) continue;
        out.emplace_back(CFRetain(e));
        AXUIElementSetMessagingTimeout(static_cast<AXUIElementRef>(e), 0.25f);
    }
    return out;
}

std::optional<std::int64_t> dict_int(CFDictionaryRef d, const char* key) {
    const Ref k = cfstr(key);
    const void* v = CFDictionaryGetValue(d, k.get());
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return std::nullopt;
    std::int64_t n = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n)) return std::nullopt;
    return n;
}

// (window number, owner pid) of every window on every layer; none when unreadable or empty.
std::optional<std::set<std::pair<std::uint32_t, std::int32_t>>> window_pairs() {
    const Ref list(CGWindowListCopyWindowInfo(kCGWindowListOptionAll, kCGNullWindowID));
    if (!list || CFGetTypeID(list.get()) != CFArrayGetTypeID()) return std::nullopt;
    auto arr = static_cast<CFArrayRef>(list.get());
    std::set<std::pair<std::uint32_t, std::int32_t>> out;
    for (CFIndex i = 0; i < CFArrayGetCount(arr); ++i) {
        const void* e = CFArrayGetValueAtIndex(arr, i);
        if (!e || CFGetTypeID(e) != CFDictionaryGetTypeID()) continue;
        auto d = static_cast<CFDictionaryRef>(e);
        const auto id = dict_int(d, "kCGWindowNumber");
        const auto pid = dict_int(d, "kCGWindowOwnerPID");
        if (id && pid) out.emplace(static_cast<std::uint32_t>(*id), static_cast<std::int32_t>(*pid));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool contains(const Rect& r, double x, double y) { return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h; }

// The file's displays are those of the moment it was written: one unplugged
// since then must not take windows, or they would be written where no display
// is and counted as back.
ParkedFile on_live_displays(ParkedFile file) {
    const std::vector<Rect> live = live_displays();
    if (live.empty()) return file;
    auto is_live = [&](const Rect& d) {
        return std::any_of(live.begin(), live.end(),
                           [&](const Rect& l) { return contains(l, d.x + d.w / 2, d.y + d.h / 2); });
    };
    std::erase_if(file.displays, [&](const Rect& d) { return !is_live(d); });
    if (!file.visible || !is_live(*file.visible)) {
        if (!file.displays.empty()) {
            file.visible = file.displays.front();
        } else {
            const CGRect m = CGDisplayBounds(CGMainDisplayID());
            file.visible = m.size.width > 0 ? Rect{m.origin.x, m.origin.y, m.size.width, m.size.height} : live.front();
        }
    }
    return file;
}

std::mutex hooks_mutex;
FinalHooks hooks;

FinalHooks current_hooks() {
    std::lock_guard lk(hooks_mutex);
    return hooks;
}

}  // namespace

std::vector<Rect> live_displays() {
    CGDirectDisplayID ids[16];
    std::uint32_t n = 0;
    std::vector<Rect> out;
    if (CGGetActiveDisplayList(16, ids, &n) != kCGErrorSuccess) return out;
    for (std::uint32_t i = 0; i < n; ++i) {
        const CGRect b = CGDisplayBounds(ids[i]);
        if (b.size.width > 0 && b.size.height > 0) out.push_back({b.origin.x, b.origin.y, b.size.width, b.size.height});
    }
    return out;
}

Rect restore_area(const ParkedFile& file, const Rect& home) {
    const double cx = home.x + home.w / 2;
    const double cy = home.y + home.h / 2;
    for (const Rect& d : file.displays)
        if (contains(d, cx, cy)) return d;
    return file.visible.value_or(Rect{0, 25, 1200, 800});
}

Rect restore_target(const Rect& area, const Rect& home) {
    Rect t;
    t.w = std::max(std::min(home.w, area.w), 1.0);
    t.h = std::max(std::min(home.h, area.h), 1.0);
    t.x = std::min(std::max(home.x, area.x), area.x + area.w - t.w);
    t.y = std::min(std::max(home.y, area.y), area.y + area.h - t.h);
    return t;
}

std::size_t restore_records(ParkedFile file, std::string_view reason) {
    if (file.windows.empty()) return 0;
    // The rewritten file keeps the lists as they were.
    const ParkedFile recorded = file;
    std::map<std::int32_t, std::vector<const ParkedRec*>> groups;
    for (const ParkedRec& r : file.windows) groups[r.pid].push_back(&r);
    std::set<std::uint32_t> restored, set_aside, skipped;
    const ParkedFile where = on_live_displays(file);
    const auto start = mac::clock::now();
    const auto limit = start + 2s;

    for (int pass = 0;; ++pass) {
        bool retry = false;
        for (const auto& [pid, recs] : groups) {
            std::vector<const ParkedRec*> open;
            for (const ParkedRec* r : recs)
                if (!restored.contains(r->id) && !set_aside.contains(r->id) && !skipped.contains(r->id))
                    open.push_back(r);
            if (open.empty()) continue;
            const auto exe = exe_name(pid);
            if (!exe || *exe != open.front()->exe) {
                for (const ParkedRec* r : open) set_aside.insert(r->id);
                continue;
            }
            const Ref app(AXUIElementCreateApplication(pid));
            AXUIElementSetMessagingTimeout(ax(app), 1.0f);
            auto wins = windows_of(ax(app));
            if (!wins) {
                retry = true;
                continue;
            }
            for (const Ref& w : *wins) {
                CGWindowID id = 0;
                if (_AXUIElementGetWindow(ax(w), &id) != kAXErrorSuccess || id == 0) continue;
                auto it = std::find_if(open.begin(), open.end(), [&](const ParkedRec* r) {
                    return r->id == id && !restored.contains(id) && !skipped.contains(id);
                });
                if (it == open.end()) continue;
                const ParkedRec& rec = **it;
                if (full_screen(ax(w))) {
                    log(fmt::format("skip window {} ({}): full screen", rec.id, rec.exe));
                    skipped.insert(rec.id);
                    continue;
                }
                const Rect area = restore_area(where, rec.home);
                write_frame(ax(w), restore_target(area, rec.home));
                const auto p = read_pos(ax(w));
                if (!p) {
                    retry = true;
                    continue;
                }
                const double px = p->x + 1;
                const double py = p->y + 1;
                bool inside = contains(area, px, py);
                for (const Rect& d : where.displays) inside = inside || contains(d, px, py);
                if (inside)
                    restored.insert(rec.id);
                else
                    retry = true;
            }
            for (const ParkedRec* r : open)
                if (!restored.contains(r->id)) retry = true;
        }
        if (!retry) break;
        const auto now = mac::clock::now();
        if (now > limit || limit - now < 10ms) break;
        const auto backoff = 50ms * (1 << std::min(pass, 3));
        mac::clock::sleep_for(std::min<mac::clock::Duration>(backoff, limit - now));
    }

    const auto listed = window_pairs();
    std::vector<ParkedRec> left;
    for (const ParkedRec& r : file.windows) {
        const bool gone = set_aside.contains(r.id) || (listed && !listed->contains({r.id, r.pid}));
        const std::string_view outcome = restored.contains(r.id) ? "right" : gone ? "missing" : "lookup_failed";
        log(fmt::format("restore ({}): window {} pid {} {} -> {}", reason, r.id, r.pid, r.exe, outcome));
        if (!restored.contains(r.id) && !set_aside.contains(r.id) && (!listed || listed->contains({r.id, r.pid})))
            left.push_back(r);
    }
    ParkedFile rest = recorded;
    rest.windows = std::move(left);
    write_parked(rest);
    return restored.size();
}

std::size_t restore_stranded(std::string_view reason) {
    const std::vector<Rect> live = live_displays();
    const auto census = sys::cg_windows();
    if (live.empty() || !census) return 0;
    auto overlaps = [](const Rect& a, const Rect& b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    std::map<std::int32_t, std::map<std::uint32_t, Rect>> stranded;
    for (const lookup::CgWin& e : *census) {
        const Rect r{e.x, e.y, e.w, e.h};
        if (e.layer != 0 || e.pid == getpid() || !(r.w > 0 && r.h > 0)) continue;
        if (std::none_of(live.begin(), live.end(), [&](const Rect& d) { return overlaps(d, r); }))
            stranded[e.pid].emplace(e.id, r);
    }
    if (stranded.empty()) return 0;
    const std::optional<ParkedFile> kept = latest_parked();
    const Rect area = *on_live_displays(kept ? *kept : read_parked()).visible;
    std::size_t moved = 0;
    for (const auto& [pid, wins] : stranded) {
        const Ref app(AXUIElementCreateApplication(pid));
        AXUIElementSetMessagingTimeout(ax(app), 1.0f);
        const auto elements = windows_of(ax(app));
        if (!elements) continue;
        const std::string exe = exe_name(pid).value_or("?");
        for (const Ref& w : *elements) {
            CGWindowID id = 0;
            if (_AXUIElementGetWindow(ax(w), &id) != kAXErrorSuccess) continue;
            const auto it = wins.find(id);
            if (it == wins.end() || full_screen(ax(w))) continue;
            const Rect& f = it->second;
            const Rect centred{area.x + (area.w - f.w) / 2, area.y + (area.h - f.h) / 2, f.w, f.h};
            write_frame(ax(w), restore_target(area, centred));
            const auto p = read_pos(ax(w));
            const bool back = p && contains(area, p->x + 1, p->y + 1);
            moved += back ? 1 : 0;
            log(fmt::format("restore ({}): window {} pid {} {} lay on no display -> {}", reason, id, pid,
                            exe, back ? "moved onto a display" : "could not be moved"));
        }
    }
    return moved;
}

void set_final_hooks(FinalHooks h) {
    std::lock_guard lk(hooks_mutex);
    hooks = std::move(h);
}

void final_restore(std::string_view reason) {
    QUITTING.store(true);
    if (RESTORE_STARTED.exchange(true)) {
        const auto until = mac::clock::now() + 8s;
        while (!RESTORE_DONE.load() && mac::clock::now() < until) mac::clock::sleep_for(20ms);
        return;
    }
    const FinalHooks h = current_hooks();
    const long own = h.own_batches ? h.own_batches() : 0;
    // The file lags behind when the disk refused the latest write.
    const std::optional<ParkedFile> kept = latest_parked();
    const ParkedFile file = kept ? *kept : read_parked();
    write_state();
    sys::WRITES.clear();
    const auto began = mac::clock::now();
    auto busy_now = [&] {
        const long n = (h.batches_in_flight ? h.batches_in_flight() : 0) - own;
        return n > 0 ? n : 0;
    };
    auto wait_workers = [&] {
        const auto until = mac::clock::now() + 1500ms;
        while (busy_now() > 0 && mac::clock::now() < until) mac::clock::sleep_for(5ms);
    };
    auto pass = [&](int n) { return restore_records(file, fmt::format("{}, pass {}", reason, n)); };

    wait_workers();
    const long busy = busy_now();
    if (busy > 0)
        log(fmt::format("final restore ({}): {} worker batch(es) still busy; restoring anyway, then again after they finish",
                        reason, busy));
    std::size_t count = pass(1);
    int passes = 1;
    if (busy > 0) {
        wait_workers();
        const long still = busy_now();
        log(fmt::format("final restore ({}): second restore pass: {} batch(es) were in flight during the first{}", reason,
                        busy, still > 0 ? fmt::format("; {} still busy after the second wait", still) : ""));
        count = std::max(count, pass(2));
        passes = 2;
    }
    count += restore_stranded(reason);
    log(fmt::format("final restore ({}): {} window(s) back on screen ({} pass(es))", reason, count, passes));
    if (h.after_windows) h.after_windows(reason, count);
    {
        const auto took = mac::clock::now() - began;
        perf::Spans spans;
        spans.issued = took;
        spans.settled = took;
        perf_log(perf::line("restore_on_quit", spans, std::exchange(sys::WRITES, {}), count));
    }
    perf_mode_restore(reason);
    if (h.flush) h.flush();
    RESTORE_DONE.store(true);
}

Unparked restore_from_file() {
    ParkedRead r = read_parked_checked();
    for (const std::string& line : r.lines) log(line);
    return {restore_records(std::move(r.file), "--unpark") + restore_stranded("--unpark"), r.failed};
}

}  // namespace wm
