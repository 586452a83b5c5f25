#include <gtest/gtest.h>

#include <cstring>

#include "file/stream.h"

namespace {

struct MemoryStreamTest : ::testing::Test {
  const char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  MemoryStreamRecord* rec = nullptr;
  intptr_t h = 0;
  const StreamFunctionTable* t = GetMemoryStreamFunctions();
  void SetUp() override {
    rec = OpenMemoryStream(data, sizeof(data));
    ASSERT_NE(rec, nullptr);
    h = reinterpret_cast<intptr_t>(rec);
  }
  void TearDown() override { EXPECT_EQ(t->Close(h), 0); }
};

TEST_F(MemoryStreamTest, ShortTailCountsAsOneElementThenEnd) {
  char buf[16] = {};
  EXPECT_EQ(t->Read(buf, 4, 2, h), 2);
  EXPECT_EQ(std::memcmp(buf, "01234567", 8), 0);
  EXPECT_EQ(t->Tell(h), 8);
  std::memset(buf, 0, sizeof(buf));
  EXPECT_EQ(t->Read(buf, 4, 2, h), 1);
  EXPECT_EQ(std::memcmp(buf, "89\0\0", 4), 0);
  EXPECT_EQ(t->Tell(h), 10);
  EXPECT_EQ(t->CheckEof(h), 0);
  EXPECT_EQ(t->Read(buf, 4, 2, h), 0);
  EXPECT_EQ(t->CheckEof(h), 1);
}

TEST_F(MemoryStreamTest, WholeElementsNeverPassTheSize) {
  char buf[16] = {};
  EXPECT_EQ(t->Read(buf, 4, 3, h), 2);
  EXPECT_EQ(t->Tell(h), 8);
  EXPECT_EQ(t->Read(buf, 1, 0, h), 0);
  EXPECT_EQ(t->Tell(h), 8);
}

TEST_F(MemoryStreamTest, SeeksAreClampedAndClearTheEnd) {
  char buf[16];
  struct Case { int offset, origin, expected; };
  const Case cases[] = {{-5, 0, 0}, {5, 2, 10}, {3, 0, 3}, {2, 1, 10}, {-3, 1, 7}, {-20, 1, 0}, {-4, 2, 6}, {50, 0, 10}};
  for (const Case& c : cases) {
    t->Read(buf, 1, 16, h);
    t->Read(buf, 1, 1, h);
    EXPECT_EQ(t->CheckEof(h), 1);
    EXPECT_EQ(t->Seek(h, c.offset, c.origin), 0);
    EXPECT_EQ(t->Tell(h), c.expected) << c.offset << "," << c.origin;
    EXPECT_EQ(t->CheckEof(h), 0);
  }
}

TEST_F(MemoryStreamTest, WriteHasNoShortTail) {
  char block[10] = {};
  MemoryStreamRecord* w = OpenMemoryStream(block, sizeof(block));
  const intptr_t wh = reinterpret_cast<intptr_t>(w);
  EXPECT_EQ(WriteMemoryStream("abcdefgh", 4, 2, wh), 2);
  EXPECT_EQ(WriteMemoryStream("xyzw", 4, 1, wh), 0);
  EXPECT_EQ(std::memcmp(block, "abcdefgh\0\0", 10), 0);
  EXPECT_EQ(CloseMemoryStream(wh), 0);
}

}  // namespace
