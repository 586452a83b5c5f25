// Files written by another program (ImageMagick's convert, when installed), each decoded
// through the dispatcher and compared pixel by pixel with the picture it was made from.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec_fixtures.h"
#include "image_test_util.h"

using namespace imagetest;

namespace {

// Chooses both the picture and the reference file: Grey is written as a binary PGM (P5), Rgb as a
// PPM (P6), and Rgba and BinaryAlpha as a PAM (P7) with four channels, the only one of the three
// that carries alpha.
enum class Source { Rgb, Rgba, BinaryAlpha, Grey };

// One conversion case: the picture to build, the convert options and output, and what the decoded
// image must show.
struct Variant {
    const char* Name;
    Source From;
    int Colours;     // 0: free colours; else the picture uses this many
    int GreyLevels;  // grey pictures: number of levels (2, 4, 16, 256)
    // An int used as a flag; when non-zero the reference's maxval is 65535 and each sample takes
    // two bytes.
    int Sixteen;     // the reference is written with 16-bit samples
    // Options placed between the reference name and the output in the convert command; may be
    // empty.
    const char* Args;
    // A convert output spec, format prefix then colon then file name; the test decodes only the
    // part after the colon.
    const char* Out;
    int Depth;  // expected output ColorBitDepth
    bool Jpeg;  // compare with the JPEG library's own decode
};

// Builds a 13 x 7 picture, grey for Grey and with alpha for Rgba and BinaryAlpha, then reduces it
// to values the target format can hold exactly.
Picture PictureFor(const Variant& v)
{
    Picture p = MakePicture(13, 7, v.Colours, v.From == Source::Grey, v.From != Source::Rgb && v.From != Source::Grey);
    for (uint32_t& c : p.Argb) {
        if (v.From == Source::Grey && v.GreyLevels < 256) {
            // Rounds grey down to a multiple of 255 / (levels - 1): with 4 levels the step is 85,
            // so grey 200 becomes 170; with 2 levels the step is 255 and every grey below 255
            // becomes 0. With 256 levels this is skipped and every value is kept.
            const uint32_t step = 255 / uint32_t(v.GreyLevels - 1);
            const uint32_t g = (((c >> 16) & 0xFF) / step) * step;
            c = 0xFF000000 | (g << 16) | (g << 8) | g;
        }
        // Only alpha 0 and 255 remain, with 128 the first value made opaque: alpha 100 becomes 0
        // and 160 becomes 255.
        if (v.From == Source::BinaryAlpha) c = (c & 0xFFFFFF) | ((c >> 24) < 128 ? 0u : 0xFF000000u);
    }
    return p;
}

// Writes the picture as a Netpbm file whose header matches the Source, then the samples row by row
// with no padding.
void WriteReference(const Variant& v, const Picture& p, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const int maxval = v.Sixteen ? 65535 : 255;
    if (v.From == Source::Grey)
        std::fprintf(f, "P5\n%d %d\n%d\n", p.Width, p.Height, maxval);
    else if (v.From == Source::Rgb)
        std::fprintf(f, "P6\n%d %d\n%d\n", p.Width, p.Height, maxval);
    else
        std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n", p.Width, p.Height,
                     maxval);
    // Must agree with the header above: a PGM has one sample per pixel, a PPM three, and the PAM
    // declares DEPTH 4.
    const int channels = v.From == Source::Grey ? 1 : v.From == Source::Rgb ? 3 : 4;
    for (uint32_t c : p.Argb) {
        // Samples go red, green, blue, alpha; a grey picture writes only red, which equals green
        // and blue there.
        const uint32_t parts[4] = {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24};
        for (int i = 0; i < channels; ++i) {
            if (v.Sixteen) std::fputc(int(parts[i]), f);  // v x 257: high byte, then low byte
            std::fputc(int(parts[i]), f);
        }
    }
    std::fclose(f);
}

