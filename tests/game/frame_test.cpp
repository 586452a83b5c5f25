// The frame loop, the clear tally, the high-score file, the controllers and the script reader.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "game_test_util.h"
#include "tarvo.h"

using namespace gametest;

namespace {

// Writes the bytes exactly as given. The temporary stream closes at the end of the statement, so
// the file is complete before the game or the next read opens it.
void WriteBytes(const char* name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string ReadBytes(const char* name)
{
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Encodes a value as four little-endian bytes, the layout the score file is checked against. Going
// through uint32_t keeps the shifts defined for negatives: -7 becomes 0xFFFFFFF9, whose bytes are
// F9 FF FF FF.
std::string Le(int32_t v)
{
    uint32_t u = (uint32_t)v;
    return std::string{(char)(u & 0xff), (char)((u >> 8) & 0xff), (char)((u >> 16) & 0xff), (char)(u >> 24)};
}

}  // namespace

// In state 3 the first frame turns the game figures into six bonus lines and sets the clear phase
// to 1. From the figures set here the lines are: 500000; (2 - 1 + 8) x 10000 = 90000; (3 - 2 + 8)
// x 50000 = 450000; 5000000 less 100 per frame played = 4900000; 250 kills x 5000 less a million =
// 250000; and 2 continues x -100000 = -200000.
TEST(GameTally, SixBonusLinesFromTheGameFigures)
{
    FreshWorld();
    G.GameState = 3;
    G.Bombs = 2;
    G.Lives = 3;
    int32_t* s = G.PlayStats;
    s[StatBombsUsed] = 1;
    s[StatShipsLost] = 2;
    s[StatFramesPlayed] = 1000;
    s[StatKills] = 250;
    s[StatContinues] = 2;
    GameFrame();
    EXPECT_EQ(s[StatClearPhase], 1);
    // The first frame has already moved 1000 of each line.
    EXPECT_EQ(s[0], 500000 - 1000);
    EXPECT_EQ(s[1], (2 - 1 + 8) * 10000 - 1000);
    EXPECT_EQ(s[2], (3 - 2 + 8) * 50000 - 1000);
    EXPECT_EQ(s[3], 5000000 - 1000 * 100 - 1000);
    EXPECT_EQ(s[4], 250 * 5000 - 1000000 - 1000);
    // The negative line moves up toward zero, so it gains the 1000 that the other lines lose.
    EXPECT_EQ(s[5], 2 * -100000 + 1000);
    // Five positive lines add 1000 each and the negative one takes 1000 away, so one frame adds
    // 5000 - 1000 = 4000 points.
    EXPECT_EQ(G.Score, 5 * 1000 - 1000);
}

// With the phase already at 1, each frame moves a line by at most 1000 toward zero. 2500 goes to
// 1500, then 500, then 0, and the last step takes only the 500 that is left.
TEST(GameTally, LinesCountAtMost1000PerFrame)
{
    FreshWorld();
    G.GameState = 3;
    G.PlayStats[StatClearPhase] = 1;
    G.PlayStats[0] = 2500;
    G.PlayStats[1] = -2500;
    G.PlayStats[6] = 999;
    std::vector<int> first, second;
    for (int i = 0; i < 3; ++i) {
        GameFrame();
        first.push_back(G.PlayStats[0]);
        second.push_back(G.PlayStats[1]);
    }
    EXPECT_EQ(first, (std::vector<int>{1500, 500, 0}));
    EXPECT_EQ(second, (std::vector<int>{-1500, -500, 0}));
    EXPECT_EQ(G.Score, 999);
}

// Z is held throughout. The tally ignores it for its first 59 frames, takes it on the sixtieth and
// moves to phase 2.
TEST_F(TempDirTest, TallyTakesZOnlyFromItsSixtiethFrameAndASecondZEndsTheGame)
{
    G.GameState = 3;
    G.Score = 100;
    fake::S().PadBits = 0x10;
    for (int frame = 1; frame <= 59; ++frame) {
        ASSERT_EQ(GameFrame(), 0);
        ASSERT_EQ(G.PlayStats[StatClearPhase], 1) << frame;
    }
    EXPECT_EQ(GameFrame(), 0);
    EXPECT_EQ(G.PlayStats[StatClearPhase], 2);
    // The timer restarts at 60 and already counts in the frame that took the first Z.
    for (int i = 0; i < 58; ++i) ASSERT_EQ(GameFrame(), 0);
    // Until the second Z is taken no score file exists. The frame that takes it returns 1 and
    // writes the score.
    EXPECT_FALSE(std::filesystem::exists("score.b"));
    EXPECT_EQ(GameFrame(), 1);
    EXPECT_EQ(ReadBytes("score.b"), Le(G.Score));
    // The store leaves no score.b.*.tmp file behind.
    EXPECT_EQ(ScoreTemporaryFiles(), std::set<std::string>{});
}

TEST_F(TempDirTest, ScoreFileRewrittenOnlyWhenTheScoreReachesTheStoredOne)
{
    // Stored is the file content before the call, and empty means no file. Rewritten says whether
    // the file must then hold exactly Le(Score), and High is the expected high score. The file is
    // rewritten when the score is at least the stored value or when no four-byte value is stored.
    // For example, 999 against a stored 1000 leaves the file untouched, while the high score still
    // reads 1000 from it.
    struct Case {
        std::string Stored;
        int32_t Score;
        bool Rewritten;
        int32_t High;
    } cases[] = {
        {"", 5, true, 5},                    // no file
        {Le(1000) + "x", 999, false, 1000},  // lower: untouched
        {Le(1000) + "x", 1000, true, 1000},  // equal: rewritten (the extra byte goes)
        {Le(-7), -7, true, -7},
        {"ab", 3, true, 3},  // a short file holds no value
        {Le(123456789), 123456790, true, 123456790},
    };
    for (const Case& c : cases) {
        // Deleting first gives the no-file case; std::filesystem::remove just returns false when
        // there is nothing to delete.
        std::filesystem::remove("score.b");
        if (!c.Stored.empty()) WriteBytes("score.b", c.Stored);
        G.Score = c.Score;
        // Zeroed so the expected high score comes only from the file and the score. The -7 case
        // ends at -7, not at this 0.
        G.HighScore = 0;
        StoreHighScore();
        EXPECT_EQ(ReadBytes("score.b"), c.Rewritten ? Le(c.Score) : c.Stored) << c.Score;
        EXPECT_EQ(G.HighScore, c.High);
        EXPECT_EQ(ScoreTemporaryFiles(), std::set<std::string>{});
    }
}

TEST_F(TempDirTest, GameStartReadsTheHighScoreOnlyFromFourBytes)
{
    // Two bytes are too short to hold a value, so the 77 set before stays. Four bytes replace it
    // with 4321.
    for (auto [bytes, expected] : {std::pair<std::string, int>{"ab", 77}, {Le(4321), 4321}}) {
        FreshWorld();
        WriteBytes("score.b", bytes);
        G.HighScore = 77;
        PressZOnTheTitle();
        EXPECT_EQ(G.GameState, 1);
        EXPECT_EQ(G.HighScore, expected);
        // Starting a game puts the stage script reader in slot 0.
        EXPECT_EQ(TaskPool[0].update, StageScriptUpdate);
    }
}

// Starting a game resets the score, sets lives to 5 and bombs to 3, and carries the kill count and
// the next extend threshold over.
TEST_F(TempDirTest, PlayStatsAndTheNextExtendOutliveAGame)
{
    G.GameState = 0;
    G.PlayStats[StatKills] = 7;
    G.PlayStats[StatNextExtend] = 600000;
    G.Score = 12345;
    Task& title = Spawn(TitleInit, 0, 0);
    // Set to 59 so that Z is taken and the game starts in this single frame.
    title.work[0] = 59;
    fake::S().PadBits = 0x10;
    GameFrame();
    EXPECT_EQ(G.GameState, 1);
    EXPECT_EQ(G.Score, 0);
    EXPECT_EQ(G.PlayStats[StatKills], 7);
    EXPECT_EQ(G.PlayStats[StatNextExtend], 600000);
    EXPECT_EQ(G.Lives, 5);
    EXPECT_EQ(G.Bombs, 3);
}

// Esc makes GameFrame return 1 in each of states 0 to 3, before any task update or screen flip.
TEST(GameLoop, EscEndsTheProgramFromEveryState)
{
    for (int state = 0; state <= 3; ++state) {
        FreshWorld();
        G.GameState = state;
        Task& t = Spawn(EnemyInits[0], 100, 100);
        fake::S().EscDown = 1;
        EXPECT_EQ(GameFrame(), 1);
        // The enemy's work[0] staying 0 is how the check sees that its update did not run.
        EXPECT_EQ(t.work[0], 0) << "no update ran";
        EXPECT_EQ(fake::S().Flips, 0);
    }
    fake::Reset();
    // Esc goes down on the third call of the frame hook. GameMain then stops after three flips,
    // returns 0 and terminates once.
    fake::S().OnFrame = [](int frame) { fake::S().EscDown = frame == 3; };
    EXPECT_EQ(GameMain(), 0);
    EXPECT_EQ(fake::S().Flips, 3);
    EXPECT_EQ(fake::S().Terminated, 1);
    fake::Reset();
    // A failing start-up makes GameMain return that result, -1 here, without terminating.
    fake::S().InitResult = -1;
    EXPECT_EQ(GameMain(), -1);
    EXPECT_EQ(fake::S().Terminated, 0);
}

// Leaves the task untouched, so it stays where it was spawned.
int StillUpdate(Task*) { return 0; }
// A resting sprite at a known place, to see where the shake draws it.
int StillSpriteInit(Task* t)
{
    t->kind = KindItem;
    t->sprite = SpriteTable[45];
    // Zero speed keeps it still, so any shift in where it is drawn comes from the shake alone.
    t->speed = 0;
    t->update = StillUpdate;
    t->draw = DrawTaskSprite;
    return 0;
}

TEST(GameLoop, ScreenShakeMovesRightAndDownAndPanelIsNotShaken)
{
    FreshWorld();
    Spawn(StillSpriteInit, 100, 200);
    // The frame accepts at most a 100-frame timer and amplitudes of 32. The 500 is cut to 100
    // before counting, so frame 0 leaves 99, and the X amplitude of 50 becomes 32.
    G.ShakeTimer = 500;
    G.ShakeAmplitudeX = 50;
    G.ShakeAmplitudeY = 10;
    std::set<int> dxs, dys;
    for (int frame = 0; frame < 100; ++frame) {
        // Each amplitude as it stands before the frame, capped at 32 the way the frame caps it.
        int ampX = std::min(G.ShakeAmplitudeX, 32), ampY = std::min(G.ShakeAmplitudeY, 32);
        fake::S().Draws.clear();
        GameFrame();
        EXPECT_EQ(G.ShakeTimer, 99 - frame);
        // Both amplitudes drop by 2 whenever the timer left is a multiple of 8.
        if (G.ShakeTimer % 8 == 0) {
            ampX -= 2;
            ampY -= 2;
        }
        EXPECT_EQ(G.ShakeAmplitudeX, ampX);
        EXPECT_EQ(G.ShakeAmplitudeY, ampY);
        // The sprite is drawn moved by this frame's offsets, within the amplitudes of the frame.
        auto sprites = fake::DrawsOf(fake::Call::Rotated);
        ASSERT_EQ(sprites.size(), 1u);
        EXPECT_EQ(sprites[0].X, 100 + G.ShakeOffsetX);
        EXPECT_EQ(sprites[0].Y, 200 + G.ShakeOffsetY);
        // The offset range is checked only while the amplitude the frame started with is positive.
        // Over 100 frames the timer passes 13 multiples of 8 (96 down to 0), so X falls from 32 to
        // 6 while Y falls from 10 to -16.
        if (ampX + 2 > 0) {
            EXPECT_GE(G.ShakeOffsetX, 0);
            EXPECT_LE(G.ShakeOffsetX, std::min(ampX + 2, 32));
        }
        dxs.insert(G.ShakeOffsetX);
        dys.insert(G.ShakeOffsetY);
        // The panel is drawn where it always is.
        auto rects = fake::DrawsOf(fake::Call::Rect);
        ASSERT_EQ(rects.size(), 1u);
        // The panel rectangle stays at x 320, y 0 whatever the offsets are.
        EXPECT_EQ(rects[0].X, 320);
        EXPECT_EQ(rects[0].Y, 0);
        EXPECT_EQ(rects[0].Graph, (0 << 16) | (127 << 8) | 255);
    }
    EXPECT_GT(dxs.size(), 5u);  // it does shake
    EXPECT_GT(dys.size(), 3u);
    // The shake is over: nothing moves any more.
    fake::S().Draws.clear();
    // With the timer at 0, this frame draws with zero offsets.
    GameFrame();
    EXPECT_EQ(G.ShakeOffsetX, 0);
    EXPECT_EQ(G.ShakeOffsetY, 0);
    auto sprites = fake::DrawsOf(fake::Call::Rotated);
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].X, 100);
    EXPECT_EQ(sprites[0].Y, 200);
}

