// Sockets in the style of the old asynchronous socket API, over POSIX sockets and poll.
//
// A socket registered with WSAAsyncSelect reports its events as messages for a window; the
// messages wait in one queue of this layer (not in a thread's window queue), so any thread that
// holds the library's API lock can pump them. Events follow the old API's re-arming rules:
// FD_READ is posted once and re-armed by any recv, FD_WRITE only after a send that would have
// blocked, FD_ACCEPT re-armed by accept, FD_CONNECT and FD_CLOSE once each. Cancelling a
// registration purges its queued events (descriptors are reused at once).
// Error numbers are the old API's (10035 would block, 10061 refused, ...).
#pragma once
#include <cstdint>

#include "platform/kernel/handles.h"

namespace plat {

using SOCKET = intptr_t;
constexpr SOCKET D_INVALID_SOCKET = -1;
constexpr int D_SOCKET_ERROR = -1;

constexpr int D_AF_INET = 2;
constexpr int D_SOCK_STREAM = 1;
constexpr int D_IPPROTO_TCP = 6;
constexpr int D_MSG_PEEK = 2;
constexpr uint32_t D_INADDR_NONE = 0xFFFFFFFFu;

constexpr uint32_t D_FD_READ = 1;
constexpr uint32_t D_FD_WRITE = 2;
constexpr uint32_t D_FD_ACCEPT = 8;
constexpr uint32_t D_FD_CONNECT = 16;
constexpr uint32_t D_FD_CLOSE = 32;

constexpr int D_WSAEINTR = 10004;
constexpr int D_WSAEBADF = 10009;
constexpr int D_WSAEFAULT = 10014;
constexpr int D_WSAEINVAL = 10022;
constexpr int D_WSAEMFILE = 10024;
constexpr int D_WSAEWOULDBLOCK = 10035;
constexpr int D_WSAEALREADY = 10037;
constexpr int D_WSAENOTSOCK = 10038;
constexpr int D_WSAEMSGSIZE = 10040;
constexpr int D_WSAEAFNOSUPPORT = 10047;
constexpr int D_WSAEADDRINUSE = 10048;
constexpr int D_WSAEADDRNOTAVAIL = 10049;
constexpr int D_WSAENETDOWN = 10050;
constexpr int D_WSAENETUNREACH = 10051;
constexpr int D_WSAECONNABORTED = 10053;
constexpr int D_WSAECONNRESET = 10054;
constexpr int D_WSAENOBUFS = 10055;
constexpr int D_WSAEISCONN = 10056;
constexpr int D_WSAENOTCONN = 10057;
constexpr int D_WSAESHUTDOWN = 10058;
constexpr int D_WSAETIMEDOUT = 10060;
constexpr int D_WSAECONNREFUSED = 10061;
constexpr int D_WSAEHOSTUNREACH = 10065;
constexpr int D_WSANOTINITIALISED = 10093;

struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

// An IPv4 address and port, both in network order.
struct SOCKADDR_IN {
    int16_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    char sin_zero[8];
};

struct HOSTENT {
    char* h_name;
    char** h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char** h_addr_list;
};

int WSAStartup(uint16_t version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
// message 0 or events 0 cancels the registration and purges the socket's queued events.
int WSAAsyncSelect(SOCKET s, HWND window, uint32_t message, uint32_t events);

SOCKET socket(int af, int type, int protocol);
int connect(SOCKET s, const SOCKADDR_IN* address, int length);
int bind(SOCKET s, const SOCKADDR_IN* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SOCKADDR_IN* address, int* length);
int getsockname(SOCKET s, SOCKADDR_IN* address, int* length);
int recv(SOCKET s, void* buffer, int length, int flags);
int send(SOCKET s, const void* buffer, int length, int flags);
int closesocket(SOCKET s);
int gethostname(char* name, int length);
// The entry lives until the next look-up on any thread (callers hold the API lock).
HOSTENT* gethostbyname(const char* name);
HOSTENT* gethostbyaddr(const char* address, int length, int type);
uint32_t inet_addr(const char* text);
uint16_t htons(uint16_t value);
uint16_t ntohs(uint16_t value);

// One queued socket event: the window's message with the socket and WSAMAKESELECTREPLY(event, error).
struct SocketMessage {
    HWND window;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
};
// Polls the sockets registered for window, waiting at most timeoutMs (0: no wait) for one to be
// ready, and queues the events that are due.
void PollSocketEvents(HWND window, int timeoutMs);
// Queues any message for window behind the socket events (the socket window's own WM_CLOSE).
void PostSocketWindowMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);
// Takes the oldest queued message for window; false when none waits.
bool TakeSocketMessage(HWND window, SocketMessage* message);
// Drops every queued message and registration for window.
void ForgetSocketWindow(HWND window);

// Host look-ups go through a resolver so tests can keep them to loopback names.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    // 0 with the first IPv4 address (network order); 1 not found; 2 found without an IPv4 address.
    virtual int LookUpName(const char* name, uint32_t* address) = 0;
    // true when the reverse look-up of the address (network order) finds a name.
    virtual bool LookUpAddress(uint32_t address) = 0;
};
HostResolver& SystemHostResolver();
// Knows only "localhost" and 127.0.0.0/8.
HostResolver& LoopbackHostResolver();
HostResolver& CurrentHostResolver();
void SetHostResolver(HostResolver* resolver);  // nullptr: the system resolver

}  // namespace plat
