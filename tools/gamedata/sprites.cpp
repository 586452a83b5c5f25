// The game's pictures. Sprites that move along a heading point right (+x); the ship
// points up; spinning sprites are drawn round so that they look right at any angle.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"

namespace {

// Draws each sprite sheet into a Canvas with the drawing helpers and writes it through WriteBmp;
// the title goes through WriteJpeg. Most sprites are drawn on a separate canvas or layer, outlined
// there, and copied with Blit. Blit copies only drawn pixels, so parts overlap without wiping what
// lies below. Sheets are grids of frames: five ship banks side by side, twelve enemies in two rows
// of six, and 40 glyphs in four rows of ten. Noise gives a fixed per-pixel value from a hash, so
// the output repeats exactly.
const double kPi = 3.14159265358979323846;

// Mixes bits with alternating xor-shifts and multiplies, so nearby inputs give unrelated outputs.
uint32_t Hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

// Repeatable value in 0..1 for a pixel and seed: the coordinates are combined, hashed, and the low
// 16 bits are scaled.
double Noise(int x, int y, int seed)
{
    return (Hash((uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u ^ (uint32_t)seed) & 0xffff) / 65535.0;
}

// Dark edge colour used by the Outline calls on the ship, enemies and bosses.
const Rgb kOutline{18, 20, 44};

// A fighter seen from above, nose up, centred at (cx, cy); bank -2..2 leans it.
void Ship(Canvas& c, double cx, double cy, double scale, int bank)
{
    // Each step of bank narrows the wings by 16%, down to 68% at ±2. The line after the point
    // table also shifts the outline 0.8 units per step toward the bank.
    double k = 1.0 - 0.16 * std::abs(bank);
    // Thirteen (x, y) pairs in units of scale pixels, symmetric about x = 0. They go clockwise on
    // screen from the nose at y = -14 to the tail at y = 12.
    const double pts[] = {0,  -14, 3,  -6, 4, -1,  13, 5,   13, 9,  5,  8,  4,
                          12, -4,  12, -5, 8, -13, 9,  -13, 5,  -4, -1, -3, -6};
    std::vector<double> body;
    for (int i = 0; i < 13; ++i) {
        double x = pts[2 * i], y = pts[2 * i + 1];
        body.push_back(cx + (x * k + bank * 0.8) * scale);
        body.push_back(cy + y * scale);
    }
    // Drawing on an empty full-size layer lets the shadow, stripes and outline see only the ship's
    // own pixels, not what c already holds.
    Canvas layer(c.W, c.H);
    FillPolygonShaded(layer, body, Rgb{235, 240, 255}, Rgb{90, 110, 170}, cx + bank * 2 * scale, cy - 2 * scale,
                      15 * scale);
    // The wing on the side it banks toward goes into shadow.
    for (int y = 0; y < layer.H; ++y)
        for (int x = 0; x < layer.W; ++x)
            if (layer.IsOn(x, y)) {
                double rel = (x + 0.5 - cx) / scale;
                // rel is the pixel's x offset in scale units. Pixels more than 4 units out on the
                // banking side are darkened to 70%.
                if (bank != 0 && rel * bank > 4) layer.Set(x, y, Scale(layer.Get(x, y), 0.7));
            }
    // Red stripes on the wings.
    for (int s = -1; s <= 1; s += 2) {
        double wx = cx + (s * 9 * k + bank * 0.8) * scale;
        std::vector<double> stripe = {wx - 1.5 * scale, cy + 4 * scale, wx + 1.5 * scale, cy + 4 * scale,
                                      wx + 1.5 * scale, cy + 8 * scale, wx - 1.5 * scale, cy + 8 * scale};
        // Each stripe is drawn on its own canvas and copied only where the body exists, so it is
        // clipped to the wing's outline.
        Canvas st(c.W, c.H);
        FillPolygon(st, stripe, Rgb{230, 50, 70});
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x)
                if (st.IsOn(x, y) && layer.IsOn(x, y)) layer.Set(x, y, st.Get(x, y));
    }
    // Engine glow below the tail.
    FillEllipse(layer, cx + bank * 0.8 * scale, cy + 13.5 * scale, 2.5 * scale, 2 * scale, Rgb{255, 250, 200},
                Rgb{255, 120, 30});
    // Canopy, and a bright core marking the hit point.
    FillEllipse(layer, cx + bank * 0.9 * scale, cy - 4 * scale, 1.8 * scale, 3.2 * scale, Rgb{200, 255, 255},
                Rgb{40, 140, 220});
    FillEllipse(layer, cx + bank * 0.8 * scale, cy + 1 * scale, 2.2 * scale, 2.2 * scale, Rgb{255, 255, 255},
                Rgb{255, 90, 160});
    // Outlining before the Blit keeps the outline around the ship alone.
    Outline(layer, kOutline);
    c.Blit(layer, 0, 0);
}

Canvas MakeShip()
{
    // Frame i has bank i - 2, so frame 0 leans fully one way, frame 2 is level and frame 4 leans
    // fully the other way.
    Canvas c(160, 32);
    for (int i = 0; i < 5; ++i) {
        Canvas f(32, 32);
        Ship(f, 16, 16, 1.0, i - 2);
        c.Blit(f, 32 * i, 0);
    }
    return c;
}

Canvas MakeLifeIcon()
{
    Canvas c(16, 16);
    // The same ship at half scale, centred in a 16×16 icon.
    Ship(c, 8, 8, 0.5, 0);
    return c;
}

// A glowing capsule along +x.
void Capsule(Canvas& c, double x0, double y0, double w, double h, Rgb core, Rgb edge)
{
    for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) {
            // dx and dy are the pixel centre's offsets divided by the half-width and half-height,
            // so d <= 1 is the inscribed ellipse.
            double dx = (x + 0.5 - (x0 + w / 2)) / (w / 2), dy = (y + 0.5 - (y0 + h / 2)) / (h / 2);
            // Brighter toward the head on the right.
            double d = dx * dx + dy * dy;
            if (d <= 1.0) {
                double head = std::clamp((dx + 1) / 2, 0.0, 1.0);
                // First blends from edge toward core by 30% to 100% as head goes from 0 to 1, then
                // back toward edge by sqrt(d). At the rim the colour is pure edge.
                c.Set(x, y, Mix(Mix(edge, core, 0.3 + 0.7 * head), edge, std::sqrt(d)));
            }
        }
}

