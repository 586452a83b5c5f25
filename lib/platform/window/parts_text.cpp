// The text of the menu bar and the drop-down lists: the standard font's glyph bitmaps, kept once
// rendered, painted in one flat colour.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/gdi/font.h"
#include "platform/kernel/text_rules.h"
#include "platform/window/parts.h"

namespace plat::parts {

namespace {

// Rows of bits come from GetGlyphOutlineA, each padded to 4 bytes: width 10 gives a pitch of 4,
// and width 33 gives 8. originY turns the origin's height above the baseline into rows down from
// the line's top (ascent - origin.y).
struct Glyph {
    int width = 0, height = 0, pitch = 0;  // the bitmap, 1 bit per pixel
    int originX = 0, originY = 0;          // from the pen to the bitmap's top-left
    int advance = 0;
    std::vector<uint8_t> bits;
};

// One font and memory DC serve all text. tried makes setup run only once, even when it fails.
// Glyphs are cached by the code ForEachCode yields and are never evicted.
struct Painter {
    std::mutex mutex;
    HDC dc = nullptr;
    HFONT font = nullptr;
    int ascent = 0;
    bool tried = false;
    std::map<uint32_t, Glyph> glyphs;
};

Painter& P()
{
    static Painter* p = new Painter;  // lives to process exit
    return *p;
}

// Caller holds the lock. If the font or the DC fails, this returns false on every later call. If
// GetTextMetricsA fails, ascent stays 0.
bool Ready(Painter& p)
{
    if (p.tried) return p.dc != nullptr;
    p.tried = true;
    p.font = CreateFontA(kTextHeight, 0, 0, 0, 400, 0, 0, 0, D_SHIFTJIS_CHARSET, D_OUT_DEFAULT_PRECIS,
                         D_CLIP_DEFAULT_PRECIS, D_NONANTIALIASED_QUALITY, D_FIXED_PITCH, nullptr);
    if (!p.font) return false;
    p.dc = CreateCompatibleDC(nullptr);
    if (!p.dc) return false;
    SelectObject(p.dc, reinterpret_cast<HGDIOBJ>(p.font));
    TEXTMETRICA tm{};
    if (GetTextMetricsA(p.dc, &tm)) p.ascent = tm.tmAscent;
    return true;
}

// A failed lookup is cached as an empty glyph with no advance, so it is not retried. A size of 0
// keeps the advance but no bitmap. The returned reference stays valid because map inserts do not
// move existing nodes.
const Glyph& GlyphOf(Painter& p, uint32_t code)
{
    auto it = p.glyphs.find(code);
    if (it != p.glyphs.end()) return it->second;
    Glyph g;
    GLYPHMETRICS gm{};
    uint32_t size = GetGlyphOutlineA(p.dc, code, D_GGO_BITMAP, &gm, 0, nullptr, nullptr);
    if (size != D_GDI_ERROR) {
        g.advance = gm.gmCellIncX;
        if (size > 0) {
            g.bits.resize(size);
            if (GetGlyphOutlineA(p.dc, code, D_GGO_BITMAP, &gm, size, g.bits.data(), nullptr) != D_GDI_ERROR) {
                g.width = static_cast<int>(gm.gmBlackBoxX);
                g.height = static_cast<int>(gm.gmBlackBoxY);
                g.pitch = ((g.width + 31) / 32) * 4;
                g.originX = gm.gmptGlyphOrigin.x;
                g.originY = p.ascent - gm.gmptGlyphOrigin.y;
            }
        }
    }
    return p.glyphs.emplace(code, std::move(g)).first->second;
}

// Walks the text's characters (Shift-JIS pairs as one code).
template <typename F>
void ForEachCode(const std::string& text, F&& f)
{
    // Bytes 0x82 0xA0 become the code 0x82A0. A lead byte at the end of the text is passed alone.
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        if (IsShiftJisLead(c) && i + 1 < text.size()) code = (code << 8) | static_cast<unsigned char>(text[++i]);
        f(code);
    }
}

}  // namespace

int TextWidth(const std::string& text)
{
    Painter& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Without a font each byte counts half the text height, so "File" measures 32 and layout still
    // works.
    if (!Ready(p)) return static_cast<int>(text.size()) * (kTextHeight / 2);
    int w = 0;
    ForEachCode(text, [&](uint32_t code) { w += GlyphOf(p, code).advance; });
    return w;
}

// x, y is the top-left of the line. Only set bits are written, with no background, and each pixel
// is clipped to the picture. The pen moves on by each glyph's advance.
void DrawText(uint32_t* pixels, int pitch, int width, int height, int x, int y, const std::string& text,
              uint32_t colour)
{
    Painter& p = P();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!Ready(p)) return;
    ForEachCode(text, [&](uint32_t code) {
        const Glyph& g = GlyphOf(p, code);
        for (int gy = 0; gy < g.height; ++gy) {
            int py = y + g.originY + gy;
            if (py < 0 || py >= height) continue;
            auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + ptrdiff_t(py) * pitch);
            const uint8_t* src = g.bits.data() + ptrdiff_t(gy) * g.pitch;
            for (int gx = 0; gx < g.width; ++gx) {
                int px = x + g.originX + gx;
                if (px >= 0 && px < width && (src[gx >> 3] & (0x80 >> (gx & 7)))) row[px] = colour;
            }
        }
        x += g.advance;
    });
}

// The box is clamped to the picture. The max keeps a box that lies right of the picture from
// giving a reversed range, and rows are skipped when bottom <= top.
void FillBox(uint32_t* pixels, int pitch, int width, int height, RECT box, uint32_t colour)
{
    box.left = std::max(box.left, 0);
    box.top = std::max(box.top, 0);
    box.right = std::min(box.right, width);
    box.bottom = std::min(box.bottom, height);
    for (int y = box.top; y < box.bottom; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + ptrdiff_t(y) * pitch);
        std::fill(row + box.left, row + std::max(box.left, box.right), colour);
    }
}

}  // namespace plat::parts
