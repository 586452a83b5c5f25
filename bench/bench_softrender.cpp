// The software renderer on the game's load (a 480 x 480 screen in 16 and 32 bits) next to the
// same work done by SDL2's surface blitter, pixman and a plain memcpy of the destination bytes.
// Each case is BM_<Operation>/<impl>; the counter MPix/s is destination megapixels per second.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "softrender/blend_tables.h"
#include "softrender/blit.h"
#include "softrender/convert.h"
#include "softrender/draw_state.h"
#include "softrender/memimg.h"
#include "softrender/scaled_loops.h"
#include "softrender/triangle.h"
#include "softrender/triangle3d.h"

namespace {

// Side in pixels of every destination screen built here; Clipped also uses it as the clip bound,
// so all pixel counts assume a 480 x 480 target.
constexpr int kScreen = 480;
// Number of sprites drawn per iteration in each sprite, rotate and stretch case.
constexpr int kSprites = 300;

// Top-left corner and side of one square sprite. X and Y may be negative or past the edge, so some
// sprites are only partly on the screen.
struct Sprite {
    int X, Y, Size;
};

// The fixed seed gives the same list on every run, so all implementations draw identical positions
// and sizes. Sizes come out as 16 + 8k for k in 0..6, which keeps them on the 8-pixel steps that
// the worlds' Sprite(size) indexing expects.
std::vector<Sprite> MakeSprites()
{
    std::mt19937 rng(2024);
    std::vector<Sprite> s;
    for (int i = 0; i < kSprites; ++i) {
        int size = 16 + 8 * int(rng() % 7);  // 16..64
        // Each coordinate is rng % (480 + size) - size / 2. For size 64 that is -32..511, so a
        // sprite can hang half off the top-left edge or land wholly past the bottom-right.
        s.push_back({int(rng() % (kScreen + size)) - size / 2, int(rng() % (kScreen + size)) - size / 2, size});
    }
    return s;
}
// Built once at static initialisation and shared by every case and by SpritePixels.
const std::vector<Sprite> kSpriteList = MakeSprites();

// Area of the rectangle intersected with the screen, or 0 when they do not overlap. Example: x =
// -10, w = 32 gives l = 0 and r = 22, so 22 columns count. The product is taken in 64 bits.
int64_t Clipped(int x, int y, int w, int h)
{
    int l = std::max(x, 0), t = std::max(y, 0), r = std::min(x + w, kScreen), b = std::min(y + h, kScreen);
    return r > l && b > t ? int64_t(r - l) * (b - t) : 0;
}

// Turned and scaled effects: sizes 32..256, scales 1..10, anywhere on the screen.
struct Effect {
    // Side of the source sprite and the screen point the effect is centred on.
    int Size, Cx, Cy;
    // Angle in radians and uniform scale factor.
    float Angle, Scale;
};
// Twenty-four effects from seed 77. Each has a side of 32 + 8k for k in 0..28, a centre anywhere
// on the screen and an angle of 0..6.27.
std::vector<Effect> MakeEffects()
{
    std::mt19937 rng(77);
    std::vector<Effect> e;
    for (int i = 0; i < 24; ++i) {
        const int size = 32 + 8 * int(rng() % 29);  // 32..256
        // Scale runs from 1.00 to 10.00 in hundredths. For example rng() % 901 == 450 gives 5.5.
        const float scale = 1.0f + float(rng() % 901) / 100.0f;
        e.push_back({size, int(rng() % kScreen), int(rng() % kScreen), float(rng() % 628) / 100.0f, scale});
    }
    return e;
}
// Shared by the mixed rotate-and-scale cases and by their memcpy baselines.
const std::vector<Effect> kEffectList = MakeEffects();

// One sprite size at one scale, turned to seeded angles (a few near an axis) anywhere on the screen.
std::vector<Effect> MakeEffectGrid(int size, float scale)
{
    // Seeding from size and scale makes each grid cell reproducible and distinct. Size 128 at
    // scale 4 seeds 12804.
    std::mt19937 rng(uint32_t(size * 100 + int(scale)));
    std::vector<Effect> e;
    for (int i = 0; i < 16; ++i) {
        // Every fourth effect gets a multiple of 1.5708 plus 0.01, just off an axis. The rest get
        // a random angle in 0..6.27.
        const float angle = i % 4 == 3 ? 1.5708f * float(rng() % 4) + 0.01f : float(rng() % 628) / 100.0f;
        e.push_back({size, int(rng() % kScreen), int(rng() % kScreen), angle, scale});
    }
    return e;
}

// Pixels of each effect's turned bounding square, clipped to the screen.
int64_t EffectPixels(const std::vector<Effect>& list)
{
    // Side of the turned bounding square is Size * Scale * (|cos| + |sin|). For size 32, scale 1
    // and angle 0.785 that is about 45.25, truncated to 45 after centring. It is then clipped to
    // the screen.
    int64_t n = 0;
    for (const Effect& f : list) {
        const double e = f.Size * f.Scale * (std::fabs(std::cos(f.Angle)) + std::fabs(std::sin(f.Angle)));
        n += Clipped(int(f.Cx - e / 2), int(f.Cy - e / 2), int(e), int(e));
    }
    return n;
}

// Clipped area of every sprite in kSpriteList, grown or shrunk from its top-left corner by scale.
// It is the per-iteration work for the sprite and stretch cases.
int64_t SpritePixels(double scale = 1.0)
{
    int64_t n = 0;
    for (const Sprite& s : kSpriteList) {
        int w = int(s.Size * scale);
        n += Clipped(s.X, s.Y, w, w);
    }
    return n;
}

// kIsRate divides the value by elapsed seconds. So total pixels over all iterations, divided by
// 1e6, reads as megapixels per second.
void SetCounter(benchmark::State& state, int64_t pixelsPerIteration)
{
    state.counters["MPix/s"] =
        benchmark::Counter(double(pixelsPerIteration) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Sprite content: a disc of colour on the key colour, so every sprite has keyed pixels.
bool InDisc(int x, int y, int size)
{
    // The test is strict, with c = size / 2. For size 16, pixel (8, 0) gives 0 + 64 < 64, which is
    // false. So the disc's top point and all four corners stay key-coloured.
    int c = size / 2;
    return (x - c) * (x - c) + (y - c) * (y - c) < c * c;
}
uint32_t SpriteColor(int x, int y)
{
    // Alpha is always 0xFF, red comes from x * 37 and green from y * 53, and blue is fixed at
    // 0x80. Because of the alpha byte the result can never equal kKey32, whose alpha is zero.
    return 0xFF000000u | uint32_t(x * 37 & 0xFF) << 16 | uint32_t(y * 53 & 0xFF) << 8 | 0x80;
}
// Keeps the top 5, 6 and 5 bits of red, green and blue. A blue of 0x80 becomes 0x80 >> 3 = 0x10.
uint16_t To565(uint32_t c) { return uint16_t((c >> 8 & 0xF800) | (c >> 5 & 0x7E0) | (c >> 3 & 0x1F)); }
// 32-bit key with a zero alpha byte. Put compares against it exactly, and SdlWorld masks it to 24
// bits for SDL.
constexpr uint32_t kKey32 = 0x00FF00FF;
// 16-bit key. Put writes it directly whenever the 32-bit key is asked for on a 16-bit image.
constexpr uint16_t kKey16 = 0xF81F;

// ---- Tarvo ----

struct TarvoWorld {
    // 0 makes 2-byte 5:6:5 pixels in Put; any other value makes 4-byte pixels. The same value is
    // passed to InitMemImg as the format.
    int Kind;
    // Destination for every tarvo draw call in a case.
    MEMIMG Screen{};
    std::vector<std::unique_ptr<MEMIMG>> Sprites;  // by size index
    MEMIMG Frame{};                                // full-screen source
    // Besides building images, this assigns DrawArea, DrawBrightness and UseMmxFlag, which are not
    // members. Each case therefore builds its world first and only then sets DrawBlendMode and
    // DrawBlendParam.
    explicit TarvoWorld(int k) : Kind(k)
    {
        BuildBlendTables();
        DrawArea = {0, 0, kScreen, kScreen};
        DrawBrightness[0] = DrawBrightness[1] = DrawBrightness[2] = 255;
        UseMmxFlag = 1;
        InitMemImg(&Screen, kScreen, kScreen, -1, 0, Kind, 0, 0, 0);
        // Pitch times height, so any row padding is filled too.
        std::memset(Screen.Pixels, 0x40, size_t(Screen.Pitch) * kScreen);
        InitMemImg(&Frame, kScreen, kScreen, -1, 0, Kind, 0, 0, 0);
        // Full-screen gradient, used as the copy source and as the 5:6:5 source for conversion.
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) Put(&Frame, x, y, SpriteColor(x, y));
        // Thirty-one sprites, 16 to 256 in steps of 8. This covers both the sprite sizes (16..64)
        // and the effect sizes (32..256).
        for (int size = 16; size <= 256; size += 8) {
            auto m = std::make_unique<MEMIMG>();
            *m = MEMIMG{};
            // The key argument matches the pixel kind: kKey16 for 5:6:5, kKey32 otherwise.
            InitMemImg(m.get(), size, size, -1, Kind == 0 ? kKey16 : kKey32, Kind, 0, 0, 0);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) Put(m.get(), x, y, InDisc(x, y, size) ? SpriteColor(x, y) : kKey32);
            Sprites.push_back(std::move(m));
        }
    }
    // Releases every image the constructor initialised.
    ~TarvoWorld()
    {
        ReleaseMemImg(&Screen);
        ReleaseMemImg(&Frame);
        for (auto& m : Sprites) ReleaseMemImg(m.get());
    }
    // Byte address from row pitch and pixel size. memcpy writes the value without needing an
    // aligned typed pointer.
    void Put(MEMIMG* m, int x, int y, uint32_t c)
    {
        uint8_t* p = m->Pixels + intptr_t(y) * m->Pitch + x * (Kind == 0 ? 2 : 4);
        if (Kind == 0) {
            uint16_t v = c == kKey32 ? kKey16 : To565(c);
            std::memcpy(p, &v, 2);
        } else {
            std::memcpy(p, &c, 4);
        }
    }
    // size must be a multiple of 8 in 16..256, or the index leaves the vector. For example 40 maps
    // to index 3.
    MEMIMG* Sprite(int size) { return Sprites[size_t((size - 16) / 8)].get(); }
};

// ---- SDL2 ----

struct SdlWorld {
    // Destination surface, filled with 0x40 bytes-worth of grey at construction.
    SDL_Surface* Screen;
    // Full-screen gradient source for the copy and conversion cases.
    SDL_Surface* Frame;
    // Colour-keyed sprites indexed as (size - 16) / 8.
    std::vector<SDL_Surface*> Sprites;
    explicit SdlWorld(int bits)
    {
        // RGB888 is a 32-bit-per-pixel format with an unused top byte. This is why Put drops the
        // alpha byte.
        const uint32_t format = bits == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
        Screen = SDL_CreateRGBSurfaceWithFormat(0, kScreen, kScreen, bits, format);
        SDL_FillRect(Screen, nullptr, 0x40404040);
        Frame = SDL_CreateRGBSurfaceWithFormat(0, kScreen, kScreen, bits, format);
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) Put(Frame, x, y, SpriteColor(x, y));
        // Only sizes 16..128 are made, 15 surfaces. That covers the sprite list; no SDL case draws
        // the larger effect sizes.
        for (int size = 16; size <= 128; size += 8) {
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, size, size, bits, format);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) Put(s, x, y, InDisc(x, y, size) ? SpriteColor(x, y) : kKey32);
            // In 32 bits the key is masked to 24 bits to match what Put stores.
            SDL_SetColorKey(s, SDL_TRUE, bits == 16 ? kKey16 : kKey32 & 0xFFFFFF);
            Sprites.push_back(s);
        }
    }
    ~SdlWorld()
    {
        SDL_FreeSurface(Screen);
        SDL_FreeSurface(Frame);
        for (SDL_Surface* s : Sprites) SDL_FreeSurface(s);
    }
    // Static so the quad and triangle cases can fill their own texture surfaces with it.
    static void Put(SDL_Surface* s, int x, int y, uint32_t c)
    {
        // Uses the surface's own pitch and bytes per pixel, so it works for both formats.
        uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
        if (s->format->BytesPerPixel == 2) {
            uint16_t v = c == kKey32 ? kKey16 : To565(c);
            std::memcpy(p, &v, 2);
        } else {
            uint32_t v = c & 0xFFFFFF;
            std::memcpy(p, &v, 4);
        }
    }
    SDL_Surface* Sprite(int size) { return Sprites[size_t((size - 16) / 8)]; }
};

