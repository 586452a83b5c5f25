/*
 * Tests the memory-backed sound buffer: locks that wrap past the end, volume and pan conversion,
 * and mixing into 16-bit stereo output with saturation, looping and rate handling. The fixture
 * sets SoftwareBufferFlag after the base SetUp and clears it only after terminating every buffer
 * slot. Make fills a PCM format and descriptor and sets up the next of four fixed slots, so
 * format_ is shared by every buffer made in one test.
 */
#include "sound/sound_buffer.h"

#include "sound_fixture.h"

using namespace soundtest;

namespace {

// The memory-buffer side, selected by the device's software-buffer flag.
class SoftwareBufferTest : public SoundDeviceTest {
protected:
    void SetUp() override
    {
        SoundDeviceTest::SetUp();
        g_SoundDevice.SoftwareBufferFlag = 1;
    }
    void TearDown() override
    {
        for (auto& b : buffers_) TerminateSoundBuffer(&b);
        g_SoundDevice.SoftwareBufferFlag = 0;
        SoundDeviceTest::TearDown();
    }
    SoundBuffer* Make(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t bytes)
    {
        // Average bytes and block align follow from the arguments, e.g. 2 channels of 16 bits at
        // 44100 give 176400 and 4.
        format_ = plat::WaveFormatEx{
            1, channels, rate, rate * channels * bits / 8, static_cast<uint16_t>(channels * bits / 8), bits, 0};
        plat::DsBufferDesc desc{plat::D_DSBUFFERDESC_SIZE, 0x80E2, bytes, 0, &format_};
        SoundBuffer* b = &buffers_[used_++];
        EXPECT_EQ(SetupSoundBuffer(b, &desc), 0);
        return b;
    }
    plat::WaveFormatEx format_{};
    SoundBuffer buffers_[4]{};
    int used_ = 0;
};

}  // namespace

TEST_F(SoftwareBufferTest, LockSpanningTheEndGivesTwoRegions)
{
    SoundBuffer* b = Make(2, 44100, 16, 600);
    void *p1, *p2;
    uint32_t n1, n2;
    // 400 bytes from offset 300 of a 600-byte buffer: 300 up to the end, then 100 wrapped to the
    // start.
    ASSERT_EQ(LockSoundBuffer(b, 300, 400, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(p1, b->Samples + 300);
    EXPECT_EQ(n1, 300u);
    EXPECT_EQ(p2, b->Samples);
    EXPECT_EQ(n2, 100u);
    ASSERT_EQ(LockSoundBuffer(b, 0, 200, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(SetupSoundBuffer(b, nullptr), -1);  // already created
}

TEST_F(SoftwareBufferTest, VolumeAndPanLevels)
{
    SoundBuffer* b = Make(2, 44100, 16, 400);
    EXPECT_EQ(b->VolumeLevel, 255);
    struct {
        int Volume, Level, Back;
    } cases[] = {{0, 256, 0}, {-1000, 25, -1010}, {-10000, 0, -10000}, {-500, 80, -505}};
    for (auto& c : cases) {
        SetSoundBufferVolume(b, c.Volume);
        EXPECT_EQ(b->VolumeLevel, c.Level) << c.Volume;
        int v = 1;
        GetSoundBufferVolume(b, &v);
        EXPECT_EQ(v, c.Back) << c.Volume;
    }
    SetSoundBufferPan(b, 10000);
    EXPECT_EQ(b->PanLevel, 256);
    SetSoundBufferPan(b, -10000);
    EXPECT_EQ(b->PanLevel, -256);
    SetSoundBufferPan(b, 0);
    EXPECT_EQ(b->PanLevel, 0);
    SetSoundBufferPan(b, 3000);
    EXPECT_GT(b->PanLevel, 0);
    EXPECT_LT(b->PanLevel, 256);
    SetSoundBufferFrequency(b, 0);
    // A frequency of 0 is stored as -1.
    EXPECT_EQ(b->Frequency, -1);
}

TEST_F(SoftwareBufferTest, HalfRateEightBitMixTruncatesTheHalfDifference)
{
    SoundBuffer* b = Make(1, 22050, 8, 2);
    b->Samples[0] = 0;
    b->Samples[1] = 255;
    std::vector<int16_t> out(2 * 4, 0);
    // Two source samples at half rate fill four output frames; 8-bit 0 and 255 land on -32768 and
    // 32767 and the in-between frame on -1.
    ASSERT_EQ(MixSoundBuffer(b, 4, out.data()), 0);
    // The last frame of a one-shot pairs with itself, not with memory past the end.
    EXPECT_EQ(out, (std::vector<int16_t>{-32768, -32768, -1, -1, 32767, 32767, 32767, 32767}));
    EXPECT_EQ(b->Position, 2);  // mixed past its end: stopped at its length
    EXPECT_EQ(b->Playing, 0);
}

TEST_F(SoftwareBufferTest, MixAddsWithSaturationAppliesVolumeAndPanAndLoops)
{
    SoundBuffer* b = Make(2, 44100, 16, 8);
    int16_t s[4] = {30000, -30000, 1000, 1000};
    std::memcpy(b->Samples, s, 8);
    std::vector<int16_t> out = {10000, -10000, 0, 0, 0, 0};
    PlaySoundBuffer(b, 1);
    MixSoundBuffer(b, 3, out.data());
    // 10000 + 30000 saturates to 32767 and -10000 - 30000 to -32768; the third frame wraps to
    // sample 0.
    EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 1000, 1000, 30000, -30000}));
    EXPECT_EQ(b->Position, 1);  // looped: 0 + 3 - 2
    b->Position = 0;
    b->VolumeLevel = 128;
    b->PanLevel = 128;  // panned right: the left side is attenuated, as the platform mixer does
    std::vector<int16_t> out2(2, 0);
    MixSoundBuffer(b, 1, out2.data());
    // Volume 128 halves both sides to 15000, and right pan 128 halves the left side again to 7500.
    EXPECT_EQ(out2[0], 7500);
    EXPECT_EQ(out2[1], -15000);
    b->Position = 0;
    SetSoundBufferPan(b, -10000);  // all the way left: the right side is silent
    std::vector<int16_t> left(2, 0);
    MixSoundBuffer(b, 1, left.data());
    EXPECT_EQ(left, (std::vector<int16_t>{15000, 0}));
    // Without the software flag nothing is mixed.
    g_SoundDevice.SoftwareBufferFlag = 0;
    std::vector<int16_t> out3(2, 0);
    MixSoundBuffer(b, 1, out3.data());
    EXPECT_EQ(out3, (std::vector<int16_t>{0, 0}));
    g_SoundDevice.SoftwareBufferFlag = 1;
    // Other rates are not mixed, but the position still moves.
    SoundBuffer* odd = Make(2, 32000, 16, 400);
    std::vector<int16_t> out4(20, 0);
    MixSoundBuffer(odd, 10, out4.data());
    // The 32000 Hz buffer writes nothing, but its position still advances by the 10 frames
    // requested.
    EXPECT_EQ(odd->Position, 10);
}
