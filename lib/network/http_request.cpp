// HTTP/1.0 requests and the step machines that read the responses.
#include <climits>
#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/timing.h"
#include "network/network.h"
#include "platform/kernel/files.h"

namespace {

// One body buffer per method: steps never run at the same time.
unsigned char gGetBuffer[4096];
unsigned char gPostBuffer[4096];

int ParseFailure() { return WriteLogString("HTTP のパラメータ解析に失敗しました\n"); }

int MaxBodySize() { return gHttpState.MaxBodySize > 0 ? gHttpState.MaxBodySize : kDefaultHttpMaxBodySize; }

// The path as a request target, or false when it would not fit in kHttpPathSize bytes.
bool EncodePath(const char* path, std::string* encoded)
{
    char target[kHttpPathSize];
    if (EncodeRequestTarget(path, target, kHttpPathSize) < 0) return false;
    *encoded = target;
    return true;
}

// "Content-Length:" then optional blanks, decimal digits, optional blanks and CR; -1 when malformed.
int ParseContentLength(const char* line)
{
    const char* p = line + 15;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return -1;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) return -1;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return *p == '\0' ? int(value) : -1;
}

bool IsContentLengthLine(const char* line) { return std::strncmp(line, "Content-Length:", 15) == 0; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether text starts with the lower-case word, letter case aside.
bool StartsWithWord(const char* text, const char* word)
{
    for (; *word != '\0'; ++text, ++word)
        if (LowerAscii(*text) != *word) return false;
    return true;
}

// A Transfer-Encoding header naming anything but identity: the body is not the bytes that follow,
// and this HTTP/1.0 client does not decode it.
bool IsEncodedTransferLine(const char* line)
{
    if (!StartsWithWord(line, "transfer-encoding:")) return false;
    const char* p = line + 18;
    while (*p == ' ' || *p == '\t') ++p;
    if (!StartsWithWord(p, "identity")) return true;
    p += 8;
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return *p != '\0';
}

void NoteProgress(DownloadSlot* slot) { slot->LastProgressTime = GetMillisecondCount(); }

// Step 0: sends what is left of the request and the POST body; true once all has gone.
bool SendRequest(int index, DownloadSlot* slot)
{
    const int total = slot->RequestSize + slot->PostSize;
    while (slot->RequestSent < total) {
        const bool inHeader = slot->RequestSent < slot->RequestSize;
        const char* from = inHeader
                               ? slot->RequestData + slot->RequestSent
                               : static_cast<const char*>(slot->PostData) + (slot->RequestSent - slot->RequestSize);
        const int size = inHeader ? slot->RequestSize - slot->RequestSent : total - slot->RequestSent;
        plat::WSASetLastError(0);
        const int n = NetWorkSend(slot->NetHandle, from, size);
        if (n < 0) {
            if (plat::WSAGetLastError() != plat::D_WSAEWOULDBLOCK) FinishDownloadSlot(index, 2, 3);
            return false;
        }
        if (n == 0) return false;
        slot->RequestSent += n;
        NoteProgress(slot);
    }
    return true;
}

// Step 1: the status line. 1 go on, 0 wait or ended.
int ReadStatus(int index, DownloadSlot* slot, bool logStatus)
{
    char line[256];
    const int got = ReadHttpLine(slot->NetHandle, line);
    if (got == -2) FinishDownloadSlot(index, 2, kHttpDetailProtocolError);
    if (got != 0) return 0;
    NoteProgress(slot);
    const int status = ParseHttpStatus(line);
    slot->StatusCode = status;
    if (status < 0) {
        FinishDownloadSlot(index, 2, kHttpDetailProtocolError);
        return 0;
    }
    if (status != 200) {
        if (logStatus) WriteLogFormat("接続に失敗しました (戻り値:%d)", status);
        FinishDownloadSlot(index, 2, status == 404 ? 1 : 0);
        return 0;
    }
    slot->Step = 2;
    return 1;
}

// Step 2 of GET and POST: one header line. 1 when the headers ended, 0 otherwise.
int ReadHeader(int index, DownloadSlot* slot)
{
    char line[256];
    const int got = ReadHttpLine(slot->NetHandle, line);
    if (got == -2) FinishDownloadSlot(index, 2, kHttpDetailProtocolError);
    if (got != 0) return 0;
    NoteProgress(slot);
    if (FindCharInString(line, ':') == nullptr) {
        slot->Step = 3;
        return 1;
    }
    if (IsEncodedTransferLine(line)) {
        FinishDownloadSlot(index, 2, kHttpDetailProtocolError);
        return 0;
    }
    if (!IsContentLengthLine(line)) return 0;
    const int length = ParseContentLength(line);
    // A second Content-Length, or one that is not a plain number, cannot be trusted.
    if (length < 0 || slot->ContentLength != -1) {
        FinishDownloadSlot(index, 2, kHttpDetailProtocolError);
        return 0;
    }
    slot->ContentLength = length;
    if (slot->Destination == 1) {
        void* block = length <= MaxBodySize() ? AllocMemoryBlock(length > 0 ? length : 1, "", 0) : nullptr;
        if (block == nullptr) {
            FinishDownloadSlot(index, 2, 2);
            return 0;
        }
        slot->BodyBlock = block;
        slot->BodyCapacity = length;
        *slot->BufferPointer = block;
    }
    return 0;
}

// A memory body without Content-Length grows; false when it may not grow further.
bool GrowBody(DownloadSlot* slot)
{
    const int64_t wanted = slot->BodyCapacity == 0 ? 65536 : int64_t(slot->BodyCapacity) * 2;
    const int capacity = int(wanted < MaxBodySize() ? wanted : MaxBodySize());
    if (capacity <= slot->BodyCapacity) return false;
    void* block = AllocMemoryBlock(capacity, "", 0);
    if (block == nullptr) return false;
    if (slot->BodyBlock != nullptr) {
        std::memcpy(block, slot->BodyBlock, size_t(slot->ReceivedSize));
        FreeMemoryBlock(slot->BodyBlock);
    }
    slot->BodyBlock = block;
    slot->BodyCapacity = capacity;
    *slot->BufferPointer = block;
    return true;
}

bool WriteAll(plat::HANDLE file, const unsigned char* data, int size)
{
    while (size > 0) {
        uint32_t written = 0;
        if (!plat::WriteFile(file, data, uint32_t(size), &written) || written == 0) return false;
        data += written;
        size -= int(written);
    }
    return true;
}

// Step 3 of GET and POST.
void ReceiveBody(int index, DownloadSlot* slot, unsigned char* fileBuffer, bool oneReceiveWithoutLength)
{
    for (;;) {
        // Judged before receiving: a receive for no bytes proves nothing, and the peer's close
        // may arrive before the next step and would then read as a lost connection.
        if (HttpBodyIsWhole(slot, false)) {
            slot->Step = 4;
            FinishDownloadSlot(index, 0, -1);
            return;
        }
        int n;
        if (slot->Destination == 0) {
            n = NetWorkRecv(slot->NetHandle, fileBuffer, 4096);
            if (n > 0 && !WriteAll(slot->FileHandle, fileBuffer, n)) {
                FinishDownloadSlot(index, 2, kHttpDetailWriteError);
                return;
            }
        } else {
            if (slot->ContentLength == -1 && slot->ReceivedSize == slot->BodyCapacity && !GrowBody(slot)) {
                FinishDownloadSlot(index, 2, 2);
                return;
            }
            const int room = slot->ContentLength != -1 ? slot->ContentLength - slot->ReceivedSize
                                                       : slot->BodyCapacity - slot->ReceivedSize;
            n = NetWorkRecv(slot->NetHandle, static_cast<unsigned char*>(slot->BodyBlock) + slot->ReceivedSize, room);
        }
        if (n < 0) return;
        if (n > 0) NoteProgress(slot);
        slot->ReceivedSize += n;
        const int state = GetNetWorkAcceptState(slot->NetHandle);
        const int waiting = GetNetWorkDataLength(slot->NetHandle);
        if (HttpBodyIsWhole(slot, state == 0 && waiting == 0)) {
            slot->Step = 4;
            FinishDownloadSlot(index, 0, -1);
            return;
        }
        if (n == 0 || (oneReceiveWithoutLength && slot->ContentLength == -1)) return;
    }
}

int StepGetOrPost(int index, bool post)
{
    DownloadSlot* slot = GetDownloadSlot(index);
    if (slot == nullptr) return -1;
    switch (slot->Step) {
        case 0:
            if (!SendRequest(index, slot)) return 0;
            slot->Step = 1;
            [[fallthrough]];
        case 1:
            if (!ReadStatus(index, slot, !post)) return 0;
            [[fallthrough]];
        case 2:
            if (!ReadHeader(index, slot)) return 0;
            [[fallthrough]];
        case 3:
            ReceiveBody(index, slot, post ? gPostBuffer : gGetBuffer, post);
            return 0;
        case 4:
            FinishDownloadSlot(index, 0, -1);
            return 0;
        default:
            return 0;
    }
}

}  // namespace

