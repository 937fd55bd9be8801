#pragma once
// Doubly linked list of untyped pointers. The list never owns its data, except in
// ListFreeDelete, which releases it with free().
#include "inc/WscTypes.h"

struct ListNode {
    void* data;
    ListNode* next;
    ListNode* prev;
};

struct List {
    ListNode* head;
    ListNode* tail;
    int16 count;
};

struct ListItr {
    List* list;
    ListNode* current;  // LIST_ITR_BEFORE_FIRST, a node, or null past the last node
};

// Marker for an iterator that stands before the first element.
extern ListNode* const LIST_ITR_BEFORE_FIRST;

List* ListCreate();
int ListAddItem(List* list, void* data);
int ListRemoveItem(List* list, void* data);
int ListFindItem(List* list, void* data);
void* ListGetFirst(List* list);
void* ListGetLast(List* list);
int16 ListGetCount(List* list);
void ListDelete(List* list);
void ListFreeDelete(List* list);

ListItr* ListItrCreate(List* list);
ListItr* ListItrFirst(List* list, ListItr* listItr);
void* ListItrGetNext(ListItr* listItr);
int ListItrInsertAfter(ListItr* listItr, void* data);
int ListItrInsertBefore(ListItr* listItr, void* data);
int ListItrRemoveItem(ListItr* listItr);
void ListItrDelete(ListItr* listItr);
