// The clocks the library reads: all behind one injectable object so tests control time.
#pragma once
#include <atomic>
#include <cstdint>

namespace plat {

struct SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t TimeGetTime() = 0;  // milliseconds, wraps at 32 bits
    virtual uint64_t QueryPerformanceCounter() = 0;
    virtual uint64_t QueryPerformanceFrequency() = 0;  // 0: no performance counter
    virtual uint64_t ReadTimeStampCounter() = 0;
    virtual void GetLocalTime(SYSTEMTIME* time) = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;  // 0 yields
};

// The system clock: CLOCK_MONOTONIC for the timer and the counter (frequency 1e9), RDTSC, localtime_r.
Clock& SystemClock();

// The clock in use; SetClock(nullptr) returns to the system clock.
Clock& CurrentClock();
void SetClock(Clock* clock);

// Deterministic clock for tests: time moves only when told to, or when slept on.
class FakeClock : public Clock {
public:
    FakeClock();
    uint32_t TimeGetTime() override;
    uint64_t QueryPerformanceCounter() override;
    uint64_t QueryPerformanceFrequency() override { return perfFrequency_; }
    uint64_t ReadTimeStampCounter() override;
    void GetLocalTime(SYSTEMTIME* time) override { *time = localTime_; }
    void Sleep(uint32_t milliseconds) override;

    void AdvanceMilliseconds(uint64_t milliseconds);
    void SetMilliseconds(uint64_t milliseconds);  // the 32-bit timer reads the low half
    uint64_t Nanoseconds() const;
    void SetPerformanceFrequency(uint64_t frequency) { perfFrequency_ = frequency; }
    void SetTimeStampFrequency(uint64_t ticksPerSecond) { tscFrequency_ = ticksPerSecond; }
    void SetLocalTime(const SYSTEMTIME& time) { localTime_ = time; }
    // Each TimeGetTime read moves time on by this many milliseconds (so busy-waits end).
    void SetAdvancePerRead(uint32_t milliseconds) { advancePerRead_ = milliseconds; }
    // From now on only the calling thread's sleeps are fake; the other threads (the message
    // thread, the mixer) really sleep, without moving the time, as in the shipped program.
    // Without this a long replay's other threads spin on sleeps that return at once.
    void FakeSleepsOnlyOnThisThread();

private:
    bool SleepsFake() const;

    std::atomic<uint64_t> nanoseconds_{0};
    uint64_t perfFrequency_ = 1000000000;
    uint64_t tscFrequency_ = 2394000000;
    uint32_t advancePerRead_ = 0;
    SYSTEMTIME localTime_{};
    std::atomic<bool> oneFakeThread_{false};
    std::atomic<unsigned long> fakeThread_{0};
};

// Multimedia timer resolution: the minimum period is 1 ms; begin and end change nothing here.
struct TIMECAPS {
    uint32_t wPeriodMin, wPeriodMax;
};
uint32_t timeGetDevCaps(TIMECAPS* caps, uint32_t size);
uint32_t timeBeginPeriod(uint32_t period);
uint32_t timeEndPeriod(uint32_t period);
inline uint32_t timeGetTime() { return CurrentClock().TimeGetTime(); }

}  // namespace plat
