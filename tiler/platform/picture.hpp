#pragma once
// Pictures of the simulated desktop, for people: the displays with the menu
// bar (and the status title) and the Dock strip, the windows back to front
// labelled "App #id title", windows parked beyond the displays' edges where
// they peek out (dashed), this process's panels drawn by their views (the
// focus border, toasts at their alpha, the shortcuts panel, the outline),
// and on request the open status menu and the last alert.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cg.hpp"
#include "platform/libsystem.hpp"

namespace mac::sim {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The fixed colours of a picture.
constexpr Rgb kPictureBackground{24, 24, 28};
constexpr Rgb kPictureDesktop{58, 90, 128};
constexpr Rgb kPictureMenuBar{232, 232, 236};
constexpr Rgb kPictureDock{70, 70, 78};
// A window's face: one colour per application.
Rgb picture_colour(pid_t pid);

struct PictureOptions {
    double scale = 1.0;      // pixels per point
    double margin = 60;      // points around the displays, where parked windows show
    bool open_menu = false;  // the status menu, open under its title
    bool last_alert = false; // the last alert shown, over the main display
    bool panels = true;      // off: any thread may draw, without this process's panels
};

struct Picture {
    int width = 0, height = 0;
    CGPoint origin{};                 // the global point at the top-left pixel
    double scale = 1.0;
    std::vector<std::uint32_t> argb;  // row by row, 0xXXRRGGBB (the top byte means nothing)

    // The colour at a global point.
    Rgb at(CGPoint p) const;
    // Writes a PNG by the rule for the stand-in's files (platform/own_file);
    // false, with the reason in `why`, when it is refused or cannot be written.
    bool save_png(const std::string& path, std::string* why = nullptr) const;
};

// A PNG as `save_png` wrote it; none when it cannot be read. A PNG keeps
// neither origin nor scale: set them to look at it by global points.
std::optional<Picture> read_png(const std::string& path);

// A picture drawn but not yet in pixels: quick to take, and developed on any
// thread, so that whoever waits for the moment does not wait for the pixels.
class Sketch {
public:
    Sketch(Sketch&&) noexcept;
    Sketch& operator=(Sketch&&) noexcept;
    ~Sketch();

private:
    struct Drawing;
    explicit Sketch(std::unique_ptr<Drawing> d);
    std::unique_ptr<Drawing> d_;
    friend Sketch sketch(const PictureOptions& o);
    friend Picture develop(const Sketch& s);
};

// Main thread only when panels are drawn and shown (their views draw).
Sketch sketch(const PictureOptions& o = {});
Picture develop(const Sketch& s);
// Both at once.
Picture picture(const PictureOptions& o = {});

// The caches pictures draw with (the fonts', cairo's) are let go at exit, so
// that the leak checker sees none, once nothing draws any more. The first
// text drawn registers that; an exit handler that still draws or writes
// pictures calls this before registering itself, so that it runs first, and
// `keep_picture_caches_at_exit` when it leaves a write running.
void release_picture_caches_at_exit();
void keep_picture_caches_at_exit();

}  // namespace mac::sim
