/*
 * Implements the kernel handle layer's threads, events and critical sections on the C++ standard
 * library. Each event or thread is a heap KernelObject whose address serves as its HANDLE. The
 * public functions turn a handle back through FromHandle, check its kind and forward to the
 * object, and CloseHandle deletes it through the virtual destructor. A thread handle waits on a
 * manual-reset event that the detached thread sets after proc returns. That event lives in shared
 * state, so either side may finish first.
 */
#include "platform/kernel/sync.h"

#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel_object.h"

namespace plat {
namespace {

using detail::KernelObject;

// One mutex and condition per event: creating one costs an allocation, nothing more.
class Event : public KernelObject {
public:
    Event(bool manualReset, bool state) : KernelObject(Kind::Event), manualReset_(manualReset), signalled_(state) {}

    // Sets the flag under the mutex, then notifies outside it. A manual-reset event wakes every
    // waiter, since the flag stays up. An auto-reset one wakes only one, because the first waiter
    // to return clears the flag.
    void Set()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            signalled_ = true;
        }
        if (manualReset_)
            condition_.notify_all();
        else
            condition_.notify_one();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = false;
    }
    // The predicate guards against spurious wake-ups, and a time-out of 0 checks the flag once. An
    // auto-reset event is consumed here while the lock is still held, so two waiters cannot both
    // take one Set.
    uint32_t Wait(uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [this] { return signalled_; };
        if (milliseconds == D_INFINITE) {
            condition_.wait(lock, ready);
        } else if (!condition_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
            return D_WAIT_TIMEOUT;
        }
        if (!manualReset_) signalled_ = false;
        return D_WAIT_OBJECT_0;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool manualReset_;
    bool signalled_;
};

// A detached thread; the handle is a manual-reset event that the thread sets when it ends.
// The state is shared so that closing the handle before the thread ends is safe.
struct ThreadState {
    // Manual-reset and initially clear, so every wait after the thread ends returns at once.
    Event ended{true, false};
};
class Thread : public KernelObject {
public:
    explicit Thread(std::shared_ptr<ThreadState> state) : KernelObject(Kind::Thread), state_(std::move(state)) {}
    uint32_t Wait(uint32_t milliseconds) { return state_->ended.Wait(milliseconds); }

private:
    std::shared_ptr<ThreadState> state_;
};

std::atomic<uint32_t> g_nextThreadId{1};

}  // namespace

uint32_t GetCurrentThreadId()
{
    thread_local uint32_t id = 0;
    // The first call on each thread draws from the shared counter. After the counter wraps, 0 and
    // 0xFFFFFFFF are skipped, so an id never matches a free lock's marker.
    if (id == 0) {
        uint32_t next;
        do {
            next = g_nextThreadId.fetch_add(1);
        } while (next == 0 || next == 0xFFFFFFFFu);
        id = next;
    }
    return id;
}

HANDLE CreateThread(void (*proc)(void* arg), void* arg, uint32_t* threadId)
{
    auto state = std::make_shared<ThreadState>();
    std::atomic<uint32_t> id{0};
    try {
        // The lambda holds its own copy of the state, so the event outlives a handle that is
        // closed before the thread ends.
        std::thread thread([state, proc, arg, &id] {
            id.store(GetCurrentThreadId());
            id.notify_one();
            proc(arg);
            state->ended.Set();
        });
        thread.detach();
    } catch (...) {
        // std::thread throws std::system_error when it cannot start a thread; null reports that
        // failure.
        return nullptr;
    }
    // Blocks until the new thread has stored its non-zero id, so *threadId is filled before the
    // call returns.
    id.wait(0);
    if (threadId) *threadId = id.load();
    return static_cast<KernelObject*>(new Thread(std::move(state)));
}

HANDLE CreateEvent(bool manualReset, bool initialState)
{
    return static_cast<KernelObject*>(new (std::nothrow) Event(manualReset, initialState));
}

bool SetEvent(HANDLE event)
{
    KernelObject* object = detail::FromHandle(event);
    // Only an event handle is accepted; a thread or file handle returns false instead of being
    // cast.
    if (!object || object->kind() != KernelObject::Kind::Event) return false;
    static_cast<Event*>(object)->Set();
    return true;
}

bool ResetEvent(HANDLE event)
{
    KernelObject* object = detail::FromHandle(event);
    if (!object || object->kind() != KernelObject::Kind::Event) return false;
    static_cast<Event*>(object)->Reset();
    return true;
}

uint32_t WaitForSingleObject(HANDLE handle, uint32_t milliseconds)
{
    KernelObject* object = detail::FromHandle(handle);
    if (!object) return D_WAIT_FAILED;
    switch (object->kind()) {
        case KernelObject::Kind::Event:
            return static_cast<Event*>(object)->Wait(milliseconds);
        case KernelObject::Kind::Thread:
            return static_cast<Thread*>(object)->Wait(milliseconds);
        // Files are not waitable and land here.
        default:
            return D_WAIT_FAILED;
    }
}

bool CloseHandle(HANDLE handle)
{
    KernelObject* object = detail::FromHandle(handle);
    if (!object) return false;
    // The virtual destructor frees the Event or Thread. For a thread, only the handle's share of
    // the state goes; the running thread keeps its own.
    delete object;
    return true;
}

// The record holds only a pointer to a heap mutex, so copies of it share one lock, and only one of
// them should be deleted.
void InitializeCriticalSection(CRITICAL_SECTION* section) { section->impl = new std::mutex; }
void EnterCriticalSection(CRITICAL_SECTION* section) { static_cast<std::mutex*>(section->impl)->lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { static_cast<std::mutex*>(section->impl)->unlock(); }
void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    delete static_cast<std::mutex*>(section->impl);
    section->impl = nullptr;
}

void Sleep(uint32_t milliseconds) { CurrentClock().Sleep(milliseconds); }

// _exit skips atexit handlers and static destructors. The mask keeps the low 8 bits, so -1 gives
// 255 and 256 gives 0.
void ExitProcess(int code) { _exit(code & 0xFF); }

}  // namespace plat
