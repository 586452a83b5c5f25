// End to end on a real X server: the text demo draws its arguments as white lines of the
// standard font from the top-left corner of its window (or prints them into the on-screen log),
// and ends on the close button.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xvfb/xvfb_support.h"

namespace {

#ifdef TARVO_HAVE_X11

using xvfbtest::WhitesIn;

class XvfbTextDemo : public xvfbtest::DemoFixture {
protected:
    // Waits for the demo's 480 x 480 window titled "Tarvo" to show white in lines one, two and
    // four; the window and its pixels as last seen. False when that never came or the demo ended.
    bool WaitForText(Window* window, std::vector<uint32_t>* px, bool* ended)
    {
        bool drawn = false;
        int early = 0;
        // The window is looked up each time: the one the library ends with is the one that shows.
        // Windows come and go while the demo starts, so a failed request on one that is gone is
        // not a fault here.
        xvfbtest::WaitUntil(xvfbtest::kStartSeconds, [&] {
            XWindowAttributes a;
            *window = xvfbtest::FindNamed(display_, DefaultRootWindow(display_), "Tarvo");
            if (*window && XGetWindowAttributes(display_, *window, &a) && a.map_state == IsViewable && a.width == 480 &&
                a.height == 480) {
                *px = xvfbtest::Grab(display_, *window, 480, 480);
                drawn = !px->empty() && WhitesIn(*px, 0, 16, 0, 480) > 0 && WhitesIn(*px, 16, 32, 0, 480) > 0 &&
                        WhitesIn(*px, 48, 64, 0, 480) > 0;
            }
            (void)xvfbtest::TakeXError(display_);
            *ended = !drawn && demo_.WaitForExit(0, &early);
            return drawn || *ended;
        });
        return drawn;
    }
};

TEST_F(XvfbTextDemo, DrawsEachArgumentAsAWhiteLine)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string demo = xvfbtest::ToolPath("tools/text_demo/text_demo");
    if (access(demo.c_str(), X_OK) != 0) GTEST_SKIP() << "text demo not built";

    // The first line repeats one glyph; the second is Japanese, in UTF-8 as a shell passes it
    // (this file's literals are compiled to CP932); the third is empty.
    const char* japanese = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE6\xBC\xA2\xE5\xAD\x97";
    ASSERT_TRUE(MakeFolder("tarvo-xvfb-text"));
    ASSERT_EQ(StartDemo({demo, "AAAA", japanese, "", "|"}), "");

    // Wait for the text itself: the demo presents every frame.
    Window window = 0;
    std::vector<uint32_t> px;
    bool ended = false;
    const bool drawn = WaitForText(&window, &px, &ended);
    auto whitesIn = [&](int y0, int y1, int x0, int x1) { return WhitesIn(px, y0, y1, x0, x1); };
    ASSERT_NE(window, 0u) << "no window titled Tarvo" << (ended ? ", the demo ended" : "");
    ASSERT_TRUE(drawn) << (ended ? "the demo ended, " : "") << "no text appeared: " << px.size() << " pixels, "
                       << (px.empty() ? -1 : whitesIn(0, 480, 0, 480)) << " white, by line "
                       << (px.empty() ? -1 : whitesIn(0, 16, 0, 480)) << " "
                       << (px.empty() ? -1 : whitesIn(16, 32, 0, 480)) << " "
                       << (px.empty() ? -1 : whitesIn(32, 48, 0, 480)) << " "
                       << (px.empty() ? -1 : whitesIn(48, 64, 0, 480));

    // Only white and black: plain text of the standard font.
    for (uint32_t p : px) ASSERT_TRUE(p == 0 || p == 0xFFFFFF) << std::hex << p;
    // The first line is four copies of one glyph: its columns repeat with the advance.
    int period = 0;
    for (int p = 6; p <= 12 && !period; ++p) {
        bool repeats = whitesIn(0, 16, 0, p) > 0;
        for (int y = 0; y < 16 && repeats; ++y)
            for (int x = 0; x < 3 * p && repeats; ++x) repeats = px[size_t(y) * 480 + x] == px[size_t(y) * 480 + x + p];
        if (repeats) period = p;
    }
    EXPECT_NE(period, 0) << "the four glyphs of line one are not the same";
    EXPECT_EQ(whitesIn(0, 16, 4 * period + 2, 480), 0) << "line one ends after its four glyphs";
    // The Japanese line is five full-width glyphs (16 or 17 pixels each), starting at the left.
    EXPECT_GT(whitesIn(16, 32, 0, 17), 10);
    EXPECT_GT(whitesIn(16, 32, 64, 85), 10);
    EXPECT_EQ(whitesIn(16, 32, 100, 480), 0);
    EXPECT_EQ(whitesIn(32, 48, 0, 480), 0) << "the empty argument is an empty line";
    EXPECT_EQ(whitesIn(64, 480, 0, 480), 0) << "nothing below the last line";

    CloseAndExpectACleanEnd(window);
}

TEST_F(XvfbTextDemo, LogSwitchPrintsTheArgumentsIntoTheOnScreenLog)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string demo = xvfbtest::ToolPath("tools/text_demo/text_demo");
    if (access(demo.c_str(), X_OK) != 0) GTEST_SKIP() << "text demo not built";

    ASSERT_TRUE(MakeFolder("tarvo-xvfb-log"));
    ASSERT_EQ(StartDemo({demo, "--log", "AAAA", "BB", "", "C"}), "");

    // The log's lines are 16 pixels apart from the top-left corner.
    Window window = 0;
    std::vector<uint32_t> px;
    bool ended = false;
    const bool drawn = WaitForText(&window, &px, &ended);
    auto whitesIn = [&](int y0, int y1, int x0, int x1) { return WhitesIn(px, y0, y1, x0, x1); };
    ASSERT_NE(window, 0u) << "no window titled Tarvo" << (ended ? ", the demo ended" : "");
    ASSERT_TRUE(drawn) << (ended ? "the demo ended, " : "") << "the log did not appear";
    for (uint32_t p : px) ASSERT_TRUE(p == 0 || p == 0xFFFFFF) << std::hex << p;
    // Four, two and one glyphs of about half the font's height each.
    EXPECT_GT(whitesIn(0, 16, 0, 40), 20);
    EXPECT_EQ(whitesIn(0, 16, 48, 480), 0);
    EXPECT_EQ(whitesIn(16, 32, 26, 480), 0);
    EXPECT_EQ(whitesIn(32, 48, 0, 480), 0) << "the empty argument is an empty line";
    EXPECT_EQ(whitesIn(48, 64, 14, 480), 0);
    EXPECT_EQ(whitesIn(64, 480, 0, 480), 0) << "nothing below the last line";

    CloseAndExpectACleanEnd(window);
}

#else

TEST(XvfbTextDemo, DrawsEachArgumentAsAWhiteLine) { GTEST_SKIP() << "built without X11"; }
TEST(XvfbTextDemo, LogSwitchPrintsTheArgumentsIntoTheOnScreenLog) { GTEST_SKIP() << "built without X11"; }

#endif

}  // namespace
