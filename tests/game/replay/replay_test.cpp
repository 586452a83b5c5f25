// End-to-end replays: from the title, with a fixed seed and per-frame input.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "game.h"
#include "replay/replay.h"
#if REPLAY_ON_FAKE
#include "fake/fake_api.h"
#else
#include <cstring>

#include "core/random.h"
#include "platform/dinput/dinput.h"
#include "platform/kernel/clock.h"
#include "screen/screen.h"
#endif

namespace {

#if !REPLAY_ON_FAKE
// Keyboard keys behind the pad bits: DirectInput code and virtual-key code.
struct KeyBit {
    int Bit, Dik, Vk;
};
const KeyBit kKeys[] = {{0x1, 0xD0, 0x28},  {0x2, 0xCB, 0x25},  {0x4, 0xCD, 0x27},    {0x8, 0xC8, 0x26},
                        {0x10, 0x2C, 0x5A}, {0x20, 0x2D, 0x58}, {0x10000, 0x01, 0x1B}};
#endif

// Fixture: each test runs in a fresh temporary folder holding copies of the game data, and both
// the folder and everything the game wrote there are removed afterwards.
class GameReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/zorvandekift-replay-XXXXXX";
        dir_ = mkdtemp(tmpl);
        // score.b is not copied, so every run starts with no high-score file and the clear test
        // can read back exactly what the game stored.
        for (const auto& e : std::filesystem::directory_iterator(GAMEDATA_DIR))
            if (e.is_regular_file() && e.path().filename() != "score.b")
                std::filesystem::copy_file(e.path(), dir_ / e.path().filename());
        // The game and ReadBytes use relative names, so switching the working directory points
        // both at the copy.
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        // The old directory is restored before remove_all so the process is not left inside a
        // deleted folder.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

    // Runs the game from start-up for at most maxFrames frames.
    replay::Result Run(int maxFrames)
    {
        replay::Result r;
#if REPLAY_ON_FAKE
        // Seed 4357 matches the one the expected clear frames and score were recorded with.
        fake::Reset(4357);
        fake::S().RecordDraws = false;
#else
        // Time moves only as the library reads or sleeps on it, so pacing never waits long.
        clock_.SetMilliseconds(4357);
        clock_.SetAdvancePerRead(1);
        // The message thread and the mixer really sleep instead of spinning on fake sleeps.
        clock_.FakeSleepsOnlyOnThisThread();
        plat::SetClock(&clock_);
        plat::input_test::Reset();
#endif
        // EXPECT rather than ASSERT, so a failed start-up still runs the loop and reports its
        // results.
        EXPECT_EQ(GameStartup(), 0);
#if !REPLAY_ON_FAKE
        // The road the environment chose: the 3D device unless TARVO_3D=off refuses it.
        const char* road = std::getenv("TARVO_3D");
        EXPECT_EQ(IsSoftwareRenderMode(), road && std::strcmp(road, "off") == 0 ? 1 : 0);
        // Seeded after GameStartup, so the frames see a sequence starting from 4357 whatever
        // start-up did.
        SeedRandomGenerator(4357);
#endif
        for (int frame = 0; frame < maxFrames; ++frame) {
            // Keys come from the state left by the previous frame; Inputs keeps them so the same
            // run can be fed in elsewhere.
            int keys = replay::ChooseKeys(frame);
            r.Inputs.push_back(keys);
#if REPLAY_ON_FAKE
            fake::S().PadBits = keys & 0xffff;
            fake::S().EscDown = (keys & 0x10000) ? 1 : 0;
#else
            // Every entry is set or cleared each frame, so a key is released as soon as its bit
            // drops out of keys.
            for (const KeyBit& k : kKeys) plat::input_test::SetKey(k.Dik, k.Vk, (keys & k.Bit) != 0);
#endif
            // Checked before GameFrame, so a clear is counted even if the game ends during this
            // same frame.
            if (G.GameState == 3) r.Cleared = 1;
            int end = GameFrame();
            r.Frames = frame + 1;
            // Frames 0, 60, 120 and so on are logged; a 600-frame run gives 10 entries.
            if (frame % 60 == 0) {
                r.Log.push_back({frame, G.GameState, G.Score, replay::PoolHash()});
                if (std::getenv("REPLAY_TRACE"))
                    std::printf("frame %d state %d score %d hash %08x\n", frame, G.GameState, G.Score,
                                replay::PoolHash());
            }
            // A nonzero GameFrame result means the game ended itself; Frames already counts this
            // frame, so ending at index 28906 gives 28907.
            if (end) {
                r.ExitCode = 0;
                break;
            }
        }
        GameShutdown();
#if !REPLAY_ON_FAKE
        plat::SetClock(nullptr);
#endif
        r.Score = G.Score;
        // Reads the stage only while slot 0 still runs the stage script, otherwise 0; it feeds the
        // clear test's failure message.
        r.StageAtEnd = TaskPool[0].update == StageScriptUpdate ? TaskPool[0].work[0] : 0;
        return r;
    }

