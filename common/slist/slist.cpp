/*
 * Keeps untyped pointers in a doubly linked list whose head, tail and count are updated here only
 * by Link and Unlink. Appends and iterator inserts end in Link, while removals by value or through
 * an iterator end in Unlink. An iterator starts on a marker address, moves onto nodes with
 * ListItrGetNext and turns null past the last one. It must not be used again once its current node
 * has been removed by ListRemoveItem or through another iterator.
 */
#include "common/slist/slist.h"

#include <cstdlib>

#include "common/WscAssert.h"

namespace {
ListNode g_beforeFirst;  // never linked; only its address is used

ListNode* NewNode(void* data) {
    ListNode* node = static_cast<ListNode*>(std::calloc(1, sizeof(ListNode)));
    if (node) node->data = data;
    return node;
}

// Frees the node but not its data. A missing neighbour means the node was that end of the list, so
// head or tail moves instead; for a sole node both become null.
void Unlink(List* list, ListNode* node) {
    if (node->prev)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    list->count--;
    std::free(node);
}

// Links `node` between `prev` and `next`; a null one is the list's end on that side.
void Link(List* list, ListNode* prev, ListNode* node, ListNode* next) {
    node->prev = prev;
    node->next = next;
    if (prev)
        prev->next = node;
    else
        list->head = node;
    if (next)
        next->prev = node;
    else
        list->tail = node;
    list->count++;
}

void Append(List* list, ListNode* node) {
    Link(list, list->tail, node, nullptr);
}
}  // namespace

ListNode* const LIST_ITR_BEFORE_FIRST = &g_beforeFirst;

List* ListCreate() {
    // Zeroed memory is already a valid empty list: null ends and a count of 0.
    return static_cast<List*>(std::calloc(1, sizeof(List)));
}

int ListAddItem(List* list, void* data) {
    WSC_ASSERT(list, "list");
    WSC_ASSERT(data, "data");
    ListNode* node = NewNode(data);
    if (!node) return 0;
    Append(list, node);
    return 1;
}

int ListRemoveItem(List* list, void* data) {
    WSC_ASSERT(list, "list");
    WSC_ASSERT(data, "data");
    // Compares addresses, not contents, and stops at the first match: removing A from A, B, A
    // leaves B, A.
    for (ListNode* n = list->head; n; n = n->next) {
        if (n->data == data) {
            Unlink(list, n);
            return 1;
        }
    }
    return 0;
}

int ListFindItem(List* list, void* data) {
    WSC_ASSERT(list, "list");
    WSC_ASSERT(data, "data");
    for (ListNode* n = list->head; n; n = n->next)
        if (n->data == data) return 1;
    return 0;
}

void* ListGetFirst(List* list) {
    return list->head ? list->head->data : nullptr;
}

void* ListGetLast(List* list) {
    return list->tail ? list->tail->data : nullptr;
}

int16 ListGetCount(List* list) {
    WSC_ASSERT(list, "list");
    return list->count;
}

void ListDelete(List* list) {
    WSC_ASSERT(list, "list");
    ListNode* n = list->head;
    while (n) {
        // Read before the free, since the node's link is gone afterwards.
        ListNode* next = n->next;
        std::free(n);
        n = next;
    }
    std::free(list);
}

void ListFreeDelete(List* list) {
    WSC_ASSERT(list, "list");
    // The data goes first, while the nodes still lead to it. A pointer stored twice would be freed
    // twice, so each item must be distinct.
    for (ListNode* n = list->head; n; n = n->next) std::free(n->data);
    ListDelete(list);
}

ListItr* ListItrCreate(List* list) {
    WSC_ASSERT(list, "list");
    ListItr* itr = static_cast<ListItr*>(std::calloc(1, sizeof(ListItr)));
    if (!itr) return nullptr;
    itr->list = list;
    itr->current = LIST_ITR_BEFORE_FIRST;
    return itr;
}

ListItr* ListItrFirst(List* list, ListItr* listItr) {
    WSC_ASSERT(list, "list");
    if (listItr) {
        listItr->list = list;
        listItr->current = LIST_ITR_BEFORE_FIRST;
    }
    return listItr;
}

void* ListItrGetNext(ListItr* listItr) {
    WSC_ASSERT(listItr, "listItr");
    // Once null, the iterator stays null, even if items are appended later through the list.
    if (listItr->current == LIST_ITR_BEFORE_FIRST)
        listItr->current = listItr->list->head;
    else if (listItr->current)
        listItr->current = listItr->current->next;
    return listItr->current ? listItr->current->data : nullptr;
}

static int InsertAt(ListItr* listItr, void* data, bool after) {
    WSC_ASSERT(listItr, "listItr");
    WSC_ASSERT(data, "data");
    WSC_ASSERT(listItr->current != LIST_ITR_BEFORE_FIRST,
               "((unsigned int)listItr->current) != 0xFFFFFFFF");
    ListNode* node = NewNode(data);
    if (!node) return 0;
    List* list = listItr->list;
    ListNode* cur = listItr->current;
    // Past the end or in an emptied list, either insert appends and moves the iterator to the new
    // node. Otherwise the iterator stays put, so ListItrGetNext returns an item inserted after it
    // but not one inserted before it.
    if (!cur) {
        Append(list, node);
        listItr->current = node;
        return 1;
    }
    if (after)
        Link(list, cur, node, cur->next);
    else
        Link(list, cur->prev, node, cur);
    return 1;
}

int ListItrInsertAfter(ListItr* listItr, void* data) {
    return InsertAt(listItr, data, true);
}

int ListItrInsertBefore(ListItr* listItr, void* data) {
    return InsertAt(listItr, data, false);
}

int ListItrRemoveItem(ListItr* listItr) {
    WSC_ASSERT(listItr, "listItr");
    WSC_ASSERT(listItr->current, "listItr->current");
    if (listItr->current == LIST_ITR_BEFORE_FIRST) return 0;
    ListNode* cur = listItr->current;
    // Both neighbours are examined now because Unlink frees cur.
    ListNode* prev = cur->prev;
    bool only = !prev && !cur->next;
    Unlink(listItr->list, cur);
    // Stepping back keeps a removing loop from skipping items: in A, B, C, removing B leaves the
    // iterator on A, and the next call returns C. Removing the head returns to the marker, but an
    // emptied list gives null, which InsertAt accepts and the marker is not.
    if (prev)
        listItr->current = prev;
    else
        listItr->current = only ? nullptr : LIST_ITR_BEFORE_FIRST;
    return 1;
}

void ListItrDelete(ListItr* listItr) {
    WSC_ASSERT(listItr, "listItr");
    std::free(listItr);
}
