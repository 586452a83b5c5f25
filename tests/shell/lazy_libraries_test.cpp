// A program that shows no movie and plays no MIDI never loads FFmpeg or FluidSynth: neither the
// program's launch nor the library's start-up and first frame wait for them.
#include <fstream>
#include <string>

#include "library_fixture.h"
#include "tarvo.h"

namespace {

bool Mapped(const char* name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

class LazyLibraries : public LibraryFixture {};

TEST_F(LazyLibraries, StartUpAndFirstFrameLoadNoMovieOrMidiLibrary)
{
    ApiChangeWindowMode(1);
    ASSERT_EQ(ApiInitializeLibrary(), 0);
    ApiSetDrawTarget(-2);
    ApiClearDrawTarget();
    ApiFlipScreen();
    EXPECT_FALSE(Mapped("libavcodec.so"));
    EXPECT_FALSE(Mapped("libavformat.so"));
    EXPECT_FALSE(Mapped("libfluidsynth.so"));
    ApiTerminateLibrary();
}

}  // namespace
