// The generated data files: the sizes and cuts the game loads, colour keys, sound and
// music formats, and stage scripts the reader and the interpreter handle as intended.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_test_util.h"
#include "tarvo.h"

namespace {

// Whole file as bytes; a file that does not open gives an empty string, which the size checks
// below catch.
std::string Read(const std::string& name)
{
    std::ifstream f(std::string(GAMEDATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Little-endian; the top byte is widened to uint32_t before shifting by 24, so the value is built
// without a signed int overflow. Bytes 80, 0, 0, 0 give 80.
uint32_t U32(const std::string& b, size_t at)
{
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

uint16_t U16(const std::string& b, size_t at) { return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8); }

// Splits on CRLF only, so a lone LF stays inside a line, where it is caught later. "a\r\nb\r\n"
// gives {"a", "b"} with no empty last line, because start reaches the size exactly.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace

TEST(GameData, ImagesHaveTheSizesTheGameCutsAndKeepClearOfTheKey)
{
    struct Image {
        const char* Name;
        int W, H;
    } images[] = {
        {"font.bmp", 80, 64},     {"msaicn.bmp", 16, 16},    {"ef_gezi.bmp", 4, 24},   {"my_ship.bmp", 160, 32},
        {"my_shot.bmp", 32, 30},  {"ef_star.bmp", 5, 12},    {"en_shot.bmp", 38, 36},  {"ef_bom.bmp", 120, 24},
        {"ef_hibana.bmp", 72, 8}, {"ef_syo2.bmp", 96, 96},   {"ef_hikari.bmp", 48, 3}, {"ef_bom2.bmp", 72, 24},
        {"ef_syo.bmp", 96, 96},   {"en_mini.bmp", 192, 64},  {"it_up.bmp", 48, 24},    {"en_boss.bmp", 256, 128},
        {"it_upf.bmp", 48, 48},   {"en_boss2.bmp", 256, 32}, {"en_boss3.bmp", 48, 48}, {"en_lbshot.bmp", 32, 48}};
    // Standard BMP header fields: width at 18, height at 22, bit count at 28, compression at 30,
    // pixels after 54 bytes.
    for (const Image& im : images) {
        std::string b = Read(im.Name);
        ASSERT_GE(b.size(), 54u) << im.Name;
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ((int)U32(b, 18), im.W) << im.Name;
        EXPECT_EQ((int)U32(b, 22), im.H) << im.Name;
        EXPECT_EQ(U16(b, 28), 24) << im.Name;
        EXPECT_EQ(U32(b, 30), 0u) << im.Name;
        // Rows pad to four bytes: width 5 gives 15 bytes, rounded to 16.
        int stride = (im.W * 3 + 3) & ~3;
        ASSERT_EQ(b.size(), 54u + stride * im.H) << im.Name;
        int opaque = 0, dark = 0;
        for (int y = 0; y < im.H; ++y)
            for (int x = 0; x < im.W; ++x) {
                size_t at = 54 + y * stride + x * 3;
                int bl = (uint8_t)b[at], g = (uint8_t)b[at + 1], r = (uint8_t)b[at + 2];
                // Pure black is the key itself and is skipped; only visible pixels are counted.
                if (r == 0 && g == 0 && bl == 0) continue;
                opaque++;
                // In 5:6:5 a pixel becomes the key when every channel falls to zero.
                if ((r >> 3) == 0 && (g >> 2) == 0 && (bl >> 3) == 0) dark++;
            }
        EXPECT_GT(opaque, 0) << im.Name;
        EXPECT_EQ(dark, 0) << im.Name;
    }
    std::string jpg = Read("title.jpg");
    ASSERT_GT(jpg.size(), 4u);
    // JPEG start-of-image marker.
    EXPECT_EQ((uint8_t)jpg[0], 0xFF);
    EXPECT_EQ((uint8_t)jpg[1], 0xD8);
}

TEST(GameData, SoundsArePcmWithTheFormatChunkFirst)
{
    // A 44-byte header with nothing between the fmt and data chunks: RIFF size at 4 is the file
    // size less 8, the format tag is at 20, the data size at 40 is the file size less 44.
    for (const char* name : {"bom13.wav", "bom30.wav", "cursor37.wav", "shot.wav", "freeze01.wav"}) {
        std::string b = Read(name);
        ASSERT_GT(b.size(), 44u) << name;
        EXPECT_EQ(b.substr(0, 4), "RIFF");
        EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(U16(b, 20), 1) << name;  // PCM
        EXPECT_EQ(U32(b, 4), b.size() - 8) << name;
        EXPECT_EQ(b.substr(36, 4), "data");
        EXPECT_EQ(U32(b, 40), b.size() - 44) << name;
    }
}

TEST(GameData, MusicIsFormatZeroEndingOnABarLine)
{
    for (const char* name : {"hukushu.mid", "junkey.mid", "ouka201.mid", "batof3.mid", "thsh.mid", "kikai.mid"}) {
        std::string b = Read(name);
        ASSERT_GT(b.size(), 22u) << name;
        EXPECT_EQ(b.substr(0, 4), "MThd");
        // Byte 9 is the low byte of the big-endian format field; the track header follows the
        // 14-byte MThd chunk.
        EXPECT_EQ((uint8_t)b[9], 0) << "format 0";
        EXPECT_EQ(b.substr(14, 4), "MTrk");
        // The track's last event is End of Track.
        EXPECT_EQ(b.substr(b.size() - 3), std::string("\xFF\x2F\x00", 3)) << name;
    }
}

TEST(GameData, StageScriptsAreWellFormedForTheInterpreter)
{
    // Types are gathered over all three stages and checked at the end.
    std::set<int> enemies, bigs, bosses;
    for (int stage = 1; stage <= 3; ++stage) {
        char name[32];
        std::snprintf(name, sizeof name, "stage%d.scr", stage);
        std::string text = Read(name);
        ASSERT_FALSE(text.empty());
        // The trailing CRLF makes every line complete, so Lines leaves no partial last line.
        ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
        std::vector<std::string> lines = Lines(text);
        ASSERT_LE(lines.size(), 256u);
        EXPECT_EQ(lines.back(), "end") << name;
        bool musicBeforeBoss = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            SCOPED_TRACE(std::string(name) + ": " + l);
            EXPECT_LE(l.size(), 29u);
            EXPECT_EQ(l.find('\n'), std::string::npos);
            EXPECT_NE(l.back(), ' ');
            if (l == "gamestart") {
                EXPECT_TRUE(stage == 1 && i == 0);
            }
            if (l == "end") {
                EXPECT_EQ(i, lines.size() - 1);
            }
            std::istringstream in(l);
            std::string cmd;
            int type = 0, p = 0;
            // Fields missing from a line stay at their zero starts, so a command without a side
            // has side 0.
            char side = 0;
            in >> cmd >> type >> p >> side;
            if (cmd == "music") musicBeforeBoss = true;
            if (cmd == "enemy") {
                enemies.insert(type);
                // Type 8 flies right: it comes from the left.
                if (side == 'r') {
                    EXPECT_NE(type, 8);
                }
                if (side == 'l' || side == 'r') {
                    EXPECT_TRUE(type == 2 || type == 3 || type == 7 || type == 8 || type == 11);
                }
            }
            if (cmd == "big") {
                bigs.insert(type);
                if (type == 3 || type == 4 || type == 7) {
                    EXPECT_EQ(side, 't');
                    EXPECT_TRUE(p >= 64 && p <= 256);
                }
            }
            if (cmd == "boss") {
                bosses.insert(type);
                EXPECT_TRUE(musicBeforeBoss);
                EXPECT_EQ(side, 't');
                // The boss line must be third from last: boss, a wait, then end.
                ASSERT_EQ(i + 3, lines.size());
                int wait = 0;
                // If the next line is not a wait, `wait` stays 0 and the check fails.
                std::sscanf(lines[i + 1].c_str(), "wait %d", &wait);
                EXPECT_GE(wait, 200);  // the death sequence lasts 200 frames
            }
        }
        std::istringstream first(lines[0]);
        std::string w;
        first >> w;
        if (stage > 1) {
            EXPECT_EQ(w, "music");
        }
    }
    // Together the stages must use 12 small and 12 big types.
    EXPECT_EQ(enemies.size(), 12u);
    EXPECT_EQ(bigs.size(), 12u);
    EXPECT_EQ(bosses, (std::set<int>{0, 1, 2}));
}

// The three generated scripts run by the interpreter, read as the game reads them: every
// enemy is taken off the field as soon as it appears (so no boss holds the script for long
// and the ship is never hit), and the scripts play their music, send every small, big and
// boss type and end in the game-clear state.
TEST(GameData, StageScriptsRunThroughAllThreeStagesToTheClear)
{
    gametest::FreshWorld();
    for (int stage = 1; stage <= 3; ++stage) {
        char name[32];
        std::snprintf(name, sizeof name, "stage%d.scr", stage);
        // The scripts are served from the fake file store and read line by line through the game's
        // own file calls into StageScripts.
        fake::S().Files[name] = Read(name);
        intptr_t f = ApiOpenFileForRead(name);
        for (int i = 0; i < kScriptLines; ++i) ApiReadFileLine(StageScripts[stage - 1][i], kScriptLineSize, f);
        ApiCloseReadFile(f);
    }
    Task& script = gametest::Spawn(StageScriptInit, 0, 0);
    std::set<TaskRoutine> seen;
    int frames = 0;
    // At most 72000 frames; the loop stops once the game state reaches 3.
    for (; frames < 60 * 60 * 20 && G.GameState != 3; ++frames) {
        GameFrame();
        FreeAllBullets();
        for (Task& t : TaskPool)
            if (t.kind == KindEnemy) {
                seen.insert(t.update);
                // Freeing each enemy right after it is recorded keeps any boss from holding the
                // script.
                t.kind = KindFree;
                t.update = StarUpdate;  // no longer found as a living boss
            }
    }
    EXPECT_EQ(G.GameState, 3);
    // The script task's work[0] must end at 4.
    EXPECT_EQ(script.work[0], 4);
    // Exactly one task still runs PlayerUpdate, so the ship survived.
    EXPECT_EQ(gametest::CountUpdate(PlayerUpdate), 1);
    EXPECT_GE(fake::S().Music.size(), 3u);
    for (TaskRoutine boss : {Boss0Update, Boss1Update, Boss2Update}) EXPECT_EQ(seen.count(boss), 1u);
    // Each init is run on a blank Task to learn its update routine, which must appear among those
    // seen.
    for (int i = 0; i < 12; ++i) {
        Task probe{};
        EnemyInits[i](&probe);
        EXPECT_EQ(seen.count(probe.update), 1u) << "small type " << i;
        Task big{};
        BigEnemyInits[i](&big);
        EXPECT_EQ(seen.count(big.update), 1u) << "big type " << i;
    }
    std::printf("the three stages ran in %d frames\n", frames);
}
