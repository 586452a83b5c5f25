/*
 * Checks that the sound device starts and stops on the headless output with the platform test
 * hooks. One test feeds injected capabilities and reads back the primary buffer format. Another
 * checks the return values of a repeated start and stop, and forces a failure at each start step.
 * A third checks the WAV header that ending a capture writes. Hooks are reset around each start so
 * that injected capabilities or failures do not carry into the next one.
 */
#include "sound_fixture.h"

using namespace soundtest;

namespace {

// Starts the device with only the given maximum rate and flags in the capabilities, copies the
// primary format out, then stops the device and resets the hooks so the next call starts clean.
plat::WaveFormatEx PrimaryFormatWith(uint32_t max_rate, uint32_t flags)
{
    plat::DsCaps caps{};
    caps.dwMaxSecondarySampleRate = max_rate;
    caps.dwMinSecondarySampleRate = 100;
    caps.dwFlags = flags;
    plat::DsSetCaps(&caps);
    plat::AudioSetBackend("headless");
    EXPECT_EQ(InitializeSoundDevice(), 0);
    plat::WaveFormatEx f{};
    g_SoundDevice.PrimaryBuffer->GetFormat(&f);
    TerminateSoundDevice();
    plat::DsResetTestHooks();
    return f;
}

}  // namespace

TEST(SoundDevice, PrimaryFormatFollowsTheCapabilities)
{
    const uint32_t all = plat::D_DSCAPS_PRIMARYSTEREO | plat::D_DSCAPS_PRIMARY16BIT;
    plat::WaveFormatEx f = PrimaryFormatWith(48000, all);
    // A 48000 Hz maximum still gives 44100 Hz. Stereo 16-bit makes the block align 2 * 16 / 8 = 4
    // and the byte rate 44100 * 4 = 176400.
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    // A maximum below 44100 brings the rate down to that maximum.
    f = PrimaryFormatWith(22050, all);
    EXPECT_EQ(f.nSamplesPerSec, 22050u);
    f = PrimaryFormatWith(44100, plat::D_DSCAPS_PRIMARYMONO | plat::D_DSCAPS_PRIMARY8BIT);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.wBitsPerSample, 8);
    // Mono 8-bit gives a block align of 1, so the byte rate equals the sample rate.
    EXPECT_EQ(f.nBlockAlign, 1);
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u);
}

TEST(SoundDevice, StartAndEnd)
{
    plat::DsResetTestHooks();
    plat::AudioSetBackend("headless");
    // Stopping a device that was never started returns -1.
    EXPECT_EQ(TerminateSoundDevice(), -1);
    ASSERT_EQ(InitializeSoundDevice(), 0);
    EXPECT_EQ(g_SoundDevice.Mode, 0);  // DirectSound mode unless a program chose the other
    EXPECT_EQ(g_SoundDevice.MusicPerformance, nullptr);
    EXPECT_EQ(InitializeSoundDevice(), -1);  // twice changes nothing
    ASSERT_NE(g_SoundDevice.SilentBuffer, nullptr);
    uint32_t status = 0;
    g_SoundDevice.SilentBuffer->GetStatus(&status);
    EXPECT_EQ(status, plat::D_DSBSTATUS_PLAYING | plat::D_DSBSTATUS_LOOPING);
    EXPECT_EQ(g_SoundDevice.OggBytesPerSample, 2);
    // Ending a capture when none is running returns -1.
    EXPECT_EQ(EndSoundCapture(), -1);
    EXPECT_EQ(TerminateSoundDevice(), 0);
    // No buffer outlives the stop.
    EXPECT_EQ(plat::DsLiveBufferCount(), 0);
    // Failures of the optional parts are logged and the start goes on.
    struct {
        plat::DsFailPoint Point;
        int Result;
    } cases[] = {{plat::DsFailPoint::LoadLibrary, 0},    {plat::DsFailPoint::GetProcAddress, 0},
                 {plat::DsFailPoint::SetFormat, 0},      {plat::DsFailPoint::Lock, 0},
                 {plat::DsFailPoint::Initialize, -1},    {plat::DsFailPoint::CooperativeLevel, -1},
                 {plat::DsFailPoint::PrimaryBuffer, -1}, {plat::DsFailPoint::Create, -1}};
    // The first four failure points are optional, so the start still returns 0. The last four are
    // required and make it return -1.
    for (auto& c : cases) {
        plat::DsSetFailure(c.Point, true);
        EXPECT_EQ(InitializeSoundDevice(), c.Result) << static_cast<int>(c.Point);
        // A failed lock leaves no silent buffer, yet the start still succeeds.
        if (c.Point == plat::DsFailPoint::Lock) {
            EXPECT_EQ(g_SoundDevice.SilentBuffer, nullptr);
        }
        TerminateSoundDevice();
        // After every stop the device object is cleared, whether the start succeeded or not.
        EXPECT_EQ(g_SoundDevice.DirectSound, nullptr);
        plat::DsResetTestHooks();
    }
    EXPECT_EQ(plat::DsLiveBufferCount(), 0);
}

TEST(SoundDevice, CaptureHeader)
{
    plat::AudioSetBackend("headless");
    ASSERT_EQ(InitializeSoundDevice(), 0);
    TempDir dir;
    std::string path = dir.path() + "/capture.wav";
    g_SoundDevice.CaptureFile = plat::CreateFileA(path.c_str(), plat::D_GENERIC_WRITE, plat::D_CREATE_ALWAYS);
    // Fakes a running capture of 10 frames without writing any samples, so the file holds only the
    // header.
    g_SoundDevice.Capturing = 1;
    g_SoundDevice.CapturedFrames = 10;
    ASSERT_EQ(EndSoundCapture(), 0);
    EXPECT_EQ(g_SoundDevice.Capturing, 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    uint8_t h[64];
    size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    // 12 bytes of RIFF header, 8 + 18 for the fmt chunk, and 8 for the data chunk header make 46.
    ASSERT_EQ(n, 46u);
    uint32_t riff, data;
    std::memcpy(&riff, h + 4, 4);
    std::memcpy(&data, h + 42, 4);
    // The RIFF size is the 46 - 8 = 38 header bytes plus 10 frames * 4 = 40 data bytes.
    EXPECT_EQ(riff, 38u + 40u);
    EXPECT_EQ(data, 40u);
    plat::WaveFormatEx fmt{1, 2, 44100, 176400, 4, 16, 0};
    // The fmt body at offset 20 is the 18-byte format including a cbSize of 0.
    EXPECT_EQ(std::memcmp(h + 20, &fmt, 18), 0);
    TerminateSoundDevice();
}
