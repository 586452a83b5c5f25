#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/mixer.h"
#include "platform/mci/dmusic.h"
#include "platform/mci/mci.h"
#include "sound/sound_fixture.h"

namespace {

using namespace plat;

// The sound font is read when the sound device starts, not when the first piece is opened.
// A fresh copy of the font makes sure no earlier test of this process has loaded it already.
TEST(MciPreload, StartingTheSoundDeviceLoadsTheSynthesiserBeforeAnyPlay)
{
    const char* font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no sound font";
    static int runs = 0;
    std::string copy = "/tmp/mci-preload-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + ".sf2";
    std::filesystem::copy_file(font, copy, std::filesystem::copy_options::overwrite_existing);
    MciSetSoundFontPath(copy.c_str());
    EXPECT_FALSE(MciSynthLoaded());
    // SDL's dummy driver: a real output back end that needs no sound card.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(AudioSetBackend("sdl"));
    DirectSound* ds = nullptr;
    ASSERT_EQ(DirectSound::Create(&ds), D_DS_OK);
    ASSERT_EQ(ds->Initialize(nullptr), D_DS_OK);
    MciWaitForPreload();
    EXPECT_TRUE(MciSynthLoaded());
    EXPECT_EQ(MciOpenDeviceId(), 0u);
    ds->Release();
    AudioSetBackend("headless");
    MciSetSoundFontPath(nullptr);
    std::filesystem::remove(copy);
}

constexpr const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The mix of the next frames (stereo), straight from the mixer.
std::vector<int16_t> NextFrames(size_t frames)
{
    std::vector<int16_t> out(frames * 2);
    mixer::Render(out.data(), frames);
    return out;
}

double QuarterSecondRms() { return soundtest::Rms(NextFrames(11025)); }

// Far below the note (above 300), but above the reverb of an earlier test's piece, which may
// still be fading out of the synthesiser.
constexpr double kNothingPlays = 10.0;

// The first quarter second after the load is loud, and so are its first 50 ms: the note is
// struck at once. It fades over its two seconds, so a piece started late or part-way is
// quieter there.
void ExpectTheNoteStruckAtOnce()
{
    std::vector<int16_t> first = NextFrames(11025);
    EXPECT_GT(soundtest::Rms(std::vector<int16_t>(first.begin(), first.begin() + 2205 * 2)), 300.0);
    EXPECT_GT(soundtest::Rms(first), 300.0);
}

std::vector<uint32_t> g_reasons;

// The preload is held until FinishPreload, so every music call in between runs while the sound
// font is still "loading". Each fixture uses its own copy of the font, so the synthesiser is
// loaded afresh.
class SlowPreload : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kFont)) GTEST_SKIP() << "no sound font";
        static int fixtures = 0;
        font_ = "/tmp/mci-slow-preload-" + std::to_string(getpid()) + "-" + std::to_string(++fixtures) + ".sf2";
        midi_ = "/tmp/mci-slow-preload-" + std::to_string(getpid()) + ".mid";
        std::filesystem::copy_file(kFont, font_, std::filesystem::copy_options::overwrite_existing);
        std::vector<uint8_t> midi = soundtest::OneNoteMidi(1920, 1920);
        std::ofstream(midi_, std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), midi.size());
        MciSetSoundFontPath(font_.c_str());
        g_reasons.clear();
        MciSetNotifySink([](uintptr_t, uint32_t, uintptr_t reason, intptr_t) { g_reasons.push_back(reason); });
        MciHoldPreload(true);
    }
    // The sound device on SDL's dummy driver, which starts the preload itself. Its thread mixes
    // in real time, so what it has played by a given moment is not the test's to know.
    void StartDevice()
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(AudioSetBackend("sdl"));
        ASSERT_EQ(DirectSound::Create(&ds_), D_DS_OK);
        ASSERT_EQ(ds_->Initialize(nullptr), D_DS_OK);
    }
    // On the headless output the mixer runs only when the test renders, so the first frames
    // rendered after the load are the first of the piece; the test starts the preload that a
    // real device would.
    void StartHeadlessDevice()
    {
        ASSERT_TRUE(AudioSetBackend("headless"));
        ASSERT_EQ(DirectSound::Create(&ds_), D_DS_OK);
        ASSERT_EQ(ds_->Initialize(nullptr), D_DS_OK);
        MciPreloadSynth();
    }
    void FinishPreload()
    {
        MciHoldPreload(false);
        MciWaitForPreload();
    }
    void TearDown() override
    {
        FinishPreload();
        if (uint32_t id = MciOpenDeviceId()) MciClose(id);
        if (ds_) ds_->Release();
        MciSetNotifySink(nullptr);
        AudioSetBackend("headless");
        MciSetSoundFontPath(nullptr);
        std::filesystem::remove(font_);
        std::filesystem::remove(midi_);
    }
    std::string font_, midi_;
    DirectSound* ds_ = nullptr;
};

}  // namespace

