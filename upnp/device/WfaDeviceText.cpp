#include "upnp/device/WfaDeviceText.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char* WfaFormat(int32_t* length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char* text = static_cast<char*>(std::malloc(n > 0 ? static_cast<size_t>(n) + 1 : 1));
    if (text == nullptr) {
        va_end(again);
        if (length) *length = 0;
        return nullptr;
    }
    std::vsnprintf(text, static_cast<size_t>(n > 0 ? n : 0) + 1, format, again);
    va_end(again);
    if (length) *length = n > 0 ? n : 0;
    return text;
}

bool WfaTextIs(const char* text, int32_t length, const char* literal) {
    const size_t n = std::strlen(literal);
    return text != nullptr && length >= 0 && static_cast<size_t>(length) == n &&
           std::memcmp(text, literal, n) == 0;
}
