#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "upnp/kit/Alloc.h"
#include "upnp/kit/Containers.h"
#include "upnp/kit/Strings.h"

namespace {

std::vector<void*> ListData(LinkedList* list) {
    std::vector<void*> out;
    for (LinkedListNode* n = LinkedListFirst(list); n; n = LinkedListNext(n))
        out.push_back(LinkedListData(n));
    return out;
}

TEST(KitLinkedList, InsertRemoveKeepsHeadTailAndCount) {
    int a, b, c;
    LinkedList* list = CreateLinkedList();
    LinkedListAppend(list, &b);
    LinkedListInsertBefore(LinkedListFirst(list), &a);  // becomes head
    LinkedListAppend(list, &c);
    EXPECT_EQ(list->count, 3);
    EXPECT_EQ(ListData(list), (std::vector<void*>{&a, &b, &c}));
    EXPECT_EQ(QueuePeek(list), &a);

    // Removing the tail makes the node before it the tail.
    EXPECT_EQ(LinkedListRemoveNode(list->tail), nullptr);
    EXPECT_EQ(list->tail->data, &b);
    EXPECT_EQ(list->tail->next, nullptr);
    EXPECT_EQ(QueueDequeue(list), &a);
    EXPECT_EQ(list->head, list->tail);
    EXPECT_EQ(LinkedListRemoveNode(list->head), nullptr);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(QueueIsEmpty(list), 1);
    EXPECT_EQ(QueueDequeue(list), nullptr);
    LinkedListLock(list);
    LinkedListUnlock(list);
    DestroyLinkedList(list);
}

TEST(KitPointerStack, PushPopClear) {
    int a, b;
    PointerStackCell* top = nullptr;
    PointerStackPush(&top, &a);
    PointerStackPush(&top, &b);
    EXPECT_EQ(PointerStackPop(&top), &b);
    PointerStackPush(&top, &b);
    PointerStackClear(&top);
    EXPECT_EQ(top, nullptr);
    EXPECT_EQ(PointerStackPop(&top), nullptr);
}

TEST(KitDictionary, HashFollowsTheWindows) {
    EXPECT_EQ(DictionaryHash("ab", 2, 0), 0x6261u);
    EXPECT_EQ(DictionaryHash("abcd", 4, 0), 0x64636261u);
    // 5..9 bytes: first word XOR last word.
    EXPECT_EQ(DictionaryHash("abcde", 5, 0), 0x64636261u ^ 0x65646362u);
    // 10 bytes and more: also the word at L/2.
    const char* k = "0123456789";
    uint32_t w0 = 0x33323130u, wl = 0x39383736u, wm = 0x38373635u;
    EXPECT_EQ(DictionaryHash(k, 10, 0), w0 ^ wl ^ wm);
    EXPECT_EQ(DictionaryHash("HOST", 4, 1), DictionaryHash("host", 4, 0));
}

TEST(KitDictionary, CollidingKeysAreToldApartByBytes) {
    // 12 bytes differing only in bytes 4 and 5: no window covers them.
    char k1[] = "abcdXYghijkl";
    char k2[] = "abcdZWghijkl";
    ASSERT_EQ(DictionaryHash(k1, 12, 0), DictionaryHash(k2, 12, 0));
    int v1, v2;
    Dictionary* d = CreateDictionary();
    DictionaryPut(d, k1, 12, &v1);
    DictionaryPut(d, k2, 12, &v2);
    EXPECT_EQ(DictionaryGet(d, k1, 12), &v1);
    EXPECT_EQ(DictionaryGet(d, k2, 12), &v2);
    DestroyDictionary(d);
}

TEST(KitDictionary, CaseExactnessEmptyKeysRemoveAndOrder) {
    int v1, v2, v3;
    Dictionary* exact = CreateDictionary();
    Dictionary* loose = CreateDictionaryIgnoreCase();
    DictionaryPut(exact, "Content-Length", 14, &v1);
    DictionaryPut(loose, "Content-Length", 14, &v1);
    EXPECT_EQ(DictionaryGet(exact, "content-length", 14), nullptr);
    EXPECT_EQ(DictionaryGet(loose, "content-length", 14), &v1);
    EXPECT_EQ(DictionaryFind(exact, "", 0, 1), nullptr);
    EXPECT_EQ(DictionaryHasKey(exact, "Content-Length", 14), 1);

    DictionaryPutEx(loose, "b", 1, &v2, 7);
    DictionaryPut(loose, "c", 1, &v3);
    DictionaryPut(loose, "CONTENT-LENGTH", 14, &v3);  // replaced in place
    void* value = &v1;
    int32_t valueLength = 99;
    DictionaryGetEx(loose, "B", 1, &value, &valueLength);
    EXPECT_EQ(value, &v2);
    EXPECT_EQ(valueLength, 7);
    DictionaryGetEx(loose, "zz", 2, &value, &valueLength);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(valueLength, 0);

    DictionaryRemove(loose, "b", 1);
    DictionaryRemove(loose, "absent", 6);
    std::vector<std::string> keys;
    std::vector<void*> values;
    DictionaryEnumerator* en = CreateDictionaryEnumerator(loose);
    while (DictionaryEnumeratorMoveNext(en) == 0) {
        char* key = nullptr;
        int32_t keyLength = 0;
        void* v = nullptr;
        DictionaryEnumeratorGet(en, &key, &keyLength, &v);
        EXPECT_EQ(key[keyLength], '\0');
        keys.emplace_back(key, static_cast<size_t>(keyLength));
        values.push_back(v);
        if (keys.size() == 1) DictionaryPut(loose, "late", 4, &v1);  // still visited
    }
    DestroyDictionaryEnumerator(en);
    EXPECT_EQ(keys, (std::vector<std::string>{"Content-Length", "c", "late"}));
    EXPECT_EQ(values, (std::vector<void*>{&v3, &v3, &v1}));
    DestroyDictionary(exact);
    DestroyDictionary(loose);
}

std::vector<std::string> Tokens(TokenList* list) {
    std::vector<std::string> out;
    for (TokenListItem* t = list->first; t; t = t->next)
        out.emplace_back(t->data, static_cast<size_t>(t->length));
    EXPECT_EQ(static_cast<size_t>(list->count), out.size());
    FreeTokenList(list);
    return out;
}

std::vector<std::string> Split(std::string text, const char* delim, bool quoted = false) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    int32_t n = static_cast<int32_t>(text.size());
    int32_t dl = static_cast<int32_t>(strlen(delim));
    return Tokens(quoted ? SplitStringQuoted(buf.data(), 0, n, delim, dl)
                         : SplitString(buf.data(), 0, n, delim, dl));
}

