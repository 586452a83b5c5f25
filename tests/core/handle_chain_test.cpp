#include <gtest/gtest.h>

#include <vector>

#include "core/handle_chain.h"

namespace {

std::vector<int> Visit(const HandleChainNode& head)
{
    std::vector<int> handles;
    for (HandleChainNode* node = head.next; node->next != nullptr; node = node->next) handles.push_back(node->handle);
    return handles;
}

}  // namespace

TEST(HandleChainTest, NewestFirstAndUnlinkLeavesOwnLinks)
{
    HandleChainNode head, tail, a, b;
    InitHandleChain(&head, &tail);
    EXPECT_EQ(head.handle, -1);
    EXPECT_EQ(tail.handle, -1);
    EXPECT_EQ(head.previous, nullptr);
    EXPECT_EQ(tail.next, nullptr);
    EXPECT_TRUE(Visit(head).empty());

    int recordA = 0, recordB = 0;
    InsertHandleChainNode(&head, &a, 10, &recordA);
    InsertHandleChainNode(&head, &b, 20, &recordB);
    EXPECT_EQ(Visit(head), (std::vector<int>{20, 10}));
    EXPECT_EQ(b.data, &recordB);

    UnlinkHandleChainNode(&b);
    EXPECT_EQ(Visit(head), std::vector<int>{10});
    EXPECT_EQ(b.previous, &head);  // B's own links still point where they did
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(a.previous, &head);

    UnlinkHandleChainNode(&a);
    EXPECT_EQ(head.next, &tail);
    EXPECT_EQ(tail.previous, &head);
}
