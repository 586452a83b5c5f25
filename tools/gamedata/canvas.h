// A small RGB canvas with a transparency mask, written out as 24-bit BMP.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    double R, G, B;
};

struct Canvas {
    int W, H;
    std::vector<Rgb> Px;
    std::vector<uint8_t> On;
    Canvas(int width, int height) : W(width), H(height), Px(width * height, Rgb{0, 0, 0}), On(width * height, 0) {}
    void Set(int x, int y, Rgb c)
    {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        Px[y * W + x] = c;
        On[y * W + x] = 1;
    }
    void Add(int x, int y, Rgb c, double a)
    {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        Rgb& p = Px[y * W + x];
        if (!On[y * W + x]) p = Rgb{0, 0, 0};
        p = Rgb{p.R * (1 - a) + c.R * a, p.G * (1 - a) + c.G * a, p.B * (1 - a) + c.B * a};
        On[y * W + x] = 1;
    }
    bool IsOn(int x, int y) const { return x >= 0 && y >= 0 && x < W && y < H && On[y * W + x]; }
    Rgb Get(int x, int y) const { return Px[y * W + x]; }
    // Copies another canvas in at (ox, oy), opaque pixels only.
    void Blit(const Canvas& c, int ox, int oy)
    {
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x)
                if (c.On[y * c.W + x]) Set(ox + x, oy + y, c.Px[y * c.W + x]);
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
