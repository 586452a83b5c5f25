/*
 * Emulates a Winsock-style socket API on top of POSIX sockets. Each failure maps errno to a D_WSA
 * code kept per thread. WSAAsyncSelect ties a socket to a window, a message and an event mask.
 * PollSocketEvents then polls those sockets and queues SocketMessage entries, which
 * TakeSocketMessage hands out one window at a time. Registrations and the message queue live
 * together in one mutex-guarded SocketEvents. recv and accept re-arm read and accept notification,
 * and a would-block send arms write notification, so an event is not posted again until the caller
 * acts on it. Host lookups go through a replaceable HostResolver and fill one shared HOSTENT.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace plat {
namespace {

// Read by WSAGetLastError; set by Fail, and directly by the host lookups, which fail with 11001.
thread_local int tLastError = 0;

struct Registration {
    HWND window = nullptr;
    uint32_t message = 0;
    uint32_t events = 0;
    // Cleared when FD_READ is posted and set again by recv, so FD_READ is not posted twice for
    // data the caller has not read yet.
    bool readArmed = true;
    // Starts false: FD_WRITE is posted when a connection is established, and after that only once
    // a send has returned would-block.
    bool writeArmed = false;
    bool acceptArmed = true;
    // Set while a nonblocking connect is pending; polling then waits for POLLOUT alone and posts
    // FD_CONNECT.
    bool connecting = false;
    bool connected = false;
    // FD_CLOSE is posted at most once per registration.
    bool closePosted = false;
    // Set when a peek sees zero bytes or a hard error; read polling stops from then on.
    bool endOfStream = false;
    // A failed connect sets this, and PollSocketEvents skips the socket from then on.
    bool failed = false;
    // A reset that a receive or send was told of: the kernel reports it once, and the close
    // event that follows must still say the stream was cut.
    int resetError = 0;
};

struct SocketEvents {
    std::mutex mutex;
    std::map<SOCKET, Registration> registrations;
    std::deque<SocketMessage> queue;
    // The WSAStartup count minus the WSACleanup count; only WSACleanup checks it.
    int startups = 0;
};

SocketEvents& Events()
{
    // Created on first use and never deleted, so it stays valid even while other static objects
    // are being destroyed.
    static SocketEvents* events = new SocketEvents;
    return *events;
}

// Unknown errno values map to D_WSAENETDOWN. EAGAIN and EINPROGRESS both become would-block, and
// EPIPE becomes shutdown.
int MapErrno(int error)
{
    switch (error) {
        case 0:
            return 0;
        case EAGAIN:
        case EINPROGRESS:
            return D_WSAEWOULDBLOCK;
        case EINTR:
            return D_WSAEINTR;
        case EBADF:
            return D_WSAENOTSOCK;
        case EFAULT:
            return D_WSAEFAULT;
        case EINVAL:
            return D_WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return D_WSAEMFILE;
        case EALREADY:
            return D_WSAEALREADY;
        case ENOTSOCK:
            return D_WSAENOTSOCK;
        case EMSGSIZE:
            return D_WSAEMSGSIZE;
        case EAFNOSUPPORT:
            return D_WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return D_WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return D_WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return D_WSAENETDOWN;
        case ENETUNREACH:
            return D_WSAENETUNREACH;
        case ECONNABORTED:
            return D_WSAECONNABORTED;
        case ECONNRESET:
            return D_WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM:
            return D_WSAENOBUFS;
        case EISCONN:
            return D_WSAEISCONN;
        case ENOTCONN:
            return D_WSAENOTCONN;
        case EPIPE:
            return D_WSAESHUTDOWN;
        case ETIMEDOUT:
            return D_WSAETIMEDOUT;
        case ECONNREFUSED:
            return D_WSAECONNREFUSED;
        case EHOSTUNREACH:
            return D_WSAEHOSTUNREACH;
        default:
            return D_WSAENETDOWN;
    }
}

// Returns D_SOCKET_ERROR so callers can write "return Fail(errno)". Pointer-returning callers use
// it with the comma operator.
int Fail(int error)
{
    tLastError = MapErrno(error);
    return D_SOCKET_ERROR;
}

// The error goes in the high 16 bits and the event in the low 16. For example, event 8 with error
// 5 packs to 0x00050008.
LPARAM SelectReply(uint32_t event, int error) { return static_cast<LPARAM>((uint32_t(error) << 16) | event); }

// Callers hold the mutex.
void Post(SocketEvents& ev, SOCKET s, const Registration& r, uint32_t event, int error)
{
    // Events the caller did not select are dropped, but the caller's state flags still change.
    if ((r.events & event) == 0) return;
    ev.queue.push_back({r.window, r.message, static_cast<WPARAM>(s), SelectReply(event, error)});
}

void Purge(SocketEvents& ev, SOCKET s)
{
    // Matches on wParam alone, so any queued message carrying this socket is removed, whatever its
    // window or message.
    std::erase_if(ev.queue, [s](const SocketMessage& m) { return m.wParam == static_cast<WPARAM>(s); });
}

bool IsResetError(int error) { return error == ECONNRESET || error == ECONNABORTED; }

// Callers hold the mutex.
void NoteReset(Registration& r, int error)
{
    // Only the first reset is kept. Non-reset errors are ignored.
    if (IsResetError(error) && r.resetError == 0) r.resetError = MapErrno(error);
}

int SocketError(SOCKET s)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR clears it. If getsockopt itself fails, its errno is returned as the socket
    // error.
    if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

sockaddr_in ToNative(const SOCKADDR_IN* address)
{
    sockaddr_in native{};
    // The family is always AF_INET, whatever the caller passed. Port and address are copied
    // unchanged, since both are already in network order.
    native.sin_family = AF_INET;
    native.sin_port = address->sin_port;
    native.sin_addr.s_addr = address->sin_addr;
    return native;
}

void FromNative(const sockaddr_in& native, SOCKADDR_IN* address)
{
    // Zeroed first so the padding bytes come out as zero.
    std::memset(address, 0, sizeof *address);
    address->sin_family = D_AF_INET;
    address->sin_port = native.sin_port;
    address->sin_addr = native.sin_addr.s_addr;
}

struct HostEntry {
    HOSTENT entry{};
    char name[256]{};
    char addressBytes[16]{};
    char* addressList[2]{};
    char* aliases[1]{};
};
// One buffer shared by gethostbyname and gethostbyaddr: each lookup overwrites the entry the
// previous one returned.
HostEntry gHostEntry;

HOSTENT* FillHostEntry(const char* name, const void* address, int type, int length)
{
    HostEntry& e = gHostEntry;
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::memset(e.addressBytes, 0, sizeof e.addressBytes);
    // length is at most 16, the size of addressBytes; callers pass 4 or 16.
    std::memcpy(e.addressBytes, address, static_cast<size_t>(length));
    e.addressList[0] = e.addressBytes;
    e.addressList[1] = nullptr;
    e.aliases[0] = nullptr;
    e.entry.h_name = e.name;
    e.entry.h_aliases = e.aliases;
    e.entry.h_addrtype = static_cast<int16_t>(type);
    e.entry.h_length = static_cast<int16_t>(length);
    e.entry.h_addr_list = e.addressList;
    return &e.entry;
}

class SystemResolver : public HostResolver {
public:
    // Returns 0 with the first IPv4 address, 2 when the name resolves but only to non-IPv4
    // addresses, and 1 when it does not resolve at all.
    int LookUpName(const char* name, uint32_t* address) override
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) return 1;
        int result = 2;
        for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
            if (a->ai_family == AF_INET) {
                *address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
                result = 0;
                break;
            }
        }
        ::freeaddrinfo(list);
        return result;
    }
    // NI_NAMEREQD makes the lookup fail when no name exists, instead of returning numeric text.
    // Only success is reported; the name is discarded.
    bool LookUpAddress(uint32_t address) override
    {
        sockaddr_in native{};
        native.sin_family = AF_INET;
        native.sin_addr.s_addr = address;
        char host[NI_MAXHOST];
        return ::getnameinfo(reinterpret_cast<sockaddr*>(&native), sizeof native, host, sizeof host, nullptr, 0,
                             NI_NAMEREQD) == 0;
    }
};

class LoopbackResolver : public HostResolver {
public:
    int LookUpName(const char* name, uint32_t* address) override
    {
        in_addr parsed{};
        if (std::strcmp(name, "localhost") == 0) {
            *address = htonl(INADDR_LOOPBACK);
            return 0;
        }
        if (::inet_pton(AF_INET, name, &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127) {
            *address = parsed.s_addr;
            return 0;
        }
        return 1;
    }
    bool LookUpAddress(uint32_t address) override { return (ntohl(address) >> 24) == 127; }
};

// Null selects the system resolver. The object pointed to is not owned here.
std::atomic<HostResolver*> gResolver{nullptr};

}  // namespace

int WSAStartup(uint16_t version, WSADATA* data)
{
    if (data != nullptr) {
        std::memset(data, 0, sizeof *data);
        // The reported version is the requested one capped at 0x0101: a request of 0x0202 reports
        // 0x0101, and 0x0100 stays 0x0100.
        data->wVersion = version < 0x0101 ? version : 0x0101;
        data->wHighVersion = 0x0202;
        std::snprintf(data->szDescription, sizeof data->szDescription, "POSIX sockets");
        std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    }
    std::lock_guard lock(Events().mutex);
    ++Events().startups;
    return 0;
}

int WSACleanup()
{
    std::lock_guard lock(Events().mutex);
    // Fails only when the calls are unbalanced. Otherwise it just decrements the count and closes
    // no sockets.
    if (Events().startups == 0) {
        tLastError = D_WSANOTINITIALISED;
        return D_SOCKET_ERROR;
    }
    --Events().startups;
    return 0;
}

int WSAGetLastError() { return tLastError; }
void WSASetLastError(int error) { tLastError = error; }

int WSAAsyncSelect(SOCKET s, HWND window, uint32_t message, uint32_t events)
{
    const int fd = static_cast<int>(s);
    // F_GETFL also checks that the descriptor is valid before any state is touched.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return Fail(errno);
    SocketEvents& ev = Events();
    std::lock_guard lock(ev.mutex);
    // Pending messages for the socket are dropped both on re-registration and on removal, so no
    // event from the old selection is delivered afterwards.
    Purge(ev, s);
    if (message == 0 || events == 0) {
        ev.registrations.erase(s);
        return 0;
    }
    // Selected sockets must be nonblocking, because polling and the recv and send paths rely on
    // calls returning would-block.
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(errno);
    Registration& r = ev.registrations[s];
    const bool wasConnecting = r.connecting;
    // The registration is reset, but connecting is carried over so a connect already in progress
    // still completes through POLLOUT.
    r = Registration{};
    r.window = window;
    r.message = message;
    r.events = events;
    r.connecting = wasConnecting;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // getpeername succeeds only on a connected socket.
    if (!r.connecting && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        // An established socket (an accepted one) can be written to at once.
        r.connected = true;
        Post(ev, s, r, D_FD_WRITE, 0);
    }
    return 0;
}

SOCKET socket(int af, int type, int protocol)
{
    // Only IPv4 stream sockets are supported; anything else fails as an unsupported address
    // family.
    if (af != D_AF_INET || type != D_SOCK_STREAM) return Fail(EAFNOSUPPORT);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    if (fd < 0) return Fail(errno);
    return fd;
}

int connect(SOCKET s, const SOCKADDR_IN* address, int length)
{
    if (address == nullptr || length < static_cast<int>(sizeof(SOCKADDR_IN))) return Fail(EFAULT);
    const sockaddr_in native = ToNative(address);
    int rc;
    do {
        rc = ::connect(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&native), sizeof native);
    } while (rc != 0 && errno == EINTR);
    const int error = rc == 0 ? 0 : errno;
    SocketEvents& ev = Events();
    std::lock_guard lock(ev.mutex);
    auto it = ev.registrations.find(s);
    // An unregistered socket gets the native result, so it blocks or not as its descriptor does.
    if (it == ev.registrations.end()) return rc == 0 ? 0 : Fail(error);
    Registration& r = it->second;
    if (rc == 0) {
        // Done at once; a registered socket still reports it as an event, as it always does.
        r.connected = true;
        Post(ev, s, r, D_FD_CONNECT, 0);
        Post(ev, s, r, D_FD_WRITE, 0);
        // A registered socket always reports would-block, so the caller waits for the FD_CONNECT
        // already queued.
        return Fail(EAGAIN);
    }
    // Only EINPROGRESS makes polling watch for completion; other errors leave the registration
    // unchanged.
    if (error == EINPROGRESS) r.connecting = true;
    return Fail(error);
}

int bind(SOCKET s, const SOCKADDR_IN* address, int length)
{
    if (address == nullptr || length < static_cast<int>(sizeof(SOCKADDR_IN))) return Fail(EFAULT);
    const sockaddr_in native = ToNative(address);
    const int one = 1;
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&native), sizeof native) != 0) return Fail(errno);
    return 0;
}

int listen(SOCKET s, int backlog)
{
    if (::listen(static_cast<int>(s), backlog) != 0) return Fail(errno);
    return 0;
}

SOCKET accept(SOCKET s, SOCKADDR_IN* address, int* length)
{
    sockaddr_in native{};
    socklen_t nativeLength = sizeof native;
    int fd;
    do {
        // Accepted sockets are created nonblocking and close-on-exec.
        fd = ::accept4(static_cast<int>(s), reinterpret_cast<sockaddr*>(&native), &nativeLength,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // errno is saved before the mutex and map lookup can change it.
    const int error = errno;
    {
        std::lock_guard lock(Events().mutex);
        auto it = Events().registrations.find(s);
        // Re-armed whether or not accept succeeded, so the next readable poll posts FD_ACCEPT
        // again.
        if (it != Events().registrations.end()) it->second.acceptArmed = true;
    }
    if (fd < 0) return Fail(error);
    if (address != nullptr) FromNative(native, address);
    if (length != nullptr) *length = sizeof(SOCKADDR_IN);
    return fd;
}

int getsockname(SOCKET s, SOCKADDR_IN* address, int* length)
{
    sockaddr_in native{};
    socklen_t nativeLength = sizeof native;
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&native), &nativeLength) != 0)
        return Fail(errno);
    FromNative(native, address);
    // The reported length is always sizeof(SOCKADDR_IN), whatever was passed in.
    if (length != nullptr) *length = sizeof(SOCKADDR_IN);
    return 0;
}

int recv(SOCKET s, void* buffer, int length, int flags)
{
    if (length < 0) return Fail(EINVAL);
    // Only D_MSG_PEEK is translated; other flags are ignored. MSG_DONTWAIT keeps the call
    // nonblocking either way.
    const int nativeFlags = (flags & D_MSG_PEEK) ? MSG_PEEK : 0;
    ssize_t n;
    do {
        n = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(length), nativeFlags | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    {
        std::lock_guard lock(Events().mutex);
        auto it = Events().registrations.find(s);
        if (it != Events().registrations.end()) {
            // Re-armed on every outcome, so data still pending after a short read posts FD_READ
            // again on the next poll.
            it->second.readArmed = true;
            // A reset seen here is remembered for the later close event, since the kernel reports
            // a reset only once.
            if (n < 0) NoteReset(it->second, error);
        }
    }
    if (n < 0) return Fail(error);
    return static_cast<int>(n);
}

int send(SOCKET s, const void* buffer, int length, int flags)
{
    (void)flags;
    if (length < 0) return Fail(EINVAL);
    ssize_t n;
    do {
        // Never SIGPIPE: a peer that went away is an error return like any other.
        n = ::send(static_cast<int>(s), buffer, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || IsResetError(error)) {
            std::lock_guard lock(Events().mutex);
            auto it = Events().registrations.find(s);
            if (it != Events().registrations.end()) {
                // Only a would-block send arms FD_WRITE, which is posted once buffer space frees
                // up.
                if (error == EAGAIN) it->second.writeArmed = true;
                NoteReset(it->second, error);
            }
        }
        return Fail(error);
    }
    return static_cast<int>(n);
}

int closesocket(SOCKET s)
{
    {
        SocketEvents& ev = Events();
        std::lock_guard lock(ev.mutex);
        // The registration and queued messages go before the descriptor is closed, so a later
        // socket that reuses the descriptor number starts with no stale state.
        ev.registrations.erase(s);
        Purge(ev, s);
    }
    if (::close(static_cast<int>(s)) != 0) return Fail(errno);
    return 0;
}

int gethostname(char* name, int length)
{
    if (name == nullptr || length <= 0) return Fail(EFAULT);
    if (::gethostname(name, static_cast<size_t>(length)) != 0) return Fail(errno);
    // Terminated explicitly, because POSIX gethostname may leave a truncated name without a
    // terminator.
    name[length - 1] = 0;
    return 0;
}

HOSTENT* gethostbyname(const char* name)
{
    // The comma operator sets the last error and returns null.
    if (name == nullptr) return Fail(EFAULT), nullptr;
    uint32_t address = 0;
    switch (CurrentHostResolver().LookUpName(name, &address)) {
        case 0:
            return FillHostEntry(name, &address, D_AF_INET, 4);
        case 2: {
            const unsigned char none[16] = {};
            // Resolver result 2 becomes a 16-byte all-zero address of type 23.
            return FillHostEntry(name, none, 23, 16);
        }
        default:
            tLastError = 11001;
            return nullptr;
    }
}

HOSTENT* gethostbyaddr(const char* address, int length, int type)
{
    // Only 4-byte AF_INET addresses are accepted.
    if (address == nullptr || length != 4 || type != D_AF_INET) return Fail(EAFNOSUPPORT), nullptr;
    uint32_t value;
    std::memcpy(&value, address, 4);
    if (!CurrentHostResolver().LookUpAddress(value)) {
        tLastError = 11001;
        return nullptr;
    }
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    // The entry's name is the dotted address text, because LookUpAddress reports only success, not
    // the name.
    return FillHostEntry(text, &value, D_AF_INET, 4);
}

uint32_t inet_addr(const char* text)
{
    in_addr parsed{};
    // inet_aton also accepts short forms: "127.1" parses as 127.0.0.1.
    if (text == nullptr || ::inet_aton(text, &parsed) == 0) return D_INADDR_NONE;
    return parsed.s_addr;
}

// The C library may define these names as macros.
#undef htons
#undef ntohs
// Swaps unconditionally. For example, 0x1234 becomes 0x3412.
uint16_t htons(uint16_t value) { return __builtin_bswap16(value); }
uint16_t ntohs(uint16_t value) { return __builtin_bswap16(value); }

// Builds the poll set under the mutex and polls without holding it. It then locks again and looks
// each socket up afresh, because it may have been closed or unregistered in between. It polls
// once, waiting up to timeoutMs.
void PollSocketEvents(HWND window, int timeoutMs)
{
    SocketEvents& ev = Events();
    std::vector<pollfd> fds;
    std::vector<SOCKET> sockets;
    {
        std::lock_guard lock(ev.mutex);
        for (auto& [s, r] : ev.registrations) {
            // Only this window's registrations are polled, and never those whose connect failed.
            if (r.window != window || r.failed) continue;
            short want = 0;
            if (r.connecting) {
                want = POLLOUT;
            } else if (r.events & D_FD_ACCEPT) {
                if (r.acceptArmed) want = POLLIN;
            } else {
                if (r.readArmed && !r.endOfStream) want |= POLLIN;
                if (!r.closePosted) want |= POLLRDHUP;
                if (r.writeArmed) want |= POLLOUT;
            }
            if (want == 0) continue;
            fds.push_back({static_cast<int>(s), want, 0});
            sockets.push_back(s);
        }
    }
    // With nothing to wait for, it returns at once instead of sleeping for the timeout.
    if (fds.empty()) return;
    int ready;
    do {
        ready = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return;
    std::lock_guard lock(ev.mutex);
    for (size_t i = 0; i < fds.size(); ++i) {
        const short got = fds[i].revents;
        if (got == 0) continue;
        const SOCKET s = sockets[i];
        auto it = ev.registrations.find(s);
        if (it == ev.registrations.end()) continue;
        Registration& r = it->second;
        // SO_ERROR tells whether the connect succeeded. FD_CONNECT carries the mapped error, and
        // FD_WRITE follows only on success.
        if (r.connecting) {
            const int error = SocketError(s);
            r.connecting = false;
            Post(ev, s, r, D_FD_CONNECT, MapErrno(error));
            if (error == 0) {
                r.connected = true;
                Post(ev, s, r, D_FD_WRITE, 0);
            } else {
                r.failed = true;
            }
            continue;
        }
        if (r.events & D_FD_ACCEPT) {
            if ((got & POLLIN) && r.acceptArmed) {
                r.acceptArmed = false;
                Post(ev, s, r, D_FD_ACCEPT, 0);
            }
            continue;
        }
        int closeError = 0;
        // POLLIN is also raised at end of stream, so a one-byte peek tells data (FD_READ) apart
        // from EOF (n == 0) and from a hard error.
        if ((got & POLLIN) && r.readArmed && !r.endOfStream) {
            char byte;
            const ssize_t n = ::recv(static_cast<int>(s), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) {
                r.readArmed = false;
                Post(ev, s, r, D_FD_READ, 0);
            } else if (n == 0) {
                r.endOfStream = true;
            } else if (errno != EAGAIN && errno != EINTR) {
                r.endOfStream = true;
                closeError = MapErrno(errno);
            }
        }
        // Close is posted once, on hangup or error flags, or once the peek found end of stream.
        if (!r.closePosted && ((got & (POLLRDHUP | POLLHUP | POLLERR)) || r.endOfStream)) {
            // Reading the pending error clears it: the peek above may have taken it already.
            if (got & POLLERR) {
                const int pending = SocketError(s);
                if (pending != 0) closeError = MapErrno(pending);
            }
            if (closeError == 0) closeError = r.resetError;
            // Only reset and abort reach the close event. For example, a peek failing with
            // ECONNRESET gives D_WSAECONNRESET, while ETIMEDOUT gives 0, an orderly close.
            if (closeError != D_WSAECONNRESET && closeError != D_WSAECONNABORTED) closeError = 0;
            r.closePosted = true;
            Post(ev, s, r, D_FD_CLOSE, closeError);
        }
        // Write is posted only after a send returned would-block.
        if ((got & POLLOUT) && r.writeArmed) {
            r.writeArmed = false;
            Post(ev, s, r, D_FD_WRITE, 0);
        }
    }
}

void PostSocketWindowMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard lock(Events().mutex);
    // Shares the socket queue, so TakeSocketMessage returns these messages in order with socket
    // events.
    Events().queue.push_back({window, message, wParam, lParam});
}

bool TakeSocketMessage(HWND window, SocketMessage* message)
{
    SocketEvents& ev = Events();
    std::lock_guard lock(ev.mutex);
    // Hands out the oldest queued message for this window, so delivery is first-in first-out per
    // window.
    for (auto it = ev.queue.begin(); it != ev.queue.end(); ++it) {
        if (it->window != window) continue;
        *message = *it;
        ev.queue.erase(it);
        return true;
    }
    return false;
}

void ForgetSocketWindow(HWND window)
{
    SocketEvents& ev = Events();
    std::lock_guard lock(ev.mutex);
    // The sockets themselves stay open; only their messages and selections are forgotten.
    std::erase_if(ev.queue, [window](const SocketMessage& m) { return m.window == window; });
    std::erase_if(ev.registrations, [window](const auto& entry) { return entry.second.window == window; });
}

HostResolver& SystemHostResolver()
{
    static SystemResolver resolver;
    return resolver;
}

HostResolver& LoopbackHostResolver()
{
    static LoopbackResolver resolver;
    return resolver;
}

HostResolver& CurrentHostResolver()
{
    HostResolver* r = gResolver.load();
    // Falls back to the system resolver when none was set.
    return r != nullptr ? *r : SystemHostResolver();
}

// The resolver is not owned and must outlive its use; passing nullptr restores the system
// resolver.
void SetHostResolver(HostResolver* resolver) { gResolver.store(resolver); }

}  // namespace plat
