// Prints docs/config.md, the reference of config.json's keys, from the
// program's own tables: build/plain/tiler/config-reference > docs/config.md
#include <cstdio>

#include "config.hpp"

int main() {
    const std::string page = config::reference();
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
