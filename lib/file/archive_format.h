// The TRA archive format, shared by the reader and the packer tool: key building,
// scrambling, name keys and the LZ code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/helpers.h"

constexpr int kArchiveKeySize = 12;
constexpr int kArchiveHeaderSize = 24;
constexpr int kArchiveDirectoryRecordSize = 16;
constexpr int kArchiveLzHeadSize = 9;
constexpr int kArchiveMaxVersion = 3;
constexpr uint32_t kArchiveStoredMark = 0xFFFFFFFFu;  // compressed size of a stored member
constexpr uint32_t kArchiveNoParent = 0xFFFFFFFFu;
constexpr uint32_t kArchiveDirectoryAttribute = 0x10;
constexpr int kArchiveNameKeyBytes = 1024;
constexpr int kArchiveMinMatch = 4;
constexpr int kArchiveMaxMatch = 8195;
constexpr uint32_t kArchiveMaxDistance = 16777216u;

// Size of one file entry in the given version: 40 bytes up to 1, 44 from 2.
inline int ArchiveEntrySize(int version) { return version >= 2 ? 44 : 40; }

// Little-endian fields.
inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteLe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The descrambled 24-byte header.
struct ArchiveHeader {
    char Signature[2];  // "TR"
    uint16_t Version;
    uint32_t BlockSize;
    uint32_t DataOffset;
    uint32_t BlockOffset;
    uint32_t EntryTableOffset;
    uint32_t DirectoryTableOffset;
};
void ParseArchiveHeader(const uint8_t* bytes, ArchiveHeader* header);
void SerializeArchiveHeader(const ArchiveHeader& header, uint8_t* bytes);

// The 12-byte key: from the key string (repeated to 12 bytes) or, for NULL, from the
// fixed fill byte, each byte then passed through its own transformation.
void BuildArchiveKey(const char* keyString, uint8_t key[kArchiveKeySize]);
// The key a reader tries when the first one gives no "TR".
void GetSecondArchiveKey(uint8_t key[kArchiveKeySize]);
// XORs each byte with key[(position + i) mod 12]; scrambling is the same operation.
void DescrambleArchiveBytes(uint8_t* bytes, size_t length, uint64_t position, const uint8_t key[kArchiveKeySize]);

// The search key of a name: two-byte characters copied, a-z upper-cased, followed
// by 1 to 4 zero bytes (Words = L / 4 + 1).
struct ArchiveNameKey {
    uint8_t Key[kArchiveNameKeyBytes];
    uint16_t Sum;
    uint16_t Words;
};
// Builds the key of text up to NUL or '\' (outside two-byte characters) and returns
// the bytes consumed, or -1 when the name is too long for a key.
int MakeArchiveNameKey(ArchiveNameKey* key, const char* text);

// The decoded size from a compressed block's head.
uint32_t ArchiveLzDecodedSize(const uint8_t* block);
// Decodes a compressed block of blockLength bytes into output (capacity bytes).
// Returns the bytes produced, or -1 when the block is invalid: its head disagrees
// with blockLength or capacity, a code runs past the block or the output, or a
// match reaches before the output's start.
int64_t DecodeArchiveLZ(const uint8_t* block, size_t blockLength, uint8_t* output, size_t capacity);
