/*
 * Reads exact byte counts from a StreamAccess and measures the bytes left through its function
 * table.
 */
#include "image/image_stream.h"

bool ReadStreamExact(StreamAccess* stream, void* buffer, uint64_t n)
{
    if (n == 0) return true;
    // A count above the int range is refused, since the read would be truncated.
    if (n > 0x7FFFFFFF) return false;
    const int got = stream->Functions.Read(buffer, 1, static_cast<unsigned>(n), stream->Handle);
    return got == static_cast<int>(n);
}

int64_t StreamBytesLeft(StreamAccess* stream)
{
    const int position = StreamTell(stream);
    StreamSeek(stream, 0, 2);
    const int end = StreamTell(stream);
    StreamSeek(stream, position, 0);
    // The position was restored above, so callers can keep reading.
    return int64_t(end) - position;
}
