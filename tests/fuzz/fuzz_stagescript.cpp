// Stage scripts from arbitrary bytes: the interpreter must stay inside its three stages of
// 256 lines, bound its command word and end each frame, whatever the files hold.
#include <cstdint>
#include <cstring>

#include "fake/fake_api.h"
#include "game.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::Reset();
    fake::S().RecordDraws = false;
    ResetGameForTest();
    BuildSpriteTable();
    // Lines as the 32-byte reader cuts them: at most 31 bytes, CR LF ends a line.
    size_t pos = 0;
    for (int stage = 0; stage < 3 && pos < size; ++stage)
        for (int line = 0; line < kScriptLines && pos < size; ++line) {
            char* out = StageScripts[stage][line];
            size_t n = 0;
            while (n < 31 && pos < size) {
                if (data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n') {
                    pos += 2;
                    break;
                }
                if (data[pos] == 0) {
                    ++pos;
                    break;
                }
                out[n++] = (char)data[pos++];
            }
            out[n] = '\0';
        }
    G.GameState = 1;
    CreateTask(StageScriptInit, 0, 0);
    for (int frame = 0; frame < 40 && G.GameState != 3; ++frame) GameFrame();
    return 0;
}
