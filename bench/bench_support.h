// What the benchmarks that start the whole library share: the headless back ends, a fresh folder
// to run in, and the start as the game does it.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/window/window.h"
#include "tarvo.h"

namespace benchsupport {

// Video, input and sound on their headless back ends.
inline void UseHeadlessBackEnds()
{
    setenv("TARVO_VIDEO", "headless", 1);
    setenv("TARVO_INPUT", "headless", 1);
    setenv("TARVO_AUDIO", "headless", 1);
    plat::SelectWindowBackend("headless");
}

// Makes and enters a fresh folder /tmp/<prefix>-XXXXXX; its path, or "" when none was entered.
inline std::string EnterFreshFolder(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) return "";
    return pattern;
}

// The library started as the game starts it: windowed, 480 x 480 at 16 bits; true when it started.
inline bool StartAsTheGame()
{
    ApiChangeWindowMode(1);
    ApiSetScreenMode(480, 480, 16, 60);
    return ApiInitializeLibrary() == 0;
}

}  // namespace benchsupport
