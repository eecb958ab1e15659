/*
 * Checks that a list of plain pointers keeps its order, refuses bad positions, copies
 * independently and lets a callback end a walk.
 */
#include <gtest/gtest.h>

#include "platform/support/blist.h"

namespace {

TEST(BListTest, AddRemoveAndIndex) {
    int a = 1, b = 2, c = 3, d = 4;
    BList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(nullptr, list.FirstItem());
    list.AddItem(&a);
    list.AddItem(&c);
    EXPECT_TRUE(list.AddItem(&b, 1));
    // Index 9 is past the three items, so nothing is added.
    EXPECT_FALSE(list.AddItem(&d, 9));
    ASSERT_EQ(3, list.CountItems());
    EXPECT_EQ(&a, list.ItemAt(0));
    EXPECT_EQ(&b, list.ItemAt(1));
    EXPECT_EQ(&c, list.LastItem());
    EXPECT_EQ(nullptr, list.ItemAt(3));
    EXPECT_EQ(nullptr, list.ItemAt(-1));
    EXPECT_EQ(2, list.IndexOf(&c));
    EXPECT_EQ(-1, list.IndexOf(&d));

    BList copy(list);
    EXPECT_EQ(&b, list.RemoveItem(1));
    EXPECT_FALSE(list.RemoveItem(&d));
    EXPECT_TRUE(list.ReplaceItem(0, &d));
    EXPECT_FALSE(list.HasItem(&a));
    EXPECT_EQ(3, copy.CountItems());

    // Adding a list to itself must double it once, from 3 to 6, although the source grows
    // meanwhile.
    copy.AddList(&copy);
    EXPECT_EQ(6, copy.CountItems());
    // The count is cut to the five items after index 0.
    EXPECT_TRUE(copy.RemoveItems(1, 100));
    EXPECT_EQ(1, copy.CountItems());
    EXPECT_EQ(&a, copy.Items()[0]);
    copy.MakeEmpty();
    EXPECT_TRUE(copy.IsEmpty());
}

TEST(BListTest, DoForEachStopsWhenAsked) {
    int values[] = {1, 2, 3, 4};
    BList list;
    for (int& v : values)
        list.AddItem(&v);
    // Static so that the lambda can use it without a capture.
    static int visited;
    visited = 0;
    list.DoForEach([](void* item) {
        visited++;
        return *static_cast<int*>(item) == 2;
    });
    EXPECT_EQ(2, visited);
}

} // namespace
