// Download slots: the table of running HTTP transfers, their start and their end.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/timing.h"
#include "network/network.h"
#include "platform/kernel/file_system.h"
#include "platform/kernel/files.h"
#include "platform/kernel/sync.h"

// Keeps a fixed table of download slots in the shared gHttpState, together with the proxy,
// time-out and body-size settings. StartHttpTransfer checks its arguments, takes a free slot,
// opens a temporary file beside the target or clears the caller's buffer pointer, connects, and
// keeps the request text in the slot. StepHttpDownloads is then called repeatedly. For each slot,
// StepDownloadSlot checks the time-out and whether the peer has closed, then hands the slot to the
// step machine for its method. FinishDownloadSlot records the first result and detail, closes the
// connection and settles the file or buffer, and FreeDownloadSlot then empties the table entry.
HttpState gHttpState;

namespace {

// Host names and dotted addresses only: the host goes into request text.
bool IsPlainHostName(const char* host)
{
    // An empty name is refused, and every byte must be an ASCII letter, digit, dot or hyphen, so
    // no blank, colon, slash or line end can reach the request text.
    if (*host == '\0') return false;
    for (const char* p = host; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    }
    return true;
}

// "http://host:port/", "host:port" or "host" (port 80).
void ReadProxyFromEnvironment()
{
    const char* value = std::getenv("http_proxy");
    if (value == nullptr || *value == '\0') return;
    std::string text = value;
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos) text.erase(0, scheme + 3);
    const size_t slash = text.find('/');
    if (slash != std::string::npos) text.erase(slash);
    // The last '@' is used, so an '@' inside the user part is dropped along with the rest of it.
    const size_t at = text.rfind('@');
    if (at != std::string::npos) text.erase(0, at + 1);
    int port = 80;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        port = StringToInt(text.c_str() + colon + 1);
        text.erase(colon);
    }
    // SetHttpProxy refuses a name that is not plain or a port outside 1..65535; the proxy then
    // stays as StartupHttp zeroed it, with no proxy set.
    SetHttpProxy(text.c_str(), port);
}

// How many bytes of target the name of its temporary file keeps before suffix: all of them, or
// fewer (whole characters of the last component) when that name would be longer than the file
// system takes. False when the target's own name is.
bool KeepForTemporaryName(const char* target, const char* suffix, size_t* kept)
{
    const size_t length = std::strlen(target);
    size_t base = 0;           // where the last component begins
    std::vector<size_t> ends;  // where each of its characters ends
    for (size_t i = 0; i < length; ++i) {
        // A Shift JIS lead byte takes the next byte with it, so a trail byte that equals '/' or
        // '\\' is not read as a separator and a cut never splits a character.
        if (IsShiftJisLead(static_cast<unsigned char>(target[i])) && target[i + 1] != '\0') {
            ++i;
        } else if (target[i] == '/' || target[i] == '\\') {
            base = i + 1;
            // ends starts over at each separator, so at the end it lists only the characters of
            // the last component.
            ends.clear();
            continue;
        }
        ends.push_back(i + 1);
    }
    const auto diskLength = [&](size_t end, const char* tail) {
        return plat::NameToDisk(std::string(target + base, end - base) + tail).size();
    };
    // The limit is measured after plat::NameToDisk converts the name, so it is counted in the file
    // system's encoding, not in bytes of target.
    if (diskLength(length, "") > plat::kLongestDiskName) return false;
    *kept = length;
    // Whole characters are dropped from the end of the component until component plus suffix fits;
    // if none are left, kept equals base and the name is the directory plus the suffix.
    while (!ends.empty() && diskLength(*kept, suffix) > plat::kLongestDiskName) {
        ends.pop_back();
        *kept = ends.empty() ? base : ends.back();
    }
    return true;
}

