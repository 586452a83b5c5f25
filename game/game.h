// The game's task pool, globals and every task routine.
#pragma once
#include <cstdint>

struct Task;
using TaskRoutine = int (*)(Task*);

struct SpriteDesc {
    int32_t frames[8];
    int32_t animCounter;
    int32_t rotationMode;
    int32_t frameCount;
    int32_t width, height;
    int32_t hitWidth, hitHeight;
};

struct Task {
    TaskRoutine update;
    TaskRoutine draw;
    int32_t kind;
    SpriteDesc sprite;
    int32_t life;
    int32_t attack;
    double x, y;
    double heading;
    double speed;
    int32_t work[40];
};

enum TaskKind : int32_t {
    KindFree = 0,
    KindPlayer = 1,
    KindShot = 2,
    KindEnemy = 3,
    KindBullet = 4,
    KindItem = 5,
    KindEffect = 6
};

constexpr int kPoolSize = 2000;
constexpr int kSpriteCount = 53;
// Degrees to radians with the game's own value of pi.
constexpr double kDeg = 3.1415926535 / 180;

extern Task TaskPool[kPoolSize];
extern SpriteDesc SpriteTable[kSpriteCount];

// PlayStats indices.
enum {
    StatClearBonus = 0,
    StatClearPhase = 7,
    StatFramesPlayed = 8,
    StatBombsUsed = 9,
    StatShipsLost = 10,
    StatKills = 11,
    StatContinues = 12,
    StatNextExtend = 13,
    StatCount = 15
};

struct GameGlobals {
    int32_t GameState;
    int32_t Score;
    int32_t HighScore;
    int32_t Lives;
    int32_t Bombs;
    int32_t ShotPower;
    int32_t LaserMode;
    int32_t ShakeTimer;
    int32_t ShakeAmplitudeX, ShakeAmplitudeY;
    int32_t ShakeOffsetX, ShakeOffsetY;
    int32_t ContinueCountdown;
    int32_t PlayStats[StatCount];
};
extern GameGlobals G;
extern const int32_t DrawLayerOrder[6];

extern int TitleImage;
extern int GlyphGraphs[41];
extern int GaugeGraphs[4];
extern int SoundBigBoom, SoundBoom, SoundCursor, SoundShot, SoundFreeze;

constexpr int kScriptLines = 256;
constexpr int kScriptLineSize = 32;
extern char StageScripts[3][kScriptLines][kScriptLineSize];
extern char ScriptLine[kScriptLineSize];
extern char ScriptCommand[kScriptLineSize];
extern char ScriptSide;

// Game main, split so that tests can run it frame by frame.
int GameMain();
int GameStartup();  // 0, or -1 when the library did not start
// 0 to go on, 1 when the program is to end; present = false leaves the picture unshown.
int GameFrame(bool present = true);
void GameShutdown();
void ResetGameForTest();  // back to the program-start state, library untouched
// Reads "score.b" into *value when it holds 4 bytes; returns 1 then, else 0.
int ReadStoredHighScore(int32_t* value);
void StoreHighScore();

// Task services.
int CreateTask(TaskRoutine init, double x, double y);
int CreateMovingTask(TaskRoutine init, double x, double y, double heading, double speed);
int CreateSpriteTask(TaskRoutine init, double x, double y, double heading, double speed, int spriteIndex);
int MoveTask(Task* t);
int HitTestTask(Task* t);
int FindTaskByKind(int kind, int start);
int DrawTaskSprite(Task* t);
int DrawTaskBlended(Task* t);
int DrawBitmapText(const char* text, int x, int y);
int DrawEnemyLifeGauge(double life, double maximum);
double AngleToTask(double x, double y, int index);
void BuildSpriteTable();
int SlotOf(const Task* t);
// The gauge boss in the lowest slot, or -1; *maximum gets its gauge maximum.
int FindGaugeBoss(int* maximum);
void FreeAllBullets();
double AimAngle(const Task* t);

// Controllers.
int TitleInit(Task*);
int TitleUpdate(Task*);
int ContinueInit(Task*);
int ContinueUpdate(Task*);
int StageScriptInit(Task*);
int StageScriptUpdate(Task*);

// Player.
int PlayerInit(Task*);
int PlayerUpdate(Task*);
int PlayerDeathUpdate(Task*);
int PlayerShotInit(Task*);
int PlayerShotUpdate(Task*);
int SplittingShotInit(Task*);
int SplittingShotUpdate(Task*);
int LaserShotInit(Task*);
int LaserShotUpdate(Task*);
int BombInit(Task*);
int BombUpdate(Task*);

// Items.
int PowerUpItemInit(Task*);
int PowerUpItemUpdate(Task*);
int LaserItemInit(Task*);
int LaserItemUpdate(Task*);
int FullPowerItemInit(Task*);
int FullPowerItemUpdate(Task*);

// Effects.
int StarInit(Task*);
int BigBlastInit(Task*);
int SmallBlastInit(Task*);
int BombBlastInit(Task*);
int BigSparkInit(Task*);
int HitSparkInit(Task*);
int BombLightInit(Task*);
int ShockRingInit(Task*);
int BossRingInit(Task*);
int BombRingInit(Task*);
int StarUpdate(Task*);
int BlastUpdate(Task*);
int SparkUpdate(Task*);
int ShockRingUpdate(Task*);
int ImplodeRingUpdate(Task*);

// Enemies.
extern const TaskRoutine EnemyInits[12];
extern const TaskRoutine EnemyUpdates[12];
int EnemyExplodeUpdate(Task*);
// The frame ending shared by every enemy: sparks, leaving, collision, death.
// Returns 1 when the task died this frame.
int EnemyFrameEnd(Task* t, bool big);

// Enemy bullets.
// clang-format off
#define BULLET_BEHAVIOURS(X) \
    X(StraightBullet)        \
    X(HomingBullet)          \
    X(SideFireBullet)        \
    X(AimedTripleBullet)     \
    X(LeftFireBullet)        \
    X(AimedNineBullet)       \
    X(CurveBullet)           \
    X(AccelCurveBullet)      \
    X(Turn90Bullet)          \
    X(SpinSplitBullet)       \
    X(WideBullet)            \
    X(CurveCwBullet)         \
    X(CurveCcwBullet)        \
    X(CcwSplitBullet)        \
    X(CwSplitBullet)         \
    X(ReaimBullet)           \
    X(StopTurnBullet)        \
    X(SpinSplitWideBullet)   \
    X(Burst3Bullet)          \
    X(Burst18Bullet)
// clang-format on
#define DECLARE_BULLET(name) \
    int name##Init(Task*);   \
    int name##Update(Task*);
BULLET_BEHAVIOURS(DECLARE_BULLET)
#undef DECLARE_BULLET

// Big enemies.
extern const TaskRoutine BigEnemyInits[12];
extern const TaskRoutine BigEnemyUpdates[12];
int BigEnemy3Update(Task*);
int BigEnemy4Update(Task*);
int BigEnemy7Update(Task*);
int BigExplodeUpdate(Task*);

// Bosses.
int Boss0Init(Task*);
int Boss0Update(Task*);
int Boss1Init(Task*);
int Boss1Update(Task*);
int Boss2Init(Task*);
int Boss2Update(Task*);
int Boss0TurretAInit(Task*);
int Boss0TurretAUpdate(Task*);
int Boss0TurretBInit(Task*);
int Boss0TurretBUpdate(Task*);
int Boss0TurretCInit(Task*);
int Boss0TurretCUpdate(Task*);
int BossDeathUpdate(Task*);
