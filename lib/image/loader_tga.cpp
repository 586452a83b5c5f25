// Truevision TGA: colour-mapped and true-colour images, plain or run-length coded, of 16, 24
// or 32 bits; the output is top-down, left to right, whatever the origin bits say.
#include <cstring>

#include "core/helpers.h"
#include "image/image_loaders.h"
#include "image/image_memory.h"
#include "image/image_stream.h"

namespace {

// The footer is the last 26 bytes of the file; when it is recognised, those bytes are kept out of
// the run-length data.
constexpr int kFooterSize = 26;
constexpr int kMaxSide = 4096;  // widths and heights below this

// Owns every block the decoder allocates, so each early return frees them all. Pixels holds pixels
// in file order, Turned the reordered copy, Map the colour table, and Data the raw index or packet
// bytes. The block handed to the image is set to nullptr before the destructor runs.
struct TgaWork {
    uint8_t* Pixels = nullptr;
    uint8_t* Turned = nullptr;
    uint8_t* Map = nullptr;
    uint8_t* Data = nullptr;
    ~TgaWork()
    {
        FreeImageBlock(Pixels);
        FreeImageBlock(Turned);
        FreeImageBlock(Map);
        FreeImageBlock(Data);
    }
};

// Everything from here to the end, less the footer when it counts. false on a short read.
bool ReadRunData(StreamAccess* stream, bool footer, TgaWork& w, uint64_t* size)
{
    // A negative byte count, or a file that holds nothing past the footer, gives left <= 0 and so
    // false.
    const int64_t left = StreamBytesLeft(stream) - (footer ? kFooterSize : 0);
    if (left <= 0 || uint64_t(left) > kMaxImageBlockBytes) return false;
    w.Data = static_cast<uint8_t*>(AllocImageBlock(uint64_t(left)));
    if (w.Data == nullptr || !ReadStreamExact(stream, w.Data, uint64_t(left))) return false;
    *size = uint64_t(left);
    return true;
}

// Decodes packets until count pixels are written; a value is valueBytes long and becomes
// pixelBytes of output through emit. false when the data ends first.
template <typename Emit>
bool DecodePackets(const uint8_t* data, uint64_t size, uint64_t count, int valueBytes, Emit emit)
{
    // Each packet starts with a header byte whose low 7 bits plus one give n, from 1 to 128. With
    // the high bit set, one value is repeated n times (0x83: one value, 4 pixels). Otherwise n
    // values follow (0x02: 3 values).
    uint64_t pos = 0;
    uint64_t written = 0;
    while (written < count) {
        if (pos >= size) return false;
        const uint8_t h = data[pos++];
        const uint64_t n = (h & 0x7F) + 1u;
        // take clips a packet that runs past the last pixel, but pos still moves past the whole
        // packet.
        const uint64_t take = n < count - written ? n : count - written;
        if (h & 0x80) {
            if (size - pos < uint64_t(valueBytes)) return false;
            for (uint64_t i = 0; i < take; ++i) emit(written++, data + pos);
            pos += valueBytes;
        } else {
            // Dividing instead of multiplying n by valueBytes keeps the check from overflowing;
            // all n values of a raw packet must be present even when fewer are used.
            if ((size - pos) / valueBytes < n) return false;
            for (uint64_t i = 0; i < take; ++i) emit(written++, data + pos + i * valueBytes);
            pos += n * valueBytes;
        }
    }
    return true;
}

}  // namespace

