/*
 * Supplies the process clock: a real clock reading CLOCK_MONOTONIC and the local wall time, and a
 * fake clock for tests driven by one atomic nanosecond counter. CurrentClock returns whatever
 * SetClock installed, or else the static real clock. The fake's timeGetTime, performance counter
 * and time-stamp counter all derive from that one counter, which reads and sleeps move forward.
 * timeGetDevCaps reports a 1 ms minimum period, and timeBeginPeriod and timeEndPeriod accept any
 * period and do nothing.
 */
#include "platform/kernel/clock.h"

#include <pthread.h>
#include <x86intrin.h>
#include <ctime>
#include <thread>

namespace plat {
namespace {

uint64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

class RealClock : public Clock {
public:
    // Milliseconds truncated to 32 bits, so the value wraps after about 49.7 days.
    uint32_t TimeGetTime() override { return uint32_t(MonotonicNanoseconds() / 1000000ull); }
    // The counter is in nanoseconds, so the frequency is fixed at 10^9.
    uint64_t QueryPerformanceCounter() override { return MonotonicNanoseconds(); }
    uint64_t QueryPerformanceFrequency() override { return 1000000000ull; }
    uint64_t ReadTimeStampCounter() override { return __rdtsc(); }
    void GetLocalTime(SYSTEMTIME* out) override
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        // tm counts years from 1900 and months from 0, hence the offsets. The milliseconds come
        // from the same realtime reading.
        localtime_r(&now.tv_sec, &local);
        out->wYear = uint16_t(local.tm_year + 1900);
        out->wMonth = uint16_t(local.tm_mon + 1);
        out->wDayOfWeek = uint16_t(local.tm_wday);
        out->wDay = uint16_t(local.tm_mday);
        out->wHour = uint16_t(local.tm_hour);
        out->wMinute = uint16_t(local.tm_min);
        out->wSecond = uint16_t(local.tm_sec);
        out->wMilliseconds = uint16_t(now.tv_nsec / 1000000);
    }
    void Sleep(uint32_t milliseconds) override
    {
        // A zero sleep only yields the thread.
        if (milliseconds == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& SystemClock()
{
    static RealClock clock;
    return clock;
}

Clock& CurrentClock()
{
    // The acquire load pairs with SetClock's release, so a clock installed on another thread is
    // seen fully built. A null clock falls back to the real one.
    Clock* clock = g_clock.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock();
}

void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

FakeClock::FakeClock()
{
    localTime_.wYear = 2008;
    localTime_.wMonth = 2;
    localTime_.wDay = 26;
    localTime_.wHour = 9;
    localTime_.wMinute = 5;
    localTime_.wSecond = 3;
}

uint32_t FakeClock::TimeGetTime()
{
    // fetch_add returns the time before the step, so each read reports the current time and then
    // moves it forward by advancePerRead_ milliseconds.
    uint64_t now = nanoseconds_.fetch_add(uint64_t(advancePerRead_) * 1000000ull);
    return uint32_t(now / 1000000ull);
}

uint64_t FakeClock::QueryPerformanceCounter()
{
    // Ticks of the configured frequency since time 0, exact for whole milliseconds.
    unsigned __int128 ticks = (unsigned __int128)nanoseconds_.load() * perfFrequency_ / 1000000000ull;
    // The product is formed in 128 bits because nanoseconds times a frequency can overflow 64
    // bits. For example, 1.5 ms at 1000 Hz truncates to 1 tick.
    return uint64_t(ticks);
}

uint64_t FakeClock::ReadTimeStampCounter()
{
    unsigned __int128 ticks = (unsigned __int128)nanoseconds_.load() * tscFrequency_ / 1000000000ull;
    return uint64_t(ticks);
}

void FakeClock::FakeSleepsOnlyOnThisThread()
{
    // Records the calling thread. From then on only its sleeps advance fake time, and other
    // threads sleep for real.
    fakeThread_.store(static_cast<unsigned long>(pthread_self()));
    oneFakeThread_.store(true);
}

bool FakeClock::SleepsFake() const
{
    // Sleeps are fake when no thread was chosen, or when the caller is the chosen thread.
    return !oneFakeThread_.load() || pthread_equal(static_cast<pthread_t>(fakeThread_.load()), pthread_self());
}

void FakeClock::Sleep(uint32_t milliseconds)
{
    if (SleepsFake()) {
        // Fake time jumps by the whole sleep at once, and the yield lets other threads run.
        AdvanceMilliseconds(milliseconds);
        std::this_thread::yield();
        return;
    }
    SystemClock().Sleep(milliseconds);
}

void FakeClock::AdvanceMilliseconds(uint64_t milliseconds) { nanoseconds_.fetch_add(milliseconds * 1000000ull); }
void FakeClock::SetMilliseconds(uint64_t milliseconds) { nanoseconds_.store(milliseconds * 1000000ull); }
uint64_t FakeClock::Nanoseconds() const { return nanoseconds_.load(); }

uint32_t timeGetDevCaps(TIMECAPS* caps, uint32_t size)
{
    // Refused when caps is null or too small to hold a TIMECAPS.
    if (!caps || size < sizeof(TIMECAPS)) return 97;  // TIMERR_NOCANDO
    caps->wPeriodMin = 1;
    caps->wPeriodMax = 1000000;
    return 0;
}
uint32_t timeBeginPeriod(uint32_t) { return 0; }
uint32_t timeEndPeriod(uint32_t) { return 0; }

}  // namespace plat