// A name beside the target that no file has, created exclusively: the target's path (its last
// component cut short when it must be), a dot, a number and ".tmp". The file gets the target's
// permissions when there is a target. The file handle, or D_INVALID_HANDLE_VALUE; *name gets the
// block with the name.
plat::HANDLE CreateFileBeside(const char* target, char** name)
{
    static uint32_t counter = 0;
    const size_t length = std::strlen(target);
    size_t kept = 0;
    // This suffix has the same length as the one formatted below (a dot, eight hex digits and
    // ".tmp"), so the lengths judged here are the ones that will be created.
    if (!KeepForTemporaryName(target, ".00000000.tmp", &kept)) return plat::D_INVALID_HANDLE_VALUE;
    // length + 32 holds the kept part (at most length bytes) plus the 13-byte suffix and the
    // terminator.
    auto* text = static_cast<char*>(AllocMemoryBlock(int(length + 32), "", 0));
    if (text == nullptr) return plat::D_INVALID_HANDLE_VALUE;
    // Clock and block address seed the sequence, and the static counter added in each attempt
    // keeps two calls in the same millisecond from trying the same names.
    uint32_t seed = uint32_t(GetMillisecondCount()) ^ uint32_t(reinterpret_cast<uintptr_t>(text));
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 1103515245u + 12345u + ++counter;
        FormatStringBounded(text, int(length + 32), "%.*s.%08x.tmp", int(kept), target, unsigned(seed));
        // Creation with D_CREATE_NEW is taken as failing when the name exists, so an existing file
        // is never reused; the attempt stops after 100 tries.
        plat::HANDLE file = plat::CreateFileA(text, plat::D_GENERIC_WRITE, plat::D_CREATE_NEW);
        if (file != plat::D_INVALID_HANDLE_VALUE) {
            plat::CopyFilePermissions(file, target);
            *name = text;
            return file;
        }
    }
    FreeMemoryBlock(text);
    return plat::D_INVALID_HANDLE_VALUE;
}

// Closes the body's file: moved over the target when the transfer succeeded, else removed. False
// when the move failed.
bool SettleFile(DownloadSlot* slot, bool whole)
{
    bool moved = true;
    // nullptr, not D_INVALID_HANDLE_VALUE, means there is no file, because StartHttpTransfer
    // stores a failed open as nullptr.
    if (slot->FileHandle != nullptr) plat::CloseHandle(slot->FileHandle);
    slot->FileHandle = nullptr;
    if (slot->TempFileName != nullptr) {
        if (whole) moved = plat::MoveFileExA(slot->TempFileName, slot->FileName, plat::D_MOVEFILE_REPLACE_EXISTING);
        if (!whole || !moved) plat::DeleteFileA(slot->TempFileName);
        FreeMemoryBlock(slot->TempFileName);
        slot->TempFileName = nullptr;
    }
    // Both names are freed and cleared, so a second call finds nothing to do and returns true;
    // FreeDownloadSlot relies on this after FinishDownloadSlot.
    if (slot->FileName != nullptr) FreeMemoryBlock(slot->FileName);
    slot->FileName = nullptr;
    return moved;
}

}  // namespace

bool HttpHostNameIsPlain(const char* host) { return IsPlainHostName(host); }

int StartupHttp()
{
    std::memset(&gHttpState, 0, sizeof gHttpState);
    ReadProxyFromEnvironment();
    return 0;
}

int ShutdownHttp()
{
    CloseAllDownloadSlots();
    return 0;
}

int SetHttpProxy(const char* host, int port)
{
    // A null or empty host clears the proxy, and ParseDownloadUrl then connects directly even when
    // useProxy is 1.
    if (host == nullptr || *host == '\0') {
        gHttpState.ProxyHost[0] = '\0';
        gHttpState.ProxyPort = 0;
        return 0;
    }
    // The length check keeps the copy inside the kHttpHostSize bytes of ProxyHost, terminator
    // included.
    if (std::strlen(host) >= size_t(kHttpHostSize) || !IsPlainHostName(host) || port < 1 || port > 65535) return -1;
    CopyString(gHttpState.ProxyHost, host);
    gHttpState.ProxyPort = port;
    return 0;
}

int SetHttpTimeOut(int milliseconds)
{
    // Zero or a negative value stores 0, which StepDownloadSlot replaces with kDefaultHttpTimeOut.
    gHttpState.TimeOut = milliseconds > 0 ? milliseconds : 0;
    return 0;
}

int SetHttpMaxBodySize(int bytes)
{
    // As with the time-out, 0 stands for kDefaultHttpMaxBodySize, which GetHttpMaxBodySize returns
    // instead.
    gHttpState.MaxBodySize = bytes > 0 ? bytes : 0;
    return 0;
}

