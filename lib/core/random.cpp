#include "core/random.h"

#include "platform/kernel/sysinfo.h"

namespace {

constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7FFFFFFFu;

struct RandomGeneratorState {
    uint32_t State[kN + 1];  // the last word receives a copy of the new word 0
    uint32_t Output[kN];
    int Index = kN;
    int Seeded = 0;
    int UseMmx = 0;
};

RandomGeneratorState g_random;

inline uint32_t Twist(uint32_t current, uint32_t following, uint32_t far)
{
    uint32_t y = (current & kUpper) | (following & kLower);
    return far ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

}  // namespace

int CheckProcessorMMX()
{
    plat::CpuidSource& cpu = plat::CurrentCpuid();
    if (!cpu.HasCpuid()) return 0;
    if (cpu.Query(0).eax == 0) return 0;
    return (cpu.Query(1).edx & 0x800000u) ? 1 : 0;
}

namespace {

// Two words side by side in one 64-bit value, as the packed loop holds them.
constexpr uint64_t Pair(uint32_t word) { return uint64_t(word) << 32 | word; }
inline uint64_t Load(const uint32_t* w) { return uint64_t(w[1]) << 32 | w[0]; }
inline void Store(uint32_t* w, uint64_t pair)
{
    w[0] = uint32_t(pair);
    w[1] = uint32_t(pair >> 32);
}

inline uint64_t TwistPair(uint64_t current, uint64_t following, uint64_t far)
{
    const uint64_t y = (current & Pair(kUpper)) | (following & Pair(kLower));
    const uint64_t odd = (y & Pair(1)) * 0xFFFFFFFFu;  // all ones in each lane whose word is odd
    return far ^ ((y >> 1) & Pair(kLower)) ^ (odd & Pair(kMatrix));
}

inline uint64_t TemperPair(uint64_t y)
{
    y ^= (y >> 11) & Pair(0x001FFFFFu);
    y ^= (y << 7) & Pair(0x9D2C5680u);   // the mask's low 7 bits are 0: no bit crosses lanes
    y ^= (y << 15) & Pair(0xEFC60000u);  // likewise its low 15 bits
    y ^= (y >> 18) & Pair(0x00003FFFu);
    return y;
}

void TemperBlock()
{
    const uint32_t* w = g_random.State;
    for (int i = 0; i < kN; ++i) {
        uint32_t y = w[i];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        g_random.Output[i] = y;
    }
}

// The packed form: words 0-225 in pairs, word 226 alone, then from 227 upward in pairs.
// It gives the plain form's words bit for bit.
void GenerateRandomBlockMMX()
{
    uint32_t* w = g_random.State;
    int k = 0;
    for (; k + 1 < kN - kM; k += 2) Store(w + k, TwistPair(Load(w + k), Load(w + k + 1), Load(w + k + kM)));
    w[k] = Twist(w[k], w[k + 1], w[k + kM]);  // word 226
    w[kN] = w[0];
    for (k = kN - kM; k + 1 < kN; k += 2) {
        Store(w + k, TwistPair(Load(w + k), Load(w + k + 1), Load(w + k - (kN - kM))));
    }
    w[k] = Twist(w[k], w[k + 1], w[k - (kN - kM)]);  // word 623 takes its successor from the spare
    for (int i = 0; i < kN; i += 2) {
        const uint64_t y = TemperPair(Load(w + i));
        g_random.Output[i] = uint32_t(y);
        g_random.Output[i + 1] = uint32_t(y >> 32);
    }
    g_random.Index = 0;
}

}  // namespace

void GenerateRandomBlock()
{
    if (g_random.UseMmx) {
        GenerateRandomBlockMMX();
        return;
    }
    uint32_t* w = g_random.State;
    int k = 0;
    for (; k < kN - kM; ++k) w[k] = Twist(w[k], w[k + 1], w[k + kM]);
    w[kN] = w[0];
    for (; k < kN; ++k) w[k] = Twist(w[k], w[k + 1], w[k - (kN - kM)]);
    TemperBlock();
    g_random.Index = 0;
}

void SeedRandomGenerator(uint32_t seed)
{
    uint32_t x = seed;
    for (int i = 0; i < kN; ++i) {
        g_random.State[i] = x & 0xFFFF0000u;
        x = x * 69069u + 1u;
        g_random.State[i] |= x >> 16;
        x = x * 69069u + 1u;
    }
    g_random.UseMmx = CheckProcessorMMX();
    g_random.Seeded = 1;
    GenerateRandomBlock();
}

uint32_t NextRandomWord()
{
    if (g_random.Index >= kN) {
        if (!g_random.Seeded) SeedRandomGenerator(4357);
        GenerateRandomBlock();
    }
    return g_random.Output[g_random.Index++];
}

int GetRandomInt(int max)
{
    // max + 1 wraps in 32 bits (max 2147483647 gives -2147483648), then widens with its sign.
    const int64_t m = static_cast<int32_t>(static_cast<uint32_t>(max) + 1u);
    const uint64_t w = NextRandomWord();
    const uint64_t product = w * static_cast<uint64_t>(m);  // low 64 bits
    return static_cast<int32_t>(static_cast<uint32_t>(product >> 32));
}
