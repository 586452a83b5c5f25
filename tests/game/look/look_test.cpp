// The game as a player sees and hears it, on the real library's headless back ends: a bomb
// over stage 1 with its music, looked at through the window's pixels and listened to through
// the mixer's output.
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "core/library_state.h"
#include "core/random.h"
#include "game.h"
#include "platform/dinput/dinput.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/headless_audio.h"
#include "platform/kernel/clock.h"
#include "platform/window/window.h"

namespace {

struct KeyBit {
    int Bit, Dik, Vk;
};
const KeyBit kKeys[] = {{0x10, 0x2C, 0x5A}, {0x20, 0x2D, 0x58}};

void Hold(int bits)
{
    for (const KeyBit& k : kKeys) plat::input_test::SetKey(k.Dik, k.Vk, (bits & k.Bit) != 0);
}

// Luminance (0..255) of every pixel of the window's client area.
std::vector<double> WindowLuma(int* width)
{
    std::vector<double> out;
    plat::WindowFramebuffer fb{};
    if (!plat::LockWindowFramebuffer(gLibraryState.Window, &fb)) return out;
    out.resize(size_t(fb.width) * fb.height);
    for (int y = 0; y < fb.height; ++y) {
        const uint32_t* row =
            reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(fb.pixels) + size_t(y) * fb.pitch);
        for (int x = 0; x < fb.width; ++x) {
            uint32_t p = row[x];
            out[size_t(y) * fb.width + x] = 0.299 * ((p >> 16) & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * (p & 255);
        }
    }
    plat::UnlockWindowFramebuffer(gLibraryState.Window, nullptr, 0);
    *width = fb.width;
    return out;
}

// Mean luminance of the ship's middle (its bright body and canopy) less that of the field just
// around it: near 0 when the ship melts into what is behind it.
double ShipContrast(const std::vector<double>& luma, int width, int cx, int cy)
{
    double inner = 0, ring = 0;
    int ni = 0, nr = 0;
    for (int y = cy - 30; y <= cy + 30; ++y)
        for (int x = cx - 30; x <= cx + 30; ++x) {
            if (x < 0 || y < 0 || x >= 320 || y >= 480) continue;
            double d = std::hypot(x - cx, y - cy);
            double v = luma[size_t(y) * width + x];
            if (d <= 5) {
                inner += v;
                ++ni;
            } else if (d >= 20 && d <= 30) {
                ring += v;
                ++nr;
            }
        }
    return (ni ? inner / ni : 0) - (nr ? ring / nr : 0);
}

class GameLook : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/zorvandekift-look-XXXXXX";
        dir_ = mkdtemp(tmpl);
        for (const auto& e : std::filesystem::directory_iterator(GAMEDATA_DIR))
            if (e.is_regular_file() && e.path().filename() != "score.b")
                std::filesystem::copy_file(e.path(), dir_ / e.path().filename());
        std::filesystem::current_path(dir_);
        clock_.SetMilliseconds(4357);
        clock_.SetAdvancePerRead(1);
        plat::SetClock(&clock_);
        plat::input_test::Reset();
        // Pixels and samples are read back: the headless back ends whatever the environment says.
        plat::SelectWindowBackend("headless");
        plat::AudioSetBackend("headless");
    }
    void TearDown() override
    {
        plat::SetClock(nullptr);
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path old_, dir_;
    plat::FakeClock clock_;
};

int BombSlot()
{
    for (int i = 0; i < kPoolSize; ++i)
        if (TaskPool[i].kind != 0 && TaskPool[i].update == BombUpdate) return i;
    return -1;
}

// 1/60 s of the mixer's 44.1 kHz stereo output; counts samples at full scale.
int RenderFrameOfSound(double* sumSquares, size_t* count)
{
    std::vector<int16_t> pcm(735 * 2);
    size_t got = plat::HeadlessAudio().Render(pcm.data(), 735);
    int clipped = 0;
    for (size_t i = 0; i < got * 2; ++i) {
        clipped += pcm[i] >= 32767 || pcm[i] <= -32768;
        *sumSquares += double(pcm[i]) * pcm[i];
    }
    *count += got * 2;
    return clipped;
}

TEST_F(GameLook, ABombLeavesTheShipVisibleAndItsBlastOverTheMusicDoesNotClip)
{
    ASSERT_EQ(GameStartup(), 0);
    SeedRandomGenerator(4357);
    double musicSq = 0, blastSq = 0;
    size_t musicN = 0, blastN = 0;
    int clipped = 0, looks = 0, booms = 0;
    int frame = 0;
    // The title takes Z after its first 60 frames.
    for (; frame < 200 && G.GameState != 1; ++frame) {
        Hold(frame >= 70 ? 0x10 : 0);
        ASSERT_EQ(GameFrame(), 0);
    }
    ASSERT_EQ(G.GameState, 1);
    // The ship is invincible for its first 100 frames, and the bomb key does nothing then.
    Hold(0);
    for (int i = 0; i < 150; ++i, ++frame) {
        ASSERT_EQ(GameFrame(), 0);
        RenderFrameOfSound(&musicSq, &musicN);
    }
    for (int i = 0; i < 60 && BombSlot() < 0; ++i, ++frame) {
        Hold(0x20);
        ASSERT_EQ(GameFrame(), 0);
    }
    Hold(0);
    int bomb = BombSlot();
    ASSERT_GE(bomb, 0);
    while (TaskPool[bomb].kind != 0 && TaskPool[bomb].update == BombUpdate) {
        ASSERT_EQ(GameFrame(), 0);
        ++frame;
        int count = TaskPool[bomb].work[0];
        if (count > 100) {
            size_t before = blastN;
            clipped += RenderFrameOfSound(&blastSq, &blastN);
            booms += blastN > before;
        }
        if (count == 150 || count == 250 || count == 350) {
            int ship = FindTaskByKind(KindPlayer, 0);
            if (TaskPool[ship].kind != KindPlayer) continue;
            int width = 0;
            std::vector<double> luma = WindowLuma(&width);
            ASSERT_FALSE(luma.empty());
            int cx = (int)TaskPool[ship].x + G.ShakeOffsetX, cy = (int)TaskPool[ship].y + G.ShakeOffsetY;
            double contrast = ShipContrast(luma, width, cx, cy);
            std::printf("bomb frame %d: ship at (%d, %d), contrast %.1f\n", count, cx, cy, contrast);
            EXPECT_GT(contrast, 60) << "bomb frame " << count;
            ++looks;
        }
    }
    GameShutdown();
    EXPECT_GT(looks, 0) << "the ship was never seen during the bomb";
    ASSERT_GT(musicN, 0u);
    ASSERT_GT(booms, 0);
    double musicRms = std::sqrt(musicSq / musicN), blastRms = std::sqrt(blastSq / blastN);
    std::printf("music rms %.0f, blast rms %.0f, clipped samples %d\n", musicRms, blastRms, clipped);
    EXPECT_GT(musicRms, 100) << "no music under the blast";
    EXPECT_GT(blastRms, musicRms) << "the blast is not heard over the music";
    EXPECT_EQ(clipped, 0);
}

}  // namespace
