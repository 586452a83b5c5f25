// What the end-to-end tests on a real X server share: child processes that never outlive the
// test (each in its own process group, killed with the test), an Xvfb of its own on a display
// it chooses, and waits that all end by a deadline.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tarvo.h"

#ifdef TARVO_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#endif

namespace xvfbtest {

// Deadlines sized for the slowest build that runs these tests (sanitizers, two loaded cores).
inline constexpr int kStartSeconds = 60;

inline double NowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Polls until done() holds or the seconds have passed; true when done.
inline bool WaitUntil(double seconds, const std::function<bool()>& done)
{
    double end = NowSeconds() + seconds;
    for (;;) {
        if (done()) return true;
        if (NowSeconds() > end) return false;
        usleep(10000);
    }
}

// A child in a process group of its own, so everything it starts goes with it. It is killed
// when the test process dies for any reason (a crash, an alarm, CTest's time-out).
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Kill(); }

    // Runs setup() (environment, directory) in the child, then execs argv[0] with argv.
    bool Start(const std::vector<std::string>& argv, const std::function<void()>& setup = {})
    {
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(126);
            if (setup) setup();
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        setpgid(pid_, pid_);  // also from here, so a kill right after the fork finds the group
        return true;
    }

    // Waits for the child's own end; true (with its status) when it ended in time.
    bool WaitForExit(double seconds, int* status)
    {
        if (pid_ <= 0) return false;
        bool ended = WaitUntil(seconds, [&] { return waitpid(pid_, status, WNOHANG) == pid_; });
        if (ended) {
            kill(-pid_, SIGKILL);  // whatever it left behind in its group
            pid_ = -1;
        }
        return ended;
    }

    void Kill()
    {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// An Xvfb of the test's own; it writes the display number it chose.
class Server {
public:
    // The display name (":N"), or "" when the server did not start in time.
    std::string Start(const char* screen)
    {
        int fds[2];
        if (pipe(fds) != 0) return "";
        std::string fd = std::to_string(fds[1]);
        int readEnd = fds[0];
        bool started = child_.Start({"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"},
                                    [readEnd] { close(readEnd); });
        close(fds[1]);
        std::string number;
        char c;
        pollfd ready{fds[0], POLLIN, 0};
        double end = NowSeconds() + kStartSeconds;
        while (started && NowSeconds() < end && poll(&ready, 1, 1000) >= 0) {
            if (!(ready.revents & (POLLIN | POLLHUP))) continue;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) return "";
        return ":" + number;
    }
    void Stop() { child_.Kill(); }

private:
    Child child_;
};

inline bool Have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A program built in this tree, found from the test binary's own place.
inline std::string ToolPath(const std::string& relative)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../" + relative;
}

// Each helper command (xdotool) ends by a deadline, so a window that never shows fails the test.
inline int Shell(const std::string& command) { return std::system(("timeout 60 " + command).c_str()); }

// The first line a helper command prints, without its line end.
inline std::string Output(const std::string& command)
{
    std::string out;
    FILE* p = popen(("timeout 60 " + command).c_str(), "r");
    if (!p) return out;
    char line[256];
    if (std::fgets(line, sizeof line, p)) out = line;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Waits for this process's first visible window, focuses it and gives its id ("" when none showed).
inline std::string FocusOwnWindow()
{
    std::string window =
        Output("xdotool search --sync --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null | head -n 1");
    if (!window.empty()) Shell("xdotool windowfocus --sync " + window + " >/dev/null 2>&1");
    return window;
}

// Runs drive() (the xdotool commands) beside the message loop; the loop pumps, calling frame()
// after each pump, until the loop ends or, once drive() has returned, until done() holds or 10 s
// have passed. The last ApiProcessMessage result.
inline int PumpWhileDriving(const std::function<void()>& drive, const std::function<bool()>& done,
                            const std::function<void()>& frame = {})
{
    std::atomic<bool> driven{false};
    std::thread driver([&] {
        drive();
        driven = true;
    });
    int result = 0;
    double giveUp = 0;
    while (result == 0) {
        if (driven) {
            if (done()) break;
            if (giveUp == 0) giveUp = NowSeconds() + 10;
            if (NowSeconds() > giveUp) break;
        }
        result = ApiProcessMessage();
        if (frame) frame();
        usleep(10000);
    }
    driver.join();
    return result;
}

// White pixels (0xFFFFFF) in rows y0..y1 and columns x0..x1 of a 480-wide picture.
inline int WhitesIn(const std::vector<uint32_t>& px, int y0, int y1, int x0, int x1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += px[size_t(y) * 480 + x] == 0xFFFFFF;
    return n;
}

#ifdef TARVO_HAVE_X11

// Xlib's own handler ends the process on any error, leaving the test's children behind; here an
// error is remembered and the test fails with it.
inline std::string g_xError;

inline int RememberXError(Display* d, XErrorEvent* e)
{
    char text[256] = {};
    XGetErrorText(d, e->error_code, text, sizeof text);
    g_xError = std::string(text) + " (request " + std::to_string(e->request_code) + ", resource " +
               std::to_string(e->resourceid) + ")";
    return 0;
}

inline int LostServer(Display*)
{
    std::fprintf(stderr, "the X server went away during the test\n");
    std::fflush(stderr);
    _exit(1);  // the children die with this process
}

// Installs the handlers above; call before the first request.
inline void CatchXErrors()
{
    g_xError.clear();
    XSetErrorHandler(RememberXError);
    XSetIOErrorHandler(LostServer);
}

// The X errors since the last call, synchronously: "" when none.
inline std::string TakeXError(Display* d)
{
    XSync(d, False);
    std::string e = g_xError;
    g_xError.clear();
    return e;
}

inline Window FindNamed(Display* d, Window w, const char* name)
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

// The window manager's delete request, as the close button sends it.
inline void PressCloseButton(Display* d, Window w)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &event);
}

