#include "core/api_lock.h"

#include <mutex>

#include "core/library_state.h"
#include "platform/kernel/sync.h"

namespace {

ApiLockState& Lock() { return gLibraryState.ApiLock; }

// Creating the events is guarded after all: the lock can be freed and re-created while
// test threads or a late message thread are about.
std::mutex g_createMutex;

void EnsureInitialised()
{
    ApiLockState& lock = Lock();
    if (LoadSharedFlag(lock.Initialised)) return;
    std::lock_guard<std::mutex> guard(g_createMutex);
    if (LoadSharedFlag(lock.Initialised)) return;
    for (ApiLockQueuePair& pair : lock.Queue) {
        if (pair.Event == nullptr) pair.Event = plat::CreateEvent(true, false);
        pair.ThreadId = 0;
    }
    lock.Waiters = 0;
    lock.Depth = 0;
    lock.Locked = 0;
    lock.Owner = 0xFFFFFFFFu;
    plat::InitializeCriticalSection(&lock.Section);
    StoreSharedFlag(lock.Initialised, 1);
}

// Index of the calling thread's pair in the queue, or -1. Called inside the critical section.
int FindQueuedPair(const ApiLockState& lock, uint32_t self)
{
    for (int i = 0; i < lock.Waiters; ++i) {
        if (lock.Queue[i].ThreadId == self) return i;
    }
    return -1;
}

// Removes pair i: the pairs behind it move down, its event goes to the freed last pair.
void RemovePair(ApiLockState& lock, int i)
{
    plat::HANDLE event = lock.Queue[i].Event;
    for (int j = i; j < lock.Waiters - 1; ++j) lock.Queue[j] = lock.Queue[j + 1];
    lock.Queue[lock.Waiters - 1] = {0, event};
    lock.Waiters -= 1;
}

void Take(ApiLockState& lock, uint32_t self)
{
    lock.Locked = 1;
    lock.Owner = self;
    lock.Depth += 1;
}

enum class Attempt { Taken, Wait, Full };

// One turn of the take loop, inside the critical section. On Wait, *event is the pair's event.
Attempt TryTake(ApiLockState& lock, uint32_t self, plat::HANDLE* event)
{
    if (lock.Locked == 1 && lock.Owner == self) {
        lock.Depth += 1;
        return Attempt::Taken;
    }
    if (lock.Locked == 0) {
        if (lock.Waiters == 0) {
            Take(lock, self);
            return Attempt::Taken;
        }
        if (lock.Queue[0].ThreadId == self) {
            RemovePair(lock, 0);
            Take(lock, self);
            return Attempt::Taken;
        }
    }
    // Queue, unless this thread already stands in the queue (a woken head that found the lock
    // taken again): then it waits on its own pair once more and keeps its place.
    int mine = FindQueuedPair(lock, self);
    if (mine < 0) {
        if (lock.Waiters == kApiLockQueueSize) return Attempt::Full;
        mine = lock.Waiters;
        lock.Queue[mine].ThreadId = self;
        lock.Waiters += 1;
    }
    *event = lock.Queue[mine].Event;
    return Attempt::Wait;
}

// Releases one level; returns true when a waiting head was woken.
bool Release()
{
    ApiLockState& lock = Lock();
    if (!LoadSharedFlag(lock.Initialised)) return false;
    plat::EnterCriticalSection(&lock.Section);
    bool woke = false;
    // An unmatched release (the lock is not held) is ignored, so depth never goes below 0.
    if (lock.Locked == 1 && lock.Depth > 0) {
        if (lock.Depth == 1) {
            lock.Locked = 0;
            lock.Owner = 0xFFFFFFFFu;
            if (lock.Waiters > 0) {
                plat::SetEvent(lock.Queue[0].Event);
                woke = true;
            }
        }
        lock.Depth -= 1;
    }
    plat::LeaveCriticalSection(&lock.Section);
    return woke;
}

}  // namespace

void LockLibraryApi()
{
    EnsureInitialised();
    ApiLockState& lock = Lock();
    const uint32_t self = plat::GetCurrentThreadId();
    for (;;) {
        plat::HANDLE event = nullptr;
        plat::EnterCriticalSection(&lock.Section);
        Attempt attempt = TryTake(lock, self, &event);
        plat::LeaveCriticalSection(&lock.Section);
        if (attempt == Attempt::Taken) return;
        if (attempt == Attempt::Full) {
            plat::Sleep(1);
            continue;
        }
        plat::WaitForSingleObject(event, plat::D_INFINITE);
        plat::ResetEvent(event);
    }
}

int LockLibraryApiUnlessQuit(int* quitFlag)
{
    EnsureInitialised();
    ApiLockState& lock = Lock();
    const uint32_t self = plat::GetCurrentThreadId();
    for (;;) {
        if (LoadSharedFlag(*quitFlag) == 1) return -1;
        plat::HANDLE event = nullptr;
        plat::EnterCriticalSection(&lock.Section);
        Attempt attempt = TryTake(lock, self, &event);
        plat::LeaveCriticalSection(&lock.Section);
        if (attempt == Attempt::Taken) return 0;
        if (attempt == Attempt::Full) {
            plat::Sleep(1);
            continue;
        }
        uint32_t result = plat::WaitForSingleObject(event, 0);
        while (result != plat::D_WAIT_OBJECT_0 && LoadSharedFlag(*quitFlag) != 1) {
            result = plat::WaitForSingleObject(event, 1000);
        }
        plat::ResetEvent(event);
    }
}

void UnlockLibraryApi()
{
    if (Release()) plat::Sleep(0);
}

void UnlockLibraryApiNoYield() { Release(); }

void LeaveLibraryApiQueue()
{
    ApiLockState& lock = Lock();
    if (!LoadSharedFlag(lock.Initialised)) return;
    const uint32_t self = plat::GetCurrentThreadId();
    plat::EnterCriticalSection(&lock.Section);
    int mine = FindQueuedPair(lock, self);
    if (mine >= 0) {
        RemovePair(lock, mine);
        if (mine == 0 && lock.Waiters > 0) plat::SetEvent(lock.Queue[0].Event);
    }
    plat::LeaveCriticalSection(&lock.Section);
}

void FreeLibraryApiLock()
{
    ApiLockState& lock = Lock();
    std::lock_guard<std::mutex> guard(g_createMutex);
    if (!LoadSharedFlag(lock.Initialised)) return;
    StoreSharedFlag(lock.Initialised, 0);
    for (ApiLockQueuePair& pair : lock.Queue) {
        if (pair.Event != nullptr) {
            plat::CloseHandle(pair.Event);
            pair.Event = nullptr;
        }
        pair.ThreadId = 0;
    }
    plat::DeleteCriticalSection(&lock.Section);
}
