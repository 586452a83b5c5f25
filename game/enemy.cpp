#include <cmath>

#include "api.h"
#include "game.h"

namespace {

void Fire(TaskRoutine init, const Task* t, double heading, double speed, int sprite)
{
    CreateSpriteTask(init, t->x, t->y, heading, speed, sprite);
}

// Sprites for the small types start at table entry 31; work[0] and work[1] are cleared because
// each type uses them as fire and motion counters.
void EnemySetUp(Task* t, int type, int life, double heading, double speed, TaskRoutine update)
{
    t->kind = KindEnemy;
    t->sprite = SpriteTable[31 + type];
    t->life = life;
    t->attack = 1;
    t->heading = heading;
    t->speed = speed;
    t->update = update;
    t->draw = DrawTaskSprite;
    t->work[0] = t->work[1] = 0;
}

// Explosion length per type: EnemyExplodeUpdate takes 5 off per frame, so 50 lasts 10 frames and
// 200 lasts 40.
const int kCountdown[12] = {50, 50, 50, 50, 50, 100, 200, 200, 200, 200, 200, 200};

// The shared frame ending with the small bounds, then the small death.
void SmallEnd(Task* t, int type)
{
    if (EnemyFrameEnd(t, false)) {
        t->update = EnemyExplodeUpdate;
        t->speed = 0;
        t->sprite.rotationMode = 3;
        t->work[5] = kCountdown[type];
        if (type == 6) G.Score += 10000;
    }
}

void TwoStops(Task* t, double restart)
{
    // Stopping and restarting are rolled separately each frame, so both can happen in one frame,
    // and then the restart wins.
    if (ApiGetRandomInt(10) == 0) t->speed = 0;
    if (ApiGetRandomInt(10) == 0) t->speed = restart;
}

int E0(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 48 == 0) {
        // Frame 48 fires sprite 24, and frame 96 resets the counter and fires sprite 20, so the
        // two sprites alternate every 48 frames.
        if (t->work[0] > 48) t->work[0] = 0;
        Fire(StraightBulletInit, t, AimAngle(t), 2, 20 + 4 * (t->work[0] / 48));
    }
    SmallEnd(t, 0);
    return 0;
}

int E1(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 64 == 0) {
        if (t->work[0] > 64) t->work[0] = 0;
        for (int i = 0; i < 8; ++i) Fire(StraightBulletInit, t, 45 * i, 2, i % 2 == 0 ? 17 : 21);
    }
    t->work[1] += 1;
    // Weaves by turning 4 degrees one way for 20 frames and back the other way for the next 20.
    if (t->work[1] % 40 < 20)
        t->heading -= 4;
    else
        t->heading += 4;
    SmallEnd(t, 1);
    return 0;
}

int E2(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 64 == 0) {
        double a = AimAngle(t);
        for (int i = 0; i < 5; ++i) Fire(StraightBulletInit, t, a - 10 + 5 * i, 2, 15);
    }
    TwoStops(t, 5);
    SmallEnd(t, 2);
    return 0;
}

int E3(Task* t)
{
    t->work[0] += 1;
    // Every 12 frames a shot goes out, each 5 degrees further round and one unit faster than the
    // last. Once work[1] reaches 9, the enemy halts and faces the player until work[1] counts up
    // to 57 and resets, which starts a new volley.
    if (t->work[0] % 12 == 0 && t->work[1] <= 9) {
        t->work[1] += 1;
        Fire(StraightBulletInit, t, t->heading - 25 + 5 * t->work[1], t->work[1], 16);
    }
    if (t->work[1] >= 9) {
        t->work[1] += 1;
        if (t->work[1] == 57) t->work[1] = 0;
        t->heading = AimAngle(t);
        t->speed = 0;
    } else {
        t->speed = 1;
    }
    SmallEnd(t, 3);
    return 0;
}