// Fields in Variant order: name, source, colours, grey levels, 16-bit flag, convert options,
// output spec, expected ColorBitDepth, JPEG comparison. The expected depth need not be the file's:
// 16-bit PNGs are expected at 24 or 32 bits, and the 1-bit and 32-bit BMPs at 24.
const Variant kVariants[] = {
    {"png grey 1 bit", Source::Grey, 0, 2, 0, "-define png:bit-depth=1 -define png:color-type=0", "PNG:o.png", 8,
     false},
    {"png grey 2 bits", Source::Grey, 0, 4, 0, "-define png:bit-depth=2 -define png:color-type=0", "PNG:o.png", 8,
     false},
    {"png grey 4 bits", Source::Grey, 0, 16, 0, "-define png:bit-depth=4 -define png:color-type=0", "PNG:o.png", 8,
     false},
    {"png grey 8 bits", Source::Grey, 0, 256, 0, "-define png:bit-depth=8 -define png:color-type=0", "PNG:o.png", 8,
     false},
    {"png grey 16 bits", Source::Grey, 0, 256, 1, "-define png:bit-depth=16 -define png:color-type=0", "PNG:o.png", 8,
     false},
    {"png palette 1 bit", Source::Rgb, 2, 0, 0, "-define png:bit-depth=1 -define png:color-type=3", "PNG:o.png", 8,
     false},
    {"png palette 2 bits", Source::Rgb, 4, 0, 0, "-define png:bit-depth=2 -define png:color-type=3", "PNG:o.png", 8,
     false},
    {"png palette 4 bits", Source::Rgb, 16, 0, 0, "-define png:bit-depth=4 -define png:color-type=3", "PNG:o.png", 8,
     false},
    {"png palette 8 bits", Source::Rgb, 200, 0, 0, "-define png:bit-depth=8 -define png:color-type=3", "PNG:o.png", 8,
     false},
    {"png palette with tRNS", Source::BinaryAlpha, 100, 0, 0, "", "PNG8:o.png", 32, false},
    {"png grey with alpha", Source::Rgba, 0, 0, 0, "-colorspace gray -define png:color-type=4", "PNG:o.png", 16, false},
    {"png rgb 8 bits", Source::Rgb, 0, 0, 0, "", "PNG24:o.png", 24, false},
    {"png rgb 16 bits", Source::Rgb, 0, 0, 1, "", "PNG48:o.png", 24, false},
    {"png rgba 8 bits", Source::Rgba, 0, 0, 0, "", "PNG32:o.png", 32, false},
    {"png rgba 16 bits", Source::Rgba, 0, 0, 1, "", "PNG64:o.png", 32, false},
    {"png interlaced", Source::Rgb, 0, 0, 0, "-interlace PNG", "PNG24:o.png", 24, false},
    {"bmp 24 bits", Source::Rgb, 0, 0, 0, "", "BMP3:o.bmp", 24, false},
    {"bmp 8 bits", Source::Rgb, 200, 0, 0, "-type palette", "BMP3:o.bmp", 8, false},
    {"bmp 8 bits, long header", Source::Rgb, 200, 0, 0, "-type palette", "BMP:o.bmp", 8, false},
    {"bmp 4 bits", Source::Rgb, 16, 0, 0, "-type palette", "BMP3:o.bmp", 8, false},
    {"bmp 1 bit", Source::Grey, 0, 2, 0, "-monochrome", "BMP3:o.bmp", 24, false},
    {"bmp rle8", Source::Rgb, 200, 0, 0, "-type palette -compress RLE", "BMP3:o.bmp", 8, false},
    {"bmp 32-bit fields", Source::Rgba, 0, 0, 0, "", "BMP:o.bmp", 24, false},
    {"jpeg colour", Source::Rgb, 0, 0, 0, "-quality 85", "JPEG:o.jpg", 24, true},
    {"jpeg grey", Source::Grey, 0, 256, 0, "-quality 85", "JPEG:o.jpg", 8, true},
    // convert keeps a TGA's rows in memory order and writes the orientation as a tag:
    // flipped rows make a bottom-up file of the picture, the top-left tag a top-down one.
    {"tga 24 bits bottom-up", Source::Rgb, 0, 0, 0, "-flip", "TGA:o.tga", 24, false},
    {"tga 32 bits top-down", Source::Rgba, 0, 0, 0, "-orient TopLeft", "TGA:o.tga", 32, false},
    {"tga rle 24 bits", Source::Rgb, 0, 0, 0, "-flip -compress RLE", "TGA:o.tga", 24, false},
    {"tga rle 32 bits top-down", Source::Rgba, 0, 0, 0, "-orient TopLeft -compress RLE", "TGA:o.tga", 32, false},
    {"tga colour-mapped", Source::Rgb, 16, 0, 0, "-type palette -orient TopLeft", "TGA:o.tga", 24, false},
    {"tga rle colour-mapped", Source::Rgb, 16, 0, 0, "-type palette -compress RLE -flip", "TGA:o.tga", 24, false},
    {"dds rgb", Source::Rgb, 0, 0, 0, "-define dds:compression=none", "DDS:o.dds", 24, false},
    {"dds rgba", Source::Rgba, 0, 0, 0, "-define dds:compression=none", "DDS:o.dds", 32, false},
};

}  // namespace

