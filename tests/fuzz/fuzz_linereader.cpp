// The line reader over arbitrary file contents and buffer sizes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file/archive_files.h"
#include "file/file_access.h"
#include "tarvo.h"

namespace {
const std::string& TextPath()
{
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz_linereader_XXXXXX";
        if (::mkdtemp(dir) == nullptr) std::abort();
        return std::string(dir) + "/stage.scr";
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int bufferSize = 2 + data[0] % 64;
    FILE* f = std::fopen(TextPath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    StartupArchiveAccess();
    SetFileAccessFunctions(nullptr);
    const intptr_t file = ApiOpenFileForRead(TextPath().c_str());
    if (file == 0) return 0;
    // Exactly sized, so a write past size bytes is an overflow the sanitizer sees.
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    for (int i = 0; i < 100000; ++i) {
        const int before = TellReadFile(file);
        const int n = ApiReadFileLine(buffer.data(), bufferSize, file);
        if (n < 0) break;
        if (n >= bufferSize || buffer[static_cast<size_t>(n)] != 0) std::abort();
        // Every line read moves on; otherwise a caller reading to the end never gets there.
        if (TellReadFile(file) <= before) std::abort();
    }
    ApiCloseReadFile(file);
    ShutdownArchiveAccess();
    return 0;
}
