// A fresh directory that is the current directory while the object lives, removed with all in it
// afterwards. (Plain POSIX: the tests are built with the Shift-JIS execution charset, which
// <filesystem> does not survive.)
#pragma once
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

inline void RemoveTree(const std::string& path)
{
    ::nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

inline std::string CurrentDir()
{
    char buf[4096];
    return ::getcwd(buf, sizeof(buf)) ? buf : "";
}

class TempDirectory {
public:
    // Under $TMPDIR (or /tmp), named <prefix>_XXXXXX; path() is empty when it could not be entered.
    explicit TempDirectory(const char* prefix = "tarvo_test")
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        path_ = made ? made : "";
        char real[4096];
        if (::realpath(path_.c_str(), real)) path_ = real;
        old_ = CurrentDir();
        if (::chdir(path_.c_str()) != 0) path_.clear();
    }
    ~TempDirectory()
    {
        if (::chdir(old_.c_str()) != 0) return;
        if (!path_.empty()) RemoveTree(path_);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string old_;
};

}  // namespace testsupport
