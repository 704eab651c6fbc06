#include <unistd.h>

#include "wm/wm.hpp"

namespace wm {

Ax::Ax(const Ax& o) : el_(o.el_) {
    if (el_) CFRetain(el_);
}

Ax& Ax::operator=(const Ax& o) {
    if (this != &o) *this = Ax(o);
    return *this;
}

Ax& Ax::operator=(Ax&& o) noexcept {
    if (this != &o) {
        if (el_) CFRelease(el_);
        el_ = std::exchange(o.el_, nullptr);
    }
    return *this;
}

Ax::~Ax() {
    if (el_) CFRelease(el_);
}

Wm::Wm(model::Model m) : model(std::move(m)), today(wm::today()), own_pid(::getpid()), started_at(mac::clock::now()) {}

}  // namespace wm