// Each continue halves the score and writes the continue count into its last digit. 123450 / 2 =
// 61725 becomes 61721, then 61721 / 2 = 30860 becomes 30862.
TEST(GameContinue, ScoreHalvesAndCountsContinuesInItsLastDigit)
{
    FreshWorld();
    G.Score = 123450;
    const int expected[2] = {61721, 30862};
    for (int i = 0; i < 2; ++i) {
        // Only the pool is cleared and G is kept, so the score and the continue count carry into
        // the second round.
        std::memset(TaskPool, 0, sizeof TaskPool);
        G.GameState = 2;
        Spawn(ContinueInit, 0, 0);
        // The continue screen spawns one full-power item.
        EXPECT_EQ(CountUpdate(FullPowerItemUpdate), 1);
        // Bit 0x20 accepts the continue. The game returns to state 1 with a new ship, the continue
        // task is gone, and the next extend is set to 200000.
        fake::S().PadBits = 0x20;
        GameFrame();
        EXPECT_EQ(G.Score, expected[i]);
        EXPECT_EQ(G.PlayStats[StatNextExtend], 200000);
        EXPECT_EQ(G.GameState, 1);
        EXPECT_EQ(CountUpdate(PlayerUpdate), 1);
        EXPECT_EQ(CountUpdate(ContinueUpdate), 0);
    }
    EXPECT_EQ(G.PlayStats[StatContinues], 2);
}

