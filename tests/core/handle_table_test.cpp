// The handle table every kind of library handle uses.
#include <gtest/gtest.h>

#include "core/handle_table.h"

namespace {

// The table's third template argument points at this field.
struct Item {
    int Check;
};
using SmallTable = HandleTable<Item, 4, &Item::Check, 5>;

TEST(HandleTable, HandlesCarrySlotCheckAndKindAndGoStaleWhenTheSlotIsReused)
{
    // The table is static, so Clear is needed to wipe whatever an earlier run of this test placed
    // in it.
    static SmallTable table;
    table.Clear();
    Item a{}, b{}, c{};
    int ha = table.Place(table.NextSlot(), &a);
    int hb = table.Place(table.NextSlot(), &b);
    // The kind 5 comes from the table's last template argument; each placement takes the next
    // check value, so the second handle carries slot 1 and check 1.
    EXPECT_EQ(ha, MakeLibraryHandle(5, 0, 0));
    EXPECT_EQ(hb, MakeLibraryHandle(5, 1, 1));
    EXPECT_EQ(table.Find(ha), &a);
    EXPECT_EQ(table.Find(hb), &b);
    EXPECT_EQ(table.Find(MakeLibraryHandle(4, 0, 0)), nullptr) << "another kind";
    EXPECT_EQ(table.Find(-1), nullptr);

    table.Remove(LibraryHandleSlot(ha));
    EXPECT_EQ(table.Find(ha), nullptr);
    EXPECT_EQ(table.HighWater(), 2) << "a hole below the top keeps the high water";
    // Slot 0 is free, but NextSlot still picks slot 2 above the high water of 2.
    int hc = table.Place(table.NextSlot(), &c);
    EXPECT_EQ(LibraryHandleSlot(hc), 2) << "new records go above the high water first";
    table.Remove(LibraryHandleSlot(hc));
    table.Remove(LibraryHandleSlot(hb));
    EXPECT_EQ(table.HighWater(), 0);
    EXPECT_EQ(table.Count(), 0);
}

TEST(HandleTable, AFullTopFallsBackToTheFirstFreeSlotAndCheckValuesWrapAt2047)
{
    static SmallTable table;
    table.Clear();
    Item items[5]{};
    // Four placements fill slots 0 to 3 with check values 0 to 3.
    for (int i = 0; i < 4; ++i) table.Place(table.NextSlot(), &items[i]);
    EXPECT_TRUE(table.Full());
    EXPECT_EQ(table.NextSlot(), -1);
    table.Remove(1);
    EXPECT_EQ(table.NextSlot(), 1);
    // The loop makes 2043 more placements with checks 4 to 2046, so the next placement gets 2047
    // and the one after that wraps to 0.
    for (int i = 0; i < 2047 - 4; ++i) {
        table.Place(1, &items[4]);
        table.Remove(1);
    }
    EXPECT_EQ(LibraryHandleCheck(table.Place(1, &items[4])), 2047);
    table.Remove(1);
    EXPECT_EQ(LibraryHandleCheck(table.Place(1, &items[4])), 0);
}

}  // namespace
