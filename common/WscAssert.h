#pragma once
// Assertions that stay on in release builds: a violated invariant ends the process.
#include <cstdio>
#include <cstdlib>

#define WSC_ASSERT(cond, text)                                                              \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, \
                         __PRETTY_FUNCTION__, text);                                        \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)
