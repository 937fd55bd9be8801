#include "upnp/kit/Containers.h"

#include <cstdlib>
#include <cstring>

#include "common/Locks.h"
#include "upnp/kit/Alloc.h"

LinkedList* CreateLinkedList() {
    LinkedList* list = static_cast<LinkedList*>(KitCalloc(1, sizeof(LinkedList)));
    sem_init(&list->lock, 0, 1);
    return list;
}

static LinkedListNode* NewNode(LinkedList* list, void* data) {
    LinkedListNode* node = static_cast<LinkedListNode*>(KitCalloc(1, sizeof(LinkedListNode)));
    node->data = data;
    node->list = list;
    return node;
}

void LinkedListAppend(LinkedList* list, void* data) {
    LinkedListNode* node = NewNode(list, data);
    node->prev = list->tail;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
}

void LinkedListInsertBefore(LinkedListNode* node, void* data) {
    LinkedList* list = node->list;
    LinkedListNode* fresh = NewNode(list, data);
    fresh->next = node;
    fresh->prev = node->prev;
    if (node->prev)
        node->prev->next = fresh;
    else
        list->head = fresh;
    node->prev = fresh;
    ++list->count;
}

LinkedListNode* LinkedListRemoveNode(LinkedListNode* node) {
    LinkedList* list = node->list;
    LinkedListNode* next = node->next;
    if (node->prev)
        node->prev->next = next;
    else
        list->head = next;
    if (next)
        next->prev = node->prev;
    else
        list->tail = node->prev;
    --list->count;
    free(node);
    return next;
}

LinkedListNode* LinkedListFirst(LinkedList* list) {
    return list->head;
}
LinkedListNode* LinkedListNext(LinkedListNode* node) {
    return node->next;
}
void* LinkedListData(LinkedListNode* node) {
    return node->data;
}
int QueueIsEmpty(LinkedList* list) {
    return list->head ? 0 : 1;
}

void* QueueDequeue(LinkedList* list) {
    if (!list->head) return nullptr;
    void* data = list->head->data;
    LinkedListRemoveNode(list->head);
    return data;
}

void* QueuePeek(LinkedList* list) {
    return list->head ? list->head->data : nullptr;
}

void LinkedListLock(LinkedList* list) {
    SemLock(&list->lock);
}

void LinkedListUnlock(LinkedList* list) {
    SemUnlock(&list->lock);
}

void DestroyLinkedList(LinkedList* list) {
    if (!list) return;
    while (list->head) LinkedListRemoveNode(list->head);
    sem_destroy(&list->lock);
    free(list);
}

void PointerStackPush(PointerStackCell** top, void* data) {
    PointerStackCell* cell = static_cast<PointerStackCell*>(KitMalloc(sizeof(PointerStackCell)));
    cell->data = data;
    cell->below = *top;
    *top = cell;
}

void* PointerStackPop(PointerStackCell** top) {
    PointerStackCell* cell = *top;
    if (!cell) return nullptr;
    void* data = cell->data;
    *top = cell->below;
    free(cell);
    return data;
}

void PointerStackClear(PointerStackCell** top) {
    while (*top) PointerStackPop(top);
}

static Dictionary* NewDictionary(int ignoreCase) {
    Dictionary* dict = static_cast<Dictionary*>(KitCalloc(1, sizeof(Dictionary)));
    dict->first = static_cast<DictionaryEntry*>(KitCalloc(1, sizeof(DictionaryEntry)));
    dict->ignoreCase = ignoreCase;
    sem_init(&dict->lock, 0, 1);
    return dict;
}

Dictionary* CreateDictionary() {
    return NewDictionary(0);
}
Dictionary* CreateDictionaryIgnoreCase() {
    return NewDictionary(1);
}

static uint32_t WordAt(const unsigned char* p, int32_t n) {
    uint32_t word = 0;
    for (int32_t i = 0; i < n; ++i) word |= static_cast<uint32_t>(p[i]) << (8 * i);
    return word;
}

static unsigned char LowerByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

uint32_t DictionaryHash(const char* key, int32_t keyLength, int ignoreCase) {
    if (keyLength <= 0) return 0;
    // Only the bytes of up to three 4-byte windows matter; lower-case just those.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(key);
    auto window = [&](int32_t off, int32_t n) {
        unsigned char buf[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < n; ++i)
            buf[i] = ignoreCase ? LowerByte(raw[off + i]) : raw[off + i];
        return WordAt(buf, n);
    };
    if (keyLength <= 4) return window(0, keyLength);
    uint32_t hash = window(0, 4) ^ window(keyLength - 4, 4);
    if (keyLength >= 10) hash ^= window(keyLength / 2, 4);
    return hash;
}

