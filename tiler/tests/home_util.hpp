#pragma once
// HOME pointed at a folder of the test's own for the object's life: the
// settings folder hangs off it, and tests must never touch the real one.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

class HomeAt {
public:
    explicit HomeAt(const std::filesystem::path& home) {
        if (const char* h = std::getenv("HOME")) old_ = h;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeAt() {
        if (old_)
            ::setenv("HOME", old_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    HomeAt(const HomeAt&) = delete;
    HomeAt& operator=(const HomeAt&) = delete;

private:
    std::optional<std::string> old_;
};
