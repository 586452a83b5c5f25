// Streams: a handle plus six functions, so decoders read files and memory blocks alike.
#pragma once
#include <cstdint>

// Reads are element-based and callers test the result only for zero: a plain file
// returns whole elements, an archive member bytes, a memory stream counts a short
// tail as one element. The end test is -1 for files and 1 for memory streams, so
// callers test it only for non-zero.
struct StreamFunctionTable {
    int (*Tell)(intptr_t handle);
    int (*Seek)(intptr_t handle, int offset, int origin);
    int (*Read)(void* buffer, unsigned elementSize, unsigned count, intptr_t handle);
    int (*CheckEof)(intptr_t handle);
    int (*CheckIdle)(intptr_t handle);
    int (*Close)(intptr_t handle);
};

// A plain value that owns nothing: whoever opened the stream closes it once.
struct StreamAccess {
    StreamFunctionTable Functions;
    intptr_t Handle;  // a file-access handle or a MemoryStreamRecord address
};

struct MemoryStreamRecord {
    const void* Data;  // the caller's block; never freed by the stream
    int Size;
    int Position;  // 0 to Size
    int EndFlag;   // 1 after a read found the position at the end
};

// NULL when no memory. The handle of the memory-stream functions is the record
// address: (intptr_t)OpenMemoryStream(...).
MemoryStreamRecord* OpenMemoryStream(const void* data, int size);
int CloseMemoryStream(intptr_t record);  // frees the record, not the data
int TellMemoryStream(intptr_t record);
int SeekMemoryStream(intptr_t record, int offset, int origin);
int ReadMemoryStream(void* buffer, unsigned elementSize, unsigned count, intptr_t record);
int WriteMemoryStream(const void* buffer, unsigned elementSize, unsigned count, intptr_t record);
int CheckMemoryStreamEof(intptr_t record);
int CheckMemoryStreamIdle(intptr_t record);

// The two tables: the file one over the file-access dispatchers, the memory one
// over the functions above.
const StreamFunctionTable* GetFileStreamFunctions();
const StreamFunctionTable* GetMemoryStreamFunctions();

// Fills a StreamAccess from a table and a handle.
inline StreamAccess MakeStreamAccess(const StreamFunctionTable* table, intptr_t handle)
{
    StreamAccess access;
    access.Functions = *table;
    access.Handle = handle;
    return access;
}
