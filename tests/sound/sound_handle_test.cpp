#include <algorithm>

#include "core/library_state.h"
#include "sound_fixture.h"

using namespace soundtest;

namespace {
class SoundHandleTest : public SoundDeviceTest {};

uint32_t PlayCursor(int handle, int buffer)
{
    uint32_t pos = 0;
    GetSoundBufferPosition(&GetSoundRecord(handle)->Buffers[buffer], &pos, nullptr);
    return pos;
}
}  // namespace

TEST_F(SoundHandleTest, CdQualitySoundComesOutIdenticalAndEndsAfterItsLength)
{
    const size_t n = 2205;
    auto ramp = Ramp(n);
    int h = LoadWav({}, Bytes(ramp));
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    auto out = Render(n - 1);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    auto tail = Render(1);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, ramp);
    EXPECT_EQ(Render(100), std::vector<int16_t>(200, 0));
}

TEST_F(SoundHandleTest, OverlappingSoundsSaturate)
{
    std::vector<int16_t> loud(2 * 100, 25000);
    int a = LoadWav({}, Bytes(loud));
    int b = LoadWav({}, Bytes(loud));
    PlaySoundHandle(a, 1, 1);
    PlaySoundHandle(b, 1, 1);
    EXPECT_EQ(Render(100), std::vector<int16_t>(200, 32767));
}

TEST_F(SoundHandleTest, ThreeBufferRotationRestartsTheOldest)
{
    int h = LoadWav({}, Bytes(Ramp(44100)), 3);
    ASSERT_EQ(GetSoundRecord(h)->BufferCount, 3);
    // Buffers are taken 1, 2, 0, then 1 again.
    PlaySoundHandle(h, 1, 1);
    Render(100);
    PlaySoundHandle(h, 1, 1);
    Render(100);
    PlaySoundHandle(h, 1, 1);
    Render(100);
    EXPECT_EQ(PlayCursor(h, 1), 300u * 4);
    EXPECT_EQ(PlayCursor(h, 2), 200u * 4);
    EXPECT_EQ(PlayCursor(h, 0), 100u * 4);
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    EXPECT_EQ(PlayCursor(h, 1), 0u);  // the oldest starts again from the beginning
    EXPECT_EQ(PlayCursor(h, 2), 200u * 4);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
}

TEST_F(SoundHandleTest, TopZeroLeavesASoundingBufferAlone)
{
    int h = LoadWav({}, Bytes(Ramp(44100)), 2);
    PlaySoundHandle(h, 1, 1);  // buffer 1
    PlaySoundHandle(h, 1, 1);  // buffer 0
    Render(50);
    EXPECT_EQ(PlaySoundHandle(h, 1, 0), 0);  // buffer 1 sounds: nothing happens
    EXPECT_EQ(PlayCursor(h, 1), 50u * 4);
    EXPECT_EQ(GetSoundRecord(h)->NextBuffer, 1);
    StopSoundBuffer(&GetSoundRecord(h)->Buffers[0]);
    EXPECT_EQ(PlaySoundHandle(h, 1, 0), 0);  // moves on to buffer 0
    EXPECT_EQ(GetSoundRecord(h)->NextBuffer, 0);
}

