#include "core/api_lock.h"

#include <mutex>

#include "core/library_state.h"
#include "platform/kernel/sync.h"

namespace {

ApiLockState& Lock() { return gLibraryState.apiLock; }

// Creating the events is guarded after all: the lock can be freed and re-created while
// test threads or a late message thread are about.
std::mutex g_createMutex;

void EnsureInitialised()
{
    ApiLockState& lock = Lock();
    if (LoadSharedFlag(lock.initialised)) return;
    std::lock_guard<std::mutex> guard(g_createMutex);
    if (LoadSharedFlag(lock.initialised)) return;
    for (ApiLockQueuePair& pair : lock.queue) {
        if (pair.event == nullptr) pair.event = plat::CreateEvent(true, false);
        pair.threadId = 0;
    }
    lock.waiters = 0;
    lock.depth = 0;
    lock.locked = 0;
    lock.owner = 0xFFFFFFFFu;
    plat::InitializeCriticalSection(&lock.section);
    StoreSharedFlag(lock.initialised, 1);
}

// Index of the calling thread's pair in the queue, or -1. Called inside the critical section.
int FindQueuedPair(const ApiLockState& lock, uint32_t self)
{
    for (int i = 0; i < lock.waiters; ++i) {
        if (lock.queue[i].threadId == self) return i;
    }
    return -1;
}

// Removes pair i: the pairs behind it move down, its event goes to the freed last pair.
void RemovePair(ApiLockState& lock, int i)
{
    plat::HANDLE event = lock.queue[i].event;
    for (int j = i; j < lock.waiters - 1; ++j) lock.queue[j] = lock.queue[j + 1];
    lock.queue[lock.waiters - 1] = {0, event};
    lock.waiters -= 1;
}

void Take(ApiLockState& lock, uint32_t self)
{
    lock.locked = 1;
    lock.owner = self;
    lock.depth += 1;
}

enum class Attempt { Taken, Wait, Full };

// One turn of the take loop, inside the critical section. On Wait, *event is the pair's event.
Attempt TryTake(ApiLockState& lock, uint32_t self, plat::HANDLE* event)
{
    if (lock.locked == 1 && lock.owner == self) {
        lock.depth += 1;
        return Attempt::Taken;
    }
    if (lock.locked == 0) {
        if (lock.waiters == 0) {
            Take(lock, self);
            return Attempt::Taken;
        }
        if (lock.queue[0].threadId == self) {
            RemovePair(lock, 0);
            Take(lock, self);
            return Attempt::Taken;
        }
    }
    // Queue, unless this thread already stands in the queue (a woken head that found the lock
    // taken again): then it waits on its own pair once more and keeps its place.
    int mine = FindQueuedPair(lock, self);
    if (mine < 0) {
        if (lock.waiters == kApiLockQueueSize) return Attempt::Full;
        mine = lock.waiters;
        lock.queue[mine].threadId = self;
        lock.waiters += 1;
    }
    *event = lock.queue[mine].event;
    return Attempt::Wait;
}

// Releases one level; returns true when a waiting head was woken.
bool Release()
{
    ApiLockState& lock = Lock();
    if (!LoadSharedFlag(lock.initialised)) return false;
    plat::EnterCriticalSection(&lock.section);
    bool woke = false;
    // An unmatched release (the lock is not held) is ignored, so depth never goes below 0.
    if (lock.locked == 1 && lock.depth > 0) {
        if (lock.depth == 1) {
            lock.locked = 0;
            lock.owner = 0xFFFFFFFFu;
            if (lock.waiters > 0) {
                plat::SetEvent(lock.queue[0].event);
                woke = true;
            }
        }
        lock.depth -= 1;
    }
    plat::LeaveCriticalSection(&lock.section);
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
        plat::EnterCriticalSection(&lock.section);
        Attempt attempt = TryTake(lock, self, &event);
        plat::LeaveCriticalSection(&lock.section);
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
        plat::EnterCriticalSection(&lock.section);
        Attempt attempt = TryTake(lock, self, &event);
        plat::LeaveCriticalSection(&lock.section);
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
    if (!LoadSharedFlag(lock.initialised)) return;
    const uint32_t self = plat::GetCurrentThreadId();
    plat::EnterCriticalSection(&lock.section);
    int mine = FindQueuedPair(lock, self);
    if (mine >= 0) {
        RemovePair(lock, mine);
        if (mine == 0 && lock.waiters > 0) plat::SetEvent(lock.queue[0].event);
    }
    plat::LeaveCriticalSection(&lock.section);
}

void FreeLibraryApiLock()
{
    ApiLockState& lock = Lock();
    std::lock_guard<std::mutex> guard(g_createMutex);
    if (!LoadSharedFlag(lock.initialised)) return;
    StoreSharedFlag(lock.initialised, 0);
    for (ApiLockQueuePair& pair : lock.queue) {
        if (pair.event != nullptr) {
            plat::CloseHandle(pair.event);
            pair.event = nullptr;
        }
        pair.threadId = 0;
    }
    plat::DeleteCriticalSection(&lock.section);
}
