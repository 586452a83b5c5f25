// Connection records and handles: look-up, connect, accept, listen, close and state queries.
#include <cstring>

#include "core/handle_chain.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/timing.h"
#include "network/network.h"

namespace {

// Kind goes above bit 27, an 11-bit check value into bits 16 to 26 and the slot below; e.g. slot 3
// with check 5 gives the kind bits plus 0x50003. A handle kept after its slot is reused fails
// GetNetWorkConnection's check unless the counter came round to the same value.
int MakeHandle(int slot, int checkValue) { return (kNetWorkHandleKind << 27) | ((checkValue & 0x7FF) << 16) | slot; }

void AdvanceCheckCounter()
{
    NetWorkState& ns = gNetWorkState;
    // Cycles 0 to 2047, the range of the 11-bit field, and is advanced only after a success, so a
    // failed attempt's value is reused.
    ns.CheckCounter = ns.CheckCounter >= 2047 ? 0 : ns.CheckCounter + 1;
}

int FirstFreeSlot()
{
    for (int slot = 0; slot < kConnectionSlots; ++slot)
        if (gNetWorkState.ConnectionTable[slot] == nullptr) return slot;
    return -1;
}

// Fills a new record in its slot and links it into the chain (connect step 7).
NetWorkConnection* MakeRecord(int slot)
{
    // Framing and auto-close copy the current global settings, so later setter calls affect only
    // new records; the caller advances CheckCounter only on success.
    NetWorkState& ns = gNetWorkState;
    auto* record = static_cast<NetWorkConnection*>(AllocMemoryBlock(sizeof(NetWorkConnection), "", 0));
    if (record == nullptr) return nullptr;
    std::memset(record, 0, sizeof *record);
    ns.ConnectionTable[slot] = record;
    record->UseFlag = 1;
    record->Socket = plat::D_INVALID_SOCKET;
    record->FramingFlag = ns.FramingOffFlag == 0 ? 1 : 0;
    record->AutoCloseFlag = ns.AutoCloseOffFlag == 0 ? 1 : 0;
    record->CheckValue = ns.CheckCounter;
    InsertHandleChainNode(&ns.ChainHead, &record->ChainNode, MakeHandle(slot, ns.CheckCounter), record);
    InitRingBuffer(&record->RecvBuffer);
    InitRingBuffer(&record->SendBuffer);
    return record;
}

// Returns -1 so failure paths can return its result directly; CloseNetWork adds 1 to report 0.
int UndoRecord(int slot, NetWorkConnection* record)
{
    UnlinkHandleChainNode(&record->ChainNode);
    if (record->Socket != plat::D_INVALID_SOCKET) plat::closesocket(record->Socket);
    ReleaseRingBuffer(&record->RecvBuffer);
    ReleaseRingBuffer(&record->SendBuffer);
    FreeMemoryBlock(record);
    gNetWorkState.ConnectionTable[slot] = nullptr;
    return -1;
}

// Starts networking on first use unless a close is posted; true only if StartupNetWork left
// StartedFlag set.
bool EnsureStarted()
{
    if (gNetWorkState.StartedFlag) return true;
    if (LoadSharedFlag(gLibraryState.ClosePosted)) return false;
    StartupNetWork(nullptr);
    return gNetWorkState.StartedFlag != 0;
}

}  // namespace

// Rejects a negative handle, a wrong kind, a slot beyond the table, an empty slot or a stale check
// value; e.g. a slot 3 handle made with check 5 returns null once the slot was refilled with check
// 6.
NetWorkConnection* GetNetWorkConnection(int handle)
{
    if (handle < 0 || ((handle >> 27) & 0xF) != kNetWorkHandleKind) return nullptr;
    const int slot = handle & 0xFFFF;
    if (slot >= kConnectionTableSize) return nullptr;
    NetWorkConnection* record = gNetWorkState.ConnectionTable[slot];
    if (record == nullptr || record->CheckValue != ((handle >> 16) & 0x7FF)) return nullptr;
    return record;
}

