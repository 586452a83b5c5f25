// Filling find results from the platform's find data and file times.
#pragma once
#include "file/file_access.h"
#include "platform/kernel/file_system.h"

void FileTimeToDateTimeFields(const plat::FILETIME& time, DateTimeFields* out);
void FillFindResultRecord(FindResultRecord* result, const plat::WIN32_FIND_DATAA& data);
