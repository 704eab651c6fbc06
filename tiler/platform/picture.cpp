/*
 * Draws the desktop's state as a picture and moves pictures to and from PNG files. The state is
 * first copied out under a read transaction, then drawn from back to front into a cairo recording,
 * and later played onto pixels, so a recording can be made in one place and turned into pixels in
 * another. The drawing helpers share one cairo context whose units are desktop points with y
 * downwards; sketch sets its scale and origin once, and a helper that moves the origin or clips
 * puts that back before it returns.
 */
#include "platform/picture.hpp"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/desktop.hpp"
#include "platform/objects.hpp"
#include "platform/own_file.hpp"
#include "platform/runtime.hpp"
#include "platform/sim_ui.hpp"
#include "platform/typeface.hpp"
#include "platform/ui_internal.hpp"

namespace mac::sim {

namespace {

namespace rt = objc::detail;

// Each overload drops one cairo reference. An object that cairo still holds elsewhere, such as a
// pattern set as the source, lives on until that reference goes too.
struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using Context = std::unique_ptr<cairo_t, CairoFree>;
using Surface = std::unique_ptr<cairo_surface_t, CairoFree>;
using Pattern = std::unique_ptr<cairo_pattern_t, CairoFree>;

void colour(cairo_t* c, Rgb v, double a = 1.0) { cairo_set_source_rgba(c, v.r / 255.0, v.g / 255.0, v.b / 255.0, a); }

// Adds a shape to the current path without clearing it, so shapes can be gathered into one path; a
// caller that wants this shape alone calls cairo_new_path first. Corners are circular, with the
// smallest of rx, ry and half of either side as radius: a 100 by 20 rectangle asked for 15 gets
// 10.
void rounded(cairo_t* c, CGRect r, double rx, double ry) {
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    const double rad = std::fmax(0, std::fmin(std::fmin(rx, ry), std::fmin(w / 2, h / 2)));
    cairo_new_sub_path(c);
    if (rad <= 0) {
        cairo_rectangle(c, x, y, w, h);
        return;
    }
    // Angles grow clockwise while y points down: top right, bottom right, bottom left, top left.
    // cairo_arc joins each arc to the end of the last with a straight line, which makes the sides.
    cairo_arc(c, x + w - rad, y + rad, rad, -M_PI / 2, 0);
    cairo_arc(c, x + w - rad, y + h - rad, rad, 0, M_PI / 2);
    cairo_arc(c, x + rad, y + h - rad, rad, M_PI / 2, M_PI);
    cairo_arc(c, x + rad, y + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(c);
}

// The drawing calls of a view, onto cairo.
class CairoCanvas final : public appkit::Canvas {
public:
    // Borrows the context, which must outlive the canvas. Colours start as opaque black.
    explicit CairoCanvas(cairo_t* c) : c_(c) {}
    void set_fill(appkit::Rgba v) override { fill_ = v; }
    void set_stroke(appkit::Rgba v) override { stroke_ = v; }
    void fill(const std::vector<NSBezierPath::Shape>& shapes, NSWindingRule rule) override {
        path(shapes, rule);
        // Set anew for each call, because fill, stroke and gradient share the context's single
        // source.
        source(fill_);
        cairo_fill(c_);
    }
    void stroke(const std::vector<NSBezierPath::Shape>& shapes, CGFloat width) override {
        path(shapes, NSWindingRuleNonZero);
        cairo_set_line_width(c_, width);
        source(stroke_);
        cairo_stroke(c_);
    }
    void clip(const std::vector<NSBezierPath::Shape>& shapes, NSWindingRule rule) override {
        path(shapes, rule);
        // Narrows the clip already in place and lasts beyond this call; the cairo_restore in
        // draw_view lifts it.
        cairo_clip(c_);
    }
    void gradient(NSPoint from, NSPoint to, appkit::Rgba a, appkit::Rgba b) override {
        Pattern p(cairo_pattern_create_linear(from.x, from.y, to.x, to.y));
        cairo_pattern_add_color_stop_rgba(p.get(), 0, a.r, a.g, a.b, a.a);
        cairo_pattern_add_color_stop_rgba(p.get(), 1, b.r, b.g, b.b, b.a);
        cairo_set_source(c_, p.get());
        // Covers the whole clip region, so a view clips to a shape first to get a gradient inside
        // it. Beyond `from` and `to` the end colours carry on.
        cairo_paint(c_);
    }

private:
    // Puts the shapes into one path so that the winding rule sees them together: with even-odd, a
    // rectangle inside another leaves a hole.
    void path(const std::vector<NSBezierPath::Shape>& shapes, NSWindingRule rule) {
        cairo_new_path(c_);
        for (const auto& s : shapes) rounded(c_, s.rect, s.rx, s.ry);
        cairo_set_fill_rule(c_, rule == NSWindingRuleEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    }
    void source(appkit::Rgba v) { cairo_set_source_rgba(c_, v.r, v.g, v.b, v.a); }
    cairo_t* c_;
    appkit::Rgba fill_{0, 0, 0, 1}, stroke_{0, 0, 0, 1};
};

// y is the baseline of the line, not its top, so callers add most of the text's height to the top
// of a row.
void text(cairo_t* c, const std::string& s, double x, double baseline, double size) {
    typeface::draw_line(c, typeface::Face{size}, s, x, baseline);
}

struct WinShot {
    Window w;
    std::string app;
};

struct DeskShot {
    std::vector<Display> displays;
    std::vector<WinShot> back_to_front;
};

// Returns copies, so the transaction ends with this function and the slow drawing runs without it.
DeskShot shoot_desktop() {
    detail::Txn t(detail::Txn::Access::Read);
    DeskShot d;
    d.displays = t.d.displays;
    // Walked from the end, since the order lists the front window first and drawing needs the back
    // one first.
    for (auto it = t.d.order.rbegin(); it != t.d.order.rend(); ++it) {
        const auto& n = t.d.nodes.at(*it);
        const Window& w = n.win->w;
        const auto& p = t.d.procs.at(n.pid);
        if (!w.in_window_server || w.minimized || p.hidden || !detail::on_space(t.d, w)) continue;
        d.back_to_front.push_back({w, p.p.name});
    }
    // Higher layers are drawn later and so end up on top. The sort must be stable to keep the
    // stacking within a layer: layers 0, 3, 0 become 0, 0, 3 with the two zeros in their old
    // order.
    std::stable_sort(d.back_to_front.begin(), d.back_to_front.end(),
                     [](const WinShot& a, const WinShot& b) { return a.w.layer < b.w.layer; });
    return d;
}

// The right and bottom edges are outside, so a point on the border of two adjoining displays
// belongs to one of them: with a display from 0 to 1440, x = 1440 is the neighbour's.
bool inside_any(const std::vector<Display>& ds, CGPoint p) {
    return std::any_of(ds.begin(), ds.end(), [&](const Display& d) {
        return p.x >= d.frame.origin.x && p.x < d.frame.origin.x + d.frame.size.width && p.y >= d.frame.origin.y &&
               p.y < d.frame.origin.y + d.frame.size.height;
    });
}

void draw_displays(cairo_t* c, const DeskShot& d) {
    for (std::size_t i = 0; i < d.displays.size(); ++i) {
        const Display& ds = d.displays[i];
        const CGRect f = ds.frame, v = ds.visible;
        colour(c, kPictureDesktop);
        cairo_rectangle(c, f.origin.x, f.origin.y, f.size.width, f.size.height);
        cairo_fill(c);
        // The menu bar and Dock are the gaps between the frame and its visible part. A frame of
        // height 900 at y 0 with a visible part of height 805 at y 25 gives a top strip of 25 and
        // a bottom strip of 900 - 830 = 70.
        const double top = v.origin.y - f.origin.y;
        const double bottom = f.origin.y + f.size.height - (v.origin.y + v.size.height);
        if (top > 0) {
            colour(c, kPictureMenuBar);
            cairo_rectangle(c, f.origin.x, f.origin.y, f.size.width, top);
            cairo_fill(c);
        }
        if (bottom > 0) {
            colour(c, kPictureDock);
            cairo_rectangle(c, f.origin.x, v.origin.y + v.size.height, f.size.width, bottom);
            cairo_fill(c);
        }
        colour(c, Rgb{200, 200, 210});
        text(c, ds.name.empty() ? "display " + std::to_string(i + 1) : ds.name, f.origin.x + 8,
             f.origin.y + f.size.height - bottom - 8, 12);
    }
}

// Draws on the first display only, and nothing at all without a status title.
void draw_status(cairo_t* c, const DeskShot& d, bool open_menu) {
    auto title = status_title();
    if (!title || d.displays.empty()) return;
    const CGRect f = d.displays.front().frame;
    const double bar = d.displays.front().visible.origin.y - f.origin.y;
    const double x = f.origin.x + f.size.width - 200;
    colour(c, Rgb{0, 0, 0});
    // A bar thinner than 16 counts as 16, which keeps the title's baseline at least 9 points below
    // the display's top edge.
    text(c, *title, x, f.origin.y + std::fmax(bar, 16) - 7, 13);
    if (!open_menu) return;
    const auto rows = status_menu();
    const double row_h = 22;
    // Measured with the tick for ticked and unticked rows alike, so the menu's width does not
    // change when a row's state does.
    double w = 320;
    for (const auto& r : rows)
        if (!r.separator) w = std::fmax(w, 20 + typeface::measure(typeface::Face{13}, "\u2713 " + r.title).width);
    // As macOS places a menu: under its item, moved left as far as it takes
    // to stay on the item's display.
    const double left = std::fmax(f.origin.x, std::fmin(x - 10, f.origin.x + f.size.width - w));
    // On a display from 0 to 1440 the title stands at 1240, and a menu 320 wide starts at
    // min(1230, 1120) = 1120. A menu wider than the display starts at its left edge and runs over
    // the right one.
    const double tx = left + 10;
    double y = f.origin.y + std::fmax(bar, 16) + 2;
    colour(c, Rgb{246, 246, 248});
    // The 8 extra points are 4 above the first row and 4 below the last: three rows make 74.
    cairo_rectangle(c, left, y, w, row_h * static_cast<double>(rows.size()) + 8);
    cairo_fill(c);
    y += 4;
    for (const auto& r : rows) {
        if (r.separator) {
            colour(c, Rgb{200, 200, 200});
            cairo_rectangle(c, tx - 2, y + row_h / 2, w - 16, 1);
            cairo_fill(c);
        } else {
            colour(c, r.enabled ? Rgb{0, 0, 0} : Rgb{150, 150, 150});
            text(c, (r.state ? "\u2713 " : "   ") + r.title, tx, y + 16, 13);
        }
        y += row_h;
    }
}

void draw_window(cairo_t* c, const WinShot& s, const std::vector<Display>& ds) {
    const CGRect f = s.w.frame;
    const CGPoint centre{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    // Judged by the centre, not by overlap: a window 800 wide at x 1439 still shows a sliver on a
    // 1440 display, but its centre at 1839 is on none, so it gets a dashed outline.
    const bool parked = !inside_any(ds, centre);
    const Rgb face = picture_colour(s.w.pid);
    // The window's alpha applies to the body alone; the title strip and outline stay opaque, so a
    // fully transparent window can still be seen.
    colour(c, face, s.w.alpha);
    cairo_rectangle(c, f.origin.x, f.origin.y, f.size.width, f.size.height);
    cairo_fill(c);
    colour(c, Rgb{static_cast<std::uint8_t>(face.r * 0.7), static_cast<std::uint8_t>(face.g * 0.7),
                  static_cast<std::uint8_t>(face.b * 0.7)});
    cairo_rectangle(c, f.origin.x, f.origin.y, f.size.width, std::fmin(22.0, f.size.height));
    cairo_fill(c);
    colour(c, Rgb{20, 20, 20});
    cairo_set_line_width(c, 1);
    if (parked) {
        const double dash[] = {6, 4};
        cairo_set_dash(c, dash, 2, 0);
    }
    // Half a point in, so that the line, 1 wide, lies wholly within the frame.
    cairo_rectangle(c, f.origin.x + 0.5, f.origin.y + 0.5, f.size.width - 1, f.size.height - 1);
    cairo_stroke(c);
    // The dash belongs to the context and was set outside the save below, so without this the next
    // window's outline would be dashed as well.
    cairo_set_dash(c, nullptr, 0, 0);
    // Keeps a long title from running over neighbouring windows.
    cairo_save(c);
    cairo_rectangle(c, f.origin.x, f.origin.y, f.size.width, f.size.height);
    cairo_clip(c);
    colour(c, Rgb{255, 255, 255});
    text(c, s.app + " #" + std::to_string(s.w.id) + (s.w.title.empty() ? "" : " " + s.w.title), f.origin.x + 6,
         f.origin.y + 15, 12);
    cairo_restore(c);
}

// Declared ahead because draw_box and draw_view call each other for a box's content.
void draw_view(cairo_t* c, NSView* v);

// Inside the 2 pt padding that sizeToFit leaves.
void draw_label(cairo_t* c, NSTextField* t) {
    // Without a text colour the text takes whatever source the context has.
    if (NSColor* col = t->textColor())
        cairo_set_source_rgba(c, col->redComponent(), col->greenComponent(), col->blueComponent(), col->alphaComponent());
    typeface::draw(c, typeface::of(t->font()), t->stringValue(), 2, 0);
}

void draw_box(cairo_t* c, NSBox* b) {
    const NSRect r = b->bounds();
    const double bw = b->borderWidth();
    if (NSColor* fill = b->fillColor()) {
        cairo_set_source_rgba(c, fill->redComponent(), fill->greenComponent(), fill->blueComponent(),
                              fill->alphaComponent());
        cairo_new_path(c);
        rounded(c, r, b->cornerRadius(), b->cornerRadius());
        cairo_fill(c);
    }
    // Drawn after the fill, to lie over its edge, and inset by half its width, since a stroke
    // spreads to both sides of its path: a border of 2 runs along a rectangle 1 in from the bounds
    // and touches them from inside.
    if (NSColor* border = b->borderColor(); border && bw > 0) {
        cairo_set_source_rgba(c, border->redComponent(), border->greenComponent(), border->blueComponent(),
                              border->alphaComponent());
        cairo_set_line_width(c, bw);
        cairo_new_path(c);
        rounded(c, CGRectMake(bw / 2, bw / 2, r.size.width - bw, r.size.height - bw), b->cornerRadius(),
                b->cornerRadius());
        cairo_stroke(c);
    }
    if (NSView* content = b->contentView()) {
        const NSSize m = b->contentViewMargins();
        cairo_save(c);
        // draw_view expects the view's top left corner at the origin.
        cairo_translate(c, m.width, m.height);
        draw_view(c, content);
        cairo_restore(c);
    }
}

// Draws a view at the origin of `c`, in top-left coordinates of its bounds.
void draw_view(cairo_t* c, NSView* v) {
    // Labels and boxes are drawn from their properties, without a drawRect call. The test follows
    // the class chain, so a class derived from NSTextField takes this way too, and the cast relies
    // on that test.
    if (rt::is_kind_of(v, rt::builtin("NSTextField"))) return draw_label(c, static_cast<NSTextField*>(v));
    if (rt::is_kind_of(v, rt::builtin("NSBox"))) return draw_box(c, static_cast<NSBox*>(v));
    const NSRect b = v->bounds();
    cairo_save(c);
    // An unflipped view counts y upwards from its bottom edge. In a view 20 high, its y 0 lands at
    // 20 and its y 20 at 0.
    if (!v->isFlipped()) {
        cairo_translate(c, 0, b.size.height);
        cairo_scale(c, 1, -1);
    }
    CairoCanvas canvas(c);
    {
        // The inner scope ends the Drawing before the canvas it refers to goes away.
        appkit::Drawing drawing(canvas);
        v->drawRect(b);
    }
    cairo_restore(c);
}

void draw_panels(cairo_t* c, CGFloat height) {
    // Must stay in scope while `shown` is in use, which holds bare pointers to these panels.
    auto panels = ui::all_panels();
    std::vector<NSPanel*> shown;
    for (const auto& e : ui::panel_entries(height))
        for (const auto& p : panels)
            if (p->windowNumber() == e.number) shown.insert(shown.begin(), p.get());  // back to front
    for (NSPanel* p : shown) {
        NSView* v = p->contentView();
        if (!v) continue;
        // Panel frames count y upwards from the bottom of the first display; the picture counts it
        // downwards.
        const CGRect f = appkit::flip(p->frame(), height);
        cairo_save(c);
        cairo_translate(c, f.origin.x, f.origin.y);
        cairo_rectangle(c, 0, 0, f.size.width, f.size.height);
        cairo_clip(c);
        // The panel is drawn whole into a group and faded once. Fading each shape by itself would
        // let the lower ones show through those on top.
        cairo_push_group(c);
        draw_view(c, v);
        cairo_pop_group_to_source(c);
        cairo_paint_with_alpha(c, p->alphaValue());
        cairo_restore(c);
    }
}

// Shows the last alert of the list alone, centred across the first display with a third of the
// free height above it: at 1440 by 900 and without a checkbox, x is 510 and y about 243.
void draw_alert(cairo_t* c, const DeskShot& d) {
    const auto shown = alerts();
    if (shown.empty() || d.displays.empty()) return;
    const AlertShown& a = shown.back();
    const CGRect f = d.displays.front().frame;
    const double w = 420, h = 170 + 26.0 * (a.checkbox ? 1 : 0);
    const double x = f.origin.x + (f.size.width - w) / 2, y = f.origin.y + (f.size.height - h) / 3;
    colour(c, Rgb{236, 236, 238});
    cairo_new_path(c);
    rounded(c, CGRectMake(x, y, w, h), 10, 10);
    cairo_fill(c);
    colour(c, Rgb{0, 0, 0});
    text(c, a.title, x + 20, y + 32, 15);
    colour(c, Rgb{60, 60, 60});
    // First line only; without a line break find gives npos and substr keeps the whole text.
    text(c, a.text.substr(0, a.text.find('\n')), x + 20, y + 58, 12);
    if (a.checkbox) text(c, (a.checkbox_state ? "[x] " : "[ ] ") + a.checkbox_title, x + 20, y + 86, 12);
    double bx = x + w - 20;
    // Placed from the right edge inwards, last button first, so button 0 ends up leftmost. With
    // widths 60 and 80 the second starts at 320 from the alert's left side and the first at 250.
    // The index is signed so that the loop can end at -1.
    for (int i = static_cast<int>(a.buttons.size()) - 1; i >= 0; --i) {
        const std::string& title = a.buttons[static_cast<std::size_t>(i)];
        const double bw = 16 + typeface::measure(typeface::Face{12}, title).width;
        bx -= bw;
        colour(c, i == 0 ? Rgb{40, 110, 230} : (a.destructive == i ? Rgb{220, 60, 50} : Rgb{255, 255, 255}));
        cairo_new_path(c);
        rounded(c, CGRectMake(bx, y + h - 44, bw, 26), 6, 6);
        cairo_fill(c);
        colour(c, i == 0 || a.destructive == i ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
        text(c, title, bx + 8, y + h - 26, 12);
        bx -= 10;
    }
}

}  // namespace

Rgb picture_colour(pid_t pid) {
    // Well apart from one pid to the next, never near the desktop's blue.
    static constexpr Rgb faces[] = {{214, 120, 92},  {120, 180, 110}, {200, 170, 80},  {170, 110, 190},
                                    {90, 170, 170},  {220, 140, 170}, {150, 150, 150}, {190, 200, 110}};
    // Pids that differ by a multiple of 8 share a colour: 1003 gives 3, the fourth entry. The cast
    // keeps a negative pid from giving a negative index.
    return faces[static_cast<unsigned>(pid) % std::size(faces)];
}

// Takes a point of the desktop, not a pixel: with origin -20 and scale 2, x 10 is column 60. A
// point off the picture gives a default Rgb.
Rgb Picture::at(CGPoint p) const {
    // floor, because a plain cast would round -0.5 up to 0 and take a point just outside for the
    // first column.
    const int x = static_cast<int>(std::floor((p.x - origin.x) * scale));
    const int y = static_cast<int>(std::floor((p.y - origin.y) * scale));
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const std::uint32_t v = argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

bool Picture::save_png(const std::string& path, std::string* why) const {
    std::string no;
    // Refused before the open, which would empty a file already there.
    if (width <= 0 || height <= 0) no = path + ": an empty picture";
    // Through the descriptor the rule for the stand-in's files opened: cairo
    // would open the name itself, through a link or onto a pipe.
    const int fd = no.empty() ? open_own_file(path, false, no) : -1;
    if (fd < 0) {
        if (why) *why = no;
        return false;
    }
    // Written, never changed: cairo only reads what it is handed here.
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(argb.data()));
    Surface s(cairo_image_surface_create_for_data(bytes, CAIRO_FORMAT_RGB24, width, height, width * 4));
    const auto put = [](void* to, const unsigned char* data, unsigned int length) {
        const int out = *static_cast<int*>(to);
        // cairo hands over chunks, and write may take part of one, so the rest is offered again
        // until the chunk is through.
        for (unsigned int at = 0; at < length;) {
            const ssize_t n = ::write(out, data + at, length - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
            at += static_cast<unsigned int>(n);
        }
        return CAIRO_STATUS_SUCCESS;
    };
    int out = fd;
    const bool ok = cairo_surface_write_to_png_stream(s.get(), put, &out) == CAIRO_STATUS_SUCCESS;
    // close comes first in the condition so that it runs even when the drawing to the stream
    // failed. The file was emptied at the open, so a failure here can leave it partly written.
    if (::close(fd) != 0 || !ok) {
        if (why) *why = path + ": could not be written";
        return false;
    }
    return true;
}

void release_picture_caches_at_exit() { typeface::release_at_exit(); }

void keep_picture_caches_at_exit() { typeface::keep_at_exit(); }

std::optional<Picture> read_png(const std::string& path) {
    Surface s(cairo_image_surface_create_from_png(path.c_str()));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    const cairo_format_t format = cairo_image_surface_get_format(s.get());
    // Both formats keep one 32-bit word a pixel, as argb does; other formats are turned away.
    // ARGB32 colours are premultiplied, so a fully transparent pixel reads as black through
    // Picture::at.
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return std::nullopt;
    cairo_surface_flush(s.get());
    Picture pic;
    pic.width = cairo_image_surface_get_width(s.get());
    pic.height = cairo_image_surface_get_height(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    const unsigned char* data = cairo_image_surface_get_data(s.get());
    pic.argb.resize(static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height));
    // Copied by rows, since cairo's stride may be longer than width * 4.
    for (int y = 0; y < pic.height; ++y)
        std::memcpy(&pic.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(pic.width)],
                    data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(pic.width) * 4);
    return pic;
}

// The drawing's calls, kept by cairo to be played onto pixels later.
struct Sketch::Drawing {
    Surface recording;
    int width = 0, height = 0;
    CGPoint origin{};
    double scale = 1.0;
};

Sketch::Sketch(std::unique_ptr<Drawing> d) : d_(std::move(d)) {}
Sketch::Sketch(Sketch&&) noexcept = default;
Sketch& Sketch::operator=(Sketch&&) noexcept = default;
// These members are defined below Drawing because unique_ptr needs the complete type to delete it.
Sketch::~Sketch() = default;

Sketch sketch(const PictureOptions& o) {
    const DeskShot d = shoot_desktop();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The smallest rectangle round the displays. The first one seeds it, so that point 0,0 is not
    // drawn in when no display reaches it. Displays from -1920 to 0 and from 0 to 1440 give x0 =
    // -1920 and x1 = 1440.
    for (std::size_t i = 0; i < d.displays.size(); ++i) {
        const CGRect f = d.displays[i].frame;
        if (i == 0 || f.origin.x < x0) x0 = f.origin.x;
        if (i == 0 || f.origin.y < y0) y0 = f.origin.y;
        if (i == 0 || f.origin.x + f.size.width > x1) x1 = f.origin.x + f.size.width;
        if (i == 0 || f.origin.y + f.size.height > y1) y1 = f.origin.y + f.size.height;
    }
    auto s = std::make_unique<Sketch::Drawing>();
    // Zero, negative, infinite and NaN scales fall back to 1.
    s->scale = o.scale > 0 && std::isfinite(o.scale) ? o.scale : 1.0;
    const double margin = std::fmax(0, o.margin);
    s->origin = CGPointMake(x0 - margin, y0 - margin);
    // Rounded up so that a part pixel at the edge is kept. Those two displays with a margin of 20
    // at scale 0.5 make (3360 + 40) * 0.5 = 1700 pixels.
    s->width = static_cast<int>(std::ceil((x1 - x0 + 2 * margin) * s->scale));
    s->height = static_cast<int>(std::ceil((y1 - y0 + 2 * margin) * s->scale));
    const cairo_rectangle_t extents{0, 0, static_cast<double>(s->width), static_cast<double>(s->height)};
    s->recording.reset(cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extents));
    Context c(cairo_create(s->recording.get()));
    cairo_scale(c.get(), s->scale, s->scale);
    // After the scale, so a point p lands on pixel (p - origin) * scale, the same mapping that
    // Picture::at uses; the two must change together.
    cairo_translate(c.get(), -s->origin.x, -s->origin.y);
    colour(c.get(), kPictureBackground);
    cairo_paint(c.get());
    // Later calls cover earlier ones: displays, windows, panels, the status item with its menu,
    // then the alert.
    draw_displays(c.get(), d);
    for (const auto& w : d.back_to_front) draw_window(c.get(), w, d.displays);
    const CGFloat height = d.displays.empty() ? 0 : d.displays.front().frame.size.height;
    if (o.panels) draw_panels(c.get(), height);
    draw_status(c.get(), d, o.open_menu);
    if (o.last_alert) draw_alert(c.get(), d);
    return Sketch(std::move(s));
}

// Leaves the sketch as it is. An empty one gives a picture without pixels, which save_png refuses.
Picture develop(const Sketch& sketch) {
    const Sketch::Drawing& s = *sketch.d_;
    Picture pic;
    pic.scale = s.scale;
    pic.origin = s.origin;
    pic.width = s.width;
    pic.height = s.height;
    if (s.width <= 0 || s.height <= 0) return pic;
    // Played straight into the picture's pixels: a row of RGB24 is 4 bytes a
    // pixel with nothing between rows.
    pic.argb.resize(static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height));
    // Draws into the vector's own memory, so argb must not be resized while this surface exists.
    Surface surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pic.argb.data()),
                                                        CAIRO_FORMAT_RGB24, pic.width, pic.height, pic.width * 4));
    Context c(cairo_create(surface.get()));
    cairo_set_source_surface(c.get(), s.recording.get(), 0, 0);
    cairo_paint(c.get());
    // cairo may hold drawing back until a flush; the caller reads the pixels directly.
    cairo_surface_flush(surface.get());
    return pic;
}

Picture picture(const PictureOptions& o) { return develop(sketch(o)); }

}  // namespace mac::sim
