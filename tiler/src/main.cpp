#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/log.hpp"
#include "platform/scenario.hpp"
#include "sys/exit.hpp"
#include "vorlix_rirur.hpp"
#include "wm/own_writes.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> command_line(argv, argv + argc);
    // On the stand-in the desktop may be scripted, and the program answers the
    // scenario's settled point; on a Mac this is the whole start.
    mac::scenario::set_settler([](mac::clock::Instant deadline, const std::set<pid_t>& excused, bool engine_only) {
        const wm::Settled s = app::settle(excused, deadline, engine_only);
        return mac::scenario::Settled{s.reached, s.quitting, s.busy};
    });
    // The player checks at each settled point that every write a window was
    // sent went through the book.
    mac::scenario::set_write_book([] {
        std::map<std::uint32_t, mac::scenario::Booked> out;
        for (const auto& [w, c] : wm::own_write_counts()) out.emplace(w, mac::scenario::Booked{c.pos, c.size});
        return out;
    });
    // A "log" expectation reads the log where the program writes it, also when its folder is refused.
    mac::scenario::set_log_file([] { return logfile::log_path_as_found(); });
    if (!mac::scenario::play_from_environment()) return mac::scenario::EXIT_SCENARIO_REFUSED;
    // A run loop that returns leaves threads running: the same way out as any exit.
    sys::exit_process(vorlix_rirur::main(command_line));
}
