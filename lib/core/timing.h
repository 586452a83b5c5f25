// Time: the 32-bit millisecond count, the microsecond count and the local date and time.
#pragma once
#include <cstdint>

struct DateTimeRecord {
    int Year, Month, Day, Hour, Minute, Second;
};

// The unused argument is kept for callers that pass one (the library passes 0).
int GetMillisecondCount(int unused = 0);
uint64_t GetMicrosecondCount(int useTimeStampCounter = 0);
int GetLocalDateTime(DateTimeRecord* record);