Canvas MakePlayerShots()
{
    // Three shots stacked: rows 0-7, 8-23 and 24-29.
    Canvas c(32, 30);
    Capsule(c, 0, 0, 24, 8, Rgb{255, 255, 240}, Rgb{255, 200, 60});
    Capsule(c, 0, 8, 32, 16, Rgb{255, 255, 230}, Rgb{255, 110, 60});
    Capsule(c, 0, 24, 32, 6, Rgb{230, 255, 255}, Rgb{40, 200, 255});
    return c;
}

Canvas MakeStars()
{
    // One tint per column, rising from 20% brightness at row 0 to 100% at row 11.
    Canvas c(5, 12);
    const Rgb tint[5] = {{255, 255, 255}, {170, 200, 255}, {110, 150, 255}, {255, 240, 170}, {210, 170, 255}};
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 12; ++y) c.Set(x, y, Scale(tint[x], 0.2 + 0.8 * (y / 11.0)));
    return c;
}

Canvas MakeEnemyShots()
{
    // Three 12-pixel rows, one colour each. Each row holds a small ball at x 0-7, a ball with a
    // ring around x 13, a rice diamond over x 19-26 and a needle over x 26-38.
    Canvas c(38, 36);
    const Rgb core{255, 255, 255};
    const Rgb colour[3] = {{255, 70, 110}, {70, 140, 255}, {170, 90, 255}};
    for (int r = 0; r < 3; ++r) {
        int y = 12 * r;
        Rgb e = colour[r];
        FillEllipse(c, 3.5, y + 3.5, 3.5, 3.5, core, e);
        FillEllipse(c, 7 + 6, y + 6, 6, 6, core, e);
        Ring(c, 13, y + 6, 4.5, 6, Scale(e, 0.9));
        std::vector<double> rice = {22.5, y + 0.0, 26, y + 5.0, 22.5, y + 10.0, 19, y + 5.0};
        FillPolygonShaded(c, rice, core, e, 22.5, y + 5, 4);
        std::vector<double> needle = {26, y + 1.0, 34, y + 1.0, 38, y + 3.0, 34, y + 5.0, 26, y + 5.0, 28, y + 3.0};
        FillPolygonShaded(c, needle, core, e, 35, y + 3, 9);
    }
    return c;
}

