// http_get URL [FILE]: downloads URL into FILE, or into memory and then to standard output.
// Progress and the library's own log lines go to standard error; a failure ends with one line
// there naming the URL and the reason, and exits with 1.
// The proxy named by http_proxy is used when set. SIGINT, SIGTERM and SIGHUP stop it with no
// temporary file left and the target as it was.
#include <signal.h>
#include <time.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/api_lock.h"
#include "core/library_state.h"
#include "core/memory.h"
#include "core/timing.h"
#include "network/network.h"
#include "platform/kernel/debug_output.h"
#include "platform/window/window.h"

namespace {

// Texts here are Shift-JIS like the library's; the terminal gets UTF-8.
void Say(const std::string& text) { std::fputs(plat::Cp932ToUtf8(text).c_str(), stderr); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string ByteSize(int64_t value)
{
    char number[32];
    const int unit = FormatByteSize(value, number);
    return Format("%s %cbyte", number, unit);
}

void ShowProgress(int64_t received, int total, int elapsedMs)
{
    std::string line = "\r" + ByteSize(received);
    if (total > 0) line += "/" + ByteSize(total) + Format(" %.1f%%", 100.0 * double(received) / total);
    if (elapsedMs > 0) {
        const auto perSecond = int64_t(double(received) * 1000.0 / elapsedMs);
        line += "  " + ByteSize(perSecond) + "/sec";
        if (total > 0 && perSecond > 0) {
            char left[64];
            const double leftMs = (double(total) - double(received)) * 1000.0 / double(perSecond);
            FormatDuration(leftMs < INT_MAX ? int(leftMs) : INT_MAX, left);
            line += Format("  あと %s", left);
        }
    }
    Say(line + "   ");
}

// Why a transfer that could not start failed, in the words other download tools use.
std::string StartFailureReason(const char* url)
{
    int error = 0;
    switch (GetHttpStartFailure(&error)) {
        case kHttpStartUnsupportedScheme:
            return "unsupported scheme " + std::string(url, std::strcspn(url, ":"));
        case kHttpStartHostNotFound:
            return "host not found";
        case kHttpStartConnectFailed:
            if (error == plat::D_WSAECONNREFUSED) return "connection refused";
            if (error == plat::D_WSAETIMEDOUT) return "connection timed out";
            return Format("could not connect (error %d)", error);
        case kHttpStartFileError:
            return "cannot create the output file";
        default:
            return "invalid URL";
    }
}

std::string TransferFailureReason(int index, int detail)
{
    const DownloadSlot* slot = GetDownloadSlot(index);
    switch (detail) {
        case 0:
        case 1:
            return Format("HTTP status %d", slot != nullptr ? slot->StatusCode : -1);
        case 2:
            if (slot != nullptr && slot->TooLargeFlag)
                return Format("the body is larger than the cap of %d bytes", GetHttpMaxBodySize());
            return "out of memory for the body";
        case 3:
            if (slot != nullptr && slot->ResetFlag) return "connection reset";
            if (slot == nullptr || slot->Step >= 3) return "connection closed before the whole body arrived";
            return slot->Step == 2 ? "connection closed before the end of the headers"
                                   : "connection closed before the status line";
        case kHttpDetailProtocolError:
            return slot != nullptr && slot->TimedOutFlag ? "timed out" : "protocol error";
        case kHttpDetailWriteError:
            return "cannot write the output file";
        default:
            return Format("failed (%d)", detail);
    }
}

// The one line naming the URL and the reason, as it was given (not a library text).
void SayFailure(const char* url, const std::string& reason)
{
    std::fprintf(stderr, "http_get: %s: %s\n", url, reason.c_str());
}

// SIGINT, SIGTERM or SIGHUP once one has come, else 0.
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int number) { gStopSignal = number; }

// A stop signal ends the transfer as a failure, which removes its temporary file and leaves the
// target as it was; the program then ends by that signal. One the caller ignores stays ignored.
void CatchStopSignals()
{
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction mine {};
        mine.sa_handler = OnStopSignal;
        sigemptyset(&mine.sa_mask);
        mine.sa_flags = SA_RESTART;
        sigaction(number, &mine, nullptr);
    }
}

// Once all is cleaned up: a stop signal that came ends the program as its default action does.
int EndByStopSignal(int status)
{
    const int number = gStopSignal;
    if (number == 0) return status;
    signal(number, SIG_DFL);
    raise(number);
    return 128 + number;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s URL [FILE]\n", argv[0]);
        return 2;
    }
    const char* url = argv[1];
    const char* fileName = argc == 3 ? argv[2] : nullptr;
    CatchStopSignals();
    // Every log line goes to the debugger output, which is standard error here.
    gLibraryState.UserWindowMode = 1;
    plat::SetDebugOutputSink([](const char* text) { Say(text); });
    plat::SelectWindowBackend("headless");

    LockLibraryApi();
    StartupHttp();
    char name[kHttpFileNameSize] = "?";
    SplitUrl(url, nullptr, nullptr, name, nullptr);
    Say("接続中です\n");
    void* block = nullptr;
    const int index = StartHttpTransfer(kHttpGet, url, 1, fileName, fileName ? nullptr : &block, nullptr, 0);
    if (index < 0) {
        Say(Format("ファイル %s のダウンロードに失敗しました\n", name));
        SayFailure(url, StartFailureReason(url));
        ShutdownHttp();
        ShutdownNetWork();
        UnlockLibraryApi();
        return EndByStopSignal(1);
    }
    Say(Format("%s をダウンロード中です\n", name));
    const int start = GetMillisecondCount();
    int lastShown = start - 1000;
    int result = -1, detail = -1, total = -1;
    int64_t received = 0;
    while (result == -1 && gStopSignal == 0) {
        PumpNetWorkMessages(1);
        StepHttpDownloads();
        GetDownloadSlotState(index, &result, &detail, &total, nullptr);
        // The count as it is, past 2 GiB too.
        received = GetDownloadSlot(index)->ReceivedSize;
        const int now = GetMillisecondCount();
        if (now - lastShown >= 200) {
            ShowProgress(received, total, now - start);
            lastShown = now;
        }
        UnlockLibraryApi();
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
        LockLibraryApi();
    }
    ShowProgress(received, total, GetMillisecondCount() - start);
    Say("\n");
    const std::string reason = result != 0 ? TransferFailureReason(index, detail) : "";
    // Closed while it runs, the transfer leaves the target as it was.
    CloseDownloadSlot(index);
    int status = 0;
    if (gStopSignal != 0) {
        Say(Format("ファイル %s のダウンロードは中止されました\n", name));
    } else if (result != 0) {
        Say(Format("ファイル %s のダウンロードに失敗しました (%d)\n", name, detail));
        SayFailure(url, reason);
        status = 1;
    } else if (block != nullptr) {
        if (std::fwrite(block, 1, size_t(received), stdout) != size_t(received) || std::fflush(stdout) != 0) {
            Say(Format("ファイル %s のダウンロードでエラーが発生しました\n", name));
            SayFailure(url, "cannot write the standard output");
            status = 1;
        }
    }
    if (block != nullptr) FreeMemoryBlock(block);
    ShutdownHttp();
    ShutdownNetWork();
    UnlockLibraryApi();
    return EndByStopSignal(status);
}
