// Formatting of the device's wire texts into buffers the kit frees, and reading them.
#pragma once

#include <cstdint>

// An allocated (malloc) text made as printf would; *length gets its length without the NUL.
char* WfaFormat(int32_t* length, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when text[0, length) is exactly literal.
bool WfaTextIs(const char* text, int32_t length, const char* literal);