int GetHttpMaxBodySize() { return gHttpState.MaxBodySize > 0 ? gHttpState.MaxBodySize : kDefaultHttpMaxBodySize; }

int AllocDownloadSlot()
{
    HttpState& hs = gHttpState;
    if (hs.SlotCount >= kDownloadSlots)
        return WriteLogString(
            "同時にダウンロードしているファイルが限界に達していたためダウンロードを開始できませんでした\n");
    int index = 0;
    while (index < kDownloadSlots && hs.SlotTable[index] != nullptr) ++index;
    if (index == kDownloadSlots) return -1;
    auto* slot = static_cast<DownloadSlot*>(AllocMemoryBlock(sizeof(DownloadSlot), "", 0));
    if (slot == nullptr) return WriteLogString("ダウンロード処理用データ領域の確保に失敗しました\n");
    std::memset(slot, 0, sizeof *slot);
    // Zeroing alone would leave handle 0, and FinishDownloadSlot closes any handle other than -1.
    slot->NetHandle = -1;
    hs.SlotTable[index] = slot;
    // SlotCount lets the scans in StepHttpDownloads and CloseAllDownloadSlots stop once they have
    // seen that many slots.
    hs.SlotCount += 1;
    return index;
}

DownloadSlot* GetDownloadSlot(int index)
{
    if (index < 0 || index >= kDownloadSlots) return nullptr;
    return gHttpState.SlotTable[index];
}

int FreeDownloadSlot(int index)
{
    DownloadSlot* slot = GetDownloadSlot(index);
    if (slot != nullptr) {
        // With false, a temporary file that is still there is deleted; after FinishDownloadSlot
        // there is nothing left to settle.
        SettleFile(slot, false);
        ReleaseHttpHeaderLine(slot);
        FreeMemoryBlock(slot);
        gHttpState.SlotTable[index] = nullptr;
        gHttpState.SlotCount -= 1;
    }
    return 0;
}

int FinishDownloadSlot(int index, int result, int detail)
{
    DownloadSlot* slot = GetDownloadSlot(index);
    if (slot == nullptr) return -1;
    if (slot->NetHandle != -1) CloseNetWork(slot->NetHandle);
    slot->NetHandle = -1;
    if (slot->PostData != nullptr) FreeMemoryBlock(slot->PostData);
    slot->PostData = nullptr;
    if (slot->RequestData != nullptr) FreeMemoryBlock(slot->RequestData);
    slot->RequestData = nullptr;
    ReleaseHttpHeaderLine(slot);
    // Only a body that arrived whole replaces the file; a slot closed while it runs keeps it too.
    const bool whole = (slot->Result == -1 ? result : slot->Result) == 0 && slot->Step == 4;
    // A failed move turns a success into result 2 with kHttpDetailWriteError, but only when no
    // result was recorded before.
    if (!SettleFile(slot, whole) && slot->Result == -1) {
        result = 2;
        detail = kHttpDetailWriteError;
    }
    // The first result and detail stick. A slot that finished with 0 and is closed later keeps 0,
    // and its second settle finds no file names.
    if (slot->Result == -1) slot->Result = result;
    if (slot->Detail == -1) slot->Detail = detail;
    if (slot->BufferPointer != nullptr) {
        // Only the block this slot made is freed; the caller's pointer was cleared at the start.
        if (slot->Result != 0) {
            if (slot->BodyBlock != nullptr) FreeMemoryBlock(slot->BodyBlock);
            *slot->BufferPointer = nullptr;
        }
        // BodyBlock is cleared in both cases, so a later call can neither free a block already
        // handed to the caller nor free one twice.
        slot->BodyBlock = nullptr;
    }
    return 0;
}