// A soft glow: smooth in every direction (the game scales these up to nearly five times, so
// any pixel noise would turn into blocks), brightest at `peakAt` of the radius and fading to
// nothing at the rim. The rim is shaped by a few slow lobes so that puffs do not look like discs.
// Pixels too dim to show are left to the colour key, which keeps the edges transparent.
void Glow(Canvas& c, int ox, int size, double radius, double peakAt, double centreLevel, Rgb hot, Rgb cool, double gain,
          int seed)
{
    // The frame's centre. The rim radius wobbles by up to 13% through lobes of 5 and 3 per turn,
    // and the seed sets their phase.
    double cx = ox + size / 2.0, cy = size / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = ox; x < ox + size; ++x) {
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            double a = std::atan2(dy, dx);
            double rim = radius * (1 + 0.08 * std::sin(5 * a + seed) + 0.05 * std::sin(3 * a + 2.0 * seed));
            double t = std::hypot(dx, dy) / rim;
            // Pixels at or beyond the wobbly rim stay transparent.
            if (t >= 1) continue;
            // Rises from centreLevel at the middle to 1 at peakAt, then falls smoothly to 0.
            double k;
            if (t < peakAt) {
                double u = t / peakAt;
                // Cosine ease from centreLevel up to 1. With peakAt 0, as in the first explosion
                // frame, this branch never runs and the glow is brightest at the centre.
                k = centreLevel + (1 - centreLevel) * (0.5 - 0.5 * std::cos(kPi * u));
            } else {
                double u = (t - peakAt) / (1 - peakAt);
                k = 0.5 + 0.5 * std::cos(kPi * u);
            }
            k *= gain;
            // Hue moves from hot to cool and reaches cool at 1/1.2, about 83% of the rim.
            Rgb col = Scale(Mix(hot, cool, std::min(1.0, t * 1.2)), k);
            // Pixels with every channel below 10 are skipped and stay unset.
            if (std::max({col.R, col.G, col.B}) < 10) continue;
            c.Set(x, y, col);
        }
}

// Five stages of a fire puff: a white-hot ball that swells, cools to orange and red and
// thins out, its centre always filled.
Canvas MakeExplosion()
{
    Canvas c(120, 24);
    // One entry per frame. The puff grows, its peak moves outward, its centre dims and its overall
    // gain falls from 1 to 0.45.
    const double radius[5] = {7, 9, 10.5, 11.3, 11.8};
    const double peak[5] = {0.0, 0.15, 0.35, 0.5, 0.55};
    const double centre[5] = {1, 1, 0.8, 0.65, 0.55};
    const double gain[5] = {1, 0.9, 0.75, 0.6, 0.45};
    for (int i = 0; i < 5; ++i) {
        Rgb hot = Mix(Rgb{255, 250, 215}, Rgb{255, 170, 70}, i / 4.0);
        Rgb cool = Mix(Rgb{255, 130, 40}, Rgb{170, 40, 30}, i / 4.0);
        // Each 24-pixel frame sits at x = 24·i and gets its own seed, so the rim lobes differ from
        // frame to frame.
        Glow(c, 24 * i, 24, radius[i], peak[i], centre[i], hot, cool, gain[i], 11 * i + 1);
    }
    return c;
}

// The bomb sets off hundreds of these at once, added on top of each other over the whole
// field for five seconds: each is a faint blue haze, kept low in red and green, so that even
// where many overlap the field only turns blue and the ship and the enemies still show.
Canvas MakeBombExplosion()
{
    Canvas c(72, 24);
    // Three frames with radius 9, 10.2 and 11.4, peak 0.3 to 0.5 and gain 1, 0.8 and 0.6.
    for (int i = 0; i < 3; ++i)
        Glow(c, 24 * i, 24, 9 + 1.2 * i, 0.3 + 0.1 * i, 0.7, Rgb{40, 60, 120}, Rgb{22, 24, 80}, 1 - 0.2 * i, 101 + i);
    return c;
}