int ParseDownloadUrl(const char* url, int useProxy, char* host, char* path, char* file, int* port)
{
    HttpState& hs = gHttpState;
    host[0] = '\0';
    std::string encoded;
    if (useProxy == 1 && hs.ProxyHost[0] != '\0') {
        char scratchPath[kHttpPathSize];
        int scratchPort;
        if (SplitUrl(url, host, scratchPath, file, &scratchPort) != 0) return ParseFailure();
        // The origin host goes into the request line unencoded: nothing but a plain name may.
        if (!HttpHostNameIsPlain(host) || scratchPort > 65535 || !EncodePath(scratchPath, &encoded))
            return ParseFailure();
        std::string absolute = std::string("http://") + host;
        if (scratchPort != -1) absolute += ":" + std::to_string(scratchPort);
        absolute += encoded;
        if (absolute.size() >= size_t(kHttpPathSize)) return ParseFailure();
        std::memcpy(path, absolute.c_str(), absolute.size() + 1);
        CopyString(host, hs.ProxyHost);
        *port = hs.ProxyPort;
        return 0;
    }
    if (SplitUrl(url, host, path, file, port) != 0) return ParseFailure();
    if (*port == -1) *port = 80;
    if (!HttpHostNameIsPlain(host) || *port > 65535 || !EncodePath(path, &encoded)) return ParseFailure();
    std::memcpy(path, encoded.c_str(), encoded.size() + 1);
    return 0;
}