int E4(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 60 == 0)
        for (int i = 0; i < 36; ++i) Fire(StraightBulletInit, t, 10 * i, i % 2 == 0 ? 2 : 4, i % 2 == 0 ? 15 : 19);
    // Speed has no floor here: from 3 it reaches zero after 60 frames and then turns negative.
    t->speed -= 0.05;
    SmallEnd(t, 4);
    return 0;
}

int E5(Task* t)
{
    t->work[10] += 1;
    // Every 64 frames a burst is armed in work[12]. While armed, every 16 frames fires eight
    // clockwise and eight counter-clockwise curving shots, each round rotated 10 degrees further,
    // and after four rounds all three counters reset.
    if (t->work[10] % 64 == 0) t->work[12] = 1;
    if (t->work[10] % 16 == 0 && t->work[12] == 1) {
        t->work[11] += 1;
        for (int i = 0; i < 8; ++i) Fire(CurveCwBulletInit, t, 20 * i + 10 * t->work[11], 1.5, 13);
        for (int i = 0; i < 8; ++i) Fire(CurveCcwBulletInit, t, 20 * i - 10 * t->work[11], 1.5, 17);
        if (t->work[11] == 4) t->work[10] = t->work[11] = t->work[12] = 0;
    }
    if (t->speed > 0) t->speed -= 0.05;
    SmallEnd(t, 5);
    return 0;
}

int E6(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 24 == 0) {
        double a = AimAngle(t);
        // All five shots share one angle at speeds 2 to 10, so they travel as a line toward the
        // player.
        for (int i = 0; i < 5; ++i) Fire(StraightBulletInit, t, a, 2 * i + 2, 15);
    }
    SmallEnd(t, 6);
    return 0;
}

int E7(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 64 == 0)
        for (int i = 0; i < 5; ++i) Fire(AimedNineBulletInit, t, 180 + 45 * i, 2, 15);
    t->work[1] += 1;
    if (t->work[1] == 20) t->speed = 0;
    SmallEnd(t, 7);
    return 0;
}

int E8(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] >= 48) {
        // Fires on five consecutive frames, 48 through 52, then resets, giving a short stream of
        // five-shot fans.
        if (t->work[0] >= 52) t->work[0] = 0;
        double a = AimAngle(t);
        for (int i = 0; i < 5; ++i) Fire(StraightBulletInit, t, a - 10 + 5 * i, 2, 15);
    }
    t->work[1] += 1;
    // Starts at heading 0, turns to 270 after 20 frames and back to 0 after 80.
    if (t->work[1] == 20) t->heading = 270;
    if (t->work[1] == 80) t->heading = 0;
    SmallEnd(t, 8);
    return 0;
}

int E9(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 20 == 0) {
        double a = AimAngle(t);
        // The clockwise pair leaves at -40 and -30 degrees from the aim, the counter-clockwise
        // pair at +40 and +50.
        for (int i = 0; i < 2; ++i) Fire(CurveCwBulletInit, t, a - 40 + 10 * i, 3, 15);
        for (int i = 0; i < 2; ++i) Fire(CurveCcwBulletInit, t, a + 40 + 10 * i, 3, 15);
    }
    if (t->work[0] % 64 == 0) {
        double a = AimAngle(t);
        for (int i = 0; i < 3; ++i) Fire(StraightBulletInit, t, a - 10 + 5 * i, 2, 15);
    }
    TwoStops(t, 5);
    SmallEnd(t, 9);
    return 0;
}

int E10(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 40 == 0)
        for (int i = 0; i < 72; ++i) Fire(StraightBulletInit, t, 5 * i, i % 2 == 0 ? 2 : 4, i % 2 == 0 ? 15 : 19);
    // Decelerates without a floor; from speed 3 it reaches zero after 75 frames.
    t->speed -= 0.04;
    SmallEnd(t, 10);
    return 0;
}

int E11(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 12 == 0) {
        for (int i = 0; i < 36; ++i) Fire(StraightBulletInit, t, 10 * i, 1, 19);
        double a = AimAngle(t);
        for (int i = 0; i < 5; ++i) Fire(StraightBulletInit, t, a - 10 + 8 * i, 2, 15);
    }
    SmallEnd(t, 11);
    return 0;
}

