// game_showcase DIR: plays the replay in the real window (time from a fake clock, so it runs
// as fast as it draws) and saves screenshots of the X display into DIR with ImageMagick's
// import: stage 1 in play, a bomb, a big explosion, each boss fight, and the clear tally.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/random.h"
#include "game.h"
#include "platform/dinput/dinput.h"
#include "platform/kernel/clock.h"
#include "replay/replay.h"

namespace {

struct KeyBit {
    int Bit, Dik, Vk;
};
const KeyBit kKeys[] = {{0x1, 0xD0, 0x28}, {0x2, 0xCB, 0x25},  {0x4, 0xCD, 0x27},
                        {0x8, 0xC8, 0x26}, {0x10, 0x2C, 0x5A}, {0x20, 0x2D, 0x58}};

void Shot(const std::string& dir, const char* name)
{
    std::string cmd = "import -window root '" + dir + "/" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "game_showcase: %s failed\n", cmd.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: game_showcase OUTPUT_DIR (run from the game's data folder)\n");
        return 2;
    }
    std::string dir = argv[1];
    plat::FakeClock clock;
    clock.SetMilliseconds(4357);
    clock.SetAdvancePerRead(1);
    plat::SetClock(&clock);
    if (GameStartup() != 0) return 1;
    SeedRandomGenerator(4357);
    int bossFrames[3] = {0, 0, 0};
    int tally = 0;
    bool playShot = false, bombShot = false, blastShot = false;
    for (int frame = 0; frame < replay::kClearFrames + 200; ++frame) {
        int keys = replay::ChooseKeys(frame);
        for (const KeyBit& k : kKeys) plat::input_test::SetKey(k.Dik, k.Vk, (keys & k.Bit) != 0);
        if (GameFrame() != 0) break;
        if (!playShot && frame == 700) {
            Shot(dir, "stage1");
            playShot = true;
        }
        const TaskRoutine bosses[3] = {Boss0Update, Boss1Update, Boss2Update};
        for (int b = 0; b < 3; ++b) {
            bool alive = false;
            for (const Task& t : TaskPool) alive |= t.kind != 0 && t.update == bosses[b];
            // Well into the fight, when every turret and pattern is going.
            if (alive && ++bossFrames[b] == 1300) {
                char name[16];
                std::snprintf(name, sizeof name, "boss%d", b);
                Shot(dir, name);
            }
        }
        if (G.GameState == 3 && ++tally == 30) Shot(dir, "tally");  // still counting
        // The first bomb at the height of its blast, and the first big explosion while it swells.
        for (const Task& t : TaskPool) {
            if (!bombShot && t.kind != 0 && t.update == BombUpdate && t.work[0] == 250) {
                Shot(dir, "bomb");
                bombShot = true;
            }
            if (!blastShot && t.kind == KindEffect && t.update == BlastUpdate && t.work[9] == 100 + 6 * 12) {
                Shot(dir, "explosion");
                blastShot = true;
            }
        }
    }
    GameShutdown();
    plat::SetClock(nullptr);
    return 0;
}
