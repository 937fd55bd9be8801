#pragma once
// The daemon's standard output: whole lines, flushed at once, so a reader on a pipe sees
// each line as it is printed and lines of different threads never mix.

// Prints `text` and a line end.
void AppPrint(const char* text);
// Prints the formatted text as it stands (the format carries its own line end).
void AppPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
