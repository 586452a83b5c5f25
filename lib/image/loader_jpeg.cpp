// JPEG through the JPEG library: a data source over the stream in pieces of up to 4096 bytes,
// an error exit that jumps back into the loader, and the copy of the decoded rows.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "core/log.h"
#include "image/image_loaders.h"
#include "image/image_memory.h"
#include "image/image_stream.h"

namespace {

constexpr int kInputBufferSize = 4096;

struct JpegErrorManager {
    jpeg_error_mgr Standard;
    jmp_buf Jump;
};

struct JpegStreamSource {
    jpeg_source_mgr Manager;
    JOCTET* Buffer;
    int StartOfFile;
    StreamAccess* Stream;
    int Length;  // end position minus the position when the source was attached
    int Start;   // that position
};

// The JPEG library's messages go to the log, never to the program's stderr.
void JpegOutputMessage(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    if (const char* name = DecodingImageName())
        WriteLogFormat("JPEG の読み込み %s: %s", name, text);
    else
        WriteLogFormat("JPEG の読み込み: %s", text);
}

// Warnings: the first of an image is logged; trace messages are dropped.
void JpegEmitMessage(j_common_ptr info, int level)
{
    if (level >= 0) return;
    if (info->err->num_warnings == 0) (*info->err->output_message)(info);
    info->err->num_warnings++;
}

[[noreturn]] void JpegErrorExit(j_common_ptr info)
{
    // Every loader is tried in turn: a stream that is not a JPEG at all is not worth a line.
    const int code = info->err->msg_code;
    if (code != JERR_NO_SOI && code != JERR_INPUT_EMPTY) (*info->err->output_message)(info);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->Jump, 1);
}

void JpegSourceInit(j_decompress_ptr info) { reinterpret_cast<JpegStreamSource*>(info->src)->StartOfFile = 1; }