// The first music of a game comes while the font may still be loading: open and play return
// at once (the synthesiser is not loaded on the caller's thread) and the piece starts when the
// load ends.
TEST_F(SlowPreload, SequencerPlayReturnsAtOnceAndSoundsWhenTheFontIsIn)
{
    StartHeadlessDevice();
    uint32_t id = 0;
    ASSERT_EQ(MciOpenSequencer(midi_.c_str(), &id), 0u);
    ASSERT_EQ(MciPlay(id, 0x55), 0u);
    EXPECT_FALSE(MciSynthLoaded());
    EXPECT_LT(QuarterSecondRms(), kNothingPlays);
    FinishPreload();
    EXPECT_TRUE(MciSynthLoaded());
    ExpectTheNoteStruckAtOnce();
    EXPECT_TRUE(g_reasons.empty());
}

TEST_F(SlowPreload, PerformancePlayReturnsAtOnceAndSoundsWhenTheFontIsIn)
{
    DirectMusicPerformance8* performance = nullptr;
    DirectMusicLoader8* loader = nullptr;
    ASSERT_EQ(DirectMusicPerformance8::Create(&performance), D_S_OK);
    ASSERT_EQ(DirectMusicLoader8::Create(&loader), D_S_OK);
    ASSERT_TRUE(AudioSetBackend("headless"));
    ASSERT_EQ(performance->InitAudio(nullptr, &ds_, nullptr, 0, 0, 0, nullptr), D_S_OK);
    MciPreloadSynth();  // see StartHeadlessDevice
    std::vector<uint8_t> midi = soundtest::OneNoteMidi(1920, 1920);
    DirectMusicSegment8* segment = nullptr;
    ASSERT_EQ(loader->LoadSegmentFromMemory(midi.data(), midi.size(), &segment), D_S_OK);
    EXPECT_EQ(segment->Download(performance), D_S_OK);
    EXPECT_EQ(performance->PlaySegmentEx(segment, D_DMUS_SEGF_DEFAULT, 0), D_S_OK);
    EXPECT_FALSE(MciSynthLoaded());
    EXPECT_EQ(performance->IsPlaying(segment), D_S_OK);  // a wait for its end must not end now
    EXPECT_LT(QuarterSecondRms(), kNothingPlays);
    FinishPreload();
    ExpectTheNoteStruckAtOnce();
    EXPECT_EQ(performance->IsPlaying(segment), D_S_OK);
    performance->Stop();
    segment->Release();
    loader->Release();
    performance->CloseDown();
    performance->Release();
}

// A font that is missing is refused at once, as without a preload; one that only looks like a
// font is found out by the load, and the waiting play ends with a failure notification.
TEST_F(SlowPreload, ABadFontIsStillReported)
{
    StartDevice();
    uint32_t id = 0;
    MciSetSoundFontPath("/nonexistent/font.sf2");
    EXPECT_EQ(MciOpenSequencer(midi_.c_str(), &id), D_MCIERR_CANNOT_LOAD_DRIVER);
    std::ofstream(font_, std::ios::binary | std::ios::trunc) << std::string("RIFF\x04\0\0\0sfbk", 12);
    MciSetSoundFontPath(font_.c_str());
    ASSERT_EQ(MciOpenSequencer(midi_.c_str(), &id), 0u);
    ASSERT_EQ(MciPlay(id, 0x55), 0u);
    FinishPreload();
    EXPECT_FALSE(MciSynthLoaded());
    ASSERT_EQ(g_reasons.size(), 1u);
    EXPECT_EQ(g_reasons[0], D_MCI_NOTIFY_FAILURE);
}
