/*
 * Implements the library's Api functions over one shared State. Input comes from fields a test
 * sets, optionally per frame through OnFrame, and draw, flip, sound, music and log calls are
 * appended to lists for later checks. ApiGetRandomInt draws from a Mersenne Twister and records
 * each bound and result in RandomDraws. Files are served from the in-memory Files map first and
 * from disk second, through integer handles into a private table. Reset must be called between
 * tests to restore the State, reseed the generator and drop open files.
 */
#include "fake/fake_api.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "tarvo.h"

namespace fake {

namespace {

// The one State that S() hands out and that every Api function reads or writes.
State state;

// MT19937 with the 1998 reference seeding, as the library's generator.
struct Twister {
    uint32_t Mt[624];
    // An index of 624 marks the table as used up, so the first draw after seeding regenerates it.
    int Index = 624;
    void Seed(uint32_t seed)
    {
        for (int i = 0; i < 624; ++i) {
            Mt[i] = seed & 0xffff0000u;
            seed = seed * 69069u + 1u;
            Mt[i] |= seed >> 16;
            seed = seed * 69069u + 1u;
        }
        Index = 624;
    }
    uint32_t operator()()
    {
        if (Index >= 624) {
            for (int k = 0; k < 624; ++k) {
                // Joins the top bit of this entry with the low 31 bits of the next one, wrapping
                // at the end of the table.
                uint32_t y = (Mt[k] & 0x80000000u) | (Mt[(k + 1) % 624] & 0x7fffffffu);
                Mt[k] = Mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
            }
            Index = 0;
        }
        uint32_t y = Mt[Index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }
};
Twister twister;

struct OpenFile {
    std::string Data;
    size_t Pos = 0;
};
// Open files by handle; erasing an entry frees its contents.
std::map<intptr_t, std::unique_ptr<OpenFile>> openFiles;
// Handles start at 1, so the 0 that ApiOpenFileForRead returns on failure never names an open
// file.
intptr_t nextFile = 1;

void Record(Call call, int x, int y, double scale, double angle, int graph, int flag)
{
    // With RecordDraws false, the drawing calls leave no trace at all.
    if (state.RecordDraws) state.Draws.push_back({call, x, y, scale, angle, graph, flag});
}

}  // namespace

State& S() { return state; }

void Reset(uint32_t seed)
{
    // Replaces every field, including OnFrame, Files and the recorded lists.
    state = State{};
    twister.Seed(seed);
    openFiles.clear();
    nextFile = 1;
}

std::vector<DrawCall> DrawsOf(Call call)
{
    std::vector<DrawCall> out;
    for (const DrawCall& d : state.Draws)
        if (d.Kind == call) out.push_back(d);
    return out;
}

}  // namespace fake

using fake::state;

int ApiInitializeLibrary() { return fake::S().InitResult; }
int ApiTerminateLibrary()
{
    state.Terminated += 1;
    return 0;
}
int ApiChangeWindowMode(int) { return 0; }
int ApiSetScreenMode(int, int, int, int) { return 0; }
// Time advances 16 per presented frame, so after 60 flips it reads 960.
int ApiGetMillisecondCount(int) { return state.Flips * 16; }

int ApiProcessMessage()
{
    // OnFrame runs before Quit is read, so a script can set input or request quit for the frame
    // whose number it receives.
    if (state.OnFrame) state.OnFrame(state.Flips);
    return state.Quit;
}

int ApiGetRandomInt(int max)
{
    uint32_t out = fake::twister();
    // Scales the 32-bit draw into 0 to max inclusive, using 64-bit arithmetic so the product
    // cannot overflow; for max 9 and a draw of 0x80000000, (2^31 × 10) >> 32 gives 5.
    int result = (int)(((int64_t)out * (int64_t)((int64_t)max + 1)) >> 32);
    state.RandomDraws.emplace_back(max, result);
    return result;
}

// Only key code 1 gets an answer, taken from EscDown; every other key reads as up.
int ApiIsKeyDown(int keyCode) { return keyCode == 1 ? state.EscDown : 0; }
int ApiGetPadInputBits(int) { return state.PadBits; }
// Packs the channels into bits 16, 8 and 0 without masking them.
uint32_t ApiMakeScreenColor(unsigned int r, unsigned int g, unsigned int b) { return r << 16 | g << 8 | b; }

int ApiFlipScreen()
{
    state.Flips += 1;
    fake::Record(fake::Call::Flip, 0, 0, 0, 0, 0, 0);
    return 0;
}

int ApiLoadImageToGraph(const char*, int) { return state.NextGraph++; }

int ApiLoadDividedImageToGraphs(const char*, int count, int, int, int, int, int* handles, int)
{
    // Fills count consecutive handles from the same counter the single-image loads use.
    for (int i = 0; i < count; ++i) handles[i] = state.NextGraph++;
    return 0;
}

int ApiDeriveSubGraph(int, int, int, int, int) { return state.NextGraph++; }
int ApiClearDrawTarget()
{
    fake::Record(fake::Call::Clear, 0, 0, 0, 0, 0, 0);
    return 0;
}
int ApiSetDrawTarget(int) { return 0; }

int ApiDrawGraphAtPoint(int x, int y, int graph, int trans)
{
    fake::Record(fake::Call::Point, x, y, 1.0, 0, graph, trans);
    return 0;
}

int ApiDrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int)
{
    fake::Record(fake::Call::Rotated, x, y, scale, angle, graph, trans);
    return 0;
}

