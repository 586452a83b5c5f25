// The on-screen log: its lines, wrapping and scrolling, its font, and its picture over a frame.
#include <string>

#include "core/helpers.h"
#include "core/library_state.h"
#include "font/font.h"
#include "graphics/graphics_fixture.h"
#include "shell/screen_log.h"

namespace {

class ScreenLog : public GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        StartGame();
    }
    // Line copies row i into a std::string, so it ends at the row's first zero byte; LineWidth
    // measures exactly those bytes in the log's own font.
    static std::string Line(int i) { return gLibraryState.ScreenLog.Text[i]; }
    static int LineWidth(int i)
    {
        const ScreenLogState& l = gLibraryState.ScreenLog;
        return MeasureFontString(l.Text[i], static_cast<int>(Line(i).size()), l.FontHandle, 0);
    }
};

TEST_F(ScreenLog, StartsWithTheLibraryAndItsFont)
{
    const ScreenLogState& l = gLibraryState.ScreenLog;
    EXPECT_EQ(l.Started, 1);
    EXPECT_EQ(l.ShowFlag, 0);
    EXPECT_EQ(l.FontSize, 16);
    EXPECT_EQ(l.TabWidth, 4);
    ASSERT_EQ(IsValidFontHandle(l.FontHandle), 1);
    EXPECT_EQ(l.FontNeeded, 0);
    EXPECT_EQ(LookupFontSize(l.FontHandle), 16);
    EXPECT_EQ(LookupFontRecord(l.FontHandle)->Type & 1, 1) << "an edged font";
}

// With 16-pixel rows a 480-pixel-high screen holds 480 / 16 = 30 rows, numbered 0 to 29.
TEST_F(ScreenLog, A480PixelScreenShows30LinesAndScrolls)
{
    // The last number gets no newline, so after these 30 prints the cursor rests on row 29 instead
    // of opening a 31st.
    for (int i = 0; i < 30; ++i) ApiPrintScreenLog((std::to_string(i) + (i < 29 ? "\n" : "")).c_str());
    EXPECT_EQ(gLibraryState.ScreenLog.CurrentLine, 29);
    EXPECT_EQ(Line(0), "0");
    EXPECT_EQ(Line(29), "29");
    // The newline on the full last row scrolls every row up by one: "0" is lost, "29" moves to row
    // 28 and "30" lands on row 29, so CurrentLine stays 29.
    ApiPrintScreenLog("\n30");
    EXPECT_EQ(gLibraryState.ScreenLog.CurrentLine, 29);
    EXPECT_EQ(Line(0), "1");
    EXPECT_EQ(Line(28), "29");
    EXPECT_EQ(Line(29), "30");
    ApiClearScreenLog();
    EXPECT_EQ(gLibraryState.ScreenLog.CurrentLine, 0);
    EXPECT_EQ(Line(0), "");
}

TEST_F(ScreenLog, DroppedBytesTabsAndLineEnds)
{
    ApiPrintScreenLog(
        "a?b\r\nc\x07\x08\x0B\x0C"
        "d\te");
    EXPECT_EQ(Line(0), "ab");
    // The CR LF pair breaks the line once, the control bytes vanish, and the tab becomes TabWidth
    // (4) spaces after "cd" rather than padding to a tab stop.
    EXPECT_EQ(Line(1), "cd    e");
    EXPECT_EQ(gLibraryState.ScreenLog.CurrentLine, 1);
    // A lead byte at the very end stands alone; the terminator is not taken as its trail byte.
    ApiPrintScreenLog("\nx\x82");
    EXPECT_EQ(Line(2), "x\x82");
    // Column counts bytes: "x" plus the lone lead byte makes 2.
    EXPECT_EQ(gLibraryState.ScreenLog.Column, 2);
}

TEST_F(ScreenLog, LinesWrapLeftOfTheRightEdgeAndKeepTwoByteCharactersWhole)
{
    // Narrow letters, then two-byte characters, long enough to wrap several times.
    std::string text;
    for (int i = 0; i < 70; ++i) text += "il";
    // Each kanji is two bytes, so these add 120 bytes after the 140 of "il".
    for (int i = 0; i < 60; ++i) text += "\x8A\xBF";  // a kanji
    ApiPrintScreenLog(text.c_str());
    const ScreenLogState& l = gLibraryState.ScreenLog;
    ASSERT_GE(l.CurrentLine, 2);
    std::string joined;
    for (int i = 0; i <= l.CurrentLine; ++i) {
        // Every row must stay narrower than the 480-pixel screen and within 254 bytes.
        EXPECT_LT(LineWidth(i), 480) << "line " << i;
        EXPECT_LE(Line(i).size(), 254u);
        // Whole characters: a walk over the line ends exactly at its end.
        size_t at = 0;
        while (at < Line(i).size()) at += IsShiftJisLead(static_cast<unsigned char>(Line(i)[at])) ? 2 : 1;
        EXPECT_EQ(at, Line(i).size()) << "line " << i << " splits a character";
        joined += Line(i);
    }
    // Joining the rows gives the input back, so wrapping neither drops nor repeats a byte.
    EXPECT_EQ(joined, text);
    // The LineWidth field tracks the pixel width of the row still being written, which the next
    // print extends.
    EXPECT_EQ(l.LineWidth, LineWidth(l.CurrentLine));
}