// ---- pixman ----

struct PixmanWorld {
    // Backing pixel storage that the pixman images wrap. The destructor body unrefs the images
    // before these members are destroyed.
    std::vector<uint32_t> ScreenBits, FrameBits;
    pixman_image_t* Screen;
    pixman_image_t* Frame;
    std::vector<std::vector<uint32_t>> SpriteBits;
    // Each image wraps one inner vector of SpriteBits. Moving an inner vector keeps its buffer, so
    // those pointers survive SpriteBits growing.
    std::vector<pixman_image_t*> Sprites;  // premultiplied a8r8g8b8: key pixels transparent
    explicit PixmanWorld(int bits)
    {
        // 16 bits use r5g6b5; 32 bits use x8r8g8b8, with no alpha on the destination.
        const pixman_format_code_t f = bits == 16 ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8;
        // Stride in bytes: 960 or 1920, both multiples of four.
        const int stride = bits == 16 ? kScreen * 2 : kScreen * 4;
        // The vectors hold 32-bit words, so a row is stride / 4 words. In 16 bits that is 240
        // words, each holding two pixels.
        ScreenBits.assign(size_t(stride / 4) * kScreen, 0x40404040);
        FrameBits.assign(size_t(stride / 4) * kScreen, 0);
        Screen = pixman_image_create_bits(f, kScreen, kScreen, ScreenBits.data(), stride);
        Frame = pixman_image_create_bits(f, kScreen, kScreen, FrameBits.data(), stride);
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                // Byte addressing lets the same loop write 2-byte or 4-byte pixels.
                uint8_t* p = reinterpret_cast<uint8_t*>(FrameBits.data()) + y * stride + x * (bits / 8);
                uint32_t c = SpriteColor(x, y);
                if (bits == 16) {
                    uint16_t v = To565(c);
                    std::memcpy(p, &v, 2);
                } else {
                    std::memcpy(p, &c, 4);
                }
            }
        // Sizes 16..128, matching SdlWorld, because only the sprite list uses them.
        for (int size = 16; size <= 128; size += 8) {
            SpriteBits.emplace_back(size_t(size) * size);
            auto& b = SpriteBits.back();
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) b[size_t(y * size + x)] = InDisc(x, y, size) ? SpriteColor(x, y) : 0;
            Sprites.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, size, size, b.data(), size * 4));
        }
    }
    ~PixmanWorld()
    {
        pixman_image_unref(Screen);
        pixman_image_unref(Frame);
        for (auto* s : Sprites) pixman_image_unref(s);
    }
    // Same indexing rule as the other worlds: a multiple of 8 in 16..128.
    pixman_image_t* Sprite(int size) { return Sprites[size_t((size - 16) / 8)]; }
};

