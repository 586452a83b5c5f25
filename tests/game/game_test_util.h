// Helpers for driving the game logic against the stand-in library.
#pragma once
#include <unistd.h>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fake/fake_api.h"
#include "game.h"

namespace gametest {

// A clean program state: zeroed pool, start values, sprite table from stand-in graphs.
inline void FreshWorld()
{
    fake::Reset();
    ResetGameForTest();
    BuildSpriteTable();
    for (int i = 0; i < 41; ++i) GlyphGraphs[i] = 1000 + i;
    for (int i = 0; i < 4; ++i) GaugeGraphs[i] = 2000 + i;
    TitleImage = 3000;
    SoundBigBoom = 901;
    SoundBoom = 902;
    SoundCursor = 903;
    SoundShot = 904;
    SoundFreeze = 905;
    G.GameState = 1;
}

inline int FirstFree()
{
    for (int i = 0; i < kPoolSize; ++i)
        if (TaskPool[i].kind == 0) return i;
    return -1;
}

// Creates a task and returns its slot.
inline Task& Spawn(TaskRoutine init, double x, double y)
{
    int slot = FirstFree();
    CreateTask(init, x, y);
    return TaskPool[slot];
}

// The slot-0 controller as the game holds one during play: an effect that does nothing.
inline int IdleUpdate(Task*) { return 0; }
inline int ControllerInit(Task* t)
{
    t->kind = KindEffect;
    t->update = IdleUpdate;
    t->draw = DrawTaskSprite;
    t->sprite.rotationMode = 3;
    return 0;
}

inline int CountKind(int kind)
{
    int n = 0;
    for (const Task& t : TaskPool) n += t.kind == kind;
    return n;
}

inline int CountUpdate(TaskRoutine update)
{
    int n = 0;
    for (const Task& t : TaskPool) n += t.kind != 0 && t.update == update;
    return n;
}

inline int CountSounds(int handle)
{
    int n = 0;
    for (const fake::SoundCall& s : fake::S().Sounds) n += s.Handle == handle;
    return n;
}

// Z on the title once it takes the key: a game starts and reads the stored high score.
inline void PressZOnTheTitle()
{
    G.GameState = 0;
    Task& title = Spawn(TitleInit, 0, 0);
    title.work[0] = 100;
    fake::S().PadBits = 0x10;
    GameFrame();
}

inline void Frames(int n)
{
    for (int i = 0; i < n; ++i) GameFrame();
}

// The random draws the game made, read back in order by a model of the same rule.
class Draws {
public:
    int operator()(int max)
    {
        const auto& made = fake::S().RandomDraws;
        if (next_ >= made.size()) {
            ADD_FAILURE() << "the game drew fewer random numbers than its rule";
            return -1;
        }
        EXPECT_EQ(made[next_].first, max) << "draw " << next_;
        return made[next_++].second;
    }
    bool AllRead() const { return next_ == fake::S().RandomDraws.size(); }

private:
    size_t next_ = 0;
};

// The temporary files of the score's store found in dir: every "score.b.*.tmp".
inline std::set<std::string> ScoreTemporaryFiles(const std::filesystem::path& dir = ".")
{
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 12 && name.compare(0, 8, "score.b.") == 0 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            out.insert(name);
    }
    return out;
}

// Runs a test inside its own empty working directory.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/zorvandekift-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::filesystem::current_path(dir_);
        FreshWorld();
    }
    void TearDown() override
    {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path old_, dir_;
};

}  // namespace gametest
