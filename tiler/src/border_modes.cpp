/*
 * Turns colour text into paints, holds the list of border modes in force, and saves the name of
 * the chosen one. A mode keeps its colour as text, which parse_color reads when a paint is wanted.
 * Slot guards the list with its mutex and keeps the index in an atomic outside itself; it must be
 * filled before cycle has any effect. Each cycle moves the index and hands the new file text to
 * Saver, which writes it on a detached thread. Clearing a slot waits for those threads first.
 */
#include "border_modes.hpp"

#include <array>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/folders.hpp"
#include "core/json.hpp"

namespace border_modes {

namespace {

// In the order of Corner::Code: parse casts the index found here to a Code, and text indexes the
// array by one.
constexpr std::array<std::string_view, 4> kCornerNames{"top_left", "top_right", "bottom_left", "bottom_right"};

// Reads the low 24 bits only; opacity comes separately so that glow can put 0.95 in place of the
// top byte.
Rgba argb(std::uint32_t v, double opacity) {
    return Rgba{opacity, static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v)};
}

// The top byte as a fraction: 0xff gives 1.0, 0x80 gives 128/255, about 0.502.
double opacity_of(std::uint32_t v) { return static_cast<double>(v >> 24) / 255.0; }

// Builds the text form, not a Paint, because Static holds text. The result must stay within the
// grammar of parse_color, so no spaces.
Mode gradient(std::string name, std::string_view from, std::string_view to) {
    std::string color = "gradient(top_left=";
    color += from;
    color += ",bottom_right=";
    color += to;
    color += ')';
    return Mode{std::move(name), Kind{Static{std::move(color)}}};
}

// One "corner=colour" half of a gradient. Both parts must match exactly: "top_left=0xff33ccff"
// passes, a space on either side of '=' fails.
std::optional<std::pair<Corner, Rgba>> corner_color(std::string_view pair) {
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto corner = Corner::parse(pair.substr(0, eq));
    const auto value = hex8(pair.substr(eq + 1));
    if (!corner || !value) return std::nullopt;
    return std::pair{*corner, argb(*value, opacity_of(*value))};
}

}  // namespace

std::optional<Corner> Corner::parse(std::string_view s) {
    for (std::size_t i = 0; i < kCornerNames.size(); ++i)
        if (s == kCornerNames[i]) return Corner{static_cast<Code>(i)};
    return std::nullopt;
}

std::string_view Corner::text() const { return kCornerNames[code_]; }

const std::string* Kind::color() const {
    const auto* s = std::get_if<Static>(&v);
    return s ? &s->color : nullptr;
}

// The order is the order of cycling, and index 0 is where CURRENT begins.
std::vector<Mode> default_modes() {
    std::vector<Mode> out;
    out.reserve(10);
    out.push_back(Mode{"Spark glow", Kind{Static{"glow(0xffffa779)"}}});
    out.push_back(gradient("Quellin default", "0xff33ccff", "0xff00ff99"));
    out.push_back(gradient("Cyberpunk", "0xffff00cc", "0xff00e5ff"));
    out.push_back(gradient("Sunset", "0xffff6d2e", "0xffff2e88"));
    out.push_back(gradient("Toxic", "0xffaaff00", "0xff00ff99"));
    out.push_back(gradient("Ultraviolet", "0xff7b2fff", "0xffff2ef0"));
    out.push_back(gradient("Inferno", "0xffff1744", "0xffff9100"));
    out.push_back(gradient("Ice", "0xffffffff", "0xff33ccff"));
    out.push_back(Mode{"Rainbow", Kind{Rainbow{}}});
    out.push_back(Mode{"Off", Kind{Off{}}});
    return out;
}

// The length is tested first, so s[0] and s[1] exist. Eight digits of four bits fill the 32 bits
// exactly, so the shift below loses nothing.
std::optional<std::uint32_t> hex8(std::string_view s) {
    if (s.size() != 10 || s[0] != '0' || s[1] != 'x') return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s.substr(2)) {
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        v = v << 4 | d;
    }
    return v;
}

