// The five sound effects: 16-bit mono PCM, noise from a fixed seed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"

namespace {

// Generates each effect as a vector of doubles around ±1. Normalized then scales it to a fixed
// peak, MakeWav turns it into WAV bytes at this rate, and WriteFile stores them. Boom draws its
// noise from a seeded generator and the other three are pure tones, so every run writes identical
// files.
const int kRate = 22050;
const double kPi = 3.14159265358979323846;

// Linear congruential generator whose state S is the seed. Next takes 16 bits from bit 8 up and
// maps 0..65535 onto -1..+1.
struct Noise {
    uint32_t S;
    double Next()
    {
        S = S * 1664525u + 1013904223u;
        return ((S >> 8) & 0xffff) / 32767.5 - 1.0;
    }
};

// Two one-pole low-pass filters in series smooth the noise. Their coefficient falls from
// brightness + 0.02 toward 0.02, so the rumble darkens. A sine thump glides down to 55% of thumpHz
// by the end and decays 1.5 times faster than the noise.
std::vector<double> Boom(double seconds, double decay, double thumpHz, double brightness, uint32_t seed)
{
    int n = (int)(seconds * kRate);
    std::vector<double> out(n);
    Noise rng{seed};
    double lp = 0, lp2 = 0, phase = 0;
    for (int i = 0; i < n; ++i) {
        double t = (double)i / kRate;
        double cutoff = brightness * std::exp(-t * 3.0) + 0.02;
        lp += (rng.Next() - lp) * cutoff;
        lp2 += (lp - lp2) * cutoff;
        // The min term ramps the start in over 1/400 s (about 55 samples) to avoid a click.
        double env = std::exp(-t * decay) * std::min(1.0, t * 400);
        phase += 2 * kPi * thumpHz * (1.0 - 0.45 * std::min(1.0, t / seconds)) / kRate;
        double thump = std::sin(phase) * std::exp(-t * decay * 1.5);
        out[i] = 0.9 * (lp2 * 2.2 * env + 0.6 * thump);
    }
    return out;
}

std::vector<double> Shot()
{
    // 80 ms, or 1764 samples.
    int n = (int)(0.08 * kRate);
    std::vector<double> out(n);
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        double t = (double)i / n;
        // Sweeps from 1500 Hz down to 500 Hz; the phase counts cycles, so fmod picks the half of
        // the square wave.
        double hz = 1500 - 1000 * t;
        phase += hz / kRate;
        double square = std::fmod(phase, 1.0) < 0.5 ? 1.0 : -1.0;
        // Linear fade-out, with a 40-sample fade-in.
        out[i] = 0.28 * square * (1 - t) * std::min(1.0, i / 40.0);
    }
    return out;
}

std::vector<double> Freeze()
{
    int n = (int)(1.6 * kRate);
    std::vector<double> out(n);
    const double partials[5] = {880, 1318.5, 1760, 2637, 3520};
    double phase[5] = {0, 0.3, 0.7, 0.1, 0.5};
    for (int i = 0; i < n; ++i) {
        double t = (double)i / kRate;
        // Rises over 0.3 s, holds until 0.9 s, then decays exponentially.
        double env = std::min(1.0, t / 0.3) * std::exp(-std::max(0.0, t - 0.9) * 4);
        double s = 0;
        for (int k = 0; k < 5; ++k) {
            // Every partial climbs 25% in pitch over the 1.6 s. Each has its own tremolo rate from
            // 9 to 17 Hz and is weighted by 1/(k + 1.5).
            double rise = 1.0 + 0.25 * t / 1.6;
            phase[k] += 2 * kPi * partials[k] * rise / kRate;
            double trem = 0.6 + 0.4 * std::sin(2 * kPi * (9 + 2 * k) * t + k);
            s += std::sin(phase[k]) * trem / (k + 1.5);
        }
        out[i] = 0.45 * env * s;
    }
    return out;
}

std::vector<double> Blip()
{
    int n = (int)(0.06 * kRate);
    std::vector<double> out(n);
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        double t = (double)i / n;
        // 60 ms sine gliding from 1000 to 1600 Hz, fading linearly to zero.
        phase += 2 * kPi * (1000 + 600 * t) / kRate;
        out[i] = 0.35 * std::sin(phase) * (1 - t);
    }
    return out;
}

// Scales to a fixed peak. The peaks leave headroom: the mixer adds the music, a bomb's
// booms (one restarted every other frame), the big boom, shots and the freeze together.
std::vector<double> Normalized(std::vector<double> v, double peak)
{
    double m = 0;
    for (double s : v) m = std::max(m, std::fabs(s));
    // An all-zero signal is returned unchanged rather than divided by zero.
    if (m > 0)
        for (double& s : v) s *= peak / m;
    return v;
}

}  // namespace

bool WriteSounds(const std::string& dir)
{
    bool ok = true;
    // The call comes before && ok, so every effect is written even after an earlier failure.
    ok = WriteFile(dir + "/bom13.wav", MakeWav(Normalized(Boom(1.1, 3.2, 55, 0.35, 1301), 0.4), kRate)) && ok;
    ok = WriteFile(dir + "/bom30.wav", MakeWav(Normalized(Boom(0.25, 14, 90, 0.6, 3001), 0.3), kRate)) && ok;
    ok = WriteFile(dir + "/shot.wav", MakeWav(Normalized(Shot(), 0.2), kRate)) && ok;
    ok = WriteFile(dir + "/freeze01.wav", MakeWav(Normalized(Freeze(), 0.3), kRate)) && ok;
    ok = WriteFile(dir + "/cursor37.wav", MakeWav(Normalized(Blip(), 0.25), kRate)) && ok;
    return ok;
}
