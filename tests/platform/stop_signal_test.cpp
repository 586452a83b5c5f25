// SIGINT and SIGTERM end a program on the headless back ends the way closing its window does:
// its message loop reports the quit within a pump or two and it ends normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/temp_directory.h"
#include "platform/stop_signal_support.h"

TEST(StopSignal, EndsTheProgramThroughItsMessageLoopOnTheHeadlessBackEnds)
{
    std::string demo = xvfbtest::ToolPath("tools/window_demo/window_demo");
    ASSERT_EQ(access(demo.c_str(), X_OK), 0) << demo;
    struct Case {
        const char* Input;  // SDL's input start-up used to take the signals for itself
        int Signal;
    } cases[] = {{"headless", SIGTERM}, {"headless", SIGINT}, {"sdl", SIGTERM}, {"sdl", SIGINT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("input ") + c.Input + ", signal " + std::to_string(c.Signal));
        testsupport::TempDirectory dir("tarvo_stop");
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // only the program keeps the writing end
        xvfbtest::Child child;
        const std::string folder = dir.path();
        ASSERT_TRUE(child.Start({demo, "--pumps"}, [&] {
            if (chdir(folder.c_str()) != 0) _exit(126);
            setenv("TARVO_VIDEO", "headless", 1);
            setenv("TARVO_AUDIO", "headless", 1);
            setenv("TARVO_INPUT", c.Input, 1);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
        }));
        close(fds[1]);
        stoptest::Outcome out = stoptest::SignalRunningProgram(child, fds[0], c.Signal);
        close(fds[0]);
        EXPECT_EQ(out.Failure, "");
        EXPECT_EQ(WEXITSTATUS(out.ExitStatus), 0);
        EXPECT_GE(out.PumpsAfter, 0);
        EXPECT_LE(out.PumpsAfter, 2);
    }
}
