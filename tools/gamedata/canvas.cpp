/*
 * Renders procedural art into a Canvas and writes it as a 24-bit BMP or a JPEG, and builds 16-bit
 * mono WAV bytes from samples. The fill routines visit every pixel, test its centre (x + 0.5, y +
 * 0.5) against the shape and paint through Canvas::Set, so later calls overwrite earlier ones.
 * Outline and WriteBmp read the canvas's On mask that drawing leaves behind. Colours stay as
 * doubles through Mix and Scale, and are clamped and rounded to bytes only by Channel at write
 * time. The BMP and WAV headers are both built with the little-endian Put16/Put32 helpers.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace {

uint8_t Channel(double v, int floor)
{
    int i = (int)std::lround(std::clamp(v, 0.0, 255.0));
    return (uint8_t)std::max(i, floor);
}

// Low byte first, as both BMP and WAV require.
void Put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(v & 0xff);
    b.push_back((v >> 8) & 0xff);
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

}  // namespace

// fclose runs even after a short write. The result is true only when every byte was written and
// the close succeeded.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool WriteBmp(const std::string& path, const Canvas& c)
{
    // Each BMP row is padded to a multiple of 4 bytes. For example width 5 needs 15 bytes, and (15
    // + 3) & ~3 gives 16.
    int stride = (c.W * 3 + 3) & ~3;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    // File size is the 54 header bytes (14 file header plus the 40 in the info header written
    // below) plus the padded pixel rows.
    Put32(b, 54 + stride * c.H);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, c.W);
    Put32(b, c.H);
    Put16(b, 1);
    Put16(b, 24);
    // 0 means no compression; the next field repeats the pixel data size.
    Put32(b, 0);
    Put32(b, stride * c.H);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    // BMP stores rows bottom-up, so the last canvas row is written first. Channels go in B, G, R
    // order.
    for (int y = c.H - 1; y >= 0; --y) {
        for (int x = 0; x < c.W; ++x) {
            if (c.IsOn(x, y)) {
                Rgb p = c.Get(x, y);
                // 5:6:5 keeps the top 5/6/5 bits: stay at 8/4/8 or more so nothing turns into the key.
                b.push_back(Channel(p.B, 8));
                b.push_back(Channel(p.G, 8));
                b.push_back(Channel(p.R, 8));
            } else {
                // Pixels that are not on are written as all-zero bytes. The floor of 8 keeps an on
                // pixel from reaching that value: a channel of 3 becomes 8, whose top five bits
                // are not all zero.
                b.push_back(0);
                b.push_back(0);
                b.push_back(0);
            }
        }
        for (int i = c.W * 3; i < stride; ++i) b.push_back(0);
    }
    return WriteFile(path, b);
}

bool WriteJpeg(const std::string& path, const Canvas& c, int quality)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard libjpeg error manager handles errors itself, so the only false results here
    // come from fopen and fclose.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = c.W;
    cinfo.image_height = c.H;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(c.W * 3);
    // Writes one scanline per call, taking y from libjpeg's own counter. Every pixel is written
    // whether on or off, with no floor.
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = cinfo.next_scanline;
        for (int x = 0; x < c.W; ++x) {
            Rgb p = c.Get(x, y);
            row[x * 3] = Channel(p.R, 0);
            row[x * 3 + 1] = Channel(p.G, 0);
            row[x * 3 + 2] = Channel(p.B, 0);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(f) == 0;
}

// Linear blend: t = 0 gives a, t = 1 gives b. Values are not clamped here; Channel does that at
// write time.
Rgb Mix(Rgb a, Rgb b, double t) { return Rgb{a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t}; }

Rgb Scale(Rgb a, double k) { return Rgb{a.R * k, a.G * k, a.B * k}; }

namespace {

// Even-odd ray test on a flat list x0, y0, x1, y1 and so on. j trails i and starts at the last
// vertex, which closes the polygon. Each edge that straddles py, with its crossing right of px,
// flips the result.
bool Inside(const std::vector<double>& xy, double px, double py)
{
    bool in = false;
    size_t n = xy.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        double xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

}  // namespace

void FillPolygon(Canvas& c, const std::vector<double>& xy, Rgb colour)
{
    for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x)
            if (Inside(xy, x + 0.5, y + 0.5)) c.Set(x, y, colour);
}

void FillPolygonShaded(Canvas& c, const std::vector<double>& xy, Rgb inner, Rgb outer, double cx, double cy,
                       double radius)
{
    for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x)
            if (Inside(xy, x + 0.5, y + 0.5)) {
                // Distance from (cx, cy) as a fraction of radius, clamped to 1, so pixels beyond
                // radius take the outer colour.
                double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius;
                c.Set(x, y, Mix(inner, outer, std::clamp(d, 0.0, 1.0)));
            }
}

void FillEllipse(Canvas& c, double cx, double cy, double rx, double ry, Rgb centre, Rgb edge)
{
    for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) {
            // Normalised so d = 1 on the ellipse's edge. The square root makes shading linear in
            // distance: a pixel halfway out along x has d = 0.25 and gets the colour midway
            // between centre and edge.
            double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            double d = dx * dx + dy * dy;
            if (d <= 1.0) c.Set(x, y, Mix(centre, edge, std::sqrt(d)));
        }
}

void Ring(Canvas& c, double cx, double cy, double r0, double r1, Rgb colour)
{
    double mid = (r0 + r1) / 2, half = (r1 - r0) / 2;
    for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d >= r0 && d <= r1) {
                // k is 1 on the middle radius and 0 at r0 and r1, so brightness runs from 0.35 at
                // the edges to 1.0 in the middle. For r0 = 10 and r1 = 14, d = 13 gives k = 0.5
                // and a scale of 0.675.
                double k = 1.0 - std::fabs(d - mid) / half;
                c.Set(x, y, Scale(colour, 0.35 + 0.65 * k));
            }
        }
}

void Line(Canvas& c, double x0, double y0, double x1, double y1, Rgb colour)
{
    // Takes at least one sample per pixel along the longer axis, plus one. For example (0,0) to
    // (3,1) gives steps = 4, and the floored points are (0,0), (0,0), (1,0), (2,0), (3,1).
    int steps = (int)std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
    for (int i = 0; i <= steps; ++i) {
        double t = (double)i / steps;
        c.Set((int)std::floor(x0 + (x1 - x0) * t), (int)std::floor(y0 + (y1 - y0) * t), colour);
    }
}

// A dark rim around the opaque shape, so sprites read against bright effects.
void Outline(Canvas& c, Rgb colour)
{
    // A copy of the mask taken before painting, so rim pixels added in this pass do not count as
    // shape and make the rim grow further.
    std::vector<uint8_t> was = c.On;
    for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) {
            // Only pixels that were off can become rim, if any of their eight neighbours was on.
            if (was[y * c.W + x]) continue;
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < c.W && ny < c.H && was[ny * c.W + nx]) {
                        edge = true;
                        break;
                    }
                }
            if (edge) c.Set(x, y, colour);
        }
}

// Each '#' sets a bit, with column 0 at bit 4, so the leftmost column is the highest of five bits.
// A character missing from the table gives seven zero rows, which draws as a blank.
void Glyph5x7(char ch, uint8_t rows[7])
{
    static const struct {
        char C;
        const char* R[7];
    } kFont[] = {
        {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
        {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
        {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
        {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
        {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
        {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
        {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
        {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
        {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
        {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
        {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
        {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
        {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
        {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
        {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
        {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
        {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
        {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
        {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
        {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
        {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
        {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
        {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
        {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
        {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
        {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'V', {"#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#..", "..#.."}},
        {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
        {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
        {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
        {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
        {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
        {'*', {".....", "#...#", ".#.#.", "#####", ".#.#.", "#...#", "....."}},
        {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
        {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
    };
    std::memset(rows, 0, 7);
    for (const auto& g : kFont)
        if (g.C == ch)
            for (int r = 0; r < 7; ++r)
                for (int x = 0; x < 5; ++x)
                    if (g.R[r][x] == '#') rows[r] |= (uint8_t)(1 << (4 - x));
}

void DrawGlyphText(Canvas& c, const char* text, int x, int y, int sx, int sy, Rgb top, Rgb bottom)
{
    // Each character advances 6 * sx pixels: five columns plus one gap. For example with sx = 2,
    // the second character starts at x + 12.
    for (int i = 0; text[i]; ++i) {
        uint8_t rows[7];
        Glyph5x7(text[i], rows);
        // Every lit glyph cell becomes an sx by sy block. Its colour runs from top to bottom by
        // the block's row fraction of the glyph's 7 * sy height.
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
                if (rows[r] & (1 << (4 - col)))
                    for (int yy = 0; yy < sy; ++yy)
                        for (int xx = 0; xx < sx; ++xx)
                            c.Set(x + i * 6 * sx + col * sx + xx, y + r * sy + yy,
                                  Mix(top, bottom, (r * sy + yy) / (7.0 * sy)));
    }
}

std::vector<uint8_t> MakeWav(const std::vector<double>& samples, int rate)
{
    // Two bytes per mono 16-bit sample.
    uint32_t data = (uint32_t)samples.size() * 2;
    std::vector<uint8_t> b;
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
    };
    tag("RIFF");
    // The RIFF size excludes its first 8 bytes: a 44-byte header gives 36 + data.
    Put32(b, 36 + data);
    tag("WAVE");
    tag("fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, 1);
    Put32(b, rate);
    // Byte rate is rate * 2 and block alignment is 2, for one channel of 16 bits.
    Put32(b, rate * 2);
    Put16(b, 2);
    Put16(b, 16);
    tag("data");
    Put32(b, data);
    for (double s : samples) {
        // Clamped to -1..1 and scaled by 32767, so -1.0 becomes -32767. It is stored as its
        // two's-complement 16-bit pattern.
        int v = (int)std::lround(std::clamp(s, -1.0, 1.0) * 32767);
        Put16(b, (uint16_t)(int16_t)v);
    }
    return b;
}