// Copies four bytes in network order; returns -1 when networking cannot start or the lookup fails,
// -2 for an answer that is not IPv4, and only the first listed address is used.
int GetHostAddress(const char* name, void* address)
{
    if (!EnsureStarted()) return -1;
    // An address given as numbers is the address: whether it has a name does not matter.
    const uint32_t dotted = plat::inet_addr(name);
    if (dotted != plat::D_INADDR_NONE) {
        std::memcpy(address, &dotted, 4);
        return 0;
    }
    const plat::HOSTENT* entry = plat::gethostbyname(name);
    if (entry == nullptr) return -1;
    if (entry->h_addrtype != plat::D_AF_INET || entry->h_length != 4) return -2;
    std::memcpy(address, entry->h_addr_list[0], 4);
    return 0;
}

int ConnectNetWork(uint32_t address, int port) { return ConnectNetWorkWithReuse(address, port, 1); }

// Returns an existing matching connection when reuse is allowed; otherwise makes a record and a
// socket, starts a non-blocking connect and waits up to ConnectTimeOut for message processing to
// set ConnectFlag. Returns the handle, or -1 or WriteLogString's result on failure.
int ConnectNetWorkWithReuse(uint32_t address, int port, int allowReuse)
{
    NetWorkState& ns = gNetWorkState;
    if (!EnsureStarted()) return -1;
    PumpNetWorkMessages(0);
    if (port == -1) port = kDefaultNetWorkPort;
    // A port that does not fit 16 bits would silently become another one.
    if (port < 1 || port > 65535) return -1;
    // Kept in network order, the same order the reuse test and the address structure use.
    const int wantedPort = plat::htons(static_cast<uint16_t>(port));
    if (allowReuse) {
        // Only a connection of the same framing mode is shared: framed and raw bytes do not mix.
        const int framing = ns.FramingOffFlag == 0 ? 1 : 0;
        for (HandleChainNode* node = ns.ChainHead.Next; node != nullptr && node != &ns.ChainTail; node = node->Next) {
            auto* r = static_cast<NetWorkConnection*>(node->Data);
            // AcceptSideFlag 0 keeps an incoming connection from the same peer from being handed
            // out as an outgoing one.
            if (r->UseFlag == 1 && r->PeerIP == address && r->PeerPort == wantedPort && r->ConnectFlag == 1 &&
                r->FramingFlag == framing && r->AcceptSideFlag == 0)
                return node->Handle;
        }
    }
    const int slot = FirstFreeSlot();
    if (slot < 0) return WriteLogString("ソケットに空きがありません\n");
    NetWorkConnection* record = MakeRecord(slot);
    if (record == nullptr) return WriteLogString("ソケット用のメモリの確保に失敗しました\n");
    record->ConnectSideFlag = 1;
    record->PeerIP = address;
    record->PeerPort = wantedPort;
    // Points at the address bytes as they sit in memory, used only to print them.
    const auto* octet = reinterpret_cast<const unsigned char*>(&address);
    record->Socket = plat::socket(plat::D_AF_INET, plat::D_SOCK_STREAM, plat::D_IPPROTO_TCP);
    if (record->Socket == plat::D_INVALID_SOCKET) {
        WriteNetWorkErrorLog("WINSOCK.DLLが動作していません、ソケットの作成に失敗しました");
        return UndoRecord(slot, record);
    }
    if (plat::WSAAsyncSelect(record->Socket, ns.SocketWindow, kSocketEventMessage,
                             plat::D_FD_READ | plat::D_FD_WRITE | plat::D_FD_CONNECT | plat::D_FD_CLOSE) != 0) {
        WriteNetWorkErrorLog("WSAAsyncSelectでエラーが発生しました");
        return UndoRecord(slot, record);
    }
    plat::SOCKADDR_IN to{};
    to.sin_family = plat::D_AF_INET;
    to.sin_port = static_cast<uint16_t>(wantedPort);
    to.sin_addr = address;
    // WSAAsyncSelect made the socket non-blocking, so WSAEWOULDBLOCK means the connect is in
    // progress; only other errors abort.
    if (plat::connect(record->Socket, &to, sizeof to) != 0 && plat::WSAGetLastError() != plat::D_WSAEWOULDBLOCK) {
        WriteNetWorkErrorLog("%d.%d.%d.%d への接続に失敗しました。\n", octet[0], octet[1], octet[2], octet[3]);
        return UndoRecord(slot, record);
    }
    const int start = GetMillisecondCount();
    if (ns.ConnectTimeOut <= 0) ns.ConnectTimeOut = kDefaultConnectTimeOut;
    while (record->ConnectFlag == 0 && GetMillisecondCount() - start < ns.ConnectTimeOut) {
        // Wait on the sockets for a moment instead of spinning; the pump then dispatches.
        plat::PollSocketEvents(ns.SocketWindow, 1);
        PumpNetWorkMessages(0);
    }
    if (record->ConnectFlag == 0) {
        const int last = plat::WSAGetLastError();
        // A timeout with no error recorded is reported as WSAETIMEDOUT, so the log and later
        // WSAGetLastError callers see a reason.
        if (last == 0 || last == plat::D_WSAEWOULDBLOCK) plat::WSASetLastError(plat::D_WSAETIMEDOUT);
        WriteNetWorkErrorLog("%d.%d.%d.%d への接続に失敗しました。\n", octet[0], octet[1], octet[2], octet[3]);
        return UndoRecord(slot, record);
    }
    AdvanceCheckCounter();
    return record->ChainNode.Handle;
}

