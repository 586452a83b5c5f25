/*
 * Converts the platform's find data into find-result records: the name is copied and cut to the
 * record's size, a directory flag is set, the two size halves are stored, and the creation and
 * last-write times become local date fields.
 */
#include "file/find_result.h"

#include <cstring>

void FileTimeToDateTimeFields(const plat::FILETIME& time, DateTimeFields* out)
{
    plat::FileLocalDate d{};
    // A failed conversion leaves every date field zero rather than partly filled.
    if (!plat::FileTimeToLocalDate(time, &d)) d = plat::FileLocalDate{};
    out->Year = d.year;
    out->Month = d.month;
    out->Day = d.day;
    out->Hour = d.hour;
    out->Minute = d.minute;
    out->Second = d.second;
}

void FillFindResultRecord(FindResultRecord* result, const plat::WIN32_FIND_DATAA& data)
{
    std::memcpy(result->Name, data.cFileName, sizeof(result->Name));
    result->Name[sizeof(result->Name) - 1] = 0;
    result->DirectoryFlag = (data.dwFileAttributes & plat::D_FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    result->SizeLow = data.nFileSizeLow;
    result->SizeHigh = data.nFileSizeHigh;
    FileTimeToDateTimeFields(data.ftCreationTime, &result->Created);
    FileTimeToDateTimeFields(data.ftLastWriteTime, &result->Written);
}
