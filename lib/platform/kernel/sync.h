// Threads, events, critical sections and process exit.
#pragma once
#include <cstdint>
#include "platform/kernel/handles.h"

namespace plat {

constexpr uint32_t D_INFINITE = 0xFFFFFFFFu;
constexpr uint32_t D_WAIT_OBJECT_0 = 0;
constexpr uint32_t D_WAIT_TIMEOUT = 258;
constexpr uint32_t D_WAIT_FAILED = 0xFFFFFFFFu;

// A small non-zero id per thread, never 0xFFFFFFFF (a free lock pair holds 0, a free lock owner -1).
uint32_t GetCurrentThreadId();

// Starts proc(arg) on a new thread. Returns null on failure; *threadId (may be null) receives
// the id. The handle is waitable (signalled once the thread has ended) and must be closed.
HANDLE CreateThread(void (*proc)(void* arg), void* arg, uint32_t* threadId);

// Events: CreateEvent(manualReset, initialState). Cheap: no system resources are taken.
HANDLE CreateEvent(bool manualReset, bool initialState);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);

// Waits for an event or a thread: D_WAIT_OBJECT_0, D_WAIT_TIMEOUT or D_WAIT_FAILED.
// A time-out of 0 polls; D_INFINITE waits without limit.
uint32_t WaitForSingleObject(HANDLE object, uint32_t milliseconds);

// Ends any kernel object; false for null or the invalid handle.
bool CloseHandle(HANDLE object);

// Never entered recursively by the library. Plain data, so records holding it can be copied.
struct CRITICAL_SECTION {
    void* impl;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Sleep goes through the installed clock (a fake clock advances instead); 0 yields.
void Sleep(uint32_t milliseconds);

// Ends the process at once with the low 8 bits of the code as exit status (-1 gives 255).
[[noreturn]] void ExitProcess(int code);

}  // namespace plat