int ConnectHttpHost(const char* url, int useProxy, uint32_t* address, char* host, char* path, char* file, int* port)
{
    char localHost[kHttpHostSize], localPath[kHttpPathSize], localFile[kHttpFileNameSize];
    int localPort = 0;
    gHttpState.StartFailureError = 0;
    gHttpState.StartFailure = kHttpStartBadRequest;
    if (ParseDownloadUrl(url, useProxy, localHost, localPath, localFile, &localPort) != 0) {
        if (SplitUrl(url, nullptr, nullptr, nullptr, nullptr) == -2)
            gHttpState.StartFailure = kHttpStartUnsupportedScheme;
        return WriteLogFormat("ＵＲＬ %s の解析に失敗しました", url);
    }
    uint32_t localAddress = 0;
    gHttpState.StartFailure = kHttpStartHostNotFound;
    if (GetHostAddress(localHost, &localAddress) < 0)
        return WriteLogFormat("ダウンロード先ホスト %s が見つかりませんでした", localHost);
    const int framingOff = GetNetWorkFramingOff();
    const int autoCloseOff = GetNetWorkAutoCloseOff();
    SetNetWorkFraming(0);
    SetNetWorkAutoClose(0);
    // Never another user's connection: the transfer closes its connection when it ends.
    const int handle = ConnectNetWorkWithReuse(localAddress, localPort, 0);
    SetNetWorkFraming(framingOff == 0 ? 1 : 0);
    SetNetWorkAutoClose(autoCloseOff == 0 ? 1 : 0);
    if (handle == -1) {
        gHttpState.StartFailure = kHttpStartConnectFailed;
        gHttpState.StartFailureError = plat::WSAGetLastError();
        return WriteLogFormat("ダウンロード先ホスト %s への接続に失敗しました", localHost);
    }
    gHttpState.StartFailure = kHttpStartNoFailure;
    if (address != nullptr) *address = localAddress;
    if (host != nullptr) CopyString(host, localHost);
    if (path != nullptr) CopyString(path, localPath);
    if (file != nullptr) CopyString(file, localFile);
    if (port != nullptr) *port = localPort;
    return handle;
}