// Accepts one pending connection into a new slot and returns 1, not the handle;
// GetNewAcceptNetWork hands the handle out later. ConnectFlag is set up front because an accepted
// socket is already connected, and FD_CONNECT is not requested for it.
int AcceptNetWork()
{
    NetWorkState& ns = gNetWorkState;
    if (!ns.StartedFlag) return -1;
    PumpNetWorkMessages(0);
    NetWorkConnection* listener = ns.ConnectionTable[kListenSlot];
    if (listener == nullptr) return -1;
    const int slot = FirstFreeSlot();
    if (slot < 0) return WriteLogString("空きソケットデータがなかったので accept を拒否しました \n");
    NetWorkConnection* record = MakeRecord(slot);
    if (record == nullptr) return WriteLogString("ソケット用のメモリの確保に失敗しました\n");
    record->ConnectFlag = 1;
    record->AcceptSideFlag = 1;
    plat::SOCKADDR_IN from{};
    int length = sizeof from;
    record->Socket = plat::accept(listener->Socket, &from, &length);
    if (record->Socket == plat::D_INVALID_SOCKET) {
        WriteNetWorkErrorLog("acceptに失敗しました");
        return UndoRecord(slot, record);
    }
    record->PeerIP = from.sin_addr;
    record->PeerPort = from.sin_port;
    if (plat::WSAAsyncSelect(record->Socket, ns.SocketWindow, kSocketEventMessage,
                             plat::D_FD_READ | plat::D_FD_WRITE | plat::D_FD_CLOSE) != 0) {
        WriteNetWorkErrorLog("WSAAsyncSelectのエラー in AcceptNetWork");
        return UndoRecord(slot, record);
    }
    AdvanceCheckCounter();
    return 1;
}

// Returns 0 when closed, including when a nested call closed it first, and -1 for a bad handle or
// before start-up. With framing and no error it waits up to 1 s for a partly received message,
// then up to 1 s more for buffered sends.
int CloseNetWork(int handle)
{
    NetWorkState& ns = gNetWorkState;
    if (!ns.StartedFlag) return -1;
    NetWorkConnection* record = GetNetWorkConnection(handle);
    if (record == nullptr || record->UseFlag == 0) return -1;
    PumpNetWorkMessages(0);
    // The pump may have closed it (a nested close of the same handle).
    if (GetNetWorkConnection(handle) != record) return 0;
    if (record->FramingFlag && record->ErrorFlag == 0) {
        int start = GetMillisecondCount();
        while (record->RecvRestSize != 0 && GetMillisecondCount() - start < 1000) {
            plat::PollSocketEvents(ns.SocketWindow, 1);
            PumpNetWorkMessages(0);
            // RecvSocket may close the record itself, so the handle is looked up again before the
            // record is touched.
            if (RecvSocket(handle) != 0 && GetNetWorkConnection(handle) != record) return 0;
            // A lost peer cannot complete the message: nothing more is worth waiting for.
            if (record->ConnectFlag == 0) break;
        }
        start = GetMillisecondCount();
        while (record->SendBuffer.DataSize != 0 && record->ConnectFlag && GetMillisecondCount() - start < 1000) {
            plat::PollSocketEvents(ns.SocketWindow, 1);
            PumpNetWorkMessages(0);
            if (SendSocket(handle) != 0 && GetNetWorkConnection(handle) != record) return 0;
        }
    }
    if (GetNetWorkConnection(handle) != record) return 0;
    // Event mask 0 cancels notifications so no message arrives for the freed record.
    plat::WSAAsyncSelect(record->Socket, ns.SocketWindow, 0, 0);
    // The handle was already checked, so its low 16 bits are the slot.
    const int slot = handle & 0xFFFF;
    return UndoRecord(slot, record) + 1;
}

