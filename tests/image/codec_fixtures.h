// PNG and JPEG fixtures written with libpng and libjpeg directly, and the JPEG library's own
// decode of a file as the expected image.
#pragma once
#include <jpeglib.h>
#include <png.h>
#include <cstdio>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "image_test_util.h"

namespace imagetest {

struct PngSpec {
    int Width = 0, Height = 0;
    int ColorType = PNG_COLOR_TYPE_RGB;
    int BitDepth = 8;
    bool Interlace = false;
    std::vector<Bytes> Rows;          // packed as the PNG format stores them
    std::vector<png_color> Palette;   // colour type 3
    std::vector<uint8_t> TransAlpha;  // tRNS for palettes
    bool HasTransColor = false;       // tRNS for grey / RGB
    png_color_16 TransColor{};
};

inline Bytes WritePng(const PngSpec& layout)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Bytes();
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, layout.Width, layout.Height, layout.BitDepth, layout.ColorType,
                 layout.Interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.Palette.empty()) png_set_PLTE(png, info, layout.Palette.data(), int(layout.Palette.size()));
    if (!layout.TransAlpha.empty() || layout.HasTransColor)
        png_set_tRNS(png, info, layout.TransAlpha.empty() ? nullptr : layout.TransAlpha.data(),
                     int(layout.TransAlpha.size()), layout.HasTransColor ? &layout.TransColor : nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (const Bytes& r : layout.Rows) rows.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// components 1 (grey) or 3 (R, G, B samples per pixel).
// storeRgb keeps the three components as R, G, B (no colour transform), so flat colours at
// quality 100 come back exactly.
inline Bytes WriteJpeg(int width, int height, int components, const Bytes& samples, int quality = 90,
                       bool progressive = false, bool storeRgb = false)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (storeRgb) jpeg_set_colorspace(&c, JCS_RGB);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + size_t(c.next_scanline) * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(mem, mem + size);
    std::free(mem);
    return out;
}

struct JpegReference {
    int Width = 0, Height = 0, Components = 0;
    Bytes Samples;  // as the JPEG library gives them
};

struct QuietJpegError {
    jpeg_error_mgr Mgr;
    jmp_buf Jump;
};

// The JPEG library's plain decode of a complete file; Components 0 when it fails.
inline JpegReference DecodeJpegReference(const Bytes& file)
{
    JpegReference ref;
    jpeg_decompress_struct d{};
    QuietJpegError err;
    d.err = jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<QuietJpegError*>(info->err)->Jump, 1); };
    err.Mgr.output_message = [](j_common_ptr) {};
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&d);
        return JpegReference{};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    ref.Width = int(d.output_width);
    ref.Height = int(d.output_height);
    ref.Components = d.output_components;
    ref.Samples.resize(size_t(ref.Width) * ref.Height * ref.Components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = ref.Samples.data() + size_t(d.output_scanline) * ref.Width * ref.Components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return ref;
}

}  // namespace imagetest
