// HTTP/1.0 requests and the step machines that read the responses.
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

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
// The status line and headers are peeked this much at a time; it holds the longest line whole.
char gHeadWindow[64 * 1024];
static_assert(sizeof gHeadWindow > size_t(kHttpMaxHeaderLineSize) + 2);

int ParseFailure() { return WriteLogString("HTTP のパラメータ解析に失敗しました\n"); }

// The path as a request target, or false when it would not fit in kHttpPathSize bytes.
bool EncodePath(const char* path, std::string* encoded)
{
    char target[kHttpPathSize];
    if (EncodeRequestTarget(path, target, kHttpPathSize) < 0) return false;
    *encoded = target;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Header names (and the coding "identity") are compared without regard to letter case.
bool SameLetters(std::string_view name, const char* wanted)
{
    const size_t length = std::strlen(wanted);
    if (name.size() != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (ToUpperAscii(static_cast<unsigned char>(name[i])) != ToUpperAscii(static_cast<unsigned char>(wanted[i])))
            return false;
    return true;
}

// A Content-Length value: decimal digits only, at most INT_MAX; -1 when malformed.
int ParseContentLength(std::string_view value)
{
    if (value.empty()) return -1;
    long long number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
        if (number > INT_MAX) return -1;
    }
    return int(number);
}

void NoteProgress(DownloadSlot* slot) { slot->LastProgressTime = GetMillisecondCount(); }

void FailProtocol(int index) { FinishDownloadSlot(index, 2, kHttpDetailProtocolError); }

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

// Acts on the header kept in the slot, now known to be whole. False when the slot failed.
bool TakeHeader(int index, DownloadSlot* slot)
{
    if (slot->HeaderLineSize == 0) return true;
    const std::string_view header(slot->HeaderLine, size_t(slot->HeaderLineSize));
    slot->HeaderLineSize = 0;
    const size_t colon = header.find(':');
    const std::string_view name = Trimmed(header.substr(0, colon));
    const std::string_view value = Trimmed(header.substr(colon + 1));
    if (SameLetters(name, "Content-Length")) {
        const int length = ParseContentLength(value);
        // A second Content-Length, or one that is not a plain number, cannot be trusted.
        if (length < 0 || slot->ContentLength != -1) {
            FailProtocol(index);
            return false;
        }
        slot->ContentLength = length;
    } else if (SameLetters(name, "Transfer-Encoding") && !SameLetters(value, "identity")) {
        // The body is not the bytes that follow, and this HTTP/1.0 client does not decode it.
        FailProtocol(index);
        return false;
    }
    return true;
}

// One line of the status line and headers, its line end cut off. 1 when it was the blank line
// ending the headers, 0 to go on, -1 when the slot has ended.
int TakeHeadLine(int index, DownloadSlot* slot, const char* line, int length, bool logStatus)
{
    if (slot->Step == 1) {
        const int status = ParseHttpStatus(std::string(line, size_t(length)).c_str());
        slot->StatusCode = status;
        if (status < 0) {
            FailProtocol(index);
            return -1;
        }
        if (status != 200) {
            if (logStatus) WriteLogFormat("接続に失敗しました (戻り値:%d)", status);
            FinishDownloadSlot(index, 2, status == 404 ? 1 : 0);
            return -1;
        }
        slot->Step = 2;
        return 0;
    }
    if (length == 0) return TakeHeader(index, slot) ? 1 : -1;
    if (IsBlank(line[0])) {
        // A continuation: joined to the header before it by one blank.
        const std::string_view rest = Trimmed(std::string_view(line, size_t(length)));
        if (slot->HeaderLineSize == 0 || slot->HeaderLineSize + 1 + int(rest.size()) > kHttpMaxHeaderLineSize) {
            FailProtocol(index);
            return -1;
        }
        slot->HeaderLine[slot->HeaderLineSize++] = ' ';
        std::memcpy(slot->HeaderLine + slot->HeaderLineSize, rest.data(), rest.size());
        slot->HeaderLineSize += int(rest.size());
        return 0;
    }
    if (std::memchr(line, ':', size_t(length)) == nullptr) {
        FailProtocol(index);
        return -1;
    }
    if (!TakeHeader(index, slot)) return -1;
    std::memcpy(slot->HeaderLine, line, size_t(length));
    slot->HeaderLineSize = length;
    return 0;
}

// Steps 1 and 2: the status line and the headers, all that is waiting taken in one call. Every
// byte before the blank line is taken out of the socket, a line not yet whole kept in the slot:
// a few bytes left behind in the socket could hold its whole receive buffer and so stop the
// peer from sending the rest of the line. 1 when the headers have ended (what follows, still
// in the socket, is the body), 0 to wait or when the slot has ended.
int ReadHead(int index, DownloadSlot* slot, bool logStatus)
{
    if (slot->HeaderLine == nullptr) {
        slot->HeaderLine = static_cast<char*>(AllocMemoryBlock(2 * kHttpMaxHeaderLineSize + 2, "", 0));
        if (slot->HeaderLine == nullptr) {
            FinishDownloadSlot(index, 2, 2);
            return 0;
        }
    }
    char* part = slot->HeaderLine + kHttpMaxHeaderLineSize;
    for (;;) {
        const int n = NetWorkRecvToPeek(slot->NetHandle, gHeadWindow, int(sizeof gHeadWindow));
        if (n <= 0) return 0;
        int used = 0;
        int outcome = 0;
        while (outcome == 0 && used < n) {
            const char* from = gHeadWindow + used;
            const auto* feed = static_cast<const char*>(std::memchr(from, '\n', size_t(n - used)));
            const int piece = feed != nullptr ? int(feed - from) : n - used;
            // A line's CR may come on top of the bound; its line feed counts in the block, come or not.
            if (slot->PartLineSize + piece > kHttpMaxHeaderLineSize + 1 ||
                slot->HeaderBlockSize + piece + 1 > kHttpMaxHeaderBlockSize) {
                FailProtocol(index);
                return 0;
            }
            used += piece + (feed != nullptr ? 1 : 0);
            slot->HeaderBlockSize += piece + (feed != nullptr ? 1 : 0);
            const char* line = from;
            int length = piece;
            if (feed == nullptr || slot->PartLineSize > 0) {
                std::memcpy(part + slot->PartLineSize, from, size_t(piece));
                slot->PartLineSize += piece;
                if (feed == nullptr) break;
                line = part;
                length = slot->PartLineSize;
                slot->PartLineSize = 0;
            }
            if (length > 0 && line[length - 1] == '\r') --length;
            if (length > kHttpMaxHeaderLineSize || std::memchr(line, '\0', size_t(length)) != nullptr) {
                FailProtocol(index);
                return 0;
            }
            outcome = TakeHeadLine(index, slot, line, length, logStatus);
        }
        if (outcome < 0) return 0;
        NetWorkRecv(slot->NetHandle, gHeadWindow, used);
        NoteProgress(slot);
        if (outcome == 1) return 1;
    }
}

// The headers have ended: a memory body of known length gets its block. False when the slot failed.
bool StartBody(int index, DownloadSlot* slot)
{
    ReleaseHttpHeaderLine(slot);
    slot->Step = 3;
    if (slot->Destination != 1 || slot->ContentLength == -1) return true;
    const int length = slot->ContentLength;
    if (length > GetHttpMaxBodySize()) {
        slot->TooLargeFlag = 1;
        FinishDownloadSlot(index, 2, 2);
        return false;
    }
    void* block = AllocMemoryBlock(length > 0 ? length : 1, "", 0);
    if (block == nullptr) {
        FinishDownloadSlot(index, 2, 2);
        return false;
    }
    slot->BodyBlock = block;
    slot->BodyCapacity = length;
    *slot->BufferPointer = block;
    return true;
}

// A memory body without Content-Length grows; false when it may not grow further (the cap
// reached, TooLargeFlag set) or no memory is left.
bool GrowBody(DownloadSlot* slot)
{
    const int cap = GetHttpMaxBodySize();
    const int64_t wanted = slot->BodyCapacity == 0 ? 65536 : int64_t(slot->BodyCapacity) * 2;
    const int capacity = int(wanted < cap ? wanted : cap);
    if (capacity <= slot->BodyCapacity) {
        slot->TooLargeFlag = 1;
        return false;
    }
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
        // Never past the Content-Length: what a server sends beyond it is not the body.
        const int64_t left = slot->ContentLength != -1 ? slot->ContentLength - slot->ReceivedSize : INT_MAX;
        int n;
        if (slot->Destination == 0) {
            n = NetWorkRecv(slot->NetHandle, fileBuffer, int(left < 4096 ? left : 4096));
            if (n > 0 && !WriteAll(slot->FileHandle, fileBuffer, n)) {
                FinishDownloadSlot(index, 2, kHttpDetailWriteError);
                return;
            }
        } else {
            if (slot->ContentLength == -1 && slot->ReceivedSize == slot->BodyCapacity && !GrowBody(slot)) {
                FinishDownloadSlot(index, 2, 2);
                return;
            }
            const int room = int(slot->ContentLength != -1 ? left : slot->BodyCapacity - slot->ReceivedSize);
            n = NetWorkRecv(slot->NetHandle, static_cast<unsigned char*>(slot->BodyBlock) + slot->ReceivedSize, room);
        }
        if (n < 0) return;
        if (n > 0) NoteProgress(slot);
        slot->ReceivedSize += n;
        bool inOrder = true;
        const bool gone = HttpPeerIsGone(slot, &inOrder);
        if (HttpBodyIsWhole(slot, gone && inOrder)) {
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
        case 2:
            if (!ReadHead(index, slot, !post) || !StartBody(index, slot)) return 0;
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

bool HttpBodyIsWhole(const DownloadSlot* slot, bool closedInOrderAndDrained)
{
    if (slot->Method == kHttpHead || slot->Step != 3) return false;
    return slot->ContentLength == -1 ? closedInOrderAndDrained : slot->ReceivedSize >= slot->ContentLength;
}

void ReleaseHttpHeaderLine(DownloadSlot* slot)
{
    FreeMemoryBlock(slot->HeaderLine);
    slot->HeaderLine = nullptr;
    slot->HeaderLineSize = 0;
    slot->PartLineSize = 0;
}

bool HttpPeerIsGone(const DownloadSlot* slot, bool* inOrder)
{
    const int state = GetNetWorkAcceptState(slot->NetHandle);
    const int waiting = GetNetWorkDataLength(slot->NetHandle);
    const NetWorkConnection* c = GetNetWorkConnection(slot->NetHandle);
    *inOrder = c == nullptr || c->CloseError == 0;
    return state == 0 && waiting == 0;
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
        case 2:
            if (!ReadHead(index, slot, false)) return 0;
            ReleaseHttpHeaderLine(slot);
            // Without a length there is nothing to report: the slot waits for the close, a failure.
            slot->Step = slot->ContentLength == -1 ? 4 : 3;
            if (slot->Step == 3) FinishDownloadSlot(index, 0, -1);
            return 0;
        case 3:
            FinishDownloadSlot(index, 0, -1);
            return 0;
        default:
            return 0;
    }
}
