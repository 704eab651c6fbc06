#include <string>
#include <vector>

#include "platform/scenario.hpp"
#include "vorlix_rirur.hpp"

int main(int argc, char** argv) {
    // On the stand-in the desktop may be scripted; on a Mac this is the whole start.
    mac::scenario::play_from_environment();
    return vorlix_rirur::main(std::vector<std::string>(argv, argv + argc));
}