using V = std::vector<std::string>;

TEST(KitStrings, SplitCountsDelimitersPlusOne) {
    EXPECT_EQ(Split("a,,b", ","), (V{"a", "", "b"}));
    EXPECT_EQ(Split("", ","), (V{""}));
    EXPECT_EQ(Split("a,", ","), (V{"a", ""}));
    EXPECT_EQ(Split("uuid:x::urn:y", "::"), (V{"uuid:x", "urn:y"}));
    // A lone CR in the last byte is no CRLF delimiter.
    EXPECT_EQ(Split("a\r\nb\r", "\r\n"), (V{"a", "b\r"}));
    // Offset and length bound the scan.
    char text[] = "xx,a,b,yy";
    EXPECT_EQ(Tokens(SplitString(text, 3, 3, ",", 1)), (V{"a", "b"}));
}

TEST(KitStrings, SplitQuotedKeepsQuotedBlanks) {
    EXPECT_EQ(Split("a \"b c\" d", " ", true), (V{"a", "\"b c\"", "d"}));
    // Once double quotes were used, a single quote is an ordinary byte.
    EXPECT_EQ(Split("\"x\" 'y z'", " ", true), (V{"\"x\"", "'y", "z'"}));
    EXPECT_EQ(Split("'p q' r", " ", true), (V{"'p q'", "r"}));
}

