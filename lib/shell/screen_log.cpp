// The on-screen log.
#include "shell/screen_log.h"

#include <algorithm>
#include <cstring>

#include "core/library_state.h"
#include "font/font.h"
#include "screen/screen.h"
#include "softrender/pixel_format.h"

namespace {

ScreenLogState& L() { return gLibraryState.screenLog; }

int VisibleLines()
{
    int height = 480;
    GetScreenSize(nullptr, &height);
    return L().fontSize > 0 ? std::min(height / L().fontSize, kScreenLogLines) : 0;
}

// Starts the log when needed and makes sure of its font; false when it cannot start yet.
bool Ready()
{
    if (!L().started && StartupScreenLog() != 0) return false;
    PrepareScreenLogFont();
    return true;
}

}  // namespace

int StartupScreenLog()
{
    if (GetDirectDrawObject() == nullptr || gLibraryState.window == nullptr) return -1;
    ScreenLogState& l = L();
    if (l.started) return 0;
    l.started = 1;
    l.fontSize = 16;
    l.fontHandle = -1;
    l.fontNeeded = 1;
    PrepareScreenLogFont();
    l.showFlag = 0;
    l.tabWidth = 4;
    l.currentLine = 0;
    l.column = 0;
    l.lineWidth = 0;
    std::memset(l.text, 0, sizeof l.text);
    return 0;
}

int EndScreenLog()
{
    ScreenLogState& l = L();
    if (!l.started) return 0;
    if (l.fontNeeded == 0 && l.fontHandle != -1) DeleteFontHandle(l.fontHandle);
    l.fontHandle = -1;
    l.fontNeeded = 1;
    l.started = 0;
    return 0;
}

int GetScreenLogShowFlag() { return L().showFlag; }

int SetScreenLogShowFlag(int flag)
{
    L().showFlag = flag;
    return 0;
}

int PrepareScreenLogFont()
{
    ScreenLogState& l = L();
    if (l.fontNeeded != 1) return 0;
    l.fontHandle = CreateFontToHandle(nullptr, l.fontSize, 4, 1, -1, -1, 0, -1, -1);
    l.fontNeeded = 0;
    SetFontDeletedFlag(l.fontHandle, &l.fontNeeded);
    return 0;
}

int ScreenLogNewLine()
{
    if (!Ready()) return 0;
    ScreenLogState& l = L();
    if (l.currentLine + 1 < VisibleLines()) {
        ++l.currentLine;
    } else {
        for (int i = 1; i <= l.currentLine; ++i) std::memcpy(l.text[i - 1], l.text[i], kScreenLogLineBytes);
    }
    std::memset(l.text[l.currentLine], 0, kScreenLogLineBytes);
    l.column = 0;
    l.lineWidth = 0;
    return 0;
}

int PutScreenLogChar(const char* character)
{
    if (!Ready()) return 0;
    ScreenLogState& l = L();
    // A lead byte at the very end of the text stands alone: its terminator is no trail byte.
    int n = (IsDoubleByteLead(character, gLibraryState.codePageClass) && character[1] != '\0') ? 2 : 1;
    int screenWidth = 640;
    GetScreenSize(&screenWidth, nullptr);
    int width;
    if (l.column + n >= kScreenLogLineBytes) {
        ScreenLogNewLine();
        width = MeasureFontString(character, n, l.fontHandle, 0);
    } else {
        width = MeasureFontString(character, n, l.fontHandle, 0);
        if (l.lineWidth + std::max(width, 0) >= screenWidth) ScreenLogNewLine();
    }
    l.lineWidth += std::max(width, 0);
    char* line = l.text[l.currentLine];
    std::memcpy(line + l.column, character, static_cast<size_t>(n));
    line[l.column + n] = '\0';
    l.column += n;
    return n;
}

int PrintScreenLog(const char* text)
{
    if (!text || !Ready()) return 0;
    for (const char* p = text; *p; ++p) {
        switch (static_cast<unsigned char>(*p)) {
            case 9:
                for (int i = 0; i < L().tabWidth; ++i) PutScreenLogChar(" ");
                break;
            case 10:
                ScreenLogNewLine();
                break;
            case 7:
            case 8:
            case 11:
            case 12:
            case 13:
            case '?':
                break;
            default:
                if (PutScreenLogChar(p) == 2) ++p;
                break;
        }
    }
    return 0;
}

int ClearScreenLog()
{
    if (!Ready()) return 0;
    ScreenLogState& l = L();
    std::memset(l.text, 0, sizeof l.text);
    l.currentLine = 0;
    l.column = 0;
    l.lineWidth = 0;
    return 0;
}

int DrawScreenLog()
{
    if (!Ready()) return 0;
    ScreenLogState& l = L();
    uint32_t white = MakeScreenColor(255, 255, 255), black = MakeScreenColor(0, 0, 0);
    for (int i = 0, n = VisibleLines(); i < n; ++i)
        DrawStringWithFont(0, i * l.fontSize, l.text[i], white, l.fontHandle, black, 0);
    return 0;
}
