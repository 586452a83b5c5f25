/*
 * Exercises the plat kernel layer: events, threads and critical sections under real std::thread
 * contention, the replaceable clock, version and memory reports, the debug output sink with code
 * page conversion, and file calls on a temporary directory. Several calls change process-wide
 * settings (SetClock, SetVersionOverride, SetOEMCP, SetDebugOutputSink), and each test that
 * changes one puts the default back before it ends, so later tests see the defaults they assert.
 * The file tests make their own mkdtemp directory under /tmp and use plain stdio to check what the
 * plat calls wrote, including how names that differ only in case are resolved.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/sysinfo.h"

TEST(KernelEventThreads, ManualResetStaysSignalledUntilReset)
{
    // CreateEvent(true, false) makes a manual-reset event that starts unsignalled; a zero timeout
    // only polls, and 5 ms times out because nothing has set it yet.
    plat::HANDLE event = plat::CreateEvent(true, false);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(plat::WaitForSingleObject(event, 0), plat::D_WAIT_TIMEOUT);
    EXPECT_EQ(plat::WaitForSingleObject(event, 5), plat::D_WAIT_TIMEOUT);
    // The infinite wait can return only after the other thread's SetEvent, and the event stays
    // signalled for the next poll because a manual-reset event needs ResetEvent.
    std::thread setter([&] { plat::SetEvent(event); });
    EXPECT_EQ(plat::WaitForSingleObject(event, plat::D_INFINITE), plat::D_WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(plat::WaitForSingleObject(event, 0), plat::D_WAIT_OBJECT_0);  // still set
    plat::ResetEvent(event);
    EXPECT_EQ(plat::WaitForSingleObject(event, 0), plat::D_WAIT_TIMEOUT);
    EXPECT_TRUE(plat::CloseHandle(event));
    // Null handles fail: CloseHandle returns false, and a wait reports D_WAIT_FAILED rather than a
    // timeout.
    EXPECT_FALSE(plat::CloseHandle(nullptr));
    EXPECT_EQ(plat::WaitForSingleObject(nullptr, 0), plat::D_WAIT_FAILED);
}

TEST(KernelEventThreads, AutoResetReleasesOneWait)
{
    // Starts signalled; the first zero-timeout wait consumes the signal, so the second one times
    // out.
    plat::HANDLE event = plat::CreateEvent(false, true);
    EXPECT_EQ(plat::WaitForSingleObject(event, 0), plat::D_WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(event, 0), plat::D_WAIT_TIMEOUT);
    plat::CloseHandle(event);
}

namespace {
// Written by the new thread, so the test can compare the id seen inside it with the id that
// CreateThread reported.
std::atomic<uint32_t> g_seenId{0};
void RecordId(void* arg)
{
    g_seenId = plat::GetCurrentThreadId();
    // arg is the test's std::atomic<int> flag, set last, so a 1 shows the function ran to its end.
    static_cast<std::atomic<int>*>(arg)->store(1);
}
}  // namespace

TEST(KernelThreadThreads, ThreadHandleSignalsItsEndAndIdsDiffer)
{
    std::atomic<int> ran{0};
    uint32_t id = 0;
    // CreateThread runs RecordId(&ran) and writes the new thread's id into id; the handle becomes
    // signalled when the thread ends, so the infinite wait serves as the join.
    plat::HANDLE thread = plat::CreateThread(RecordId, &ran, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(plat::WaitForSingleObject(thread, plat::D_INFINITE), plat::D_WAIT_OBJECT_0);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(g_seenId.load(), id);
    EXPECT_NE(id, plat::GetCurrentThreadId());
    EXPECT_NE(id, 0u);
    plat::CloseHandle(thread);
}

TEST(KernelCriticalSectionThreads, GuardsACounter)
{
    plat::CRITICAL_SECTION section{};
    plat::InitializeCriticalSection(&section);
    int counter = 0;
    // Two threads each do 10000 locked increments; without mutual exclusion, lost updates would
    // leave the count under 20000.
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            plat::EnterCriticalSection(&section);
            ++counter;
            plat::LeaveCriticalSection(&section);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
    plat::DeleteCriticalSection(&section);
    // DeleteCriticalSection releases the implementation and leaves impl null.
    EXPECT_EQ(section.impl, nullptr);
}

TEST(KernelClock, FakeClockWrapsAndAdvancesOnSleep)
{
    plat::FakeClock clock;
    plat::SetClock(&clock);
    // 0x100000005 ms truncates to 5 in timeGetTime's 32-bit result, and Sleep on the fake clock
    // advances it by 10 instead of waiting.
    clock.SetMilliseconds(0x100000005ull);
    EXPECT_EQ(plat::timeGetTime(), 5u);
    plat::Sleep(10);
    EXPECT_EQ(plat::timeGetTime(), 15u);
    // With an advance of 3 per read, each read returns the current time and then moves it on,
    // giving 15 and then 18.
    clock.SetAdvancePerRead(3);
    EXPECT_EQ(plat::timeGetTime(), 15u);
    EXPECT_EQ(plat::timeGetTime(), 18u);
    // A frequency of 1000000000 means the fake counter ticks in nanoseconds.
    EXPECT_EQ(clock.QueryPerformanceFrequency(), 1000000000u);
    // Passing nullptr makes the system clock the current one again.
    plat::SetClock(nullptr);
    EXPECT_EQ(&plat::CurrentClock(), &plat::SystemClock());
    plat::TIMECAPS caps{};
    // timeGetDevCaps returns 0 for success and reports a minimum period of 1.
    EXPECT_EQ(plat::timeGetDevCaps(&caps, sizeof caps), 0u);
    EXPECT_EQ(caps.wPeriodMin, 1u);
}

TEST(KernelClock, SystemClockMovesForward)
{
    plat::Clock& clock = plat::SystemClock();
    const uint64_t before = clock.QueryPerformanceCounter();
    clock.Sleep(2);
    // The performance counter must have moved by more than one million ticks across a 2 ms sleep,
    // and GetLocalTime must fill in the year.
    EXPECT_GT(clock.QueryPerformanceCounter(), before + 1000000u);
    plat::SYSTEMTIME now{};
    clock.GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
}

TEST(KernelSystemInfo, ReportsWindowsXpUntilOverridden)
{
    plat::OSVERSIONINFOA info{};
    // GetVersionExA refuses a structure whose size field is zero; once the size is set, it reports
    // NT version 5.1 by default.
    EXPECT_FALSE(plat::GetVersionExA(&info));  // the size field must be set
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(plat::GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, plat::D_VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    plat::OSVERSIONINFOA vista = info;
    vista.dwMajorVersion = 6;
    vista.dwMinorVersion = 0;
    // The override is returned in place of the default until SetVersionOverride(nullptr) clears
    // it.
    plat::SetVersionOverride(&vista);
    plat::GetVersionExA(&info);
    EXPECT_EQ(info.dwMajorVersion, 6u);
    plat::SetVersionOverride(nullptr);
}

TEST(KernelSystemInfo, MemoryFiguresFitThirtyTwoBits)
{
    // Figures of 2^32 bytes or more saturate to 0xFFFFFFFF; smaller ones pass through unchanged.
    EXPECT_EQ(plat::ClampMemoryFigure(0x100000000ull), 0xFFFFFFFFu);
    EXPECT_EQ(plat::ClampMemoryFigure(123), 123u);
    plat::MEMORYSTATUS status{};
    plat::GlobalMemoryStatus(&status);
    EXPECT_GT(status.dwTotalPhys, 0u);
    EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
    // The OEM code page is 932 by default and can be changed; it is set back to 932 so other tests
    // see the default.
    EXPECT_EQ(plat::GetOEMCP(), 932u);
    plat::SetOEMCP(949);
    EXPECT_EQ(plat::GetOEMCP(), 949u);
    plat::SetOEMCP(932);
    EXPECT_EQ(plat::CurrentCpuid().HasCpuid(), true);
}

TEST(KernelDebugOutput, SinkReceivesTextAndCodePageConverts)
{
    std::string seen;
    plat::SetDebugOutputSink([&](const char* text) { seen += text; });
    plat::OutputDebugStringA("abc");
    // A null string adds nothing, and SetDebugOutputSink({}) detaches the sink before the captured
    // seen goes out of scope.
    plat::OutputDebugStringA(nullptr);
    plat::SetDebugOutputSink({});
    EXPECT_EQ(seen, "abc");
    // The literal is split because the hex escape would otherwise absorb the following A; a lead
    // byte with no second byte comes out as a question mark.
    EXPECT_EQ(plat::Cp932ToUtf8("\x95\x5C"
                                "A"),
              "\xE8\xA1\xA8"
              "A");                               // 表A
    EXPECT_EQ(plat::Cp932ToUtf8("a\x81"), "a?");  // a cut two-byte character
}

TEST(KernelFiles, CreateAppendReadDelete)
{
    char directory[] = "/tmp/tarvo_kernel_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    char path[300];
    // JoinPath writes directory/f.txt into path and returns false when the result does not fit.
    ASSERT_TRUE(plat::JoinPath(path, sizeof path, directory, "f.txt"));
    plat::HANDLE file = plat::CreateFileA(path, plat::D_GENERIC_WRITE, plat::D_CREATE_NEW);
    ASSERT_NE(file, plat::D_INVALID_HANDLE_VALUE);
    uint32_t written = 0;
    EXPECT_TRUE(plat::WriteFile(file, "abc", 3, &written));
    EXPECT_EQ(written, 3u);
    plat::CloseHandle(file);
    // D_CREATE_NEW fails once the file exists.
    EXPECT_EQ(plat::CreateFileA(path, plat::D_GENERIC_WRITE, plat::D_CREATE_NEW), plat::D_INVALID_HANDLE_VALUE);

    file = plat::CreateFileA(path, plat::D_GENERIC_WRITE, plat::D_OPEN_ALWAYS);
    // D_OPEN_ALWAYS opens the existing file without truncating it, so seeking to the end lands at
    // 3 and the next write appends.
    EXPECT_EQ(plat::SetFilePointer(file, 0, plat::D_FILE_END), 3u);
    plat::WriteFile(file, "de", 2, &written);
    plat::CloseHandle(file);

    file = plat::CreateFileA(path, plat::D_GENERIC_READ, plat::D_OPEN_EXISTING);
    char buffer[16] = {};
    uint32_t read = 0;
    EXPECT_TRUE(plat::ReadFile(file, buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "abcde");
    plat::CloseHandle(file);
    EXPECT_TRUE(plat::DeleteFileA(path));
    // A second delete fails because the file is gone.
    EXPECT_FALSE(plat::DeleteFileA(path));
    rmdir(directory);

    char small[8];
    // /tmp/long.txt needs 13 characters plus the terminator, more than 8; /a/ joined with b gives
    // /a/b with a single separator, reusing the existing trailing slash.
    EXPECT_FALSE(plat::JoinPath(small, sizeof small, "/tmp", "long.txt"));
    EXPECT_TRUE(plat::JoinPath(small, sizeof small, "/a/", "b"));
    EXPECT_STREQ(small, "/a/b");
}

namespace {

// Returns an empty string when the file cannot be opened, so an empty result stands for a missing
// file as well as an empty one.
std::string ReadDiskFile(const std::string& path)
{
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[256];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

void WriteDiskFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Writes through the platform's call for name ("new" into the file), true when it succeeded.
bool WriteThrough(const std::string& call, const std::string& name, const std::string& scratch)
{
    if (call == "move" || call == "move, no replace") {
        WriteDiskFile(scratch, "new");
        // Moves go through a scratch file holding new; only plain move passes
        // D_MOVEFILE_REPLACE_EXISTING.
        return plat::MoveFileExA(scratch.c_str(), name.c_str(), call == "move" ? plat::D_MOVEFILE_REPLACE_EXISTING : 0);
    }
    // Any other call name falls through to D_OPEN_ALWAYS; a failed open returns false before
    // anything is written.
    const uint32_t creation = call == "create new"      ? plat::D_CREATE_NEW
                              : call == "create always" ? plat::D_CREATE_ALWAYS
                                                        : plat::D_OPEN_ALWAYS;
    plat::HANDLE file = plat::CreateFileA(name.c_str(), plat::D_GENERIC_WRITE, creation);
    if (file == plat::D_INVALID_HANDLE_VALUE) return false;
    uint32_t written = 0;
    const bool ok = plat::WriteFile(file, "new", 3, &written);
    plat::CloseHandle(file);
    return ok;
}

}  // namespace

// Names are found without regard to case, but a call that makes or replaces a file takes the
// last part of the name exactly: a file whose name differs only in case is another file, left
// alone. Its folders are still found without regard to case.
TEST(KernelFiles, WritesTakeTheLastNameExactly)
{
    char directory[] = "/tmp/tarvo_kernel_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string dir = directory;
    ASSERT_EQ(mkdir((dir + "/Folder").c_str(), 0700), 0);
    const std::string old = dir + "/Folder/data.bin";
    const std::string scratch = dir + "/scratch";
    // Each call first resets data.bin to old, then writes through folder/Data.bin, then removes
    // Data.bin, so the next call (create new and the move without replace included) finds no exact
    // match.
    for (const char* call : {"create new", "create always", "open always", "move", "move, no replace"}) {
        SCOPED_TRACE(call);
        WriteDiskFile(old, "old");
        // folder matches the existing Folder without regard to case, but Data.bin is taken
        // exactly, so the write must create Folder/Data.bin beside data.bin.
        ASSERT_TRUE(WriteThrough(call, dir + "/folder/Data.bin", scratch));
        EXPECT_EQ(ReadDiskFile(old), "old");
        EXPECT_EQ(ReadDiskFile(dir + "/Folder/Data.bin"), "new");
        unlink((dir + "/Folder/Data.bin").c_str());
    }
    // Reading still finds the name in another case, and the exact name is written in place.
    plat::HANDLE file =
        plat::CreateFileA((dir + "/FOLDER/DATA.BIN").c_str(), plat::D_GENERIC_READ, plat::D_OPEN_EXISTING);
    ASSERT_NE(file, plat::D_INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    uint32_t read = 0;
    EXPECT_TRUE(plat::ReadFile(file, buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "old");
    plat::CloseHandle(file);
    // With the exact last name data.bin, create always overwrites the existing file even though
    // the folder is spelled in lower case.
    EXPECT_TRUE(WriteThrough("create always", dir + "/folder/data.bin", scratch));
    EXPECT_EQ(ReadDiskFile(old), "new");
    // An entry named with the two-byte character's own bytes is that file too.
    const std::string raw = dir + "/Folder/\x82\xA0.txt";
    WriteDiskFile(raw, "old");
    // Writing through the same raw bytes reaches that entry, and no file under the other encoding
    // is created; ReadDiskFile returns empty for it.
    EXPECT_TRUE(WriteThrough("create always", dir + "/folder/\x82\xA0.txt", scratch));
    EXPECT_EQ(ReadDiskFile(raw), "new");
    EXPECT_EQ(ReadDiskFile(dir + "/Folder/\xE3\x81\x82.txt"), "");
    // Removes the temporary tree, including the files left inside Folder.
    std::system(("rm -rf '" + dir + "'").c_str());
}
