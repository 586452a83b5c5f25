// Framed messages (a 4-byte little-endian length and the body) and raw bytes over connections.
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "network/network.h"

namespace {

// Set while a receive pass runs; RecvSocket returns -1 when it finds it set, so a pass started
// from inside PumpNetWorkMessages cannot overlap one already on the stack.
int gRecvBusyFlag = 0;
// The same guard for send passes, kept apart so a send pass may start while a receive pass is
// running.
int gSendBusyFlag = 0;

// Sets the flag it is given for its own lifetime and clears it on destruction, so every return
// path of a pass leaves the flag at 0; copying is deleted so no second guard can clear it early.
class BusyGuard {
public:
    explicit BusyGuard(int& flag) : flag_(flag) { flag_ = 1; }
    ~BusyGuard() { flag_ = 0; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    // A reference, so the guard writes the global itself.
    int& flag_;
};

// The configured cap when positive, otherwise the default; a received header announcing more than
// this ends the connection.
int MaxFrameSize() { return gNetWorkState.MaxFrameSize > 0 ? gNetWorkState.MaxFrameSize : kDefaultMaxFrameSize; }

// A peer of default settings refuses anything above the default cap, so neither cap is exceeded.
int MaxSendFrameSize() { return MaxFrameSize() < kDefaultMaxFrameSize ? MaxFrameSize() : kDefaultMaxFrameSize; }

// The larger of the frame cap and kRecvBufferHoldSize, so the threshold is never below the frame
// cap.
int RecvHoldSize() { return MaxFrameSize() > kRecvBufferHoldSize ? MaxFrameSize() : kRecvBufferHoldSize; }

// Steps 4-8 of a receive pass on a framed connection.
int ReceiveFrames(NetWorkConnection* c)
{
    // RecvRestSize counts the body bytes of the current frame still to come, and at 0 the next
    // socket bytes are a header. Each turn reads at most the rest of one frame straight into the
    // ring buffer, and the loop goes on only after a frame completes, so one call can take several
    // queued frames. Returns 0, or -1 once the stream is given up.
    ByteRingBuffer& rb = c->RecvBuffer;
    for (;;) {
        if (c->RecvRestSize == 0) {
            // Enough is held: the rest waits in the socket until the program reads.
            if (rb.DataSize > RecvHoldSize()) return 0;
            unsigned char header[4];
            // The header is peeked and only taken when all 4 bytes are there; taking part of it
            // would lose those bytes and the frame boundaries with them.
            if (plat::recv(c->Socket, header, 4, plat::D_MSG_PEEK) != 4) return 0;
            if (plat::recv(c->Socket, header, 4, 0) != 4) return 0;
            // Little-endian: bytes 10 00 00 00 give 16.
            const uint32_t length =
                uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
            // A length beyond the cap is never believed: the stream cannot be followed any more.
            if (length > uint32_t(MaxFrameSize()) || ReserveRingBuffer(&rb, int(length)) != 0) {
                WriteLogFormat("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %u byte)",
                               length);
                // ErrorFlag makes CheckedConnection refuse every later operation on this handle.
                c->ErrorFlag = 1;
                return -1;
            }
            c->RecvRestSize = int(length);
            // An empty frame adds nothing; the loop goes straight on to the next header.
            if (length == 0) continue;
        }
        WrapRingBuffer(&rb);
        const int rest = c->RecvRestSize;
        int count;
        // A body that would pass the buffer's end is read in two parts: with BufferSize 100,
        // WritePos 90 and rest 25, 10 bytes go to 90-99 and 15 to 0-14, leaving WritePos 15.
        if (int64_t(rb.WritePos) + rest > rb.BufferSize) {
            const int first = rb.BufferSize - rb.WritePos;
            const int n1 = plat::recv(c->Socket, rb.Data + rb.WritePos, first, 0);
            if (n1 < 0) return 0;
            if (n1 < first) {
                rb.WritePos += n1;
                count = n1;
            } else {
                const int n2 = plat::recv(c->Socket, rb.Data, rest - first, 0);
                if (n2 < 0) {
                    // The first part filled the buffer to its end, so the write position wraps to
                    // 0.
                    rb.WritePos = 0;
                    count = n1;
                } else {
                    rb.WritePos = n2;
                    count = n1 + n2;
                }
            }
        } else {
            const int n = plat::recv(c->Socket, rb.Data + rb.WritePos, rest, 0);
            if (n < 0) return 0;
            rb.WritePos += n;
            count = n;
        }
        rb.DataSize += count;
        c->RecvRestSize -= count;
        PumpNetWorkMessages(0);
        // Stops on no progress or a frame still partly unread.
        if (count <= 0 || c->RecvRestSize != 0) return 0;
    }
}

// Steps 4-9 of a send pass on a framed connection.
int SendFrames(NetWorkConnection* c)
{
    // SendHeaderRest counts the current header's unsent bytes and SendFrameSize the body bytes
    // still to send; both at 0 mean no frame is under way. Each frame carries at most
    // MaxSendFrameSize queued bytes, so a long queue goes out as several frames.
    ByteRingBuffer& sb = c->SendBuffer;
    for (;;) {
        unsigned char header[4];
        if (c->SendHeaderRest != 0) {
            const uint32_t size = c->SendFrameSize;
            // The header is rebuilt from SendFrameSize, unchanged until the body starts, and only
            // its unsent tail goes: with 1 byte sent, SendHeaderRest is 3 and sending starts at
            // header+1.
            for (int i = 0; i < 4; ++i) header[i] = static_cast<unsigned char>(size >> (8 * i));
            const int n = plat::send(c->Socket, header + 4 - c->SendHeaderRest, c->SendHeaderRest, 0);
            if (n < 0) return 0;
            c->SendHeaderRest -= n;
            if (c->SendHeaderRest != 0) return 0;
        }
        if (c->SendFrameSize == 0) {
            // For example 70000 queued bytes with a cap of 65536 give a frame of 65536 and leave
            // 4464 for the next.
            c->SendFrameSize = uint32_t(sb.DataSize < MaxSendFrameSize() ? sb.DataSize : MaxSendFrameSize());
            for (int i = 0; i < 4; ++i) header[i] = static_cast<unsigned char>(c->SendFrameSize >> (8 * i));
            const int n = plat::send(c->Socket, header, 4, 0);
            if (n < 0) {
                // No header byte went out, so the frame is dropped and sized anew on the next
                // pass.
                c->SendFrameSize = 0;
                return 0;
            }
            if (n < 4) {
                // The first branch of the loop finishes this header on a later pass.
                c->SendHeaderRest = 4 - n;
                return 0;
            }
        }
        WrapRingBuffer(&sb);
        const int frame = int(c->SendFrameSize);
        int count;
        // The same two-part split as on the receive side, reading from ReadPos.
        if (int64_t(sb.ReadPos) + frame > sb.BufferSize) {
            const int first = sb.BufferSize - sb.ReadPos;
            const int n1 = plat::send(c->Socket, sb.Data + sb.ReadPos, first, 0);
            if (n1 < 0) return 0;
            if (n1 < first) {
                sb.ReadPos += n1;
                count = n1;
            } else {
                const int n2 = plat::send(c->Socket, sb.Data, frame - first, 0);
                if (n2 < 0) {
                    sb.ReadPos = 0;
                    count = n1;
                } else {
                    sb.ReadPos = n2;
                    count = n1 + n2;
                }
            }
        } else {
            const int n = plat::send(c->Socket, sb.Data + sb.ReadPos, frame, 0);
            if (n < 0) return 0;
            sb.ReadPos += n;
            count = n;
        }
        sb.DataSize -= count;
        c->SendFrameSize -= uint32_t(count);
        PumpNetWorkMessages(0);
        // Goes on only when a whole frame went out and more data is queued.
        if (count == 0 || c->SendFrameSize != 0 || sb.DataSize == 0) return 0;
    }
}

// The common start of the handle operations: the record, or nullptr after the silent or logged refusal.
NetWorkConnection* CheckedConnection(int handle, const char* operation)
{
    // A handle with no record is refused without a log; an unused record or one marked by
    // ErrorFlag is refused with a log naming the operation.
    NetWorkConnection* c = GetNetWorkConnection(handle);
    if (c == nullptr) return nullptr;
    if (c->UseFlag == 0) {
        WriteLogFormat("有効なネットワークハンドルではありません in %s", operation);
        return nullptr;
    }
    if (c->ErrorFlag == 1) {
        WriteLogFormat("このネットワークハンドルにはエラーが発生しています in %s", operation);
        return nullptr;
    }
    return c;
}

// Unframed connections read the socket directly and return its byte count. Framed ones are all or
// nothing: -1 unless size bytes are already held, else 0, never a count; peek 1 leaves the data in
// the buffer.
int ReceiveInto(int handle, void* destination, int size, int peek, const char* operation)
{
    if (size < 0 || !gNetWorkState.StartedFlag || GetNetWorkConnection(handle) == nullptr) return -1;
    PumpNetWorkMessages(0);
    NetWorkConnection* c = CheckedConnection(handle, operation);
    if (c == nullptr) return -1;
    // A receive pass first, so frames waiting in the socket count toward the held data.
    if (RecvSocket(handle) == -1) return -1;
    // The pass pumps messages; if the handle no longer leads to the same record, c is not used.
    if (GetNetWorkConnection(handle) != c) return -1;
    if (!c->FramingFlag) return plat::recv(c->Socket, destination, size, peek ? plat::D_MSG_PEEK : 0);
    if (c->RecvBuffer.DataSize < size) return -1;
    ReadRingBuffer(&c->RecvBuffer, destination, size, peek);
    // Taking data lowers DataSize, so another pass may now read frames left in the socket.
    if (!peek) RecvSocket(handle);
    return 0;
}

}  // namespace

int RecvSocket(int handle)
{
    if (!gNetWorkState.StartedFlag || GetNetWorkConnection(handle) == nullptr || gRecvBusyFlag) return -1;
    BusyGuard busy(gRecvBusyFlag);
    PumpNetWorkMessages(0);
    NetWorkConnection* c = CheckedConnection(handle, "RecvSocket");
    if (c == nullptr) return -1;
    // Unframed connections hold nothing in the ring buffer; ReceiveInto reads their socket itself.
    if (!c->FramingFlag) return 0;
    return ReceiveFrames(c);
}

int SendSocket(int handle)
{
    if (!gNetWorkState.StartedFlag || GetNetWorkConnection(handle) == nullptr || gSendBusyFlag) return -1;
    BusyGuard busy(gSendBusyFlag);
    PumpNetWorkMessages(0);
    NetWorkConnection* c = CheckedConnection(handle, "SendSocket");
    if (c == nullptr) return -1;
    if (!c->FramingFlag || (c->SendBuffer.DataSize == 0 && c->SendHeaderRest == 0)) return 0;
    return SendFrames(c);
}

int NetWorkRecv(int handle, void* destination, int size)
{
    return ReceiveInto(handle, destination, size, 0, "NetWorkRecv");
}

int NetWorkRecvToPeek(int handle, void* destination, int size)
{
    return ReceiveInto(handle, destination, size, 1, "NetWorkRecvToPeek");
}

int NetWorkSend(int handle, const void* source, int size)
{
    if (!gNetWorkState.StartedFlag || GetNetWorkConnection(handle) == nullptr || size < 0) return -1;
    PumpNetWorkMessages(0);
    NetWorkConnection* c = CheckedConnection(handle, "NetWorkSend");
    if (c == nullptr) return -1;
    if (c->ConnectFlag == 0) return -1;
    // A send pass first drains queued data, lowering DataSize before the queue limit is checked.
    SendSocket(handle);
    if (GetNetWorkConnection(handle) != c) return -1;
    // Unframed: returns plat::send's result rather than 0.
    if (!c->FramingFlag) return plat::send(c->Socket, source, size, 0);
    // Refused whole: a part queued would be a message the program did not send.
    if (int64_t(c->SendBuffer.DataSize) + size > kMaxSendQueueSize) {
        WriteLogFormat(
            "送信待ちのデータが上限の %d byte を超えるため送信データ %d byte を追加しませんでした in NetWorkSend",
            kMaxSendQueueSize, size);
        return -1;
    }
    const bool underWay = c->SendFrameSize != 0;
    if (WriteRingBuffer(&c->SendBuffer, source, size) != 0) {
        WriteLogFormat("送信データ %d byte の追加に失敗しました in NewWorkSend", size);
        if (underWay) {
            // The rest of the message under way is gone; the peer could no longer find the frames.
            c->SendFrameSize = 0;
            c->SendHeaderRest = 0;
            c->ErrorFlag = 1;
        }
        return -1;
    }
    // A send pass right away, so the message can start out before the next call.
    SendSocket(handle);
    return 0;
}

int GetNetWorkSendDataLength(int handle)
{
    if (!gNetWorkState.StartedFlag || GetNetWorkConnection(handle) == nullptr) return -1;
    PumpNetWorkMessages(0);
    // A send pass first, so the count covers only bytes the socket has not taken.
    SendSocket(handle);
    NetWorkConnection* c = CheckedConnection(handle, "GetNetWorkSendDataLength");
    if (c == nullptr) return -1;
    return c->FramingFlag ? c->SendBuffer.DataSize : 0;
}

int NetWorkRecvBufferClear(int handle)
{
    if (!gNetWorkState.StartedFlag || GetNetWorkConnection(handle) == nullptr) return -1;
    PumpNetWorkMessages(0);
    NetWorkConnection* c = CheckedConnection(handle, "NetWorkRecvBufferClear");
    if (c == nullptr) return -1;
    if (c->FramingFlag) {
        // The pass pulls frames waiting in the socket so they are dropped too; moving ReadPos to
        // WritePos empties the buffer.
        RecvSocket(handle);
        c->RecvBuffer.DataSize = 0;
        c->RecvBuffer.ReadPos = c->RecvBuffer.WritePos;
        return 0;
    }
    unsigned char scratch[4096];
    // Reads and drops until recv gives 0 or less.
    while (plat::recv(c->Socket, scratch, sizeof scratch, 0) > 0) {}
    return 0;
}
