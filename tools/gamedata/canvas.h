// A small RGB canvas with a transparency mask, written out as 24-bit BMP.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    double r, g, b;
};

struct Canvas {
    int w, h;
    std::vector<Rgb> px;
    std::vector<uint8_t> on;
    Canvas(int width, int height) : w(width), h(height), px(width * height, Rgb{0, 0, 0}), on(width * height, 0) {}
    void Set(int x, int y, Rgb c)
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        px[y * w + x] = c;
        on[y * w + x] = 1;
    }
    void Add(int x, int y, Rgb c, double a)
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        Rgb& p = px[y * w + x];
        if (!on[y * w + x]) p = Rgb{0, 0, 0};
        p = Rgb{p.r * (1 - a) + c.r * a, p.g * (1 - a) + c.g * a, p.b * (1 - a) + c.b * a};
        on[y * w + x] = 1;
    }
    bool IsOn(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && on[y * w + x]; }
    Rgb Get(int x, int y) const { return px[y * w + x]; }
    // Copies another canvas in at (ox, oy), opaque pixels only.
    void Blit(const Canvas& c, int ox, int oy)
    {
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (c.on[y * c.w + x]) Set(ox + x, oy + y, c.px[y * c.w + x]);
    }
};

// Writes the canvas as an uncompressed bottom-up 24-bit BMP; transparent pixels are pure
// black and every opaque pixel stays clear of black even in 5:6:5.
bool WriteBmp(const std::string& path, const Canvas& c);
bool WriteJpeg(const std::string& path, const Canvas& c, int quality);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Drawing helpers.
Rgb Mix(Rgb a, Rgb b, double t);
Rgb Scale(Rgb a, double k);
void FillPolygon(Canvas& c, const std::vector<double>& xy, Rgb colour);
void FillPolygonShaded(Canvas& c, const std::vector<double>& xy, Rgb inner, Rgb outer, double cx, double cy,
                       double radius);
void FillEllipse(Canvas& c, double cx, double cy, double rx, double ry, Rgb centre, Rgb edge);
void Ring(Canvas& c, double cx, double cy, double r0, double r1, Rgb colour);
void Line(Canvas& c, double x0, double y0, double x1, double y1, Rgb colour);
void Outline(Canvas& c, Rgb colour);
void DrawGlyphText(Canvas& c, const char* text, int x, int y, int sx, int sy, Rgb top, Rgb bottom);
void Glyph5x7(char ch, uint8_t rows[7]);

std::vector<uint8_t> MakeWav(const std::vector<double>& samples, int rate);
