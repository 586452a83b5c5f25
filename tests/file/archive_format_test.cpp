/*
 * Unit-tests the archive format helpers on in-memory buffers: the name key built from a member
 * name, the key-driven byte scrambling, the LZ block decoder and the header serializer. No test
 * touches the file system. Block and Decode build decoder input from a decoded size, an escape
 * byte and raw code bytes. Decode fills the output with 0xEE first, so any byte the decoder leaves
 * untouched stands out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file/archive_format.h"

namespace {

TEST(ArchiveNameKey, WordsSumAndCaseFolding)
{
    ArchiveNameKey key;
    // The return value is the count of name bytes consumed. Key holds the upper-cased name, padded
    // with zero bytes to whole 4-byte words, and Sum adds the upper-cased bytes.
    ASSERT_EQ(MakeArchiveNameKey(&key, "abc"), 3);
    EXPECT_EQ(key.Words, 1);
    EXPECT_EQ(std::memcmp(key.Key, "ABC\0", 4), 0);
    EXPECT_EQ(key.Sum, 'A' + 'B' + 'C');

    // Four characters need two words, so the key always has room for at least one zero byte after
    // the name.
    ASSERT_EQ(MakeArchiveNameKey(&key, "a.pn"), 4);
    EXPECT_EQ(key.Words, 2);
    EXPECT_EQ(std::memcmp(key.Key, "A.PN\0\0\0\0", 8), 0);

    // Scanning stops at a backslash.
    EXPECT_EQ(MakeArchiveNameKey(&key, "sub\\file.png"), 3);

    // A two-byte character whose second byte is 0x5C stays whole and is not upper-cased.
    const char sjis[] = "\x83\x5c\x83\x61x";
    // Five bytes give two words. Sum is the byte total masked to 16 bits, 539 here, and the
    // trailing byte 0x61 stays lower-case.
    ASSERT_EQ(MakeArchiveNameKey(&key, sjis), 5);
    EXPECT_EQ(key.Words, 2);
    EXPECT_EQ(std::memcmp(key.Key, "\x83\x5c\x83\x61X\0\0\0", 8), 0);
    EXPECT_EQ(key.Sum, (0x83 + 0x5c + 0x83 + 0x61 + 'X') & 0xFFFF);

    // Names too long for the key buffer are refused rather than overrun.
    const std::string longName(2000, 'a');
    EXPECT_EQ(MakeArchiveNameKey(&key, longName.c_str()), -1);
}

TEST(ArchiveScrambling, KeysAreDistinctAndScramblingIsItsOwnInverse)
{
    // A null name gives the default key. Because k3 equals k4, a three-character name yields the
    // same key as that name repeated to 12 characters.
    uint8_t k1[kArchiveKeySize], k2[kArchiveKeySize], k3[kArchiveKeySize], k4[kArchiveKeySize];
    BuildArchiveKey(nullptr, k1);
    GetSecondArchiveKey(k2);
    BuildArchiveKey("abc", k3);
    BuildArchiveKey("abcabcabcabcXYZ", k4);  // 12 or more characters: the first 12
    EXPECT_NE(std::memcmp(k1, k2, kArchiveKeySize), 0);
    EXPECT_NE(std::memcmp(k1, k3, kArchiveKeySize), 0);
    EXPECT_EQ(std::memcmp(k3, k4, kArchiveKeySize), 0);

    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // Descrambling a run in pieces at any offsets equals descrambling it whole.
    std::vector<uint8_t> whole = data, pieces = data;
    DescrambleArchiveBytes(whole.data() + 5, 900, 5, k1);
    // Pieces of 1, 3, 7, 15, 31, ... bytes start at offsets 5, 6, 9, 16, 31, ..., and min clamps
    // the last piece so the run ends at 905.
    for (size_t at = 5, step = 1; at < 905; at += step, step = step * 2 + 1) {
        const size_t n = std::min<size_t>(step, 905 - at);
        DescrambleArchiveBytes(pieces.data() + at, n, at, k1);
    }
    EXPECT_EQ(whole, pieces);
    // Each byte is XORed with the key byte at its absolute offset modulo 12, so callers must pass
    // the run's real offset, not an offset within the call.
    for (size_t i = 5; i < 905; ++i) ASSERT_EQ(whole[i], data[i] ^ k1[i % 12]) << i;
    // XOR undoes itself, so a second pass over the same run with the same offset restores the
    // original bytes.
    DescrambleArchiveBytes(whole.data() + 5, 900, 5, k1);
    EXPECT_EQ(whole, data);
}

// The head holds the decoded size at offset 0, the whole block size including the head at 4, and
// the escape byte at 8. The codes follow the head.
std::vector<uint8_t> Block(uint32_t decoded, uint8_t escape, const std::vector<uint8_t>& codes)
{
    std::vector<uint8_t> b(kArchiveLzHeadSize + codes.size());
    WriteLe32(b.data(), decoded);
    WriteLe32(b.data() + 4, static_cast<uint32_t>(b.size()));
    b[8] = escape;
    for (size_t i = 0; i < codes.size(); ++i) b[kArchiveLzHeadSize + i] = codes[i];
    return b;
}

// capacity is the size of the output buffer, which may differ from the decoded size written in the
// block.
int64_t Decode(const std::vector<uint8_t>& block, std::vector<uint8_t>* out, size_t capacity)
{
    out->assign(capacity, 0xEE);
    return DecodeArchiveLZ(block.data(), block.size(), out->data(), capacity);
}

TEST(ArchiveLz, LiteralsEscapesAndMatches)
{
    std::vector<uint8_t> out;
    // Only literals.
    ASSERT_EQ(Decode(Block(3, 0xE5, {'a', 'b', 'c'}), &out, 3), 3);
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 'b', 'c'}));
    // E E is one E.
    ASSERT_EQ(Decode(Block(2, 'E', {'E', 'E', 'x'}), &out, 2), 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{'E', 'x'}));
    // Length 10 at distance 1: code (10-4)<<3 = 48, form 0, distance byte 0.
    ASSERT_EQ(Decode(Block(11, 0xFF, {'z', 0xFF, 48, 0}), &out, 11), 11);
    EXPECT_EQ(out, std::vector<uint8_t>(11, 'z'));
    // A code byte above the escape stands for one less: escape 0x10, code 0x31 = 48.
    ASSERT_EQ(Decode(Block(11, 0x10, {'q', 0x10, 0x31, 0}), &out, 11), 11);
    EXPECT_EQ(out, std::vector<uint8_t>(11, 'q'));
    // Long length: bit 2 and a length byte; (100-4) = 96 = 3 << 5 | 0.
    ASSERT_EQ(Decode(Block(102, 0xFF, {'a', 'b', 0xFF, 0x04, 3, 1}), &out, 102), 102);
    for (int i = 0; i < 102; ++i) ASSERT_EQ(out[i], i % 2 ? 'b' : 'a');
    // Two-byte distance, then form 3: previous distance plus one.
    std::vector<uint8_t> codes;
    for (int i = 0; i < 300; ++i) codes.push_back(static_cast<uint8_t>(i % 251));
    // Form 1 reads a little-endian distance 0x012B and adds one, giving 300, so out[300..303] copy
    // out[0..3].
    codes.insert(codes.end(), {0xFF, 0x01, 0x2B, 0x01});  // length 4, distance 0x12C = 300
    // Form 3 reuses distance 300 plus one, so out[304..307] copy from 304 - 301 = 3.
    codes.insert(codes.end(), {0xFF, 0x03});              // length 4, distance 301
    ASSERT_EQ(Decode(Block(308, 0xFF, codes), &out, 308), 308);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[300 + i], out[i]);
        EXPECT_EQ(out[304 + i], out[3 + i]);
    }
}

TEST(ArchiveLz, InvalidBlocksAreRefused)
{
    std::vector<uint8_t> out;
    struct Case {
        const char* What;
        std::vector<uint8_t> Block;
        size_t Capacity;
    };
    std::vector<Case> cases = {
        {"decoded size larger than the member", Block(4, 0xFF, {'a', 'b', 'c', 'd'}), 3},
        {"more codes than the decoded size", Block(2, 0xFF, {'a', 'b', 'c'}), 2},
        {"match past the decoded size", Block(5, 0xFF, {'a', 0xFF, 48, 0}), 5},
        {"distance before the output", Block(12, 0xFF, {'a', 0xFF, 48, 1}), 12},
        {"form 3 before any match", Block(5, 0xFF, {'a', 0xFF, 3}), 5},
        {"escape at the block end", Block(2, 0xFF, {'a', 0xFF}), 2},
        {"distance bytes missing", Block(12, 0xFF, {'a', 0xFF, 49, 0}), 12},
        {"length byte missing", Block(40, 0xFF, {'a', 0xFF, 4}), 40},
    };
    std::vector<uint8_t> badHead = Block(1, 0xFF, {'a'});
    WriteLe32(badHead.data() + 4, 100);
    cases.push_back({"block size disagrees with the entry", badHead, 1});
    cases.push_back({"shorter than its head", std::vector<uint8_t>(5, 0), 1});
    for (const Case& c : cases) EXPECT_EQ(Decode(c.Block, &out, c.Capacity), -1) << c.What;
    // Fewer bytes than announced: the caller sees the short count and refuses.
    EXPECT_EQ(Decode(Block(4, 0xFF, {'a', 'b'}), &out, 4), 2);
}

TEST(ArchiveHeader, SerializesLittleEndianAtItsOffsets)
{
    ArchiveHeader h{{'T', 'R'}, 3, 0x11223344, 24, 0x55667788, 0x10, 0x20};
    uint8_t b[kArchiveHeaderSize];
    SerializeArchiveHeader(h, b);
    EXPECT_EQ(b[0], 'T');
    EXPECT_EQ(b[1], 'R');
    EXPECT_EQ(ReadLe16(b + 2), 3);
    EXPECT_EQ(ReadLe32(b + 4), 0x11223344u);
    EXPECT_EQ(ReadLe32(b + 12), 0x55667788u);
    ArchiveHeader back;
    ParseArchiveHeader(b, &back);
    EXPECT_EQ(back.BlockSize, h.BlockSize);
    EXPECT_EQ(back.DirectoryTableOffset, h.DirectoryTableOffset);
}

}  // namespace
