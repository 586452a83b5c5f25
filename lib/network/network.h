// TCP connections as library handles (framed messages or raw bytes) driven by socket events
// queued for a hidden socket window, and an HTTP/1.0 client stepped by the message loop.
// Every function here runs on a thread that holds the library's API lock.
#pragma once
#include <cstdint>

#include "core/handle_chain.h"
#include "platform/kernel/handles.h"
#include "platform/net/net.h"

constexpr uint32_t kSocketEventMessage = 0x505;
constexpr int kNetWorkHandleKind = 9;
constexpr int kConnectionSlots = 4096;
constexpr int kListenSlot = 4096;
constexpr int kConnectionTableSize = 4097;
constexpr int kDefaultConnectTimeOut = 2000;
constexpr int kDefaultNetWorkPort = 10001;
// Largest framed message a peer may announce unless the program sets another cap. The sender
// never puts a larger frame on the wire (nor one above its own cap): it splits what is queued,
// which the reader cannot see, since message boundaries are not kept.
constexpr int kDefaultMaxFrameSize = 16 * 1024 * 1024;
// A framed connection takes no new message from its socket while its RecvBuffer holds more than
// this many bytes (or the cap, when the program set a larger one); TCP then holds the sender
// back, and reading resumes as the program takes bytes. The buffer so holds at most this bound
// plus one message.
constexpr int kRecvBufferHoldSize = 32 * 1024 * 1024;
// Most bytes a framed connection holds queued for sending: a send that would take the queue past
// it is refused whole (nothing of it is queued), so a peer that stops reading cannot make the
// program's memory grow without end.
constexpr int kMaxSendQueueSize = 128 * 1024 * 1024;

// ---- Byte ring buffer ----
struct ByteRingBuffer {
    unsigned char* Data;
    int ReadPos;
    int WritePos;
    int DataSize;
    int BufferSize;
};

int InitRingBuffer(ByteRingBuffer* buffer);
int ReleaseRingBuffer(ByteRingBuffer* buffer);
ByteRingBuffer* WrapRingBuffer(ByteRingBuffer* buffer);
int GetRingBufferDataLength(const ByteRingBuffer* buffer);
int GetRingBufferFreeLength(const ByteRingBuffer* buffer);
int ReserveRingBuffer(ByteRingBuffer* buffer, int n);
int WriteRingBuffer(ByteRingBuffer* buffer, const void* source, int n);
int ReadRingBuffer(ByteRingBuffer* buffer, void* destination, int n, int peek);

// ---- Connections ----
struct NetWorkConnection {
    int UseFlag;
    int ErrorFlag;
    int ConnectFlag;
    int LostNoticeFlag;
    int ConnectSideFlag;
    int AcceptSideFlag;
    int FramingFlag;
    int AutoCloseFlag;
    int CheckValue;
    plat::SOCKET Socket;
    int RecvRestSize;
    ByteRingBuffer RecvBuffer;
    ByteRingBuffer SendBuffer;
    uint32_t SendFrameSize;
    int SendHeaderRest;
    uint32_t PeerIP;
    int PeerPort;
    HandleChainNode ChainNode;
    int AcceptReportedFlag;  // GetNewAcceptNetWork has handed this accepted connection out
    // The socket error its close came with: 0 for an orderly close (the peer's end of data),
    // else the reset or abort that cut the stream.
    int CloseError;
};

struct NetWorkState {
    NetWorkConnection* ConnectionTable[kConnectionTableSize];
    HandleChainNode ChainHead;
    HandleChainNode ChainTail;
    int CheckCounter;
    int StartedFlag;
    uint32_t LocalIP;
    int ConnectTimeOut;
    plat::HWND ParentWindow;
    plat::HWND SocketWindow;
    int FramingOffFlag;
    int AutoCloseOffFlag;
    int WindowDestroyedFlag;
    int MaxFrameSize;  // 0: the default cap
};
extern NetWorkState gNetWorkState;

