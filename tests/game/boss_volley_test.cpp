// The bosses' volleys phase by phase, and boss 0's turrets: in which frame each volley comes,
// its bullets' behaviour, heading, speed, sprite and start, the shot sound and the teleports.
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game_test_util.h"

using namespace gametest;

namespace {

// Aim divides atan2's radians by this to give degrees.
const double kDegree = 0.017453292519444445;
const double kPlayerX = 200, kPlayerY = 400;

// Heading in degrees from (x, y) toward the player at (200, 400); the volleys below are built
// relative to it.
double Aim(double x, double y) { return std::atan2(kPlayerY - y, kPlayerX - x) / kDegree; }

// What one spawned bullet must look like; Follow compares each field against the bullet found in
// the pool at the same index.
struct Bullet {
    TaskRoutine Update;
    double Heading, Speed;
    int Sprite;
};
using Volley = std::vector<Bullet>;

// n bullets at first, first + step, ...
Volley Fan(TaskRoutine update, int n, double first, double step, double speed, int sprite)
{
    // For example, Fan(Straight, 9, a, 40, 3, 5) gives headings a, a + 40, ..., a + 320, all at
    // speed 3 with sprite 5.
    Volley v;
    for (int i = 0; i < n; ++i) v.push_back({update, first + step * i, speed, sprite});
    return v;
}

// Order matters: Follow matches bullets index by index against pool order, so `a` must be the part
// spawned first.
Volley operator+(Volley a, const Volley& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Short names for the bullet routines, so expected volleys read compactly.
const TaskRoutine Straight = StraightBulletUpdate, Homing = HomingBulletUpdate, Spin = SpinSplitBulletUpdate,
                  SpinWide = SpinSplitWideBulletUpdate, Curve = CurveBulletUpdate, Accel = AccelCurveBulletUpdate;

// After a jump, each axis lands at Base + one random draw below Range, drawn x first and then y.
struct Jump {
    int XRange, XBase, YRange, YBase;
};

// One update of a boss or turret: what it fires at aim angle a, how many shot sounds, the jump.
struct Event {
    // A null `Shots` means the update fires nothing but may still jump; `Sounds` defaults to none.
    Event(int f, std::function<Volley(double a)> s, int n = 0, std::optional<Jump> j = std::nullopt)
        : Frame(f), Shots(std::move(s)), Sounds(n), JumpTo(j)
    {}
    int Frame;
    std::function<Volley(double a)> Shots;
    int Sounds;
    std::optional<Jump> JumpTo;
};

// Bullets in TaskPool order, which is the order the expected volleys are written in.
std::vector<const Task*> Bullets()
{
    std::vector<const Task*> out;
    for (const Task& t : TaskPool)
        if (t.kind == KindBullet) out.push_back(&t);
    return out;
}

// Updates `t` in place `frames` times with the enemy bullets cleared before each update, and
// checks every update against `events` (in frame order); other updates fire nothing and keep
// the task where it is, or at `pin`.
void Follow(Task& t, int frames, const std::vector<Event>& events, std::optional<std::pair<double, double>> pin,
            bool laserOff)
{
    // Clears the recorded random draws so that `rand` only replays draws made during this follow.
    fake::S().RandomDraws.clear();
    Draws rand;
    size_t next = 0;
    for (int n = 1; n <= frames; ++n) {
        SCOPED_TRACE("update " + std::to_string(n));
        // Freeing bullets before each update leaves only the bullets this update spawned, so
        // counts are per update.
        FreeAllBullets();
        fake::S().Sounds.clear();
        // Set to 1 before each update, so the later LaserMode check shows the update itself turned
        // it off.
        G.LaserMode = 1;
        // The aim is taken before the update, from the position the task fires from.
        const double a = Aim(t.x, t.y);
        // The expected spawn point for this update's bullets, and the expected position afterwards
        // unless the event jumps.
        double x = pin ? pin->first : t.x, y = pin ? pin->second : t.y;
        t.update(&t);
        // Events are consumed in order, only when their frame matches; one listed out of order is
        // never reached and is caught at the end.
        const Event* ev = next < events.size() && events[next].Frame == n ? &events[next++] : nullptr;
        Volley want = ev && ev->Shots ? ev->Shots(a) : Volley{};
        std::vector<const Task*> got = Bullets();
        // ASSERT stops on a count mismatch, so the indexing below stays within both vectors.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("bullet " + std::to_string(i));
            EXPECT_EQ(got[i]->update, want[i].Update);
            EXPECT_NEAR(got[i]->heading, want[i].Heading, 1e-9);
            EXPECT_DOUBLE_EQ(got[i]->speed, want[i].Speed);
            // Sprites are compared by their first frame against the SpriteTable entry.
            EXPECT_EQ(got[i]->sprite.frames[0], SpriteTable[want[i].Sprite].frames[0]);
            EXPECT_EQ(got[i]->x, x);
            EXPECT_EQ(got[i]->y, y);
        }
        EXPECT_EQ(CountSounds(SoundShot), ev ? ev->Sounds : 0);
        // The jump replays the update's random draws, x before y, to predict the new position.
        if (ev && ev->JumpTo) {
            x = ev->JumpTo->XBase + rand(ev->JumpTo->XRange);
            y = ev->JumpTo->YBase + rand(ev->JumpTo->YRange);
        }
        // Every random draw the update made must have been used by the expectation; an extra draw
        // fails here.
        EXPECT_TRUE(rand.AllRead());
        EXPECT_EQ(t.x, x);
        EXPECT_EQ(t.y, y);
        if (laserOff) {
            EXPECT_EQ(G.LaserMode, 0);
        }
    }
    // An event left over means its volley or jump never came in the frames followed.
    EXPECT_EQ(next, events.size()) << "volleys that never came";
}

// One boss scenario: the boss is spawned, held at `Life`, followed for `Frames` updates and must
// still be in `Phase` afterwards.
struct BossCase {
    BossCase(std::string n, TaskRoutine i, int l, int p, int f, std::vector<Event> e = {})
        : Name(std::move(n)), Init(i), Life(l), Phase(p), Frames(f), Events(std::move(e))
    {}
    std::string Name;
    TaskRoutine Init;
    int Life;  // held there, so the phase stays
    int Phase;
    int Frames;
    std::vector<Event> Events;
    std::optional<std::pair<double, double>> Pin;
    bool LaserOff = false;
};

// A fresh world with the controller and the player spawned before the boss, which starts at (100,
// 120).
void RunBossCase(const BossCase& c, int pastEntry)
{
    SCOPED_TRACE(c.Name);
    FreshWorld();
    Spawn(ControllerInit, 0, 0);
    Spawn(PlayerInit, kPlayerX, kPlayerY);
    Task& boss = Spawn(c.Init, 100, 120);
    // `pastEntry` goes into work[3] before the first update.
    boss.work[3] = pastEntry;
    boss.life = c.Life;
    Follow(boss, c.Frames, c.Events, c.Pin, c.LaserOff);
    // The phase in work[1] must not have moved during the follow.
    EXPECT_EQ(boss.work[1], c.Phase);
}

// A jump target: x from 32 plus a draw below 256, y from 0 plus a draw below 240.
const Jump kAnywhere{256, 32, 240, 0};

TEST(GameBoss, OnePhasesVolleysAndTeleports)
{
    std::vector<BossCase> cases;
    {
        // Nine on multiples of 16, eight faster ones on the other multiples of 8.
        BossCase c{"phase 0", Boss1Init, 4500, 0, 100, {}};
        // Frames 16, 32, ..., 96 give six nine-bullet fans at speed 3; frames 8, 24, ..., 88 give
        // six eight-bullet fans from a - 20 at speed 6.
        for (int f = 8; f <= 96; f += 8)
            c.Events.push_back({f,
                                [f](double a) {
                                    return f % 16 == 0 ? Fan(Straight, 9, a, 40, 3, 5)
                                                       : Fan(Straight, 8, a - 20, 40, 6, 5);
                                },
                                1});
        // Frame 100 fires nothing but teleports.
        c.Events.push_back({100, nullptr, 0, kAnywhere});
        cases.push_back(c);
    }
    {
        BossCase c{"phase 1", Boss1Init, 3500, 1, 120, {}};
        // Seven volleys at 16, 32, ..., 112, each a nine-bullet spinning fan stepping back 40
        // degrees.
        for (int f = 16; f <= 112; f += 16)
            c.Events.push_back({f, [](double a) { return Fan(Spin, 9, a, -40, 3, 6); }, 1});
        cases.push_back(c);
    }
    {
        // Six rows at speeds 2 to 7, alternating five bullets from a - 60 and four from a - 45, 30
        // degrees apart: 27 bullets per volley.
        auto rows = [](double a) {
            Volley v;
            for (int r = 0; r < 6; ++r)
                v = v + (r % 2 == 0 ? Fan(Straight, 5, a - 60, 30, r + 2, 6) : Fan(Straight, 4, a - 45, 30, r + 2, 6));
            return v;
        };
        // The row volley comes at 64 and at 128, each time with a teleport in the same frame.
        cases.push_back({"phase 2", Boss1Init, 2500, 2, 128, {{64, rows, 1, kAnywhere}, {128, rows, 1, kAnywhere}}});
    }
    {
        BossCase c{"phase 3", Boss1Init, 1500, 3, 64, {}};
        auto pair = [](double a) { return Fan(Straight, 2, a - 15, 30, 3, 5); };
        // Pairs at 16, 32 and 48; at 64 the pair comes with two homing bullets, two shot sounds
        // and a teleport.
        for (int f = 16; f < 64; f += 16) c.Events.push_back({f, pair, 1});
        c.Events.push_back({64, [pair](double a) { return pair(a) + Fan(Homing, 2, a - 20, 40, 6, 7); }, 2, kAnywhere});
        cases.push_back(c);
    }
    {
        // Idle until 360, then eight volleys of 32 six frames apart, the last one teleporting.
        BossCase c{"phase 4", Boss1Init, 800, 4, 402, {}};
        c.LaserOff = true;
        for (int g = 1; g <= 8; ++g) {
            // Frames 360, 366, ..., 402; each volley holds four clockwise fans and four
            // counter-clockwise fans of four, at speeds 0.5 to 2. For g = 1 the clockwise fans
            // start at a - 95 and the counter-clockwise ones at a + 95.
            Event e{354 + 6 * g,
                    [g](double a) {
                        Volley v;
                        for (int m = 0; m < 4; ++m)
                            v = v + Fan(CurveCwBulletUpdate, 4, a - 120 + 25 * g, 10, 0.5 * (m + 1), 5);
                        for (int m = 0; m < 4; ++m)
                            v = v + Fan(CurveCcwBulletUpdate, 4, a + 120 - 25 * g, -10, 0.5 * (m + 1), 5);
                        return v;
                    },
                    1};
            // The last jump keeps y below 160 rather than 240.
            if (g == 8) e.JumpTo = Jump{256, 32, 160, 0};
            c.Events.push_back(e);
        }
        cases.push_back(c);
    }
    {
        // Teleports every 32 frames while idle, then 32 volleys from c = 160, four frames apart,
        // the count ending at 32 and teleporting in that same frame.
        BossCase c{"phase 5", Boss1Init, 400, 5, 300, {}};
        c.LaserOff = true;
        const Jump low{256, 32, 120, 0};
        // Idle teleports at 32, 64, 96 and 128.
        for (int f = 32; f < 160; f += 32) c.Events.push_back({f, nullptr, 0, low});
        for (int g = 1; g <= 32; ++g) {
            // Frames 160, 164, ..., 284; speed grows by 0.125 per volley, reaching 4 at g = 32.
            Event e{156 + 4 * g, [g](double a) { return Fan(Spin, 4, a + 25 * g, 10, 0.125 * g, 6); }, 1};
            if (g == 32) e.JumpTo = low;
            c.Events.push_back(e);
        }
        cases.push_back(c);
    }
    // Every phase case starts with work[3] at 300.
    for (const BossCase& c : cases) RunBossCase(c, 300);
}

TEST(GameBoss, TwoPhasesVolleysAndTeleports)
{
    std::vector<BossCase> cases;
    {
        // Rings at 96 and 192 ignore the aim: 18 spinning bullets from 0 and 18 wide ones from 10,
        // each 20 degrees apart; teleports at 100 and 200.
        BossCase c{"phase 0", Boss2Init, 9000, 0, 200, {}};
        auto rings = [](double) { return Fan(Spin, 18, 0, 20, 1.5, 6) + Fan(SpinWide, 18, 10, 20, 2, 51); };
        c.Events = {{96, rings, 1}, {100, nullptr, 0, kAnywhere}, {192, rings, 1}, {200, nullptr, 0, kAnywhere}};
        cases.push_back(c);
    }
    {
        // Pinned at (160, 160). The first stream fires from c = 16 every other frame, 48 times;
        // the second from c = 64 every fourth frame, 18 times; silence from 137 to 200.
        BossCase c{"phase 1", Boss2Init, 7000, 1, 200, {}};
        c.Pin = std::make_pair(160.0, 160.0);
        for (int f = 16; f <= 132; ++f) {
            // First stream: even frames 16 to 110, 48 volleys. Second: multiples of 4 from 64 to
            // 132, 18 volleys.
            bool first = f % 2 == 0 && f <= 16 + 2 * 47, second = f >= 64 && f % 4 == 0 && f <= 64 + 4 * 17;
            if (!first && !second) continue;
            // Volley indices from 1: f = 16 gives k = 1 and f = 110 gives k = 48; f = 64 gives j =
            // 1 and f = 132 gives j = 18.
            int k = (f - 14) / 2, j = (f - 60) / 4;
            c.Events.push_back({f,
                                [=](double a) {
                                    Volley v;
                                    if (first)
                                        v = Volley{{StopTurnBulletUpdate, 10.0 * k, 3, 5},
                                                   {StopTurnBulletUpdate, 15.0 * k, 4, 49},
                                                   {StopTurnBulletUpdate, 20.0 * k, 5, 50}};
                                    if (second)
                                        v = v + Volley{{Straight, a - 20 * j, 1, 6},
                                                       {Straight, a - 25 * j, 1.5, 51},
                                                       {Straight, a - 30 * j, 2, 52}};
                                    return v;
                                },
                                first + second});
        }
        cases.push_back(c);
    }
    {
        // One bursting bullet every 8 frames: twelve turning one way from c = 8, twelve the other
        // from c = 96; a jump at 320 into x 32 to 128, y 32 to 192.
        BossCase c{"phase 3", Boss2Init, 3000, 3, 320, {}};
        // k runs 1 to 12 for frames 8 to 96, and j = (f - 88) / 8 runs 1 to 12 for frames 96 to
        // 184; frame 96 fires both, with two sounds.
        for (int f = 8; f <= 184; f += 8) {
            int k = f / 8, j = (f - 88) / 8;
            bool first = f <= 96, second = f >= 96;
            c.Events.push_back({f,
                                [=](double a) {
                                    Volley v;
                                    if (first) v = Volley{{Burst18BulletUpdate, a - 60 + 10 * k, 5, 51}};
                                    if (second) v = v + Volley{{Burst18BulletUpdate, a + 60 - 10 * j, 5, 52}};
                                    return v;
                                },
                                first + second});
        }
        // The jump lands x at 32 plus a draw below 96, y at 32 plus a draw below 160.
        c.Events.push_back({320, nullptr, 0, Jump{96, 32, 160, 32}});
        cases.push_back(c);
    }
    {
        // Three streams: spinning fans from c = 6 and from c = 96, every sixth frame, twelve
        // each; double rings of 20 from c = 64, every sixteenth frame, four of them.
        BossCase c{"phase 4", Boss2Init, 1500, 4, 320, {}};
        c.LaserOff = true;
        // First stream at 6, 12, ..., 72 (g1 = 1 to 12), second at 96, 102, ..., 162 (g2 = 1 to
        // 12), third at 64, 80, 96 and 112; frame 96 fires the second and third together.
        for (int f = 6; f <= 162; ++f) {
            bool first = f % 6 == 0 && f <= 72, second = f % 6 == 0 && f >= 96,
                 third = f % 16 == 0 && f >= 64 && f <= 112;
            if (!first && !second && !third) continue;
            int g1 = f / 6, g2 = (f - 90) / 6;
            c.Events.push_back(
                {f,
                 [=](double a) {
                     Volley v;
                     if (first)
                         v = Fan(Spin, 6, a - 120 + 25 * g1, 8, 1, 6) + Fan(SpinWide, 6, a + 120 - 25 * g1, -8, 1, 6);
                     if (second)
                         v = v + Fan(SpinWide, 6, a + 300 - 25 * g2, -8, 2, 51) +
                             Fan(Spin, 6, a + 60 + 25 * g2, 8, 2, 51);
                     if (third)
                         for (int i = 0; i < 20; ++i)
                             v = v + Volley{{Straight, a + 18 * i, 1, 50}, {Straight, a + 18 * i, 2, 50}};
                     return v;
                 },
                 first + second + third});
        }
        c.Events.push_back({320, nullptr, 0, Jump{96, 32, 120, 32}});
        cases.push_back(c);
    }
    for (const BossCase& c : cases) RunBossCase(c, 300);
}

// Boss 0 fires itself only in phase 3: rings of 36 straight and 36 turning bullets every 32
// counts of its attack counter, which starts at 1.
TEST(GameBoss, ZeroPhaseThreeRings)
{
    // 72 bullets with fixed headings 0, 10, ..., 350, whatever the aim.
    auto rings = [](double) { return Fan(Straight, 36, 0, 10, 2, 22) + Fan(Turn90BulletUpdate, 36, 0, 10, 2, 22); };
    // Volleys at updates 31 and 63 only; the lambdas give no sound count, so no shot sound is
    // expected.
    BossCase c{"boss 0 phase 3", Boss0Init, 4000, 3, 64, {{31, rings}, {63, rings}}};
    // This case starts with work[3] at 2000 instead of 300.
    RunBossCase(c, 2000);
}

// Each turret by the boss's phase: the volleys of its first 130 updates, and after a start at
// count 350 the headings that jump back when the count passes 360.
TEST(GameBoss, ZeroTurretsByPhase)
{
    // An event at update n whenever start + n is a multiple of `period`, firing the volley for
    // that count; with start 350 and period 16, updates 2 and 18 fire for counts 352 and 368.
    auto every = [](int period, int start, int frames, std::function<Volley(int count)> volley) {
        std::vector<Event> out;
        for (int n = 1; n <= frames; ++n)
            if ((start + n) % period == 0) {
                int count = start + n;
                out.push_back({n, [volley, count](double) { return volley(count); }});
            }
        return out;
    };
    // Integer heading (w % 360) / 2: count 352 gives 176, while count 368 wraps to 8 and gives 4,
    // the jump back.
    auto a4 = [](TaskRoutine u) { return [u](int w) { return Fan(u, 4, (w % 360) / 2, 90, 1.2, 22); }; };
    // Headings from (w % 360) / 3, so count 352 gives 117 and count 384 gives 8.
    auto b8 = [](int w) { return Fan(Straight, 8, (w % 360) / 3, 45, 1, 14); };
    auto b12 = [](int w) { return Fan(Accel, 12, (w % 360) / 3, 30, 2, 14); };
    // Turret C's volleys have fixed headings, independent of the count.
    auto c3 = [](int) { return Fan(AimedTripleBulletUpdate, 3, 240, 30, 2, 19); };
    auto c5 = [](int) { return Fan(AimedTripleBulletUpdate, 5, 210, 30, 2, 19); };
    auto c9 = [](int) { return Fan(AimedNineBulletUpdate, 3, 225, 45, 2.4, 17); };
    auto none = [](int) { return Volley{}; };
    // Period 1 with `none` yields no events, so such a turret must fire nothing in all 130
    // updates.
    struct Case {
        const char* Name;
        TaskRoutine Init;
        int Phase, Start, Period;
        std::function<Volley(int)> Fire;
    } cases[] = {
        {"A, phase 0", Boss0TurretAInit, 0, 0, 16, a4(Straight)},
        {"A, phase 0, wrapping", Boss0TurretAInit, 0, 350, 16, a4(Straight)},
        {"A, phase 1", Boss0TurretAInit, 1, 0, 16, a4(Curve)},
        {"A, phase 2", Boss0TurretAInit, 2, 0, 24, a4(Accel)},
        {"A, phase 3", Boss0TurretAInit, 3, 0, 1, none},
        {"B, phase 0", Boss0TurretBInit, 0, 0, 32, b8},
        {"B, phase 0, wrapping", Boss0TurretBInit, 0, 350, 32, b8},
        {"B, phase 1", Boss0TurretBInit, 1, 0, 64, b12},
        {"B, phase 1, wrapping", Boss0TurretBInit, 1, 350, 64, b12},
        {"B, phase 2", Boss0TurretBInit, 2, 0, 1, none},
        {"B, phase 3", Boss0TurretBInit, 3, 0, 1, none},
        {"C, phase 0", Boss0TurretCInit, 0, 0, 48, c3},
        {"C, phase 1", Boss0TurretCInit, 1, 0, 24, c3},
        {"C, phase 2", Boss0TurretCInit, 2, 0, 24, c5},
        {"C, phase 3", Boss0TurretCInit, 3, 0, 64, c9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshWorld();
        Spawn(ControllerInit, 0, 0);
        Spawn(PlayerInit, kPlayerX, kPlayerY);
        // The boss at (160, 127), with its phase put straight into work[1] and life held at 100.
        Task& boss = Spawn(Boss0Init, 160, 127);
        boss.work[1] = c.Phase;
        boss.life = 100;
        Task& turret = Spawn(c.Init, 73, 80);
        EXPECT_EQ(turret.kind, KindEffect);
        // The turret must record the boss's slot in work[3] and spawn as an effect, not an enemy.
        EXPECT_EQ(turret.work[3], SlotOf(&boss));
        // work[0] holds the turret's count, from which `every` predicts the firing frames.
        turret.work[0] = c.Start;
        std::vector<Event> events;
        // Events whose volley is empty are dropped, so Follow expects nothing on those frames.
        for (const Event& e : every(c.Period, c.Start, 130, c.Fire))
            if (!e.Shots(0).empty()) events.push_back(e);
        // A phase that fires at all must fire at least once in 130 updates, or the case would test
        // nothing.
        if (!c.Fire(c.Period).empty()) {
            EXPECT_FALSE(events.empty());
        }
        // Unpinned: bullets must start at the turret's position, and the turret must not move.
        Follow(turret, 130, events, std::nullopt, false);
        EXPECT_EQ(turret.kind, KindEffect);
    }
}

}  // namespace
