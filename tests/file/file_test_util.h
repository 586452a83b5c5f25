// Temporary directories and files for the file-layer tests. (Plain POSIX: the
// tests are built with the Shift-JIS execution charset, which <chrono> and
// <filesystem> do not survive.)
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/temp_directory.h"

namespace filetest {

inline void MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

using testsupport::CurrentDir;
using testsupport::RemoveTree;

// A fresh directory that is the current directory while the object lives.
class TempDirectory : public testsupport::TempDirectory {
public:
    TempDirectory() : testsupport::TempDirectory("tarvo_file") {}
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

inline void SleepMilliseconds(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

// Deterministic bytes that compress somewhat but not trivially.
inline std::string PatternBytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (x >> 24) % 4 == 0 ? static_cast<char>(x >> 16) : static_cast<char>('a' + (i / 7) % 13);
    }
    return s;
}

}  // namespace filetest
