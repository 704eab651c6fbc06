#include "platform/typeface.hpp"

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/appkit.hpp"

namespace mac::typeface {

namespace {

struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};

std::atomic<bool> kept{false};

void select(cairo_t* c, const Face& f) {
    release_at_exit();
    cairo_select_font_face(c, f.mono ? "monospace" : "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           f.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c, f.size);
    std::unique_ptr<cairo_font_options_t, CairoFree> o(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(o.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o.get(), CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(c, o.get());
}

// A context that only measures.
struct Scratch {
    explicit Scratch(const Face& f)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)), c(cairo_create(surface.get())) {
        select(c.get(), f);
    }
    std::unique_ptr<cairo_surface_t, CairoFree> surface;
    std::unique_ptr<cairo_t, CairoFree> c;
};

template <class F>
void each_line(std::string_view text, F&& f) {
    for (;;) {
        const auto end = text.find('\n');
        f(text.substr(0, end));
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

void release_at_exit() {
    static const bool registered = std::atexit([] {
                                       if (kept) return;
                                       cairo_debug_reset_static_data();
                                       FcFini();
                                   }) == 0;
    (void)registered;
}

void keep_at_exit() { kept = true; }

Face of(const NSFont* font) {
    if (!font) return Face{};
    constexpr NSFontWeight semibold = 0.3;
    return Face{font->pointSize(), font->isFixedPitch() == YES, font->weight() >= semibold};
}

Block measure(const Face& f, std::string_view text) {
    Scratch s(f);
    cairo_font_extents_t fe;
    cairo_font_extents(s.c.get(), &fe);
    Block b;
    each_line(text, [&](std::string_view line) {
        cairo_text_extents_t te;
        cairo_text_extents(s.c.get(), std::string(line).c_str(), &te);
        b.width = std::fmax(b.width, std::fmax(te.x_advance, te.x_bearing + te.width));
        b.height += fe.height;
    });
    return b;
}

double line_height(const Face& f) {
    Scratch s(f);
    cairo_font_extents_t fe;
    cairo_font_extents(s.c.get(), &fe);
    return fe.height;
}

void draw(cairo_t* c, const Face& f, std::string_view text, double x, double top) {
    cairo_save(c);
    select(c, f);
    cairo_font_extents_t fe;
    cairo_font_extents(c, &fe);
    double baseline = top + fe.ascent;
    each_line(text, [&](std::string_view line) {
        cairo_move_to(c, x, baseline);
        cairo_show_text(c, std::string(line).c_str());
        baseline += fe.height;
    });
    cairo_restore(c);
}

void draw_line(cairo_t* c, const Face& f, std::string_view line, double x, double baseline) {
    cairo_save(c);
    select(c, f);
    cairo_move_to(c, x, baseline);
    cairo_show_text(c, std::string(line).c_str());
    cairo_restore(c);
}

}  // namespace mac::typeface

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
// fontconfig (2.14) keeps a few blocks of the configuration it parses past
// FcFini. Whether the leak checker finds a stale word still pointing at them
// depends on the heap's layout (a longer TMPDIR moves it): the same leak is
// reported under one TMPDIR and not another. They are the library's, not ours,
// and few; its frames hold no frame pointers, so only its name marks them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Without the list of suppressions used on every run's errors.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
#endif