int ReadHttpLine(int handle, char* line)
{
    char scratch[256] = {};
    const int n = NetWorkRecvToPeek(handle, scratch, 255);
    if (n <= 0) return -1;
    // A plain byte search: a lead byte must not hide the line feed.
    const auto* feed = static_cast<const char*>(std::memchr(scratch, '\n', size_t(n)));
    if (feed == nullptr) {
        // Too long to be taken ever, or cut off by a peer that has already closed.
        const NetWorkConnection* c = GetNetWorkConnection(handle);
        return n >= 255 || (c != nullptr && c->ConnectFlag == 0) ? -2 : -1;
    }
    const size_t length = size_t(feed - scratch);
    if (std::memchr(scratch, '\0', length) != nullptr) return -2;
    std::memcpy(line, scratch, length);
    line[length] = '\0';
    NetWorkRecv(handle, scratch, int(length) + 1);
    return 0;
}

int GetHttpLineValue(const char* line)
{
    const char* blank = FindCharInString(line, ' ');
    if (blank == nullptr) return -1;
    return StringToInt(blank);
}

int ParseHttpStatus(const char* line)
{
    const char* blank = FindCharInString(line, ' ');
    if (blank == nullptr) return -1;
    const char* p = blank + 1;
    for (int i = 0; i < 3; ++i)
        if (p[i] < '0' || p[i] > '9') return -1;
    if (p[3] != '\0' && p[3] != ' ' && p[3] != '\r') return -1;
    return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

bool HttpBodyIsWhole(const DownloadSlot* slot, bool closedAndDrained)
{
    if (slot->Method == kHttpHead || slot->Step != 3) return false;
    return slot->ContentLength == -1 ? closedAndDrained : slot->ReceivedSize >= slot->ContentLength;
}

int StepHttpGet(int index) { return StepGetOrPost(index, false); }
int StepHttpPost(int index) { return StepGetOrPost(index, true); }

int StepHttpHead(int index)
{
    DownloadSlot* slot = GetDownloadSlot(index);
    if (slot == nullptr) return -1;
    switch (slot->Step) {
        case 0:
            if (!SendRequest(index, slot)) return 0;
            slot->Step = 1;
            [[fallthrough]];
        case 1:
            if (!ReadStatus(index, slot, false)) return 0;
            [[fallthrough]];
        case 2: {
            char line[256];
            const int got = ReadHttpLine(slot->NetHandle, line);
            if (got == -2) FinishDownloadSlot(index, 2, kHttpDetailProtocolError);
            if (got != 0) return 0;
            NoteProgress(slot);
            if (!IsContentLengthLine(line)) return 0;
            slot->ContentLength = ParseContentLength(line);
            if (slot->ContentLength < 0) {
                FinishDownloadSlot(index, 2, kHttpDetailProtocolError);
                return 0;
            }
            slot->Step = 3;
            FinishDownloadSlot(index, 0, -1);
            return 0;
        }
        case 3:
            FinishDownloadSlot(index, 0, -1);
            return 0;
        default:
            return 0;
    }
}
