#pragma once
// Internal to the stand-in: the one typeface behind its text. A label is
// measured with the same cairo face and size that the picture draws it in,
// so a label sized to fit shows all of its text. Metrics are unhinted: a
// text's size in points is the same at every picture scale.

#include <cairo.h>

#include <string_view>

class NSFont;

namespace mac::typeface {

struct Face {
    double size = 13;  // points
    bool mono = false;
    bool bold = false;
};
// The face an NSFont draws in (none: the 13 pt system font); semibold and
// heavier draw bold.
Face of(const NSFont* font);

// Lines apart by their line feeds.
struct Block {
    double width = 0;   // the widest line: its advance, or its ink where that reaches further
    double height = 0;  // one line height per line
};
Block measure(const Face& f, std::string_view text);
double line_height(const Face& f);

// Draws the lines of `text` down from a top-left point, one line height apart.
void draw(cairo_t* c, const Face& f, std::string_view text, double x, double top);
// Draws one line on a baseline.
void draw_line(cairo_t* c, const Face& f, std::string_view line, double x, double baseline);

// The caches of the fonts and of cairo are let go at exit, so that the leak
// checker sees none; registered by the first text (see
// release_picture_caches_at_exit in picture.hpp).
void release_at_exit();
void keep_at_exit();

}  // namespace mac::typeface
