/*
 * Runs the controller tasks that drive the game's flow: the title screen, the continue screen and
 * the stage script. TitleUpdate resets the game values, frees itself and spawns the stage script
 * task. ContinueUpdate either restarts play with a new player task or wipes the task pool and
 * recreates the title. StageScriptUpdate walks the three stage scripts line by line through one
 * flat buffer and hands commands to RunCommand through the shared ScriptLine, ScriptCommand and
 * ScriptSide globals, reading nothing while its wait counter in work[2] is nonzero.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api.h"
#include "game.h"

char ScriptLine[kScriptLineSize];
char ScriptCommand[kScriptLineSize];
char ScriptSide;

namespace {

// Turns a task into a motionless, harmless controller with the effect kind, a large life, zero
// heading, speed and attack, and sprite 0; each caller installs its own update afterwards.
void ControllerSetUp(Task* t)
{
    t->kind = KindEffect;
    t->life = 9999;
    t->heading = 0;
    t->speed = 0;
    t->sprite = SpriteTable[0];
    t->sprite.rotationMode = 3;
    t->attack = 0;
    t->draw = DrawTaskSprite;
}

void MaybeStar()
{
    if (ApiGetRandomInt(1) == 0) {
        int x = ApiGetRandomInt(320);
        CreateTask(StarInit, x, -13);
    }
}

void NewGameValues()
{
    G.Lives = 5;
    G.Bombs = 3;
    G.ShotPower = 1;
    G.LaserMode = 0;
    G.ShakeTimer = 0;
    G.ShakeAmplitudeX = G.ShakeAmplitudeY = 0;
    G.ShakeOffsetX = G.ShakeOffsetY = 0;
}

const char* const kMusic[6] = {"hukushu.mid", "junkey.mid", "ouka201.mid", "batof3.mid", "thsh.mid", "kikai.mid"};

// Runs one parsed script line that is neither "end" nor "gamestart".
void RunCommand(Task* t)
{
    // An empty line leaves the last command in place.
    std::sscanf(ScriptLine, "%31s", ScriptCommand);
    if (std::strcmp(ScriptCommand, "wait") == 0) {
        std::sscanf(ScriptLine, "%31s %d", ScriptCommand, &t->work[2]);
        return;
    }
    // Fields missing from the line keep what the previous line left in work[3..5] and ScriptSide.
    // Example: "enemy 2 100 l" gives type 2 and work[4] 100, then side 'l' moves 100 into y and
    // puts x at -32; 'r' puts x at 352 instead, and 't' keeps x and sets y to -32.
    std::sscanf(ScriptLine, "%31s %d %d %c", ScriptCommand, &t->work[3], &t->work[4], &ScriptSide);
    switch (ScriptSide) {
        case 'l':
            t->work[5] = t->work[4];
            t->work[4] = -32;
            break;
        case 'r':
            t->work[5] = t->work[4];
            t->work[4] = 352;
            break;
        case 't':
            t->work[5] = -32;
            break;
        default:
            break;
    }
    int type = t->work[3];
    double x = t->work[4], y = t->work[5];
    if (std::strcmp(ScriptCommand, "enemy") == 0) {
        if (type >= 0 && type < 12) CreateTask(EnemyInits[type], x, y);
    } else if (std::strcmp(ScriptCommand, "big") == 0) {
        if (type >= 0 && type < 12) {
            CreateTask(BigEnemyInits[type], x, y);
            // Big types 3, 4 and 7, like any boss, force a 120-frame wait, which also ends this
            // frame's reading loop.
            if (type == 3 || type == 4 || type == 7) t->work[2] = 120;
        }
    } else if (std::strcmp(ScriptCommand, "boss") == 0) {
        static const TaskRoutine kBoss[3] = {Boss0Init, Boss1Init, Boss2Init};
        if (type >= 0 && type < 3) {
            CreateTask(kBoss[type], x, y);
            t->work[2] = 120;
        }
    } else if (std::strcmp(ScriptCommand, "item") == 0) {
        if (type == 0) CreateTask(PowerUpItemInit, x, y);
        if (type == 1) CreateTask(LaserItemInit, x, y);
    } else if (std::strcmp(ScriptCommand, "music") == 0) {
        if (type >= 0 && type < 6) ApiPlayMusicFile(kMusic[type], 3);
    }
}

}  // namespace

int TitleInit(Task* t)
{
    ControllerSetUp(t);
    t->update = TitleUpdate;
    return 0;
}

int TitleUpdate(Task* t)
{
    MaybeStar();
    // work[0] counts frames on the title, so bit 0x10 starts a game only once 60 frames have
    // passed.
    int bits = ApiGetPadInputBits(0x1001);
    t->work[0] += 1;
    if ((bits & 0x10) && t->work[0] >= 60) {
        G.Score = 0;
        NewGameValues();
        int32_t stored;
        if (ReadStoredHighScore(&stored)) G.HighScore = stored;
        G.GameState = 1;
        t->kind = KindFree;
        CreateTask(StageScriptInit, 0, 0);
    }
    return 0;
}

int ContinueInit(Task* t)
{
    G.ContinueCountdown = 10;
    ControllerSetUp(t);
    // work[0] records that bit 0x10 is held; starting it at 1 means a press already held when the
    // screen opens does not cost a count.
    t->work[0] = 1;
    t->work[1] = t->work[2] = 0;
    t->update = ContinueUpdate;
    CreateTask(FullPowerItemInit, 160, 0);
    return 0;
}

int ContinueUpdate(Task* t)
{
    int bits = ApiGetPadInputBits(0x1001);
    if (bits & 0x10) {
        if (t->work[0] == 0) {
            G.ContinueCountdown -= 1;
            t->work[0] = 1;
        }
    } else {
        t->work[0] = 0;
    }
    if (bits & 0x20) {
        G.PlayStats[StatContinues] += 1;
        // Keeps half of the score's upper digits, then its last digit plus one: 12345 gives 617*10
        // + 5 + 1 = 6176.
        G.Score = (G.Score / 10 / 2) * 10 + (G.Score % 10) + 1;
        NewGameValues();
        // The next extend is the next multiple of 200000 above the new score: 6176 gives 200000,
        // and 400000 gives 600000.
        G.PlayStats[StatNextExtend] = (G.Score / 200000) * 200000 + 200000;
        G.GameState = 1;
        CreateTask(PlayerInit, 160, -100);
        t->kind = KindFree;
    }
    if (G.ContinueCountdown <= 0) {
        G.GameState = 0;
        std::memset(TaskPool, 0, sizeof TaskPool);
        CreateTask(TitleInit, 0, 0);
    }
    t->work[1] += 1;
    if (t->work[1] == 60) {
        G.ContinueCountdown -= 1;
        t->work[1] = 0;
    }
    return 0;
}

int StageScriptInit(Task* t)
{
    // work[0] is the 1-based stage, work[1] the line within it, and work[2] the number of frames
    // to wait before the next line is read.
    ControllerSetUp(t);
    t->work[0] = 1;
    t->work[1] = 0;
    t->work[2] = 0;
    t->update = StageScriptUpdate;
    return 0;
}

int StageScriptUpdate(Task* t)
{
    MaybeStar();
    if (G.Score >= G.PlayStats[StatNextExtend]) {
        G.PlayStats[StatNextExtend] += 200000;
        G.Lives += 1;
        // An extend reached with 6 lives already keeps 6, and instead sets bombs to 12, turns the
        // laser on and adds 10000 points.
        if (G.Lives > 6) {
            G.Lives = 6;
            G.Bombs = 12;
            G.LaserMode = 1;
            G.Score += 10000;
        }
    }
    // work[6] marks a script that ran off the end of its buffer: it stops for good.
    if (t->work[2] == 0 && t->work[6] == 0) {
        // While a gauge boss exists, no line is read: the wait is refilled with 120 frames, so the
        // check repeats after it runs out.
        bool bossAlive = FindGaugeBoss(nullptr) >= 0;
        while (t->work[2] == 0) {
            if (bossAlive) {
                t->work[2] = 120;
                break;
            }
            // The three stages lie one after another; nothing past the last line is read.
            int flat = (t->work[0] - 1) * kScriptLines + t->work[1];
            if (t->work[0] < 1 || flat < 0 || flat >= 3 * kScriptLines) {
                t->work[6] = 1;
                break;
            }
            std::memcpy(ScriptLine, &StageScripts[0][0][0] + flat * kScriptLineSize, kScriptLineSize);
            ScriptLine[kScriptLineSize - 1] = '\0';
            t->work[1] += 1;
            if (std::strcmp(ScriptLine, "end") == 0) {
                t->work[0] += 1;
                t->work[1] = 0;
                // An end line waits 10 frames before the next stage starts; after the third stage,
                // work[0] becomes 4 and GameState is set to 3.
                t->work[2] = 10;
                if (t->work[0] == 4) G.GameState = 3;
                break;
            }
            if (std::strcmp(ScriptLine, "gamestart") == 0) {
                // Creates the player only if no player task exists, then reads on in the same
                // frame; lines keep being read until some command sets a nonzero wait.
                if (FindTaskByKind(KindPlayer, 0) == 0) CreateTask(PlayerInit, 160, 320);
                continue;
            }
            RunCommand(t);
        }
    }
    // A wait below zero never runs out; at the smallest int it stays there instead of wrapping.
    if (t->work[2] != INT32_MIN) t->work[2] -= 1;
    return 0;
}