// A press counts only when Z goes down during the countdown; a key held from before does nothing.
TEST(GameContinue, CountdownTakesNewZPressesAndTimesOutToTheTitle)
{
    FreshWorld();
    G.GameState = 2;
    fake::S().PadBits = 0x10;  // held since the game ended: no count
    Spawn(ContinueInit, 0, 0);
    GameFrame();
    EXPECT_EQ(G.ContinueCountdown, 10);
    // Nine release-and-press pairs bring the countdown from 10 down to 1.
    for (int i = 0; i < 9; ++i) {
        fake::S().PadBits = 0;
        GameFrame();
        fake::S().PadBits = 0x10;
        GameFrame();
    }
    EXPECT_EQ(G.ContinueCountdown, 1);
    fake::S().PadBits = 0;
    // Left alone, the countdown runs out within 60 frames: the title is in slot 0, and the items
    // and the continue task are gone.
    Frames(60);
    EXPECT_EQ(G.GameState, 0);
    EXPECT_EQ(TaskPool[0].update, TitleUpdate);
    EXPECT_EQ(CountKind(KindItem), 0);
    EXPECT_EQ(CountUpdate(ContinueUpdate), 0);
}

namespace {

// Joins the lines with CRLF endings and stores them as stageN.scr. It then reads kScriptLines
// lines into that stage's buffer through ApiReadFileLine, with a 32-byte limit per line.
void LoadScript(int stage, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    char name[16];
    std::snprintf(name, sizeof name, "stage%d.scr", stage);
    fake::S().Files[name] = text;
    intptr_t f = ApiOpenFileForRead(name);
    for (int i = 0; i < kScriptLines; ++i) ApiReadFileLine(StageScripts[stage - 1][i], 32, f);
    ApiCloseReadFile(f);
}

// Spawned first after FreshWorld, the reader takes slot 0, which the later clears from slot 1
// keep.
Task& StartScript() { return Spawn(StageScriptInit, 0, 0); }

// Positions of every enemy in slot order, so the first one spawned comes first.
std::vector<std::pair<double, double>> EnemyPositions()
{
    std::vector<std::pair<double, double>> out;
    for (const Task& t : TaskPool)
        if (t.kind == KindEnemy) out.push_back({t.x, t.y});
    return out;
}

}  // namespace