int StepDownloadSlot(int index)
{
    DownloadSlot* slot = GetDownloadSlot(index);
    if (slot == nullptr) return -1;
    // A finished slot stays in the table for GetDownloadSlotState until it is closed; stepping it
    // does nothing.
    if (slot->Result != -1) return 0;
    const int timeOut = gHttpState.TimeOut > 0 ? gHttpState.TimeOut : kDefaultHttpTimeOut;
    // LastProgressTime moves on at the start and with each byte sent or received, so the time-out
    // measures silence. Example: with TimeOut 5000, a slot silent for 5001 ms ends with
    // TimedOutFlag and result 2.
    if (GetMillisecondCount() - slot->LastProgressTime > timeOut) {
        slot->TimedOutFlag = 1;
        FinishDownloadSlot(index, 2, kHttpDetailProtocolError);
        return 0;
    }
    bool inOrder = true;
    if (HttpPeerIsGone(slot, &inOrder)) {
        // A body without a length ends with an orderly close, which may come after its last byte
        // was taken; a reset ends nothing.
        if (HttpBodyIsWhole(slot, inOrder)) {
            slot->Step = 4;
            FinishDownloadSlot(index, 0, -1);
        } else {
            slot->ResetFlag = inOrder ? 0 : 1;
            FinishDownloadSlot(index, 2, 3);
        }
        return 0;
    }
    switch (slot->Method) {
        case kHttpGet:
            return StepHttpGet(index);
        case kHttpPost:
            return StepHttpPost(index);
        case kHttpHead:
            return StepHttpHead(index);
        default:
            return 0;
    }
}

int StepHttpDownloads()
{
    HttpState& hs = gHttpState;
    if (hs.SlotCount == 0) return 0;
    // The count is taken at entry, and the scan stops after that many occupied entries instead of
    // reading the whole table.
    const int count = hs.SlotCount;
    int visited = 0;
    for (int index = 0; index < kDownloadSlots && visited < count; ++index) {
        if (hs.SlotTable[index] == nullptr) continue;
        ++visited;
        StepDownloadSlot(index);
    }
    return 0;
}

int CloseDownloadSlot(int index)
{
    if (GetDownloadSlot(index) == nullptr) return -1;
    // A running file transfer is not at Step 4, so its temporary file is removed and the target is
    // left as it was; the slot is freed right after.
    FinishDownloadSlot(index, 0, -1);
    FreeDownloadSlot(index);
    return 0;
}

int CloseAllDownloadSlots()
{
    HttpState& hs = gHttpState;
    // The count is taken first because each close lowers SlotCount.
    const int count = hs.SlotCount;
    int closed = 0;
    for (int index = 0; index < kDownloadSlots && closed < count; ++index) {
        if (hs.SlotTable[index] == nullptr) continue;
        CloseDownloadSlot(index);
        ++closed;
    }
    return 0;
}

int GetDownloadSlotState(int index, int* result, int* detail, int* contentLength, int* receivedSize)
{
    DownloadSlot* slot = GetDownloadSlot(index);
    if (slot == nullptr) return -1;
    if (result != nullptr) *result = slot->Result;
    if (detail != nullptr) *detail = slot->Detail;
    if (contentLength != nullptr) *contentLength = slot->ContentLength;
    // A ReceivedSize past INT_MAX reads as INT_MAX.
    if (receivedSize != nullptr) *receivedSize = slot->ReceivedSize > INT_MAX ? INT_MAX : int(slot->ReceivedSize);
    return 0;
}

int GetHttpStartFailure(int* socketError)
{
    if (socketError != nullptr)
        *socketError = gHttpState.StartFailure == kHttpStartConnectFailed ? gHttpState.StartFailureError : 0;
    return gHttpState.StartFailure;
}

