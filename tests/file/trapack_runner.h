// Runs the trapack tool built beside the tests.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace filetest {

inline std::string TrapackPath()
{
    if (const char* env = std::getenv("TRAPACK")) return env;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "trapack";
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));  // build/tests or build/bench
    dir = dir.substr(0, dir.rfind('/'));  // build
    return dir + "/tools/trapack/trapack";
}

// Runs trapack with the arguments; its exit status.
inline int RunTrapack(const std::string& args)
{
    const std::string cmd = "'" + TrapackPath() + "' " + args + " 2>/dev/null";
    const int r = std::system(cmd.c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

}  // namespace filetest