int I0(Task* t)
{
    EnemySetUp(t, 0, 6, 90, 3, E0);
    return 0;
}
int I1(Task* t)
{
    EnemySetUp(t, 1, 12, 130, 3, E1);
    return 0;
}
int I2(Task* t)
{
    EnemySetUp(t, 2, 2, AimAngle(t), 5, E2);
    return 0;
}
int I3(Task* t)
{
    EnemySetUp(t, 3, 10, AimAngle(t), 1, E3);
    return 0;
}
int I4(Task* t)
{
    EnemySetUp(t, 4, 30, 90, 3, E4);
    return 0;
}
int I5(Task* t)
{
    EnemySetUp(t, 5, 60, 90, 3, E5);
    t->work[10] = t->work[11] = t->work[12] = 0;
    return 0;
}
int I6(Task* t)
{
    EnemySetUp(t, 6, 40, 90, 2, E6);
    return 0;
}
int I7(Task* t)
{
    EnemySetUp(t, 7, 300, AimAngle(t), 5, E7);
    return 0;
}
int I8(Task* t)
{
    EnemySetUp(t, 8, 40, 0, 3, E8);
    return 0;
}
int I9(Task* t)
{
    EnemySetUp(t, 9, 20, 90, 4, E9);
    return 0;
}
int I10(Task* t)
{
    EnemySetUp(t, 10, 50, 90, 3, E10);
    return 0;
}
int I11(Task* t)
{
    double a = AimAngle(t);
    // Heads horizontally to the player's side: an aim angle of at least 90 or at most -90 gives
    // heading 180, and anything else gives 0.
    EnemySetUp(t, 11, 16, (a >= 90 || a <= -90) ? 180 : 0, 16, E11);
    return 0;
}

}  // namespace

// Indexed by the script's type 0 to 11; RunCommand checks the range before looking up.
const TaskRoutine EnemyInits[12] = {I0, I1, I2, I3, I4, I5, I6, I7, I8, I9, I10, I11};
const TaskRoutine EnemyUpdates[12] = {E0, E1, E2, E3, E4, E5, E6, E7, E8, E9, E10, E11};

int EnemyFrameEnd(Task* t, bool big)
{
    // work[7] is the hit-flash timer: a hit sets it to 10, and each of the next 10 frames adds one
    // spark at a random offset around the position.
    if (t->work[7] > 0) {
        t->work[7] -= 1;
        int dy = ApiGetRandomInt(16);
        int dx = ApiGetRandomInt(16);
        CreateTask(HitSparkInit, t->x - 8 + dx, t->y - 8 + dy);
    }
    // Big enemies get a 64-pixel margin beyond the bounds instead of 32 before they are freed.
    double left = big ? -64 : -32, right = big ? 384 : 352;
    double top = big ? -64 : -32, bottom = big ? 544 : 512;
    if (t->x < left || t->x > right || t->y < top || t->y > bottom) t->kind = KindFree;
    if (HitTestTask(t) == 1) t->work[7] = 10;
    // Only a spent life returns 1; leaving the bounds frees the task without counting as a death.
    return t->life <= 0 ? 1 : 0;
}

int EnemyExplodeUpdate(Task* t)
{
    G.Score += 20;
    for (int n = 0; n < 5; ++n) {
        // The kill is counted once, on the step from 1 to 0. The boom plays whenever the countdown
        // hits a multiple of 50, so 200 plays it four times. All countdowns are multiples of 5, so
        // 0 falls on the last of the five steps.
        if (t->work[5] == 1) G.PlayStats[StatKills] += 1;
        t->work[5] -= 1;
        int dy = ApiGetRandomInt(16);
        int dx = ApiGetRandomInt(16);
        if (t->work[5] % 3 == 0)
            CreateTask(HitSparkInit, t->x - 8 + dx, t->y - 8 + dy);
        else
            CreateTask(SmallBlastInit, t->x - 8 + dx, t->y - 8 + dy);
        if (t->work[5] % 50 == 0) ApiPlaySoundHandle(SoundBoom, 1, 1);
        if (t->work[5] == 0) t->kind = KindFree;
    }
    t->speed = 0;
    t->sprite.rotationMode = 3;
    // The wreck keeps its attack: it still uses up the shots that reach it.
    HitTestTask(t);
    return 0;
}

