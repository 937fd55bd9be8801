#include "app/AppOutput.h"

#include <cstdarg>
#include <cstdio>

void AppPrint(const char* text) {
    flockfile(stdout);
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    funlockfile(stdout);
}

void AppPrintf(const char* format, ...) {
    flockfile(stdout);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
    std::fflush(stdout);
    funlockfile(stdout);
}
