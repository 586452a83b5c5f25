#include "core/timing.h"

#include "core/helpers.h"
#include "core/library_state.h"
#include "platform/kernel/clock.h"

int GetMillisecondCount(int) { return static_cast<int>(plat::timeGetTime()); }

namespace {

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
    if (useTimeStampCounter == 1 && state.timeStampCounterUsable == 1 && state.initialised == 1 &&
        state.timeStampCounterFrequency != 0) {
        return ScaleToMicroseconds(plat::CurrentClock().ReadTimeStampCounter(), state.timeStampCounterFrequency);
    }
    if (state.perfCounterUsable != 0 && state.perfCounterFrequency != 0) {
        return ScaleToMicroseconds(plat::CurrentClock().QueryPerformanceCounter(), state.perfCounterFrequency);
    }
    return uint64_t(plat::timeGetTime()) * 1000u;
}

int GetLocalDateTime(DateTimeRecord* record)
{
    plat::SYSTEMTIME now{};
    plat::CurrentClock().GetLocalTime(&now);
    record->year = now.wYear;
    record->month = now.wMonth;
    record->day = now.wDay;
    record->hour = now.wHour;
    record->minute = now.wMinute;
    record->second = now.wSecond;
    return 0;
}