// ---- Enemy bullets ----

namespace {

// Bullets carry one point of life and attack; the R helpers free them once life drops to zero.
void BulletSetUp(Task* t, TaskRoutine update)
{
    t->kind = KindBullet;
    t->attack = 1;
    t->life = 1;
    t->update = update;
    t->draw = DrawTaskSprite;
}

void R1(Task* t)
{
    // R1 frees a shot outside x -12..332 or y -12..492, R2 widens the margin to 128 for wide
    // shots, and R3 checks life only.
    if (t->x < -12 || t->x > 332 || t->y < -12 || t->y > 492 || t->life <= 0) t->kind = KindFree;
}

void R2(Task* t)
{
    if (t->x < -128 || t->x > 448 || t->y < -128 || t->y > 608 || t->life <= 0) t->kind = KindFree;
}

void R3(Task* t)
{
    if (t->life <= 0) t->kind = KindFree;
}

void Split3(Task* t, TaskRoutine init, double speed, int sprite)
{
    // Fires three shots back along the reversed heading, 30 degrees apart, then frees the parent.
    Fire(init, t, t->heading + 210, speed, sprite);
    Fire(init, t, t->heading + 180, speed, sprite);
    Fire(init, t, t->heading + 150, speed, sprite);
    t->kind = KindFree;
}

}  // namespace

// Generates a name##Init for each name listed by BULLET_BEHAVIOURS, so each name needs a matching
// name##Update below; work[0] starts every bullet's frame counter at 0.
#define BULLET_INIT(name)             \
    int name##Init(Task* t)           \
    {                                 \
        BulletSetUp(t, name##Update); \
        t->work[0] = 0;               \
        return 0;                     \
    }
BULLET_BEHAVIOURS(BULLET_INIT)
#undef BULLET_INIT

int StraightBulletUpdate(Task* t)
{
    R1(t);
    return 0;
}

int HomingBulletUpdate(Task* t)
{
    double a = AimAngle(t);
    int d = (int)(a - t->heading);
    if (std::abs(d) < 0.5)
        t->heading = a;
    else if (a < t->heading)
        t->heading -= 0.5;
    else
        t->heading += 0.5;
    R1(t);
    return 0;
}

int SideFireBulletUpdate(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 32 == 0 && t->work[0] <= 96) {
        Fire(StraightBulletInit, t, t->heading + 90, 2, 20);
        Fire(StraightBulletInit, t, t->heading + 270, 2, 20);
    }
    R1(t);
    return 0;
}

int AimedTripleBulletUpdate(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 32 == 0 && t->work[0] <= 160) {
        double a = AimAngle(t);
        Fire(StraightBulletInit, t, a - 30, 3, 24);
        Fire(StraightBulletInit, t, a, 3, 24);
        Fire(StraightBulletInit, t, a + 30, 3, 24);
    }
    R1(t);
    return 0;
}

int LeftFireBulletUpdate(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 48 == 0 && t->work[0] <= 240) Fire(StraightBulletInit, t, t->heading + 270, 1.5, 24);
    R1(t);
    return 0;
}

int AimedNineBulletUpdate(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] % 32 == 0 && t->work[0] <= 160) {
        double a = AimAngle(t);
        // Three directions 30 degrees apart, each at speeds 1, 2 and 3, give nine shots per
        // volley, and five volleys in all.
        for (int i = 0; i < 3; ++i)
            for (int s = 1; s <= 3; ++s) Fire(StraightBulletInit, t, a - 30 + 30 * i, s, 20);
    }
    R1(t);
    return 0;
}

