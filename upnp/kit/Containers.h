// Kit containers: linked list (also the FIFO queue), pointer stack, dictionary.
// Containers never lock by themselves; callers take the container's lock when threads share it.
// Containers never own the data they hold.
#pragma once

#include <semaphore.h>

#include <cstdint>

struct LinkedList;

struct LinkedListNode {
    void* data;
    LinkedList* list;
    LinkedListNode* next;
    LinkedListNode* prev;
};

struct LinkedList {
    sem_t lock;
    int32_t count;
    LinkedListNode* head;
    LinkedListNode* tail;
};

LinkedList* CreateLinkedList();
void LinkedListAppend(LinkedList* list, void* data);
void LinkedListInsertBefore(LinkedListNode* node, void* data);
// Frees the node (not its data); returns the node that followed it.
LinkedListNode* LinkedListRemoveNode(LinkedListNode* node);
LinkedListNode* LinkedListFirst(LinkedList* list);
LinkedListNode* LinkedListNext(LinkedListNode* node);
void* LinkedListData(LinkedListNode* node);
int QueueIsEmpty(LinkedList* list);
void* QueueDequeue(LinkedList* list);
void* QueuePeek(LinkedList* list);
void LinkedListLock(LinkedList* list);
void LinkedListUnlock(LinkedList* list);
void DestroyLinkedList(LinkedList* list);

struct PointerStackCell {
    void* data;
    PointerStackCell* below;
};

void PointerStackPush(PointerStackCell** top, void* data);
void* PointerStackPop(PointerStackCell** top);
void PointerStackClear(PointerStackCell** top);

struct DictionaryEntry {
    DictionaryEntry* next;
    DictionaryEntry* prev;
    uint32_t hash;
    char* key;  // own copy, NUL-terminated
    int32_t keyLength;
    void* value;
    int32_t valueLength;
};

struct Dictionary {
    DictionaryEntry* first;  // sentinel with an empty key, first for the dictionary's life
    int32_t ignoreCase;
    sem_t lock;
};

struct DictionaryEnumerator {
    DictionaryEntry* current;
};

Dictionary* CreateDictionary();
Dictionary* CreateDictionaryIgnoreCase();
uint32_t DictionaryHash(const char* key, int32_t keyLength, int ignoreCase);
DictionaryEntry* DictionaryFind(Dictionary* dict, const char* key, int32_t keyLength, int create);
void DictionaryPut(Dictionary* dict, const char* key, int32_t keyLength, void* value);
void DictionaryPutEx(Dictionary* dict, const char* key, int32_t keyLength, void* value,
                     int32_t valueLength);
void* DictionaryGet(Dictionary* dict, const char* key, int32_t keyLength);
void DictionaryGetEx(Dictionary* dict, const char* key, int32_t keyLength, void** value,
                     int32_t* valueLength);
int DictionaryHasKey(Dictionary* dict, const char* key, int32_t keyLength);
void DictionaryRemove(Dictionary* dict, const char* key, int32_t keyLength);
void DictionaryLock(Dictionary* dict);
void DictionaryUnlock(Dictionary* dict);
void DestroyDictionary(Dictionary* dict);

DictionaryEnumerator* CreateDictionaryEnumerator(Dictionary* dict);
// 0 when the enumerator now stands on an entry, non-zero at the end.
int DictionaryEnumeratorMoveNext(DictionaryEnumerator* en);
void DictionaryEnumeratorGet(DictionaryEnumerator* en, char** key, int32_t* keyLength,
                             void** value);
void DictionaryEnumeratorGetEx(DictionaryEnumerator* en, char** key, int32_t* keyLength,
                               void** value, int32_t* valueLength);
void DestroyDictionaryEnumerator(DictionaryEnumerator* en);
