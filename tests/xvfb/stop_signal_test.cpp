// SIGINT and SIGTERM end a program with a real window the way its close button does: the message
// loop reports the quit within a pump or two and the program ends normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/stop_signal_support.h"
#include "xvfb/xvfb_support.h"

namespace {

#ifdef TARVO_HAVE_X11

class XvfbStopSignal : public xvfbtest::DemoFixture {};

TEST_F(XvfbStopSignal, EndsTheProgramThroughItsMessageLoop)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string demo = xvfbtest::ToolPath("tools/window_demo/window_demo");
    if (access(demo.c_str(), X_OK) != 0) GTEST_SKIP() << "window demo not built";
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE("signal " + std::to_string(signalNumber));
        TearDown();
        SetUp();
        ASSERT_TRUE(MakeFolder("tarvo-xvfb-stop"));
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // only the program keeps the writing end
        ASSERT_EQ(StartDemo({demo, "--pumps"},
                            [&] {
                                dup2(fds[1], 1);
                                close(fds[0]);
                                close(fds[1]);
                            }),
                  "");
        close(fds[1]);
        stoptest::Outcome out = stoptest::SignalRunningProgram(demo_, fds[0], signalNumber);
        close(fds[0]);
        EXPECT_EQ(out.Failure, "");
        EXPECT_EQ(WEXITSTATUS(out.ExitStatus), 0);
        EXPECT_GE(out.PumpsAfter, 0);
        EXPECT_LE(out.PumpsAfter, 2);
    }
}

#else

TEST(XvfbStopSignal, EndsTheProgramThroughItsMessageLoop) { GTEST_SKIP() << "built without X11"; }

#endif

}  // namespace
