// Kit counted-string operations. Splitters never copy: tokens point into the caller's text.
#pragma once

#include <cstdint>

struct TokenListItem {
    char* data;
    int32_t length;
    TokenListItem* next;
};

struct TokenList {
    TokenListItem* first;
    TokenListItem* last;
    int32_t count;
};

// Pieces of text[offset, offset + length) between delimiters; always delimiters + 1 tokens.
TokenList* SplitString(char* text, int32_t offset, int32_t length, const char* delimiter,
                       int32_t delimiterLength);
// As SplitString, but a delimiter inside a quoted run does not split.
TokenList* SplitStringQuoted(char* text, int32_t offset, int32_t length, const char* delimiter,
                             int32_t delimiterLength);
void FreeTokenList(TokenList* list);
int MatchAt(const char* text, int32_t position, int32_t end, const char* delimiter,
            int32_t delimiterLength);
// Skips leading blanks (space, backspace) by advancing *text; returns the trimmed length.
int32_t TrimSpaces(char** text, int32_t length);
int ParseLong(const char* text, int32_t length, int32_t* value);
int ParseUnsignedLong(const char* text, int32_t length, uint32_t* value);
void LowerCaseCopy(const char* source, int32_t length, char* destination);