    std::filesystem::path old_, dir_;
#if !REPLAY_ON_FAKE
    plat::FakeClock clock_;
#endif
};

std::string ReadBytes(const char* name)
{
    std::ifstream f(name, std::ios::binary);
    // A missing file gives an empty string, which the size check in the clear test rejects.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST_F(GameReplay, TitleThroughTheOpeningOfStageOne)
{
#if !REPLAY_ON_FAKE
    replay::Result r = Run(600);
    EXPECT_EQ(r.Frames, 600);
    EXPECT_EQ(G.GameState, 1);
    EXPECT_EQ(TaskPool[0].update, StageScriptUpdate);
    EXPECT_NE(FindTaskByKind(KindPlayer, 0), 0);
    EXPECT_GT(r.Score, 0);
    EXPECT_GT(G.PlayStats[StatKills], 0);
#else
    replay::Result a = Run(600);
    auto soundsA = fake::S().Sounds;
    auto musicA = fake::S().Music;
    EXPECT_EQ(G.GameState, 1);
    EXPECT_EQ(TaskPool[0].update, StageScriptUpdate);
    EXPECT_EQ(TaskPool[0].work[0], 1);
    EXPECT_NE(FindTaskByKind(KindPlayer, 0), 0);
    ASSERT_FALSE(musicA.empty());
    EXPECT_EQ(musicA[0], "hukushu.mid");
    EXPECT_GT(a.Score, 0);  // the first wave has been shot down
    int booms = 0;
    for (const auto& s : soundsA) booms += s.Handle == fake::S().SoundHandles["bom30.wav"];
    EXPECT_GT(booms, 0);
    EXPECT_GT(G.PlayStats[StatKills], 0);

    // The same seed and input give the same game, frame for frame.
    replay::Result b = Run(600);
    // Comparing each logged pool hash names the first logged frame where the two runs drift apart.
    ASSERT_EQ(a.Log.size(), b.Log.size());
    for (size_t i = 0; i < a.Log.size(); ++i) {
        EXPECT_EQ(a.Log[i].PoolHash, b.Log[i].PoolHash) << "frame " << a.Log[i].Frame;
        EXPECT_EQ(a.Log[i].Score, b.Log[i].Score);
    }
    // Sounds are compared by count only, not by handle or order.
    EXPECT_EQ(soundsA.size(), fake::S().Sounds.size());
#endif
}

TEST_F(GameReplay, TitleToGameClearAndTheHighScoreFile)
{
    // 120000 is only a cap; a matching run ends itself at kClearFrames.
    replay::Result r = Run(120000);
    ASSERT_EQ(r.ExitCode, 0) << "the game did not end by itself; stage " << r.StageAtEnd << ", score " << r.Score;
    EXPECT_EQ(r.Cleared, 1);
    EXPECT_EQ(G.GameState, 3);
    std::string bytes = ReadBytes("score.b");
    ASSERT_EQ(bytes.size(), 4u);
    // Little-endian: byte 3 is widened to uint32_t before the 24-bit shift so it cannot shift into
    // an int's sign bit.
    int32_t stored = (int32_t)((uint8_t)bytes[0] | (uint8_t)bytes[1] << 8 | (uint8_t)bytes[2] << 16 |
                               (uint32_t)(uint8_t)bytes[3] << 24);
    EXPECT_EQ(stored, G.Score);
    // With no score.b at the start, the stored high score must be this game's score.
    EXPECT_EQ(G.HighScore, G.Score);
    EXPECT_EQ(r.Frames, replay::kClearFrames);
    EXPECT_EQ(r.Score, replay::kClearScore);
    std::printf("replay: %d frames, score %d, continues %d, kills %d\n", r.Frames, r.Score, G.PlayStats[StatContinues],
                G.PlayStats[StatKills]);
}