int ApiDrawRectangle(int x1, int y1, int x2, int y2, uint32_t colour, int fill)
{
    // Width and height go into the scale and angle slots, and the colour into the graph slot.
    fake::Record(fake::Call::Rect, x1, y1, x2 - x1, y2 - y1, (int)colour, fill);
    return 0;
}

int ApiSetBlendMode(int mode, int parameter)
{
    fake::Record(fake::Call::Blend, mode, parameter, 0, 0, 0, 0);
    return 0;
}

int ApiLoadSoundFile(const char* fileName, int, int)
{
    int h = state.NextSound++;
    // Loading the same name twice gives a new handle and overwrites that name's entry.
    state.SoundHandles[fileName] = h;
    return h;
}

int ApiPlaySoundHandle(int handle, int, int)
{
    // Tagged with the current flip count, so tests can tell on which presented frame the sound
    // played.
    state.Sounds.push_back({handle, state.Flips});
    return 0;
}

int ApiWriteLogString(const char* text)
{
    state.Log += text;
    return -1;
}

int ApiPlayMusicFile(const char* fileName, int)
{
    state.Music.push_back(fileName);
    return 0;
}

intptr_t ApiOpenFileForRead(const char* fileName)
{
    auto file = std::make_unique<fake::OpenFile>();
    // An in-memory file with the same name hides the one on disk.
    auto it = state.Files.find(fileName);
    if (it != state.Files.end()) {
        file->Data = it->second;
    } else {
        std::FILE* f = std::fopen(fileName, "rb");
        if (!f) return 0;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file->Data.append(buf, n);
        std::fclose(f);
    }
    intptr_t h = fake::nextFile++;
    fake::openFiles[h] = std::move(file);
    return h;
}

int ApiCloseReadFile(intptr_t handle) { return fake::openFiles.erase(handle) ? 0 : -1; }

// At most size - 1 bytes; only CR LF ends a line; -1 at the end, buffer untouched.
int ApiReadFileLine(char* buffer, int size, intptr_t handle)
{
    auto it = fake::openFiles.find(handle);
    if (it == fake::openFiles.end()) return -1;
    fake::OpenFile& f = *it->second;
    if (f.Pos >= f.Data.size()) return -1;
    // Example: with data "ab\r\ncd" and size 10, the first call stops at the CR LF, returns 2 with
    // "ab" and moves Pos to 4; the second returns 2 with "cd"; the third returns -1. A line longer
    // than size - 1 is split, and its rest comes on the next call.
    size_t avail = std::min<size_t>(size - 1, f.Data.size() - f.Pos);
    const char* p = f.Data.data() + f.Pos;
    size_t len = avail;
    size_t consumed = avail;
    for (size_t i = 0; i < avail; ++i) {
        if (p[i] == '\0') {
            len = consumed = i;
            break;
        }
        if (p[i] == '\r' && i + 1 < avail && p[i + 1] == '\n') {
            len = i;
            consumed = i + 2;
            break;
        }
    }
    std::memcpy(buffer, p, len);
    // The cap of size - 1 leaves room for this terminator.
    buffer[len] = '\0';
    f.Pos += consumed;
    return (int)len;
}
