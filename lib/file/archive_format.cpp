/*
 * Converts the 24-byte archive header to and from little-endian fields, builds the 12-byte key
 * from a key string, undoes the position-keyed XOR scrambling, builds case-blind search keys for
 * member names and decodes LZ blocks. Nothing here keeps state between calls. A key from
 * BuildArchiveKey or GetSecondArchiveKey goes to DescrambleArchiveBytes, which must be given each
 * run's position so that the key index lines up.
 */
#include "file/archive_format.h"

#include <cstring>

namespace {

// Key building constants. Changing any of them makes every existing archive unreadable.
constexpr uint8_t kFillByte = 0xA7;
constexpr uint8_t kKeyXor[kArchiveKeySize] = {0x3C, 0x91, 0x5E, 0x07, 0xD2, 0x6B, 0xA4, 0x18, 0xF3, 0x4D, 0x86, 0x2F};
constexpr uint8_t kKeyRotate[kArchiveKeySize] = {1, 3, 5, 7, 2, 4, 6, 1, 3, 5, 7, 2};
constexpr uint8_t kKeyAdd[kArchiveKeySize] = {0x55, 0x1B, 0xC8, 0x73, 0x2E, 0x9A, 0x04, 0xE1, 0x6F, 0xB6, 0x39, 0xD0};
constexpr uint8_t kSecondKey[kArchiveKeySize] = {0x8E, 0x21, 0xF4, 0x5B, 0x0D, 0xC6,
                                                 0x73, 0x9A, 0x3F, 0xE8, 0x14, 0xB1};

// The shifts here are between 1 and 7, so both halves stay within the byte.
uint8_t RotateLeft(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

}  // namespace

// The 24 bytes must already be descrambled; SerializeArchiveHeader writes the same layout back.
void ParseArchiveHeader(const uint8_t* b, ArchiveHeader* h)
{
    h->Signature[0] = static_cast<char>(b[0]);
    h->Signature[1] = static_cast<char>(b[1]);
    h->Version = ReadLe16(b + 2);
    h->BlockSize = ReadLe32(b + 4);
    h->DataOffset = ReadLe32(b + 8);
    h->BlockOffset = ReadLe32(b + 12);
    h->EntryTableOffset = ReadLe32(b + 16);
    h->DirectoryTableOffset = ReadLe32(b + 20);
}

void SerializeArchiveHeader(const ArchiveHeader& h, uint8_t* b)
{
    b[0] = static_cast<uint8_t>(h.Signature[0]);
    b[1] = static_cast<uint8_t>(h.Signature[1]);
    WriteLe16(b + 2, h.Version);
    WriteLe32(b + 4, h.BlockSize);
    WriteLe32(b + 8, h.DataOffset);
    WriteLe32(b + 12, h.BlockOffset);
    WriteLe32(b + 16, h.EntryTableOffset);
    WriteLe32(b + 20, h.DirectoryTableOffset);
}

void BuildArchiveKey(const char* keyString, uint8_t key[kArchiveKeySize])
{
    const size_t n = keyString ? std::strlen(keyString) : 0;
    for (int i = 0; i < kArchiveKeySize; ++i) {
        // The key string is repeated: "AB" gives A, B, A, B and so on for all 12 bytes. A null or
        // empty string gives the fill byte everywhere.
        key[i] = n ? static_cast<uint8_t>(keyString[i % n]) : kFillByte;
    }
    for (int i = 0; i < kArchiveKeySize; ++i) {
        // Each index has its own XOR, rotate and add, so equal input bytes at different indexes
        // give different key bytes.
        key[i] = static_cast<uint8_t>(RotateLeft(key[i] ^ kKeyXor[i], kKeyRotate[i]) + kKeyAdd[i]);
    }
}

void GetSecondArchiveKey(uint8_t key[kArchiveKeySize]) { std::memcpy(key, kSecondKey, kArchiveKeySize); }

void DescrambleArchiveBytes(uint8_t* bytes, size_t length, uint64_t position, const uint8_t key[kArchiveKeySize])
{
    size_t i = 0;
    // The phase of the first byte. For position 10 and length 30, bytes 0 and 1 take key[10] and
    // key[11], one 24-byte step follows, then 4 bytes take key[0] to key[3].
    unsigned k = static_cast<unsigned>(position % kArchiveKeySize);
    // Byte by byte up to a multiple of 12, then in whole 12-byte steps.
    while (i < length && k != 0) {
        bytes[i++] ^= key[k];
        k = (k + 1) % kArchiveKeySize;
    }
    uint64_t wide[3];  // the key repeated over 24 bytes so 12-byte steps are two 8-byte XORs + one 8
    uint8_t rep[24];
    for (int j = 0; j < 24; ++j) rep[j] = key[j % kArchiveKeySize];
    std::memcpy(wide, rep, sizeof(wide));
    while (length - i >= 24) {
        uint64_t v[3];
        std::memcpy(v, bytes + i, 24);
        v[0] ^= wide[0];
        v[1] ^= wide[1];
        v[2] ^= wide[2];
        std::memcpy(bytes + i, v, 24);
        i += 24;
    }
    // The wide loop leaves the phase at 0, because 24 is a multiple of 12, so the tail starts
    // again at key[0].
    for (k = 0; i < length; ++i, k = (k + 1) % kArchiveKeySize) bytes[i] ^= key[k];
}

int MakeArchiveNameKey(ArchiveNameKey* key, const char* text)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    int len = 0;
    uint16_t sum = 0;
    // A '\' that is the second byte of a two-byte character is copied and does not end the name.
    while (s[len] != 0 && s[len] != '\\') {
        if (len >= kArchiveNameKeyBytes - 4) return -1;  // no room for the key and its zero word
        uint8_t c = s[len];
        if (IsShiftJisLead(c) && s[len + 1] != 0) {
            key->Key[len] = c;
            key->Key[len + 1] = s[len + 1];
            sum = static_cast<uint16_t>(sum + c + s[len + 1]);
            len += 2;
            continue;
        }
        c = ToUpperAscii(c);
        key->Key[len] = c;
        sum = static_cast<uint16_t>(sum + c);
        ++len;
    }
    // This check is still needed after the loop: a two-byte character at 1019 carries len to 1021.
    if (len >= kArchiveNameKeyBytes - 4) return -1;
    // There is always at least one zero byte. For len 5, Words is 2 and 3 zero bytes follow; for
    // len 8, Words is 3 and 4 follow. At most 1020 bytes are written.
    const int words = len / 4 + 1;
    std::memset(key->Key + len, 0, static_cast<size_t>(words * 4 - len));
    key->Words = static_cast<uint16_t>(words);
    key->Sum = sum;
    return len;
}