// With no script loaded every line is empty. The reader stops on the first frame (work[6] becomes
// 1) still at stage 1, and nothing spawns afterwards.
TEST(GameScript, MissingScriptsStopInsteadOfRunningPastTheBuffer)
{
    FreshWorld();
    Task& script = StartScript();
    GameFrame();
    EXPECT_EQ(script.work[6], 1);
    EXPECT_EQ(script.work[0], 1);
    EXPECT_EQ(G.GameState, 1);
    GameFrame();
    EXPECT_EQ(CountKind(KindEnemy), 0);
}

// Stage 1 has no end line, so after its wait the reader goes on into stage 2's item line.
TEST(GameScript, ScriptWithoutEndRunsIntoTheNextStageThenStops)
{
    FreshWorld();
    LoadScript(1, {"wait 2"});
    LoadScript(2, {"item 0 100 t", "wait 5"});
    LoadScript(3, {"wait 1"});
    Task& script = StartScript();
    Frames(3);
    // Past stage 1's lines the reader takes stage 2's, the stage number unchanged.
    EXPECT_EQ(CountKind(KindItem), 1);
    EXPECT_EQ(script.work[0], 1);
    // The reader then stops (work[6] is 1) without clearing the stage, so the state stays 1.
    Frames(10);
    EXPECT_EQ(script.work[6], 1);
    EXPECT_EQ(G.GameState, 1);
}

