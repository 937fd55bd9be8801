#include "upnp/kit/Strings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "upnp/kit/Alloc.h"

static TokenList* NewTokenList() {
    return static_cast<TokenList*>(KitCalloc(1, sizeof(TokenList)));
}

static void AppendToken(TokenList* list, char* data, int32_t length) {
    TokenListItem* item = static_cast<TokenListItem*>(KitCalloc(1, sizeof(TokenListItem)));
    item->data = data;
    item->length = length;
    if (list->last)
        list->last->next = item;
    else
        list->first = item;
    list->last = item;
    ++list->count;
}

int MatchAt(const char* text, int32_t position, int32_t end, const char* delimiter,
            int32_t delimiterLength) {
    if (delimiterLength <= 0 || position < 0 || end - position < delimiterLength) return 0;
    return memcmp(text + position, delimiter, static_cast<size_t>(delimiterLength)) == 0 ? 1 : 0;
}

static TokenList* Split(char* text, int32_t offset, int32_t length, const char* delimiter,
                        int32_t delimiterLength, bool quoted) {
    TokenList* list = NewTokenList();
    if (length < 0) length = 0;
    const int32_t end = offset + length;
    int32_t start = offset;
    int32_t tokenLength = 0;
    char quote = 0;
    bool inQuote = false;
    int32_t p = offset;
    while (p < end) {
        if (!inQuote && MatchAt(text, p, end, delimiter, delimiterLength)) {
            AppendToken(list, text + start, tokenLength);
            p += delimiterLength;
            start = p;
            tokenLength = 0;
            continue;
        }
        if (quoted) {
            char c = text[p];
            if (!quote && (c == '"' || c == '\'')) {
                quote = c;
                inQuote = true;
            } else if (quote && c == quote) {
                inQuote = !inQuote;
            }
        }
        ++tokenLength;
        ++p;
    }
    AppendToken(list, text + start, tokenLength);
    return list;
}

TokenList* SplitString(char* text, int32_t offset, int32_t length, const char* delimiter,
                       int32_t delimiterLength) {
    return Split(text, offset, length, delimiter, delimiterLength, false);
}

TokenList* SplitStringQuoted(char* text, int32_t offset, int32_t length, const char* delimiter,
                             int32_t delimiterLength) {
    return Split(text, offset, length, delimiter, delimiterLength, true);
}

void FreeTokenList(TokenList* list) {
    if (!list) return;
    TokenListItem* item = list->first;
    while (item) {
        TokenListItem* next = item->next;
        free(item);
        item = next;
    }
    free(list);
}

static bool IsBlank(char c) {
    return c == ' ' || c == '\b';
}

int32_t TrimSpaces(char** text, int32_t length) {
    char* p = *text;
    int32_t first = 0;
    while (first < length && IsBlank(p[first])) ++first;
    if (first == length) return length;  // all blanks or empty: unchanged
    int32_t last = length;
    while (last > first && IsBlank(p[last - 1])) --last;
    *text = p + first;
    return last - first;
}

// NUL-terminated copy for the C converters; the small case avoids the heap.
class CNumberText {
public:
    CNumberText(const char* text, int32_t length) {
        size_t n = length > 0 ? static_cast<size_t>(length) : 0;
        mp_text = n < sizeof(m_small) ? m_small : static_cast<char*>(KitMalloc(n + 1));
        if (n) memcpy(mp_text, text, n);
        mp_text[n] = '\0';
        m_length = n;
    }
    ~CNumberText() {
        if (mp_text != m_small) free(mp_text);
    }
    CNumberText(const CNumberText&) = delete;
    CNumberText& operator=(const CNumberText&) = delete;
    const char* Text() const { return mp_text; }
    size_t Length() const { return m_length; }

private:
    char m_small[32];
    char* mp_text;
    size_t m_length;
};

int ParseLong(const char* text, int32_t length, int32_t* value) {
    if (length < 0) return -1;
    CNumberText copy(text, length);
    char* stop = nullptr;
    errno = 0;
    long long v = strtoll(copy.Text(), &stop, 10);
    bool range = errno == ERANGE || v > INT32_MAX || v < INT32_MIN;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = static_cast<int32_t>(v);
    if (range || stop != copy.Text() + copy.Length()) return -1;
    return 0;
}

int ParseUnsignedLong(const char* text, int32_t length, uint32_t* value) {
    if (length < 0) return -1;
    CNumberText copy(text, length);
    char* stop = nullptr;
    errno = 0;
    unsigned long long v = strtoull(copy.Text(), &stop, 10);
    bool range = errno == ERANGE || v > UINT32_MAX;
    *value = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    if (range || stop != copy.Text() + copy.Length()) return -1;
    // The converter would wrap a negative number into a large one.
    const char* p = copy.Text();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '-') return -1;
    return 0;
}

void LowerCaseCopy(const char* source, int32_t length, char* destination) {
    for (int32_t i = 0; i < length; ++i) {
        char c = source[i];
        destination[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
}
