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

// The window's pixels as 0xRRGGBB, row by row; empty when they cannot be read.
std::vector<uint32_t> Grab(Display* d, Window w, int width, int height)
{
    std::vector<uint32_t> out;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return out;
    out.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[size_t(y) * width + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    return out;
}

class XvfbTextDemo : public xvfbtest::DemoFixture {};

TEST_F(XvfbTextDemo, DrawsEachArgumentAsAWhiteLine)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string demo = xvfbtest::ToolPath("tools/text_demo/text_demo");
    if (access(demo.c_str(), X_OK) != 0) GTEST_SKIP() << "text demo not built";

    std::string displayName = server_.Start("1024x768x24");
    ASSERT_FALSE(displayName.empty()) << "Xvfb did not start";

    char pattern[] = "/tmp/tarvo-xvfb-text-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string dir = dir_;
    // The first line repeats one glyph; the second is Japanese, in UTF-8 as a shell passes it
    // (this file's literals are compiled to CP932); the third is empty.
    const char* japanese = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE6\xBC\xA2\xE5\xAD\x97";
    ASSERT_TRUE(demo_.Start({demo, "AAAA", japanese, "", "|"}, [&] {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("DISPLAY", displayName.c_str(), 1);
        setenv("TARVO_VIDEO", "sdl", 1);
        setenv("TARVO_INPUT", "sdl", 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }));

    display_ = XOpenDisplay(displayName.c_str());
    ASSERT_NE(display_, nullptr);
    Window window = 0;

    // Wait for the text itself: the demo presents every frame.
    std::vector<uint32_t> px;
    auto whitesIn = [&](int y0, int y1, int x0, int x1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += px[size_t(y) * 480 + x] == 0xFFFFFF;
        return n;
    };
    bool drawn = false, ended = false;
    int early = 0;
    // The window is looked up each time: the one the library ends with is the one that shows.
    // Windows come and go while the demo starts, so a failed request on one that is gone is not
    // a fault here.
    xvfbtest::WaitUntil(xvfbtest::kStartSeconds, [&] {
        XWindowAttributes a;
        window = xvfbtest::FindNamed(display_, DefaultRootWindow(display_), "Tarvo");
        if (window && XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable && a.width == 480 &&
            a.height == 480) {
            px = Grab(display_, window, 480, 480);
            drawn = !px.empty() && whitesIn(0, 16, 0, 480) > 0 && whitesIn(16, 32, 0, 480) > 0 &&
                    whitesIn(48, 64, 0, 480) > 0;
        }
        (void)xvfbtest::TakeXError(display_);
        ended = !drawn && demo_.WaitForExit(0, &early);
        return drawn || ended;
    });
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

    // The close button ends the program.
    xvfbtest::PressCloseButton(display_, window);
    ASSERT_EQ(xvfbtest::TakeXError(display_), "") << "the window titled Tarvo vanished before the close";
    int status = 0;
    ASSERT_TRUE(demo_.WaitForExit(xvfbtest::kStartSeconds, &status)) << "the program did not end after the close";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(XvfbTextDemo, LogSwitchPrintsTheArgumentsIntoTheOnScreenLog)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string demo = xvfbtest::ToolPath("tools/text_demo/text_demo");
    if (access(demo.c_str(), X_OK) != 0) GTEST_SKIP() << "text demo not built";

    std::string displayName = server_.Start("1024x768x24");
    ASSERT_FALSE(displayName.empty()) << "Xvfb did not start";
    char pattern[] = "/tmp/tarvo-xvfb-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string dir = dir_;
    ASSERT_TRUE(demo_.Start({demo, "--log", "AAAA", "BB", "", "C"}, [&] {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("DISPLAY", displayName.c_str(), 1);
        setenv("TARVO_VIDEO", "sdl", 1);
        setenv("TARVO_INPUT", "sdl", 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }));
    display_ = XOpenDisplay(displayName.c_str());
    ASSERT_NE(display_, nullptr);

    // The log's lines are 16 pixels apart from the top-left corner.
    std::vector<uint32_t> px;
    auto whitesIn = [&](int y0, int y1, int x0, int x1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += px[size_t(y) * 480 + x] == 0xFFFFFF;
        return n;
    };
    Window window = 0;
    bool drawn = false, ended = false;
    int early = 0;
    xvfbtest::WaitUntil(xvfbtest::kStartSeconds, [&] {
        XWindowAttributes a;
        window = xvfbtest::FindNamed(display_, DefaultRootWindow(display_), "Tarvo");
        if (window && XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable && a.width == 480 &&
            a.height == 480) {
            px = Grab(display_, window, 480, 480);
            drawn = !px.empty() && whitesIn(0, 16, 0, 480) > 0 && whitesIn(16, 32, 0, 480) > 0 &&
                    whitesIn(48, 64, 0, 480) > 0;
        }
        (void)xvfbtest::TakeXError(display_);
        ended = !drawn && demo_.WaitForExit(0, &early);
        return drawn || ended;
    });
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

    xvfbtest::PressCloseButton(display_, window);
    ASSERT_EQ(xvfbtest::TakeXError(display_), "") << "the window titled Tarvo vanished before the close";
    int status = 0;
    ASSERT_TRUE(demo_.WaitForExit(xvfbtest::kStartSeconds, &status)) << "the program did not end after the close";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#else

TEST(XvfbTextDemo, DrawsEachArgumentAsAWhiteLine) { GTEST_SKIP() << "built without X11"; }
TEST(XvfbTextDemo, LogSwitchPrintsTheArgumentsIntoTheOnScreenLog) { GTEST_SKIP() << "built without X11"; }

#endif

}  // namespace