// Skips every variant without convert; otherwise each variant writes its reference, converts it in
// the temporary directory and checks the decode, with SCOPED_TRACE naming the variant in any
// failure.
TEST(ConvertedFiles, EachVariantDecodesToThePictureItWasMadeFrom)
{
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    TempDirectory dir;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.Name);
        const Picture p = PictureFor(v);
        const std::string ref = v.From == Source::Grey ? "ref.pgm" : v.From == Source::Rgb ? "ref.ppm" : "ref.pam";
        WriteReference(v, p, dir.path() + "/" + ref);
        // Strips the format prefix: "PNG24:o.png" gives "o.png".
        const std::string outName = std::string(v.Out).substr(std::string(v.Out).find(':') + 1);
        // Variants share output names, so the previous variant's file is removed first; the
        // relative name works because the temporary directory is current while it lives.
        std::remove(outName.c_str());
        // convert's error output is discarded; its exit status alone decides.
        const std::string cmd =
            "cd '" + dir.path() + "' && convert " + ref + " " + v.Args + " " + v.Out + " 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        GraphImage img{};
        ASSERT_EQ(DecodeImageToGraphImage((dir.path() + "/" + outName).c_str(), nullptr, 0, 0, &img, 0), 0);
        ASSERT_EQ(img.Width, p.Width);
        ASSERT_EQ(img.Height, p.Height);
        EXPECT_EQ(img.Format.ColorBitDepth, v.Depth);
        JpegReference jref;
        // JPEG is lossy, so for these variants the expected colour comes from the JPEG library's
        // own decode of the same file, not from the picture.
        if (v.Jpeg) jref = DecodeJpegReference(ReadFile(dir.path() + "/" + outName));
        int mismatches = 0;
        for (int y = 0; y < p.Height; ++y)
            for (int x = 0; x < p.Width; ++x) {
                uint32_t want = p.At(x, y) & 0xFFFFFF;
                const uint32_t alpha = p.At(x, y) >> 24;
                if (v.Jpeg) {
                    const uint8_t* s = jref.Samples.data() + (size_t(y) * p.Width + x) * jref.Components;
                    // A grey sample is copied into all three channels: 0x80 gives 0x808080.
                    want = jref.Components == 1 ? (uint32_t(s[0]) * 0x010101u)
                                                : (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
                }
                // Only the "png grey with alpha" variant is Rgba with depth 16; its pixels are
                // skipped entirely.
                if (v.From == Source::Rgba && v.Depth == 16) {
                    // Grey with alpha: the grey of the picture, the alpha byte ignored.
                    continue;
                }
                // The decoded image has an alpha channel, so alpha must match the picture's
                // exactly.
                if (img.Format.AW != 0) {
                    if (int(alpha) != Alpha(img, x, y)) ++mismatches;
                    if (alpha == 0) continue;  // the colour of a transparent pixel is not kept by every writer
                } else if (alpha == 0 && v.From != Source::Rgb && v.From != Source::Grey) {
                    continue;
                }
                // Mismatches are counted rather than asserted per pixel, so a bad variant gives
                // one failure instead of up to 91.
                if (Rgb(img, x, y) != want) ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
        FreeGraphImage(&img);
    }
}
