// A slow per-pixel model of the software renderer's blend rules, written straight from the rules
// with plain arithmetic (no lookup tables), to check the specialised loops against.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "softrender/memimg.h"
#include "softrender/triangle3d.h"

namespace ref {

enum class Routine { Draw, Run, Stretch, Rotate };

struct State {
    int Mode = 0;
    int P = 255;
    uint32_t Bright = 0xFFFFFF;  // 0xRRGGBB
    int Mmx = 1;
};

// Integer helpers of the rules.
inline uint32_t Mul(uint32_t a, uint32_t v) { return a * v / 255; }
inline int32_t SMul(int32_t a, int32_t v) { return a * v / 255; }
inline uint32_t Mix64(uint32_t i, uint32_t x, uint32_t y) { return (i * x + (63 - i) * y) / 63; }

uint32_t CarryAdd(int kind, uint32_t y, uint32_t d, bool repair);
uint32_t BorrowSub(int kind, uint32_t y, uint32_t d);
uint32_t PairAdd(uint32_t Y, uint32_t D);
uint32_t PairSub(uint32_t Y, uint32_t D);
uint32_t ByteSatAdd(uint32_t y, uint32_t d);
uint32_t ByteSatSub(uint32_t y, uint32_t d);
uint32_t HalfAvg(int kind, uint32_t s, uint32_t d);

// One operation of a variant: weighted (alphaWeighted) or not, with blend-graph weight w when hasGraph.
uint32_t Operation(int kind, const State& st, bool hasGraph, uint32_t w, bool alphaWeighted, uint32_t A, bool mix64,
                   uint32_t s, uint32_t d);

// A source pixel as the rules read it.
struct SrcPixel {
    uint32_t S;  // colour word (palette entry, 16-bit colour, 32-bit word)
    uint32_t A;  // alpha, 255 without
    bool Keyed;  // equal to the colour key (index or raw value)
};
SrcPixel ReadSrc(const MEMIMG* src, int col, int row);

// The full per-pixel rule of a routine (transparency, alpha cases); returns the new destination word.
// skip is set when the destination stays as it was.
uint32_t Pixel(Routine r, const State& st, const MEMIMG* src, const SrcPixel& px, bool trans, bool hasGraph, uint32_t w,
               uint32_t d, bool* skip);

uint32_t ReadDst(const MEMIMG* img, int x, int y);
void WriteDst(MEMIMG* img, int x, int y, uint32_t v);

// Whole-routine models drawing into dst.
void DrawMemImg(const State& st, const RectInt& area, MEMIMG* dst, const MEMIMG* src, int x, int y, int transFlag,
                const MEMIMG* graph, const uint8_t* borderTable);
void DrawMemImgStretch(const State& st, const RectInt& area, MEMIMG* dst, const MEMIMG* src, const int rect[4],
                       int transFlag, const MEMIMG* graph, const uint8_t* borderTable);
// Rotated draw from a map: for each destination pixel of the box, the source column and row or -1.
struct RotateMap {
    int Left, Top, W, H;
    std::vector<int> Col, Row;
};
// The map of a rotated draw of a w x h source onto a dw x dh destination, computed from the rotation's
// steps: corners, padded box clipped to the area, the box's left edge mapped back, and the 14.18 walk.
RotateMap RotationMap(int w, int h, int dw, int dh, int cx, int cy, float angle, float scale, const RectInt& area);
void DrawMemImgRotate(const State& st, MEMIMG* dst, const MEMIMG* src, const RotateMap& map, int transFlag,
                      const MEMIMG* graph, const uint8_t* borderTable);

// The affine textured triangle: vertices {x, y, u, v}; without a source, a fill in flatColor. Spans of
// the edge walk are reported through rowSpan when given (row, first and last column before clipping).
struct TriangleSpanLog {
    int Row, Xl, Xr;
};
void DrawMemImgTriangle(const State& st, const RectInt& area, MEMIMG* dst, const MEMIMG* src, const int v[3][4],
                        int transFlag, const MEMIMG* graph, const uint8_t* borderTable, uint32_t flatColor,
                        std::vector<TriangleSpanLog>* spans = nullptr);

// One pixel of the 3D triangle after its depth test and texel fetch, in a mode whose section draws: the
// flat half by the blits' rules (brightness and parameter of st), the Gouraud half with vertex colour vc
// and vertex alpha va. Returns false where the pixel is left as it was.
bool TrianglePixel3D(int kind, const State& st, const MEMIMG* tex, const SrcPixel& px, bool trans, bool hasGraph,
                     uint32_t g, bool gouraud, const int vc[3], int va, uint32_t d, uint32_t* out);

// The 3D triangle without depth-range clipping: coverage from the edge lines, perspective divide, depth
// and the flat or Gouraud pixel rules, pixel by pixel. Pixels whose centre lies within the edge walk's
// error of a span end are drawn and listed in open (column, row): the walk may leave them either way.
void DrawMemImgTriangle3D(const State& st, const RectInt& area, MEMIMG* dst, MEMIMG* zbuf, const MEMIMG* tex,
                          const MemImgVertex3D v[3], int transFlag, const MEMIMG* graph, const uint8_t* borderTable,
                          int zWrite, int gouraud, std::vector<std::pair<int, int>>* open = nullptr);

}  // namespace ref