// Each wait 3 closes a batch of two enemies. Side l puts x at -32 and side r puts x at 352, with
// the number as y. Side t takes the number as x, with y at -32. Every enemy is checked with 3
// added to y.
TEST(GameScript, CommandsSidesAndRepeatedEmptyLines)
{
    FreshWorld();
    LoadScript(1, {"enemy 0 100 l", "", "wait 3", "enemy 0 200 r", "", "wait 3", "enemy 0 150 t", "enemy 0 60",
                   "wait 3", "enemy 12 10 t", "music 6", "music 2", "end"});
    LoadScript(2, {"end"});
    LoadScript(3, {"end"});
    Task& script = StartScript();
    GameFrame();
    auto pos = EnemyPositions();
    ASSERT_EQ(pos.size(), 2u);
    EXPECT_NEAR(pos[0].first, -32, 1e-9);
    EXPECT_NEAR(pos[0].second, 100 + 3, 1e-9);
    EXPECT_NEAR(pos[1].first, -32, 1e-9);
    EXPECT_NEAR(pos[1].second, -32 + 3, 1e-9);
    // Clearing from slot 1 keeps the reader, so only the next batch is counted.
    std::memset(&TaskPool[1], 0, sizeof(Task) * (kPoolSize - 1));
    Frames(3);
    pos = EnemyPositions();
    ASSERT_EQ(pos.size(), 2u);
    EXPECT_NEAR(pos[0].first, 352, 1e-9);
    EXPECT_NEAR(pos[1].first, 352, 1e-9);
    EXPECT_NEAR(pos[1].second, 352 + 3, 1e-9);
    std::memset(&TaskPool[1], 0, sizeof(Task) * (kPoolSize - 1));
    Frames(3);
    pos = EnemyPositions();
    ASSERT_EQ(pos.size(), 2u);
    EXPECT_NEAR(pos[0].first, 150, 1e-9);
    EXPECT_NEAR(pos[1].first, 60, 1e-9);  // no side letter: the stored side 't' again
    EXPECT_NEAR(pos[1].second, -32 + 3, 1e-9);
    std::memset(&TaskPool[1], 0, sizeof(Task) * (kPoolSize - 1));
    // "enemy 12 10 t" adds no enemy, and the two music lines leave one file recorded. "end" then
    // moves the reader to stage 2.
    Frames(3);
    EXPECT_EQ(CountKind(KindEnemy), 0);
    EXPECT_EQ(fake::S().Music, (std::vector<std::string>{"ouka201.mid"}));
    EXPECT_EQ(script.work[0], 2);
    // Stage 2 holds only "end", and within 30 frames the game reaches state 3, the clear tally.
    Frames(30);
    EXPECT_EQ(G.GameState, 3);
}

// "end " with a trailing blank is not taken as the end. The reader goes on to "wait -5", whose
// count stays below zero and holds the item line back for all 200 frames.
TEST(GameScript, EndWithABlankNeverEndsAndNegativeWaitStalls)
{
    FreshWorld();
    LoadScript(1, {"end ", "wait -5", "item 0 100 t", "end"});
    Task& script = StartScript();
    Frames(200);
    EXPECT_EQ(script.work[0], 1);
    EXPECT_EQ(CountKind(KindItem), 0);
    EXPECT_LT(script.work[2], 0);
}