TEST_F(SoundHandleTest, StopThenTopZeroOrTwoResumesAndTopOneRestarts)
{
    auto ramp = Ramp(1000);
    int h = LoadWav({}, Bytes(ramp));
    PlaySoundHandle(h, 1, 1);
    Render(300);
    ASSERT_EQ(StopSoundHandle(h), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    PlaySoundHandle(h, 1, 0);
    EXPECT_EQ(Render(1)[0], ramp[600]);
    StopSoundHandle(h);
    PlaySoundHandle(h, 1, 2);
    EXPECT_EQ(Render(1)[0], ramp[602]);
    PlaySoundHandle(h, 1, 1);  // stops the sounding copy and starts from the beginning
    EXPECT_EQ(Render(1)[0], ramp[0]);
}

TEST_F(SoundHandleTest, LoopAndPlayAndWait)
{
    auto ramp = Ramp(441);
    int h = LoadWav({}, Bytes(ramp));
    PlaySoundHandle(h, 3, 1);
    auto out = Render(441 * 3 + 5);
    EXPECT_EQ(out[2 * (441 * 3 + 4)], ramp[2 * 4]);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    StopSoundHandle(h);
    // Play type 0 returns once the sound has ended (the headless output advances in the waits).
    ASSERT_EQ(PlaySoundHandle(h, 0, 1), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
}

TEST_F(SoundHandleTest, BufferCounts)
{
    auto pcm = Bytes(Ramp(100));
    int none = LoadWav({}, pcm, 0);
    ASSERT_NE(none, -1);
    EXPECT_EQ(GetSoundRecord(none)->BufferCount, 0);
    EXPECT_EQ(PlaySoundHandle(none, 1, 1), -1);
    int many = LoadWav({}, pcm, 12);
    ASSERT_NE(many, -1);
    EXPECT_EQ(GetSoundRecord(many)->BufferCount, 10);
    auto image = MakeWav({}, pcm);
    EXPECT_EQ(LoadSoundMemByMemImage(image.data(), static_cast<int>(image.size()), 11, -1), -1);
    // A negative count is refused rather than indexing outside the ten buffers.
    EXPECT_EQ(LoadWav({}, pcm, -1), -1);
    EXPECT_EQ(LoadSoundMemByMemImage(image.data(), static_cast<int>(image.size()), -5, -1), -1);
    int two = LoadSoundMemByMemImage(image.data(), static_cast<int>(image.size()), 2, -1);
    ASSERT_NE(two, -1);
    // Every buffer holds the sound, duplicates included.
    PlaySoundHandle(two, 1, 1);
    PlaySoundHandle(two, 1, 1);
    auto out = Render(1);
    EXPECT_EQ(out[0], 2);
}

TEST_F(SoundHandleTest, HandleTableLimitsAndCheckValues)
{
    std::vector<int> handles;
    for (int i = 0; i < kMaxSoundHandles; ++i) {
        int h = AddSoundData(-1);
        ASSERT_NE(h, -1) << i;
        handles.push_back(h);
    }
    const int c0 = (handles[0] >> 16) & 0x7FF;  // check values count up from here
    EXPECT_EQ(handles[0] & 0xFFFF, 0);
    EXPECT_EQ(handles[5], 5 | (((c0 + 5) & 0x7FF) << 16) | (2 << 27));
    EXPECT_EQ(AddSoundData(-1), -1);  // the 4097th
    // The ceiling stands at 4096: a freed slot is reused at once.
    ASSERT_EQ(DeleteSoundHandle(handles[7]), 0);
    int reused = AddSoundData(-1);
    EXPECT_EQ(reused & 0xFFFF, 7);
    EXPECT_NE(reused, handles[7]);
    EXPECT_EQ(DeleteSoundHandle(handles[7]), -1);  // the old handle stays dead
    EXPECT_EQ(IsSoundHandlePlaying(handles[7]), -1);
    DeleteAllSoundHandles();
    EXPECT_EQ(g_SoundDevice.Table.Count(), 0);
    EXPECT_EQ(g_SoundDevice.Table.HighWater(), 0);
    // Below the ceiling a freed slot waits until the ceiling comes down to it.
    int a = AddSoundData(-1), b = AddSoundData(-1), c = AddSoundData(-1);
    DeleteSoundHandle(a);
    EXPECT_EQ(AddSoundData(-1) & 0xFFFF, 3);
    DeleteSoundHandle(c);
    DeleteSoundHandle(b);
    EXPECT_EQ(g_SoundDevice.Table.HighWater(), 4);
    EXPECT_EQ(IsSoundHandlePlaying(0x12345678), -1);
    EXPECT_EQ(IsSoundHandlePlaying(-1), -1);
}

TEST_F(SoundHandleTest, BrokenWavSizesAreRefusedOrCut)
{
    auto pcm = Bytes(Ramp(100));
    // A data size beyond the file plays what the file holds.
    WavLayout longer;
    longer.DataSize = 1000000;
    int h = LoadWav(longer, pcm);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundRecord(h)->PcmSize, 400);
    PlaySoundHandle(h, 1, 1);
    auto out = Render(101);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 200), Ramp(100));
    EXPECT_EQ(out[200], 0);
    // Empty and absurd sizes are refused with -1 instead of ending the program.
    WavLayout huge;
    huge.DataSize = 0xFFFFFFF0;
    EXPECT_EQ(LoadWav(huge, {}), -1);
    EXPECT_EQ(LoadWav({}, {}), -1);
    EXPECT_EQ(LoadWav({}, {1, 2}), -1);
    // Zero block align and bytes per second are recomputed.
    WavLayout zeros;
    zeros.FmtSize = 18;
    zeros.BlockAlign = 0;
    zeros.AvgBytes = 0;
    int z = LoadWav(zeros, pcm);
    ASSERT_NE(z, -1);
    EXPECT_EQ(GetSoundRecord(z)->Format.nBlockAlign, 4);
    EXPECT_EQ(GetSoundRecord(z)->Format.nAvgBytesPerSec, 176400u);
    WavLayout no_channels;
    no_channels.Channels = 0;
    EXPECT_EQ(LoadWav(no_channels, pcm), -1);
    EXPECT_EQ(LoadSoundFile((dir_.path() + "/missing.wav").c_str(), 1, -1), -1);
    EXPECT_EQ(g_SoundDevice.Table.Count(), 2);  // nothing left behind by the failures
}

TEST_F(SoundHandleTest, OtherRatesAndDepthsPlay)
{
    // 8-bit mono 22050 Hz: every frame twice as long.
    std::vector<uint8_t> pcm(100, 200);
    WavLayout s;
    s.Channels = 1;
    s.Bits = 8;
    s.Rate = 22050;
    int h = LoadWav(s, pcm);
    ASSERT_NE(h, -1);
    PlaySoundHandle(h, 1, 1);
    auto out = Render(200);
    EXPECT_EQ(out[0], (200 - 128) << 8);
    EXPECT_EQ(out[1], (200 - 128) << 8);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
}