// Returns 1 while connected, 0 once lost, and -1 for a bad handle or before start-up; the first
// loss seen also sets LostNoticeFlag.
int GetNetWorkAcceptState(int handle)
{
    if (!gNetWorkState.StartedFlag) return -1;
    PumpNetWorkMessages(0);
    NetWorkConnection* record = GetNetWorkConnection(handle);
    if (record == nullptr) return -1;
    if (record->UseFlag == 0)
        return WriteLogString("有効なネットワークハンドルではありません in GetNetWorkAcceptState\n");
    if (record->ErrorFlag == 1)
        return WriteLogString("このネットワークハンドルにはエラーが発生しています in GetNetWorkAcceptStateh\n");
    if (record->ConnectFlag == 0 && record->LostNoticeFlag == 0) record->LostNoticeFlag = 1;
    return record->ConnectFlag == 1 ? 1 : 0;
}

// Recv and Send run before the look-up because either may close the handle. A framed connection
// returns the bytes in RecvBuffer; a raw one peeks a single byte, so it returns 1 when data waits
// and 0 otherwise, not a count.
int GetNetWorkDataLength(int handle)
{
    if (!gNetWorkState.StartedFlag) return -1;
    PumpNetWorkMessages(0);
    RecvSocket(handle);
    SendSocket(handle);
    NetWorkConnection* record = GetNetWorkConnection(handle);
    if (record == nullptr) return -1;
    if (record->UseFlag == 0)
        return WriteLogString("有効なネットワークハンドルではありません in GetNetWorkDataLength\n");
    if (record->ErrorFlag == 1)
        return WriteLogString("このネットワークハンドルにはエラーが発生しています in GetNetWorkDataLength\n");
    if (record->FramingFlag) return record->RecvBuffer.DataSize;
    char scratch[4];
    const int n = NetWorkRecvToPeek(handle, scratch, 1);
    if (n < 0) return n;
    return n == 1 ? 1 : 0;
}

int SetNetWorkFraming(int on)
{
    // Stored inverted: a 0 in FramingOffFlag means framing on, e.g. SetNetWorkFraming(0) stores 1
    // and new records get FramingFlag 0.
    gNetWorkState.FramingOffFlag = on == 0 ? 1 : 0;
    return 0;
}
int GetNetWorkFramingOff() { return gNetWorkState.FramingOffFlag; }
int SetNetWorkAutoClose(int on)
{
    gNetWorkState.AutoCloseOffFlag = on == 0 ? 1 : 0;
    return 0;
}
int GetNetWorkAutoCloseOff() { return gNetWorkState.AutoCloseOffFlag; }

int SetConnectTimeOut(int milliseconds)
{
    // Zero or a negative value restores the default rather than disabling the timeout.
    gNetWorkState.ConnectTimeOut = milliseconds > 0 ? milliseconds : kDefaultConnectTimeOut;
    return 0;
}

int SetNetWorkMaxFrameSize(int bytes)
{
    gNetWorkState.MaxFrameSize = bytes > 0 ? bytes : 0;
    return 0;
}

uint32_t GetLocalIPAddress()
{
    NetWorkState& ns = gNetWorkState;
    if (!EnsureStarted()) return 0;
    // Cached after the first success; a failed lookup leaves 0 and is retried on the next call.
    if (ns.LocalIP == 0) {
        char name[256];
        if (plat::gethostname(name, sizeof name) == 0) {
            plat::HOSTENT* entry = plat::gethostbyname(name);
            if (entry != nullptr && entry->h_addrtype == plat::D_AF_INET && entry->h_length == 4)
                std::memcpy(&ns.LocalIP, entry->h_addr_list[0], 4);
        }
    }
    return ns.LocalIP;
}