int StartupNetWork(plat::HWND parentWindow);
int ShutdownNetWork();
int PumpNetWorkMessages(int closeLost);
plat::LRESULT SocketWindowProc(plat::HWND window, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
plat::LRESULT ProcessSocketMessage(plat::HWND window, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam);
int WriteNetWorkErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

int GetHostAddress(const char* name, void* address);
int ConnectNetWork(uint32_t address, int port);
// allowReuse 0 always makes a new connection (the HTTP client).
int ConnectNetWorkWithReuse(uint32_t address, int port, int allowReuse);
int AcceptNetWork();
int CloseNetWork(int handle);
int GetNetWorkAcceptState(int handle);
int GetNetWorkDataLength(int handle);
int SetNetWorkFraming(int on);
int GetNetWorkFramingOff();
int SetNetWorkAutoClose(int on);
int GetNetWorkAutoCloseOff();
NetWorkConnection* GetNetWorkConnection(int handle);

// Listening (slot 4096): port -1 means 10001, 0 any free port. The listener's handle, or -1.
int ListenNetWork(int port);
// The port the listener is bound to (host order), -1 without a listener.
int GetListenNetWorkPort();
int StopListenNetWork();
// The oldest accepted connection not handed out yet, -1 when there is none.
int GetNewAcceptNetWork();
// Milliseconds a connect waits; 0 or less restores the default.
int SetConnectTimeOut(int milliseconds);
// Largest framed message accepted from a peer; 0 or less restores the default.
int SetNetWorkMaxFrameSize(int bytes);
uint32_t GetLocalIPAddress();

// ---- Framed and raw transfer ----
int RecvSocket(int handle);
int SendSocket(int handle);
int NetWorkRecv(int handle, void* destination, int size);
int NetWorkRecvToPeek(int handle, void* destination, int size);
int NetWorkSend(int handle, const void* source, int size);
// Framed: bytes queued and not sent yet; raw: 0.
int GetNetWorkSendDataLength(int handle);
// Framed: drops the received bytes held; raw: reads and drops what the socket holds.
int NetWorkRecvBufferClear(int handle);

// ---- HTTP slots ----
constexpr int kDownloadSlots = 100;
constexpr int kHttpHostSize = 128;
constexpr int kHttpPathSize = 256;
constexpr int kHttpFileNameSize = 128;
constexpr int kDefaultHttpTimeOut = 30000;
constexpr int kDefaultHttpMaxBodySize = 256 * 1024 * 1024;
// Bounds of a response's status line and headers: one line (its continuation lines joined, line
// ends not counted) and the whole block from the status line to the blank line, line ends
// counted. Beyond either, the response is a protocol error.
constexpr int kHttpMaxHeaderLineSize = 16 * 1024;
constexpr int kHttpMaxHeaderBlockSize = 1024 * 1024;

enum HttpMethod { kHttpGet = 0, kHttpPost = 1, kHttpHead = 2 };
// Detail values of a failed slot beyond the four of the protocol's status table.
constexpr int kHttpDetailProtocolError = 4;  // malformed response, or no progress within the time-out
constexpr int kHttpDetailWriteError = 5;     // the body could not be written to the file

// Why the last StartHttpTransfer returned -1 (GetHttpStartFailure).
enum HttpStartFailure {
    kHttpStartNoFailure = 0,
    kHttpStartBadRequest = 1,  // bad arguments, a URL that does not parse, or no memory
    kHttpStartHostNotFound = 2,
    kHttpStartConnectFailed = 3,      // with the socket error of the connect
    kHttpStartFileError = 4,          // the file beside the target could not be made
    kHttpStartUnsupportedScheme = 5,  // the URL names a scheme other than http
};

struct DownloadSlot {
    int Method;
    int Step;
    int Result;
    int Detail;
    int NetHandle;
    int Destination;
    plat::HANDLE FileHandle;
    void** BufferPointer;
    int ContentLength;
    int64_t ReceivedSize;
    char Host[kHttpHostSize];
    char Path[kHttpPathSize];
    void* PostData;
    int PostSize;
    int Port;
    // The request (and POST body) and how much of it has gone out.
    char* RequestData;
    int RequestSize;
    int RequestSent;
    void* BodyBlock;  // the block this slot allocated for a memory body
    int BodyCapacity;
    int LastProgressTime;
    // A file body goes to TempFileName beside FileName, which it replaces only once whole.
    char* FileName;
    char* TempFileName;
    int StatusCode;    // of the status line, -1 before one was read
    int TimedOutFlag;  // failed for want of progress within the time-out
    int ResetFlag;     // failed (detail 3) because the peer reset the connection
    int TooLargeFlag;  // failed (detail 2) because the body is larger than the memory cap
    // While the status line and headers are read: the header being read, kept until the next
    // line shows whether it continues, followed (at kHttpMaxHeaderLineSize) by the start of a
    // line not yet whole; and the bytes of the header block taken so far.
    char* HeaderLine;
    int HeaderLineSize;
    int PartLineSize;
    int HeaderBlockSize;
};

struct HttpState {
    DownloadSlot* SlotTable[kDownloadSlots];
    int SlotCount;
    char ProxyHost[256];
    int ProxyPort;
    int TimeOut;      // 0: the default
    int MaxBodySize;  // 0: the default
    int StartFailure;
    int StartFailureError;
};
extern HttpState gHttpState;

int StartupHttp();
int ShutdownHttp();
int AllocDownloadSlot();
int FreeDownloadSlot(int index);
int FinishDownloadSlot(int index, int result, int detail);
int StepDownloadSlot(int index);
int StepHttpDownloads();
int CloseDownloadSlot(int index);
int CloseAllDownloadSlots();
DownloadSlot* GetDownloadSlot(int index);

int ConnectHttpHost(const char* url, int useProxy, uint32_t* address, char* host, char* path, char* file, int* port);
int ParseDownloadUrl(const char* url, int useProxy, char* host, char* path, char* file, int* port);
int GetHttpLineValue(const char* line);
// The status code of a status line: exactly three digits after the first blank, followed by a
// blank, a carriage return or the end. -1 for anything else.
int ParseHttpStatus(const char* line);
int StepHttpGet(int index);
int StepHttpPost(int index);
int StepHttpHead(int index);
// A GET or POST body is whole once its Content-Length has arrived (at once for length 0) or,
// without a length, once the peer has closed in order (not reset) and no byte is left.
bool HttpBodyIsWhole(const DownloadSlot* slot, bool closedInOrderAndDrained);
// Whether the slot's connection is down with no byte left to read, and whether it went down in
// order rather than by a reset.
bool HttpPeerIsGone(const DownloadSlot* slot, bool* inOrder);
// Frees what the slot keeps while the headers are read.
void ReleaseHttpHeaderLine(DownloadSlot* slot);

// Starts a transfer: fileName NULL puts the body into a block from AllocMemoryBlock whose
// address goes to *bufferPointer (freed by the caller with FreeMemoryBlock); postData is copied.
// The slot index, or -1.
int StartHttpTransfer(int method, const char* url, int useProxy, const char* fileName, void** bufferPointer,
                      const void* postData, int postSize);
// Why the last start failed (HttpStartFailure); *socketError (when given) gets the socket error
// of a failed connect, else 0.
int GetHttpStartFailure(int* socketError);
// Copies the slot's result, detail, Content-Length and bytes received (NULL outputs skipped).
// A count beyond INT_MAX is given as INT_MAX; the slot's ReceivedSize holds it whole.
int GetDownloadSlotState(int index, int* result, int* detail, int* contentLength, int* receivedSize);
// host NULL or empty: no proxy.
int SetHttpProxy(const char* host, int port);
int SetHttpTimeOut(int milliseconds);
int SetHttpMaxBodySize(int bytes);
// The largest body taken into memory.
int GetHttpMaxBodySize();
// Letters, digits, '.' and '-' only (what may go into request text as a host).
bool HttpHostNameIsPlain(const char* host);

// ---- URL and text helpers ----
// The scheme is http in any letter case, or none (the host follows the first "//"); the host
// follows the last '@' of the authority, the port is 1-65535 (-1 when none is given), the
// fragment is dropped. host and file take at most 128 bytes, path 256 (terminators included).
// -1 when the URL is malformed or a part does not fit, -2 when it names another scheme.
int SplitUrl(const char* url, char* host, char* path, char* file, int* port);
int EncodeUrl(char* text, int mode, int countOnly);
// The path (with its query) as the target of a request line: what may not stand in one (blanks,
// controls, bytes from 0x7F, a '%' that begins no escape, and "\"<>\\^`{|}") is written as %XX, the
// rest as it is. Its length, or -1 when it does not fit in size bytes (terminator included).
int EncodeRequestTarget(const char* path, char* out, int size);
int FormatByteSize(int64_t value, char* out);
int FormatDuration(int milliseconds, char* out);
