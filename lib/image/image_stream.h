// Reading a stream for the loaders: a short read is a failure, never a partly filled buffer.
#pragma once
#include <cstdint>

#include "file/stream.h"

// Reads exactly n bytes (element size 1, so every stream kind counts bytes).
bool ReadStreamExact(StreamAccess* stream, void* buffer, uint64_t n);
// The stream's end position minus its current position; the position is kept.
int64_t StreamBytesLeft(StreamAccess* stream);
inline int StreamTell(StreamAccess* s) { return s->Functions.Tell(s->Handle); }
inline int StreamSeek(StreamAccess* s, int offset, int origin) { return s->Functions.Seek(s->Handle, offset, origin); }

inline uint16_t ReadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
