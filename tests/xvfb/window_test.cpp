// End to end on a real X server: the window demo opens a 480 x 480 window titled "Tarvo",
// stays responsive, and ends cleanly when the window's close button is pressed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#ifdef TARVO_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

#ifdef TARVO_HAVE_X11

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

bool WaitForExit(pid_t pid, int* status, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(10000);
    }
    return false;
}

class XvfbWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (demo_ > 0) {
            kill(demo_, SIGKILL);
            waitpid(demo_, nullptr, 0);
        }
        if (display_) XCloseDisplay(display_);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        if (!dir_.empty()) (void)!system(("rm -rf '" + dir_ + "'").c_str());
    }
    pid_t server_ = 0, demo_ = 0;
    Display* display_ = nullptr;
    std::string dir_;
};

TEST_F(XvfbWindow, OpensTheWindowAndEndsOnTheCloseButton)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string demo = DemoPath();
    if (access(demo.c_str(), X_OK) != 0) GTEST_SKIP() << "window demo not built";

    // Our own server; it writes the display number it chose.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    server_ = fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    pollfd ready{fds[0], POLLIN, 0};
    // A server that never answers fails the test instead of hanging it.
    while (poll(&ready, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    std::string displayName = ":" + number;

    char pattern[] = "/tmp/tarvo-xvfb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Under the leak checker: the system's D-Bus library keeps a buffer that SDL never frees.
    std::string suppressions = dir_ + "/lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    demo_ = fork();
    ASSERT_GE(demo_, 0);
    if (demo_ == 0) {
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        if (chdir(dir_.c_str()) != 0) _exit(126);
        setenv("DISPLAY", displayName.c_str(), 1);
        setenv("TARVO_VIDEO", "sdl", 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        execl(demo.c_str(), "window_demo", static_cast<char*>(nullptr));
        _exit(127);
    }

    display_ = XOpenDisplay(displayName.c_str());
    ASSERT_NE(display_, nullptr);
    Window window = 0;
    for (int i = 0; i < 1000 && !window; ++i) {
        window = FindNamed(display_, DefaultRootWindow(display_), "Tarvo");
        if (!window) usleep(10000);
    }
    ASSERT_NE(window, 0u) << "no window titled Tarvo";
    XWindowAttributes attributes;
    bool viewable = false;
    for (int i = 0; i < 500 && !viewable; ++i) {
        ASSERT_TRUE(XGetWindowAttributes(display_, window, &attributes));
        viewable = attributes.map_state == IsViewable && attributes.width == 480 && attributes.height == 480;
        if (!viewable) usleep(10000);
    }
    EXPECT_EQ(attributes.width, 480);
    EXPECT_EQ(attributes.height, 480);
    EXPECT_EQ(attributes.map_state, IsViewable);
    int status = 0;
    ASSERT_FALSE(WaitForExit(demo_, &status, 1)) << "the program must keep running until closed";

    // The close button: the window manager's delete request.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);

    ASSERT_TRUE(WaitForExit(demo_, &status, 20)) << "the program did not end after the close";
    demo_ = 0;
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