int CurveBulletUpdate(Task* t)
{
    if (t->work[0] <= 90) t->heading += 1;
    t->work[0] += 1;
    R1(t);
    return 0;
}

int AccelCurveBulletUpdate(Task* t)
{
    t->speed += 0.05;
    if (t->work[0] <= 90) t->heading += 2;
    t->work[0] += 1;
    R1(t);
    return 0;
}

int Turn90BulletUpdate(Task* t)
{
    if (t->work[0] == 60) t->heading += 90;
    t->work[0] += 1;
    R1(t);
    return 0;
}

int SpinSplitBulletUpdate(Task* t)
{
    t->work[0] += 1;
    t->heading += 1.2;
    // At frame 60 the shot splits into three wide shots and is freed.
    if (t->work[0] == 60) {
        ApiPlaySoundHandle(SoundBoom, 1, 1);
        Split3(t, WideBulletInit, 2, 5);
    }
    R3(t);
    return 0;
}

int WideBulletUpdate(Task* t)
{
    R2(t);
    return 0;
}

int CurveCwBulletUpdate(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] <= 90) t->heading += 0.5;
    R1(t);
    return 0;
}

int CurveCcwBulletUpdate(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] <= 90) t->heading -= 0.5;
    R1(t);
    return 0;
}

int CcwSplitBulletUpdate(Task* t)
{
    t->work[0] += 1;
    t->heading -= 0.5;
    if (t->work[0] == 60) Split3(t, StraightBulletInit, 1.5, 13);
    R1(t);
    return 0;
}

int CwSplitBulletUpdate(Task* t)
{
    t->work[0] += 1;
    t->heading += 0.5;
    if (t->work[0] == 60) Split3(t, StraightBulletInit, 1.5, 17);
    R1(t);
    return 0;
}

int ReaimBulletUpdate(Task* t)
{
    t->work[0] += 1;
    if (t->work[0] == 40) {
        t->heading = AimAngle(t);
        // At frame 40 the shot re-aims and mirrors its speed around 4: a shot launched at 2 leaves
        // at 6.
        t->speed = 8 - t->speed;
    }
    R1(t);
    return 0;
}

int StopTurnBulletUpdate(Task* t)
{
    if (t->work[0] == 0) t->speed -= 0.1;
    // work[0] latches after the first stop, so the 60-degree turn happens only once; from speed 2
    // it comes after about 20 frames.
    if (!(t->speed > 0)) {
        t->work[0] = 1;
        t->heading += 60;
        t->speed = 2;
    }
    R1(t);
    return 0;
}

int SpinSplitWideBulletUpdate(Task* t)
{
    t->work[0] += 1;
    t->heading -= 1.2;
    if (t->work[0] == 60) {
        ApiPlaySoundHandle(SoundBoom, 1, 1);
        Split3(t, WideBulletInit, 2, 49);
    }
    R3(t);
    return 0;
}

int Burst3BulletUpdate(Task* t)
{
    t->speed -= 0.1;
    if (!(t->speed > 0)) {
        ApiPlaySoundHandle(SoundShot, 1, 1);
        Fire(StraightBulletInit, t, t->heading, 1, 49);
        Fire(StraightBulletInit, t, t->heading + 120, 1, 49);
        Fire(StraightBulletInit, t, t->heading + 240, 1, 49);
        t->kind = KindFree;
    }
    R3(t);
    return 0;
}

int Burst18BulletUpdate(Task* t)
{
    t->speed -= 0.1;
    if (!(t->speed > 0)) {
        ApiPlaySoundHandle(SoundBoom, 1, 1);
        // Eighteen shots: nine at 40-degree steps at speed 1, and nine offset by -20 degrees at
        // speed 1.5.
        for (int i = 0; i < 9; ++i) Fire(StraightBulletInit, t, t->heading + 40 * i, 1, 49);
        for (int i = 0; i < 9; ++i) Fire(StraightBulletInit, t, t->heading - 20 + 40 * i, 1.5, 50);
        t->kind = KindFree;
    }
    R3(t);
    return 0;
}