// A streak along +x: a bright head on the right fading to a thin tail on the left, soft across.
Canvas MakeStreak(int w, int h, Rgb core, Rgb edge, double tail)
{
    Canvas c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double along = (x + 0.5) / w;  // 0 tail .. 1 head
            // 0 on the centre row, 1 at the top and bottom edges.
            double across = std::fabs((y + 0.5) - h / 2.0) / (h / 2.0);
            // Allowed half-width: 0.35 at the tail, widening to 1 at the head.
            double width = 0.35 + 0.65 * std::sqrt(along);
            if (across >= width) continue;
            double u = across / width;
            // Brightness runs from tail at the tail end to 1 at the head, times a cosine falloff
            // across the width.
            double k = (tail + (1 - tail) * along) * (0.5 + 0.5 * std::cos(kPi * u));
            // The head's last pixels round off instead of ending square.
            k *= std::min(1.0, (w - x - 0.5) / 3.0 + 0.3);
            // Core colour in the middle, edge colour toward the sides.
            Rgb col = Scale(Mix(core, edge, u), k);
            if (std::max({col.R, col.G, col.B}) < 10) continue;
            c.Set(x, y, col);
        }
    return c;
}

Canvas MakeRing(Rgb colour, int seed)
{
    Canvas c(96, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) {
            double d = std::hypot(x + 0.5 - 48, y + 0.5 - 48);
            double a = std::atan2(y + 0.5 - 48, x + 0.5 - 48);
            // Thickness ranges from 4 - 2.5 - 1 = 0.5 to 7.5 around the ring, so it is never zero
            // and the division below is defined.
            double thick = 4 + 2.5 * std::sin(a * 5 + seed) + 1.0 * std::sin(a * 11 + 2.0 * seed);
            double r = 42;
            if (std::fabs(d - r) <= thick) {
                double k = 1 - std::fabs(d - r) / thick;
                // White on the ring's centre line, fading with k² to 40% of colour at its edges.
                c.Set(x, y, Mix(Scale(colour, 0.4), Rgb{255, 255, 255}, k * k));
            }
        }
    return c;
}

// A round enemy with n-fold symmetry.
void Enemy(Canvas& c, int ox, int oy, int spikes, double inner, double outer, Rgb body, Rgb core, int style)
{
    // Drawn on its own 32×32 canvas so that Outline sees only this enemy before the Blit.
    Canvas e(32, 32);
    double cx = 16, cy = 16;
    std::vector<double> poly;
    // Star with 2·spikes vertices alternating between outer and inner radius, starting at angle 0
    // on +x.
    for (int i = 0; i < 2 * spikes; ++i) {
        double a = kPi * i / spikes;
        double r = (i % 2 == 0) ? outer : inner;
        poly.push_back(cx + r * std::cos(a));
        poly.push_back(cy + r * std::sin(a));
    }
    FillPolygonShaded(e, poly, Mix(body, Rgb{255, 255, 255}, 0.45), Scale(body, 0.55), cx - 3, cy - 3, outer);
    // Style 1 adds a light ring just inside the inner radius.
    if (style == 1) Ring(e, cx, cy, inner - 3, inner - 1, Mix(body, Rgb{255, 255, 255}, 0.6));
    if (style == 2)
        for (int i = 0; i < spikes; ++i) {
            // Offset by half a spike, these angles fall on the inner vertices, so style 2 puts a
            // dot in each notch.
            double a = 2 * kPi * i / spikes + kPi / spikes;
            FillEllipse(e, cx + (inner - 1) * std::cos(a), cy + (inner - 1) * std::sin(a), 2, 2, Rgb{255, 255, 200},
                        Rgb{255, 180, 60});
        }
    // Core ball at half the inner radius, drawn last so it covers the middle.
    FillEllipse(e, cx, cy, inner * 0.5, inner * 0.5, Rgb{255, 255, 255}, core);
    Outline(e, kOutline);
    c.Blit(e, ox, oy);
}

