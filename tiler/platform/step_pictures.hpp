#pragma once
// The pictures the scenario player takes, one after each step that is not an
// expectation. A picture is sketched at its moment, on the player's way (the
// drawing's calls kept, a millisecond or two); a thread of its own turns it
// into pixels and writes the PNG (tens of milliseconds, far more on a busy
// machine), so that the steps after it come at their times whether pictures
// are taken or not. Internal to the scenario driver.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/clock.hpp"

namespace mac::scenario {

// "key-alt-shift-1", "open-notes-1", "menu-quit": the picture of a step is
// named after it.
std::string picture_slug(const nlohmann::json& step);

// How the player waits while the main thread sketches: `pause` waits on the
// process clock until `done` holds or `t` has come, false when the player
// stops; `wake` makes it look at `done` again.
struct PlayerWait {
    std::function<bool(clock::Instant t, const std::function<bool()>& done)> pause;
    std::function<void()> wake;
};

class StepPictures {
public:
    // Into `folder`, made when missing, with its list steps.txt emptied.
    // VORLIX_RIRUR_PICTURE_LAG_MS (a test's knob) makes each write that many
    // milliseconds slower, as on a machine far busier than any.
    explicit StepPictures(std::filesystem::path folder);
    // Waits for the writes as `drain` does; a write still going then is left
    // to finish on its own.
    ~StepPictures();
    StepPictures(const StepPictures&) = delete;
    StepPictures& operator=(const StepPictures&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Takes the picture `file` of the step `what`, at `at` in the scenario,
    // now: sketched on the main thread when the program's run loop is there to
    // do it, so that its panels are in it, and without them otherwise (or
    // when the main thread does not come to it within 3 s); with the status
    // menu open when asked. Nothing is taken when the player stops meanwhile.
    void take(const std::string& file, clock::Duration at, const nlohmann::json& what, bool open_menu,
              const PlayerWait& wait);

    // Waits, up to WRITE_LIMIT of real time, until every picture taken is
    // written and listed; those not yet begun then are dropped, with a line
    // on stderr. A PNG is whole once its name is there.
    void drain();

private:
    struct Queue;
    static void write_all(const std::shared_ptr<Queue>& queue);

    std::filesystem::path folder_;
    std::shared_ptr<Queue> queue_;  // shared with the writer, which may outlive this
    std::thread writer_;
};

// Generous: a picture takes tens of milliseconds at rest, a second on a loaded
// machine under the sanitizers; the limit is there for a write that hangs.
inline constexpr std::chrono::seconds WRITE_LIMIT{30};

}  // namespace mac::scenario
