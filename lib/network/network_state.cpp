// Start-up and shut-down of networking, the socket window and its message pump.
#include <cstdarg>
#include <cstring>

#include "core/helpers.h"
#include "core/library_state.h"
#include "core/log.h"
#include "network/network.h"
#include "platform/window/window.h"

NetWorkState gNetWorkState;

namespace {

constexpr char kSocketWindowClass[] = "WinSockProc";

// Packs a handle: the kind (9) from bit 27 up, the low 11 bits of CheckValue in bits 16-26 and the
// slot in the low 16 bits. For example, slot 5 with CheckValue 0x801 gives (9 << 27) | (1 << 16) |
// 5.
int HandleOf(int slot, const NetWorkConnection* record)
{
    return (kNetWorkHandleKind << 27) | ((record->CheckValue & 0x7FF) << 16) | slot;
}

}  // namespace

int StartupNetWork(plat::HWND parentWindow)
{
    NetWorkState& ns = gNetWorkState;
    // A second start-up while running does nothing and returns 0.
    if (ns.StartedFlag) return 0;
    WriteLogString("ネットワーク関連を初期化します\n");
    IncreaseLogIndent();
    plat::WSADATA data;
    // Asks for Winsock 1.1. On failure the result is whatever WriteLogString returns, not 0, and
    // StartedFlag stays clear.
    if (plat::WSAStartup(0x0101, &data) != 0) {
        DecreaseLogIndent();
        return WriteLogString("WinSock.DLLが導入されていません\n");
    }
    // The low byte of wVersion is the major version and the high byte the minor one. Anything but
    // 1.1 is refused and WSAStartup is undone.
    if ((data.wVersion & 0xFF) != 1 || (data.wVersion >> 8) != 1) {
        plat::WSACleanup();
        DecreaseLogIndent();
        return WriteLogString("Winsock.DLLのバージョンが違います\n");
    }
    // The local address is looked up when asked for (a look-up can block under the API lock).
    ns.LocalIP = 0;
    // No slot keeps a record from an earlier run.
    std::memset(ns.ConnectionTable, 0, sizeof ns.ConnectionTable);
    ns.ParentWindow = parentWindow;
    {
        plat::WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = SocketWindowProc;
        wc.hInstance = plat::GetModuleHandleA(nullptr);
        wc.hCursor = plat::LoadCursorA(nullptr, plat::D_IDC_ARROW);
        wc.hbrBackground = static_cast<plat::HBRUSH>(plat::GetStockObject(plat::D_NULL_BRUSH));
        wc.lpszClassName = kSocketWindowClass;
        if (plat::RegisterClassExA(&wc) == 0) {
            // Undone so a later call can try again.
            plat::WSACleanup();
            DecreaseLogIndent();
            return WriteLogString("ネットワーク処理用の子ウインドウクラスの登録に失敗しました\n");
        }
    }
    // Without a parent given at start-up, the library's main window owns the socket window.
    plat::HWND parent = ns.ParentWindow != nullptr ? ns.ParentWindow : gLibraryState.Window;
    // A zero-sized, minimized, transparent child: it exists only so socket events have a window to
    // be queued for.
    ns.SocketWindow = plat::CreateWindowExA(plat::D_WS_EX_TRANSPARENT, kSocketWindowClass, kSocketWindowClass,
                                            plat::D_WS_CHILD | plat::D_WS_MINIMIZE, 0, 0, 0, 0, parent, nullptr,
                                            plat::GetModuleHandleA(nullptr), nullptr);
    if (ns.SocketWindow == nullptr) {
        plat::UnregisterClassA(kSocketWindowClass, plat::GetModuleHandleA(nullptr));
        plat::WSACleanup();
        DecreaseLogIndent();
        return WriteLogString("ネットワーク処理用の子ウインドウの作成に失敗しました\n");
    }
    // Set only once every step above has succeeded, so a failed start-up leaves the function ready
    // to be called again.
    ns.StartedFlag = 1;
    ns.WindowDestroyedFlag = 0;
    // ProcessSocketMessage and PumpNetWorkMessages find connections by walking this chain, so it
    // must be ready before any socket event arrives.
    InitHandleChain(&ns.ChainHead, &ns.ChainTail);
    DecreaseLogIndent();
    WriteLogString("初期化を完了しました \n");
    return 0;
}