// Lower-bound baseline that copies exactly the destination bytes of the case. For example a 16-bit
// full screen is 230400 * 2 = 460800 bytes.
void MemcpyCase(benchmark::State& state, int bits, int64_t pixels)
{
    const size_t bytes = size_t(pixels) * size_t(bits / 8);
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        // DoNotOptimize and ClobberMemory stop the compiler from dropping or hoisting the copy out
        // of the loop.
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    SetCounter(state, pixels);
}

// A quad from an S x S texture: corners in the order top-left, top-right, bottom-left, bottom-right, the
// inverse map from the screen back into the texture, and the bounding box on the screen.
struct QuadShape {
    // Texture side S.
    int Size;
    // x, y pairs for the four corners in the order given above.
    float Corner[8];
    // Top two rows of the screen-to-texture affine map.
    double Inverse[2][3];
    // left, top, right, bottom on the screen, from floor of the minima and ceil of the maxima.
    int Box[4];
};

// Texture point (u, v) goes to x = a u + b v + tx, y = d u + e v + ty. The determinant is c(s k +
// c) - (c k - s)s = c² + s² = 1, so the quad's area stays S × S.
QuadShape MakeQuad(int size)
{
    const double angle = 0.5, skew = 0.3, c = std::cos(angle), s = std::sin(angle);
    // A = rotation x skew; the texture's centre lands on the screen's centre.
    const double a = c, b = c * skew - s, d = s, e = s * skew + c;
    // tx and ty are chosen so that the texture centre (h, h) lands on (240, 240).
    const double h = size / 2.0, tx = kScreen / 2.0 - (a * h + b * h), ty = kScreen / 2.0 - (d * h + e * h);
    QuadShape q{};
    q.Size = size;
    // Corner texture coordinates in the order top-left, top-right, bottom-left, bottom-right.
    const double u[4] = {0, double(size), 0, double(size)}, v[4] = {0, 0, double(size), double(size)};
    // The minima start at kScreen. The maxima start at 0 from the value-initialisation above.
    q.Box[0] = q.Box[1] = kScreen;
    for (int i = 0; i < 4; ++i) {
        const double x = a * u[i] + b * v[i] + tx, y = d * u[i] + e * v[i] + ty;
        q.Corner[2 * i] = float(x);
        q.Corner[2 * i + 1] = float(y);
        // floor and ceil make the box contain every corner.
        q.Box[0] = std::min(q.Box[0], int(std::floor(x)));
        q.Box[1] = std::min(q.Box[1], int(std::floor(y)));
        q.Box[2] = std::max(q.Box[2], int(std::ceil(x)));
        q.Box[3] = std::max(q.Box[3], int(std::ceil(y)));
    }
    // The determinant is 1 with this rotation and skew, but it is still divided out in general.
    const double det = a * e - b * d;
    // Inverse of an affine map: the inverse 2 × 2 for the linear part, and minus that inverse
    // applied to (tx, ty) for the offset.
    q.Inverse[0][0] = e / det, q.Inverse[0][1] = -b / det, q.Inverse[0][2] = -(e * tx - b * ty) / det;
    q.Inverse[1][0] = -d / det, q.Inverse[1][1] = a / det, q.Inverse[1][2] = -(-d * tx + a * ty) / det;
    return q;
}

