#include <gtest/gtest.h>

#include <random>
#include <string>

#include "network/network.h"

namespace {

class RingBufferTest : public ::testing::Test {
protected:
    void SetUp() override { InitRingBuffer(&rb_); }
    void TearDown() override { ReleaseRingBuffer(&rb_); }
    ByteRingBuffer rb_;
};

TEST_F(RingBufferTest, FirstWriteGrowsByAThousandBeyondTheNeed)
{
    ASSERT_EQ(WriteRingBuffer(&rb_, "0123456789", 10), 0);
    EXPECT_EQ(rb_.BufferSize, 1010);
    EXPECT_EQ(rb_.ReadPos, 0);
    EXPECT_EQ(rb_.WritePos, 10);
    EXPECT_EQ(rb_.DataSize, 10);
}

TEST_F(RingBufferTest, WritesSplitAcrossTheEndWithoutGrowingAndGrowthKeepsOrder)
{
    std::string all(2000, 'x');
    for (int i = 0; i < 2000; ++i) all[size_t(i)] = char(i * 7);
    ASSERT_EQ(WriteRingBuffer(&rb_, all.data(), 1010), 0);  // 1010 + 1000
    ASSERT_EQ(rb_.BufferSize, 2010);
    char sink[2010];
    ASSERT_EQ(WriteRingBuffer(&rb_, all.data(), 1000), 0);
    EXPECT_EQ(rb_.WritePos, 2010);  // ends exactly at the end of the storage
    ASSERT_EQ(ReadRingBuffer(&rb_, sink, 1500, 0), 0);
    // 1500 free, split: 0..1500 at the start; no growth.
    ASSERT_EQ(WriteRingBuffer(&rb_, all.data(), 1500), 0);
    EXPECT_EQ(rb_.BufferSize, 2010);
    EXPECT_EQ(rb_.WritePos, 1500);
    // Contents wrap around the end; growing puts them in order at the start.
    ASSERT_EQ(WriteRingBuffer(&rb_, "A", 1), 0);
    EXPECT_EQ(rb_.BufferSize, 2 * 2010);
    EXPECT_EQ(rb_.ReadPos, 0);
    EXPECT_EQ(rb_.DataSize, 2011);
    std::string out(2011, '\0');
    ASSERT_EQ(ReadRingBuffer(&rb_, out.data(), 2011, 0), 0);
    EXPECT_TRUE(out == all.substr(490, 510) + all.substr(0, 1500) + "A");
}

TEST_F(RingBufferTest, ReadsRefuseMoreThanHeldAndPeekMatchesRead)
{
    ASSERT_EQ(WriteRingBuffer(&rb_, "abc", 3), 0);
    char out[8] = {};
    EXPECT_EQ(ReadRingBuffer(&rb_, out, 4, 0), -1);
    EXPECT_EQ(rb_.DataSize, 3);
    EXPECT_EQ(ReadRingBuffer(&rb_, out, 0, 0), 0);
    EXPECT_EQ(rb_.ReadPos, 0);
    char peek[4] = {}, read[4] = {};
    ASSERT_EQ(ReadRingBuffer(&rb_, peek, 3, 1), 0);
    EXPECT_EQ(rb_.DataSize, 3);
    ASSERT_EQ(ReadRingBuffer(&rb_, read, 3, 0), 0);
    EXPECT_STREQ(peek, "abc");
    EXPECT_STREQ(read, "abc");
    EXPECT_EQ(rb_.DataSize, 0);
}

TEST_F(RingBufferTest, AnnouncedSizesThatWouldWrapAreRefused)
{
    ASSERT_EQ(WriteRingBuffer(&rb_, std::string(100, 'q').data(), 100), 0);
    // 100 held + 2^31 - 50 wraps a 32-bit sum negative; it must fail, not skip the growth.
    EXPECT_EQ(ReserveRingBuffer(&rb_, 0x7FFFFFCE), -1);
    EXPECT_EQ(rb_.Data, nullptr);
    EXPECT_EQ(rb_.BufferSize, 0);
    EXPECT_EQ(ReserveRingBuffer(&rb_, -1), -1);
}

// A model queue against the ring over a seeded sweep of writes, reads and peeks.
TEST_F(RingBufferTest, MatchesAPlainQueueOverASeededSweep)
{
    std::mt19937 random(1234);
    std::string model;
    for (int step = 0; step < 5000; ++step) {
        const int n = int(random() % 1500);
        if (random() % 2) {
            std::string bytes(size_t(n), '\0');
            for (auto& c : bytes) c = char(random());
            ASSERT_EQ(WriteRingBuffer(&rb_, bytes.data(), n), 0);
            model += bytes;
        } else {
            std::string out(size_t(n), '\0');
            const int peek = int(random() % 3 == 0);
            const int rc = ReadRingBuffer(&rb_, out.data(), n, peek);
            if (size_t(n) > model.size()) {
                ASSERT_EQ(rc, -1);
                continue;
            }
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(out, model.substr(0, size_t(n)));
            if (!peek) model.erase(0, size_t(n));
        }
        ASSERT_EQ(rb_.DataSize, int(model.size()));
        ASSERT_LE(rb_.DataSize, rb_.BufferSize);
    }
}

}  // namespace