Canvas MakeMini()
{
    Canvas c(192, 64);
    struct Kind {
        int Spikes;
        double Inner, Outer;
        Rgb Body, Core;
        int Style;
    };
    // Fields: spikes, inner radius, outer radius, body colour, core colour, style (0 plain, 1
    // ring, 2 dots).
    const Kind top[6] = {
        {4, 8, 14, {90, 200, 110}, {255, 80, 80}, 0},   {6, 9, 14, {220, 160, 60}, {80, 160, 255}, 1},
        {3, 6, 14, {230, 70, 90}, {255, 255, 120}, 0},  {8, 10, 14, {120, 140, 230}, {255, 120, 60}, 2},
        {5, 9, 14, {190, 90, 220}, {120, 255, 200}, 1}, {12, 11, 15, {200, 200, 90}, {255, 60, 160}, 2}};
    const Kind bottom[6] = {
        {6, 7, 11, {240, 120, 60}, {255, 255, 255}, 1},  {4, 6, 12, {100, 220, 230}, {255, 90, 90}, 2},
        {5, 7, 12, {230, 220, 90}, {90, 90, 255}, 0},    {3, 5, 12, {170, 250, 120}, {255, 120, 200}, 1},
        {8, 8, 11, {250, 110, 170}, {120, 255, 255}, 2}, {7, 6, 12, {140, 170, 255}, {255, 230, 90}, 0}};
    for (int i = 0; i < 6; ++i) {
        Enemy(c, 32 * i, 0, top[i].Spikes, top[i].Inner, top[i].Outer, top[i].Body, top[i].Core, top[i].Style);
        Enemy(c, 32 * i, 32, bottom[i].Spikes, bottom[i].Inner, bottom[i].Outer, bottom[i].Body, bottom[i].Core,
              bottom[i].Style);
    }
    return c;
}

void Orb(Canvas& c, double cx, double cy, double r, Rgb colour, int rays)
{
    for (int i = 0; i < rays; ++i) {
        double a = 2 * kPi * i / rays;
        // Rays are drawn first so that the ball, at 0.72 of r, covers their inner part and only
        // the tips show.
        Line(c, cx, cy, cx + r * std::cos(a), cy + r * std::sin(a), Mix(colour, Rgb{255, 255, 255}, 0.5));
    }
    FillEllipse(c, cx, cy, r * 0.72, r * 0.72, Rgb{255, 255, 255}, colour);
    Ring(c, cx, cy, r * 0.72, r * 0.85, Scale(colour, 0.9));
}

Canvas MakeItems()
{
    Canvas c(48, 24);
    Orb(c, 12, 12, 11, Rgb{255, 70, 60}, 8);
    Orb(c, 36, 12, 11, Rgb{60, 200, 255}, 4);
    return c;
}

Canvas MakeFullPower()
{
    Canvas c(48, 48);
    // A 16-ray orb filling the 48×48 frame, with an extra small core on top.
    Orb(c, 24, 24, 23, Rgb{255, 200, 40}, 16);
    FillEllipse(c, 24, 24, 6, 6, Rgb{255, 255, 255}, Rgb{255, 120, 200});
    return c;
}

Canvas MakeBoss0()
{
    Canvas c(256, 128);
    // Hull: a wide armoured wing with a prow pointing down at the player.
    std::vector<double> hull = {10,  30,  60,  8,   196, 8,   246, 30,  250, 84,  206, 100,
                                160, 104, 140, 124, 116, 124, 96,  104, 50,  100, 6,   84};
    // The hull is shaded from a highlight at (128, 50); the spine is drawn over it with its own
    // highlight.
    FillPolygonShaded(c, hull, Rgb{190, 205, 215}, Rgb{60, 80, 100}, 128, 50, 140);
    std::vector<double> spine = {100, 14, 156, 14, 168, 70, 148, 112, 108, 112, 88, 70};
    FillPolygonShaded(c, spine, Rgb{230, 230, 245}, Rgb{90, 100, 140}, 128, 40, 80);
    // Panel lines.
    for (int i = 0; i < 6; ++i) {
        Line(c, 30 + 12 * i, 30, 30 + 12 * i, 90, Rgb{70, 90, 110});
        Line(c, 226 - 12 * i, 30, 226 - 12 * i, 90, Rgb{70, 90, 110});
    }
    Line(c, 14, 60, 242, 60, Rgb{70, 90, 110});
    // Reactor core.
    FillEllipse(c, 128, 72, 18, 18, Rgb{255, 255, 255}, Rgb{255, 60, 90});
    Ring(c, 128, 72, 18, 22, Rgb{255, 160, 80});
    // Turret domes at the turrets' mounting points.
    const int mounts[5][2] = {{41, 17}, {215, 17}, {23, 78}, {233, 78}, {128, 17}};
    for (auto& m : mounts) {
        // Adding 0.5 centres each dome on the pixel at the mount coordinates.
        FillEllipse(c, m[0] + 0.5, m[1] + 0.5, 10, 9, Rgb{250, 250, 220}, Rgb{120, 110, 70});
        FillEllipse(c, m[0] + 0.5, m[1] + 0.5, 4, 4, Rgb{255, 255, 255}, Rgb{80, 230, 255});
    }
    // Running lights.
    for (int i = 0; i < 8; ++i) {
        FillEllipse(c, 20 + 8 * i, 94, 1.6, 1.6, Rgb{255, 255, 200}, Rgb{255, 90, 60});
        FillEllipse(c, 236 - 8 * i, 94, 1.6, 1.6, Rgb{255, 255, 200}, Rgb{255, 90, 60});
    }
    Outline(c, kOutline);
    return c;
}

