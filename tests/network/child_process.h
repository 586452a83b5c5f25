// Programs the network tests run beside themselves: the http_get tool, and peers written in
// Python that name their port on their first line of output.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net_fixture.h"

extern char** environ;

struct ToolRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Words as the argument or environment array of a new program; the array points into words.
inline std::vector<char*> WordArray(std::vector<std::string>& words)
{
    std::vector<char*> array;
    for (auto& w : words) array.push_back(w.data());
    array.push_back(nullptr);
    return array;
}

inline std::vector<std::string> EnvironmentWithoutProxy()
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "http_proxy=", 11) != 0) environment.push_back(*e);
    return environment;
}

// Runs a program with the environment less http_proxy; its exit code and both outputs. A hung
// program is killed at the deadline.
inline ToolRun RunProgram(const std::vector<std::string>& words, int ms = 3 * kWaitMs)
{
    ToolRun run;
    std::vector<std::string> environment = EnvironmentWithoutProxy();
    std::vector<char*> env = WordArray(environment);
    std::vector<std::string> copy = words;
    std::vector<char*> argv = WordArray(copy);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    const long long end = NowMs() + ms;
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.Out, &run.Err};
    int open = 2;
    while (open > 0) {
        if (NowMs() > end) {
            kill(pid, SIGKILL);
            break;
        }
        if (::poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || p[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, size_t(n));
            } else {
                p[i].fd = -1;
                --open;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
    return run;
}

// Starts a program as RunProgram does, its outputs thrown away, with every signal at its default
// action and none blocked (whatever the test runner set); its pid, or 0.
inline pid_t StartProgram(const std::vector<std::string>& words)
{
    std::vector<std::string> environment = EnvironmentWithoutProxy();
    std::vector<char*> env = WordArray(environment);
    std::vector<std::string> copy = words;
    std::vector<char*> argv = WordArray(copy);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// The wait status of a started program; one still running at the deadline is killed.
inline int WaitForProgram(pid_t pid, int ms = kWaitMs)
{
    int status = 0;
    const long long end = NowMs() + ms;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (NowMs() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        SleepMs(2);
    }
    return status;
}

// A peer program that prints "... port N" first and then serves until it is stopped.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { Stop(); }

    // The port it named, or 0 when it did not start.
    int Start(const std::vector<std::string>& words)
    {
        std::vector<std::string> copy = words;
        std::vector<char*> argv = WordArray(copy);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            pid_ = 0;
            ::close(out[0]);
            return 0;
        }
        // Kept open while the peer runs: a closed pipe would kill it at its next line.
        output_ = out[0];
        std::string text;
        const long long end = NowMs() + 30000;
        while (NowMs() < end && text.find('\n') == std::string::npos) {
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        const size_t at = text.find("port ");
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 5);
    }
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

private:
    pid_t pid_ = 0;
    int output_ = -1;
};
