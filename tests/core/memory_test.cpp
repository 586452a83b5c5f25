/*
 * Exercises the tracked allocator through a fixture that fails at once if a block survives from an
 * earlier test. Each block sits behind a header holding its name, line, ID, size and links, and
 * blocks form a newest-first list with running totals. The dump, trace, integrity check and
 * failure paths write fixed lines to the log, which the tests compare byte for byte.
 */
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "log_capture.h"

class MemoryTest : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        // A leak anywhere stops each later test here instead of letting it report wrong totals.
        ASSERT_EQ(gLibraryState.BlockList.BlockCount, 0) << "a block leaked from an earlier test";
    }
    static std::string Id(int id) { return std::to_string(id); }
    // A reference to the global list, so tests read and set its fields directly; the fixture keeps
    // this list across tests rather than restoring it.
    MemoryBlockList& list = gLibraryState.BlockList;
};

TEST_F(MemoryTest, ListingShowsPrintableBytesAndHex)
{
    const int id = list.NextId;
    auto* data = static_cast<unsigned char*>(AllocMemoryBlock(5, "", 0));
    const unsigned char bytes[] = {0x41, 0x42, 0x0A, 0x43, 0xFF};
    std::memcpy(data, bytes, 5);
    DumpMemoryBlocks();
    // Kilobytes are bytes / 1024 to three places: 5 gives 0.005. Printable bytes show as
    // themselves and others as '.', so 0x0A and 0xFF become dots, and the hex follows in lower
    // case.
    EXPECT_EQ(ReadFile(), "\r\nAlloc memory dump\tsize:5(0.005kb)  file:  line:0  ID:" + Id(id) +
                              "  data:<AB.C.> [41 42 0a 43 ff]\r\n"
                              "\tTotal size:5(0.005kb)  Alloc num:1\r\n\r\n");
    FreeMemoryBlock(data);
}

TEST_F(MemoryTest, ListingIsNewestFirstWithAtMostSixteenBytes)
{
    const int id = list.NextId;
    char* older = static_cast<char*>(AllocMemoryBlock(2048, "older.cpp", 12));
    std::memset(older, 'x', 2048);
    // The line is kept in 16 bits: 70000 - 65536 = 4464.
    char* newer = static_cast<char*>(AllocMemoryBlock(3, "newer.cpp", 70000));
    std::memcpy(newer, "hi!", 3);
    DumpMemoryBlocks();
    // The newer block comes first, and the 2048-byte block shows only its first 16 bytes. The
    // totals are 2051 bytes, and 2051 / 1024 = 2.003.
    EXPECT_EQ(ReadFile(),
              "\r\nAlloc memory dump"
              "\tsize:3(0.003kb)  file:newer.cpp  line:4464  ID:" +
                  Id(id + 1) +
                  "  data:<hi!> [68 69 21]\r\n"
                  "\tsize:2048(2.000kb)  file:older.cpp  line:12  ID:" +
                  Id(id) +
                  "  data:<xxxxxxxxxxxxxxxx> [78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78]\r\n"
                  "\tTotal size:2051(2.003kb)  Alloc num:2\r\n\r\n");
    FreeMemoryBlock(older);
    FreeMemoryBlock(newer);
}

TEST_F(MemoryTest, ZeroByteBlocksAreTracedByDefault)
{
    const int id = list.NextId;
    // A null name prints as empty, and line -1 kept in 16 bits prints as 65535.
    void* empty = AllocMemoryBlock(0, nullptr, -1);
    ASSERT_NE(empty, nullptr);
    void* other = AllocMemoryBlock(8, "", 0);  // not traced
    FreeMemoryBlock(other);
    FreeMemoryBlock(empty);
    const std::string line = "\tsize:0(0.000kb)  file:  line:65535  ID:" + Id(id) + "  data:<> ]\r\n";
    EXPECT_EQ(ReadFile(), "mem alloc  " + line + "mem free  " + line);
}

TEST_F(MemoryTest, TraceAllAndTotalsOptions)
{
    // TraceAll traces every block and LogTotals adds a total line after each trace. Both are
    // cleared before the test ends because the fixture carries the list over to later tests.
    list.TraceAll = 1;
    list.LogTotals = 1;
    const int id = list.NextId;
    void* block = AllocMemoryBlock(4, "", 0);
    std::memcpy(block, "abcd", 4);
    FreeMemoryBlock(block);
    list.TraceAll = 0;
    list.LogTotals = 0;
    // The data of a new block is not yet written: only the fields of its traced line are fixed.
    const std::string fields = "\tsize:4(0.004kb)  file:  line:0  ID:" + Id(id) + "  data:<";
    const std::string log = ReadFile();
    const std::string allocLine = log.substr(0, log.find("\r\n") + 2);
    EXPECT_EQ(allocLine.rfind("mem alloc  " + fields, 0), 0u) << log;
    EXPECT_EQ(log.substr(allocLine.size()),
              "\tTotal size:4(0.004kb)  Alloc num:1\r\n"
              "mem free  " +
                  fields +
                  "abcd> [61 62 63 64]\r\n"
                  "\tTotal size:0(0.000kb)  Alloc num:0\r\n");
}