int ShutdownNetWork()
{
    NetWorkState& ns = gNetWorkState;
    if (!ns.StartedFlag) return 0;
    WriteLogString("ネットワーク関連の終了処理を行います \n");
    // The table size covers slot 4096 too, so the listener is closed along with the connections.
    // Each close gets the handle rebuilt from the slot and the record's check value.
    for (int slot = 0; slot < kConnectionTableSize; ++slot) {
        NetWorkConnection* record = ns.ConnectionTable[slot];
        if (record != nullptr) CloseNetWork(HandleOf(slot, record));
    }
    if (ns.SocketWindow != nullptr) {
        // The close is posted and then pumped, so SocketWindowProc destroys the window.
        // WindowDestroyedFlag, set on WM_DESTROY, tells whether DestroyWindow still has to be
        // called here.
        plat::PostSocketWindowMessage(ns.SocketWindow, plat::D_WM_CLOSE, 0, 0);
        if (!ns.WindowDestroyedFlag) PumpNetWorkMessages(0);
        plat::ForgetSocketWindow(ns.SocketWindow);
        if (!ns.WindowDestroyedFlag) plat::DestroyWindow(ns.SocketWindow);
    }
    // Unregistered so networking can start again in the same process.
    plat::UnregisterClassA(kSocketWindowClass, plat::GetModuleHandleA(nullptr));
    // Zeroing the whole state clears StartedFlag and SocketWindow, so every later call sees
    // networking as not started until StartupNetWork runs again.
    std::memset(&ns, 0, sizeof ns);
    plat::WSACleanup();
    WriteLogString("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

int PumpNetWorkMessages(int closeLost)
{
    NetWorkState& ns = gNetWorkState;
    if (ns.SocketWindow == nullptr || !ns.StartedFlag) return 0;
    // With closeLost 1, closes every connection that is in use and has either failed or lost its
    // peer (ConnectFlag 0) with LostNoticeFlag and AutoCloseFlag set. The next node is saved first
    // because closing a connection may unlink its node.
    if (closeLost == 1) {
        HandleChainNode* node = ns.ChainHead.Next;
        while (node != nullptr && node != &ns.ChainTail) {
            HandleChainNode* next = node->Next;
            auto* record = static_cast<NetWorkConnection*>(node->Data);
            if (record->UseFlag == 1 &&
                (record->ErrorFlag == 1 ||
                 (record->ConnectFlag == 0 && record->LostNoticeFlag == 1 && record->AutoCloseFlag == 1)))
                CloseNetWork(node->Handle);
            node = next;
        }
    }
    // One poll per pass, then the queue is drained one message at a time: handlers pump
    // again, so a message is taken out before it is dispatched.
    plat::PollSocketEvents(ns.SocketWindow, 0);
    plat::SocketMessage m;
    // SocketWindow is checked on every turn: a dispatched handler may shut networking down, which
    // zeroes it and ends the loop.
    while (ns.SocketWindow != nullptr && plat::TakeSocketMessage(ns.SocketWindow, &m)) {
        plat::MSG msg{};
        msg.hwnd = m.window;
        msg.message = m.message;
        msg.wParam = m.wParam;
        msg.lParam = m.lParam;
        plat::TranslateMessage(&msg);
        plat::DispatchMessageA(&msg);
    }
    return 0;
}

plat::LRESULT SocketWindowProc(plat::HWND window, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    switch (message) {
        case plat::D_WM_CLOSE:
            plat::DestroyWindow(window);
            return 0;
        case plat::D_WM_DESTROY:
            // Lets ShutdownNetWork skip pumping and DestroyWindow for a window that is already
            // gone.
            gNetWorkState.WindowDestroyedFlag = 1;
            return plat::DefWindowProcA(window, message, wParam, lParam);
        case kSocketEventMessage:
            return ProcessSocketMessage(window, message, wParam, lParam);
        default:
            return plat::DefWindowProcA(window, message, wParam, lParam);
    }
}

plat::LRESULT ProcessSocketMessage(plat::HWND, uint32_t, plat::WPARAM wParam, plat::LPARAM lParam)
{
    NetWorkState& ns = gNetWorkState;
    if (!ns.StartedFlag) return 0;
    // wParam carries the socket. lParam carries the event in its low 16 bits and the socket error
    // in its high 16 bits. A socket found on no chain node is only logged, and 0 is returned.
    const auto socket = static_cast<plat::SOCKET>(wParam);
    NetWorkConnection* record = nullptr;
    for (HandleChainNode* node = ns.ChainHead.Next; node != nullptr && node != &ns.ChainTail; node = node->Next) {
        auto* candidate = static_cast<NetWorkConnection*>(node->Data);
        if (candidate->Socket == socket) {
            record = candidate;
            break;
        }
    }
    if (record == nullptr) {
        WriteLogString("通信エラー No.1\n");
        return 0;
    }
    const int handle = record->ChainNode.Handle;
    const uint32_t event = static_cast<uint32_t>(lParam) & 0xFFFF;
    const uint32_t error = (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF;
    switch (event) {
        case plat::D_FD_READ:
            RecvSocket(handle);
            break;
        case plat::D_FD_WRITE:
            SendSocket(handle);
            break;
        case plat::D_FD_ACCEPT:
            // The result of AcceptNetWork is returned as it is, in place of 1.
            return AcceptNetWork();
        case plat::D_FD_CONNECT:
            if (error == 0)
                record->ConnectFlag = 1;
            else
                plat::WSASetLastError(int(error));  // what the failed connect reports when its wait ends
            break;
        case plat::D_FD_CLOSE:
            // Only flags are changed here. Bytes already received stay in the record for the
            // program to read.
            record->ConnectFlag = 0;
            record->LostNoticeFlag = 0;
            // Kept: a reset cuts the stream, and only an orderly close ends it where the peer meant.
            record->CloseError = int(error);
            break;
        default:
            break;
    }
    return 1;
}

int WriteNetWorkErrorLog(const char* format, ...)
{
    // The socket error is read before formatting, which could overwrite it. The function always
    // returns -1, so a caller can return its result as a failure.
    const int error = plat::WSAGetLastError();
    char text[kFormatBufferSize];
    va_list args;
    va_start(args, format);
    FormatStringArgsBounded(text, sizeof text, format, args);
    va_end(args);
    WriteLogFormat("ネットワークログ。%s[%d]", text, error);
    return -1;
}