TEST(SoundNoDevice, LibraryRunsSilentlyWithoutAnAudioDevice)
{
    plat::DsResetTestHooks();
    ASSERT_TRUE(plat::AudioSetBackend("none"));
    EXPECT_EQ(InitializeSoundDevice(), -1);
    EXPECT_EQ(g_SoundDevice.DirectSound, nullptr);
    TempDir dir;
    std::string wav = dir.Write("a.wav", MakeWav({}, Bytes(Ramp(100))));
    EXPECT_EQ(LoadSoundFile(wav.c_str(), 1, -1), -1);
    EXPECT_EQ(PlaySoundHandle(0x10000000, 1, 1), -1);
    EXPECT_EQ(StopSoundHandle(0x10000000), -1);
    EXPECT_EQ(IsSoundHandlePlaying(0x10000000), -1);
    EXPECT_EQ(DeleteSoundHandle(0x10000000), -1);
    EXPECT_EQ(DeleteAllSoundHandles(), -1);
    EXPECT_EQ(PlayMusicFile(wav.c_str(), 3), -1);
    EXPECT_EQ(StopMusicFile(), 0);
    EXPECT_EQ(HandleMidiNotify(), -1);
    EXPECT_EQ(RefillAllStreamSounds(), -1);
    EXPECT_EQ(UpdateMusicPlayState(), -1);
    EXPECT_EQ(TerminateSoundDevice(), -1);
    // The same through a device object that cannot be created at all.
    plat::DsSetFailure(plat::DsFailPoint::Create, true);
    EXPECT_EQ(InitializeSoundDevice(), -1);
    plat::DsResetTestHooks();
    plat::AudioSetBackend("headless");
}

// Through SDL's disk driver: a ramp played by the library lands whole in the written file.
TEST(SoundDiskOutput, PlayedRampIsFoundWholeInTheFile)
{
    TempDir dir;
    std::string out = dir.path() + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    plat::DsResetTestHooks();
    ASSERT_TRUE(plat::AudioSetBackend("sdl"));
    SetFileAccessFunctions(GetPlainFileFunctions());
    ASSERT_EQ(InitializeSoundDevice(), 0);
    EXPECT_EQ(plat::AudioOutputBufferFrames(), 1024);
    auto ramp = Ramp(6000, 3);
    int h = LoadSoundFile(dir.Write("ramp.wav", MakeWav({}, Bytes(ramp))).c_str(), 1, -1);
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, 0, 1), 0);  // returns when the sound has ended
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    TerminateSoundDevice();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    plat::AudioSetBackend("headless");
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> got;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0) got.insert(got.end(), buf, buf + n);
    std::fclose(f);
    EXPECT_NE(std::search(got.begin(), got.end(), ramp.begin(), ramp.end()), got.end());
}

TEST_F(SoundHandleTest, BufferCreationRetriesWithoutFrequencyControl)
{
    plat::DsSetFailingBufferFlags(0x80E2);
    int h = LoadWav({}, Bytes(Ramp(100)), 2);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundRecord(h)->BufferCount, 2);
    EXPECT_EQ(SetSoundBufferFrequency(&GetSoundRecord(h)->Buffers[0], 22050), -1);  // no such control
    EXPECT_EQ(SetSoundBufferVolume(&GetSoundRecord(h)->Buffers[0], -100), 0);
    // A failing duplicate ends the row of buffers, not the load.
    plat::DsSetFailure(plat::DsFailPoint::Duplicate, true);
    int one = LoadWav({}, Bytes(Ramp(100)), 5);
    ASSERT_NE(one, -1);
    EXPECT_EQ(GetSoundRecord(one)->BufferCount, 1);
}

TEST(SoundHandleDeathTest, ABufferThatCannotBeMadeAtAllIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::DsResetTestHooks();
            plat::AudioSetBackend("headless");
            SetFileAccessFunctions(GetPlainFileFunctions());
            InitializeSoundDevice();
            plat::DsSetFailure(plat::DsFailPoint::SecondaryBuffer, true);
            TempDir dir;
            LoadSoundFile(dir.Write("a.wav", MakeWav({}, Bytes(Ramp(100)))).c_str(), 1, -1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "");
}

TEST_F(SoundHandleTest, PlayAndWaitReturnsAtOnceWhenTheProgramIsEnding)
{
    int h = LoadWav({}, Bytes(Ramp(44100 * 5)));
    ASSERT_NE(h, -1);
    gLibraryState.QuitFlag = 1;
    EXPECT_EQ(PlaySoundHandle(h, 0, 1), 0);
    gLibraryState.QuitFlag = 0;
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);  // still sounding: the wait was left, not the sound
}