static bool KeysEqual(const char* a, const char* b, int32_t n, int ignoreCase) {
    if (!ignoreCase) return memcmp(a, b, static_cast<size_t>(n)) == 0;
    for (int32_t i = 0; i < n; ++i) {
        if (LowerByte(static_cast<unsigned char>(a[i])) !=
            LowerByte(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

DictionaryEntry* DictionaryFind(Dictionary* dict, const char* key, int32_t keyLength, int create) {
    if (keyLength <= 0) return nullptr;
    uint32_t hash = DictionaryHash(key, keyLength, dict->ignoreCase);
    DictionaryEntry* last = dict->first;
    for (DictionaryEntry* e = dict->first; e; e = e->next) {
        last = e;
        if (e->hash == hash && e->keyLength == keyLength &&
            KeysEqual(e->key, key, keyLength, dict->ignoreCase))
            return e;
    }
    if (!create) return nullptr;
    DictionaryEntry* e = static_cast<DictionaryEntry*>(KitCalloc(1, sizeof(DictionaryEntry)));
    e->hash = hash;
    e->key = static_cast<char*>(KitMalloc(static_cast<size_t>(keyLength) + 1));
    memcpy(e->key, key, static_cast<size_t>(keyLength));
    e->key[keyLength] = '\0';
    e->keyLength = keyLength;
    e->prev = last;
    last->next = e;
    return e;
}

void DictionaryPut(Dictionary* dict, const char* key, int32_t keyLength, void* value) {
    DictionaryEntry* e = DictionaryFind(dict, key, keyLength, 1);
    if (e) e->value = value;
}

void DictionaryPutEx(Dictionary* dict, const char* key, int32_t keyLength, void* value,
                     int32_t valueLength) {
    DictionaryEntry* e = DictionaryFind(dict, key, keyLength, 1);
    if (!e) return;
    e->value = value;
    e->valueLength = valueLength;
}

void* DictionaryGet(Dictionary* dict, const char* key, int32_t keyLength) {
    DictionaryEntry* e = DictionaryFind(dict, key, keyLength, 0);
    return e ? e->value : nullptr;
}

void DictionaryGetEx(Dictionary* dict, const char* key, int32_t keyLength, void** value,
                     int32_t* valueLength) {
    DictionaryEntry* e = DictionaryFind(dict, key, keyLength, 0);
    *value = e ? e->value : nullptr;
    *valueLength = e ? e->valueLength : 0;
}

int DictionaryHasKey(Dictionary* dict, const char* key, int32_t keyLength) {
    return DictionaryFind(dict, key, keyLength, 0) ? 1 : 0;
}

void DictionaryRemove(Dictionary* dict, const char* key, int32_t keyLength) {
    DictionaryEntry* e = DictionaryFind(dict, key, keyLength, 0);
    if (!e) return;
    // A found entry is never the sentinel, so it always has a predecessor.
    e->prev->next = e->next;
    if (e->next) e->next->prev = e->prev;
    free(e->key);
    free(e);
}

void DictionaryLock(Dictionary* dict) {
    SemLock(&dict->lock);
}

void DictionaryUnlock(Dictionary* dict) {
    SemUnlock(&dict->lock);
}

void DestroyDictionary(Dictionary* dict) {
    if (!dict) return;
    sem_destroy(&dict->lock);
    DictionaryEntry* e = dict->first;
    while (e) {
        DictionaryEntry* next = e->next;
        free(e->key);
        free(e);
        e = next;
    }
    free(dict);
}

DictionaryEnumerator* CreateDictionaryEnumerator(Dictionary* dict) {
    DictionaryEnumerator* en =
        static_cast<DictionaryEnumerator*>(KitMalloc(sizeof(DictionaryEnumerator)));
    en->current = dict->first;
    return en;
}

int DictionaryEnumeratorMoveNext(DictionaryEnumerator* en) {
    if (en->current) en->current = en->current->next;
    return en->current ? 0 : 1;
}

void DictionaryEnumeratorGet(DictionaryEnumerator* en, char** key, int32_t* keyLength,
                             void** value) {
    DictionaryEntry* e = en->current;
    if (!e) return;
    if (key) *key = e->key;
    if (keyLength) *keyLength = e->keyLength;
    if (value) *value = e->value;
}

void DictionaryEnumeratorGetEx(DictionaryEnumerator* en, char** key, int32_t* keyLength,
                               void** value, int32_t* valueLength) {
    DictionaryEnumeratorGet(en, key, keyLength, value);
    if (en->current && valueLength) *valueLength = en->current->valueLength;
}

void DestroyDictionaryEnumerator(DictionaryEnumerator* en) {
    free(en);
}
