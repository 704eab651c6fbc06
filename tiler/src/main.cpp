#include <string>
#include <vector>

#include "app/app.hpp"
#include "platform/scenario.hpp"
#include "vorlix_rirur.hpp"

int main(int argc, char** argv) {
    // On the stand-in the desktop may be scripted; on a Mac this is the whole start.
    if (!mac::scenario::play_from_environment()) return mac::scenario::EXIT_SCENARIO_REFUSED;
    // A run loop that returns leaves threads running: the same way out as any exit.
    app::exit_process(vorlix_rirur::main(std::vector<std::string>(argv, argv + argc)));
}
