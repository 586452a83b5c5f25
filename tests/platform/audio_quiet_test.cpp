#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dsound/audio_output.h"
#include "platform/dsound/dsound.h"

namespace {

// SDL's ALSA back end, opened with stderr caught in a file: on a machine without a sound card
// the open fails, and ALSA would print its failed card lookups there.
TEST(AudioOutputQuiet, OpeningSdlOverAlsaPrintsNothingOnTheTerminal)
{
    const char* old = std::getenv("SDL_AUDIODRIVER");
    std::string oldDriver = old ? old : "";
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    ASSERT_TRUE(plat::AudioSetBackend("sdl"));
    char path[] = "/tmp/audio-quiet-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    bool opened = plat::OpenAudioOutput();
    if (opened) plat::CloseAudioOutput();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::ifstream f(path);
    std::string printed((std::istreambuf_iterator<char>(f)), {});
    std::remove(path);
    if (old)
        setenv("SDL_AUDIODRIVER", oldDriver.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
    plat::AudioSetBackend("headless");
    EXPECT_EQ(printed.find("ALSA"), std::string::npos) << printed;
}

}  // namespace
