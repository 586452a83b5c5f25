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
    Call Kind;
    int X, Y;
    double Scale, Angle;
    int Graph, Flag;
};

struct SoundCall {
    int Handle;
    int Frame;  // presents so far
};

struct State {
    // Input: bits returned by ApiGetPadInputBits and the Esc key, set per frame by onFrame.
    int PadBits = 0;
    int EscDown = 0;
    int Quit = 0;
    std::function<void(int frame)> OnFrame;  // called by ApiProcessMessage
    int Flips = 0;
    int InitResult = 0;
    int Terminated = 0;
    bool RecordDraws = true;
    std::vector<DrawCall> Draws;
    std::vector<SoundCall> Sounds;
    std::vector<std::string> Music;
    std::string Log;                           // every text written to the log
    std::map<std::string, int> SoundHandles;   // file name -> handle
    std::map<std::string, std::string> Files;  // in-memory files, looked up before the disk
    // Every ApiGetRandomInt call in order: its upper bound and what it returned.
    std::vector<std::pair<int, int>> RandomDraws;
    int NextGraph = 1;
    int NextSound = 1;
};

State& S();
// Fresh state and the random generator seeded as the library's default (4357).
void Reset(uint32_t seed = 4357);
std::vector<DrawCall> DrawsOf(Call call);

}  // namespace fake