Canvas MakeBoss1()
{
    Canvas c(256, 32);
    // Frame f turns by f × 15°. Frame 8 would be at 120°, which the three blades repeat, so the
    // eight frames loop without a jump.
    for (int f = 0; f < 8; ++f) {
        Canvas e(32, 32);
        double turn = f * kPi / 12;
        for (int b = 0; b < 3; ++b) {
            double a = turn + 2 * kPi * b / 3;
            std::vector<double> blade = {16 + 4 * std::cos(a - 0.6),   16 + 4 * std::sin(a - 0.6),
                                         16 + 15 * std::cos(a - 0.15), 16 + 15 * std::sin(a - 0.15),
                                         16 + 13 * std::cos(a + 0.35), 16 + 13 * std::sin(a + 0.35),
                                         16 + 4 * std::cos(a + 0.6),   16 + 4 * std::sin(a + 0.6)};
            FillPolygonShaded(e, blade, Rgb{255, 220, 255}, Rgb{150, 60, 200}, 16, 16, 15);
        }
        // Completes one sine cycle over the eight frames, moving the core between pink and orange.
        double pulse = 0.5 + 0.5 * std::sin(f * kPi / 4);
        FillEllipse(e, 16, 16, 6, 6, Rgb{255, 255, 255}, Mix(Rgb{255, 60, 120}, Rgb{255, 200, 60}, pulse));
        Outline(e, kOutline);
        c.Blit(e, 32 * f, 0);
    }
    return c;
}

Canvas MakeBoss2()
{
    Canvas c(48, 48);
    std::vector<double> star;
    for (int i = 0; i < 16; ++i) {
        // Sixteen vertices starting at the top (-π/2). Even indices use radius 23, so a point
        // faces up.
        double a = kPi * i / 8 - kPi / 2;
        double r = i % 2 == 0 ? 23 : 11;
        star.push_back(24 + r * std::cos(a));
        star.push_back(24 + r * std::sin(a));
    }
    FillPolygonShaded(c, star, Rgb{255, 240, 255}, Rgb{200, 40, 140}, 20, 20, 24);
    Ring(c, 24, 24, 10, 13, Rgb{120, 255, 240});
    FillEllipse(c, 24, 24, 7, 7, Rgb{255, 255, 255}, Rgb{90, 80, 255});
    Outline(c, kOutline);
    return c;
}

Canvas MakeLargeShots()
{
    // Four shots stacked: rows 0-7, 8-23, 24-31 and 32-47.
    Canvas c(32, 48);
    Capsule(c, 0, 0, 24, 8, Rgb{255, 255, 255}, Rgb{255, 60, 80});
    Capsule(c, 0, 8, 32, 16, Rgb{255, 255, 255}, Rgb{60, 120, 255});
    Capsule(c, 0, 24, 24, 8, Rgb{255, 255, 255}, Rgb{200, 80, 255});
    Capsule(c, 0, 32, 32, 16, Rgb{255, 255, 255}, Rgb{80, 230, 120});
    return c;
}

Canvas MakeGauge()
{
    // A light frame in columns 0 and 3, a yellow-to-red bar in column 1 and a dark track in column
    // 2, each graded from top to bottom.
    Canvas c(4, 24);
    for (int y = 0; y < 24; ++y) {
        double t = y / 23.0;
        c.Set(0, y, Rgb{230, 240, 255});
        c.Set(1, y, Mix(Rgb{255, 240, 90}, Rgb{255, 60, 40}, t));
        c.Set(2, y, Mix(Rgb{60, 60, 100}, Rgb{30, 30, 60}, t));
        c.Set(3, y, Rgb{230, 240, 255});
    }
    return c;
}