// A window's pixels as 0xRRGGBB, row by row; empty when they cannot be read.
inline std::vector<uint32_t> Grab(Display* d, Window w, int width, int height)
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

// A demo program on an Xvfb of its own, with a folder to run in: all of it gone after the test.
class DemoFixture : public ::testing::Test {
protected:
    void SetUp() override { CatchXErrors(); }
    void TearDown() override
    {
        demo_.Kill();
        if (display_) XCloseDisplay(display_);
        server_.Stop();
        if (!dir_.empty()) (void)!system(("rm -rf '" + dir_ + "'").c_str());
    }
    // A fresh folder /tmp/<prefix>-XXXXXX for the demo to run in; false when none was made.
    bool MakeFolder(const char* prefix)
    {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) return false;
        dir_ = pattern;
        return true;
    }

    // Starts the server and the demo (argv) in the folder with its back ends pointed at the
    // server (moreSetup runs in the child first), then opens the test's own connection; "" or
    // what failed.
    std::string StartDemo(const std::vector<std::string>& argv, const std::function<void()>& moreSetup = {})
    {
        std::string displayName = server_.Start("1024x768x24");
        if (displayName.empty()) return "Xvfb did not start";
        std::string dir = dir_;
        bool started = demo_.Start(argv, [&] {
            if (moreSetup) moreSetup();
            if (chdir(dir.c_str()) != 0) _exit(126);
            setenv("DISPLAY", displayName.c_str(), 1);
            setenv("TARVO_VIDEO", "sdl", 1);
            setenv("TARVO_INPUT", "sdl", 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
        });
        if (!started) return "the demo did not start";
        display_ = XOpenDisplay(displayName.c_str());
        return display_ ? "" : "no connection to the server";
    }

    // The close button ends the demo, which exits with 0 and leaves no X error behind.
    void CloseAndExpectACleanEnd(Window window)
    {
        PressCloseButton(display_, window);
        ASSERT_EQ(TakeXError(display_), "") << "the window vanished before the close";
        int status = 0;
        ASSERT_TRUE(demo_.WaitForExit(kStartSeconds, &status)) << "the program did not end after the close";
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    Server server_;
    Child demo_;
    Display* display_ = nullptr;
    std::string dir_;
};

#endif

// The library in this process on an Xvfb of its own, with the real back ends pointed at it and
// run in a fresh folder. On every way out of the test the library ends, the folder goes, and the
// server last.
class LibraryOnServer {
public:
    LibraryOnServer() = default;
    LibraryOnServer(const LibraryOnServer&) = delete;
    LibraryOnServer& operator=(const LibraryOnServer&) = delete;
    ~LibraryOnServer()
    {
#ifdef TARVO_HAVE_X11
        if (display_) XCloseDisplay(display_);
#endif
        if (started_) ApiTerminateLibrary();
        if (!Dir.empty()) (void)!std::system(("rm -rf '" + Dir + "'").c_str());
        server_.Stop();
    }

    // Starts the server and enters a folder /tmp/<prefix>_XXXXXX; false when either failed.
    bool Prepare(const char* prefix)
    {
        DisplayName = server_.Start("640x520x24");
        if (DisplayName.empty()) return false;
        setenv("DISPLAY", DisplayName.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("TARVO_VIDEO", "sdl", 1);
        setenv("TARVO_INPUT", "sdl", 1);
        std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
        if (!mkdtemp(pattern.data())) return false;
        Dir = pattern;
        return chdir(Dir.c_str()) == 0;
    }

    // Starts the library in a window of width x height at 16 bits; false when it did not start.
    bool Start(int width, int height)
    {
        ApiChangeWindowMode(1);
        ApiSetScreenMode(width, height, 16, 60);
        started_ = ApiInitializeLibrary() == 0;
        return started_;
    }

#ifdef TARVO_HAVE_X11
    // The test's own connection to the server, closed with the rest.
    Display* OpenDisplay()
    {
        if (!display_) display_ = XOpenDisplay(DisplayName.c_str());
        return display_;
    }
#endif

    std::string DisplayName, Dir;

private:
    Server server_;
    bool started_ = false;
#ifdef TARVO_HAVE_X11
    Display* display_ = nullptr;
#endif
};

}  // namespace xvfbtest
