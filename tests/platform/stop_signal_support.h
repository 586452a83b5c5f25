// SIGINT and SIGTERM against a running program (the window demo with --pumps, which writes one
// '.' per message pump that lets it go on): the program is stopped, sent the signal and let go
// on, so that the pumps it still makes after the signal can be counted.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "xvfb/xvfb_support.h"

namespace stoptest {

struct Outcome {
    std::string Failure;  // "" when the program ran, took the signal and ended
    int PumpsAfter = -1;  // message pumps that went on after the signal
    int ExitStatus = 0;
};

// Reads dots from fd until count have come (count < 0: until the end of the output) or the
// seconds have passed; the number read.
inline int ReadDots(int fd, int count, double seconds)
{
    int got = 0;
    double end = xvfbtest::NowSeconds() + seconds;
    while (count < 0 || got < count) {
        double left = end - xvfbtest::NowSeconds();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
        char buf[64];
        ssize_t n = read(fd, buf, (count < 0 || count - got > 64) ? sizeof buf : size_t(count - got));
        if (n <= 0) return count < 0 ? got : -1;  // the end of the output
        got += int(n);
    }
    return got;
}

// The child writes its dots into readFd's pipe. Waits for its first pump, stops it, empties the
// pipe, sends the signal and lets it go on; then counts the pumps until its output ends.
inline Outcome SignalRunningProgram(xvfbtest::Child& child, int readFd, int signalNumber)
{
    Outcome out;
    if (ReadDots(readFd, 1, xvfbtest::kStartSeconds) != 1) {
        out.Failure = "the program never pumped its messages";
        return out;
    }
    kill(child.Pid(), SIGSTOP);
    int status = 0;
    if (waitpid(child.Pid(), &status, WUNTRACED) != child.Pid() || !WIFSTOPPED(status)) {
        out.Failure = "the program did not stop";
        return out;
    }
    int flags = fcntl(readFd, F_GETFL);
    fcntl(readFd, F_SETFL, flags | O_NONBLOCK);
    char buf[256];
    while (read(readFd, buf, sizeof buf) > 0) {}
    fcntl(readFd, F_SETFL, flags);
    // To the main thread, the one with the window: sent to the process, the signal may land on
    // another thread that a loaded machine then leaves unrun for a while, as the main thread pumps on.
    syscall(SYS_tgkill, child.Pid(), child.Pid(), signalNumber);
    kill(child.Pid(), SIGCONT);
    out.PumpsAfter = ReadDots(readFd, -1, xvfbtest::kStartSeconds);
    if (!child.WaitForExit(xvfbtest::kStartSeconds, &out.ExitStatus)) {
        out.Failure = "the program did not end after the signal";
        return out;
    }
    if (!WIFEXITED(out.ExitStatus))
        out.Failure = "the program was killed by signal " + std::to_string(WTERMSIG(out.ExitStatus));
    return out;
}

}  // namespace stoptest
