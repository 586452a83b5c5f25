// With no display at all, opening SDL's video prints nothing of its libraries' own on stderr:
// the program's one clear line about the missing display is all there is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/temp_directory.h"
#include "xvfb/xvfb_support.h"

TEST(SdlVideo, NoDisplayGivesOnlyTheProgramsOwnLine)
{
    std::string demo = xvfbtest::ToolPath("tools/window_demo/window_demo");
    ASSERT_EQ(access(demo.c_str(), X_OK), 0) << demo;
    testsupport::TempDirectory dir("tarvo_nodisplay");
    const std::string folder = dir.path();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    xvfbtest::Child child;
    ASSERT_TRUE(child.Start({demo}, [&] {
        if (chdir(folder.c_str()) != 0) _exit(126);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"})
            unsetenv(name);
        // A sanitizer build's leak checker says which suppressions it used: not the program's.
        if (const char* lsan = getenv("LSAN_OPTIONS"))
            setenv("LSAN_OPTIONS", (std::string(lsan) + ":print_suppressions=0").c_str(), 1);
        setenv("TARVO_VIDEO", "sdl", 1);
        setenv("TARVO_AUDIO", "headless", 1);
        setenv("TARVO_INPUT", "headless", 1);
        dup2(fds[1], 2);
    }));
    close(fds[1]);
    std::string printed;
    double end = xvfbtest::NowSeconds() + xvfbtest::kStartSeconds;
    for (;;) {
        double left = end - xvfbtest::NowSeconds();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        printed.append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    ASSERT_TRUE(child.WaitForExit(xvfbtest::kStartSeconds, &status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(printed, "no display to open a window on; set TARVO_VIDEO=headless to run without one\n");
}
