// Draws a desktop file to a PNG: what a program left on the simulated desktop
// when it ended, or where a killed one left it.
//
//   desktop-picture DESKTOP.json OUT.png

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/picture.hpp"
#include "platform/sim.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DESKTOP.json OUT.png\n", argv[0]);
        return 2;
    }
    // Only read the file: never attach it, which would take it over.
    unsetenv("VORLIX_RIRUR_DESKTOP");
    std::string error;
    if (!mac::sim::load_file(argv[1], &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    mac::sim::PictureOptions o;
    o.panels = false;
    if (!mac::sim::picture(o).save_png(argv[2], &error)) {
        std::fprintf(stderr, "picture not written: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