// 32-bit image, format kind 1, with no key, filled with the gradient. The caller owns it and must
// pass it to ReleaseMemImg.
MEMIMG MakeTexture(int size)
{
    MEMIMG m{};
    InitMemImg(&m, size, size, -1, 0, 1, 0, 0, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const uint32_t c = SpriteColor(x, y);
            // Writes 4 bytes per pixel at the image's own pitch.
            std::memcpy(m.Pixels + intptr_t(y) * m.Pitch + 4 * x, &c, 4);
        }
    return m;
}

// One triangle as the three vertices passed to DrawMemImgTriangle3D.
struct Triangle3DCase {
    MemImgVertex3D V[3];
};

// Triangles of radius 20 about random centres (about 520 pixels each), random depth, texture over the whole.
std::vector<Triangle3DCase> MakeTriangles3D()
{
    // Centres lie in 24..456, so a triangle of radius 20 stays on the 480 screen. Every triangle
    // gets a single depth in 0..0.99.
    std::mt19937 rng(480);
    std::uniform_real_distribution<float> centre(24.0f, kScreen - 24.0f), turn(0.0f, 6.2831853f), depth(0.0f, 0.99f);
    std::vector<Triangle3DCase> out;
    for (int i = 0; i < 200; ++i) {
        const float cx = centre(rng), cy = centre(rng), a0 = turn(rng), z = depth(rng);
        Triangle3DCase t;
        const float uv[3][2] = {{0, 0}, {1, 0}, {0.5f, 1}};
        for (int k = 0; k < 3; ++k) {
            // Vertices sit 2π/3 apart, so each triangle is equilateral with circumradius 20. Its
            // area is 3√3/4 × 400 ≈ 520.
            const float a = a0 + 2.0943951f * float(k);
            // Position, the shared depth, full white and the texture coordinate from uv. The same
            // X, Y, U and V feed the SDL vertices.
            t.V[k] = {cx + 20.0f * std::cos(a), cy + 20.0f * std::sin(a), z, 1.0f, 0xFFFFFFFF, uv[k][0], uv[k][1]};
        }
        out.push_back(t);
    }
    return out;
}
const std::vector<Triangle3DCase> kTriangles3D = MakeTriangles3D();

