// The on-screen log.
#include "shell/screen_log.h"

#include <algorithm>
#include <cstring>

#include "core/library_state.h"
#include "font/font.h"
#include "screen/screen.h"
#include "softrender/pixel_format.h"

namespace {

// Every function in this file reads and writes the log's fields in the shared library state
// through this accessor.
ScreenLogState& L() { return gLibraryState.ScreenLog; }

// Returns how many log lines fit on the screen: the screen height divided by the font size, capped
// at the buffer's line count. Example: a height of 480 with font size 16 gives 30 lines, and a
// height of 2000 gives 125, which is capped at 80.
int VisibleLines()
{
    int height = 480;
    GetScreenSize(nullptr, &height);
    // A font size of zero or less gives 0 lines, so nothing is drawn and every new line scrolls.
    return L().FontSize > 0 ? std::min(height / L().FontSize, kScreenLogLines) : 0;
}

// Starts the log when needed and makes sure of its font; false when it cannot start yet.
bool Ready()
{
    if (!L().Started && StartupScreenLog() != 0) return false;
    PrepareScreenLogFont();
    return true;
}

}  // namespace

int StartupScreenLog()
{
    // Returns -1 until both the device object and the window exist. Ready calls this again on each
    // later log call, so the log starts once they do.
    if (GetDirectDrawObject() == nullptr || gLibraryState.Window == nullptr) return -1;
    ScreenLogState& l = L();
    if (l.Started) return 0;
    l.Started = 1;
    // FontHandle -1 with FontNeeded 1 makes the PrepareScreenLogFont call just below create the
    // font.
    l.FontSize = 16;
    l.FontHandle = -1;
    l.FontNeeded = 1;
    PrepareScreenLogFont();
    l.ShowFlag = 0;
    l.TabWidth = 4;
    l.CurrentLine = 0;
    l.Column = 0;
    l.LineWidth = 0;
    std::memset(l.Text, 0, sizeof l.Text);
    return 0;
}

int EndScreenLog()
{
    ScreenLogState& l = L();
    if (!l.Started) return 0;
    // A font is deleted only when FontNeeded is 0 and a handle was made. Resetting to -1 and 1
    // lets a later start make a fresh font.
    if (l.FontNeeded == 0 && l.FontHandle != -1) DeleteFontHandle(l.FontHandle);
    l.FontHandle = -1;
    l.FontNeeded = 1;
    l.Started = 0;
    return 0;
}

int GetScreenLogShowFlag() { return L().ShowFlag; }

int SetScreenLogShowFlag(int flag)
{
    L().ShowFlag = flag;
    return 0;
}

int PrepareScreenLogFont()
{
    ScreenLogState& l = L();
    // A font is created only while FontNeeded is exactly 1, so the calls made by every print and
    // draw cost nothing once the font exists.
    if (l.FontNeeded != 1) return 0;
    l.FontHandle = CreateFontToHandle(nullptr, l.FontSize, 4, 1, -1, -1, 0, -1, -1);
    l.FontNeeded = 0;
    // The font layer is given the address of FontNeeded, which ties the flag to this handle.
    SetFontDeletedFlag(l.FontHandle, &l.FontNeeded);
    return 0;
}

int ScreenLogNewLine()
{
    if (!Ready()) return 0;
    ScreenLogState& l = L();
    if (l.CurrentLine + 1 < VisibleLines()) {
        ++l.CurrentLine;
    } else {
        for (int i = 1; i <= l.CurrentLine; ++i) std::memcpy(l.Text[i - 1], l.Text[i], kScreenLogLineBytes);
    }
    std::memset(l.Text[l.CurrentLine], 0, kScreenLogLineBytes);
    l.Column = 0;
    l.LineWidth = 0;
    return 0;
}

int PutScreenLogChar(const char* character)
{
    if (!Ready()) return 0;
    ScreenLogState& l = L();
    // A lead byte at the very end of the text stands alone: its terminator is no trail byte.
    int n = (IsDoubleByteLead(character, gLibraryState.CodePageClass) && character[1] != '\0') ? 2 : 1;
    int screenWidth = 640;
    GetScreenSize(&screenWidth, nullptr);
    int width;
    // Wraps when the bytes would reach the line buffer's size, so Column + n stays below 255 and
    // leaves room for the terminator written below.
    if (l.Column + n >= kScreenLogLineBytes) {
        ScreenLogNewLine();
        width = MeasureFontString(character, n, l.FontHandle, 0);
    } else {
        width = MeasureFontString(character, n, l.FontHandle, 0);
        // Otherwise wraps when the measured pixel width would reach the screen width; a negative
        // measurement counts as zero.
        if (l.LineWidth + std::max(width, 0) >= screenWidth) ScreenLogNewLine();
    }
    l.LineWidth += std::max(width, 0);
    char* line = l.Text[l.CurrentLine];
    std::memcpy(line + l.Column, character, static_cast<size_t>(n));
    line[l.Column + n] = '\0';
    l.Column += n;
    // Returns the byte count so that PrintScreenLog can step past a trail byte.
    return n;
}

int PrintScreenLog(const char* text)
{
    if (!text || !Ready()) return 0;
    for (const char* p = text; *p; ++p) {
        switch (static_cast<unsigned char>(*p)) {
            case 9:
                // A tab becomes TabWidth separate spaces, and each space may wrap on its own.
                for (int i = 0; i < L().TabWidth; ++i) PutScreenLogChar(" ");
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
                // After a two-byte character, this step plus the loop's ++p move past both bytes.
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
    // Clears all 80 buffered lines, not only the visible ones.
    std::memset(l.Text, 0, sizeof l.Text);
    l.CurrentLine = 0;
    l.Column = 0;
    l.LineWidth = 0;
    return 0;
}

int DrawScreenLog()
{
    if (!Ready()) return 0;
    ScreenLogState& l = L();
    uint32_t white = MakeScreenColor(255, 255, 255), black = MakeScreenColor(0, 0, 0);
    // Line i is drawn at y = i * FontSize, white text on black.
    for (int i = 0, n = VisibleLines(); i < n; ++i)
        DrawStringWithFont(0, i * l.FontSize, l.Text[i], white, l.FontHandle, black, 0);
    return 0;
}