// The block must hold at least 4 bytes.
uint32_t ArchiveLzDecodedSize(const uint8_t* block) { return ReadLe32(block); }

int64_t DecodeArchiveLZ(const uint8_t* block, size_t blockLength, uint8_t* output, size_t capacity)
{
    if (blockLength < static_cast<size_t>(kArchiveLzHeadSize)) return -1;
    const uint32_t decodedSize = ReadLe32(block);
    const uint32_t blockSize = ReadLe32(block + 4);
    // The block size in the head counts the 9 head bytes too.
    if (blockSize != blockLength || decodedSize > capacity) return -1;
    const uint8_t escape = block[8];
    size_t in = kArchiveLzHeadSize;
    size_t out = 0;
    uint32_t previousDistance = 0;  // 0: no match yet
    while (in < blockLength) {
        const uint8_t c = block[in++];
        if (c != escape) {
            if (out >= decodedSize) return -1;
            output[out++] = c;
            continue;
        }
        if (in >= blockLength) return -1;
        const uint8_t codeByte = block[in++];
        if (codeByte == escape) {
            if (out >= decodedSize) return -1;
            output[out++] = escape;
            continue;
        }
        // Codes above the escape are shifted down by one, since the escape value itself means a
        // literal.
        const unsigned code = codeByte > escape ? codeByte - 1u : codeByte;
        // For code 16: length 2 with bit 2 clear, form 0 (one distance byte d), so 6 bytes are
        // copied from d+1 back.
        uint32_t length = code >> 3;
        if (code & 4) {
            if (in >= blockLength) return -1;
            // The extra byte gives bits 5 to 12, so the largest length is 31 | 255<<5 plus 4,
            // which is 8195.
            length |= static_cast<uint32_t>(block[in++]) << 5;
        }
        length += kArchiveMinMatch;
        uint32_t distance;
        const unsigned form = code & 3;
        // Form 3 reads no distance bytes and takes the previous distance plus one.
        if (form == 3) {
            if (previousDistance == 0) return -1;
            distance = previousDistance + 1;
        } else {
            const unsigned bytes = form + 1;
            if (blockLength - in < bytes) return -1;
            distance = 0;
            for (unsigned i = 0; i < bytes; ++i) distance |= static_cast<uint32_t>(block[in + i]) << (8 * i);
            in += bytes;
            distance += 1;
        }
        previousDistance = distance;
        // A match may reach back to the output's first byte but no further, and may not run past
        // decodedSize.
        if (distance > out || length > decodedSize - out) return -1;
        uint8_t* dst = output + out;
        const uint8_t* src = dst - distance;
        if (length <= distance) {
            std::memcpy(dst, src, length);
        } else {
            // Overlapping: copy in chunks that double, each from the bytes just written.
            uint32_t chunk = distance;
            uint32_t left = length;
            uint8_t* d = dst;
            // d minus chunk is always the match start, so each copy reads only the periodic
            // pattern. Distance 3 and length 10 give copies of 3, 6 and 1.
            while (left > chunk) {
                std::memcpy(d, d - chunk, chunk);
                d += chunk;
                left -= chunk;
                chunk *= 2;
            }
            std::memcpy(d, d - chunk, left);
        }
        out += length;
    }
    return static_cast<int64_t>(out);
}
