/*
 * Checks that the current thread id is nonzero, not all ones, and stable.
 */
#include <gtest/gtest.h>

#include "platform/kernel/sync.h"

TEST(PlatformSmoke, ThreadIdsAreUsable)
{
    uint32_t id = plat::GetCurrentThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, 0xFFFFFFFFu);
    EXPECT_EQ(id, plat::GetCurrentThreadId());
}
