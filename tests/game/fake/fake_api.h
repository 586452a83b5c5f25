// A stand-in for the library's public functions: scripted input, recorded draw and sound
// calls, the library's random generator, files from memory or from the working directory.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fake {

enum class Call { Rotated, Point, Rect, Blend, Clear, Flip };

struct DrawCall {
    Call call;
    int x, y;
    double scale, angle;
    int graph, flag;
};

struct SoundCall {
    int handle;
    int frame;  // presents so far
};

struct State {
    // Input: bits returned by ApiGetPadInputBits and the Esc key, set per frame by onFrame.
    int padBits = 0;
    int escDown = 0;
    int quit = 0;
    std::function<void(int frame)> onFrame;  // called by ApiProcessMessage
    int flips = 0;
    int initResult = 0;
    int terminated = 0;
    bool recordDraws = true;
    std::vector<DrawCall> draws;
    std::vector<SoundCall> sounds;
    std::vector<std::string> music;
    std::map<std::string, int> soundHandles;   // file name -> handle
    std::map<std::string, std::string> files;  // in-memory files, looked up before the disk
    // Every ApiGetRandomInt call in order: its upper bound and what it returned.
    std::vector<std::pair<int, int>> randomDraws;
    int nextGraph = 1;
    int nextSound = 1;
};

State& S();
// Fresh state and the random generator seeded as the library's default (4357).
void Reset(uint32_t seed = 4357);
std::vector<DrawCall> DrawsOf(Call call);

}  // namespace fake
