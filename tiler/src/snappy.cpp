#include "snappy.hpp"

namespace snappy {

UiQueue& ui_queue() {
    static UiQueue queue;
    return queue;
}

std::deque<UiReq> take_all() {
    UiQueue& u = ui_queue();
    std::lock_guard lk(u.m);
    return std::exchange(u.q, {});
}

}  // namespace snappy
