// Both sides of framed connections on loopback with a small frame cap: the library sends the
// input in pieces to a raw peer, which checks the frames on the wire, then the peer sends the
// input to the library as arbitrary frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "network/network.h"

namespace {

int Listener(int* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0) std::abort();
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    *port = ntohs(at.sin_port);
    return fd;
}

// Reads what the library sends until want bytes of bodies have come; every frame must be within
// the cap and not empty, and the bodies must be the bytes sent, in order.
void CheckSentFrames(int handle, int peer, const uint8_t* sent, size_t want, uint32_t cap)
{
    std::string wire;
    size_t at = 0;
    size_t bodies = 0;
    for (int turn = 0; turn < 5000 && bodies < want; ++turn) {
        GetNetWorkSendDataLength(handle);
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) std::abort();
        wire.append(buffer, size_t(n));
        while (wire.size() - at >= 4) {
            uint32_t length;
            std::memcpy(&length, wire.data() + at, 4);
            if (length == 0 || length > cap) std::abort();
            if (wire.size() - at - 4 < length) break;
            if (bodies + length > want || std::memcmp(wire.data() + at + 4, sent + bodies, length) != 0) std::abort();
            bodies += length;
            at += 4 + length;
        }
    }
    if (bodies != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int port = 0;
    static const int listener = [] {
        gLibraryState.LogOff = 1;
        setenv("TARVO_VIDEO", "headless", 1);  // the socket window needs no display
        return Listener(&port);
    }();
    if (size < 2 || size > 65536) return 0;
    const int cap = 1 + data[0] * 64;
    SetNetWorkMaxFrameSize(cap);
    const int readSize = 1 + data[1] % 200;
    const int handle = ConnectNetWork(htonl(INADDR_LOOPBACK), port);
    // Networking must start here: a target that cannot connect tests nothing.
    if (handle == -1) std::abort();
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) std::abort();
    // The send side: the input in pieces of readSize bytes, framed by the library.
    for (size_t at = 2; at < size; at += size_t(readSize)) {
        const size_t piece = size - at < size_t(readSize) ? size - at : size_t(readSize);
        if (NetWorkSend(handle, data + at, int(piece)) != 0) std::abort();
    }
    CheckSentFrames(handle, peer, data + 2, size - 2, uint32_t(cap));
    if (::send(peer, data + 2, size - 2, MSG_NOSIGNAL) != ssize_t(size - 2)) std::abort();
    ::close(peer);
    std::vector<char> out(static_cast<size_t>(readSize));
    for (int turn = 0; turn < 400; ++turn) {
        PumpNetWorkMessages(1);
        NetWorkConnection* c = GetNetWorkConnection(handle);
        if (c == nullptr) break;
        if (c->RecvBuffer.DataSize > c->RecvBuffer.BufferSize || c->RecvBuffer.DataSize < 0) std::abort();
        const int waiting = GetNetWorkDataLength(handle);
        if (waiting >= readSize) {
            if (NetWorkRecv(handle, out.data(), readSize) != 0) std::abort();
        } else if (waiting >= 0 && GetNetWorkAcceptState(handle) == 0) {
            NetWorkRecvBufferClear(handle);
        } else if (waiting < 0) {
            PumpNetWorkMessages(1);
        }
    }
    if (GetNetWorkConnection(handle) != nullptr) CloseNetWork(handle);
    return 0;
}