std::optional<Paint> parse_color(std::string_view s) {
    if (auto v = hex8(s)) return Paint{Solid{argb(*v, opacity_of(*v))}};

    if (s.size() >= 5 && s.substr(0, 5) == "glow(") {
        if (s.size() == 5) return std::nullopt;
        if (s.back() == ')') {
            // Six characters go, "glow(" and ")": the 16 of "glow(0xffffa779)" leave the 10 that
            // hex8 wants.
            const auto v = hex8(s.substr(5, s.size() - 6));
            if (!v) return std::nullopt;
            return Paint{Solid{argb(*v, 0.95)}};
        }
        // Without its closing parenthesis it is no gradient either.
    }

    constexpr std::string_view kOpen = "gradient(";
    // "gradient(" is nine characters and ")" one more, so from length 10 the subtraction below
    // cannot wrap.
    if (s.size() < 10 || s.substr(0, kOpen.size()) != kOpen || s.back() != ')') return std::nullopt;
    const std::string_view inner = s.substr(kOpen.size(), s.size() - kOpen.size() - 1);
    const auto comma = inner.find(',');
    // Exactly one comma: neither a single colour nor three are taken.
    if (comma == std::string_view::npos || inner.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
    const auto first = corner_color(inner.substr(0, comma));
    const auto second = corner_color(inner.substr(comma + 1));
    if (!first || !second) return std::nullopt;
    return Paint{Gradient{first->first, second->first, first->second, second->second}};
}

// ---- the modes in force ----

namespace {

void log(std::string_view line) {
    if (auto* hook = LOG.load(std::memory_order_acquire)) hook(line);
}

// A true result from write_file counts as failure. An empty home skips the write and logs the same
// line.
void write_now(const std::string& home, const std::string& text) {
    // Without a home folder the file would land wherever the process started.
    if (home.empty() || files::write_file(file_path(home), text)) log("border modes: could not save border-mode.json");
}

}  // namespace

std::filesystem::path file_path(std::string_view home) {
    return folders::in_folder(folders::settings(home), "border-mode.json");
}

std::string file_text(const std::vector<Mode>& modes, std::size_t index) {
    json::Writer name;
    name.string(index < modes.size() ? std::string_view(modes[index].name) : std::string_view());
    return fmt::format("{{\"mode\":{}}}", name.text());
}

// `m` guards `pending` and `running`; `writing` is held through a whole file write. Where both are
// taken, `writing` comes first. `pending` has room for one job, so a newer save replaces one not
// yet picked up.
struct Saver::Shared {
    std::mutex m;
    mutable std::condition_variable idle;
    std::optional<std::pair<std::string, std::string>> pending;  // home, text
    int running = 0;
    std::mutex writing;
};

Saver::Saver() : s_(std::make_shared<Shared>()) {}

void Saver::save(std::string home, std::string text) {
    {
        std::lock_guard lock(s_->m);
        s_->pending.emplace(std::move(home), std::move(text));
        // Counted before the thread exists, so a wait_idle right after save already waits for it.
        ++s_->running;
    }
    // The copy of the shared pointer keeps the state alive for a detached thread that outlasts the
    // Saver.
    auto body = [s = s_] {
        {
            // The turn is taken before the job is picked up. The other way round, a thread holding
            // an older choice could write after a newer one.
            std::lock_guard turn(s->writing);
            std::optional<std::pair<std::string, std::string>> job;
            {
                std::lock_guard lock(s->m);
                job.swap(s->pending);
            }
            // An earlier save that started later may already have written this choice.
            if (job) write_now(job->first, job->second);
        }
        std::lock_guard lock(s->m);
        --s->running;
        s->idle.notify_all();
    };
    // std::thread throws system_error when no thread can start. It was given a copy of `body`, so
    // the original can still run here.
    try {
        std::thread(body).detach();
    } catch (const std::system_error&) {
        body();  // no thread to be had: save here rather than lose the choice
    }
}

void Saver::wait_idle() const {
    std::unique_lock lock(s_->m);
    s_->idle.wait(lock, [this] { return s_->running == 0; });
}

bool Slot::fill(Rt rt) {
    std::lock_guard lock(m_);
    if (rt_) return false;
    rt_ = std::move(rt);
    return true;
}

// Holds m_ while waiting, so no cycle can start another save in between. The save threads use the
// Saver's own mutexes, not this one.
void Slot::clear() {
    std::lock_guard lock(m_);
    saver_.wait_idle();
    rt_.reset();
}

std::optional<Mode> Slot::current() const {
    std::lock_guard lock(m_);
    const std::size_t i = current_.load(std::memory_order_acquire);
    if (!rt_ || i >= rt_->modes.size()) return std::nullopt;
    return rt_->modes[i];
}

bool Slot::current_is_off() const {
    std::lock_guard lock(m_);
    const std::size_t i = current_.load(std::memory_order_acquire);
    return rt_ && i < rt_->modes.size() && rt_->modes[i].kind.is_off();
}

// Of ten modes, index 9 steps to (9 + 1) % 10 = 0 and the text ends in "(1/10)". The n > 0 test
// keeps the remainder from dividing by zero.
std::string Slot::cycle() {
    std::lock_guard lock(m_);
    if (!rt_) return {};
    const std::size_t n = rt_->modes.size();
    std::size_t next = 0;
    std::string_view name;
    if (n > 0) {
        next = (current_.load(std::memory_order_acquire) + 1) % n;
        name = rt_->modes[next].name;
    }
    current_.store(next, std::memory_order_release);
    saver_.save(rt_->home, file_text(rt_->modes, next));
    return fmt::format("{}  ({}/{})", name, next + 1, n);
}

Slot& rt() {
    // Declared before the slot, which refers to it; statics are destroyed in reverse order, so the
    // saver outlives the slot.
    static Saver saver;
    static Slot slot(CURRENT, saver);
    return slot;
}

void reset() {
    rt().clear();
    CURRENT.store(0, std::memory_order_release);
}

}  // namespace border_modes
