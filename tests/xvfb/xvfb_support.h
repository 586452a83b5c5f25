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

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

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
    Server server_;
    Child demo_;
    Display* display_ = nullptr;
    std::string dir_;
};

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

#endif

}  // namespace xvfbtest