int StartHttpTransfer(int method, const char* url, int useProxy, const char* fileName, void** bufferPointer,
                      const void* postData, int postSize)
{
    // The reason is set before the checks, so every early return leaves one behind;
    // ConnectHttpHost replaces it as it gets further.
    gHttpState.StartFailure = kHttpStartBadRequest;
    gHttpState.StartFailureError = 0;
    // HEAD needs no destination. For GET and POST, fileName wins over bufferPointer when both are
    // given.
    if (method < kHttpGet || method > kHttpHead || url == nullptr || postSize < 0 ||
        (method != kHttpHead && fileName == nullptr && bufferPointer == nullptr) ||
        (postSize > 0 && postData == nullptr))
        return WriteLogString("保存先の指定が不正なためダウンロード出来ません\n");
    const int index = AllocDownloadSlot();
    if (index < 0) return -1;
    DownloadSlot* slot = gHttpState.SlotTable[index];
    slot->Method = method;
    // -1 marks values not known yet: no result, no detail, no Content-Length header seen, no
    // status line read.
    slot->Result = -1;
    slot->Detail = -1;
    slot->ContentLength = -1;
    slot->StatusCode = -1;
    if (method != kHttpHead && fileName != nullptr) {
        slot->Destination = 0;
        // The target stays as it is until the whole body is in.
        const size_t nameSize = std::strlen(fileName) + 1;
        slot->FileName = static_cast<char*>(AllocMemoryBlock(int(nameSize), "", 0));
        if (slot->FileName != nullptr) std::memcpy(slot->FileName, fileName, nameSize);
        slot->FileHandle =
            slot->FileName != nullptr ? CreateFileBeside(fileName, &slot->TempFileName) : plat::D_INVALID_HANDLE_VALUE;
        if (slot->FileHandle == plat::D_INVALID_HANDLE_VALUE) {
            // The failed open is stored as nullptr, so SettleFile does not close an invalid
            // handle.
            slot->FileHandle = nullptr;
            WriteLogFormat("ダウンロードしたファイルを保存するファイル %s を開けませんでした", fileName);
            FreeDownloadSlot(index);
            gHttpState.StartFailure = kHttpStartFileError;
            return -1;
        }
    } else if (method != kHttpHead) {
        slot->Destination = 1;
        slot->BufferPointer = bufferPointer;
        *bufferPointer = nullptr;
    }
    slot->NetHandle = ConnectHttpHost(url, useProxy, nullptr, slot->Host, slot->Path, nullptr, &slot->Port);
    if (slot->NetHandle == -1) {
        // ConnectHttpHost has recorded why.
        WriteLogString("HTTP ホストへの接続に失敗しました\n");
        // Result is set first, so FinishDownloadSlot keeps 2 and settles the file as not whole.
        slot->Result = 2;
        FinishDownloadSlot(index, 2, -1);
        FreeDownloadSlot(index);
        return -1;
    }
    // Path and host are bounded by their own sizes, and 128 bytes hold the fixed text plus the
    // port and length digits.
    char request[kHttpPathSize + kHttpHostSize + 128];
    int length;
    switch (method) {
        case kHttpGet:
            // HTTP/1.0 with Connection: close means a body without Content-Length ends when the
            // server closes the connection.
            length = FormatStringBounded(request, sizeof request,
                                         "GET %s HTTP/1.0\r\nHost: %s:%d\r\nConnection: close\r\n\r\n", slot->Path,
                                         slot->Host, slot->Port);
            break;
        case kHttpPost:
            length = FormatStringBounded(request, sizeof request,
                                         "POST %s HTTP/1.0\r\nHost: %s:%d\r\nContent-Length: %d\r\n\r\n", slot->Path,
                                         slot->Host, slot->Port, postSize);
            break;
        default:
            length = FormatStringBounded(request, sizeof request, "HEAD %s HTTP/1.0\r\n\r\n", slot->Path);
            break;
    }
    // Only the request text is kept, without a terminator, since SendRequest sends exactly
    // RequestSize bytes.
    slot->RequestData = static_cast<char*>(AllocMemoryBlock(length, "", 0));
    if (method == kHttpPost && postSize > 0) {
        slot->PostData = AllocMemoryBlock(postSize, "", 0);
        if (slot->PostData != nullptr) std::memcpy(slot->PostData, postData, size_t(postSize));
    }
    if (slot->RequestData == nullptr || (method == kHttpPost && postSize > 0 && slot->PostData == nullptr)) {
        WriteLogString("ダウンロード処理用データ領域の確保に失敗しました\n");
        slot->Result = 2;
        FinishDownloadSlot(index, 2, 2);
        FreeDownloadSlot(index);
        gHttpState.StartFailure = kHttpStartBadRequest;
        return -1;
    }
    std::memcpy(slot->RequestData, request, size_t(length));
    slot->RequestSize = length;
    // For GET and HEAD, PostSize is 0, so the total SendRequest sends is the request text alone.
    slot->PostSize = method == kHttpPost ? postSize : 0;
    // This starts the time-out clock; until now LastProgressTime held the 0 from zeroing.
    slot->LastProgressTime = GetMillisecondCount();
    return index;
}