TEST_F(MemoryTest, NamesKeepTheirLastFifteenCharacters)
{
    // A 20-character name loses its first 5 characters; a 14-character name fits whole.
    void* a = AllocMemoryBlock(1, "abcdefghijklmnopqrst", 0);  // 20 characters
    void* b = AllocMemoryBlock(1, "abcdefghijklmn", 0);        // 14 characters
    // Previous leads from the newest block to the next older one.
    EXPECT_STREQ(list.Newest->Previous->Name, "fghijklmnopqrst");
    EXPECT_STREQ(list.Newest->Name, "abcdefghijklmn");
    FreeMemoryBlock(b);
    FreeMemoryBlock(a);
}

TEST_F(MemoryTest, IdsWrapAfter65536Allocations)
{
    void* first = AllocMemoryBlock(1, "", 0);
    const uint16_t firstId = list.Newest->Id;
    // Each block is freed at once, so only the first one remains. IDs are 16 bits, so 65536
    // allocations bring the counter back to the first block's ID.
    for (int i = 1; i < 65536; ++i) FreeMemoryBlock(AllocMemoryBlock(1, "", 0));
    void* again = AllocMemoryBlock(1, "", 0);
    EXPECT_EQ(list.Newest->Id, firstId);
    FreeMemoryBlock(again);
    FreeMemoryBlock(first);
}

TEST_F(MemoryTest, UnlinkingKeepsTheListAndTotals)
{
    void* a = AllocMemoryBlock(10, "", 0);
    void* b = AllocMemoryBlock(20, "", 0);
    void* c = AllocMemoryBlock(30, "", 0);
    FreeMemoryBlock(b);  // from the middle
    // 10 + 30 remain after the 20-byte block goes.
    EXPECT_EQ(list.TotalBytes, 40);
    EXPECT_EQ(list.BlockCount, 2);
    EXPECT_EQ(CheckMemoryBlocks(), 0);
    FreeMemoryBlock(c);  // the newest: its predecessor becomes newest
    EXPECT_EQ(list.Newest->Size, 10);
    FreeMemoryBlock(a);  // the only one: the head is newest again
    EXPECT_EQ(list.Newest, &list.Head);
    EXPECT_EQ(CheckMemoryBlocks(), 0);
    DumpMemoryBlocks();
    EXPECT_EQ(ReadFile(), "\r\nAlloc memory dump\tTotal size:0(0.000kb)  Alloc num:0\r\n\r\n");
}

TEST_F(MemoryTest, ZeroedBlocksAndNullFree)
{
    auto* data = static_cast<unsigned char*>(AllocZeroedMemoryBlock(64, "", 0));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(data[i], 0);
    // The data must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    FreeMemoryBlock(data);
    FreeMemoryBlock(nullptr);
    EXPECT_EQ(list.BlockCount, 0);
}

TEST_F(MemoryTest, DamageIsReportedAtTheDamagedBlock)
{
    struct Damage {
        const char* What;
        int Offset;  // from the start of the header
    };
    // One bit is flipped at each of these places in the victim's header: the last byte before the
    // data, the line field, the start of the name and the link to the next block.
    const Damage damages[] = {
        {"byte before the data", kMemoryBlockHeaderSize - 1},
        {"line field", int(offsetof(MemoryBlockHeader, Line))},
        {"name", 0},
        {"next pointer", int(offsetof(MemoryBlockHeader, Next))},
    };
    for (const Damage& damage : damages) {
        // The log is recreated per case, so rfind at 0 checks the start of this case's output
        // alone.
        CreateLogFile();
        auto* victim = static_cast<unsigned char*>(AllocMemoryBlock(4, "victim", 1));
        auto* neighbour = static_cast<unsigned char*>(AllocMemoryBlock(4, "fine", 2));
        EXPECT_EQ(CheckMemoryBlocks(), 0);
        unsigned char* header = victim - kMemoryBlockHeaderSize;
        const unsigned char saved = header[damage.Offset];
        header[damage.Offset] ^= 0x01;
        EXPECT_EQ(CheckMemoryBlocks(), -1) << damage.What;
        const std::string log = ReadFile();
        EXPECT_EQ(log.rfind("以下のメモリ確保情報が破損しました\tsize:4(0.004kb)  file:", 0), 0u) << damage.What << log;
        // Restoring the byte makes the check pass again, so both blocks can be freed normally.
        header[damage.Offset] = saved;
        EXPECT_EQ(CheckMemoryBlocks(), 0);
        FreeMemoryBlock(neighbour);
        FreeMemoryBlock(victim);
    }
}

TEST_F(MemoryTest, FailedAllocationDumpsAndReturnsNull)
{
    // A negative size fails: the empty list is dumped, null is returned and no block is counted.
    EXPECT_EQ(AllocMemoryBlock(-5, "", 0), nullptr);
    EXPECT_EQ(ReadFile(), "\r\nAlloc memory dump\tTotal size:0(0.000kb)  Alloc num:0\r\n\r\n");
    EXPECT_EQ(list.BlockCount, 0);
}