TEST_F(ScreenLog, AFontDeletedElsewhereIsMadeAgainAndTheTextOutlivesTheEnd)
{
    ScreenLogState& l = gLibraryState.ScreenLog;
    int first = l.FontHandle;
    ASSERT_EQ(DeleteFontHandle(first), 0);
    // Deleting the handle through the general font API raises FontNeeded; the next print rebuilds
    // the font before measuring.
    EXPECT_EQ(l.FontNeeded, 1);
    ApiPrintScreenLog("kept");
    EXPECT_EQ(l.FontNeeded, 0);
    EXPECT_EQ(IsValidFontHandle(l.FontHandle), 1);
    int second = l.FontHandle;
    // EndScreenLog frees the font and clears Started but leaves Text alone, so row 0 still reads
    // "kept".
    EndScreenLog();
    EXPECT_EQ(l.Started, 0);
    EXPECT_EQ(l.FontHandle, -1);
    EXPECT_EQ(IsValidFontHandle(second), 0);
    EXPECT_EQ(Line(0), "kept");
}

TEST_F(ScreenLog, ThePresentDrawsItWhileTheShowFlagIsSet)
{
    ApiSetDrawTarget(-2);
    ApiPrintScreenLog("HELLO\n\nWORLD");
    // Counts pure-white pixels in rows y0 to y1 and columns x0 to x1 of the 480-wide frame.
    auto whites = [&](const std::vector<uint32_t>& px, int y0, int y1, int x0, int x1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += px[size_t(y) * 480 + x] == 0xFFFFFF;
        return n;
    };
    ApiClearDrawTarget();
    ApiFlipScreen();
    EXPECT_EQ(whites(WindowPixels(), 0, 480, 0, 480), 0) << "hidden while the flag is 0";
    ApiSetScreenLogShowFlag(1);
    ApiClearDrawTarget();
    ApiSetBlendMode(1, 128);  // the log is drawn unblended all the same
    ApiFlipScreen();
    std::vector<uint32_t> px = WindowPixels();
    ASSERT_EQ(px.size(), 480u * 480u);
    const int helloWidth = LineWidth(0);
    // Each text row is a 16-pixel band: "HELLO" in rows 0 to 15, the empty line in 16 to 31,
    // "WORLD" in 32 to 47; two pixels past the measured width are allowed for the edge.
    EXPECT_GT(whites(px, 0, 16, 0, helloWidth), 20);
    EXPECT_EQ(whites(px, 0, 16, helloWidth + 2, 480), 0);
    EXPECT_EQ(whites(px, 16, 32, 0, 480), 0) << "the empty line";
    EXPECT_GT(whites(px, 32, 48, 0, LineWidth(2)), 20);
    EXPECT_EQ(whites(px, 48, 480, 0, 480), 0);
    // Only black and white appear, so the half blend set before the flip did not touch the log.
    for (uint32_t p : px) ASSERT_TRUE(p == 0 || p == 0xFFFFFF) << std::hex << p;
    // The program's draw settings come back after the log is drawn.
    EXPECT_EQ(gDrawState.DrawBlendMode, 1);
    EXPECT_EQ(gDrawState.DrawBlendParam, 128);
}

class ScreenLogBeforeGraphics : public LibraryFixture {};

TEST_F(ScreenLogBeforeGraphics, EveryOperationWaitsForDirectDraw)
{
    // Before graphics exist the start returns -1, and printing, clearing and drawing return 0
    // without storing any text.
    EXPECT_EQ(StartupScreenLog(), -1);
    EXPECT_EQ(PrintScreenLog("x"), 0);
    EXPECT_EQ(ClearScreenLog(), 0);
    EXPECT_EQ(DrawScreenLog(), 0);
    EXPECT_EQ(gLibraryState.ScreenLog.Started, 0);
    EXPECT_EQ(gLibraryState.ScreenLog.Text[0][0], 0);
}

}  // namespace