// Sums the triangles' areas by the cross-product rule, about 200 × 520 ≈ 104000 pixels per
// iteration. Tri/s counts 200 triangles per iteration as a rate.
void SetTriangleCounters(benchmark::State& state)
{
    double area = 0;
    for (const auto& t : kTriangles3D)
        area +=
            std::fabs((t.V[1].X - t.V[0].X) * (t.V[2].Y - t.V[0].Y) - (t.V[2].X - t.V[0].X) * (t.V[1].Y - t.V[0].Y)) /
            2;
    // Truncating the summed area to an integer loses under one pixel.
    SetCounter(state, int64_t(area));
    state.counters["Tri/s"] =
        benchmark::Counter(double(kTriangles3D.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Wraps each lambda so every case reports in microseconds.
void Register(const std::string& name, std::function<void(benchmark::State&)> fn)
{
    benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& s) { fn(s); })->Unit(benchmark::kMicrosecond);
}

// Sprites in one blend mode: tarvo's mode and parameter, SDL's blend mode and alpha mod, pixman's operator and mask.
struct SpriteMode {
    // Case name fragment, e.g. BM_SpriteAlpha128 followed by the bit depth.
    const char* Name;
    // Values assigned to DrawBlendMode and DrawBlendParam for tarvo.
    int Mode, Param;
    SDL_BlendMode SdlMode;
    // Alpha modulation set on each SDL sprite; -1 leaves it unset.
    int SdlAlpha;  // -1: colour key only
    pixman_op_t PixOp;
    // Alpha of a solid-fill pixman mask; 255 means composite with no mask.
    int PixMask;  // 255: no mask
};

// Must run before benchmark::Initialize so filters and listing see every name. For each depth it
// registers clear, copy, sprites, rotations, scaled rotations and stretches, then 32-bit-only
// quads, triangles and conversion.
void RegisterAll()
{
    const int64_t screenPixels = int64_t(kScreen) * kScreen;
    for (int bits : {16, 32}) {
        const std::string b = std::to_string(bits);
        // TarvoWorld kind: 0 for 5:6:5, 1 for 32 bits.
        const int kind = bits == 16 ? 0 : 1;

        // Full clear.
        Register("BM_Clear" + b + "/tarvo", [kind](benchmark::State& st) {
            // The world is built inside the benchmark function, so its setup stays outside the
            // timed loop.
            TarvoWorld w(kind);
            DrawBlendMode = 0;
            DrawBlendParam = 255;
            for (auto _ : st) FillMemImgRectBlend(&w.Screen, nullptr, 0x1234);
            SetCounter(st, int64_t(kScreen) * kScreen);
        });
        Register("BM_Clear" + b + "/sdl2", [bits](benchmark::State& st) {
            SdlWorld w(bits);
            for (auto _ : st) SDL_FillRect(w.Screen, nullptr, 0x1234);
            SetCounter(st, int64_t(kScreen) * kScreen);
        });
        Register("BM_Clear" + b + "/pixman", [bits](benchmark::State& st) {
            PixmanWorld w(bits);
            // pixman_fill takes its stride in 32-bit words: 240 for 16 bits, 480 for 32.
            const int stride = kScreen * bits / 32;
            for (auto _ : st) pixman_fill(w.ScreenBits.data(), stride, bits, 0, 0, kScreen, kScreen, 0x1234);
            SetCounter(st, int64_t(kScreen) * kScreen);
        });
        // For a clear, the baseline is one memcpy of the whole screen's bytes.
        Register("BM_Clear" + b + "/memcpy",
                 [bits, screenPixels](benchmark::State& st) { MemcpyCase(st, bits, screenPixels); });

        // Full-screen plain copy.
        Register("BM_Copy" + b + "/tarvo", [kind](benchmark::State& st) {
            TarvoWorld w(kind);
            DrawBlendMode = 0;
            for (auto _ : st) DrawMemImg(&w.Screen, &w.Frame, 0, 0, 0, nullptr);
            SetCounter(st, int64_t(kScreen) * kScreen);
        });
        Register("BM_Copy" + b + "/sdl2", [bits](benchmark::State& st) {
            SdlWorld w(bits);
            // BLENDMODE_NONE makes the blit a straight copy.
            SDL_SetSurfaceBlendMode(w.Frame, SDL_BLENDMODE_NONE);
            for (auto _ : st) SDL_BlitSurface(w.Frame, nullptr, w.Screen, nullptr);
            SetCounter(st, int64_t(kScreen) * kScreen);
        });
        Register("BM_Copy" + b + "/pixman", [bits](benchmark::State& st) {
            PixmanWorld w(bits);
            for (auto _ : st)
                pixman_image_composite32(PIXMAN_OP_SRC, w.Frame, nullptr, w.Screen, 0, 0, 0, 0, 0, 0, kScreen, kScreen);
            SetCounter(st, int64_t(kScreen) * kScreen);
        });
        Register("BM_Copy" + b + "/memcpy",
                 [bits, screenPixels](benchmark::State& st) { MemcpyCase(st, bits, screenPixels); });

        // The blend modes tried, one per row, each giving every implementation its nearest
        // equivalent.
        const SpriteMode modes[] = {
            {"SpriteKeyed", 0, 255, SDL_BLENDMODE_NONE, -1, PIXMAN_OP_OVER, 255},
            {"SpriteAlpha128", 1, 128, SDL_BLENDMODE_BLEND, 128, PIXMAN_OP_OVER, 128},
            {"SpriteAdd255", 2, 255, SDL_BLENDMODE_ADD, 255, PIXMAN_OP_ADD, 255},
            {"SpriteAdd128", 2, 128, SDL_BLENDMODE_ADD, 128, PIXMAN_OP_ADD, 128},
            {"SpriteMul", 4, 255, SDL_BLENDMODE_MOD, 255, PIXMAN_OP_MULTIPLY, 255},
        };
        // Computed once at registration and captured, so the timed function does no counting.
        const int64_t spritePixels = SpritePixels();
        for (const SpriteMode& m : modes) {
            const std::string op = std::string("BM_") + m.Name + b;
            // m is captured by value, so the lambda does not depend on the modes array living on.
            Register(op + "/tarvo", [kind, m, spritePixels](benchmark::State& st) {
                TarvoWorld w(kind);
                DrawBlendMode = m.Mode;
                DrawBlendParam = m.Param;
                for (auto _ : st)
                    for (const Sprite& s : kSpriteList) DrawMemImg(&w.Screen, w.Sprite(s.Size), s.X, s.Y, 1, nullptr);
                SetCounter(st, spritePixels);
            });
            Register(op + "/sdl2", [bits, m, spritePixels](benchmark::State& st) {
                SdlWorld w(bits);
                // Blend mode and alpha mod are set once on every surface before timing.
                for (SDL_Surface* s : w.Sprites) {
                    SDL_SetSurfaceBlendMode(s, m.SdlMode);
                    if (m.SdlAlpha >= 0) SDL_SetSurfaceAlphaMod(s, uint8_t(m.SdlAlpha));
                }
                for (auto _ : st)
                    for (const Sprite& s : kSpriteList) {
                        // A fresh rectangle is made for each blit.
                        SDL_Rect r = {s.X, s.Y, s.Size, s.Size};
                        SDL_BlitSurface(w.Sprite(s.Size), nullptr, w.Screen, &r);
                    }
                SetCounter(st, spritePixels);
            });
            Register(op + "/pixman", [bits, m, spritePixels](benchmark::State& st) {
                PixmanWorld w(bits);
                // Only the alpha matters in a mask. 128 * 257 = 32896 widens an 8-bit value to
                // pixman's 16-bit channel.
                pixman_color_t c = {0, 0, 0, uint16_t(m.PixMask * 257)};
                pixman_image_t* mask = m.PixMask == 255 ? nullptr : pixman_image_create_solid_fill(&c);
                for (auto _ : st)
                    for (const Sprite& s : kSpriteList)
                        pixman_image_composite32(m.PixOp, w.Sprite(s.Size), mask, w.Screen, 0, 0, 0, 0, s.X, s.Y,
                                                 s.Size, s.Size);
                // Only the solid-fill mask is released here; the world frees its own images.
                if (mask) pixman_image_unref(mask);
                SetCounter(st, spritePixels);
            });
            Register(op + "/memcpy",
                     [bits, spritePixels](benchmark::State& st) { MemcpyCase(st, bits, spritePixels); });
        }

        // Rotated sprites (SDL's surface API has no rotation).
        const float angle = 0.7f;
        // Counted once for the fixed angle 0.7. For size 32, 32 × (0.765 + 0.644) ≈ 45.1, rounded
        // up to 46.
        int64_t rotPixels = 0;
        for (const Sprite& s : kSpriteList) {
            // The turned sprite covers about its own area; count its bounding square clipped.
            int e = int(std::ceil(s.Size * (std::fabs(std::cos(angle)) + std::fabs(std::sin(angle)))));
            rotPixels += Clipped(s.X + s.Size / 2 - e / 2, s.Y + s.Size / 2 - e / 2, e, e);
        }
        // Keyed (mode 0) and additive (mode 2). There is no SDL case.
        for (int mode : {0, 2}) {
            const std::string op = "BM_Rotate" + std::string(mode == 0 ? "Keyed" : "Add") + b;
            Register(op + "/tarvo", [kind, mode, angle, rotPixels](benchmark::State& st) {
                TarvoWorld w(kind);
                DrawBlendMode = mode;
                DrawBlendParam = 255;
                for (auto _ : st)
                    for (const Sprite& s : kSpriteList)
                        DrawMemImgRotate(&w.Screen, w.Sprite(s.Size), s.X + s.Size / 2, s.Y + s.Size / 2, angle, 1.0f,
                                         1, 0, nullptr);
                SetCounter(st, rotPixels);
            });
            Register(op + "/pixman", [bits, mode, angle, rotPixels](benchmark::State& st) {
                PixmanWorld w(bits);
                for (auto _ : st)
                    for (const Sprite& s : kSpriteList) {
                        // Same bounding side as in rotPixels, so the composited box matches the
                        // counted pixels.
                        int e = int(std::ceil(s.Size * (std::fabs(std::cos(angle)) + std::fabs(std::sin(angle)))));
                        pixman_transform_t t;
                        pixman_transform_init_identity(&t);
                        // The transform maps each pixel of the e × e box back into the sprite: a
                        // shift by half the box, a turn by the angle's negated sine, and a shift
                        // by half the sprite.
                        pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(-e / 2),
                                                   pixman_int_to_fixed(-e / 2));
                        pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(angle)),
                                                pixman_double_to_fixed(-std::sin(angle)));
                        pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(s.Size / 2),
                                                   pixman_int_to_fixed(s.Size / 2));
                        pixman_image_t* src = w.Sprite(s.Size);
                        // The sprite image is shared across iterations. Its transform is set here
                        // and cleared after the draw, so the next sprite starts with no transform.
                        pixman_image_set_transform(src, &t);
                        // Nearest filtering makes each destination pixel read one source pixel.
                        pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
                        pixman_image_composite32(mode == 0 ? PIXMAN_OP_OVER : PIXMAN_OP_ADD, src, nullptr, w.Screen, 0,
                                                 0, 0, 0, s.X + s.Size / 2 - e / 2, s.Y + s.Size / 2 - e / 2, e, e);
                        pixman_image_set_transform(src, nullptr);
                    }
                SetCounter(st, rotPixels);
            });
            Register(op + "/memcpy", [bits, rotPixels](benchmark::State& st) { MemcpyCase(st, bits, rotPixels); });
        }

        // Rotated effects as the game draws them: 32 to 256 px sprites turned and scaled 1x to 10x.
        const SpriteMode effectModes[] = {SpriteMode{"Copy", 0, 255, SDL_BLENDMODE_NONE, -1, PIXMAN_OP_OVER, 255},
                                          SpriteMode{"Alpha", 1, 128, SDL_BLENDMODE_NONE, -1, PIXMAN_OP_OVER, 255},
                                          SpriteMode{"Add", 2, 255, SDL_BLENDMODE_NONE, -1, PIXMAN_OP_ADD, 255},
                                          SpriteMode{"Mul", 4, 255, SDL_BLENDMODE_NONE, -1, PIXMAN_OP_MULTIPLY, 255}};
        // The SDL fields in effectModes are not used, because no SDL case is registered for
        // effects.
        for (const SpriteMode& m : effectModes) {
            const std::string op = std::string("BM_RotateScaled") + m.Name + b;
            // tarvo runs the best form of the loops; the others are the SSE2 and the one-pixel forms.
            for (const auto& [suffix, form] : {std::pair<const char*, int>{"/tarvo", -1},
                                               {"/tarvo-sse2", softrender_detail::kRotateSse2},
                                               {"/tarvo-scalar", softrender_detail::kRotateScalar}}) {
                // The init-capture copies the structured binding's value into the lambda.
                Register(op + suffix, [kind, m, form = form](benchmark::State& st) {
                    TarvoWorld w(kind);
                    DrawBlendMode = m.Mode;
                    DrawBlendParam = m.Param;
                    const int f = form < 0 ? softrender_detail::BestRotateForm() : form;
                    for (auto _ : st)
                        for (const Effect& e : kEffectList)
                            softrender_detail::DrawMemImgRotateForm(f, &w.Screen, w.Sprite(e.Size), e.Cx, e.Cy, e.Angle,
                                                                    e.Scale, 1, 0, nullptr);
                    // EffectPixels runs after the timed loop, so its cost is not measured.
                    SetCounter(st, EffectPixels(kEffectList));
                });
            }
            // Baseline copies the bytes of the effects' clipped bounding squares.
            Register(op + "/memcpy", [bits](benchmark::State& st) { MemcpyCase(st, bits, EffectPixels(kEffectList)); });
        }
        // The same effects one size and one scale at a time.
        for (const SpriteMode& m : effectModes)
            for (int size : {32, 128, 256})
                for (int scale : {1, 4, 10}) {
                    // For example BM_RotateScaledAdd16_128px4x.
                    const std::string op = std::string("BM_RotateScaled") + m.Name + b + "_" + std::to_string(size) +
                                           "px" + std::to_string(scale) + "x";
                    Register(op + "/tarvo", [kind, m, size, scale](benchmark::State& st) {
                        TarvoWorld w(kind);
                        DrawBlendMode = m.Mode;
                        DrawBlendParam = m.Param;
                        // Built outside the timed loop; 16 effects, all of one size and scale.
                        const std::vector<Effect> list = MakeEffectGrid(size, float(scale));
                        for (auto _ : st)
                            for (const Effect& e : list)
                                DrawMemImgRotate(&w.Screen, w.Sprite(e.Size), e.Cx, e.Cy, e.Angle, e.Scale, 1, 0,
                                                 nullptr);
                        SetCounter(st, EffectPixels(list));
                    });
                }

        // Stretched sprites at 2x and 0.5x.
        for (int twice : {1, 0}) {
            const double scale = twice ? 2.0 : 0.5;
            const std::string op = std::string("BM_Stretch") + (twice ? "2x" : "Half") + b;
            // Clipped pixels of the scaled squares, grown from each sprite's top-left.
            const int64_t px = SpritePixels(scale);
            Register(op + "/tarvo", [kind, scale, px](benchmark::State& st) {
                TarvoWorld w(kind);
                DrawBlendMode = 0;
                for (auto _ : st)
                    for (const Sprite& s : kSpriteList) {
                        // Truncated side. A size-40 sprite at 0.5 gives 20.
                        int d = int(s.Size * scale);
                        // Left, top, right, bottom of the target square.
                        const int rect[4] = {s.X, s.Y, s.X + d, s.Y + d};
                        DrawMemImgStretch(&w.Screen, w.Sprite(s.Size), rect, 1, nullptr);
                    }
                SetCounter(st, px);
            });
            Register(op + "/sdl2", [bits, scale, px](benchmark::State& st) {
                SdlWorld w(bits);
                for (auto _ : st)
                    for (const Sprite& s : kSpriteList) {
                        int d = int(s.Size * scale);
                        SDL_Rect r = {s.X, s.Y, d, d};
                        // The SDL sprites still carry the colour key set when the world was built.
                        SDL_BlitScaled(w.Sprite(s.Size), nullptr, w.Screen, &r);
                    }
                SetCounter(st, px);
            });
            Register(op + "/pixman", [bits, scale, px](benchmark::State& st) {
                PixmanWorld w(bits);
                pixman_transform_t t;
                // pixman maps destination to source, so a 2x stretch steps 0.5 source pixels per
                // destination pixel.
                pixman_transform_init_scale(&t, pixman_double_to_fixed(1.0 / scale),
                                            pixman_double_to_fixed(1.0 / scale));
                // Set once on all sprites before timing and never cleared, since the world ends
                // with the case.
                for (auto* s : w.Sprites) {
                    pixman_image_set_transform(s, &t);
                    pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
                }
                for (auto _ : st)
                    for (const Sprite& s : kSpriteList) {
                        int d = int(s.Size * scale);
                        pixman_image_composite32(PIXMAN_OP_OVER, w.Sprite(s.Size), nullptr, w.Screen, 0, 0, 0, 0, s.X,
                                                 s.Y, d, d);
                    }
                SetCounter(st, px);
            });
            Register(op + "/memcpy", [bits, px](benchmark::State& st) { MemcpyCase(st, bits, px); });
        }
    }

    // Free-corner quads on a 32-bit screen: an opaque S x S texture turned by 0.5 and skewed by 0.3,
    // about the screen's centre. The quad's area is S x S.
    for (int size : {64, 256}) {
        // Copy, alpha at 128, and add, each on a 32-bit screen only.
        for (int mode : {0, 1, 2}) {
            const std::string op = "BM_Quad" + std::to_string(size) +
                                   (mode == 0   ? "Copy"
                                    : mode == 1 ? "Alpha"
                                                : "Add");
            // Built at registration and captured by value.
            const QuadShape q = MakeQuad(size);
            // The quad's area equals S × S because the map's determinant is 1.
            const int64_t px = int64_t(size) * size;
            Register(op + "/tarvo", [mode, q, px](benchmark::State& st) {
                TarvoWorld w(1);
                MEMIMG tex = MakeTexture(q.Size);
                DrawBlendMode = mode;
                DrawBlendParam = mode == 1 ? 128 : 255;
                int corners[8];
                // Corners truncate toward zero, since DrawMemImgQuad takes integers.
                for (int i = 0; i < 8; ++i) corners[i] = int(q.Corner[i]);
                for (auto _ : st) DrawMemImgQuad(&w.Screen, &tex, corners, 0, nullptr);
                ReleaseMemImg(&tex);
                SetCounter(st, px);
            });
            Register(op + "/sdl2", [mode, q, px](benchmark::State& st) {
                SdlWorld w(32);
                // SDL's software renderer draws straight into the world's screen surface.
                SDL_Renderer* r = SDL_CreateSoftwareRenderer(w.Screen);
                SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, q.Size, q.Size, 32, SDL_PIXELFORMAT_RGB888);
                for (int y = 0; y < q.Size; ++y)
                    for (int x = 0; x < q.Size; ++x) SdlWorld::Put(s, x, y, SpriteColor(x, y));
                SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
                SDL_SetTextureBlendMode(t, mode == 0   ? SDL_BLENDMODE_NONE
                                           : mode == 1 ? SDL_BLENDMODE_BLEND
                                                       : SDL_BLENDMODE_ADD);
                const uint8_t a = mode == 1 ? 128 : 255;
                // Texture coordinates in the same corner order as QuadShape.
                const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
                SDL_Vertex v[4];
                for (int i = 0; i < 4; ++i)
                    v[i] = {{q.Corner[2 * i], q.Corner[2 * i + 1]}, {255, 255, 255, a}, {uv[2 * i], uv[2 * i + 1]}};
                // Two triangles share the top-right to bottom-left diagonal and together cover the
                // quad.
                const int idx[6] = {0, 1, 2, 1, 2, 3};
                for (auto _ : st) {
                    SDL_RenderGeometry(r, t, v, 4, idx, 6);
                    // Flushing inside the loop makes the batched geometry rasterise within the
                    // timed iteration.
                    SDL_RenderFlush(r);
                }
                SDL_DestroyTexture(t);
                SDL_FreeSurface(s);
                SDL_DestroyRenderer(r);
                SetCounter(st, px);
            });
            Register(op + "/pixman", [mode, q, px](benchmark::State& st) {
                PixmanWorld w(32);
                // The source is forced opaque so OVER without a mask behaves as a copy.
                std::vector<uint32_t> bits(size_t(q.Size) * q.Size);
                for (int y = 0; y < q.Size; ++y)
                    for (int x = 0; x < q.Size; ++x) bits[size_t(y) * q.Size + x] = SpriteColor(x, y) | 0xFF000000u;
                pixman_image_t* src =
                    pixman_image_create_bits(PIXMAN_a8r8g8b8, q.Size, q.Size, bits.data(), q.Size * 4);
                // Destination to source: the inverse of the quad's map, as a full 3 x 3 transform.
                pixman_transform_t t;
                // Starting from identity leaves the third row as 0 0 1; only the top two rows are
                // replaced below.
                pixman_transform_init_identity(&t);
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 3; ++j) t.matrix[i][j] = pixman_double_to_fixed(q.Inverse[i][j]);
                pixman_image_set_transform(src, &t);
                pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
                // Mask alpha 128, used only for mode 1.
                pixman_color_t c = {0, 0, 0, uint16_t(128 * 257)};
                pixman_image_t* mask = mode == 1 ? pixman_image_create_solid_fill(&c) : nullptr;
                for (auto _ : st)
                    pixman_image_composite32(mode == 2 ? PIXMAN_OP_ADD : PIXMAN_OP_OVER, src, mask, w.Screen, 0, 0, 0,
                                             0, q.Box[0], q.Box[1], q.Box[2] - q.Box[0], q.Box[3] - q.Box[1]);
                if (mask) pixman_image_unref(mask);
                pixman_image_unref(src);
                SetCounter(st, px);
            });
        }
    }

    // 200 textured 3D triangles of about 500 pixels on a 32-bit screen, with and without depth.
    for (int mode : {0, 1, 2}) {
        // Depth is tested only by tarvo.
        for (int withZ : {0, 1}) {
            const std::string op = std::string("BM_Triangles3D") +
                                   (mode == 0   ? "Copy"
                                    : mode == 1 ? "Alpha"
                                                : "Add") +
                                   (withZ ? "Z" : "");
            Register(op + "/tarvo", [mode, withZ](benchmark::State& st) {
                TarvoWorld w(1);
                // 64 × 64 texture; the vertices' 0..1 coordinates span all of it.
                MEMIMG tex = MakeTexture(64), z{};
                InitZBufferMemImg(&z, kScreen, kScreen);
                // Every byte is set to 0xFF once before timing and is not refilled between
                // iterations.
                std::memset(z.Pixels, 0xFF, size_t(z.Pitch) * kScreen);
                DrawBlendMode = mode;
                DrawBlendParam = mode == 1 ? 128 : 255;
                for (auto _ : st)
                    for (const auto& t : kTriangles3D)
                        DrawMemImgTriangle3D(&w.Screen, withZ ? &z : nullptr, &tex, t.V, 0, nullptr, 1, 1, 0, 0);
                ReleaseMemImg(&z);
                ReleaseMemImg(&tex);
                SetTriangleCounters(st);
            });
            if (withZ) continue;  // SDL's renderer has no depth
            Register(op + "/sdl2", [mode](benchmark::State& st) {
                SdlWorld w(32);
                SDL_Renderer* r = SDL_CreateSoftwareRenderer(w.Screen);
                SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_RGB888);
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x) SdlWorld::Put(s, x, y, SpriteColor(x, y));
                SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
                SDL_SetTextureBlendMode(t, mode == 0   ? SDL_BLENDMODE_NONE
                                           : mode == 1 ? SDL_BLENDMODE_BLEND
                                                       : SDL_BLENDMODE_ADD);
                const uint8_t a = mode == 1 ? 128 : 255;
                // 600 vertices, three per triangle, drawn without indices.
                std::vector<SDL_Vertex> v;
                for (const auto& tri : kTriangles3D)
                    for (const MemImgVertex3D& e : tri.V) v.push_back({{e.X, e.Y}, {255, 255, 255, a}, {e.U, e.V}});
                for (auto _ : st) {
                    // With no index list, SDL takes the vertices in consecutive threes.
                    SDL_RenderGeometry(r, t, v.data(), int(v.size()), nullptr, 0);
                    SDL_RenderFlush(r);
                }
                SDL_DestroyTexture(t);
                SDL_FreeSurface(s);
                SDL_DestroyRenderer(r);
                SetTriangleCounters(st);
            });
        }
    }

    // Full-frame 5:6:5 to X8R8G8B8 conversion.
    Register("BM_Convert565To8888/tarvo", [](benchmark::State& st) {
        // The source is the 5:6:5 frame of a 16-bit world; the destination is a 32-bit image of
        // the same size.
        TarvoWorld src(0);
        MEMIMG dst{};
        InitMemImg(&dst, kScreen, kScreen, -1, 0, 1, 0, 0, 0);
        const RectInt r = {0, 0, kScreen, kScreen};
        for (auto _ : st)
            ConvertPixelRect(dst.Pixels, dst.Pitch, dst.FormatInfo, src.Frame.Pixels, src.Frame.Pitch,
                             src.Frame.FormatInfo, nullptr, 0, nullptr, 0, 0, &r, 0, 0, 0, 0, 0, 0, 0);
        ReleaseMemImg(&dst);
        SetCounter(st, int64_t(kScreen) * kScreen);
    });
    Register("BM_Convert565To8888/sdl2", [](benchmark::State& st) {
        // Both worlds are built for their frames and screens; only src.Frame and dst.Screen are
        // used.
        SdlWorld src(16), dst(32);
        for (auto _ : st)
            SDL_ConvertPixels(kScreen, kScreen, SDL_PIXELFORMAT_RGB565, src.Frame->pixels, src.Frame->pitch,
                              SDL_PIXELFORMAT_RGB888, dst.Screen->pixels, dst.Screen->pitch);
        SetCounter(st, int64_t(kScreen) * kScreen);
    });
    Register("BM_Convert565To8888/pixman", [](benchmark::State& st) {
        PixmanWorld src(16), dst(32);
        for (auto _ : st)
            pixman_image_composite32(PIXMAN_OP_SRC, src.Frame, nullptr, dst.Screen, 0, 0, 0, 0, 0, 0, kScreen, kScreen);
        SetCounter(st, int64_t(kScreen) * kScreen);
    });
    // Baseline copies the 32-bit destination's bytes.
    Register("BM_Convert565To8888/memcpy", [screenPixels](benchmark::State& st) { MemcpyCase(st, 32, screenPixels); });
}

}  // namespace

// Registration has to come before Initialize, which reads the command line, including benchmark
// filters.
int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    // Arguments that Initialize did not consume make the program exit with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