boolean JpegSourceFill(j_decompress_ptr info)
{
    auto* src = reinterpret_cast<JpegStreamSource*>(info->src);
    StreamAccess* s = src->Stream;
    const int consumed = StreamTell(s) - src->Start;
    int n = kInputBufferSize;
    if (src->Length - consumed < n) n = src->Length - consumed;
    if (n < 0) n = 0;
    if (n != 0) {
        // Only what was really read counts; a failed read is the end of the data.
        const int got = s->Functions.Read(src->Buffer, 1, static_cast<unsigned>(n), s->Handle);
        n = got < 0 ? 0 : (got > n ? n : got);
    }
    if (n == 0) {
        if (src->StartOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
        WARNMS(info, JWRN_JPEG_EOF);
        src->Buffer[0] = static_cast<JOCTET>(0xFF);
        src->Buffer[1] = static_cast<JOCTET>(JPEG_EOI);
        n = 2;
    }
    src->Manager.next_input_byte = src->Buffer;
    src->Manager.bytes_in_buffer = static_cast<size_t>(n);
    src->StartOfFile = 0;
    return TRUE;
}

void JpegSourceSkip(j_decompress_ptr info, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr* m = info->src;
    while (count > static_cast<long>(m->bytes_in_buffer)) {
        count -= static_cast<long>(m->bytes_in_buffer);
        (*m->fill_input_buffer)(info);
    }
    m->next_input_byte += count;
    m->bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegSourceTerm(j_decompress_ptr) {}

void SetJpegStreamSource(j_decompress_ptr info, StreamAccess* stream)
{
    if (info->src == nullptr) {
        auto* src = static_cast<JpegStreamSource*>(
            (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(JpegStreamSource)));
        src->Buffer = static_cast<JOCTET*>(
            (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, kInputBufferSize));
        info->src = &src->Manager;
    }
    auto* src = reinterpret_cast<JpegStreamSource*>(info->src);
    src->Manager.init_source = JpegSourceInit;
    src->Manager.fill_input_buffer = JpegSourceFill;
    src->Manager.skip_input_data = JpegSourceSkip;
    src->Manager.resync_to_restart = jpeg_resync_to_restart;
    src->Manager.term_source = JpegSourceTerm;
    src->Manager.bytes_in_buffer = 0;
    src->Manager.next_input_byte = nullptr;
    src->Stream = stream;
    src->Start = StreamTell(stream);
    const int64_t left = StreamBytesLeft(stream);
    src->Length = left < 0 ? 0 : static_cast<int>(left);
}

// Kept outside the frame that calls setjmp, so nothing is lost by the long jump.
struct JpegDecodeState {
    jpeg_decompress_struct Info;
    JpegErrorManager Error;
    uint8_t* Pixels;
};

int DecodeWithState(JpegDecodeState* st, StreamAccess* stream, GraphImage* image)
{
    std::memset(&st->Info, 0, sizeof(st->Info));
    st->Pixels = nullptr;
    st->Info.err = jpeg_std_error(&st->Error.Standard);
    st->Error.Standard.error_exit = JpegErrorExit;
    st->Error.Standard.output_message = JpegOutputMessage;
    st->Error.Standard.emit_message = JpegEmitMessage;
    if (setjmp(st->Error.Jump)) {
        jpeg_destroy_decompress(&st->Info);
        FreeImageBlock(st->Pixels);
        st->Pixels = nullptr;
        return -1;
    }
    jpeg_create_decompress(&st->Info);
    // The library's own working memory (a progressive file keeps every coefficient) is bounded too.
    st->Info.mem->max_memory_to_use = static_cast<long>(2 * kMaxImageBlockBytes);
    SetJpegStreamSource(&st->Info, stream);
    jpeg_read_header(&st->Info, TRUE);
    // Only one sample (grey) or three (colour) per pixel are copied; the image's whole size is
    // checked before the library allocates for it.
    const uint64_t headerBytes = uint64_t(st->Info.image_width) * st->Info.image_height * 3;
    if (!ImageSizeAllowed(st->Info.image_width, st->Info.image_height) || headerBytes > kMaxImageBlockBytes) {
        jpeg_destroy_decompress(&st->Info);
        return -1;
    }
#ifdef JCS_EXTENSIONS
    // Colour comes out of the library as B, G, R straight away: the same bytes as swapping
    // each R, G, B triple, without the pass over every pixel.
    const bool bgrOut = st->Info.out_color_space == JCS_RGB;
    if (bgrOut) st->Info.out_color_space = JCS_EXT_BGR;
#else
    const bool bgrOut = false;
#endif
    jpeg_start_decompress(&st->Info);
    const int components = st->Info.output_components;
    if (components != 1 && components != 3) {
        jpeg_destroy_decompress(&st->Info);
        return -1;
    }
    const uint64_t rowSize = uint64_t(st->Info.output_width) * components;
    JSAMPARRAY row = (*st->Info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&st->Info), JPOOL_IMAGE,
                                                   static_cast<JDIMENSION>(rowSize), 1);
    st->Pixels = static_cast<uint8_t*>(AllocImageBlock(rowSize * st->Info.output_height));
    if (st->Pixels == nullptr) {
        jpeg_destroy_decompress(&st->Info);
        return -1;
    }
    while (st->Info.output_scanline < st->Info.output_height) {
        const JDIMENSION y = st->Info.output_scanline;
        uint8_t* out = st->Pixels + uint64_t(y) * rowSize;
        // Rows that need no rearranging are decoded into the pixel block itself.
        const bool direct = components == 1 || bgrOut;
        JSAMPROW target = direct ? out : row[0];
        if (jpeg_read_scanlines(&st->Info, &target, 1) != 1) {
            jpeg_destroy_decompress(&st->Info);
            FreeImageBlock(st->Pixels);
            st->Pixels = nullptr;
            return -1;
        }
        if (!direct) {
            const JSAMPLE* in = row[0];
            for (uint64_t i = 0; i < rowSize; i += 3) {
                out[i] = in[i + 2];
                out[i + 1] = in[i + 1];
                out[i + 2] = in[i];
            }
        }
    }
    jpeg_finish_decompress(&st->Info);
    GraphImage result{};
    if (components == 1)
        SetupPixelFormatInfoGray8(&result.Format);
    else
        SetupPixelFormatInfoRGB24(&result.Format);
    result.Width = static_cast<int>(st->Info.output_width);
    result.Height = static_cast<int>(st->Info.output_height);
    result.Pitch = static_cast<int>(rowSize);
    result.Pixels = st->Pixels;
    st->Pixels = nullptr;
    jpeg_destroy_decompress(&st->Info);
    *image = result;
    return 0;
}

}  // namespace

int DecodeJpegToGraphImage(StreamAccess* stream, GraphImage* image)
{
    JpegDecodeState* st = static_cast<JpegDecodeState*>(AllocImageBlock(sizeof(JpegDecodeState)));
    if (st == nullptr) return -1;
    const int result = DecodeWithState(st, stream, image);
    FreeImageBlock(st);
    return result;
}
