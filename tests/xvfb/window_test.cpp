// End to end on a real X server: the window demo opens a 480 x 480 window titled "Tarvo",
// stays responsive, and ends cleanly when the window's close button is pressed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "xvfb/xvfb_support.h"

namespace {

#ifdef TARVO_HAVE_X11

using xvfbtest::Child;
using xvfbtest::FindNamed;
using xvfbtest::TakeXError;
using xvfbtest::WaitUntil;

class XvfbWindow : public xvfbtest::DemoFixture {};

TEST_F(XvfbWindow, OpensTheWindowAndEndsOnTheCloseButton)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string demo = xvfbtest::ToolPath("tools/window_demo/window_demo");
    if (access(demo.c_str(), X_OK) != 0) GTEST_SKIP() << "window demo not built";

    ASSERT_TRUE(MakeFolder("tarvo-xvfb"));
    // Under the leak checker: the system's D-Bus library keeps a buffer that SDL never frees.
    std::string suppressions = dir_ + "/lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    ASSERT_EQ(StartDemo({demo}, [&] { setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1); }), "");

    // Only the demo makes windows on this server: the one window it shows must never vanish,
    // not even one made and thrown away before it.
    Window window = 0;
    std::string error;
    WaitUntil(xvfbtest::kStartSeconds, [&] {
        window = FindNamed(display_, DefaultRootWindow(display_), "Tarvo");
        error = TakeXError(display_);
        return window != 0 || !error.empty();
    });
    ASSERT_EQ(error, "") << "a window vanished while the test looked for the one titled Tarvo";
    ASSERT_NE(window, 0u) << "no window titled Tarvo";
    XWindowAttributes attributes{};
    WaitUntil(xvfbtest::kStartSeconds, [&] {
        bool got = XGetWindowAttributes(display_, window, &attributes);
        error = TakeXError(display_);
        return !got || !error.empty() ||
               (attributes.map_state == IsViewable && attributes.width == 480 && attributes.height == 480);
    });
    ASSERT_EQ(error, "") << "the window titled Tarvo vanished";
    EXPECT_EQ(attributes.width, 480);
    EXPECT_EQ(attributes.height, 480);
    EXPECT_EQ(attributes.map_state, IsViewable);
    int status = 0;
    ASSERT_FALSE(demo_.WaitForExit(1, &status)) << "the program must keep running until closed";

    CloseAndExpectACleanEnd(window);
    if (HasFatalFailure()) return;

    std::ifstream in(dir_ + "/Log.txt", std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    std::string text = log.str();
    size_t closing = text.find("ウインドウを閉じようとしています\r\n");
    size_t destroyed = text.find("ソフトを終了する準備が整いました\r\n");
    size_t com = text.find("ＣＯＭを終了... 完了\r\n");
    EXPECT_NE(closing, std::string::npos);
    EXPECT_LT(closing, destroyed);
    EXPECT_LT(destroyed, com);
    EXPECT_NE(com, std::string::npos);
}

#else

TEST(XvfbWindow, OpensTheWindowAndEndsOnTheCloseButton) { GTEST_SKIP() << "built without X11"; }

#endif

}  // namespace
