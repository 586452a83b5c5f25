#include "core/log.h"

#include <cstdarg>
#include <cstring>

#include "core/api_lock.h"
#include "core/helpers.h"
#include "core/library_state.h"
#include "core/memory.h"
#include "core/shell_calls.h"
#include "core/timing.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sync.h"

namespace {

constexpr int kFixedCopySize = 256;  // texts up to 255 bytes are widened in a fixed buffer

// The log file's path: the start directory joined with the log file name.
bool LogFilePath(char* path, int size)
{
    const LibraryState& state = gLibraryState;
    return plat::JoinPath(path, size, state.StartDirectory, state.LogFileName);
}

// Copies text into out with every LF that starts the text or follows a byte other than CR
// widened to CR LF; from the first LF that follows a CR on, the rest is copied unchanged.
void WidenLineFeeds(const char* text, char* out)
{
    const char* rest = text;
    for (;;) {
        const char* lf = FindCharInString(rest, '\n');
        if (lf == nullptr || (lf != text && lf[-1] == '\r')) break;
        size_t before = size_t(lf - rest);
        std::memcpy(out, rest, before);
        out += before;
        *out++ = '\r';
        *out++ = '\n';
        rest = lf + 1;
    }
    std::strcpy(out, rest);
}

void WriteToFile(plat::HANDLE file, const char* text, size_t length)
{
    uint32_t written;
    plat::WriteFile(file, text, uint32_t(length), &written);
}

bool g_fatalExitRunning = false;

}  // namespace

int CreateLogFile()
{
    LibraryState& state = gLibraryState;
    if (state.LogOff == 1 || state.UserWindowMode == 1) return 1;
    if (state.DatedLogName == 1) {
        DateTimeRecord now{};
        GetLocalDateTime(&now);
        FormatStringBounded(state.LogFileName, sizeof state.LogFileName, "Log%d_%d_%d_%d_%d_%d.txt", now.Year,
                            now.Month, now.Day, now.Hour, now.Minute, now.Second);
    } else {
        CopyString(state.LogFileName, "Log.txt");
    }
    char path[sizeof state.StartDirectory + sizeof state.LogFileName + 1];
    if (LogFilePath(path, sizeof path)) {
        plat::DeleteFileA(path);
        plat::HANDLE file = plat::CreateFileA(path, plat::D_GENERIC_WRITE, plat::D_CREATE_NEW);
        if (file != plat::D_INVALID_HANDLE_VALUE) plat::CloseHandle(file);
    }
    state.LogIndent = 0;
    state.LogMidLine = 0;
    state.LogStartTime = GetMillisecondCount(0);
    return 1;
}

int WriteLogString(const char* text)
{
    LibraryState& state = gLibraryState;
    if (text == nullptr) return -1;
    const size_t length = std::strlen(text);
    // Nothing to write: no time stamp or TABs either, or the next line would carry them twice.
    if (length == 0) return -1;

    char fixed[kFixedCopySize * 2 + 1];
    char* copy = fixed;
    bool allocated = false;
    if (length >= kFixedCopySize) {
        copy = static_cast<char*>(AllocMemoryBlock(int(length * 2 + 1), nullptr, -1));
        allocated = copy != nullptr;
    }
    const char* working = text;  // when no room can be had, the text goes out unwidened
    if (copy != nullptr) {
        WidenLineFeeds(text, copy);
        working = copy;
    }

    if (state.UserWindowMode == 1) {
        plat::OutputDebugStringA(working);
    } else if (state.LogOff != 1 && state.StartDirectory[0] != '\0') {
        char path[sizeof state.StartDirectory + sizeof state.LogFileName + 1];
        plat::HANDLE file = LogFilePath(path, sizeof path)
                                ? plat::CreateFileA(path, plat::D_GENERIC_WRITE, plat::D_OPEN_ALWAYS)
                                : plat::D_INVALID_HANDLE_VALUE;
        if (file != plat::D_INVALID_HANDLE_VALUE) {
            plat::SetFilePointer(file, 0, plat::D_FILE_END);
            if (state.LogMidLine == 0) {
                if (state.NoTimeStamp != 1) {
                    char stamp[16];
                    int n = FormatStringBounded(stamp, sizeof stamp, "%d:",
                                                static_cast<int>(static_cast<uint32_t>(GetMillisecondCount(0)) -
                                                                 static_cast<uint32_t>(state.LogStartTime)));
                    WriteToFile(file, stamp, size_t(n));
                }
                if (state.LogIndent > 0) {
                    char tabs[256];
                    for (int left = state.LogIndent; left > 0;) {
                        int n = left < 255 ? left : 255;
                        std::memset(tabs, '\t', size_t(n));
                        tabs[n] = '\0';
                        WriteToFile(file, tabs, size_t(n));
                        plat::OutputDebugStringA(tabs);
                        left -= n;
                    }
                }
            }
            const size_t workingLength = std::strlen(working);
            WriteToFile(file, working, workingLength);
            plat::OutputDebugStringA(working);
            state.LogMidLine = working[workingLength - 1] != '\n' ? 1 : 0;
            plat::CloseHandle(file);
        }
    }

    if (allocated) FreeMemoryBlock(copy);
    return -1;
}

int WriteLogFormat(const char* format, ...)
{
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    // Room for the line feed and the terminator is kept; longer output is cut.
    int n = FormatStringArgsBounded(buffer, kFormatBufferSize - 1, format, args);
    va_end(args);
    buffer[n] = '\n';
    buffer[n + 1] = '\0';
    return WriteLogString(buffer);
}

int IncreaseLogIndent()
{
    gLibraryState.LogIndent += 1;
    return 0;
}

int DecreaseLogIndent()
{
    if (gLibraryState.LogIndent > 0) gLibraryState.LogIndent -= 1;
    return 0;
}

void ExitWithFatalError(const char* text)
{
    WriteLogString(text);
    WriteLogString("\n");
    // A fatal error raised inside the shut-down must not run the shut-down again.
    if (!g_fatalExitRunning) {
        g_fatalExitRunning = true;
        TerminateLibraryOnFatalError();
    }
    FreeLibraryApiLock();
    plat::ExitProcess(-1);
}

void ExitWithFatalErrorFormat(const char* format, ...)
{
    char buffer[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    FormatStringArgsBounded(buffer, kFormatBufferSize, format, args);
    va_end(args);
    ExitWithFatalError(buffer);
}
