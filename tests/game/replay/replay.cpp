#include "replay/replay.h"

#include <cmath>
#include <cstring>

#include "game.h"

namespace replay {

namespace {

bool Alive(const Task& t)
{
    return t.kind == KindEnemy && t.update != EnemyExplodeUpdate && t.update != BigExplodeUpdate &&
           t.update != BossDeathUpdate;
}

uint32_t Mix(uint32_t h, uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        h ^= (uint32_t)(v >> (8 * i)) & 0xff;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

uint32_t PoolHash()
{
    uint32_t h = 2166136261u;
    for (int i = 0; i < kPoolSize; ++i) {
        const Task& t = TaskPool[i];
        if (t.kind == 0) continue;
        uint64_t x, y;
        std::memcpy(&x, &t.x, 8);
        std::memcpy(&y, &t.y, 8);
        h = Mix(h, (uint64_t)i << 8 | (uint64_t)t.kind);
        h = Mix(h, x);
        h = Mix(h, y);
        h = Mix(h, (uint64_t)(uint32_t)t.life);
    }
    return h;
}

int ChooseKeys(int frame)
{
    if (G.GameState == 0 || G.GameState == 3) return frame % 2 == 0 ? 0x10 : 0;
    if (G.GameState == 2) return 0x20;  // continue at once
    int me = FindTaskByKind(KindPlayer, 0);
    if (me == 0) return 0x10;
    const Task& p = TaskPool[me];
    int keys = 0x10;

    // Where to be: under an item worth taking, else under the lowest living enemy,
    // preferring a gauge boss.
    double targetX = 160, targetY = 400;
    int boss = FindGaugeBoss(nullptr);
    const Task* aim = nullptr;
    if (boss >= 0 && Alive(TaskPool[boss])) aim = &TaskPool[boss];
    for (const Task& t : TaskPool) {
        if (t.kind == KindItem && t.y > 40 && t.y < 440) {
            targetX = t.x;
            targetY = std::max(t.y + 20, 300.0);
            aim = nullptr;
            break;
        }
        if (!aim && Alive(t) && t.x > 10 && t.x < 310 && t.y > 0 && t.y < 360) aim = &t;
    }
    if (aim) targetX = aim->x;

    // Danger: bullets close to the ship, weighted by how near they are.
    double push = 0;
    int close = 0;
    for (const Task& t : TaskPool) {
        if (t.kind != KindBullet && !(t.kind == KindEnemy && t.attack == 1)) continue;
        double dx = t.x - p.x, dy = t.y - p.y;
        double reach = t.kind == KindEnemy ? 40 : 26;
        if (dy < -70 || dy > 20 || std::fabs(dx) > reach) continue;
        double w = 1.0 / (1.0 + std::fabs(dx) + std::fabs(dy) * 0.3);
        push += dx >= 0 ? -w : w;
        if (std::fabs(dx) < 8 && dy > -20 && dy < 10) close++;
    }
    if (close >= 2 && G.Bombs > 0) keys |= 0x20;

    double wantX = targetX;
    if (push != 0) wantX = p.x + (push > 0 ? 40 : -40);
    if (wantX < 24) wantX = 24;
    if (wantX > 296) wantX = 296;
    if (wantX > p.x + 2) keys |= 0x4;
    if (wantX < p.x - 2) keys |= 0x2;
    if (targetY > p.y + 3) keys |= 0x1;
    if (targetY < p.y - 3) keys |= 0x8;
    // Let go of the fire button now and then so the charge drains and the ship stays quick.
    if (push != 0 && frame % 4 == 0) keys &= ~0x10;
    return keys;
}

}  // namespace replay
