// The SDL output mixes on its own thread while sounds and a stream are driven from this one.
#include <time.h>

#include "sound_fixture.h"

using namespace soundtest;

TEST(SoundThreads, SoundsAndAStreamOnTheSdlOutput)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    plat::DsResetTestHooks();
    ASSERT_TRUE(plat::AudioSetBackend("sdl"));
    SetFileAccessFunctions(GetPlainFileFunctions());
    ASSERT_EQ(InitializeSoundDevice(), 0);
    TempDir dir;
    std::string music = dir.Write("music.wav", MakeWav({}, Bytes(Ramp(44100))));
    ASSERT_EQ(PlayMusicFile(music.c_str(), 3), 0);
    int stream = g_MidiPlayState.FileMusic;
    int effect = LoadSoundFile(dir.Write("fx.wav", MakeWav({}, Bytes(Ramp(2000)))).c_str(), 3, -1);
    ASSERT_NE(effect, -1);
    SoundRecord* r = GetSoundRecord(stream);
    uint32_t first = 0;
    GetSoundBufferPosition(&r->Buffers[0], &first, nullptr);
    for (int i = 0; i < 300; ++i) {
        RefillAllStreamSounds();
        if (i % 10 == 0) PlaySoundHandle(effect, 1, 1);
        IsSoundHandlePlaying(effect);
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
    uint32_t later = 0;
    GetSoundBufferPosition(&r->Buffers[0], &later, nullptr);
    EXPECT_NE(later, first);  // the audio thread moved the ring's cursor
    EXPECT_EQ(IsSoundHandlePlaying(stream), 1);
    StopMusicFile();
    TerminateSoundDevice();
    plat::AudioSetBackend("headless");
}
