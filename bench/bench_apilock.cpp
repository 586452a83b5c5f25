// The API lock against a plain std::mutex: lock+unlock pairs, alone and with two threads.
#include <benchmark/benchmark.h>

#include <mutex>

#include "core/api_lock.h"

namespace {

std::mutex g_mutex;

void BM_ApiLock(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        LockLibraryApi();  // create the lock before the threads start
        UnlockLibraryApi();
    }
    for (auto _ : state) {
        LockLibraryApi();
        benchmark::ClobberMemory();
        UnlockLibraryApi();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StdMutex(benchmark::State& state)
{
    for (auto _ : state) {
        g_mutex.lock();
        benchmark::ClobberMemory();
        g_mutex.unlock();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ApiLock)->Threads(1)->UseRealTime();
BENCHMARK(BM_ApiLock)->Threads(2)->UseRealTime();
BENCHMARK(BM_StdMutex)->Threads(1)->UseRealTime();
BENCHMARK(BM_StdMutex)->Threads(2)->UseRealTime();

BENCHMARK_MAIN();
