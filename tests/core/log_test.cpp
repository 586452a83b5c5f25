/*
 * Drives the log writer through the LogCapture fixture and compares the bytes in the log file and
 * the debugger text. It covers line-feed widening, time stamps at line starts and tab indents. It
 * also covers the switches that send output nowhere or only to the debugger, cutting of long
 * formatted messages, dated file names, truncation on create and the fatal-error exit.
 */
#include <cstring>
#include <string>

#include "core/api_lock.h"
#include "core/memory.h"
#include "log_capture.h"

using LogTest = LogCapture;

TEST_F(LogTest, LineFeedsWidenUntilTheFirstOneAfterCarriageReturn)
{
    struct Case {
        const char* Text;
        const char* Written;
    };
    // Each LF becomes CRLF until the first LF that already follows a CR; from there on LFs pass as
    // they are. So "a\nb\r\nc\n" widens the first LF, meets the CRLF, and leaves the last LF
    // alone.
    const Case cases[] = {
        {"a\nb\nc", "a\r\nb\r\nc"},
        {"a\r\nb\nc\n", "a\r\nb\nc\n"},
        {"a\nb\r\nc\n", "a\r\nb\r\nc\n"},
        {"\n", "\r\n"},
        {"\n\n", "\r\n\r\n"},
        // A line feed is never the second byte of a two-byte character.
        {"x\x82\n", "x\x82\r\n"},
        {"\x83\nz\n", "\x83\r\nz\r\n"},
        {"\x95\x5C\n", "\x95\x5C\r\n"},
    };
    for (const Case& c : cases) {
        // Recreating the log empties the file, so each case is read on its own.
        CreateLogFile();
        WriteLogString(c.Text);
        EXPECT_EQ(ReadFile(), c.Written) << c.Text;
    }
}

TEST_F(LogTest, TimeStampOnlyAtLineStart)
{
    gLibraryState.NoTimeStamp = 0;
    CreateLogFile();  // start time 5000
    clock_.AdvanceMilliseconds(234);
    WriteLogString("x");
    clock_.AdvanceMilliseconds(10);
    WriteLogString("y\n");
    clock_.AdvanceMilliseconds(1);
    WriteLogString("z\n");
    // Stamps count from the start time: "x" at 234 ms opens the line and "y" continues it. After
    // the line ends, "z" starts a new one at 234 + 10 + 1 = 245.
    EXPECT_EQ(ReadFile(), "234:xy\r\n245:z\r\n");
    EXPECT_EQ(debug_, "xy\r\nz\r\n");  // the debugger never gets the time stamp
}

TEST_F(LogTest, IndentWritesTabsToFileAndDebugger)
{
    IncreaseLogIndent();
    IncreaseLogIndent();
    WriteLogString("line\n");
    DecreaseLogIndent();
    DecreaseLogIndent();
    DecreaseLogIndent();  // never below 0
    WriteLogString("flat\n");
    EXPECT_EQ(ReadFile(), "\t\tline\r\nflat\r\n");
    EXPECT_EQ(debug_, "\t\tline\r\nflat\r\n");
    EXPECT_EQ(gLibraryState.LogIndent, 0);
}

TEST_F(LogTest, LogOffWritesNothingAnywhere)
{
    gLibraryState.LogOff = 1;
    WriteLogString("hidden\n");
    EXPECT_EQ(ReadFile(), "");
    EXPECT_EQ(debug_, "");
}

TEST_F(LogTest, NothingBeforeTheStartDirectoryIsKnown)
{
    // With an empty start directory, not even the debugger gets the text.
    gLibraryState.StartDirectory[0] = '\0';
    WriteLogString("early\n");
    EXPECT_EQ(debug_, "");
}

TEST_F(LogTest, UserWindowModeSendsOnlyToDebuggerWithoutTabs)
{
    // The fixture already created Log.txt; removing it lets FileExists show that user window mode
    // creates none.
    std::remove((directory_ + "/Log.txt").c_str());
    gLibraryState.UserWindowMode = 1;
    EXPECT_EQ(CreateLogFile(), 1);
    IncreaseLogIndent();
    WriteLogString("a\nb");
    EXPECT_EQ(debug_, "a\r\nb");
    EXPECT_FALSE(FileExists());
}

TEST_F(LogTest, FormatEndsTheLineAndReturnsMinusOne)
{
    // The formatted form ends its line with CRLF; both calls return -1.
    EXPECT_EQ(WriteLogFormat("%d", 5), -1);
    EXPECT_EQ(WriteLogString("x"), -1);
    EXPECT_EQ(ReadFile(), "5\r\nx");
}

TEST_F(LogTest, LongFormattedMessageIsCutNotOverrun)
{
    std::string longText(3000, 'q');
    WriteLogFormat("%s", longText.c_str());
    // The formatted text keeps 1022 characters before the CRLF.
    EXPECT_EQ(ReadFile(), std::string(1022, 'q') + "\r\n");
}

TEST_F(LogTest, LongTextUsesAnAllocatedCopyAndFreesIt)
{
    // The block count is taken before and compared after, so a copy that stays allocated shows as
    // a difference.
    const int blocks = gLibraryState.BlockList.BlockCount;
    std::string text;
    // Each LF widens, so 600 bytes of input become 800 in the file.
    for (int i = 0; i < 200; ++i) text += "ab\n";  // 600 bytes, all widened
    WriteLogString(text.c_str());
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "ab\r\n";
    EXPECT_EQ(ReadFile(), expected);
    EXPECT_EQ(gLibraryState.BlockList.BlockCount, blocks);
}

TEST_F(LogTest, AnEmptyTextWritesNothing)
{
    gLibraryState.NoTimeStamp = 0;
    CreateLogFile();  // start time 5000
    IncreaseLogIndent();
    clock_.AdvanceMilliseconds(7);
    WriteLogString("");
    WriteLogString("a\n");
    WriteLogString("");
    // Empty texts write neither a stamp nor a tab; only "a\n" gets "7:" and the indent tab.
    EXPECT_EQ(ReadFile(), "7:\ta\r\n");
    EXPECT_EQ(debug_, "\ta\r\n");
}

TEST_F(LogTest, DatedNameFromTheLocalTime)
{
    gLibraryState.DatedLogName = 1;
    CreateLogFile();  // the fake clock reads 26 February 2008, 9:05:03
    EXPECT_STREQ(gLibraryState.LogFileName, "Log2008_2_26_9_5_3.txt");
    WriteLogString("dated\n");
    EXPECT_EQ(ReadFile("Log2008_2_26_9_5_3.txt"), "dated\r\n");
}

TEST_F(LogTest, CreateTruncatesThePreviousLog)
{
    WriteLogString("old run\n");
    CreateLogFile();
    EXPECT_EQ(ReadFile(), "");
}

TEST_F(LogTest, JapaneseTextsAreShiftJisBytes)
{
    WriteLogString("表\n");
    EXPECT_EQ(ReadFile(), std::string("\x95\x5C\r\n"));
}

TEST_F(LogTest, FatalErrorLogsEndsLibraryAndExitsWith255)
{
    // The block runs in a child process; the parent then reads the log the child left.
    EXPECT_EXIT(
        {
            LockLibraryApi();
            ExitWithFatalErrorFormat("fatal %d", 7);
        },
        ::testing::ExitedWithCode(255), "");
    // The message ends its line; the library's shut-down may log after it.
    EXPECT_EQ(ReadFile().substr(0, 9), "fatal 7\r\n");
}
