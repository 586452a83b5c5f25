// The framed receiver over arbitrary bytes from a peer on loopback, with a small frame cap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int port = 0;
    static const int listener = [] {
        gLibraryState.LogOff = 1;
        return Listener(&port);
    }();
    if (size < 2 || size > 65536) return 0;
    SetNetWorkMaxFrameSize(1 + data[0] * 64);
    const int readSize = 1 + data[1] % 200;
    const int handle = ConnectNetWork(htonl(INADDR_LOOPBACK), port);
    if (handle == -1) return 0;
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) std::abort();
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
