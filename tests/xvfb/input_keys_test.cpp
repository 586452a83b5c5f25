// Keys pressed on a real X server with xdotool reach the library's key state and input bits.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/kernel/sync.h"
#include "tarvo.h"

namespace {

bool Have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts Xvfb on a free display; the display number, or -1.
int StartXvfb(pid_t* server)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x520x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    pollfd ready{fds[0], POLLIN, 0};
    // A server that never answers fails the test instead of hanging it.
    ssize_t n = poll(&ready, 1, 30000) == 1 ? read(fds[0], buffer, sizeof buffer - 1) : -1;
    close(fds[0]);
    *server = pid;
    return n > 0 ? std::atoi(buffer) : -1;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

TEST(InputXvfb, XdotoolKeysReachKeyStateAndInputBits)
{
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    pid_t server = 0;
    int display = StartXvfb(&server);
    ASSERT_GE(display, 0);
    std::string name = ":" + std::to_string(display);
    setenv("DISPLAY", name.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("TARVO_VIDEO", "sdl", 1);
    setenv("TARVO_INPUT", "sdl", 1);
    char dir[] = "/tmp/tarvo_xvfb_keys_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);

    ApiChangeWindowMode(1);
    ApiSetScreenMode(480, 480, 16, 60);
    ASSERT_EQ(ApiInitializeLibrary(), 0);

    // xdotool runs beside the message loop: focus the window, then hold Z and Left.
    std::atomic<int> stage{0};
    std::string pid = std::to_string(getpid());
    std::thread driver([&] {
        Shell("xdotool search --sync --onlyvisible --pid " + pid + " windowfocus --sync >/dev/null 2>&1");
        Shell("xdotool keydown z keydown Left");
        stage = 1;
    });
    int bits = 0, zDown = 0;
    for (int i = 0; i < 1000 && !(stage == 1 && (bits & 0x12) == 0x12); ++i) {
        ASSERT_EQ(ApiProcessMessage(), 0);
        if (stage == 1) {
            bits = ApiGetPadInputBits(0x1001);
            zDown = ApiIsKeyDown(0x2C);
        }
        plat::Sleep(10);
    }
    driver.join();
    EXPECT_EQ(bits & 0x12, 0x12) << "Z fires, Left moves left";
    EXPECT_EQ(zDown, 1);

    Shell("xdotool keyup z keyup Left");
    for (int i = 0; i < 300 && (ApiGetPadInputBits(0x1001) & 0x12) != 0; ++i) {
        ApiProcessMessage();
        plat::Sleep(10);
    }
    EXPECT_EQ(ApiGetPadInputBits(0x1001) & 0x12, 0);
    EXPECT_EQ(ApiIsKeyDown(0x2C), 0);

    ApiTerminateLibrary();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    Shell(std::string("rm -rf '") + dir + "'");
}

}  // namespace
