// The first volley of every bullet behaviour that fires, splits or bursts: in which frame,
// how many children, their headings, speeds, sprites, behaviour and position.
#include <cmath>
#include <vector>

#include "game_test_util.h"

using namespace gametest;

namespace {

const double kDegree = 0.017453292519444445;

struct Child {
    double Heading, Speed;
    int Sprite;
    TaskRoutine Update;
};

// The bullets of the pool other than `parent`, in slot order.
std::vector<const Task*> Children(int parent)
{
    std::vector<const Task*> out;
    for (int i = 0; i < kPoolSize; ++i)
        if (i != parent && TaskPool[i].kind == KindBullet) out.push_back(&TaskPool[i]);
    return out;
}

TEST(GameBullets, FirstVolleyOfEveryFiringBehaviour)
{
    const double x = 100, y = 200, h = 30;
    // The player sits at (160, 400): the aim angle from the bullet's start.
    const double aim = std::atan2(400 - y, 160 - x) / kDegree;
    // Headings of the turning parents after their 60th turn, summed as the game sums them.
    auto turned = [&](double step) {
        double v = h;
        for (int i = 0; i < 60; ++i) v += step;
        return v;
    };
    const double spinCw = turned(1.2), spinCcw = turned(-1.2), cw = turned(0.5), ccw = turned(-0.5);
    struct Case {
        const char* Name;
        TaskRoutine Init;
        double Speed;
        int Frame;        // the update that fires
        bool ParentEnds;  // the parent frees itself as it fires
        int Sound;        // 0, or the handle it plays
        std::vector<Child> Children;
    };
    const TaskRoutine S = StraightBulletUpdate, W = WideBulletUpdate;
    std::vector<Case> cases = {
        {"side fire", SideFireBulletInit, 2, 32, false, 0, {{h + 90, 2, 20, S}, {h + 270, 2, 20, S}}},
        {"aimed triple",
         AimedTripleBulletInit,
         2,
         32,
         false,
         0,
         {{aim - 30, 3, 24, S}, {aim, 3, 24, S}, {aim + 30, 3, 24, S}}},
        {"left fire", LeftFireBulletInit, 2, 48, false, 0, {{h + 270, 1.5, 24, S}}},
        {"aimed nine",
         AimedNineBulletInit,
         2,
         32,
         false,
         0,
         {{aim - 30, 1, 20, S},
          {aim - 30, 2, 20, S},
          {aim - 30, 3, 20, S},
          {aim, 1, 20, S},
          {aim, 2, 20, S},
          {aim, 3, 20, S},
          {aim + 30, 1, 20, S},
          {aim + 30, 2, 20, S},
          {aim + 30, 3, 20, S}}},
        {"spin split",
         SpinSplitBulletInit,
         2,
         60,
         true,
         902,
         {{spinCw + 210, 2, 5, W}, {spinCw + 180, 2, 5, W}, {spinCw + 150, 2, 5, W}}},
        {"counter-clockwise split",
         CcwSplitBulletInit,
         2,
         60,
         true,
         0,
         {{ccw + 210, 1.5, 13, S}, {ccw + 180, 1.5, 13, S}, {ccw + 150, 1.5, 13, S}}},
        {"clockwise split",
         CwSplitBulletInit,
         2,
         60,
         true,
         0,
         {{cw + 210, 1.5, 17, S}, {cw + 180, 1.5, 17, S}, {cw + 150, 1.5, 17, S}}},
        {"wide spin split",
         SpinSplitWideBulletInit,
         2,
         60,
         true,
         902,
         {{spinCcw + 210, 2, 49, W}, {spinCcw + 180, 2, 49, W}, {spinCcw + 150, 2, 49, W}}},
        {"burst of three",
         Burst3BulletInit,
         2,
         20,
         true,
         904,
         {{h, 1, 49, S}, {h + 120, 1, 49, S}, {h + 240, 1, 49, S}}},
    };
    Case burst18{"burst of eighteen", Burst18BulletInit, 3, 30, true, 902, {}};
    for (int i = 0; i < 9; ++i) burst18.Children.push_back({h + 40 * i, 1, 49, S});
    for (int i = 0; i < 9; ++i) burst18.Children.push_back({h - 20 + 40 * i, 1.5, 50, S});
    cases.push_back(burst18);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshWorld();
        Spawn(PlayerInit, 160, 400);
        int slot = FirstFree();
        CreateSpriteTask(c.Init, x, y, h, c.Speed, 13);
        Task& b = TaskPool[slot];
        // Updated in place: the parent stays where it started, so children start there too.
        for (int f = 1; f < c.Frame; ++f) {
            b.update(&b);
            ASSERT_TRUE(Children(slot).empty()) << "fired early, in update " << f;
            ASSERT_EQ(b.kind, KindBullet);
        }
        fake::S().Sounds.clear();
        b.update(&b);
        std::vector<const Task*> got = Children(slot);
        ASSERT_EQ(got.size(), c.Children.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(got[i]->heading, c.Children[i].Heading, 1e-9);
            EXPECT_DOUBLE_EQ(got[i]->speed, c.Children[i].Speed);
            EXPECT_EQ(got[i]->sprite.frames[0], SpriteTable[c.Children[i].Sprite].frames[0]);
            EXPECT_EQ(got[i]->update, c.Children[i].Update);
            EXPECT_EQ(got[i]->x, x);
            EXPECT_EQ(got[i]->y, y);
        }
        EXPECT_EQ(b.kind == 0, c.ParentEnds);
        EXPECT_EQ(CountSounds(902) + CountSounds(904), c.Sound ? 1 : 0);
        if (c.Sound) {
            EXPECT_EQ(CountSounds(c.Sound), 1);
        }
    }
}

}  // namespace
