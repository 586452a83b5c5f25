// A deterministic play-through: the game from its title, driven by an input script that
// plays as a player would (aim under the enemies, dodge close bullets, bomb in danger,
// continue after a game over). The script decides each frame's keys from what is on the
// screen; it never changes the game's state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace replay {

struct FrameLog {
    int Frame;
    int State;
    int Score;
    uint32_t PoolHash;
};

struct Result {
    int Frames = 0;     // frames run
    int ExitCode = -2;  // GameMain's result when the game ended itself, else -2
    int32_t Score = 0;
    int Cleared = 0;  // 1 once the tally was reached
    int StageAtEnd = 0;
    std::vector<FrameLog> Log;  // every 60th frame
    std::vector<int> Inputs;    // the keys of every frame, for replaying elsewhere
};

// The play-through of the generated data with seed 4357 and ChooseKeys: the same on the
// stand-in library and on the real one.
constexpr int kClearFrames = 28907;
constexpr int32_t kClearScore = 1270134;

// The keys for this frame (bits of the pad word; 0x10000 stands for Esc).
int ChooseKeys(int frame);
// A hash of the pool's used slots (kind, update identity by slot order, position, life).
uint32_t PoolHash();

}  // namespace replay