// A wait of the smallest int32 keeps its count at INT32_MIN over three frames rather than
// wrapping, and the item line is never reached.
TEST(GameScript, SmallestWaitStaysInsteadOfWrapping)
{
    FreshWorld();
    LoadScript(1, {"wait -2147483648", "item 0 100 t", "end"});
    Task& script = StartScript();
    Frames(3);
    EXPECT_EQ(script.work[2], INT32_MIN);
    EXPECT_EQ(CountKind(KindItem), 0);
}

// A missing script leaves its stage empty as before, with one log line naming it.
TEST_F(TempDirTest, MissingStageScriptIsNamedInTheLog)
{
    // Stage 2 is given no file.
    std::ofstream("stage1.scr", std::ios::binary) << "gamestart\r\nend\r\n";
    std::ofstream("stage3.scr", std::ios::binary) << "end\r\n";
    ASSERT_EQ(GameStartup(), 0);
    const std::string& log = fake::S().Log;
    EXPECT_NE(log.find("stage2.scr"), std::string::npos) << log;
    EXPECT_EQ(log.find("stage1.scr"), std::string::npos) << log;
    EXPECT_EQ(log.find("stage3.scr"), std::string::npos) << log;
    // A single newline means the log holds one line, naming stage2.scr only.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_STREQ(StageScripts[0][0], "gamestart");
    // Every line of the missing stage stays empty.
    for (int i = 0; i < kScriptLines; ++i) EXPECT_STREQ(StageScripts[1][i], "") << i;
    EXPECT_STREQ(StageScripts[2][0], "end");
}

// A script line holds at most 31 characters, so the longest command word a line can carry
// fits the parser's buffer whole; as an unknown word it does nothing.
TEST(GameScript, UnknownCommandWordOfAFullLineIsIgnored)
{
    FreshWorld();
    std::string word(31, 'q');
    LoadScript(1, {word, "wait 100"});
    StartScript();
    int before = 0;
    for (const Task& t : TaskPool) before += t.kind != 0;
    GameFrame();
    int after = 0;
    for (const Task& t : TaskPool) after += t.kind != 0 && t.update != StarUpdate;
    EXPECT_EQ(after, before);
    EXPECT_EQ(std::strlen(ScriptCommand), 4u);  // "wait", parsed after the long word
    FreshWorld();
    // With an item line after the long word, the item appears in the same frame, so the long word
    // does not stop the reader.
    LoadScript(1, {word, "item 1 100 t", "wait 100"});
    StartScript();
    GameFrame();
    EXPECT_EQ(CountKind(KindItem), 1);
}

// A big enemy with a gauge holds the script. Right after it the count reads 119, and while the big
// enemy lives it reads 119 again 120 frames later, with the item line still waiting.
TEST(GameScript, GaugeBossHoldsTheScriptAndBossLinesWait)
{
    FreshWorld();
    LoadScript(1, {"big 3 160 t", "item 0 100 t", "wait 500"});
    Task& script = StartScript();
    GameFrame();
    EXPECT_EQ(script.work[2], 119);
    Frames(120);
    EXPECT_EQ(CountKind(KindItem), 0);
    EXPECT_EQ(script.work[2], 119);  // looked again: the big enemy lives
    // A task running BigExplodeUpdate is no longer found as the gauge boss, as the pool checks
    // show, so the item line runs within the next 120 frames.
    for (Task& t : TaskPool)
        if (t.update == BigEnemy3Update) t.update = BigExplodeUpdate;
    Frames(120);
    EXPECT_EQ(CountKind(KindItem), 1);
}

// Reaching the next extend at 200000 adds a ship (5 to 6) and raises the threshold by 200000.
TEST(GameScript, ExtendsAndTheSixthShip)
{
    FreshWorld();
    LoadScript(1, {"wait 1000"});
    StartScript();
    G.Score = 200000;
    GameFrame();
    EXPECT_EQ(G.Lives, 6);
    EXPECT_EQ(G.PlayStats[StatNextExtend], 400000);
    // Past 400000 with six ships, no seventh ship is added. Instead bombs read 12, the laser is
    // on, and 10000 points are added. The threshold moves one step, to 600000, although the score
    // is far beyond it.
    G.Score = 1000000;
    GameFrame();
    EXPECT_EQ(G.Lives, 6);
    EXPECT_EQ(G.Bombs, 12);
    EXPECT_EQ(G.LaserMode, 1);
    EXPECT_EQ(G.Score, 1010000);
    EXPECT_EQ(G.PlayStats[StatNextExtend], 600000);
}
