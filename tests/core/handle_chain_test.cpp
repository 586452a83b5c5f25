/*
 * Checks the doubly linked handle chain. A head and a tail node, each with handle -1, bracket the
 * real nodes, and inserting after the head puts the newest node first. Unlinking a node joins its
 * two neighbours but leaves that node's own Previous and Next as they were.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/handle_chain.h"

namespace {

std::vector<int> Visit(const HandleChainNode& head)
{
    std::vector<int> handles;
    // Starts at the first node after the head and stops at the node whose Next is null, so the
    // tail's -1 is never collected; a chain holding only head and tail gives an empty vector.
    for (HandleChainNode* node = head.Next; node->Next != nullptr; node = node->Next) handles.push_back(node->Handle);
    return handles;
}

}  // namespace

TEST(HandleChainTest, NewestFirstAndUnlinkLeavesOwnLinks)
{
    HandleChainNode head, tail, a, b;
    InitHandleChain(&head, &tail);
    EXPECT_EQ(head.Handle, -1);
    EXPECT_EQ(tail.Handle, -1);
    EXPECT_EQ(head.Previous, nullptr);
    EXPECT_EQ(tail.Next, nullptr);
    EXPECT_TRUE(Visit(head).empty());

    int recordA = 0, recordB = 0;
    InsertHandleChainNode(&head, &a, 10, &recordA);
    InsertHandleChainNode(&head, &b, 20, &recordB);
    EXPECT_EQ(Visit(head), (std::vector<int>{20, 10}));
    EXPECT_EQ(b.Data, &recordB);

    UnlinkHandleChainNode(&b);
    EXPECT_EQ(Visit(head), std::vector<int>{10});
    EXPECT_EQ(b.Previous, &head);  // B's own links still point where they did
    EXPECT_EQ(b.Next, &a);
    EXPECT_EQ(a.Previous, &head);

    UnlinkHandleChainNode(&a);
    EXPECT_EQ(head.Next, &tail);
    EXPECT_EQ(tail.Previous, &head);
}
