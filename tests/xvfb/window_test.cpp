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

#ifdef TARVO_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

#ifdef TARVO_HAVE_X11

using xvfbtest::Child;
using xvfbtest::WaitUntil;

std::string DemoPath()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tools/window_demo/window_demo";
}

// Xlib's own handler ends the process on any error, leaving the test's children behind; here an
// error is remembered and the test fails with it.
std::string g_xError;

int RememberXError(Display* d, XErrorEvent* e)
{
    char text[256] = {};
    XGetErrorText(d, e->error_code, text, sizeof text);
    g_xError = std::string(text) + " (request " + std::to_string(e->request_code) + ", resource " +
               std::to_string(e->resourceid) + ")";
    return 0;
}

int LostServer(Display*)
{
    std::fprintf(stderr, "the X server went away during the test\n");
    std::fflush(stderr);
    _exit(1);  // the children die with this process
}

// The X errors since the last call, synchronously: "" when none.
std::string TakeXError(Display* d)
{
    XSync(d, False);
    std::string e = g_xError;
    g_xError.clear();
    return e;
}

Window FindNamed(Display* d, Window w, const char* name)
{
    char* title = nullptr;
    if (XFetchName(d, w, &title) && title) {
        bool match = std::string(title) == name;
        XFree(title);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = FindNamed(d, children[i], name);
        if (children) XFree(children);
    }
    return found;
}

class XvfbWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_xError.clear();
        XSetErrorHandler(RememberXError);
        XSetIOErrorHandler(LostServer);
    }
    void TearDown() override
    {
        demo_.Kill();
        if (display_) XCloseDisplay(display_);
        server_.Stop();
        if (!dir_.empty()) (void)!system(("rm -rf '" + dir_ + "'").c_str());
    }
    xvfbtest::Server server_;
    Child demo_;
    Display* display_ = nullptr;
    std::string dir_;
};

TEST_F(XvfbWindow, OpensTheWindowAndEndsOnTheCloseButton)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string demo = DemoPath();
    if (access(demo.c_str(), X_OK) != 0) GTEST_SKIP() << "window demo not built";

    std::string displayName = server_.Start("1024x768x24");
    ASSERT_FALSE(displayName.empty()) << "Xvfb did not start";

    char pattern[] = "/tmp/tarvo-xvfb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Under the leak checker: the system's D-Bus library keeps a buffer that SDL never frees.
    std::string suppressions = dir_ + "/lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    std::string dir = dir_;
    ASSERT_TRUE(demo_.Start({demo}, [&] {
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("DISPLAY", displayName.c_str(), 1);
        setenv("TARVO_VIDEO", "sdl", 1);
        setenv("TARVO_INPUT", "sdl", 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }));

    display_ = XOpenDisplay(displayName.c_str());
    ASSERT_NE(display_, nullptr);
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

    // The close button: the window manager's delete request.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    ASSERT_EQ(TakeXError(display_), "") << "the window titled Tarvo vanished before the close";

    ASSERT_TRUE(demo_.WaitForExit(xvfbtest::kStartSeconds, &status)) << "the program did not end after the close";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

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