TEST(KitStrings, TrimSpaces) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\b  abc  ", "abc"}, {"   ", "   "}, {"", ""}, {"\tx ", "\tx"}, {"a b", "a b"},
    };
    for (const Case& c : cases) {
        std::string s(c.in);
        char* p = &s[0];
        int32_t n = TrimSpaces(&p, static_cast<int32_t>(s.size()));
        EXPECT_EQ(std::string(p, static_cast<size_t>(n)), c.out) << '"' << c.in << '"';
    }
}

TEST(KitStrings, NumberReaders) {
    struct Case {
        const char* text;
        int result;
        int32_t value;
    } signedCases[] = {
        {"12x", -1, 12},
        {"12345678901", -1, INT32_MAX},
        {"", 0, 0},
        {"-2147483648", 0, INT32_MIN},
        {"2147483647", 0, INT32_MAX},
        {" +7", 0, 7},
        {"2147483648", -1, INT32_MAX},
        {"7 ", -1, 7},
    };
    for (const Case& c : signedCases) {
        int32_t v = -99;
        EXPECT_EQ(ParseLong(c.text, static_cast<int32_t>(strlen(c.text)), &v), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    struct UCase {
        const char* text;
        int result;
    } unsignedCases[] = {
        {"-1", -1},  {" -1", -1}, {"4294967295", 0}, {"4294967296", -1},
        {"1800", 0}, {"", 0},     {"18a", -1},
    };
    for (const UCase& c : unsignedCases) {
        uint32_t v = 0;
        EXPECT_EQ(ParseUnsignedLong(c.text, static_cast<int32_t>(strlen(c.text)), &v), c.result)
            << c.text;
    }
    uint32_t v = 0;
    ASSERT_EQ(ParseUnsignedLong("1800", 4, &v), 0);
    EXPECT_EQ(v, 1800u);
    // Counted: bytes past the length are not read.
    int32_t s = 0;
    EXPECT_EQ(ParseLong("42junk", 2, &s), 0);
    EXPECT_EQ(s, 42);
    // A long text goes through the heap copy.
    std::string longText(40, '0');
    longText += "5";
    EXPECT_EQ(ParseLong(longText.data(), static_cast<int32_t>(longText.size()), &s), 0);
    EXPECT_EQ(s, 5);
}

TEST(KitStrings, MatchAtAndLowerCase) {
    EXPECT_EQ(MatchAt("abc::", 3, 5, "::", 2), 1);
    EXPECT_EQ(MatchAt("abc::", 3, 4, "::", 2), 0);
    char out[6];
    LowerCaseCopy("AbZ-[@", 6, out);
    EXPECT_EQ(std::string(out, 6), "abz-[@");
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define KIT_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIT_TEST_UNDER_ASAN 1
#endif
#endif

TEST(KitAlloc, AFailedAllocationEndsTheProcessWithItsMessage) {
#ifdef KIT_TEST_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator reports an impossible size itself";
#else
    const size_t impossible = SIZE_MAX - 4096;
    EXPECT_EXIT(KitMalloc(impossible), ::testing::ExitedWithCode(1), "upnp kit: out of memory");
    EXPECT_EXIT(KitCalloc(2, impossible / 2), ::testing::ExitedWithCode(1), "out of memory");
    // The block a failed growth would have replaced is never left behind as null.
    EXPECT_EXIT(KitRealloc(KitMalloc(16), impossible), ::testing::ExitedWithCode(1),
                "out of memory");
#endif
    void* empty = KitMalloc(0);
    EXPECT_NE(empty, nullptr);
    empty = KitRealloc(empty, 0);
    EXPECT_NE(empty, nullptr);
    free(empty);
}

}  // namespace
