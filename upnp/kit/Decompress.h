// The stored-text compression: blocks of [n][n literal bytes][b1][b2], where b1 & 0x3F is a
// copy length and (b1 >> 6) + 4 * b2 the distance back into the output it copies from.
#pragma once

// Expands data into an allocated text (free()) of exactly expandedLength bytes plus a NUL.
// Null when the input is inconsistent: it runs out early, or a copy reaches before the start.
char* DecompressText(const unsigned char* data, int length, int expandedLength);

// Compresses text into *out (allocated, free()); returns the compressed length. Used by the
// build-time encoder; the result expands with DecompressText(out, n, length).
int CompressText(const char* text, int length, unsigned char** out);
