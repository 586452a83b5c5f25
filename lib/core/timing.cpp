/*
 * Provides the library's clocks. The millisecond count comes from timeGetTime. The microsecond
 * count prefers the time-stamp counter, then the performance counter, then the millisecond count.
 * The local date and time are copied field by field.
 */
#include "core/timing.h"

#include "core/helpers.h"
#include "core/library_state.h"
#include "platform/kernel/clock.h"

int GetMillisecondCount(int) { return static_cast<int>(plat::timeGetTime()); }

namespace {

// Multiplies into 128 bits before dividing, so count × 1,000,000 cannot overflow 64 bits; for
// example, 3,000,000 ticks at 3,000,000 Hz give 1,000,000.
uint64_t ScaleToMicroseconds(uint64_t count, uint64_t frequency)
{
    const uint64_t million = 1000000;
    UInt128 product;
    MultiplyUInt64(&count, &million, &product);
    uint64_t quotient;
    DivideUInt128(&product, &frequency, &quotient);
    return quotient;
}

}  // namespace

uint64_t GetMicrosecondCount(int useTimeStampCounter)
{
    const LibraryState& state = gLibraryState;
    if (useTimeStampCounter == 1 && state.TimeStampCounterUsable == 1 && state.Initialised == 1 &&
        state.TimeStampCounterFrequency != 0) {
        return ScaleToMicroseconds(plat::CurrentClock().ReadTimeStampCounter(), state.TimeStampCounterFrequency);
    }
    if (state.PerfCounterUsable != 0 && state.PerfCounterFrequency != 0) {
        return ScaleToMicroseconds(plat::CurrentClock().QueryPerformanceCounter(), state.PerfCounterFrequency);
    }
    // The last resort has only millisecond steps and wraps with the 32-bit count.
    return uint64_t(plat::timeGetTime()) * 1000u;
}

int GetLocalDateTime(DateTimeRecord* record)
{
    plat::SYSTEMTIME now{};
    plat::CurrentClock().GetLocalTime(&now);
    record->Year = now.wYear;
    record->Month = now.wMonth;
    record->Day = now.wDay;
    record->Hour = now.wHour;
    record->Minute = now.wMinute;
    record->Second = now.wSecond;
    return 0;
}