Canvas MakeFont()
{
    // Forty characters. Index i goes to the 8×16 cell at (i % 10, i / 10); for example 'A', index
    // 10, lands at (0, 16).
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+*-/";
    Canvas c(80, 64);
    for (int i = 0; i < 40; ++i) {
        Canvas g(8, 16);
        char s[2] = {kAlphabet[i], 0};
        // Drawn one pixel in from the cell corner, doubled vertically, on a separate canvas so
        // that Outline surrounds only this glyph.
        DrawGlyphText(g, s, 1, 1, 1, 2, Rgb{255, 255, 255}, Rgb{160, 225, 255});
        Outline(g, Rgb{10, 16, 60});
        c.Blit(g, 8 * (i % 10), 16 * (i / 10));
    }
    return c;
}

Canvas MakeTitle()
{
    Canvas c(140, 140);
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 140; ++x) {
            // Vertical colour gradient, plus a warm glow centred at (70, 88) blended in at up to
            // 50%.
            double t = y / 139.0;
            Rgb bg = Mix(Rgb{10, 14, 60}, Rgb{70, 20, 90}, t);
            double glow = std::exp(-std::pow(std::hypot(x - 70, y - 88) / 40, 2));
            c.Set(x, y, Mix(bg, Rgb{255, 140, 80}, glow * 0.5));
            // Where Noise exceeds 0.985, about 1.5% of pixels, a pale star replaces the
            // background.
            if (Noise(x, y, 5) > 0.985) c.Set(x, y, Rgb{230, 230, 255});
        }
    Canvas ship(140, 140);
    // The ship at 2.2 times scale, drawn on a transparent canvas and copied over the background.
    Ship(ship, 70, 92, 2.2, 0);
    c.Blit(ship, 0, 0);
    // Three lines of text at 2× scale, each started at an x that centres it in the 140-pixel
    // width.
    DrawGlyphText(c, "ZORVAN", 34, 8, 2, 2, Rgb{255, 255, 255}, Rgb{255, 200, 90});
    DrawGlyphText(c, "DE", 58, 26, 2, 2, Rgb{255, 255, 255}, Rgb{255, 200, 90});
    DrawGlyphText(c, "KIFT", 46, 44, 2, 2, Rgb{255, 255, 255}, Rgb{255, 200, 90});
    return c;
}

}  // namespace

bool WriteImages(const std::string& dir)
{
    bool ok = true;
    // Each write runs before && ok, so every file is attempted and one failure makes the whole
    // result false.
    auto bmp = [&](const char* name, const Canvas& c) { ok = WriteBmp(dir + "/" + name, c) && ok; };
    // Only the title is written as JPEG, at quality 92; it has no transparent pixels.
    ok = WriteJpeg(dir + "/title.jpg", MakeTitle(), 92) && ok;
    bmp("font.bmp", MakeFont());
    bmp("msaicn.bmp", MakeLifeIcon());
    bmp("ef_gezi.bmp", MakeGauge());
    bmp("my_ship.bmp", MakeShip());
    bmp("my_shot.bmp", MakePlayerShots());
    bmp("ef_star.bmp", MakeStars());
    bmp("en_shot.bmp", MakeEnemyShots());
    bmp("ef_bom.bmp", MakeExplosion());
    // Sparks are added at low alpha: a bright streak keeps them from showing as dull brown.
    bmp("ef_hibana.bmp", MakeStreak(72, 8, Rgb{255, 255, 235}, Rgb{255, 200, 100}, 0.25));
    bmp("ef_syo2.bmp", MakeRing(Rgb{80, 200, 255}, 3));
    bmp("ef_hikari.bmp", MakeStreak(48, 3, Rgb{255, 255, 255}, Rgb{120, 220, 255}, 0.2));
    bmp("ef_bom2.bmp", MakeBombExplosion());
    bmp("ef_syo.bmp", MakeRing(Rgb{255, 150, 60}, 1));
    bmp("en_mini.bmp", MakeMini());
    bmp("it_up.bmp", MakeItems());
    bmp("en_boss.bmp", MakeBoss0());
    bmp("it_upf.bmp", MakeFullPower());
    bmp("en_boss2.bmp", MakeBoss1());
    bmp("en_boss3.bmp", MakeBoss2());
    bmp("en_lbshot.bmp", MakeLargeShots());
    return ok;
}