// Only one listener can exist, in kListenSlot. Port 0 passes the range check, unlike in connect,
// and GetListenNetWorkPort then reports the port actually bound.
int ListenNetWork(int port)
{
    NetWorkState& ns = gNetWorkState;
    if (!EnsureStarted()) return -1;
    if (ns.ConnectionTable[kListenSlot] != nullptr) return -1;
    if (port == -1) port = kDefaultNetWorkPort;
    if (port < 0 || port > 65535) return -1;
    auto* record = static_cast<NetWorkConnection*>(AllocMemoryBlock(sizeof(NetWorkConnection), "", 0));
    if (record == nullptr) return WriteLogString("接続待ちソケット用のメモリの確保に失敗しました\n");
    std::memset(record, 0, sizeof *record);
    ns.ConnectionTable[kListenSlot] = record;
    record->UseFlag = 1;
    record->CheckValue = ns.CheckCounter;
    record->Socket = plat::D_INVALID_SOCKET;
    InsertHandleChainNode(&ns.ChainHead, &record->ChainNode, MakeHandle(kListenSlot, ns.CheckCounter), record);
    record->Socket = plat::socket(plat::D_AF_INET, plat::D_SOCK_STREAM, plat::D_IPPROTO_TCP);
    if (record->Socket == plat::D_INVALID_SOCKET) {
        WriteNetWorkErrorLog("ソケットの作成に失敗しました。WINSOCK.DLLが作動していません");
        return UndoRecord(kListenSlot, record);
    }
    if (plat::WSAAsyncSelect(record->Socket, ns.SocketWindow, kSocketEventMessage, plat::D_FD_ACCEPT) != 0) {
        WriteNetWorkErrorLog("WSAsyncSelectでエラーが発生しました");
        return UndoRecord(kListenSlot, record);
    }
    plat::SOCKADDR_IN at{};
    at.sin_family = plat::D_AF_INET;
    at.sin_port = plat::htons(static_cast<uint16_t>(port));
    // Address 0 is INADDR_ANY, so the socket listens on every local interface.
    at.sin_addr = 0;
    if (plat::bind(record->Socket, &at, sizeof at) != 0) {
        WriteNetWorkErrorLog("bind出来ません");
        return UndoRecord(kListenSlot, record);
    }
    if (plat::listen(record->Socket, 128) != 0) {
        WriteNetWorkErrorLog("listenを失敗しました");
        return UndoRecord(kListenSlot, record);
    }
    AdvanceCheckCounter();
    return record->ChainNode.Handle;
}

int GetListenNetWorkPort()
{
    NetWorkConnection* listener = gNetWorkState.ConnectionTable[kListenSlot];
    if (listener == nullptr) return -1;
    plat::SOCKADDR_IN at{};
    int length = sizeof at;
    if (plat::getsockname(listener->Socket, &at, &length) != 0) return -1;
    // getsockname gives the bound port in network order, so it is converted back.
    return plat::ntohs(at.sin_port);
}

int StopListenNetWork()
{
    NetWorkState& ns = gNetWorkState;
    NetWorkConnection* listener = ns.StartedFlag ? ns.ConnectionTable[kListenSlot] : nullptr;
    if (listener == nullptr) return -1;
    // Notifications are cancelled before the record is freed; returns -1 when not started or
    // nothing is listening.
    plat::WSAAsyncSelect(listener->Socket, ns.SocketWindow, 0, 0);
    UndoRecord(kListenSlot, listener);
    return 0;
}

int GetNewAcceptNetWork()
{
    NetWorkState& ns = gNetWorkState;
    if (!ns.StartedFlag) return -1;
    PumpNetWorkMessages(0);
    // From the oldest end of the chain, so connections are handed out in the order they came.
    for (HandleChainNode* node = ns.ChainTail.Previous; node != nullptr && node != &ns.ChainHead;
         node = node->Previous) {
        auto* r = static_cast<NetWorkConnection*>(node->Data);
        // AcceptReportedFlag makes each accepted connection come out once; -1 means none are new.
        if (r->UseFlag == 1 && r->AcceptSideFlag == 1 && r->AcceptReportedFlag == 0) {
            r->AcceptReportedFlag = 1;
            return node->Handle;
        }
    }
    return -1;
}
