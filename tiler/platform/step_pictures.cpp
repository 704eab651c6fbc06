#include "platform/step_pictures.hpp"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/own_file.hpp"
#include "platform/picture.hpp"
#include "platform/script.hpp"
#include "platform/sim_ui.hpp"
#include "platform/ui_internal.hpp"

namespace mac::scenario {

namespace fs = std::filesystem;
using nlohmann::json;

std::string picture_slug(const json& s) {
    const std::string kind = kind_of(s);
    std::string what;
    if (s.contains(kind)) {
        const json& v = s[kind];
        if (v.is_string()) {
            what = v.get<std::string>();
        } else if (v.is_object()) {
            for (const char* k : {"title", "app", "name", "domain"})
                if (v.contains(k) && v[k].is_string()) {
                    what = v[k].get<std::string>();
                    break;
                }
        } else if (v.is_array() && kind == "displays") {
            what = std::to_string(v.size());
        } else if (v.is_boolean() || v.is_number()) {
            what = v.dump();
        }
    }
    std::string out;
    for (char c : kind + "-" + what) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) out.push_back(static_cast<char>(std::tolower(u)));
        else if (c == '/') out += out.empty() || out.back() == '-' ? "slash" : "-slash";
        else if (!out.empty() && out.back() != '-') out.push_back('-');
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.size() > 48) out.resize(48);
    return out;
}

struct StepPictures::Queue {
    struct Job {
        sim::Sketch sketch;
        fs::path file;
        std::string line;  // in steps.txt
    };
    std::mutex m;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool writing = false;  // a job taken off `jobs` and not yet written
    bool closed = false;
    bool list_refused = false;  // steps.txt, told once; the writer's alone once it runs
    std::chrono::milliseconds lag{0};
};

namespace {

// Whole or not at all: a reader never finds half a picture under its name.
// Both names keep to the rule for the stand-in's files.
void write_png(const sim::Sketch& s, const fs::path& file) {
    fs::path part = file;
    part += ".part";
    std::string why;
    std::error_code ec;
    if (sim::develop(s).save_png(part.string(), &why)) {
        if (auto no = sim::refused_to_write(file)) {
            why = *no;
        } else {
            fs::rename(part, file, ec);
            if (!ec) return;
            why = file.string() + ": " + ec.message();
        }
    }
    // A part of its own is taken away, never what stood at its name.
    if (!sim::refused_to_write(part)) fs::remove(part, ec);
    std::fprintf(stderr, "scenario: picture not written: %s\n", why.c_str());
}

// A line of steps.txt, by the rule for the stand-in's files: a refusal is told once.
void list(bool& refused, const fs::path& file, const std::string& line, bool append) {
    std::string why;
    if (refused || sim::write_own_file(file, line, append, why)) return;
    refused = true;
    std::fprintf(stderr, "scenario: steps.txt not written: %s\n", why.c_str());
}

}  // namespace

StepPictures::StepPictures(fs::path folder) : folder_(std::move(folder)), queue_(std::make_shared<Queue>()) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    list(queue_->list_refused, folder_ / "steps.txt", "", false);
    if (const char* lag = std::getenv("VORLIX_RIRUR_PICTURE_LAG_MS"); lag && *lag)
        queue_->lag = std::chrono::milliseconds(std::max(0L, std::strtol(lag, nullptr, 10)));
    // Not one of the program's threads: it never reads the clock, and a
    // test's manual clock does not wait for it.
    writer_ = std::thread(write_all, queue_);
}

StepPictures::~StepPictures() {
    drain();
    bool idle = false;
    {
        std::lock_guard g(queue_->m);
        queue_->closed = true;
        idle = !queue_->writing;
    }
    queue_->changed.notify_all();
    if (idle) writer_.join();
    else writer_.detach();
}

void StepPictures::write_all(const std::shared_ptr<Queue>& q) {
    std::unique_lock lk(q->m);
    for (;;) {
        q->changed.wait(lk, [&] { return !q->jobs.empty() || q->closed; });
        if (q->jobs.empty()) return;
        const Queue::Job job = std::move(q->jobs.front());
        q->jobs.pop_front();
        q->writing = true;
        lk.unlock();
        if (q->lag > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(q->lag);
        write_png(job.sketch, job.file);
        list(q->list_refused, job.file.parent_path() / "steps.txt", job.line + "\n", true);
        lk.lock();
        q->writing = false;
        q->changed.notify_all();
    }
}

void StepPictures::take(const std::string& file, clock::Duration at, const json& what, bool open_menu,
                        const PlayerWait& wait) {
    sim::PictureOptions o;
    o.open_menu = open_menu;
    struct Shot {
        std::atomic<int> state{0};  // 0 waiting, 3 drawing, 1 drawn, 2 given up
        std::optional<sim::Sketch> sketch;
    };
    auto shot = std::make_shared<Shot>();
    bool drawn = false;
    if (sim::app_running()) {
        ui::on_main([shot, o, wake = wait.wake] {
            int waiting = 0;
            if (!shot->state.compare_exchange_strong(waiting, 3)) return;
            shot->sketch = sim::sketch(o);
            shot->state = 1;
            wake();
        });
        // A main thread busy in a long call must not stall the steps.
        const bool going = wait.pause(clock::now() + std::chrono::seconds(3), [&] { return shot->state == 1; });
        int waiting = 0;
        drawn = !shot->state.compare_exchange_strong(waiting, 2);
        while (shot->state == 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!going) return;
    }
    if (!drawn) o.panels = false;
    sim::Sketch sketch = drawn ? std::move(*shot->sketch) : sim::sketch(o);
    char when[32];
    std::snprintf(when, sizeof when, "%8.2f s", std::chrono::duration<double>(at).count());
    {
        std::lock_guard g(queue_->m);
        queue_->jobs.push_back({std::move(sketch), folder_ / file, file + "  " + when + "  " + what.dump()});
    }
    queue_->changed.notify_all();
}

void StepPictures::drain() {
    std::unique_lock lk(queue_->m);
    if (queue_->changed.wait_for(lk, WRITE_LIMIT, [&] { return queue_->jobs.empty() && !queue_->writing; })) return;
    std::fprintf(stderr, "scenario: %zu picture(s) for %s not written: the writes took longer than %lld s\n",
                 queue_->jobs.size(), folder_.c_str(), static_cast<long long>(WRITE_LIMIT.count()));
    queue_->jobs.clear();
    // The one being written still uses cairo when the process ends.
    if (queue_->writing) sim::keep_picture_caches_at_exit();
}

}  // namespace mac::scenario
