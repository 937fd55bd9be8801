/*
 * Tests a linked list of untyped pointers and its iterator, checking order, both ends and the
 * count as items come and go. An iterator starts before the first element; each ListItrGetNext
 * steps forward and returns the item there, or null at the end. Removing through it steps back by
 * one node, so the next step gives the item that followed the removed one. ListDelete must leave
 * the items alone, as they are mostly addresses of static ints, while ListFreeDelete releases them
 * too.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/slist/slist.h"

namespace {
// Items are told apart by address; the values are not read.
int a = 1, b = 2, c = 3;

// Uses an iterator of its own, so a test can look at the whole list while its iterator keeps its
// place. It stops at the first null, so a null item would cut the result short.
std::vector<void*> Walk(List* list) {
    std::vector<void*> out;
    ListItr* itr = ListItrCreate(list);
    while (void* d = ListItrGetNext(itr)) out.push_back(d);
    ListItrDelete(itr);
    return out;
}

List* ListOf(std::initializer_list<void*> items) {
    List* l = ListCreate();
    for (void* d : items) ListAddItem(l, d);
    return l;
}
}  // namespace

TEST(List, EmptyList) {
    List* l = ListCreate();
    EXPECT_EQ(ListGetFirst(l), nullptr);
    EXPECT_EQ(ListGetLast(l), nullptr);
    EXPECT_EQ(ListGetCount(l), 0);
    ListItr* itr = ListItrCreate(l);
    EXPECT_EQ(ListItrGetNext(itr), nullptr);
    EXPECT_EQ(ListItrGetNext(itr), nullptr);
    ListItrDelete(itr);
    ListDelete(l);
}

TEST(List, AddRemoveKeepsOrderAndLinks) {
    List* l = ListOf({&a, &b, &c, &b});
    EXPECT_EQ(ListGetCount(l), 4);
    EXPECT_EQ(ListRemoveItem(l, &b), 1);  // only the one nearer the head
    EXPECT_EQ(Walk(l), (std::vector<void*>{&a, &c, &b}));
    EXPECT_EQ(ListRemoveItem(l, &b), 1);  // the tail
    EXPECT_EQ(ListGetLast(l), &c);
    EXPECT_EQ(ListRemoveItem(l, &a), 1);  // the head
    EXPECT_EQ(ListGetFirst(l), &c);
    EXPECT_EQ(ListRemoveItem(l, &a), 0);
    EXPECT_EQ(ListFindItem(l, &c), 1);
    EXPECT_EQ(ListRemoveItem(l, &c), 1);  // the only node
    EXPECT_EQ(ListGetFirst(l), nullptr);
    EXPECT_EQ(ListGetLast(l), nullptr);
    EXPECT_EQ(ListGetCount(l), 0);
    ListDelete(l);
}

TEST(List, IteratorRemoveHeadGoesBeforeFirst) {
    List* l = ListOf({&a, &b, &c});
    ListItr* itr = ListItrCreate(l);
    EXPECT_EQ(ListItrRemoveItem(itr), 0);  // before the first element
    EXPECT_EQ(ListItrGetNext(itr), &a);
    // There is no node before the head to step back onto, so the iterator returns to its starting
    // place and the next step gives the new head, b.
    EXPECT_EQ(ListItrRemoveItem(itr), 1);
    EXPECT_EQ(ListItrGetNext(itr), &b);
    EXPECT_EQ(ListItrGetNext(itr), &c);
    EXPECT_EQ(ListItrRemoveItem(itr), 1);  // the tail: back onto b
    EXPECT_EQ(ListItrGetNext(itr), nullptr);
    EXPECT_EQ(Walk(l), (std::vector<void*>{&b}));
    EXPECT_EQ(ListGetLast(l), &b);
    ListItrDelete(itr);
    ListDelete(l);
}

TEST(List, IteratorRemoveOnlyNodeEndsAtEnd) {
    List* l = ListOf({&a});
    ListItr* itr = ListItrCreate(l);
    ASSERT_EQ(ListItrGetNext(itr), &a);
    EXPECT_EQ(ListItrRemoveItem(itr), 1);
    EXPECT_EQ(ListItrGetNext(itr), nullptr);
    EXPECT_EQ(ListGetCount(l), 0);
    ListItrDelete(itr);
    ListDelete(l);
}

TEST(List, IteratorInserts) {
    List* l = ListOf({&a, &c});
    ListItr* itr = ListItrCreate(l);
    ASSERT_EQ(ListItrGetNext(itr), &a);
    // From [a, c] this makes [a, b, c]; the insert before a then gives [c, a, b, c].
    EXPECT_EQ(ListItrInsertAfter(itr, &b), 1);   // iterator stays on a
    EXPECT_EQ(ListItrInsertBefore(itr, &c), 1);  // new head
    EXPECT_EQ(Walk(l), (std::vector<void*>{&c, &a, &b, &c}));
    EXPECT_EQ(ListGetFirst(l), &c);
    // Still standing on a, the iterator passes b and c and runs off the end.
    while (ListItrGetNext(itr)) {
    }
    EXPECT_EQ(ListItrInsertAfter(itr, &a), 1);  // at the end: appends and stands on it
    EXPECT_EQ(ListItrGetNext(itr), nullptr);
    EXPECT_EQ(ListGetLast(l), &a);
    EXPECT_EQ(ListGetCount(l), 5);
    ListItrFirst(l, itr);
    EXPECT_EQ(ListItrGetNext(itr), &c);
    ListItrDelete(itr);
    ListDelete(l);
}

// Inserting after the tail node moves the tail; inserting before a middle node links both
// ways, so removing the node behind it steps back onto it.
TEST(List, IteratorInsertsLinkBothWays) {
    int d = 4;
    List* l = ListOf({&a, &b});
    ListItr* itr = ListItrCreate(l);
    ListItrGetNext(itr);
    ASSERT_EQ(ListItrGetNext(itr), &b);
    EXPECT_EQ(ListItrInsertAfter(itr, &c), 1);
    EXPECT_EQ(ListGetLast(l), &c);
    // With the iterator on b, [a, b, c] becomes [a, d, b, c].
    EXPECT_EQ(ListItrInsertBefore(itr, &d), 1);
    EXPECT_EQ(Walk(l), (std::vector<void*>{&a, &d, &b, &c}));
    // Takes out b and steps back onto d, so the next step must give c; a wrong link in either
    // direction would show here or in the walk.
    EXPECT_EQ(ListItrRemoveItem(itr), 1);
    EXPECT_EQ(ListItrGetNext(itr), &c);
    EXPECT_EQ(Walk(l), (std::vector<void*>{&a, &d, &c}));
    EXPECT_EQ(ListGetCount(l), 3);
    ListItrDelete(itr);
    ListDelete(l);
}

TEST(List, FreeDeleteReleasesData) {
    List* l = ListCreate();
    ListAddItem(l, malloc(8));
    ListAddItem(l, malloc(8));
    ListFreeDelete(l);  // the sanitizer build reports a leak if it does not
}

TEST(ListDeathTest, InsertBeforeFirstAsserts) {
    List* l = ListOf({&a});
    ListItr* itr = ListItrCreate(l);
    // The iterator has not moved yet and so has no current node. The insert runs in a child
    // process, which leaves this list intact and still to be released. The match on the
    // assertion's text needs a build with asserts enabled.
    EXPECT_DEATH(ListItrInsertAfter(itr, &b), "listItr->current");
    ListItrDelete(itr);
    ListDelete(l);
}
