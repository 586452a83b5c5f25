/*
 * Tests the memory stream through its function table: element reads where a short tail counts as
 * one element only when nothing whole remains, seeks clamped to the data that clear the end flag,
 * and writes that refuse a partial element. The fixture opens a stream over its own ten-byte Data
 * array in SetUp and expects Close to return 0 in TearDown. The last test sets the memory stream
 * beside the file stream on the same ten bytes, where they agree on whole elements and differ at
 * the tail and end flag.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "file/stream.h"

namespace {

struct MemoryStreamTest : ::testing::Test {
    const char Data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    MemoryStreamRecord* Rec = nullptr;
    intptr_t H = 0;
    const StreamFunctionTable* T = GetMemoryStreamFunctions();
    void SetUp() override
    {
        Rec = OpenMemoryStream(Data, sizeof(Data));
        ASSERT_NE(Rec, nullptr);
        // The record pointer itself is the handle every table function takes.
        H = reinterpret_cast<intptr_t>(Rec);
    }
    void TearDown() override { EXPECT_EQ(T->Close(H), 0); }
};

TEST_F(MemoryStreamTest, ShortTailCountsAsOneElementThenEnd)
{
    char buf[16] = {};
    EXPECT_EQ(T->Read(buf, 4, 2, H), 2);
    EXPECT_EQ(std::memcmp(buf, "01234567", 8), 0);
    EXPECT_EQ(T->Tell(H), 8);
    std::memset(buf, 0, sizeof(buf));
    // Two bytes remain: they come back as one element, the rest of the buffer stays zero, and the
    // end flag stays 0 until a read finds nothing.
    EXPECT_EQ(T->Read(buf, 4, 2, H), 1);
    EXPECT_EQ(std::memcmp(buf, "89\0\0", 4), 0);
    EXPECT_EQ(T->Tell(H), 10);
    EXPECT_EQ(T->CheckEof(H), 0);
    EXPECT_EQ(T->Read(buf, 4, 2, H), 0);
    EXPECT_EQ(T->CheckEof(H), 1);
}

TEST_F(MemoryStreamTest, WholeElementsNeverPassTheSize)
{
    char buf[16] = {};
    // Twelve bytes asked from ten: two whole elements, position 8, and the two-byte tail is left
    // for a later read.
    EXPECT_EQ(T->Read(buf, 4, 3, H), 2);
    EXPECT_EQ(T->Tell(H), 8);
    // Count 0 reads nothing and does not move the position.
    EXPECT_EQ(T->Read(buf, 1, 0, H), 0);
    EXPECT_EQ(T->Tell(H), 8);
}

TEST_F(MemoryStreamTest, SeeksAreClampedAndClearTheEnd)
{
    char buf[16];
    struct Case {
        int Offset, Origin, Expected;
    };
    // Origin 0 is the start, 1 the current position (10 after the reads in the loop) and 2 the
    // end; results clamp to 0..10, so 10 + 2 gives 10 and 10 - 20 gives 0.
    const Case cases[] = {{-5, 0, 0}, {5, 2, 10},  {3, 0, 3},  {2, 1, 10},
                          {-3, 1, 7}, {-20, 1, 0}, {-4, 2, 6}, {50, 0, 10}};
    for (const Case& c : cases) {
        // Reading to the end and once more sets the end flag, so each seek is seen clearing it.
        T->Read(buf, 1, 16, H);
        T->Read(buf, 1, 1, H);
        EXPECT_EQ(T->CheckEof(H), 1);
        EXPECT_EQ(T->Seek(H, c.Offset, c.Origin), 0);
        EXPECT_EQ(T->Tell(H), c.Expected) << c.Offset << "," << c.Origin;
        EXPECT_EQ(T->CheckEof(H), 0);
    }
}

TEST_F(MemoryStreamTest, WriteHasNoShortTail)
{
    char block[10] = {};
    MemoryStreamRecord* w = OpenMemoryStream(block, sizeof(block));
    const intptr_t wh = reinterpret_cast<intptr_t>(w);
    EXPECT_EQ(WriteMemoryStream("abcdefgh", 4, 2, wh), 2);
    // Only 2 bytes are left for a 4-byte element, so nothing is written and the count is 0; the
    // block's last two bytes stay zero.
    EXPECT_EQ(WriteMemoryStream("xyzw", 4, 1, wh), 0);
    EXPECT_EQ(std::memcmp(block, "abcdefgh\0\0", 10), 0);
    EXPECT_EQ(CloseMemoryStream(wh), 0);
}

}  // namespace

#include "file/archive_files.h"
#include "file/file_access.h"
#include "file_test_util.h"

namespace {

// The file stream reports its end as -1 right after the failed tail read, while the memory stream
// returns the tail as an element and gives 1 only after a further empty read.
TEST(FileAndMemoryStreams, SameBytesForWholeElementsDifferentTailAndEnd)
{
    filetest::TempDirectory dir;
    StartupArchiveAccess();
    SetFileAccessFunctions(GetArchiveAwareFileFunctions());
    const char bytes[] = "0123456789";
    filetest::WriteFile("ten.bin", std::string(bytes, 10));
    const FileAccessHandle file = OpenFileForRead("ten.bin", 0, 1);
    ASSERT_NE(file, 0);
    StreamAccess fs = MakeStreamAccess(GetFileStreamFunctions(), file);
    StreamAccess ms =
        MakeStreamAccess(GetMemoryStreamFunctions(), reinterpret_cast<intptr_t>(OpenMemoryStream(bytes, 10)));
    char a[16] = {}, b[16] = {};
    EXPECT_EQ(fs.Functions.Read(a, 4, 2, fs.Handle), 2);
    EXPECT_EQ(ms.Functions.Read(b, 4, 2, ms.Handle), 2);
    EXPECT_EQ(std::memcmp(a, b, 8), 0);
    // The short tail: nothing from the file, the last 2 bytes as one element from memory.
    EXPECT_EQ(fs.Functions.Read(a, 4, 1, fs.Handle), 0);
    EXPECT_EQ(ms.Functions.Read(b, 4, 1, ms.Handle), 1);
    EXPECT_EQ(fs.Functions.CheckEof(fs.Handle), -1);
    EXPECT_EQ(ms.Functions.Read(b, 4, 1, ms.Handle), 0);
    EXPECT_EQ(ms.Functions.CheckEof(ms.Handle), 1);
    for (StreamAccess* s : {&fs, &ms}) {
        EXPECT_EQ(s->Functions.Seek(s->Handle, 0, 2), 0);
        EXPECT_EQ(s->Functions.Tell(s->Handle), 10);
        EXPECT_EQ(s->Functions.CheckIdle(s->Handle), 1);
        EXPECT_EQ(s->Functions.Close(s->Handle), 0);
    }
}

}  // namespace
