/*
 * Creates and animates the short-lived visual effects: stars, blasts, sparks and rings. Each init
 * picks a sprite, the values passed as alpha and scale into work[8] and work[9], and an update,
 * and draws through DrawTaskBlended. Each update shifts those two values every frame and frees the
 * task once its limit is reached.
 */
#include "api.h"
#include "game.h"

namespace {

void EffectSetUp(Task* t, int sprite, int alpha, int scale, TaskRoutine update)
{
    t->kind = KindEffect;
    t->sprite = SpriteTable[sprite];
    t->work[8] = alpha;
    t->work[9] = scale;
    t->update = update;
    t->draw = DrawTaskBlended;
}

// Heading first, then speed, as the effects table orders its columns.
void Scatter(Task* t, int speedRange, int speedBase)
{
    int heading = ApiGetRandomInt(360);
    t->heading = heading;
    int speed = ApiGetRandomInt(speedRange);
    t->speed = speed + speedBase;
}

}  // namespace

int StarInit(Task* t)
{
    // A faster star gets a larger work[8] and work[9]: speed 15 gives 300 and 150.
    int sprite = 8 + ApiGetRandomInt(4);
    int speed = 10 + ApiGetRandomInt(10);
    EffectSetUp(t, sprite, speed * 20, speed * 10, StarUpdate);
    t->heading = 90;
    t->speed = speed;
    return 0;
}

int BigBlastInit(Task* t)
{
    EffectSetUp(t, 25, 255, 100, BlastUpdate);
    Scatter(t, 3, 1);
    return 0;
}

int SmallBlastInit(Task* t)
{
    EffectSetUp(t, 25, 180, 0, BlastUpdate);
    Scatter(t, 2, 1);
    return 0;
}

int BombBlastInit(Task* t)
{
    EffectSetUp(t, 29, 255, 100, BlastUpdate);
    Scatter(t, 4, 2);
    return 0;
}

int BigSparkInit(Task* t)
{
    EffectSetUp(t, 26, 255, 50, SparkUpdate);
    Scatter(t, 6, 2);
    return 0;
}

int HitSparkInit(Task* t)
{
    EffectSetUp(t, 26, 127, 20, SparkUpdate);
    Scatter(t, 3, 1);
    return 0;
}

int BombLightInit(Task* t)
{
    EffectSetUp(t, 28, 255, 100, SparkUpdate);
    return 0;
}

int ShockRingInit(Task* t)
{
    EffectSetUp(t, 30, 255, 1, ShockRingUpdate);
    int heading = ApiGetRandomInt(360);
    t->heading = heading;
    t->speed = 0;
    return 0;
}

int BossRingInit(Task* t)
{
    EffectSetUp(t, 30, 0, 800, ImplodeRingUpdate);
    int heading = ApiGetRandomInt(360);
    t->heading = heading;
    t->speed = 0;
    t->work[0] = 0;
    return 0;
}

int BombRingInit(Task* t)
{
    EffectSetUp(t, 27, 0, 800, ImplodeRingUpdate);
    t->heading = 0;
    t->speed = 0;
    t->work[0] = 0;
    return 0;
}

int StarUpdate(Task* t)
{
    if (t->y >= 512) t->kind = KindFree;
    return 0;
}

int BlastUpdate(Task* t)
{
    t->work[8] -= 4;
    t->work[9] += 6;
    // Blasts end when the sprite's animation counter reaches 60, not on their alpha or scale.
    if (t->sprite.animCounter == 60) t->kind = KindFree;
    return 0;
}

int SparkUpdate(Task* t)
{
    t->work[9] += 4;
    t->work[8] -= 4;
    // From scale 150 on, each frame may end the spark at random, and 200 always ends it; a hit
    // spark starting at 20 passes 150 after 33 frames.
    if (t->work[9] >= 150) {
        if (t->work[9] >= 200) {
            t->kind = KindFree;
        } else if (ApiGetRandomInt(15) == 0) {
            t->kind = KindFree;
        }
    }
    return 0;
}

int ShockRingUpdate(Task* t)
{
    t->work[9] += 10;
    t->work[8] -= 3;
    if (t->work[9] >= 600) t->kind = KindFree;
    return 0;
}

int ImplodeRingUpdate(Task* t)
{
    t->work[0] += 1;
    // For the first 80 frames the ring shrinks by 8, from 800 to 160, while alpha rises to 240.
    // After that it grows by 30 per frame and is freed 28 frames later, at 1000.
    if (t->work[0] >= 0 && t->work[0] <= 80) {
        t->work[9] -= 8;
        t->work[8] += 3;
    } else {
        t->work[9] += 30;
        t->work[8] -= 1;
    }
    if (t->work[9] >= 1000) t->kind = KindFree;
    return 0;
}
