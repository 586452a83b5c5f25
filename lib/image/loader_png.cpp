// PNG through the PNG library: a read function over the stream with its end check, 8-bit
// samples in blue-green-red order, the whole image read at once.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "core/log.h"
#include "image/image_loaders.h"
#include "image/image_memory.h"
#include "image/image_stream.h"

namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;

struct PngReadState {
    StreamAccess* Stream;
    int Length;  // end position minus the position when the reader was set up
    int Start;
    int Signature;  // 1 once the stream began with the PNG signature
};

// The PNG library's messages go to the log, never to the program's stderr. Every loader is
// tried in turn, so a stream without the signature is not worth a line.
void LogPngMessage(png_structp png, const char* kind, png_const_charp message)
{
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    if (state == nullptr || !state->Signature) return;
    if (const char* name = DecodingImageName())
        WriteLogFormat("PNG の読み込み %s: %s%s", name, kind, message);
    else
        WriteLogFormat("PNG の読み込み: %s%s", kind, message);
}

[[noreturn]] void PngError(png_structp png, png_const_charp message)
{
    LogPngMessage(png, "", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp png, png_const_charp message) { LogPngMessage(png, "warning: ", message); }

void PngStreamReadCallback(png_structp png, png_bytep destination, png_size_t count)
{
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    StreamAccess* s = state->Stream;
    const int64_t left = int64_t(state->Length) - (StreamTell(s) - state->Start);
    if (left < 0 || count > uint64_t(left)) png_error(png, "Read Error");
    const bool first = StreamTell(s) == state->Start;
    // A short read is an error too: the library must never decode bytes that were not read.
    if (!ReadStreamExact(s, destination, count)) png_error(png, "Read Error");
    if (first && count >= 8) state->Signature = png_sig_cmp(destination, 0, 8) == 0;
}

int SetPngStreamReader(png_structp png, PngReadState* state, StreamAccess* stream)
{
    state->Stream = stream;
    state->Signature = 0;
    state->Start = StreamTell(stream);
    const int64_t left = StreamBytesLeft(stream);
    state->Length = left < 0 ? 0 : static_cast<int>(left);
    png_set_read_fn(png, state, PngStreamReadCallback);
    return 0;
}

// Everything the long jump must find intact lives here, outside the frame that set it.
struct PngDecodeState {
    png_structp Png;
    png_infop Info;
    png_bytepp Rows;
    uint8_t* Pixels;
    PngReadState Reader;
};

void Release(PngDecodeState* st)
{
    FreeImageBlock(st->Pixels);
    FreeImageBlock(st->Rows);
    png_destroy_read_struct(&st->Png, st->Info ? &st->Info : nullptr, nullptr);
    st->Pixels = nullptr;
    st->Rows = nullptr;
}

int DecodeWithState(PngDecodeState* st, StreamAccess* stream, GraphImage* image)
{
    std::memset(st, 0, sizeof(*st));
    st->Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st->Reader, PngError, PngWarning);
    if (st->Png == nullptr) return -1;
    st->Info = png_create_info_struct(st->Png);
    if (st->Info == nullptr) {
        png_destroy_read_struct(&st->Png, nullptr, nullptr);
        return -1;
    }
    if (setjmp(png_jmpbuf(st->Png))) {
        Release(st);
        return -1;
    }
    // The library reads an ancillary chunk whole into memory of the length the file claims;
    // only tRNS is used, so every other ancillary chunk is skipped unread, and the rest bounded.
    static const png_byte kUsedChunks[] = {'t', 'R', 'N', 'S', '\0'};
    png_set_keep_unknown_chunks(st->Png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(st->Png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsedChunks, 1);
    png_set_chunk_malloc_max(st->Png, kMaxChunkBytes);
    SetPngStreamReader(st->Png, &st->Reader, stream);
    png_set_sig_bytes(st->Png, 0);
    png_read_info(st->Png, st->Info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(st->Png, st->Info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);

    png_set_strip_16(st->Png);
    png_set_packing(st->Png);
    png_set_packswap(st->Png);
    bool expanded = false;
    if ((colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || png_get_valid(st->Png, st->Info, PNG_INFO_tRNS)) {
        png_set_expand(st->Png);
        expanded = true;
    }
    png_set_bgr(st->Png);
    png_set_interlace_handling(st->Png);
    png_read_update_info(st->Png, st->Info);
    const png_size_t rowBytes = png_get_rowbytes(st->Png, st->Info);
    const int channels = png_get_channels(st->Png, st->Info);

    // Sizes in 64 bits, capped before anything is allocated for the image.
    const uint64_t size = uint64_t(rowBytes) * height;
    if (!ImageSizeAllowed(width, height) || size == 0 || size > kMaxImageBlockBytes || rowBytes > 0x7FFFFFFF ||
        width > 0x7FFFFFFF) {
        Release(st);
        return -1;
    }
    st->Rows = static_cast<png_bytepp>(AllocImageBlock(uint64_t(height) * sizeof(png_bytep)));
    st->Pixels = static_cast<uint8_t*>(AllocImageBlock(size));
    if (st->Rows == nullptr || st->Pixels == nullptr) {
        Release(st);
        return -1;
    }
    // The library decodes straight into the pixel block: one copy of the image, not two.
    for (png_uint_32 y = 0; y < height; ++y) st->Rows[y] = st->Pixels + uint64_t(y) * rowBytes;
    png_read_image(st->Png, st->Rows);
    FreeImageBlock(st->Rows);
    st->Rows = nullptr;
    png_read_end(st->Png, nullptr);

    GraphImage result{};
    const bool grey = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    if (colorType == PNG_COLOR_TYPE_PALETTE && !expanded) {
        SetupPixelFormatInfoPal8(&result.Format);
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(st->Png, st->Info, &palette, &count) & PNG_INFO_PLTE) {
            for (int i = 0; i < count && i < 256; ++i)
                result.Format.Palette[i] = PixelPaletteEntry{palette[i].blue, palette[i].green, palette[i].red, 0};
        }
    } else if (grey && (rowBytes >> 1) < width) {
        SetupPixelFormatInfoGray8(&result.Format);
    } else if (grey) {
        // Grey then alpha: the grey byte in all three channels, the alpha byte ignored.
        result.Format.ColorBitDepth = 16;
        result.Format.PixelByte = 2;
        result.Format.RW = result.Format.GW = result.Format.BW = 8;
        result.Format.RM = result.Format.GM = result.Format.BM = 0xFF;
        result.Format.NM = 0xFF00;
        result.Format.NL = 8;
        result.Format.NW = 8;
    } else if (channels == 4) {
        SetupPixelFormatInfoARGB32(&result.Format);
    } else {
        SetupPixelFormatInfoRGB24(&result.Format);
    }
    result.Width = static_cast<int>(width);
    result.Height = static_cast<int>(height);
    result.Pitch = static_cast<int>(rowBytes);
    result.Pixels = st->Pixels;
    st->Pixels = nullptr;
    png_destroy_read_struct(&st->Png, &st->Info, nullptr);
    *image = result;
    return 0;
}

}  // namespace

int DecodePngToGraphImage(StreamAccess* stream, GraphImage* image)
{
    auto* st = static_cast<PngDecodeState*>(AllocImageBlock(sizeof(PngDecodeState)));
    if (st == nullptr) return -1;
    const int result = DecodeWithState(st, stream, image);
    FreeImageBlock(st);
    return result;
}
