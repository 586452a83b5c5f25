#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dsound/dsound.h"
#include "platform/mci/mci.h"

namespace {

using namespace plat;

// The sound font is read when the sound device starts, not when the first piece is opened.
// A fresh copy of the font makes sure no earlier test of this process has loaded it already.
TEST(MciPreload, StartingTheSoundDeviceLoadsTheSynthesiserBeforeAnyPlay)
{
    const char* font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no sound font";
    std::string copy = "/tmp/mci-preload-" + std::to_string(getpid()) + ".sf2";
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

}  // namespace
