// End to end on a real X server: the text demo draws its arguments as white lines of the
// standard font from the top-left corner of its window, and ends on the close button.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifdef TARVO_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

#ifdef TARVO_HAVE_X11

std::string TextDemoPath()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tools/text_demo/text_demo";
}

Window FindTitled(Display* d, Window w, const char* name)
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
        for (unsigned i = 0; i < count && !found; ++i) found = FindTitled(d, children[i], name);
        if (children) XFree(children);
    }
    return found;
}

// Windows come and go while the demo starts: a failed request on one that is gone is not fatal.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

bool WaitForExit(pid_t pid, int* status, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(10000);
    }
    return false;
}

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

class XvfbTextDemo : public ::testing::Test {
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

TEST_F(XvfbTextDemo, DrawsEachArgumentAsAWhiteLine)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string demo = TextDemoPath();
    if (access(demo.c_str(), X_OK) != 0) GTEST_SKIP() << "text demo not built";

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
    while (poll(&ready, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    std::string displayName = ":" + number;

    char pattern[] = "/tmp/tarvo-xvfb-text-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    demo_ = fork();
    ASSERT_GE(demo_, 0);
    if (demo_ == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(126);
        setenv("DISPLAY", displayName.c_str(), 1);
        setenv("TARVO_VIDEO", "sdl", 1);
        setenv("TARVO_INPUT", "sdl", 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // The first line repeats one glyph; the second is Japanese, in UTF-8 as a shell passes it
        // (this file's literals are compiled to CP932); the third is empty.
        const char* japanese = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE6\xBC\xA2\xE5\xAD\x97";
        execl(demo.c_str(), "text_demo", "AAAA", japanese, "", "|", static_cast<char*>(nullptr));
        _exit(127);
    }

    display_ = XOpenDisplay(displayName.c_str());
    ASSERT_NE(display_, nullptr);
    XSetErrorHandler(IgnoreXError);
    Window window = 0;

    // Wait for the text itself: the demo presents every frame.
    std::vector<uint32_t> px;
    auto whitesIn = [&](int y0, int y1, int x0, int x1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += px[size_t(y) * 480 + x] == 0xFFFFFF;
        return n;
    };
    bool drawn = false;
    // The window is looked up each time: the one the library ends with is the one that shows.
    for (int i = 0; i < 600 && !drawn; ++i) {
        XWindowAttributes a;
        window = FindTitled(display_, DefaultRootWindow(display_), "Tarvo");
        if (window && XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable && a.width == 480 &&
            a.height == 480) {
            px = Grab(display_, window, 480, 480);
            drawn = !px.empty() && whitesIn(0, 16, 0, 480) > 0 && whitesIn(16, 32, 0, 480) > 0 &&
                    whitesIn(48, 64, 0, 480) > 0;
        }
        if (!drawn) usleep(50000);
    }
    int early = 0;
    ASSERT_NE(window, 0u) << "no window titled Tarvo"
                          << (waitpid(demo_, &early, WNOHANG) == demo_ ? ", the demo ended" : "");
    ASSERT_TRUE(drawn) << "no text appeared: " << px.size() << " pixels, "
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
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
    int status = 0;
    ASSERT_TRUE(WaitForExit(demo_, &status, 30)) << "the program did not end after the close";
    demo_ = 0;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#else

TEST(XvfbTextDemo, DrawsEachArgumentAsAWhiteLine) { GTEST_SKIP() << "built without X11"; }

#endif

}  // namespace
