#include "upnp/kit/Alloc.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void OutOfMemory() {
    // No stdio: it may allocate. _exit: other threads still run, and static destructors would
    // pull their objects away under them.
    static const char kText[] = "upnp kit: out of memory\n";
    ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)n;
    _exit(1);
}

}  // namespace

void* KitMalloc(size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (block == nullptr) OutOfMemory();
    return block;
}

void* KitCalloc(size_t count, size_t size) {
    void* block = std::calloc(count ? count : 1, size ? size : 1);
    if (block == nullptr) OutOfMemory();
    return block;
}

void* KitRealloc(void* block, size_t size) {
    void* grown = std::realloc(block, size ? size : 1);
    if (grown == nullptr) OutOfMemory();
    return grown;
}
