#pragma once
// Fixed-width text fields of the master control's messages.
#include <string.h>

#include <cstddef>

// Copies at most destSize - 1 characters of src (stopping at srcMax or a NUL) and terminates.
inline void McCopyText(char* dest, size_t destSize, const char* src, size_t srcMax = (size_t)-1) {
    if (!destSize) return;
    size_t n = src ? strnlen(src, srcMax < destSize - 1 ? srcMax : destSize - 1) : 0;
    if (n) memcpy(dest, src, n);
    dest[n] = '\0';
}