int DecodeTgaToGraphImage(StreamAccess* stream, GraphImage* image)
{
    StreamSeek(stream, 0, 0);
    const int64_t length = StreamBytesLeft(stream);
    bool footer = false;
    if (length >= kFooterSize) {
        uint8_t f[kFooterSize];
        StreamSeek(stream, static_cast<int>(length - kFooterSize), 0);
        // Recognised only when the read succeeds, the first four footer bytes are zero and the
        // signature sits at offset 8.
        footer = ReadStreamExact(stream, f, sizeof(f)) && ReadLE32(f) == 0 &&
                 CompareMemoryBytes(f + 8, "TRUEVISION-XFILE", 16) == 0;
    }
    StreamSeek(stream, 0, 0);
    uint8_t h[18];
    if (!ReadStreamExact(stream, h, sizeof(h))) return -1;
    const int idLength = h[0];
    const int mapType = h[1];
    const int type = h[2];
    const int mapFirst = ReadLE16(h + 3);
    const int mapLength = ReadLE16(h + 5);
    const int mapEntryBits = h[7];
    const int width = ReadLE16(h + 12);
    const int height = ReadLE16(h + 14);
    const bool mapped = type == 1 || type == 9;
    // For colour-mapped types the output pixels are map entries, so the entry size sets the depth;
    // indices are always read as one byte each.
    const int depth = mapped ? mapEntryBits : h[16];
    if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
    // The two 16-bit words at offsets 8 and 10 must be zero.
    if (ReadLE16(h + 8) != 0 || ReadLE16(h + 10) != 0) return -1;
    if (width >= kMaxSide || height >= kMaxSide || width == 0 || height == 0) return -1;
    if (depth != 16 && depth != 24 && depth != 32) return -1;

    // Bit 4 of the descriptor means pixels run right to left, and a clear bit 5 means rows are
    // stored bottom-up.
    const bool rightToLeft = (h[17] & 0x10) != 0;
    const bool bottomUp = (h[17] & 0x20) == 0;
    const int bytes = depth / 8;
    // For example, 24 bits at 100 by 50 gives a pitch of 300, a size of 15000 bytes and a count of
    // 5000 pixels.
    const uint64_t pitch = uint64_t(bytes) * width;
    const uint64_t size = pitch * height;
    const uint64_t count = uint64_t(width) * height;

    TgaWork w;
    w.Pixels = static_cast<uint8_t*>(AllocImageBlock(size));
    if (w.Pixels == nullptr) return -1;
    // Skips the image ID; the tell check confirms the stream really landed there.
    if (StreamSeek(stream, 18 + idLength, 0) != 0 || StreamTell(stream) != 18 + idLength) return -1;

    if (mapped) {
        // 256 entries; stored entries outside the table are read past, never written.
        w.Map = static_cast<uint8_t*>(AllocZeroedImageBlock(256u * bytes));
        if (w.Map == nullptr) return -1;
        // Entries from index 256 up are read and dropped. An index with no stored entry reads from
        // the zeroed table and gives an all-zero pixel.
        for (int i = 0; i < mapLength; ++i) {
            uint8_t entry[4];
            if (!ReadStreamExact(stream, entry, bytes)) return -1;
            const int index = mapFirst + i;
            if (index < 256) std::memcpy(w.Map + index * bytes, entry, bytes);
        }
        auto lookup = [&](uint64_t at, const uint8_t* value) {
            std::memcpy(w.Pixels + at * bytes, w.Map + size_t(*value) * bytes, bytes);
        };
        if (type == 1) {
            w.Data = static_cast<uint8_t*>(AllocImageBlock(count));
            if (w.Data == nullptr || !ReadStreamExact(stream, w.Data, count)) return -1;
            for (uint64_t i = 0; i < count; ++i) lookup(i, w.Data + i);
        } else {
            uint64_t dataSize = 0;
            if (!ReadRunData(stream, footer, w, &dataSize)) return -1;
            if (!DecodePackets(w.Data, dataSize, count, 1, lookup)) return -1;
        }
    } else {
        if (mapType == 1) {
            // A colour map in a true-colour file is skipped; entry bits round up to whole bytes,
            // so 15 bits takes 2.
            const uint64_t mapBytes = uint64_t(mapLength) * ((mapEntryBits + 7) / 8);
            if (StreamSeek(stream, static_cast<int>(StreamTell(stream) + mapBytes), 0) != 0) return -1;
        }
        if (type == 2) {
            if (!ReadStreamExact(stream, w.Pixels, size)) return -1;
        } else {
            uint64_t dataSize = 0;
            if (!ReadRunData(stream, footer, w, &dataSize)) return -1;
            auto copy = [&](uint64_t at, const uint8_t* value) { std::memcpy(w.Pixels + at * bytes, value, bytes); };
            if (!DecodePackets(w.Data, dataSize, count, bytes, copy)) return -1;
        }
    }

    uint8_t* pixels = w.Pixels;
    if (rightToLeft || bottomUp) {
        w.Turned = static_cast<uint8_t*>(AllocImageBlock(size));
        if (w.Turned == nullptr) return -1;
        // With bottomUp, row y of the file becomes row height-1-y: for a height of 3, row 0 goes
        // to row 2. With rightToLeft, pixel x becomes pixel width-1-x.
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = w.Pixels + uint64_t(y) * pitch;
            uint8_t* dst = w.Turned + uint64_t(bottomUp ? height - 1 - y : y) * pitch;
            if (!rightToLeft) {
                std::memcpy(dst, src, pitch);
            } else {
                for (int x = 0; x < width; ++x)
                    std::memcpy(dst + uint64_t(width - 1 - x) * bytes, src + uint64_t(x) * bytes, bytes);
            }
        }
        pixels = w.Turned;
    }

    GraphImage result{};
    // Stored pixels are little-endian B, G, R and, at 32 bits, A; 16 bits are read as 5-5-5 with
    // the top bit ignored.
    if (depth == 16)
        SetupPixelFormatInfoFromMasks(&result.Format, 16, 0x7C00, 0x3E0, 0x1F, 0);
    else if (depth == 24)
        SetupPixelFormatInfoFromMasks(&result.Format, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    else
        SetupPixelFormatInfoFromMasks(&result.Format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    result.Width = width;
    result.Height = height;
    result.Pitch = static_cast<int>(pitch);
    result.Pixels = pixels;
    // Only the block not returned stays in w, so the destructor frees that one and the returned
    // one lives on in the image.
    if (pixels == w.Pixels)
        w.Pixels = nullptr;
    else
        w.Turned = nullptr;
    *image = result;
    return 0;
}
